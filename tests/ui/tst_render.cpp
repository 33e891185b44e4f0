#include "GalleryPages.h"
#include "ui/OffscreenRenderer.h"
#include "ui/design/ColorTokens.h"

#include "TestMain.h"

#include <QQuickItem>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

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
        QCOMPARE(result.image.devicePixelRatio(), 1.0);
        QCOMPARE(result.image.pixelColor(0, 0), ColorTokens::color(ColorToken::bg1, appearance));
        QVERIFY2(containsColor(result.image, ColorTokens::color(ColorToken::rule1, appearance).rgb()),
                 "no pixel in the rule colour");
    }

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
        auto scene = m_renderer->open({.type = u"LoadableCard"_s, .properties = {{u"shimmerHeight"_s, 80}}, .width = 360});
        QVERIFY(scene);
        const RenderResult first = scene->grab();
        QVERIFY(first.ok());
        QTest::qWait(500);
        const RenderResult second = scene->grab();
        QCOMPARE(second.warnings, QStringList());
        QVERIFY(first.image == second.image);
        QCOMPARE(first.image.height(), 11 + 12 + 80 + 12 + 10 + 18 + 18);
    }

private:
    std::unique_ptr<OffscreenRenderer> m_renderer;
};

} // namespace

MIRVO_TEST_GUI_MAIN(TestRender)
#include "tst_render.moc"
