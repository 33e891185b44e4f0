#include "ui/design/DesignRules.h"

#include "ui/design/ColorTokens.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace mirvo {

namespace {

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

PillColors pillColors(PillStyle style, Qt::ColorScheme scheme)
{
    const auto token = [scheme](ColorToken t) { return ColorTokens::color(t, scheme); };
    const auto fixed = [](FixedColor f) { return ColorTokens::color(f); };
    switch (style) {
    case PillStyle::earning:
        return {token(ColorToken::okBg), token(ColorToken::earningDot), token(ColorToken::earningText)};
    case PillStyle::idle:
        return {token(ColorToken::bg2), fixed(FixedColor::statusIdleDot), token(ColorToken::fg3)};
    case PillStyle::info:
        return {withAlpha(token(ColorToken::infoColor), 0.10), token(ColorToken::infoColor), token(ColorToken::infoColor)};
    case PillStyle::paused:
        return {withAlpha(token(ColorToken::pausedColor), 0.12), token(ColorToken::pausedColor),
                token(ColorToken::pausedColor)};
    case PillStyle::offline:
        return {withAlpha(token(ColorToken::errorColor), 0.10), token(ColorToken::errorColor),
                token(ColorToken::errorColor)};
    case PillStyle::warn:
        return {withAlpha(token(ColorToken::warnColor), 0.12), token(ColorToken::warnColor), token(ColorToken::warnColor)};
    case PillStyle::updating:
        return {token(ColorToken::accentBg), fixed(FixedColor::statusUpdatingDot), fixed(FixedColor::statusUpdatingDot)};
    case PillStyle::waiting:
        return {withAlpha(fixed(FixedColor::statusUnpluggedDot), 0.10), fixed(FixedColor::statusUnpluggedDot),
                fixed(FixedColor::statusUnpluggedDot)};
    }
    return pillColors(PillStyle::idle, scheme);
}

ButtonColors buttonColors(ButtonVariant variant, bool enabled, bool pressed, Qt::ColorScheme scheme)
{
    const auto token = [scheme](ColorToken t) { return ColorTokens::color(t, scheme); };
    const QColor clear(Qt::transparent);
    // A disabled ghost keeps its empty face and dims: filled in bg3 it would read as a live button,
    // heavier than the enabled one.
    if (!enabled && variant == ButtonVariant::ghost)
        return {clear, token(ColorToken::fg4), token(ColorToken::rule1)};
    if (!enabled)
        return {token(ColorToken::bg3), token(ColorToken::fg3), token(ColorToken::rule1)};
    switch (variant) {
    case ButtonVariant::primary:
        return {token(pressed ? ColorToken::accentStrong : ColorToken::accentFill), token(ColorToken::fgInv), clear};
    case ButtonVariant::ghost:
        return {pressed ? token(ColorToken::bg3) : clear, token(ColorToken::fg1), token(ColorToken::rule2)};
    case ButtonVariant::warn:
        return {token(pressed ? ColorToken::rule2 : ColorToken::bg3), token(ColorToken::fg1), token(ColorToken::rule1)};
    }
    return buttonColors(ButtonVariant::primary, enabled, pressed, scheme);
}

ButtonMetrics buttonMetrics(ButtonSize size)
{
    switch (size) {
    case ButtonSize::sm:
        return {5, 10, 12};
    case ButtonSize::regular:
        return {7, 12, 13};
    case ButtonSize::lg:
        return {11, 20, 15};
    }
    return buttonMetrics(ButtonSize::regular);
}

namespace ElectricityRate {

double sanitized(double rate)
{
    if (!std::isfinite(rate))
        return nonFiniteValue;
    if (rate <= minimum)
        return minimum;
    if (rate > maximum)
        return maximum;
    return rate;
}

bool needsRepair(double rate)
{
    // -0.0 compares equal to 0 and stays; NaN never compares equal and is repaired.
    return !(sanitized(rate) == rate);
}

QString format(double rate, const QLocale& locale)
{
    QString text = locale.toString(sanitized(rate), 'f', 3);
    const QChar zero = locale.zeroDigit().size() == 1 ? locale.zeroDigit().front() : QLatin1Char('0');
    if (text.endsWith(zero))
        text.chop(1);
    return text;
}

std::optional<double> parse(const QString& text, const QLocale& locale)
{
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

double stepped(double rate, int direction)
{
    const double next = sanitized(rate) + (direction < 0 ? -step : step);
    // Rounded to millionths, so repeated clicks do not drift (0.15 + 0.01 is 0.16000000000000003).
    const double rounded = std::round(next * 1e6) / 1e6;
    return std::clamp(rounded, minimum, maximum);
}

std::optional<double> edited(const QString& text, double shownRate, const QLocale& locale)
{
    const std::optional<double> typed = parse(text, locale);
    if (!typed || typed == parse(format(shownRate, locale), locale))
        return std::nullopt;
    return sanitized(*typed);
}

} // namespace ElectricityRate

QString lastUpdatedText(const QDateTime& staleSince, const QLocale& locale)
{
    return QCoreApplication::translate("LoadableCard", "Last updated %1")
        .arg(locale.toString(staleSince.toLocalTime().time(), QLocale::ShortFormat));
}

} // namespace mirvo
