// The composition main() runs, composed in this process against a local run's coordinator: the seams
// it fills, the poll's machine-health header, activation, the windows' keys, the taskbar entry, a
// desktop without a tray host, design fixtures.
//
// Each case runs in a child process of its own: the application's stores, keyring and session bus are
// per process. The parent makes the profile (a private home, session bus and keyring), and for the X11
// case the X server and a tray host; the child composes and checks.

#include "DBusSession.h"
#include "FakeStatusNotifierWatcher.h"
#include "FakeUPower.h"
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
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenu.h"
#include "platform/Log.h"
#include "services/DiagnosticBundle.h"
#include "services/MachineInfo.h"
#include "ui/dashboard/DashboardWindowController.h"
#include "ui/onboarding/OnboardingWindowController.h"
#include "ui/tooling/UIReviewMode.h"
#include "ui/tray/StatusItemController.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUuid>
#include <QMenu>
#include <QProcess>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>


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

class CompositionTest : public QObject {
    Q_OBJECT

    // In the child: the coordinator and the composed application.
    std::unique_ptr<TestCoordinator> m_coordinator;
    std::unique_ptr<app::Application> m_app;

    // Runs the current case again in a child process on a fresh profile; true when it passed there.
    bool runInChild(bool x11 = false)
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
        upowerService.registerObject(u"/org/freedesktop/UPower"_s, &upower, QDBusConnection::ExportAllProperties);
        upowerService.registerService(u"org.freedesktop.UPower"_s);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childVariable), u"1"_s);
        env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, systemBus.address());
        std::unique_ptr<XServer> xserver;
        std::unique_ptr<FakeStatusNotifierWatcher> trayHost;
        if (x11) {
            xserver = std::make_unique<XServer>();
            if (!xserver->error.isEmpty()) {
                qWarning("%s", qPrintable(xserver->error));
                return false;
            }
            env.insert(u"DISPLAY"_s, xserver->display);
            env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
            trayHost = std::make_unique<FakeStatusNotifierWatcher>(home.keyring.bus().connection(u"watcher"_s));
        } else {
            env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        }

        QProcess child;
        child.setProcessEnvironment(env);
        limitToProcessors(child, MIRVO_TEST_INFERENCE_THREADS);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    selfArguments({QString::fromLatin1(QTest::currentTestFunction())}));
        if (!child.waitForStarted())
            return false;
        // The tray host answers while the child runs.
        if (!QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 4 * launchWaitMs)) {
            child.kill();
            child.waitForFinished();
            qWarning("the child did not finish");
            return false;
        }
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
        if (enrolled) {
            const auto done = enrolLocalProfile(m_coordinator->baseUrl(), u"test-worker"_s, u"test-worker-token"_s);
            QVERIFY2(done.has_value(), done ? "" : qPrintable(done.error()));
        }
    }

    // Composes the application as main() does with these arguments, and runs its launch.
    void launch(QStringList extra = {})
    {
        QStringList arguments{u"--coordinator"_s, m_coordinator->baseUrl().toString(), u"--model-catalog"_s,
                              QDir::home().filePath(u"catalog.json"_s)};
        arguments += extra;
        // As main() does for the process before it composes.
        log::installMessageHandler();
        const auto options = shell::LaunchOptions::parse(arguments, true);
        QVERIFY2(options.has_value(), options ? "" : qPrintable(options.error()));
        auto composed = app::Application::compose({*options, QStringList{u"mirvo"_s} + arguments});
        QVERIFY2(composed.has_value(), composed ? "" : qPrintable(composed.error()));
        m_app = std::move(*composed);
        m_app->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_app->delegate().model != nullptr, launchWaitMs);
    }

    shell::AppDelegate& delegate() const { return m_app->delegate(); }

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
                u"launch.makeModel"_s, u"launch.setShowsTaskbarEntry"_s, u"launch.machineHealth"_s,
                u"dashboard.saveLocation"_s, u"dashboard.quit"_s, u"dashboard.perfRecorder"_s,
                u"dashboard.weeklySummaryLoader"_s, u"dashboard.homeVolume"_s, u"dashboard.makeDemoTools"_s,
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

            QTest::keyClick(window, Qt::Key_F10);
            QTRY_VERIFY(m_app->menu()->menu()->isVisible());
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

    // Without a tray host an enrolled launch opens the dashboard, with its taskbar entry whatever the
    // setting says.
    void noTrayHostOpensTheDashboard()
    {
        if (!inChild())
            QVERIFY(runInChild());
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
