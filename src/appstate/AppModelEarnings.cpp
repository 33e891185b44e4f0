// The earnings chart: one snapshot per range, loaded from the coordinator or estimated from the month's
// data meanwhile, and the values the earnings page reads.

#include "appstate/AppModel.h"
#include "appstate/AppModelDateParser.h"
#include "appstate/AppModelSupport.h"
#include "appstate/DemoDataSource.h"
#include "appstate/EarningsSeries.h"
#include "presentation/DayKey.h"
#include "presentation/EarningsModel.h"

using namespace Qt::StringLiterals;

namespace mirvo::appstate {

using presentation::EarningsRange;
using presentation::EarningsRangeSnapshot;

// ---- Picking a range ---------------------------------------------------------------------------------------

void AppModel::setEarningsRange(EarningsRange range)
{
    // Picking the current range again does nothing, so it does not restart its load.
    if (m_earnings->earningsRange() == range)
        return;
    // The new range must be set before the refresh is scheduled, which reads it back from the
    // model to know what to load.
    m_earnings->setEarningsRange(range);
    cancelEarningsRangeLoad();
    // A cached or estimated snapshot is shown at once and refreshed quietly; the loading state
    // appears only when there was nothing to show.
    const bool shown = showCachedEarningsRange(range);
    scheduleEarningsRangeRefresh(!shown);
}

// Switches the chart using only what the cache or an estimate offers; unlike setEarningsRange() it
// starts no load.
void AppModel::showEarningsRange(EarningsRange range)
{
    if (m_earnings->earningsRange() == range)
        return;
    // A load still under way belongs to the range picked before; its answer is dropped.
    cancelEarningsRangeLoad();
    // Called for the raised generation alone: a load whose request still completes after the stop
    // then fails its generation check.
    beginEarningsRangeRefresh(false);
    m_earnings->setEarningsRange(range);
    showCachedEarningsRange(range);
}

// Text that names no range is ignored and the current range stays.
void AppModel::setEarningsRangeText(const QString& rawValue)
{
    if (const auto range = fromRawValue<EarningsRange>(rawValue))
        setEarningsRange(*range);
}

// Tells whether the range could be shown. The visible range moves only on success, so until data
// arrives the chart can still show the earlier range while the picked one is already set.
bool AppModel::showCachedEarningsRange(EarningsRange range)
{
    if (!m_earnings->earningsRangeSnapshots().contains(range))
        seedEstimatedEarningsSnapshot(range);
    if (!m_earnings->earningsRangeSnapshots().contains(range))
        return false;
    m_earnings->setEarningsRangeLoading(false);
    m_earnings->setEarningsVisibleRange(range);
    return true;
}

// Each call makes earlier loads outdated: a load started with generation 4 finds 5 after the next
// pick and leaves the chart alone.
qint64 AppModel::beginEarningsRangeRefresh(bool showLoading)
{
    const qint64 generation = m_earnings->earningsRangeRequestGeneration() + 1;
    m_earnings->setEarningsRangeRequestGeneration(generation);
    m_earnings->setEarningsRangeLoading(showLoading);
    return generation;
}

void AppModel::scheduleEarningsRangeRefresh(bool showLoading)
{
    cancelEarningsRangeLoad();
    const qint64 generation = beginEarningsRangeRefresh(showLoading);
    // Emplaced before the coroutine starts, because a QCoro task runs at once up to its first
    // suspension. In demo mode it finishes inside the call and already resets this member.
    m_earningsRangeLoad.emplace();
    runEarningsRangeLoad(this, generation, m_earnings->earningsRange(), m_earningsRangeLoad->get_token());
}

void AppModel::cancelEarningsRangeLoad()
{
    if (!m_earningsRangeLoad)
        return;
    // The running load holds a token that shares the stop state, so it still sees the request
    // after the source is reset.
    m_earningsRangeLoad->request_stop();
    m_earningsRangeLoad.reset();
}

// Takes everything by value and the model as a weak pointer, because the model may be destroyed
// while the request is awaited; self is checked again after the await.
QCoro::Task<> AppModel::runEarningsRangeLoad(QPointer<AppModel> self, qint64 generation, EarningsRange range,
                                             std::stop_token stop)
{
    if (!self)
        co_return;
    std::optional<EarningsRangeSnapshot> snapshot;
    // Demo mode without demo data, like real mode without a client, leaves the snapshot empty: the
    // chart stays as it is and only the loading state ends.
    if (self->isDemo()) {
        if (self->m_demoData)
            snapshot = self->m_demoData->rangeSnapshot(range);
    } else if (self->m_api) {
        // A copy, since m_api can be cleared or replaced while the request is under way.
        const account::CoordinatorAPI api = *self->m_api;
        snapshot = co_await self->loadEarningsSnapshot(api, range, stop);
        if (!self)
            co_return;
    }
    presentation::EarningsModel& earnings = *self->m_earnings;
    // A newer pick owns the chart.
    if (earnings.earningsRangeRequestGeneration() != generation)
        co_return;
    if (snapshot) {
        // Only the month feeds the 30-day rows and hourly values that the week's figure and the
        // fallback snapshot read.
        self->applyEarningsSnapshot(*snapshot, range, range == EarningsRange::month);
        earnings.setEarningsVisibleRange(range);
    }
    earnings.setEarningsRangeLoading(false);
    // A stopped load must not touch the member: it may already hold the stop source of the load
    // that replaced this one.
    if (!stop.stop_requested())
        self->m_earningsRangeLoad.reset();
}

// ---- Loading and storing snapshots ----------------------------------------------------------------------------

QCoro::Task<std::optional<EarningsRangeSnapshot>> AppModel::loadEarningsSnapshot(account::CoordinatorAPI api,
                                                                                  EarningsRange range,
                                                                                  std::stop_token stop)
{
    // Fetches daily and then hourly earnings. Both must succeed, so a snapshot never holds just
    // one of the two series.
    const QPointer<AppModel> self(this);
    const std::optional<int> days = presentation::requestedDays(range);
    const bool allTime = range == EarningsRange::all;
    const auto failed = [&](const account::CoordinatorAPIError& error) {
        // A load the owner superseded did not fail; its error would only stand in for a real one.
        if (!self || stop.stop_requested())
            return;
        qCCritical(lcAppModel, "Supplemental earnings fetch failed for %s: %s",
                   qUtf8Printable(presentation::segmentLabel(range)), qUtf8Printable(error.description()));
        // The first error is kept; a later failure is logged but does not replace it.
        if (!m_lastSupplementalError)
            setLastSupplementalError(AnyError(error));
    };

    auto daily = co_await api.dailyEarnings(days, allTime, stop);
    if (!daily) {
        failed(daily.error());
        co_return std::nullopt;
    }
    auto hourly = co_await api.earningsByHour(days, allTime, stop);
    if (!hourly) {
        failed(hourly.error());
        co_return std::nullopt;
    }
    // A history of one day has no width to draw: the day before it, when nothing was earned yet, opens it.
    if (allTime && daily->size() == 1) {
        // A single row dated 2026-03-02 gets a row for 2026-03-01 with 0 in front of it. If the
        // date cannot be read, the row stays alone.
        const QDate first = QDate::fromString(daily->first().date, Qt::ISODate);
        if (first.isValid())
            daily->prepend(account::DailyEarning{first.addDays(-1).toString(Qt::ISODate), 0});
    }
    const presentation::EarningsDateFormatter formatter = presentation::earningsDateFormatter();
    EarningsRangeSnapshot snapshot;
    snapshot.hourly = earnings::normalizeHourly(hourly->hours);
    if (!daily->isEmpty())
        snapshot.startDate = formatter.date(daily->first().date);
    snapshot.daily.reserve(daily->size());
    for (const account::DailyEarning& row : *daily)
        snapshot.daily.append(row.amountUSD);
    // Moved last, because the start date and the amounts above are still read from these rows.
    snapshot.dailyRows = std::move(*daily);
    co_return snapshot;
}

void AppModel::applyEarningsSnapshot(const EarningsRangeSnapshot& snapshot, EarningsRange range,
                                     bool updateCanonicalSeries)
{
    presentation::EarningsModel::RangeSnapshots cache = m_earnings->earningsRangeSnapshots();
    cache.insert(range, snapshot);
    // The cache must be stored before the estimates are made: they start from the model's cache,
    // and storing this copy afterwards would overwrite them.
    m_earnings->setEarningsRangeSnapshots(std::move(cache));
    if (range == EarningsRange::month)
        cacheEstimatedEarningsRangeSnapshots(snapshot);
    if (updateCanonicalSeries) {
        m_earnings->setEarningsLast30Rows(snapshot.dailyRows);
        m_earnings->setEarningsLast30(snapshot.daily);
        m_earnings->setEarningsHourly(snapshot.hourly);
    }
}

// Derives the other ranges from a new month snapshot, so that picking one has something to show
// before its own load answers.
void AppModel::cacheEstimatedEarningsRangeSnapshots(const EarningsRangeSnapshot& month)
{
    presentation::EarningsModel::RangeSnapshots cache = m_earnings->earningsRangeSnapshots();
    const QDateTime now = currentDate();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (EarningsRange range : allCases<EarningsRange>()) {
        if (range == EarningsRange::month)
            continue;
        // What the user is looking at or waiting for is not replaced by an estimate. Other ranges
        // are estimated anew over whatever the cache held, and setEarningsRange() loads them when
        // they are picked.
        const bool shownOrPicked = range == m_earnings->earningsRange() || range == m_earnings->earningsVisibleRange();
        if (shownOrPicked && cache.contains(range))
            continue;
        cache.insert(range, earnings::estimatedSnapshot(range, month, now, zone));
    }
    m_earnings->setEarningsRangeSnapshots(std::move(cache));
}

// Tells whether the cache holds the range afterwards. The month is the source of the estimates, so
// it is never estimated itself.
bool AppModel::seedEstimatedEarningsSnapshot(EarningsRange range)
{
    presentation::EarningsModel::RangeSnapshots cache = m_earnings->earningsRangeSnapshots();
    if (range == EarningsRange::month || cache.contains(range))
        return cache.contains(range);
    const auto month = cache.constFind(EarningsRange::month);
    if (month == cache.cend())
        return false;
    // The estimate is complete before insert() changes the container that the month iterator
    // points into.
    cache.insert(range, earnings::estimatedSnapshot(range, *month, currentDate(), QTimeZone::systemTimeZone()));
    m_earnings->setEarningsRangeSnapshots(std::move(cache));
    return true;
}

// ---- What the page reads --------------------------------------------------------------------------------------

EarningsRangeSnapshot AppModel::currentEarningsSnapshot() const
{
    // Falls back from the visible range to the month, and then to the 30-day rows. That last
    // snapshot carries no start date and may be empty.
    const auto& cache = m_earnings->earningsRangeSnapshots();
    if (const auto it = cache.constFind(m_earnings->earningsVisibleRange()); it != cache.cend())
        return *it;
    if (const auto it = cache.constFind(EarningsRange::month); it != cache.cend())
        return *it;
    EarningsRangeSnapshot canonical;
    canonical.dailyRows = m_earnings->earningsLast30Rows();
    for (const account::DailyEarning& row : canonical.dailyRows)
        canonical.daily.append(row.amountUSD);
    canonical.hourly = m_earnings->earningsHourly();
    return canonical;
}

QList<double> AppModel::earningsChartSeries() const
{
    const EarningsRangeSnapshot snapshot = currentEarningsSnapshot();
    return m_earnings->earningsVisibleRange() == EarningsRange::day ? snapshot.hourly : snapshot.daily;
}

// Index of the point that stands for now. For the day it is the local hour, so 14:35 gives 14;
// otherwise it is the last point, 29 for 30 points, and 0 for an empty series.
int AppModel::earningsChartTodayIndex() const
{
    if (m_earnings->earningsVisibleRange() == EarningsRange::day)
        return std::min(currentDate().toTimeZone(QTimeZone::systemTimeZone()).time().hour(), 23);
    return int(std::max<qsizetype>(earningsChartSeries().size() - 1, 0));
}

bool AppModel::earningsSeriesLoading() const
{
    // A refresh behind a snapshot that is already cached does not count as loading.
    return m_earnings->earningsRangeLoading() && !m_earnings->earningsRangeSnapshots().contains(m_earnings->earningsRange());
}

// None when no rows are known, as distinct from a week that earned 0.
std::optional<double> AppModel::weekEarnings() const
{
    const auto& rows = m_earnings->earningsLast30Rows();
    if (rows.isEmpty())
        return std::nullopt;
    // The rows and today's figure come from answers read moments apart: today's row is never less than
    // the today shown beside it, so the week never reads below today.
    const std::optional<double> today = m_earnings->todayEarnings();
    const QString todayKey = currentDate().toTimeZone(QTimeZone::systemTimeZone()).date().toString(Qt::ISODate);
    double sum = 0;
    // Takes the last seven rows, not seven calendar days: indexes 23 to 29 of 30 rows, or every
    // row when there are fewer than seven. Only the last row can be today's; if it says 1.20 and
    // today's figure is 1.50, it adds 1.50.
    for (qsizetype i = std::max<qsizetype>(rows.size() - 7, 0); i < rows.size(); ++i) {
        const bool isToday = i == rows.size() - 1 && rows.at(i).date == todayKey;
        sum += isToday && today ? std::max(rows.at(i).amountUSD, *today) : rows.at(i).amountUSD;
    }
    // Covers rows that do not reach today yet: if they sum to 0.40 and today's figure is 1.00, the
    // week reads 1.00.
    return today ? std::max(sum, *today) : sum;
}

std::optional<double> AppModel::lifetimeEarnings() const
{
    // Read before the week's and today's figures: never shown below them.
    std::optional<double> lifetime = m_earnings->lifetimeEarnings();
    // An unknown lifetime stays unknown and is not made up from the shorter periods. A known 10.00
    // beside a week of 10.25 is raised to 10.25.
    if (!lifetime)
        return lifetime;
    for (const std::optional<double>& part : {weekEarnings(), m_earnings->monthEarnings(), m_earnings->todayEarnings()})
        if (part)
            lifetime = std::max(*lifetime, *part);
    return lifetime;
}

// None becomes an invalid QVariant, so the reader can tell it from 0.
QVariant AppModel::weekEarningsValue() const
{
    const auto week = weekEarnings();
    return week ? QVariant(*week) : QVariant();
}

double AppModel::todayProgress() const
{
    return earnings::dayProgress(currentDate(), QTimeZone::systemTimeZone());
}

double AppModel::currentHourProgress() const
{
    return earnings::hourProgress(currentDate(), QTimeZone::systemTimeZone());
}

QList<account::WorkerDashboard::ActivityItem> AppModel::recentEstimatedActivity() const
{
    const QDateTime now = currentDate();
    const QDateTime windowStart = now.addSecs(-m_earnings->hourlyEstimateWindowMinutes() * 60);
    QList<account::WorkerDashboard::ActivityItem> out;
    for (const auto& item : m_earnings->recentActivity()) {
        if (item.status != "estimated"_L1)
            continue;
        const auto at = AppModelDateParser::parseTimestamp(item.createdAt);
        // Both ends are included: at 12:00 a window of 60 minutes takes items from 11:00 to 12:00.
        // Items with an unreadable time or one in the future are left out.
        if (at && *at >= windowStart && *at <= now)
            out.append(item);
    }
    return out;
}

std::optional<double> AppModel::estimatedRecentUnpaidCompletedWork() const
{
    double sum = 0;
    for (const auto& item : recentEstimatedActivity())
        sum += item.payoutUSD;
    // A sum of zero gives none rather than 0, and so does a sum that is not a number, since the
    // comparison is false for it.
    if (!(sum > 0))
        return std::nullopt;
    // Rounded once, after summing, so that fractions of a cent add up across the items.
    return earnings::roundedToCents(sum);
}

} // namespace mirvo::appstate
