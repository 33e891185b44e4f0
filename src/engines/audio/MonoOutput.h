#pragma once

#include "engines/audio/AudioDecodeError.h"

#include <QString>

#include <algorithm>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVFrame;
struct SwrContext;

namespace mirvo::engines {

// An allocation refused while decoding. Decoding runs only in the decode process, whose memory limit follows its
// file's size: past it is the file's doing (not retryable), as the process's own end past it is.
AudioDecodeError decodeOutOfMemory(const QString& path);

// Where a decode process sends its samples as each block fills, rather than holding them all: its memory then
// follows a block, not the audio. Each decode of the file begins anew.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    virtual void begin() = 0;
    virtual void write(const float* samples, size_t count) = 0;
};
// For the whole process; none (the default): samples are held.
void setSampleSink(SampleSink* sink);
// The links of a chained file decode one after another into one output: while one of these lives, it stands in
// for the process's sink, so that a decode does not begin the output anew, and it counts what went through.
class ContinuedSink {
public:
    ContinuedSink();
    ~ContinuedSink();
    ContinuedSink(const ContinuedSink&) = delete;
    ContinuedSink& operator=(const ContinuedSink&) = delete;
    // Whether there is a sink behind it.
    explicit operator bool() const { return m_held; }
    // The output begins anew.
    void restart();
    size_t written() const;
    void write(const float* samples, size_t count);

private:
    bool m_held = false;
};

// Decoded samples, held once. The length a header claims is reserved up front: address space only, which
// takes memory as samples arrive, so a false claim costs nothing. Where that is refused, or the audio runs
// longer, a full buffer is set aside as a block rather than copied into a larger one, and the blocks are
// joined at the end, each freed as soon as it is copied. Blocks are large enough that the allocator maps
// each on its own and returns it whole when it is freed.
class SampleStore {
public:
    static constexpr size_t blockSamples = size_t(16) << 20; // 64 MiB

    // Room for n samples before the first block is set aside; throws std::bad_alloc.
    void reserve(size_t n);
    size_t size() const { return m_setAside + m_current.size(); }
    // count more samples at the end, zeroed, to be written; throws std::bad_alloc.
    float* extend(size_t count);
    // Gives back the last count samples of the last extend.
    void shrinkBy(size_t count) { m_current.resize(m_current.size() - count); }
    // Drops samples past the first n, of those not given to a sink yet.
    void keepAtMost(size_t n) { m_current.resize(m_current.size() - std::min(m_current.size(), size() - std::min(size(), n))); }
    // Everything, in order, as one buffer (with a sink, what it was not given yet); throws std::bad_alloc.
    std::vector<float> take();

private:
    std::vector<std::vector<float>> m_blocks;
    size_t m_setAside = 0;
    std::vector<float> m_current;
};

// What a decode gives the engines: the decoder's frames, or the spans of them a window takes, as 16 kHz mono
// float samples. Channels are mixed as their mean, any rate is resampled, and the output is as long as its input:
// what the resampler's filter flushes past the input's end is dropped. An input longer than maxOutputSeconds (by
// more than the filter's reach) is refused.
// Samples that are not finite, or lie far beyond full scale, are refused as corrupt audio.
class MonoOutput {
public:
    static constexpr int rate = 16000;
    // The resampler's filter reaches 32 samples either side of a point at the output rate (its default length),
    // so an input's length at the output rate is known to within that much: an input of the cap and this much more
    // is within it.
    static constexpr size_t resamplerReach = 64;

    explicit MonoOutput(const QString& path);
    ~MonoOutput();
    MonoOutput(const MonoOutput&) = delete;
    MonoOutput& operator=(const MonoOutput&) = delete;

    // Room for seconds of output before it grows.
    std::optional<AudioDecodeError> reserve(double seconds);
    // count frames of frame from offset.
    std::optional<AudioDecodeError> append(const AVFrame* frame, int offset, int count);
    // count samples at the end, already 16 kHz mono, to be written (a plain WAV's, read straight from the file).
    std::expected<float*, AudioDecodeError> extend(size_t count)
    {
        m_inputLength += double(count);
        return growOutput(count);
    }
    // What the resampler still holds.
    std::optional<AudioDecodeError> flush() { return flushResampler(); }
    size_t size() const { return m_out.size(); }
    std::expected<std::vector<float>, AudioDecodeError> take();

private:
    std::optional<AudioDecodeError> flushResampler();
    std::optional<AudioDecodeError> configureResampler(const AVFrame* frame);
    std::expected<float*, AudioDecodeError> growOutput(size_t extra);

    QString m_path;
    struct SwrFreer {
        void operator()(SwrContext* s) const;
    };
    std::unique_ptr<SwrContext, SwrFreer> m_swr;
    // The resampler's current input: the frames' layout as decoded, and as given to the resampler.
    AVChannelLayout m_frameLayout{};
    AVChannelLayout m_swrLayout{};
    int m_swrFormat = -1;
    int m_swrRate = 0;
    double m_inputLength = 0; // of the input so far, at the output rate
    SampleStore m_out;
};

} // namespace mirvo::engines
