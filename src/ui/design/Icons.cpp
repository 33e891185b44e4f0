#include "ui/design/Icons.h"

#include "ui/design/SvgPath.h"

#include <QRectF>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

using namespace Qt::StringLiterals;

namespace mirvo {

namespace Icons {

namespace {

constexpr std::array<QLatin1StringView, 40> names{
    "play"_L1, "pause"_L1, "power"_L1, "ext"_L1, "refresh"_L1, "xmark"_L1, "logIn"_L1, "overview"_L1,
    "chart"_L1, "activity"_L1, "box"_L1, "wallet"_L1, "coin"_L1, "sliders"_L1, "gear"_L1, "clock"_L1,
    "calendar"_L1, "arrowRight"_L1, "check"_L1, "checkCircle"_L1, "cpu"_L1, "ram"_L1, "gpu"_L1, "dot"_L1,
    "wifi"_L1, "bell"_L1, "download"_L1, "copy"_L1, "tray"_L1, "lock"_L1, "moon"_L1, "cursor"_L1,
    "plug"_L1, "sparkle"_L1, "wind"_L1, "info"_L1, "alertTriangle"_L1, "alertTriangleFill"_L1, "trash"_L1,
    "gauge"_L1,
};

Layer stroke(QStringView data)
{
    return {false, svgPainterPath(data)};
}

Layer fill(QStringView data)
{
    return {true, svgPainterPath(data)};
}

QPainterPath roundedRects(std::initializer_list<QRectF> rects, qreal radius)
{
    QPainterPath path;
    for (const QRectF& rect : rects)
        path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath ellipses(std::initializer_list<QRectF> rects)
{
    QPainterPath path;
    for (const QRectF& rect : rects)
        path.addEllipse(rect);
    return path;
}

QPainterPath segments(std::initializer_list<std::pair<QPointF, QPointF>> lines)
{
    QPainterPath path;
    for (const auto& [from, to] : lines) {
        path.moveTo(from);
        path.lineTo(to);
    }
    return path;
}

QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    // Setting the fill rule already gives the path an element (a move to the origin): the first point
    // is told by position, not by the element count.
    path.setFillRule(Qt::WindingFill);
    bool first = true;
    for (const QPointF& point : points) {
        if (std::exchange(first, false))
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

const QRectF face(2, 2, 20, 20);

// The drawings that the icon table leaves to us, in the same line style.
constexpr auto extData = u"M11 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-5M15 4h5v5M20 4l-8 8";
constexpr auto refreshData = u"M4 12a8 8 0 0 1 13.66-5.66M18 2.5v4h-4M20 12a8 8 0 0 1-13.66 5.66M6 21.5v-4h4";
constexpr auto logInData = u"M14 3h4a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2h-4M3 12h12M11 8l4 4-4 4";
constexpr auto chartData = u"M3 18l6-6 4 4 8-8M15 8h6v6";
constexpr auto activityData = u"M2 12h4l3-8 6 16 3-8h4";
constexpr auto boxData = u"M12 2.5l8.5 4.75v9.5L12 21.5l-8.5-4.75v-9.5zM3.5 7.25L12 12l8.5-4.75M12 12v9.5"
                         u"M7.75 4.88l8.5 4.75";
constexpr auto dollarData = u"M14.17 8.25A2.5 2.5 0 1 0 12 12a2.5 2.5 0 1 1-2.17 3.75M12 5v2M12 17v2";
constexpr auto cogData
    = u"M10.26 5.01L10.51 2.62A9.5 9.5 0 0 1 13.49 2.62L13.74 5.01A7.2 7.2 0 0 1 15.71 5.83L17.58 4.31"
      u"A9.5 9.5 0 0 1 19.69 6.42L18.17 8.29A7.2 7.2 0 0 1 18.99 10.26L21.38 10.51A9.5 9.5 0 0 1 21.38 13.49"
      u"L18.99 13.74A7.2 7.2 0 0 1 18.17 15.71L19.69 17.58A9.5 9.5 0 0 1 17.58 19.69L15.71 18.17"
      u"A7.2 7.2 0 0 1 13.74 18.99L13.49 21.38A9.5 9.5 0 0 1 10.51 21.38L10.26 18.99A7.2 7.2 0 0 1 8.29 18.17"
      u"L6.42 19.69A9.5 9.5 0 0 1 4.31 17.58L5.83 15.71A7.2 7.2 0 0 1 5.01 13.74L2.62 13.49"
      u"A9.5 9.5 0 0 1 2.62 10.51L5.01 10.26A7.2 7.2 0 0 1 5.83 8.29L4.31 6.42A9.5 9.5 0 0 1 6.42 4.31"
      u"L8.29 5.83A7.2 7.2 0 0 1 10.26 5.01Z";
constexpr auto calendarData = u"M5 5h14a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2zM8 3v4M16 3v4M3 10h18";
constexpr auto wifiData = u"M9.17 17.17a4 4 0 0 1 5.66 0M6.34 14.34a8 8 0 0 1 11.32 0M3.51 11.51a12 12 0 0 1 16.98 0";
constexpr auto bellData = u"M12 3v2M6 16v-5a6 6 0 0 1 12 0v5l2 2H4zM10 20.5a2 2 0 0 0 4 0";
constexpr auto downloadData = u"M4 15v4a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-4M12 3v12M7 10l5 5 5-5";
constexpr auto backSheetData = u"M8 16H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h10a2 2 0 0 1 2 2v4";
constexpr auto trayData = u"M3 13l3-8h12l3 8v6a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1zM3 13h5l1.5 2.5h5L16 13h5";
constexpr auto plugData = u"M9 2v5M15 2v5M6 7h12v4a6 6 0 0 1-12 0zM12 17v1.5a3 3 0 0 0 3 3h4";
constexpr auto sparkleData = u"M11 6a8 8 0 0 0 7 7 8 8 0 0 0-7 7 8 8 0 0 0-7-7 8 8 0 0 0 7-7zM19 2v4M17 4h4M5 18v3M3.5 19.5h3";
constexpr auto windData = u"M3 8h10a2.5 2.5 0 1 0-2.5-2.5M3 12h15a3 3 0 1 1-3 3M3 16h6a2 2 0 1 1-2 2";
constexpr auto trashData = u"M3 6h18M8 6V4a1 1 0 0 1 1-1h6a1 1 0 0 1 1 1v2M5 6l1 14a1 1 0 0 0 1 1h10a1 1 0 0 0 1-1l1-14"
                           u"M10 10.5v6M14 10.5v6";
constexpr auto gaugeData = u"M4.2 17a9 9 0 1 1 15.6 0M12 13l3.5-4.5";

constexpr auto warningTriangle = u"m21.73 18-8-14a2 2 0 0 0-3.48 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.73-3z";

} // namespace

const std::array<DovraneIcon, 40>& all()
{
    static const std::array<DovraneIcon, 40> icons = [] {
        std::array<DovraneIcon, 40> list{};
        for (int i = 0; i < 40; ++i)
            list[i] = DovraneIcon(i);
        return list;
    }();
    return icons;
}

QString name(DovraneIcon icon)
{
    return names[int(icon)];
}

std::optional<DovraneIcon> named(const QString& name)
{
    const auto found = std::ranges::find(names, name);
    if (found == names.end())
        return std::nullopt;
    return DovraneIcon(found - names.begin());
}

QList<Layer> layers(DovraneIcon icon)
{
    using P = QPointF;
    switch (icon) {
    case DovraneIcon::play: return {{true, polygon({P(6, 3), P(20, 12), P(6, 21)})}};
    case DovraneIcon::pause: return {{true, roundedRects({{6, 4, 4, 16}, {14, 4, 4, 16}}, 1)}};
    case DovraneIcon::power: return {stroke(u"M12 2v10"), stroke(u"M18.4 6.6a9 9 0 1 1-12.77.04")};
    case DovraneIcon::ext: return {stroke(extData)};
    case DovraneIcon::refresh: return {stroke(refreshData)};
    case DovraneIcon::xmark: return {stroke(u"M18 6L6 18M6 6l12 12")};
    case DovraneIcon::logIn: return {stroke(logInData)};
    case DovraneIcon::overview:
        return {{false, roundedRects({{3, 3, 7, 7}, {14, 3, 7, 7}, {14, 14, 7, 7}, {3, 14, 7, 7}}, 1)}};
    case DovraneIcon::chart: return {stroke(chartData)};
    case DovraneIcon::activity: return {stroke(activityData)};
    case DovraneIcon::box: return {stroke(boxData)};
    case DovraneIcon::wallet: return {{false, roundedRects({{1, 4, 22, 16}}, 2)}, stroke(u"M1 10h22")};
    case DovraneIcon::coin: return {{false, ellipses({face})}, stroke(dollarData)};
    case DovraneIcon::sliders:
        return {{false, segments({{P(3, 4), P(10, 4)}, {P(14, 4), P(21, 4)}, {P(3, 12), P(12, 12)},
                                  {P(16, 12), P(21, 12)}, {P(3, 20), P(14, 20)}, {P(18, 20), P(21, 20)}})},
                {false, ellipses({{10, 2, 4, 4}, {12, 10, 4, 4}, {14, 18, 4, 4}})}};
    case DovraneIcon::gear: return {stroke(cogData), {false, ellipses({{9, 9, 6, 6}})}};
    case DovraneIcon::clock: return {{false, ellipses({face})}, stroke(u"M12 6v6l4 2")};
    case DovraneIcon::calendar: return {stroke(calendarData)};
    case DovraneIcon::arrowRight: return {stroke(u"M5 12h14M12 5l7 7-7 7")};
    case DovraneIcon::check: return {stroke(u"M20 6L9 17l-5-5")};
    case DovraneIcon::checkCircle: return {{false, ellipses({face})}, stroke(u"M9 12l2 2 4-4")};
    case DovraneIcon::cpu: {
        QPainterPath chip = roundedRects({{4, 4, 16, 16}}, 2);
        chip.addRect(9, 9, 6, 6);
        return {{false, chip}, stroke(u"M9 2v2M15 2v2M9 20v2M15 20v2M2 9h2M2 15h2M20 9h2M20 15h2")};
    }
    case DovraneIcon::ram:
        return {{false, roundedRects({{2, 5, 20, 12}}, 2)},
                stroke(u"M6 17v3M10 17v3M14 17v3M18 17v3M8 9V7M12 9V7M16 9V7M2 13h20")};
    case DovraneIcon::gpu:
        return {{false, roundedRects({{2, 5, 20, 12}}, 2)}, stroke(u"M6 17v2M10 17v2M14 17v2M18 17v2M8 5V3M16 5V3"),
                {false, ellipses({{6, 8, 4, 4}, {14, 8, 4, 4}})}};
    case DovraneIcon::dot: return {{true, ellipses({{10, 10, 4, 4}})}};
    case DovraneIcon::wifi: return {stroke(wifiData), {true, ellipses({{11, 19, 2, 2}})}};
    case DovraneIcon::bell: return {stroke(bellData)};
    case DovraneIcon::download: return {stroke(downloadData)};
    case DovraneIcon::copy: return {{false, roundedRects({{8, 8, 14, 14}}, 2)}, stroke(backSheetData)};
    case DovraneIcon::tray: return {stroke(trayData)};
    case DovraneIcon::lock: return {{false, roundedRects({{3, 11, 18, 11}}, 2)}, stroke(u"M7 11V7a5 5 0 0 1 10 0v4")};
    case DovraneIcon::moon: return {stroke(u"M12 3a6 6 0 0 0 9 9 9 9 0 1 1-9-9Z")};
    case DovraneIcon::cursor: return {{true, polygon({P(4, 4), P(11.07, 21), P(13.58, 13.61), P(21, 11.07)})}};
    case DovraneIcon::plug: return {stroke(plugData)};
    case DovraneIcon::sparkle: return {stroke(sparkleData)};
    case DovraneIcon::wind: return {stroke(windData)};
    case DovraneIcon::info: return {{false, ellipses({face})}, stroke(u"M12 16v-4M12 8h.01")};
    case DovraneIcon::alertTriangle:
        return {stroke(u"m21.73 18-8-14a2 2 0 0 0-3.48 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.73-3zM12 9v4M12 17h.01")};
    case DovraneIcon::alertTriangleFill:
        // The mark stands out from the solid triangle, never in its colour.
        return {fill(warningTriangle), {false, svgPainterPath(u"M12 9v4M12 17h.01"), true}};
    case DovraneIcon::trash: return {stroke(trashData)};
    case DovraneIcon::gauge: return {stroke(gaugeData)};
    }
    return {};
}

qreal lineWidth(qreal size)
{
    return std::max(1.5 * size / gridSize, 1.0);
}

} // namespace Icons

namespace LogoMark {

namespace {
// Five rounded bars, a voice's waveform whose peaks make an M.
constexpr auto markData = u"M3.25 12.75A1.75 1.75 0 0 1 6.75 12.75V19.25A1.75 1.75 0 0 1 3.25 19.25Z"
                          u"M8.75 6.75A1.75 1.75 0 0 1 12.25 6.75V25.25A1.75 1.75 0 0 1 8.75 25.25Z"
                          u"M14.25 10.75A1.75 1.75 0 0 1 17.75 10.75V21.25A1.75 1.75 0 0 1 14.25 21.25Z"
                          u"M19.75 6.75A1.75 1.75 0 0 1 23.25 6.75V25.25A1.75 1.75 0 0 1 19.75 25.25Z"
                          u"M25.25 12.75A1.75 1.75 0 0 1 28.75 12.75V19.25A1.75 1.75 0 0 1 25.25 19.25Z";
} // namespace

const QPainterPath& mirvoPath()
{
    static const QPainterPath mark = svgPainterPath(markData);
    return mark;
}

const QString& mirvoPathCommands()
{
    static const QString commands = [] {
        const auto number = [](qreal v) { return QString::number(std::round(v * 100) / 100, 'g', 6); };
        const auto point = [&number](QPointF p) { return number(p.x()) + u' ' + number(p.y()); };
        QStringList parts;
        for (const SvgCommand& c : parseSVG(markData)) {
            switch (c.kind) {
            case SvgCommand::Kind::move: parts << u'M' + point(c.to); break;
            case SvgCommand::Kind::line: parts << u'L' + point(c.to); break;
            case SvgCommand::Kind::cubic: parts << u'C' + point(c.c1) + u' ' + point(c.c2) + u' ' + point(c.to); break;
            case SvgCommand::Kind::quadratic: // the mark has none; as a cubic with both controls on it
                parts << u'C' + point(c.c1) + u' ' + point(c.c1) + u' ' + point(c.to);
                break;
            case SvgCommand::Kind::close: parts << u"Z"_s; break;
            }
        }
        return parts.join(u' ');
    }();
    return commands;
}

qreal outlineWidth(qreal size)
{
    return std::max(size / gridSize, 0.75);
}

} // namespace LogoMark

} // namespace mirvo
