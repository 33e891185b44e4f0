#pragma once

#include "domain/ClaimedJob.h"
#include "engines/AudioDecodeError.h"
#include "engines/DecoderTestSeams.h"

#include <QString>

#include <optional>
#include <stop_token>

namespace mirvo::engines {

// Shard audio is decoded in a short-lived process of its own, `mirvo-audio-decoder`, installed beside `mirvo`:
// whatever a file makes FFmpeg do (crash, loop, allocate) ends that process, bounded by limits that grow with the
// file, and is an error of that shard. The process is given the staged file as an open descriptor and the window
// as arguments, and sends back the samples or an error over a socket.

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

// How the processes and Mirvo talk. The executable runs as Mirvo's launcher, given its control socket: it says it is
// ready (launcherReadyTag) once it has loaded the libraries, and for each LaunchRequest, which carries the file and
// the answer socket, starts a decode process (a child of Mirvo's own) and replies with its pid.
namespace decoderProcess {
inline constexpr char executableName[] = "mirvo-audio-decoder";
inline constexpr int controlDescriptor = 3;
inline constexpr char launcherReadyTag = 'L';
struct LaunchRequest {
    qint64 memoryBytes = 0;
    qint64 processorSeconds = 0;
    double start = 0;
    double end = 0;
    quint8 windowed = 0;
    char fault[31] = {}; // the test helper's (DecoderTestSeams.h)
};
struct LaunchReply {
    qint32 pid = -1;
    qint32 error = 0; // errno where no process started
};
// A decode process's staged file, and the socket its answer goes to.
inline constexpr int fileDescriptor = 3;
inline constexpr int answerDescriptor = 4;
// Messages: a tag byte, then a little-endian 64-bit count and that many bytes (samples: floats).
inline constexpr char readyTag = 'R';   // limits and sandbox are set, the file is not read yet: first, always
inline constexpr char beginTag = 'B';   // a decode of the file begins: what came before is void
inline constexpr char samplesTag = 'D'; // samples, more to come
inline constexpr char doneTag = 'S';    // the last samples: the decode succeeded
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
