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

constexpr std::uint64_t jobIdSalt = 20000, activityDurationSalt = 9000, payoutAmountSalt = 10000;

// The models the demo worker serves, as the catalogue and the services summary name them; every fourth
// job of a day, from the second, goes to Parakeet.
const QString whisperJobModel = u"Whisper large-v3-turbo"_s, whisperJobIdentifier = u"whisper-large-v3-turbo"_s;
const QString parakeetJobModel = u"Parakeet TDT v2"_s, parakeetJobIdentifier = u"parakeet-tdt-0.6b-v2"_s;
constexpr std::array jobClients{"Acme Transcripts", "Luma Support", "Harbor Research", "Northline Ops", "Sable Health"};
// Paid on the coordinator's Fridays, each to the method on file.
const QString demoPayoutMethod = u"paypal"_s;

bool isParakeetJob(const account::JobRecord& job)
{
    return job.modelIdentifier == parakeetJobIdentifier;
}

constexpr double totalEarnedUSD = 411.28;
constexpr int fridayDayOfWeek = 5;

double dollars(qint64 cents)
{
    return double(cents) / 100;
}

WorkerDashboard::UpcomingDisbursements::Entry fridayEntry(QDate day, qint64 cents)
{
    // The key is a wire day key whatever the user's calendar and digits; the label is for reading.
    return {dayKey(day), QLocale().toString(day, u"dddd MMM d"), cents, dollars(cents)};
}

} // namespace

DummyDataProvider::Balances DummyDataProvider::balances(int holdDays) const
{
    holdDays = std::max(holdDays, 0);
    // Offsets in days from the reference day: a day `d` back is released at holdDays - d; the coming
    // Friday (the reference day itself on a Friday) is `toFriday` ahead, the last one paid a week before.
    const int toFriday = (fridayDayOfWeek - m_referenceDay.dayOfWeek() + 7) % 7;
    const auto releasedAt = [holdDays](int daysAgo) { return holdDays - daysAgo; };
    const auto cents = [this](int daysAgo) { return std::llround(dailyAmount(daysAgo) * 100); };

    Balances b;
    const int oldestUnpaid = holdDays + 6 - toFriday;  // released after the last paid Friday
    for (int d = 0; d <= oldestUnpaid; ++d) {
        const int at = releasedAt(d);
        const qint64 amount = cents(d);
        if (at > 0)
            b.heldCents += amount;
        else
            b.availableCents += amount;
        if (at <= toFriday)
            b.thisFridayCents += amount;
        else if (at <= toFriday + 7)
            b.nextFridayCents += amount;
    }

    qint64 running = b.availableCents;
    for (int friday = toFriday;; friday += 7) {
        // The held days released after the Friday before this one, up to this one.
        const int youngest = std::max(holdDays - friday, 0), oldest = std::min(holdDays - 1, holdDays - friday + 6);
        if (oldest < 0)
            break;
        if (youngest > oldest)
            continue;
        account::PayoutReleaseScheduleEntry entry;
        qint64 amount = 0, items = 0;
        for (int d = youngest; d <= oldest; ++d) {
            amount += cents(d);
            items += jobsOn(d).size();
        }
        running += amount;
        entry.releaseDate = dayKey(day(friday));
        entry.holdUntil = isoString(-releasedAt(youngest), 0);
        entry.amountCents = amount;
        entry.amountUSD = dollars(amount);
        entry.itemCount = items;
        entry.runningAvailableCents = running;
        entry.runningAvailableUSD = dollars(running);
        entry.status = u"scheduled"_s;
        b.releases.append(std::move(entry));
    }
    return b;
}

WorkerDashboard DummyDataProvider::dashboard(const QString& workerID) const
{
    const Balances money = balances();
    const double heldUSD = dollars(money.heldCents), availableUSD = dollars(money.availableCents);
    WorkerDashboard d;
    d.workerId = workerID;
    d.workerState = WorkerDashboard::WorkerState{u"busy"_s, isoString(0, 12), isoString(0, 12)};
    d.jobsCompleted = {jobsCompleted(1), jobsCompleted(7), jobsCompleted(120)};
    d.earningsUSD = {heldUSD, availableUSD, heldUSD + availableUSD};
    d.payoutSummary = {totalEarnedUSD,
                       totalEarnedUSD - heldUSD,
                       totalEarnedUSD - heldUSD - availableUSD,
                       heldUSD,
                       demoPayoutMethod,
                       u"weekly"_s,
                       isoString(1, 9)};
    d.payoutHistory = payoutHistory();
    d.trustTier = u"trusted"_s;
    d.qualityScore = 0.982;
    d.reputationUpdatedAt = isoString(2, 11);
    for (const account::PayoutReleaseScheduleEntry& release : money.releases)
        d.holdSchedule.append({release.holdUntil.value_or(QString()), release.amountUSD, release.itemCount});
    if (!d.holdSchedule.isEmpty())
        d.nextRelease = d.holdSchedule.first();
    d.releaseSchedule = money.releases;
    d.activity = recentActivity();

    // Weekday 1 is Sunday here, as the coordinator counts.
    const int weekday = m_referenceDay.dayOfWeek() % 7 + 1;
    const QDate thisFriday = day((13 - weekday) % 7);
    WorkerDashboard::UpcomingDisbursements upcoming;
    upcoming.timezone = u"America/Los_Angeles"_s;
    upcoming.releaseHourLocal = 17;
    upcoming.effectiveHoldDays = demoHoldDays;
    upcoming.thisFriday = fridayEntry(thisFriday, money.thisFridayCents);
    upcoming.nextFriday = fridayEntry(thisFriday.addDays(7), money.nextFridayCents);
    d.upcomingDisbursements = upcoming;
    return d;
}

QList<account::PayoutDisbursement> DummyDataProvider::payoutHistory() const
{
    // Weekly, on the Fridays before the reference day (a Monday), as the coordinator pays. The history
    // shows the days in UTC, so each payout is made and settled within its Friday in UTC, whatever the
    // zone the calendar days are counted in.
    static constexpr std::array daysAgo{3, 10, 17, 24, 31, 38, 45, 52};
    QList<account::PayoutDisbursement> payouts;
    const auto onFriday = [this](int back, int hour) {
        return timestampText(QDateTime(day(-back), QTime(hour, 17), QTimeZone::UTC));
    };
    for (int i = 0; i < int(daysAgo.size()); ++i) {
        account::PayoutDisbursement payout;
        const double amount = roundedToCents(i * 3.15 + 9.4 + noise(payoutAmountSalt + i) * 4.8);
        payout.payoutEventId = u"po_demo_"_s + QString::number(1240 + i);
        payout.amountUSD = amount;
        payout.amountCents = qint64(std::round(amount * 100));
        payout.status = u"paid"_s;
        payout.method = demoPayoutMethod;
        payout.createdAt = onFriday(daysAgo[i], (i % 4) * 2 + 9);
        payout.settledAt = onFriday(daysAgo[i], 21);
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
            item.holdUntil = isoString(row.daysAgo - demoHoldDays, row.hour);
        if (item.status == "released"_L1)
            item.releasedAt = isoString(std::max(row.daysAgo - 1, 0), row.hour + 2);
        items.append(std::move(item));
    }
    // The recent shards of today's latest job, estimated until the books roll them up: they add up to
    // that job's amount, so the recent work and the pace beside it tell one story.
    const QList<account::JobRecord> today = jobsOn(0);
    if (today.isEmpty())
        return items;
    const account::JobRecord& job = today.last();
    const qint64 cents = std::llround(job.amountUSD * 100);
    for (int s = 0; s < recentShardCount; ++s) {
        WorkerDashboard::ActivityItem item;
        item.payoutId = u"payout_demo_recent_"_s + QString::number(s);
        item.jobId = job.jobId;
        item.shardId = u"shard_demo_"_s + QString::number(300 + s);
        item.durationSeconds = 60 + 120 * noise(activityDurationSalt + 100 + s);
        item.payoutUSD = double(cents / recentShardCount + (s < cents % recentShardCount ? 1 : 0)) / 100;
        item.status = u"estimated"_s;
        item.createdAt = timestampText(m_reference.addSecs(-60 * (1 + 4 * s)));
        items.append(std::move(item));
    }
    return items;
}

QList<account::PayoutReleaseScheduleEntry> DummyDataProvider::upcomingReleaseSchedule() const
{
    return balances().releases;
}

QList<account::JobRecord> DummyDataProvider::jobsOn(int daysAgo) const
{
    QList<account::JobRecord> jobs;
    const QDate date = day(-daysAgo);
    if (daysAgo < 0 || !date.isValid())
        return jobs;
    const QList<qint64> minutes = minutesByHour(daysAgo);
    const QList<qint64> cents = hourlyCents(daysAgo);
    for (int h = 0; h < 24; ++h) {
        if (minutes[h] <= 0)
            continue;
        const int index = int(jobs.size());
        const bool parakeet = index % 4 == 1;
        account::JobRecord job;
        // A job number as the coordinator writes them, so the feed shows "j_" and eight characters.
        const auto tag = unsigned(noise(jobIdSalt + 24 * std::uint64_t(daysAgo) + std::uint64_t(h)) * 65536);
        job.jobId = QString::asprintf("job_%04x%02d%02d", tag, date.day(), h);
        job.jobType = u"Transcription"_s;
        job.modelName = parakeet ? parakeetJobModel : whisperJobModel;
        job.modelIdentifier = parakeet ? parakeetJobIdentifier : whisperJobIdentifier;
        job.durationSeconds = double(minutes[h] * 60);
        job.amountUSD = double(cents[h]) / 100;
        // Minute 17 of its hour, or the reference date when that is still ahead.
        const QString at = isoString(daysAgo, h);
        job.completedAt = daysAgo == 0 && h == m_reference.time().hour() && m_reference.time().minute() < 17
                              ? timestampText(m_reference)
                              : at;
        job.clientDisplayName = QString::fromLatin1(jobClients[std::size_t(index + daysAgo) % jobClients.size()]);
        // Today's are estimated until the books roll them up, then held for the hold, then released.
        job.status = daysAgo == 0 ? u"estimated"_s : daysAgo < demoHoldDays ? u"held"_s : u"released"_s;
        jobs.append(std::move(job));
    }
    return jobs;
}

qint64 DummyDataProvider::jobsCompleted(int days) const
{
    qint64 count = 0;
    for (int daysAgo = 0; daysAgo < std::max(days, 1); ++daysAgo)
        count += std::ranges::count_if(minutesByHour(daysAgo), [](qint64 m) { return m > 0; });
    return count;
}

QList<account::JobRecord> DummyDataProvider::latestJobs(int count) const
{
    QList<account::JobRecord> latest;
    // A month back at most: every demo day has work.
    for (int daysAgo = 0; daysAgo < 30 && latest.size() < count; ++daysAgo) {
        const QList<account::JobRecord> jobs = jobsOn(daysAgo);
        for (auto it = jobs.crbegin(); it != jobs.crend() && latest.size() < count; ++it)
            latest.append(*it);
    }
    return latest;
}

account::WorkerServicesSummary DummyDataProvider::servicesSummary() const
{
    // What each model served today and over the last seven days, from the ledger's jobs: the amounts
    // add up to the day and the week the other pages show, the shards are the worked minutes (a shard a
    // minute, as the models page counts them), and each was last served at its latest job.
    constexpr int weekDays = 7;
    struct Served {
        qint64 centsToday = 0, centsWeek = 0, shardsToday = 0, shardsWeek = 0;
        std::optional<QString> last;
        int lastDay = -1;
    };
    Served whisper, parakeet;
    for (int daysAgo = 0; daysAgo < weekDays; ++daysAgo) {
        for (const account::JobRecord& job : jobsOn(daysAgo)) {
            Served& served = isParakeetJob(job) ? parakeet : whisper;
            const qint64 cents = std::llround(job.amountUSD * 100);
            const qint64 shards = std::llround(job.durationSeconds / 60);
            served.centsWeek += cents;
            served.shardsWeek += shards;
            if (daysAgo == 0) {
                served.centsToday += cents;
                served.shardsToday += shards;
            }
            // Days are visited newest first and a day's jobs oldest first: the latest day's last job.
            if (!served.last || served.lastDay == daysAgo) {
                served.last = job.completedAt;
                served.lastDay = daysAgo;
            }
        }
    }
    account::WorkerServicesSummary summary{{
        {whisperBackendIdentifier, u"large-v3-turbo-q4"_s, whisperJobModel, whisper.shardsToday, whisper.shardsWeek,
         dollars(whisper.centsToday), dollars(whisper.centsWeek), {u"firehose"_s, u"default"_s}, std::nullopt,
         std::nullopt},
        {parakeetBackendIdentifier, u"parakeet-tdt-0.6b-v2"_s, parakeetJobModel, parakeet.shardsToday,
         parakeet.shardsWeek, dollars(parakeet.centsToday), dollars(parakeet.centsWeek), {u"default"_s},
         std::nullopt, std::nullopt},
    }};
    summary.entries[0].lastServedAt = whisper.last;
    summary.entries[1].lastServedAt = parakeet.last;
    // Each model's hourly estimate is what it earned over the week per hour of its shards: one figure a
    // model, whatever page or scenario shows it.
    const auto hourly = [](const Served& served) {
        return served.shardsWeek > 0 ? std::optional(roundedToCents(double(served.centsWeek) * 0.6 / double(served.shardsWeek)))
                                     : std::nullopt;
    };
    summary.entries[0].hourlyEstimateUSD = hourly(whisper);
    summary.entries[1].hourlyEstimateUSD = hourly(parakeet);
    return summary;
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

MachineDisclosure DummyDataProvider::machineDisclosure(const QString& workerID) const
{
    using Level = AvailabilityWeekdayRhythm::BusyLevel;
    MachineDisclosure disclosure;
    disclosure.workerId = workerID;
    AvailabilityDisclosure& availability = disclosure.availability;
    availability.status = AvailabilityDisclosure::Status::populated;
    availability.summary = u"Usually free in the evenings and at weekends."_s;
    availability.disclaimer = u"A coarse weekly rhythm, not an activity history."_s;
    static constexpr std::array<std::pair<const char*, Level>, 7> week{{{"Mon", Level::medium},
                                                                        {"Tue", Level::medium},
                                                                        {"Wed", Level::medium},
                                                                        {"Thu", Level::medium},
                                                                        {"Fri", Level::medium},
                                                                        {"Sat", Level::low},
                                                                        {"Sun", Level::low}}};
    for (int i = 0; i < int(week.size()); ++i)
        availability.weekdayRhythm.append({i + 1, QString::fromLatin1(week[i].first), week[i].second});

    BatteryProtectionDisclosure& battery = disclosure.batteryProtection;
    battery.status = BatteryProtectionDisclosure::Status::populated;
    battery.summary = u"Work runs only on mains power, so the battery is never cycled for jobs."_s;
    battery.facts = {{u"power-source"_s, u"Plugged in only"_s, u"On battery, Mirvo starts no new work."_s},
                     {u"charge-cycles"_s, u"Charge cycles"_s, u"None used for jobs this month."_s}};

    StrategyExperimentsDisclosure& trials = disclosure.strategyExperiments;
    trials.status = StrategyExperimentsDisclosure::Status::recent;
    trials.disclaimer = u"Trials never change what you are paid."_s;
    StrategyExperimentsDisclosure::Item item;
    item.state = StrategyExperimentsDisclosure::Item::State::recent;
    item.purpose = u"Two shards at a time on machines with 16 GB or more"_s;
    item.timing = u"Ended "_s + QLocale::c().toString(day(-6), u"MMM d"_s);
    trials.items = {item};
    return disclosure;
}

} // namespace mirvo::presentation
