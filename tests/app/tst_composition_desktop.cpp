// The composed application on desktops with and without a tray host: the dashboard in its place, setup
// that ends Mirvo or opens the dashboard, the notice on closing it, a tray host that starts late, the
// taskbar entry, the popover's first-run note. Each case runs in a child process of its own
// (CompositionCase), on X11 where the desktop matters.

#include "CompositionCase.h"
#include "FakeNotificationServer.h"
#include "FakeStatusNotifierWatcher.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "LocalRunTestOptions.h"
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "X11Keyboard.h"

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

#include <functional>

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

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include <sys/mount.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// An X11 tray on the test's X server, started when asked: it takes the screen's system-tray selection,
// announces itself with the MANAGER message on the root window, and counts the icons that ask to dock.
class FakeX11Tray {
public:
    explicit FakeX11Tray(const QByteArray& display)
    {
        m_connection = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
        m_opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
        xcb_set_selection_owner(m_connection, m_window, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t announce{};
        announce.response_type = XCB_CLIENT_MESSAGE;
        announce.format = 32;
        announce.window = screen->root;
        announce.type = atom("MANAGER");
        announce.data.data32[0] = XCB_CURRENT_TIME;
        announce.data.data32[1] = selection;
        announce.data.data32[2] = m_window;
        xcb_send_event(m_connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&announce));
        xcb_flush(m_connection);
    }
    ~FakeX11Tray() { xcb_disconnect(m_connection); }

    // The dock requests received so far.
    int dockRequests()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (message->type == m_opcode && message->data.data32[1] == 0)
                    ++m_docks;
            }
            std::free(event);
        }
        return m_docks;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_opcode = XCB_ATOM_NONE;
    int m_docks = 0;
};

class CompositionDesktopTest : public QObject, public CompositionCase {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { finish(); }

    // Without a tray host an enrolled launch on a display opens the dashboard, with its taskbar entry
    // whatever the setting says.
    void noTrayHostOpensTheDashboard()
    {
        if (!inChild())
            QVERIFY(runInChild(true, false));
        else {
            UserDefaults::standard().setBool(shell::AppDelegate::showInDockKey, false);
            serveCoordinator(true);
            launch();
            QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
            QVERIFY(m_app->statusItem());
            QVERIFY(!m_app->statusItem()->hasTrayIcon());
            QVERIFY(m_app->dashboardHasTaskbarEntry());
        }
    }

    // Without a tray host, closing setup ends the process rather than leave it running unseen.
    void noTrayHostClosingSetupQuits()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(false);
            launch();
            QTRY_VERIFY_WITH_TIMEOUT(m_app->setupWindow() && m_app->setupWindow()->window(), launchWaitMs);
            m_app->setupWindow()->window()->close();
            QTRY_VERIFY_WITH_TIMEOUT(delegate().hasQuit(), 20000);
        }
    }

    // Without a tray host, finishing setup opens the dashboard, and the done page was told there is no
    // tray to point at.
    void noTrayHostFinishingSetupOpensTheDashboard()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(false);
            launch();
            QTRY_VERIFY_WITH_TIMEOUT(m_app->setupWindow() && m_app->setupWindow()->window(), launchWaitMs);
            auto* view = qobject_cast<QQuickView*>(m_app->setupWindow()->window());
            QVERIFY(view && view->rootObject());
            QCOMPARE(view->rootObject()->property("trayAvailable").toBool(), false);
            // The startup step says where Mirvo lives here, in the words Settings uses.
            QVERIFY(m_app->setupWindow()->viewModel());
            m_app->setupWindow()->viewModel()->showStepForCapture(OnboardingStep::permissions, std::nullopt);
            QTRY_VERIFY(showsText(view->rootObject(), onboarding::taskbarRowHint(false)));
            QVERIFY(showsText(view->rootObject(), onboarding::trayRowHint(false)));
            QVERIFY(onboarding::taskbarRowHint(false).contains(u"this desktop has no tray, so Mirvo lives in the dashboard window"_s));
            QVERIFY(!showsText(view->rootObject(), onboarding::taskbarRowHint(true)));
            QVERIFY(!showsText(view->rootObject(), onboarding::trayRowHint(true)));
            // Every sentence of the step follows the missing tray, and the taskbar switch shows the entry
            // that is there anyway.
            for (bool tray : {false, true}) {
                for (const QString& text : {onboarding::startupLead(tray), onboarding::openAtLoginHint(tray),
                                            onboarding::surfacesIntro(tray)})
                    QCOMPARE(showsText(view->rootObject(), text), !tray);
            }
            // The page is loaded into the window: look through the items it shows.
            const std::function<QQuickItem*(QQuickItem*)> find = [&find](QQuickItem* item) -> QQuickItem* {
                if (item->objectName() == u"taskbarToggle"_s)
                    return item;
                for (QQuickItem* child : item->childItems())
                    if (QQuickItem* found = find(child))
                        return found;
                return nullptr;
            };
            QQuickItem* taskbarSwitch = find(view->rootObject());
            QVERIFY(taskbarSwitch);
            QVERIFY(taskbarSwitch->property("isOn").toBool());
            QVERIFY(!taskbarSwitch->isEnabled());

            // Registered as the identity page would, then finished from the done page.
            const auto done = enrolLocalProfile(m_coordinator->baseUrl(), u"test-worker"_s, u"test-worker-token"_s);
            QVERIFY2(done.has_value(), done ? "" : qPrintable(done.error()));
            QVERIFY(m_app->setupWindow()->viewModel());
            m_app->setupWindow()->viewModel()->finish();
            QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
            QTRY_VERIFY(!m_app->setupWindow());
            QVERIFY(!delegate().hasQuit());
        }
    }

    // Without a tray host, closing the dashboard keeps Mirvo working and says once how to bring it back:
    // with a desktop notification, or in Mirvo's own alert where no notification service answers.
    void noTrayHostClosingTheDashboardNotifiesOnce_data()
    {
        QTest::addColumn<bool>("notificationServer");
        QTest::newRow("notification server") << true;
        QTest::newRow("no notification server") << false;
    }

    void noTrayHostClosingTheDashboardNotifiesOnce()
    {
        QFETCH(bool, notificationServer);
        if (!inChild()) {
            Desktop desktop;
            desktop.notificationServer = notificationServer;
            QVERIFY(runInChild(false, true, desktop));
            QList<FakeNotificationServer::Notification> told;
            for (const auto& notification : std::as_const(m_childNotifications)) {
                if (notification.summary == u"Mirvo keeps working"_s)
                    told.append(notification);
            }
            QCOMPARE(told.size(), notificationServer ? 1 : 0);
            if (notificationServer)
                QVERIFY(told.front().body.contains(u"applications menu"_s));
        } else {
            serveCoordinator(true);
            launch({}, std::make_shared<SystemNotificationCenter>());
            delegate().showDashboard();
            QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
            LogCapture log("AppSurfaces");
            int alerts = 0;
            for (int round = 0; round < 2; ++round) {
                if (!dashboardWindow())
                    delegate().showDashboard();
                QTRY_VERIFY(dashboardWindow() && dashboardWindow()->isVisible());
                QWindow* window = dashboardWindow();
                window->close();
                QTRY_VERIFY(!dashboardWindow());
                // The close is handled in a queued call: one queued after it runs once it has been.
                bool handled = false;
                QTimer::singleShot(0, this, [&handled] { handled = true; });
                QTRY_VERIFY(handled);
                QTRY_VERIFY_WITH_TIMEOUT(delegate().notificationBridge->isIdle(), 10000);
                // Where no notification service takes the notice, the alert comes once the post failed.
                if (round == 0 && !notificationServer)
                    QTRY_VERIFY_WITH_TIMEOUT(findVisibleWindow(u"Mirvo keeps working"_s), 10000);
                if (QQuickWindow* alert = findVisibleWindow(u"Mirvo keeps working"_s)) {
                    ++alerts;
                    auto* view = qobject_cast<QQuickView*>(alert);
                    QVERIFY(view && view->rootObject());
                    QVERIFY(view->rootObject()->property("message").toString().contains(u"applications menu"_s));
                    QVERIFY(QMetaObject::invokeMethod(view->rootObject(), "accepted"));
                    QTRY_VERIFY(!findVisibleWindow(u"Mirvo keeps working"_s));
                }
            }
            QCOMPARE(alerts, notificationServer ? 0 : 1);
            QCOMPARE(log.count(u"info dashboard closed with no tray icon: Mirvo keeps working; telling the owner once"_s), 1);
            QVERIFY(!delegate().hasQuit());
            QVERIFY(delegate().model->isEnrolled());
        }
    }

    // An X display with no window manager, no tray and no notification service: the menu's keys open the
    // menu from the keyboard; the dashboard closed and the alert answered, a second launch brings the
    // dashboard back.
    void withoutAWindowManager()
    {
        if (!inChild()) {
            Desktop desktop;
            desktop.notificationServer = false;
            QVERIFY(runInChild(true, false, desktop));
            return;
        }
        serveCoordinator(true);
        launch({}, std::make_shared<SystemNotificationCenter>());
        QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isExposed(), launchWaitMs);
        QVERIFY(QTest::qWaitForWindowActive(dashboardWindow()));
        X11Keyboard keyboard(qgetenv("DISPLAY"));
        QVERIFY2(keyboard.error().isEmpty(), qPrintable(keyboard.error()));
        QMenu* menu = m_app->menu()->menu();
        for (const xcb_keysym_t key : {X11Keyboard::menu, X11Keyboard::f10}) {
            QVERIFY(keyboard.tap(key));
            QTRY_VERIFY2_WITH_TIMEOUT(menu->isVisible(), qPrintable(u"key 0x%1"_s.arg(key, 0, 16)), 10000);
            QVERIFY(keyboard.tap(X11Keyboard::escape));
            QTRY_VERIFY(!menu->isVisible());
            QTRY_VERIFY(dashboardWindow()->isActive());
        }

        // Ctrl+W closes the dashboard; no notification service takes the notice, so Mirvo's alert says it.
        QVERIFY(keyboard.tap(X11Keyboard::w, true));
        QTRY_VERIFY(!dashboardWindow());
        QQuickWindow* alert = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((alert = findVisibleWindow(u"Mirvo keeps working"_s)), 20000);
        auto* view = qobject_cast<QQuickView*>(alert);
        QVERIFY(view && view->rootObject());
        QVERIFY(QMetaObject::invokeMethod(view->rootObject(), "accepted"));
        QTRY_VERIFY(!findVisibleWindow(u"Mirvo keeps working"_s));

        // A second launch, as main() hands it over: the dashboard is on the screen again.
        delegate().applicationShouldHandleReopen(false);
        QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isExposed(), launchWaitMs);
        QVERIFY(QTest::qWaitForWindowActive(dashboardWindow()));
    }

    // A tray host that starts after Mirvo gets the icon within seconds: an X11 tray, or a
    // StatusNotifierWatcher registering on the session bus.
    void lateTrayHostGetsTheIcon_data()
    {
        QTest::addColumn<bool>("x11Tray");
        QTest::newRow("X11 tray") << true;
        QTest::newRow("StatusNotifierWatcher") << false;
    }

    void lateTrayHostGetsTheIcon()
    {
        QFETCH(bool, x11Tray);
        if (!inChild())
            QVERIFY(runInChild(true, false));
        else {
            serveCoordinator(true);
            launch();
            QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
            QVERIFY(m_app->statusItem() && !m_app->statusItem()->hasTrayIcon());
            QTest::qWait(500);

            std::unique_ptr<FakeX11Tray> x11;
            std::unique_ptr<FakeStatusNotifierWatcher> watcher;
            if (x11Tray)
                x11 = std::make_unique<FakeX11Tray>(qgetenv("DISPLAY"));
            else
                watcher = std::make_unique<FakeStatusNotifierWatcher>(
                    QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"late-watcher"_s));
            QTRY_VERIFY_WITH_TIMEOUT(m_app->statusItem() && m_app->statusItem()->isShown(), 6000);
            if (x11Tray)
                QTRY_VERIFY_WITH_TIMEOUT(x11->dockRequests() >= 1, 6000);
            else
                QTRY_COMPARE_WITH_TIMEOUT(watcher->liveItems().size(), 1, 6000);
        }
    }

    // On X11 with a tray host, the dashboard's taskbar entry follows "Show in taskbar".
    void taskbarEntryFollowsTheSetting()
    {
        if (!inChild())
            QVERIFY(runInChild(true));
        else {
            QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
            UserDefaults::standard().setBool(shell::AppDelegate::showInDockKey, false);
            serveCoordinator(true);
            launch();
            QTRY_VERIFY_WITH_TIMEOUT(m_app->statusItem() && m_app->statusItem()->isShown(), launchWaitMs);
            delegate().showDashboard();
            QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isExposed(), launchWaitMs);
            QTRY_VERIFY(!m_app->dashboardHasTaskbarEntry());

            // The settings page's switch.
            const auto& settings = m_app->dashboardWindow()->context()->services().settings;
            settings.setShowsTaskbarEntry(true);
            QTRY_VERIFY(m_app->dashboardHasTaskbarEntry());
            settings.setShowsTaskbarEntry(false);
            QTRY_VERIFY(!m_app->dashboardHasTaskbarEntry());

            // The owner hides the tray icon: the dashboard keeps its entry, whatever the setting says.
            UserDefaults::standard().setBool(AppSettings::showInMenuBarKey, false);
            AppSettings::postAppearanceSurfacesDidChange();
            QTRY_VERIFY(!m_app->statusItem()->isShown());
            QTRY_VERIFY(m_app->dashboardHasTaskbarEntry());
        }
    }

    // The popover's first-run note follows a setup finished on this profile, not an enrolment made some
    // other way (a local run's profile).
    void coachOnlyAfterASetupFinishedHere_data()
    {
        QTest::addColumn<bool>("setupHere");
        QTest::newRow("enrolled elsewhere") << false;
        QTest::newRow("setup finished here") << true;
    }

    void coachOnlyAfterASetupFinishedHere()
    {
        QFETCH(bool, setupHere);
        if (!inChild())
            QVERIFY(runInChild(true));
        else {
            serveCoordinator(!setupHere);
            launch();
            if (setupHere) {
                QTRY_VERIFY_WITH_TIMEOUT(m_app->setupWindow() && m_app->setupWindow()->viewModel(), launchWaitMs);
                const auto done =
                    enrolLocalProfile(m_coordinator->baseUrl(), u"test-worker"_s, u"test-worker-token"_s);
                QVERIFY2(done.has_value(), done ? "" : qPrintable(done.error()));
                m_app->setupWindow()->viewModel()->finish();
                QTRY_VERIFY_WITH_TIMEOUT(!m_app->setupWindow(), launchWaitMs);
            }
            QTRY_VERIFY_WITH_TIMEOUT(m_app->statusItem() && m_app->statusItem()->hasTrayIcon(), launchWaitMs);
            m_app->statusItem()->presentPopover();
            QTRY_VERIFY_WITH_TIMEOUT(m_app->statusItem()->popover() && m_app->statusItem()->popover()->isShown(),
                                     launchWaitMs);
            QCOMPARE(m_app->statusItem()->popover()->presenter().coachVisible(), setupHere);
        }
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_GUI_MAIN(CompositionDesktopTest)
#include "tst_composition_desktop.moc"
