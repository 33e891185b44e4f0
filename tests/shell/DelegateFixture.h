#pragma once

// A delegate with its state model against one test coordinator that serves the generated Whisper model as
// the default model; enrolment, token, environment and arguments are the test's.

#include "AppStateTestSupport.h"
#include "ShellTestSupport.h"
#include "TestCoordinator.h"
#include "WorkerProtocol.h"

#include "engines/whisper/WhisperImpl.h"
#include "modelstore/ModelCatalog.h"
#include "sensing/MemoryAdmission.h"
#include "sensing/SystemAdmission.h"
#include "services/TelemetryManager.h"
#include "shell/AppDelegate.h"
#include "shell/IdlePerfSnapshot.h"
#include "shell/ShellSurfaces.h"
#include "worker/WorkerController.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

namespace mirvo::test {

using namespace Qt::StringLiterals;

struct RecordingAnalytics final : ProductAnalyticsClient {
    QStringList events;
    void setup(const ProductAnalyticsClientConfiguration&) override {}
    void identify(const QString&, const QJsonObject&) override {}
    void capture(const QString& event, const QJsonObject&) override { events << event; }
    void optIn() override {}
    void optOut() override {}
};

struct FakeUpdater final : shell::AppUpdater {
    int preparationsInstalled = 0;
    HeadlessUpgradePreparation preparation;
    int memoryBindings = 0;
    int operatorRequests = 0;
    EligibilityGate::PauseHandlePtr pause;
    quint64 pauseGeneration = 0;
    void setPrepareHeadlessUpgrade(HeadlessUpgradePreparation p) override
    {
        ++preparationsInstalled;
        preparation = std::move(p);
    }
    void bindMemoryAdmissionGate(const MemoryAdmissionProbes&) override { ++memoryBindings; }
    void handleOperatorAppUpdateRequested() override { ++operatorRequests; }
    void retainHeadlessUpgradePause(EligibilityGate::PauseHandlePtr p, quint64 generation) override
    {
        pause = std::move(p);
        pauseGeneration = generation;
    }
};

inline QString fixture(const QString& name)
{
    return fixturesDir() + u'/' + name;
}

inline ModelSpec servedWhisperSpec(const QUrl& url)
{
    QFile file(fixture(u"whisper-tiny-test.bin"_s));
    (void)file.open(QIODevice::ReadOnly);
    return specFor(shell::AppDelegate::defaultWhisperIdentifier(), url, file.readAll(),
                   engines::WhisperImpl::defaultModelFilename);
}

// One delegate with its state model, against one coordinator that serves the generated Whisper model as
// the default model, with enrolment, token and environment the test sets before building.
struct Shell {
    TestEnvironment env;
    ModelSurroundings s;
    TestCoordinator coordinator;
    WorkerProtocol& protocol = WorkerProtocol::install(coordinator);
    TelemetryManager telemetry{*s.defaults};
    RecordingAnalytics analyticsClient;
    PostHogAnalytics analytics{analyticsClient, telemetry};
    QTemporaryDir folder;
    ModelCatalog catalog;
    std::shared_ptr<PacedParakeetPackage> package = std::make_shared<PacedParakeetPackage>(s.clock);
    std::optional<WorkerConfig> config;
    std::optional<QString> token = u"test-worker-token"_s;
    std::optional<Environment> environment = Environment{}; // none: the process's
    QStringList arguments;
    int quits = 0;
    std::function<void()> atQuit; // runs as the event loop would be asked to end
    bool benchmarks = false;      // the one-time benchmark after a warm-up
    qint64 processors = 1;        // the processors the engines may use
    std::function<std::optional<quint64>(const QString&)> freeSpace; // none: the volume's
    FakeUpdater* updater = nullptr;
    std::unique_ptr<shell::AppDelegate> delegate;

    Shell()
    {
        coordinator.serveFile(u"/models/whisper.bin"_s, fixture(u"whisper-tiny-test.bin"_s));
        catalog = ModelCatalog({servedWhisperSpec(coordinator.url(u"/models/whisper.bin"_s))});
        config = WorkerConfig{coordinator.baseUrl().toString(), u"test-worker"_s, u"2026-01-01T00:00:00Z"_s};
        analytics.configureIfAvailable(
            PostHogAnalyticsConfiguration{u"phc"_s, u"https://a.example"_s, PostHogAnalyticsCohort::pilot25});
    }
    ~Shell()
    {
        // After a quit the drain has stopped the worker, or ended its thread when the stop ran long.
        if (delegate && delegate->workerController && quits == 0)
            drive(delegate->workerController->stop(worker::WorkerStopReason::appQuit), s.clock);
        // A warm-up still loading its engine, or an install, resumes later; the delegate, the clock and
        // the model store they hold on to must outlive them.
        if (delegate) {
            delegate->modelCacheTask.cancel();
            delegate->parakeetInstallTask.cancel();
            if (!QTest::qWaitFor([this] {
                    return !delegate->modelCacheTask.isRunning() && !delegate->parakeetInstallTask.isRunning();
                }, 60000))
                qWarning("a warm-up or install outlived its delegate's test");
        }
        // A call already queued on the controller's thread keeps the controller alive past the delegate,
        // and it reads the clock and the configuration held here: wait for its thread to end first (a
        // controller parked by the quit drain has ended its thread already).
        if (delegate && delegate->workerController) {
            const QPointer<QThread> thread = delegate->workerController->thread();
            delegate.reset();
            if (!QTest::qWaitFor([&] { return !thread || thread->isFinished(); }, 60000))
                qWarning("the worker's thread outlived its delegate's test");
        }
    }

    shell::AppDelegate& make(bool withUpdater = true)
    {
        shell::AppDelegate::Options o;
        o.arguments = arguments;
        o.environment = environment;
        o.demoPolicy = DemoScaffoldingPolicy{true};
        o.defaults = s.defaults.get();
        o.configStore = &s.config;
        o.clock = &s.clock;
        o.scheduleBenchmarks = benchmarks;
        // A machine that may be measured: the run builds its engines.
        o.benchmarkPreconditionsMet = [] { return true; };
        o.catalog = &catalog;
        o.modelRootDirectory = folder.filePath(u"models"_s);
        o.freeSpace = freeSpace;
        o.applicationSupportDirectory = folder.filePath(u"support"_s);
        o.parakeetPackage = package;
        o.stagingFolder = folder.filePath(u"staging"_s);
        o.loadConfig = [this] { return config; };
        o.workerToken = [this](const QString&, const QString&) { return token; };
        o.analytics = &analytics;
        o.inferenceThreads = processors;
        o.quitApplication = [this] {
            ++quits;
            if (atQuit)
                atQuit();
        };
        o.chipTier = [] { return ChipTier::t1; };
        o.systemAdmissionProbes = [] {
            return SystemAdmissionProbes{[] { return ThermalState::Nominal; }, [] { return false; }};
        };
        o.idlePerfFacts = [] { return shell::IdlePerfFacts{}; };
        delegate = std::make_unique<shell::AppDelegate>(std::move(o));
        delegate->sampler = std::make_unique<ResourceSampler>(std::make_unique<QuietProbe>(), 4, s.clock);
        delegate->model = std::make_unique<appstate::AppModel>(*delegate->eligibilityGate, *delegate->sampler,
                                                               s.options(delegate->dataMode));
        if (withUpdater) {
            auto owned = std::make_unique<FakeUpdater>();
            updater = owned.get();
            delegate->updateController = std::move(owned);
        }
        return *delegate;
    }

    // Builds and waits for the warm-up to start the controller: its first poll arrives.
    bool buildAndStart()
    {
        delegate->buildAndStartWorkerIfPossible();
        return delegate->workerController && waitFor([this] { return coordinator.count(WorkerProtocol::pollPath) >= 1; });
    }
    bool waitFor(const std::function<bool()>& ready, int timeoutMs = 60000)
    {
        return QTest::qWaitFor(ready, timeoutMs);
    }
    QJsonObject lastCapabilities() const
    {
        const auto poll = coordinator.lastRequest(WorkerProtocol::pollPath);
        return poll ? QJsonDocument::fromJson(poll->header("X-Worker-Capabilities")).object() : QJsonObject();
    }
    QStringList pauseReasons() const
    {
        QStringList out;
        for (const auto& entry : delegate->eligibilityGate->pauseEntries())
            out.append(entry.reason);
        return out;
    }
};

} // namespace mirvo::test
