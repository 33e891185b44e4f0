/*
 * Turns a worker stage and what is known of the panel into a painted QIcon. glyphState reduces the
 * stage to a colour state, panelFor describes the panel, and markColor, outlineColor and dotScheme
 * derive the colours from that Panel. renderGlyph paints one square image from them and glyphIcon
 * calls it for each size, wrapping the result in a named engine when a theme name is given. The
 * mark itself is path data, split by tokenize and turned into a QPainterPath by mirvoBezierPath.
 * No results are kept between calls.
 */
#include "ui/tray/TrayGlyph.h"

#include "appstate/WorkerStatus.h"
#include "ui/design/ColorTokens.h"
#include "ui/design/Icons.h"

#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QStandardPaths>

#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace mirvo::tray::TrayGlyph {

namespace {

// Upper case only: a lower-case letter is treated as part of a number's text.
bool isCommandLetter(QChar c)
{
    return c == u'M' || c == u'L' || c == u'C' || c == u'Z';
}

// Units of the mark's 32-unit box.
constexpr qreal dotCentre = 25.5;
// With the centre at 25.5 the ring ends at 30.1, which leaves 1.9 units to the edge of the box.
constexpr qreal ringRadius = 4.6;
// Smaller than the ring by 1.5 units, the width of ring that stays visible around the dot.
constexpr qreal dotRadius = 3.1;

// The glyph's pixmaps under a themed name. Qt's StatusNotifierItem sends an icon's name as IconName and
// its pixmaps as IconPixmap; a plain QIcon of pixmaps has no name.
class NamedGlyphEngine final : public QIconEngine {
public:
    NamedGlyphEngine(QIcon pixmaps, QString name)
        : m_pixmaps(std::move(pixmaps))
        , m_name(std::move(name))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        m_pixmaps.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_pixmaps.actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_pixmaps.pixmap(size, mode, state);
    }
    // The scale goes on as the device pixel ratio, so the inner icon can pick its larger pixmap on
    // a dense screen.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return m_pixmaps.pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return m_pixmaps.availableSizes(mode, state);
    }
    // QIcon::name() asks the engine for this; the other overrides only pass on to the inner icon.
    QString iconName() override { return m_name; }
    bool isNull() override { return m_pixmaps.isNull(); }
    QString key() const override { return u"mirvo-tray-glyph"_s; }
    // QIcon calls this when a shared icon has to detach, and owns the result. The copy is cheap,
    // since QIcon and QString share their data.
    QIconEngine* clone() const override { return new NamedGlyphEngine(m_pixmaps, m_name); }

private:
    QIcon m_pixmaps;
    QString m_name;
};

} // namespace

// A bucket that no case names ends as needsYou, the state that asks for attention.
GlyphState glyphState(appstate::PopoverStage stage)
{
    using B = appstate::StatusColorBucket;
    switch (appstate::stageInfo(stage).colorBucket) {
    case B::earning: return GlyphState::earning;
    case B::idle: return GlyphState::idle;
    case B::updating: return GlyphState::updating;
    case B::unplugged: return GlyphState::unplugged;
    case B::notNow: return GlyphState::notNow;
    case B::needsYou: return GlyphState::needsYou;
    }
    return GlyphState::needsYou;
}

QColor dotColor(GlyphState state, Qt::ColorScheme scheme)
{
    switch (state) {
    // QColor built from a QRgb ignores the alpha byte, so this is opaque although the literal has
    // none.
    case GlyphState::earning: return QColor(0x19C27A);
    case GlyphState::idle: return ColorTokens::color(FixedColor::statusIdleDot);
    case GlyphState::updating: return ColorTokens::color(FixedColor::statusUpdatingDot);
    case GlyphState::unplugged: return ColorTokens::color(FixedColor::statusUnpluggedDot);
    case GlyphState::notNow: return QColor(StatusColorHex::notNow(appearanceStop(scheme)));
    case GlyphState::needsYou: return ColorTokens::color(FixedColor::statusNeedsYouDot);
    }
    return {};
}

QColor labelColor(Qt::ColorScheme scheme)
{
    return QColor(ColorTokens::hex(ColorToken::fg1, appearanceStop(scheme)));
}

Qt::ColorScheme appearanceStop(Qt::ColorScheme scheme)
{
    return scheme == Qt::ColorScheme::Dark ? Qt::ColorScheme::Dark : Qt::ColorScheme::Light;
}

// Each name must match whole, in any letter case, and one match is enough: "ubuntu:GNOME" splits
// into "ubuntu" and "GNOME", and the second gives Dark even when the desktop's scheme is Light.
Qt::ColorScheme panelScheme(Qt::ColorScheme desktop, QStringView currentDesktop)
{
    static const QStringList darkPanels{u"GNOME"_s, u"Unity"_s, u"Pantheon"_s, u"X-Cinnamon"_s, u"Cinnamon"_s,
                                        u"Budgie"_s};
    for (QStringView name : currentDesktop.split(u':', Qt::SkipEmptyParts)) {
        if (std::ranges::any_of(darkPanels, [name](const QString& dark) {
                return name.compare(dark, Qt::CaseInsensitive) == 0;
            }))
            return Qt::ColorScheme::Dark;
    }
    return appearanceStop(desktop);
}

// Both are translucent, alpha 150 and 220 of 255, so the halo blends into a panel of the expected
// brightness.
QColor haloColor(Qt::ColorScheme scheme)
{
    return appearanceStop(scheme) == Qt::ColorScheme::Dark ? QColor(0x14, 0x14, 0x14, 150)
                                                           : QColor(0xFB, 0xFA, 0xF7, 220);
}

Panel panelFor(Qt::ColorScheme desktop, QStringView currentDesktop, std::optional<QColor> trayForeground)
{
    // The tray's own colour outranks the desktop's name and scheme. Light icons imply a dark
    // panel: white has lightness 1.0 and gives Dark, black has 0.0 and gives Light; exactly 0.5
    // counts as light.
    if (trayForeground)
        return {.scheme = trayForeground->lightnessF() >= 0.5 ? Qt::ColorScheme::Dark : Qt::ColorScheme::Light,
                .foreground = trayForeground};
    if (panelScheme(desktop, currentDesktop) == Qt::ColorScheme::Dark)
        return {.scheme = Qt::ColorScheme::Dark, .foreground = std::nullopt};
    // Scheme Unknown and no foreground, which makes renderGlyph draw the solid outline instead of
    // the halo.
    return {};
}

Qt::ColorScheme dotScheme(const Panel& panel)
{
    return appearanceStop(panel.scheme);
}

QColor markColor(const Panel& panel)
{
    // rgb() drops the alpha, so a translucent tray colour is still painted opaque.
    if (panel.foreground)
        return QColor(panel.foreground->rgb());
    // Unknown must be turned into Dark here. labelColor would fold it to Light, the very colour
    // outlineColor uses for such a panel, and mark and outline would merge.
    return labelColor(panel.scheme == Qt::ColorScheme::Unknown ? Qt::ColorScheme::Dark : panel.scheme);
}

QColor outlineColor(const Panel& panel)
{
    if (panel.foreground || panel.scheme != Qt::ColorScheme::Unknown)
        return haloColor(panel.scheme);
    return labelColor(Qt::ColorScheme::Light);
}

std::optional<QColor> trayForegroundFromProperty(std::span<const std::uint32_t> items)
{
    if (items.size() < 3)
        return std::nullopt;
    // Keeps the high byte of a 16-bit channel: 0xFFFF becomes 255 and 0x8000 becomes 128. The
    // clamp comes first because an item has 32 bits, and QColor takes no channel above 255.
    const auto channel = [](std::uint32_t v) { return int(std::min<std::uint32_t>(v, 0xFFFF) >> 8); };
    return QColor(channel(items[0]), channel(items[1]), channel(items[2]));
}

// "M1,2L-3 4Z" gives M, 1, 2, L, -3, 4, Z. A minus sign does not separate, so "1-2" stays one
// token.
QStringList tokenize(QStringView data)
{
    QStringList tokens;
    QString number;
    // Empties the buffer as it appends; several separators in a row therefore add no empty tokens.
    const auto endNumber = [&] {
        if (!number.isEmpty())
            tokens.append(std::exchange(number, {}));
    };
    for (const QChar c : data) {
        if (isCommandLetter(c)) {
            endNumber();
            tokens.append(QString(c));
        } else if (c == u' ' || c == u',') {
            endNumber();
        } else {
            number.append(c);
        }
    }
    // Data may end in a number with no separator behind it.
    endNumber();
    return tokens;
}

// Walks the tokens with one current command that stays in force until the next letter. At scale 2,
// "M1 2 3 4" moves to (2, 4) and draws a line to (6, 8).
QPainterPath mirvoBezierPath(qreal scale, QStringView data)
{
    const QStringList tokens = tokenize(data);
    const auto value = [&tokens](qsizetype i) {
        bool ok = false;
        const double v = tokens[i].toDouble(&ok);
        return ok ? v : 0.0;
    };
    // A point is two number tokens; none when fewer remain.
    const auto pointAt = [&](qsizetype i) -> std::optional<QPointF> {
        if (i + 1 >= tokens.size())
            return std::nullopt;
        return QPointF(scale * value(i), scale * value(i + 1));
    };

    QPainterPath path;
    // Data that starts with numbers is read as a move.
    QChar command = u'M';
    for (qsizetype i = 0; i < tokens.size();) {
        const QString& token = tokens[i];
        if (token.size() == 1 && isCommandLetter(token.front())) {
            command = token.front();
            if (command == u'Z')
                path.closeSubpath();
            ++i;
            continue;
        }
        if (command == u'M' || command == u'L') {
            const auto p = pointAt(i);
            // Points run out only at the end of the tokens, so leaving the loop loses nothing that
            // follows; the path built so far is returned.
            if (!p)
                break;
            if (command == u'M') {
                path.moveTo(*p);
                command = u'L'; // further pairs draw lines
            } else {
                path.lineTo(*p);
            }
            i += 2;
        } else if (command == u'C') {
            // A curve takes six numbers: two control points, then the end point. The command stays
            // C, so six more draw another curve.
            const auto c1 = pointAt(i), c2 = pointAt(i + 2), to = pointAt(i + 4);
            if (!c1 || !c2 || !to)
                break;
            path.cubicTo(*c1, *c2, *to);
            i += 6;
        } else {
            // Numbers after Z belong to no command. Each is stepped over, otherwise the loop would
            // never end.
            ++i;
        }
    }
    return path;
}

QPainterPath mirvoBezierPath(qreal scale)
{
    return mirvoBezierPath(scale, LogoMark::mirvoPathCommands());
}

// The order of painting matters: the outline lies under the mark, the ring covers the mark's
// corner, and the dot covers the ring's middle.
QImage renderGlyph(GlyphState state, const Panel& panel, int pixels)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels.
    image.fill(Qt::transparent);
    const qreal s = pixels / LogoMark::gridSize;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath mark = mirvoBezierPath(s);
    // The fill covers the stroke's inner half. On a known panel what shows is a halo about 0.8 px wide
    // at 22 px; on a panel of either brightness a solid outline 1.25 px wide, the mark's edge on a light
    // panel as its fill is on a dark one.
    const bool eitherPanel = !panel.foreground && panel.scheme == Qt::ColorScheme::Unknown;
    // Widths are given for 22 px and grow with the image: at 44 px the pen is 3.2 px wide for the
    // halo and 5 px for the solid outline.
    const qreal outline = pixels / 22.0 * (eitherPanel ? 2.5 : 1.6);
    painter.strokePath(mark, QPen(outlineColor(panel), outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawEllipse would otherwise edge the ring and the dot with the painter's default pen.
    painter.setPen(Qt::NoPen);
    painter.fillPath(mark, markColor(panel));
    const QPointF centre(dotCentre * s, dotCentre * s);
    painter.setBrush(QColor::fromRgba(ringColor));
    painter.drawEllipse(centre, ringRadius * s, ringRadius * s);
    painter.setBrush(dotColor(state, dotScheme(panel)));
    painter.drawEllipse(centre, dotRadius * s, dotRadius * s);
    return image;
}

// The scheme is folded to Light or Dark first, so this overload draws the halo and not the solid
// outline.
QImage renderGlyph(GlyphState state, Qt::ColorScheme scheme, int pixels)
{
    return renderGlyph(state, Panel{.scheme = appearanceStop(scheme), .foreground = std::nullopt}, pixels);
}

// QPixmap needs a running QGuiApplication, unlike the QImage that renderGlyph returns.
QIcon glyphIcon(GlyphState state, const Panel& panel, const QString& themedName)
{
    QIcon icon;
    for (const int pixels : iconSizes)
        icon.addPixmap(QPixmap::fromImage(renderGlyph(state, panel, pixels)));
    if (themedName.isEmpty())
        return icon;
    return QIcon(new NamedGlyphEngine(std::move(icon), themedName));
}

// These are file names as well, since symbolicIconPath builds on them: a name changed here no
// longer finds its installed SVG.
QString symbolicIconName(GlyphState state)
{
    switch (state) {
    case GlyphState::earning: return u"mirvo-tray-earning-symbolic"_s;
    case GlyphState::idle: return u"mirvo-tray-idle-symbolic"_s;
    case GlyphState::updating: return u"mirvo-tray-updating-symbolic"_s;
    case GlyphState::unplugged: return u"mirvo-tray-unplugged-symbolic"_s;
    case GlyphState::notNow: return u"mirvo-tray-not-now-symbolic"_s;
    case GlyphState::needsYou: return u"mirvo-tray-needs-you-symbolic"_s;
    }
    return {};
}

QString symbolicIconPath(GlyphState state)
{
    return u"icons/hicolor/scalable/status/"_s + symbolicIconName(state) + u".svg"_s;
}

// Looks at the disk on each call, so an icon installed while the application runs is found the
// next time.
QString installedSymbolicIconName(GlyphState state)
{
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, symbolicIconPath(state)).isEmpty()
        ? QString()
        : symbolicIconName(state);
}

QIcon glyphIcon(GlyphState state, Qt::ColorScheme scheme)
{
    return glyphIcon(state, Panel{.scheme = appearanceStop(scheme), .foreground = std::nullopt});
}

} // namespace mirvo::tray::TrayGlyph
