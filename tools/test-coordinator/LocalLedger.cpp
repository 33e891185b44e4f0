#include "LocalLedger.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>
#include <vector>
#include <cmath>
#include <map>
#include <utility>

namespace mirvo::test {

using namespace Qt::StringLiterals;

namespace {

double ledgerUsd(qint64 micros)
{
    return double(micros) / 1e6;
}

// Payouts are whole cents, rounded down: what is paid never exceeds what was earned.
qint64 centsOf(qint64 micros)
{
    return micros / 10000;
}

QJsonValue ledgerTime(const QDateTime& at)
{
    return at.isValid() ? QJsonValue(at.toUTC().toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
}

// Minutes for a count of seconds, a started minute counting whole.
qint64 minutesOf(qint64 seconds)
{
    return seconds > 0 ? (seconds + 59) / 60 : 0;
}

// The end of an entry's work within its claim: at acceptance when unknown or outside it.
QDateTime workedUntilOf(const LocalLedger::Entry& e)
{
    if (!e.workedUntil.isValid() || e.workedUntil > e.acceptedAt)
        return e.acceptedAt;
    return std::max(e.workedUntil, e.claimedAt);
}

QDateTime localMidnight(QDate date, const QTimeZone& zone)
{
    return QDateTime(date, QTime(0, 0), zone);
}

} // namespace

LocalLedger::LocalLedger() : LocalLedger(Options{}) {}

LocalLedger::LocalLedger(Options options) : m_options(std::move(options))
{
    if (!m_options.zone.isValid())
        m_options.zone = QTimeZone::UTC;
}

void LocalLedger::add(Entry entry)
{
    if (!entry.claimedAt.isValid() || entry.claimedAt > entry.acceptedAt)
        entry.claimedAt = entry.acceptedAt;
    entry.workedUntil = workedUntilOf(entry);
    entry.microUsd = std::max<qint64>(0, entry.microUsd);
    m_lifetime += entry.microUsd;
    checkIn(entry.acceptedAt, CheckIn::other);
    m_entries.append(std::move(entry));
}

bool LocalLedger::checkIn(const QDateTime& at, CheckIn kind)
{
    if (!m_firstCheckIn.isValid() || at < m_firstCheckIn)
        m_firstCheckIn = at;
    if (kind == CheckIn::poll)
        m_lastPoll = at;
    else if (kind == CheckIn::heartbeat)
        m_lastHeartbeat = at;
    const qsizetype before = m_observedMinutes.size();
    m_observedMinutes.insert(at.toSecsSinceEpoch() / 60);
    return m_observedMinutes.size() != before;
}

// ---- Keeping the books across runs ---------------------------------------------------------------------

namespace {

constexpr int ledgerFileVersion = 1;

QDateTime ledgerParseTime(const QJsonValue& value)
{
    return value.isString() ? QDateTime::fromString(value.toString(), Qt::ISODateWithMs) : QDateTime();
}

QJsonValue ledgerTimeMs(const QDateTime& at)
{
    return at.isValid() ? QJsonValue(at.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

} // namespace

QJsonObject LocalLedger::toJson(int jobsIssued) const
{
    QJsonArray entries;
    for (const Entry& e : m_entries)
        entries.append(QJsonObject{{u"job_id"_s, e.jobID},
                                   {u"shard_id"_s, e.shardID},
                                   {u"job_shards"_s, e.jobShards},
                                   {u"claimed_at"_s, ledgerTimeMs(e.claimedAt)},
                                   {u"accepted_at"_s, ledgerTimeMs(e.acceptedAt)},
                                   {u"worked_until"_s, ledgerTimeMs(e.workedUntil)},
                                   {u"audio_seconds"_s, e.audioSeconds},
                                   {u"micro_usd"_s, e.microUsd},
                                   {u"backend"_s, e.backend},
                                   {u"model"_s, e.model},
                                   {u"display_name"_s, e.displayName}});
    QList<qint64> minutes(m_observedMinutes.begin(), m_observedMinutes.end());
    std::ranges::sort(minutes);
    QJsonArray observed;
    for (qint64 m : minutes)
        observed.append(m);
    return QJsonObject{{u"version"_s, ledgerFileVersion},
                       {u"jobs_issued"_s, jobsIssued},
                       {u"first_check_in"_s, ledgerTimeMs(m_firstCheckIn)},
                       {u"last_poll"_s, ledgerTimeMs(m_lastPoll)},
                       {u"last_heartbeat"_s, ledgerTimeMs(m_lastHeartbeat)},
                       {u"observed_minutes"_s, observed},
                       {u"entries"_s, entries}};
}

std::expected<int, QString> LocalLedger::restore(const QJsonObject& json)
{
    if (json.value(u"version"_s).toInt() != ledgerFileVersion)
        return std::unexpected(u"unknown ledger version"_s);
    QList<Entry> entries;
    qint64 lifetime = 0;
    const QJsonArray list = json.value(u"entries"_s).toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject o = list.at(i).toObject();
        Entry e{.jobID = o.value(u"job_id"_s).toString(),
                .shardID = o.value(u"shard_id"_s).toString(),
                .jobShards = std::max(1, o.value(u"job_shards"_s).toInt(1)),
                .claimedAt = ledgerParseTime(o.value(u"claimed_at"_s)),
                .acceptedAt = ledgerParseTime(o.value(u"accepted_at"_s)),
                // A ledger of an earlier run has none: its work ended at acceptance.
                .workedUntil = o.contains(u"worked_until"_s) ? ledgerParseTime(o.value(u"worked_until"_s)) : QDateTime(),
                .audioSeconds = o.value(u"audio_seconds"_s).toDouble(),
                .microUsd = o.value(u"micro_usd"_s).toInteger(-1),
                .backend = o.value(u"backend"_s).toString(),
                .model = o.value(u"model"_s).toString(),
                .displayName = o.value(u"display_name"_s).toString()};
        const double seconds = e.audioSeconds;
        if (e.jobID.isEmpty() || !e.acceptedAt.isValid() || e.microUsd < 0 || !std::isfinite(seconds) || seconds < 0)
            return std::unexpected(u"entry %1 is incomplete"_s.arg(i + 1));
        if (!e.claimedAt.isValid() || e.claimedAt > e.acceptedAt)
            e.claimedAt = e.acceptedAt;
        e.workedUntil = workedUntilOf(e);
        if (!entries.isEmpty() && e.acceptedAt < entries.last().acceptedAt)
            return std::unexpected(u"entry %1 is out of order"_s.arg(i + 1));
        lifetime += e.microUsd;
        entries.append(std::move(e));
    }
    QSet<qint64> observed;
    for (const QJsonValue& m : json.value(u"observed_minutes"_s).toArray())
        observed.insert(m.toInteger());
    const int jobs = json.value(u"jobs_issued"_s).toInt(-1);
    if (jobs < 0)
        return std::unexpected(u"no count of the jobs handed out"_s);

    m_entries = std::move(entries);
    m_lifetime = lifetime;
    m_observedMinutes = std::move(observed);
    m_firstCheckIn = ledgerParseTime(json.value(u"first_check_in"_s));
    m_lastPoll = ledgerParseTime(json.value(u"last_poll"_s));
    m_lastHeartbeat = ledgerParseTime(json.value(u"last_heartbeat"_s));
    return jobs;
}

QList<QDateTime> LocalLedger::jobCompletions(const QDateTime& end) const
{
    std::map<QString, int> shards;
    QList<QDateTime> completions;
    for (const Entry& e : m_entries)
        if (e.acceptedAt < end && ++shards[e.jobID] == e.jobShards)
            completions.append(e.acceptedAt);
    return completions;
}

qint64 LocalLedger::earnedMicros(const QDateTime& from, const QDateTime& to) const
{
    qint64 sum = 0;
    for (const Entry& e : m_entries)
        if (e.acceptedAt >= from && e.acceptedAt < to)
            sum += e.microUsd;
    return sum;
}

qint64 LocalLedger::workedSeconds(const QDateTime& from, const QDateTime& to, const QString& backend) const
{
    std::vector<std::pair<qint64, qint64>> spans;
    const qint64 lo = from.toMSecsSinceEpoch();
    const qint64 hi = to.toMSecsSinceEpoch();
    for (const Entry& e : m_entries) {
        if (!backend.isEmpty() && e.backend != backend)
            continue;
        const qint64 a = std::max(lo, e.claimedAt.toMSecsSinceEpoch());
        const qint64 b = std::min(hi, e.workedUntil.toMSecsSinceEpoch());
        if (a < b)
            spans.emplace_back(a, b);
    }
    std::ranges::sort(spans);
    qint64 total = 0;
    qint64 end = std::numeric_limits<qint64>::min();
    for (const auto& [a, b] : spans) {
        if (b <= end)
            continue;
        total += b - std::max(a, end);
        end = b;
    }
    return total / 1000;
}

qint64 LocalLedger::observedMinutes(const QDateTime& from, const QDateTime& to) const
{
    const qint64 lo = from.toSecsSinceEpoch();
    const qint64 hi = to.toSecsSinceEpoch();
    return std::ranges::count_if(m_observedMinutes, [&](qint64 m) { return m * 60 + 60 > lo && m * 60 < hi; });
}

QTimeZone LocalLedger::zoneFor(const QString& tz) const
{
    if (!tz.isEmpty()) {
        const QTimeZone named(tz.toUtf8());
        if (named.isValid())
            return named;
    }
    return m_options.zone;
}

QDateTime LocalLedger::startOfDay(const QDateTime& at, const QTimeZone& zone)
{
    return localMidnight(at.toTimeZone(zone).date(), zone);
}

QDateTime LocalLedger::fridayReleaseAtOrAfter(const QDateTime& at) const
{
    const QDate day = at.toTimeZone(m_options.zone).date();
    for (int i = 0; i <= 7; ++i) {
        const QDate candidate = day.addDays(i);
        if (candidate.dayOfWeek() != Qt::Friday)
            continue;
        const QDateTime release(candidate, QTime(m_options.releaseHourLocal, 0), m_options.zone);
        if (release >= at)
            return release;
    }
    return QDateTime(day.addDays(7 + (Qt::Friday - day.dayOfWeek() + 7) % 7), QTime(m_options.releaseHourLocal, 0),
                     m_options.zone);
}

QDateTime LocalLedger::releasedAt(const Entry& entry) const
{
    return entry.acceptedAt.addSecs(m_options.hold.count());
}

QDateTime LocalLedger::paidAt(const Entry& entry) const
{
    return fridayReleaseAtOrAfter(releasedAt(entry));
}

QDateTime LocalLedger::rangeStart(const QDateTime& now, const QTimeZone& zone, std::optional<int> days,
                                  bool allTime) const
{
    const QDate today = now.toTimeZone(zone).date();
    if (allTime) {
        QDate first = today;
        for (const Entry& e : m_entries)
            first = std::min(first, e.acceptedAt.toTimeZone(zone).date());
        return localMidnight(first, zone);
    }
    const int count = std::clamp(days.value_or(30), 1, 366);
    return localMidnight(today.addDays(-(count - 1)), zone);
}

// ---- Answers ------------------------------------------------------------------------------------------

QJsonObject LocalLedger::dashboard(const QDateTime& now, bool busy) const
{
    const QTimeZone& zone = m_options.zone;
    const QDateTime end = now.addMSecs(1);
    const QDateTime today = startOfDay(now, zone);
    const QDateTime week = now.addDays(-7);

    qint64 held = 0, released = 0;
    std::map<qint64, std::pair<qint64, qint64>> holds;  // release time -> amount, items
    std::map<qint64, qint64> paid;                       // Friday -> amount
    QJsonArray activity;
    for (const Entry& e : m_entries) {
        if (e.acceptedAt >= end)
            continue;
        const QDateTime release = releasedAt(e);
        if (release > now) {
            held += e.microUsd;
            // Grouped by the minute the hold ends.
            const qint64 minute = (release.toSecsSinceEpoch() + 59) / 60 * 60;
            auto& [amount, items] = holds[minute];
            amount += e.microUsd;
            ++items;
        } else {
            released += e.microUsd;
            if (const QDateTime friday = paidAt(e); friday <= now)
                paid[friday.toSecsSinceEpoch()] += e.microUsd;
        }
    }
    // Jobs, as the job records count them: done once their last shard is in.
    const QList<QDateTime> completions = jobCompletions(end);
    const qint64 jobsToday = std::ranges::count_if(completions, [&](const QDateTime& at) { return at >= today; });
    const qint64 jobsWeek = std::ranges::count_if(completions, [&](const QDateTime& at) { return at >= week; });
    for (qsizetype i = m_entries.size() - 1; i >= 0 && activity.size() < activityLimit; --i) {
        const Entry& e = m_entries[i];
        if (e.acceptedAt >= end)
            continue;
        const QDateTime release = releasedAt(e);
        QJsonObject item{{u"payout_id"_s, u"local-p-%1"_s.arg(i + 1)},
                         {u"job_id"_s, e.jobID},
                         {u"shard_id"_s, e.shardID},
                         {u"duration_seconds"_s, e.audioSeconds},
                         {u"payout_usd"_s, ledgerUsd(e.microUsd)},
                         {u"status"_s, release > now ? u"held"_s : u"released"_s},
                         {u"created_at"_s, ledgerTime(e.acceptedAt)},
                         {u"hold_until"_s, ledgerTime(release)}};
        if (release <= now)
            item.insert(u"released_at"_s, ledgerTime(release));
        activity.append(item);
    }

    qint64 disbursedCents = 0;
    QJsonArray history;
    qint64 event = 0;
    for (const auto& [friday, amount] : paid) {
        const qint64 cents = centsOf(amount);
        disbursedCents += cents;
        const QDateTime at = QDateTime::fromSecsSinceEpoch(friday, QTimeZone::UTC);
        history.prepend(QJsonObject{{u"payout_event_id"_s, ++event},
                                    {u"amount_cents"_s, cents},
                                    {u"amount_usd"_s, double(cents) / 100},
                                    {u"status"_s, u"sent"_s},
                                    {u"created_at"_s, ledgerTime(at)},
                                    {u"settled_at"_s, ledgerTime(at)}});
    }
    const qint64 disbursed = disbursedCents * 10000;
    const qint64 available = released - disbursed;

    QJsonArray holdSchedule;
    for (const auto& [minute, group] : holds)
        holdSchedule.append(QJsonObject{{u"hold_until"_s, ledgerTime(QDateTime::fromSecsSinceEpoch(minute, QTimeZone::UTC))},
                                        {u"amount_usd"_s, ledgerUsd(group.first)},
                                        {u"item_count"_s, group.second}});

    // The two coming Fridays and what each pays: what is available, and each release by then.
    const QDateTime thisFriday = fridayReleaseAtOrAfter(now.addSecs(1));
    const QDateTime nextFriday = fridayReleaseAtOrAfter(thisFriday.addSecs(1));
    const Balances money = balances(now);
    qint64 byThisFriday = money.availableMicros, byNextFriday = money.availableMicros;
    for (const Release& release : money.releases) {
        byThisFriday += release.at <= thisFriday ? release.micros : 0;
        byNextFriday += release.at <= nextFriday ? release.micros : 0;
    }
    const qint64 thisCents = centsOf(byThisFriday), nextCents = centsOf(byNextFriday) - thisCents;
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    auto fridayEntry = [&](const QDateTime& friday, qint64 cents) {
        const QDate date = friday.toTimeZone(zone).date();
        return QJsonObject{{u"date"_s, date.toString(Qt::ISODate)},
                           {u"date_label"_s, english.toString(date, u"dddd MMM d"_s)},
                           {u"amount_cents"_s, cents},
                           {u"amount_usd"_s, double(cents) / 100}};
    };
    QJsonObject upcoming{{u"timezone"_s, QString::fromUtf8(zone.id())},
                         {u"release_hour_local"_s, m_options.releaseHourLocal},
                         {u"this_friday"_s, fridayEntry(thisFriday, thisCents)},
                         {u"next_friday"_s, fridayEntry(nextFriday, nextCents)}};
    // A hold shorter than a day has no whole number of days to name.
    if (const qint64 days = m_options.hold.count() / 86400; days > 0)
        upcoming.insert(u"effective_hold_days"_s, days);

    return QJsonObject{
        {u"worker_id"_s, QString()},
        {u"worker_state"_s, QJsonObject{{u"status"_s, busy ? u"busy"_s : u"idle"_s},
                                        {u"last_poll_at"_s, ledgerTime(m_lastPoll)},
                                        {u"last_heartbeat"_s, ledgerTime(m_lastHeartbeat)}}},
        {u"jobs_completed"_s, QJsonObject{{u"today"_s, jobsToday},
                                          {u"this_week"_s, jobsWeek},
                                          {u"all_time"_s, qint64(completions.size())}}},
        {u"earnings_usd"_s, QJsonObject{{u"held"_s, ledgerUsd(held)},
                                        {u"available"_s, ledgerUsd(available)},
                                        {u"total"_s, ledgerUsd(held + available)}}},
        {u"payout_summary"_s, QJsonObject{{u"total_earned_usd"_s, ledgerUsd(held + released)},
                                          {u"released_usd"_s, ledgerUsd(released)},
                                          {u"disbursed_usd"_s, ledgerUsd(disbursed)},
                                          {u"pending_usd"_s, ledgerUsd(available)},
                                          {u"schedule"_s, u"weekly"_s}}},
        {u"payout_history"_s, history},
        {u"trust_tier"_s, u"standard"_s},
        {u"next_release"_s, holdSchedule.isEmpty() ? QJsonValue(QJsonValue::Null) : holdSchedule.first()},
        {u"hold_schedule"_s, holdSchedule},
        {u"release_schedule"_s, releaseSchedule(now)},
        {u"activity"_s, activity},
        {u"upcoming_disbursements"_s, upcoming},
    };
}

LocalLedger::Balances LocalLedger::balances(const QDateTime& now) const
{
    std::map<qint64, qint64> paid;          // Friday -> amount
    std::map<qint64, Release> releases;     // minute -> release
    qint64 released = 0;
    for (const Entry& e : m_entries) {
        if (e.acceptedAt > now)
            continue;
        const QDateTime at = releasedAt(e);
        if (at > now) {
            // Grouped by the minute the hold ends.
            const qint64 minute = (at.toSecsSinceEpoch() + 59) / 60 * 60;
            Release& release = releases[minute];
            release.at = QDateTime::fromSecsSinceEpoch(minute, QTimeZone::UTC);
            release.micros += e.microUsd;
            ++release.items;
            continue;
        }
        released += e.microUsd;
        if (const QDateTime friday = paidAt(e); friday <= now)
            paid[friday.toSecsSinceEpoch()] += e.microUsd;
    }
    // Each Friday paid whole cents of what it owed.
    Balances balances;
    balances.availableMicros = released;
    for (const auto& [friday, amount] : paid)
        balances.availableMicros -= centsOf(amount) * 10000;
    for (const auto& [minute, release] : releases)
        balances.releases.push_back(release);
    return balances;
}

QJsonArray LocalLedger::releaseSchedule(const QDateTime& now) const
{
    const Balances money = balances(now);
    QJsonArray schedule;
    qint64 runningMicros = money.availableMicros;
    qint64 running = centsOf(runningMicros);
    for (const Release& release : money.releases) {
        runningMicros += release.micros;
        const qint64 cents = centsOf(runningMicros) - running;
        running += cents;
        schedule.append(QJsonObject{
            {u"release_date"_s, release.at.toTimeZone(m_options.zone).date().toString(Qt::ISODate)},
            {u"hold_until"_s, ledgerTime(release.at)},
            {u"amount_cents"_s, cents},
            {u"amount_usd"_s, double(cents) / 100},
            {u"item_count"_s, release.items},
            {u"running_available_cents"_s, running},
            {u"running_available_usd"_s, double(running) / 100},
            {u"status"_s, u"scheduled"_s}});
    }
    return schedule;
}

QJsonArray LocalLedger::daily(const QDateTime& now, const QTimeZone& zone, std::optional<int> days, bool allTime) const
{
    const QDate first = rangeStart(now, zone, days, allTime).toTimeZone(zone).date();
    const QDate last = now.toTimeZone(zone).date();
    std::map<QDate, qint64> amounts;
    for (const Entry& e : m_entries)
        if (e.acceptedAt <= now)
            amounts[e.acceptedAt.toTimeZone(zone).date()] += e.microUsd;
    QJsonArray out;
    for (QDate d = first; d <= last; d = d.addDays(1))
        out.append(QJsonObject{{u"date"_s, d.toString(Qt::ISODate)}, {u"amount_usd"_s, ledgerUsd(amounts[d])}});
    return out;
}

QJsonObject LocalLedger::byHour(const QDateTime& now, const QTimeZone& zone, std::optional<int> days,
                                bool allTime) const
{
    const QDateTime from = rangeStart(now, zone, days, allTime);
    std::array<qint64, 24> buckets{};
    for (const Entry& e : m_entries)
        if (e.acceptedAt >= from && e.acceptedAt <= now)
            buckets[e.acceptedAt.toTimeZone(zone).time().hour()] += e.microUsd;
    QJsonArray hours;
    for (qint64 micros : buckets)
        hours.append(ledgerUsd(micros));
    return QJsonObject{{u"hours"_s, hours}};
}

QJsonObject LocalLedger::summary(const QDateTime& now, const QTimeZone& zone) const
{
    const QDateTime end = now.addMSecs(1);
    const QDate date = now.toTimeZone(zone).date();
    const QDateTime today = localMidnight(date, zone);
    const QDateTime yesterday = localMidnight(date.addDays(-1), zone);
    const QDateTime month = localMidnight(QDate(date.year(), date.month(), 1), zone);

    const qint64 todayMicros = earnedMicros(today, end);
    const qint64 worked = workedSeconds(today, now);
    // One figure of time worked wherever it is shown: the claims' spans, a started minute counting whole.
    // Minutes the worker only checked in (waiting for idle time, say) are not work.
    const qint64 workMinutes = minutesOf(worked);
    const qint64 activeMinutes = workMinutes;
    // Pace per worked hour; a first minute of work counts as a minute, so one early result is no wild rate.
    const double todayHourly = worked > 0 ? ledgerUsd(todayMicros) * 3600.0 / double(std::max<qint64>(worked, 60)) : 0.0;

    // The recent pace: what the window's results paid per hour of work in the window, so that minutes
    // the worker was paused or not running (between two runs, say) do not thin it out.
    const QDateTime windowStart = now.addSecs(-60 * recentWindowMinutes);
    qint64 recentMicros = 0, recentShards = 0;
    for (const Entry& e : m_entries) {
        if (e.acceptedAt >= end)
            continue;
        if (e.acceptedAt >= windowStart) {
            recentMicros += e.microUsd;
            ++recentShards;
        }
    }
    const QList<QDateTime> completions = jobCompletions(end);
    const qint64 jobsToday = std::ranges::count_if(completions, [&](const QDateTime& at) { return at >= today; });
    const qint64 recentWorked = workedSeconds(windowStart, now);
    const double recentHourly =
        recentWorked > 0 ? ledgerUsd(recentMicros) * 3600.0 / double(std::max<qint64>(recentWorked, 60)) : 0.0;

    auto cents4 = [](double v) { return std::round(v * 10000) / 10000; };
    // The month: the hourly pace the dashboard shows beside it (the recent one, else today's, as the
    // application picks it, in cents) over an average month, and never less than the month so far.
    // Stretching the month so far over the calendar month would count the days before this worker
    // existed as days it earned nothing.
    const qint64 monthMicros = earnedMicros(month, end);
    const double shownHourly = recentShards > 0 || recentHourly > 0 ? cents4(recentHourly) : cents4(todayHourly);
    const double projection = std::round(shownHourly * 100) / 100 * hoursPerMonth;

    return QJsonObject{{u"today_usd"_s, ledgerUsd(todayMicros)},
                       {u"today_active_minutes"_s, activeMinutes},
                       {u"today_work_minutes"_s, workMinutes},
                       {u"today_hourly_usd"_s, cents4(todayHourly)},
                       {u"recent_hourly_usd"_s, cents4(recentHourly)},
                       {u"recent_window_minutes"_s, recentWindowMinutes},
                       {u"recent_completed_shards"_s, recentShards},
                       {u"jobs_completed_today"_s, jobsToday},
                       {u"delta_vs_yesterday_usd"_s, ledgerUsd(todayMicros - earnedMicros(yesterday, today))},
                       {u"month_to_date_usd"_s, ledgerUsd(monthMicros)},
                       {u"month_projection_usd"_s, cents4(std::max(projection, ledgerUsd(monthMicros)))}};
}

QJsonArray LocalLedger::topJobs(const QDateTime& now) const
{
    struct Job {
        const Entry* last = nullptr;
        double seconds = 0;
        qint64 micros = 0;
        int shards = 0;
    };
    std::map<QString, Job> jobs;
    const QDateTime week = now.addDays(-7);
    for (const Entry& e : m_entries) {
        if (e.acceptedAt > now)
            continue;
        Job& job = jobs[e.jobID];
        ++job.shards;
        if (e.acceptedAt < week)
            continue;
        job.seconds += e.audioSeconds;
        job.micros += e.microUsd;
        job.last = &e;
    }
    std::vector<std::pair<const Entry*, Job>> listed;
    for (const auto& [id, job] : jobs)
        if (job.last)
            listed.emplace_back(job.last, job);
    // The newest work first: the live feed shows what the worker is doing.
    std::ranges::sort(listed, [](const auto& a, const auto& b) { return a.first->acceptedAt > b.first->acceptedAt; });
    QJsonArray out;
    for (const auto& [last, job] : listed) {
        if (out.size() >= topJobsLimit)
            break;
        out.append(QJsonObject{{u"job_id"_s, last->jobID},
                               {u"job_type"_s, u"transcribe"_s},
                               {u"model_name"_s, last->displayName},
                               {u"model_identifier"_s, QString(last->backend + u'/' + last->model)},
                               {u"duration_seconds"_s, job.seconds},
                               {u"amount_usd"_s, ledgerUsd(job.micros)},
                               {u"completed_at"_s, ledgerTime(last->acceptedAt)},
                               {u"client_display_name"_s, m_options.clientName},
                               {u"status"_s, job.shards >= last->jobShards ? u"completed"_s : u"running"_s}});
    }
    return out;
}

QJsonObject LocalLedger::servicesSummary(const QDateTime& now) const
{
    struct Service {
        const Entry* last = nullptr;
        qint64 today = 0, week = 0, todayMicros = 0, weekMicros = 0;
    };
    std::map<std::pair<QString, QString>, Service> services;
    const QDateTime today = startOfDay(now, m_options.zone);
    const QDateTime week = now.addDays(-7);
    for (const Entry& e : m_entries) {
        if (e.acceptedAt > now)
            continue;
        Service& s = services[{e.backend, e.model}];
        s.last = &e;
        if (e.acceptedAt >= today) {
            ++s.today;
            s.todayMicros += e.microUsd;
        }
        if (e.acceptedAt >= week) {
            ++s.week;
            s.weekMicros += e.microUsd;
        }
    }
    QJsonArray entries;
    for (const auto& [key, s] : services) {
        QJsonObject entry{{u"backend"_s, key.first},
                          {u"model"_s, key.second},
                          {u"display_name"_s, s.last->displayName},
                          {u"shards_today_count"_s, s.today},
                          {u"shards_7d_count"_s, s.week},
                          {u"earnings_today_usd"_s, ledgerUsd(s.todayMicros)},
                          {u"earnings_7d_usd"_s, ledgerUsd(s.weekMicros)},
                          {u"top_partners"_s, QJsonArray{m_options.clientName}},
                          {u"last_served_at"_s, ledgerTime(s.last->acceptedAt)}};
        // Earned per hour of this model's work, once there is a minute of it.
        if (const qint64 worked = workedSeconds(week, now, key.first); worked >= 60)
            entry.insert(u"hourly_estimate_usd"_s, std::round(ledgerUsd(s.weekMicros) * 3600.0 / double(worked) * 10000) / 10000);
        entries.append(entry);
    }
    return QJsonObject{{u"entries"_s, entries}};
}

QJsonObject LocalLedger::payoutRequests(const QDateTime& now, const QString& workerID, qint64 limit, qint64 offset,
                                        const QString& method, const QString& recipient) const
{
    std::map<qint64, qint64> paid;
    qint64 held = 0, released = 0;
    for (const Entry& e : m_entries) {
        if (e.acceptedAt > now)
            continue;
        if (releasedAt(e) > now) {
            held += e.microUsd;
            continue;
        }
        released += e.microUsd;
        if (const QDateTime friday = paidAt(e); friday <= now)
            paid[friday.toSecsSinceEpoch()] += e.microUsd;
    }
    // Friday automation's requests, newest first, each paid at once.
    QJsonArray all;
    qint64 id = 0;
    qint64 paidCents = 0;
    for (const auto& [friday, amount] : paid) {
        const qint64 cents = centsOf(amount);
        paidCents += cents;
        const QJsonValue at = ledgerTime(QDateTime::fromSecsSinceEpoch(friday, QTimeZone::UTC));
        all.prepend(QJsonObject{{u"id"_s, ++id},
                                {u"worker_id"_s, workerID},
                                {u"amount_cents"_s, cents},
                                {u"amount_usd"_s, double(cents) / 100},
                                {u"method"_s, method},
                                {u"recipient"_s, recipient},
                                {u"status"_s, u"sent"_s},
                                {u"requested_at"_s, at},
                                {u"sent_at"_s, at},
                                {u"payout_event_id"_s, id}});
    }
    QJsonArray page;
    for (qint64 i = offset; i < all.size() && i < offset + limit; ++i)
        page.append(all.at(i));
    return QJsonObject{{u"items"_s, page},
                       {u"total"_s, all.size()},
                       {u"limit"_s, limit},
                       {u"offset"_s, offset},
                       {u"available_cents"_s, centsOf(released) - paidCents},
                       {u"pending_cents"_s, centsOf(held)},
                       {u"min_payout_cents"_s, 100},
                       {u"hold_days"_s, qint64(m_options.hold.count() / 86400)},
                       {u"release_schedule"_s, releaseSchedule(now)}};
}

QJsonObject LocalLedger::weeklySummary(const QDateTime& now) const
{
    const QDateTime from = now.addDays(-7);
    const QDateTime end = now.addMSecs(1);
    const QDateTime since = m_firstCheckIn.isValid() ? std::max(from, m_firstCheckIn) : now;
    const qint64 eligible = since < now ? minutesOf(since.secsTo(now)) : 0;
    const qint64 observed = std::min(observedMinutes(from, end), eligible);

    // When in the day the machine was free for work, by the minutes it was heard from.
    static const std::array<std::tuple<QString, QString, int>, 4> dayparts{
        std::tuple{u"night"_s, u"Night"_s, 0}, std::tuple{u"morning"_s, u"Morning"_s, 6},
        std::tuple{u"afternoon"_s, u"Afternoon"_s, 12}, std::tuple{u"evening"_s, u"Evening"_s, 18}};
    std::array<qint64, 4> weights{};
    for (qint64 minute : m_observedMinutes) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(minute * 60, QTimeZone::UTC);
        if (at.addSecs(60) <= from || at >= end)
            continue;
        ++weights[at.toTimeZone(m_options.zone).time().hour() / 6];
    }
    const qint64 total = weights[0] + weights[1] + weights[2] + weights[3];
    QJsonArray buckets;
    int peak = -1;
    for (int i = 0; i < 4; ++i) {
        const auto& [id, label, hour] = dayparts[i];
        buckets.append(QJsonObject{{u"id"_s, id},
                                   {u"label"_s, label},
                                   {u"share"_s, total > 0 ? std::round(double(weights[i]) / double(total) * 10000) / 10000 : 0.0},
                                   {u"weight"_s, double(weights[i])}});
        if (weights[i] > 0 && (peak < 0 || weights[i] > weights[peak]))
            peak = i;
    }
    QJsonObject availability{{u"timezone"_s, QString::fromUtf8(m_options.zone.id())}, {u"buckets"_s, buckets}};
    availability.insert(u"peak_id"_s, peak >= 0 ? QJsonValue(std::get<0>(dayparts[peak])) : QJsonValue(QJsonValue::Null));

    // An hour heard from is enough to speak of the week.
    const bool sufficient = observed >= 60;
    QJsonObject tip;
    if (!sufficient)
        tip = {{u"id"_s, u"learning"_s},
               {u"message"_s, u"Still learning this computer's rhythm. Check back after Mirvo has observed a bit more "
                              u"of your week."_s}};
    else if (peak == 0)
        tip = {{u"id"_s, u"nights_only"_s}, {u"message"_s, u"Most quiet time is overnight."_s}};
    else
        tip = {{u"id"_s, QString(u"peak_"_s + std::get<0>(dayparts[peak]))},
               {u"message"_s, u"Most quiet time is in the %1."_s.arg(std::get<1>(dayparts[peak]).toLower())}};

    const auto windowText = [](const QDateTime& at) { return at.toUTC().toString(u"yyyy-MM-dd HH:mm:ss"_s); };
    return QJsonObject{
        {u"worker_id"_s, QString()},
        {u"window_start"_s, windowText(from)},
        {u"window_end"_s, windowText(now)},
        {u"window_days"_s, 7},
        {u"eligible_minutes"_s, eligible},
        {u"observed_minutes"_s, observed},
        {u"work_minutes"_s, minutesOf(workedSeconds(from, now))},
        {u"observation_coverage_ratio"_s, eligible > 0 ? std::round(double(observed) / double(eligible) * 10000) / 10000 : 0.0},
        {u"data_sufficient"_s, sufficient},
        {u"earnings_microusd"_s, earnedMicros(from, end)},
        {u"currency"_s, u"USD"_s},
        {u"money_unit"_s, u"microusd"_s},
        {u"availability"_s, availability},
        {u"tip"_s, tip},
    };
}

} // namespace mirvo::test
