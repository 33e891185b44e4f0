#pragma once

#include "domain/ClaimedJob.h"
#include "engines/audio/AudioDecodeError.h"
#include "engines/audio/DecoderProtocol.h"
#include "engines/audio/DecoderTestSeams.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <future>
#include <optional>
#include <stop_token>

namespace mirvo::engines {

// Shard audio is decoded in a short-lived process of its own, `mirvo-audio-decoder`, installed beside `mirvo`:
// whatever a file makes FFmpeg do (crash, loop, allocate) ends that process, bounded by limits that grow with the
// file, and is an error of that shard. The process is given the staged file as an open descriptor and the window
// in its request; it writes the samples to memory Mirvo gave it and says how many, or sends an error, over a socket.

// The decode the process runs, in the calling process: the file behind fd (never reopened by its path; filePath
// only names it in messages). A stop ends it between two packets.
DecodedAudio decodeStagedFile(int fd, const QString& filePath, const std::optional<AudioWindow>& window,
                              std::stop_token stop = {});

// What a file's first bytes say it is, as far as the cost of decoding it goes: its container, and for WAV whether
// it holds plain PCM. Read by Mirvo before any decoder sees the file; unknown: nothing it recognises (the decode
// then judges the content).
enum class AudioContainer { unknown, plainPcmWave, wave, aiff, mp3, adts, flac, ogg, mp4, caf };

// The bounds of one decode process.
struct DecodeLimits {
    // Its writable private memory (RLIMIT_DATA): the heap, FFmpeg's tables, the samples not yet sent.
    qint64 memoryBytes = 0;
    // Its processor time (RLIMIT_CPU), seconds.
    qint64 processorSeconds = 0;
    // Its time from start to answer, seconds: past this a decode that is not using its processor time has stalled.
    qint64 wallSeconds = 0;

    // For a file of fileBytes (0 where unknown) in container and a decode of window (none: the whole file).
    static DecodeLimits forFile(qint64 fileBytes, const std::optional<AudioWindow>& window,
                                AudioContainer container = AudioContainer::unknown);
    // For the file behind fd (its size and container).
    static DecodeLimits forDescriptor(int fd, const std::optional<AudioWindow>& window);
    // The container of the file behind fd, from its first bytes (after leading ID3v2 tags).
    static AudioContainer containerOf(int fd);
    // Whether the file behind fd opens as WAV whose first chunk says integer or float PCM (extensible included).
    static bool isPlainPcmWave(int fd);
};


// Where the decode process's executable is looked for: beside the running one (a test program's: the one its seams
// name; the one overrideAudioDecoderExecutable names), whether or not it is there.
QString audioDecoderPath();
// audioDecoderPath() where it can be run; empty where it cannot.
QString audioDecoderExecutable();
// The helper's file as it is now (its inode, modification and change times); empty where there is none. A new
// identity means it was replaced, repaired or changed.
QByteArray audioDecoderIdentity();
// Why the helper at audioDecoderPath() cannot be run (missing, or not executable): empty where it can.
QString audioDecoderUnusable();
// For tests: the executable audioDecoderExecutable answers from now on, whatever is installed (empty: none); none:
// the one it finds. Reached only from code, never from the environment.
void overrideAudioDecoderExecutable(std::optional<QString> executable);

// Starts the launcher, off the calling thread, so that the first decode does not wait while it loads the decoding
// libraries; a launcher that cannot start is reported by that decode. Ready once the start is over, however it went.
std::shared_future<void> startAudioDecoder();

// A decode process that has ended and been reaped by the launcher: what it used.
struct DecodeEnded {
    qint64 pid = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
    qint64 peakBytes = 0; // its largest resident memory (counting what it shares with the launcher)
};
// The decode processes are the launcher's children, not Mirvo's: their use reaches Mirvo's own counts
// (RUSAGE_CHILDREN) only through the launcher's reports, which are also recorded as ended children
// (platform/EndedChildren.h) for the sampler.
// What every decode process that has ended so far used, added up (peakBytes: the largest).
DecodeEnded endedDecodeTotals();

// What one decode process was allowed, and what it used: processor time and its largest resident memory (which
// counts what it shares with the launcher it was forked from).
struct DecodeUsage {
    DecodeLimits limits;
    double processorSeconds = 0;
    qint64 peakBytes = 0;
};

// decodeStagedFile in a decode process bounded by DecodeLimits::forFile. A stop kills it at once (cancelled). A
// crash or a limit hit is the file's only where the process had said it was ready and a fresh one then decodes a
// small built-in clip; otherwise, and where it cannot be run, the decoder is at fault (isDecoderFault()). usage:
// where given, what the process was allowed and used.
DecodedAudio decodeInOwnProcess(const QString& filePath, const std::optional<AudioWindow>& window,
                                std::stop_token stop = {}, DecodeUsage* usage = nullptr);

} // namespace mirvo::engines
