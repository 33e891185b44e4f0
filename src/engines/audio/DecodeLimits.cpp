#include "engines/audio/AudioDecodeProcess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace mirvo::engines {

namespace {

constexpr qint64 mebibyte = qint64(1) << 20;

// Each limit is what the largest legitimate file of the container needs for the span asked, four times over (room
// for a processor four times slower), measured on a fast core with the decode process's own counts: processor time,
// and the data limit under which the decode still succeeds (tst_audiobounds decodes each worst case under a quarter
// of the memory limit, and within a quarter of the processor time).
//
// Memory. The process inherits 28 MiB of writable private memory from its launcher (libcodec2's 15 MiB of tables
// among it: RLIMIT_DATA counts address space, not what is resident), and a small decode of any container, window or
// whole file, succeeds under a data limit of 29-31 MiB: samples leave it 256 KiB at a time. The base is four times
// 32 MiB.
// What grows is the demuxer's index, built as it opens the file: an MP4's is about 28 bytes a packet, and a legitimate
// MP4 spends as few as 7 bytes of file on a packet (AAC of near silence): a window of two days of it (78 MB) decodes
// under 344 MiB, a week (274 MB) under 1,131 MiB (FFmpeg's own command on the same window: 538 and 1,984 MiB),
// 4.2 bytes a byte of file beside the base. Four times 4.5 is allowed, up to four times the week's index (the longest
// recording a window is taken from). Other containers keep no index that grows with the file.
constexpr qint64 baseMemoryBytes = 128 * mebibyte;
constexpr double indexMemoryPerFileByte = 4 * 4.5;
constexpr qint64 maxIndexMemoryBytes = qint64(4) * 1200 * mebibyte;

// Processor time: a base for the process (it starts and decodes a small file in 15 ms), then the decode's own need,
// four times over.
constexpr double baseProcessorSeconds = 2;
// A window: its span at the costliest pace of any legitimate file (192 kHz 24-bit stereo FLAC in Ogg, 5.5 ms of
// processor a second of output), and the file's share: the index the demuxer builds to find it (22 ms a MB of MP4),
// and where a landing is not trusted, the file read forward from its start to the window (a window near the end of
// two days of AAC joined by stream copy, 78 MB: up to 5.9 s, 75 ms a MB; at its middle a seek lands, 1.5 s). The
// file's share stops at that of a week of such a recording (274 MB): without a cap a window of an 8 GB file was
// allowed ten minutes. A plain PCM WAV is read where the window lies: its size costs nothing.
constexpr double costliestProcessorPerOutputSecond = 0.0055;
constexpr double fileProcessorPerMB = 0.08;
constexpr double maxFileProcessorSeconds = 22.0;
// Whatever the claim (a whole file, a window), no more than the output its bytes can hold at the lowest bit rate of
// its container, at the pace that densest file decodes (reading the file through is part of it). Each is the densest
// a real encoder makes of digital silence (the densest legitimate file), with its cost a second of output:
//   MP4: AAC at 8 kHz, 514 b/s, 0.12 ms a second (ALAC at 48 kHz: 2.2 kb/s, 0.37 ms; Opus: 4 kb/s, 0.53 ms);
//   ADTS: AAC at 8 kHz, 691 b/s, 0.14 ms;   MP3: 8 kb/s (its lowest rate), 0.17 ms;
//   CAF: ALAC at 44.1 kHz, 1,725 b/s, 0.38 ms;   WAV and AIFF of another codec: G.723.1, 5.3 kb/s, 0.48 ms;
//   plain PCM WAV: 8-bit mono at 4 kHz, 32 kb/s, 0.11 ms.
// Where a container's densest file would give a file under 1 MB more than 10 s, the bound on hostile files wins: its
// rate is the one at which 1 MB reaches 10 s, and any file of it is allowed those 10 s: Ogg (Opus at 6 kb/s with DTX,
// 1,114 b/s, 0.53 ms a second: 2,150 b/s is used; Opus without DTX 3 kb/s, Speex with DTX 1.1 kb/s are within) and
// FLAC (blocks of 32,768 samples at 48 kHz, outside FLAC's streamable subset: four hours of silence in 280 kB, 3.3 s;
// 1,050 b/s and 0.26 ms are used; FFmpeg's own blocks at 8 kHz, 894 b/s, 0.13 ms, are within). Those densest files
// decode within a third of their limit, not a quarter.
struct Densest {
    double bitsPerSecond;
    double processorPerOutputSecond;
    double leastSeconds = 0; // allowed any file of it, before the base and the four times over
};
Densest densestOf(AudioContainer container)
{
    switch (container) {
    case AudioContainer::plainPcmWave:
        return {32000, 0.00011};
    case AudioContainer::wave:
    case AudioContainer::aiff:
        return {5300, 0.00048};
    case AudioContainer::mp3:
        return {8000, 0.00017};
    case AudioContainer::adts:
        return {691, 0.00014};
    case AudioContainer::flac:
        return {1050, 0.00026, 2};
    case AudioContainer::mp4:
        return {514, 0.00012};
    case AudioContainer::caf:
        return {1725, 0.00038};
    case AudioContainer::ogg:
    case AudioContainer::unknown:
        break;
    }
    // What no header names is given the most any container is.
    return {2150, 0.00053, 2};
}
// Time from start to answer: the processor time three times over, as a busy machine shares it.
constexpr qint64 baseWallSeconds = 30;
constexpr qint64 wallPerProcessorSecond = 3;

} // namespace

DecodeLimits DecodeLimits::forFile(qint64 fileBytes, const std::optional<AudioWindow>& window, AudioContainer container)
{
    const qint64 bytes = std::max<qint64>(fileBytes, 0);
    // Only an MP4's index (and a CAF's packet table) grows with the file: FFmpeg keeps no more than a MiB of the
    // index it builds as it reads other containers (MP3, FLAC, ADTS, Ogg: 4 hours of any decode under 29 MiB).
    const bool indexed = container == AudioContainer::mp4 || container == AudioContainer::caf
        || container == AudioContainer::unknown;
    const bool readFrom = container != AudioContainer::plainPcmWave;
    // Processor seconds on a fast core: the span asked (a whole file: the 4-hour maximum) at the costliest pace, and
    // for a window the file's share; but never more than decoding all the file can hold, whatever the claim.
    const double span = window ? std::clamp(window->endSeconds() - window->startSeconds(), 0.0, decoding::maxOutputSeconds)
                               : decoding::maxOutputSeconds;
    double onPace = span * costliestProcessorPerOutputSecond;
    if (window && readFrom)
        onPace += std::min(double(bytes) / 1e6 * fileProcessorPerMB, maxFileProcessorSeconds);
    const Densest densest = densestOf(container);
    // A size not known (a pipe) bounds nothing.
    const double holds = bytes > 0 ? double(bytes) * 8 / densest.bitsPerSecond : decoding::maxOutputSeconds * 1e3;
    const double need = std::min(onPace, std::max(holds * densest.processorPerOutputSecond, densest.leastSeconds));
    const qint64 index = indexed ? qint64(std::min(double(bytes) * indexMemoryPerFileByte, double(maxIndexMemoryBytes)))
                                 : 0;
    DecodeLimits limits;
    limits.memoryBytes = baseMemoryBytes + index;
    limits.processorSeconds = qint64(std::ceil(baseProcessorSeconds + 4 * need));
    limits.wallSeconds = baseWallSeconds + limits.processorSeconds * wallPerProcessorSecond;
    return limits;
}

DecodeLimits DecodeLimits::forDescriptor(int fd, const std::optional<AudioWindow>& window)
{
    struct stat st {};
    const qint64 size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
    return forFile(size, window, size > 0 ? containerOf(fd) : AudioContainer::unknown);
}

AudioContainer DecodeLimits::containerOf(int fd)
{
    // Leading ID3v2 tags are passed by their declared sizes, as the decode passes them.
    unsigned char head[16] = {};
    off_t at = 0;
    for (int tags = 0;; ++tags) {
        if (::pread(fd, head, sizeof head, at) != ssize_t(sizeof head))
            return AudioContainer::unknown;
        if (std::memcmp(head, "ID3", 3) != 0 || tags == 16)
            break;
        const qint64 size = (qint64(head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7)
            | (head[9] & 0x7f);
        at += off_t(10 + size + ((head[5] & 0x10) ? 10 : 0));
    }
    const auto is = [&](int offset, const char* text) { return std::memcmp(head + offset, text, 4) == 0; };
    if ((is(0, "RIFF") || is(0, "RF64") || is(0, "BW64")) && is(8, "WAVE"))
        return at == 0 && isPlainPcmWave(fd) ? AudioContainer::plainPcmWave : AudioContainer::wave;
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC")))
        return AudioContainer::aiff;
    if (is(0, "fLaC"))
        return AudioContainer::flac;
    if (is(0, "OggS"))
        return AudioContainer::ogg;
    if (is(0, "caff"))
        return AudioContainer::caf;
    if (is(4, "ftyp") || is(4, "moov") || is(4, "mdat") || is(4, "free") || is(4, "skip") || is(4, "wide"))
        return AudioContainer::mp4;
    if (head[0] == 0xff && (head[1] & 0xf6) == 0xf0)
        return AudioContainer::adts;
    if (head[0] == 0xff && (head[1] & 0xe0) == 0xe0 && (head[1] & 0x06) != 0)
        return AudioContainer::mp3;
    return AudioContainer::unknown;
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
