/*
 * Builds the demo's money, activity and resource figures from one seed and one reference moment.
 * Two curves carry most of it: dailyAmount gives a day's money and dayMinutes the worked minutes
 * of a weekday's hour, both fixed formulas with a little noise. workedFraction cuts the reference
 * day off at its clock time, and dailyAmount takes the same cut through dayWorkedSoFar, which
 * keeps money and minutes in step. The histogram and the summaries take their totals from these
 * methods. The fields are set in the constructor and the methods here are const or static, so they
 * can be called in any order.
 */
#include "presentation/DummyDataProvider.h"

#include "account/WeeklySummary.h"
#include "presentation/DayKey.h"
#include "presentation/DemoNoise.h"
#include "presentation/Money.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace mirvo::presentation {

using namespace Qt::StringLiterals;

namespace {

// Index ranges of the unit noise, one per kind of value.
// The month's days (the dashboard's "last 30"): the daily amounts' indices count from its first day, and
// older days take the indices below it.
constexpr int monthDays = 30;

// The index ranges must not meet, or two figures would share their noise. The hourly profile takes
// 4000 to 4023, the histogram 12000 to 12209 (31 * 6 + 23 above its start) and resourceHistories
// 8000 to 8659; the daily amounts run down from 729 on the reference day.
constexpr std::uint64_t dailyAmountSalt = 700, hourlyAmountSalt = 4000, histogramSalt = 12000;

// 2026-04-20 15:44:00 UTC, for a zone that cannot place the shipped wall-clock time.
constexpr qint64 fallbackReferenceSeconds = 1776699840;

// `time` of `day` in `zone`: the first of two moments where the clock repeats it, the end of the gap
// where the clock skips it; invalid when the zone cannot place the day at all.
QDateTime wallClockMoment(QDate day, QTime time, const QTimeZone& zone)
{
    QDateTime moment(day, time, zone, QDateTime::TransitionResolution::PreferBefore);
    // In a gap PreferBefore resolves to a moment ahead of the transition, so the clock read back
    // differs from the request. Where 02:00 jumps to 03:00, a request for 02:30 comes back as
    // 01:30, and the next transition after that gives 03:00.
    if (moment.isValid() && (moment.date() != day || moment.time() != time)) {
        const QTimeZone::OffsetData next = zone.nextTransition(moment);
        if (next.atUtc.isValid())
            moment = next.atUtc.toTimeZone(zone);
    }
    return moment;
}

// "2026-04-20T15:24:00.000+05:45", or "...Z" at offset zero.
QString isoTimestamp(const QDateTime& moment, const QTimeZone& zone)
{
    const QDateTime local = moment.toTimeZone(zone);
    const QDate d = local.date();
    const QTime t = local.time();
    QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year(), d.month(), d.day(), t.hour(),
                                     t.minute(), t.second(), t.msec());
    // The offset comes in seconds: +05:45 is 20700 s, so 345 minutes, which splits into 5 and 45.
    const int offsetMinutes = local.offsetFromUtc() / 60;
    if (offsetMinutes == 0)
        return text + u'Z';
    // The sign is printed on its own, because dividing a negative number would put a minus on both
    // parts: -210 gives -3 and -30.
    const int magnitude = std::abs(offsetMinutes);
    return text + QString::asprintf("%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

} // namespace

// An invalid zone becomes UTC. m_zone is settled in the initializer list so that the body can
// convert the reference into it.
DummyDataProvider::DummyDataProvider(std::uint64_t seed, const QDateTime& referenceDate, QTimeZone zone)
    : m_seed(seed), m_zone(zone.isValid() ? std::move(zone) : QTimeZone(QTimeZone::UTC))
{
    m_reference = (referenceDate.isValid() ? referenceDate
                                           : QDateTime::fromSecsSinceEpoch(fallbackReferenceSeconds, QTimeZone::UTC))
                      .toTimeZone(m_zone);
    // Taken after the conversion, since the zone decides the calendar day: 23:30 UTC on the 20th
    // is already the 21st at +01:00.
    m_referenceDay = m_reference.date();
}

const DummyDataProvider& DummyDataProvider::shared()
{
    // The static is initialized once, even with several threads calling, and keeps the zone the
    // system had at that first call. One zone object goes to both the date and the provider, so
    // the reference reads 15:24 on the provider's own clock.
    static const DummyDataProvider provider = [] {
        const QTimeZone zone = QTimeZone::systemTimeZone();
        return DummyDataProvider(shippedSeed, shippedReferenceDate(zone), zone);
    }();
    return provider;
}

QDateTime DummyDataProvider::shippedReferenceDate(const QTimeZone& zone)
{
    const QDateTime date = wallClockMoment(QDate(2026, 4, 20), QTime(15, 24), zone);
    return date.isValid() ? date : QDateTime::fromSecsSinceEpoch(fallbackReferenceSeconds, QTimeZone::UTC);
}

double DummyDataProvider::noise(std::uint64_t k) const
{
    return unitNoise(m_seed, k);
}

QString DummyDataProvider::isoString(int daysAgo, int hour) const
{
    // day() counts forward, hence the minus; widening first keeps the negation from overflowing
    // for the lowest int.
    const QDate base = day(-qint64(daysAgo));
    QDateTime moment = wallClockMoment(base, QTime(std::clamp(hour, 0, 23), 17), m_zone);
    // When the wanted time cannot be placed, the reference's clock time on the same day is tried,
    // and after that the reference itself.
    if (!moment.isValid())
        moment = QDateTime(base, m_reference.time(), m_zone);
    if (!moment.isValid())
        moment = m_reference;
    return isoTimestamp(moment, m_zone);
}

QString DummyDataProvider::timestampText(const QDateTime& moment) const
{
    return isoTimestamp(moment, m_zone);
}

double DummyDataProvider::dailyAmount(int daysAgo) const
{
    // A day's amount depends on the day alone, counted back from the reference day, so every range
    // shows the same amount for the same day; the month's row i is the day's index k.
    const int k = monthDays - 1 - daysAgo;
    const QDate date = day(-daysAgo);
    const double weekdayBase = date.dayOfWeek() <= 5 ? 1.43 : 1.43 - 0.55;
    const double wave = std::sin(k / 4.9 + 0.7);
    // Days beyond the last 30 have a negative k, so the sum is made in signed arithmetic: 119 days
    // ago is k = -90 and index 610.
    const double unit = noise(std::uint64_t(std::int64_t(dailyAmountSalt) + k));
    // The wave is shifted from -1...1 to 0...1 and adds up to 3.20 over a cycle of about 31 days.
    // On Monday 2026-04-20, k is 29 and the wave about 0.33, so with a noise of 0.5 the whole day
    // comes to 0.66 * 3.2 + 1.43, about 3.56.
    const double wholeDay = std::max((unit - 0.5) * 0.55 + ((wave * 0.5 + 0.5) * 3.2 + weekdayBase), 0.12);
    return roundedToCents(wholeDay * (daysAgo == 0 ? dayWorkedSoFar() : 1.0));
}

double DummyDataProvider::dayWorkedSoFar() const
{
    // The reference day has earned only as far as it has worked, at the pace of a whole day, so that its
    // amount, its minutes and the week's agree per hour.
    if (!m_referenceDay.isValid())
        return 1;
    const int weekday = m_referenceDay.dayOfWeek() - 1;
    double whole = 0, sofar = 0;
    // Hours are weighted by their expected minutes, not counted by the clock, so a quiet night
    // adds little to the share although many hours have passed.
    for (int h = 0; h < 24; ++h) {
        whole += dayMinutes(weekday, h);
        sofar += dayMinutes(weekday, h) * workedFraction(0, h);
    }
    return whole > 0 ? sofar / whole : 1;
}

QList<account::DailyEarning> DummyDataProvider::dailyEarningsSeries(int dayCount) const
{
    QList<account::DailyEarning> rows;
    if (dayCount <= 0)
        return rows;
    rows.reserve(dayCount);
    for (int i = 0; i < dayCount; ++i) {
        // For three rows, i = 0, 1, 2 gives 2, 1 and 0 days ago. Because dailyAmount knows nothing
        // of dayCount, a short series equals the tail of a longer one.
        const int daysAgo = dayCount - 1 - i;
        rows.append(account::DailyEarning{dayKey(day(-daysAgo)), dailyAmount(daysAgo)});
    }
    return rows;
}

// This is a typical profile with a curve of its own, not a split of dailyAmount, so its sum is not
// tied to the amounts of the days.
QList<double> DummyDataProvider::earningsByHour(std::optional<int> days, bool allTime) const
{
    const int span = allTime ? 120 : std::max(days.value_or(30), 1);
    // A longer range lifts the whole profile a little: 1 day gives about 0.92, 30 days 1.045 and
    // 120 days or more 1.42.
    const double scale = std::min(span, 120) / 240.0 + 0.92;
    QList<double> hourly;
    hourly.reserve(24);
    for (int h = 0; h < 24; ++h) {
        const double midday = std::max(0.0, 1 - std::abs(h - 13) / 8.5);
        const double evening = std::max(0.0, 1 - std::abs(h - 19) / 5.0) * 0.25;
        const double base = h < 6 ? 0.01 : 0.06;
        // At hour 13 midday is 1 and evening 0, so a noise of 0.5 gives 0.42 + 0.06 = 0.48, which
        // a 30-day range scales to 0.50.
        const double shape = (noise(hourlyAmountSalt + h) - 0.5) * 0.09 + (0.42 * midday + base + 0.12 * evening);
        // Before hour 5 the base is just 0.01, and a noise under about 0.39 would pull the amount
        // below zero without this floor.
        hourly.append(roundedToCents(std::max(0.0, scale * shape)));
    }
    return hourly;
}

QList<double> DummyDataProvider::todayByHour() const
{
    QList<double> hourly;
    hourly.reserve(24);
    for (qint64 share : hourlyCents(0))
        hourly.append(double(share) / 100);
    return hourly;
}

double DummyDataProvider::workedFraction(int daysAgo, int hour) const
{
    if (daysAgo > 0)
        return 1;
    if (daysAgo < 0)
        return 0;
    const int now = m_reference.time().hour();
    // With the reference at 15:24, hour 14 gives 1, hour 15 gives 0.4 and hour 16 gives 0.
    return hour < now ? 1 : hour == now ? currentHourProgress() : 0;
}

double DummyDataProvider::dayMinutes(int weekdayIndex, int hour) const
{
    const double midday = std::max(0.0, 1 - std::abs(hour - 13) / 7.0);
    const double evening = std::max(0.0, 1 - std::abs(hour - 19) / 4.5) * 0.25;
    const double base = hour > 5 ? 0.12 : 0.02;
    const double weekdayFactor = weekdayIndex < 5 ? 1 : 0.45;
    // The step of 31 exceeds the 24 hours, so no two weekdays share an index. The weekday goes in
    // and not the date, so every Monday has the same minutes.
    const double jitter = 0.08 * (noise(histogramSalt + 31 * weekdayIndex + hour) - 0.5);
    // Hour 13 on a weekday with a noise of 0.5 gives (0.82 + 0.12) * 52, about 49 minutes; the
    // weekend factor makes that 22.
    return std::max(0.0, weekdayFactor * ((0.82 * midday + base + evening + jitter) * 52));
}

QList<qint64> DummyDataProvider::minutesByHour(int daysAgo) const
{
    QList<qint64> minutes(24, 0);
    const QDate date = day(-daysAgo);
    // Leaves before dayOfWeek() is used, which is 0 for an invalid date and would make the weekday
    // index -1.
    if (daysAgo < 0 || !date.isValid())
        return minutes;
    for (int h = 0; h < 24; ++h)
        minutes[h] = qint64(std::round(dayMinutes(date.dayOfWeek() - 1, h) * workedFraction(daysAgo, h)));
    return minutes;
}

QList<qint64> DummyDataProvider::hourlyCents(int daysAgo) const
{
    // The day's amount spread over its hours by their worked minutes, in whole cents by largest remainder,
    // so the hours add up to the day exactly. A reference day with no minutes yet (just after midnight)
    // takes the hourly shape of the earnings profile up to its time.
    const QList<qint64> minutes = minutesByHour(daysAgo);
    QList<double> weights(24, 0.0);
    double total = 0;
    for (int h = 0; h < 24; ++h)
        total += weights[h] = double(minutes[h]);
    // Early in hour 0 every count of minutes can round to zero. At 00:00:00 sharp the worked
    // fraction is zero too, so total stays 0 and no hour gets a share.
    if (total <= 0 && daysAgo == 0) {
        const QList<double> shape = earningsByHour(1, false);
        for (int h = 0; h < 24; ++h)
            total += weights[h] = std::max(shape[h], 0.01) * workedFraction(0, h);
    }
    // dailyAmount returns a whole day's amount even for a day ahead, so the zero has to be set
    // here.
    const qint64 cents = daysAgo < 0 ? 0 : std::llround(dailyAmount(daysAgo) * 100);
    QList<qint64> shares(24, 0);
    QList<std::pair<double, int>> remainders;
    qint64 given = 0;
    // The test of total in the loop condition also keeps the division below from running with
    // zero.
    for (int h = 0; h < 24 && total > 0; ++h) {
        if (weights[h] <= 0)
            continue;
        const double exact = double(cents) * weights[h] / total;
        shares[h] = qint64(std::floor(exact));
        given += shares[h];
        remainders.append({exact - double(shares[h]), h});
    }
    // Three equal hours sharing 100 cents get 33 each and leave one over. The stable sort keeps
    // equal remainders in hour order, so the earliest hour gets it and the result is the same on
    // every run.
    std::ranges::stable_sort(remainders, std::greater{}, &std::pair<double, int>::first);
    // Rounding down loses less than a cent per hour, so one pass over the remainders hands out
    // what is left.
    for (qsizetype i = 0; given < cents && i < remainders.size(); ++i, ++given)
        ++shares[remainders[i].second];
    return shares;
}

QList<double> DummyDataProvider::normalizeHourly(QList<double> hourly)
{
    hourly.resize(24, 0.0);
    return hourly;
}

EarningsRangeSnapshot DummyDataProvider::earningsSnapshot(EarningsRange range) const
{
    const std::optional<int> days = requestedDays(range);
    EarningsRangeSnapshot snapshot;
    // A range without a day count gets 120 rows, the same number at which earningsByHour stops
    // growing.
    snapshot.dailyRows = dailyEarningsSeries(days.value_or(120));
    for (const account::DailyEarning& row : snapshot.dailyRows)
        snapshot.daily.append(row.amountUSD);
    // The single day needs hours that add up to its amount, so it takes the split of the day;
    // longer ranges show the profile.
    snapshot.hourly = range == EarningsRange::day ? todayByHour()
                                                  : normalizeHourly(earningsByHour(days, range == EarningsRange::all));
    if (!snapshot.dailyRows.isEmpty())
        snapshot.startDate = EarningsDateFormatter(m_zone).date(snapshot.dailyRows.first().date);
    return snapshot;
}

QList<QList<qint64>> DummyDataProvider::histogramRows(int days) const
{
    // Monday is 0.
    std::array<qint64, 7> dayCounts{};
    // Counts how often each weekday falls in the range: 30 days ending on a Monday hold five
    // Mondays, five Sundays and four of each other day.
    for (int j = 0; j < std::max(days, 1); ++j) {
        const QDate date = day(-j);
        if (date.isValid())
            ++dayCounts[date.dayOfWeek() - 1];
    }
    const int today = m_referenceDay.isValid() ? m_referenceDay.dayOfWeek() - 1 : -1;
    if (days <= 1 && today >= 0)
        dayCounts[today] = std::max<qint64>(dayCounts[today], 1);

    QList<QList<qint64>> rows;
    for (int w = 0; w < 7; ++w) {
        QList<qint64> row(24, 0);
        if (dayCounts[w] > 0) {
            // On the reference weekday the count can be a fraction: five Mondays at 15:24 count 5
            // for hour 14, 4.4 for hour 15 and 4 for hour 16.
            for (int h = 0; h < 24; ++h) {
                // The reference day counts only as far as it has got.
                const double count = double(dayCounts[w]) - (w == today ? 1 - workedFraction(0, h) : 0);
                // Rounded once per cell after multiplying, so a range's minutes can differ
                // slightly from the sum of minutesByHour over its days.
                row[h] = qint64(std::round(dayMinutes(w, h) * count));
            }
        }
        rows.append(std::move(row));
    }
    return rows;
}

account::ActivityHistogramResponse DummyDataProvider::activityHistogram(const QString& workerID, int days) const
{
    account::ActivityHistogramResponse response;
    response.workerId = workerID;
    response.days = days;
    response.sampleCount = days;
    response.histogram = histogramRows(days);
    // The total is added from the rounded cells, so it equals what a reader gets by adding up the
    // histogram.
    for (const QList<qint64>& row : std::as_const(response.histogram))
        for (qint64 minutes : row)
            response.activeMinutesTotal += minutes;
    return response;
}

account::EarningsSummary DummyDataProvider::earningsSummary() const
{
    const QList<account::DailyEarning> rows = dailyEarningsSeries(monthDays);
    const QString todayKey = dayKey(m_referenceDay), yesterdayKey = dayKey(day(-1));
    double today = 0, yesterday = 0, monthSum = 0;
    for (const account::DailyEarning& row : rows) {
        if (row.date == todayKey)
            today = row.amountUSD;
        if (row.date == yesterdayKey)
            yesterday = row.amountUSD;
        const std::optional<QDate> date = parseDayKey(row.date);
        // The 30 rows reach into the month before: on April 20 they start at March 22, and ten of
        // them are left out here.
        if (date && date->year() == m_referenceDay.year() && date->month() == m_referenceDay.month())
            monthSum += row.amountUSD;
    }
    const qint64 minutes = activityHistogram(QString(demoWorkerID), 1).activeMinutesTotal;
    // 2.40 earned in 240 minutes gives 0.60 an hour. Shortly after midnight there may be no minute
    // to divide by, and the rate is 0.
    const double todayHourly = minutes >= 1 ? roundedToCents(today / (double(minutes) / 60)) : 0;
    const int dayOfMonth = std::max(m_referenceDay.day(), 1);
    const int monthLength = m_referenceDay.isValid() ? m_referenceDay.daysInMonth() : dayOfMonth;

    account::EarningsSummary summary;
    summary.todayUSD = roundedToCents(today);
    summary.todayActiveMinutes = minutes;
    summary.todayWorkMinutes = minutes;
    summary.todayHourlyUSD = todayHourly;
    summary.recentHourlyUSD = roundedToCents(std::max(todayHourly * 1.08, 0.0));
    summary.recentWindowMinutes = 15;
    summary.recentCompletedShards = recentShardCount;
    // The ledger's count of today's jobs, as the dashboard's.
    summary.jobsCompletedToday = jobsCompleted(1);
    summary.deltaVsYesterdayUSD = roundedToCents(today - yesterday);
    summary.monthToDateUSD = roundedToCents(monthSum);
    // Carries the average day so far through the whole month: on the 20th of 30 days the sum is
    // multiplied by 1.5. For an invalid reference day both factors are 1, which leaves the sum as
    // it is.
    summary.monthProjectionUSD = roundedToCents(monthSum * monthLength / dayOfMonth);
    return summary;
}

account::WorkerWeeklySummary DummyDataProvider::weeklySummary() const
{
    constexpr int weekDays = 7;
    // The fixed summary is the starting point, and what is not overwritten below keeps its values,
    // workerId and eligibleMinutes among them.
    account::WorkerWeeklySummary summary = account::WeeklySummaryClient::demoSummary();
    // The end is cut to the full hour, 15:24 becoming 15:00, and the start is the same clock hour
    // seven calendar days earlier.
    const QDateTime end(m_referenceDay, QTime(m_reference.time().hour(), 0), m_zone);
    const auto windowText = [](const QDateTime& moment) { return moment.toString(u"yyyy-MM-dd HH:mm:ss"); };
    summary.windowStart = windowText(end.addDays(-weekDays));
    summary.windowEnd = windowText(end);
    summary.windowDays = weekDays;
    // Goes together with the ratio of 1 on the next line; changing one without the other would
    // make them disagree.
    summary.observedMinutes = summary.eligibleMinutes;
    summary.observationCoverageRatio = 1;
    summary.workMinutes = activityHistogram(summary.workerId, weekDays).activeMinutesTotal;
    double earned = 0;
    for (int daysAgo = 0; daysAgo < weekDays; ++daysAgo)
        earned += dailyAmount(daysAgo);
    // The sum of cent amounts is not exact in binary, so it is rounded; cutting it off could lose
    // a millionth.
    summary.earningsMicrousd = std::llround(earned * 1e6);
    return summary;
}

double DummyDataProvider::currentHourProgress() const
{
    const QTime time = m_reference.time();
    // 15:24:00 gives 1440 / 3600 = 0.4. Milliseconds are dropped, and the result stays below 1
    // even at 59:59.
    return (time.minute() * 60 + time.second()) / 3600.0;
}

DummyDataProvider::ResourceHistories DummyDataProvider::resourceHistories() const
{
    // 60 minutes of a slow wave with noise, whole percents from 1 to 95.
    const auto history = [this](double phase, double amplitude, double centre, double spread, std::uint64_t salt) {
        QList<double> values;
        values.reserve(60);
        for (int i = 0; i < 60; ++i) {
            // One wave lasts about 34 samples (2 * pi * 5.4), so an hour shows nearly two of them.
            const double value = std::sin(i / 5.4 + phase) * amplitude + centre + (noise(salt + i) - 0.5) * spread;
            values.append(std::clamp(std::round(value), 1.0, 95.0));
        }
        return values;
    };
    // The order follows the fields of ResourceHistories, which are filled by position. The salts
    // lie 200 apart, more than the 60 samples, so the four series share no noise.
    return {history(0.80, 10, 24, 4, 8000), history(0.82, 7, 17, 3, 8200), history(0.84, 4, 11, 1.8, 8400),
            history(0.86, 5, 18, 2.1, 8600)};
}

DummyDataProvider::LiveShardProgress DummyDataProvider::liveShardProgress(double sessionElapsed)
{
    // A day of demo run is far more than anyone watches; the cap keeps the integer conversion defined.
    const double elapsed = std::isfinite(sessionElapsed) ? std::clamp(sessionElapsed, 0.0, 1e15) : 0.0;
    const qint64 seconds = elapsed < 1 ? 0 : qint64(std::floor(elapsed));
    const qint64 phase = seconds % 36;

    LiveShardProgress shard;
    shard.jobType = u"transcribe"_s;
    shard.modelName = u"Whisper large-v3-turbo"_s;
    // Between jobs the shard goes back without its IDs, which is how activeShards recognizes the
    // pause. At 100 s the phase is 28, a pause; at 80 s it is 8 in cycle 2, which gives shard 003
    // and job 902.
    if (phase >= 24)
        return shard;
    const qint64 cycle = seconds / 36;
    shard.shardID = QString::asprintf("shard_demo_live_%03lld", cycle % 3 + 1);
    shard.jobID = QString::asprintf("job_demo_live_%03lld", cycle % 3 + 900);
    shard.elapsedSeconds = double(phase);
    shard.expectedSeconds = 310;
    shard.isAudioReady = true;
    return shard;
}

QList<DummyDataProvider::LiveShardProgress> DummyDataProvider::activeShards(double sessionElapsed)
{
    const LiveShardProgress running = liveShardProgress(sessionElapsed);
    if (!running.shardID)
        return {};
    const double elapsed = std::isfinite(sessionElapsed) ? std::max(sessionElapsed, 0.0) : 0.0;
    const double r = std::max(std::fmod(elapsed, 24.0), 0.0);
    // The first entry's IDs change with the cycle, while the two parallel ones keep theirs.
    return {
        running,
        LiveShardProgress{u"shard_demo_parallel_002"_s, u"job_demo_live_921"_s, u"transcribe"_s, u"Parakeet TDT v2"_s,
                          std::min(r + 18, 88.0), 150.0, true},
        LiveShardProgress{u"shard_demo_parallel_003"_s, u"job_demo_live_922"_s, u"transcribe"_s,
                          u"Whisper large-v3-turbo"_s, std::min(r + 6, 42.0), 96.0, false},
    };
}

} // namespace mirvo::presentation
