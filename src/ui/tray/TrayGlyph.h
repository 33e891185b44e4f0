#pragma once

// The tray icon's picture: the brand mark in the label colour with a status dot in its lower-right
// corner, the dot's colour following the worker's stage.

#include "domain/RawValue.h"

#include <QColor>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

class QIcon;
class QImage;
class QPainterPath;

namespace mirvo::appstate {
enum class PopoverStage;
}

namespace mirvo::tray {

enum class GlyphState { earning, idle, updating, unplugged, notNow, needsYou };

namespace TrayGlyph {

// The sizes painted into the icon: the panel's 22 px and twice that for dense screens.
inline constexpr std::array iconSizes{22, 44};
// The ring that parts the dot from the mark.
inline constexpr QRgb ringColor = 0xFFFBFAF7;

// The glyph of a stage: the stage's colour bucket.
GlyphState glyphState(appstate::PopoverStage stage);
// The dot's colour; only notNow differs between the schemes.
QColor dotColor(GlyphState state, Qt::ColorScheme scheme);
// The mark's colour: the scheme's window text.
QColor labelColor(Qt::ColorScheme scheme);
// Light or dark; an unknown scheme draws as light.
Qt::ColorScheme appearanceStop(Qt::ColorScheme scheme);
// The panel's scheme the glyph is drawn for: dark on desktops whose top bar is dark whatever the
// desktop's scheme (GNOME, Unity, Pantheon, Cinnamon, Budgie; `currentDesktop` is XDG_CURRENT_DESKTOP,
// names split by ':'), else the desktop's scheme.
Qt::ColorScheme panelScheme(Qt::ColorScheme desktop, QStringView currentDesktop);
// The thin outline around the mark in the other scheme's colour, so it still reads on a panel of the
// unexpected brightness.
QColor haloColor(Qt::ColorScheme scheme);

// What the glyph is drawn for. `foreground`: the colour the tray asks icons to be drawn in (the X11
// tray's _NET_SYSTEM_TRAY_COLORS); else `scheme`: the panel's brightness where it is known (Dark, Light);
// else (Unknown) a panel of either brightness.
struct Panel {
    Qt::ColorScheme scheme = Qt::ColorScheme::Unknown;
    std::optional<QColor> foreground;
    bool operator==(const Panel&) const = default;
};
// The panel of this desktop: the tray's own icon colour when it tells one; dark where the top bar is
// dark by design (panelScheme's list) or the desktop's scheme is dark; otherwise not known, since a
// light desktop often keeps a dark panel (Xfce, Plasma's default).
Panel panelFor(Qt::ColorScheme desktop, QStringView currentDesktop, std::optional<QColor> trayForeground);
// The scheme whose dot colours suit the panel: that of the tray's colour's opposite brightness, the
// known scheme, or light.
Qt::ColorScheme dotScheme(const Panel& panel);
// The mark's fill: the tray's colour, the scheme's window text, or, on a panel of either brightness,
// the light text inside a solid dark outline (outlineColor), which reads on both.
QColor markColor(const Panel& panel);
QColor outlineColor(const Panel& panel);
// The tray's icon colour from the _NET_SYSTEM_TRAY_COLORS property: twelve 32-bit items, red, green and
// blue (16 bits each) of the foreground, error, warning and success colours; none when it is short.
std::optional<QColor> trayForegroundFromProperty(std::span<const std::uint32_t> items);
// The X11 tray's icon colour, read from the screen's tray manager; none off X11, without a tray or
// when the tray sets none.
std::optional<QColor> x11TrayForeground();

// Splits path data into command letters (M, L, C, Z) and number texts; blanks and commas separate.
QStringList tokenize(QStringView data);
// Path data of absolute M, L, C and Z commands, `scale` pixels to a unit, y down. A number token
// that does not read as one counts as 0; a command whose points run out is dropped.
QPainterPath mirvoBezierPath(qreal scale, QStringView data);
// The brand mark (LogoMark::mirvoPathCommands()).
QPainterPath mirvoBezierPath(qreal scale);

// One square image `pixels` wide, transparent around the mark.
QImage renderGlyph(GlyphState state, const Panel& panel, int pixels);
QImage renderGlyph(GlyphState state, Qt::ColorScheme scheme, int pixels);
// Both iconSizes in one icon. With a `themedName` the icon also names the installed symbolic icon of the
// state: a StatusNotifierItem host that finds it draws it in its panel's colours, and one that does not
// draws the pixmaps.
QIcon glyphIcon(GlyphState state, const Panel& panel, const QString& themedName = {});
QIcon glyphIcon(GlyphState state, Qt::ColorScheme scheme);

// The symbolic icon of a state's glyph ("mirvo-tray-earning-symbolic"): the mark in the panel's text
// colour, the dot in the state's colour, installed beside the application's icon.
QString symbolicIconName(GlyphState state);
// Where icon themes keep it, under a data folder: "icons/hicolor/scalable/status/NAME.svg".
QString symbolicIconPath(GlyphState state);
// The name when a data folder of this session holds the icon (XDG_DATA_HOME, XDG_DATA_DIRS), else
// empty: a host would find nothing by that name.
QString installedSymbolicIconName(GlyphState state);

} // namespace TrayGlyph

} // namespace mirvo::tray

namespace mirvo {
template <>
struct RawValues<tray::GlyphState> {
    using S = tray::GlyphState;
    static constexpr std::array table{
        std::pair{S::earning, QLatin1StringView("earning")},     std::pair{S::idle, QLatin1StringView("idle")},
        std::pair{S::updating, QLatin1StringView("updating")},   std::pair{S::unplugged, QLatin1StringView("unplugged")},
        std::pair{S::notNow, QLatin1StringView("notNow")},       std::pair{S::needsYou, QLatin1StringView("needsYou")},
    };
};
} // namespace mirvo
