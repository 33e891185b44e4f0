// Benchmark scheduling: when the one-time benchmark runs and what it measures.

#include "shell/AppDelegate.h"

#include "appstate/AppModel.h"
#include "benchmark/BenchmarkNetworkProbe.h"
#include "benchmark/BenchmarkRunner.h"
#include "benchmark/BenchmarkStore.h"
#include "config/WorkerBuildIdentity.h"
#include "domain/TransportSecurity.h"
#include "engines/parakeet/ParakeetCache.h"
#include "engines/parakeet/ParakeetHandler.h"
#include "engines/whisper/WhisperHandler.h"
#include "modelstore/ModelCatalog.h"
#include "shell/AppDelegateLog.h"
#include "shell/BenchmarkScheduling.h"
#include "shell/BenchmarkTargetBuilder.h"
#include "worker/WorkerController.h"

#include <QDir>
#include <QtConcurrentRun>
#include <QCoroFuture>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace mirvo::shell {

namespace {

using benchmark::BenchmarkStore;
using RunResult = BenchmarkScheduleHooks::RunResult;

// Supplies the hooks by which the scheduler decides on a benchmark run, and the coroutine that
// carries the run out. Preparing a run captures the worker's uploader, configuration, token and
// model spec as they are then. The run reads the machine's condition, asks the runner whether it
// can answer without targets, builds handlers from installed weights and lets the runner measure
// and upload. The delegate is held weakly, and its existence and the stop request are checked
// again between these stages. Each use opens a new store on the same default locations, so the
// hooks and the run share the stored state and not an object.
BenchmarkStore benchmarkStore()
{
    return BenchmarkStore(BenchmarkStore::defaultURL(), BenchmarkStore::defaultFallbackURLs());
}

QCoro::Task<BenchmarkTargetSources::HandlerResult> makeBenchmarkWhisper(QString directory, ChipTier tier,
                                                                       qint64 capacity)
{
    engines::WhisperHandler::Options options;
    options.resources.runtimeEffectivePercent = AppDelegate::makeRuntimeEffectivePercentProvider();
    options.maxParallelSessions = capacity;
    // A failed creation is passed on as its error, so the target builder receives a handler or a
    // reason and not a null pointer.
    auto handler = co_await engines::WhisperHandler::create(std::move(directory), tier, std::move(options));
    if (!handler)
        co_return std::unexpected(handler.error());
    // Converted to the common base type, which lets the target builder treat both engines'
    // handlers alike.
    co_return std::shared_ptr<ModelHandler>(*handler);
}

QCoro::Task<BenchmarkTargetSources::HandlerResult> makeBenchmarkParakeet(QString directory, ChipTier tier)
{
    // The machine's measure, on the same threads as its Whisper runs.
    engines::ParakeetHandler::Options options;
    engines::WhisperResourceProviders resources;
    resources.runtimeEffectivePercent = AppDelegate::makeRuntimeEffectivePercentProvider();
    // Parakeet takes a fixed thread count, so the budget is worked out here from the same
    // percentage provider that the Whisper handler receives directly.
    options.engine.threads = engines::ParakeetHandler::budgetThreads(std::move(resources));
    auto handler = co_await engines::ParakeetHandler::create(std::move(directory), tier, std::move(options));
    if (!handler)
        co_return std::unexpected(handler.error());
    co_return std::shared_ptr<ModelHandler>(*handler);
}

} // namespace

void AppDelegate::scheduleBenchmarkUpload()
{
    // With scheduling turned off in the options, no hook is built and the stored state is not
    // read.
    if (!m_options.scheduleBenchmarks)
        return;
    QPointer<AppDelegate> self(this);
    // A destroyed delegate answers as a demo. The prerequisite and prepareRun hooks use the
    // delegate directly, so they have to be called while it is alive.
    BenchmarkScheduleHooks hooks{
        .isDemo = [self] { return !self || self->dataMode == DataMode::dummy; },
        .missingPrerequisite = [self]() -> std::optional<QString> {
            if (!self->workerHTTPClient)
                return u"no worker HTTP client yet"_s;
            // prepareRun dereferences the controller, so it may be called only after this check
            // has found nothing missing.
            if (!self->workerController)
                return u"no worker controller yet"_s;
            return std::nullopt;
        },
        .storedUploadAt = []() -> std::optional<QDateTime> {
            // A store without a state and a state without an upload time look the same to the
            // scheduler: no upload yet.
            const auto state = benchmarkStore().load();
            return state ? state->uploadedAt : std::nullopt;
        },
        .publishUploadAt =
            [self](const QDateTime& at) {
                if (self && self->model)
                    self->model->setLatestBenchmarkUploadAt(at);
            },
        .prepareRun = [self]() -> BenchmarkScheduleHooks::Run {
            // The client, controller and model store of this moment; a rebuilt worker waits for the
            // follow-up run.
            auto client = self->workerHTTPClient;
            // The uploader holds the controller weakly: a run never keeps a torn-down worker alive.
            auto uploader = self->workerController->benchmarkUploader(client);
            const ModelCatalog& catalog = self->m_options.catalog ? *self->m_options.catalog : ModelCatalog::shipped();
            const std::optional<ModelSpec> whisperSpec = catalog.modelSpec(defaultWhisperIdentifier());
            const auto config = self->loadWorkerConfig();
            // A token is looked up by coordinator and worker ID, so without a configuration there
            // is none and the network probe is left out later.
            const std::optional<QString> token = config ? self->workerTokenFor(*config) : std::nullopt;
            const std::function<bool()> preconditionsMet = self->m_options.benchmarkPreconditionsMet;
            // The captures live in this callable and not in the coroutine's frame, so whoever
            // starts the run must keep the callable alive until the task has ended.
            return [self, uploader, whisperSpec, config, token,
                    preconditionsMet](std::stop_token stop) -> QCoro::Task<RunResult> {
                // A delegate lost before the start ends the run quietly with no upload time; one
                // lost later ends it as cancelled.
                if (!self)
                    co_return std::optional<QDateTime>();
                // The probe goes to the configured coordinator with the worker's own token.
                std::optional<benchmark::BenchmarkNetworkProbe::Download> probe;
                // Strict parsing turns a malformed address into an invalid URL, where tolerant
                // parsing would try to repair it.
                const QUrl baseURL = config ? QUrl(config->coordinatorURL, QUrl::StrictMode) : QUrl();
                // If the configuration, the token or an acceptable address is missing, probe stays
                // empty and the run goes on without a network measurement.
                if (config && token && isHttpsOrLoopbackHttp(baseURL))
                    probe = benchmark::BenchmarkNetworkProbe::makeDownload(
                        baseURL, *token, config->workerID, WorkerBuildIdentity::current().identity,
                        benchmarkNetworkProbeBytes, nullptr); // its own network manager: the run may outlive the delegate's
                benchmark::BenchmarkRunner::UploadOperation upload =
                    [uploader](workerapi::BenchmarkReportBody body) -> QCoro::Task<std::expected<void, AnyError>> {
                    auto sent = co_await uploader(std::move(body));
                    // The wrapper marks the error as an upload failure, which keeps it apart from
                    // errors in loading or building targets.
                    if (!sent)
                        co_return std::unexpected(AnyError(benchmark::BenchmarkUploadFailed{sent.error()}));
                    co_return {};
                };
                benchmark::BenchmarkRunner::Options options;
                options.networkProbeDownload = probe;
                // The same constant sized the download above, so the requested and the declared
                // byte counts agree.
                options.networkProbeByteCount = benchmarkNetworkProbeBytes;
                // The machine's own answers (UPower, the idle sources) are read off the main thread, before
                // each of the runner's two looks: a slow or hung service never freezes the window.
                auto machine = std::make_shared<benchmark::BenchmarkRunner::Preconditions>();
                const auto readMachine = [machine, preconditionsMet]() -> QCoro::Task<> {
                    // With a hook set there is nothing to measure: this returns at once and the
                    // shared value is not used.
                    if (!preconditionsMet)
                        *machine = co_await QtConcurrent::run(&benchmark::BenchmarkRunner::livePreconditions);
                };
                if (preconditionsMet)
                    options.preconditions = [preconditionsMet] {
                        const bool met = preconditionsMet();
                        // The single answer stands for both conditions and the thermal state is
                        // fixed, so false gives {false, false, Nominal}.
                        return benchmark::BenchmarkRunner::Preconditions{met, met, ThermalState::Nominal};
                    };
                else
                    options.preconditions = [machine] { return *machine; };
                // Has to finish before the runner is asked anything, because the live hook only
                // copies the shared value and would otherwise return its defaults.
                co_await readMachine();
                if (!self || stop.stop_requested())
                    co_return std::unexpected(AnyError(benchmark::BenchmarkCancelled{}));
                // The options took a copy of probe, so it can still be tested after they are moved
                // here.
                benchmark::BenchmarkRunner runner(benchmarkStore(), config ? config->workerID : u"unknown"_s,
                                                  std::move(upload), std::move(options));
                // The preconditions come first: building the targets loads every handler's weights.
                if (const auto answer = runner.answerWithoutTargets())
                    co_return *answer;
                ModelCache* cache = self->modelCache.get();
                BenchmarkTargetSources sources{
                    .chipTier = currentChipTier(),
                    .whisperModelDirectory = [cache, whisperSpec, stop]()
                        -> QCoro::Task<std::expected<std::optional<QString>, AnyError>> {
                        // Only weights already here are measured: the benchmark never downloads.
                        if (!whisperSpec || !cache->isCachedSync(whisperSpec->identifier))
                            co_return std::optional<QString>();
                        // A missing spec or uncached weights already ended above as an empty
                        // value, meaning no Whisper target; only a failure from here on counts as
                        // an error.
                        auto file = co_await cache->ensureCached(*whisperSpec, stop);
                        // Checked before the file's error, so a stop during the wait is reported
                        // as a cancellation and not as a store failure.
                        if (stop.stop_requested())
                            co_return std::unexpected(AnyError(benchmark::BenchmarkCancelled{}));
                        if (!file)
                            co_return std::unexpected(file.error());
                        // The store names a file but the handler wants its folder:
                        // /models/a/weights.bin becomes /models/a.
                        co_return QFileInfo(*file).absolutePath();
                    },
                    .makeWhisper = makeBenchmarkWhisper,
                    .parakeetDirectory = [self]() -> std::optional<QString> {
                        // Checked at call time because the delegate may have gone since the
                        // sources were put together.
                        if (!self || !self->parakeetCache().isInstalled())
                            return std::nullopt;
                        return self->parakeetCache().directory();
                    },
                    .makeParakeet = makeBenchmarkParakeet,
                    .clock = &self->clock(),
                };
                auto targets = co_await makeBenchmarkTargets(std::move(sources), stop);
                // Torn down or quitting meanwhile: nothing of the delegate is touched again.
                if (!self || stop.stop_requested())
                    co_return std::unexpected(AnyError(benchmark::BenchmarkCancelled{}));
                if (!targets)
                    co_return std::unexpected(targets.error());

                // An empty target list alone does not end the run, since a probe can still measure
                // the network. With neither, it ends without an error or an upload time.
                if (targets->isEmpty() && !probe) {
                    qCInfo(lcAppDelegate, "scheduleBenchmarkUpload: no installed benchmark targets");
                    co_return std::optional<QDateTime>();
                }

                // Loading the weights can take long enough to make the first reading stale, so the
                // runner's second look gets a new one.
                co_await readMachine();
                if (!self || stop.stop_requested())
                    co_return std::unexpected(AnyError(benchmark::BenchmarkCancelled{}));
                co_return co_await runner.runAndUploadIfNeeded(std::move(*targets), stop);
            };
        },
    };
    // The task and the reschedule flag are the delegate's own members, so repeated calls meet the
    // same state.
    scheduleBenchmarkRun(QPointer<QObject>(this), benchmarkUploadTask, benchmarkUploadNeedsReschedule, hooks);
}

} // namespace mirvo::shell
