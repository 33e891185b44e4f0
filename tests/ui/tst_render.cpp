/*
 * Renders QML types offscreen and judges the resulting pixels, warnings and sizes. One renderer is
 * made before the first case and shared by all of them. The data-driven case draws the gallery
 * pages in both colour schemes, while the others request single types to check that a warning
 * counts as a failure, that a loading card stays still and that text at half sizes scales in
 * proportion.
 */
#include "GalleryPages.h"
#include "ui/OffscreenRenderer.h"
#include "ui/design/ColorTokens.h"
#include "ui/design/MirvoFont.h"

#include "TestMain.h"

#include <QQuickItem>

#include <algorithm>
#include <cmath>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Reads the rows as QRgb, so the image must use a 32-bit format. The mask drops the alpha byte:
// only red, green and blue have to match.
bool containsColor(const QImage& image, QRgb color)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == (color & 0xFFFFFF))
                return true;
        }
    }
    return false;
}

// The columns between the first and the last one holding a pixel other than the background.
int inkWidth(const QImage& image, QRgb background)
{
    // The start values are crossed on purpose: without ink, first stays at the width and last at
    // -1, which gives 0 at the end. Ink from column 5 to column 9 gives 9 - 5 + 1 = 5, gaps
    // included.
    int first = image.width(), last = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xFFFFFF) != (background & 0xFFFFFF)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return last < first ? 0 : last - first + 1;
}

struct RenderCase {
    QString name;
    RenderRequest request;
};

// Everything the render test draws, each in light and dark: the gallery pages (tools/gallery's list).
QList<RenderCase> renderCases()
{
    QList<RenderCase> cases;
    for (const QString& page : GalleryPages::names())
        cases.append({page, {.module = u"MirvoGallery"_s, .type = GalleryPages::typeName(page)}});
    return cases;
}

// Every view renders offscreen, light and dark, without a single warning, on the page background and
// with the rule colour somewhere.
class TestRender : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_renderer = std::make_unique<OffscreenRenderer>(); }
    void cleanupTestCase() { m_renderer.reset(); }

    void renders_data()
    {
        QTest::addColumn<RenderRequest>("request");
        for (const RenderCase& c : renderCases()) {
            for (const auto& [scheme, name] : {std::pair{Qt::ColorScheme::Light, "light"}, {Qt::ColorScheme::Dark, "dark"}}) {
                RenderRequest request = c.request;
                request.appearance = scheme;
                QTest::addRow("%s %s", qPrintable(c.name), name) << request;
            }
        }
    }
    void renders()
    {
        QFETCH(RenderRequest, request);
        const Qt::ColorScheme appearance = request.appearance;
        const RenderResult result = m_renderer->render(request);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.warnings, QStringList());
        QVERIFY(result.image.width() >= 100 && result.image.height() >= 100);
        // One image pixel per logical pixel, which the height sum in theLoadingCardHoldsStill also
        // assumes.
        QCOMPARE(result.image.devicePixelRatio(), 1.0);
        QCOMPARE(result.image.pixelColor(0, 0), ColorTokens::color(ColorToken::bg1, appearance));
        QVERIFY2(containsColor(result.image, ColorTokens::color(ColorToken::rule1, appearance).rgb()),
                 "no pixel in the rule colour");
    }

    // Guards the check in renders(): an empty warning list proves something only if warnings are
    // in fact collected. A warning makes ok() false, while an unknown type is reported through
    // error.
    void aWarningFailsTheRender()
    {
        const RenderResult result = m_renderer->render(
            {.type = u"Pill"_s, .properties = {{u"label"_s, u"Earning"_s}, {u"style"_s, u"earning"_s}}});
        QVERIFY(!result.warnings.isEmpty());
        QVERIFY(!result.ok());
        QVERIFY(!m_renderer->render({.type = u"NoSuchType"_s}).error.isEmpty());
    }

    void theLoadingCardHoldsStill()
    {
        // The scene stays open between the two grabs. Two separate renders would each start afresh
        // and could match even with an animation running.
        auto scene = m_renderer->open({.type = u"LoadableCard"_s, .properties = {{u"shimmerHeight"_s, 80}}, .width = 360});
        QVERIFY(scene);
        const RenderResult first = scene->grab();
        QVERIFY(first.ok());
        // Gives a running animation time to change some pixels.
        QTest::qWait(500);
        const RenderResult second = scene->grab();
        QCOMPARE(second.warnings, QStringList());
        QVERIFY(first.image == second.image);
        // The fixed parts add 81 to the shimmer height of 80, 161 in all. A change to the card's
        // spacing has to be repeated here.
        QCOMPARE(first.image.height(), 11 + 12 + 80 + 12 + 10 + 18 + 18);
    }

    // A size between two whole pixel sizes draws between them, in the proportion of the sizes (the font
    // engine alone draws 11.5 as 12), and lays out as wide as it draws.
    void textDrawsAtHalfSizes_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<qreal>("size");
        QTest::addColumn<int>("weight");
        QTest::newRow("sans 11.5") << int(MirvoFont::Sans) << 11.5 << int(QFont::Normal);
        QTest::newRow("sans 13.5 semibold") << int(MirvoFont::Sans) << 13.5 << int(QFont::DemiBold);
        QTest::newRow("mono 10.5 medium") << int(MirvoFont::Mono) << 10.5 << int(QFont::Medium);
    }
    void textDrawsAtHalfSizes()
    {
        QFETCH(int, family);
        QFETCH(qreal, size);
        QFETCH(int, weight);
        // The requests in draw name no colour scheme, so the ink count relies on the default being
        // light.
        const QRgb background = ColorTokens::color(ColorToken::bg1, Qt::ColorScheme::Light).rgb();
        struct Drawn {
            qreal ink;
            qreal layout;
        };
        const auto draw = [&](qreal at) -> Drawn {
            const RenderResult result = m_renderer->render(
                {.type = u"MirvoText"_s,
                 .properties = {{u"text"_s, u"Keep Mirvo open at sign-in so the tray worker is ready after restarts"_s},
                                {u"family"_s, family},
                                {u"size"_s, at},
                                {u"weight"_s, weight}}});
            // Zeros from a failed render are caught by the checks below, either by the minimum of
            // 200 or by the strict order of the three sizes.
            if (!result.ok())
                return {0, 0};
            // No width is requested, so the image's own width stands for the width of the text's
            // layout.
            return {qreal(inkWidth(result.image, background)), qreal(result.image.width())};
        };
        const Drawn below = draw(size - 0.5), at = draw(size), above = draw(size + 0.5);
        QVERIFY(below.ink > 200 && below.layout > 200);
        QVERIFY2(below.ink < at.ink && at.ink < above.ink,
                 qPrintable(u"ink %1 %2 %3"_s.arg(below.ink).arg(at.ink).arg(above.ink)));
        // For 11.5 the neighbours are 11 and 12, and the ratio is 11.5 / 11 = 1.045. Text drawn as
        // 12 would give about 1.091, well outside the tolerance of 0.01.
        const qreal proportion = size / (size - 0.5);
        QVERIFY2(std::abs(at.ink / below.ink - proportion) < 0.01,
                 qPrintable(u"ink %1 at %2, %3 at %4"_s.arg(at.ink).arg(size).arg(below.ink).arg(size - 0.5)));
        QVERIFY2(std::abs(at.layout / below.layout - proportion) < 0.01,
                 qPrintable(u"width %1 at %2, %3 at %4"_s.arg(at.layout).arg(size).arg(below.layout).arg(size - 0.5)));
    }

private:
    std::unique_ptr<OffscreenRenderer> m_renderer;
};

} // namespace

MIRVO_TEST_GUI_MAIN(TestRender)
#include "tst_render.moc"
