// The dashboard window: one window across show() calls, released when closed and built again on the
// stored page at its height; the title following the page and a page switch starting at the top; one
// "dashboard-open" interval per show(), the demo tools only in demo runs, and the refresh on opening
// against the test coordinator: data never refreshed, 14 s and 15 s old.

#include "CoordinatorFixture.h"
#include "KeyringDaemon.h"
#include "TestMain.h"
#include "appstate/AppModel.h"
#include "config/KeychainStore.h"
#include "ui/dashboard/DashboardShell.h"
#include "ui/dashboard/DashboardWindowController.h"
#include "ui/tooling/DemoDataTools.h"

#include <QQuickItem>
#include <QQuickWindow>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace mirvo::dashboard;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using P = test::AccountProtocol;

struct Window {
    QList<PerfEvent> perf;
    int toolsMade = 0;
    int quits = 0;
    std::unique_ptr<DashboardWindowController> controller;

    explicit Window(AppModel& model)
    {
        DashboardWindowController::Options options;
        options.services.perfRecorder = [this](const PerfEvent& event) { perf << event; };
        options.services.quit = [this] { ++quits; };
        options.makeDemoTools = [this](QObject* parent) {
            ++toolsMade;
            return new tooling::DemoDataToolsController({}, parent);
        };
        controller = std::make_unique<DashboardWindowController>(model, std::move(options));
    }
    // By the item tree: a repeater's rows are no QObject children.
    QQuickItem* item(const char* name) const { return itemNamed(controller->window()->contentItem(), name); }
    static QQuickItem* itemNamed(QQuickItem* from, const char* name)
    {
        if (from->objectName() == QLatin1StringView(name))
            return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = itemNamed(child, name))
                return found;
        }
        return nullptr;
    }
    DashboardShell* shell() const
    {
        return controller->window()->contentItem()->findChild<DashboardShell*>();
    }
    // A click near the item's right end, past its text.
    void clickRightEnd(const char* name) const
    {
        QQuickItem* target = item(name);
        QVERIFY2(target && target->isVisible(), name);
        const QPointF at = target->mapToScene(QPointF(target->width() - 3, target->height() / 2));
        QTest::mouseClick(controller->window(), Qt::LeftButton, {}, at.toPoint());
    }
    int count(PerfEvent::Kind kind) const
    {
        return int(std::ranges::count_if(perf, [kind](const PerfEvent& e) {
            return e.name == u"dashboard-open"_s && e.kind == kind;
        }));
    }
};

class DashboardWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::KeyringHome> m_home;
    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    void initTestCase()
    {
        m_home = std::make_unique<test::KeyringHome>();
        QVERIFY2(m_home->keyring.isRunning(), qPrintable(m_home->keyring.error()));
    }
    void cleanupTestCase() { m_home.reset(); }
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        QVERIFY(KeychainStore::deleteAll());
        // The views must build without a single warning.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
    }
    void cleanup() { m_env.reset(); }

    void closingReleasesTheWindow()
    {
        test::DemoModel demo;
        demo.model->setPhase(AppPhase::enrolled);
        Window w(*demo.model);
        QVERIFY(!w.controller->isVisible());
        QCOMPARE(w.controller->window(), nullptr);

        w.controller->show();
        QPointer<QQuickWindow> window = w.controller->window();
        QVERIFY(window);
        QVERIFY(w.controller->isVisible());
        QCOMPARE(window->title(), u"Mirvo — Overview"_s);
        QCOMPARE(window->size(), QSize(1180, 760));
        QCOMPARE(window->minimumSize(), QSize(1180, 640));
        QCOMPARE(window->maximumWidth(), 1180);
        QVERIFY(window->maximumHeight() > 100000);
        QCOMPARE(w.toolsMade, 1);
        QCOMPARE(w.item("demoDataButton")->property("active").toBool(), true);
        QCOMPARE(w.shell()->pageRaw(), u"overview"_s);

        // The owner picks a page and makes the window taller, then closes it: the window goes.
        w.shell()->selectPage(u"earnings"_s);
        QCOMPARE(w.item("pageHeader")->isVisible(), true);
        QCOMPARE(window->title(), u"Mirvo — Earnings"_s);
        window->resize(1180, 900);
        window->close();
        QVERIFY(!w.controller->isVisible());
        QCOMPARE(w.controller->window(), nullptr);
        QTRY_VERIFY(window.isNull());

        // The next show() builds it again, on the stored page at the closed window's height.
        w.controller->show();
        w.controller->show();
        window = w.controller->window();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->size(), QSize(1180, 900));
        QCOMPARE(w.shell()->pageRaw(), u"earnings"_s);
        QCOMPARE(window->title(), u"Mirvo — Earnings"_s);
        QCOMPARE(w.toolsMade, 2);
        QCOMPARE(w.count(PerfEvent::Kind::begin), 3);
        QCOMPARE(w.count(PerfEvent::Kind::end), 3);

        // Sign-out forgets the height too.
        w.controller->closeWindow();
        QVERIFY(!w.controller->isVisible());
        w.controller->show();
        QVERIFY(w.controller->window());
        QCOMPARE(w.controller->window()->size(), QSize(1180, 760));
        QCOMPARE(w.toolsMade, 3);
    }

    // A page switch starts the new page at its top, and the title names it.
    void pageSwitchStartsAtTheTop()
    {
        test::DemoModel demo;
        demo.model->setPhase(AppPhase::enrolled);
        demo.model->refreshFromAPI();
        Window w(*demo.model);
        w.controller->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.controller->window()));
        w.shell()->selectPage(u"settings"_s);
        QQuickItem* column = w.item("pageColumn");
        QVERIFY(column);
        QTRY_VERIFY(column->property("contentHeight").toDouble() > w.controller->window()->height() + 200);
        column->setProperty("contentY", 200.0);
        QCOMPARE(column->property("contentY").toDouble(), 200.0);
        w.shell()->selectPage(u"schedule"_s);
        QCOMPARE(column->property("contentY").toDouble(), 0.0);
        QCOMPARE(w.controller->window()->title(), u"Mirvo — Schedule & limits"_s);
    }

    // Rows take clicks across their whole width: page rows, the payout prompt, Quit.
    void sidebarClicks()
    {
        test::DemoModel demo;
        demo.model->setPhase(AppPhase::enrolled);
        demo.s.defaults->setBool(u"qel.payoutSetupPromptVisible"_s, true);
        Window w(*demo.model);
        w.controller->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.controller->window()));
        w.clickRightEnd("pageRow-schedule");
        QCOMPARE(demo.s.defaults->string(u"qel.page"_s), std::optional(u"schedule"_s));
        QTRY_COMPARE(w.item("pageRow-schedule")->property("isActive").toBool(), true);
        w.clickRightEnd("payoutPrompt");
        QCOMPARE(w.shell()->pageRaw(), u"earnings"_s);
        QVERIFY(w.item("payoutPrompt")->isVisible());
        w.clickRightEnd("quitRow");
        QCOMPARE(w.quits, 1);
        QVERIFY(w.controller->isVisible());
    }

    void realRunsHaveNoDemoTools()
    {
        test::Live live;
        QVERIFY(live.ready);
        Window w(*live.model);
        w.controller->show();
        QCOMPARE(w.toolsMade, 0);
        QCOMPARE(w.item("demoDataButton")->property("active").toBool(), false);
        QTRY_VERIFY(live.model->lastRefreshAt().has_value());
    }

    void opensWithARefreshOnlyWhenStale_data()
    {
        QTest::addColumn<int>("age"); // seconds since the last refresh; -1: never
        QTest::addColumn<bool>("asks");
        QTest::newRow("never refreshed") << -1 << true;
        QTest::newRow("14 s") << 14 << false;
        QTest::newRow("15 s") << 15 << true;
    }
    void opensWithARefreshOnlyWhenStale()
    {
        QFETCH(int, age);
        QFETCH(bool, asks);
        test::Live live;
        QVERIFY(live.ready);
        if (age >= 0) {
            live.refresh();
            live.s.clock.advance(std::chrono::seconds(age));
        }
        const int before = live.coordinator.count(P::dashboardPath);
        Window w(*live.model);
        w.controller->show();
        // show() never waits for the coordinator.
        QCOMPARE(live.coordinator.count(P::dashboardPath), before);
        if (asks) {
            QVERIFY(live.coordinator.waitForRequests(P::dashboardPath, before + 1));
            QTRY_COMPARE(live.model->lastRefreshAt(), std::optional(live.s.clock.now()));
        } else {
            QTest::qWait(200);
        }
        QCOMPARE(live.coordinator.count(P::dashboardPath), before + (asks ? 1 : 0));
    }
};

} // namespace

MIRVO_TEST_GUI_MAIN(DashboardWindowTest)
#include "tst_dashboardwindow.moc"
