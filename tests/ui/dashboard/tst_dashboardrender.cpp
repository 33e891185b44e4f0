// Every dashboard scenario of the catalogue rendered as capture mode does, whole root view with the
// sidebar, in light and dark without a single QML warning; the two cards; the payout prompt; and where the
// banner and the demo tools stand.

#include "AppStateTestSupport.h"
#include "TestMain.h"
#include "account/LegalModel.h"
#include "appstate/ScreenshotScenario.h"
#include "ui/OffscreenRenderer.h"
#include "ui/capture/ScreenshotController.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/DashboardShell.h"
#include "ui/design/ColorTokens.h"
#include "ui/tooling/DemoDataTools.h"
#include "ui/tooling/ScreenshotCatalog.h"

#include <QDir>
#include <QQuickItem>

#include <cmath>

using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;
using capture::ScreenshotController;

namespace MIRVO_TEST_UNIT {

// Set MIRVO_RENDER_OUT to a folder to keep the pictures.
void keepPicture(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("MIRVO_RENDER_OUT");
    if (!dir.isEmpty() && QDir().mkpath(dir))
        image.save(dir + u'/' + name + u".png"_s);
}

const std::array schemes{std::pair{Qt::ColorScheme::Light, "light"}, std::pair{Qt::ColorScheme::Dark, "dark"}};

// A demo model in the scenario's state, as capture mode leaves it.
std::unique_ptr<test::DemoModel> staged(const ScreenshotScenario& scenario)
{
    auto demo = std::make_unique<test::DemoModel>();
    demo->model->setPhase(AppPhase::enrolled);
    demo->model->refreshFromAPI();
    if (scenario.apply)
        scenario.apply(*demo->model);
    demo->model->requestPage(*scenario.surface.dashboardPage());
    demo->model->setScreenshotMode(true);
    return demo;
}

class DashboardRenderTest : public QObject {
    Q_OBJECT

    test::TestEnvironment m_env;

private Q_SLOTS:
    void scenarios_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("appearance");
        for (const ScreenshotScenario& scenario : tooling::ScreenshotCatalog::dashboard()) {
            for (const auto& [scheme, name] : schemes)
                QTest::addRow("%s %s", qPrintable(scenario.id), name) << scenario.id << int(scheme);
        }
    }
    void scenarios()
    {
        QFETCH(QString, id);
        QFETCH(int, appearance);
        const auto scenario = tooling::ScreenshotCatalog::named(id);
        QVERIFY(scenario);
        const auto demo = staged(*scenario);
        const auto scheme = Qt::ColorScheme(appearance);
        const RenderResult result = ScreenshotController::renderDashboard(
            *demo->model, *scenario->surface.dashboardPage(), 0, 0, scheme);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QVERIFY2(result.warnings.isEmpty(), qPrintable(result.warnings.join(u'\n')));
        QCOMPARE(result.image.width(), 1180);
        QVERIFY(result.image.height() >= 640);
        const int bottom = result.image.height() - 2;
        const QColor sidebar = result.image.pixelColor(4, bottom);
        if (id.startsWith(u"dashboard-"_s)) {
            // A card fills the view: no sidebar.
            QCOMPARE(sidebar, ColorTokens::color(ColorToken::bg1, scheme));
        } else if (id == u"settings-hardware-wear"_s || id == u"settings-machine-disclosure"_s) {
            // The sheet's modal shade darkens the whole page, the sidebar with it.
            QVERIFY(sidebar.lightness() < ColorTokens::color(ColorToken::bg2, scheme).lightness());
        } else {
            // The sidebar on bg2 beside the page column on bg1, down the whole picture.
            QCOMPARE(sidebar, ColorTokens::color(ColorToken::bg2, scheme));
            QCOMPARE(result.image.pixelColor(1176, bottom), ColorTokens::color(ColorToken::bg1, scheme));
        }
        keepPicture(result.image, u"%1-%2"_s.arg(id, QLatin1StringView(scheme == Qt::ColorScheme::Dark ? "dark" : "light")));
    }

    // A payouts scenario starts the earnings page at its payouts section, as if scrolled there; the
    // same state from the top is the earnings page's own picture.
    void payoutsSection()
    {
        const auto render = [](const QString& id) {
            const auto demo = staged(*tooling::ScreenshotCatalog::named(id));
            return ScreenshotController::renderDashboard(*demo->model, DashPage::earnings, 0, 0,
                                                         Qt::ColorScheme::Light);
        };
        const RenderResult payouts = render(u"payouts-default"_s);
        const RenderResult earnings = render(u"earnings-month"_s);
        QVERIFY2(payouts.ok(), qPrintable(payouts.error + payouts.warnings.join(u'\n')));
        QVERIFY2(earnings.ok(), qPrintable(earnings.error + earnings.warnings.join(u'\n')));
        // The page column is the full page's from the section on: the whole picture beside the sidebar
        // equals the full page's tail, which starts well down the page.
        const int offset = earnings.image.height() - payouts.image.height();
        QVERIFY(offset > 400);
        QCOMPARE(payouts.image.copy(220, 0, 960, payouts.image.height()),
                 earnings.image.copy(220, offset, 960, payouts.image.height()));

        // Only capture mode starts there.
        const auto demo = staged(*tooling::ScreenshotCatalog::named(u"payouts-default"_s));
        dashboard::DashboardContext context(*demo->model, {});
        dashboard::DashboardShell shell;
        shell.setContext(&context);
        QCOMPARE(shell.screenshotSection(), u"payouts"_s);
        demo->model->setScreenshotMode(false);
        QCOMPARE(shell.screenshotSection(), QString());
    }

    // The history card's title and subtitle take the free width: "Export history" stands at the card's
    // trailing edge, inside its padding, enabled only with a history.
    void exportHistoryAtTheTrailingEdge_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("payouts") << u"payouts-default"_s;
        QTest::newRow("no method") << u"payouts-no-method"_s;
        QTest::newRow("earnings") << u"earnings-default"_s;
    }
    void exportHistoryAtTheTrailingEdge()
    {
        QFETCH(QString, id);
        const auto demo = staged(*tooling::ScreenshotCatalog::named(id));
        OffscreenRenderer renderer;
        // Capture mode's services: the export is offered.
        dashboard::DashboardContext context(*demo->model, ScreenshotController::captureServices());
        const auto scene = renderer.open({.type = u"DashboardView"_s,
                                          .properties = {{u"context"_s, QVariant::fromValue<QObject*>(&context)}}});
        QVERIFY(scene);
        QQuickItem* card = nullptr;
        QQuickItem* button = nullptr;
        QTRY_VERIFY((card = scene->item()->findChild<QQuickItem*>(u"payoutHistoryCard"_s))
                    && (button = card->findChild<QQuickItem*>(u"exportHistory"_s)));
        QVERIFY(button->isVisible());
        // A worker never paid has no history to export.
        QCOMPARE(button->isEnabled(), id != u"payouts-no-method"_s);
        const qreal cardRight = card->mapToScene(QPointF(card->width(), 0)).x();
        const qreal buttonRight = button->mapToScene(QPointF(button->width(), 0)).x();
        QTRY_COMPARE(qRound(buttonRight), qRound(cardRight - card->property("rightPadding").toReal()));
    }

    // The cards before enrolment and while new terms wait fill the view: no sidebar.
    void cards_data()
    {
        QTest::addColumn<bool>("enrolled");
        QTest::newRow("pre-setup") << false;
        QTest::newRow("re-acceptance") << true;
    }
    void cards()
    {
        QFETCH(bool, enrolled);
        test::DemoModel demo;
        demo.model->setPhase(enrolled ? AppPhase::enrolled : AppPhase::notEnrolled);
        account::WorkerLegalAcceptanceStatus status;
        status.requiresAcceptance = true;
        demo.model->legalModel().setAcceptanceStatus(status);
        for (const auto& [scheme, name] : schemes) {
            const RenderResult result =
                ScreenshotController::renderDashboard(*demo.model, DashPage::overview, 0, 640, scheme);
            QVERIFY2(result.ok(), qPrintable(result.error + result.warnings.join(u'\n')));
            QCOMPARE(result.image.pixelColor(4, 600), ColorTokens::color(ColorToken::bg1, scheme));
        }
    }

    // Setup left the payout method to do: the prompt stands between the machine card and the pages.
    void payoutPrompt()
    {
        const auto demo = staged(*tooling::ScreenshotCatalog::named(u"overview-earning"_s));
        demo->model->userDefaults().setBool(u"qel.payoutSetupPromptVisible"_s, true);
        for (const auto& [scheme, name] : schemes) {
            const RenderResult result =
                ScreenshotController::renderDashboard(*demo->model, DashPage::overview, 0, 640, scheme);
            QVERIFY2(result.ok(), qPrintable(result.error + result.warnings.join(u'\n')));
            keepPicture(result.image, u"payout-prompt-"_s + QLatin1StringView(name));
        }
        OffscreenRenderer renderer;
        dashboard::DashboardContext context(*demo->model, {});
        const auto scene = renderer.open({.type = u"DashboardView"_s,
                                          .properties = {{u"context"_s, QVariant::fromValue<QObject*>(&context)}}});
        QVERIFY(scene);
        auto* prompt = scene->item()->findChild<QQuickItem*>(u"payoutPrompt"_s);
        auto* pages = scene->item()->findChild<QQuickItem*>(u"pageList"_s);
        QVERIFY(prompt && pages);
        QVERIFY(prompt->isVisible());
        QCOMPARE(pages->y(), prompt->y() + prompt->height() + 16);
        demo->model->userDefaults().setBool(u"qel.payoutSetupPromptVisible"_s, false);
        QVERIFY(!prompt->isVisible());
    }

    // The sidebar's status dot stands on the status's first line however many lines it wraps to, as the
    // popover's does.
    void statusDotOnTheFirstLine()
    {
        const auto demo = staged(*tooling::ScreenshotCatalog::named(u"models-download-failed"_s));
        OffscreenRenderer renderer;
        dashboard::DashboardContext context(*demo->model, {});
        const auto scene = renderer.open({.type = u"DashboardView"_s,
                                          .properties = {{u"context"_s, QVariant::fromValue<QObject*>(&context)}}});
        QVERIFY(scene);
        auto* dot = scene->item()->findChild<QQuickItem*>(u"statusDot"_s);
        auto* text = scene->item()->findChild<QQuickItem*>(u"statusText"_s);
        QVERIFY(dot && text);
        const auto centreOf = [](QQuickItem* item) { return item->mapToScene(QPointF(0, item->height() / 2)).y(); };
        for (const QString& status : {u"Needs attention · Not enough disk space for models, and a second line, and a "
                                      "third one too"_s,
                                      u"Idle"_s}) {
            demo->model->setStatusLabel(status);
            demo->model->setStatusSub(QString());
            QTRY_VERIFY(text->property("lineCount").toInt() >= 1);
            const int lines = text->property("lineCount").toInt();
            const double firstLine = text->mapToScene(QPointF(0, 0)).y() + text->height() / lines / 2;
            QVERIFY2(std::abs(centreOf(dot) - firstLine) <= 1.5,
                     qPrintable(u"%1 lines: dot at %2, first line at %3"_s.arg(lines).arg(centreOf(dot)).arg(firstLine)));
        }
    }

    // The banner is the overview's first item, 24 px down; elsewhere it sits under the header. The page
    // follows it, and takes its place when it goes.
    void bannerPlace_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("header");
        QTest::newRow("overview") << u"overview"_s << false;
        QTest::newRow("models") << u"models"_s << true;
    }
    void bannerPlace()
    {
        QFETCH(QString, page);
        QFETCH(bool, header);
        const auto demo = staged(*tooling::ScreenshotCatalog::named(u"overview-update-available"_s));
        OffscreenRenderer renderer;
        dashboard::DashboardContext context(*demo->model, {});
        tooling::DemoDataToolsController tools({});
        RenderResult failure;
        const auto scene = renderer.open({.type = u"DashboardView"_s,
                                          .properties = {{u"context"_s, QVariant::fromValue<QObject*>(&context)},
                                                         {u"page"_s, page},
                                                         {u"demoTools"_s, QVariant::fromValue<QObject*>(&tools)}},
                                          .width = 1180},
                                         &failure);
        QVERIFY2(scene, qPrintable(failure.error));
        auto* banner = scene->item()->findChild<QQuickItem*>(u"updateBanner"_s);
        auto* pageHeader = scene->item()->findChild<QQuickItem*>(u"pageHeader"_s);
        auto* updateRow = scene->item()->findChild<QQuickItem*>(u"updateRow"_s);
        QVERIFY(banner && pageHeader && updateRow);
        QVERIFY(banner->isVisible());
        QVERIFY(updateRow->isVisible());
        QCOMPARE(pageHeader->isVisible(), header);
        if (header)
            QCOMPARE(banner->y(), pageHeader->y() + pageHeader->height() + 24);
        else
            QCOMPARE(banner->y(), 24.0);
        QCOMPARE(banner->x(), 28.0);
        auto* pageView = scene->item()->findChild<QQuickItem*>(u"page"_s);
        QVERIFY(pageView);
        QCOMPARE(pageView->y(), banner->y() + banner->height() + 24);
        // The demo tools stand clear of the column's first item.
        auto* chip = scene->item()->findChild<QQuickItem*>(u"demoDataButton"_s);
        QVERIFY(chip && chip->height() > 0);
        QVERIFY(chip->mapToScene(QPointF(0, chip->height())).y() <= banner->mapToScene(QPointF(0, 0)).y());
        QVERIFY2(scene->grab().warnings.isEmpty(), "warnings while drawing");

        // Without the banner the page keeps its place: the overview's first card 24 down, still
        // clear of the demo tools.
        demo->model->setUpdateAvailable(false);
        QVERIFY2(scene->grab().warnings.isEmpty(), "warnings while drawing");
        QVERIFY(!banner->isVisible());
        const double top = header ? pageHeader->y() + pageHeader->height() + 24 : 24.0;
        QCOMPARE(pageView->y(), top);
        QVERIFY(chip->mapToScene(QPointF(0, chip->height())).y() <= pageView->mapToScene(QPointF(0, 0)).y());
    }
};

} // namespace

MIRVO_TEST_GUI_MAIN(DashboardRenderTest)
#include "tst_dashboardrender.moc"
