#include "ui/design/ColorTokens.h"

namespace mirvo {

namespace ColorTokens {

namespace {

using L = QLatin1StringView;

constexpr std::array<Entry, 29> kTokens{{
    {ColorToken::fg1, L("fg1"), 0x1A1814, 0xF5F3ED, 1.0},
    {ColorToken::fg2, L("fg2"), 0x3A3731, 0xD9D3C5, 1.0},
    {ColorToken::fg3, L("fg3"), 0x6B6659, 0xA9A394, 1.0},
    {ColorToken::fg4, L("fg4"), 0xA9A394, 0x6B6659, 1.0},
    {ColorToken::fgInv, L("fgInv"), 0xFBFAF7, 0x1A1814, 1.0},
    {ColorToken::fgAccent, L("fgAccent"), 0x5A3DB8, 0x9B80E0, 1.0},
    {ColorToken::earningText, L("earningText"), 0x0A6E43, 0x62AA7E, 1.0},
    {ColorToken::earningDot, L("earningDot"), 0x19C27A, 0x1FD688, 1.0},
    {ColorToken::earningBorder, L("earningBorder"), 0xC6DFCC, 0x0D2B1D, 1.0},
    {ColorToken::bg1, L("bg1"), 0xFBFAF7, 0x1C1A16, 1.0},
    {ColorToken::bg2, L("bg2"), 0xF5F3ED, 0x242119, 1.0},
    {ColorToken::bg3, L("bg3"), 0xECE8DE, 0x302D27, 1.0},
    {ColorToken::bgInv, L("bgInv"), 0x1A1814, 0xFBFAF7, 1.0},
    {ColorToken::rule1, L("rule1"), 0xECE8DE, 0x2E2B25, 1.0},
    {ColorToken::rule2, L("rule2"), 0xD9D3C5, 0x3A3731, 1.0},
    {ColorToken::ruleFocus, L("ruleFocus"), 0x6B4FCE, 0x8067D8, 1.0},
    {ColorToken::accentBg, L("accentBg"), 0xF4F0FA, 0x1A1228, 1.0},
    {ColorToken::accentHalo, L("accentHalo"), 0xE4DAF0, 0x261A38, 1.0},
    {ColorToken::accentBorder, L("accentBorder"), 0xC9BEE8, 0x4A3578, 1.0},
    {ColorToken::accentMuted, L("accentMuted"), 0x8A6FA5, 0x9B80BC, 1.0},
    {ColorToken::accentFill, L("accentFill"), 0x6B4FCE, 0x8B72D9, 1.0},
    {ColorToken::accentStrong, L("accentStrong"), 0x3D2B8A, 0xC4B2E8, 1.0},
    {ColorToken::okColor, L("okColor"), 0x19C27A, 0x1FD688, 1.0},
    {ColorToken::okBg, L("okBg"), 0xECF4EE, 0x0A2518, 1.0},
    {ColorToken::warnColor, L("warnColor"), 0xB88A2E, 0xD4A840, 1.0},
    {ColorToken::errorColor, L("errorColor"), 0xD14E3E, 0xE06B5D, 1.0},
    {ColorToken::infoColor, L("infoColor"), 0x4A6B8A, 0x6A92B8, 1.0},
    {ColorToken::pausedColor, L("pausedColor"), 0xA16018, 0xC47A2A, 1.0},
    {ColorToken::statusNotNowDot, L("statusNotNowDot"), 0xA16018, 0xC47A2A, 1.0},
}};

constexpr std::array<FixedEntry, 7> kFixed{{
    {FixedColor::statusIdleDot, L("statusIdleDot"), 0xA9A394},
    {FixedColor::statusUpdatingDot, L("statusUpdatingDot"), 0x4A6B8A},
    {FixedColor::statusUnpluggedDot, L("statusUnpluggedDot"), 0xE0B366},
    {FixedColor::statusNeedsYouDot, L("statusNeedsYouDot"), 0xD14E3E},
    {FixedColor::bone900, L("bone900"), 0x1A1814},
    {FixedColor::signalWarn, L("signalWarn"), 0xB88A2E},
    {FixedColor::signalError, L("signalError"), 0xD14E3E},
}};

// The tables are in declaration order, so a case is its own index.
static_assert([] {
    for (std::size_t i = 0; i < kTokens.size(); ++i) {
        if (std::size_t(kTokens[i].token) != i)
            return false;
    }
    for (std::size_t i = 0; i < kFixed.size(); ++i) {
        if (std::size_t(kFixed[i].color) != i)
            return false;
    }
    return true;
}());

const Entry& entry(ColorToken token)
{
    return kTokens[std::size_t(token)];
}

QColor fromHex(quint32 value, double alpha)
{
    QColor c = QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

const std::array<Entry, 29>& all()
{
    return kTokens;
}

const std::array<FixedEntry, 7>& allFixed()
{
    return kFixed;
}

QString name(ColorToken token)
{
    return QLatin1StringView("mirvo.") + entry(token).member;
}

quint32 hex(ColorToken token, Qt::ColorScheme scheme)
{
    const Entry& e = entry(token);
    return scheme == Qt::ColorScheme::Dark ? e.dark : e.light;
}

QColor color(ColorToken token, Qt::ColorScheme scheme)
{
    return fromHex(hex(token, scheme), entry(token).alpha);
}

quint32 hex(FixedColor color)
{
    return kFixed[std::size_t(color)].value;
}

QColor color(FixedColor color)
{
    return fromHex(hex(color), 1.0);
}

} // namespace ColorTokens

namespace StatusColorHex {

quint32 notNow(Qt::ColorScheme scheme)
{
    return ColorTokens::hex(ColorToken::statusNotNowDot, scheme);
}

} // namespace StatusColorHex

} // namespace mirvo
