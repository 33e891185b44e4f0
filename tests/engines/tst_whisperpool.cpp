// The Whisper context pool with engines whose calls the test ends one by one, so lending, parking,
// growth, eviction and the counters can be checked at each step. The same pool on the real library runs
// in the handler's tests.

#include "EngineTestSupport.h"
#include "ManualClock.h"

#include "domain/ModelError.h"
#include "engines/InferenceSupport.h"
#include "engines/whisper/WhisperContextPool.h"
#include "workerapi/StrategySuggestion.h"
#include "TestMain.h"

#include <QTest>

#include <atomic>
#include <mutex>

using namespace mirvo;
using namespace mirvo::engines;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using workerapi::AdmissionMode;

namespace MIRVO_TEST_UNIT {

using Result = std::expected<WhisperTranscription, AnyError>;

// One transcription that reached an engine; the test ends it.
struct Call {
    // The name of the engine that took the call. succeed() returns it as the text, so a result
    // tells which engine served it.
    QString engine;
    int sessionConcurrency = 0;
    std::stop_token stop;
    // Whichever of succeed() and fail() the test uses, it is used once per call. The result is
    // added before finish(), as finishing is what lets the waiting engine go on.
    QPromise<Result> promise;

    void succeed()
    {
        promise.addResult(Result(WhisperTranscription{.text = engine}));
        promise.finish();
    }
    void fail(AnyError error)
    {
        promise.addResult(Result(std::unexpect, std::move(error)));
        promise.finish();
    }
};

// The calls in the order in which they reached an engine, across all engines of a test. Tests wait
// for size() to reach n before they ask for at(n - 1), because at() throws for an index that is
// not there yet.
class Calls {
public:
    void add(std::shared_ptr<Call> call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    int size() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_calls.size());
    }
    // Returns a shared pointer and not a reference, so the Call stays valid after the lock is
    // released and when the vector grows.
    std::shared_ptr<Call> at(int i) const
    {
        std::lock_guard lock(m_mutex);
        return m_calls.at(i);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Call>> m_calls;
};

// Stands in for the real engine. A transcription is entered in Calls and then hangs until the test
// ends it, so the test decides how long an engine is busy. The stop token is recorded but not
// obeyed: after a stop, the test has to end the call itself.
class FakeEngine final : public WhisperEngine {
public:
    FakeEngine(QString name, std::shared_ptr<Calls> calls) : m_name(std::move(name)), m_calls(std::move(calls)) {}

    WhisperEncoderPath resolvedEncoderPath() const override { return WhisperEncoderPath::metal; }

    QCoro::Task<Result> transcribe(std::shared_ptr<const std::vector<float>>, std::optional<QString>,
                                   int sessionConcurrency, std::stop_token stop) override
    {
        auto call = std::make_shared<Call>();
        call->engine = m_name;
        call->sessionConcurrency = sessionConcurrency;
        call->stop = stop;
        // The promise is started and its future taken before the call is published, because the
        // test may finish it as soon as it appears in the list.
        call->promise.start();
        QFuture<Result> done = call->promise.future();
        m_calls->add(call);
        auto result = co_await awaitFuture(done);
        // If the wait ends without a result, that is passed on as a cancellation.
        co_return result ? std::move(*result) : Result(std::unexpect, TranscriptionCancelled{});
    }

private:
    QString m_name;
    std::shared_ptr<Calls> m_calls;
};

// Makes engines "B", "C", … on demand, or fails while told to.
struct Factory {
    std::shared_ptr<Calls> calls;
    // Counts engines made successfully; engines given to the pool at creation and failed attempts
    // are not included.
    std::atomic<int> made{0};
    std::atomic<bool> failing{false};
    // Set before the pool makes its first engine, if at all. It stands before the check for
    // failure, so failed attempts are counted by the gate too.
    Gate* gate = nullptr;

    WhisperContextPool::ContextFactory function()
    {
        // Holds a plain pointer to the factory, which therefore has to outlive the pool's last
        // attempt to grow.
        return [this]() -> std::expected<std::shared_ptr<WhisperEngine>, AnyError> {
            if (gate)
                gate->pass();
            if (failing)
                return std::unexpected(AnyError::fromMessage(u"disk on fire"_s));
            const int index = ++made;
            // The first engine made has index 1 and is called "B", which leaves "A" for the one a
            // pool usually starts with.
            return std::make_shared<FakeEngine>(QString(QChar(u'A' + index)), calls);
        };
    }
};

// A crash of the library call with its status, or a crash that carries just a message. The pool
// can read a status from the first kind alone.
AnyError crashed(std::optional<int> status)
{
    if (status)
        return ModelError::backendCrashed(WhisperBackendError::inferenceFailed(*status));
    return ModelError::backendCrashed(AnyError::fromMessage(u"gone"_s));
}

} // namespace

namespace MIRVO_TEST_UNIT {

// Checks the pool's rules without a model. Engines are fakes that the test finishes by hand, and
// time is a manual clock that the test moves, so waits and back-off have exact values. The short
// real pauses are there to let a caller reach its waiting place, or to show that nothing more
// happens.
class WhisperPoolTest : public QObject {
    Q_OBJECT

    std::shared_ptr<Calls> m_calls;
    // The pool gets plain pointers to the factory and the clock, and init() replaces both, so a
    // pool must not live on into the next test.
    std::unique_ptr<Factory> m_factory;
    std::unique_ptr<ManualClock> m_clock;
    // The pool asks for this and for the mode through callbacks, so a change in the middle of a
    // test takes effect at the next question.
    std::atomic<bool> m_memory{true};
    std::atomic<AdmissionMode> m_mode{AdmissionMode::Enforce};

    // The order of the initial names matters, as the last one is lent first. These engines do not
    // count as made by the factory.
    std::shared_ptr<WhisperContextPool> makePool(int maxSize, const QStringList& initial)
    {
        std::vector<std::shared_ptr<WhisperEngine>> engines;
        for (const QString& name : initial)
            engines.push_back(std::make_shared<FakeEngine>(name, m_calls));
        return WhisperContextPool::create({.maxSize = maxSize,
                                           .makeContext = m_factory->function(),
                                           .memoryAdmission = [this] { return m_memory.load(); },
                                           .admissionMode = [this] { return m_mode.load(); },
                                           .initialContexts = std::move(engines),
                                           .clock = m_clock.get()});
    }

    // Starts a transcription and returns without waiting for it. The samples are just silence,
    // since the fake engine does not look at them.
    std::shared_ptr<Collected<Result>> start(const std::shared_ptr<WhisperContextPool>& pool,
                                             std::stop_token stop = {})
    {
        return collect(pool->transcribe(std::make_shared<const std::vector<float>>(16000, 0.f), std::nullopt, stop),
                       this);
    }

    // Gives an empty string for a call that is unfinished or failed, so a comparison with an
    // engine's name fails instead of reading a missing value.
    static QString servedBy(const std::shared_ptr<Collected<Result>>& result)
    {
        return result->value && *result->value ? (*result->value)->text : QString();
    }

private Q_SLOTS:
    void init()
    {
        m_calls = std::make_shared<Calls>();
        m_factory = std::make_unique<Factory>();
        m_factory->calls = m_calls;
        m_clock = std::make_unique<ManualClock>();
        m_memory = true;
        m_mode = AdmissionMode::Enforce;
    }

    // Requests of 0 and -3 both have to give a pool of one; with no room for an engine, callers
    // could not be served.
    void sizeIsAtLeastOne_data()
    {
        QTest::addColumn<int>("requested");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -3;
    }
    void sizeIsAtLeastOne()
    {
        QFETCH(int, requested);
        auto pool = makePool(requested, {u"A"_s});
        QCOMPARE(pool->maxSize(), 1);
        const WhisperPoolMetrics metrics = pool->metricsSnapshot();
        QCOMPARE(metrics, (WhisperPoolMetrics{.configuredMaxSize = 1, .liveContextCount = 1}));
    }

    void secondCallerParksForTheSameEngine()
    {
        auto pool = makePool(1, {u"A"_s});
        auto first = start(pool);
        QTRY_COMPARE(m_calls->size(), 1);
        auto second = start(pool);
        // Real time for the second caller to park. It must be waiting before the clock moves, or
        // the 2.5 seconds would not be counted as its wait.
        QTest::qWait(50);
        QCOMPARE(m_calls->size(), 1); // parked, not growing
        m_clock->advance(std::chrono::milliseconds(2500));

        m_calls->at(0)->succeed();
        QTRY_VERIFY(first->done());
        QTRY_COMPARE(m_calls->size(), 2);
        QCOMPARE(m_calls->at(1)->engine, u"A"_s);
        QCOMPARE(m_calls->at(1)->sessionConcurrency, 1);
        m_calls->at(1)->succeed();
        QTRY_VERIFY(second->done());

        const WhisperPoolMetrics metrics = pool->metricsSnapshot();
        QCOMPARE(metrics.slotWaitCount, 1);
        QCOMPARE(metrics.lastSlotWaitSeconds, 2.5);
        QCOMPARE(metrics.peakInFlight, 1);
        QCOMPARE(metrics.inFlight, 0);
        QCOMPARE(metrics.completedCount, 2);
        QCOMPARE(metrics.liveContextCount, 1);
        QCOMPARE(metrics.lastEncoderPath, std::optional<QString>(u"metal"_s));
        // The waiter got the engine that came back, so the factory was not asked.
        QCOMPARE(m_factory->made, 0);
    }

    void growsUpToItsMaximum()
    {
        // Captures from before the pool exists, so the line about growing cannot be missed.
        MessageCapture log;
        auto pool = makePool(2, {u"A"_s});
        auto first = start(pool);
        auto second = start(pool);
        QTRY_COMPARE(m_calls->size(), 2);
        QCOMPARE(m_calls->at(1)->engine, u"B"_s);
        // The second call is told that two sessions run at once; in a pool of one the number stays
        // at 1.
        QCOMPARE(m_calls->at(1)->sessionConcurrency, 2);
        QCOMPARE(pool->metricsSnapshot().liveContextCount, 2);
        QCOMPARE(pool->metricsSnapshot().peakInFlight, 2);
        QCOMPARE(log.lines(u"whisper_pool_grow"_s), QStringList{u"whisper_pool_grow live=2 max=2"_s});

        auto third = start(pool); // the pool is full: waits for an engine
        QTest::qWait(50);
        QCOMPARE(m_calls->size(), 2);
        // Both engines are released, and either may serve the third call, so its engine is not
        // checked.
        m_calls->at(0)->succeed();
        m_calls->at(1)->succeed();
        QTRY_COMPARE(m_calls->size(), 3);
        m_calls->at(2)->succeed();
        QTRY_VERIFY(third->done());
        QCOMPARE(m_factory->made, 1);
        // Just the third caller counts as having waited; the second grew the pool instead.
        QCOMPARE(pool->metricsSnapshot().slotWaitCount, 1);
    }

    // Idle engines are used as a stack. From A, B the pool lends B and then A; after A and then B
    // have come back, B is on top again and serves the third call.
    void lendsTheEngineReturnedLast()
    {
        auto pool = makePool(2, {u"A"_s, u"B"_s});
        auto first = start(pool);
        QTRY_COMPARE(m_calls->size(), 1);
        QCOMPARE(m_calls->at(0)->engine, u"B"_s); // the last of the initial list
        auto second = start(pool);
        QTRY_COMPARE(m_calls->size(), 2);
        QCOMPARE(m_calls->at(1)->engine, u"A"_s);

        m_calls->at(1)->succeed(); // A back first, then B
        // Waits until A is really back before B is released, as the order of return is what the
        // test is about.
        QTRY_VERIFY(second->done());
        m_calls->at(0)->succeed();
        QTRY_VERIFY(first->done());
        auto third = start(pool);
        QTRY_COMPARE(m_calls->size(), 3);
        QCOMPARE(m_calls->at(2)->engine, u"B"_s);
        m_calls->at(2)->succeed();
        QTRY_VERIFY(third->done());
    }

    // With memory refused and one engine busy, Enforce keeps the pool at one engine and the caller
    // waits for A. Observe counts the refusal but makes B all the same.
    void memoryRefusalWithAnEngineBusy_data()
    {
        QTest::addColumn<AdmissionMode>("mode");
        QTest::addColumn<QString>("secondServedBy");
        QTest::newRow("enforce waits for the busy engine") << AdmissionMode::Enforce << u"A"_s;
        QTest::newRow("observe grows anyway") << AdmissionMode::Observe << u"B"_s;
    }
    void memoryRefusalWithAnEngineBusy()
    {
        QFETCH(AdmissionMode, mode);
        QFETCH(QString, secondServedBy);
        m_memory = false;
        m_mode = mode;
        auto pool = makePool(2, {u"A"_s});
        auto first = start(pool);
        QTRY_COMPARE(m_calls->size(), 1);
        auto second = start(pool);
        // Both modes count the refusal. Waiting for it also makes sure that the second caller has
        // been through the memory check before A is released.
        QTRY_COMPARE(pool->metricsSnapshot().memoryRefusalCount, 1);

        // Under Enforce this hands A to the second caller, whose call is then the second in the
        // list. Under Observe that second call is already running on B.
        m_calls->at(0)->succeed();
        QTRY_COMPARE(m_calls->size(), 2);
        m_calls->at(1)->succeed();
        QTRY_VERIFY(second->done());
        QCOMPARE(servedBy(second), secondServedBy);
        const WhisperPoolMetrics metrics = pool->metricsSnapshot();
        QCOMPARE(metrics.memoryRefusalCount, 1);
        QCOMPARE(metrics.liveContextCount, mode == AdmissionMode::Enforce ? 1 : 2);
        QCOMPARE(metrics.slotWaitCount, mode == AdmissionMode::Enforce ? 1 : 0);
    }

    // With no engine alive there is none to wait for, so the caller sleeps and asks again. The
    // delay doubles from 50 ms and stops growing at 2000 ms: after 1600 comes 2000, not 3200.
    void backsOffWhileNoEngineIsLive()
    {
        MessageCapture log;
        m_memory = false;
        auto pool = makePool(1, {});
        auto waiting = start(pool);

        const std::vector<std::chrono::milliseconds> expected{
            std::chrono::milliseconds(50),   std::chrono::milliseconds(100),  std::chrono::milliseconds(200),
            std::chrono::milliseconds(400),  std::chrono::milliseconds(800),  std::chrono::milliseconds(1600),
            std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};
        for (size_t i = 0; i < expected.size(); ++i) {
            // The next sleep has to be registered before the clock moves, or the step would pass
            // without waking anyone.
            QTRY_COMPARE(m_clock->sleepHistory().size(), i + 1);
            if (i + 1 == expected.size())
                m_memory = true;
            m_clock->advance(m_clock->sleepHistory().back());
        }
        QTRY_COMPARE(m_calls->size(), 1);
        m_calls->at(0)->succeed();
        QTRY_VERIFY(waiting->done());

        QCOMPARE(m_clock->sleepHistory(), expected);
        const WhisperPoolMetrics metrics = pool->metricsSnapshot();
        QCOMPARE(metrics.memoryRefusalCount, qint64(expected.size()));
        // Sleeping between attempts is not waiting for an engine, so it is not counted as such.
        QCOMPARE(metrics.slotWaitCount, 0);
        QCOMPARE(metrics.liveContextCount, 1);
        // Eight refusals within a few seconds: one line.
        QCOMPARE(log.lines(u"whisper_pool_memory_refusal"_s).size(), 1);
    }

    // The clock is not moved here, so nothing but the stop can end the sleep. The caller leaves
    // without making an engine.
    void cancellingARetryingCaller()
    {
        m_memory = false;
        auto pool = makePool(1, {});
        std::stop_source stop;
        auto waiting = start(pool, stop.get_token());
        QTRY_COMPARE(m_clock->pendingSleeps(), 1);
        stop.request_stop();
        QTRY_VERIFY(waiting->done());
        QVERIFY(!*waiting->value && waiting->value->error().as<TranscriptionCancelled>());
        QCOMPARE(pool->metricsSnapshot().liveContextCount, 0);
        QCOMPARE(m_factory->made, 0);
    }

    void cancellingAParkedCallerRemovesIt()
    {
        auto pool = makePool(1, {u"A"_s});
        auto holder = start(pool);
        QTRY_COMPARE(m_calls->size(), 1);
        std::stop_source stop;
        auto cancelled = start(pool, stop.get_token());
        auto next = start(pool);
        // Lets both callers park behind the busy engine before the first of them is cancelled.
        QTest::qWait(50);

        stop.request_stop();
        QTRY_VERIFY(cancelled->done()); // leaves at once, while the engine is still busy
        QVERIFY(!*cancelled->value && cancelled->value->error().as<TranscriptionCancelled>());
        QCOMPARE(m_calls->size(), 1);

        m_calls->at(0)->succeed();
        QTRY_COMPARE(m_calls->size(), 2); // the engine goes to the next waiter, not to the cancelled one
        m_calls->at(1)->succeed();
        QTRY_VERIFY(next->done());
        QCOMPARE(servedBy(next), u"A"_s);
        const WhisperPoolMetrics metrics = pool->metricsSnapshot();
        // Counts the waiter that was given an engine; the cancelled one does not appear.
        QCOMPARE(metrics.slotWaitCount, 1);
        QCOMPARE(metrics.completedCount, 2);
    }

    void stopReachesTheRunningEngine()
    {
        auto pool = makePool(1, {u"A"_s});
        std::stop_source stop;
        auto running = start(pool, stop.get_token());
        QTRY_COMPARE(m_calls->size(), 1);
        QVERIFY(!m_calls->at(0)->stop.stop_requested());
        stop.request_stop();
        // Compared at once, with no waiting: the engine holds a token of the same stop state, so
        // the request shows immediately.
        QVERIFY(m_calls->at(0)->stop.stop_requested());
        m_calls->at(0)->fail(TranscriptionCancelled{});
        QTRY_VERIFY(running->done());
        QVERIFY(running->value->error().as<TranscriptionCancelled>());
    }

    // Only a backend crash costs the pool its engine. Bad input and a cancellation say nothing
    // against the engine, so it stays. The status is kept when the crash carries one, here -6.
    void failuresKeepOrDropTheEngine_data()
    {
        QTest::addColumn<AnyError>("error");
        QTest::addColumn<bool>("evicted");
        QTest::addColumn<std::optional<int>>("status");
        QTest::newRow("invalid input") << AnyError(ModelError::invalidInput(u"x"_s)) << false << std::optional<int>();
        QTest::newRow("cancelled") << AnyError(TranscriptionCancelled{}) << false << std::optional<int>();
        QTest::newRow("crash with a status") << crashed(-6) << true << std::optional<int>(-6);
        QTest::newRow("crash without one") << crashed(std::nullopt) << true << std::optional<int>();
    }
    void failuresKeepOrDropTheEngine()
    {
        QFETCH(AnyError, error);
        QFETCH(bool, evicted);
        QFETCH(std::optional<int>, status);
        auto pool = makePool(1, {u"A"_s});
        auto failing = start(pool);
        QTRY_COMPARE(m_calls->size(), 1);
        m_calls->at(0)->fail(error);
        QTRY_VERIFY(failing->done());
        QCOMPARE(failing->value->error().description(), error.description()); // passed on unchanged

        WhisperPoolMetrics metrics = pool->metricsSnapshot();
        QCOMPARE(metrics.liveContextCount, evicted ? 0 : 1);
        QCOMPARE(metrics.lastFailureStatus, status);
        QCOMPARE(metrics.completedCount, 0);
        QCOMPARE(metrics.inFlight, 0);

        auto next = start(pool);
        QTRY_COMPARE(m_calls->size(), 2);
        // Shows the same from outside: after an eviction the free slot is filled with a new
        // engine, B, otherwise A serves again.
        QCOMPARE(m_calls->at(1)->engine, evicted ? u"B"_s : u"A"_s);
        m_calls->at(1)->succeed();
        QTRY_VERIFY(next->done());
    }

    void crashWakesTheOldestWaiterAndKeepsTheLastStatus()
    {
        auto pool = makePool(1, {u"A"_s});
        auto first = start(pool);
        QTRY_COMPARE(m_calls->size(), 1);
        auto second = start(pool);
        // Parks the second caller before the third starts, so that it is clear which of them is
        // the oldest.
        QTest::qWait(20);
        auto third = start(pool);
        QTest::qWait(20);

        m_calls->at(0)->fail(crashed(-6));
        QTRY_COMPARE(m_calls->size(), 2);
        QCOMPARE(m_calls->at(1)->engine, u"B"_s); // the oldest waiter grew the replacement
        // This crash has no status of its own and must not wipe out the -6 from before, which is
        // checked at the end.
        m_calls->at(1)->fail(crashed(std::nullopt));
        QTRY_COMPARE(m_calls->size(), 3);
        QCOMPARE(m_calls->at(2)->engine, u"C"_s);
        m_calls->at(2)->succeed();
        QTRY_VERIFY(third->done());
        QVERIFY(second->done() && !*second->value);

        const WhisperPoolMetrics metrics = pool->metricsSnapshot();
        QCOMPARE(metrics.lastFailureStatus, std::optional<int>(-6));
        // A and B were dropped after their crashes, which leaves C.
        QCOMPARE(metrics.liveContextCount, 1);
        QCOMPARE(metrics.slotWaitCount, 2);
    }

    // A slot is reserved before the engine is made, so a failed creation has to return it and wake
    // a waiter. Otherwise the pool would stay at two with one engine, and the parked caller would
    // depend on A alone.
    void failedCreationGivesTheSlotBack()
    {
        Gate gate;
        m_factory->gate = &gate;
        m_factory->failing = true;
        auto pool = makePool(2, {u"A"_s});
        auto busy = start(pool);
        QTRY_COMPARE(m_calls->size(), 1);
        auto growing = start(pool);
        // The creation now hangs at the gate with its slot reserved, which is what makes the pool
        // look full to the next caller.
        QTRY_COMPARE(gate.entered(), 1);
        QCOMPARE(pool->metricsSnapshot().liveContextCount, 2); // reserved before the engine exists
        auto waiting = start(pool);                              // full: parks behind the creation
        QTest::qWait(50);

        gate.open();
        QTRY_VERIFY(growing->done());
        QCOMPARE(growing->value->error().description(), u"disk on fire"_s);
        // The failed creation woke the waiter at once (the busy engine is still busy), and its own
        // attempt to grow fails the same way.
        QTRY_VERIFY(waiting->done());
        // Two attempts passed the gate: the first creation and the one by the woken waiter. The
        // gate stays open, so the second was not held.
        QCOMPARE(gate.entered(), 2);
        QCOMPARE(waiting->value->error().description(), u"disk on fire"_s);
        QVERIFY(!busy->done());
        QCOMPARE(pool->metricsSnapshot().liveContextCount, 1);

        m_factory->failing = false;
        auto later = start(pool);
        QTRY_COMPARE(m_calls->size(), 2);
        // The name is "B" even after two failed attempts, because a failure does not use up an
        // index.
        QCOMPARE(m_calls->at(1)->engine, u"B"_s);
        m_calls->at(0)->succeed();
        m_calls->at(1)->succeed();
        QTRY_VERIFY(later->done() && busy->done());
        QCOMPARE(pool->metricsSnapshot().liveContextCount, 2);
    }
};

} // namespace MIRVO_TEST_UNIT

// The class with Q_OBJECT is declared in this source file, so its generated moc code has to be
// included here at the end, after the declaration.
MIRVO_TEST_MAIN(WhisperPoolTest)
#include "tst_whisperpool.moc"
