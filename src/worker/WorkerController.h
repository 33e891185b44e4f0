#pragma once

#include "domain/AnyError.h"
#include "domain/ClaimedJob.h"
#include "domain/FailReason.h"
#include "domain/ModelHandler.h"
#include "domain/ModelIdentifier.h"
#include "engines/InferenceSupport.h"
#include "modelstore/ModelsInUse.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "worker/AudioHostPolicy.h"
#include "worker/CredentialLifecycleGate.h"
#include "worker/WorkerControllerDependencies.h"
#include "worker/WorkerControllerEvents.h"
#include "worker/WorkerControllerTelemetryTypes.h"
#include "worker/WorkerStopReason.h"
#include "workerapi/ShardClaim.h"
#include "workerapi/StrategySuggestion.h"
#include "workerapi/WorkerHTTPError.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

// The controller's own files include "worker/WorkerControllerPrivate.h", which adds the Whisper pool and
// the full worker API; users of the controller need neither.
namespace mirvo {
class SleepAssertionGate;
class UserDefaults;
} // namespace mirvo

namespace mirvo::workerapi {
class WorkerHTTPClientProtocol;
struct BenchmarkReportBody;
struct HeartbeatBatchResponse;
struct HeartbeatBatchShard;
struct PerfSnapshotBody;
struct WorkerCapabilities;
struct WorkerPerformanceMetadata;
} // namespace mirvo::workerapi

namespace mirvo::worker {

MIRVO_DECLARE_LOG_CATEGORY(lcWorkerController)

struct WorkerResultInputs;

// A task the controller started: stopped through its own stop source, awaitable until it has ended.
// Copies refer to the same task.
class ControllerTask {
public:
    void cancel() { m_stop.request_stop(); }
    bool isCancelled() const { return m_stop.stop_requested(); }
    std::stop_token token() const { return m_stop.get_token(); }
    bool isFinished() const { return m_finished.isFinished(); }
    // Resumes on the caller's thread, which must run an event loop.
    QCoro::Task<void> waitUntilFinished() const;

private:
    friend class WorkerController;
    std::stop_source m_stop;
    QFuture<void> m_finished;
};

// The worker's engine: polls the coordinator for claims, holds them in a reserve, dispatches them to
// shard attempts, keeps them alive with heartbeats, submits results and failures, and stops cleanly.
//
// An actor: a QObject on its own thread; all state below is touched only there, and the public
// operations hop over and back. It reaches the rest of the system only through its Dependencies.
// Events are sent only from its thread, in order, on the event channel.
class WorkerController final : public QObject,
                               public WorkerControllerSource,
                               public std::enable_shared_from_this<WorkerController> {
    Q_OBJECT

public:
    using HandlerLookup = WorkerControllerDependencies::HandlerLookup;
    using HandlerLoader = WorkerControllerDependencies::HandlerLoader;
    using Materialiser = WorkerControllerDependencies::Materialiser;
    using ResourceAggregator = WorkerControllerDependencies::ResourceAggregator;
    using PoolMetricsProvider = WorkerControllerDependencies::PoolMetricsProvider;
    using PerformanceMetadataProvider = WorkerControllerDependencies::PerformanceMetadataProvider;
    using SleepProvider = WorkerControllerDependencies::SleepProvider;
    using BenchmarkUploader = WorkerControllerDependencies::BenchmarkUploader;
    using Dependencies = WorkerControllerDependencies;

    // Builds the controller on a thread of its own. The last owner ends the thread.
    static std::shared_ptr<WorkerController> create(Dependencies dependencies);
    ~WorkerController() override;

    // ---- From any thread; each hops to the controller's thread and back ---------------------------
    std::shared_ptr<WorkerEventChannel> events() const override { return m_events; }
    workerapi::WorkerHTTPClientProtocol& http() const { return *m_http; }
    QCoro::Task<WorkerControllerSnapshot> snapshot() override;
    // Starts the run loop unless it runs; serialised with other starts and stops.
    QCoro::Task<void> start() override;
    QCoro::Task<void> recordModelUnavailable(ModelIdentifier identifier) override;
    void eligibilityChanged() override;
    QCoro::Task<void> recordActiveModelIdentifier(ModelIdentifier identifier);
    // Model names of the active identifiers, sorted, without duplicates or empty names.
    QCoro::Task<QStringList> loadedModelIdentifiers();

    // The text of an error for error events and the snapshot.
    static QString describeStatic(const workerapi::WorkerAPIError& error);
    static QString describeStatic(const AnyError& error);

    // The default model, for claims that name none.
    static ModelIdentifier defaultModelIdentifier();
    // The expected processing seconds of a claim: a third of its window, at least 1; none without one.
    // A generous bound for the watchdog, not an estimate to show.
    static std::optional<double> expectedProcessingSeconds(const workerapi::ShardClaim& claim);
    // The seconds of audio a claim covers; none without a positive, finite window.
    static std::optional<double> audioWindowSeconds(const workerapi::ShardClaim& claim);

    // ==== Shard execution, watchdog, heartbeats, submissions and stopping =============================
    // (This block and its .cpp files belong to the second half of the controller.)
public:
    QCoro::Task<void> stop(WorkerStopReason reason) override;
    QCoro::Task<bool> stopIfIdleForHeadlessUpgrade();
    // Returns once a stop whose failure reports were deferred has finished (at once when none is).
    QCoro::Task<void> awaitDeferredPublicStop();
    // Returns once every attempt the last stop cancelled has ended (at once when none still runs): an
    // attempt that outlived the stop's bound may still be sending its own report.
    QCoro::Task<void> awaitStoppedAttempts();
    // For a quit whose stop ran past the application's bound: ends the controller's thread (waiting at
    // most `bound` for its current step) and keeps the controller for the rest of the process, so
    // nothing it still runs reaches what the application tears down next, and no engine it holds is
    // freed under an inference. Never from the controller's own thread.
    void parkForExit(std::chrono::milliseconds bound);
    QCoro::Task<void> cancelInFlightWorkForPause() override;
    QCoro::Task<void> recordModelLoaded(ModelIdentifier identifier, bool hit, double durationSeconds) override;
    QCoro::Task<void> postIdlePerfSnapshot(workerapi::PerfSnapshotBody body,
                                           std::shared_ptr<workerapi::WorkerHTTPClientProtocol> client);
    BenchmarkUploader benchmarkUploader(std::shared_ptr<workerapi::WorkerHTTPClientProtocol> client);
    static QCoro::Task<workerapi::WorkerPerformanceMetadata>
    defaultPerformanceMetadata(std::optional<qint64> runtimeEffectivePercent);
    // The error's own fail report, else fallbackCode with its description, retryable.
    static FailReason failureReason(const AnyError& error, const QString& fallbackCode);
    static FailReason failureReason(const workerapi::WorkerAPIError& error, const QString& fallbackCode);
    // Whole seconds without a decimal point ("7200"), anything else with three decimals ("12.346").
    static QString formatSeconds(double seconds);

    // What the default performance metadata is made of, read from the settings and the machine.
    struct PerformanceFacts {
        double idleMinutes = 0;
        double awayCpuCeiling = 0;
        double inUseCpuCeiling = 0;
        std::optional<double> secondsSinceLastInput; // none: unknown, counted as in use
        qint64 activeProcessors = 1;
        std::optional<QString> chip;
        std::optional<qint64> memoryGB;
        std::optional<QString> appVersion;
        std::optional<QString> osVersion;
        std::optional<QString> quantization; // none: "q5_0"
    };
    static workerapi::WorkerPerformanceMetadata performanceMetadataFrom(const PerformanceFacts& facts,
                                                                        std::optional<qint64> runtimeEffectivePercent);

    // Settles the race between an attempt's handler and its watchdog; shared with the watchdog task.
    class HandlerCompletionSignal {
    public:
        void markInferenceReported();
        void markReturned();
        bool isInferenceReported() const;
        bool isReturned() const;

    private:
        mutable std::mutex mutex;
        bool inferenceReported = false;
        bool returned = false;
    };

    // Hands a handler's stage timing to the controller's thread; callable from any thread.
    static void deliverStageTiming(std::shared_ptr<WorkerController> self, QString key, ModelHandlerStage stage,
                                   double seconds);
    // The watchdog's budget ran out without the handler returning (watchdog task only).
    QCoro::Task<void> shardWatchdogExpired(QString key, qint64 attemptID, double budget);
    // One heartbeat cycle; false when there was nothing left to keep alive (heartbeat task only).
    QCoro::Task<bool> heartbeatCycle(std::stop_token stop);

private:
    // One lease a stop gives back.
    struct ShutdownFailure {
        QString jobID;
        std::optional<QString> shardID;
        QString message;
        bool operator==(const ShutdownFailure&) const = default;
    };
    // A shard whose result was on the wire when a stop came: reported only when it was not accepted.
    struct DeferredShutdownCandidate {
        WorkerTerminalRequestID id;
        ShutdownFailure failure;
    };
    struct HeartbeatTarget {
        QString jobID;
        std::optional<QString> shardID;
    };
    enum class SwapResult { notNeeded, swapped, unavailable, failed };
    struct SwapOutcome {
        SwapResult result = SwapResult::notNeeded;
        std::optional<AnyError> error; // failed: the loader's error
    };
    // Why an attempt ended without its result accepted.
    using AttemptError = std::variant<AnyError, workerapi::WorkerAPIError, WorkerTerminalRequestAdmissionClosed>;

    // Runs one attempt from handler choice to its terminal request; never fails.
    QCoro::Task<void> handleClaim(workerapi::ShardClaim claim, qint64 attemptID, std::stop_token stop);
    QCoro::Task<SwapOutcome> swapHandlerIfNeeded(ModelIdentifier target, QString key, std::stop_token stop);
    // Builds the bodies and sends the result as the attempt's terminal request; the realtime factor.
    QCoro::Task<std::expected<std::optional<double>, AttemptError>>
    submitResult(WorkerResultInputs inputs, JobResult result, WorkerTerminalRequestID terminalID,
                 std::stop_token stop);
    // routine: the shard's line is debug output (its cause is said once elsewhere, as an audio host's
    // outage is).
    QCoro::Task<void> failBeforeInput(workerapi::ShardClaim claim, WorkerTerminalRequestID terminalID, FailReason reason,
                                      bool routine = false);
    QCoro::Task<void> failAfterInput(workerapi::ShardClaim claim, WorkerTerminalRequestID terminalID, AttemptError error);
    double watchdogBudget(std::optional<double> expectedSeconds) const;
    void armShardWatchdog(const QString& key, qint64 attemptID, std::shared_ptr<HandlerCompletionSignal> completion);
    void disarmShardWatchdog(const QString& key, qint64 attemptID);
    QCoro::Task<void> cancelInFlightWorkForPauseHere();

    ControllerTask makeHeartbeatTask();
    QList<HeartbeatTarget> heartbeatTargetsSnapshot() const;
    QCoro::Task<void> sendHeartbeatBatch(QList<HeartbeatTarget> targets, std::stop_token stop);
    void recordHeartbeatBatch(const workerapi::HeartbeatBatchResponse& answer,
                              const QList<workerapi::HeartbeatBatchShard>& sent);
    QCoro::Task<void> heartbeatIndividually(QList<HeartbeatTarget> targets, std::stop_token stop);
    void emitStageTiming(const QString& shardKey, WorkerControllerStage stage, double seconds);
    void recordModelLoadedHere(const ModelIdentifier& identifier, bool hit, double durationSeconds);

    // Reads the credential gate before a request; on a rejection stops for it and answers false.
    bool passesCredentialCheck();
    void stopForRejectedWorkerCredential();
    // One failure report, bounded in time; ends with the controller.
    QCoro::Task<std::expected<void, workerapi::WorkerAPIError>> sendFail(QString jobID, std::optional<QString> shardID,
                                                                         FailReason reason, bool routine = false);
    // One line for a shard handed back to the coordinator, at info when that was deliberate.
    void logGivenBack(const QString& jobID, const std::optional<QString>& shardID, const FailReason& reason,
                      const std::optional<QString>& sendError, bool routine = false);
    QCoro::Task<bool> submitFailure(QString jobID, std::optional<QString> shardID, FailReason reason);
    QCoro::Task<void> reportFailure(QString jobID, std::optional<QString> shardID, FailReason reason,
                                    bool routine = false);
    // Tells the audio-host policy how a fetch ended, and does what it says: the host's reachability
    // record, the give-back's report (made retryable where the host's word cannot end the shard). True
    // when the give-back that follows is routine: its cause is said elsewhere (the host's outage, the
    // link's refusal).
    bool noteAudioFetch(const workerapi::ShardClaim& claim, const std::expected<ClaimedJob, AnyError>& fetched,
                        const QDateTime& sentAt, Clock::MonotonicTime sentMonotonic, std::stop_token stop,
                        FailReason& reason);
    // A result the coordinator refused because it no longer holds the claim: said once, at info.
    static bool claimIsGone(const workerapi::WorkerAPIError& error);
    QCoro::Task<void> submitWorkerShutdownFailures(QList<ShutdownFailure> failures);
    static QCoro::Task<std::expected<void, workerapi::WorkerAPIError>>
    uploadBenchmark(std::weak_ptr<WorkerController> weak, std::shared_ptr<workerapi::WorkerHTTPClientProtocol> client,
                    workerapi::BenchmarkReportBody body);
    QCoro::Task<std::expected<void, workerapi::WorkerAPIError>>
    submitBenchmarkHere(workerapi::BenchmarkReportBody body, std::shared_ptr<workerapi::WorkerHTTPClientProtocol> client);

    QCoro::Task<void> stopHere(WorkerStopReason reason);
    // At a stop: waits, within quitAttemptWaitSeconds, until every attempt it cancelled has ended (its
    // own report or its discarded result made) or has its result on the wire.
    QCoro::Task<void> waitForAttemptsBeforeStop();
    bool attemptsReadyForStop() const;
    void wakeQuitWait();
    // The report of an attempt that fails: a stopped one's when a quit cancelled it while it ran.
    FailReason stoppedReasonOr(const WorkerTerminalRequestID& id, FailReason reason);
    static QCoro::Task<void> runDeferredPublicStop(std::weak_ptr<WorkerController> weak,
                                                   std::shared_ptr<WorkerCredentialLifecycleGate> gate,
                                                   WorkerStopReason reason, QList<ShutdownFailure> failures,
                                                   QList<DeferredShutdownCandidate> candidates);
    QCoro::Task<void> finishDeferredPublicStop(WorkerStopReason reason, QList<ShutdownFailure> failures,
                                               bool credentialRejected);
    QCoro::Task<bool> stopIfIdleForHeadlessUpgradeHere();
    // ==== End of the second half's block =============================================================

private:
    // One running shard attempt.
    struct InFlightShard {
        QString key;
        qint64 attemptID = 0;
        QString jobID;
        std::optional<QString> shardID;
        QString jobType;
        QDateTime startedAt;
        Clock::MonotonicTime startedAtMonotonic;
        std::optional<double> expectedSeconds;
        ModelIdentifier modelIdentifier;
        ControllerTask handlerTask;
        std::optional<ControllerTask> watchdogTask;
        bool holdsSleepAssertion = true;
        // The handler has returned: the attempt holds no engine slot and no working set, and only waits
        // for its resource record and its terminal request.
        bool settling = false;
        // Set when the watchdog is armed; tells a returned handler apart before the attempt settles.
        std::shared_ptr<HandlerCompletionSignal> completion;
        // "host:port" of the host its audio comes from.
        QString audioHost;
        std::optional<double> audioSeconds;
        // Its finished result was not accepted at the first send and is kept for the next one.
        bool resultKept = false;

        WorkerTerminalRequestID terminalRequestID() const { return {key, attemptID}; }
        // Its handler is done: a pause or a stop lets it make its own terminal report (its transcript,
        // or its own failure) rather than give finished work back.
        bool handlerReturned() const { return settling || (completion && completion->isReturned()); }
    };

    // Held by start and stop, one at a time; released when the last copy goes.
    using LifecycleTurn = std::shared_ptr<void>;

    explicit WorkerController(Dependencies dependencies);

    // ---- Plumbing ----------------------------------------------------------------------------------
    // Starts body on the controller's thread after the current step (never inside the caller). With
    // holdController the task keeps the controller alive until it ends.
    ControllerTask spawnTask(std::function<QCoro::Task<void>(std::stop_token)> body, bool holdController = true);
    // Runs fn on the controller's thread; the caller resumes on its own thread. The controller is held
    // for the call.
    QCoro::Task<void> onControllerThread(std::function<QCoro::Task<void>()> fn);
    template <typename T>
    QCoro::Task<T> onControllerThread(std::function<QCoro::Task<T>()> fn, T fallback);
    QCoro::Task<LifecycleTurn> takeLifecycleTurn();
    void emitEvent(WorkerControllerEvent event);
    QCoro::Task<bool> sleepFor(double seconds, std::stop_token stop);
    std::stop_token lifetimeToken() const { return m_lifetime.get_token(); }

    // ---- Start, run loop and polling ---------------------------------------------------------------
    QCoro::Task<void> startHere();
    // ---- Kept results ------------------------------------------------------------------------------
    // Kept results waiting for their next attempt try at once: the worker side answers again.
    void wakeKeptResults();
    // True while the worker side's record has requests failing with no answer since.
    bool workerSideIsOut() const;
    // Writes a finished result the coordinator did not hear to the kept-results file; false when there
    // is none, its claim has run out, or the file cannot be written.
    bool keepResultOnDisk(const QString& jobID, const std::optional<QString>& shardID, const QJsonObject& body,
                          const std::optional<QDateTime>& heldUntil);
    // The run loop, once the results a quit kept have had a first try (or after a bounded wait).
    QCoro::Task<void> sendKeptResultsThenRun(std::stop_token stop);
    // One try at each result a quit kept, while its claim lives, several at once; each leaves the file once
    // decided. requestStop ends a submission on the wire.
    enum class KeptPass { done, undecided, ended };
    QCoro::Task<KeptPass> sendKeptResultsPass(std::stop_token stop, std::stop_token requestStop);
    struct KeptSending;
    // One of the pass's senders: takes the next result until none is left.
    QCoro::Task<void> sendKeptResults(std::shared_ptr<KeptSending> sending, std::stop_token stop,
                                      std::stop_token requestStop);
    // Takes the decided results out of the file.
    void forgetKeptResults(KeptSending& sending);
    // A first try at each, told through firstTries, then those left undecided again with growing waits.
    QCoro::Task<void> sendResultsKeptOnDisk(std::stop_token stop, std::stop_source firstTries);
    // Copies of unreadable kept-results files set aside more than a week ago are removed.
    void removeOldSetAsideKeptResults();
    QCoro::Task<void> runLoop(std::stop_token stop);
    // While the audio decoder does not work: waits for its next try, then tries it.
    QCoro::Task<void> waitForDecoder(std::stop_token stop);
    void finishRunLoop();
    // The free-space failure of the disk gate, if any.
    std::optional<QString> diskGateFailure();
    bool strategyAdmissionModeIsObserve() const;
    // A claim taken from a poll that is given back unfetched: its audio host is waited out, or its
    // link was refused lately.
    struct DeclinedClaim {
        QString jobID;
        std::optional<QString> shardID;
        FailReason reason;
    };
    // What follows a poll outcome: the claims to give back, then the pause before the next pass (none:
    // at once).
    struct OutcomeStep {
        std::optional<double> pause;
        QList<DeclinedClaim> declined;
    };
    OutcomeStep handlePollOutcome(const workerapi::PollBatchOutcome& outcome, double pollRttMs, bool passEligible,
                                  qint64 requestedCapacity, qint64& emptyPollCount);
    QCoro::Task<void> reportClaimsAfterStop(QList<workerapi::ShardClaim> claims);
    // Why a claim is not to be fetched now (its audio host is waited out, or its link was refused
    // lately), and for how many seconds more; none: it may be.
    std::optional<std::pair<FailReason, double>> fetchHold(const workerapi::ShardClaim& claim) const;
    QCoro::Task<void> giveBackDeclined(QList<DeclinedClaim> claims);

    qint64 inFlightCount() const { return qint64(m_inFlight.size()); }
    // Attempts that still hold an engine slot (started, handler not yet returned).
    qint64 workingShardCount() const;
    // How many more shards may be held beside the running ones under a limit: settling attempts take
    // no slot, up to maxSettlingShards of them.
    qint64 shardRoom(qint64 limit) const;
    // An attempt's handler returned: its slot goes to the next claim.
    void markSettling(const QString& key, qint64 attemptID);
    // The wait before the loop looks again (the recheck interval, else `seconds`); it ends early when a
    // lease frees, a shard settles or eligibility changes.
    QCoro::Task<void> recheckWait(std::stop_token stop, std::optional<double> seconds = std::nullopt);
    void wakeRunLoop();
    qint64 resolvedMaxShardsInFlight() const;
    double stagedWorkSeconds() const;
    void recordSuggestedMaxShards(std::optional<qint64> suggested);
    void snapshotAdmissionModeAtMemoryDecision();
    std::optional<QString> admissionModeForAdmittedShard(const QString& key) const;
    qint64 resolvedReserveShardCeiling() const;
    qint64 leaseCapacityToRequest(bool urgentOnly) const;
    void mergeStrategySuggestion(const std::optional<workerapi::CoordinatorStrategySuggestion>& suggestion);
    void emitModelRecommendationIfChanged(const workerapi::ModelRecommendation& recommendation);

    // ---- Lease reserve and prefetch ----------------------------------------------------------------
    void enqueueReserved(const workerapi::ShardClaim& claim, std::optional<double> claimingPollRttMs);
    void pumpReserveQueueIntoProcessing();
    void recordLeaseStarvation();
    void prefetchNextReservedAudioIfNeeded();
    void storePrefetchedJob(const QString& key, const ClaimedJob& job);
    void releasePrefetchedAudio();
    void clearPrefetchBookkeeping(const QString& key);
    static void deleteStagedFile(const QString& path);

    // ---- Dispatch ------------------------------------------------------------------------------------
    bool canStartClaimNow(const ModelIdentifier& model) const;
    // False when the claim was not started (not running, rejected, or its key already runs).
    bool startClaim(const workerapi::ShardClaim& claim, const QString& key, const ModelIdentifier& modelIdentifier);
    // The handler task of one attempt: runs it, then ends it.
    QCoro::Task<void> runAttempt(workerapi::ShardClaim claim, qint64 attemptID, QString key, std::stop_token stop);
    void queuePendingClaim(const workerapi::ShardClaim& claim, const QString& key);
    void drainPendingClaims();
    QCoro::Task<void> removeInFlight(QString key, qint64 attemptID, bool clearTerminalSubmission);
    bool isKeyHeld(const QString& key) const;
    void releaseSleepAssertion(InFlightShard& entry);

    // ---- Snapshot and models -------------------------------------------------------------------------
    QCoro::Task<WorkerControllerSnapshot> snapshotHere();
    void recordActiveModelIdentifierHere(const ModelIdentifier& identifier);
    // Tells the shared in-use set which models this controller has active.
    void publishActiveModelIdentifiers();
    QStringList loadedModelIdentifiersHere() const;

    friend struct WorkerControllerTestProbe;

    // ---- Collaborators (never replaced) --------------------------------------------------------------
    const std::shared_ptr<workerapi::WorkerHTTPClientProtocol> m_http;
    const std::function<workerapi::WorkerCapabilities()> m_capabilities;
    const HandlerLookup m_handlerLookup;
    const Materialiser m_materialiser;
    const std::function<bool()> m_isEligible;
    const std::function<bool()> m_canClaimUrgent;
    const std::function<QString()> m_whyIneligible;
    const std::optional<MemoryAdmissionGate> m_memoryGate;
    const std::optional<SystemAdmissionGate> m_systemAdmissionGate;
    const std::shared_ptr<workerapi::StrategySuggestionHolder> m_strategyHolder;
    const WorkerControllerConfig m_config;
    const std::shared_ptr<workerapi::CoordinatorReachability> m_reachability;
    const std::shared_ptr<workerapi::CoordinatorReachability> m_audioHostReachability;
    const std::function<std::optional<qint64>()> m_shardsInFlightSetting;
    Clock* const m_clock;
    SleepProvider m_sleepProvider;
    std::optional<QString> m_buildIdentity;
    const QString m_stagingSweepDirectory;
    const QString m_keptResultsFile;
    engines::DecoderHealth* const m_decoderHealth;
    const ResourceAggregator m_resourceAggregator;
    PoolMetricsProvider m_poolMetricsProvider;
    const std::function<std::optional<qint64>()> m_runtimeEffectivePercentProvider;
    PerformanceMetadataProvider m_performanceMetadataProvider;
    const HandlerLoader m_handlerLoader;
    UserDefaults* const m_defaults;
    SleepAssertionGate* const m_sleepAssertion;
    const QString m_modelRootDirectory;
    const std::function<std::optional<quint64>(const QString&)> m_freeSpaceProbe;
    // Shares the set's state: the controller may be destroyed after the set it was given.
    ModelsInUse::Owner m_modelsInUse;

    // ---- State (the controller's thread only) --------------------------------------------------------
    std::optional<ControllerTask> m_runLoopTask;
    // Set while the run loop waits to look again.
    std::optional<std::stop_source> m_recheckWake;
    // Ends the waits of results kept for a later attempt: the worker side answers again after failing.
    std::stop_source m_keptResultWake;
    // Sends the results a quit of an earlier run kept; a stop ends it.
    std::optional<ControllerTask> m_keptResultsTask;
    // The shards whose kept result is not decided yet: held, so that a poll does not take their work again.
    QSet<QString> m_keptResultKeys;
    // Kept results on the wire now (by job and shard): a later pass leaves them to the one that sent them.
    QSet<QString> m_keptResultsSending;
    // Attempts whose finished result a quit kept on disk: neither given back nor accepted.
    QSet<WorkerTerminalRequestID> m_resultsKeptOnDisk;
    // What is done about the hosts that serve shard audio.
    AudioHostPolicy m_audioHosts;
    // Set while a quit waits for its attempts; woken when one lets go of its engine, posts or ends.
    std::optional<std::stop_source> m_quitWaitWake;
    std::optional<QString> m_currentJobID;
    std::optional<QString> m_currentShardID;
    std::optional<QDateTime> m_currentShardStartedAt;
    std::optional<double> m_currentShardExpectedSeconds;
    ShardStateTable m_shardStates;
    std::optional<ShardCacheObservation> m_pendingCacheLoadObservation;
    QSet<ModelIdentifier> m_activeModelIdentifiers;
    WorkerSubmitRTTState m_submitRTTState;
    std::optional<QDateTime> m_lastHeartbeatAt;
    std::optional<QString> m_lastErrorDescription;
    bool m_isRunning = false;
    std::optional<QString> m_credentialFingerprint;
    std::shared_ptr<WorkerCredentialLifecycleGate> m_credentialLifecycle;
    bool m_credentialRejectedAtStart = false;
    std::optional<WorkerStopReason> m_terminalStopReason;
    bool m_didEmitStoppedEvent = false;
    std::optional<ControllerTask> m_deferredPublicStopTask;
    bool m_deferredPublicStopPending = false;
    std::function<QCoro::Task<void>()> m_terminalResultAdmissionBarrier; // the application never sets it
    std::map<QString, InFlightShard> m_inFlight; // by shard key
    qint64 m_nextShardAttemptID = 0;
    std::optional<ControllerTask> m_heartbeatTask;
    std::map<QString, workerapi::ShardClaim> m_pendingClaims;
    QList<QString> m_pendingClaimOrder;
    std::deque<workerapi::ShardClaim> m_reserveQueue; // oldest first
    QSet<QString> m_reserveKeys;
    std::map<QString, ClaimedJob> m_prefetchedJobs;
    QSet<QString> m_prefetchInFlightKeys;
    std::map<QString, ControllerTask> m_prefetchTasks;
    bool m_reserveDrainedAwaitingRefill = false;
    bool m_leaseStarvedSinceLastSubmit = false;
    qint64 m_leaseStarvedCount = 0;
    std::optional<qint64> m_lastSuggestedMaxShards;
    qint64 m_pollsWithoutSuggestedMaxShards = 0;
    std::optional<workerapi::CoordinatorStrategySuggestion> m_lastStrategySuggestion;
    std::optional<QString> m_lastModelRecommendationEtag;
    qint64 m_memoryGateObservedHoldCount = 0;
    std::optional<QString> m_admissionModeAtMemoryDecision;
    QSet<WorkerTerminalRequestID> m_terminallySubmittedShardAttempts;
    // Attempts a quit cancelled while their engine ran, during its wait: one that still returns its
    // transcript submits it, one that fails is reported as stopped.
    QSet<WorkerTerminalRequestID> m_quitCancelledAttempts;
    // Set by a stop for a quit until the next start: a result still kept then goes to disk.
    bool m_quitting = false;
    // The result route answered without the coordinator's word; said once until a result is accepted.
    bool m_resultRouteWarned = false;
    // The handler tasks a stop cancelled that had not ended when it finished.
    QList<ControllerTask> m_attemptsOutlivingStop;

    // Start and stop take turns.
    bool m_lifecycleBusy = false;
    std::deque<std::shared_ptr<QPromise<void>>> m_lifecycleWaiters;
    // Stopped when the controller goes; requests that must outlive a cancelled task use it.
    std::stop_source m_lifetime;

    const std::shared_ptr<WorkerEventChannel> m_events;
};

template <typename T>
QCoro::Task<T> WorkerController::onControllerThread(std::function<QCoro::Task<T>()> fn, T fallback)
{
    auto self = shared_from_this();
    auto result = co_await engines::awaitFuture(engines::startOn(this, [self, fn = std::move(fn)]() { return fn(); }));
    if (!result)
        co_return fallback;
    co_return std::move(*result);
}

} // namespace mirvo::worker
