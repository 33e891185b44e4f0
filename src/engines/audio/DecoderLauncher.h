#pragma once

#include "engines/audio/AudioDecodeError.h"
#include "engines/audio/DecoderProtocol.h"

#include <QString>

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>

#include <sys/types.h>

namespace mirvo::engines {

// How a decode process ended, as its launcher reaped it.
struct DecodeProcessEnd {
    int status = 0; // as wait4 gives it
    double processorSeconds = 0;
    qint64 peakBytes = 0;
};

// A process made ahead, taken for one decode: its pid, a pidfd to kill it through, and the socket its request goes
// to. generation: the launcher's that made it.
struct StandbyProcess {
    pid_t pid = -1;
    decoderProcess::Fd pidfd;
    decoderProcess::Fd socket;
    quint64 generation = 0;
};

// Mirvo's side of the decode launcher: starts it (on a thread that lives as long as Mirvo, which its end-with-parent
// follows), reads what it says (processes made ahead, processes ended, its error output), and starts it again once
// it has ended. No decode waits on a lock while the launcher starts or makes a process: each waits for the state it
// needs, and a stop ends that wait at once.
class DecoderLauncher {
public:
    static DecoderLauncher& instance();

    // Starts the launcher where none runs or starts; returns at once.
    void start();
    // Until the start under way (if any) is over, however it went.
    void waitStarted();
    // A process made ahead, for one decode: waits while the launcher starts or makes one, until stop (cancelled) or
    // its start fails (the decoder's fault). The caller kills it through its pidfd where it does not use it.
    std::expected<StandbyProcess, AudioDecodeError> take(const QString& path, std::stop_token stop);
    // Asks for the next process made ahead, where none is waiting and none is asked for: once a decode has returned,
    // so that on one processor making it shares none with the decode (take() asks at once where there are more).
    void prepareNext();
    // How a taken process ended, once its launcher reports it, waiting until until; nullopt where time ran out or its
    // launcher ended first (then it ended with it). Each taken process is reported once; forget() drops the report.
    std::optional<DecodeProcessEnd> awaitEnd(pid_t pid, quint64 generation, std::chrono::steady_clock::time_point until);
    void forget(pid_t pid);

    // The launcher's pid, 0 where none runs (tests).
    pid_t pid() const;

private:
    DecoderLauncher();
    struct State;
    State* const d;
    void run();
};

// The bytes of a launcher's error output logged (the decode processes' with it), each line at debug; the rest is read
// and dropped.
inline constexpr qsizetype launcherErrorOutputLogged = 64 * 1024;

} // namespace mirvo::engines
