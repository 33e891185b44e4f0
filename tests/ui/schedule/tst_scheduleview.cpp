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

#include <algorithm>
#include <climits>
#include <ranges>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Opens the real page in an offscreen renderer over the fixture's context, then checks it from
// outside: by mouse events, by accessibility descriptions, by the pixels drawn and by the
// positions of its items. Items are found by object name, with cells named by day and hour, so
// renaming them in the page breaks these tests. A test sets up the store first, opens the scene,
// and in the interactive and pixel tests grabs it once before using positions. One renderer serves
// all the tests, while each builds its own fixture, which has to outlive the scene made from it.
QPoint cellCentre(QQuickItem* root, int day, int hour)
{
    return itemCentre(findNamedItem(root, u"cell_%1_%2"_s.arg(day).arg(hour)));
}

class ScheduleViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test and cleanupTestCase once after the last, so the
    // renderer is shared by all rows and released during the run instead of with the test object.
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
        // Saves at once so that the file exists with the starting grid. The bytes kept below are
        // the reference for both modes: the owner's file has to differ from them, the screenshot's
        // has to match.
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
        // A diagonal from Monday 9 to Wednesday 11. Its midpoint is the centre of Tuesday 10, so
        // the press and two moves below land on exactly three cells, all quiet in the recommended
        // week.
        const QPoint from = cellCentre(root, 0, 9);
        const QPoint to = cellCentre(root, 2, 11);
        // A null point would mean a cell was not found, and the drag would then start or end at
        // the window's corner.
        QVERIFY(!from.isNull() && !to.isNull());
        QQuickItem* hours = findNamedItem(root, u"hoursLine"_s);
        QVERIFY(hours);
        QCOMPARE(hours->property("text").toString(), u"128 / 168 hours per week"_s);

        QSignalSpy stored(&f.s.config, &WorkerConfigStore::scheduleGridChanged);
        // The press paints the first cell and each move one more, taking the page from 128 to 131.
        // The store must hear nothing until the release, or one drag would cause several writes.
        // Both modes behave alike up to that point.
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
        // The signal says that the store changed, not that the file did, so the test waits for the
        // pending save before reading the bytes.
        QTRY_VERIFY(!f.s.config.hasPendingSave());
        QVERIFY(f.home.config() != before);
        // A second store starts without the first one's memory, so its grid has to come from what
        // was saved. Comparing the whole grid also shows that no hour beside the three was
        // touched.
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
        // Gives an empty text when the cell or its accessible element is missing, so the checks
        // below fail with a message instead of following a null pointer. They compare only the
        // beginning, leaving room for further words in the description.
        const auto description = [&](int day, int hour) {
            QQuickItem* cell = findNamedItem(scene->item(), u"cell_%1_%2"_s.arg(day).arg(hour));
            QAccessibleInterface* element = cell ? QAccessible::queryAccessibleInterface(cell) : nullptr;
            return element ? element->text(QAccessible::Description) : QString();
        };
        QVERIFY2(description(0, 3).startsWith(u"May run"_s), qPrintable(description(0, 3)));
        QVERIFY2(description(0, 9).startsWith(u"Quiet. Mirvo never runs"_s), qPrintable(description(0, 9)));
    }

    // At any card width the cells' edges fall on whole pixels, so every gap of a row is drawn equally
    // wide, and an hour label sits centred over its column.
    void heatmapDrawsEvenGapsAndCentredLabels_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("1124") << 1124;
        QTest::newRow("1001") << 1001;
        QTest::newRow("877") << 877;
    }
    void heatmapDrawsEvenGapsAndCentredLabels()
    {
        QFETCH(int, width);
        SchedulePageFixture f(16, false);
        f.s.config.setScheduleGrid(ScheduleGrid::recommended());
        RenderResult failure;
        const std::unique_ptr<RenderedScene> scene = m_renderer->open(
            {.type = u"SchedulePage"_s,
             .properties = {{u"context"_s, QVariant::fromValue<QObject*>(f.context.get())}},
             .width = width},
            &failure);
        QVERIFY2(scene, qPrintable(failure.error));
        const RenderResult drawn = scene->grab();
        QVERIFY2(drawn.ok(), qPrintable(drawn.warnings.join(u"; "_s) + drawn.error));
        const QImage& image = drawn.image;
        // Samples the background 4 pixels above the grid's left corner, outside the cells. Scene
        // coordinates are used directly as image pixels here and below, so the image has to be
        // drawn at one pixel per unit.
        const QColor background = image.pixelColor(
            findNamedItem(scene->item(), u"heatmapGrid"_s)->mapToScene(QPointF(0, -4)).toPoint());
        // Adds up the differences of the three colour channels and accepts a sum below 6, which
        // absorbs slight variations in colour. A pixel blended from cell and background normally
        // differs by more and so counts as drawn.
        const auto isBackground = [&](QPoint p) {
            const QColor c = image.pixelColor(p);
            return qAbs(c.red() - background.red()) + qAbs(c.green() - background.green())
                       + qAbs(c.blue() - background.blue())
                   < 6;
        };
        const auto sceneRect = [&](const QString& name) {
            QQuickItem* item = findNamedItem(scene->item(), name);
            return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
        };

        // Across Monday's row, from the first cell to the last: 23 runs of background, all as wide.
        const QRectF first = sceneRect(u"cell_0_0"_s);
        const QRectF last = sceneRect(u"cell_0_23"_s);
        QVERIFY(!first.isEmpty() && !last.isEmpty());
        // The row's width shared by 24 leaves a fraction of a pixel to each cell.
        const qreal cellWidth = findNamedItem(scene->item(), u"heatmapGrid"_s)->property("cellWidth").toReal();
        // Guards the test itself. With a whole cell width the edges would fall on whole pixels
        // without any rounding, and the gaps would come out even whatever the page did.
        QVERIFY2(cellWidth != std::floor(cellWidth), qPrintable(QString::number(cellWidth)));
        const int y = int(first.center().y());
        QList<int> gaps;
        int run = 0;
        // Starts and stops 2 pixels inside the outer cells, so the margins beside the row are not
        // taken for gaps. A run is recorded when the next drawn pixel ends it; the scan finishes
        // inside the last cell, so the final gap is closed too and 24 cells give 23 runs. A cell
        // edge at a fraction of a pixel would blend and shorten its run.
        for (int x = int(first.left()) + 2; x < int(last.right()) - 2; ++x) {
            if (isBackground(QPoint(x, y))) {
                ++run;
            } else if (run > 0) {
                gaps << run;
                run = 0;
            }
        }
        QCOMPARE(gaps.size(), 23);
        // The count is checked first, so the first element exists. On failure the message lists
        // each width, which shows where the uneven gap lies.
        QVERIFY2(std::ranges::all_of(gaps, [&](int g) { return g == gaps.first(); }),
                 qPrintable(QStringList(gaps | std::views::transform([](int g) { return QString::number(g); })
                                        | std::ranges::to<QList<QString>>())
                                .join(u' ')));

        // The drawn "06" (or "6a") is centred over hour 6's column.
        const QRectF label = sceneRect(u"hourLabel_6"_s);
        const QRectF column = sceneRect(u"cell_0_6"_s);
        QVERIFY(!label.isEmpty());
        // The bounds start reversed, so the first drawn pixel sets both, and a label with no ink
        // leaves them reversed for the check below to catch.
        int inkLeft = INT_MAX, inkRight = INT_MIN;
        // Searches one column's width to either side as well, because a label may be wider than
        // its column. The right bound is one past the last pixel: ink on pixels 100 to 109 gives
        // 100 and 110, with its centre at 105.
        for (int x = int(column.left() - column.width()); x <= int(column.right() + column.width()); ++x)
            for (int yy = int(label.top()); yy < int(label.bottom()); ++yy)
                if (!isBackground(QPoint(x, yy))) {
                    inkLeft = std::min(inkLeft, x);
                    inkRight = std::max(inkRight, x + 1);
                }
        QVERIFY(inkLeft < inkRight);
        QVERIFY2(qAbs((inkLeft + inkRight) / 2.0 - column.center().x()) <= 1.0,
                 qPrintable(u"ink %1–%2, column %3–%4"_s.arg(inkLeft).arg(inkRight).arg(column.left()).arg(column.right())));
    }

    // Each scenario gets a light and a dark row, since a colour or binding could fail in one of
    // them alone. The scheme travels as an int and is turned back into the enum when rendering.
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
        // A scenario may have no apply step, so it is tested before the call. It has to run before
        // rendering, which draws the model as it then stands.
        if (entry->apply)
            entry->apply(*f.model);
        const RenderResult result = m_renderer->render(
            {.type = u"DashboardView"_s,
             .properties = {{u"context"_s, QVariant::fromValue<QObject*>(f.context.get())},
                            {u"page"_s, u"schedule"_s}},
             .appearance = Qt::ColorScheme(appearance)});
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.warnings, QStringList());
        // A picture can come back without error or warning and still be cut short, so the height
        // is checked as well.
        QVERIFY(result.image.height() > 1000);
    }

    // One rule divides the away tab's last switch from its limits.
    void oneRuleBeforeTheAwayLimits()
    {
        SchedulePageFixture f(16, true);
        RenderResult failure;
        const std::unique_ptr<RenderedScene> scene = openPage(f, failure);
        QVERIFY2(scene, qPrintable(failure.error));
        QVERIFY(scene->grab().warnings.isEmpty());
        QQuickItem* row = findNamedItem(scene->item(), u"heavyAppRow"_s);
        QQuickItem* head = findNamedItem(scene->item(), u"awayLimitsHead"_s);
        QVERIFY(row && head);
        // One pixel below the row's top, so a rule drawn along that upper edge, which divides it
        // from the row before, is not counted.
        const qreal top = row->mapToScene(QPointF(0, 0)).y() + 1;
        const qreal bottom = head->mapToScene(QPointF(0, 0)).y();
        int rules = 0;
        const QList<QQuickItem*> items = scene->item()->findChildren<QQuickItem*>();
        for (QQuickItem* item : items) {
            // Recognises a rule by its shape, as it has no name to search for: visible, exactly 1
            // high and at least half as wide as the row. A rule drawn thicker, or as the border of
            // another item, would not be found here.
            if (!item->isVisible() || item->height() != 1 || item->width() < row->width() / 2)
                continue;
            const qreal y = item->mapToScene(QPointF(0, 0)).y();
            rules += y > top && y < bottom ? 1 : 0;
        }
        QCOMPARE(rules, 1);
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
