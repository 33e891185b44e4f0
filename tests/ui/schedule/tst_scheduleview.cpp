// The schedule page's view on a private home: a pointer drag across the heatmap writes config.yaml once
// (and in screenshot mode not at all), and every schedule scenario draws in light and dark with no QML
// warning.

#include "SchedulePageTestSupport.h"
#include "ScheduleViewProbe.h"
#include "TestMain.h"
#include "appstate/DashPage.h"
#include "appstate/ScreenshotScenario.h"
#include "ui/OffscreenRenderer.h"
#include "ui/tooling/ScreenshotCatalog.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

QPoint cellCentre(QQuickItem* root, int day, int hour)
{
    return itemCentre(findNamedItem(root, u"cell_%1_%2"_s.arg(day).arg(hour)));
}

class ScheduleViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_renderer = std::make_unique<OffscreenRenderer>(); }
    void cleanupTestCase() { m_renderer.reset(); }

    void dragWritesTheConfigurationOnce_data()
    {
        QTest::addColumn<bool>("screenshot");
        QTest::newRow("owner") << false;
        QTest::newRow("screenshot mode") << true;
    }
    void dragWritesTheConfigurationOnce()
    {
        QFETCH(bool, screenshot);
        SchedulePageFixture f(16, screenshot);
        f.s.config.setScheduleGrid(ScheduleGrid::recommended());
        f.s.config.saveNow();
        const QByteArray before = f.home.config();

        RenderResult failure;
        const std::unique_ptr<RenderedScene> scene = openPage(f, failure);
        QVERIFY2(scene, qPrintable(failure.error));
        // Drawn once, so the window has the page's size.
        const RenderResult drawn = scene->grab();
        QVERIFY2(drawn.warnings.isEmpty(), qPrintable(drawn.warnings.join(u"; "_s)));
        QQuickItem* root = scene->item();
        QQuickWindow* window = root->window();
        const QPoint from = cellCentre(root, 0, 9);
        const QPoint to = cellCentre(root, 2, 11);
        QVERIFY(!from.isNull() && !to.isNull());
        QQuickItem* hours = findNamedItem(root, u"hoursLine"_s);
        QVERIFY(hours);
        QCOMPARE(hours->property("text").toString(), u"128 / 168 hours per week"_s);

        QSignalSpy stored(&f.s.config, &WorkerConfigStore::scheduleGridChanged);
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        QTest::mouseMove(window, (from + to) / 2);
        QTest::mouseMove(window, to);
        // Monday 9, Tuesday 10 and Wednesday 11 are allowed now, on the page only.
        QCOMPARE(hours->property("text").toString(), u"131 / 168 hours per week"_s);
        QCOMPARE(stored.count(), 0);
        QTest::mouseRelease(window, Qt::LeftButton, {}, to);
        f.settle();

        if (screenshot) {
            QCOMPARE(stored.count(), 0);
            QVERIFY(f.s.config.dirtyFields().isEmpty());
            QCOMPARE(f.home.config(), before);
            return;
        }
        QCOMPARE(stored.count(), 1);
        QTRY_VERIFY(!f.s.config.hasPendingSave());
        QVERIFY(f.home.config() != before);
        WorkerConfigStore reread(*f.s.defaults, f.s.clock, WorkerConfigStore::Machine{ChipTier::t1, 16});
        ScheduleGrid expected = ScheduleGrid::recommended();
        for (const auto& [day, hour] : {std::pair{0, 9}, {1, 10}, {2, 11}})
            expected.setAllowed(true, day, hour);
        QCOMPARE(reread.scheduleGrid(), expected);
    }

    // Each cell tells assistive tools its state: "May run" or "Quiet. Mirvo never runs" on the page.
    void cellsReportTheirValue()
    {
        SchedulePageFixture f(16, false);
        f.s.config.setScheduleGrid(ScheduleGrid::recommended());
        RenderResult failure;
        const std::unique_ptr<RenderedScene> scene = openPage(f, failure);
        QVERIFY2(scene, qPrintable(failure.error));
        QVERIFY(scene->grab().warnings.isEmpty());
        const auto description = [&](int day, int hour) {
            QQuickItem* cell = findNamedItem(scene->item(), u"cell_%1_%2"_s.arg(day).arg(hour));
            QAccessibleInterface* element = cell ? QAccessible::queryAccessibleInterface(cell) : nullptr;
            return element ? element->text(QAccessible::Description) : QString();
        };
        QVERIFY2(description(0, 3).startsWith(u"May run"_s), qPrintable(description(0, 3)));
        QVERIFY2(description(0, 9).startsWith(u"Quiet. Mirvo never runs"_s), qPrintable(description(0, 9)));
    }

    void scenariosDrawWithoutWarnings_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("appearance");
        for (const char* id : {"schedule", "schedule-default", "schedule-away", "schedule-using", "schedule-custom"}) {
            QTest::addRow("%s light", id) << QString::fromLatin1(id) << int(Qt::ColorScheme::Light);
            QTest::addRow("%s dark", id) << QString::fromLatin1(id) << int(Qt::ColorScheme::Dark);
        }
    }
    void scenariosDrawWithoutWarnings()
    {
        QFETCH(QString, scenario);
        QFETCH(int, appearance);
        SchedulePageFixture f(16, true);
        const std::optional<appstate::ScreenshotScenario> entry = tooling::ScreenshotCatalog::named(scenario);
        QVERIFY(entry);
        if (entry->apply)
            entry->apply(*f.model);
        const RenderResult result = m_renderer->render(
            {.type = u"DashboardView"_s,
             .properties = {{u"context"_s, QVariant::fromValue<QObject*>(f.context.get())},
                            {u"page"_s, u"schedule"_s}},
             .appearance = Qt::ColorScheme(appearance)});
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.warnings, QStringList());
        QVERIFY(result.image.height() > 1000);
    }

private:
    // The schedule page over the fixture's context, at the dashboard's width.
    std::unique_ptr<RenderedScene> openPage(SchedulePageFixture& f, RenderResult& failure)
    {
        return m_renderer->open({.type = u"SchedulePage"_s,
                                 .properties = {{u"context"_s, QVariant::fromValue<QObject*>(f.context.get())}},
                                 .width = 1124},
                                &failure);
    }

    std::unique_ptr<OffscreenRenderer> m_renderer;
};

} // namespace

MIRVO_TEST_GUI_MAIN(ScheduleViewTest)
#include "tst_scheduleview.moc"
