// The About window: the application's own small window with the mark, name, version and build, drawn
// light and dark without a warning, and released with its engine when it closes.

#include "TestMain.h"
#include "ui/OffscreenRenderer.h"
#include "ui/tray/AboutWindow.h"

#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Set MIRVO_RENDER_OUT to a folder to keep the pictures.
void keepPicture(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("MIRVO_RENDER_OUT");
    // mkpath() also succeeds for a folder that already exists, so a later run writes over the
    // earlier pictures.
    if (!dir.isEmpty() && QDir().mkpath(dir))
        image.save(dir + u'/' + name + u".png"_s);
}

// findChild() searches the whole tree below root by object name. A missing item gives an empty
// string, so the caller's comparison fails with a readable message instead of a null dereference.
QString textOf(QQuickItem* root, const char* name)
{
    auto* item = root->findChild<QQuickItem*>(QLatin1StringView(name));
    return item ? item->property("text").toString() : QString();
}

class TestAboutWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<OffscreenRenderer> m_renderer;

private Q_SLOTS:
    void initTestCase() { m_renderer = std::make_unique<OffscreenRenderer>(); }
    void cleanupTestCase() { m_renderer.reset(); }
    // The views must build without a single warning.
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    void view_data()
    {
        // The enum travels through the table as an int, and view() casts it back.
        QTest::addColumn<int>("appearance");
        QTest::newRow("light") << int(Qt::ColorScheme::Light);
        QTest::newRow("dark") << int(Qt::ColorScheme::Dark);
    }
    void view()
    {
        QFETCH(int, appearance);
        const auto scheme = Qt::ColorScheme(appearance);
        const RenderResult result = m_renderer->render({.type = u"AboutView"_s,
                                                        .properties = {{u"version"_s, u"1.4.2"_s},
                                                                       {u"build"_s, u"3120"_s}},
                                                        .width = tray::AboutWindow::width,
                                                        .appearance = scheme});
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.warnings, QStringList());
        QCOMPARE(result.image.width(), tray::AboutWindow::width);
        // Only the width is given to the renderer, so the height is whatever the layout arrives
        // at; the bounds catch a collapsed or overgrown view.
        QVERIFY(result.image.height() > 200 && result.image.height() < 400);
        keepPicture(result.image, u"about-"_s + (scheme == Qt::ColorScheme::Dark ? u"dark"_s : u"light"_s));
    }

    void opensOnceAndGoesWhenClosed()
    {
        tray::AboutWindow about(u"1.4.2"_s, u"3120"_s);
        QVERIFY(!about.isVisible());
        about.show();
        // A QPointer turns null when the view is deleted, which is how the check after close() can
        // see the deletion.
        QPointer<QQuickView> view = about.window();
        QVERIFY(view && about.isVisible());
        QCOMPARE(view->title(), u"About Mirvo"_s);
        QCOMPARE(view->width(), tray::AboutWindow::width);
        // Equal limits leave the user no other size to drag to.
        QCOMPARE(view->minimumSize(), view->maximumSize());
        QCOMPARE(textOf(view->rootObject(), "aboutName"), u"Mirvo"_s);
        QCOMPARE(textOf(view->rootObject(), "aboutVersion"), u"Version 1.4.2 (3120)"_s);

        // A second show brings the same window forward.
        about.show();
        QCOMPARE(about.window(), view.data());

        view->close();
        // The owner must let go of its window as soon as close() returns, while the view itself
        // may be deleted later from the event loop; hence the plain checks here and the waiting
        // one below.
        QVERIFY(!about.isVisible());
        QCOMPARE(about.window(), nullptr);
        QTRY_VERIFY(view.isNull());

        // Closing is not final: a later show() must bring up a window again.
        about.show();
        QVERIFY(about.window() && about.isVisible());
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_GUI_MAIN(TestAboutWindow)
#include "tst_aboutwindow.moc"
