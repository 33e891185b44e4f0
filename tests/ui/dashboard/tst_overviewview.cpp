// The overview page rendered offscreen over a real state model, in both appearances and without a
// single QML warning: the optional items in their order, the thermal badge, and a notice's close button.

#include "AppStateTestSupport.h"
#include "TestMain.h"

#include "account/WeeklySummary.h"
#include "sensing/SilentWorkerNudge.h"
#include "ui/OffscreenRenderer.h"
#include "ui/dashboard/DashboardContext.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace mirvo;
using namespace mirvo::dashboard;
using appstate::AppModel;

namespace MIRVO_TEST_UNIT {

using Result = std::expected<account::WorkerWeeklySummary, account::CoordinatorAPIError>;

// Searches the QObject tree at any depth and returns null when the name is missing, so callers
// check the pointer before using it.
QQuickItem* child(QQuickItem* root, const char* name)
{
    return root->findChild<QQuickItem*>(QString::fromLatin1(name));
}

// Items by name along the visual tree, where a scroll view's content lives.
void collectItems(QQuickItem* item, const QString& name, QList<QQuickItem*>& found)
{
    // Walks depth first in child order, so the list comes out in that order too.
    // timeAxisSpansThePlot relies on this when it takes the first and last label.
    for (QQuickItem* c : item->childItems()) {
        if (c->objectName() == name)
            found << c;
        collectItems(c, name, found);
    }
}

// One renderer serves all the tests and each opens its own scene on it. It is created before the
// first test and released in cleanupTestCase, not left to the destructor of the test object.
class OverviewViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<OffscreenRenderer> m_renderer;

private Q_SLOTS:
    void initTestCase() { m_renderer = std::make_unique<OffscreenRenderer>(); }
    void cleanupTestCase() { m_renderer.reset(); }

    void everyOptionalItem_data()
    {
        QTest::addColumn<int>("appearance");
        // The row name is also the tag in the saved picture's file name, so the two appearances do
        // not overwrite each other.
        QTest::newRow("light") << int(Qt::ColorScheme::Light);
        QTest::newRow("dark") << int(Qt::ColorScheme::Dark);
    }

    void everyOptionalItem()
    {
        QFETCH(int, appearance);
        // Locals are destroyed in reverse order. The scene receives a bare pointer to the context,
        // so it has to be declared after it, and the context after the model.
        test::TestEnvironment env;
        test::ModelSurroundings s;
        AppModel model(s.gate, s.sampler, s.options(DataMode::real));
        // Last seen four days ago: the nudge is due when the page appears.
        s.defaults->setDouble(SilentWorkerNudge::lastSeenAtKey,
                              double(s.clock.now().addDays(-4).toSecsSinceEpoch()));
        // The cooling tip has to be due for the checks below, and the thermal state must not be
        // Nominal, for which thermalIndicator returns nothing.
        model.resourcePresentation().setThermalThrottleResidencyLastHour(0.8);
        model.resourcePresentation().setThermalStepDownAdjustmentCount(2);
        model.resourcePresentation().setThermalLevel(ThermalState::Serious);
        model.setModelDownloadProgress(appstate::ModelDownloadProgress{
            u"Whisper small"_s, appstate::ModelDownloadProgress::Phase::failed(u"The disk is full."_s), std::nullopt,
            std::nullopt});
        DashboardServices services;
        // The coroutine lambda captures nothing, so it cannot be left with dangling captures if it
        // is resumed after the lambda object is gone.
        services.weeklySummaryLoader = [](std::stop_token) -> QCoro::Task<Result> {
            co_return account::WeeklySummaryClient::demoSummary();
        };
        DashboardContext context(model, std::move(services));

        RenderResult failure;
        const auto scene = m_renderer->open({u"Mirvo"_s, u"OverviewPage"_s,
                                             {{u"context"_s, QVariant::fromValue(&context)}}, 900, 0,
                                             Qt::ColorScheme(appearance)},
                                            &failure);
        QVERIFY2(scene, qPrintable(failure.error));
        QQuickItem* page = scene->item();
        // The picture is taken before any position is read, because the layouts settle on drawing.
        // The result also carries the QML warnings.
        const RenderResult first = scene->grab();
        QVERIFY2(first.ok(), qPrintable(first.warnings.join(u'\n') + first.error));
        // MIRVO_RENDER_OUT=dir keeps the picture for a look.
        if (const QString out = qEnvironmentVariable("MIRVO_RENDER_OUT"); !out.isEmpty())
            first.image.save(out + u"/overview-notices-"_s + QString::fromLatin1(QTest::currentDataTag()) + u".png"_s);

        QQuickItem* download = child(page, "downloadCard");
        QQuickItem* cooling = child(page, "coolingTip");
        QQuickItem* nudge = child(page, "silentWorkerNudge");
        QQuickItem* hero = child(page, "hero");
        QQuickItem* badge = child(page, "thermalBadge");
        // All pointers are checked here, since the following lines dereference them.
        QVERIFY(download && cooling && nudge && hero && badge);
        QVERIFY(download->isVisible() && cooling->isVisible() && nudge->isVisible() && badge->isVisible());
        // Positions are built as a chain, each item's top from the bottom of the one above, which
        // tests order and gap at once. The gap is 16 down to the hero and 8 after it. y() is
        // relative to the parent, so the sums presuppose that these items share one.
        QCOMPARE(download->y(), 0.0);
        QCOMPARE(cooling->y(), download->y() + download->height() + 16);
        QCOMPARE(nudge->y(), cooling->y() + cooling->height() + 16);
        QCOMPARE(hero->y(), nudge->y() + nudge->height() + 16);
        QCOMPARE(child(page, "balanceCard")->y(), hero->y() + hero->height() + 8);
        QCOMPARE(child(page, "downloadFailure")->property("text").toString(), u"The disk is full."_s);
        QVERIFY(child(page, "weeklyTitle"));
        // The summary comes from an asynchronous loader, so the title is polled instead of read
        // once.
        QTRY_COMPARE(child(page, "weeklyTitle")->property("text").toString(), u"This week"_s);

        // The cooling tip's close button: only that notice goes, and the nudge moves up.
        QQuickItem* close = child(cooling, "closeButton");
        QVERIFY(close);
        // The click goes to the window, so the button's centre is converted from item to scene
        // coordinates.
        const QPointF centre = close->mapToScene(QPointF(close->width() / 2, close->height() / 2));
        QTest::mouseClick(page->window(), Qt::LeftButton, {}, centre.toPoint());
        QTRY_VERIFY(!cooling->isVisible());
        // The dismissal must have reached the model too; an item that merely hid itself would pass
        // the line above.
        QVERIFY(!model.resourcePresentation().shouldShowCoolingPerformanceTip(model.currentDate()));
        // Layouts settle when the window draws.
        const RenderResult second = scene->grab();
        QVERIFY2(second.ok(), qPrintable(second.warnings.join(u'\n')));
        QVERIFY(nudge->isVisible());
        // The hidden tip leaves no hole: the nudge takes its place directly under the download
        // card, with a single gap of 16.
        QCOMPARE(nudge->y(), download->y() + download->height() + 16);
    }

    // The time axis runs under the plot, not under the tick labels: "-60m" starts at the plot's first
    // sample and "now" ends at its last, whatever the card's width.
    void timeAxisSpansThePlot_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 300;
        QTest::newRow("wide") << 560;
    }
    void timeAxisSpansThePlot()
    {
        QFETCH(int, width);
        RenderResult failure;
        const auto scene = m_renderer->open(
            {u"Mirvo"_s, u"OverviewResourceCard"_s,
             {{u"title"_s, u"CPU usage"_s}, {u"otherLabel"_s, u"Other apps"_s},
              {u"mirvo"_s, QVariant::fromValue(QList<qreal>{10, 20, 30})},
              {u"other"_s, QVariant::fromValue(QList<qreal>{5, 5, 5})}},
             width, 0, Qt::ColorScheme::Light},
            &failure);
        QVERIFY2(scene, qPrintable(failure.error));
        const RenderResult picture = scene->grab();
        QVERIFY2(picture.ok(), qPrintable(picture.warnings.join(u'\n') + picture.error));
        // The chart is found by its meta-object name, so the test needs no header for its type.
        QQuickItem* plot = nullptr;
        for (QQuickItem* item : scene->item()->findChildren<QQuickItem*>())
            if (item->inherits("mirvo::StackedUsageChartItem"))
                plot = item;
        QVERIFY(plot);
        QList<QQuickItem*> labels;
        collectItems(scene->item(), u"axisLabel"_s, labels);
        QCOMPARE(labels.size(), 5);
        // The insets are the space inside the chart item around the plot. Mapping to the scene
        // makes these edges comparable with labels that have other parents.
        const qreal plotLeft = plot->mapToScene(QPointF(plot->property("plotLeftInset").toReal(), 0)).x();
        const qreal plotRight =
            plot->mapToScene(QPointF(plot->width() - plot->property("plotRightInset").toReal(), 0)).x();
        // A plot collapsed to almost nothing would make the edge checks meaningless, so a minimum
        // width is required first.
        QVERIFY(plotRight - plotLeft > 150);
        QCOMPARE(labels.first()->property("text").toString(), u"-60m"_s);
        QCOMPARE(labels.first()->mapToScene(QPointF(0, 0)).x(), plotLeft);
        QCOMPARE(labels.last()->property("text").toString(), u"now"_s);
        // The last label is measured at its right edge. Half a pixel is allowed because text
        // widths can be fractional.
        QVERIFY(qAbs(labels.last()->mapToScene(QPointF(labels.last()->width(), 0)).x() - plotRight) < 0.5);
    }

    // From three jobs on the list scrolls; its bar overlays the rows, and no time left runs under it.
    void jobRowsClearTheScrollBar()
    {
        QVariantList jobs;
        // The texts differ in length, so the right edge is tested with short and longer labels.
        // Each also serves as the row's unique id.
        for (const char* eta : {"~5m", "~12m", "~2m"})
            jobs << QVariantMap{{u"id"_s, QString::fromLatin1(eta)},
                                {u"label"_s, u"Transcription"_s},
                                {u"detail"_s, u"Whisper large-v3-turbo \u00b7 0s"_s},
                                {u"progress"_s, 0.3},
                                {u"eta"_s, QString::fromLatin1(eta)}};
        RenderResult failure;
        const auto scene = m_renderer->open(
            {u"Mirvo"_s, u"OverviewJobsFeed"_s, {{u"jobs"_s, jobs}, {u"jobsToday"_s, u"1 job today"_s}}, 320, 0,
             Qt::ColorScheme::Light},
            &failure);
        QVERIFY2(scene, qPrintable(failure.error));
        const RenderResult picture = scene->grab();
        QVERIFY2(picture.ok(), qPrintable(picture.warnings.join(u'\n') + picture.error));
        QQuickItem* rows = child(scene->item(), "jobRows");
        QVERIFY(rows);
        QQuickItem* bar = nullptr;
        // A QML type's class name can carry a generated suffix, so the name is searched for
        // ScrollBar instead of compared whole. Hidden bars are skipped.
        const auto items = rows->findChildren<QQuickItem*>();
        for (QQuickItem* item : items)
            if (QByteArray(item->metaObject()->className()).contains("ScrollBar") && item->isVisible())
                bar = item;
        QVERIFY(bar && bar->width() > 0);
        const qreal barLeft = bar->mapToScene(QPointF(0, 0)).x();
        QList<QQuickItem*> etas;
        collectItems(scene->item(), u"jobEta"_s, etas);
        // All three rows must have been found, or the loop below could pass without looking at
        // every time.
        QCOMPARE(etas.size(), 3);
        for (QQuickItem* eta : etas) {
            // An empty label would lie left of the bar trivially, so its width is checked before
            // its right edge.
            QVERIFY(eta->width() > 0);
            QVERIFY2(eta->mapToScene(QPointF(eta->width(), 0)).x() <= barLeft,
                     qPrintable(eta->property("text").toString()));
        }
    }
};

} // namespace

// As in the rules test, the moc output follows the class because Q_OBJECT is used in a source
// file.
MIRVO_TEST_GUI_MAIN(OverviewViewTest)
#include "tst_overviewview.moc"
