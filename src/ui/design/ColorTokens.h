#pragma once

#include <QColor>
#include <QLatin1StringView>
#include <QString>

#include <array>

namespace mirvo {

// The palette of every view: named colours with a light and a dark value, and fixed colours that are
// the same in both. Views reach them through Theme; these are the rules that Theme reads.
enum class ColorToken {
    fg1, fg2, fg3, fg4, fgInv, fgAccent,
    earningText, earningDot, earningBorder,
    bg1, bg2, bg3, bgInv,
    rule1, rule2, ruleFocus,
    accentBg, accentHalo, accentBorder, accentMuted, accentFill, accentStrong,
    okColor, okBg, warnColor, errorColor, infoColor, pausedColor, statusNotNowDot,
};

enum class FixedColor {
    statusIdleDot, statusUpdatingDot, statusUnpluggedDot, statusNeedsYouDot, bone900, signalWarn, signalError,
};

namespace ColorTokens {

struct Entry {
    ColorToken token;
    QLatin1StringView member;
    quint32 light; // 0xRRGGBB
    quint32 dark;
    double alpha;
};

struct FixedEntry {
    FixedColor color;
    QLatin1StringView member;
    quint32 value;
};

// In declaration order.
const std::array<Entry, 29>& all();
const std::array<FixedEntry, 7>& allFixed();

// "mirvo." + the member name, for example "mirvo.okColor".
QString name(ColorToken token);
// The dark value only for a Dark scheme; Light and Unknown take the light value.
quint32 hex(ColorToken token, Qt::ColorScheme scheme);
QColor color(ColorToken token, Qt::ColorScheme scheme);

quint32 hex(FixedColor color);
QColor color(FixedColor color);

} // namespace ColorTokens

// The tray glyph's colour for the "not now" status: the dark or light value of statusNotNowDot.
namespace StatusColorHex {
quint32 notNow(Qt::ColorScheme scheme);
}

} // namespace mirvo
