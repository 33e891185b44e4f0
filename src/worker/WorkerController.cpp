/*
 * Runs the worker's poll loop on the controller's own thread. Each pass goes through the decoder,
 * memory, disk, system and eligibility gates, works out how many shards to ask for, polls the
 * coordinator, and then queues or starts the claims or gives them back. Calls such as start() and
 * snapshot() hop to that thread through onControllerThread(), so the queues and the in-flight map
 * are used without a lock; they can still change across a co_await and have to be read again after
 * it. Starting holds a lifecycle turn, so that two starts do not overlap. Long-running bodies go
 * through spawnTask(), which gives them a stop token and a future that tells their end.
 */
#include "worker/WorkerControllerPrivate.h"

#include "config/UserDefaults.h"
#include "config/WorkerBuildIdentity.h"
#include "domain/StringUtilities.h"
#include "engines/audio/DecoderHealth.h"
#include "engines/InferenceSupport.h"
#include "engines/ShardInput.h"
#include "engines/whisper/WhisperHandler.h"
#include "modelstore/DiskBudget.h"
#include "modelstore/ModelCache.h"
#include "modelstore/ModelsInUse.h"
#include "sensing/SleepAssertionGate.h"
#include "workerapi/CoordinatorReachability.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <limits>
#include <cmath>

namespace mirvo::worker {

MIRVO_LOG_CATEGORY(lcWorkerController, "WorkerController")

namespace {

using workerapi::AdmissionMode;

const QString ineligibleReason = QStringLiteral("ineligible");
const QString diskReason = QStringLiteral("disk_space_insufficient");
const QString lateClaimMessage = QStringLiteral("worker stopped while poll answer was in flight");

// Longest single wait handed to the clock; far beyond any interval of ours.
constexpr double maxSleepSeconds = 365.0 * 24 * 3600;

Milliseconds toMilliseconds(double seconds)
{
    // Written as a negation so that NaN, which fails each comparison, also becomes no wait.
    if (!(seconds > 0))
        return Milliseconds(0);
    // The cap comes before the multiplication and keeps llround() in range: 0.25 s gives 250 ms,
    // and infinity gives 31,536,000,000 ms.
    return Milliseconds(std::llround(std::min(seconds, maxSleepSeconds) * 1000));
}

// Takes the future by value, because a reference could dangle once the coroutine is suspended.
QCoro::Task<void> waitForFuture(QFuture<void> future)
{
    co_await qCoro(future).waitForFinished();
}

// Gives a coroutine without a result a value to return; onControllerThread() ignores it. `fn` is
// held by value in this frame, which keeps the captures of a coroutine lambda alive until its body
// has ended.
QCoro::Task<bool> runToCompletion(std::function<QCoro::Task<void>()> fn)
{
    co_await fn();
    co_return true;
}

QCoro::Task<void> runTask(std::shared_ptr<WorkerController> keep,
                          std::function<QCoro::Task<void>(std::stop_token)> body, std::stop_token token,
                          std::shared_ptr<QPromise<void>> finished)
{
    // A task cancelled before its queued start skips the body but still finishes the promise, so
    // whoever waits for it is released.
    if (!token.stop_requested())
        co_await body(token);
    // Finished before `keep` is let go, since that may be the last reference and destroy the
    // controller. Waiters then see the end of the task first.
    finished->finish();
    keep.reset();
}

// Reads the runtime percentage on the main thread, then builds the default metadata.
QCoro::Task<workerapi::WorkerPerformanceMetadata>
metadataWithRuntimePercent(std::function<std::optional<qint64>()> provider)
{
    std::optional<qint64> percent;
    if (provider) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app && app->thread() != QThread::currentThread()) {
            auto promise = std::make_shared<QPromise<std::optional<qint64>>>();
            QFuture<std::optional<qint64>> future = promise->future();
            promise->start();
            // Queued rather than blocking: this thread's event loop goes on while the main thread
            // gets to the read.
            QMetaObject::invokeMethod(
                app,
                [promise, provider] {
                    promise->addResult(provider());
                    promise->finish();
                },
                Qt::QueuedConnection);
            // When the read yields nothing, `percent` stays empty and the metadata is built
            // without it.
            if (auto read = co_await engines::awaitFuture(future))
                percent = *read;
        } else {
            // Already on the main thread, or there is no application object to hop to: the
            // provider is called directly.
            percent = provider();
        }
    }
    co_return co_await WorkerController::defaultPerformanceMetadata(percent);
}

// Stands in for a missing provider, so that snapshotHere() can await one without testing for null.
QCoro::Task<std::optional<engines::WhisperPoolMetrics>> noPoolMetrics()
{
    co_return std::nullopt;
}

} // namespace

QCoro::Task<void> ControllerTask::waitUntilFinished() const
{
    // The future is copied into the coroutine's frame, so this ControllerTask may go or be
    // replaced during the wait.
    return waitForFuture(m_finished);
}

// ---- Construction ------------------------------------------------------------------------------------

WorkerController::WorkerController(Dependencies d)
    : m_http(std::move(d.http))
    , m_capabilities(std::move(d.capabilities))
    , m_handlerLookup(std::move(d.handlerLookup))
    , m_materialiser(std::move(d.materialiser))
    , m_isEligible(std::move(d.isEligible))
    , m_canClaimUrgent(std::move(d.canClaimUrgent))
    , m_whyIneligible(std::move(d.whyIneligible))
    , m_memoryGate(std::move(d.memoryGate))
    , m_systemAdmissionGate(std::move(d.systemAdmissionGate))
    , m_strategyHolder(d.strategyHolder ? std::move(d.strategyHolder)
                                        : std::make_shared<workerapi::StrategySuggestionHolder>())
    , m_config(d.config)
    , m_reachability(std::move(d.reachability))
    , m_audioHostReachability(std::move(d.audioHostReachability))
    , m_shardsInFlightSetting(std::move(d.shardsInFlightSetting))
    , m_clock(d.clock ? d.clock : &Clock::system())
    , m_sleepProvider(std::move(d.sleepProvider))
    , m_buildIdentity(std::move(d.buildIdentity))
    , m_stagingSweepDirectory(std::move(d.stagingSweepDirectory))
    , m_keptResultsFile(std::move(d.keptResultsFile))
    , m_decoderHealth(d.decoderHealth ? d.decoderHealth : &engines::DecoderHealth::shared())
    , m_resourceAggregator(std::move(d.resourceAggregator))
    , m_poolMetricsProvider(std::move(d.poolMetricsProvider))
    , m_runtimeEffectivePercentProvider(std::move(d.runtimeEffectivePercentProvider))
    , m_performanceMetadataProvider(std::move(d.performanceMetadataProvider))
    , m_handlerLoader(std::move(d.handlerLoader))
    , m_defaults(d.defaults ? d.defaults : &UserDefaults::standard())
    , m_sleepAssertion(d.sleepAssertion ? d.sleepAssertion : &SleepAssertionGate::shared())
    , m_modelRootDirectory(d.modelRootDirectory.isEmpty() ? ModelCache::defaultRootDirectory()
                                                          : std::move(d.modelRootDirectory))
    , m_freeSpaceProbe(std::move(d.freeSpaceProbe))
    , m_modelsInUse((d.modelsInUse ? d.modelsInUse : &ModelsInUse::shared())->owner())
    , m_events(std::make_shared<WorkerEventChannel>())
{
    m_audioHosts = AudioHostPolicy(AudioHostPolicy::Config{m_config.audioHostRetryInitialSeconds,
                                                           m_config.audioHostRetryMaxSeconds,
                                                           m_config.shardGiveBackRetryInitialSeconds,
                                                           m_config.shardGiveBackRetryMaxSeconds});
    if (!m_sleepProvider) {
        // The lambda captures the clock and not `this`, so a sleep still pending does not reach
        // into a controller that is gone. The clock has to outlive such sleeps.
        Clock* clock = m_clock;
        m_sleepProvider = [clock](double seconds, std::stop_token stop) {
            return clock->sleep(toMilliseconds(seconds), std::move(stop));
        };
    }
    // A client that does not offer this interface leaves the fingerprint unset, and a rejection is
    // then not carried over to the next process.
    if (const auto* identity = dynamic_cast<const workerapi::WorkerCredentialIdentityProviding*>(m_http.get()))
        m_credentialFingerprint = identity->workerCredentialFingerprint();
    // The gate reads the persisted rejection of this credential; it starts rejected when there is one.
    m_credentialLifecycle = std::make_shared<WorkerCredentialLifecycleGate>(m_credentialFingerprint, m_defaults);
    // Tells a rejection known from an earlier run apart from one that happens later: startHere()
    // reports the first as an error, while the second shows when admission cannot be reopened.
    m_credentialRejectedAtStart = m_credentialLifecycle->isRejected();
    if (!m_buildIdentity)
        m_buildIdentity = WorkerBuildIdentity::current().identity;
    if (!m_poolMetricsProvider)
        m_poolMetricsProvider = noPoolMetrics;
    if (!m_performanceMetadataProvider) {
        // Copied into the lambda, so that building the metadata does not depend on the
        // controller's lifetime.
        auto percent = m_runtimeEffectivePercentProvider;
        m_performanceMetadataProvider = [percent] { return metadataWithRuntimePercent(percent); };
    }
}

// Instances are made here because start() and others call shared_from_this(), which needs a shared
// owner.
std::shared_ptr<WorkerController> WorkerController::create(Dependencies dependencies)
{
    return engines::startActor(new WorkerController(std::move(dependencies)), QStringLiteral("WorkerController"));
}

// Tasks are asked to stop but not waited for, as a destructor cannot await. What the controller
// holds on behalf of others is then given up: sleep assertions, prefetched audio and the models
// marked as in use. The event channel closes last.
WorkerController::~WorkerController()
{
    m_lifetime.request_stop();
    if (m_runLoopTask)
        m_runLoopTask->cancel();
    if (m_heartbeatTask)
        m_heartbeatTask->cancel();
    for (auto& [key, entry] : m_inFlight) {
        entry.handlerTask.cancel();
        if (entry.watchdogTask)
            entry.watchdogTask->cancel();
        // A controller that is gone keeps nothing awake.
        releaseSleepAssertion(entry);
    }
    // No staged audio is left behind by a released controller.
    releasePrefetchedAudio();
    // An empty set is published so that the shared registry no longer lists this controller's
    // models as active.
    m_activeModelIdentifiers.clear();
    publishActiveModelIdentifiers();
    m_events->close();
}

// ---- Plumbing ----------------------------------------------------------------------------------------

ControllerTask WorkerController::spawnTask(std::function<QCoro::Task<void>(std::stop_token)> body, bool holdController)
{
    ControllerTask task;
    auto finished = std::make_shared<QPromise<void>>();
    // The future is taken before the start is queued, so the returned handle can be waited on
    // although the body begins in a later turn of the event loop.
    task.m_finished = finished->future();
    finished->start();
    // With holdController the task keeps the controller alive until its body has ended; without it
    // the controller may go first, and its destructor cancels the tasks it knows.
    std::shared_ptr<WorkerController> keep = holdController ? shared_from_this() : nullptr;
    // If the controller goes before this call is delivered, Qt drops the lambda. The promise then
    // dies unfinished, which cancels its future and releases the waiters.
    QMetaObject::invokeMethod(
        this,
        [keep = std::move(keep), body = std::move(body), token = task.token(), finished]() mutable {
            runTask(std::move(keep), std::move(body), token, std::move(finished));
        },
        Qt::QueuedConnection);
    return task;
}

// Runs `fn` on the controller's thread and resumes the caller when it has ended. `self` is
// captured as well, so the controller outlives the hop even if the caller lets go of it.
QCoro::Task<void> WorkerController::onControllerThread(std::function<QCoro::Task<void>()> fn)
{
    auto self = shared_from_this();
    co_await engines::awaitFuture(
        engines::startOn(this, [self, fn = std::move(fn)]() { return runToCompletion(fn); }));
}

// Gives one start or stop at a time the right to run, in order of arrival. The turn lasts as long
// as the returned object: callers keep it in a local variable, and each way out of the function
// passes it on.
QCoro::Task<WorkerController::LifecycleTurn> WorkerController::takeLifecycleTurn()
{
    if (m_lifecycleBusy) {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QFuture<void> handedOver = promise->future();
        m_lifecycleWaiters.push_back(std::move(promise));
        co_await waitForFuture(handedOver);
    }
    // Changes something only for a caller that found the turn free; after a handover the flag was
    // never cleared.
    m_lifecycleBusy = true;
    std::weak_ptr<WorkerController> weak = weak_from_this();
    // There is no object behind this guard, only a deleter that runs when the turn is let go. It
    // holds the controller weakly, so a turn does not keep it alive.
    co_return LifecycleTurn(nullptr, [weak](void*) {
        auto self = weak.lock();
        if (!self)
            return;
        // The turn passes straight to the next waiter, so nobody slips in between.
        if (self->m_lifecycleWaiters.empty()) {
            self->m_lifecycleBusy = false;
            return;
        }
        // Taken off the list before finish(), so the list is already in order should the next
        // waiter run at once.
        auto next = std::move(self->m_lifecycleWaiters.front());
        self->m_lifecycleWaiters.pop_front();
        next->finish();
    });
}

void WorkerController::emitEvent(WorkerControllerEvent event)
{
    // Sending from one thread keeps the events in the order of the state changes they tell.
    Q_ASSERT(QThread::currentThread() == thread());
    m_events->send(std::move(event));
}

QCoro::Task<bool> WorkerController::sleepFor(double seconds, std::stop_token stop)
{
    return m_sleepProvider(seconds, std::move(stop));
}

// The model used for a claim that names none.
ModelIdentifier WorkerController::defaultModelIdentifier()
{
    return ModelIdentifier{QString(whisperBackendIdentifier), engines::WhisperHandler::modelName,
                           engines::WhisperHandler::version};
}

// Length of the claim's audio: 30 to 90 gives 60 s. A missing end, an end at or before the start,
// and values that are not finite all give none.
std::optional<double> WorkerController::audioWindowSeconds(const workerapi::ShardClaim& claim)
{
    if (!claim.startSeconds || !claim.endSeconds)
        return std::nullopt;
    const double window = *claim.endSeconds - *claim.startSeconds;
    if (!(window > 0) || !std::isfinite(window))
        return std::nullopt;
    return window;
}

std::optional<double> WorkerController::expectedProcessingSeconds(const workerapi::ShardClaim& claim)
{
    const std::optional<double> window = audioWindowSeconds(claim);
    if (!window)
        return std::nullopt;
    // A third of the audio's length but at least one second: a 60 s window gives 20, a 2 s window
    // gives 1 and not 0.67.
    return std::max(1.0, *window / 3);
}

QString WorkerController::describeStatic(const workerapi::WorkerAPIError& error)
{
    return workerapi::describe(error);
}

QString WorkerController::describeStatic(const AnyError& error)
{
    return error.description();
}

// ---- Start ---------------------------------------------------------------------------------------------

QCoro::Task<void> WorkerController::start()
{
    auto self = shared_from_this();
    co_await onControllerThread([self] { return self->startHere(); });
}

QCoro::Task<void> WorkerController::startHere()
{
    // A second start waits for the first (or for a stop) and then finds the loop running.
    LifecycleTurn turn = co_await takeLifecycleTurn();
    // A loop task that is still set means the worker was started already; this call then changes
    // nothing.
    if (m_runLoopTask)
        co_return;
    if (m_deferredPublicStopTask) {
        // The handle is copied because the member may be replaced or cleared while this coroutine
        // is suspended.
        const ControllerTask deferred = *m_deferredPublicStopTask;
        co_await deferred.waitUntilFinished();
        m_deferredPublicStopTask.reset();
    }
    // No Started event and no loop: the error is told, and each further start of this controller
    // ends here too.
    if (m_credentialRejectedAtStart) {
        m_lastErrorDescription = rejectedCredentialText;
        emitEvent(WorkerControllerEvent::ErrorOccurred{rejectedCredentialText});
        co_return;
    }
    // The outcomes are not used; the wait matters. Reopening clears the outcome map, so
    // submissions of an earlier run have to be finished first.
    co_await m_credentialLifecycle->waitForTerminalRequestOutcomes();
    if (!m_credentialLifecycle->reopenTerminalRequestAdmission())
        co_return;
    // Asked again, since other code on this thread may have run during the waits above.
    if (m_runLoopTask)
        co_return;

    // Cleared for each run, so that the run that begins now can tell its own stop once.
    m_didEmitStoppedEvent = false;
    if (m_buildIdentity)
        qCInfo(lcWorkerController).noquote() << QStringLiteral("WorkerController.start build_identity=%1").arg(*m_buildIdentity);
    else
        qCInfo(lcWorkerController).noquote() << QStringLiteral("WorkerController.start");
    if (!m_stagingSweepDirectory.isEmpty()) {
        // File times are real, so the sweep measures against the real clock.
        const int swept = engines::sweepStaleStagedShardFiles(m_stagingSweepDirectory,
                                                              m_config.staleStagedFileMaxAgeSeconds,
                                                              QDateTime::currentDateTimeUtc());
        if (swept > 0)
            qCInfo(lcWorkerController).noquote() << QStringLiteral("WorkerController.start swept stale_shards=%1").arg(swept);
    }
    // Set before the loop is spawned, because runLoop() ends as soon as it reads false. Started is
    // sent before the task is queued and so precedes the events of the loop.
    m_isRunning = true;
    m_quitting = false;
    emitEvent(WorkerControllerEvent::Started{});
    m_runLoopTask = spawnTask([this](std::stop_token stop) { return sendKeptResultsThenRun(std::move(stop)); });
}

// ---- Run loop ------------------------------------------------------------------------------------------

QCoro::Task<void> WorkerController::runLoop(std::stop_token stop)
{
    std::optional<QString> lastPausedReason;
    // Starts at the threshold, so the first empty poll already waits the full poll interval; the
    // fast polls are kept for the time after claims have arrived.
    qint64 emptyPollCount = m_config.fastRepollEmptyPollCount;
    bool ramGateHold = false;

    // Tells a pause once for as long as its reason stays the same. A change of reason is told
    // again, with no Resumed in between.
    const auto announcePause = [&](const QString& reason, const QString& logLine) {
        if (lastPausedReason == reason)
            return;
        qCInfo(lcWorkerController).noquote() << logLine;
        emitEvent(WorkerControllerEvent::Paused{reason});
        lastPausedReason = reason;
    };

    // Each `continue` below starts again at the first gate, since the state behind a gate already
    // passed may have changed during the wait.
    while (!stop.stop_requested() && m_isRunning) {
        // The audio decoder does not work here: every claim would only go back.
        if (m_decoderHealth->isBroken()) {
            co_await waitForDecoder(stop);
            continue;
        }

        // Memory. At the shard limit no shard would be admitted, so the gate is not asked: a hold then
        // would only report a shortage that nothing asked for.
        const bool atShardLimit = resolvedMaxShardsInFlight() > 0 && leaseCapacityToRequest(false) == 0
            && leaseCapacityToRequest(true) == 0;
        // At a shard limit of 0 `atShardLimit` is false, so the memory gate is still asked.
        if (m_memoryGate && !atShardLimit) {
            // Settling attempts hold no working set.
            if (const auto held = m_memoryGate->check(workingShardCount(), 1)) {
                // In observe mode a hold is counted and logged, and the pass goes on as if the
                // gate had let it through.
                if (strategyAdmissionModeIsObserve()) {
                    snapshotAdmissionModeAtMemoryDecision();
                    ++m_memoryGateObservedHoldCount;
                    qCInfo(lcWorkerController).noquote()
                        << QStringLiteral("WorkerController.runLoop: memory gate would hold (observe mode) — %1 observed_count=%2")
                               .arg(held->description())
                               .arg(m_memoryGateObservedHoldCount);
                } else {
                    emitEvent(WorkerControllerEvent::RamGated{*held});
                    qCInfo(lcWorkerController).noquote()
                        << QStringLiteral("WorkerController.runLoop: ram-gated — %1").arg(held->description());
                    ramGateHold = true;
                    co_await recheckWait(stop);
                    continue;
                }
            } else {
                snapshotAdmissionModeAtMemoryDecision();
            }
        } else {
            snapshotAdmissionModeAtMemoryDecision();
        }
        // Clears the hold once a pass got beyond the gate. A pass that skipped the gate at the
        // shard limit proves nothing about memory, so the hold stays.
        if (ramGateHold && !(m_memoryGate && atShardLimit)) {
            qCInfo(lcWorkerController).noquote() << QStringLiteral("WorkerController.runLoop: ram gate cleared");
            emitEvent(WorkerControllerEvent::RamCleared{});
            ramGateHold = false;
        }

        // Disk.
        if (const auto failure = diskGateFailure()) {
            announcePause(diskReason, QStringLiteral("Work paused: not enough free disk space (%1)").arg(*failure));
            co_await recheckWait(stop);
            continue;
        }

        // System.
        if (m_systemAdmissionGate) {
            if (const auto hold = m_systemAdmissionGate->check()) {
                const QString reason = hold->description();
                announcePause(reason, QStringLiteral("Work paused: %1").arg(reason));
                co_await recheckWait(stop);
                continue;
            }
        }

        // Eligibility.
        const bool eligible = m_isEligible();
        if (!eligible) {
            const QString why = m_whyIneligible ? m_whyIneligible() : QString();
            announcePause(ineligibleReason, QStringLiteral("Work paused: %1")
                                                .arg(why.isEmpty() ? QStringLiteral("this computer is not available for work now") : why));
            // While ineligible the pass goes on only if urgent work may be claimed; the poll then
            // asks for urgent claims alone.
            if (!m_canClaimUrgent()) {
                co_await recheckWait(stop);
                continue;
            }
        } else {
            // The reason is forgotten only here, after all gates have passed. A disk pause that
            // turns into an ineligible one is therefore not told as resumed.
            if (lastPausedReason) {
                qCInfo(lcWorkerController).noquote() << QStringLiteral("Work resumed");
                emitEvent(WorkerControllerEvent::Resumed{});
                lastPausedReason.reset();
            }
            // Claims already held move on before the capacity is worked out, because the queue,
            // pending and in-flight counts below depend on them.
            pumpReserveQueueIntoProcessing();
            prefetchNextReservedAudioIfNeeded();
        }

        // Lease sizing. While the last claims were all of audio hosts in an outage, one claim at a time:
        // whatever comes next may go straight back.
        const bool urgentOnly = !eligible;
        qint64 capacity = leaseCapacityToRequest(urgentOnly);
        // Zero with a positive limit means full, so no poll is made. Zero because the limit itself
        // is 0 still polls: only an answer can bring a new suggestion that lets work begin again.
        if (capacity == 0 && resolvedMaxShardsInFlight() > 0) {
            co_await recheckWait(stop);
            continue;
        }
        if (m_audioHosts.lastClaimsOnDownHosts()) {
            capacity = std::min<qint64>(capacity, 1);
            // One try at a time: the next claim waits until the fetch under way tells whether its host is back.
            if (std::ranges::any_of(m_inFlight, [this](const auto& entry) {
                    const ShardState* state = m_shardStates.find(entry.first);
                    return !state || !state->audioReady;
                })) {
                co_await recheckWait(stop);
                continue;
            }
        }
        // The claims of hosts that are waited out would only go back: the poll waits with them.
        if (const auto hold = m_audioHosts.pollHold(m_clock->monotonicNow())) {
            co_await sleepFor(*hold, stop);
            continue;
        }

        // Poll.
        const workerapi::WorkerCapabilities capabilities = m_capabilities();
        const Clock::MonotonicTime pollStart = m_clock->monotonicNow();
        // Filled with a rejection beforehand, so that a failed credential check takes the same
        // error path as a rejection told by the coordinator.
        workerapi::WorkerResult<workerapi::PollBatchOutcome> result =
            std::unexpected(workerapi::WorkerHTTPError::workerCredentialRejected());
        // Read before the poll, because an answer may end the outage. Kept results are woken only
        // when the state was out and the poll then succeeded.
        const bool wasOut = workerSideIsOut();
        if (passesCredentialCheck())
            result = co_await m_http->pollBatch(capabilities, capacity, urgentOnly, stop);
        if (result && wasOut)
            wakeKeptResults();

        if (result) {
            // Both flags are read again after the await; a stop or a rejection may have come while
            // the poll was on the wire.
            const bool rejected = m_credentialLifecycle->isRejected();
            if (!m_isRunning || rejected) {
                // A stop began while the poll was on the wire: give its claims back, unless the
                // coordinator no longer accepts this credential.
                if (!rejected && !result->items.isEmpty())
                    co_await reportClaimsAfterStop(result->items);
                break;
            }
            const double rttMs =
                std::chrono::duration<double, std::milli>(m_clock->monotonicNow() - pollStart).count();
            OutcomeStep step = handlePollOutcome(*result, rttMs, eligible, capacity, emptyPollCount);
            // Claims go back before the pause, so the coordinator does not have to wait for it to
            // hear of them.
            if (!step.declined.isEmpty())
                co_await giveBackDeclined(std::move(step.declined));
            // After a pass that could take only urgent work, the gate's opening ends the wait: work
            // resumes when the schedule does, not at the next poll.
            if (step.pause && eligible)
                co_await sleepFor(*step.pause, stop);
            else if (step.pause)
                co_await recheckWait(stop, *step.pause);
            continue;
        }

        const workerapi::WorkerAPIError& error = result.error();
        const auto* httpError = workerapi::asHTTPError(error);
        // Our own cancellation ends the loop; any other failure, a rejected credential included, is told.
        if (httpError && httpError->isCancellation() && stop.stop_requested())
            break;
        double pause = m_config.pollInterval;
        if (httpError && httpError->kind() == workerapi::WorkerHTTPError::Kind::rateLimited) {
            m_lastErrorDescription = httpError->errorDescription();
            emitEvent(WorkerControllerEvent::ErrorOccurred{*m_lastErrorDescription});
            // The longer wait wins: at a poll interval of 10 s, a retry time of 60 s waits 60 and
            // one of 5 s waits 10.
            if (const auto retryAfter = httpError->retryAfterSeconds())
                pause = std::max(m_config.pollInterval, double(*retryAfter));
        } else if (httpError && httpError->kind() == workerapi::WorkerHTTPError::Kind::operatorAppUpdateRequested) {
            // Told as its own event; the last error shown in the snapshot is left alone.
            emitEvent(WorkerControllerEvent::AppUpdateRequested{});
        } else {
            m_lastErrorDescription = describeStatic(error);
            emitEvent(WorkerControllerEvent::ErrorOccurred{*m_lastErrorDescription});
        }
        co_await sleepFor(pause, stop);
    }
    finishRunLoop();
}

QCoro::Task<void> WorkerController::recheckWait(std::stop_token stop, std::optional<double> seconds)
{
    // The wait ends early on a wake as on the loop's own stop; the next pass tells the two apart.
    std::stop_source wake;
    // A token already stopped runs this callback at once, so the sleep below begins with a stopped
    // token. Copies of a stop_source share one state, which lets the callback and the member end
    // the same wait.
    std::stop_callback forward(stop, [wake]() mutable { wake.request_stop(); });
    m_recheckWake = wake;
    co_await sleepFor(seconds.value_or(m_config.eligibilityRecheckInterval), wake.get_token());
    // Cleared so that a wake arriving between two waits finds nothing to stop.
    m_recheckWake.reset();
}

QCoro::Task<void> WorkerController::waitForDecoder(std::stop_token stop)
{
    // With 40 s left the loop looks again after 5; with 2 s left, after 2. It returns to the loop
    // each time, which asks isBroken() anew.
    if (const auto left = m_decoderHealth->secondsUntilRetry(); left && *left > 0) {
        // Woken now and then to see whether the helper's file was put back.
        co_await recheckWait(stop, std::min(*left, 5.0));
        co_return;
    }
    co_await m_decoderHealth->tryAgainIfDue(stop);
    // A try that ended without a word (stopped) is made again a moment later, not at once.
    if (const auto left = m_decoderHealth->secondsUntilRetry(); left && *left <= 0)
        co_await recheckWait(stop, 1);
}

// The call is queued to the controller's thread, as m_recheckWake is used there without a lock.
void WorkerController::eligibilityChanged()
{
    // Dropped with the controller, when it goes first.
    QMetaObject::invokeMethod(this, [this] { wakeRunLoop(); }, Qt::QueuedConnection);
}

void WorkerController::wakeRunLoop()
{
    // A wake during a poll or a plain sleepFor() is dropped. Nothing is remembered, as the next
    // pass reads the gates anyway.
    if (m_recheckWake)
        m_recheckWake->request_stop();
}

void WorkerController::finishRunLoop()
{
    // Without a terminal reason nothing is reset or told here.
    if (!m_terminalStopReason)
        return;
    const WorkerStopReason reason = *m_terminalStopReason;
    // Lets go of the loop's handle from inside the loop itself, so that a later start() does not
    // take the worker for running.
    m_runLoopTask.reset();
    m_terminalStopReason.reset();
    // Guards against a second Stopped event in the same run; startHere() clears the flag.
    if (!m_didEmitStoppedEvent) {
        m_didEmitStoppedEvent = true;
        emitEvent(WorkerControllerEvent::Stopped{reason});
    }
}

QCoro::Task<void> WorkerController::reportClaimsAfterStop(QList<workerapi::ShardClaim> claims)
{
    // Each late claim becomes a failure with the same message, and all of them go out in one call.
    QList<ShutdownFailure> failures;
    for (const auto& claim : claims)
        failures.append(ShutdownFailure{claim.jobID, claim.shardID, lateClaimMessage});
    qCInfo(lcWorkerController).noquote()
        << QStringLiteral("WorkerController.runLoop: poll answer after stop returned_claims=%1").arg(failures.size());
    co_await submitWorkerShutdownFailures(std::move(failures));
}

std::optional<std::pair<FailReason, double>> WorkerController::fetchHold(const workerapi::ShardClaim& claim) const
{
    const auto hold = m_audioHosts.fetchHold(AudioHostPolicy::hostKey(claim.audioURL), claim.key(), claim.audioURL,
                                             m_clock->monotonicNow());
    // No hold means that the audio may be fetched now; otherwise the caller gets the reason and
    // the seconds until the next try.
    if (!hold)
        return std::nullopt;
    qCDebug(lcWorkerController).noquote()
        << (hold->hostWaitedOut ? QStringLiteral("shard %1 of job %2 not fetched: its audio host is waited out for %3 s more")
                                : QStringLiteral("shard %1 of job %2 not fetched: its audio host refused this link lately; "
                                                 "next try in %3 s"))
               .arg(logCorrelationSafe(claim.shardID.value_or(QStringLiteral("-"))), logCorrelationSafe(claim.jobID),
                    formatSeconds(hold->seconds));
    return std::pair(hold->reason, hold->seconds);
}

QCoro::Task<void> WorkerController::giveBackDeclined(QList<DeclinedClaim> claims)
{
    // Their cause was said when it began: each is a debug line.
    for (const auto& claim : claims) {
        // Asked before each claim and not once, because the credential may be rejected while an
        // earlier one is being sent. The rest are then left unsent.
        if (!passesCredentialCheck())
            co_return;
        co_await sendFail(claim.jobID, claim.shardID, claim.reason, true);
    }
}

// Gives the reason why work has to pause, or nothing when there is enough space. It may delete
// unused models on the way, so it is more than a check.
std::optional<QString> WorkerController::diskGateFailure()
{
    DiskSpaceGuard guard(*m_defaults, m_freeSpaceProbe);
    // A configured minimum wins over the policy's reserve; this value remains when neither exists.
    quint64 minimum = DiskSpace::unlimited;
    if (m_config.minimumFreeDiskBytes)
        minimum = *m_config.minimumFreeDiskBytes;
    else if (const auto policy = guard.policy())
        minimum = policy->reserveBytes;
    // Compared with the models' real file times.
    guard.evictUnusedModels(m_modelRootDirectory, m_modelsInUse.protectedFolders(), minimum,
                            QDateTime::currentDateTimeUtc());
    // Measured after the eviction, so that the space it freed counts.
    const auto check = guard.ensureFreeSpace(m_modelRootDirectory, minimum, 0);
    if (check)
        return std::nullopt;
    return DiskSpace::describe(check.error());
}

bool WorkerController::strategyAdmissionModeIsObserve() const
{
    const auto suggestion = m_strategyHolder->current();
    // Without a suggestion the memory gate is enforced.
    return suggestion && suggestion->admissionMode == AdmissionMode::Observe;
}

// Keeps the mode under which the memory decision of this pass was made. A poll may bring another
// mode before the shard starts, and the shard should be reported under the one that admitted it.
void WorkerController::snapshotAdmissionModeAtMemoryDecision()
{
    const auto suggestion = m_strategyHolder->current();
    if (!suggestion)
        m_admissionModeAtMemoryDecision.reset();
    else
        m_admissionModeAtMemoryDecision =
            workerapi::toWireString(suggestion->admissionMode == AdmissionMode::Observe ? AdmissionMode::Observe
                                                                                        : AdmissionMode::Enforce);
}

// Looks from the most specific to the least: the mode noted for this shard, then the one kept at
// the last memory decision, then the current suggestion. None of them gives no mode at all.
std::optional<QString> WorkerController::admissionModeForAdmittedShard(const QString& key) const
{
    if (const ShardState* state = m_shardStates.find(key); state && state->admissionMode)
        return state->admissionMode;
    if (m_admissionModeAtMemoryDecision)
        return m_admissionModeAtMemoryDecision;
    const auto suggestion = m_strategyHolder->current();
    if (!suggestion)
        return std::nullopt;
    return workerapi::toWireString(suggestion->admissionMode == AdmissionMode::Observe ? AdmissionMode::Observe
                                                                                       : AdmissionMode::Enforce);
}

// ---- Lease sizing --------------------------------------------------------------------------------------

qint64 WorkerController::resolvedMaxShardsInFlight() const
{
    const qint64 limit = WorkerControllerConfig::maxShardsInFlightLimit;
    std::optional<qint64> maxShardsOverride = m_config.maxShardsInFlightOverride;
    if (m_shardsInFlightSetting)
        if (const auto setting = m_shardsInFlightSetting())
            maxShardsOverride = setting;
    if (m_lastSuggestedMaxShards) {
        // The lower of the suggestion and the local override applies: 6 suggested with an override
        // of 4 gives 4. A suggestion of 0 gives 0 and so stops new work.
        qint64 base = *m_lastSuggestedMaxShards;
        if (maxShardsOverride)
            base = std::min(base, *maxShardsOverride);
        return std::clamp<qint64>(base, 0, limit);
    }
    const qint64 base = maxShardsOverride.value_or(m_config.maxConcurrentJobs);
    // A local setting never stops work; only the coordinator can ask for none.
    if (base <= 0)
        return 1;
    return std::min(base, limit);
}

double WorkerController::stagedWorkSeconds() const
{
    double total = 0;
    for (const auto& claim : m_reserveQueue) {
        // A claim from 30 to 90 counts 60 s. Missing times, or an end that is not after the start,
        // count as the configured default, so such claims still fill the reserve.
        if (claim.startSeconds && claim.endSeconds && *claim.startSeconds < *claim.endSeconds)
            total += *claim.endSeconds - *claim.startSeconds;
        else
            total += std::max(m_config.reserveDefaultShardWorkSeconds, 0.0);
    }
    return total;
}

qint64 WorkerController::resolvedReserveShardCeiling() const
{
    const qint64 limit = WorkerControllerConfig::maxShardsInFlightLimit;
    const qint64 maximum = resolvedMaxShardsInFlight();
    // Keeps the reserve from collecting shards while the limit allows none to run.
    if (maximum == 0)
        return 0;
    // Example with a fixed limit above 10: a local maximum of 4 and a suggestion of 10 give 10,
    // and reserveMaxShards of 6 lowers that to 6. If it were 2, the last line would still give 4,
    // since the reserve never holds fewer than may run.
    qint64 ceiling = limit;
    if (m_lastSuggestedMaxShards)
        ceiling = std::min(limit, std::max(maximum, *m_lastSuggestedMaxShards));
    if (m_config.reserveMaxShards)
        ceiling = std::min(ceiling, std::max<qint64>(*m_config.reserveMaxShards, 1));
    return std::max(maximum, ceiling);
}

qint64 WorkerController::workingShardCount() const
{
    return qint64(std::ranges::count_if(m_inFlight, [](const auto& item) { return !item.second.settling; }));
}

qint64 WorkerController::shardRoom(qint64 limit) const
{
    // Two bounds, the tighter one counts. With a limit of 4, three working and no pending shards
    // leave 1; if two may settle and three are settling, the second bound is 4 + 2 - 6 = 0, so a
    // backlog of settling shards stops new claims. The result can be negative, and callers raise
    // it to 0.
    const qint64 pending = qint64(m_pendingClaims.size());
    return std::min(limit - workingShardCount() - pending,
                    limit + WorkerControllerConfig::maxSettlingShards - inFlightCount() - pending);
}

qint64 WorkerController::leaseCapacityToRequest(bool urgentOnly) const
{
    const auto& target = m_config.reserveWorkTargetSeconds;
    // A target that is not a finite number leaves reserve sizing off.
    if (!target || !std::isfinite(*target) || urgentOnly)
        return std::max<qint64>(0, shardRoom(resolvedMaxShardsInFlight()));

    // Example: a target of 600 s, shards of 60 s by default and 200 s staged. The watermark is
    // 300, so a refill is due, and ceil(400 / 60) asks for 7 shards if there is room.
    const double staged = stagedWorkSeconds();
    double watermark = *target * 0.5;
    if (m_config.reserveRefillWatermarkSeconds)
        watermark = std::max(*m_config.reserveRefillWatermarkSeconds, 0.0);
    // No refill until the reserve has fallen to the watermark, so the loop asks for several shards
    // at once and not for one after each start.
    if (staged > watermark)
        return 0;
    // Needed for a configured watermark above the target, where the test before lets a full
    // reserve through; a target of 0 or less ends here too.
    if (!(*target - staged > 0))
        return 0;
    const double need = std::max(1.0, std::ceil((*target - staged) / std::max(m_config.reserveDefaultShardWorkSeconds, 1.0)));
    // Reserved claims are neither in flight nor pending, so shardRoom() does not count them and
    // they are taken off here.
    const qint64 room = shardRoom(resolvedReserveShardCeiling()) - qint64(m_reserveQueue.size());
    // Compared as doubles: a very large `need` is cut to the limit before it is turned into an
    // integer.
    const double capacity = std::min({double(WorkerControllerConfig::maxShardsInFlightLimit), need,
                                      double(std::max<qint64>(room, 0))});
    return qint64(capacity);
}

// ---- Poll outcome --------------------------------------------------------------------------------------

void WorkerController::recordSuggestedMaxShards(std::optional<qint64> suggested)
{
    if (suggested) {
        m_lastSuggestedMaxShards = suggested;
        m_pollsWithoutSuggestedMaxShards = 0;
        return;
    }
    ++m_pollsWithoutSuggestedMaxShards;
    // A suggestion survives a few polls that do not repeat it: if three were the number to lapse,
    // two silent polls would keep it and the third would drop it. A new suggestion starts the
    // count again.
    if (m_pollsWithoutSuggestedMaxShards >= WorkerControllerConfig::suggestedMaxShardsPollsToLapse)
        m_lastSuggestedMaxShards.reset();
}

void WorkerController::mergeStrategySuggestion(const std::optional<workerapi::CoordinatorStrategySuggestion>& suggestion)
{
    if (suggestion) {
        // Merged onto the earlier suggestion rather than replacing it outright; the result is
        // shared through the holder, which the admission checks read.
        m_lastStrategySuggestion = suggestion->mergedOnto(m_lastStrategySuggestion);
        m_strategyHolder->set(m_lastStrategySuggestion);
        return;
    }
    // Pool size and admission mode hold only while every poll repeats them.
    if (m_lastStrategySuggestion && (m_lastStrategySuggestion->inferencePoolSize || m_lastStrategySuggestion->admissionMode)) {
        // Only these two fields are dropped; the rest of the last suggestion stays in force when a
        // poll brings none.
        m_lastStrategySuggestion->inferencePoolSize.reset();
        m_lastStrategySuggestion->admissionMode.reset();
        m_strategyHolder->set(m_lastStrategySuggestion);
    }
}

void WorkerController::emitModelRecommendationIfChanged(const workerapi::ModelRecommendation& recommendation)
{
    // The etag stands for the content, so a recommendation repeated by later polls is told once.
    if (m_lastModelRecommendationEtag == recommendation.etag)
        return;
    m_lastModelRecommendationEtag = recommendation.etag;
    emitEvent(WorkerControllerEvent::ModelRecommendation{recommendation});
}

// Turns a poll's answer into state changes and tells the loop what is left to do: how long to
// pause and which claims to give back. It does not suspend, so the queues and the in-flight map
// hold still from the first line to the last.
WorkerController::OutcomeStep WorkerController::handlePollOutcome(const workerapi::PollBatchOutcome& outcome,
                                                                  double pollRttMs, bool passEligible,
                                                                  qint64 requestedCapacity, qint64& emptyPollCount)
{
    // Hints are taken in first, because the steps below work with the new limit, and they count
    // even when no shard was asked for.
    recordSuggestedMaxShards(outcome.suggestedMaxShards);
    mergeStrategySuggestion(outcome.strategySuggestion);

    if (requestedCapacity == 0) {
        // Asked for nothing: only the hints count.
        emitEvent(WorkerControllerEvent::Idle{});
        return {m_config.pollInterval, {}};
    }

    if (outcome.modelRecommendation)
        emitModelRecommendationIfChanged(*outcome.modelRecommendation);

    // Taken before new claims start, so this poll's round trip is added to the shards that were
    // running during it. New claims get the same time on their own way in.
    QList<QString> running;
    for (const auto& [key, entry] : m_inFlight)
        running.append(key);
    m_shardStates.recordPoll(running, pollRttMs);

    if (!outcome.items.isEmpty()) {
        // Claims not to be fetched now go straight back; the policy says when the next poll goes.
        QList<AudioHostPolicy::Claim> asked;
        for (const auto& claim : outcome.items)
            asked.append(AudioHostPolicy::Claim{AudioHostPolicy::hostKey(claim.audioURL), claim.key(), claim.audioURL,
                                                isKeyHeld(claim.key())});
        const AudioHostPolicy::PollStep decided =
            m_audioHosts.notePoll(asked, m_clock->monotonicNow(), m_config.pollInterval);
        OutcomeStep step;
        step.pause = decided.pause;
        QList<workerapi::ShardClaim> taken;
        for (qsizetype i = 0; i < outcome.items.size(); ++i) {
            const auto& claim = outcome.items[i];
            // `declined` runs parallel to the items by index; value() gives an empty entry,
            // meaning not declined, where the list is shorter.
            if (const auto& declined = decided.declined.value(i)) {
                qCDebug(lcWorkerController).noquote()
                    << QStringLiteral("shard %1 of job %2 not fetched: %3")
                           .arg(logCorrelationSafe(claim.shardID.value_or(QStringLiteral("-"))),
                                logCorrelationSafe(claim.jobID), declined->message);
                step.declined.append(DeclinedClaim{claim.jobID, claim.shardID, *declined});
            } else {
                taken.append(claim);
            }
        }
        // Also when all claims are declined: the coordinator has work, so the next empty polls are
        // repeated quickly.
        emptyPollCount = 0;
        if (taken.isEmpty())
            return step;
        // An eligible pass queues its claims in the reserve and lets the pump start them. An
        // urgent-only pass bypasses the reserve, which is not pumped while the worker is
        // ineligible.
        if (passEligible) {
            for (const auto& claim : taken)
                enqueueReserved(claim, pollRttMs);
            m_reserveDrainedAwaitingRefill = false;
            pumpReserveQueueIntoProcessing();
            prefetchNextReservedAudioIfNeeded();
        } else {
            for (const auto& claim : taken) {
                const QString key = claim.key();
                // A claim already held would start a second attempt of the same shard.
                if (isKeyHeld(key)) {
                    qCInfo(lcWorkerController).noquote()
                        << QStringLiteral("WorkerController.runLoop: duplicate urgent claim skipped job_id=%1 shard_id=%2")
                               .arg(logCorrelationSafe(claim.jobID), logCorrelationSafe(claim.shardID.value_or(QString())));
                    continue;
                }
                m_shardStates[key].rttAccumulator.addPoll(pollRttMs);
                const ModelIdentifier model = claim.modelIdentifier.value_or(defaultModelIdentifier());
                // Started at once if there is a place for the model, otherwise kept as pending;
                // the claim is ours by now and must not be lost.
                if (canStartClaimNow(model))
                    startClaim(claim, key, model);
                else
                    queuePendingClaim(claim, key);
            }
        }
        return step;
    }

    // Counts as starvation only when shards still run, nothing waits behind them, the reserve had
    // run dry, and a poll made to refill it came back empty.
    if (m_reserveQueue.empty() && !m_inFlight.empty() && m_pendingClaims.empty() && m_reserveDrainedAwaitingRefill
        && passEligible && m_config.reserveWorkTargetSeconds)
        recordLeaseStarvation();
    emitEvent(WorkerControllerEvent::Idle{});
    // If fastRepollEmptyPollCount were 3, the first three empty polls after a claim would use the
    // fast interval and the fourth the normal one. The cap holds the count at 4 from then on.
    emptyPollCount = std::min(emptyPollCount + 1, m_config.fastRepollEmptyPollCount + 1);
    const double pause =
        emptyPollCount <= m_config.fastRepollEmptyPollCount ? m_config.fastRepollInterval : m_config.pollInterval;
    return {pause, {}};
}

// ---- Snapshot and models -------------------------------------------------------------------------------

QCoro::Task<WorkerControllerSnapshot> WorkerController::snapshot()
{
    auto self = shared_from_this();
    co_return co_await onControllerThread<WorkerControllerSnapshot>([self] { return self->snapshotHere(); },
                                                                    WorkerControllerSnapshot::empty());
}

QCoro::Task<WorkerControllerSnapshot> WorkerController::snapshotHere()
{
    qint64 ready = 0;
    for (const auto& [key, entry] : m_inFlight) {
        if (const ShardState* state = m_shardStates.find(key); state && state->audioReady)
            ++ready;
    }
    // Shards in flight whose audio is not ready count as downloading, including those that have no
    // state entry yet.
    const qint64 downloading = std::max<qint64>(0, inFlightCount() - ready);

    const std::optional<engines::WhisperPoolMetrics> metrics = co_await m_poolMetricsProvider();

    WorkerControllerSnapshot snapshot;
    const Clock::MonotonicTime now = m_clock->monotonicNow();
    // Collected after the await above, since entries may go while the metrics are fetched. No
    // await follows, so these pointers stay valid until the snapshot is built.
    std::vector<const InFlightShard*> running;
    running.reserve(m_inFlight.size());
    for (const auto& [key, entry] : m_inFlight)
        running.push_back(&entry);
    // Oldest first, because contexts are dealt out in this order below; the stable sort keeps the
    // map's order for equal start times.
    std::stable_sort(running.begin(), running.end(), [](const InFlightShard* a, const InFlightShard* b) {
        return a->startedAtMonotonic < b->startedAtMonotonic;
    });
    // Attempts whose audio is decoded and whose inference has not ended are at the engine: the oldest
    // of them hold its contexts (as many as the pool says are in use), the others wait for one, as do
    // attempts whose audio is still downloading or decoding.
    qint64 contexts = metrics ? std::max<qint64>(0, metrics->inFlight) : std::numeric_limits<qint64>::max();
    for (const InFlightShard* entry : running) {
        const ShardState* state = m_shardStates.find(entry->key);
        const double elapsed = std::chrono::duration<double>(now - entry->startedAtMonotonic).count();
        // A shard past its inference neither waits nor uses up a context.
        const bool inferred = entry->handlerReturned() || (state && state->stageAccumulator.inference);
        const bool decoded = state && state->stageAccumulator.decode;
        bool waiting = false;
        if (!inferred) {
            // With two contexts in use and A, B and C decoded in that order of age, A and B are
            // shown at the engine and C as waiting. An undecoded shard waits without taking a
            // context. Without metrics the supply is practically endless, so no decoded shard is
            // shown as waiting.
            waiting = !decoded || contexts <= 0;
            if (decoded && contexts > 0)
                --contexts;
        }
        snapshot.activeShards.append(WorkerActiveShard{
            entry->key, entry->jobID, entry->shardID, entry->jobType, entry->modelIdentifier,
            elapsed > 0 ? elapsed : 0, entry->expectedSeconds, state && state->audioReady, waiting, entry->audioHost,
            entry->audioSeconds, entry->resultKept});
    }
    snapshot.inFlightShardCount = inFlightCount();
    snapshot.readyShardCount = ready;
    snapshot.downloadingShardCount = downloading;
    snapshot.pendingShardCount = qint64(m_pendingClaims.size() + m_reserveQueue.size());
    // A stopped worker has no target, so the field keeps its default.
    if (m_isRunning)
        snapshot.targetShardCount = resolvedMaxShardsInFlight();
    if (metrics) {
        snapshot.inferenceSlotCapacity = metrics->configuredMaxSize;
        snapshot.inferenceSlotOccupiedCount = metrics->inFlight;
        // Five ready shards with two at the engine leave 3. Clamped at 0, as the two numbers are
        // not read at the same moment.
        snapshot.waitingForInferenceShardCount = std::max<qint64>(0, ready - metrics->inFlight);
        snapshot.peakInferenceSlotOccupiedCount = metrics->peakInFlight;
        snapshot.inferenceSlotWaitCount = metrics->slotWaitCount;
        snapshot.inferenceMemoryRefusalCount = metrics->memoryRefusalCount;
    }
    snapshot.isRunning = m_isRunning;
    snapshot.currentJobID = m_currentJobID;
    snapshot.currentShardID = m_currentShardID;
    snapshot.currentShardStartedAt = m_currentShardStartedAt;
    snapshot.currentShardExpectedSeconds = m_currentShardExpectedSeconds;
    snapshot.lastHeartbeatAt = m_lastHeartbeatAt;
    snapshot.lastError = m_lastErrorDescription;
    co_return snapshot;
}

QCoro::Task<void> WorkerController::recordModelUnavailable(ModelIdentifier identifier)
{
    auto self = shared_from_this();
    co_await onControllerThread([self, identifier]() -> QCoro::Task<void> {
        // Published straight after the removal, because diskGateFailure() asks m_modelsInUse which
        // folders to spare.
        self->m_activeModelIdentifiers.remove(identifier);
        self->publishActiveModelIdentifiers();
        co_return;
    });
}

QCoro::Task<void> WorkerController::recordActiveModelIdentifier(ModelIdentifier identifier)
{
    auto self = shared_from_this();
    // The lambda holds `self` and `identifier` by value; it runs later on another thread, when the
    // caller's own arguments may be gone.
    co_await onControllerThread([self, identifier]() -> QCoro::Task<void> {
        self->recordActiveModelIdentifierHere(identifier);
        co_return;
    });
}

void WorkerController::recordActiveModelIdentifierHere(const ModelIdentifier& identifier)
{
    // At most one model per backend.
    m_activeModelIdentifiers.removeIf(
        [&](const ModelIdentifier& active) { return active.backend == identifier.backend && active != identifier; });
    // Published once, after both the removal and the insertion, so readers do not see the backend
    // without a model in between.
    m_activeModelIdentifiers.insert(identifier);
    publishActiveModelIdentifiers();
}

void WorkerController::publishActiveModelIdentifiers()
{
    m_modelsInUse.setActiveIdentifiers(m_activeModelIdentifiers);
}

QCoro::Task<QStringList> WorkerController::loadedModelIdentifiers()
{
    auto self = shared_from_this();
    co_return co_await onControllerThread<QStringList>(
        [self]() -> QCoro::Task<QStringList> { co_return self->loadedModelIdentifiersHere(); }, QStringList());
}

QStringList WorkerController::loadedModelIdentifiersHere() const
{
    QStringList names;
    for (const auto& identifier : m_activeModelIdentifiers) {
        // Identifiers that differ only in backend or version share one name, which is listed once.
        if (!identifier.model.isEmpty() && !names.contains(identifier.model))
            names.append(identifier.model);
    }
    // A set has no fixed order; sorting gives the same list for the same models.
    names.sort();
    return names;
}

} // namespace mirvo::worker
