#pragma once

#include "platform/Clock.h"

#include <QByteArray>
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
    // The helper's file as it is now (audioDecoderIdentity): a change is tried at once.
    using Identity = std::function<QByteArray()>;
    // A try is made at most this often, however often the helper's file changes.
    static constexpr double minSecondsBetweenTries = 60;

    // No clock: the system clock. No probe: decodeProbeClip. No identity: audioDecoderIdentity.
    explicit DecoderHealth(Clock* clock = nullptr, Waits waits = {}, Probe probe = {}, Identity identity = {});

    // The application's record.
    static DecoderHealth& shared();

    // What the owner is told, in the warning and the status.
    static QString problemText();

    // When a decode began, as noteDecodeWorked reads it.
    struct DecodeStart {
        qint64 outage = 0; // the outage under way then (0: none)
    };
    DecodeStart decodeStarting() const;

    // A decode's outcome: a decoder fault starts the outage (no other error says anything about the decoder),
    // a decode that worked ends it, where it began after the outage did (one begun before says nothing of the
    // decoder the outage found). Answers whether the error was the decoder's own.
    bool noteDecodeFailed(const AudioDecodeError& error);
    bool noteFailed(const AnyError& error);
    void noteDecodeWorked(DecodeStart started);

    bool isBroken() const;
    // Seconds until the next try while broken (0: due; sooner where the helper's file has changed since the last
    // try); none while the decoder works.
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
    const Identity m_identity;
    mutable std::mutex m_mutex;
    bool m_broken = false;
    qint64 m_outage = 0;
    QByteArray m_triedIdentity; // the helper's file at the last try (or the fault)
    Clock::MonotonicTime m_triedAt{};
    QString m_fault;
    Clock::MonotonicTime m_since{};
    Clock::MonotonicTime m_retryAt{};
    double m_wait = 0;
    qint64 m_tries = 0;
};

} // namespace mirvo::engines
