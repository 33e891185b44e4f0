// How long one tick of the state model takes in a steady enrolled state: the worker running and idle,
// the gate eligible, nothing changing. The tick reads the configuration file (enrolment), the thermal
// zones and the battery of this machine, recomputes the status and copies the sampler's history.
//
//   bench_appmodel_tick [ticks=2000]
//
// Target: a median under 0.2 ms per tick.
#include "AppStateTestSupport.h"
#include "BenchHome.h"
#include "account/CoordinatorAPI.h"
#include "appstate/AppModel.h"
#include "config/KeychainStore.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "sensing/EligibilityGate.h"
#include "sensing/HeavyAppDetector.h"
#include "sensing/ResourceProbe.h"
#include "sensing/ResourceSampler.h"
#include "worker/WorkerControllerBridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace mirvo;


int main(int argc, char** argv)
{
    const bench::PrivateHome home;
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("computer.mirvo.*=false"));
    const int ticks = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;

    QDir().mkpath(home.path() + "/.mirvo");
    QFile config(home.path() + "/.mirvo/config.yaml");
    if (!config.open(QIODevice::WriteOnly) ||
        config.write("worker_id: wk-bench\ncoordinator_url: https://127.0.0.1:9\n") <= 0)
        return 1;
    config.close();

    auto defaults = UserDefaults::inMemory();
    EligibilityGate gate;
    ResourceSampler sampler(std::make_unique<test::QuietProbe>(), 8);
    WorkerConfigStore store(*defaults, Clock::system(), WorkerConfigStore::Machine{ChipTier::t1, 16});

    appstate::AppModel::Options options;
    options.startBackgroundTasks = false;
    options.defaults = defaults.get();
    options.configStore = &store;
    // The keyring's token is served from its read cache in a steady state; the file is read each time.
    options.coordinatorAPIFactory = [] () -> std::optional<account::CoordinatorAPI> {
        const auto enrolled = WorkerConfig::load();
        if (!enrolled)
            return std::nullopt;
        return account::CoordinatorAPI(QUrl(enrolled->coordinatorURL), QStringLiteral("token"), enrolled->workerID);
    };
    options.heavyAppDetectorFactory = [](EligibilityGate& g, std::function<void(const std::optional<QString>&)> cb) {
        return std::make_unique<HeavyAppDetector>(g, [] { return true; }, std::make_unique<test::NoForegroundApp>(),
                                                  std::move(cb));
    };
    options.benchmarkStateFile = home.path() + "/latest.json";
    appstate::AppModel model(gate, sampler, std::move(options));
    test::FedBridge worker(&gate);
    worker.set(test::FedBridge::running());
    model.attachWorkerBridge(&worker.bridge);
    QCoreApplication::processEvents();
    for (int i = 0; i < 20; ++i)
        model.refreshLocalState();

    std::vector<double> micros;
    micros.reserve(ticks);
    QElapsedTimer timer;
    for (int i = 0; i < ticks; ++i) {
        timer.start();
        model.refreshLocalState();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
    constexpr double goalMicros = 200;
    const bool met = at(0.5) < goalMicros;
    std::printf("state-model tick, steady enrolled state (%d ticks): median %.1f us, p90 %.1f us, p99 %.1f us, "
                "max %.1f us; status %s; goal a median under %.0f us: %s\n",
                ticks, at(0.5), at(0.9), at(0.99), micros.back(), qPrintable(model.statusLabel()), goalMicros,
                met ? "met" : "MISSED");
    return met ? 0 : 2;
}
