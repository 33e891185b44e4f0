#pragma once

#include "engines/AudioPipeline.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <expected>
#include <stop_token>

struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;
struct AVDictionary;

namespace mirvo::engines {

// The boundary of shard audio: the one staged file, read through its own descriptor, what its content
// is, and the only way a demuxer reaches it. Nothing here opens another file or address.

// The staged file as the demuxer reads it. Leading ID3v2 tags are passed by their declared sizes and
// never shown to the demuxer, which sees the file from its first byte after them.
//
// The budget: bytes the demuxer reads without audio, counted from the last audio it gave (a packet of
// the audio stream while reaching the window, a decoded frame within it) and again from where a seek
// lands, stop at AudioPipeline::maxBytesWithoutAudio. Garbage is refused after that many bytes however
// large the file, real audio ends there, and what reaching a window or passing a tag reads never counts.
// A pipe keeps what the probe read, to give it to the demuxer again.
class StagedInput {
public:
    StagedInput() = default;
    StagedInput(const StagedInput&) = delete;
    StagedInput& operator=(const StagedInput&) = delete;
    ~StagedInput();

    // 0, or the errno value.
    int open(const QString& path, std::stop_token stop);

    bool seekable() const { return m_seekable; }
    // Of the whole file; -1: not known.
    qint64 size() const { return m_size; }
    // Where the demuxer's view starts.
    qint64 start() const { return m_start; }

    // Up to length bytes from offset in the whole file (fewer at the end), outside the budget; an errno
    // value on failure.
    std::expected<QByteArray, int> peek(qint64 offset, qint64 length);
    // Hides the first offset bytes from the demuxer. Before its first read only.
    void startAt(qint64 offset);

    // The demuxer's reads and seeks, in its view.
    int read(uint8_t* buffer, int size);
    int64_t seek(int64_t offset, int whence);

    // Audio came out of the file, or a seek landed: the count starts again.
    void audioReached() { m_sinceAudio = 0; }
    void seekLanded();
    bool starved() const { return m_starved; }

private:
    ssize_t readOnce(void* buffer, size_t size);

    int m_fd = -1;
    bool m_seekable = false;
    qint64 m_size = -1;
    qint64 m_start = 0;
    qint64 m_position = 0; // in the whole file
    qint64 m_sinceAudio = 0;
    bool m_starved = false;
    std::stop_token m_stop;
    QByteArray m_probed; // a pipe's first bytes
};

// What the file is, by its content alone: each of FFmpeg's demuxers judges the first bytes after the
// leading ID3v2 tags (which the input then hides), as FFmpeg itself probes but with no file name to go
// by. Only an accepted container is returned; anything else (a playlist, a manifest, a list of files,
// what no demuxer recognises) is an unsupported format, not retryable.
std::expected<const AVInputFormat*, AudioDecodeError> probeContent(StagedInput& input, const QString& path);

// A demuxer context that reads input through its own I/O context only: no file name, every other file or
// address refused, only the accepted demuxers, no protocol, no movie references followed. On failure
// the AVERROR code; the context is then freed.
int openStaged(StagedInput& input, const AVInputFormat* format, AVFormatContext** context, AVIOContext** io);
// Frees what openStaged made.
void closeStaged(AVFormatContext** context, AVIOContext** io);

// The refusal of a file that gave no audio within the budget.
AudioDecodeError noAudioFrame(const QString& path);

} // namespace mirvo::engines
