#pragma once

// The earnings page's rules that need no view: the empty state, the chart's values, cost series and
// projection, and the texts of the metric strip and the electricity impact card.

#include "appstate/WorkerStatus.h"
#include "domain/LoadableValue.h"
#include "presentation/EarningsRange.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace mirvo::dashboard::earnings {

using presentation::EarningsRange;
using LoadCase = LoadableValue<std::monostate>::Case;

// The range's name in the chart's subtitle and spoken texts: "Today so far", "Last 7 days", …
QString rangeLabel(EarningsRange range);
// The stored choice; an unknown or missing text counts as the month.
EarningsRange storedRange(const std::optional<QString>& raw);
// How many zeros stand in for a series the state model does not hold.
qsizetype zeroSeriesCount(EarningsRange visible);
// The held series, or the range's zeros when none is held; never empty.
QList<double> chartValues(const QList<double>& series, EarningsRange visible);
// Exactly `count` values: cut at the end, or padded with zeros at the end.
QList<double> normalizedSeries(QList<double> values, qsizetype count);
// The cost under each chart value, as many as the chart has.
QList<double> costSeries(const QList<double>& heldSeries, qsizetype chartCount, double watts, double ratePerKWh,
                         std::optional<double> grossPerWorkHour);
// Whether the chart draws its projection: the chart's own rule, so the spoken text matches the drawing.
bool hasProjection(const QList<double>& values, std::optional<int> todayIndex, double progress);
// The chart's spoken value, ending with the cost series' sentence.
QString chartAccessibilityValue(EarningsRange visible, bool projecting);

// Only the empty card shows: nothing earned in the chart, lifetime or (once loaded) today.
bool showEmptyState(const QList<double>& values, std::optional<double> lifetime, LoadCase load,
                    std::optional<double> today);
QString emptyPillLabel(bool earning, const QString& statusLabel);
// What Mirvo is doing while nothing is earned yet, in words that agree with the status beside the card:
// Mirvo is on in every stage but setup, so the card says what holds the work.
QString emptyMessage(appstate::PopoverStage stage, appstate::WorkerStatus status);
// The note under the job feed while recent work has not rolled up yet.
std::optional<QString> unpaidLagNote(bool hasRecentActivity, std::optional<double> unpaidEstimate);

// "$%.2f"; absent reads as zero.
QString dollars(std::optional<double> amount);
// "$1.23", "-$0.10", or "—" when absent.
QString currencyLabel(std::optional<double> amount);
// Gross less cost, rounded to cents (halves away from zero); absent unless both are known.
std::optional<double> netToday(std::optional<double> gross, std::optional<double> cost);
// The cost as a share of the gross: "8.1%", ">999%", or "—".
QString costShareLabel(std::optional<double> cost, std::optional<double> gross);
// "~$1,901/mo" from the month projection, else the pace over 730 hours: whole dollars, thousands grouped.
QString paceMonthText(double hourly, std::optional<double> monthProjection);
// "$0.0123/hr"
QString costPerHourText(double costPerHour);

} // namespace mirvo::dashboard::earnings
