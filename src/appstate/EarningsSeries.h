#pragma once

// The earnings chart's rules that need no model: estimates of a range from the month's data, the
// shaping of hourly and daily lists, the chart axis of a range, and progress through the day and hour.

#include "chartaxis/ChartAxis.h"
#include "presentation/EarningsRange.h"

#include <QTimeZone>

namespace mirvo::appstate::earnings {

using presentation::EarningsRange;
using presentation::EarningsRangeSnapshot;

// Exactly 24 values: short lists padded with zeros at the end, long ones cut.
QList<double> normalizeHourly(QList<double> values);
// Exactly `count` values, the newest last: zeros in front of a short list, the last `count` of a long one.
QList<double> paddedTrailingValues(const QList<double>& values, qsizetype count);
// The start of the day that lies `sampleCount - 1` days before `now`'s day, so that that many daily
// values end today; none below 1.
std::optional<QDateTime> estimatedStartDate(qsizetype sampleCount, const QDateTime& now, const QTimeZone& zone);
// What `range` shows, estimated from the month's snapshot while its own data loads.
EarningsRangeSnapshot estimatedSnapshot(EarningsRange range, const EarningsRangeSnapshot& month, const QDateTime& now,
                                        const QTimeZone& zone);

// The chart axis of a range; `all` starts at `startDate`, or at `now` without one.
ChartAxis::Range chartAxisRange(EarningsRange range, const std::optional<QDateTime>& startDate, const QDateTime& now);

// How far `now` is through its day, by the day's real length (23 or 25 hours across a clock change);
// 0 to 1.
double dayProgress(const QDateTime& now, const QTimeZone& zone);
// How far `now` is through its hour on the local clock; 0 to 1.
double hourProgress(const QDateTime& now, const QTimeZone& zone);

// Rounded to cents, half away from zero.
double roundedToCents(double value);

} // namespace mirvo::appstate::earnings
