// The demo versions of the coordinator's account records.

#include "account/AccountTypes.h"
#include "domain/ModelIdentifier.h"
#include "presentation/DayKey.h"
#include "presentation/DummyDataProvider.h"
#include "presentation/Money.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>

namespace mirvo::presentation {

using namespace Qt::StringLiterals;
using account::WorkerDashboard;

namespace {

constexpr std::uint64_t jobDurationSalt = 6000, jobAmountSalt = 6100, activityDurationSalt = 9000,
                        payoutAmountSalt = 10000;

constexpr double heldUSD = 24.17, availableUSD = 43.12, totalEarnedUSD = 411.28;

WorkerDashboard::UpcomingDisbursements::Entry fridayEntry(QDate day, qint64 cents, double dollars)
{
    // The key is a wire day key whatever the user's calendar and digits; the label is for reading.
    return {dayKey(day), QLocale().toString(day, u"dddd MMM d"), cents, dollars};
}

} // namespace

WorkerDashboard DummyDataProvider::dashboard(const QString& workerID) const
{
    WorkerDashboard d;
    d.workerId = workerID;
    d.workerState = WorkerDashboard::WorkerState{u"busy"_s, isoString(0, 12), isoString(0, 12)};
    d.jobsCompleted = {jobsCompletedToday, 18, 286};
    d.earningsUSD = {heldUSD, availableUSD, heldUSD + availableUSD};
    d.payoutSummary = {totalEarnedUSD,
                       totalEarnedUSD - heldUSD,
                       totalEarnedUSD - heldUSD - availableUSD,
                       heldUSD,
                       u"usdc"_s,
                       u"weekly"_s,
                       isoString(1, 9)};
    d.payoutHistory = payoutHistory();
    d.trustTier = u"trusted"_s;
    d.qualityScore = 0.982;
    d.reputationUpdatedAt = isoString(2, 11);
    d.holdSchedule = {{isoString(-4, 18), 9.84, 3}, {isoString(-7, 18), 6.27, 2}, {isoString(-11, 18), 4.11, 1}};
    d.nextRelease = d.holdSchedule.first();
    d.releaseSchedule = upcomingReleaseSchedule();
    d.activity = recentActivity();

    // Weekday 1 is Sunday here, as the coordinator counts.
    const int weekday = m_referenceDay.dayOfWeek() % 7 + 1;
    const QDate thisFriday = day((13 - weekday) % 7);
    WorkerDashboard::UpcomingDisbursements upcoming;
    upcoming.timezone = u"America/Los_Angeles"_s;
    upcoming.releaseHourLocal = 17;
    upcoming.effectiveHoldDays = 3;
    upcoming.thisFriday = fridayEntry(thisFriday, 4312, 43.12);
    upcoming.nextFriday = fridayEntry(thisFriday.addDays(7), 2417, 24.17);
    d.upcomingDisbursements = upcoming;
    return d;
}

QList<account::PayoutDisbursement> DummyDataProvider::payoutHistory() const
{
    // Weekly, on the Fridays before the reference day (a Monday), as the coordinator pays.
    static constexpr std::array daysAgo{3, 10, 17, 24, 31, 38, 45, 52};
    static constexpr std::array methods{"paypal", "ach", "usdc", "ach", "paypal", "usdc", "ach", "paypal"};
    QList<account::PayoutDisbursement> payouts;
    for (int i = 0; i < int(daysAgo.size()); ++i) {
        account::PayoutDisbursement payout;
        const double amount = roundedToCents(i * 3.15 + 9.4 + noise(payoutAmountSalt + i) * 4.8);
        payout.payoutEventId = u"po_demo_"_s + QString::number(1240 + i);
        payout.amountUSD = amount;
        payout.amountCents = qint64(std::round(amount * 100));
        payout.status = u"paid"_s;
        payout.method = QString::fromLatin1(methods[i]);
        payout.createdAt = isoString(daysAgo[i], (i % 4) * 3 + 9);
        payout.settledAt = isoString(std::max(daysAgo[i] - 1, 0), 15);
        payouts.append(std::move(payout));
    }
    return payouts;
}

QList<WorkerDashboard::ActivityItem> DummyDataProvider::recentActivity() const
{
    struct Row {
        const char* payoutId;
        const char* jobId;
        const char* status;
        double payoutUSD;
        int daysAgo;
        int hour;
    };
    static constexpr std::array rows{
        Row{"payout_demo_0418", "job_demo_301", "released", 1.14, 1, 11},
        Row{"payout_demo_0417", "job_demo_287", "released", 0.92, 2, 16},
        Row{"payout_demo_0416", "job_demo_284", "held", 0.68, 3, 14},
        Row{"payout_demo_0415", "job_demo_279", "held", 0.51, 4, 10},
        Row{"payout_demo_0414", "job_demo_271", "released", 0.83, 5, 13},
        Row{"payout_demo_0420a", "job_demo_311", "estimated", 0.42, 0, 15},
        Row{"payout_demo_0420b", "job_demo_312", "estimated", 0.38, 0, 15},
    };
    QList<WorkerDashboard::ActivityItem> items;
    for (int i = 0; i < int(rows.size()); ++i) {
        const Row& row = rows[i];
        WorkerDashboard::ActivityItem item;
        item.payoutId = QString::fromLatin1(row.payoutId);
        item.jobId = QString::fromLatin1(row.jobId);
        item.shardId = u"shard_demo_"_s + QString::number(240 + i);
        item.durationSeconds = 780 + 1200 * noise(activityDurationSalt + i);
        item.payoutUSD = row.payoutUSD;
        item.status = QString::fromLatin1(row.status);
        item.createdAt = isoString(row.daysAgo, row.hour);
        if (item.status == "held"_L1)
            item.holdUntil = isoString(row.daysAgo - 7, row.hour);
        if (item.status == "released"_L1)
            item.releasedAt = isoString(std::max(row.daysAgo - 1, 0), row.hour + 2);
        items.append(std::move(item));
    }
    return items;
}

QList<account::PayoutReleaseScheduleEntry> DummyDataProvider::upcomingReleaseSchedule() const
{
    return {
        {dayKey(day(4)), isoString(-4, 0), 984, 9.84, 3, 5296, 52.96, u"scheduled"_s, std::nullopt},
        {dayKey(day(7)), isoString(-7, 0), 627, 6.27, 2, 5923, 59.23, u"scheduled"_s, std::nullopt},
    };
}

QList<account::JobRecord> DummyDataProvider::topJobs(bool week) const
{
    static constexpr std::array clients{"Acme Transcripts", "Luma Support", "Harbor Research", "Northline Ops",
                                        "Sable Health"};
    static constexpr std::array statuses{"estimated", "released", "held", "released", "released"};
    static constexpr std::array weekDaysAgo{1, 2, 3, 5, 6}, monthDaysAgo{4, 8, 12, 16, 22};
    QList<account::JobRecord> jobs;
    for (int i = 0; i < int(clients.size()); ++i) {
        const QString client = QString::fromLatin1(clients[i]);
        const bool parakeet = i == 1;
        account::JobRecord job;
        // A job number as the coordinator writes them, so the feed shows "j_" and eight hex digits.
        job.jobId = QString::asprintf("job_%s3f91%02x", week ? "a7" : "5c", 104 + i);
        job.jobType = u"Transcription"_s;
        job.modelName = parakeet ? u"Parakeet 0.6B"_s : u"Whisper large-v3 turbo"_s;
        job.modelIdentifier = parakeet ? u"parakeet-tdt-0.6b-v2"_s : u"whisper-large-v3-turbo"_s;
        job.durationSeconds = 900 + 260 * i + 780 * noise(jobDurationSalt + i);
        job.amountUSD = std::round((0.46 + 0.18 * i + 0.38 * noise(jobAmountSalt + i)) * 10000) / 10000;
        job.clientDisplayName = client;
        job.status = QString::fromLatin1(statuses[i]);
        jobs.append(std::move(job));
    }
    std::ranges::stable_sort(jobs, std::greater{}, &account::JobRecord::amountUSD);
    // The feed shows the records in the order given, newest at the top: the best paid are the latest.
    for (int i = 0; i < int(jobs.size()); ++i)
        jobs[i].completedAt = isoString(week ? weekDaysAgo[i] : monthDaysAgo[i], 10 + 2 * i);
    return jobs;
}

account::WorkerServicesSummary DummyDataProvider::servicesSummary() const
{
    // The two models share today's and the last seven days' amounts and worked minutes (a shard a
    // minute, as the models page counts them), Whisper about four fifths of each, so what each model
    // served adds up to the day and the week the other pages show, at the week's pace an hour.
    constexpr int weekDays = 7;
    double week = 0;
    for (int daysAgo = 0; daysAgo < weekDays; ++daysAgo)
        week += dailyAmount(daysAgo);
    const double today = dailyAmount(0);
    const qint64 minutesToday = activityHistogram({}, 1).activeMinutesTotal;
    const qint64 minutesWeek = activityHistogram({}, weekDays).activeMinutesTotal;
    const double whisperToday = roundedToCents(today * 0.48 / 0.62);
    const double whisperWeek = roundedToCents(week * 3.36 / 4.14);
    const auto share = [](qint64 minutes, double part, double whole) {
        return whole > 0 ? std::llround(double(minutes) * part / whole) : 0;
    };
    const qint64 whisperShardsToday = share(minutesToday, whisperToday, today);
    const qint64 whisperShardsWeek = share(minutesWeek, whisperWeek, week);
    return {{
        {whisperBackendIdentifier, u"large-v3-turbo-q4"_s, u"Whisper large-v3-turbo"_s, whisperShardsToday,
         whisperShardsWeek, whisperToday, whisperWeek, {u"firehose"_s, u"default"_s}, std::nullopt, std::nullopt},
        {parakeetBackendIdentifier, u"parakeet-tdt-0.6b-v2"_s, u"Parakeet TDT v2"_s,
         minutesToday - whisperShardsToday, minutesWeek - whisperShardsWeek, roundedToCents(today - whisperToday),
         roundedToCents(week - whisperWeek), {u"default"_s}, std::nullopt, std::nullopt},
    }};
}

account::EarningsEstimate DummyDataProvider::earningsEstimate(const QString& chipDisplay) const
{
    account::EarningsEstimate estimate;
    estimate.workerPayoutRatePerHourUsd = 0.04;
    estimate.chipHourlyRatesUsd = {{u"M2 Pro"_s, 0.48}, {u"M3 Max"_s, 0.72}, {u"M4 Max"_s, 1.04}};
    if (!estimate.chipHourlyRatesUsd.contains(chipDisplay))
        estimate.chipHourlyRatesUsd.insert(chipDisplay, 0.72);
    estimate.defaultUtilizationPercent = 75;
    estimate.projectionWindowHoursPerDay = {{u"idle_hours_per_day"_s, 12}, {u"always_on_hours_per_day"_s, 22}};
    estimate.electricityCostPerHourUsd = 0.01;
    estimate.estimateDisclaimer = u"Estimated earnings only."_s;
    estimate.policyVersion = 1;
    estimate.publishedAt = u"2026-05-13T00:00:00Z"_s;
    estimate.isDefault = true;
    return estimate;
}

} // namespace mirvo::presentation
