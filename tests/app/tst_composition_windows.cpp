// The composed application's windows: an activation that sends a payout push again, the menu's keys and
// F10 in the dashboard, the menu's colours. Each case runs in a child process of its own
// (CompositionCase).

#include "CompositionCase.h"
#include "FakeNotificationServer.h"
#include "FakeStatusNotifierWatcher.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "LocalRunTestOptions.h"
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "app/Application.h"
#include "appstate/AppModel.h"
#include "appstate/DashPage.h"
#include "config/AppSettings.h"
#include "config/AppSupportDirectories.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "domain/OnboardingStep.h"
#include "onboarding/OnboardingPageCopy.h"
#include "onboarding/OnboardingViewModel.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenu.h"
#include "platform/Log.h"
#include "services/DiagnosticBundle.h"
#include "services/MachineInfo.h"
#include "services/NotificationBridge.h"
#include "services/SystemNotificationCenter.h"
#include "ui/dashboard/DashboardWindowController.h"
#include "ui/dashboard/ModelsPageModel.h"
#include "ui/design/Theme.h"
#include "ui/onboarding/OnboardingWindowController.h"
#include "ui/popover/PopoverPresenter.h"
#include "ui/tray/PopoverWindow.h"
#include "ui/tooling/UIReviewMode.h"
#include "ui/tray/StatusItemController.h"
#include "updates/UserInstallLayout.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUuid>
#include <unistd.h>
#include <QMenu>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>

#include <sys/mount.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

class CompositionWindowsTest : public QObject, public CompositionCase {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { finish(); }

    // An activation of the application sends a payout push that failed again. On X11, where hiding the
    // window that has the focus leaves the application inactive.
    void activationRetriesPayoutPush()
    {
        if (!inChild())
            QVERIFY(runInChild(true));
        else {
            serveCoordinator(true);
            launch();
            delegate().showDashboard();
            QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isExposed(), launchWaitMs);
            QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
            // Closing releases the window; none of ours has the focus afterwards.
            dashboardWindow()->close();
            QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::focusWindow(), 10000);

            const QString prefs = QString::fromLatin1(AccountProtocol::payoutPrefsPath);
            // Unavailable for each of the client's attempts: the push stays pending.
            const int attempts = 3;
            m_coordinator->script(prefs, Script::status(503), attempts, "PUT");
            WorkerConfigStore& store = WorkerConfigStore::shared();
            store.setPayoutMethod(u"test-method"_s); // unlike the coordinator's, which the activation recorded
            store.saveNow();
            QVERIFY(m_coordinator->waitForRequests(prefs, attempts, Milliseconds(60000), "PUT"));
            QTRY_VERIFY(!store.isPayoutPrefsSyncRunning());
            QTest::qWait(500);
            QCOMPARE(m_coordinator->count(prefs, "PUT"), attempts);

            delegate().showDashboard();
            QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
            QVERIFY(m_coordinator->waitForRequests(prefs, attempts + 1, Milliseconds(30000), "PUT"));
        }
    }

    // The menu's keys act in the dashboard window, and F10 opens the menu there.
    void menuKeysActInTheDashboard()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(true);
            launch();
            delegate().showDashboard();
            QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
            QQuickWindow* window = dashboardWindow();
            QVERIFY(QTest::qWaitForWindowActive(window));

            // Ctrl+, asks for the settings page (which the dashboard takes at once).
            QList<std::optional<appstate::DashPage>> requested;
            appstate::AppModel* model = delegate().model.get();
            const auto watching = connect(model, &appstate::AppModel::requestedPageChanged, this,
                                          [&requested, model] { requested.append(model->requestedPage()); });
            QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
            QTRY_VERIFY(requested.contains(std::optional(appstate::DashPage::settings)));
            disconnect(watching);

            // Ctrl+W closes the window, which releases it; the dashboard comes back in a new one.
            QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
            QTRY_VERIFY(!dashboardWindow());
            delegate().showDashboard();
            QTRY_VERIFY(dashboardWindow());
            window = dashboardWindow();
            QVERIFY(QTest::qWaitForWindowActive(window));

            LogCapture log("AppPerf");
            QTest::keyClick(window, Qt::Key_D, Qt::ControlModifier);
            QTRY_VERIFY(log.count(u"debug dashboard-open begin"_s) >= 1);

            // F10 opens it where a window menu opens: the window's top left, below its title bar, not
            // over the logo and machine card.
            window->contentItem()->forceActiveFocus();
            QTest::keyClick(window, Qt::Key_F10);
            QTRY_VERIFY(m_app->menu()->menu()->isVisible());
            // (The menu is moved onto the screen sideways where the window reaches past its edge.)
            QCOMPARE(m_app->menu()->menu()->pos().y(), window->mapToGlobal(QPoint(0, 0)).y());
            QVERIFY(m_app->menu()->menu()->pos().x() < std::max(window->mapToGlobal(QPoint(0, 0)).x(), 0) + 8);
            m_app->menu()->menu()->hide();

            // About opens the application's own window, not a message box.
            m_app->menu()->trigger(shell::AppMenu::Command::about);
            QTRY_VERIFY(std::ranges::any_of(QGuiApplication::topLevelWindows(), [](QWindow* w) {
                return w->isVisible() && w->title() == u"About Mirvo"_s;
            }));
            window->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(window));

            // Ctrl+Q is the one quit path.
            QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
            QTRY_VERIFY_WITH_TIMEOUT(delegate().hasQuit(), 20000);
        }
    }

    // The application menu (the tray's, and F10's) draws in the views' colours and follows the appearance.
    void menuFollowsTheAppearance()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            UserDefaults::standard().setString(AppSettings::appearanceModeKey, u"dark"_s);
            serveCoordinator(true);
            launch();
            delegate().showDashboard();
            QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
            QMenu* menu = m_app->menu()->menu();
            const auto window = [menu] { return menu->palette().color(QPalette::Window); };
            const auto text = [menu] { return menu->palette().color(QPalette::WindowText); };
            QCOMPARE(window(), ColorTokens::color(ColorToken::bg1, Qt::ColorScheme::Dark));
            QCOMPARE(text(), ColorTokens::color(ColorToken::fg1, Qt::ColorScheme::Dark));
            AppSettings::requestColorScheme(Qt::ColorScheme::Light);
            QTRY_COMPARE(window(), ColorTokens::color(ColorToken::bg1, Qt::ColorScheme::Light));
            QCOMPARE(text(), ColorTokens::color(ColorToken::fg1, Qt::ColorScheme::Light));
        }
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_GUI_MAIN(CompositionWindowsTest)
#include "tst_composition_windows.moc"
