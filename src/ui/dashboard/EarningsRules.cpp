/*
 * Computes the values and texts of the earnings page from plain arguments; nothing here keeps
 * state, so calls may come in whatever order suits the caller. A chart starts with chartValues,
 * and the length of that list is what costSeries is meant to be fitted to, so that each value has
 * a cost beneath it. An absent optional means a figure is not known: most rules then give a dash
 * or nothing, while dollars reads it as zero.
 */
#include "ui/dashboard/EarningsRules.h"

#include "domain/RawValue.h"
#include "presentation/Electricity.h"
#include "presentation/Money.h"
#include "ui/design/ChartGeometry.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace mirvo::dashboard::earnings {

QString rangeLabel(EarningsRange range)
{
    // The switch has no default, so a compiler that checks switches can point out an enumerator
    // added later. The empty text below is reached only by a value outside the five cases.
    switch (range) {
    case EarningsRange::day: return u"Today so far"_s;
    case EarningsRange::week: return u"Last 7 days"_s;
    case EarningsRange::month: return u"Last 30 days"_s;
    case EarningsRange::quarter: return u"Last 90 days"_s;
    case EarningsRange::all: return u"All time"_s;
    }
    return {};
}

EarningsRange storedRange(const std::optional<QString>& raw)
{
    // Nothing stored and a text that matches no range both end at the month, so a stale or damaged
    // setting still yields a usable range.
    if (!raw)
        return EarningsRange::month;
    return fromRawValue<EarningsRange>(*raw).value_or(EarningsRange::month);
}

qsizetype zeroSeriesCount(EarningsRange visible)
{
    // One zero stands for one point of the range: 24 for the day, 7 for the week, 90 for the
    // quarter. All time has no fixed length and shares the month's 30.
    switch (visible) {
    case EarningsRange::day: return 24;
    case EarningsRange::week: return 7;
    case EarningsRange::quarter: return 90;
    case EarningsRange::month:
    case EarningsRange::all: return 30;
    }
    return 30;
}

QList<double> chartValues(const QList<double>& series, EarningsRange visible)
{
    if (!series.isEmpty())
        return series;
    return QList<double>(zeroSeriesCount(visible), 0.0);
}

QList<double> normalizedSeries(QList<double> values, qsizetype count)
{
    // A negative count is treated as zero and gives an empty list.
    count = std::max<qsizetype>(count, 0);
    if (values.size() == count)
        return values;
    // The list was taken by value, so the caller's copy keeps its size. For example 1, 2 becomes
    // 1, 2, 0, 0 for a count of 4, and just 1 for a count of 1.
    values.resize(count, 0.0);
    return values;
}

QList<double> costSeries(const QList<double>& heldSeries, qsizetype chartCount, double watts, double ratePerKWh,
                         std::optional<double> grossPerWorkHour)
{
    // The estimate is made from the held series, not from the zeros that chartValues may show in
    // its place. Whatever length it comes back with, normalizedSeries brings it to chartCount.
    const double cost = presentation::PowerMonitor::costPerHourUSD(watts, ratePerKWh);
    return normalizedSeries(presentation::PowerMonitor::estimatedCostSeries(heldSeries, cost, grossPerWorkHour), chartCount);
}

bool hasProjection(const QList<double>& values, std::optional<int> todayIndex, double progress)
{
    // Builds a temporary chart only to ask AreaChart for its projected value. The points get null
    // ids because just their values matter to the question asked here.
    AreaChartData chart;
    chart.data.reserve(values.size());
    for (double v : values)
        chart.data.append(EarningsPoint{QUuid(), v});
    chart.projectionIndex = todayIndex;
    chart.projectionProgress = progress;
    return AreaChart::projectedValue(chart).has_value();
}

QString chartAccessibilityValue(EarningsRange visible, bool projecting)
{
    return EarningsProjectionCopy::areaChartAccessibilityValue(rangeLabel(visible), projecting)
        + u" Estimated electricity cost is shown as a dashed cost series."_s;
}

bool showEmptyState(const QList<double>& values, std::optional<double> lifetime, LoadCase load,
                    std::optional<double> today)
{
    // Positive money in the chart or in the lifetime total hides the empty card at once, even
    // while loading or after an error. Zeros from chartValues do not count as earnings.
    if (std::ranges::any_of(values, [](double v) { return v > 0; }))
        return false;
    if (lifetime && *lifetime > 0)
        return false;
    // While loading or after an error the zeros prove nothing, so the card stays hidden. Once
    // loaded or stale, today decides: 0.02 hides the card, while 0 or an absent amount shows it.
    switch (load) {
    case LoadCase::empty: return true;
    case LoadCase::loaded:
    case LoadCase::stale: return !(today && *today > 0);
    case LoadCase::error:
    case LoadCase::loading: return false;
    }
    return false;
}

QString emptyPillLabel(bool earning, const QString& statusLabel)
{
    return earning ? u"EARNING NOW"_s : statusLabel.toUpper();
}

QString emptyMessage(appstate::PopoverStage stage, appstate::WorkerStatus status)
{
    // Starts with a space because it is appended to a finished sentence.
    const QString after = u" Earnings appear here after eligible jobs finish and clear."_s;
    // The stage is looked at first because these five explain what blocks the work better than the
    // status can. Other stages fall through to the status below.
    switch (stage) {
    case appstate::PopoverStage::notConfigured: return u"Finish setting up Mirvo to start earning."_s + after;
    case appstate::PopoverStage::switchedOff:
        return u"Mirvo is on; the network's operator has switched work off for now."_s + after;
    case appstate::PopoverStage::offline:
        return u"Mirvo is on but cannot reach the network's coordinator; check this computer's connection."_s + after;
    case appstate::PopoverStage::authProblem:
        return u"Mirvo is on and waits until you sign in again to reconnect this computer."_s + after;
    case appstate::PopoverStage::needsAttention:
        return u"Mirvo is on and waits until the problem in its status is fixed."_s + after;
    default: break;
    }
    switch (status) {
    case appstate::WorkerStatus::earning:
        return u"Mirvo is working. Earnings appear here after eligible jobs finish and clear; timing depends on "
               u"available work, demand, and pilot rates."_s;
    case appstate::WorkerStatus::idle:
        // Already on: asking the owner to turn it on would contradict the pill beside it.
        return u"Mirvo is on and looking for work. Earnings appear here after eligible jobs finish and clear."_s;
    case appstate::WorkerStatus::throttled:
        return u"Mirvo is on and waits until this computer is free to work. Earnings appear here after eligible "
               u"jobs finish and clear."_s;
    case appstate::WorkerStatus::scheduled:
        return u"Mirvo is on and works during your allowed hours. Earnings appear here after eligible jobs finish "
               u"and clear."_s;
    case appstate::WorkerStatus::updating:
        return u"Mirvo is on and getting ready to work. Earnings appear here after eligible jobs finish and "
               u"clear."_s;
    case appstate::WorkerStatus::paused:
        return u"Mirvo is paused. Resume when this computer is available. Earnings appear here after eligible jobs "
               u"finish and clear."_s;
    case appstate::WorkerStatus::notEnrolled: return u"Finish setting up Mirvo to start earning."_s + after;
    // Offline shares the closing text with a status value outside the listed ones.
    case appstate::WorkerStatus::offline: break;
    }
    return u"Mirvo is on and waits until it can reach the network."_s + after;
}

std::optional<QString> unpaidLagNote(bool hasRecentActivity, std::optional<double> unpaidEstimate)
{
    if (!hasRecentActivity || !unpaidEstimate)
        return std::nullopt;
    // The format is read as UTF-8, which the dash in the text needs.
    return QString::asprintf("About $%.2f of recent completed work isn't reflected here yet — it takes a few minutes "
                             "to roll up.",
                             *unpaidEstimate);
}

QString dollars(std::optional<double> amount)
{
    return QString::asprintf("$%.2f", amount.value_or(0.0));
}

QString currencyLabel(std::optional<double> amount)
{
    if (!amount)
        return u"—"_s;
    // The sign is written apart from the absolute value so that it stands before the dollar sign:
    // -0.1 gives "-$0.10", not "$-0.10".
    return (*amount < 0 ? u"-$"_s : u"$"_s) + QString::asprintf("%.2f", std::abs(*amount));
}

std::optional<double> netToday(std::optional<double> gross, std::optional<double> cost)
{
    if (!gross || !cost)
        return std::nullopt;
    // Scaling to cents before rounding keeps two decimals: 1.50 less 0.254 is 1.246, or 124.6
    // cents, which rounds to 125 and gives 1.25.
    return std::round((*gross - *cost) * 100.0) / 100.0;
}

QString costShareLabel(std::optional<double> cost, std::optional<double> gross)
{
    // A gross of zero or less is refused before the division. A cost of zero is valid and gives
    // "0.0%".
    if (!cost || !std::isfinite(*cost) || *cost < 0 || !gross || !std::isfinite(*gross) || *gross <= 0)
        return u"—"_s;
    // A cost of 0.081 on a gross of 1.00 gives "8.1%"; a cost of 0.50 on 0.04 would be 1250 and
    // shows as ">999%".
    const double share = *cost / *gross * 100.0;
    if (share > 999)
        return u">999%"_s;
    return QString::asprintf("%.1f%%", share);
}

QString paceMonthText(double hourly, std::optional<double> monthProjection)
{
    // 730 is the hours of an average month, 365 × 24 / 12. Without a projection, 0.50 an hour
    // gives "~$365/mo".
    return u"~"_s + presentation::wholeDollarsText(monthProjection.value_or(hourly * 730.0)) + u"/mo"_s;
}

QString costPerHourText(double costPerHour)
{
    // Four decimals, since an hourly cost such as 0.0123 would shrink to $0.01 with two.
    return QString::asprintf("$%.4f/hr", costPerHour);
}

} // namespace mirvo::dashboard::earnings
