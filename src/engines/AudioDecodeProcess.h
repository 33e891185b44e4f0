#pragma once

#include "domain/ClaimedJob.h"
#include "engines/AudioDecodeError.h"
#include "engines/DecoderTestSeams.h"

#include <QString>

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

// The bounds of one decode process.
struct DecodeLimits {
    // Its writable private memory (RLIMIT_DATA): the heap, FFmpeg's tables, the samples not yet sent.
    qint64 memoryBytes = 0;
    // Its processor time (RLIMIT_CPU), seconds.
    qint64 processorSeconds = 0;
    // Its time from start to answer, seconds: past this a decode that is not using its processor time has stalled.
    qint64 wallSeconds = 0;

    // For a file of fileBytes (0 where unknown) and a decode of window (none: the whole file).
    static DecodeLimits forFile(qint64 fileBytes, const std::optional<AudioWindow>& window);
};

// How the processes and Mirvo talk. The executable runs as Mirvo's launcher, given its control socket. It loads the
// libraries once and makes decode processes ahead: children of Mirvo's own, confined from the start, each waiting
// on a socket of its own for one LaunchRequest, which carries the file, the answer socket and the samples' memory.
// The launcher hands each to Mirvo (a LauncherMessage with the process's socket); Mirvo sets its limits, gives it
// its request, and asks for the next (nextRequest), which is made while this one decodes.
namespace decoderProcess {
inline constexpr char executableName[] = "mirvo-audio-decoder";
inline constexpr int controlDescriptor = 3;
inline constexpr char nextRequest = 'N';
struct LaunchRequest {
    qint64 memoryBytes = 0;
    qint64 processorSeconds = 0;
    double start = 0;
    double end = 0;
    quint8 windowed = 0;
    quint8 limitsSet = 0; // Mirvo set them on the process before it sent the request
    char fault[30] = {};  // the test helper's (DecoderTestSeams.h)
};
struct LauncherMessage {
    enum Kind : qint32 {
        ready = 'L',   // the libraries are loaded: first, once
        standby = 'N', // the answer to a nextRequest
    };
    qint32 kind = 0;
    // A process made ahead, whose socket comes with the message; -1 where none could be made, error the errno.
    qint32 pid = -1;
    qint32 error = 0;
};
// A decode process's staged file, the socket its answer goes to, and the memory its samples are written to (a
// memfd Mirvo made, sealed at the size of the most samples a decode gives): a request carries the three.
inline constexpr int fileDescriptor = 3;
inline constexpr int answerDescriptor = 4;
inline constexpr int samplesDescriptor = 5;
inline constexpr int requestDescriptors = 3;
// A process made ahead waits for its request on this one.
inline constexpr int standbyDescriptor = 6;
// Their names in the process list: made ahead, then given a file.
inline constexpr char standbyName[] = "mirvo-standby";
inline constexpr char decodeName[] = "mirvo-decode";
// Messages: a tag byte, then a little-endian 64-bit count and that many bytes.
inline constexpr char readyTag = 'R'; // limits and sandbox are set, the file is not read yet: first, always
inline constexpr char beginTag = 'B'; // a decode of the file begins: what came before is void
inline constexpr char doneTag = 'S';  // the decode succeeded: 8 bytes, the samples written (floats, from the start)
inline constexpr char errorTag = 'E';   // AudioDecodeError::serialized()
// How it ends without an answer, other than by a signal: its arguments are not its own, its memory ran out, it
// could not set its limits (a lower hard limit inherited) or its sandbox. 127: it could not be run.
inline constexpr int badArgumentsExit = 2;
inline constexpr int memoryExit = 3;
inline constexpr int limitsExit = 4;
inline constexpr int sandboxExit = 5;
// AddressSanitizer maps terabytes of shadow memory, which a data limit refuses: its test builds decode without one.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool dataLimitApplies = false;
#else
inline constexpr bool dataLimitApplies = true;
#endif
} // namespace decoderProcess

// The decode process's executable: beside the running one (a test program's: the one its seams name). Empty where
// there is none.
QString audioDecoderExecutable();
// For tests: the executable audioDecoderExecutable answers from now on, whatever is installed (empty: none); none:
// the one it finds. Reached only from code, never from the environment.
void overrideAudioDecoderExecutable(std::optional<QString> executable);

// Starts the launcher, off the calling thread, so that the first decode does not wait while it loads the decoding
// libraries; a launcher that cannot start is reported by that decode. Ready once the start is over, however it went.
std::shared_future<void> startAudioDecoder();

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
