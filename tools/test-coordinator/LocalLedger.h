#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <chrono>
#include <expected>
#include <optional>
#include <vector>

namespace mirvo::test {

// The books of a local run: every result it accepted, and when the worker checked in. Every account
// answer of the run is derived from them at the moment it is asked, so the figures agree with each
// other: today <= this week <= lifetime, and what is released, scheduled and paid never exceeds what
// was earned.
//
// Money is held in millionths of a dollar. Days and hours are counted in a time zone: the one the
// request names ("tz"), else the machine's. Each result is held for `hold`, then released; released
// money is paid out at the first Friday release (09:00 local) at or after its release.
//
//   LocalLedger ledger({.hold = std::chrono::minutes(2)});
//   ledger.checkIn(now, LocalLedger::CheckIn::poll);
//   ledger.add({...});
//   const QJsonObject dashboard = ledger.dashboard(now, false);
class LocalLedger {
public:
    struct Options {
        std::chrono::seconds hold{std::chrono::minutes(2)};
        QTimeZone zone = QTimeZone::systemTimeZone();
        int releaseHourLocal = 9;
        QString clientName = QStringLiteral("Local run");
    };

    struct Entry {
        QString jobID;
        QString shardID;
        int jobShards = 1;    // shards in the job, so a job record knows when it is complete
        QDateTime claimedAt;  // worked from here ...
        QDateTime acceptedAt; // accepted here
        // ... to here, when the transcript was made: a result kept through an outage and sent again later
        // was finished long before it arrived. Invalid: at acceptance.
        QDateTime workedUntil;
        double audioSeconds = 0;
        qint64 microUsd = 0;
        QString backend;
        QString model;
        QString displayName;
    };

    enum class CheckIn { poll, heartbeat, other };

    static constexpr int recentWindowMinutes = 15;
    // The month projection is the pace shown beside it over this many hours (an average month's), so
    // that the two figures check by multiplying.
    static constexpr double hoursPerMonth = 730;
    static constexpr int activityLimit = 50;
    static constexpr int topJobsLimit = 20;

    LocalLedger();
    explicit LocalLedger(Options options);

    void add(Entry entry);
    // True when the check-in adds a minute the worker was heard from (what the books keep of it).
    bool checkIn(const QDateTime& at, CheckIn kind);
    const QList<Entry>& entries() const { return m_entries; }
    const Options& options() const { return m_options; }

    // Sums, for the answers and for checks against them.
    // When each job was done (its last shard accepted), for results accepted before `end`.
    QList<QDateTime> jobCompletions(const QDateTime& end) const;
    qint64 earnedMicros(const QDateTime& from, const QDateTime& to) const;  // accepted in [from, to)
    qint64 lifetimeMicros() const { return m_lifetime; }
    // Seconds worked in [from, to): the union of the spans from claim to finished transcript, so parallel
    // shards count once and a wait to send a finished result counts not at all.
    qint64 workedSeconds(const QDateTime& from, const QDateTime& to, const QString& backend = {}) const;
    // The time zone a request names, else the ledger's.
    QTimeZone zoneFor(const QString& tz) const;
    // Midnight of `at`'s day in `zone`.
    static QDateTime startOfDay(const QDateTime& at, const QTimeZone& zone);
    // The first Friday release at or after `at`.
    QDateTime fridayReleaseAtOrAfter(const QDateTime& at) const;
    QDateTime releasedAt(const Entry& entry) const;  // end of its hold
    QDateTime paidAt(const Entry& entry) const;      // its Friday

    // ---- Keeping the books across runs -------------------------------------------------------------
    // Everything the answers are derived from, and the number of jobs handed out, as one JSON object.
    QJsonObject toJson(int jobsIssued) const;
    // Replaces the books with those of `json` and returns the jobs handed out; an error says what is
    // wrong, and leaves the books as they were.
    std::expected<int, QString> restore(const QJsonObject& json);

    // ---- Answers ----------------------------------------------------------------------------------
    QJsonObject dashboard(const QDateTime& now, bool busy) const;
    QJsonArray daily(const QDateTime& now, const QTimeZone& zone, std::optional<int> days, bool allTime) const;
    QJsonObject byHour(const QDateTime& now, const QTimeZone& zone, std::optional<int> days, bool allTime) const;
    QJsonObject summary(const QDateTime& now, const QTimeZone& zone) const;
    QJsonArray topJobs(const QDateTime& now) const;
    QJsonObject servicesSummary(const QDateTime& now) const;
    // The manual payout requests Friday automation made, with the balances; `method` and `recipient`
    // name the payout method on file.
    QJsonObject payoutRequests(const QDateTime& now, const QString& workerID, qint64 limit, qint64 offset,
                               const QString& method, const QString& recipient) const;
    QJsonObject weeklySummary(const QDateTime& now) const;

private:
    struct Span {
        QDateTime from;
        QDateTime to;
    };
    QDateTime rangeStart(const QDateTime& now, const QTimeZone& zone, std::optional<int> days, bool allTime) const;
    // The money as it stands at `now`, in micro-dollars: what is available (released and not yet paid on
    // a Friday), and the releases of held money to come, one a minute in which holds end, in order. Cents
    // are taken of running totals, so the releases' cents add up to what the Fridays pay.
    struct Release {
        QDateTime at;
        qint64 micros = 0;
        qint64 items = 0;
    };
    struct Balances {
        qint64 availableMicros = 0;
        std::vector<Release> releases;
    };
    Balances balances(const QDateTime& now) const;
    // The releases of held money, each with the cents available after it, as the wire record defines them.
    QJsonArray releaseSchedule(const QDateTime& now) const;
    qint64 observedMinutes(const QDateTime& from, const QDateTime& to) const;

    Options m_options;
    QList<Entry> m_entries;  // in acceptance order
    qint64 m_lifetime = 0;
    QDateTime m_firstCheckIn;
    QDateTime m_lastPoll;
    QDateTime m_lastHeartbeat;
    QSet<qint64> m_observedMinutes;  // minutes since the epoch in which the worker was heard from
};

} // namespace mirvo::test
