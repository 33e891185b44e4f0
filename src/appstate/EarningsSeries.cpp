/*
 * Derives the other chart ranges from a month's snapshot by trimming or zero-padding its daily
 * values, newest last, and works out the chart axis and how much of the day or hour has passed.
 * The functions share no state: the caller passes in the time and, where days matter, the zone.
 */
#include "appstate/EarningsSeries.h"

#include <algorithm>
#include <cmath>

namespace mirvo::appstate::earnings {

QList<double> normalizeHourly(QList<double> values)
{
    // A longer list loses its tail and a shorter one gains zeros at the end, so existing hours
    // keep their index.
    values.resize(24, 0.0);
    return values;
}

QList<double> paddedTrailingValues(const QList<double>& values, qsizetype count)
{
    count = std::max<qsizetype>(count, 0);
    if (values.size() >= count)
        return values.mid(values.size() - count);
    // Zeros go in front so the newest value stays last: {1, 2} padded to 4 gives {0, 0, 1, 2}.
    QList<double> out(count - values.size(), 0.0);
    out.append(values);
    return out;
}

std::optional<QDateTime> estimatedStartDate(qsizetype sampleCount, const QDateTime& now, const QTimeZone& zone)
{
    if (sampleCount < 1)
        return std::nullopt;
    // Today counts as a sample, hence the 1: 30 samples ending on 30 June start on 1 June.
    return now.toTimeZone(zone).date().addDays(1 - sampleCount).startOfDay(zone);
}

EarningsRangeSnapshot estimatedSnapshot(EarningsRange range, const EarningsRangeSnapshot& month, const QDateTime& now,
                                        const QTimeZone& zone)
{
    if (range == EarningsRange::month)
        return month;
    EarningsRangeSnapshot out;
    out.hourly = normalizeHourly(month.hourly);
    switch (range) {
    case EarningsRange::day:
        out.daily = {month.daily.isEmpty() ? 0.0 : month.daily.last()};
        break;
    case EarningsRange::week:
        out.daily = paddedTrailingValues(month.daily, 7);
        break;
    case EarningsRange::quarter:
        out.daily = paddedTrailingValues(month.daily, 90);
        break;
    case EarningsRange::all:
        out.daily = month.daily.isEmpty() ? QList<double>(30, 0.0) : month.daily;
        // Uses the size after the zero fill, so an empty month without a start date begins 29 days
        // before today.
        out.startDate = month.startDate ? month.startDate : estimatedStartDate(out.daily.size(), now, zone);
        break;
    case EarningsRange::month:
        break;
    }
    return out;
}

ChartAxis::Range chartAxisRange(EarningsRange range, const std::optional<QDateTime>& startDate, const QDateTime& now)
{
    switch (range) {
    case EarningsRange::day:
        return ChartAxis::Range::hours24();
    case EarningsRange::week:
        return ChartAxis::Range::days7();
    case EarningsRange::month:
        return ChartAxis::Range::days30();
    case EarningsRange::quarter:
        return ChartAxis::Range::days90();
    case EarningsRange::all:
        break;
    }
    return ChartAxis::Range::all(startDate.value_or(now));
}

double dayProgress(const QDateTime& now, const QTimeZone& zone)
{
    const QDate day = now.toTimeZone(zone).date();
    const QDateTime start = day.startOfDay(zone);
    // Measured between two local day starts, so a 23 or 25 hour day at a clock change still runs
    // from 0 to 1.
    const qint64 length = start.msecsTo(day.addDays(1).startOfDay(zone));
    if (length <= 0)
        return 0;
    return std::clamp(double(start.msecsTo(now)) / double(length), 0.0, 1.0);
}

double hourProgress(const QDateTime& now, const QTimeZone& zone)
{
    const QTime time = now.toTimeZone(zone).time();
    return std::clamp((time.minute() * 60 + time.second()) / 3600.0, 0.0, 1.0);
}

double roundedToCents(double value)
{
    // Halves round away from zero: 0.125 becomes 12.5, then 13, then 0.13.
    return std::round(value * 100.0) / 100.0;
}

} // namespace mirvo::appstate::earnings
