#pragma once

#include <QList>
#include <QPainterPath>
#include <QString>

#include <array>
#include <optional>

namespace mirvo {

// The application's line icons, drawn on a 24-unit grid, in this order.
enum class DovraneIcon {
    play, pause, power, ext, refresh, xmark, logIn, overview, chart, activity,
    box, wallet, coin, sliders, gear, clock, calendar, arrowRight, check, checkCircle,
    cpu, ram, gpu, dot, wifi, bell, download, copy, tray, lock,
    moon, cursor, plug, sparkle, wind, info, alertTriangle, alertTriangleFill, trash, gauge,
};

namespace Icons {

// One shape of an icon, in grid units (origin top left, y down): filled, or stroked in the line style.
// A contrasting layer is stroked in the colour that stands out against the icon's own (the surface
// beneath shows through it), as the mark over a solid shape.
struct Layer {
    bool filled = false;
    QPainterPath path;
    bool contrasting = false;
};

inline constexpr qreal gridSize = 24;

const std::array<DovraneIcon, 40>& all();
// The case's name, as QML names an icon: "alertTriangle".
QString name(DovraneIcon icon);
std::optional<DovraneIcon> named(const QString& name);

// Built afresh on each call, in painting order.
QList<Layer> layers(DovraneIcon icon);

// The outline width of an icon drawn `size` pixels wide: 1.5 grid units, never below one pixel.
qreal lineWidth(qreal size);

} // namespace Icons

// The brand mark: one path on a 32-unit grid, filled, and outlined when the outline colour differs.
namespace LogoMark {
inline constexpr qreal gridSize = 32;
// Parsed on first use and kept.
const QPainterPath& mirvoPath();
// The same mark as path data in absolute M, L, C and Z commands only (arcs as cubic curves), numbers
// with at most two decimals, y down: the form the tray glyph reads.
const QString& mirvoPathCommands();
// The outline width of the mark drawn `size` pixels wide: one grid unit, never below 0.75 pixels.
qreal outlineWidth(qreal size);
} // namespace LogoMark

} // namespace mirvo
