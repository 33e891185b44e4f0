#include "engines/audio/AudioDecodeProcess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <unistd.h>

namespace mirvo::engines {

namespace {

constexpr qint64 mebibyte = qint64(1) << 20;

// Each limit is set from the largest legitimate file of its shape, with room for a processor four times slower, and
// a file's largest cost is a quarter of it at most on a fast core (tst_audiolimits). A hostile file of a few
// megabytes gets the base and little more.
//
// Memory: the process takes about 60 MiB of writable memory (45-50 MB resident) to decode a small file, and samples
// leave it in blocks of a few MiB: the base is four times what it holds, and no more than a hostile file of a few
// megabytes may cost. What grows is FFmpeg's index, built while it opens the file: about 40 bytes a packet (an MP4's
// index, a FLAC or Ogg seek table), where a legitimate MP4 spends as few as 7 bytes of file on a packet (AAC of
// near silence), so up to 6 bytes of memory a byte of file: 48 hours of 48 kHz AAC in 77 MB are 8.1 million packets
// and take 330 MB. Four times that is allowed, up to a cap that holds the index of two days of 96 kHz AAC; a large
// file gets half a byte a byte beside it, up to half a gigabyte (a file of a gigabyte).
constexpr qint64 baseMemoryBytes = 240 * mebibyte;
constexpr qint64 memoryPerFileByte = 2; // divisor: half a byte of memory per byte of file
constexpr qint64 maxFileMemoryBytes = qint64(512) * mebibyte;
constexpr qint64 indexMemoryPerFileByte = 24;
constexpr qint64 maxIndexMemoryBytes = qint64(2) << 30;
// Processor time: a base for the process and a small file, one second per MB of file (reading forward from the
// start through the lowest bit rates, or building the index of the densest file), and one per 100 s of audio
// asked (decoding and resampling at 10x the slowest codec's pace). The file's share stops at ten minutes: without a
// cap a window of an 8 GB file was allowed two hours and more.
constexpr qint64 baseProcessorSeconds = 10;
constexpr double processorSecondsPerFileMB = 1.0;
constexpr qint64 maxFileProcessorSeconds = 600;
constexpr double processorSecondsPerOutputSecond = 0.01;
// Time from start to answer: the processor time three times over, as a busy machine shares it.
constexpr qint64 baseWallSeconds = 30;
constexpr qint64 wallPerProcessorSecond = 3;

} // namespace

DecodeLimits DecodeLimits::forFile(qint64 fileBytes, const std::optional<AudioWindow>& window, bool plainPcm)
{
    // PCM in WAV is read where the window lies, whatever the file's size, and has no index: the file's size costs
    // it nothing.
    const qint64 bytes = plainPcm ? 0 : std::max<qint64>(fileBytes, 0);
    const double outputSeconds = window ? std::min(window->endSeconds() - window->startSeconds(), decoding::maxOutputSeconds)
                                        : decoding::maxOutputSeconds;
    DecodeLimits limits;
    const qint64 index = bytes < maxIndexMemoryBytes / indexMemoryPerFileByte ? bytes * indexMemoryPerFileByte
                                                                                : maxIndexMemoryBytes;
    limits.memoryBytes = baseMemoryBytes + std::min(bytes / memoryPerFileByte, maxFileMemoryBytes) + index;
    limits.processorSeconds = baseProcessorSeconds
        + std::min(qint64(std::ceil(double(bytes) / 1e6 * processorSecondsPerFileMB)), maxFileProcessorSeconds)
        + qint64(std::ceil(std::max(outputSeconds, 0.0) * processorSecondsPerOutputSecond));
    limits.wallSeconds = baseWallSeconds + limits.processorSeconds * wallPerProcessorSecond;
    return limits;
}

bool DecodeLimits::isPlainPcmWave(int fd)
{
    // RIFF (or RF64, BW64) WAVE whose first chunk is its format, saying integer or float PCM (an extensible format
    // says it in its sub-format's first two bytes).
    unsigned char head[46] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 22)
        return false;
    const auto is = [&](int at, const char* text) { return std::memcmp(head + at, text, 4) == 0; };
    if (!(is(0, "RIFF") || is(0, "RF64") || is(0, "BW64")) || !is(8, "WAVE") || !is(12, "fmt "))
        return false;
    const auto pcm = [](int tag) { return tag == 1 || tag == 3; };
    const int tag = head[20] | (head[21] << 8);
    if (tag == 0xFFFE)
        return got == ssize_t(sizeof head) && pcm(head[44] | (head[45] << 8));
    return pcm(tag);
}

} // namespace mirvo::engines
