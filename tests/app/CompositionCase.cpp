/*
 * Runs a test of the composed application in a child process that has its own buses, keyring and
 * display. The parent half, runInChild, sets up these surroundings, starts the same executable
 * again for the current test function, and turns its exit into a result. The child half, told
 * apart by inChild, calls serveCoordinator, then launch, looks at windows with the lookup helpers,
 * and ends with finish. That order matters, because launch uses the coordinator's address and the
 * catalog that serveCoordinator wrote.
 */
#include "CompositionCase.h"

#include "DBusSession.h"
#include "FakeStatusNotifierWatcher.h"
#include "FakeUPower.h"
#include "HungDBusService.h"
#include "InferenceProcessors.h"
#include "KeyringDaemon.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "LocalRunTestOptions.h"
#include "TestMain.h"
#include "XServer.h"

#include "config/UserDefaults.h"
#include "platform/Log.h"
#include "services/NotificationCenter.h"
#include "shell/AppDelegate.h"
#include "shell/LaunchOptions.h"
#include "ui/dashboard/DashboardWindowController.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace mirvo::test {

namespace {
// Set by runInChild and read by inChild. Parent and child run the same test function, so without
// this mark the child would take the parent's branch and start a child of its own.
constexpr char childVariable[] = "MIRVO_COMPOSITION_CHILD";
}

bool CompositionCase::inChild()
{
    return qEnvironmentVariableIsSet(childVariable);
}

// Searches depth first for an item whose whole text equals the given one. An invisible item ends
// the search of its branch, so text inside a hidden page does not count. A null root gives false.
bool CompositionCase::showsText(QQuickItem* root, const QString& text)
{
    if (!root || !root->isVisible())
        return false;
    // An item without a text property yields an empty string here, so searching for empty text
    // would match the first visible item.
    if (root->property("text").toString() == text)
        return true;
    const QList<QQuickItem*> children = root->childItems();
    return std::ranges::any_of(children, [&](QQuickItem* child) { return showsText(child, text); });
}

// The title must match exactly. The first visible match decides: if that window is not a
// QQuickWindow, the cast gives null and the search stops.
QQuickWindow* CompositionCase::findVisibleWindow(const QString& title)
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->title() == title)
            return qobject_cast<QQuickWindow*>(window);
    }
    return nullptr;
}

bool CompositionCase::runInChild(bool x11, bool trayHost, Desktop desktop)
{
    // Declared first so that it is destroyed last: the services below use connections to its bus.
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
    // The hung services include one under UPower's own name, so the working fake is registered
    // just in the other branch; one bus name has one owner at a time.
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
        // The object is registered before the name, so a client that sees the name appear finds
        // the object already there.
        upowerService.registerObject(u"/org/freedesktop/UPower"_s, &upower, QDBusConnection::ExportAllProperties);
        upowerService.registerService(u"org.freedesktop.UPower"_s);
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childVariable), u"1"_s);
    // D-Bus clients take the system bus address from this variable, which keeps the child off the
    // machine's real system bus.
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
        // A tray host is set up just together with an X server; with the offscreen platform
        // trayHost has no effect.
        if (trayHost)
            trayHostWatcher = std::make_unique<FakeStatusNotifierWatcher>(home.keyring.bus().connection(u"watcher"_s));
    } else {
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    }

    QProcess child;
    child.setProcessEnvironment(env);
    limitToProcessors(child, MIRVO_TEST_INFERENCE_THREADS);
    // The child writes straight to this process's output, so its test failures can be read in the
    // parent's log.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // One row of a data-driven case: each row composes in a process of its own.
    QString testCase = QString::fromLatin1(QTest::currentTestFunction());
    // QTest selects a single row with "function:tag". The tag is null for a test without data, and
    // then the bare function name is passed.
    if (QTest::currentDataTag())
        testCase += u':' + QString::fromLatin1(QTest::currentDataTag());
    // unshare gives the child a mount namespace of its own, so its mounts do not reach the rest of
    // the system. Mapping the current user makes this possible without root, and keeping the
    // capabilities lets the child mount after the exec. The "--" ends unshare's own options.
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
        // After the kill, waits for the process to end, so that the QProcess is not destroyed
        // while its child still runs.
        child.kill();
        child.waitForFinished();
        qWarning("the child did not finish");
        return false;
    }
    // Copied out because the server ends with this function. Without a server the list is cleared,
    // so nothing remains from an earlier run.
    m_childNotifications = notifications ? notifications->notifications() : QList<FakeNotificationServer::Notification>{};
    // A QTest program exits with its number of failures, so zero means that the selected test
    // passed. A crash is caught by the exit status.
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

void CompositionCase::serveCoordinator(bool enrolled)
{
    m_coordinator = std::make_unique<TestCoordinator>();
    auto run = LocalRun::install(*m_coordinator, localRunTestOptions());
    // The error may be read just when there is no value, hence the conditional message. A failed
    // check returns from this function alone, so the calling test goes on unless it looks at
    // QTest::currentTestFailed().
    QVERIFY2(run.has_value(), run ? "" : qPrintable(run.error()));
    const QString catalog = QDir::home().filePath(u"catalog.json"_s);
    QVERIFY((*run)->writeCatalog(catalog).has_value());
    pointProfileAtLocalFeed(UserDefaults::standard(), m_coordinator->baseUrl());
    if (enrolled) {
        const auto done = enrolLocalProfile(m_coordinator->baseUrl(), u"test-worker"_s, u"test-worker-token"_s);
        QVERIFY2(done.has_value(), done ? "" : qPrintable(done.error()));
    }
}

// Needs serveCoordinator to have run, since m_coordinator is dereferenced at once.
void CompositionCase::launch(QStringList extra, std::shared_ptr<NotificationCentering> notificationCenter)
{
    QStringList arguments{u"--coordinator"_s, m_coordinator->baseUrl().toString(), u"--model-catalog"_s,
                          QDir::home().filePath(u"catalog.json"_s)};
    arguments += extra;
    // As main() does for the process before it composes.
    log::installMessageHandler();
    // The parser gets the arguments without a program name, while compose below gets the full list
    // with "mirvo" in front.
    const auto options = shell::LaunchOptions::parse(arguments, true);
    QVERIFY2(options.has_value(), options ? "" : qPrintable(options.error()));
    auto composed =
        app::Application::compose({*options, QStringList{u"mirvo"_s} + arguments, std::move(notificationCenter)});
    QVERIFY2(composed.has_value(), composed ? "" : qPrintable(composed.error()));
    m_app = std::move(*composed);
    m_app->start();
    // The delegate's model may appear some time after start() returns, so the event loop runs
    // until it is there.
    QTRY_VERIFY_WITH_TIMEOUT(m_app->delegate().model != nullptr, launchWaitMs);
}

void CompositionCase::finish()
{
    // Asks for a quit just when the application got as far as having a model and has not quit
    // already, so this can also follow a failed launch.
    if (m_app && m_app->delegate().model && !delegate().hasQuit()) {
        delegate().requestQuit();
        QTRY_VERIFY_WITH_TIMEOUT(delegate().hasQuit(), 30000);
    }
    // The application goes before the coordinator, so the server it talks to is still there while
    // it is torn down.
    m_app.reset();
    m_coordinator.reset();
}

shell::AppDelegate& CompositionCase::delegate() const
{
    return m_app->delegate();
}

// Null until the application has a dashboard controller. The application itself must already have
// been launched.
QQuickWindow* CompositionCase::dashboardWindow() const
{
    return m_app->dashboardWindow() ? m_app->dashboardWindow()->window() : nullptr;
}

} // namespace mirvo::test
