// What the dashboard costs in memory, and whether closing it gives that back: the resident set (VmRSS) of
// a running Mirvo with no model loaded and only the tray icon showing, before the dashboard opens, while
// it is open (every page visited once) and a while after it closed.
//
// The application is composed as main() composes it, in a child process of this executable, on a
// profile of its own: a private home, session bus with a keyring, and system bus (UPower on mains);
// enrolled with a local run's coordinator served here, whose model files are refused, so the default
// model never loads. The child runs on an X server of its own (Xvfb) with a tray host on the session
// bus, so the launch shows the tray icon and no window; it opens the dashboard as the tray does and
// closes it as the window manager does. A first launch before the measured one writes the views'
// compiled cache, as any earlier run of Mirvo would have. This process reads the child's /proc/PID/status.
// The scene graph is the application's choice unless QSG_RHI_BACKEND or QT_QUICK_BACKEND names one.
//
//   bench_dashboard_memory [seconds after closing=30] [open and close cycles=1]
//
// Goals: the given seconds after the (last) close, within 20 MB of the figure before opening; before
// opening, under 150 MB. Exits 1 past either goal or when the run fails.

#include "DBusSession.h"
#include "FakeStatusNotifierWatcher.h"
#include "FakeUPower.h"
#include "KeyringDaemon.h"
#include "BenchFamily.h"
#include "BenchLocalRun.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "TestCoordinator.h"
#include "XServer.h"

#include "app/Application.h"
#include "platform/Log.h"
#include "shell/AppDelegate.h"
#include "shell/LaunchOptions.h"
#include "shell/QuitSignals.h"
#include "ui/dashboard/DashboardShell.h"
#include "ui/dashboard/DashboardWindowController.h"
#include "ui/tray/StatusItemController.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace {

constexpr double closedGoalMB = 20;
constexpr double idleGoalMB = 150;
constexpr char childVariable[] = "MIRVO_BENCH_DASHBOARD_CHILD";
constexpr int launchWaitMs = 60000;
// How long the launched application runs before the first figure: its first refresh and the tray's
// first drawing are done by then.
constexpr int launchSettleMs = 10000;
// Each page's first drawing and its data.
constexpr int pageSettleMs = 1500;

// ---- The child: the composed application, driven by lines on its standard input ----------------------

class Driver : public QObject {
public:
    explicit Driver(app::Application& application) : m_app(application)
    {
        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, [this] { readCommands(); });
        // Launched: the tray icon shows and no window does.
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            tray::StatusItemController* item = m_app.statusItem();
            if (!m_app.delegate().model || !item || !item->hasTrayIcon() || !item->isShown())
                return;
            poll->deleteLater();
            reply(m_app.dashboardWindow() && m_app.dashboardWindow()->isVisible() ? "failed: a window opened at launch"
                                                                                    : "launched");
        });
        poll->start(100);
    }

private:
    static void reply(const QByteArray& line)
    {
        const QByteArray out = line + '\n';
        (void)!::write(STDOUT_FILENO, out.constData(), size_t(out.size()));
    }

    void readCommands()
    {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            // The parent went away.
            m_input->setEnabled(false);
            m_app.delegate().requestQuit();
            return;
        }
        m_pending.append(chunk, n);
        while (m_pending.contains('\n')) {
            const qsizetype end = m_pending.indexOf('\n');
            const QByteArray command = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            if (command == "open")
                open();
            else if (command == "close")
                close();
            else if (command == "quit")
                m_app.delegate().requestQuit();
        }
    }

    QQuickWindow* window() const
    {
        return m_app.dashboardWindow() ? m_app.dashboardWindow()->window() : nullptr;
    }

    // As the tray's "Open Dashboard": then every page once, overview last.
    void open()
    {
        m_app.delegate().showDashboard();
        if (!QTest::qWaitFor([this] { return window() && window()->isExposed(); }, launchWaitMs)) {
            reply("failed: the dashboard did not show");
            return;
        }
        QTest::qWait(pageSettleMs);
        auto* shell = window()->contentItem()->findChild<dashboard::DashboardShell*>();
        if (!shell) {
            reply("failed: no dashboard shell");
            return;
        }
        for (const QString& page : {u"earnings"_s, u"models"_s, u"schedule"_s, u"settings"_s, u"overview"_s}) {
            shell->selectPage(page);
            QTest::qWait(pageSettleMs);
        }
        const QSGRendererInterface* renderer = window() ? window()->rendererInterface() : nullptr;
        const int api = renderer ? int(renderer->graphicsApi()) : -1;
        reply("opened " + QByteArray(api == int(QSGRendererInterface::Software) ? "software"
                                     : api == int(QSGRendererInterface::OpenGL) ? "opengl"
                                                                                 : "other"));
    }

    // As the window manager's close button.
    void close()
    {
        if (QQuickWindow* shown = window())
            shown->close();
        if (!QTest::qWaitFor([this] { return !window(); }, 10000)) {
            reply("failed: the dashboard did not close");
            return;
        }
        reply("closed");
    }

    app::Application& m_app;
    QSocketNotifier* m_input = nullptr;
    QByteArray m_pending;
};

int runChild(int argc, char** argv)
{
    // As main() does before anything else.
    shell::QuitSignals::blockEarly();
    log::installMessageHandler();
    QApplication qtApp(argc, argv);
    const auto options = shell::LaunchOptions::parse(qtApp.arguments().mid(1), true);
    if (!options) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(options.error()));
        return 2;
    }
    const auto application = app::Application::compose({*options, qtApp.arguments(), {}});
    if (!application) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(application.error()));
        return 2;
    }
    Driver driver(**application);
    (*application)->start();
    return qtApp.exec();
}

// ---- The parent: the profile, the coordinator, the figures -------------------------------------------

// VmRSS of a process, in MB of 2^20 bytes; negative when unreadable.
double residentMB(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

class Child {
public:
    QProcess process;
    QString logPath;

    // The next line the child answers, or an empty one when it did not answer in time.
    QByteArray answer(int timeoutMs)
    {
        if (!QTest::qWaitFor([this] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
                             timeoutMs))
            return {};
        return process.readLine().trimmed();
    }
    QByteArray command(const QByteArray& line, int timeoutMs)
    {
        process.write(line + '\n');
        return answer(timeoutMs);
    }
    void quit()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.write("quit\n");
        if (!QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, 30000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    void printLogTail() const
    {
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "the application's output, last lines:\n%s\n", log.readAll().right(4000).constData());
    }
};

int fail(const QString& message, Child* child = nullptr)
{
    std::fprintf(stderr, "bench_dashboard_memory: %s\n", qUtf8Printable(message));
    if (child) {
        child->quit();
        child->printLogTail();
    }
    return 1;
}

QString said(const QByteArray& answer)
{
    return QString::fromUtf8(answer.isEmpty() ? QByteArray("no answer") : answer);
}

int runParent(int argc, char** argv)
{
    const int settleSeconds = argc > 1 ? std::max(0, std::atoi(argv[1])) : 30;
    const int cycles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;

    QCoreApplication app(argc, argv);
    // The profile: a private home with a keyring on a private session bus.
    test::KeyringHome home;
    if (!home.keyring.isRunning())
        return fail(home.keyring.error());
    test::DBusSession systemBus;
    if (!systemBus.isRunning())
        return fail(systemBus.error());
    test::FakeUPower upower;
    QDBusConnection upowerService = systemBus.connection(u"upower"_s);
    upowerService.registerObject(u"/org/freedesktop/UPower"_s, &upower, QDBusConnection::ExportAllProperties);
    upowerService.registerService(u"org.freedesktop.UPower"_s);
    test::FakeStatusNotifierWatcher trayHost(home.keyring.bus().connection(u"watcher"_s));
    if (!trayHost.isRegistered())
        return fail(u"no tray host on the private bus"_s);
    test::XServer xserver;
    if (!xserver.error.isEmpty())
        return fail(xserver.error);

    // The coordinator, the catalogue naming its models, and the profile enrolled with it. Model files
    // are refused, so the application loads none.
    test::TestCoordinator coordinator;
    const test::LocalRun::Options runOptions = bench::localRunOptions();
    const auto run = test::LocalRun::install(coordinator, runOptions);
    if (!run)
        return fail(run.error());
    const QString catalog = QDir::home().filePath(u"catalog.json"_s);
    if (const auto written = (*run)->writeCatalog(catalog); !written)
        return fail(written.error());
    if (const auto enrolled = test::enrolLocalProfile(coordinator.baseUrl(), runOptions.worker.workerID,
                                                      runOptions.worker.token);
        !enrolled)
        return fail(enrolled.error());
    coordinator.script(QString::fromLatin1(test::LocalRun::modelsPrefix) + u'*', test::Script::status(404), 100000);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childVariable), u"1"_s);
    env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, systemBus.address());
    env.insert(u"DISPLAY"_s, xserver.display);
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    // Launched with the tray icon showing and no window.
    const auto launch = [&](Child& child) -> std::optional<QString> {
        child.logPath = QDir::home().filePath(u"mirvo.log"_s);
        child.process.setProcessEnvironment(env);
        child.process.setStandardErrorFile(child.logPath);
        child.process.start(QCoreApplication::applicationFilePath(),
                            {u"--coordinator"_s, coordinator.baseUrl().toString(), u"--model-catalog"_s, catalog});
        if (!child.process.waitForStarted())
            return u"the application did not start"_s;
        if (const QByteArray launched = child.answer(launchWaitMs); launched != "launched")
            return u"the launch: "_s + said(launched);
        if (!QTest::qWaitFor([&trayHost] { return trayHost.liveItems().size() == 1; }, 10000))
            return u"the tray icon did not register with the tray host"_s;
        return std::nullopt;
    };

    // A first run, as on any computer where Mirvo ran before: the views' compiled cache is written.
    {
        Child warmup;
        if (const auto failed = launch(warmup))
            return fail(*failed, &warmup);
        if (const QByteArray opened = warmup.command("open", launchWaitMs + 20000); !opened.startsWith("opened"))
            return fail(u"opening the dashboard: "_s + said(opened), &warmup);
        warmup.quit();
        if (!QTest::qWaitFor([&trayHost] { return trayHost.liveItems().isEmpty(); }, 10000))
            return fail(u"the first run's tray icon stayed"_s);
    }

    Child child;
    if (const auto failed = launch(child))
        return fail(*failed, &child);
    const qint64 pid = child.process.processId();
    QTest::qWait(launchSettleMs);
    const double before = residentMB(pid);
    const mirvo::bench::FamilyMemory familyBefore = mirvo::bench::familyMemory(pid_t(pid));

    double open = 0;
    double after = 0;
    mirvo::bench::FamilyMemory familyAfter;
    QByteArray renderer;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const QByteArray opened = child.command("open", launchWaitMs + 20000);
        if (!opened.startsWith("opened"))
            return fail(u"opening the dashboard: "_s + said(opened), &child);
        renderer = opened.mid(7);
        open = residentMB(pid);
        if (const QByteArray closed = child.command("close", 20000); closed != "closed")
            return fail(u"closing the dashboard: "_s + said(closed), &child);
        QTest::qWait(settleSeconds * 1000);
        after = residentMB(pid);
        familyAfter = mirvo::bench::familyMemory(pid_t(pid));
        if (cycles > 1)
            std::printf("cycle %d: open %.1f MB, %d s after closing %.1f MB\n", cycle, open, settleSeconds, after);
    }
    child.quit();
    if (before < 0 || open < 0 || after < 0)
        return fail(u"could not read the application's memory"_s, &child);

    std::printf("dashboard memory (RSS of the running application, %s scene graph): before opening %.1f MB, "
                "open %.1f MB, %d s after closing %.1f MB (%+.1f MB against before; goals: within %.0f MB, under "
                "%.0f MB with no window open)\n",
                renderer.constData(), before, open, settleSeconds, after, after - before, closedGoalMB, idleGoalMB);
    // What the application's processes hold together: it and what runs under it (the decode launcher and
    // the decode process made ahead), by PSS, which counts the libraries they share once.
    const auto printFamily = [](const char* when, const mirvo::bench::FamilyMemory& family) {
        std::printf("its family %s: %zu process(es), %.1f MiB by PSS (%s), %.1f MiB by RSS\n", when,
                    family.members.size(), family.pssMiB(), family.membersText().constData(), family.rssMiB());
    };
    printFamily("before opening", familyBefore);
    printFamily("after closing", familyAfter);
    const bool ok = after - before <= closedGoalMB && before < idleGoalMB;
    std::printf("%s\n", ok ? "met" : "MISSED");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(argc, argv);
    return runParent(argc, argv);
}
