// What a running Mirvo costs the processor while it waits: enrolled, not eligible to work (the machine is
// on battery), in two cases: no window open, only the tray icon showing; and paused, with the dashboard
// open on the overview. The application is composed as main() composes it, in a child process of this
// executable, on a profile of its own (a private home, session bus with a keyring and a tray host, a
// system bus whose UPower says "on battery", an X server of its own, no sound server), enrolled with a
// local run's coordinator served here, whose default model it downloads and loads as at any launch.
// After the launch has settled, this process reads the child's CPU time (user + system,
// /proc/PID/stat) over a measured span, and beside it how busy the processors it may use were
// (/proc/stat) less what this bench and everything it started took (/proc/PID/stat of each): other
// programs' work. That work makes the child's few wake-ups dearer (9 % of the processors taken by
// others read twice the quiet figure), so a case past the goal beside more than 2 % of it is not judged.
//
//   bench_idle_cpu [measured seconds=60] [settle seconds=20] [tray|dashboard: that case only]
//
// Goal: under 0.5 % of one core over the span, in each case. Exits 1 past it or when a run fails, 3 when
// no case missed but one could not be judged.

#include "DBusSession.h"
#include "FakeStatusNotifierWatcher.h"
#include "FakeUPower.h"
#include "KeyringDaemon.h"
#include "BenchLocalRun.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "TestCoordinator.h"
#include "XServer.h"

#include "app/Application.h"
#include "appstate/AppModel.h"
#include "platform/Log.h"
#include "sensing/EligibilityGate.h"
#include "shell/AppDelegate.h"
#include "shell/LaunchOptions.h"
#include "shell/QuitSignals.h"
#include "ui/dashboard/DashboardWindowController.h"
#include "ui/tray/StatusItemController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <optional>
#include <sched.h>
#include <unistd.h>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace {

constexpr double goalPercentOfCore = 0.5;
// Other programs' work on this bench's processors, in per cent of their time, above which a case past
// the goal is not judged.
constexpr double othersPercentAtMost = 2.0;
// The exit status of a run in which no case missed its goal but one could not be judged.
constexpr int notJudgedExit = 3;
constexpr char childVariable[] = "MIRVO_BENCH_IDLE_CPU_CHILD";
// In the child: "dashboard" pauses and opens the dashboard once launched.
constexpr char caseVariable[] = "MIRVO_BENCH_IDLE_CPU_CASE";
constexpr int launchWaitMs = 60000;

// ---- The child: the composed application; it says when it shows its tray icon and no window, and
// quits when its standard input closes -----------------------------------------------------------------

int runChild(int argc, char** argv)
{
    shell::QuitSignals::blockEarly();
    log::installMessageHandler();
    QApplication qtApp(argc, argv);
    const auto options = shell::LaunchOptions::parse(qtApp.arguments().mid(1), true);
    if (!options) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(options.error()));
        return 2;
    }
    const auto composed = app::Application::compose({*options, qtApp.arguments(), {}});
    if (!composed) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(composed.error()));
        return 2;
    }
    app::Application& application = **composed;
    const auto reply = [](const QByteArray& line) {
        const QByteArray out = line + '\n';
        (void)!::write(STDOUT_FILENO, out.constData(), size_t(out.size()));
    };
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &qtApp);
    QObject::connect(input, &QSocketNotifier::activated, &qtApp, [input, &application] {
        char chunk[64];
        if (::read(STDIN_FILENO, chunk, sizeof chunk) <= 0) {
            input->setEnabled(false);
            application.delegate().requestQuit();
        }
    });
    const bool withDashboard = qgetenv(caseVariable) == "dashboard";
    auto* poll = new QTimer(&qtApp);
    QObject::connect(poll, &QTimer::timeout, &qtApp, [poll, &application, reply, withDashboard, opened = false]() mutable {
        tray::StatusItemController* item = application.statusItem();
        if (!application.delegate().model || !item || !item->hasTrayIcon() || !item->isShown())
            return;
        if (withDashboard) {
            if (!opened) {
                opened = true;
                application.delegate().model->pauseIndefinitely();
                application.delegate().showDashboard();
            }
            if (!application.dashboardWindow() || !application.dashboardWindow()->isVisible())
                return;
            poll->deleteLater();
            reply("launched");
            return;
        }
        poll->deleteLater();
        if (application.dashboardWindow() && application.dashboardWindow()->isVisible())
            reply("failed: a window opened at launch");
        else if (application.delegate().eligibilityGate->currentEligibilitySnapshot())
            reply("failed: eligible to work");
        else
            reply("launched");
    });
    poll->start(100);
    application.start();
    return qtApp.exec();
}

// ---- The parent ----------------------------------------------------------------------------------------

// User + system CPU seconds of a process so far; negative when unreadable.
double cpuSeconds(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis: state is the first, utime the 12th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of each thread of a process so far, by thread id, with its name.
std::map<QString, std::pair<QString, double>> threadSeconds(qint64 pid)
{
    std::map<QString, std::pair<QString, double>> threads;
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + u"/stat"_s));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (open < 0 || fields.size() < 13)
            continue;
        threads[tid] = {QString::fromUtf8(text.mid(open + 1, close - open - 1)),
                        double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK))};
    }
    return threads;
}

// Busy and total jiffies, summed over the processors this process may use (its children inherit them),
// from /proc/stat; idle and iowait are not busy, steal (the host's other guests) is. None when unreadable.
std::optional<std::pair<quint64, quint64>> processorJiffies()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return std::nullopt;
    QFile stat(u"/proc/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    quint64 busy = 0, total = 0;
    for (const QByteArray& line : stat.readAll().split('\n')) {
        if (!line.startsWith("cpu") || line.size() < 4 || line[3] == ' ')
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        const int cpu = fields[0].mid(3).toInt();
        if (fields.size() < 8 || cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &set))
            continue;
        quint64 all = 0;
        for (qsizetype i = 1; i < fields.size(); ++i)
            all += fields[i].toULongLong();
        // guest and guest_nice (fields 9 and 10) are already inside user and nice.
        if (fields.size() > 10)
            all -= fields[9].toULongLong() + fields[10].toULongLong();
        total += all;
        busy += all - fields[4].toULongLong() - fields[5].toULongLong();
    }
    return std::pair{busy, total};
}

// CPU seconds of this process and of everything it started so far, the ones already reaped included
// (each process's own time and its reaped children's: each second is counted once).
double ownTreeSeconds()
{
    std::map<qint64, std::pair<qint64, double>> processes; // pid: (parent, seconds)
    const QDir proc(u"/proc"_s);
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        QFile stat(proc.filePath(name + u"/stat"_s));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // After the command: state, ppid, ... utime (12th), stime, cutime, cstime.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 15)
            continue;
        double ticks = 0;
        for (int i = 11; i <= 14; ++i)
            ticks += double(fields[i].toLongLong());
        processes[pid] = {fields[1].toLongLong(), ticks / double(sysconf(_SC_CLK_TCK))};
    }
    double seconds = 0;
    for (const auto& [pid, process] : processes) {
        // Counted when this process is the process itself or one of its ancestors.
        for (qint64 at = pid, steps = 0; at > 0 && steps < 64; ++steps) {
            if (at == qint64(::getpid())) {
                seconds += process.second;
                break;
            }
            const auto parent = processes.find(at);
            if (parent == processes.end())
                break;
            at = parent->second.first;
        }
    }
    return seconds;
}

int fail(const QString& message, QProcess* child = nullptr, const QString& logPath = {})
{
    std::fprintf(stderr, "bench_idle_cpu: %s\n", qUtf8Printable(message));
    if (child && child->state() != QProcess::NotRunning) {
        child->closeWriteChannel();
        if (!child->waitForFinished(30000))
            child->kill();
    }
    QFile log(logPath);
    if (!logPath.isEmpty() && log.open(QIODevice::ReadOnly))
        std::fprintf(stderr, "the application's output, last lines:\n%s\n", log.readAll().right(4000).constData());
    return 1;
}

// Launches the application for one case, lets it settle, and reads its CPU time over the span.
int measureCase(const char* caseName, const char* caseText, const QUrl& coordinatorUrl, const QString& catalog,
                const QString& systemBusAddress, const QString& display, int measuredSeconds, int settleSeconds)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childVariable), u"1"_s);
    env.insert(QString::fromLatin1(caseVariable), QString::fromLatin1(caseName));
    env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, systemBusAddress);
    env.insert(u"DISPLAY"_s, display);
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    const QString logPath = QDir::home().filePath(u"mirvo-%1.log"_s.arg(QLatin1StringView(caseName)));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setStandardErrorFile(logPath);
    child.start(QCoreApplication::applicationFilePath(),
                {u"--coordinator"_s, coordinatorUrl.toString(), u"--model-catalog"_s, catalog});
    if (!child.waitForStarted())
        return fail(u"the application did not start"_s);
    if (!QTest::qWaitFor([&child] { return child.canReadLine() || child.state() == QProcess::NotRunning; },
                         launchWaitMs))
        return fail(u"the application did not finish launching"_s, &child, logPath);
    if (const QByteArray launched = child.readLine().trimmed(); launched != "launched")
        return fail(u"the launch: "_s + QString::fromUtf8(launched), &child, logPath);

    QTest::qWait(settleSeconds * 1000);
    const qint64 pid = child.processId();
    const double before = cpuSeconds(pid);
    const auto threadsBefore = threadSeconds(pid);
    const auto processorsBefore = processorJiffies();
    const double ownBefore = ownTreeSeconds();
    QElapsedTimer span;
    span.start();
    QTest::qWait(measuredSeconds * 1000);
    const double after = cpuSeconds(pid);
    const auto threadsAfter = threadSeconds(pid);
    const auto processorsAfter = processorJiffies();
    const double ownAfter = ownTreeSeconds();
    const double seconds = double(span.nsecsElapsed()) / 1e9;
    child.closeWriteChannel();
    if (!child.waitForFinished(30000))
        child.kill();
    if (before < 0 || after < 0)
        return fail(u"could not read the application's CPU time"_s, nullptr, logPath);

    const double percent = 100.0 * (after - before) / seconds;
    std::printf("idle CPU (%s): %.3f s of CPU over %.0f s = %.3f %% of one core (goal: under %.1f %%)\n", caseText,
                after - before, seconds, percent, goalPercentOfCore);
    // Where the time went: the busiest threads over the span.
    std::vector<std::pair<double, QString>> busiest;
    for (const auto& [tid, thread] : threadsAfter) {
        const auto earlier = threadsBefore.find(tid);
        const double spent = thread.second - (earlier != threadsBefore.end() ? earlier->second.second : 0.0);
        if (spent > 0)
            busiest.emplace_back(spent, thread.first);
    }
    std::ranges::sort(busiest, std::greater{});
    for (size_t i = 0; i < std::min<size_t>(busiest.size(), 6); ++i)
        std::printf("  thread %-16s %.3f s\n", qPrintable(busiest[i].second), busiest[i].first);
    // Other programs' work on the processors over the span: their busy time less this bench's tree.
    std::optional<double> othersPercent;
    if (processorsBefore && processorsAfter && processorsAfter->second > processorsBefore->second) {
        const double total = double(processorsAfter->second - processorsBefore->second);
        const double busy = double(processorsAfter->first - processorsBefore->first);
        const double own = (ownAfter - ownBefore) * double(sysconf(_SC_CLK_TCK));
        othersPercent = std::max(0.0, 100.0 * (busy - own) / total);
    }
    const QString others = othersPercent ? u"%1 %"_s.arg(*othersPercent, 0, 'f', 1) : u"not known"_s;
    std::printf("  other programs' work on this bench's processors over the span: %s\n", qPrintable(others));
    // Other work only makes the child dearer: a case under the goal beside it is met all the same.
    if (percent < goalPercentOfCore) {
        std::printf("met\n");
        return 0;
    }
    if (!othersPercent || *othersPercent > othersPercentAtMost) {
        std::printf("not judged: other programs' work on its processors (%s) above %.0f %%\n", qPrintable(others),
                    othersPercentAtMost);
        return notJudgedExit;
    }
    std::printf("MISSED\n");
    return 1;
}

int runParent(int argc, char** argv)
{
    const int measuredSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int settleSeconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
    const QByteArray onlyCase = argc > 3 ? QByteArray(argv[3]) : QByteArray();

    QCoreApplication app(argc, argv);
    test::KeyringHome home;
    if (!home.keyring.isRunning())
        return fail(home.keyring.error());
    test::DBusSession systemBus;
    if (!systemBus.isRunning())
        return fail(systemBus.error());
    test::FakeUPower upower;
    upower.battery = true;
    QDBusConnection upowerService = systemBus.connection(u"upower"_s);
    upowerService.registerObject(u"/org/freedesktop/UPower"_s, &upower, QDBusConnection::ExportAllProperties);
    upowerService.registerService(u"org.freedesktop.UPower"_s);
    test::FakeStatusNotifierWatcher trayHost(home.keyring.bus().connection(u"watcher"_s));
    if (!trayHost.isRegistered())
        return fail(u"no tray host on the private bus"_s);
    test::XServer xserver;
    if (!xserver.error.isEmpty())
        return fail(xserver.error);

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

    bool missed = false, unjudged = false;
    for (const auto& [caseName, caseText] : {std::pair{"tray", "enrolled, on battery so not eligible, tray icon only"},
                                              std::pair{"dashboard", "paused, on battery, dashboard open"}}) {
        if (!onlyCase.isEmpty() && onlyCase != caseName)
            continue;
        const int result = measureCase(caseName, caseText, coordinator.baseUrl(), catalog, systemBus.address(),
                                       xserver.display, measuredSeconds, settleSeconds);
        missed = missed || (result != 0 && result != notJudgedExit);
        unjudged = unjudged || result == notJudgedExit;
    }
    return missed ? 1 : unjudged ? notJudgedExit : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(argc, argv);
    return runParent(argc, argv);
}
