// The tray glyph's rules and the popover's placement, without a tray host.

#include "TestMain.h"
#include "appstate/WorkerStatus.h"
#include "ui/design/ColorTokens.h"
#include "ui/design/Icons.h"
#include "ui/tray/PopoverWindow.h"
#include "ui/tray/TrayGlyph.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;
using mirvo::appstate::PopoverStage;
using mirvo::tray::GlyphState;

namespace MIRVO_TEST_UNIT {

namespace TrayGlyph = mirvo::tray::TrayGlyph;

// The path's elements as text, one "kind x y" per element, coordinates to two decimals.
QStringList elements(const QPainterPath& path)
{
    // QPainterPath keeps a cubic curve as three elements: the first control point as a curve
    // element, then the second control point and the end point as data elements, written here as
    // "C", "d", "d".
    QStringList out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const char* kind = e.isMoveTo() ? "M" : e.isLineTo() ? "L" : e.isCurveTo() ? "C" : "d";
        out << u"%1 %2 %3"_s.arg(QLatin1StringView(kind)).arg(e.x, 0, 'f', 2).arg(e.y, 0, 'f', 2);
    }
    return out;
}

// WCAG contrast of two opaque colours.
double luminance(const QColor& c)
{
    // Undoes the sRGB transfer curve, which is linear near black and a power above; channels run
    // from 0 to 1. Alpha plays no part, so the colours compared must be opaque.
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, and black against white gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The glyph as a symbolic icon draws it, `s` pixels to a unit: the mark less the ring around the dot,
// and the dot.
QPainterPath symbolicMark(qreal s)
{
    // The ring's radius is 4.6 units and the dot's 3.1 around the same centre, which leaves a gap
    // of 1.5 units between mark and dot.
    QPainterPath ring;
    ring.addEllipse(QPointF(25.5 * s, 25.5 * s), 4.6 * s, 4.6 * s);
    return TrayGlyph::mirvoBezierPath(s).subtracted(ring);
}
// A path of its own, since the dot takes the state's colour while the mark takes the host's text
// colour.
QPainterPath symbolicDot(qreal s)
{
    QPainterPath dot;
    dot.addEllipse(QPointF(25.5 * s, 25.5 * s), 3.1 * s, 3.1 * s);
    return dot;
}

// A symbolic icon's text for the state, which MIRVO_RENDER_OUT writes: the mark in the text colour that
// KDE's hosts set through the style sheet and GTK's recolour as foreground, and the dot in the state's
// colour, with GTK's class for the states it has one for.
QString symbolicSvg(GlyphState state)
{
    QString d;
    // Taken apart at 16 times the size, where the subtraction's straight segments follow the rounded
    // ends closely enough for any panel size.
    const QPainterPath mark = QTransform::fromScale(1.0 / 16, 1.0 / 16).map(symbolicMark(16));
    // Rounds to two decimals and drops trailing zeros: 12.504 becomes "12.5" and 16.0 becomes
    // "16". Six significant digits are plenty for coordinates within a box of 32.
    const auto number = [](qreal v) { return QString::number(std::round(v * 100) / 100, 'g', 6); };
    for (int i = 0; i < mark.elementCount(); ++i) {
        const QPainterPath::Element e = mark.elementAt(i);
        if (e.isCurveTo()) {
            // A curve element is followed by its two data elements, so reading ahead stays inside
            // the path. Moving i on by 2, with the loop's own step, passes all three; otherwise
            // the data elements would be written as lines.
            const QPainterPath::Element c2 = mark.elementAt(i + 1), to = mark.elementAt(i + 2);
            d += u"C%1 %2 %3 %4 %5 %6"_s.arg(number(e.x), number(e.y), number(c2.x), number(c2.y), number(to.x),
                                              number(to.y));
            i += 2;
        } else {
            // Only moves and lines arrive here. No Z is written, as filling closes each subpath by
            // itself.
            d += u"%1%2 %3"_s.arg(e.isMoveTo() ? u'M' : u'L').arg(number(e.x), number(e.y));
        }
    }
    // The other states have no class, so their dot depends on the fill colour alone.
    const QString gtkClass = state == GlyphState::earning    ? u" class=\"success\""_s
                             : state == GlyphState::needsYou ? u" class=\"error\""_s
                             : state == GlyphState::unplugged ? u" class=\"warning\""_s
                                                              : QString();
    // The drawing keeps the mark's 32-unit box and is shown at a nominal 16 pixels, half a pixel
    // to a unit. A file can hold only one fill for the dot, and that is the light scheme's.
    return u"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 32 32\">\n"
           "<style id=\"current-color-scheme\">.ColorScheme-Text{color:#232629;}</style>\n"
           "<path class=\"ColorScheme-Text\" fill=\"currentColor\" fill-rule=\"nonzero\" d=\"%1\"/>\n"
           "<circle%2 fill=\"%3\" cx=\"25.5\" cy=\"25.5\" r=\"3.1\"/>\n"
           "</svg>\n"_s.arg(d, gtkClass, TrayGlyph::dotColor(state, Qt::ColorScheme::Light).name());
}

class TrayRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stageGlyph_data()
    {
        QTest::addColumn<PopoverStage>("stage");
        QTest::addColumn<GlyphState>("glyph");
        // The row is named after the stage, so a failure says at once which stage got the wrong
        // glyph.
        const auto row = [](const char* name, PopoverStage stage, GlyphState glyph) {
            QTest::newRow(name) << stage << glyph;
        };
        row("notConfigured", PopoverStage::notConfigured, GlyphState::needsYou);
        row("offline", PopoverStage::offline, GlyphState::needsYou);
        row("authProblem", PopoverStage::authProblem, GlyphState::needsYou);
        row("needsAttention", PopoverStage::needsAttention, GlyphState::needsYou);
        row("startingUp", PopoverStage::startingUp, GlyphState::updating);
        row("downloadingModel", PopoverStage::downloadingModel, GlyphState::updating);
        row("modelReadying", PopoverStage::modelReadying, GlyphState::updating);
        row("updateInstalling", PopoverStage::updateInstalling, GlyphState::updating);
        // These two stages share a glyph, which is what lets the controller go from one to the
        // other without drawing again.
        row("lookingForWork", PopoverStage::lookingForWork, GlyphState::idle);
        row("betweenJobs", PopoverStage::betweenJobs, GlyphState::idle);
        row("earning", PopoverStage::earning, GlyphState::earning);
        // Waiting for power has a glyph of its own; the other waits and blocks below share notNow.
        row("waitingForACPower", PopoverStage::waitingForACPower, GlyphState::unplugged);
        row("waitingForIdle", PopoverStage::waitingForIdle, GlyphState::notNow);
        row("outsideSchedule", PopoverStage::outsideSchedule, GlyphState::notNow);
        row("pausedByUser", PopoverStage::pausedByUser, GlyphState::notNow);
        row("backgroundLimited", PopoverStage::backgroundLimited, GlyphState::notNow);
        row("videoCallBlocked", PopoverStage::videoCallBlocked, GlyphState::notNow);
        row("heavyAppBlocked", PopoverStage::heavyAppBlocked, GlyphState::notNow);
        row("coolingDown", PopoverStage::coolingDown, GlyphState::notNow);
    }
    void stageGlyph()
    {
        QFETCH(PopoverStage, stage);
        QFETCH(GlyphState, glyph);
        QCOMPARE(TrayGlyph::glyphState(stage), glyph);
    }

    void tokenize_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QStringList>("tokens");
        // Empty data gives an empty list, not a list holding one empty token.
        QTest::newRow("empty") << u""_s << QStringList{};
        // A command letter ends the number before it and is a token itself: in "12.75C1" the C
        // closes "12.75", and "1" starts anew.
        QTest::newRow("letters end numbers") << u"M3.25 12.75C1 2 3 4 5 6Z"_s
                                             << QStringList{u"M"_s, u"3.25"_s, u"12.75"_s, u"C"_s, u"1"_s, u"2"_s,
                                                            u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"Z"_s};
        // A run of separators counts as one, so the two blanks and the " ," produce no empty
        // tokens.
        QTest::newRow("commas and doubled blanks") << u"L1,2  3 ,4"_s
                                                   << QStringList{u"L"_s, u"1"_s, u"2"_s, u"3"_s, u"4"_s};
        // Nothing follows the last number to end it, so it has to be taken when the text runs out.
        QTest::newRow("number open at the end") << u"M1 2L30.5"_s
                                                << QStringList{u"M"_s, u"1"_s, u"2"_s, u"L"_s, u"30.5"_s};
        // Only M, L, C and Z are commands; anything else is part of a number.
        QTest::newRow("other letters") << u"M1x 2a"_s << QStringList{u"M"_s, u"1x"_s, u"2a"_s};
        // With no number open between them, neighbouring commands must not leave empty tokens.
        QTest::newRow("commands back to back") << u"ZZM"_s << QStringList{u"Z"_s, u"Z"_s, u"M"_s};
    }
    void tokenize()
    {
        QFETCH(QString, data);
        QFETCH(QStringList, tokens);
        QCOMPARE(TrayGlyph::tokenize(data), tokens);
    }

    void bezierPath_data()
    {
        // The scale of 2 doubles each coordinate: "C5 6 7 8 9 10" gives control points 10,12 and
        // 14,16 and the end 18,20. Z shows up as a line back to the start, because closing a
        // QPainterPath adds one when the current point lies elsewhere.
        QTest::addColumn<QString>("data");
        QTest::addColumn<QStringList>("expected");
        // Scale 2, y down.
        QTest::newRow("move, line, curve, close")
            << u"M1 2L3 4C5 6 7 8 9 10Z"_s
            << QStringList{u"M 2.00 4.00"_s, u"L 6.00 8.00"_s, u"C 10.00 12.00"_s, u"d 14.00 16.00"_s,
                           u"d 18.00 20.00"_s, u"L 2.00 4.00"_s};
        // Only the first pair moves. The command stays in force for the pairs after it, which then
        // count as lines, as in SVG path data.
        QTest::newRow("pairs after a move are lines")
            << u"M1 1 2 2 3 3"_s << QStringList{u"M 2.00 2.00"_s, u"L 4.00 4.00"_s, u"L 6.00 6.00"_s};
        // "1x" still takes up its place as the x, so the 2 remains the y: 0,4 after scaling, and
        // the pairs after it stay aligned.
        QTest::newRow("a non-number reads as 0") << u"M1x 2L3 4"_s
                                                 << QStringList{u"M 0.00 4.00"_s, u"L 6.00 8.00"_s};
        // A curve takes six numbers and only three are left. Nothing of it is drawn, while the
        // move before it stays.
        QTest::newRow("a curve without its points is dropped")
            << u"M1 1C2 2 3"_s << QStringList{u"M 2.00 2.00"_s};
        // Likewise, a line takes a pair, so the single 5 adds no element.
        QTest::newRow("a lone number is dropped") << u"M1 1L5"_s << QStringList{u"M 2.00 2.00"_s};
    }
    void bezierPath()
    {
        QFETCH(QString, data);
        QFETCH(QStringList, expected);
        QCOMPARE(elements(TrayGlyph::mirvoBezierPath(2, data)), expected);
    }

    // The mark as the tray reads it is the design system's mark: the same commands in the same box.
    void markCommandsMatchTheMark()
    {
        const QString& commands = mirvo::LogoMark::mirvoPathCommands();
        QVERIFY(!commands.isEmpty());
        // The grammar the tokenizer copes with: the four absolute commands, and unsigned numbers
        // with at most two decimals, separated by blanks. A sign, an exponent or a relative
        // command in the mark's data would be misread as part of a number, so it has to fail here.
        static const QRegularExpression allowed(u"^(?:[MLCZ]|\\d+(?:\\.\\d{1,2})?| )+$"_s);
        QVERIFY2(allowed.match(commands).hasMatch(), qPrintable(commands));
        const QPainterPath ours = TrayGlyph::mirvoBezierPath(1);
        const QPainterPath theirs = mirvo::LogoMark::mirvoPath();
        const QRectF a = ours.boundingRect(), b = theirs.boundingRect();
        // The tolerance leaves room for coordinates written with two decimals.
        QVERIFY2(std::abs(a.left() - b.left()) < 0.02 && std::abs(a.top() - b.top()) < 0.02
                     && std::abs(a.right() - b.right()) < 0.02 && std::abs(a.bottom() - b.bottom()) < 0.02,
                 qPrintable(u"%1,%2 %3x%4"_s.arg(a.x()).arg(a.y()).arg(a.width()).arg(a.height())));
        // Equal bounds could still hide a different shape, so inside and outside are compared at
        // 31 by 31 points. The half unit puts them in the middle of the grid's cells, from 1.5 to
        // 31.5.
        for (int x = 1; x < 32; ++x) {
            for (int y = 1; y < 32; ++y) {
                const QPointF p(x + 0.5, y + 0.5);
                QVERIFY2(ours.contains(p) == theirs.contains(p), qPrintable(u"%1,%2"_s.arg(p.x()).arg(p.y())));
            }
        }
        // Room for the dot: the mark keeps clear of the dot's own disc.
        QVERIFY(!ours.intersects(QRectF(25.5 - 2, 25.5 - 2, 4, 4)));
    }

    void dotAndMarkColours_data()
    {
        QTest::addColumn<int>("pixels");
        QTest::addColumn<Qt::ColorScheme>("scheme");
        // One row for each size and scheme, so a failure names the pair, such as "22 dark".
        for (const int pixels : TrayGlyph::iconSizes) {
            for (const auto scheme : {Qt::ColorScheme::Light, Qt::ColorScheme::Dark}) {
                QTest::addRow("%d %s", pixels, scheme == Qt::ColorScheme::Dark ? "dark" : "light")
                    << pixels << scheme;
            }
        }
    }
    void dotAndMarkColours()
    {
        QFETCH(int, pixels);
        QFETCH(Qt::ColorScheme, scheme);
        const qreal s = pixels / 32.0;
        // Truncating picks the pixel that contains the point: at 22 pixels a unit is 0.6875, so
        // 25.5 units is 17.53 and the pixel is 17; at 44 it is 35.
        const QPoint dotCentre(int(25.5 * s), int(25.5 * s));
        // The middle of the second bar, which reaches from 8.75 to 12.25 across.
        const QPoint markPoint(int(10.5 * s), int(16 * s));
        // The mark's colour depends on the scheme alone, while the dot's follows the state too.
        // The corner must stay transparent, or the icon would sit on the panel as a square.
        for (const GlyphState state : mirvo::allCases<GlyphState>()) {
            const QImage image = TrayGlyph::renderGlyph(state, scheme, pixels);
            QCOMPARE(image.size(), QSize(pixels, pixels));
            QCOMPARE(image.pixelColor(dotCentre), TrayGlyph::dotColor(state, scheme));
            QCOMPARE(image.pixelColor(markPoint), TrayGlyph::labelColor(scheme));
            QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        }
        const QColor notNow = TrayGlyph::dotColor(GlyphState::notNow, scheme);
        // QColor::rgb() puts an opaque alpha in the top byte, which the mask takes off, as the
        // token holds only the three channels.
        QCOMPARE(notNow.rgb() & 0xFFFFFF, mirvo::StatusColorHex::notNow(scheme));
        // Checked in the rows of both schemes, so this green is the same in light and dark.
        QCOMPARE(TrayGlyph::dotColor(GlyphState::earning, scheme), QColor(0x19, 0xC2, 0x7A));
    }

    void schemesAndIcon()
    {
        // An unknown scheme has no colours of its own and takes the light ones.
        QCOMPARE(TrayGlyph::appearanceStop(Qt::ColorScheme::Unknown), Qt::ColorScheme::Light);
        QVERIFY(TrayGlyph::dotColor(GlyphState::notNow, Qt::ColorScheme::Light)
                != TrayGlyph::dotColor(GlyphState::notNow, Qt::ColorScheme::Dark));
        QVERIFY(TrayGlyph::labelColor(Qt::ColorScheme::Light) != TrayGlyph::labelColor(Qt::ColorScheme::Dark));
        const QIcon icon = TrayGlyph::glyphIcon(GlyphState::idle, Qt::ColorScheme::Dark);
        // The larger picture is exactly twice the smaller, for screens that draw at double
        // density.
        QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(22, 22), QSize(44, 44)}));
    }

    // The symbolic icon of each state, installed with the application for hosts that recolour themed
    // icons, draws the glyph: its shapes cover the same pixels, and its dot has the state's colour.
    void symbolicIconsDrawTheGlyph_data()
    {
        QTest::addColumn<GlyphState>("state");
        for (const GlyphState state : mirvo::allCases<GlyphState>())
            QTest::addRow("%s", mirvo::rawValue(state).data()) << state;
    }
    void symbolicIconsDrawTheGlyph()
    {
        QFETCH(GlyphState, state);
        const QString name = TrayGlyph::symbolicIconName(state);
        QVERIFY(name.endsWith(u"-symbolic"_s));
        // The path is relative to a data folder, the layout in which icon themes are looked up.
        QCOMPARE(TrayGlyph::symbolicIconPath(state), u"icons/hicolor/scalable/status/"_s + name + u".svg"_s);
        // MIRVO_RENDER_OUT=dir writes the icons as this test expects them.
        if (const QString out = qEnvironmentVariable("MIRVO_RENDER_OUT"); !out.isEmpty()) {
            // The folder must exist already, as opening a file does not create it. This runs
            // before the comparison, so the expected icons are written even when the shipped ones
            // are wrong or absent.
            QFile written(out + u'/' + name + u".svg"_s);
            QVERIFY(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
            written.write(symbolicSvg(state).toUtf8());
        }
        const QString file = qEnvironmentVariable("MIRVO_SOURCE_DIR") + u"/resources/icons/"_s + name + u".svg"_s;
        // The icon is read from the source tree. Without MIRVO_SOURCE_DIR the path starts at the
        // root folder, and the check below fails with that path in its message.
        QSvgRenderer svg(file);
        QVERIFY2(svg.isValid(), qPrintable(file));

        constexpr int pixels = 44;
        QImage drawn(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it is cleared before anything is drawn or
        // compared.
        drawn.fill(Qt::transparent);
        {
            // The painter lives in a block of its own, so it has finished with the image before
            // the pixels are read.
            QPainter painter(&drawn);
            svg.render(&painter, QRectF(0, 0, pixels, pixels));
        }
        QImage expected(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            const qreal s = pixels / mirvo::LogoMark::gridSize;
            // Only alpha is compared below, so a plain black does for both shapes; the dot's
            // colour is checked apart.
            painter.fillPath(symbolicMark(s), Qt::black);
            painter.fillPath(symbolicDot(s), Qt::black);
        }
        // Two ways of drawing round edges differently, so a pixel counts only when its alpha is
        // off by more than half the range. An edge at 100 against 160 passes; a filled pixel
        // against an empty one counts.
        int differing = 0;
        for (int y = 0; y < pixels; ++y) {
            for (int x = 0; x < pixels; ++x)
                differing += std::abs(qAlpha(drawn.pixel(x, y)) - qAlpha(expected.pixel(x, y))) > 128;
        }
        // Saved before the verdict, so the picture is there for an icon that fails.
        if (const QString out = qEnvironmentVariable("MIRVO_RENDER_OUT"); !out.isEmpty())
            drawn.save(out + u'/' + name + u".png"_s);
        // Of the 1936 pixels, 8 may differ: enough for stray edge pixels, too few for a missing
        // bar or dot.
        QVERIFY2(differing <= 8, qPrintable(u"%1 pixels differ"_s.arg(differing)));
        // Always the light colour, because the file has a single fill whatever the panel. The
        // pixel is 35, 35, the dot's middle.
        QCOMPARE(drawn.pixelColor(int(25.5 * pixels / 32), int(25.5 * pixels / 32)),
                 TrayGlyph::dotColor(state, Qt::ColorScheme::Light));
    }

    // With a themed name the icon names it (what Qt's StatusNotifierItem sends as IconName) and keeps the
    // pixmaps (IconPixmap) for hosts that do not find it; without one it has no name.
    void glyphIconCarriesTheThemedName()
    {
        const TrayGlyph::Panel panel{.scheme = Qt::ColorScheme::Dark, .foreground = std::nullopt};
        const QIcon named = TrayGlyph::glyphIcon(GlyphState::earning, panel, u"mirvo-tray-earning-symbolic"_s);
        QCOMPARE(named.name(), u"mirvo-tray-earning-symbolic"_s);
        QCOMPARE(named.availableSizes(), (QList<QSize>{QSize(22, 22), QSize(44, 44)}));
        // Images of different formats do not compare equal, and a pixmap may come back in another
        // one, so it is converted first.
        QCOMPARE(named.pixmap(QSize(44, 44)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 TrayGlyph::renderGlyph(GlyphState::earning, panel, 44));
        QCOMPARE(TrayGlyph::glyphIcon(GlyphState::earning, panel).name(), QString());
    }

    void panelScheme_data()
    {
        QTest::addColumn<Qt::ColorScheme>("desktop");
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<Qt::ColorScheme>("panel");
        // The top bar counts as dark although the desktop says light.
        QTest::newRow("GNOME, light desktop") << Qt::ColorScheme::Light << u"GNOME"_s << Qt::ColorScheme::Dark;
        // The value is a list separated by colons, and an entry after the first must be recognised
        // too.
        QTest::newRow("Ubuntu's GNOME") << Qt::ColorScheme::Light << u"ubuntu:GNOME"_s << Qt::ColorScheme::Dark;
        QTest::newRow("Cinnamon") << Qt::ColorScheme::Unknown << u"X-Cinnamon"_s << Qt::ColorScheme::Dark;
        QTest::newRow("KDE follows the desktop, light") << Qt::ColorScheme::Light << u"KDE"_s << Qt::ColorScheme::Light;
        QTest::newRow("KDE follows the desktop, dark") << Qt::ColorScheme::Dark << u"KDE"_s << Qt::ColorScheme::Dark;
        // With nothing to go by, the answer is light. panelFor() differs here: it leaves the
        // brightness open.
        QTest::newRow("unknown desktop, unknown scheme") << Qt::ColorScheme::Unknown << QString() << Qt::ColorScheme::Light;
    }
    void panelScheme()
    {
        QFETCH(Qt::ColorScheme, desktop);
        QFETCH(QString, currentDesktop);
        QFETCH(Qt::ColorScheme, panel);
        QCOMPARE(TrayGlyph::panelScheme(desktop, currentDesktop), panel);
    }

    void panelFor_data()
    {
        using Panel = TrayGlyph::Panel;
        QTest::addColumn<Qt::ColorScheme>("desktop");
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<std::optional<QColor>>("trayForeground");
        QTest::addColumn<Panel>("panel");
        // These are the colours the tray wants its icons in, not the panel's own: a light icon
        // colour means a dark panel, and a dark one a light panel.
        const QColor white(0xF0, 0xF0, 0xF0), black(0x20, 0x20, 0x20);
        QTest::newRow("the tray's light icon colour: a dark panel, whatever the desktop")
            << Qt::ColorScheme::Light << u"GNOME"_s << std::optional(white)
            << Panel{Qt::ColorScheme::Dark, white};
        // The tray's word outranks the desktop's: the scheme is dark, yet the result is a light
        // panel.
        QTest::newRow("the tray's dark icon colour") << Qt::ColorScheme::Dark << u"XFCE"_s << std::optional(black)
                                                     << Panel{Qt::ColorScheme::Light, black};
        // Without a colour from the tray the desktop's name decides, and the foreground stays
        // empty.
        QTest::newRow("GNOME's dark top bar") << Qt::ColorScheme::Light << u"ubuntu:GNOME"_s
                                              << std::optional<QColor>() << Panel{Qt::ColorScheme::Dark, {}};
        QTest::newRow("a dark desktop") << Qt::ColorScheme::Dark << u"KDE"_s << std::optional<QColor>()
                                        << Panel{Qt::ColorScheme::Dark, {}};
        QTest::newRow("a light desktop may keep a dark panel") << Qt::ColorScheme::Light << u"XFCE"_s
                                                               << std::optional<QColor>() << Panel{};
        // Nothing known ends in the same default Panel as the light XFCE desktop above, not in a
        // light one.
        QTest::newRow("nothing known") << Qt::ColorScheme::Unknown << QString() << std::optional<QColor>() << Panel{};
    }
    void panelFor()
    {
        QFETCH(Qt::ColorScheme, desktop);
        QFETCH(QString, currentDesktop);
        QFETCH(std::optional<QColor>, trayForeground);
        QFETCH(TrayGlyph::Panel, panel);
        QVERIFY(TrayGlyph::panelFor(desktop, currentDesktop, trayForeground) == panel);
    }

    void trayColoursProperty()
    {
        // Foreground, error, warning, success; 16 bits a channel.
        const std::array<std::uint32_t, 12> colours{0xFFFF, 0x8000, 0x0000, 0xFFFF, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0xFFFF, 0};
        // Each channel comes down from 16 bits to 8: 0xFFFF gives 255 and 0x8000 gives 128. The
        // nine values after the first colour have no say in the result.
        QCOMPARE(TrayGlyph::trayForegroundFromProperty(colours), std::optional(QColor(255, 128, 0)));
        // Two values do not make up a colour's three channels, so there is no foreground.
        QVERIFY(!TrayGlyph::trayForegroundFromProperty(std::span(colours).first(2)));
        const std::array<std::uint32_t, 3> outOfRange{0x1FFFF, 0, 0};
        // Three values are enough, and one beyond 16 bits still gives a valid colour with full
        // red.
        QCOMPARE(TrayGlyph::trayForegroundFromProperty(outOfRange), std::optional(QColor(255, 0, 0)));
    }

    // At the panel's size the glyph's body stands out from the panel (3:1, as graphics need): the fill where it
    // contrasts, else the solid outline around it, whatever the desktop told of the panel or left unknown.
    void glyphReadsOnThePanel_data()
    {
        using Panel = TrayGlyph::Panel;
        QTest::addColumn<Panel>("panel");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("byOutline");
        const QColor dark(0x1E, 0x1E, 0x1E), light(0xF2, 0xF2, 0xF2), grey(0x80, 0x80, 0x80);
        // A light desktop with no colour from the tray: the brightness stays open, so the same
        // glyph has to read on all three backgrounds below.
        const Panel unknown = TrayGlyph::panelFor(Qt::ColorScheme::Light, u"XFCE", std::nullopt);
        // The last column says which part has to stand out: the light fill on the dark panel, the
        // dark outline on the light and grey ones.
        QTest::newRow("not known, dark panel") << unknown << dark << false;
        QTest::newRow("not known, light panel") << unknown << light << true;
        // Mid grey is the hard case. Its luminance is about 0.22, so a black outline could reach
        // at most about 5.3, and a softer one soon drops below 3.
        QTest::newRow("not known, grey panel") << unknown << grey << true;
        QTest::newRow("the tray's colour, dark panel")
            << TrayGlyph::panelFor(Qt::ColorScheme::Light, u"XFCE", QColor(0xEE, 0xEE, 0xEE)) << dark << false;
        QTest::newRow("the tray's colour, light panel")
            << TrayGlyph::panelFor(Qt::ColorScheme::Dark, u"XFCE", QColor(0x22, 0x22, 0x22)) << light << false;
        QTest::newRow("GNOME's top bar") << TrayGlyph::panelFor(Qt::ColorScheme::Light, u"GNOME", std::nullopt)
                                         << QColor(Qt::black) << false;
        QTest::newRow("a dark desktop's panel") << TrayGlyph::panelFor(Qt::ColorScheme::Dark, u"KDE", std::nullopt)
                                                << dark << false;
    }
    void glyphReadsOnThePanel()
    {
        QFETCH(TrayGlyph::Panel, panel);
        QFETCH(QColor, background);
        QFETCH(bool, byOutline);
        // The smaller of the icon's sizes, where the outline has the fewest pixels to show in.
        constexpr int pixels = 22;
        QImage onPanel(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        onPanel.fill(background);
        {
            // Painted over an opaque background, so half-transparent pixels are measured as they
            // would look on the panel.
            QPainter painter(&onPanel);
            painter.drawImage(0, 0, TrayGlyph::renderGlyph(GlyphState::idle, panel, pixels));
        }
        // MIRVO_RENDER_OUT=dir keeps the picture for a look.
        if (const QString out = qEnvironmentVariable("MIRVO_RENDER_OUT"); !out.isEmpty())
            onPanel.save(out + u"/glyph-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') + u".png"_s);
        // Across the second bar (8.75 to 12.25 units, 6.0 to 8.4 px): its middle, and the pixel just
        // left of it, which only an outline at least a pixel wide covers whole.
        const qreal s = pixels / 32.0;
        // At 0.6875 pixels to a unit the middle is pixel 7, 11. The bar starts at 6.02, so the
        // pixel beside it is 5, 11, one whole pixel clear of the fill.
        const QPoint middle(int(10.5 * s), int(16 * s)), outside(int(8.75 * s) - 1, int(16 * s));
        const double measured = contrast(onPanel.pixelColor(byOutline ? outside : middle), background);
        // The measured ratio goes into the message, which shows how far a failing colour is from
        // 3.
        QVERIFY2(measured >= 3.0, qPrintable(QString::number(measured, 'f', 2)));
    }

    // A glyph drawn for one brightness still shows on a panel of the other: its halo stands out.
    void glyphReadsOnEitherPanel_data()
    {
        QTest::addColumn<Qt::ColorScheme>("scheme");
        QTest::addColumn<QColor>("panel");
        // The panel is the opposite of what the scheme assumes, so the fill alone would hardly
        // show.
        QTest::newRow("light glyph on a black panel") << Qt::ColorScheme::Light << QColor(Qt::black);
        QTest::newRow("dark glyph on a white panel") << Qt::ColorScheme::Dark << QColor(Qt::white);
    }
    void glyphReadsOnEitherPanel()
    {
        QFETCH(Qt::ColorScheme, scheme);
        QFETCH(QColor, panel);
        QImage onPanel(44, 44, QImage::Format_ARGB32_Premultiplied);
        onPanel.fill(panel);
        {
            QPainter painter(&onPanel);
            painter.drawImage(0, 0, TrayGlyph::renderGlyph(GlyphState::idle, scheme, 44));
        }
        // The strongest contrast against the panel over the mark's area, the dot left out.
        int strongest = 0;
        // Pixels 2 to 29 end at 30, which is 21.8 units at 44 pixels. The dot starts at 25.5 - 3.1
        // = 22.4 units, so its colour cannot make up for a missing halo.
        for (int y = 2; y < 30; ++y) {
            for (int x = 2; x < 30; ++x)
                strongest = std::max(strongest, std::abs(onPanel.pixelColor(x, y).lightness() - panel.lightness()));
        }
        // Lightness runs from 0 to 255, so some pixel must differ from the panel by nearly half
        // the range.
        QVERIFY2(strongest > 120, qPrintable(QString::number(strongest)));
    }

    void placement_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QPoint>("topLeft");
        // A 360 × 600 window on a 1920 × 1080 screen whose panel leaves 0..1052 free at the bottom.
        QTest::newRow("icon in a top panel") << QRect(1800, 0, 24, 24) << QPoint(1560, 30);
        // The middle is 1000 + 24 / 2 = 1012, less half the width of 360 gives 832. Below the icon
        // there is no room, so the window goes above it with a gap of 6: 1056 - 6 - 600 = 450.
        // QRect::center() would give 1011 and shift the result by one.
        QTest::newRow("icon in a bottom panel") << QRect(1000, 1056, 24, 24) << QPoint(832, 450);
        // An empty rectangle stands for the cursor: 300 - 180 = 120 across, and 200 + 6 = 206
        // down, as there is room below.
        QTest::newRow("cursor in the middle") << QRect(QPoint(300, 200), QSize(0, 0)) << QPoint(120, 206);
        // 5 - 180 is left of the screen and becomes 0. Below, the window would end at 1506, beyond
        // 1052, so it goes above: 900 - 6 - 600 = 294.
        QTest::newRow("cursor at the left edge") << QRect(QPoint(5, 900), QSize(0, 0)) << QPoint(0, 294);
        // Both directions are brought back into the free area: 3012 - 180 = 2832 becomes 1920 -
        // 360 = 1560, and -50 + 24 + 6 = -20 becomes 0.
        QTest::newRow("anchor beyond the screen") << QRect(3000, -50, 24, 24) << QPoint(1560, 0);
    }
    void placement()
    {
        QFETCH(QRect, anchor);
        QFETCH(QPoint, topLeft);
        QCOMPARE(mirvo::tray::PopoverWindow::placement(anchor, QSize(360, 600), QRect(0, 0, 1920, 1052)), topLeft);
    }
};

} // namespace

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included after it.
MIRVO_TEST_GUI_MAIN(TrayRulesTest)
#include "tst_trayrules.moc"
