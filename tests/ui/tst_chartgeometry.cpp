/*
 * Checks the coordinates, tick texts and projections computed for an earnings area chart, a
 * stacked usage chart and a hatch pattern, without painting anything. Each test builds chart data,
 * passes it with a fixed size to a static function such as make, and compares the returned
 * geometry with numbers worked out by hand from the insets. Small helpers at the top build the
 * input and repeat the value-to-y formula. Slots ending in _data fill a table, and Qt Test runs
 * the slot of the same base name once per row. The tests share no chart state; the one that
 * changes the default locale puts it back.
 */
#include "ui/design/ChartGeometry.h"

#include "TestMain.h"

#include <QLocale>
#include <QScopeGuard>

#include <cmath>
#include <limits>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Serves both as a bad input and as the "no projection expected" mark in the projectedValue table,
// so expected values must be tested with std::isnan, as NaN does not equal itself.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// 400 × 200: the area chart's plot is 346 × 168 from (44, 10), baseline 178.
const QSizeF chartSize(400, 200);

// The points carry no label, so charts built this way get no bottom labels unless a test sets them
// afterwards.
QList<EarningsPoint> series(std::initializer_list<double> values)
{
    QList<EarningsPoint> points;
    for (double v : values)
        points.append({.v = v});
    return points;
}

// The index is passed on unchecked, so that rows can try -1 or an index past the last point.
AreaChartData projecting(std::initializer_list<double> values, int index, double progress)
{
    return {.data = series(values), .projectionIndex = index, .projectionProgress = progress};
}

// Comparing the whole list at once also checks the number of labels and their order.
QStringList texts(const QList<ChartText>& labels)
{
    QStringList result;
    for (const ChartText& label : labels)
        result.append(label.text);
    return result;
}

// Expected y in the 400 × 200 chart: v = top gives 10, v = 0 gives the baseline 178, and a
// negative v gives more than 178. With top 23, the value 10 lands at 10 + 168 * 13 / 23, about
// 104.96.
qreal areaY(double v, double top)
{
    return 10 + 168 * (1 - v / top);
}

class TestChartGeometry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anEmptyChart()
    {
        const AreaChartGeometry g = AreaChartGeometry::make({}, chartSize);
        QVERIFY(g.hasPlot);
        // The scale never shrinks below an amount of 1: no data gives 1 * 1.15, the same top as a
        // largest value of 0.5 or 1 in the next test.
        QCOMPARE(g.top, 1.15);
        // One precision down the axis, not "$1.1" above "$0.86".
        QCOMPARE(texts(g.tickLabels), (QStringList{u"$1.15"_s, u"$0.86"_s, u"$0.57"_s, u"$0.29"_s, u"$0.00"_s}));
        QCOMPARE(g.gridLines.front(), QLineF(44, 10, 390, 10));
        QCOMPARE(g.gridLines.back(), QLineF(44, 178, 390, 178));
        // Tick texts are centred in the 44 px left inset, at the height of their grid line: the
        // middle one is at 10 + 168 / 2 = 94.
        QCOMPARE(g.tickLabels[2].center, QPointF(22, 94));
        QVERIFY(g.area.isEmpty() && g.line.isEmpty() && g.secondary.isEmpty() && g.bottomLabels.isEmpty());
        QVERIFY(!g.projection);
    }

    void pointsAndLabels()
    {
        // One point stands on the left edge; its area has no width.
        AreaChartData one{.data = {{.v = 0.5, .label = u"Mon"_s}}};
        AreaChartGeometry g = AreaChartGeometry::make(one, chartSize);
        QCOMPARE(g.line, (QList<QPointF>{{44, areaY(0.5, 1.15)}}));
        // The area is the line with a baseline point added under each end, so even a single point
        // gives three corners.
        QCOMPARE(g.area, (QList<QPointF>{{44, 178}, {44, areaY(0.5, 1.15)}, {44, 178}}));
        QCOMPARE(g.bottomLabels.size(), 1);
        QCOMPARE(g.bottomLabels[0].text, u"Mon"_s);
        QCOMPARE(g.bottomLabels[0].center, QPointF(44, 194));

        // Evenly spaced, first and last on the edges; only labelled points get a bottom label;
        // negative amounts fall below the baseline.
        AreaChartData three{.data = {{.v = -1}, {.v = 0.5, .label = u""_s}, {.v = 1, .label = u"Today"_s}}};
        g = AreaChartGeometry::make(three, chartSize);
        QCOMPARE(g.top, 1.15);
        QCOMPARE(g.line[1].x(), 44 + 173);
        QCOMPARE(g.line[2].x(), 390);
        // The value -1 is not clamped: it lies at 10 + 168 * (1 + 1 / 1.15), about 324, which is
        // outside the 200 px chart.
        QVERIFY(g.line[0].y() > 178);
        // A label that is set but empty still takes an entry; only the first point, which has no
        // label at all, is skipped.
        QCOMPARE(texts(g.bottomLabels), (QStringList{QString(), u"Today"_s}));
        QCOMPARE(g.area.back(), QPointF(390, 178));
    }

    // The second series reaches only as far as the main one, but all of it counts for the top.
    void aLongerSecondSeries()
    {
        const AreaChartData chart{.data = series({1, 2}), .secondaryData = series({1, 2, 30})};
        const AreaChartGeometry g = AreaChartGeometry::make(chart, chartSize);
        // The 30 has no partner in the main series and is not drawn, yet it sets the scale: 30 *
        // 1.15 = 34.5.
        QCOMPARE(g.top, 30 * 1.15);
        QCOMPARE(g.secondary, (QList<QPointF>{{44, areaY(1, g.top)}, {390, areaY(2, g.top)}}));
        QCOMPARE(g.tickLabels[0].text, u"$34.5"_s);
    }

    // The projection is amount / progress, so 10 / 0.5 = 20. Progress of 0.01 or 0.995 is already
    // out of range, while 0.992 still projects: 9.92 / 0.992 = 10.
    void projectedValue_data()
    {
        QTest::addColumn<AreaChartData>("chart");
        QTest::addColumn<double>("projected"); // NaN: none
        QTest::newRow("10 at 0.5") << projecting({5, 10}, 1, 0.5) << 20.0;
        QTest::newRow("at 0.992") << projecting({5, 9.92}, 1, 0.992) << 10.0;
        QTest::newRow("progress 0.01") << projecting({5, 10}, 1, 0.01) << nan;
        QTest::newRow("progress 0.995") << projecting({5, 10}, 1, 0.995) << nan;
        QTest::newRow("progress NaN") << projecting({5, 10}, 1, nan) << nan;
        QTest::newRow("amount 0") << projecting({5, 0}, 1, 0.5) << nan;
        QTest::newRow("negative amount") << projecting({5, -2}, 1, 0.5) << nan;
        // 0.4 / 0.99 is about 0.404, so less than half a cent is still to come and no projection
        // is made.
        QTest::newRow("half a cent to come") << projecting({5, 0.4}, 1, 0.99) << nan;
        QTest::newRow("index past the end") << projecting({5, 10}, 2, 0.5) << nan;
        QTest::newRow("negative index") << projecting({5, 10}, -1, 0.5) << nan;
        // Here projectionIndex keeps its default; a valid progress alone gives no projection.
        QTest::newRow("no index") << AreaChartData{.data = series({5, 10}), .projectionProgress = 0.5} << nan;
    }
    void projectedValue()
    {
        QFETCH(AreaChartData, chart);
        QFETCH(double, projected);
        const std::optional<double> value = AreaChart::projectedValue(chart);
        // Presence is compared first, so the value is only read below when there is one.
        QCOMPARE(value.has_value(), !std::isnan(projected));
        if (value)
            QCOMPARE(*value, projected);
        // The segment to draw must exist exactly when the value does; otherwise a chart could
        // state a projection without showing it, or the reverse.
        QCOMPARE(AreaChart::projectionSegment(chart, chartSize).has_value(), value.has_value());
    }

    void theProjection()
    {
        // 10 earned at half time projects 20; nothing else is larger, so the top is 23.
        AreaChartGeometry g = AreaChartGeometry::make(projecting({5, 10}, 1, 0.5), chartSize);
        // The projected 20 sets the scale, not the 10 earned: 20 * 1.15 = 23.
        QCOMPARE(g.top, 23.0);
        QVERIFY(g.projection);
        // "Now" lies progress of the way from the previous point to the running one, here half of
        // 346 px past 44, which is 217. The projection ends at the running point's own x.
        QCOMPARE(g.projection->now, QPointF(44 + 0.5 * 346, areaY(10, 23)));
        QCOMPARE(g.projection->end, QPointF(390, areaY(20, 23)));
        // The solid line ends at "now", where the projection starts from the amount so far.
        QCOMPARE(g.line.back(), g.projection->now);
        QCOMPARE(g.area.back(), QPointF(g.projection->now.x(), 178));
        QCOMPARE(g.boundary, QLineF(217, 10, 217, 178));
        QCOMPARE(g.nowLabel.text, u"now"_s);
        QCOMPARE(g.nowLabel.center, QPointF(217, 18));

        // The value uses 0.992, the place 0.99; the "now" text keeps 12 px inside the right edge.
        g = AreaChartGeometry::make(projecting({5, 9.92}, 1, 0.992), chartSize);
        // The place is capped at 0.99, giving x = 386.54. The value must not use that cap: 9.92 /
        // 0.99 would project about 10.02 instead of 10.
        QCOMPARE(g.projection->now.x(), 44 + 0.99 * 346);
        QCOMPARE(g.projection->end.y(), areaY(10, g.top));
        QCOMPARE(g.nowLabel.center.x(), 400 - 10 - 12);

        // At index 0 the dotted line is vertical, and the text keeps 12 px inside the left edge.
        g = AreaChartGeometry::make(projecting({2, 3}, 0, 0.5), chartSize);
        // There is no previous point to start from, so "now" and the end share the left edge and
        // progress does not move them apart.
        QCOMPARE(g.projection->now.x(), 44);
        QCOMPARE(g.projection->end.x(), 44);
        QCOMPARE(g.nowLabel.center.x(), 44 + 12);
    }

    // Days up to today: "Today" stands under today's point, where the actuals end, not under the end
    // of the projection; without a projection, under the last point.
    void todayLabelStandsUnderNow()
    {
        // The running day is the last point, so its label moves to "now". The day of hours in the
        // next test has points after the running one, and there the label keeps its place.
        AreaChartData week = projecting({1, 2, 3, 2, 3, 4, 2}, 6, 0.64);
        week.data[5].label = u"Sun"_s;
        week.data[6].label = u"Today"_s;
        AreaChartGeometry g = AreaChartGeometry::make(week, chartSize);
        QVERIFY(g.projection);
        QCOMPARE(g.bottomLabels.last().text, u"Today"_s);
        QCOMPARE(g.bottomLabels.last().center.x(), g.projection->now.x());
        QCOMPARE(g.bottomLabels.last().center.x(), g.boundary.x1());
        // Only two points are labelled, so entry 0 is "Sun", the point at index 5 of seven, at 5 /
        // 6 of the plot width.
        QCOMPARE(g.bottomLabels[0].center.x(), 44 + 5 * 346 / 6.0);

        // Progress this close to 1 no longer projects, so there is no "now" and the label returns
        // to the right edge.
        week.projectionProgress = 0.999;
        g = AreaChartGeometry::make(week, chartSize);
        QVERIFY(!g.projection);
        QCOMPARE(g.bottomLabels.last().center.x(), 390.0);
    }

    // The day's hours after the running one have no actuals: the line stops at "now" and meets the
    // projection there; with no projection to draw it stops at the running hour.
    void actualsStopAtNow()
    {
        // The zeros stand for hours still to come. If they were drawn as amounts, the line would
        // fall to the baseline after the running hour.
        AreaChartData day = projecting({1, 2, 4, 0, 0, 0}, 2, 0.5);
        for (qsizetype i = 0; i < day.data.size(); ++i)
            day.data[i].label = u"h%1"_s.arg(i);
        AreaChartGeometry g = AreaChartGeometry::make(day, chartSize);
        QVERIFY(g.projection);
        // Two finished hours plus "now"; the three later points add nothing to the line.
        QCOMPARE(g.line.size(), 3);
        QCOMPARE(g.line.back(), g.projection->now);
        // Six points are 346 / 5 = 69.2 px apart, so the running hour's place is 44 + 2 * 69.2 =
        // 182.4 and "now" must lie left of it.
        QVERIFY(g.line.back().x() < 44 + 2 * 346 / 5.0);
        QCOMPARE(g.bottomLabels.size(), 6);  // the axis still spans the day
        // Each hour keeps its place, the running one too.
        QCOMPARE(g.bottomLabels[2].center.x(), 44 + 2 * 346 / 5.0);

        day.projectionProgress = 0.999;  // too late in the hour to project
        g = AreaChartGeometry::make(day, chartSize);
        QVERIFY(!g.projection);
        QCOMPARE(g.line.size(), 3);
        QCOMPARE(g.line.back(), QPointF(44 + 2 * 346 / 5.0, areaY(4, g.top)));
    }

    // A chart narrower or lower than its insets draws nothing rather than a mirrored plot.
    void tooSmallForAPlot()
    {
        // The first and third sizes equal the insets exactly: 54 = 44 + 10 across and 32 = 10 + 22
        // down. A plot of zero width or height therefore already counts as none.
        for (const QSizeF size : {QSizeF(54, 200), QSizeF(20, 200), QSizeF(400, 32), QSizeF(0, 0)}) {
            const AreaChartGeometry area = AreaChartGeometry::make(projecting({5, 10}, 1, 0.5), size);
            QVERIFY(!area.hasPlot);
            QVERIFY(area.gridLines.isEmpty() && area.line.isEmpty() && !area.projection);
        }
        // The stacked chart has a wider left inset, so its limit is 56 + 10 = 66.
        const StackedUsageGeometry stacked = StackedUsageGeometry::make({.mirvo = {1, 2}}, QSizeF(66, 100));
        QVERIFY(!stacked.hasPlot);
        QVERIFY(stacked.gridLines.isEmpty() && stacked.line.isEmpty());
    }

    void tickLabels()
    {
        // Never the user's decimal comma.
        const QLocale previous;
        // German swaps the two separators, so a label that followed the default locale would read
        // "1.235" rather than "1,235".
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // A failing QCOMPARE returns from the slot at once. The guard still runs then, so the
        // changed locale does not leak into later tests. It must stay a named variable to live
        // until the end of the slot.
        const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });
        // The second argument is the axis top, and it alone decides the decimals: two for 1.15,
        // one for 50.2, none for 1500. The value is then rounded to that many.
        QCOMPARE(AreaChart::tickLabel(0.999, 1.15), u"$1.00"_s);
        // The double nearest to 0.575 is slightly smaller than 0.575, so it rounds down to 0.57.
        QCOMPARE(AreaChart::tickLabel(0.575, 1.15), u"$0.57"_s);
        QCOMPARE(AreaChart::tickLabel(37.6, 50.2), u"$37.6"_s);
        QCOMPARE(AreaChart::tickLabel(1234.56, 1500), u"$1,235"_s);
    }

    // One axis, one precision: a $3.76 top reads "$3.76 · $2.82 · $1.88 · $0.94 · $0.00", not
    // "$3.8 · $2.8 · $1.9 · $0.94".
    void tickLabelsShareTheirAxisPrecision_data()
    {
        QTest::addColumn<double>("largest");
        QTest::addColumn<int>("decimals");
        QTest::newRow("a few dollars") << 3.27 << 2;
        QTest::newRow("tens") << 40.0 << 1;
        QTest::newRow("hundreds") << 400.0 << 0;
    }
    void tickLabelsShareTheirAxisPrecision()
    {
        QFETCH(double, largest);
        QFETCH(int, decimals);
        AreaChartData chart;
        chart.data = {EarningsPoint{.v = largest / 4, .label = u"Mon"_s}, EarningsPoint{.v = largest, .label = u"Tue"_s}};
        const AreaChartGeometry g = AreaChartGeometry::make(chart, QSizeF(400, 260));
        QCOMPARE(g.tickLabels.size(), AreaChart::yTicks + 1);
        for (const ChartText& label : g.tickLabels) {
            // Counts the characters after the point: "$3.76" has five with the point at index 2,
            // which leaves 2. Without a point indexOf gives -1 and the count is 0.
            const qsizetype dot = label.text.indexOf(u'.');
            QCOMPARE(dot < 0 ? 0 : int(label.text.size() - dot - 1), decimals);
        }
    }

    void pointsAreEqualByValueAndLabel()
    {
        const EarningsPoint a{.v = 1, .label = u"Mon"_s};
        const EarningsPoint b{.v = 1, .label = u"Mon"_s};
        // Each point gets its own id, but equality ignores it, so charts rebuilt from the same
        // amounts and labels still compare equal.
        QVERIFY(a.id != b.id);
        QVERIFY(a == b);
        QVERIFY(!(a == EarningsPoint{.v = 1}));
        QVERIFY(!(a == EarningsPoint{.v = 2, .label = u"Mon"_s}));
    }

    void copyTexts_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("projected");
        QTest::addColumn<QString>("plain");
        const QString rest = u"Solid line is actual earned money. Dotted lighter line is projected for the rest of the "_s;
        // The match on "Today so far" is exact, including case: only this text gets the "current
        // hour" wording, and the lower-case row below falls back to "current day".
        QTest::newRow("today") << u"Today so far"_s << u"Today so far actuals with projection"_s
                               << rest + u"current hour \u2014 not yet earned."_s
                               << u"Shows actual earned money for Today so far."_s;
        QTest::newRow("lower case") << u"today so far"_s << u"today so far actuals with current-period projection"_s
                                    << rest + u"current day \u2014 not yet earned."_s
                                    << u"Shows actual earned money for today so far."_s;
        QTest::newRow("30 days") << u"Last 30 days"_s << u"Last 30 days actuals with current-period projection"_s
                                 << rest + u"current day \u2014 not yet earned."_s
                                 << u"Shows actual earned money for Last 30 days."_s;
    }
    void copyTexts()
    {
        QFETCH(QString, range);
        QFETCH(QString, subtitle);
        QFETCH(QString, projected);
        QFETCH(QString, plain);
        QCOMPARE(EarningsProjectionCopy::areaChartSubtitle(range), subtitle);
        QCOMPARE(EarningsProjectionCopy::areaChartAccessibilityValue(range, true), projected);
        QCOMPARE(EarningsProjectionCopy::areaChartAccessibilityValue(range, false), plain);
        QCOMPARE(AreaChart::defaultAccessibilityLabel(), u"Earnings area chart"_s);
    }

    void stackedTicks_data()
    {
        QTest::addColumn<double>("cap");
        QTest::addColumn<AxisTickFormat>("format");
        QTest::addColumn<QStringList>("labels");
        const auto gb = AxisTickFormat::gigabytes;
        const auto pc = AxisTickFormat::percent;
        // A cap below 1, or one that is not finite, is replaced by 1. The ticks 0, 0.25, 0.5, 0.75
        // and 1 then round to these texts; a cap of 0.5 used as it is would give four times "0%"
        // and one "1%".
        const QStringList tiny{u"0%"_s, u"0%"_s, u"1%"_s, u"1%"_s, u"1%"_s};
        QTest::newRow("100 %") << 100.0 << pc << QStringList{u"0%"_s, u"25%"_s, u"50%"_s, u"75%"_s, u"100%"_s};
        QTest::newRow("16 GB") << 16.0 << gb << QStringList{u"0 GB"_s, u"4 GB"_s, u"8 GB"_s, u"12 GB"_s, u"16 GB"_s};
        QTest::newRow("18 GB") << 18.0 << gb
                               << QStringList{u"0 GB"_s, u"4.5 GB"_s, u"9 GB"_s, u"13.5 GB"_s, u"18 GB"_s};
        QTest::newRow("0.5") << 0.5 << pc << tiny;
        QTest::newRow("0") << 0.0 << pc << tiny;
        QTest::newRow("negative") << -3.0 << pc << tiny;
        QTest::newRow("NaN") << nan << pc << tiny;
        QTest::newRow("infinite") << inf << pc << tiny;
    }
    void stackedTicks()
    {
        QFETCH(double, cap);
        QFETCH(AxisTickFormat, format);
        QFETCH(QStringList, labels);
        // 300 × 100: plot 234 × 68 from (56, 10), baseline 78.
        const StackedUsageGeometry g = StackedUsageGeometry::make({.cap = cap, .tickFormat = format}, QSizeF(300, 100));
        QCOMPARE(texts(g.tickLabels), labels);
        // The order is the reverse of the area chart, whose first grid line is the top one.
        QCOMPARE(g.gridLines.front(), QLineF(56, 78, 290, 78)); // from the baseline up
        QCOMPARE(g.gridLines.back(), QLineF(56, 10, 290, 10));
        QCOMPARE(g.tickLabels.front().center, QPointF(38, 78));
        QVERIFY(g.line.isEmpty() && g.totalArea.isEmpty() && g.mirvoArea.isEmpty());
    }

    void stackedSamples()
    {
        const QSizeF size(300, 100);
        // Totals above the cap stop at the top line; negative samples sit on the baseline.
        StackedUsageGeometry g = StackedUsageGeometry::make({.mirvo = {50, -10}, .other = {80, 0}}, size);
        // The default cap is 100, so 50 + 80 = 130 is cut to 100 and lands on y = 10. The outline
        // runs from the left end of the baseline through the totals to its right end.
        QCOMPARE(g.totalArea, (QList<QPointF>{{56, 78}, {56, 10}, {290, 78}, {290, 78}}));
        QCOMPARE(g.line, (QList<QPointF>{{56, 44}, {290, 78}}));

        // One sample: a triangle from the left end of the baseline to the right end.
        g = StackedUsageGeometry::make({.mirvo = {50}}, size);
        // Unlike the area chart, which closes a single point under itself with no width, this
        // outline closes at the right edge of the plot.
        QCOMPARE(g.mirvoArea, (QList<QPointF>{{56, 78}, {56, 44}, {290, 78}}));
        QCOMPARE(g.line, (QList<QPointF>{{56, 44}}));

        // `other` beyond `mirvo` is ignored; where it is shorter it counts as 0.
        g = StackedUsageGeometry::make({.mirvo = {10, 20}, .other = {5, 5, 90}}, size);
        QCOMPARE(g.totalArea.size(), 4);
        // The second total is 20 + 5 = 25 of 100. The size of 4 above, two samples and two
        // baseline corners, shows that the 90 was left out.
        QCOMPARE(g.totalArea[2].y(), 10 + 68 * (1 - 0.25));
        g = StackedUsageGeometry::make({.mirvo = {10, 20}, .other = {5}}, size);
        QCOMPARE(g.totalArea[1].y(), 10 + 68 * (1 - 0.15));
        QCOMPARE(g.totalArea[2].y(), 10 + 68 * (1 - 0.20));
    }

    // Offsets run from -d to d in steps of stripe + gap, d being the diagonal. For 10 × 10, d is
    // about 14.14 and the step 5, which gives -14.14, -9.14, -4.14, 0.86, 5.86 and 10.86: six
    // stripes. A step that is zero, negative or not finite must give none, since it could not
    // advance through that range.
    void hatchStripes_data()
    {
        QTest::addColumn<qreal>("stripe");
        QTest::addColumn<qreal>("gap");
        QTest::addColumn<int>("count");
        QTest::newRow("2 and 3") << 2.0 << 3.0 << 6;
        QTest::newRow("negative period") << 2.0 << -3.0 << 0;
        QTest::newRow("zero period") << 0.0 << 0.0 << 0;
        QTest::newRow("NaN period") << nan << 3.0 << 0;
        QTest::newRow("infinite period") << inf << 3.0 << 0;
    }
    void hatchStripes()
    {
        QFETCH(qreal, stripe);
        QFETCH(qreal, gap);
        QFETCH(int, count);
        const QList<qreal> offsets = Hatch::stripeOffsets(QSizeF(10, 10), stripe, gap);
        QCOMPARE(offsets.size(), count);
        const qreal d = std::sqrt(200.0);
        // The rows with a bad period return an empty list, on which front() and the index below
        // must not be used.
        if (count > 0) {
            QCOMPARE(offsets.front(), -d);
            QVERIFY(offsets.back() <= d);
            QCOMPARE(offsets[1], -d + stripe + gap);
        }
    }

    void theLastStripeMayStartOnTheDiagonal()
    {
        // The diagonal of 3 × 4 is exactly 5 and the step is 5, so the upper bound is inclusive:
        // the stripe at 5 is kept.
        QCOMPARE(Hatch::stripeOffsets(QSizeF(3, 4), 2, 3), (QList<qreal>{-5, 0, 5}));
    }
};

} // namespace

// The test class is declared in a .cpp file, so its moc output has to be included here as well;
// without it the members that Q_OBJECT declares would have no definition.
MIRVO_TEST_MAIN(TestChartGeometry)
#include "tst_chartgeometry.moc"
