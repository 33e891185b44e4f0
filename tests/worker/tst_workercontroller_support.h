/*
 * Lets a test drive a WorkerController one step at a time and read its private state. Harness
 * builds the controller from fakes it owns; the test changes an atomic or moves the clock, and the
 * probe lambdas given to the controller pick that up. WorkerControllerTestProbe runs its steps on
 * the controller's thread, and several of them cancel the in-flight handler tasks before the step
 * ends, so attempts stay where the test put them. The free functions build models, claims and poll
 * outcomes as input. Two threads meet here: m_mutex guards the recorded waits, the handlers and
 * the materialiser gate, while collected events belong to the thread that drains them.
 */
#pragma once

// A worker controller on its own thread with every collaborator replaced: the fake worker API client,
// a manual clock, switchable eligibility and admission probes, an in-memory settings store, a sleep
// gate that holds nothing, and a materialiser that stages real files in a temporary folder.

#include "FakeWorkerHTTPClient.h"
#include "ManualClock.h"

#include "config/UserDefaults.h"
#include "platform/IdleSleepInhibitor.h"
#include "sensing/SleepAssertionGate.h"
#include "worker/WorkerController.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>

namespace mirvo::worker {

// Reaches into the controller on its own thread; every call blocks until it has run there.
struct WorkerControllerTestProbe {
    using Controller = WorkerController;

    // Must not be called from the controller's own thread: a blocking queued call to the thread it
    // is made on deadlocks. Because the caller blocks until fn has run, the lambdas below may
    // capture its locals by reference.
    template <typename Fn>
    static auto onThread(Controller& c, Fn fn) -> decltype(fn())
    {
        using R = decltype(fn());
        // A void result needs its own branch, since std::optional<void> does not compile.
        if constexpr (std::is_void_v<R>) {
            QMetaObject::invokeMethod(&c, fn, Qt::BlockingQueuedConnection);
        } else {
            // Filled on the controller's thread and read here only after the blocking call has
            // returned. The optional also spares R from needing a default constructor.
            std::optional<R> result;
            QMetaObject::invokeMethod(&c, [&] { result.emplace(fn()); }, Qt::BlockingQueuedConnection);
            return std::move(*result);
        }
    }

    // Attempts started in the same step stay "running": their handler tasks are cancelled before they
    // begin, so an attempt ends only when a test removes it.
    static void holdAttempts(Controller& c)
    {
        // Has to run in the same step as the call that may have started attempts; once control is
        // back in the event loop, a handler could begin. It goes over every entry because one step
        // can start more than one attempt.
        for (auto& [key, entry] : c.m_inFlight)
            entry.handlerTask.cancel();
    }
    // Sets the flag alone. Neither start() nor stop() runs, so a test can call single steps of the
    // controller without its loop.
    static void setRunning(Controller& c, bool running)
    {
        onThread(c, [&] { c.m_isRunning = running; });
    }
    static bool startClaim(Controller& c, const workerapi::ShardClaim& claim)
    {
        return onThread(c, [&] {
            // A claim that names no model gets the default one, the same fallback that
            // Harness::materialise uses, so attempt and staged job agree on the model.
            const bool started = c.startClaim(claim, claim.key(),
                                              claim.modelIdentifier.value_or(Controller::defaultModelIdentifier()));
            holdAttempts(c);
            return started;
        });
    }
    static void handleOutcome(Controller& c, const workerapi::PollBatchOutcome& outcome, bool eligible,
                              qint64 capacity = 1, double rttMs = 10)
    {
        onThread(c, [&] {
            // Starts at 0 on each call and is dropped afterwards, so a row of empty polls cannot
            // be built up by calling this repeatedly.
            qint64 emptyPolls = 0;
            c.handlePollOutcome(outcome, rttMs, eligible, capacity, emptyPolls);
            holdAttempts(c);
        });
    }
    // Without attemptID the attempt now running under the key is ended. An explicit id lets a test
    // report the end of an attempt that a later one has replaced: with attempt 7 in flight,
    // passing 6 hands 6 to the controller, and passing nothing hands it 7.
    static void endAttempt(Controller& c, const QString& key, std::optional<qint64> attemptID = std::nullopt)
    {
        onThread(c, [&] {
            const auto found = c.m_inFlight.find(key);
            // A key that is not in flight yields -1, and removeInFlight is still called, so the
            // case of an unknown key can be tested too.
            const qint64 id = attemptID.value_or(found == c.m_inFlight.end() ? -1 : found->second.attemptID);
            // removeInFlight does not suspend: it runs to its end here.
            c.removeInFlight(key, id, true);
            // The removal may free a slot and let waiting claims start in this same step; those
            // have to be held as well.
            holdAttempts(c);
        });
    }
    // The attempt's handler returned: it settles (resource record, submission) without a slot.
    static void settle(Controller& c, const QString& key)
    {
        onThread(c, [&] {
            const auto found = c.m_inFlight.find(key);
            // A key that is not in flight is left alone, and the caller is not told.
            if (found != c.m_inFlight.end())
                c.markSettling(key, found->second.attemptID);
            holdAttempts(c);
        });
    }
    static std::optional<qint64> attemptID(Controller& c, const QString& key)
    {
        return onThread(c, [&]() -> std::optional<qint64> {
            const auto found = c.m_inFlight.find(key);
            return found == c.m_inFlight.end() ? std::nullopt : std::optional<qint64>(found->second.attemptID);
        });
    }
    static void pump(Controller& c)
    {
        onThread(c, [&] {
            c.pumpReserveQueueIntoProcessing();
            holdAttempts(c);
        });
    }
    static void prefetch(Controller& c)
    {
        onThread(c, [&] { c.prefetchNextReservedAudioIfNeeded(); });
    }
    static void releasePrefetchedAudio(Controller& c)
    {
        onThread(c, [&] { c.releasePrefetchedAudio(); });
    }

    // The keys come in the container's own order, which need not be the order in which the
    // attempts started; use startOrder for that.
    static QStringList inFlightKeys(Controller& c)
    {
        return onThread(c, [&] {
            QStringList keys;
            for (const auto& [key, entry] : c.m_inFlight)
                keys.append(key);
            return keys;
        });
    }
    // In start order.
    static QStringList startOrder(Controller& c)
    {
        return onThread(c, [&] {
            std::vector<const Controller::InFlightShard*> entries;
            for (const auto& [key, entry] : c.m_inFlight)
                entries.push_back(&entry);
            // Relies on attempt ids rising with each start: shard b with id 1 and shard a with id
            // 2 give b, a. The pointers into m_inFlight are good only within this step, so the
            // keys are copied out before it ends.
            std::sort(entries.begin(), entries.end(),
                      [](const auto* a, const auto* b) { return a->attemptID < b->attemptID; });
            QStringList keys;
            for (const auto* entry : entries)
                keys.append(entry->key);
            return keys;
        });
    }
    static QStringList pendingOrder(Controller& c)
    {
        return onThread(c, [&] { return QStringList(c.m_pendingClaimOrder); });
    }
    static QStringList reserveOrder(Controller& c)
    {
        return onThread(c, [&] {
            QStringList keys;
            for (const auto& claim : c.m_reserveQueue)
                keys.append(claim.key());
            return keys;
        });
    }
    static QStringList prefetchedKeys(Controller& c)
    {
        return onThread(c, [&] {
            QStringList keys;
            for (const auto& [key, job] : c.m_prefetchedJobs)
                keys.append(key);
            return keys;
        });
    }
    static QString prefetchedPath(Controller& c, const QString& key)
    {
        // An empty string means that no prefetched job is held for the key.
        return onThread(c, [&] {
            const auto found = c.m_prefetchedJobs.find(key);
            return found == c.m_prefetchedJobs.end() ? QString() : found->second.inputPath();
        });
    }
    static qsizetype prefetchesRunning(Controller& c)
    {
        // Adds the sizes of two containers, so a prefetch present in both counts twice. Only zero
        // reads plainly: nothing is left in either.
        return onThread(c, [&] { return qsizetype(c.m_prefetchTasks.size() + c.m_prefetchInFlightKeys.size()); });
    }
    static std::optional<ShardState> shardState(Controller& c, const QString& key)
    {
        return onThread(c, [&] { return c.m_shardStates.copy(key); });
    }
    static void setStageDone(Controller& c, const QString& key, WorkerControllerStage stage)
    {
        onThread(c, [&] { c.m_shardStates.addStageTiming(key, stage, 0.5); });
    }
    static void setAudioReady(Controller& c, const QString& key)
    {
        onThread(c, [&] { c.m_shardStates.setAudioReady(key); });
    }
    static bool hasHeartbeatTask(Controller& c)
    {
        return onThread(c, [&] { return c.m_heartbeatTask.has_value(); });
    }
    static std::optional<QString> currentShardID(Controller& c)
    {
        return onThread(c, [&] { return c.m_currentShardID; });
    }
    static qint64 resolvedMax(Controller& c)
    {
        return onThread(c, [&] { return c.resolvedMaxShardsInFlight(); });
    }
    static qint64 leaseCapacity(Controller& c, bool urgentOnly)
    {
        return onThread(c, [&] { return c.leaseCapacityToRequest(urgentOnly); });
    }
    static void setSuggestedMax(Controller& c, std::optional<qint64> value)
    {
        onThread(c, [&] { c.m_lastSuggestedMaxShards = value; });
    }
    static qint64 observedHoldCount(Controller& c)
    {
        return onThread(c, [&] { return c.m_memoryGateObservedHoldCount; });
    }
    static qint64 leaseStarvedCount(Controller& c)
    {
        return onThread(c, [&] { return c.m_leaseStarvedCount; });
    }
    // Runs `first` on the controller's thread and, in the same step, marks the worker as stopping, as a
    // stop does before its first suspension.
    static void beginStopAfter(Controller& c, const std::function<void()>& first)
    {
        // The callback already runs on the controller's thread, so it must not use this probe's
        // blocking methods, which would deadlock there. Sharing one step with the flag change
        // keeps other queued work of that thread from running between the two.
        onThread(c, [&] {
            first();
            c.m_isRunning = false;
        });
    }
    // The performance metadata the controller would put into a result, asked for on its thread.
    static QCoro::Task<workerapi::WorkerPerformanceMetadata> performanceMetadata(Controller& c)
    {
        // Does not block, unlike the onThread calls: the caller has to await the task, and the
        // controller must outlive it because the lambda holds a reference to it.
        return c.onControllerThread<workerapi::WorkerPerformanceMetadata>(
            [&c] { return c.m_performanceMetadataProvider(); }, {});
    }
    // A result submission of the given attempt is on the wire, then ends.
    static void beginTerminalRequest(Controller& c, const WorkerTerminalRequestID& id)
    {
        onThread(c, [&] { c.m_credentialLifecycle->beginTerminalRequest(id); });
    }
    static void finishTerminalRequest(Controller& c, const WorkerTerminalRequestID& id,
                                      WorkerTerminalRequestOutcome outcome)
    {
        onThread(c, [&] { c.m_credentialLifecycle->finishTerminalRequest(id, outcome); });
    }
    // The coordinator rejects the credential for good in answer to a result submission.
    static void rejectCredential(Controller& c)
    {
        // Begin and finish carry the same id and share one step, so nothing else queued on that
        // thread can come between them.
        onThread(c, [&] {
            const WorkerTerminalRequestID id{QStringLiteral("rejected"), -1};
            c.m_credentialLifecycle->beginTerminalRequest(id);
            c.m_credentialLifecycle->finishTerminalRequest(id, WorkerTerminalRequestOutcome::credentialRejected);
        });
    }
    static void emitEvents(Controller& c, const QList<WorkerControllerEvent>& events)
    {
        // One step for the whole list: the events go out in list order, with no other queued work
        // of the controller's thread in between.
        onThread(c, [&] {
            for (const auto& event : events)
                c.emitEvent(event);
        });
    }
};

} // namespace mirvo::worker

namespace mirvo::worker::test {

using mirvo::test::FakeWorkerHTTPClient;
using mirvo::test::ManualClock;
using namespace std::chrono_literals;

// The last field is fixed, so two of these models differ only by name, and from a parakeetModel
// also by backend.
inline ModelIdentifier whisperModel(const QString& name = QStringLiteral("whisper-a"))
{
    return ModelIdentifier{QString(whisperBackendIdentifier), name, QStringLiteral("1")};
}
inline ModelIdentifier parakeetModel(const QString& name = QStringLiteral("parakeet-a"))
{
    return ModelIdentifier{QString(parakeetBackendIdentifier), name, QStringLiteral("1")};
}

// Each shard gets a job of its own: claim("a") has shard a and job job-a. The optional arguments
// are passed on as they are, so a claim without them names no model and no start or end.
inline workerapi::ShardClaim claim(const QString& shardID, std::optional<ModelIdentifier> model = std::nullopt,
                                   std::optional<double> start = std::nullopt, std::optional<double> end = std::nullopt)
{
    workerapi::ShardClaim c;
    c.jobID = QStringLiteral("job-") + shardID;
    c.jobType = QStringLiteral("transcribe");
    // Harness::materialise does not read this link, so nothing has to listen there.
    c.audioURL = QStringLiteral("http://127.0.0.1:9/audio.wav");
    c.shardID = shardID;
    c.startSeconds = start;
    c.endSeconds = end;
    c.modelIdentifier = std::move(model);
    return c;
}

inline workerapi::PollBatchOutcome outcome(QList<workerapi::ShardClaim> items)
{
    workerapi::PollBatchOutcome o;
    o.items = std::move(items);
    return o;
}

// A handler that is only ever looked up, never run by these tests.
class StubHandler final : public ModelHandler {
public:
    explicit StubHandler(ModelIdentifier identifier) { m_type.identifier = std::move(identifier); }
    const ModelHandlerType& type() const override { return m_type; }
    QString activeImplName() const override { return QStringLiteral("stub"); }
    std::optional<QString> installedVersion() const override { return std::nullopt; }

protected:
    QCoro::Task<std::expected<JobResult, AnyError>> handleJob(ClaimedJob, StageObserver, std::stop_token) override
    {
        // Should an attempt run after all, it ends with an error and cannot pass for a finished
        // transcription.
        co_return std::unexpected(AnyError::fromMessage(QStringLiteral("stub handler")));
    }

private:
    ModelHandlerType m_type;
};

// Shortened intervals; the heartbeat interval is set apart so its waits can be told from the loop's.
inline WorkerControllerConfig testConfig()
{
    WorkerControllerConfig config;
    config.pollInterval = 30;
    // Harness::sleep recognises heartbeat waits by this exact value. The length also keeps them
    // asleep while a test passes loop waits: ten waits of 30 move the clock by only 300 seconds.
    config.heartbeatInterval = 100000;
    // Equal to the fast repoll interval below, so in waits() these two kinds of wait cannot be
    // told apart by length.
    config.eligibilityRecheckInterval = 5;
    config.fastRepollInterval = 5;
    config.fastRepollEmptyPollCount = 3;
    config.minimumFreeDiskBytes = 1024;
    return config;
}

class Harness {
public:
    // The adjust callback runs once all defaults are in place and before the controller is
    // created, so it can replace any dependency. Later changes reach the controller only through
    // the atomics and the fakes.
    explicit Harness(WorkerControllerConfig config = testConfig(),
                     const std::function<void(WorkerController::Dependencies&)>& adjust = {})
        : http(std::make_shared<FakeWorkerHTTPClient>())
        , holder(std::make_shared<workerapi::StrategySuggestionHolder>())
        , defaults(UserDefaults::inMemory())
        , sleepGate(std::make_shared<NoopIdleSleepInhibitor>())
    {
        QDir().mkpath(modelRoot());
        WorkerController::Dependencies d;
        d.http = http;
        d.capabilities = [] { return workerapi::WorkerCapabilities{}; };
        d.handlerLookup = [this](const ModelIdentifier& id) -> std::shared_ptr<ModelHandler> {
            std::lock_guard lock(m_mutex);
            // A model that was not given to loadHandler yields a null pointer. The lock is needed
            // because a test may load handlers while the controller looks one up.
            return m_handlers.value(id);
        };
        d.materialiser = [this](workerapi::ShardClaim c, std::stop_token stop) { return materialise(std::move(c), stop); };
        d.isEligible = [this] { return eligible.load(); };
        d.canClaimUrgent = [this] { return canClaimUrgent.load(); };
        d.memoryGate = MemoryAdmissionGate(MemoryAdmissionProbes{
            [this]() -> std::optional<double> {
                // Storing NaN in usedGB stands for a probe that has no reading, which differs from
                // a reading of 0.
                const double used = usedGB.load();
                return std::isnan(used) ? std::nullopt : std::optional<double>(used);
            },
            [] { return 16.0; }, [] { return MemoryBudget{1, 1, 0, 0}; }});
        d.systemAdmissionGate = SystemAdmissionGate(SystemAdmissionProbes{
            [this] { return thermal.load(); }, [this] { return lowPower.load(); }});
        d.strategyHolder = holder;
        d.config = config;
        d.sleepProvider = [this](double seconds, std::stop_token stop) { return sleep(seconds, std::move(stop)); };
        // A raw pointer to a member, as are defaults and sleepGate below, so the controller must
        // be gone before the harness's members are.
        d.clock = &clock;
        d.buildIdentity = QStringLiteral("1.0+1");
        d.stagingSweepDirectory = staging.path();
        d.defaults = defaults.get();
        d.sleepAssertion = &sleepGate;
        d.modelRootDirectory = modelRoot();
        d.freeSpaceProbe = [this](const QString&) -> std::optional<quint64> { return freeBytes.load(); };
        if (adjust)
            adjust(d);
        controller = WorkerController::create(std::move(d));
    }

    ~Harness()
    {
        // Comes before the stop: a held materialise call ignores its stop token, so without this
        // release it would never end, and a stop waiting for it could hang.
        releaseMaterialiser();
        if (controller)
            QCoro::waitFor(controller->stop(WorkerStopReason::manual));
        // Members are destroyed in reverse order, so m_mutex, m_handlers and m_gate, declared
        // after controller, would go first while its callbacks still refer to them. Resetting here
        // drops this reference while they are alive.
        controller.reset();
    }

    WorkerController& c() { return *controller; }
    QString modelRoot() const { return staging.path() + QStringLiteral("/models"); }

    void loadHandler(const ModelIdentifier& id)
    {
        // Loading the same identifier again replaces its handler.
        std::lock_guard lock(m_mutex);
        m_handlers.insert(id, std::make_shared<StubHandler>(id));
    }

    // ---- Waits of the loop (heartbeat waits left out) ----------------------------------------------
    QList<double> waits() const
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }
    // Waits until the loop has asked for its n-th wait, then lets that wait end.
    bool passWait(int n)
    {
        // Counts from 1, and recorded waits are not removed, so a test passes 1, 2, 3 in turn. The
        // limit is 30 seconds of real time; on a time-out the clock has not moved.
        if (!QTest::qWaitFor([&] { return waits().size() >= n; }, 30000))
            return false;
        const double seconds = waits().at(n - 1);
        // Moves the clock by the full length of that wait: a recorded 30 becomes 30000 ms. Other
        // sleepers that fall due within that span wake as well.
        clock.advance(Milliseconds(qint64(seconds * 1000)));
        return true;
    }

    // ---- Events ------------------------------------------------------------------------------------
    QList<WorkerControllerEvent> drainEvents()
    {
        // New events are added to those drained earlier and the whole list is returned, so
        // eventNames and eventsOf can be called repeatedly, in any order, without losing events to
        // each other.
        while (auto event = controller->events()->tryReceive())
            m_events.append(*event);
        return m_events;
    }
    QStringList eventNames()
    {
        QStringList names;
        for (const auto& event : drainEvents())
            names.append(event.name());
        return names;
    }
    template <typename Case>
    QList<Case> eventsOf()
    {
        QList<Case> found;
        for (const auto& event : drainEvents()) {
            // Null for an event of another kind, which is skipped; the matches keep the order in
            // which they were received.
            if (const Case* value = event.template as<Case>())
                found.append(*value);
        }
        return found;
    }

    // ---- Materialiser ------------------------------------------------------------------------------
    void holdMaterialiser()
    {
        // Holds the materialise calls that reach the gate check from now on; one that is already
        // past it goes on.
        std::lock_guard lock(m_mutex);
        m_gate = std::make_shared<QPromise<void>>();
        m_gate->start();
    }
    void releaseMaterialiser()
    {
        std::shared_ptr<QPromise<void>> gate;
        {
            // The gate is taken out under the lock but finished outside it, since finishing may
            // resume waiting code and m_mutex is not recursive. Taking it out also lets later
            // calls pass straight through and makes a second release do nothing.
            std::lock_guard lock(m_mutex);
            gate = std::move(m_gate);
        }
        if (gate)
            gate->finish();
    }
    int materialiseCalls() const { return m_materialiseCalls.load(); }
    QStringList stagedFiles() const
    {
        // Only files directly in the folder that carry the prefix materialise gives them; the
        // models folder beside them is not listed.
        return QDir(staging.path()).entryList({QStringLiteral("mirvo-shard-*")}, QDir::Files, QDir::Name);
    }

    ManualClock clock;
    std::shared_ptr<FakeWorkerHTTPClient> http;
    std::shared_ptr<workerapi::StrategySuggestionHolder> holder;
    std::unique_ptr<UserDefaults> defaults;
    SleepAssertionGate sleepGate;
    QTemporaryDir staging;
    // This and the switches below are atomic because the test's thread writes them while the
    // controller's probes read them.
    std::atomic<bool> eligible{true};
    std::atomic<bool> canClaimUrgent{false};
    std::atomic<double> usedGB{2};
    std::atomic<bool> lowPower{false};
    std::atomic<ThermalState> thermal{ThermalState::Nominal};
    // Starts at 2^40 bytes, far above the 1024 that testConfig asks for; a test stores less than
    // that to stand for a full disk.
    std::atomic<quint64> freeBytes{quint64(1) << 40};
    std::shared_ptr<WorkerController> controller;

private:
    QCoro::Task<bool> sleep(double seconds, std::stop_token stop)
    {
        // The clock registers the sleeper at once, so a recorded wait can always be ended by advancing.
        QCoro::Task<bool> sleeping = clock.sleep(Milliseconds(qint64(seconds * 1000)), stop);
        // Compares with testConfig, not with the configuration in use: if a test sets another
        // heartbeat interval, its heartbeat waits are recorded too and shift the numbering for
        // passWait.
        if (seconds != testConfig().heartbeatInterval) {
            std::lock_guard lock(m_mutex);
            m_waits.append(seconds);
        }
        co_return co_await std::move(sleeping);
    }

    QCoro::Task<std::expected<ClaimedJob, AnyError>> materialise(workerapi::ShardClaim c, std::stop_token)
    {
        // Counted before the gate, so a test can see from materialiseCalls that a held call has
        // arrived. The count runs over all shards and ends up in the file name, so a second fetch
        // of the same shard does not overwrite the first file.
        const int n = ++m_materialiseCalls;
        QFuture<void> gate;
        {
            // Only the future is copied under the lock. Keeping the lock across the co_await would
            // block releaseMaterialiser, which needs it to end that very wait.
            std::lock_guard lock(m_mutex);
            if (m_gate)
                gate = m_gate->future();
        }
        if (gate.isValid() && !gate.isFinished())
            co_await qCoro(gate).waitForFinished();
        const QString path = staging.path() + QStringLiteral("/mirvo-shard-%1-%2.wav").arg(c.key()).arg(n);
        QFile file(path);
        // Four bytes are enough, as the stub handler reads no audio; a real decoder could not use
        // this file.
        if (!file.open(QIODevice::WriteOnly) || file.write("RIFF") != 4)
            co_return std::unexpected(AnyError::fromMessage(QStringLiteral("cannot stage")));
        co_return ClaimedJob(c.jobID, c.shardID, ModelCategory::transcription,
                             c.modelIdentifier.value_or(WorkerController::defaultModelIdentifier()), path, c.language,
                             AudioWindow::make(c.startSeconds, c.endSeconds), clock.now(), std::nullopt);
    }

    // Mutable so that waits(), which is const, can lock it.
    mutable std::mutex m_mutex;
    QList<double> m_waits;
    QHash<ModelIdentifier, std::shared_ptr<ModelHandler>> m_handlers;
    std::shared_ptr<QPromise<void>> m_gate;
    std::atomic<int> m_materialiseCalls{0};
    QList<WorkerControllerEvent> m_events;
};

} // namespace mirvo::worker::test
