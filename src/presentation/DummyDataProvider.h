#pragma once

#include "account/DashboardTypes.h"
#include "presentation/EarningsRange.h"
#include "presentation/LiveShardProgress.h"
#include "presentation/MachineDisclosure.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>

namespace mirvo::account {
struct WorkerServicesSummary;
struct WorkerWeeklySummary;
} // namespace mirvo::account

namespace mirvo::presentation {

// The demo data shown instead of the coordinator's: every value is a pure function of a seed and a
// reference date in one time zone, so the same figures, charts and screenshots come out on every run
// and every machine. Nothing is random, read or cached. Calendar days are counted in the zone, so the
// reference day is the same calendar day in every zone and only the offsets of timestamp texts differ.
class DummyDataProvider {
public:
    static constexpr std::uint64_t shippedSeed = 2786985170;  // 0xA61E04D2
    // Shards completed in the summary's recent window, each an estimated item of the activity.
    static constexpr int recentShardCount = 3;
    // The demo worker, in every story the demo tells (setup, dashboard, settings).
    static constexpr QLatin1StringView demoWorkerID{"worker-demo-001"};
    // Days the demo's earnings are held before they are released (the middle trust tier's), and the
    // longest tier's.
    static constexpr int demoHoldDays = 7;
    static constexpr int longestHoldDays = 14;

    // The demo's money as its ledger stands on the reference day, counted in whole days: a day's
    // earnings are held `holdDays` days, then released, and the Friday payout pays what was released
    // by its day; the Fridays before the reference day have paid theirs.
    struct Balances {
        qint64 availableCents = 0;   // released and not yet paid
        qint64 heldCents = 0;        // still on hold
        qint64 thisFridayCents = 0;  // what the coming Friday pays: the available and what is released by then
        qint64 nextFridayCents = 0;  // of what the ledger holds now, what the Friday after pays
        // The held money by the Friday that pays it, each with the available balance after it.
        QList<account::PayoutReleaseScheduleEntry> releases;
    };
    Balances balances(int holdDays = demoHoldDays) const;

    using LiveShardProgress = presentation::LiveShardProgress;

    // The reference date is read in `zone`.
    DummyDataProvider(std::uint64_t seed, const QDateTime& referenceDate, QTimeZone zone);

    // The shipped seed with 2026-04-20 15:24 in the system's zone, made on first use.
    static const DummyDataProvider& shared();
    // 2026-04-20 15:24:00 in `zone`; the instant 2026-04-20 15:44 UTC should the zone not give it.
    static QDateTime shippedReferenceDate(const QTimeZone& zone);

    std::uint64_t seed() const { return m_seed; }
    QDateTime referenceDate() const { return m_reference; }
    const QTimeZone& timeZone() const { return m_zone; }
    // The reference date's calendar day in the zone, and the day `days` later.
    QDate referenceDay() const { return m_referenceDay; }
    QDate day(qint64 days) const { return m_referenceDay.addDays(days); }

    // The unit noise of index k with this seed.
    double noise(std::uint64_t k) const;

    // ISO 8601 with milliseconds and the zone's offset ("Z" at zero), of minute 17 of `hour` (clamped to
    // 0...23) on the day `daysAgo` before the reference day (after it when negative).
    QString isoString(int daysAgo, int hour) const;
    // The moment as such a text, in the zone.
    QString timestampText(const QDateTime& moment) const;

    // The amount earned on the day `daysAgo` before the reference day, the same in every series; the
    // reference day's so far.
    double dailyAmount(int daysAgo) const;
    // The share of the reference day's working minutes already behind it.
    double dayWorkedSoFar() const;
    // One row a day, oldest first, the last being the reference day.
    QList<account::DailyEarning> dailyEarningsSeries(int dayCount) const;
    // 24 amounts by hour of day, for `days` days (30 when absent) or all time.
    QList<double> earningsByHour(std::optional<int> days, bool allTime) const;
    // The reference day by hour: the day's amount spread over the hours up to the reference time by their
    // worked minutes (the ledger's jobs), to the cent; later hours are zero.
    QList<double> todayByHour() const;
    // Exactly 24 values: padded with zeros or cut.
    static QList<double> normalizeHourly(QList<double> hourly);
    EarningsRangeSnapshot earningsSnapshot(EarningsRange range) const;
    // Active minutes, 7 rows (Monday first) of 24 hours, over the `days` days ending at the reference date:
    // the reference day counts up to its time (the running hour by how far it has got), none after it.
    QList<QList<qint64>> histogramRows(int days) const;
    // The day `daysAgo` before the reference day by hour: its active minutes (the reference day's up to its
    // time).
    QList<qint64> minutesByHour(int daysAgo) const;

    // The demo's ledger: the jobs finished on the day `daysAgo` before the reference day, oldest first, one
    // for each hour with active minutes (the reference day's up to its time). A job's duration is its
    // hour's minutes, its amount its hour's share of the day's amount (the day's amounts add up to the
    // day's, to the cent), its time minute 17 of its hour (the reference date at the latest). Every
    // figure of the demo (jobs, worked time, amounts, what each model served, the feed) counts these.
    QList<account::JobRecord> jobsOn(int daysAgo) const;
    // How many jobs the ledger holds over the `days` days ending at the reference date.
    qint64 jobsCompleted(int days) const;
    account::ActivityHistogramResponse activityHistogram(const QString& workerID, int days) const;
    account::EarningsSummary earningsSummary() const;
    // The week ending at the reference date's hour: the active minutes and the amounts of the last 7
    // days, the whole week observed; the quiet-time buckets and the tip are the fixed demo summary's.
    account::WorkerWeeklySummary weeklySummary() const;
    // How far the reference date is into its hour, in [0, 1).
    double currentHourProgress() const;

    // The coordinator's account records.
    account::WorkerDashboard dashboard(const QString& workerID) const;
    QList<account::PayoutDisbursement> payoutHistory() const;
    QList<account::WorkerDashboard::ActivityItem> recentActivity() const;
    QList<account::PayoutReleaseScheduleEntry> upcomingReleaseSchedule() const;
    // The ledger's latest `count` jobs, newest first: the live feed's records.
    QList<account::JobRecord> latestJobs(int count) const;
    account::WorkerServicesSummary servicesSummary() const;
    account::EarningsEstimate earningsEstimate(const QString& chipDisplay) const;
    // What the coordinator keeps about the demo worker's computer: a weekly rhythm with its quiet
    // weekends, the battery policy the demo keeps, and a trial that ended last week.
    MachineDisclosure machineDisclosure(const QString& workerID) const;

    // A minute-by-minute usage history for the resource charts, percent, oldest first.
    struct ResourceHistories {
        QList<double> cpuMirvo, cpuOther, ramMirvo, ramOther;
        bool operator==(const ResourceHistories&) const = default;
    };
    ResourceHistories resourceHistories() const;

    // The shard that seems to run `sessionElapsed` seconds into a demo run: 24 s of work, then 12 s
    // between jobs, the shard number going 1, 2, 3, 1 ... from one 36 s cycle to the next.
    static LiveShardProgress liveShardProgress(double sessionElapsed);
    // The running shard with two parallel ones, or none between jobs.
    static QList<LiveShardProgress> activeShards(double sessionElapsed);

private:
    // How much of the hour of the day `daysAgo` back has been worked: all of past days, the reference
    // day up to its time, nothing ahead.
    double workedFraction(int daysAgo, int hour) const;
    // The unrounded active minutes of one whole day of the weekday (0 is Monday) in the hour.
    double dayMinutes(int weekdayIndex, int hour) const;
    // The day's amount by hour, in cents, adding up to the day's.
    QList<qint64> hourlyCents(int daysAgo) const;

    std::uint64_t m_seed;
    QTimeZone m_zone;
    QDateTime m_reference;
    QDate m_referenceDay;
};

} // namespace mirvo::presentation
