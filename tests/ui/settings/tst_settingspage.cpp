// The settings page's model over a real state model and real services: launch at login through the
// autostart folder, the tray and taskbar rule, the permission line and the time field in several
// locales, the electricity texts under de_DE, the diagnostics export, telemetry, the battery texts, the
// test notification against a notification server on a private bus, the disclosure against the test
// coordinator, and sign-out while one runs.

#include "AccountProtocol.h"
#include "AppStateTestSupport.h"
#include "DBusSession.h"
#include "FakeNotificationServer.h"
#include "TestCoordinator.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "config/AppSettings.h"
#include "config/WorkerConfigStore.h"
#include "sensing/MachineHealth.h"
#include "onboarding/LoginItemPermissionHandler.h"
#include "onboarding/OnboardingPageCopy.h"
#include "platform/LoginItemManager.h"
#include "services/ProductAnalytics.h"
#include "services/SystemNotificationCenter.h"
#include "services/TelemetryManager.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/SettingsPageCopy.h"
#include "ui/dashboard/SettingsPageModel.h"

#include <QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QFuture>
#include <QPromise>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace mirvo;
using mirvo::dashboard::DashboardContext;
using mirvo::dashboard::DashboardServices;
using mirvo::dashboard::SettingsPageModel;

namespace MIRVO_TEST_UNIT {

namespace Copy = mirvo::dashboard::SettingsPageCopy;

// Turns the narrow no-break space (U+202F) and the no-break space (U+00A0) into plain spaces.
// Locale data may put either before AM or PM, and the tests compare with typed text.
QString plain(QString text)
{
    return text.replace(QChar(0x202F), u' ').replace(QChar(0x00A0), u' ');
}

// Counts the login service's calls; fails when told to.
class CountingLoginItems final : public LoginItemControlling {
public:
    bool enabled = false;
    bool refuse = false;
    int calls = 0;
    bool isEnabled() const override { return enabled; }
    std::expected<void, QString> setEnabled(bool on) override
    {
        // Counted before the refusal, so a refused call shows up in calls; enabled keeps its old
        // value then.
        ++calls;
        if (refuse)
            return std::unexpected(u"refused"_s);
        enabled = on;
        return {};
    }
};

class RecordingAnalyticsClient final : public ProductAnalyticsClient {
public:
    // The order of configuring and opting in or out, as the page caused it. identify and capture
    // leave no entry, so a test can compare the whole list.
    QStringList calls;
    void setup(const ProductAnalyticsClientConfiguration&) override { calls << u"setup"_s; }
    void identify(const QString&, const QJsonObject&) override {}
    void capture(const QString&, const QJsonObject&) override {}
    void optIn() override { calls << u"optIn"_s; }
    void optOut() override { calls << u"optOut"_s; }
};

// The desktop's notification service on a private bus (with a server when asked) and a bridge over it.
struct Desktop {
    // The bus is declared first and so goes last, after the server, the centre and the bridge that
    // use its connections.
    test::DBusSession bus;
    test::TestEnvironment env;
    std::unique_ptr<test::FakeNotificationServer> server;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    NotificationEventLog log{env.stateHome() + u"/logs"_s};
    std::shared_ptr<SystemNotificationCenter> center;
    std::unique_ptr<NotificationBridge> bridge;

    explicit Desktop(bool withServer)
    {
        // Without a server the bus still runs, but no one answers for the notification service.
        if (withServer)
            server = std::make_unique<test::FakeNotificationServer>(bus.connection(u"server"_s));
        // Server and client get connections of their own, as two programs on a desktop would.
        center = std::make_shared<SystemNotificationCenter>(bus.connection(u"client"_s));
        bridge = std::make_unique<NotificationBridge>(center, *defaults, log);
    }
    DashboardServices services() const
    {
        DashboardServices out;
        // A raw pointer to the bridge: the Desktop has to outlive the Page built with these
        // services, so tests declare it first.
        out.settings.notifications = bridge.get();
        return out;
    }
};

// A private home, a demo state model over it and a page model with the given services.
struct Page {
    // The order matters on destruction: page goes first, then the context it was given, then the
    // model, then the surroundings the model was built from.
    test::TestEnvironment env;
    test::ModelSurroundings s;
    std::unique_ptr<appstate::AppModel> model;
    std::unique_ptr<DashboardContext> context;
    SettingsPageModel page;

    explicit Page(DashboardServices services = {}, DataMode mode = DataMode::dummy)
    {
        model = std::make_unique<appstate::AppModel>(s.gate, s.sampler, s.options(mode));
        context = std::make_unique<DashboardContext>(*model, std::move(services));
        page.setContext(context.get());
    }
    UserDefaults& defaults() const { return *s.defaults; }
};

// Fakes go into a DashboardServices, a Page is built from it, the page model's setters play the
// clicks, and the results are read from its getters, the stored defaults and the fakes. Services
// passed as raw pointers are declared before the Page and so outlive it. Work that ends later is
// awaited with the QTRY macros, which keep the event loop running.
class SettingsPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and data row, also after a failure, so a locale
    // set as default does not reach the next test.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // ---- App ----

    void launchAtLoginAsksOncePerClick()
    {
        CountingLoginItems items;
        DashboardServices services;
        services.settings.loginItems = &items;
        Page p(services);
        QVERIFY(!p.page.launchAtLogin());

        // The service says no: it was asked once, the switch stays off with a message, and the
        // owner's decision is recorded although nothing was enabled.
        items.refuse = true;
        p.page.setLaunchAtLogin(true);
        QCOMPARE(items.calls, 1);
        QVERIFY(!p.page.launchAtLogin());
        QCOMPARE(p.page.launchAtLoginStatusMessage(), onboarding::LoginItemPermissionHandler::failureMessage());
        QVERIFY(p.defaults().boolValue(onboarding::LoginItemPermissionHandler::userDecisionRecordedKey));

        // A second click asks again, and success clears the message of the failure.
        items.refuse = false;
        p.page.setLaunchAtLogin(true);
        QCOMPARE(items.calls, 2);
        QVERIFY(p.page.launchAtLogin());
        QVERIFY(p.page.launchAtLoginStatusMessage().isEmpty());
        // The switch already shows on: no call.
        p.page.setLaunchAtLogin(true);
        QCOMPARE(items.calls, 2);
    }

    void unwritableAutostartFlipsTheSwitchBack()
    {
        SystemLoginItemController items;
        DashboardServices services;
        services.settings.loginItems = &items;
        Page p(services);
        // A file where the autostart folder would be: the entry cannot be written.
        QFile blocker(p.env.configHome() + u"/autostart"_s);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        p.page.setLaunchAtLogin(true);
        QVERIFY(!p.page.launchAtLogin());
        QVERIFY(!p.page.launchAtLoginStatusMessage().isEmpty());

        // With the blocker gone the same click writes the entry, so the earlier failure left
        // nothing that stands in the way.
        QVERIFY(QFile::remove(blocker.fileName()));
        p.page.setLaunchAtLogin(true);
        QVERIFY(p.page.launchAtLogin());
        QVERIFY(QFileInfo::exists(LoginItemManager::autostartPath()));
        QVERIFY(p.page.launchAtLoginStatusMessage().isEmpty());

        // A page built afterwards reads the entry.
        SettingsPageModel again;
        again.setContext(p.context.get());
        QVERIFY(again.launchAtLogin());
    }

    // A local run's profile is read by no login: the switch stays off, says why, and writes nothing,
    // even over an entry an earlier run left there.
    void launchAtLoginStaysOffInALocalRun()
    {
        SystemLoginItemController items;
        DashboardServices services;
        services.settings.loginItems = &items;
        Page p(services);
        // The entry of the earlier run, written before MIRVO_LOCAL_RUN is set.
        QVERIFY(LoginItemManager::setEnabled(true).has_value());
        // Reads the file afresh on each call and gives nothing if it cannot be opened; the check
        // below makes sure a later match is not between two empty reads.
        const auto entry = [] {
            QFile file(LoginItemManager::autostartPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = entry();
        QVERIFY(!before.isEmpty());
        {
            qputenv("MIRVO_LOCAL_RUN", "/tmp/profile");
            // A failing QVERIFY or QCOMPARE returns at once, so the variable is removed by a
            // guard; left set, it would change the tests that follow.
            const auto restore = qScopeGuard([] { qunsetenv("MIRVO_LOCAL_RUN"); });
            SettingsPageModel local;
            local.setContext(p.context.get());
            QVERIFY(!local.launchAtLoginAvailable());
            QVERIFY(!local.launchAtLogin());
            QCOMPARE(local.launchAtLoginHint(), onboarding::loginItemUnavailableHint());
            QVERIFY2(!local.appCardSub().contains(u"restart"_s), qPrintable(local.appCardSub()));
            // Off could remove the entry and on could write it again; with the switch unavailable
            // both clicks must leave its bytes alone.
            local.setLaunchAtLogin(false);
            local.setLaunchAtLogin(true);
            QVERIFY(!local.launchAtLogin());
            QCOMPARE(entry(), before);
        }
        // The variable is gone again: a new model finds the untouched entry and shows the switch
        // on.
        SettingsPageModel normal;
        normal.setContext(p.context.get());
        QVERIFY(normal.launchAtLoginAvailable());
        QVERIFY(normal.launchAtLogin());
        QVERIFY(normal.launchAtLoginHint().startsWith(u"Off until you turn it on."_s));
    }

    void trayAndTaskbar_data()
    {
        // menuBar and dock are the stored state before the click, tray says whether the desktop
        // has a tray host, and changed and value name the switch and where it is put.
        QTest::addColumn<bool>("menuBar");
        QTest::addColumn<bool>("dock");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<bool>("value");
        QTest::addColumn<bool>("expectedMenuBar");
        QTest::addColumn<bool>("expectedDock");

        QTest::newRow("tray off with taskbar on") << true << true << true << "menu" << false << false << true;
        // With both off the app would show in neither place, so turning one off turns the other
        // on. The next row is the same rule the other way round.
        QTest::newRow("tray off turns the taskbar on") << true << false << true << "menu" << false << false << true;
        QTest::newRow("taskbar off turns the tray on") << false << true << true << "dock" << false << true << false;
        QTest::newRow("taskbar on") << true << false << true << "dock" << true << true << true;
        // Without a tray host the tray cannot stand in for the taskbar entry, so the click is
        // refused: both values stay and nothing is announced.
        QTest::newRow("no tray host keeps the taskbar") << true << true << false << "dock" << false << true << true;
        QTest::newRow("no tray host, tray off") << true << true << false << "menu" << false << false << true;
    }
    void trayAndTaskbar()
    {
        QFETCH(bool, menuBar);
        QFETCH(bool, dock);
        QFETCH(bool, tray);
        QFETCH(QString, changed);
        QFETCH(bool, value);
        QFETCH(bool, expectedMenuBar);
        QFETCH(bool, expectedDock);

        QList<bool> taskbar;
        DashboardServices services;
        services.settings.trayAvailable = [tray] { return tray; };
        services.settings.setShowsTaskbarEntry = [&taskbar](bool on) { taskbar << on; };
        Page p(services);
        // Stored directly, after the page was built and before the spy: the page must read these,
        // and the writes do not count as changes.
        p.defaults().setBool(AppSettings::showInMenuBarKey, menuBar);
        p.defaults().setBool(u"app.showInDock"_s, dock);
        QSignalSpy surfaces(&AppearanceSurfacesNotifier::instance(), &AppearanceSurfacesNotifier::appearanceSurfacesDidChange);

        if (changed == u"menu"_s)
            p.page.setShowInMenuBar(value);
        else
            p.page.setShowInDock(value);

        QCOMPARE(p.page.showInMenuBar(), expectedMenuBar);
        QCOMPARE(p.page.showInDock(), expectedDock);
        const bool changedSomething = expectedMenuBar != menuBar || expectedDock != dock;
        // One announcement per click, even where the rule moved both switches.
        QCOMPARE(surfaces.size(), changedSomething ? 1 : 0);
        // The window hook gets the resulting taskbar state, also when the tray was the one
        // switched.
        QCOMPARE(taskbar, changedSomething ? QList<bool>{expectedDock} : QList<bool>{});
        // The hint never sends the owner to a tray this desktop does not have.
        QCOMPARE(p.page.taskbarHint().contains(u"lives in the tray"_s), tray);
    }

    void automaticUpdatesMirrorIntoTheUpdater()
    {
        Page p;
        int hooks = 0;
        p.model->setOnAutomaticUpdatesPreferenceChanged([&hooks] { ++hooks; });
        QVERIFY(p.page.autoUpdates());
        p.page.setAutoUpdates(false);
        QCOMPARE(p.defaults().boolValue(AppSettings::autoUpdatesKey), false);
        // contains shows that the updater's key was really stored; false alone could also mean a
        // missing key.
        QCOMPARE(p.defaults().contains(AppSettings::updaterAutomaticChecksKey), true);
        QCOMPARE(p.defaults().boolValue(AppSettings::updaterAutomaticChecksKey), false);
        QCOMPARE(hooks, 1);
        // The same value again is no change, so the hook count stays at 1.
        p.page.setAutoUpdates(false);
        QCOMPARE(hooks, 1);
        p.page.setAutoUpdates(true);
        QCOMPARE(p.defaults().boolValue(AppSettings::updaterAutomaticChecksKey), true);
        QCOMPARE(hooks, 2);
    }

    void storedKeysFollowTheStore()
    {
        Page p;
        QSignalSpy changed(&p.page, &SettingsPageModel::appChanged);
        QCOMPARE(p.page.appearanceSelection(), u"Light"_s);
        // A mode this page does not know, stored from outside: the selection falls back to Light.
        p.defaults().setString(AppSettings::appearanceModeKey, u"sepia"_s);
        p.defaults().setBool(u"app.showInDock"_s, true);
        // The two writes from outside reach the page as appChanged; the wait allows for signals
        // that come by the event loop.
        QTRY_VERIFY(changed.size() >= 2);
        QCOMPARE(p.page.appearanceSelection(), u"Light"_s);
        QVERIFY(p.page.showInDock());
        p.page.setAppearanceSelection(u"Auto"_s);
        // Auto is the label, system the stored word; a label that is none of the choices leaves
        // the stored word alone.
        QCOMPARE(p.defaults().string(AppSettings::appearanceModeKey), u"system"_s);
        p.page.setAppearanceSelection(u"Sepia"_s);
        QCOMPARE(p.defaults().string(AppSettings::appearanceModeKey), u"system"_s);
        AppSettings::requestColorScheme(Qt::ColorScheme::Light);
    }

    // ---- Notifications ----

    void permissionLine_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("daily");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("expected");

        using S = NotificationAuthorizationStatus;
        QTest::newRow("en_US fresh") << "en_US" << int(S::notDetermined) << true << QTime(20, 0)
                                     << "System permission: not requested. Daily summary: scheduled for 8:00 PM.";
        QTest::newRow("en_US off") << "en_US" << int(S::denied) << false << QTime(20, 0)
                                   << "System permission: denied. Daily summary: off.";
        // Compare with the first row: a permission not yet asked for still reads as scheduled, a
        // refused one does not.
        QTest::newRow("denied, on") << "en_US" << int(S::denied) << true << QTime(20, 0)
                                    << "System permission: denied. Daily summary: not scheduled while notifications "
                                       "are not allowed.";
        QTest::newRow("en_GB") << "en_GB" << int(S::authorized) << true << QTime(7, 5)
                               << "System permission: allowed. Daily summary: scheduled for 07:05.";
        QTest::newRow("de_DE") << "de_DE" << int(S::provisional) << true << QTime(20, 30)
                               << "System permission: allowed. Daily summary: scheduled for 20:30.";
        QTest::newRow("temporary") << "en_US" << int(S::ephemeral) << true << QTime(0, 0)
                                   << "System permission: temporary. Daily summary: scheduled for 12:00 AM.";
        // No service to ask: nothing was refused, and the summary waits for one.
        QTest::newRow("no service, on") << "en_US" << int(S::unavailable) << true << QTime(20, 0)
                                        << "No notification service on this desktop. Daily summary: scheduled for "
                                           "8:00 PM, shown only if a notification service runs then.";
        QTest::newRow("no service, off") << "en_US" << int(S::unavailable) << false << QTime(20, 0)
                                         << "No notification service on this desktop. Daily summary: off.";
    }
    void permissionLine()
    {
        QFETCH(QString, locale);
        QFETCH(int, status);
        QFETCH(bool, daily);
        QFETCH(QTime, time);
        QFETCH(QString, expected);
        const QString line = Copy::permissionLine(NotificationAuthorizationStatus(status), daily, time, QLocale(locale));
        QCOMPARE(line, expected);
        // The line itself must hold plain spaces, so this test compares without plain().
        QVERIFY(!line.contains(QChar(0x202F)) && !line.contains(QChar(0x00A0)));
    }

    // The desktop's clock, where given, wins over the locale's in the shown and the typed time.
    void timesFollowTheDesktopClock()
    {
        const QLocale us(u"en_US"_s);
        const QLocale de(u"de_DE"_s);
        // The last argument is the desktop's choice: true for 24 hours, false for 12, nullopt to
        // go by the locale. So 20:05 stays 20:05 for en_US with true and becomes 8:05 PM for de_DE
        // with false.
        QCOMPARE(Copy::localizedTime(QTime(20, 5), us, "j:mm", true), u"20:05"_s);
        QCOMPARE(Copy::localizedTime(QTime(20, 5), de, "j:mm", false).replace(QChar(0x202F), u' '), u"8:05 PM"_s);
        QCOMPARE(Copy::localizedTime(QTime(20, 5), de, "j:mm", std::nullopt), u"20:05"_s);
        QCOMPARE(Copy::permissionLine(NotificationAuthorizationStatus::authorized, true, QTime(20, 0), us, true),
                 u"System permission: allowed. Daily summary: scheduled for 20:00."_s);
        QCOMPARE(Copy::parseTime(u"21:15", us, true), std::optional(QTime(21, 15)));
        QCOMPARE(Copy::parseTime(u"9:15 PM", de, false), std::optional(QTime(21, 15)));
    }

    void timeField_data()
    {
        // typed goes into the field, shown is what the field gets back, and stored is the time the
        // page then holds.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QTime>("stored");

        QTest::newRow("en_US 12-hour") << "en_US" << "9:15 PM" << "9:15 PM" << QTime(21, 15);
        QTest::newRow("en_US spaces and a line break") << "en_US" << "  7:05 AM\n" << "7:05 AM" << QTime(7, 5);
        // A 24-hour time is accepted under a 12-hour locale and comes back in the locale's form.
        QTest::newRow("en_US 24-hour typed") << "en_US" << "21:30" << "9:30 PM" << QTime(21, 30);
        // Text that is no time of day leaves the default of 20:00 in place, shown as 8:00 PM. The
        // next two rows end the same way.
        QTest::newRow("en_US letters") << "en_US" << "tea time" << "8:00 PM" << QTime(20, 0);
        QTest::newRow("en_US empty") << "en_US" << "" << "8:00 PM" << QTime(20, 0);
        QTest::newRow("en_US out of range") << "en_US" << "25:70" << "8:00 PM" << QTime(20, 0);
        QTest::newRow("en_GB") << "en_GB" << "06:45" << "06:45" << QTime(6, 45);
        // 02:30 does not exist on Berlin's spring-forward day; a time of day is kept as typed.
        QTest::newRow("de_DE in the DST gap") << "de_DE" << "02:30" << "02:30" << QTime(2, 30);
        QTest::newRow("de_DE evening") << "de_DE" << "21:05" << "21:05" << QTime(21, 5);
    }
    void timeField()
    {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QTime, stored);
        // The page is given no locale, so the default one decides how it reads and writes times.
        QLocale::setDefault(QLocale(locale));
        Page p({}, DataMode::real);
        QCOMPARE(plain(p.page.commitDailySummaryTime(typed)), shown);
        QCOMPARE(p.page.dailySummaryTime(), stored);
        // 20:00 is the default and no row types it, so it stands for the rows whose text was not
        // accepted; those must leave no key behind.
        const bool written = stored != QTime(20, 0);
        QCOMPARE(p.defaults().contains(NotificationBridge::dailyHourKey), written);
        if (written) {
            // Hour and minute are kept as two numbers, 21:15 as 21 and 15, so no date or time zone
            // comes into it.
            QCOMPARE(p.defaults().integerValue(NotificationBridge::dailyHourKey), stored.hour());
            QCOMPARE(p.defaults().integerValue(NotificationBridge::dailyMinuteKey), stored.minute());
        }
    }

    void leavingTheTimeFieldStoresNothing()
    {
        QLocale::setDefault(QLocale(u"en_US"_s));
        Page p({}, DataMode::real);
        // A real commit first gives the page a stored time; the counts below start after it.
        p.page.commitDailySummaryTime(u"6:30 AM"_s);
        const int scheduled = p.s.center->added.size();
        QSignalSpy writes(&p.defaults(), &UserDefaults::valueChanged);
        // What the field shows goes back unchanged when the owner merely leaves it.
        QCOMPARE(plain(p.page.commitDailySummaryTime(p.page.dailySummaryTimeText())), u"6:30 AM"_s);
        // No write at all, not even one of the same value, and nothing scheduled a second time.
        QCOMPARE(writes.size(), 0);
        QCOMPARE(p.s.center->added.size(), scheduled);
    }

    void testNotificationThroughTheDesktop()
    {
        Desktop desktop(true);
        QVERIFY2(desktop.bus.isRunning(), qPrintable(desktop.bus.error()));
        QVERIFY(desktop.server->isRegistered());
        const test::FakeNotificationServer& server = *desktop.server;
        Page p(desktop.services());

        // The centre asks the server over the bus, so the status may settle later than the
        // constructor.
        QTRY_COMPARE(p.page.notificationAuthorizationStatus(), NotificationAuthorizationStatus::authorized);
        // The second click falls while the first is still under way and must add nothing.
        p.page.sendTestNotification();
        p.page.sendTestNotification();
        QVERIFY(p.page.notificationTestInFlight());
        QCOMPARE(p.page.notificationTestHint(), u"Requesting system permission\u2026"_s);
        QTRY_VERIFY(!p.page.notificationTestInFlight());
        QCOMPARE(p.page.notificationTestHint(), QString(Copy::testSent));
        QVERIFY(p.defaults().boolValue(u"notify.testFireDone"_s));
        QTRY_COMPARE(server.notifications().size(), 1);
        QCOMPARE(server.notifications().first().summary, u"Mirvo notifications are on"_s);
        // Time for a second notification to show up, if the second click had sent one.
        QTest::qWait(800);
        QCOMPARE(server.notifications().size(), 1);
        QVERIFY(p.page.notificationStateSummary().startsWith(u"System permission: allowed."_s));
    }

    void testNotificationWithNoServer()
    {
        Desktop desktop(false);
        QVERIFY2(desktop.bus.isRunning(), qPrintable(desktop.bus.error()));
        Page p(desktop.services());

        p.page.sendTestNotification();
        QTRY_VERIFY(!p.page.notificationTestInFlight());
        // Nothing refused Mirvo: there is no service to show anything.
        QCOMPARE(p.page.notificationTestHint(), QString(Copy::testNoService));
        QCOMPARE(p.page.notificationAuthorizationStatus(), NotificationAuthorizationStatus::unavailable);
        // The key stays unset, so the test notification is still owed when a service turns up.
        QVERIFY(!p.defaults().boolValue(u"notify.testFireDone"_s));
        QVERIFY(p.page.notificationStateSummary().startsWith(u"No notification service on this desktop."_s));
    }

    // A kind switched on asks for permission and, the first time it is granted, sends the one test
    // notification; off asks nothing. Where no service answers yet, the first grant comes later.
    void turningAKindOnAsksAndTestsOnce()
    {
        Desktop desktop(false);
        QVERIFY2(desktop.bus.isRunning(), qPrintable(desktop.bus.error()));
        Page p(desktop.services());
        // Waits until the bridge has no work left, so the checks after it do not run ahead of the
        // permission request.
        const auto settled = [&] { QTRY_VERIFY(desktop.bridge->isIdle()); };

        // No service: the switch holds, nothing is shown and the test is still owed.
        p.page.setNotifyPayout(false);
        // Switched off just above so that this is a change from off to on; that change is what
        // asks for permission.
        p.page.setNotifyPayout(true);
        settled();
        QVERIFY(p.page.notifyPayout());
        QTRY_COMPARE(p.page.notificationAuthorizationStatus(), NotificationAuthorizationStatus::unavailable);
        QVERIFY(!p.defaults().boolValue(u"notify.testFireDone"_s));

        // A service starts: the next kind switched on asks it, and the test notification comes once.
        desktop.server = std::make_unique<test::FakeNotificationServer>(desktop.bus.connection(u"server"_s));
        QVERIFY(desktop.server->isRegistered());
        const test::FakeNotificationServer& server = *desktop.server;
        p.page.setNotifyOffline(false);
        settled();
        QCOMPARE(server.serverInformationCalls(), 0); // off asks nothing
        // Once the desktop's centre has seen the service arrive.
        QTRY_VERIFY(QCoro::waitFor(desktop.center->authorizationStatus()) == NotificationAuthorizationStatus::authorized);
        p.page.setNotifyOffline(true);
        QTRY_COMPARE(server.notifications().size(), 1);
        QVERIFY(server.serverInformationCalls() >= 1);
        QCOMPARE(server.notifications().first().summary, u"Mirvo notifications are on"_s);
        QTRY_VERIFY(p.defaults().boolValue(u"notify.testFireDone"_s));
        QTRY_COMPARE(p.page.notificationAuthorizationStatus(), NotificationAuthorizationStatus::authorized);

        // Later kinds switched on ask again but send no second test.
        p.page.setNotifyDailySummary(false);
        p.page.setNotifyDailySummary(true);
        settled();
        // Twice the delay before a test notification goes out, so a wrong second one would have
        // arrived by the count below.
        QTest::qWait(2 * NotificationBridge::testFireDelay.count());
        QCOMPARE(server.notifications().size(), 1);
        QVERIFY(p.page.notifyPayout() && p.page.notifyOffline() && p.page.notifyDailySummary());
    }

    // ---- Earnings ----

    void electricityUnderGermanLocale()
    {
        // German writes a decimal comma, so these checks show that the dollar texts keep their
        // point.
        QLocale::setDefault(QLocale(u"de_DE"_s));
        Page p;
        QCOMPARE(p.page.electricityPresetSelection(), u"US avg"_s);
        QCOMPARE(p.page.selectedElectricityRateDetail(), u"National average · $0.162/kWh"_s);
        p.page.setElectricityPresetSelection(u"CA"_s);
        QCOMPARE(p.page.electricityRate(), 0.329);
        QCOMPARE(p.page.selectedElectricityRateDetail(), u"California · $0.329/kWh"_s);
        // Custom keeps the rate of the preset it was chosen from, 0.329, and changes the name
        // alone.
        p.page.setElectricityPresetSelection(u"Custom"_s);
        QCOMPARE(p.page.selectedElectricityRateDetail(), u"Custom · $0.329/kWh"_s);
        p.page.setElectricityPresetSelection(u"TX"_s);
        // A typed rate equal to a preset's is still custom.
        p.page.setElectricityRate(0.162);
        QCOMPARE(p.page.electricityPresetSelection(), u"Custom"_s);
        // Rates are capped at 2 dollars: 2.5 is shown as 2.000.
        p.page.setElectricityRate(2.5);
        QCOMPARE(p.page.selectedElectricityRateDetail(), u"Custom · $2.000/kWh"_s);
        // An unknown name leaves the selection as it was.
        p.page.setElectricityPresetSelection(u"Nonsense"_s);
        QCOMPARE(p.page.electricityPresetSelection(), u"Custom"_s);

        QCOMPARE(Copy::workPowerText(20), u"20.0 W"_s);
        // 20 W is 0.02 kW; times 0.162 that is 0.00324, shown with four decimals as 0.0032.
        QCOMPARE(Copy::costPerHourText(20, 0.162), u"$0.0032/hr"_s);
        QCOMPARE(Copy::costPerHourText(20, 0), u"$0.0000/hr"_s);
        // Just the start is compared, which is enough to see the dollar sign and the decimal
        // point.
        QVERIFY(p.page.costWhileWorkingText().startsWith(u"$0."_s));
    }

    // ---- Privacy ----

    void exportDiagnostics_data()
    {
        QTest::addColumn<QString>("chosen");     // relative to the test home; empty: cancelled
        QTest::addColumn<QString>("finalName");  // empty: no file
        QTest::addColumn<QString>("hintStart");

        // The .zip ending is added to a name that lacks it and not doubled on one that has it.
        QTest::newRow("without extension") << "out/support" << "support.zip" << "Exported ";
        QTest::newRow("with extension") << "out/bundle.zip" << "bundle.zip" << "Exported ";
        QTest::newRow("replaces a file") << "out/existing.zip" << "existing.zip" << "Exported ";
        QTest::newRow("cancelled") << "" << "" << QString(Copy::exportCanceled);
        // The name becomes out/folder.zip, which the test makes a folder, so the bundle cannot be
        // put there and the export fails.
        QTest::newRow("a folder") << "out/folder" << "" << "";
    }
    void exportDiagnostics()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, finalName);
        QFETCH(QString, hintStart);

        int asked = 0;
        QString proposed;
        QString home;
        DashboardServices services;
        // Stands in for the save dialog: it notes the proposed name and answers with the row's
        // path, or with an empty one for a cancel.
        services.settings.diagnosticsSaveLocation = [&](const QString& name) {
            ++asked;
            proposed = name;
            // Answered on the next turn of the event loop, as a dialog would be: a tail bundle may be
            // ready before the export looks, and a ready answer would end the export inside the click.
            auto answer = std::make_shared<QPromise<QString>>();
            answer->start();
            // The path is worked out now and captured by value, and the promise is shared, so both
            // last until the timer fires after this function has returned.
            QTimer::singleShot(0, [answer, path = chosen.isEmpty() ? QString() : home + u'/' + chosen] {
                answer->addResult(path);
                answer->finish();
            });
            return answer->future();
        };
        Page p(services);
        // Known once the Page has made its home; the hook above holds home by reference and reads
        // it when it is asked.
        home = p.env.home();
        QVERIFY(QDir().mkpath(home + u"/out/folder.zip"_s));
        QVERIFY(QDir().mkpath(home + u"/out/folder"_s));
        // Holds three bytes, so a size above 3 at the end shows that the bundle took its place.
        QFile existing(home + u"/out/existing.zip"_s);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old");
        existing.close();

        // Two clicks in a row: the first is still in flight, so the second must not ask for a
        // location again.
        p.page.exportDiagnosticBundle();
        p.page.exportDiagnosticBundle();
        QVERIFY(p.page.diagnosticActionInFlight());
        QCOMPARE(p.page.diagnosticHint(), p.page.includeFullDiagnosticBundle() ? u"Preparing full diagnostic export\u2026"_s
                                                                                : u"Preparing diagnostic export\u2026"_s);
        // Collecting the bundle may take longer than the default five seconds of QTRY_VERIFY.
        QTRY_VERIFY_WITH_TIMEOUT(!p.page.diagnosticActionInFlight(), 20000);
        QCOMPARE(asked, 1);
        QVERIFY(proposed.endsWith(u".zip"_s));
        const QString hint = p.page.diagnosticHint();
        // The failure text belongs to the exporter, so the test says what it is not: a success,
        // the resting hint or nothing.
        if (hintStart.isEmpty())  // a failure: the exporter's own text
            QVERIFY2(!hint.startsWith(u"Exported"_s) && hint != QString(Copy::exportHint) && !hint.isEmpty(),
                     qPrintable(hint));
        else
            QVERIFY2(hint.startsWith(hintStart), qPrintable(hint));
        if (!finalName.isEmpty()) {
            QVERIFY(p.page.diagnosticHint().endsWith(u" to "_s + finalName + u'.'));
            const QFileInfo written(home + u"/out/"_s + finalName);
            QVERIFY(written.isFile());
            QVERIFY(written.size() > 3);
        }
        // No bundle is left behind in the private work folder.
        QDirIterator left(p.env.cacheHome(), {u"*.zip"_s}, QDir::Files, QDirIterator::Subdirectories);
        // Checked for the cancelled and failed exports as well as the finished ones.
        QVERIFY(!left.hasNext());
    }

    void telemetrySwitch()
    {
        test::TestEnvironment env;
        // Gives the analytics a project token through the environment, set before the manager and
        // the client wrapper are built.
        env.setEnv("MIRVO_POSTHOG_PROJECT_TOKEN", QByteArray("phc_test"));
        // telemetry has a store of its own; the page's switch writes to the Page's defaults, and
        // that is where the key is checked.
        auto defaults = UserDefaults::inMemory();
        TelemetryManager telemetry(*defaults);
        RecordingAnalyticsClient client;
        PostHogAnalytics analytics(client, telemetry);
        DashboardServices services;
        services.settings.analytics = &analytics;
        Page p(services);

        QVERIFY(p.page.telemetryEnabled());
        p.page.setTelemetryEnabled(false);
        QCOMPARE(p.defaults().boolValue(TelemetryManager::enabledKey), false);
        // Never configured: only the key changes.
        QVERIFY(client.calls.isEmpty());
        p.page.setTelemetryEnabled(true);
        // The first switch-on sets the client up and then opts in, in that order. From then on
        // switching off reaches the client too.
        QCOMPARE(client.calls, (QStringList{u"setup"_s, u"optIn"_s}));
        p.page.setTelemetryEnabled(false);
        QCOMPARE(client.calls.last(), u"optOut"_s);
    }

    // ---- Hardware ----

    void batteryTexts_data()
    {
        QTest::addColumn<QVariant>("charge");  // none, or a BatteryCharge
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("above");

        const auto charge = [](double percent, bool ac, bool charging) {
            return QVariant::fromValue(BatteryCharge{percent, ac, charging});
        };
        QTest::newRow("no battery") << QVariant() << "Battery --" << false;
        QTest::newRow("81.5 plugged in, charging") << charge(81.5, true, true) << "Battery 82% · plugged in · charging"
                                                   << true;
        // The limit is 80 and has to be exceeded: exactly 80 does not warn.
        QTest::newRow("80 plugged in") << charge(80, true, false) << "Battery 80% · plugged in" << false;
        // The comparison uses the unrounded charge: 80.4 warns although it reads 80%, while 79.5
        // also reads 80% and does not.
        QTest::newRow("80.4 plugged in") << charge(80.4, true, false) << "Battery 80% · plugged in" << true;
        QTest::newRow("79.5 rounds up, does not warn") << charge(79.5, true, false) << "Battery 80% · plugged in"
                                                       << false;
        // The same 95% that warns in the next row does not warn on battery; the limit concerns a
        // computer that is plugged in.
        QTest::newRow("95 on battery") << charge(95, false, false) << "Battery 95% · on battery" << false;
        QTest::newRow("95 plugged in") << charge(95, true, false) << "Battery 95% · plugged in" << true;
    }
    void batteryTexts()
    {
        QFETCH(QVariant, charge);
        QFETCH(QString, text);
        QFETCH(bool, above);
        // An invalid QVariant means no battery and becomes nullopt, which is how MachineInfo holds
        // it.
        const auto value = charge.isValid() ? std::optional(charge.value<BatteryCharge>()) : std::nullopt;
        QCOMPARE(Copy::batteryStatText(value), text);
        QCOMPARE(value ? Copy::batteryAboveLimit(*value) : false, above);

        Page p;
        MachineInfo machine = p.model->machine();
        machine.batteryCharge = value;
        p.model->setMachine(machine);
        QCOMPARE(p.page.hasBattery(), value.has_value());
        QCOMPARE(p.page.batteryStatText(), text);
        QCOMPARE(p.page.batteryAboveLimit(), above);
    }

    // The hardware card's sentence says what the settings in force do: a computer without a battery is
    // never stopped by one, and no idle wait means none.
    void runConditionsFollowTheSettings_data()
    {
        QTest::addColumn<bool>("battery");
        QTest::addColumn<QString>("runMode");
        QTest::addColumn<double>("idleMinutes");
        QTest::addColumn<double>("inUseCpu");
        QTest::addColumn<QString>("text");
        // The idle wait is named when the run mode is idle, the wait is above 0 and no work is
        // allowed while the computer is in use. Each of the next three rows takes away one of
        // these.
        QTest::newRow("laptop waiting for idle") << true << u"idle"_s << 3.0 << 0.0
                                                 << u"Mirvo runs only while plugged in and idle."_s;
        QTest::newRow("laptop, no idle wait") << true << u"idle"_s << 0.0 << 0.0 << u"Mirvo runs only while plugged in."_s;
        QTest::newRow("laptop, always") << true << u"always"_s << 3.0 << 0.0 << u"Mirvo runs only while plugged in."_s;
        QTest::newRow("laptop, works while in use") << true << u"idle"_s << 3.0 << 25.0
                                                    << u"Mirvo runs only while plugged in."_s;
        QTest::newRow("desktop waiting for idle") << false << u"idle"_s << 3.0 << 0.0
                                                  << u"Mirvo runs only while this computer is idle."_s;
        QTest::newRow("desktop, no idle wait") << false << u"idle"_s << 0.0 << 0.0
                                               << u"Mirvo runs whenever the schedule allows."_s;
    }
    void runConditionsFollowTheSettings()
    {
        QFETCH(bool, battery);
        QFETCH(QString, runMode);
        QFETCH(double, idleMinutes);
        QFETCH(double, inUseCpu);
        QFETCH(QString, text);
        Page p;
        MachineInfo machine = p.model->machine();
        // Having a battery is what counts here, so a default charge will do.
        machine.batteryCharge = battery ? std::optional(BatteryCharge{}) : std::nullopt;
        p.model->setMachine(machine);
        WorkerConfigStore& store = p.model->configStore();
        store.setRunMode(runMode);
        store.setInUseCpuCeiling(inUseCpu);
        // Work while in use gets a memory share along with its processor share; both are 0 in the
        // rows without it.
        store.setInUseRamCeilingGB(inUseCpu > 0 ? 4 : 0);
        // One minute off the target first, so that the next setIdleMinutes is a change: for 3 the
        // store goes to 4, then 3. Otherwise hardwareChanged might not be emitted.
        store.setIdleMinutes(idleMinutes + 1);
        QSignalSpy changed(&p.page, &SettingsPageModel::hardwareChanged);
        store.setIdleMinutes(idleMinutes);
        QCOMPARE(p.page.runConditionsText(), text);
        QVERIFY(!changed.isEmpty());
    }

    void memoryAndIdentityFigures()
    {
        QCOMPARE(Copy::memoryStatText(1.24, 7.94), u"Mirvo 1.2 GB · other 7.9 GB"_s);
        // A negative and a not-a-number reading are both shown as 0.0.
        QCOMPARE(Copy::memoryStatText(-1, std::nan("")), u"Mirvo 0.0 GB · other 0.0 GB"_s);
        Page p;
        MachineInfo machine = p.model->machine();
        // Cut to whole gigabytes, not rounded: 15.99 becomes 15.
        machine.totalRAM_GB = 15.99;
        p.model->setMachine(machine);
        QCOMPARE(p.page.identityRows().value(2).toMap().value(u"value"_s), QVariant(u"15 GB"_s));
    }

    // ---- The disclosure ----

    void disclosureStates_data()
    {
        QTest::addColumn<QString>("script");  // "", "401", "500", "broken"
        QTest::addColumn<QString>("error");   // empty: the sections show

        QTest::newRow("served") << "" << "";
        QTest::newRow("401") << "401"
                             << "The coordinator no longer accepts this computer's account session. Sign in again, "
                                "then try again.";
        // The coordinator's detail text is carried over as it came, tags included.
        QTest::newRow("500") << "500" << "The coordinator couldn't load this computer's disclosure (HTTP 500). <b>Boom</b>";
        QTest::newRow("broken JSON") << "broken" << "The coordinator's answer could not be read. Try again later.";
    }
    void disclosureStates()
    {
        QFETCH(QString, script);
        QFETCH(QString, error);
        test::TestCoordinator coordinator;
        // The fake account service answers by default; a script put on the path below takes the
        // place of its answer for one request.
        auto& accounts = test::AccountProtocol::install(coordinator);
        accounts.addAccount(u"acct-1"_s, u"session-abc"_s);
        accounts.addWorker(u"wk_local"_s, u"acct-1"_s);
        const QString path = u"/api/v1/accounts/workers/{worker}/machine-disclosure"_s;
        if (script == u"401"_s)
            coordinator.script(path, test::Script::status(401));
        else if (script == u"500"_s)
            coordinator.script(
                path, test::Script::respond(test::Response::json(QJsonObject{{u"detail"_s, u"<b>Boom</b>"_s}}, 500)));
        else if (script == u"broken"_s)
            coordinator.script(path, test::Script::brokenJson());

        DashboardServices services;
        services.settings.accountSessionToken = [] { return std::optional(u"session-abc"_s); };
        services.settings.coordinatorURL = [&] { return std::optional(coordinator.baseUrl().toString()); };
        // Real data: a demo run shows the demo worker's own disclosure and asks no coordinator.
        Page p(services, DataMode::real);
        p.page.showMachineDisclosure();
        QVERIFY(p.page.machineDisclosureShown());
        // Loading shows before the event loop has turned, so the opened disclosure has no moment
        // with neither sections nor an error.
        QVERIFY(p.page.machineDisclosureLoading());
        QTRY_VERIFY(!p.page.machineDisclosureLoading());
        QCOMPARE(p.page.machineDisclosureError(), error);
        const QVariantList sections = p.page.machineDisclosureSections();
        QCOMPARE(sections.size(), error.isEmpty() ? 3 : 0);
        if (error.isEmpty())
            QVERIFY(!sections.first().toMap().value(u"title"_s).toString().isEmpty());
        // Retry starts at loading again.
        p.page.loadMachineDisclosure();
        // Read right after the call: the old error is cleared at once. The script was spent on the
        // first request, so this load succeeds in every row.
        QVERIFY(p.page.machineDisclosureLoading());
        QVERIFY(p.page.machineDisclosureError().isEmpty());
        QTRY_VERIFY(!p.page.machineDisclosureLoading());
        QVERIFY(p.page.machineDisclosureError().isEmpty());
    }

    void disclosurePreconditionsSendNothing_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("url");  // "base": the coordinator's own
        QTest::addColumn<QString>("error");

        QTest::newRow("signed out") << "" << "wk_local" << "base" << QString(Copy::disclosureSignIn);
        QTest::newRow("no worker") << "session-abc" << "" << "base" << QString(Copy::disclosureNoWorker);
        QTest::newRow("no URL") << "session-abc" << "wk_local" << "" << QString(Copy::disclosureNoCoordinator);
        // A plain http address is refused for a host elsewhere, and ftp even for this computer
        // itself; these rows read the same as having no coordinator set.
        QTest::newRow("plain http elsewhere") << "session-abc" << "wk_local" << "http://example.com"
                                              << QString(Copy::disclosureNoCoordinator);
        QTest::newRow("no scheme") << "session-abc" << "wk_local" << "example.com/api"
                                   << QString(Copy::disclosureNoCoordinator);
        QTest::newRow("ftp") << "session-abc" << "wk_local" << "ftp://127.0.0.1/"
                             << QString(Copy::disclosureNoCoordinator);
    }
    void disclosurePreconditionsSendNothing()
    {
        QFETCH(QString, token);
        QFETCH(QString, worker);
        QFETCH(QString, url);
        QFETCH(QString, error);
        test::TestCoordinator coordinator;
        test::AccountProtocol::install(coordinator);
        DashboardServices services;
        services.settings.accountSessionToken = [token] { return std::optional(token); };
        services.settings.coordinatorURL = [&] {
            return std::optional(url == u"base"_s ? coordinator.baseUrl().toString() : url);
        };
        // Real data: a demo run shows the demo worker's own disclosure and asks no coordinator.
        Page p(services, DataMode::real);
        // The worker's id comes from the model's machine, so the row's value is put there before
        // the load.
        MachineInfo machine = p.model->machine();
        machine.workerID = worker;
        p.model->setMachine(machine);

        p.page.showMachineDisclosure();
        // Turned down inside the call, so there is no wait for loading to end.
        QVERIFY(!p.page.machineDisclosureLoading());
        QCOMPARE(p.page.machineDisclosureError(), error);
        // Gives a request sent by mistake time to arrive before the list is checked.
        QTest::qWait(50);
        QVERIFY(coordinator.requests().empty());
    }

    void onlyTheLatestDisclosureLoadWrites()
    {
        test::TestCoordinator coordinator;
        auto& accounts = test::AccountProtocol::install(coordinator);
        accounts.addAccount(u"acct-1"_s, u"session-abc"_s);
        accounts.addWorker(u"wk_local"_s, u"acct-1"_s);
        // The first answer is a late failure; the second a prompt document.
        coordinator.script(u"/api/v1/accounts/workers/{worker}/machine-disclosure"_s,
                           test::Script::status(500).after(600ms));
        DashboardServices services;
        services.settings.accountSessionToken = [] { return std::optional(u"session-abc"_s); };
        services.settings.coordinatorURL = [&] { return std::optional(coordinator.baseUrl().toString()); };
        Page p(services, DataMode::real);
        QSignalSpy changes(&p.page, &SettingsPageModel::disclosureChanged);

        p.page.showMachineDisclosure();
        // The first load must have taken the scripted failure before the second starts; otherwise
        // the second might get it.
        QTRY_COMPARE(coordinator.requests().size(), size_t(1));
        p.page.loadMachineDisclosure();
        // The second answer ends the loading while the first is still held back for 600 ms.
        QTRY_VERIFY(!p.page.machineDisclosureLoading());
        QCOMPARE(p.page.machineDisclosureSections().size(), 3);
        // Signals so far; the late answer must add none.
        const int settled = changes.size();
        // The late failure lands and changes nothing.
        QTRY_COMPARE(coordinator.pendingScripts(), 0);
        // Well past the 600 ms delay, so the late answer has had time to reach the page before the
        // counts are compared.
        QTest::qWait(1500);
        QCOMPARE(changes.size(), settled);
        QVERIFY(p.page.machineDisclosureError().isEmpty());
        QCOMPARE(p.page.machineDisclosureSections().size(), 3);
    }

    // ---- Account ----

    void signOutConfirmedTwiceRunsOnce()
    {
        Page p({}, DataMode::real);
        int stops = 0;
        bool release = false;
        // Takes the place of stopping the worker and keeps the first sign-out open until release
        // is set. stops goes up before the first wait, so it can be read right after the calls.
        p.model->setRequestWorkerStop([&](worker::WorkerStopReason) -> QCoro::Task<> {
            ++stops;
            while (!release)
                co_await QCoro::sleepFor(10ms);
        });
        p.page.signOut();
        // The second confirmation comes while the first waits in the hook and is dropped: stops
        // stays 1.
        p.page.signOut();
        QVERIFY(p.page.signOutInFlight());
        QCOMPARE(stops, 1);
        release = true;
        QTRY_VERIFY(!p.page.signOutInFlight());
        // With the first one over, a new sign-out runs again; release is still set, so it does not
        // wait.
        p.page.signOut();
        QTRY_VERIFY(!p.page.signOutInFlight());
        QCOMPARE(stops, 2);
    }

    void updateLine_data()
    {
        QTest::addColumn<QVariant>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tone");
        using U = appstate::UpdateCheckStatus;
        // Idle has no text; of the tones, accent is for an available update and error for a failed
        // check.
        QTest::newRow("idle") << QVariant::fromValue(U::idle()) << "" << "neutral";
        QTest::newRow("checking") << QVariant::fromValue(U::checking()) << "Checking for updates..." << "neutral";
        QTest::newRow("up to date") << QVariant::fromValue(U::upToDate()) << "You're up to date" << "neutral";
        QTest::newRow("available") << QVariant::fromValue(U::updateAvailable()) << "Update available" << "accent";
        QTest::newRow("error, verbatim") << QVariant::fromValue(U::error(u"<b>Unable</b> to check."_s))
                                         << "<b>Unable</b> to check." << "error";
    }
    void updateLine()
    {
        QFETCH(QVariant, status);
        QFETCH(QString, text);
        QFETCH(QString, tone);
        Page p;
        p.model->setUpdateCheckStatus(status.value<appstate::UpdateCheckStatus>());
        QCOMPARE(p.page.updateStatusText(), text);
        QCOMPARE(p.page.updateStatusTone(), tone);
    }

    // ---- Developer ----

    void developerCard()
    {
        Page p;
        QVERIFY(!p.page.developerSectionVisible());
        // Written after the page was built: the section follows the store, not a value read at the
        // start.
        p.defaults().setBool(DeveloperMachineFlag::userDefaultsKey, true);
        QVERIFY(p.page.developerSectionVisible());
        QVERIFY(!p.page.demoDataOnNextLaunch());
        // Spaces, the line break and the capital letter do not matter when the mode is read.
        p.defaults().setString(u"MirvoDataMode"_s, u" Dummy\n"_s);
        QVERIFY(p.page.demoDataOnNextLaunch());
        p.page.setDemoDataOnNextLaunch(false);
        QCOMPARE(p.defaults().string(u"MirvoDataMode"_s), u"real"_s);
        // The stored mode is for the next launch; this session still runs on the demo data the
        // Page started with.
        QCOMPARE(p.page.currentSessionLine(), u"Current session: dummy. Restart the app to apply changes."_s);

        // The spy is in place before the reset starts, so the signal is caught even if it comes
        // inside the call.
        QSignalSpy completed(&p.page, &SettingsPageModel::firstLaunchResetCompleted);
        p.page.performFirstLaunchReset();
        QTRY_COMPARE(completed.size(), 1);
        QVERIFY(!p.page.firstLaunchResetInFlight());
    }
};

} // namespace

MIRVO_TEST_GUI_MAIN(SettingsPageTest)
#include "tst_settingspage.moc"
