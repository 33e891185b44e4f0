// What the dashboard costs in memory, and whether closing it gives that back: the resident set of a
// process that holds what a running Mirvo holds with no model loaded and only the tray showing (the
// state model on demo data, the popover's window and view made as the tray makes them), measured
// before the dashboard opens, while it is open (every page visited once), and a while after it closed.
// Offscreen with the software scene graph.
//
//   bench_dashboard_memory [seconds after closing=30]
//
// Goals: after closing, within 20 MB of the figure before opening; before opening, under 150 MB.
// Exits 1 past either goal.
#include "AppStateTestSupport.h"
#include "BenchHome.h"
#include "appstate/AppModel.h"
#include "ui/OffscreenRenderer.h"
#include "ui/dashboard/DashboardShell.h"
#include "ui/dashboard/DashboardWindowController.h"
#include "ui/tray/PopoverWindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace {

constexpr double closedGoalMB = 20;
constexpr double idleGoalMB = 150;

// VmRSS of this process, in MB of 2^20 bytes.
double residentMB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    const bench::PrivateHome home;
    OffscreenRenderer::prepareProcess();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QLoggingCategory::setFilterRules(u"computer.mirvo.*=false"_s);
    const int settleSeconds = argc > 1 ? std::max(0, atoi(argv[1])) : 30;

    // The tray's share: the demo state model after its first refresh, and the popover made at launch.
    test::DemoModel demo;
    demo.model->setPhase(appstate::AppPhase::enrolled);
    demo.model->refreshFromAPI();
    tray::PopoverWindow popover(*demo.model, {});
    runFor(1000);
    const double before = residentMB();

    dashboard::DashboardWindowController controller(*demo.model, {});
    controller.show();
    runFor(500);
    auto* shell = controller.window()->contentItem()->findChild<dashboard::DashboardShell*>();
    for (const QString& page : {u"earnings"_s, u"models"_s, u"schedule"_s, u"settings"_s, u"overview"_s}) {
        if (shell)
            shell->selectPage(page);
        runFor(400);
    }
    const double open = residentMB();

    controller.window()->close();
    runFor(settleSeconds * 1000);
    const double after = residentMB();

    std::printf("dashboard memory (RSS): before opening %.1f MB, open %.1f MB, %d s after closing %.1f MB "
                "(%+.1f MB against before; goals: within %.0f MB, under %.0f MB with no window open)\n",
                before, open, settleSeconds, after, after - before, closedGoalMB, idleGoalMB);
    const bool ok = after - before <= closedGoalMB && before < idleGoalMB;
    if (!ok)
        std::printf("FAILED: past the goal\n");
    return ok ? 0 : 1;
}
