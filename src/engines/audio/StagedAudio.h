#pragma once

#include "engines/audio/AudioDecodeError.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <expected>
#include <stop_token>
#include <vector>

struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;
struct AVDictionary;

namespace mirvo::engines {

// The boundary of shard audio: the one staged file, read through its own descriptor, what its content
// is, and the only way a demuxer reaches it. Nothing here opens another file or address.

// The staged file as the demuxer reads it: its view of the file, and the budget of bytes it may read without audio.
//
// The view: by default the whole file after its leading ID3v2 tags (passed by their declared sizes). A container
// whose metadata we hide (WAV, AIFF, FLAC) is shown as a header of its own, rewritten without the metadata, followed
// by one span of the file (its audio). In MP3 and ADTS streams an ID3v2 tag anywhere between frames reads as zeros;
// in an MP4 a box to skip reads as `skip`, where it lies.
//
// The budget: bytes the demuxer reads without audio, counted from the last audio it gave (a packet of the audio
// stream while reaching the window, a decoded frame within it) and again from where a seek lands, stop at
// decoding::maxBytesWithoutAudio. Garbage is refused after that many bytes however large the file. What a
// container declares by its size (a rewritten header, an MP4's moov, a tag between frames) is metadata, bounded by
// the file itself, and never counts. A pipe keeps what the probe read, to give it to the demuxer again; only regular
// files are rewritten.
class StagedInput {
public:
    StagedInput() = default;
    StagedInput(const StagedInput&) = delete;
    StagedInput& operator=(const StagedInput&) = delete;
    ~StagedInput();

    // 0, or the errno value.
    int open(const QString& path, std::stop_token stop);
    // The file behind an open descriptor, read through a copy of it (the caller keeps fd).
    int adopt(int fd, std::stop_token stop);

    bool seekable() const { return m_seekable; }
    // Of the whole file; -1: not known.
    qint64 size() const { return m_size; }
    const std::stop_token& stopToken() const { return m_stop; }

    // Up to length bytes from offset in the whole file (fewer at the end), outside the budget; an errno
    // value on failure.
    std::expected<QByteArray, int> peek(qint64 offset, qint64 length);

    // Before the demuxer's first read only:
    // the view starts at offset of the file (after leading tags);
    void startAt(qint64 offset);
    // the view is header, then the file's bytes [from, to) (a regular file only);
    void showAs(QByteArray header, qint64 from, qint64 to);
    // the file's bytes [from, to) are metadata the container declares by its size;
    void declareMetadata(qint64 from, qint64 to);
    // the 4 bytes of the file at offset (a box's type) read as `skip`: a box the demuxer passes by, in place;
    void skipBox(qint64 typeOffset);
    // ID3v2 tags between frames read as zeros (MP3 and ADTS).
    void passInlineTags() { m_passInlineTags = m_seekable; }
    // The size of the ID3v2 tag at offset of the file when it is one between frames (followed by a frame, another
    // tag or the end of the file); else 0.
    qint64 inlineTagAt(qint64 offset);

    // Where the file's bytes the view shows start (after leading tags), and offsets between view and file.
    qint64 start() const { return m_from; }
    qint64 fileOffset(qint64 viewOffset) const { return m_from + viewOffset - m_header.size(); }
    qint64 viewOffset(qint64 fileOffset) const { return fileOffset - m_from + m_header.size(); }

    // The demuxer's reads and seeks, in its view.
    int read(uint8_t* buffer, int size);
    int64_t seek(int64_t offset, int whence);

    // Audio came out of the file, or a seek landed: the count starts again.
    void audioReached() { m_sinceAudio = 0; }
    void seekLanded();
    bool starved() const { return m_starved; }

private:
    struct Range {
        qint64 from;
        qint64 to;
    };
    int describeFile();
    ssize_t readOnce(void* buffer, size_t size);
    ssize_t readFile(uint8_t* buffer, qint64 length, qint64 at);
    qint64 viewSize() const;
    qint64 metadataIn(qint64 from, qint64 to) const;
    void blankInlineTags(uint8_t* buffer, qint64 length, qint64 at);
    void retypeSkipped(uint8_t* buffer, qint64 length, qint64 at) const;

    int m_fd = -1;
    bool m_seekable = false;
    qint64 m_size = -1;
    QByteArray m_header;       // shown before the file's bytes
    qint64 m_from = 0;         // the file's bytes the view shows: [m_from, m_to)
    qint64 m_to = -1;          // -1: to the end
    qint64 m_position = 0;     // in the view
    qint64 m_sinceAudio = 0;
    bool m_starved = false;
    bool m_passInlineTags = false;
    std::vector<Range> m_metadata; // sorted, apart
    std::vector<Range> m_blanked;  // inline tags found, read as zeros (each also metadata)
    std::vector<qint64> m_skipped; // sorted: box types read as `skip`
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
// simpleEditLists: an MP4 whose tracks have at most one edit each.
int openStaged(StagedInput& input, const AVInputFormat* format, bool simpleEditLists, AVFormatContext** context,
               AVIOContext** io);
// Frees what openStaged made.
void closeStaged(AVFormatContext** context, AVIOContext** io);

// The refusal of a file that gave no audio within the budget.
AudioDecodeError noAudioFrame(const QString& path);
// One of our own errors at opening or decoding: code and text as given, with the library's error that caused it.
AudioDecodeError ownInitError(const QString& path, int code, const char* text, std::optional<ErrorInfo> cause = std::nullopt);

} // namespace mirvo::engines
