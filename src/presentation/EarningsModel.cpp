/*
 * Holds the figures behind the earnings views and announces their changes to QML. Each setter
 * passes its member and the matching signal to assign or replace, and the operations write through
 * the setters instead of touching the members, so there is one path for a change. applySummary
 * fills today's and the month's figures from a summary record, while applyDerivedSummaryFallback
 * works some of them out from daily rows; both write today, the delta, the month and the
 * projection, so the later call decides. The getters at the end turn the stored values into
 * variants and texts for QML.
 */
#include "presentation/EarningsModel.h"

#include "presentation/DayKey.h"
#include "presentation/Money.h"
#include "presentation/PropertyValues.h"

#include <algorithm>

namespace mirvo::presentation {

using detail::assign;
using detail::optionalValue;
using detail::recordsValue;
using detail::recordValue;
using detail::replace;

namespace {

constexpr qsizetype hoursPerDay = 24;

QList<double> zeroHours()
{
    // The parentheses matter: they make 24 zeros, while braces would make a list of the two values
    // 24 and 0.
    return QList<double>(hoursPerDay, 0.0);
}

// An unknown amount passes through as unknown, so it does not turn into 0.00 on the way.
std::optional<double> cents(std::optional<double> dollars)
{
    if (dollars)
        return roundedToCents(*dollars);
    return std::nullopt;
}

} // namespace

// The hours start as 24 zeros, the same state that reset() returns to, so a reader finds one entry
// per hour before any data has come.
EarningsModel::EarningsModel(QObject* parent) : QObject(parent), m_earningsHourly(zeroHours()) {}

EarningsModel::~EarningsModel() = default;

// ---- Setters ----------------------------------------------------------------------------------------

void EarningsModel::setTodayEarnings(std::optional<double> value)
{
    // The signal named here has to belong to the same member, or a binding to the property would
    // keep showing the old value. An empty optional stands for a figure that is not known, which
    // is different from zero.
    assign(this, m_todayEarnings, value, &EarningsModel::todayEarningsChanged);
}

void EarningsModel::setHourlyEstimate(std::optional<double> value)
{
    assign(this, m_hourlyEstimate, value, &EarningsModel::hourlyEstimateChanged);
}

void EarningsModel::setHourlyEstimateUsesRecentWindow(bool value)
{
    assign(this, m_hourlyEstimateUsesRecentWindow, value, &EarningsModel::hourlyEstimateUsesRecentWindowChanged);
}

void EarningsModel::setHourlyEstimateWindowMinutes(qint64 value)
{
    assign(this, m_hourlyEstimateWindowMinutes, value, &EarningsModel::hourlyEstimateWindowMinutesChanged);
}

void EarningsModel::setMonthEarnings(std::optional<double> value)
{
    assign(this, m_monthEarnings, value, &EarningsModel::monthEarningsChanged);
}

void EarningsModel::setMonthProjection(std::optional<double> value)
{
    assign(this, m_monthProjection, value, &EarningsModel::monthProjectionChanged);
}

void EarningsModel::setLifetimeEarnings(std::optional<double> value)
{
    assign(this, m_lifetimeEarnings, value, &EarningsModel::lifetimeEarningsChanged);
}

void EarningsModel::setHeldBalance(std::optional<double> value)
{
    assign(this, m_heldBalance, value, &EarningsModel::heldBalanceChanged);
}

void EarningsModel::setAvailableBalance(std::optional<double> value)
{
    assign(this, m_availableBalance, value, &EarningsModel::availableBalanceChanged);
}

void EarningsModel::setDeltaVsYesterday(std::optional<double> value)
{
    assign(this, m_deltaVsYesterday, value, &EarningsModel::deltaVsYesterdayChanged);
}

void EarningsModel::setActiveMinutesToday(std::optional<qint64> value)
{
    assign(this, m_activeMinutesToday, value, &EarningsModel::activeMinutesTodayChanged);
}

void EarningsModel::setJobsCompletedToday(qint64 value)
{
    assign(this, m_jobsCompletedToday, value, &EarningsModel::jobsCompletedTodayChanged);
}

void EarningsModel::setRecentCompletedShards(qint64 value)
{
    assign(this, m_recentCompletedShards, value, &EarningsModel::recentCompletedShardsChanged);
}

void EarningsModel::setRollingRealtimeFactor(std::optional<double> value)
{
    assign(this, m_rollingRealtimeFactor, value, &EarningsModel::rollingRealtimeFactorChanged);
}

void EarningsModel::setRollingRealtimeFactorSampleCount(int value)
{
    assign(this, m_rollingRealtimeFactorSampleCount, value, &EarningsModel::rollingRealtimeFactorSampleCountChanged);
}

void EarningsModel::setRealtimeFactorSamples(QList<double> value)
{
    assign(this, m_realtimeFactorSamples, std::move(value), &EarningsModel::realtimeFactorSamplesChanged);
}

void EarningsModel::setEarningsLast30Rows(QList<account::DailyEarning> value)
{
    // Records and lists of records go through replace, plain values and lists of numbers through
    // assign.
    replace(this, m_earningsLast30Rows, std::move(value), &EarningsModel::earningsLast30RowsChanged);
}

void EarningsModel::setEarningsLast30(QList<double> value)
{
    // The amounts and the dated rows are separate fields, and setting one leaves the other alone,
    // so a caller with a new series has to set both.
    assign(this, m_earningsLast30, std::move(value), &EarningsModel::earningsLast30Changed);
}

void EarningsModel::setEarningsHourly(QList<double> value)
{
    // The list is stored at the length it comes in; a caller that needs 24 hours has to bring
    // them.
    assign(this, m_earningsHourly, std::move(value), &EarningsModel::earningsHourlyChanged);
}

void EarningsModel::setEarningsRange(EarningsRange value)
{
    // Changes the chosen range alone. The visible range, the loading flag and the snapshots have
    // setters of their own and stay as they are.
    assign(this, m_earningsRange, value, &EarningsModel::earningsRangeChanged);
}

void EarningsModel::setEarningsRangeLoading(bool value)
{
    assign(this, m_earningsRangeLoading, value, &EarningsModel::earningsRangeLoadingChanged);
}

void EarningsModel::setEarningsRangeSnapshots(RangeSnapshots value)
{
    // Takes the place of the whole map; to add one range, the caller passes the existing snapshots
    // along with the new one.
    replace(this, m_earningsRangeSnapshots, std::move(value), &EarningsModel::earningsRangeSnapshotsChanged);
}

void EarningsModel::setEarningsVisibleRange(EarningsRange value)
{
    assign(this, m_earningsVisibleRange, value, &EarningsModel::earningsVisibleRangeChanged);
}

void EarningsModel::setEarningsRangeRequestGeneration(qint64 value)
{
    assign(this, m_earningsRangeRequestGeneration, value, &EarningsModel::earningsRangeRequestGenerationChanged);
}

void EarningsModel::setTopJobs(QList<account::JobRecord> value)
{
    replace(this, m_topJobs, std::move(value), &EarningsModel::topJobsChanged);
}

void EarningsModel::setServicesSummary(std::optional<account::WorkerServicesSummary> value)
{
    replace(this, m_servicesSummary, std::move(value), &EarningsModel::servicesSummaryChanged);
}

void EarningsModel::setEarningsEstimate(std::optional<account::EarningsEstimate> value)
{
    replace(this, m_earningsEstimate, std::move(value), &EarningsModel::earningsEstimateChanged);
}

void EarningsModel::setPayoutHistory(QList<account::PayoutDisbursement> value)
{
    replace(this, m_payoutHistory, std::move(value), &EarningsModel::payoutHistoryChanged);
}

void EarningsModel::setPayoutReleaseSchedule(QList<account::PayoutReleaseScheduleEntry> value)
{
    replace(this, m_payoutReleaseSchedule, std::move(value), &EarningsModel::payoutReleaseScheduleChanged);
}

void EarningsModel::setRecentActivity(QList<account::WorkerDashboard::ActivityItem> value)
{
    replace(this, m_recentActivity, std::move(value), &EarningsModel::recentActivityChanged);
}

// ---- Operations -------------------------------------------------------------------------------------

void EarningsModel::applySummary(const account::EarningsSummary& summary)
{
    // Lifetime, held and available balances are not part of this method and keep their values.
    setTodayEarnings(roundedToCents(summary.todayUSD));
    // A window that is given counts as at least one minute, so 0 becomes 1; the default stands in
    // when it is absent.
    setHourlyEstimateWindowMinutes(
        summary.recentWindowMinutes ? std::max<qint64>(*summary.recentWindowMinutes, 1) : defaultWindowMinutes);

    const qint64 workMinutes = std::max<qint64>(summary.todayWorkMinutes.value_or(0), 0);
    // Working time is also active time, so the larger count wins: 60 active and 90 worked minutes
    // give 90. An absent or negative work count has already become 0.
    const qint64 activeMinutes = std::max(summary.todayActiveMinutes, workMinutes);
    const qint64 recentShards = std::max<qint64>(summary.recentCompletedShards.value_or(0), 0);
    setRecentCompletedShards(recentShards);

    // The whole day's rate: the coordinator's, else today's earnings over the minutes worked.
    std::optional<double> dayRate;
    // A rate of zero or less counts as not given. Then 3.00 earned in 90 worked minutes makes 2.00
    // an hour; without worked minutes the day's rate stays unknown.
    if (summary.todayHourlyUSD > 0)
        dayRate = summary.todayHourlyUSD;
    else if (summary.todayUSD > 0 && workMinutes > 0)
        dayRate = std::max(summary.todayUSD * 60.0 / double(workMinutes), 0.0);

    std::optional<double> estimate;
    bool usesRecentWindow = false;
    // The recent rate comes first, but a zero in it counts only if shards were completed. With a
    // recent rate of 0, no shards and a day rate of 2.00, the estimate is 2.00; with two shards it
    // is 0.00 and marked as recent.
    if (summary.recentHourlyUSD && (recentShards > 0 || *summary.recentHourlyUSD > 0)) {
        estimate = *summary.recentHourlyUSD;
        usesRecentWindow = true;
    } else if (dayRate) {
        estimate = *dayRate;
    } else if (activeMinutes > 0 && summary.todayUSD <= 0) {
        // Active but nothing earned yet today: a rate of nothing, not an unknown one.
        estimate = summary.todayHourlyUSD;
    }
    // If no case applied, the estimate is still empty and is stored as unknown. That happens with
    // earnings of 3.00 but no usable rate and no worked minutes.
    setHourlyEstimate(cents(estimate));
    setHourlyEstimateUsesRecentWindow(usesRecentWindow);

    setActiveMinutesToday(activeMinutes);
    setJobsCompletedToday(std::max<qint64>(summary.jobsCompletedToday, 0));
    // Not held at zero like the counts above, since a day can fall behind the one before.
    setDeltaVsYesterday(roundedToCents(summary.deltaVsYesterdayUSD));
    setMonthEarnings(roundedToCents(summary.monthToDateUSD));
    setMonthProjection(roundedToCents(summary.monthProjectionUSD));
}

// Derives four figures from the rows: today, the delta, the month and its projection. The hourly
// estimate, minutes and counts cannot be told from daily amounts and are left alone.
void EarningsModel::applyDerivedSummaryFallback(const QList<account::DailyEarning>& rows,
                                                const QDateTime& referenceDate, const QTimeZone& zone)
{
    // Without rows the present figures stay; going on would overwrite them with zeros.
    if (rows.isEmpty())
        return;

    const EarningsDateFormatter formatter(zone);
    // The zone decides which calendar day the reference falls on, and with it the keys of today
    // and yesterday and the month that is summed.
    const QDate today = formatter.day(referenceDate);
    const QString todayKey = dayKey(today);
    const QString yesterdayKey = dayKey(today.addDays(-1));

    // The last row of a day wins.
    auto amountOf = [&](const QString& key) {
        // Searches from the back. A day without a row counts as 0.0, so a missing yesterday makes
        // the delta equal to today's amount.
        const auto it = std::find_if(rows.rbegin(), rows.rend(), [&](const auto& row) { return row.date == key; });
        return it == rows.rend() ? 0.0 : it->amountUSD;
    };
    const double todayAmount = amountOf(todayKey);
    const double yesterdayAmount = amountOf(yesterdayKey);

    double monthSum = 0;
    for (const auto& row : rows) {
        const auto day = parseDayKey(row.date);
        // Rows whose key does not parse are passed over. The year is compared too, so the same
        // month of another year stays out.
        if (day && day->year() == today.year() && day->month() == today.month())
            monthSum += row.amountUSD;
    }

    // An invalid date reports 0 for the day and for the month's length. Both then become 1, which
    // avoids dividing by zero and makes the projection equal to the sum.
    const int dayOfMonth = std::max(today.day(), 1);
    const int monthLength = today.daysInMonth() > 0 ? today.daysInMonth() : dayOfMonth;

    setTodayEarnings(roundedToCents(todayAmount));
    // Subtracted first and rounded afterwards, so it can differ by a cent from the displayed
    // amounts: 2.004 and 1.006 give 1.00, while 2.00 less 1.01 would be 0.99.
    setDeltaVsYesterday(roundedToCents(todayAmount - yesterdayAmount));
    setMonthEarnings(roundedToCents(monthSum));
    // 12.00 earned by the 10th of a 30-day month projects to 36.00.
    setMonthProjection(roundedToCents(monthSum * monthLength / dayOfMonth));
}

// Goes through the setters so that views hear of the change. The fields are listed one by one, so
// a new field needs a line here or it would carry its old value past a reset.
void EarningsModel::reset()
{
    setTodayEarnings(std::nullopt);
    setHourlyEstimate(std::nullopt);
    setHourlyEstimateUsesRecentWindow(false);
    // Back to the default window and not to 0, in line with the lower limit of one minute in
    // applySummary.
    setHourlyEstimateWindowMinutes(defaultWindowMinutes);
    setMonthEarnings(std::nullopt);
    setMonthProjection(std::nullopt);
    setLifetimeEarnings(std::nullopt);
    setHeldBalance(std::nullopt);
    setAvailableBalance(std::nullopt);
    setDeltaVsYesterday(std::nullopt);
    setActiveMinutesToday(std::nullopt);
    setJobsCompletedToday(0);
    setRecentCompletedShards(0);
    resetRealtimeFactorSamples();
    setEarningsLast30Rows({});
    setEarningsLast30({});
    // Zeros for 24 hours instead of an empty list, as after construction.
    setEarningsHourly(zeroHours());
    setEarningsRange(EarningsRange::month);
    setEarningsRangeLoading(false);
    setEarningsRangeSnapshots({});
    // Set along with the chosen range above, so that after a reset both name the month.
    setEarningsVisibleRange(EarningsRange::month);
    setEarningsRangeRequestGeneration(0);
    setTopJobs({});
    setServicesSummary(std::nullopt);
    setEarningsEstimate(std::nullopt);
    setPayoutHistory({});
    setPayoutReleaseSchedule({});
    setRecentActivity({});
}

// The factor, its sample count and the samples are cleared together, so none of them outlasts the
// others. reset() uses this method too.
void EarningsModel::resetRealtimeFactorSamples()
{
    setRollingRealtimeFactor(std::nullopt);
    setRollingRealtimeFactorSampleCount(0);
    setRealtimeFactorSamples({});
}

// ---- What QML reads ---------------------------------------------------------------------------------

QVariant EarningsModel::todayEarningsValue() const { return optionalValue(m_todayEarnings); }
QVariant EarningsModel::hourlyEstimateValue() const { return optionalValue(m_hourlyEstimate); }
QVariant EarningsModel::monthEarningsValue() const { return optionalValue(m_monthEarnings); }
QVariant EarningsModel::monthProjectionValue() const { return optionalValue(m_monthProjection); }
QVariant EarningsModel::lifetimeEarningsValue() const { return optionalValue(m_lifetimeEarnings); }
QVariant EarningsModel::heldBalanceValue() const { return optionalValue(m_heldBalance); }
QVariant EarningsModel::availableBalanceValue() const { return optionalValue(m_availableBalance); }
QVariant EarningsModel::deltaVsYesterdayValue() const { return optionalValue(m_deltaVsYesterday); }
QVariant EarningsModel::activeMinutesTodayValue() const { return optionalValue(m_activeMinutesToday); }
QVariant EarningsModel::rollingRealtimeFactorValue() const { return optionalValue(m_rollingRealtimeFactor); }
QVariantList EarningsModel::earningsLast30RowsValue() const { return recordsValue(m_earningsLast30Rows); }
QString EarningsModel::earningsRangeText() const { return rawString(m_earningsRange); }
QString EarningsModel::earningsVisibleRangeText() const { return rawString(m_earningsVisibleRange); }
QVariantList EarningsModel::topJobsValue() const { return recordsValue(m_topJobs); }
QVariantList EarningsModel::payoutHistoryValue() const { return recordsValue(m_payoutHistory); }
QVariantList EarningsModel::payoutReleaseScheduleValue() const { return recordsValue(m_payoutReleaseSchedule); }
QVariantList EarningsModel::recentActivityValue() const { return recordsValue(m_recentActivity); }

QVariantMap EarningsModel::earningsRangeSnapshotsValue() const
{
    QVariantMap out;
    // The keys come from the same rawString as earningsRangeText and earningsVisibleRangeText, so
    // QML can use either text to look up its snapshot. The map is built anew on each read.
    for (auto it = m_earningsRangeSnapshots.begin(); it != m_earningsRangeSnapshots.end(); ++it)
        out.insert(rawString(it.key()), it.value().toVariantMap());
    return out;
}

QVariant EarningsModel::servicesSummaryValue() const
{
    // Without a summary QML gets an invalid QVariant, which it sees as undefined, and not an empty
    // record. The test also guards the dereference of the optional.
    return m_servicesSummary ? QVariant(recordValue(*m_servicesSummary)) : QVariant();
}

QVariant EarningsModel::earningsEstimateValue() const
{
    return m_earningsEstimate ? QVariant(recordValue(*m_earningsEstimate)) : QVariant();
}

} // namespace mirvo::presentation
