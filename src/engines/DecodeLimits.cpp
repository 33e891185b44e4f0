#include "engines/AudioDecodeProcess.h"

#include <algorithm>
#include <cmath>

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
// file gets half a byte a byte beside it.
constexpr qint64 baseMemoryBytes = 240 * mebibyte;
constexpr qint64 memoryPerFileByte = 2; // divisor: half a byte of memory per byte of file
constexpr qint64 indexMemoryPerFileByte = 24;
constexpr qint64 maxIndexMemoryBytes = qint64(2) << 30;
// Processor time: a base for the process and a small file, one second per MB of file (reading forward from the
// start through the lowest bit rates, or building the index of the densest file), and one per 100 s of audio
// asked (decoding and resampling at 10x the slowest codec's pace).
constexpr qint64 baseProcessorSeconds = 10;
constexpr double processorSecondsPerFileMB = 1.0;
constexpr double processorSecondsPerOutputSecond = 0.01;
// Time from start to answer: the processor time three times over, as a busy machine shares it.
constexpr qint64 baseWallSeconds = 30;
constexpr qint64 wallPerProcessorSecond = 3;

} // namespace

DecodeLimits DecodeLimits::forFile(qint64 fileBytes, const std::optional<AudioWindow>& window)
{
    const qint64 bytes = std::max<qint64>(fileBytes, 0);
    const double outputSeconds = window ? std::min(window->endSeconds() - window->startSeconds(), decoding::maxOutputSeconds)
                                        : decoding::maxOutputSeconds;
    DecodeLimits limits;
    const qint64 index = bytes < maxIndexMemoryBytes / indexMemoryPerFileByte ? bytes * indexMemoryPerFileByte
                                                                                : maxIndexMemoryBytes;
    limits.memoryBytes = baseMemoryBytes + bytes / memoryPerFileByte + index;
    limits.processorSeconds = baseProcessorSeconds + qint64(std::ceil(double(bytes) / 1e6 * processorSecondsPerFileMB))
        + qint64(std::ceil(std::max(outputSeconds, 0.0) * processorSecondsPerOutputSecond));
    limits.wallSeconds = baseWallSeconds + limits.processorSeconds * wallPerProcessorSecond;
    return limits;
}

} // namespace mirvo::engines
