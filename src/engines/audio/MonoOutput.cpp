#include "engines/audio/MonoOutput.h"
#include "engines/audio/StagedAudio.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace mirvo::engines {

namespace {

constexpr size_t maxMonoSamples = size_t(decoding::maxOutputSeconds * MonoOutput::rate);
// Room the output may take for a moment beyond the cap: the resampler asks for room for more than it gives.
constexpr size_t transientRoom = size_t(1) << 16;

bool isPlainFloat(int format)
{
    return format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP;
}

bool isPlainInt16(int format)
{
    return format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P;
}

// Samples that are not numbers, or lie so far beyond full scale that no recording holds them (a float file may
// peak well above 1.0; 60 dB above it is damage), among count frames from offset, of a float format; other
// formats have none.
bool hasCorruptSamples(const AVFrame* frame, int offset, int count)
{
    const auto format = AVSampleFormat(frame->format);
    const bool isFloat = format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP;
    const bool isDouble = format == AV_SAMPLE_FMT_DBL || format == AV_SAMPLE_FMT_DBLP;
    if (!isFloat && !isDouble)
        return false;
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format);
    const int planes = planar ? channels : 1;
    const size_t perPlane = size_t(count) * size_t(planar ? 1 : channels);
    const size_t first = size_t(offset) * size_t(planar ? 1 : channels);
    const auto anyCorrupt = [&](const auto* samples) {
        // NaN fails the comparison too.
        bool bad = false;
        for (size_t i = first; i < first + perPlane; ++i)
            bad |= !(std::abs(double(samples[i])) <= decoding::maxSampleMagnitude);
        return bad;
    };
    for (int plane = 0; plane < planes; ++plane) {
        const uint8_t* data = frame->extended_data[plane];
        if (isFloat ? anyCorrupt(reinterpret_cast<const float*>(data)) : anyCorrupt(reinterpret_cast<const double*>(data)))
            return true;
    }
    return false;
}

AudioDecodeError corruptSamples(const QString& path)
{
    return AudioDecodeError::unsupportedFormat(
        path, ErrorInfo::own(decoding::errorDomain, decoding::nonFiniteSampleCode,
                             QStringLiteral("Samples that are not finite numbers, or far beyond full scale: the audio is corrupt")));
}

} // namespace

AudioDecodeError decodeOutOfMemory(const QString& path)
{
    return AudioDecodeError::unsupportedFormat(
        path, ErrorInfo::own(decoding::errorDomain, decoding::memoryLimitCode,
                             QStringLiteral("Decoding needs more memory than a file of its size may take")));
}

namespace {
// The resampler failed: out of memory under the process's limit is the file's, anything else is ours.
AudioDecodeError conversionError(const QString& path, int code)
{
    if (code == AVERROR(ENOMEM))
        return decodeOutOfMemory(path);
    return ownInitError(path, -3, "Audio conversion failed", ErrorInfo::ffmpeg(code));
}
} // namespace

namespace {
SampleSink* sampleSink = nullptr;
// A sink is given samples 64 KiB at a time: what the process holds beside its decoder. Each page of it is new to a
// decode process, whose first write to a page costs far more than the copy (more so in a virtual machine).
constexpr size_t spillSamples = size_t(1) << 14;
}

void SampleStore::reserve(size_t n)
{
    // With a sink no more than a spill is ever held: room for more would be address space the process's data limit
    // counts whether or not samples fill it.
    if (sampleSink)
        n = std::min(n, spillSamples);
    try {
        m_current.reserve(n);
    } catch (const std::bad_alloc&) {
        m_current.reserve(std::min(n, blockSamples));
    }
}

void setSampleSink(SampleSink* sink)
{
    sampleSink = sink;
}

namespace {
// Stands in for the process's sink while a chained file's links decode.
class ForwardingSink : public SampleSink {
public:
    SampleSink* next = nullptr;
    size_t written = 0;
    void begin() override {}
    void write(const float* samples, size_t count) override
    {
        written += count;
        if (count > 0)
            next->write(samples, count);
    }
};
ForwardingSink forwarding;
} // namespace

ContinuedSink::ContinuedSink()
{
    if (sampleSink && sampleSink != &forwarding) {
        forwarding.next = sampleSink;
        forwarding.written = 0;
        sampleSink = &forwarding;
        m_held = true;
    }
}

ContinuedSink::~ContinuedSink()
{
    if (m_held)
        sampleSink = forwarding.next;
}

void ContinuedSink::restart()
{
    if (!m_held)
        return;
    forwarding.written = 0;
    forwarding.next->begin();
}

size_t ContinuedSink::written() const
{
    return m_held ? forwarding.written : 0;
}

void ContinuedSink::write(const float* samples, size_t count)
{
    if (m_held)
        forwarding.write(samples, count);
}

float* SampleStore::extend(size_t count)
{
    if (sampleSink && m_current.size() + count > std::min(m_current.capacity(), spillSamples) && !m_current.empty()) {
        sampleSink->write(m_current.data(), m_current.size());
        m_setAside += m_current.size();
        m_current.clear();
    }
    if (m_current.size() + count > m_current.capacity() && !m_current.empty()) {
        m_setAside += m_current.size();
        m_blocks.push_back(std::move(m_current));
        m_current = {};
    }
    // With a sink no more than a spill is held: one small block, used again for each.
    if (m_current.capacity() < count)
        m_current.reserve(std::max(count, sampleSink ? spillSamples : blockSamples));
    const size_t old = m_current.size();
    m_current.resize(old + count);
    return m_current.data() + old;
}

std::vector<float> SampleStore::take()
{
    if (m_blocks.empty())
        return std::move(m_current);
    std::vector<float> all;
    all.reserve(size());
    for (auto& block : m_blocks) {
        all.insert(all.end(), block.begin(), block.end());
        std::vector<float>().swap(block);
    }
    all.insert(all.end(), m_current.begin(), m_current.end());
    m_blocks.clear();
    m_current = {};
    m_setAside = 0;
    return all;
}

void MonoOutput::SwrFreer::operator()(SwrContext* s) const
{
    swr_free(&s);
}

MonoOutput::MonoOutput(const QString& path) : m_path(path)
{
    if (sampleSink)
        sampleSink->begin();
}

MonoOutput::~MonoOutput()
{
    m_swr.reset();
    av_channel_layout_uninit(&m_frameLayout);
    av_channel_layout_uninit(&m_swrLayout);
}

std::optional<AudioDecodeError> MonoOutput::reserve(double seconds)
{
    try {
        m_out.reserve(size_t(std::clamp(seconds, 0.0, decoding::maxOutputSeconds) * rate) + 1024);
    } catch (const std::bad_alloc&) {
        return decodeOutOfMemory(m_path);
    }
    return std::nullopt;
}

std::expected<std::vector<float>, AudioDecodeError> MonoOutput::take()
{
    try {
        return m_out.take();
    } catch (const std::bad_alloc&) {
        return std::unexpected(decodeOutOfMemory(m_path));
    }
}

std::expected<float*, AudioDecodeError> MonoOutput::growOutput(size_t extra)
{
    if (extra > maxMonoSamples + transientRoom - std::min(m_out.size(), maxMonoSamples + transientRoom))
        return std::unexpected(AudioDecodeError::durationUnsupported(m_path, decoding::maxOutputSeconds));
    try {
        return m_out.extend(extra);
    } catch (const std::bad_alloc&) {
        return std::unexpected(decodeOutOfMemory(m_path));
    } catch (const std::length_error&) {
        return std::unexpected(decodeOutOfMemory(m_path));
    }
}

std::optional<AudioDecodeError> MonoOutput::configureResampler(const AVFrame* frame)
{
    const bool same = m_swr && m_swrFormat == frame->format && m_swrRate == frame->sample_rate
                      && av_channel_layout_compare(&m_frameLayout, &frame->ch_layout) == 0;
    if (same)
        return std::nullopt;
    if (m_swr) {
        // The stream changed its format midway: drain what the old settings still hold.
        if (auto error = flushResampler())
            return error;
        m_swr.reset();
    }
    av_channel_layout_uninit(&m_frameLayout);
    av_channel_layout_uninit(&m_swrLayout);
    if (av_channel_layout_copy(&m_frameLayout, &frame->ch_layout) < 0
        || av_channel_layout_copy(&m_swrLayout, &frame->ch_layout) < 0)
        return decodeOutOfMemory(m_path);
    // Files that do not name their channels get the usual layout for their count.
    if (m_swrLayout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&m_swrLayout, m_swrLayout.nb_channels);
    m_swrFormat = frame->format;
    m_swrRate = frame->sample_rate;

    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, rate, &m_swrLayout,
                                 AVSampleFormat(m_swrFormat), m_swrRate, 0, nullptr);
    if (rc < 0 || !raw)
        return AudioDecodeError::unsupportedFormat(m_path, ErrorInfo::ffmpeg(rc < 0 ? rc : AVERROR(ENOMEM)));
    m_swr.reset(raw);
    // Mix to mono as the mean of all channels: it never clips, where the resampler's default
    // (each channel at -3 dB) lifts correlated stereo above full scale.
    const int inputs = m_swrLayout.nb_channels;
    if (inputs > 1) {
        std::vector<double> matrix(size_t(inputs), 1.0 / inputs);
        rc = swr_set_matrix(m_swr.get(), matrix.data(), inputs);
        if (rc < 0)
            return AudioDecodeError::unsupportedFormat(m_path, ErrorInfo::ffmpeg(rc));
    }
    rc = swr_init(m_swr.get());
    if (rc < 0)
        return AudioDecodeError::unsupportedFormat(m_path, ErrorInfo::ffmpeg(rc));
    return std::nullopt;
}

std::optional<AudioDecodeError> MonoOutput::append(const AVFrame* frame, int offset, int count)
{
    if (hasCorruptSamples(frame, offset, count))
        return corruptSamples(m_path);
    // The cap is judged on the input's own length, not on what the resampler makes of it.
    const double length = m_inputLength + double(count) * rate / (frame->sample_rate > 0 ? frame->sample_rate : rate);
    if (length > double(maxMonoSamples + resamplerReach))
        return AudioDecodeError::durationUnsupported(m_path, decoding::maxOutputSeconds);
    m_inputLength = length;
    const int format = frame->format;
    const int channels = frame->ch_layout.nb_channels;
    if (frame->sample_rate == rate && channels == 1 && isPlainFloat(format) && !m_swr) {
        // Already what the engines take: copy.
        const auto* src = reinterpret_cast<const float*>(frame->extended_data[0]) + offset;
        const auto out = growOutput(size_t(count));
        if (!out)
            return out.error();
        std::copy(src, src + count, *out);
        return std::nullopt;
    }
    if (frame->sample_rate == rate && channels == 1 && isPlainInt16(format) && !m_swr) {
        // 16-bit PCM at the engines' rate needs no resampler: scaled exactly as it would scale them.
        const auto* src = reinterpret_cast<const int16_t*>(frame->extended_data[0]) + offset;
        const auto out = growOutput(size_t(count));
        if (!out)
            return out.error();
        for (int i = 0; i < count; ++i)
            (*out)[i] = float(src[i]) * (1.0f / 32768.0f);
        return std::nullopt;
    }
    if (auto error = configureResampler(frame))
        return error;

    const int bytesPerSample = av_get_bytes_per_sample(AVSampleFormat(format));
    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(format));
    std::vector<const uint8_t*> in(planar ? size_t(channels) : 1);
    for (size_t ch = 0; ch < in.size(); ++ch)
        in[ch] = frame->extended_data[ch] + size_t(offset) * size_t(bytesPerSample) * (planar ? 1 : size_t(channels));

    const int capacity = swr_get_out_samples(m_swr.get(), count);
    if (capacity < 0)
        return conversionError(m_path, capacity);
    const auto out = growOutput(size_t(capacity));
    if (!out)
        return out.error();
    auto* outPtr = reinterpret_cast<uint8_t*>(*out);
    const int got = swr_convert(m_swr.get(), &outPtr, capacity, in.data(), count);
    m_out.shrinkBy(size_t(capacity - std::max(got, 0)));
    if (got < 0)
        return conversionError(m_path, got);
    return std::nullopt;
}

std::optional<AudioDecodeError> MonoOutput::flushResampler()
{
    if (!m_swr)
        return std::nullopt;
    for (;;) {
        // What the filter still holds, with room to spare; the loop ends when nothing comes out.
        const int capacity = int(std::min<int64_t>(swr_get_delay(m_swr.get(), rate), 1 << 20)) + 256;
        const auto out = growOutput(size_t(capacity));
        if (!out)
            return out.error();
        auto* outPtr = reinterpret_cast<uint8_t*>(*out);
        const int got = swr_convert(m_swr.get(), &outPtr, capacity, nullptr, 0);
        m_out.shrinkBy(size_t(capacity - std::max(got, 0)));
        if (got < 0)
            return conversionError(m_path, got);
        if (got == 0)
            break;
    }
    // The filter's tail past the input's end.
    m_out.keepAtMost(size_t(std::ceil(m_inputLength)));
    return std::nullopt;
}

} // namespace mirvo::engines
