/*
 * Runs a WorkerController against test doubles and lets the test's thread script and observe it. A
 * test adjusts the collaborators and calls build(), which publishes the handlers and staging
 * folder and passes the dependencies over; it then offers claims and starts the controller. The
 * controller reaches the doubles through callbacks, with a mutex or atomics around the state both
 * threads use. Events are drained into one growing list, which the wait and filter helpers search
 * afresh on each call. Waiting pumps the event loop, and shutDown() releases blocked calls before
 * it awaits the stop.
 */
#pragma once

// A controller on its own thread with a scripted coordinator client, scripted handlers, a materialiser
// that stages real files in a private folder, and a manual clock.

#include "FakeWorkerHTTPClient.h"
#include "ManualClock.h"
#include "tst_shardexecution_handler.h"

#include "config/UserDefaults.h"
#include "engines/ShardInput.h"
#include "platform/IdleSleepInhibitor.h"
#include "sensing/SleepAssertionGate.h"
#include "worker/WorkerController.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <map>

namespace mirvo::test {

using worker::WorkerController;
using worker::WorkerControllerEvent;
using Op = FakeWorkerHTTPClient::Operation;

// Runs a task started from the test's thread to its end, pumping events meanwhile.
template <typename T>
std::optional<T> awaitTask(QCoro::Task<T> task, int timeoutMs = 20000)
{
    // The callback shares ownership of the slot, so the slot does not depend on this stack frame.
    // It stays empty if the task misses the timeout.
    auto out = std::make_shared<std::optional<T>>();
    QObject context;
    QCoro::connect(std::move(task), &context, [out](T&& value) { out->emplace(std::move(value)); });
    (void)QTest::qWaitFor([&] { return out->has_value(); }, timeoutMs);
    // Callers get an empty optional on timeout and have to check it or supply a fallback with
    // value_or().
    return std::move(*out);
}

// The void form has no value to hand back, so it returns true when the task finished and false on
// timeout.
inline bool awaitTask(QCoro::Task<void> task, int timeoutMs = 20000)
{
    auto done = std::make_shared<bool>(false);
    QObject context;
    QCoro::connect(std::move(task), &context, [done] { *done = true; });
    (void)QTest::qWaitFor([&] { return *done; }, timeoutMs);
    return *done;
}

// Waits until the stop token is stopped; a coroutine for test doubles.
inline QCoro::Task<void> waitForStop(std::stop_token stop)
{
    // Declared before the callback so that it is destroyed after it: the stop_callback destructor
    // waits for a callback running on another thread, which still uses the waker. If the stop was
    // requested earlier, the callback runs in the constructor and the loop is skipped.
    detail::Waker waker;
    std::stop_callback onStop(stop, [&waker] { waker.wakeQueued(); });
    while (!stop.stop_requested())
        co_await qCoro(&waker, &detail::Waker::woken);
}

// The defaults describe one shard covering 0 to 30. The audio address is only a filler, as
// stageClaim() never reads it, and an empty model makes stageClaim() use the default handler's
// identifier.
inline workerapi::ShardClaim makeClaim(const QString& job, std::optional<QString> shard, double start = 0,
                                       double end = 30, std::optional<ModelIdentifier> model = std::nullopt)
{
    workerapi::ShardClaim claim(job, QStringLiteral("transcribe"), QStringLiteral("https://audio.example/a.wav"), {},
                                QStringLiteral("en"), 3600, std::move(shard), start, end, 1);
    claim.modelIdentifier = std::move(model);
    return claim;
}

class ControllerFixture {
public:
    // hang keeps staging suspended until the stop token fires and then fails; the two fail modes
    // return at once, with or without a reason code of their own.
    enum class Staging { stage, failOwnReason, failPlain, hang };

    ControllerFixture()
    {
        sleepGate = std::make_unique<SleepAssertionGate>(std::make_shared<FakeIdleSleepInhibitor>());
        defaults = UserDefaults::inMemory();
        handlers[ScriptedHandler::defaultIdentifier()] = defaultHandler;
    }
    // The controller was given raw pointers to the clock, defaults and sleep gate, and a callback
    // on this object, so it is stopped while they still exist.
    ~ControllerFixture() { shutDown(); }

    // Builds the controller; tweak `config` and the collaborators first.
    WorkerController::Dependencies dependencies()
    {
        WorkerController::Dependencies d;
        d.http = http;
        d.capabilities = [] { return workerapi::WorkerCapabilities{}; };
        auto registry = registryState;
        // The lock covers only the search; the returned shared_ptr keeps the handler alive after
        // it. A null result stands for an unregistered model.
        d.handlerLookup = [registry](const ModelIdentifier& id) -> std::shared_ptr<ModelHandler> {
            std::lock_guard lock(registry->mutex);
            const auto found = registry->handlers.find(id);
            return found == registry->handlers.end() ? nullptr : found->second;
        };
        d.materialiser = [state = stagingState](workerapi::ShardClaim claim, std::stop_token stop) {
            return stageClaim(state, std::move(claim), std::move(stop));
        };
        d.isEligible = [this] { return eligible.load(); };
        d.canClaimUrgent = [] { return false; };
        d.config = config;
        d.clock = &clock;
        d.buildIdentity = QStringLiteral("test");
        d.defaults = defaults.get();
        d.sleepAssertion = sleepGate.get();
        d.modelRootDirectory = models.path();
        // The cast comes before the shift because 1 << 40 does not fit an int. The value is
        // 1,099,511,627,776, whatever path is asked about.
        d.freeSpaceProbe = [](const QString&) { return std::optional<quint64>(quint64(1) << 40); };
        d.performanceMetadataProvider = []() -> QCoro::Task<workerapi::WorkerPerformanceMetadata> {
            workerapi::WorkerPerformanceMetadata metadata;
            metadata.cpuCountTotal = 4;
            metadata.threadLimit = 4;
            co_return metadata;
        };
        d.handlerLoader = loader;
        // An explicit aggregator wins over the flag. With none set and aggregate false, the
        // dependency keeps its default value.
        if (resourceAggregator) {
            d.resourceAggregator = resourceAggregator;
        } else if (aggregate) {
            d.resourceAggregator = [](QDateTime, QDateTime,
                                      std::stop_token) -> QCoro::Task<std::optional<ResourceAggregate>> {
                ResourceAggregate stats;
                stats.sampleCount = 3;
                stats.avgCpuPercent = 120;
                co_return stats;
            };
        }
        return d;
    }

    std::shared_ptr<WorkerController> build()
    {
        {
            // Assignment replaces the whole registry, so entries put straight into registryState
            // before build() are lost; add them to handlers instead.
            std::lock_guard lock(registryState->mutex);
            registryState->handlers = handlers;
        }
        // The folder is a plain string without a lock, so it is set before the controller exists
        // and can call stageClaim().
        stagingState->folder = staging.path();
        controller = WorkerController::create(dependencies());
        return controller;
    }

    // A failing QVERIFY returns from this helper only; the calling test carries on.
    void start() { QVERIFY(awaitTask(controller->start())); }

    // Hands the claims to the next poll.
    void offer(QList<workerapi::ShardClaim> claims)
    {
        workerapi::PollBatchOutcome outcome;
        outcome.items = std::move(claims);
        http->queuePollBatch(outcome);
    }

    // Every event received so far, in order.
    const QList<WorkerControllerEvent>& events()
    {
        // tryReceive() takes events off the queue, so they are kept in received. Later calls
        // therefore still see earlier events.
        while (auto event = controller->events()->tryReceive())
            received.append(*event);
        return received;
    }
    // Names of the events among `names`, in order.
    QStringList eventNames(const QStringList& names)
    {
        QStringList out;
        for (const auto& event : events()) {
            if (names.contains(event.name()))
                out.append(event.name());
        }
        return out;
    }
    template <typename Case>
    QList<Case> eventsOf()
    {
        QList<Case> out;
        for (const auto& event : events()) {
            if (const Case* value = event.template as<Case>())
                out.append(*value);
        }
        return out;
    }
    // count is a total since the fixture was built, not since the last wait: to wait for a second
    // event of a kind, pass 2.
    template <typename Case>
    bool waitForEvent(int count = 1, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return eventsOf<Case>().size() >= count; }, timeoutMs);
    }

    worker::WorkerControllerSnapshot snapshot()
    {
        return awaitTask(controller->snapshot()).value_or(worker::WorkerControllerSnapshot::empty());
    }
    // Also true before the first claim is taken, so wait for an event of the attempt beforehand.
    bool waitUntilIdle(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return snapshot().inFlightShardCount == 0; }, timeoutMs);
    }

    // Moves the clock in steps of at most a second, letting the controller's thread react after each.
    void passTime(Milliseconds total)
    {
        // A total of 2500 ms advances the clock by 1000, 1000 and 500. The short qWait() after
        // each step runs the test thread's event loop in real time.
        for (Milliseconds done{0}; done < total; done += Milliseconds(1000)) {
            clock.advance(std::min(Milliseconds(1000), total - done));
            QTest::qWait(1);
        }
    }

    // Hidden files are included, so a leftover with a leading dot is noticed too.
    QStringList stagedFiles() const { return QDir(staging.path()).entryList(QDir::Files | QDir::Hidden); }

    void shutDown()
    {
        if (!controller)
            return;
        // Calls and handlers a test left blocked are let go first, as the stop awaited below could
        // otherwise wait on them until its timeout. A second shutDown() does nothing, because the
        // controller is gone by then.
        http->release(Op::submitResult);
        http->release(Op::submitFail);
        http->release(Op::heartbeatBatch);
        defaultHandler->releaseHung();
        awaitTask(controller->stop(worker::WorkerStopReason::appQuit));
        controller.reset();
    }

    // Collaborators, reachable from the controller's thread.
    struct Registry {
        std::mutex mutex;
        // The comparator is a function pointer, so it must be passed in here; a
        // default-constructed map would hold a null one. Identifiers with equal modelKey() share
        // one entry.
        std::map<ModelIdentifier, std::shared_ptr<ModelHandler>, bool (*)(const ModelIdentifier&, const ModelIdentifier&)>
            handlers{[](const ModelIdentifier& a, const ModelIdentifier& b) { return modelKey(a) < modelKey(b); }};
    };
    struct StagingState {
        QString folder;
        std::atomic<Staging> mode{Staging::stage};
        std::atomic<int> calls{0};
        std::atomic<int> counter{0};
    };

    static QCoro::Task<std::expected<ClaimedJob, AnyError>> stageClaim(std::shared_ptr<StagingState> state,
                                                                        workerapi::ShardClaim claim, std::stop_token stop)
    {
        // Counts every attempt at staging, including those that fail or hang.
        ++state->calls;
        switch (state->mode.load()) {
        case Staging::failOwnReason:
            co_return std::unexpected(AnyError(engines::ClaimMaterialiserError::shardFetchFailed(503, std::nullopt)));
        case Staging::failPlain:
            co_return std::unexpected(AnyError::fromMessage(QStringLiteral("disk vanished")));
        case Staging::hang:
            co_await waitForStop(stop);
            co_return std::unexpected(AnyError(engines::ClaimMaterialiserError::shardFetchFailed(std::nullopt, std::nullopt)));
        case Staging::stage:
            break;
        }
        // The counter keeps names apart when the same claim is staged twice: the first file ends
        // in -1.wav, the next in -2.wav.
        const QString path = state->folder + QStringLiteral("/mirvo-shard-%1-%2.wav").arg(claim.key()).arg(++state->counter);
        QFile file(path);
        // Four bytes are enough for a file that must exist and later vanish; it holds no audio to
        // decode. The file is closed when the coroutine body ends, before its awaiter resumes.
        if (!file.open(QIODevice::WriteOnly) || file.write("RIFF") != 4)
            co_return std::unexpected(AnyError::fromMessage(QStringLiteral("cannot stage")));
        co_return ClaimedJob(claim.jobID, claim.shardID, ModelCategory::transcription,
                             claim.modelIdentifier.value_or(ScriptedHandler::defaultIdentifier()), path, claim.language,
                             AudioWindow::make(claim.startSeconds, claim.endSeconds), QDateTime::currentDateTimeUtc(),
                             std::nullopt);
    }

    worker::WorkerControllerConfig config;
    ManualClock clock;
    std::shared_ptr<FakeWorkerHTTPClient> http = std::make_shared<FakeWorkerHTTPClient>();
    std::shared_ptr<ScriptedHandler> defaultHandler = std::make_shared<ScriptedHandler>();
    // Has the same type as the registry's map, comparator included, so that build() can assign one
    // to the other.
    std::map<ModelIdentifier, std::shared_ptr<ModelHandler>, bool (*)(const ModelIdentifier&, const ModelIdentifier&)>
        handlers{[](const ModelIdentifier& a, const ModelIdentifier& b) { return modelKey(a) < modelKey(b); }};
    std::shared_ptr<Registry> registryState = std::make_shared<Registry>();
    std::shared_ptr<StagingState> stagingState = std::make_shared<StagingState>();
    WorkerController::HandlerLoader loader;
    // Atomic because the test may flip it while the controller's callback reads it.
    std::atomic<bool> eligible{true};
    bool aggregate = true;
    // Replaces the default aggregator when set.
    WorkerController::ResourceAggregator resourceAggregator;
    QTemporaryDir staging;
    QTemporaryDir models;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SleepAssertionGate> sleepGate;
    // Declared after the collaborators, so this reference is dropped before they are destroyed.
    std::shared_ptr<WorkerController> controller;
    QList<WorkerControllerEvent> received;
};

} // namespace mirvo::test
