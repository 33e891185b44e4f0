// Worker assembly and start, the default Whisper warm-up, the kill switch, the headless-upgrade
// preparation and the idle performance snapshot.

#include "shell/AppDelegate.h"

#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "config/AppSettings.h"
#include "config/WorkerBuildIdentity.h"
#include "config/WorkerConfigStore.h"
#include "config/YamlLineEditor.h"
#include "domain/ModelError.h"
#include "domain/TransportSecurity.h"
#include "engines/audio/AudioDecodeProcess.h"
#include "engines/InferenceSupport.h"
#include "engines/ShardInput.h"
#include "engines/parakeet/ParakeetHandler.h"
#include "engines/whisper/WhisperHandler.h"
#include "modelstore/DiskBudget.h"
#include "modelstore/ModelCatalog.h"
#include "modelstore/ModelFiles.h"
#include "platform/ProcessFootprint.h"
#include "sensing/EligibilityGate.h"
#include "sensing/MemoryAdmission.h"
#include "sensing/ResourceSampler.h"
#include "sensing/SystemAdmission.h"
#include "shell/AppDelegateLog.h"
#include "shell/HandlerBox.h"
#include "shell/IdlePerfSnapshot.h"
#include "shell/ShellSurfaces.h"
#include "shell/WorkerModelProviders.h"
#include "worker/WorkerController.h"
#include "worker/WorkerControllerBridge.h"
#include "worker/WorkerDefaults.h"
#include "workerapi/BenchmarkBodies.h"
#include "workerapi/CoordinatorReachability.h"
#include "workerapi/ResourceBudgetMirror.h"
#include "workerapi/StrategySuggestion.h"
#include "workerapi/WorkerHTTPClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

namespace mirvo::shell {

using namespace Qt::StringLiterals;
using workerapi::WorkerResourceBudgetMirror;

namespace {

// Brings the worker up in two stages: the gates in buildAndStartWorkerIfPossible lead to
// assembleWorker, which wires client, budget mirror, model providers, controller and bridge, and
// restartModelCacheTask then loads the default Whisper engine and starts the bridge last. The
// mirror, the strategy holder and the handler box are shared by the closures handed to the
// controller, so a changed setting or suggestion is seen at their next read without a rebuild.
// Closures that need the delegate hold it through a QPointer, and coroutines test it again after
// waiting. The kill switch and the upgrade preparation work on the same controller and bridge
// members.
constexpr QLatin1StringView defaultQuantization{"q5_0"};

// Copies the store's budget settings into one plain value. The worker's mirror is built and
// refreshed from it, and so is the bootstrap probes' own mirror, so a setting that the mirror
// should follow has to be added here.
WorkerResourceBudgetMirror::Snapshot budgetSnapshotOf(const WorkerConfigStore& store)
{
    WorkerResourceBudgetMirror::Snapshot snapshot;
    snapshot.awayCpuCeiling = store.awayCpuCeiling();
    snapshot.awayRamCeilingGB = store.awayRamCeilingGB();
    snapshot.inUseCpuCeiling = store.inUseCpuCeiling();
    snapshot.inUseRamCeilingGB = store.inUseRamCeilingGB();
    snapshot.idleMinutes = store.idleMinutes();
    // A depth outside 1 to 8 is pulled to the nearer end: 0 becomes 1 and 20 becomes 8. The
    // controller's shards-in-flight setting reads this field, so it is never given zero from here.
    snapshot.maxShardsInFlight = std::clamp(store.batchDepth(), 1, 8);
    // The quantization comes from the YAML text, not from a store field; without an entry there it
    // is q5_0, so the snapshot leaves here with a value set.
    snapshot.quantization = YamlLineEditor::extractTranscribeQuantization(store.currentYAMLForRuntimeReads())
                                .value_or(QString(defaultQuantization));
    return snapshot;
}

// This process's footprint in GB; none when it cannot be read.
std::optional<double> processFootprintGB()
{
    const auto bytes = readAnonymousFootprintBytes();
    // Divides by 2^30: 3221225472 bytes give 3.0. An unreadable footprint stays empty rather than
    // turning into 0, which would look like a process that uses no memory.
    return bytes ? std::optional(double(*bytes) / double(1ULL << 30)) : std::nullopt;
}

// Seconds since the last input for the budget mirror, whose readers may not wait for the desktop: each
// read answers the last value known and asks the desktop afresh on the main thread. Unknown counts as
// in use.
class LastIdleSeconds : public std::enable_shared_from_this<LastIdleSeconds> {
public:
    // Never waits. The first read returns the initial 0, which counts as in use, and later reads
    // return whatever the last finished question stored.
    double read()
    {
        // The exchange lets one question be under way at a time: ten reads while the desktop is
        // still being asked queue one call, not ten.
        if (!m_asking.exchange(true)) {
            // The queued call owns a reference, so the object outlives its last reader until the
            // answer is in. shared_from_this needs an object that a shared_ptr already owns, which
            // is why it is made with make_shared.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [self = shared_from_this()] { self->ask(); }, Qt::QueuedConnection);
        }
        return m_seconds.load();
    }

private:
    // Static, with the owner as a by-value parameter: the parameter lives in the coroutine frame
    // and keeps the object alive across the wait, which a bare this would not do.
    static QCoro::Task<void> askFor(std::shared_ptr<LastIdleSeconds> self)
    {
        const auto seconds = co_await worker::IdleSecondsCache::system().idleSeconds();
        self->m_seconds.store(seconds.value_or(0));
        // Cleared after the value is stored, so a reader that finds the flag down also finds this
        // answer. Until it is cleared no further question is asked.
        self->m_asking.store(false);
    }
    // The task is dropped on purpose: a QCoro task starts at once and its coroutine runs to the
    // end without anyone holding it.
    void ask() { askFor(shared_from_this()); }

    std::atomic<double> m_seconds{0};
    std::atomic<bool> m_asking{false};
};

// Translates the coordinator's preference into the engine's own enum. No suggestion, or one that
// names no encoder, gives no preference; a named one other than CoreML becomes metal.
std::optional<engines::WhisperEncoderPreference>
encoderPreferenceOf(const std::shared_ptr<workerapi::StrategySuggestionHolder>& holder)
{
    const auto suggestion = holder->current();
    if (!suggestion || !suggestion->preferredWhisperEncoder)
        return std::nullopt;
    return *suggestion->preferredWhisperEncoder == workerapi::CoordinatorStrategySuggestion::WhisperEncoderPreference::CoreML
        ? engines::WhisperEncoderPreference::coreML
        : engines::WhisperEncoderPreference::metal;
}

// Wraps the materialiser for the controller, turning its own error type into AnyError. The
// arguments are taken by value so that the coroutine frame owns them while the shard is fetched.
QCoro::Task<std::expected<ClaimedJob, AnyError>>
materialiseShard(std::shared_ptr<engines::ShardInputMaterialiser> materialiser, workerapi::ShardClaim claim,
                 std::stop_token stop)
{
    auto job = co_await materialiser->materialise(std::move(claim), std::move(stop));
    if (!job)
        co_return std::unexpected(AnyError(job.error()));
    co_return std::move(*job);
}

} // namespace

// ---- Handlers --------------------------------------------------------------------------------------

QCoro::Task<std::expected<std::shared_ptr<ModelHandler>, AnyError>>
AppDelegate::makeWhisperHandler(QString folder, ChipTier tier, std::optional<qint64> poolSizePin,
                                WhisperEncoderProvider encoder, AdmissionModeProvider admission) const
{
    engines::WhisperHandler::Options options;
    options.resources = inferenceResources();
    // The pool size is a plain value, fixed for this handler, whereas the encoder and admission
    // choices below go in as callables.
    options.maxParallelSessions = poolSizePin;
    options.preferredEncoder = std::move(encoder);
    options.admissionMode = std::move(admission);
    auto created = co_await engines::WhisperHandler::create(std::move(folder), tier, std::move(options));
    if (!created)
        co_return std::unexpected(created.error());
    co_return std::shared_ptr<ModelHandler>(*created);
}

// Builds the Parakeet engine for a model folder and returns it under the common handler type. Its
// thread budget is derived from the same resource providers that Whisper gets, so both engines
// follow one set of CPU limits.
QCoro::Task<std::expected<std::shared_ptr<ModelHandler>, AnyError>> AppDelegate::makeParakeetHandler(QString folder,
                                                                                                      ChipTier tier) const
{
    engines::ParakeetHandler::Options options;
    options.engine.package = m_options.parakeetPackage;
    options.engine.threads = engines::ParakeetHandler::budgetThreads(inferenceResources());
    auto created = co_await engines::ParakeetHandler::create(std::move(folder), tier, std::move(options));
    if (!created)
        co_return std::unexpected(created.error());
    co_return std::shared_ptr<ModelHandler>(*created);
}

// Collects the CPU, idle-time and processor-count sources for an engine. A source that does not
// exist yet, such as the mirror before the first assembly, leaves its field unset. The closures
// capture by value, so an engine keeps the mirror it was built with even if the delegate's member
// is replaced later.
engines::WhisperResourceProviders AppDelegate::inferenceResources() const
{
    engines::WhisperResourceProviders resources;
    resources.runtimeEffectivePercent = makeRuntimeEffectivePercentProvider();
    if (const auto mirror = resourceBudgetMirror) {
        resources.cpuSettings = [mirror] {
            // One snapshot supplies all three values, so a refresh in between cannot mix an old
            // idle limit with a new ceiling.
            const auto limits = mirror->snapshot();
            return engines::WhisperCpuSettings{limits.idleMinutes, limits.awayCpuCeiling, limits.inUseCpuCeiling};
        };
    }
    if (budgetIdleSeconds)
        resources.idleSeconds = [idle = budgetIdleSeconds]() -> std::optional<double> { return idle(); };
    if (const auto threads = m_options.inferenceThreads)
        resources.activeProcessorCount = [threads] { return *threads; };
    return resources;
}

// ---- Build -----------------------------------------------------------------------------------------

std::optional<WorkerConfig> AppDelegate::loadWorkerConfig() const
{
    // A loader given in the options replaces the default entirely: when it returns nothing, the
    // default is not tried.
    return m_options.loadConfig ? m_options.loadConfig() : WorkerConfig::load();
}

// May be called again whenever a precondition may have changed. Each gate that is not met returns
// without building, and the order matters: the quit and the kill switch are tested before an
// existing controller could be started again. Only when no controller exists and configuration,
// URL and token are all present does it assemble one.
void AppDelegate::buildAndStartWorkerIfPossible()
{
    // Set before the gates, so the updater has its preparation even when no worker is built, as in
    // dummy mode or while legal acceptance is outstanding.
    if (updateController)
        updateController->setPrepareHeadlessUpgrade(makeHeadlessUpgradePreparation());
    if (dataMode == DataMode::dummy)
        return;
    // A request still queued when the quit began (a resume's) starts nothing the drain has stopped.
    if (terminationDrainInProgress || m_quitFinished)
        return;
    // The views say so while the switch keeps the worker off.
    const bool switchedOff = isWorkerKillSwitchEnabled();
    // Sent in both states: passing false is what clears the notice once the switch is off again.
    if (model)
        model->setWorkerSwitchedOff(switchedOff);
    if (switchedOff) {
        enforceWorkerKillSwitch();
        return;
    }
    if (model && model->legalModel().requiresAcceptance()) {
        qCDebug(lcAppDelegate) << "buildAndStartWorkerIfPossible: blocked until legal acceptance is current";
        return;
    }
    if (workerController) {
        // Builds nothing. Until the default model has loaded, the warm-up starts the controller: one
        // started before would claim work only to hand it back. A warm-up that failed runs again.
        if (!(handlerBox && handlerBox->current())) {
            // A running warm-up is left alone, because restartModelCacheTask cancels the current
            // task first, and repeated calls would keep starting the load over.
            if (!modelCacheTask.isRunning())
                restartModelCacheTask();
            return;
        }
        // The existing controller is started (a no-op while it runs) and mirrored.
        if (auto bridge = workerBridge)
            [](std::shared_ptr<worker::WorkerControllerBridge> b) -> QCoro::Task<void> { co_await b->start(); }(bridge);
        return;
    }
    const auto config = loadWorkerConfig();
    if (!config) {
        qCDebug(lcAppDelegate) << "buildAndStartWorkerIfPossible: config not yet available";
        return;
    }
    // The worker token follows this URL: https, or http on a loopback address only.
    const QUrl baseURL(config->coordinatorURL, QUrl::StrictMode);
    if (!baseURL.isValid() || baseURL.host().isEmpty() || !isHttpsOrLoopbackHttp(baseURL)) {
        qCCritical(lcAppDelegate).noquote()
            << u"buildAndStartWorkerIfPossible: invalid coordinator URL %1"_s.arg(config->coordinatorURL);
        return;
    }
    // Looked up only after the URL has passed, so a bad address ends the attempt before the token
    // is touched.
    const auto token = workerTokenFor(*config);
    if (!token) {
        qCDebug(lcAppDelegate).noquote()
            << u"buildAndStartWorkerIfPossible: worker token not yet available for worker_id=%1"_s.arg(config->workerID);
        return;
    }
    qCDebug(lcAppDelegate).noquote()
        << u"buildAndStartWorkerIfPossible: building worker controller for worker_id=%1"_s.arg(config->workerID);
    assembleWorker(baseURL, *token, config->workerID);
}

// Expects that no controller exists yet; its caller checks that. The order carries dependencies:
// the mirror and the strategy holder come first because later closures capture them, the providers
// precede the controller that calls them, and the bridge needs the controller. The warm-up comes
// last, since it returns at once when there is no bridge and copies the provider members set here.
void AppDelegate::assembleWorker(const QUrl& baseURL, const QString& token, const QString& workerID)
{
    // The decode launcher loads its libraries while the worker is built, not in the first shard.
    engines::startAudioDecoder();
    // The started event and the session's start.
    const ChipTier tier = m_options.chipTier ? m_options.chipTier() : currentChipTier();
    if (m_analytics)
        workerSessionTelemetry.recordStart(*m_analytics, tier, dataMode, m_clock->now());
    else
        workerSessionTelemetry.startedAt = m_clock->now();

    // The worker API client.
    workerapi::WorkerHTTPClient::Options clientOptions;
    clientOptions.workerVersion = WorkerBuildIdentity::current().coarseVersion;
    clientOptions.timeouts.transfer = workerRequestTimeout;
    clientOptions.timeouts.total = workerResourceTimeout;
    clientOptions.machineHealth = m_seams.machineHealth;
    clientOptions.reachability = m_reachability->worker;
    auto client = std::make_shared<workerapi::WorkerHTTPClient>(baseURL, token, workerID, std::move(clientOptions));
    workerHTTPClient = client;

    // The budget mirror, refreshed in place from now on (the launch's rebuild observer goes).
    auto idleSeconds = std::make_shared<LastIdleSeconds>();
    auto mirror = std::make_shared<WorkerResourceBudgetMirror>(budgetSnapshotOf(*m_configStore),
                                                               [idleSeconds] { return idleSeconds->read(); });
    resourceBudgetMirror = mirror;
    // The same idle reader serves the mirror and the engines, so both judge the machine's use by
    // one value and share one outstanding question.
    budgetIdleSeconds = [idleSeconds] { return idleSeconds->read(); };
    // The previous observer goes first; otherwise each assembly would leave one more behind in the
    // store.
    if (computeBudgetObserverToken)
        m_configStore->removeComputeBudgetObserver(*computeBudgetObserverToken);
    computeBudgetObserverToken = m_configStore->addComputeBudgetObserver(
        [weak = std::weak_ptr(mirror), store = QPointer(m_configStore)] {
            // The weak reference keeps the store's observer from holding a replaced mirror alive.
            // Refreshing in place matters because many closures hold this very mirror: a new
            // object would not reach them.
            if (const auto live = weak.lock(); live && store)
                live->refresh(budgetSnapshotOf(*store));
        });

    // Quantization, serving preferences, handler box.
    const QString quantization = mirror->snapshot().quantization.value_or(QString(defaultQuantization));
    // Has to come before the provider inputs, which take over modelServingPrefsBox. The box is
    // filled with the current preferences at the same time.
    ensureModelServingPreferencesBox()->setValue(currentServingPreferences());
    const auto handlers = ensureHandlerBox();

    // The strategy holder and the closures over it.
    auto strategy = std::make_shared<workerapi::StrategySuggestionHolder>();
    // The closure holds the strategy holder, not a suggestion, and looks at it on each call. The
    // controller gets the same holder below, so a suggestion placed in it after the assembly still
    // reaches the engines.
    preferredWhisperEncoderProvider = [strategy] { return encoderPreferenceOf(strategy); };
    whisperPoolSizePinProvider = [strategy] {
        const auto suggestion = strategy->current();
        return suggestion ? suggestion->inferencePoolSize : std::nullopt;
    };
    admissionModeProvider = [strategy] {
        const auto suggestion = strategy->current();
        // Without a suggestion, or with one that leaves the mode open, admission is enforced;
        // relaxing it takes an explicit word from the coordinator.
        return suggestion && suggestion->admissionMode ? *suggestion->admissionMode : workerapi::AdmissionMode::Enforce;
    };

    // The model tables and the advertiser's providers.
    WorkerModelProviders::Inputs inputs;
    inputs.handlers = handlers;
    inputs.preferences = modelServingPrefsBox;
    inputs.modelCache = modelCache.get();
    inputs.catalog = &catalog();
    inputs.modelRoot = modelCache->rootDirectory();
    // A copy of the cache object, owned by the providers, so that they do not depend on the
    // delegate's own member staying alive.
    inputs.parakeet = std::make_shared<const engines::ParakeetCache>(*m_parakeetCache);
    inputs.quantization = quantization;
    inputs.chipTier = m_options.chipTier;
    inputs.makeWhisper = [self = QPointer(this), encoder = preferredWhisperEncoderProvider,
                          pin = whisperPoolSizePinProvider, admission = admissionModeProvider](
                             QString folder, ChipTier chipTier) -> QCoro::Task<WorkerModelProviders::HandlerResult> {
        // A load asked for after the delegate has gone ends as a model that is not installed, an
        // error the caller handles like any other failed load.
        if (!self)
            co_return std::unexpected(AnyError(ModelError::modelNotInstalled()));
        // pin() is called for each load, so an engine built later takes the pool size suggested at
        // that moment.
        co_return co_await self->makeWhisperHandler(std::move(folder), chipTier, pin(), encoder, admission);
    };
    inputs.makeParakeet = [self = QPointer(this)](QString folder,
                                                  ChipTier chipTier) -> QCoro::Task<WorkerModelProviders::HandlerResult> {
        if (!self)
            co_return std::unexpected(AnyError(ModelError::modelNotInstalled()));
        co_return co_await self->makeParakeetHandler(std::move(folder), chipTier);
    };
    auto providers = std::make_shared<const WorkerModelProviders>(std::move(inputs));

    workerapi::CapabilityAdvertiser::Providers advertised;
    advertised.capability = [providers] { return providers->capabilities(); };
    advertised.computeBudget = [mirror] { return std::optional(mirror->computeBudgetSnapshot()); };
    advertised.installedModels = [providers] { return std::optional(providers->installedModels()); };
    advertised.activeModel = [providers] { return providers->activeModel(); };
    auto advertiser = std::make_shared<workerapi::CapabilityAdvertiser>(std::move(advertised));

    // The shard materialiser, new for every build.
    engines::ShardInputMaterialiser::Options staging;
    // An empty option leaves the materialiser's default folder in place.
    if (!m_options.stagingFolder.isEmpty())
        staging.stagingFolder = m_options.stagingFolder;
    staging.jobModel = engines::WhisperHandler::handlerType().identifier;
    staging.freeSpace = engines::diskBudgetFreeSpaceCheck(*m_diskGuard);
    staging.clock = m_clock;
    // The controller's closures may drop the last reference on its thread; the stager goes on its own.
    shardMaterialiser = std::shared_ptr<engines::ShardInputMaterialiser>(
        new engines::ShardInputMaterialiser(std::move(staging), m_network),
        [](engines::ShardInputMaterialiser* materialiser) { materialiser->deleteLater(); });

    // The memory probes.
    MemoryAdmissionProbes probes;
    probes.currentUsedGB = processFootprintGB;
    probes.ceilingGB = [mirror] { return mirror->ceilingGB(); };
    // The suggestion is fetched at each call, so the memory budget follows the coordinator's
    // latest advice together with the mirror's latest settings.
    probes.budget = [mirror, strategy] { return mirror->memoryBudget(strategy->current()); };
    // The updater's gate and the controller's gate are fed the same probes, so an update and a
    // shard are measured against one footprint and one ceiling.
    if (updateController)
        updateController->bindMemoryAdmissionGate(probes);

    // The controller.
    worker::WorkerController::Dependencies d;
    d.http = client;
    d.reachability = m_reachability->worker;
    d.audioHostReachability = m_reachability->audioHost;
    d.capabilities = [advertiser] { return advertiser->snapshot(); };
    d.handlerLookup = [providers](const ModelIdentifier& id) { return providers->lookup(id); };
    d.handlerLoader = [providers](ModelIdentifier id, std::stop_token stop) { return providers->load(std::move(id), stop); };
    d.materialiser = [materialiser = shardMaterialiser](workerapi::ShardClaim claim, std::stop_token stop) {
        return materialiseShard(materialiser, std::move(claim), std::move(stop));
    };
    // The gate is watched, not owned. Once it is gone this answers false, as the urgent check
    // below does, so a controller that outlives it claims nothing new.
    d.isEligible = [gate = QPointer(eligibilityGate.get())] { return gate && gate->currentEligibilitySnapshot(); };
    d.canClaimUrgent = [gate = QPointer(eligibilityGate.get())] { return gate && gate->currentCanClaimUrgentSnapshot(); };
    d.whyIneligible = [gate = QPointer(eligibilityGate.get())] {
        return gate ? appstate::heldWorkReason(gate->reason()).value_or(QString()) : QString();
    };
    d.memoryGate = MemoryAdmissionGate(probes);
    d.systemAdmissionGate = SystemAdmissionGate(m_options.systemAdmissionProbes ? m_options.systemAdmissionProbes()
                                                                                : SystemAdmissionProbes::system());
    d.strategyHolder = strategy;
    d.config = workerControllerConfig();
    // No separate worker process reads "polling.max_shards" here: the controller takes the batch depth.
    d.shardsInFlightSetting = [mirror] { return std::optional<qint64>(mirror->snapshot().maxShardsInFlight); };
    d.clock = m_clock;
    d.buildIdentity = WorkerBuildIdentity::current().identity;
    // Asked of the materialiser rather than taken from the options, so the sweep covers the folder
    // really used, including the default one.
    d.stagingSweepDirectory = shardMaterialiser->stagingFolder();
    d.defaults = m_defaults;
    d.modelRootDirectory = modelCache->rootDirectory();
    // Beside the model store, in the application's own folder.
    d.keptResultsFile = QDir::cleanPath(QDir(modelCache->rootDirectory()).absoluteFilePath(u"../kept-results.json"_s));
    // The shard's last ticks land first; a cancelled wait still aggregates.
    d.resourceAggregator = worker::settledResourceAggregator(
        this, [self = QPointer(this)] { return self ? self->sampler.get() : nullptr; }, m_clock,
        resourceAggregatorSettle);
    d.poolMetricsProvider = [handlers] { return handlers->whisperPoolMetrics(); };
    d.runtimeEffectivePercentProvider = makeRuntimeEffectivePercentProvider();
    // Runs last before the controller is created: it sees every dependency filled in, and what it
    // changes wins.
    if (m_options.adjustControllerDependencies)
        m_options.adjustControllerDependencies(d);
    auto controller = worker::WorkerController::create(std::move(d));
    workerController = controller;

    // The idle performance snapshot.
    if (sampler)
        sampler->setOnIdleSnapshot(makeIdleSnapshotHandler(controller, client));

    // The bridge, attached to the state model.
    auto bridge = std::make_shared<worker::WorkerControllerBridge>(
        controller, eligibilityGate.get(),
        [self = QPointer(this)](const workerapi::ModelRecommendation& recommendation) {
            if (self && self->model)
                self->model->ingestModelRecommendation(recommendation);
        },
        m_clock);
    bridge->setOnAppUpdateRequested([self = QPointer(this)] {
        if (self && self->updateController)
            self->updateController->handleOperatorAppUpdateRequested();
    });
    // Stored before the model is attached and the warm-up starts: the model gets only a plain
    // pointer, so this member is the owner it relies on, and restartModelCacheTask reads the
    // bridge from here.
    workerBridge = bridge;
    if (model)
        model->attachWorkerBridge(bridge.get());

    // The warm-up starts the controller once the default engine is loaded.
    restartModelCacheTask();
}

worker::WorkerControllerConfig AppDelegate::workerControllerConfig()
{
    // The controller's defaults are the application's values (30 s polls and heartbeats, one shard,
    // a 10x watchdog up to two hours, fast re-polls, audio prefetch).
    return {};
}

// ---- Warm-up ---------------------------------------------------------------------------------------

void AppDelegate::restartModelCacheTask()
{
    // The task below keeps this copy, so a warm-up starts the bridge it was launched for even if
    // the member has since been replaced or cleared.
    const auto bridge = workerBridge;
    if (!bridge)
        return;
    const ModelIdentifier identifier = defaultWhisperIdentifier();
    const auto entry = catalog().modelSpec(identifier);
    // Returns before the cancel further down, so a missing catalogue entry does not disturb a
    // warm-up already running.
    if (!entry) {
        // The shipped catalogue keeps why it could not be read; that is the line's reason.
        const std::optional<QString> unreadable = m_options.catalog ? std::nullopt : ModelCatalog::shippedLoadError();
        qCCritical(lcAppDelegate).noquote()
            << u"no ModelSpec for %1 — worker cannot start: %2"_s.arg(
                   identifier.model, unreadable.value_or(u"the model catalog has no entry for it"_s));
        return;
    }
    const auto handlers = ensureHandlerBox();
    // These members are copied for the task because a later assembly may overwrite them while it
    // is still loading.
    const auto encoder = preferredWhisperEncoderProvider;
    const auto pin = whisperPoolSizePinProvider;
    const auto admission = admissionModeProvider;
    // Cancelled before the progress is set: the old task's failures stay silent once its stop is
    // requested, so its cancellation cannot replace the new progress with a failed download.
    modelCacheTask.cancel();
    // Download progress is shown only when the model is not on disk yet; a cached model loads
    // without it.
    if (model && !modelCache->isCachedSync(identifier)) {
        appstate::ModelDownloadProgress progress;
        progress.modelDisplayName = displayName(identifier);
        // A catalogue size of 0 means the total is unknown and is passed as none, so no share of a
        // zero total is ever worked out.
        progress.phase = appstate::ModelDownloadProgress::Phase::downloading(
            0, entry->expectedSizeBytes > 0 ? std::optional(entry->expectedSizeBytes) : std::nullopt);
        model->setModelDownloadProgress(progress);
        model->refreshStatus(true);
    }
    const Milliseconds recheck = m_options.modelPreparationRecheckInterval.value_or(AppDelegate::modelPreparationRecheckInterval);
    // Loads the default engine and then starts the bridge: make sure the file is cached, waiting
    // for disk room if need be, build the handler, publish it in the box, record the load, start.
    // The delegate, the cache or the stop request may change at each wait, so they are tested
    // again before the next step that relies on them.
    modelCacheTask = ShellTask::start([self = QPointer(this), entry = *entry, bridge, handlers, encoder, pin,
                                       admission, recheck](std::stop_token stop) -> QCoro::Task<void> {
        // The owner sees a failure as a failed download, with its retry, never as a download that stays
        // at nothing; a stopped warm-up (a newer one, the teardown) shows nothing.
        QString logged; // a shortage checked again is logged once, not at every check
        const auto failed = [&self, &entry, &stop, &logged](const AnyError& error) {
            if (stop.stop_requested())
                return;
            // Only the log line is held back for a repeated description; the owner's view is still
            // updated on every call.
            if (error.description() != logged)
                qCWarning(lcAppDelegate).noquote() << u"Whisper model cache/init failed: %1"_s.arg(error.description());
            logged = error.description();
            if (!self || !self->model)
                return;
            self->model->setModelDownloadProgress(appstate::ModelDownloadProgress{
                displayName(entry.identifier),
                appstate::ModelDownloadProgress::Phase::failed(DiskSpace::ownerDescription(error),
                                                               DiskSpace::ownerSummary(error)),
                std::nullopt,
                std::nullopt});
            self->model->refreshStatus(true);
        };
        qCDebug(lcAppDelegate).noquote()
            << u"restartModelCacheTask: ensuring cached model %1"_s.arg(entry.identifier.model);
        if (!self)
            co_return;
        QPointer<ModelCache> cache = self->modelCache.get();
        Clock* clock = self->m_clock;
        // Asked before ensureCached, which would otherwise make the answer true every time. The
        // value goes into the load record as the cache hit.
        const bool hit = co_await cache->isCached(entry.identifier);
        auto started = clock->monotonicNow();
        if (!self || !cache)
            co_return;
        auto file = co_await cache->ensureCached(entry, stop);
        // Repeats only for a lack of disk space; a file, a stop or a different error leaves the
        // loop. A cancelled download is fetched again and that new result judged: still cancelled,
        // it leaves the loop as an error; short of space, it waits like the rest.
        for (;;) {
            // A download this task joined may have been stopped by the warm-up it replaced: fetch anew.
            if (!file && file.error().as<CacheError>() && file.error().as<CacheError>()->kind() == CacheError::Kind::cancelled
                && !stop.stop_requested() && cache)
                file = co_await cache->ensureCached(entry, stop);
            // Room made on the disk is used at the next check, without the owner's retry.
            if (file || stop.stop_requested() || !file.error().as<DiskSpace::InsufficientDiskSpace>())
                break;
            // Reported before the wait, so the owner can read about the shortage while there is
            // still something to do about it.
            failed(file.error());
            co_await clock->sleep(recheck, stop);
            // The wait ends early on a stop, and the delegate or its cache may have gone
            // meanwhile; in each case the task ends without touching them.
            if (!self || !cache || stop.stop_requested())
                co_return;
            // The load is timed from the attempt that makes it: waiting for room is no part of it.
            started = clock->monotonicNow();
            file = co_await cache->ensureCached(entry, stop);
        }
        // A cancelled warm-up (teardown, a newer warm-up) must not revive the controller it was given.
        if (file && stop.stop_requested())
            file = std::unexpected(AnyError(CacheError::cancelled()));
        if (!file) {
            failed(file.error());
            co_return;
        }
        if (!self)
            co_return;
        const ChipTier tier = self->m_options.chipTier ? self->m_options.chipTier() : currentChipTier();
        qCDebug(lcAppDelegate).noquote() << u"restartModelCacheTask: model ready at %1"_s.arg(*file);
        qCDebug(lcAppDelegate).noquote()
            << u"restartModelCacheTask: initialising WhisperHandler for chip tier %1"_s.arg(rawValue(tier));
        // The cache returns a file path while the handler wants the folder around it:
        // /models/a/model.bin gives /models/a.
        auto handler = co_await self->makeWhisperHandler(QFileInfo(*file).absolutePath(), tier, pin(), encoder, admission);
        // An engine finished after the stop is dropped here, before it can enter the box. The
        // failure path then stays quiet, because it tests the same stop request.
        if (handler && stop.stop_requested())
            handler = std::unexpected(AnyError(engines::TranscriptionCancelled{}));
        if (!handler) {
            failed(handler.error());
            co_return;
        }
        // Covers the successful fetch and the engine's construction. With ten minutes of waiting
        // for disk room followed by 40 seconds of download and load, it gives about 40.
        const double loadSeconds =
            std::chrono::duration<double>(clock->monotonicNow() - started).count();
        // Published before the bridge starts, so the controller finds the engine from its first
        // claim on. A filled box is also what lets buildAndStartWorkerIfPossible start the
        // existing controller directly.
        handlers->write(*handler);
        co_await bridge->recordModelLoaded(entry.identifier, hit, loadSeconds);
        qCDebug(lcAppDelegate).noquote()
            << u"restartModelCacheTask: WhisperHandler initialised; cache_hit=%1 load_seconds=%2; starting worker bridge"_s
                   .arg(engines::boolText(hit))
                   .arg(loadSeconds, 0, 'f', 6);
        // Recording the load was another wait: a stop that came during it must still keep the
        // bridge from starting.
        if (stop.stop_requested())
            co_return;
        co_await bridge->start();
        if (self && !stop.stop_requested())
            self->scheduleBenchmarkUpload();
        qCDebug(lcAppDelegate) << "restartModelCacheTask: worker bridge started";
    });
}

// ---- Kill switch ------------------------------------------------------------------------------------

bool AppDelegate::isWorkerKillSwitchEnabled() const
{
    return FeatureFlagRegistry::workerKillSwitchEngaged(environment());
}

// Tests the switch itself, so it may be called at any time. The teardown is only begun here: the
// call can return while the worker is still stopping. The log line appears even when there is
// nothing to stop.
void AppDelegate::enforceWorkerKillSwitch()
{
    if (dataMode == DataMode::dummy || !isWorkerKillSwitchEnabled())
        return;
    qCCritical(lcAppDelegate) << "Feature flag mac-app-worker-kill-switch is enabled; stopping worker";
    if (!workerController && !workerBridge)
        return;
    // The delegate is passed as a guarded parameter, which lives in the coroutine frame, and
    // nothing uses it after the teardown has been awaited.
    [](QPointer<AppDelegate> self) -> QCoro::Task<void> {
        if (self)
            co_await self->teardownWorker(worker::WorkerStopReason::killSwitch);
    }(this);
}

// ---- Headless-upgrade preparation ---------------------------------------------------------------------

std::function<QCoro::Task<bool>(quint64)> AppDelegate::makeHeadlessUpgradePreparation()
{
    // Answers true only once the worker has been found idle under a pause. Every refusal after the
    // pause is taken goes through refuse, so the worker can claim again; the generation is passed
    // on to the updater unchanged.
    return [weak = QPointer(this)](quint64 generation) -> QCoro::Task<bool> {
        QPointer<AppDelegate> self = weak;
        if (!self)
            co_return false;
        // Taken before the idle checks. The other way round, a shard could be claimed between a
        // check that found nothing and the pause.
        auto pause = self->eligibilityGate->pause(u"headless upgrade"_s);
        if (!pause)
            co_return false;
        const auto refuse = [&pause] {
            pause->release(); // a refused preparation leaves no pause behind
            return false;
        };
        if (!self->model || self->model->isLiveShardTranscribing())
            co_return refuse();
        if (const auto controller = self->workerController) {
            // The order of the two conditions matters: the stop is awaited first and the delegate
            // tested afterwards, because it may have gone during that wait.
            if (!co_await controller->stopIfIdleForHeadlessUpgrade() || !self)
                co_return refuse();
        }
        if (const auto bridge = self->workerBridge) {
            // Fetched anew rather than read from the bridge, whose copy may predate the stop; the
            // bridge is then given this one so the views agree with the decision.
            const auto snapshot = co_await bridge->controller()->snapshot();
            bridge->setSnapshot(snapshot);
            // All counts must be zero and no job current: a single pending shard with nothing in
            // flight still refuses. The live transcription is tested again because it may have
            // begun during the waits above.
            const bool quiet = snapshot.inFlightShardCount == 0 && snapshot.pendingShardCount == 0
                && !snapshot.currentJobID && self && self->model && !self->model->isLiveShardTranscribing();
            if (!quiet)
                co_return refuse();
        }
        // Moving the pause hands over its ownership, so it outlasts this coroutine and the worker
        // stays held while the upgrade goes on.
        if (self && self->updateController)
            self->updateController->retainHeadlessUpgradePause(std::move(pause), generation);
        else
            pause->release(); // nobody to hand it to
        co_return true;
    };
}

// Memory probes that need no assembled worker. The idle time is fixed at 0, which counts as in
// use, and no strategy suggestion enters the budget.
MemoryAdmissionProbes AppDelegate::makeBootstrapMemoryProbes() const
{
    // A mirror of its own, refreshed from the store at every read.
    auto mirror = std::make_shared<WorkerResourceBudgetMirror>(budgetSnapshotOf(*m_configStore), [] { return 0.0; });
    const QPointer<WorkerConfigStore> store(m_configStore);
    const auto refreshed = [mirror, store] {
        // Once the store has gone, the mirror keeps answering with the last settings it was given.
        if (store)
            mirror->refresh(budgetSnapshotOf(*store));
        return mirror;
    };
    MemoryAdmissionProbes probes;
    probes.currentUsedGB = processFootprintGB;
    probes.ceilingGB = [refreshed] { return refreshed()->ceilingGB(); };
    probes.budget = [refreshed] { return refreshed()->memoryBudget(std::nullopt); };
    return probes;
}

// ---- Idle performance snapshot --------------------------------------------------------------------------

std::function<void(double, int)>
AppDelegate::makeIdleSnapshotHandler(std::weak_ptr<worker::WorkerController> controller,
                                     std::shared_ptr<workerapi::WorkerHTTPClientProtocol> client)
{
    // Turns the sampler's idle reading into a report to the coordinator. The callback returns
    // without waiting for the report; the inner coroutine takes everything it needs as parameters,
    // because the lambda's captures may not last that long.
    return [self = QPointer(this), controller, client](double cpuPercent, int rssMB) {
        // Taken at the moment of the reading, before anything is awaited, so a slow controller
        // does not shift the reported time.
        const QDateTime capturedAt = self ? self->m_clock->now() : QDateTime::currentDateTimeUtc();
        [](QPointer<AppDelegate> self, std::weak_ptr<worker::WorkerController> weak,
           std::shared_ptr<workerapi::WorkerHTTPClientProtocol> client, QDateTime capturedAt, double cpuPercent,
           int rssMB) -> QCoro::Task<void> {
            // From here on the coroutine owns a reference, which keeps the controller alive
            // through both waits below. If the controller or the delegate has already gone, the
            // reading is dropped.
            const auto controller = weak.lock();
            if (!controller || !self)
                co_return;
            // The delegate is used for the last time here, before the first wait, so it need not
            // be tested again afterwards.
            IdlePerfFacts facts = self->m_options.idlePerfFacts ? self->m_options.idlePerfFacts() : IdlePerfFacts::current();
            facts.modelsLoaded = co_await controller->loadedModelIdentifiers();
            facts.capturedAt = capturedAt;
            facts.idleCpuPercent = cpuPercent;
            facts.idleRssMB = rssMB;
            co_await controller->postIdlePerfSnapshot(idlePerfSnapshotBody(facts), client);
        }(self, controller, client, capturedAt, cpuPercent, rssMB);
    };
}

} // namespace mirvo::shell
