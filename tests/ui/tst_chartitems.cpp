/*
 * Renders painted QML items offscreen and checks the resulting pixels, and for the two charts also
 * what they report to accessibility clients. One OffscreenRenderer, made before the first test and
 * released after the last, serves them all. A test fills a QVariantMap of properties and then
 * calls either render(), for the image and its warnings alone, or open(), which keeps the scene so
 * that the live item can be queried after grab(). Sampled pixels show where a shape lies;
 * countColor() shows that enough of a colour was drawn.
 */
#include "ui/OffscreenRenderer.h"
#include "ui/design/ChartItems.h"
#include "ui/design/ColorTokens.h"

#include "TestMain.h"

#include <QAccessible>
#include <QQuickItem>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// The tolerance applies to red, green and blue separately and alpha is ignored. With 60, an edge
// pixel blended to (255, 50, 50) still counts as red while (255, 70, 70) does not; the default 0
// asks for an exact match.
int countColor(const QImage& image, QRgb color, int tolerance = 0)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(color)) <= tolerance && std::abs(qGreen(p) - qGreen(color)) <= tolerance
                && std::abs(qBlue(p) - qBlue(color)) <= tolerance)
                ++count;
        }
    }
    return count;
}

// Any two of these differ by 255 in two channels, so even the widest tolerance used below, 100,
// cannot take one for another.
const QRgb red = qRgb(255, 0, 0);
const QRgb green = qRgb(0, 255, 0);
const QRgb blue = qRgb(0, 0, 255);

// An invalid label leaves the key out of the map altogether, so point(1) is a point without a
// label, not one with an empty label.
QVariantMap point(double v, const QVariant& label = {})
{
    QVariantMap map{{u"v"_s, v}};
    if (label.isValid())
        map.insert(u"label"_s, label);
    return map;
}

// The painted items draw their geometry, in the caller's colours, and speak as one element.
class TestChartItems : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_renderer = std::make_unique<OffscreenRenderer>(); }
    void cleanupTestCase() { m_renderer.reset(); }

    void theAreaChart()
    {
        // The secondary series is given as bare numbers, the main one as maps. Index 1 is the last
        // of the two points, and progress 0.5 puts "now" half way through its period.
        const QVariantMap properties{
            {u"points"_s, QVariantList{point(1), point(2, u"Today"_s)}},
            {u"secondaryPoints"_s, QVariantList{0.5, 0.5}},
            {u"color"_s, QColor(red)},
            {u"fill"_s, QColor(green)},
            {u"secondaryColor"_s, QColor(blue)},
            {u"projectionIndex"_s, 1},
            {u"projectionProgress"_s, 0.5},
            {u"height"_s, 200},
        };
        // The scene is opened rather than just rendered because the checks after the grab need the
        // live item.
        auto scene = m_renderer->open({.type = u"AreaChart"_s, .properties = properties, .width = 400});
        QVERIFY(scene);
        const RenderResult result = scene->grab();
        QVERIFY2(result.ok(), qPrintable(result.warnings.join(u'\n')));
        QCOMPARE(result.image.size(), QSize(400, 200));

        auto* chart = qobject_cast<AreaChartItem*>(scene->item());
        QVERIFY(chart);
        QCOMPARE(chart->chartData().data.back(), (EarningsPoint{.v = 2, .label = u"Today"_s}));
        QCOMPARE(chart->chartData().secondaryData.size(), 2);
        QVERIFY(chart->hasProjection());

        // Top 4 × 1.15: the area is filled below the line up to "now" (half way through the last period), none
        // after it; the line, the dashed series and the projection drawn.
        const QImage& image = result.image;
        // Both samples lie on row 170, so only their side of "now" differs: x 150 comes before it
        // and is filled, x 300 comes after it and is not.
        QCOMPARE(image.pixel(150, 170), green);
        QVERIFY(image.pixel(300, 170) != green);
        QVERIFY(countColor(image, red, 60) > 100);
        QVERIFY(countColor(image, blue, 60) > 20);
        // The projection takes its colour from a token, not from the properties. The tolerance is
        // narrow here: a token red of 138 accepts 130 to 146.
        QVERIFY(countColor(image, ColorTokens::color(ColorToken::accentMuted, Qt::ColorScheme::Light).rgb(), 8) > 5);

        // One element: the chart's own label (here the default) and its value.
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(chart);
        QVERIFY(element);
        QCOMPARE(element->role(), QAccessible::Chart);
        QCOMPARE(element->text(QAccessible::Name), u"Earnings area chart"_s);
        // No children means that the points are not exposed as elements of their own.
        QCOMPARE(element->childCount(), 0);
        // The interface was fetched before these setters run, so the new texts show that it reads
        // the item's current values instead of keeping those it started with.
        chart->setAccessibilityLabel(u"Earnings over time chart"_s);
        chart->setAccessibilityValue(u"Shows actual earned money for Last 7 days."_s);
        QCOMPARE(element->text(QAccessible::Name), u"Earnings over time chart"_s);
        QCOMPARE(element->text(QAccessible::Description), u"Shows actual earned money for Last 7 days."_s);
    }

    void aChartWithoutRoomDrawsNothing()
    {
        const QVariantMap properties{{u"points"_s, QVariantList{1, 2}}, {u"color"_s, QColor(red)},
                                     {u"fill"_s, QColor(green)}, {u"height"_s, 200}};
        const RenderResult result = m_renderer->render({.type = u"AreaChart"_s, .properties = properties, .width = 50});
        QVERIFY(result.ok());
        const QRgb page = ColorTokens::color(ColorToken::bg1, Qt::ColorScheme::Light).rgb();
        // With tolerance 0 and a count of 50 × 200 = 10000, each pixel must be plain page colour;
        // a single stray line or fill pixel fails the test.
        QCOMPARE(countColor(result.image, page), 50 * 200);
    }

    void theStackedChart()
    {
        // The two series differ in length, three values against two, and the chart must still
        // render. The label is set to an empty string, unlike in the area chart test, where it is
        // left unset and the default name appears.
        const QVariantMap properties{{u"mirvo"_s, QVariantList{20, 40, 30}}, {u"other"_s, QVariantList{10, 10}},
                                     {u"cap"_s, 100},  {u"height"_s, 160},
                                     {u"accessibilityLabel"_s, QString()}, {u"accessibilityValue"_s, u"40 %"_s}};
        auto scene = m_renderer->open({.type = u"StackedUsageChart"_s, .properties = properties, .width = 300});
        QVERIFY(scene);
        const RenderResult result = scene->grab();
        QVERIFY(result.ok());
        const QColor strong = ColorTokens::color(ColorToken::accentStrong, Qt::ColorScheme::Light);
        QVERIFY(countColor(result.image, strong.rgb(), 24) > 50);
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(scene->item());
        QCOMPARE(element->role(), QAccessible::Chart);
        QCOMPARE(element->text(QAccessible::Name), QString()); // an empty label stays empty
        QCOMPARE(element->text(QAccessible::Description), u"40 %"_s);
    }

    void theHatch_data()
    {
        QTest::addColumn<qreal>("gap");
        QTest::addColumn<bool>("striped");
        // The period is stripe plus gap: 2 + 3 = 5 repeats normally, while 2 - 5 = -3 can never
        // advance across the item and must leave the plain base colour.
        QTest::newRow("stripes 2, gaps 3") << 3.0 << true;
        QTest::newRow("negative period") << -5.0 << false;
    }
    void theHatch()
    {
        QFETCH(qreal, gap);
        QFETCH(bool, striped);
        const QVariantMap properties{{u"baseColor"_s, QColor(green)}, {u"stripeColor"_s, QColor(red)},
                                     {u"stripeWidth"_s, 2}, {u"gapWidth"_s, gap}, {u"height"_s, 40}};
        const RenderResult result
            = m_renderer->render({.type = u"HatchedRectangle"_s, .properties = properties, .width = 40});
        QVERIFY(result.ok());
        // Stripes of 2 in a period of 5 cover roughly 640 of the 1600 pixels, so the limit of 100
        // leaves ample room for blended edges.
        QCOMPARE(countColor(result.image, red, 40) > 100, striped);
        QVERIFY(countColor(result.image, green, 40) > 100);
    }

    // The one seam where components show icons draws them.
    void theIconSlot()
    {
        const QVariantMap dot{{u"name"_s, u"dot"_s}, {u"size"_s, 24}, {u"color"_s, QColor(red)}};
        RenderResult result = m_renderer->render({.type = u"IconSlot"_s, .properties = dot});
        QVERIFY(result.ok());
        QCOMPARE(result.image.size(), QSize(24, 24));
        // The centre is filled and the pixel near the corner is still page colour, so the icon is
        // a dot and not a filled square.
        QCOMPARE(result.image.pixel(12, 12), red);
        QCOMPARE(result.image.pixel(3, 3), ColorTokens::color(ColorToken::bg1, Qt::ColorScheme::Light).rgb());

        // A name that is no icon is a fault the render shows.
        result = m_renderer->render({.type = u"IconSlot"_s, .properties = {{u"name"_s, u"nope"_s}}});
        QVERIFY(!result.warnings.isEmpty());
    }

    void theMark()
    {
        // At 64 px the middle bar's left edge lies at x 28.5 and a 2 px outline covers pixel 28 whole.
        const auto draw = [this](const QColor& stroke) {
            const QVariantMap mark{{u"size"_s, 64}, {u"fill"_s, QColor(red)}, {u"stroke"_s, stroke}};
            return m_renderer->render({.type = u"LogoMark"_s, .properties = mark});
        };
        const RenderResult outlined = draw(QColor(blue));
        QVERIFY(outlined.ok());
        // The outline is centred on the edge, so it runs from 27.5 to 29.5 and pixel 28, spanning
        // 28 to 29, is pure blue without blending.
        QCOMPARE(outlined.image.pixel(28, 32), blue);
        QCOMPARE(outlined.image.pixel(32, 32), red);
        const RenderResult plain = draw(QColor(red));
        // With stroke and fill alike, the outline merges into the bar, and no trace of the earlier
        // blue may remain.
        QCOMPARE(plain.image.pixel(29, 32), red);
        QCOMPARE(countColor(plain.image, blue, 100), 0);
    }

private:
    std::unique_ptr<OffscreenRenderer> m_renderer;
};

} // namespace

// Q_OBJECT classes declared in a .cpp need their moc output included at the end, after the class
// is complete.
MIRVO_TEST_GUI_MAIN(TestChartItems)
#include "tst_chartitems.moc"
