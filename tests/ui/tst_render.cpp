#include "GalleryPages.h"
#include "ui/OffscreenRenderer.h"
#include "ui/design/ColorTokens.h"

#include "TestMain.h"

#include <QQuickItem>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace {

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

// Every gallery page renders offscreen, light and dark, without a single warning.
class TestRender : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_renderer = std::make_unique<OffscreenRenderer>(); }
    void cleanupTestCase() { m_renderer.reset(); }

    void galleryPages_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<Qt::ColorScheme>("appearance");
        for (const QString& page : GalleryPages::names()) {
            QTest::addRow("%s light", qPrintable(page)) << page << Qt::ColorScheme::Light;
            QTest::addRow("%s dark", qPrintable(page)) << page << Qt::ColorScheme::Dark;
        }
    }
    void galleryPages()
    {
        QFETCH(QString, page);
        QFETCH(Qt::ColorScheme, appearance);
        const RenderResult result = m_renderer->render(
            {.module = u"MirvoGallery"_s, .type = GalleryPages::typeName(page), .appearance = appearance});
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
