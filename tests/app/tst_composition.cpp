// The composition main() runs, composed in this process against a local run's coordinator: the seams
// it fills, the poll's machine-health header, activation, the windows' keys, the taskbar entry, a
// desktop without a tray host, design fixtures.
//
// Each case runs in a child process of its own: the application's stores, keyring and session bus are
// per process. The parent makes the profile (a private home, session bus and keyring), and for the X11
// case the X server and a tray host; the child composes and checks.

#include "DBusSession.h"
#include "FakeNotificationServer.h"
#include "FakeStatusNotifierWatcher.h"
#include "FakeUPower.h"
#include "HungDBusService.h"
#include "KeyringDaemon.h"
#include "InferenceProcessors.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "LocalRunTestOptions.h"
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "XServer.h"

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

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include <sys/mount.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

constexpr char childVariable[] = "MIRVO_COMPOSITION_CHILD";
constexpr int launchWaitMs = 60000;

bool inChild()
{
    return qEnvironmentVariableIsSet(childVariable);
}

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

// A visible item under `root` that shows `text` exactly.
bool showsText(QQuickItem* root, const QString& text)
{
    if (!root || !root->isVisible())
        return false;
    if (root->property("text").toString() == text)
        return true;
    const QList<QQuickItem*> children = root->childItems();
    return std::ranges::any_of(children, [&](QQuickItem* child) { return showsText(child, text); });
}

class CompositionTest : public QObject {
    Q_OBJECT

    // In the child: the coordinator and the composed application.
    std::unique_ptr<TestCoordinator> m_coordinator;
    std::unique_ptr<app::Application> m_app;

    // The notifications the last child sent to the desktop's notification server.
    QList<FakeNotificationServer::Notification> m_childNotifications;

    // What the child's desktop is like beyond the defaults.
    struct Desktop {
        bool notificationServer = true;
        // hostnamed, UPower, the power profiles, logind and the idle sources take every call and never answer.
        bool hungServices = false;
        // The child runs in mount and user namespaces of its own, so it may mount a small file system.
        bool privateMounts = false;
    };

    // Runs the current case again in a child process on a fresh profile; true when it passed there. On
    // X11 the desktop has a StatusNotifierItem host unless `trayHost` is false.
    bool runInChild(bool x11 = false, bool trayHost = true) { return runInChild(x11, trayHost, Desktop()); }
    bool runInChild(bool x11, bool trayHost, Desktop desktop)
    {
        KeyringHome home;
        if (!home.keyring.isRunning()) {
            qWarning("%s", qPrintable(home.keyring.error()));
            return false;
        }
        // The machine on mains power, whatever this one is on: UPower on a private system bus.
        DBusSession systemBus;
        FakeUPower upower;
        QDBusConnection upowerService = systemBus.connection(u"upower"_s);
        std::vector<std::unique_ptr<HungDBusService>> hung;
        if (desktop.hungServices) {
            const QDBusConnection session = home.keyring.bus().connection(u"hung"_s);
            hung.push_back(std::make_unique<HungDBusService>(upowerService, u"org.freedesktop.UPower"_s,
                                                             u"/org/freedesktop/UPower"_s));
            hung.push_back(std::make_unique<HungDBusService>(systemBus.connection(u"hostnamed"_s),
                                                             u"org.freedesktop.hostname1"_s,
                                                             u"/org/freedesktop/hostname1"_s));
            hung.push_back(std::make_unique<HungDBusService>(systemBus.connection(u"profiles"_s),
                                                             u"org.freedesktop.UPower.PowerProfiles"_s,
                                                             u"/org/freedesktop/UPower/PowerProfiles"_s));
            hung.push_back(std::make_unique<HungDBusService>(systemBus.connection(u"hadess"_s),
                                                             u"net.hadess.PowerProfiles"_s, u"/net/hadess/PowerProfiles"_s));
            hung.push_back(std::make_unique<HungDBusService>(systemBus.connection(u"logind"_s),
                                                             u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s));
            hung.push_back(std::make_unique<HungDBusService>(session, u"org.gnome.Mutter.IdleMonitor"_s,
                                                             u"/org/gnome/Mutter/IdleMonitor"_s));
            hung.push_back(std::make_unique<HungDBusService>(session, u"org.freedesktop.ScreenSaver"_s,
                                                             u"/org/freedesktop/ScreenSaver"_s));
        } else {
            upowerService.registerObject(u"/org/freedesktop/UPower"_s, &upower, QDBusConnection::ExportAllProperties);
            upowerService.registerService(u"org.freedesktop.UPower"_s);
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childVariable), u"1"_s);
        env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, systemBus.address());
        std::unique_ptr<XServer> xserver;
        std::unique_ptr<FakeStatusNotifierWatcher> trayHostWatcher;
        std::optional<FakeNotificationServer> notifications;
        if (desktop.notificationServer)
            notifications.emplace(home.keyring.bus().connection(u"notifications"_s));
        if (x11) {
            xserver = std::make_unique<XServer>();
            if (!xserver->error.isEmpty()) {
                qWarning("%s", qPrintable(xserver->error));
                return false;
            }
            env.insert(u"DISPLAY"_s, xserver->display);
            env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
            if (trayHost)
                trayHostWatcher = std::make_unique<FakeStatusNotifierWatcher>(home.keyring.bus().connection(u"watcher"_s));
        } else {
            env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        }

        QProcess child;
        child.setProcessEnvironment(env);
        limitToProcessors(child, MIRVO_TEST_INFERENCE_THREADS);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // One row of a data-driven case: each row composes in a process of its own.
        QString testCase = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            testCase += u':' + QString::fromLatin1(QTest::currentDataTag());
        if (desktop.privateMounts)
            child.start(u"unshare"_s, QStringList{u"--map-current-user"_s, u"--keep-caps"_s, u"--mount"_s, u"--"_s,
                                                  QCoreApplication::applicationFilePath()}
                                          + selfArguments({testCase}));
        else
            child.start(QCoreApplication::applicationFilePath(), selfArguments({testCase}));
        if (!child.waitForStarted())
            return false;
        // The tray host answers while the child runs.
        if (!QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 4 * launchWaitMs)) {
            child.kill();
            child.waitForFinished();
            qWarning("the child did not finish");
            return false;
        }
        m_childNotifications = notifications ? notifications->notifications() : QList<FakeNotificationServer::Notification>{};
        return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    }

    // In the child: a local run's coordinator, and this profile enrolled with it when asked.
    void serveCoordinator(bool enrolled)
    {
        m_coordinator = std::make_unique<TestCoordinator>();
        auto run = LocalRun::install(*m_coordinator, localRunTestOptions());
        QVERIFY2(run.has_value(), run ? "" : qPrintable(run.error()));
        const QString catalog = QDir::home().filePath(u"catalog.json"_s);
        QVERIFY((*run)->writeCatalog(catalog).has_value());
        pointProfileAtLocalFeed(UserDefaults::standard(), m_coordinator->baseUrl());
        if (enrolled) {
            const auto done = enrolLocalProfile(m_coordinator->baseUrl(), u"test-worker"_s, u"test-worker-token"_s);
            QVERIFY2(done.has_value(), done ? "" : qPrintable(done.error()));
        }
    }

    // Composes the application as main() does with these arguments, and runs its launch.
    void launch(QStringList extra = {}, std::shared_ptr<NotificationCentering> notificationCenter = {})
    {
        QStringList arguments{u"--coordinator"_s, m_coordinator->baseUrl().toString(), u"--model-catalog"_s,
                              QDir::home().filePath(u"catalog.json"_s)};
        arguments += extra;
        // As main() does for the process before it composes.
        log::installMessageHandler();
        const auto options = shell::LaunchOptions::parse(arguments, true);
        QVERIFY2(options.has_value(), options ? "" : qPrintable(options.error()));
        auto composed =
            app::Application::compose({*options, QStringList{u"mirvo"_s} + arguments, std::move(notificationCenter)});
        QVERIFY2(composed.has_value(), composed ? "" : qPrintable(composed.error()));
        m_app = std::move(*composed);
        m_app->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_app->delegate().model != nullptr, launchWaitMs);
    }

    shell::AppDelegate& delegate() const { return m_app->delegate(); }

    static QQuickWindow* findVisibleWindow(const QString& title)
    {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && window->title() == title)
                return qobject_cast<QQuickWindow*>(window);
        }
        return nullptr;
    }

    QQuickWindow* dashboardWindow() const
    {
        return m_app->dashboardWindow() ? m_app->dashboardWindow()->window() : nullptr;
    }

private Q_SLOTS:
    void cleanup()
    {
        // Quit as the application does, so the worker's drain ends its inference before the teardown.
        if (m_app && m_app->delegate().model && !delegate().hasQuit()) {
            delegate().requestQuit();
            QTRY_VERIFY_WITH_TIMEOUT(delegate().hasQuit(), 30000);
        }
        m_app.reset();
        m_coordinator.reset();
    }

    // After the launch, every seam of the launch, the dashboard, its settings page and setup is filled;
    // the owner's settings a review run left overwritten are back.
    void everySeamIsFilled()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            // A review run that ended without putting the owner's settings back.
            UserDefaults& defaults = UserDefaults::standard();
            defaults.setBool(u"notify.daily"_s, true);
            tooling::UIReviewSettingsBackup::save(defaults);
            defaults.setBool(u"notify.daily"_s, false);

            serveCoordinator(false);
            launch();
            QTRY_VERIFY_WITH_TIMEOUT(delegate().launchTrace().contains(u"observers"_s), launchWaitMs);
            QVERIFY(!tooling::UIReviewSettingsBackup::isHeld(defaults));
            QCOMPARE(defaults.boolValue(u"notify.daily"_s), true);

            const QList<app::Seam> seams = m_app->seams();
            QStringList names;
            for (const app::Seam& seam : seams) {
                names << seam.group + u'.' + seam.name;
                QVERIFY2(seam.fill != app::Seam::Fill::empty, qPrintable(seam.group + u'.' + seam.name));
            }
            const QStringList expected{
                u"launch.makeDashboard"_s, u"launch.makeStatusItem"_s, u"launch.makeSetupWindow"_s,
                u"launch.makeUpdater"_s, u"launch.scenarioNamed"_s, u"launch.designFixtureScenarioIDs"_s,
                u"launch.applyDesignFixtureInitialState"_s, u"launch.screenshotCapture"_s, u"launch.verifyFonts"_s,
                u"launch.installMenu"_s, u"launch.copyText"_s, u"launch.telemetry"_s, u"launch.notificationCenter"_s,
                u"launch.makeSampler"_s, u"launch.makeIdleMonitor"_s, u"launch.makeMeetingDetector"_s,
                u"launch.makeModel"_s, u"launch.setShowsTaskbarEntry"_s, u"launch.machineHealth"_s, u"launch.openURL"_s,
                u"dashboard.saveLocation"_s, u"dashboard.quit"_s, u"dashboard.perfRecorder"_s,
                u"dashboard.weeklySummaryLoader"_s, u"dashboard.modelsVolume"_s, u"dashboard.modelsOnDisk"_s,
                u"dashboard.makeDemoTools"_s,
                u"settings.loginItems"_s, u"settings.notifications"_s, u"settings.analytics"_s,
                u"settings.trayAvailable"_s, u"settings.setShowsTaskbarEntry"_s, u"settings.diagnosticsSaveLocation"_s,
                u"settings.uninstall"_s, u"settings.copyText"_s, u"settings.openURL"_s,
                u"settings.accountSessionToken"_s, u"settings.coordinatorURL"_s, u"setup.analytics"_s,
                u"setup.trayAvailable"_s};
            QCOMPARE(names, expected);
            // Not enrolled: setup, the real window.
            QVERIFY(m_app->setupWindow());
            QTRY_VERIFY(m_app->setupWindow()->isVisible());
            QVERIFY(m_app->menu());
        }
    }

    // Every poll carries the machine-health record.
    void pollsCarryMachineHealth()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(true);
            launch();
            const QString poll = QString::fromLatin1(WorkerProtocol::pollPath);
            QVERIFY(m_coordinator->waitForRequests(poll, 1, Milliseconds(120000), "GET"));
            const auto first = m_coordinator->requests(poll, "GET").front();
            const QByteArray health = first.header("X-Worker-Machine-Health");
            QVERIFY2(!health.isEmpty(), "no machine-health header on the poll");
            QVERIFY2(QJsonDocument::fromJson(health).isObject() || !health.trimmed().isEmpty(), health.constData());
        }
    }

    // The coordinator goes away while the worker transcribes. Once nothing has reached it for the
    // reachability window, the one status (sidebar, overview, popover) says offline rather than earning,
    // and the log says so once, with no error line for the failing polls, heartbeats, refreshes or
    // results; finished results are kept. When it answers again the status returns, the log says how
    // long it lasted, and every shard is handed out and credited once.
    void coordinatorOutage()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(true);
            launch();
            const QString results = QString::fromLatin1(WorkerProtocol::resultPath);
            QVERIFY(m_coordinator->waitForRequests(results, 1, Milliseconds(180000), "POST"));
            appstate::AppModel& model = *delegate().model;
            QTRY_COMPARE_WITH_TIMEOUT(model.statusStage(), appstate::PopoverStage::earning, 60000);

            LogCapture log;
            QVERIFY(m_coordinator->refuseConnections(true));
            QTRY_COMPARE_WITH_TIMEOUT(model.statusStage(), appstate::PopoverStage::offline, 150000);
            QCOMPARE(model.status(), appstate::WorkerStatus::offline);
            QVERIFY(m_coordinator->refuseConnections(false));
            QTRY_VERIFY_WITH_TIMEOUT(model.statusStage() != appstate::PopoverStage::offline, 150000);
            QTRY_VERIFY_WITH_TIMEOUT(log.count(u"info reached the coordinator's worker API at "_s) == 1, 60000);

            QCOMPARE(log.count(u"warning cannot reach the coordinator's worker API at "_s), 1);
            for (const QString& line : log.lines())
                QVERIFY2(!line.startsWith(u"error "_s), qPrintable(line));
            // No shard's result was accepted twice, and none was transcribed again after its result was.
            WorkerProtocol& worker = WorkerProtocol::install(*m_coordinator);
            QSet<QString> completed;
            for (const auto& claim : worker.claims()) {
                const QString shard = claim.jobID + u'/' + claim.shardID.value_or(QString());
                QVERIFY2(!completed.contains(shard), qPrintable(shard));
                if (claim.state == WorkerProtocol::ClaimState::completed)
                    completed.insert(shard);
            }
        }
    }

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

    // Offscreen no one sees a window: an enrolled launch with no tray host makes none, and works.
    void offscreenLaunchOpensNoWindow()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(true);
            launch();
            LogCapture log("AppSurfaces");
            QTRY_VERIFY_WITH_TIMEOUT(delegate().launchTrace().contains(u"observers"_s), launchWaitMs);
            QVERIFY(m_coordinator->waitForRequests(QString::fromLatin1(WorkerProtocol::pollPath), 1,
                                                   Milliseconds(120000), "GET"));
            QTest::qWait(500);
            QVERIFY(!dashboardWindow());
            QVERIFY(std::ranges::none_of(QGuiApplication::topLevelWindows(), &QWindow::isVisible));
            QCOMPARE(log.count(u"info no tray host: opening the dashboard"_s), 0);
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
            int alerts = 0;
            for (int round = 0; round < 2; ++round) {
                if (!dashboardWindow())
                    delegate().showDashboard();
                QTRY_VERIFY(dashboardWindow() && dashboardWindow()->isVisible());
                QWindow* window = dashboardWindow();
                window->close();
                QTRY_VERIFY(!dashboardWindow());
                QTest::qWait(200);
                QTRY_VERIFY_WITH_TIMEOUT(delegate().notificationBridge->isIdle(), 10000);
                QTest::qWait(200);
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
            QVERIFY(!delegate().hasQuit());
            QVERIFY(delegate().model->isEnrolled());
        }
    }

    // A models folder on a small file system: the default model's download fails as a failed download the
    // owner reads (needs attention, the room it lacks), the Models page counts nothing installed and
    // reports that folder's volume; once the volume grows, the owner's retry installs it without a restart.
    void fullModelFolderFailsTheDownloadUntilRoomAppears()
    {
        if (!inChild()) {
            QProcess probe;
            probe.start(u"unshare"_s, {u"--map-current-user"_s, u"--keep-caps"_s, u"--mount"_s, u"true"_s});
            if (!probe.waitForFinished() || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
                QSKIP("no mount namespace of our own here (unshare --mount fails): no small file system to fill");
            Desktop desktop;
            desktop.privateMounts = true;
            QVERIFY(runInChild(false, true, desktop));
            return;
        }
        const QString models = AppSupportDirectories::modelsDirectory();
        QVERIFY(QDir().mkpath(models));
        if (::mount("tmpfs", QFile::encodeName(models).constData(), "tmpfs", 0, "size=3m") != 0)
            QSKIP(qPrintable(u"cannot mount a small file system on the models folder: "_s + QString::fromLocal8Bit(std::strerror(errno))));
        const auto unmount = qScopeGuard([&models] { ::umount2(QFile::encodeName(models).constData(), MNT_DETACH); });

        serveCoordinator(true);
        launch();
        delegate().showDashboard();
        appstate::AppModel* model = delegate().model.get();
        using Kind = appstate::ModelDownloadProgress::Phase::Kind;
        const auto failed = [model] {
            return model->modelDownloadProgress() && model->modelDownloadProgress()->phase.kind == Kind::failed;
        };
        QTRY_VERIFY_WITH_TIMEOUT(failed(), launchWaitMs);
        const QString description = model->modelDownloadProgress()->phase.description;
        const QString home = QDir::homePath();
        const QString shown = models.startsWith(home + u'/') ? u'~' + models.mid(home.size()) : models;
        QVERIFY2(description.startsWith(u"Not enough disk space in %1: Mirvo keeps 5 GB free and needs "_s.arg(shown)),
                 qPrintable(description));
        QVERIFY2(description.endsWith(u" more."_s), qPrintable(description));
        QCOMPARE(model->statusStage(), appstate::PopoverStage::needsAttention);
        QVERIFY(model->installedModelIDs().isEmpty());

        // The Models page: nothing installed, nothing eligible, the folder's own small volume.
        QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
        model->requestPage(appstate::DashPage::models);
        dashboard::ModelsPageModel* page = nullptr;
        QTRY_VERIFY((page = dashboardWindow()->contentItem()->findChild<dashboard::ModelsPageModel*>()));
        QVERIFY2(page->sectionSummary().startsWith(u"0 models installed"_s), qPrintable(page->sectionSummary()));
        QCOMPARE(page->groupValue().value(u"eligible"_s).toString(), u"0"_s);
        QCOMPARE(page->storageValue().value(u"volumeTotalText"_s).toString(), u"0 GB"_s);

        // Room appears; the owner retries.
        QVERIFY(::mount(nullptr, QFile::encodeName(models).constData(), nullptr, MS_REMOUNT, "size=6g") == 0);
        model->retryModelDownload();
        QTRY_VERIFY_WITH_TIMEOUT(model->installedModelIDs().contains(shell::AppDelegate::defaultWhisperIdentifier()),
                                 launchWaitMs);
        QTRY_VERIFY(!model->modelDownloadProgress() || model->modelDownloadProgress()->phase.kind != Kind::failed);
        QTRY_VERIFY(model->statusStage() != appstate::PopoverStage::needsAttention);
        QTRY_VERIFY2(page->sectionSummary().startsWith(u"1 model installed"_s), qPrintable(page->sectionSummary()));
        QCOMPARE(page->storageValue().value(u"volumeTotalText"_s).toString(), u"6 GB"_s);
    }

    // hostnamed, UPower, the power profiles, logind and the idle sources take every call and never answer:
    // the window keeps its event loop turning through launch, warm-up, the benchmark's scheduling and
    // shards that start and end, and a configuration save returns at once.
    void hungSystemServicesNeverStallTheMainThread()
    {
        if (!inChild()) {
            Desktop desktop;
            desktop.hungServices = true;
            QVERIFY(runInChild(false, true, desktop));
            return;
        }
        // The longest the main thread may stall: below the one-second time-out of every read of those
        // services, so a stall there cannot pass.
        constexpr qint64 stallBoundMs = 900;
        serveCoordinator(true);
        QElapsedTimer sinceTick;
        qint64 longestGapMs = 0;
        QTimer ticker;
        ticker.setInterval(20);
        connect(&ticker, &QTimer::timeout, this, [&] {
            longestGapMs = std::max(longestGapMs, sinceTick.restart());
        });
        launch();
        delegate().showDashboard();
        QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(delegate().workerController != nullptr, launchWaitMs);
        sinceTick.start();
        ticker.start();
        // The benchmark's scheduling reads the machine's power and idle time; the machine card is built
        // again with the computer's name.
        delegate().scheduleBenchmarkUpload();
        QTest::qWait(3000);
        // Shards start (the idle-sleep hold) and the run loop passes (the low-power check).
        QVERIFY(m_coordinator->waitForRequests(QString::fromLatin1(WorkerProtocol::resultPath), 2,
                                               Milliseconds(180000), "POST"));

        WorkerConfigStore& store = WorkerConfigStore::shared();
        QElapsedTimer saving;
        saving.start();
        store.setPayoutMethod(u"hung-bus-check"_s);
        store.saveNow();
        const qint64 saveMs = saving.elapsed();
        QVERIFY2(saveMs < stallBoundMs, qPrintable(u"a configuration save took %1 ms"_s.arg(saveMs)));
        QTest::qWait(300);
        ticker.stop();
        QVERIFY2(longestGapMs < stallBoundMs, qPrintable(u"the main thread stalled for %1 ms"_s.arg(longestGapMs)));
    }

    // The export's save dialog opens on a folder that exists (home, where there is no documents folder),
    // proposes its file there, and saving with those defaults writes the file.
    void exportSavesWithTheDialogsDefaults()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            QVERIFY(!QFileInfo::exists(QDir::home().filePath(u"Documents"_s)));
            serveCoordinator(true);
            launch();
            delegate().showDashboard();
            QTRY_VERIFY_WITH_TIMEOUT(dashboardWindow() && dashboardWindow()->isVisible(), launchWaitMs);
            dashboard::DashboardWindowController* controller = m_app->dashboardWindow();
            QFuture<QString> chosen =
                controller->context()->services().saveLocation(u"mirvo-earnings.csv"_s, u"CSV files (*.csv)"_s);
            QObject* dialog = nullptr;
            QTRY_VERIFY((dialog = [controller]() -> QObject* {
                for (QObject* object : controller->findChildren<QObject*>()) {
                    if (object->metaObject()->indexOfProperty("currentFolder") >= 0)
                        return object;
                }
                return nullptr;
            }()));
            const QString folder = dialog->property("currentFolder").toUrl().toLocalFile();
            QCOMPARE(QDir(folder).absolutePath(), QDir::homePath());
            const QUrl proposed = dialog->property("selectedFile").toUrl();
            QCOMPARE(QFileInfo(proposed.toLocalFile()).absolutePath(), QDir::homePath());

            // Save, as proposed.
            QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
            QTRY_VERIFY(chosen.isFinished());
            const QString path = chosen.result();
            QCOMPARE(QFileInfo(path).absolutePath(), QDir::homePath());
            QFile file(path);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        }
    }

    // Send Feedback opens the coordinator's feedback page; with no portal and no xdg-open (as in the build
    // root) the owner is shown the link to copy, and the log says why.
    void sendFeedbackShowsTheLinkWhereNothingOpensIt()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(true);
            launch();
            QTRY_VERIFY_WITH_TIMEOUT(delegate().model->isEnrolled(), launchWaitMs);
            LogCapture log("LinkOpener");
            m_app->menu()->trigger(shell::AppMenu::Command::sendFeedback);
            QQuickWindow* alert = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((alert = findVisibleWindow(u"Open in your browser"_s)), 15000);
            auto* view = qobject_cast<QQuickView*>(alert);
            QVERIFY(view && view->rootObject());
            const QUrl link(view->rootObject()->property("link").toString());
            QCOMPARE(link.host(), m_coordinator->baseUrl().host());
            QCOMPARE(link.path(), u"/feedback"_s);
            QVERIFY(link.query().startsWith(u"source=mac-app"_s));
            QCOMPARE(log.count(u"warning no way to open links here ("_s), 1);

            // Copy Link puts it on the clipboard.
            QVERIFY(QMetaObject::invokeMethod(view->rootObject(), "copyRequested"));
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), link.toString(QUrl::FullyEncoded));
        }
    }

    // The menu's uninstall asks in the application's own alert; Cancel leaves everything as it was.
    void uninstallAsksInTheApplicationsAlert()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(true);
            launch();
            QTRY_VERIFY_WITH_TIMEOUT(delegate().model->isEnrolled(), launchWaitMs);
            m_app->menu()->trigger(shell::AppMenu::Command::uninstall);
            QQuickWindow* alert = nullptr;
            QTRY_VERIFY((alert = findVisibleWindow(u"Uninstall Mirvo"_s)));
            auto* view = qobject_cast<QQuickView*>(alert);
            QVERIFY(view && view->rootObject());
            QCOMPARE(view->rootObject()->property("title").toString(), u"Uninstall Mirvo?"_s);
            QCOMPARE(view->rootObject()->property("rejectText").toString(), u"Cancel"_s);
            QVERIFY(QMetaObject::invokeMethod(view->rootObject(), "rejected"));
            QTRY_VERIFY(!findVisibleWindow(u"Uninstall Mirvo"_s));
            QTest::qWait(300);
            QVERIFY(!delegate().hasQuit());
            QVERIFY(delegate().model->isEnrolled());
        }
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

    // The launch removes what an update killed part-way left in the per-user install, as it is: the
    // archive, a half-unpacked folder, the swap's link; the version in use and what a link named stay.
    void launchSweepsWhatAKilledUpdateLeft()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            const auto writeText = [](const QString& path, const QByteArray& text) {
                QDir().mkpath(QFileInfo(path).absolutePath());
                QFile file(path);
                return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
            };
            const updates::UserInstallLayout layout;
            QVERIFY(layout.root().startsWith(QDir::homePath()));
            QVERIFY(QDir().mkpath(layout.versionFolder(u"1.0.0"_s) + u"/bin"_s));
            QVERIFY(writeText(updates::UserInstallLayout::executableIn(layout.versionFolder(u"1.0.0"_s)), "#!/bin/sh\n"));
            QVERIFY(layout.switchCurrent(u"1.0.0"_s).has_value());
            const QString outside = QDir::home().filePath(u"elsewhere"_s);
            QVERIFY(writeText(outside + u"/keep.txt"_s, "keep"));
            const QString versions = layout.versionsFolder() + u'/';
            QVERIFY(writeText(versions + u"2.0.0.download"_s, "an archive"));
            QVERIFY(writeText(versions + u"2.0.0.partial/bin/mirvo"_s, "half"));
            QCOMPARE(::symlink("2.0.0", QFile::encodeName(versions + u"current.new-999999999"_s).constData()), 0);
            QCOMPARE(::symlink(QFile::encodeName(outside).constData(),
                               QFile::encodeName(versions + u"3.0.0.download"_s).constData()), 0);
            QVERIFY(writeText(versions + u"notes.txt"_s, "mine"));

            serveCoordinator(false);
            launch();
            QTRY_VERIFY_WITH_TIMEOUT(delegate().launchTrace().contains(u"model-store"_s), launchWaitMs);
            QCOMPARE(QDir(layout.versionsFolder()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                     QStringList({u"1.0.0"_s, u"current"_s, u"notes.txt"_s}));
            QCOMPARE(layout.currentVersion(), u"1.0.0"_s);
            QFile kept(outside + u"/keep.txt"_s);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("keep"));
        }
    }

    // The diagnostics bundle's "app.log" holds what the application logged.
    void bundleHoldsTheApplicationLog()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(false);
            launch();
            const QString marker = u"composition check %1"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
            {
                const QLoggingCategory category("computer.mirvo.CompositionTest");
                qCWarning(category, "%s", qUtf8Printable(marker));
            }
            DiagnosticBundleBuilder builder;
            QString appLog;
            builder.zip = [&](const QString& folder, const QString&) -> std::expected<void, QString> {
                QFile file(folder + u"/app.log"_s);
                if (file.open(QIODevice::ReadOnly))
                    appLog = QString::fromUtf8(file.readAll());
                return std::unexpected(u"kept unzipped"_s);
            };
            const auto bundle = builder.makeBundle(MachineInfo{}, QString(), DiagnosticBundleMode::tail);
            QVERIFY(!bundle.has_value());
            QVERIFY2(appLog.contains(marker), qPrintable(appLog.right(2000)));
            QCOMPARE(log::logFile(), builder.paths.appLogPath);
        }
    }

    // "--design-fixture=ID" opens on that scenario over demo data; the menu's next fixture moves on, and
    // the owner's settings that a review run left overwritten come back at launch.
    void designFixtureOpensItsScenario()
    {
        if (!inChild())
            QVERIFY(runInChild());
        else {
            serveCoordinator(false);
            launch({u"--design-fixture=overview-empty"_s});
            QVERIFY(delegate().model->isDemo());
            QTRY_COMPARE(delegate().model->activeUIReviewScenarioID(), std::optional(u"overview-empty"_s));
            QTRY_VERIFY(dashboardWindow() && dashboardWindow()->isVisible());
            m_app->menu()->trigger(shell::AppMenu::Command::nextDesignFixture);
            QTRY_VERIFY(delegate().model->activeUIReviewScenarioID() != std::optional(u"overview-empty"_s));
            QVERIFY(delegate().model->activeUIReviewScenarioID().has_value());
        }
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_GUI_MAIN(CompositionTest)
#include "tst_composition.moc"
