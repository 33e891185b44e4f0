/*
 * Gives each chart range its segment text, day count and view map, and finds a range again from
 * its segment text. The reverse lookup runs the forward one over the enum's cases, so the texts
 * stand in one switch only.
 */
#include "presentation/EarningsRange.h"

#include <QJsonObject>
#include <QVariantList>

namespace mirvo::presentation {

using namespace Qt::StringLiterals;

QString segmentLabel(EarningsRange range)
{
    switch (range) {
    case EarningsRange::day:
        return u"Today"_s;
    case EarningsRange::week:
        return u"7d"_s;
    case EarningsRange::month:
        return u"30d"_s;
    case EarningsRange::quarter:
        return u"90d"_s;
    case EarningsRange::all:
        return u"All"_s;
    }
    // Only a value outside the enum gets here; without a default label, a compiler can warn when a
    // new range is left out above.
    return {};
}

std::optional<EarningsRange> earningsRangeFromSegmentLabel(QStringView label)
{
    for (EarningsRange range : allCases<EarningsRange>()) {
        if (segmentLabel(range) == label)
            return range;
    }
    return std::nullopt;
}

std::optional<int> requestedDays(EarningsRange range)
{
    switch (range) {
    case EarningsRange::day:
        return 1;
    case EarningsRange::week:
        return 7;
    case EarningsRange::month:
        return 30;
    case EarningsRange::quarter:
        return 90;
    case EarningsRange::all:
        break;
    }
    return std::nullopt;
}

QVariantMap EarningsRangeSnapshot::toVariantMap() const
{
    QVariantList rows;
    rows.reserve(dailyRows.size());
    for (const auto& row : dailyRows)
        rows.append(row.toJson().toVariantMap());
    // The startDate key stays even without a date, holding an invalid QVariant.
    return {{u"daily"_s, QVariant::fromValue(daily)},
            {u"dailyRows"_s, rows},
            {u"hourly"_s, QVariant::fromValue(hourly)},
            {u"startDate"_s, startDate ? QVariant(*startDate) : QVariant()}};
}

} // namespace mirvo::presentation
