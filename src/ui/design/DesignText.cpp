#include "ui/design/DesignText.h"

#include "ui/design/ChartGeometry.h"
#include "ui/design/DesignRules.h"
#include "ui/design/MirvoFormat.h"

#include <QLocale>

namespace mirvo {

QString DesignText::formatGBValue(double value, int precision, bool trimNearInteger)
{
    return MirvoFormat::formatGBValue(value, precision, trimNearInteger);
}

QString DesignText::lastUpdated(const QDateTime& staleSince)
{
    return lastUpdatedText(staleSince, QLocale());
}

double DesignText::sanitizedRate(double rate)
{
    return ElectricityRate::sanitized(rate);
}

bool DesignText::rateNeedsRepair(double rate)
{
    return ElectricityRate::needsRepair(rate);
}

QString DesignText::formatRate(double rate)
{
    return ElectricityRate::format(rate, QLocale());
}

QVariant DesignText::parseRate(const QString& text)
{
    const auto value = ElectricityRate::parse(text, QLocale());
    return value ? QVariant(*value) : QVariant();
}

QVariant DesignText::editedRate(const QString& text, double shownRate)
{
    const auto value = ElectricityRate::edited(text, shownRate, QLocale());
    return value ? QVariant(*value) : QVariant();
}

double DesignText::steppedRate(double rate, int direction)
{
    return ElectricityRate::stepped(rate, direction);
}

bool DesignText::canStepRate(double rate, int direction)
{
    return ElectricityRate::stepped(rate, direction) != ElectricityRate::sanitized(rate);
}

QString DesignText::areaChartSubtitle(const QString& rangeLabel)
{
    return EarningsProjectionCopy::areaChartSubtitle(rangeLabel);
}

QString DesignText::keepLastWordsTogether(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    const qsizetype gap = end > 0 ? text.lastIndexOf(u' ', end - 1) : -1;
    if (gap <= 0 || text.at(gap - 1).isSpace())
        return text;
    QString joined = text;
    joined[gap] = QChar(0x00A0);
    return joined;
}

QString DesignText::areaChartAccessibilityValue(const QString& rangeLabel, bool hasProjection)
{
    return EarningsProjectionCopy::areaChartAccessibilityValue(rangeLabel, hasProjection);
}

} // namespace mirvo
