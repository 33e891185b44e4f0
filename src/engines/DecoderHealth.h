#pragma once

#include "platform/Clock.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace mirvo {
class AnyError;
}

namespace mirvo::engines {

class AudioDecodeError;

// How long the worker waits before it tries the decoder again: the first wait, doubled after each failed try up
// to the longest.
struct DecoderRetryWaits {
    double first = 10;
    double max = 600;
};

// Whether this worker's audio decoder works. The decode helper's own faults (missing, cannot start, cannot set its
// limits, broken: AudioDecodeError::isDecoderFault) are this worker's, never a file's, and they are a state of the
// worker, as an unreachable service is: the first one is said once (a warning with what to do), the worker claims
// nothing while it lasts and tries a small decode of its own after waits that grow, and the first decode that works
// ends it with one info line. Faults of decodes that were under way when it began change nothing.
//
// Thread-safe: the worker notes decodes from its thread, the status reads from the main thread.
class DecoderHealth {
public:
    using Waits = DecoderRetryWaits;
    // Decodes a small clip of its own and answers the error, none when it decoded.
    using Probe = std::function<QCoro::Task<std::optional<AudioDecodeError>>(std::stop_token)>;

    // No clock: the system clock. No probe: decodeProbeClip.
    explicit DecoderHealth(Clock* clock = nullptr, Waits waits = {}, Probe probe = {});

    // The application's record.
    static DecoderHealth& shared();

    // What the owner is told, in the warning and the status.
    static QString problemText();

    // A decode's outcome: a decoder fault starts the outage (no other error says anything about the decoder),
    // a decode that worked ends it. Answers whether the error was the decoder's own.
    bool noteDecodeFailed(const AudioDecodeError& error);
    bool noteFailed(const AnyError& error);
    void noteDecodeWorked();

    bool isBroken() const;
    // Seconds until the next try while broken (0: due); none while the decoder works.
    std::optional<double> secondsUntilRetry() const;
    // The fault that started the outage; empty while the decoder works.
    QString fault() const;

    // Runs the probe when a try is due, and notes its outcome; at once when none is.
    QCoro::Task<void> tryAgainIfDue(std::stop_token stop);

    // A decode of a clip written to a temporary folder, through the decode every shard takes.
    static QCoro::Task<std::optional<AudioDecodeError>> decodeProbeClip(std::stop_token stop);

private:
    void noteFault(const AudioDecodeError& error);
    void noteProbeFailed(const AudioDecodeError& error);

    Clock* const m_clock;
    const Waits m_waits;
    const Probe m_probe;
    mutable std::mutex m_mutex;
    bool m_broken = false;
    QString m_fault;
    Clock::MonotonicTime m_since{};
    Clock::MonotonicTime m_retryAt{};
    double m_wait = 0;
    qint64 m_tries = 0;
};

} // namespace mirvo::engines
