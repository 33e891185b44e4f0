#include "GalleryData.h"

#include "chartaxis/ChartAxis.h"
#include "domain/PillStyle.h"
#include "ui/design/ChartItems.h"
#include "ui/design/ColorTokens.h"
#include "ui/design/Icons.h"

#include <QLocale>
#include <QTimeZone>
#include <QVariantMap>

#include <cmath>

namespace mirvo {

using namespace Qt::StringLiterals;

QStringList GalleryData::tokens()
{
    QStringList names;
    for (const auto& entry : ColorTokens::all())
        names << QString(entry.member);
    return names;
}

QStringList GalleryData::fixedColors()
{
    QStringList names;
    for (const auto& entry : ColorTokens::allFixed())
        names << QString(entry.member);
    return names;
}

QVariantList GalleryData::pillStyles()
{
    QVariantList styles;
    for (PillStyle style : allCases<PillStyle>())
        styles << QVariantMap{{u"name"_s, rawString(style)}, {u"style"_s, int(style)}};
    return styles;
}

QStringList GalleryData::icons()
{
    QStringList names;
    for (DovraneIcon icon : Icons::all())
        names << Icons::name(icon);
    return names;
}

namespace {

constexpr int days = 30;
constexpr int samples = 60;

QList<double> wave(int count, double base, double swing, double period, double phase)
{
    QList<double> values;
    for (int i = 0; i < count; ++i)
        values << base + swing * std::sin(i / period + phase);
    return values;
}

} // namespace

QVariantList GalleryData::monthEarnings()
{
    const QDateTime now(QDate(2026, 4, 20), QTime(15, 0), QTimeZone::UTC);
    const auto labels = ChartAxis::positionedLabels(ChartAxis::Range::days30(), days, now,
                                                    QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::UTC);
    QList<EarningsPoint> points;
    const QList<double> amounts = wave(days, 1.3, 0.45, 2.3, 0.4);
    for (int i = 0; i < days; ++i)
        points.append({.v = std::round((amounts[i] + 0.02 * i) * 100) / 100, .label = labels[i]});
    points.back().v = 0.71; // today, 40 % through
    return AreaChartItem::pointsToVariant(points);
}

QVariantList GalleryData::monthCost()
{
    QList<EarningsPoint> points;
    for (double v : wave(days, 0.24, 0.05, 1.7, 1.1))
        points.append({.v = std::round(v * 100) / 100});
    return AreaChartItem::pointsToVariant(points);
}

QList<double> GalleryData::cpuMirvo()
{
    return wave(samples, 38, 16, 5.5, 0);
}

QList<double> GalleryData::cpuOther()
{
    return wave(samples, 14, 7, 3.1, 1.3);
}

QList<double> GalleryData::memoryMirvo()
{
    return wave(samples, 3.2, 0.6, 7, 0.5);
}

QList<double> GalleryData::memoryOther()
{
    return wave(samples, 7.5, 1.1, 9, 2);
}

QString GalleryData::hex(const QColor& color)
{
    return color.name(QColor::HexRgb).toUpper();
}

} // namespace mirvo
