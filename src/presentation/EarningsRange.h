#pragma once

#include "account/EarningsTypes.h"
#include "domain/RawValue.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>
#include <utility>

namespace mirvo::presentation {

// The earnings chart's ranges, in the order of its segments. The raw value is the range's identity
// and its stored form.
enum class EarningsRange { day, week, month, quarter, all };

// The segment's text: "Today", "7d", "30d", "90d", "All".
QString segmentLabel(EarningsRange range);
// The first range whose segment text equals `label` exactly; none for any other text.
std::optional<EarningsRange> earningsRangeFromSegmentLabel(QStringView label);
// Days of earnings asked for: 1, 7, 30, 90; none for all time.
std::optional<int> requestedDays(EarningsRange range);

// One range's chart data.
struct EarningsRangeSnapshot {
    QList<double> daily;                    // dollars per day, oldest first
    QList<account::DailyEarning> dailyRows; // the rows behind `daily`; empty in estimates
    QList<double> hourly;                   // 24 amounts, hour 0 first
    std::optional<QDateTime> startDate;     // the first row's day

    // For views: {daily, dailyRows (their wire objects), hourly, startDate (undefined when absent)}.
    QVariantMap toVariantMap() const;
    bool operator==(const EarningsRangeSnapshot&) const = default;
};

} // namespace mirvo::presentation

template <>
struct mirvo::RawValues<mirvo::presentation::EarningsRange> {
    using E = mirvo::presentation::EarningsRange;
    static constexpr std::array table{
        std::pair{E::day, QLatin1StringView("day")},
        std::pair{E::week, QLatin1StringView("week")},
        std::pair{E::month, QLatin1StringView("month")},
        std::pair{E::quarter, QLatin1StringView("quarter")},
        std::pair{E::all, QLatin1StringView("all")},
    };
};
