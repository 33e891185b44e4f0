/*
 * Checks the path-data code at three levels: the number scanner, the parser that turns text into
 * absolute commands, and the conversion of those commands to a QPainterPath. Parsed commands are
 * written back as text rounded to four decimals, so a row compares two readable strings. Arcs come
 * out as cubics; the arc cases count the curves, compare end points and use the centre form from
 * svgArcToCenter to check the geometry.
 */
#include "ui/design/SvgPath.h"

#include "TestMain.h"

#include <QPainterPath>
#include <QRegularExpression>

#include <cmath>
#include <numbers>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

QString number(double v)
{
    // Adding 0.0 turns a negative zero into a plain one: -0.00001 rounds to -0, which would
    // otherwise print with a minus sign.
    QString text = QString::number(std::round(v * 1e4) / 1e4 + 0.0, 'f', 4);
    // The fixed four decimals guarantee a point, which stops the loop before it eats whole digits:
    // "10.0000" becomes "10." and then "10".
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

QString point(QPointF p)
{
    return number(p.x()) + u',' + number(p.y());
}

// "M10,20 L30,40 C1,2 3,4 5,6 Q1,2 3,4 Z", to four decimals.
QString text(const QList<SvgCommand>& commands)
{
    QStringList parts;
    for (const SvgCommand& c : commands) {
        switch (c.kind) {
        case SvgCommand::Kind::move: parts.append(u'M' + point(c.to)); break;
        case SvgCommand::Kind::line: parts.append(u'L' + point(c.to)); break;
        case SvgCommand::Kind::cubic: parts.append(u'C' + point(c.c1) + u' ' + point(c.c2) + u' ' + point(c.to)); break;
        case SvgCommand::Kind::quadratic: parts.append(u'Q' + point(c.c1) + u' ' + point(c.to)); break;
        case SvgCommand::Kind::close: parts.append(u"Z"_s); break;
        }
    }
    return parts.join(u' ');
}

// The command letters only: "MCCZ".
QString kinds(const QList<SvgCommand>& commands)
{
    // Works because the fixed notation of number() puts no letters into the text, so what is left
    // comes from the commands alone.
    return text(commands).remove(QRegularExpression(u"[^MLCQZ]"_s));
}

QList<double> numbers(const QString& input)
{
    SVGScanner scanner(input);
    QList<double> result;
    // Ends at the first miss and drops the rest of the input, so a list may be shorter than the
    // text suggests: ". 5" gives no numbers.
    while (const std::optional<double> n = scanner.nextNumber())
        result.append(*n);
    return result;
}

class TestSvgPath : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commands_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* data, const char* expected) {
            QTest::newRow(data) << QString::fromUtf8(data) << QString::fromUtf8(expected);
        };
        row("", "");
        row("M10 20 30 40", "M10,20 L30,40");
        // A relative first move counts from the origin. The pair after it becomes a relative line:
        // 1 + 2 = 3 on both axes.
        row("m1 1 2 2", "M1,1 L3,3");
        // Numbers before any command letter are read as an absolute move, then as lines.
        row("10 20 30 40", "M10,20 L30,40");
        row("M12 17h.01", "M12,17 L12.01,17");
        // A minus sign separates numbers: 21.73 - 8 = 13.73 and 18 - 14 = 4.
        row("m21.73 18-8-14", "M21.73,18 L13.73,4");
        row("M1 1h2v3H0V0", "M1,1 L3,1 L3,4 L0,4 L0,0");
        row("M0 0C1 1 2 2 3 3 4 4 5 5 6 6", "M0,0 C1,1 2,2 3,3 C4,4 5,5 6,6");
        // All pairs of a relative curve count from the curve's start, not from the pair before.
        // The s then mirrors the control point (3,3) about (4,4), which gives (5,5).
        row("M1 1c1 1 2 2 3 3s1 1 2 2", "M1,1 C2,2 3,3 4,4 C5,5 5,5 6,6");
        // With no cubic before it, S has nothing to mirror and uses the current point (2,2) as its
        // first control point.
        row("M0 0L2 2S4 4 6 6", "M0,0 L2,2 C2,2 4,4 6,6");
        // The mirrored control point is 2 * (4,4) - (2,3) = (6,5).
        row("M0 0C1 1 2 3 4 4S7 7 8 8", "M0,0 C1,1 2,3 4,4 C6,5 7,7 8,8");
        row("M0 0Q1 2 3 4q1 1 2 2", "M0,0 Q1,2 3,4 Q4,5 5,6");
        // Z moves the current point back to the start of the subpath, so the relative line runs
        // from (2,3) and not from (5,3).
        row("M2 3L5 3Z l1 1", "M2,3 L5,3 Z L3,4");
        row("M1 2 L3", "M1,2");
        // The stray sign ends the parse, so the valid line after it is lost too. An unknown
        // letter, as in the k row below, is passed over instead.
        row("M1 2 # L3 4", "M1,2");
        // A command short of numbers leaves the last control point on the current point.
        row("M0 0C1 1 2 2 3 3C4S5 5 6 6", "M0,0 C1,1 2,2 3,3 C3,3 5,5 6,6");
        row("M1 1 k L2 2", "M1,1 L2,2");
        row("M1,1\n\tL2,2\r\n", "M1,1 L2,2");
        // Radii of 0 or below draw a line; an arc to its own start draws nothing.
        row("M1 1A0 5 0 0 1 10 10", "M1,1 L10,10");
        row("M1 1A-2 5 0 0 1 10 10", "M1,1 L10,10");
        row("M3 4A5 5 0 0 1 3 4L6 8", "M3,4 L6,8");
        // Radii too short for the chord grow to 5: a half circle about (5, 0) in two cubics.
        row("M0 0A1 1 0 0 1 10 0", "M0,0 C0,-2.7429 2.2571,-5 5,-5 C7.7429,-5 10,-2.7429 10,0");
        // Steps that read nothing end the parse instead of repeating for ever.
        row("M1 1L2 2Z 5", "M1,1 L2,2 Z");
        row("M1 1x 1 2", "M1,1");
        row("M1 2 -", "M1,2");
        row("M1 2 L3 4 .", "M1,2 L3,4");
    }
    void commands()
    {
        QFETCH(QString, data);
        QFETCH(QString, expected);
        QCOMPARE(text(parseSVG(data)), expected);
    }

    // One cubic covers at most 90 degrees, so the count is the sweep divided by 90, rounded up.
    // The half and three-quarter rows lie exactly on a boundary, where a sweep computed slightly
    // too large would add a curve.
    void arcsBecomeQuarterTurns_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<int>("cubics");
        QTest::addColumn<QString>("end");
        QTest::newRow("quarter") << u"M0 0A10 10 0 0 1 10 10"_s << 1 << u"10,10"_s;
        QTest::newRow("less than a quarter") << u"M0 0A10 10 0 0 0 5 1"_s << 1 << u"5,1"_s;
        QTest::newRow("half") << u"M0 0A5 5 0 0 1 10 0"_s << 2 << u"10,0"_s;
        QTest::newRow("three quarters") << u"M0 0A10 10 0 1 1 10 10"_s << 3 << u"10,10"_s;
        QTest::newRow("nearly a full turn") << u"M0 0A50 50 0 1 1 0.01 0"_s << 4 << u"0.01,0"_s;
    }
    void arcsBecomeQuarterTurns()
    {
        QFETCH(QString, data);
        QFETCH(int, cubics);
        QFETCH(QString, end);
        const QList<SvgCommand> commands = parseSVG(data);
        QCOMPARE(kinds(commands), u"M"_s + QString(cubics, u'C'));
        QCOMPARE(point(commands.back().to), end);
    }

    // Every curve of a turned ellipse's arc ends on that ellipse.
    void aTurnedEllipse()
    {
        const QList<SvgCommand> commands = parseSVG(u"M0 0A8 4 30 1 0 6 2");
        const SvgArc arc = svgArcToCenter(0, 0, 6, 2, 8, 4, 30, true, false);
        QVERIFY(arc.dTheta < -std::numbers::pi); // the large way round, counterclockwise
        QCOMPARE(commands.size(), 1 + qsizetype(std::ceil(-arc.dTheta / (std::numbers::pi / 2))));
        const double phi = 30 * std::numbers::pi / 180;
        for (const SvgCommand& c : commands.sliced(1)) {
            const double dx = c.to.x() - arc.cx;
            const double dy = c.to.y() - arc.cy;
            // Turns the point back by 30 degrees and divides by the radii, which maps the ellipse
            // to the unit circle; a point on it has length 1. The radii come from arc because
            // svgArcToCenter may have enlarged them.
            const double u = (std::cos(phi) * dx + std::sin(phi) * dy) / arc.rx;
            const double v = (-std::sin(phi) * dx + std::cos(phi) * dy) / arc.ry;
            QCOMPARE(std::hypot(u, v), 1.0);
        }
        QCOMPARE(point(commands.back().to), u"6,2"_s);
    }

    void theMoon()
    {
        // One A repeated: the second arc starts where the first ends; Z closes at the start.
        const QList<SvgCommand> moon = parseSVG(u"M12 3a6 6 0 0 0 9 9 9 9 0 1 1-9-9Z");
        // The first chord, 9 * sqrt(2) = 12.73, is longer than the diameter 12, so the radii grow
        // and the arc is a half turn: two cubics. The second, with radius 9 and the large flag, is
        // three quarters: three cubics.
        QCOMPARE(kinds(moon), u"MCCCCCZ"_s);
        QCOMPARE(point(moon[2].to), u"21,12"_s);
        QCOMPARE(point(moon[5].to), u"12,3"_s);
        // A close command carries the start of its subpath as its end point.
        QCOMPARE(point(moon[6].to), u"12,3"_s);
        QCOMPARE(svgPainterPath(moon).currentPosition(), QPointF(12, 3));
    }

    void flagsAreNumbers()
    {
        // Flags need separating: "a.5.5 0 0 1 0-.962" is rx .5, ry .5, 0°, large 0, sweep 1, to (0, -.962).
        QCOMPARE(numbers(u".5.5 0 0 1 0-.962"_s), (QList<double>{0.5, 0.5, 0, 0, 1, 0, -0.962}));
        const QList<SvgCommand> arc = parseSVG(u"M1 1a.5.5 0 0 1 0-.962");
        QCOMPARE(kinds(arc), u"MCC"_s); // about 148°
        QCOMPARE(point(arc.back().to), u"1,0.038"_s);
        const SvgArc center = svgArcToCenter(1, 1, 1, 0.038, 0.5, 0.5, 0, false, true);
        // The chord of 0.962 fits within the diameter of 1, so the radius is not enlarged.
        QCOMPARE(center.rx, 0.5);
        QVERIFY(center.dTheta > std::numbers::pi / 2 && center.dTheta < std::numbers::pi);
        // Flags written together read as one number.
        QCOMPARE(numbers(u"0 011"_s), (QList<double>{0, 11}));
    }

    void halfCircleCentre()
    {
        // The chord of 10 needs radii of 5, which puts the centre at its middle. The start lies
        // left of the centre, hence the angle pi, and the set sweep flag makes the turn positive.
        const SvgArc arc = svgArcToCenter(0, 0, 10, 0, 1, 1, 0, false, true);
        QCOMPARE(arc.cx, 5.0);
        QCOMPARE(arc.cy, 0.0);
        QCOMPARE(arc.rx, 5.0);
        QCOMPARE(arc.ry, 5.0);
        QCOMPARE(arc.theta1, std::numbers::pi);
        QCOMPARE(arc.dTheta, std::numbers::pi);
    }

    void numberGrammar_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QList<double>>("expected");
        QTest::newRow("0.5.5") << u"0.5.5"_s << QList<double>{0.5, 0.5};
        QTest::newRow("2-3") << u"2-3"_s << QList<double>{2, -3};
        QTest::newRow(".5.5") << u".5.5"_s << QList<double>{0.5, 0.5};
        QTest::newRow("5.") << u"5."_s << QList<double>{5};
        QTest::newRow("1e-2") << u"1e-2"_s << QList<double>{0.01};
        QTest::newRow("1E+3") << u"1E+3"_s << QList<double>{1000};
        // An exponent without digits spoils the value but not the token: it is consumed and counts
        // as 0, where a lone sign gives no number at all.
        QTest::newRow("1e") << u"1e"_s << QList<double>{0};
        QTest::newRow("+4 -.5") << u"+4 -.5"_s << QList<double>{4, -0.5};
        QTest::newRow("separators") << u" 1,2\n\t3\r4"_s << QList<double>{1, 2, 3, 4};
        // Such a digit is accepted as part of a number, yet its value comes out as 0.
        QTest::newRow("a digit beyond 0-9") << u"\u0663 7"_s << QList<double>{0, 7};
        QTest::newRow("sign alone") << u"-"_s << QList<double>{};
        QTest::newRow("point alone") << u". 5"_s << QList<double>{};
        QTest::newRow("letter") << u"e5"_s << QList<double>{};
    }
    void numberGrammar()
    {
        QFETCH(QString, input);
        QFETCH(QList<double>, expected);
        QCOMPARE(numbers(input), expected);
    }

    void scannerDoesNotMoveOnAMiss()
    {
        SVGScanner scanner(u"  -x"_s);
        // hasNumber only looks ahead, and a sign is enough for it. A true answer therefore does
        // not promise that nextNumber returns a value.
        QVERIFY(scanner.hasNumber());
        QCOMPARE(scanner.position(), 0);
        QCOMPARE(scanner.nextNumber(), std::nullopt);
        QCOMPARE(scanner.position(), 2); // past the separators, before the sign
        // nextNumber does pass over line breaks, as the separators row of numberGrammar shows, so
        // the two differ here.
        QVERIFY(!SVGScanner(u"\n5"_s).hasNumber()); // line breaks are not skipped here
        QVERIFY(SVGScanner(u" ,\t5"_s).hasNumber());
        QVERIFY(!SVGScanner(QString()).hasNumber());
    }

    // QPainterPath drops what the command list keeps: a second move, a zero-length line.
    void thePainterPath()
    {
        const QList<SvgCommand> commands = parseSVG(u"M0 0M5 5L5 5L8 5");
        QCOMPARE(text(commands), u"M0,0 M5,5 L5,5 L8,5"_s);
        const QPainterPath path = svgPainterPath(commands);
        // QPainterPath starts with the odd-even rule, so the conversion has to set this one
        // itself.
        QCOMPARE(path.fillRule(), Qt::WindingFill);
        // The second move replaces the first, so the path begins at (5,5).
        QCOMPARE(path.elementAt(0).x, 5.0);
        QCOMPARE(path.currentPosition(), QPointF(8, 5));
    }
};

} // namespace

MIRVO_TEST_MAIN(TestSvgPath)
#include "tst_svgpath.moc"
