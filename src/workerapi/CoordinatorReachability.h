#pragma once

// Whether the coordinator has been heard from lately. Every coordinator client notes each exchange
// here: an HTTP answer (whatever its status) means the coordinator was reached; a transport failure
// (refused, dropped, timed out) means it was not. A cancelled request says nothing either way.
//
// An outage is logged once when it starts (a warning) and once when it ends (an info line with how
// long it lasted and what was kept meanwhile); the requests' own detail is debug output. The status
// reads it to say "offline" once nothing has reached the coordinator for a while.
//
// Thread-safe: clients note from any thread.

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

namespace mirvo {
class Clock;
}

namespace mirvo::workerapi {

struct NetworkFailure;

class CoordinatorReachability {
public:
    // How long every request may fail for transport reasons before the status says offline.
    static constexpr double offlineAfterSeconds = 30;

    explicit CoordinatorReachability(Clock* clock = nullptr);

    // The process's record, which clients note into unless they are given another.
    static const std::shared_ptr<CoordinatorReachability>& shared();

    // The record's time, for a client to say when a request went out.
    QDateTime now() const;
    void noteAnswer(const QUrl& coordinator);
    // A request sent at `sentAt` got no answer: the coordinator has not been reached since then, or
    // since the last answer when that came later (a request that hung for a minute counts a minute).
    void noteUnreachable(const QUrl& coordinator, const QString& description, std::optional<QDateTime> sentAt = {});
    // How an exchange without an answer ended: a cancel says nothing, an answer too large to read
    // still came from the coordinator, anything else is a transport failure.
    void noteFailure(const QUrl& coordinator, const NetworkFailure& failure, std::optional<QDateTime> sentAt = {});
    // A finished result that could not be submitted and is kept for a later attempt.
    void noteResultKept();

    // The first transport failure since the last answer; none while the coordinator answers.
    std::optional<QDateTime> unreachableSince() const;
    // True when requests have failed for transport reasons, with no answer, for `seconds` by `now`.
    bool isUnreachable(const QDateTime& now, double seconds = offlineAfterSeconds) const;

    // "1 min 40 s", "12 s", "2 h 5 min".
    static QString formatDuration(double seconds);

private:
    Clock* m_clock;
    mutable std::mutex m_mutex;
    std::optional<QDateTime> m_unreachableSince;
    std::optional<QDateTime> m_lastAnswerAt;
    int m_failedRequests = 0;
    int m_resultsKept = 0;
};

} // namespace mirvo::workerapi
