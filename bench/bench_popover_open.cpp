// How long a click on the tray icon takes to put the popover's first frame on screen: the local
// refresh with its resource sample, the window placed and shown, the coordinator refresh started after
// it (not awaited), then its first frame drawn. Offscreen with the software scene graph; the window and its
// view exist beforehand, as the tray makes them at launch, and the state model has already ticked and
// refreshed once, as after launch.
//
//   bench_popover_open [opens=50]
//
// Target: the first open and the median under 50 ms.
#include "AppStateTestSupport.h"
#include "BenchHome.h"
#include "appstate/AppModel.h"
#include "ui/OffscreenRenderer.h"
#include "ui/tray/PopoverWindow.h"
#include "ui/tray/StatusItemController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace mirvo;

int main(int argc, char** argv)
{
    const bench::PrivateHome home;
    OffscreenRenderer::prepareProcess();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("computer.mirvo.*=false"));
    const int opens = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    OffscreenRenderer fonts;

    // The state-model suites' surroundings: a quiet resource probe, a fixed machine, no worker.
    test::ModelSurroundings surroundings;
    appstate::AppModel model(surroundings.gate, surroundings.sampler, surroundings.options());
    // The model has ticked for a while before anyone clicks; the popover's first frame is still cold.
    for (int i = 0; i < 5; ++i)
        model.refreshLocalState();
    {
        QEventLoop launchRefresh;
        QTimer::singleShot(0, &launchRefresh, [&] {
            model.refreshFromAPI();
            QTimer::singleShot(200, &launchRefresh, &QEventLoop::quit);
        });
        launchRefresh.exec();
    }
    tray::PopoverWindow popover(model, {});
    QQuickWindow* window = popover.window();

    std::vector<double> millis;
    QElapsedTimer timer;
    for (int i = 0; i < opens; ++i) {
        QEventLoop frame;
        const auto swapped = QObject::connect(window, &QQuickWindow::frameSwapped, &frame, &QEventLoop::quit);
        QTimer::singleShot(5000, &frame, &QEventLoop::quit);
        timer.start();
        model.refreshLocalStateSampling();
        // As the tray does: the coordinator refresh starts after the window is shown.
        QTimer::singleShot(0, &model, [&model] {
            model.refreshFromAPIIfStale(tray::StatusItemController::openRefreshMaxAgeSeconds);
        });
        popover.open(QRect(QPoint(1200, 24), QSize(0, 0)));
        frame.exec();
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
        QObject::disconnect(swapped);
        popover.close();
        QCoreApplication::processEvents();
    }
    const double first = millis.front();
    std::sort(millis.begin(), millis.end());
    auto at = [&](double q) { return millis[std::min(millis.size() - 1, size_t(q * double(millis.size())))]; };
    constexpr double goalMillis = 50;
    const bool met = first < goalMillis && at(0.5) < goalMillis;
    std::printf("popover open to first frame (%d opens, %dx%d): first %.1f ms, median %.1f ms, p90 %.1f ms, "
                "max %.1f ms; goal the first and the median under %.0f ms: %s\n",
                opens, window->width(), window->height(), first, at(0.5), at(0.9), millis.back(), goalMillis,
                met ? "met" : "MISSED");
    return met ? 0 : 2;
}
