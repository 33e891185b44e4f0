#include "ManualClock.h"
#include "sensing/EligibilityGate.h"
#include "worker/WorkerControllerBridge.h"
#include "TestMain.h"

#include <QCoroSignal>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <thread>

using namespace mirvo;
using namespace mirvo::worker;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Event = WorkerControllerEvent;

// A controller stand-in: its own event channel, a settable snapshot, and a log of every call.
class FakeController : public QObject, public WorkerControllerSource {
    Q_OBJECT
public:
    std::shared_ptr<WorkerEventChannel> channel = std::make_shared<WorkerEventChannel>();
    WorkerControllerSnapshot next;
    QStringList* log = nullptr; // shared with callbacks to see the order of things
    QList<QThread*> snapshotThreads;
    bool holdSnapshots = false; // snapshot() waits for releaseSnapshots()
    int eligibilityChanges = 0;

    // Like the real controller: the stream ends with it.
    ~FakeController() override { channel->close(); }

    std::shared_ptr<WorkerEventChannel> events() const override { return channel; }
    QCoro::Task<WorkerControllerSnapshot> snapshot() override
    {
        snapshotThreads.append(QThread::currentThread());
        if (holdSnapshots)
            co_await qCoro(this, &FakeController::releaseSnapshots);
        note(u"snapshot"_s);
        WorkerControllerSnapshot value = next;
        co_return value;
    }
    QCoro::Task<void> start() override
    {
        note(u"start"_s);
        next.isRunning = true;
        co_return;
    }
    QCoro::Task<void> stop(WorkerStopReason reason) override
    {
        note(u"stop:"_s + toRawValue(reason));
        next.isRunning = false;
        co_return;
    }
    QCoro::Task<void> cancelInFlightWorkForPause() override
    {
        note(u"cancel"_s);
        next.currentJobID.reset();
        co_return;
    }
    QCoro::Task<void> recordModelLoaded(ModelIdentifier identifier, bool hit, double seconds) override
    {
        note(u"loaded:"_s + identifier.model + (hit ? u":hit:"_s : u":miss:"_s) + QString::number(seconds));
        co_return;
    }
    QCoro::Task<void> recordModelUnavailable(ModelIdentifier identifier) override
    {
        note(u"unavailable:"_s + identifier.model);
        co_return;
    }
    void eligibilityChanged() override { ++eligibilityChanges; }

    void note(const QString& text)
    {
        if (log)
            log->append(text);
    }

Q_SIGNALS:
    void releaseSnapshots();
};

struct Fixture {
    test::ManualClock clock;
    std::shared_ptr<FakeController> controller = std::make_shared<FakeController>();
    QStringList log;
    Fixture() { controller->log = &log; }
};

// Sends the events and waits until the bridge has handled all of them.
void deliver(WorkerControllerBridge& bridge, FakeController& controller, const QList<Event>& events)
{
    const qsizetype before = bridge.recentEvents().size();
    for (const Event& event : events)
        controller.channel->send(event);
    QTRY_COMPARE(bridge.recentEvents().size(), std::min(before + events.size(), WorkerControllerBridge::maxRecentEvents));
    QTRY_COMPARE(controller.channel->bufferedCount(), 0);
    QCoreApplication::processEvents();
}

const Event ramGated = Event::RamGated{MemoryGatedReason{13.5, 12}};
const QString ramReason = u"ram budget exhausted"_s;

} // namespace

namespace MIRVO_TEST_UNIT {

class WorkerBridgeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eventsFromAnotherThreadArriveInOrderOnMainThread();
    void historiesKeepTheNewest();
    void ramPause_data();
    void ramPause();
    void ramPauseNeedsAGate();
    void eligibilityChangesReachTheController();
    void callbacksFollowTheEvent();
    void eventsAreHandledOneAtATime();
    void snapshotNotifiesOnlyOnChange();
    void operationsForwardToTheController();
    void releasedBridgeLetsGoOfTheController();
};

void WorkerBridgeTest::eventsFromAnotherThreadArriveInOrderOnMainThread()
{
    Fixture f;
    WorkerControllerBridge bridge(f.controller, nullptr, {}, &f.clock);
    std::thread sender([channel = f.controller->channel] {
        for (int i = 0; i < 100; ++i)
            channel->send(Event::Claimed{u"job-"_s + QString::number(i), std::nullopt});
    });
    QTRY_COMPARE(bridge.recentEvents().size(), 100);
    sender.join();
    for (int i = 0; i < 100; ++i)
        QCOMPARE(bridge.recentEvents().at(i), Event(Event::Claimed{u"job-"_s + QString::number(i), std::nullopt}));
    // One refresh at construction and one per event, all on this thread.
    QTRY_COMPARE(f.controller->snapshotThreads.size(), 101);
    for (QThread* thread : f.controller->snapshotThreads)
        QCOMPARE(thread, QThread::currentThread());
}

void WorkerBridgeTest::historiesKeepTheNewest()
{
    Fixture f;
    WorkerControllerBridge bridge(f.controller, nullptr, {}, &f.clock);
    QList<Event> events;
    for (int i = 0; i < 100; ++i)
        events.append(Event::ResultSubmitted{QString::number(i)});
    deliver(bridge, *f.controller, events);
    f.clock.advance(std::chrono::seconds(90));
    events.clear();
    for (int i = 0; i < 150; ++i)
        events.append(Event::StageTiming{QString::number(i), WorkerControllerStage::decode, double(i)});
    deliver(bridge, *f.controller, events);

    // Events 51 to 250 of 250, oldest first.
    QCOMPARE(bridge.recentEvents().size(), 200);
    QCOMPARE(bridge.recentEvents().first(), Event(Event::ResultSubmitted{u"50"_s}));
    QCOMPARE(bridge.recentEvents().at(49), Event(Event::ResultSubmitted{u"99"_s}));
    QCOMPARE(bridge.recentEvents().last(), Event(Event::StageTiming{u"149"_s, WorkerControllerStage::decode, 149}));
    // The last 100 of 150 stage timings, stamped when handled.
    QCOMPARE(bridge.recentStageTimings().size(), 100);
    QCOMPARE(bridge.recentStageTimings().first(),
             (WorkerControllerBridge::StageTimingRecord{u"50"_s, WorkerControllerStage::decode, 50, f.clock.now()}));
    QCOMPARE(bridge.recentStageTimings().last().shardID, u"149"_s);
}

void WorkerBridgeTest::ramPause_data()
{
    QTest::addColumn<QList<Event>>("events");
    QTest::addColumn<bool>("held");

    QTest::newRow("ramGated places the pause") << QList<Event>{ramGated} << true;
    QTest::newRow("ramGated twice places one pause") << QList<Event>{ramGated, ramGated} << true;
    QTest::newRow("started, claimed, heartbeat and update requests keep it")
        << QList<Event>{ramGated,
                        Event::Started{},
                        Event::Claimed{u"j"_s, u"s"_s},
                        Event::Heartbeat{u"j"_s, QDateTime::currentDateTimeUtc()},
                        Event::AppUpdateRequested{},
                        Event::ShardCompleted{u"j"_s, u"s"_s, 2.0},
                        Event::StageTiming{u"s"_s, WorkerControllerStage::inference, 1}}
        << true;
    QTest::newRow("stopped releases") << QList<Event>{ramGated, Event::Stopped{WorkerStopReason::manual}} << false;
    QTest::newRow("paused releases") << QList<Event>{ramGated, Event::Paused{u"ineligible"_s}} << false;
    QTest::newRow("errorOccurred releases") << QList<Event>{ramGated, Event::ErrorOccurred{u"x"_s}} << false;
    QTest::newRow("resumed releases") << QList<Event>{ramGated, Event::Resumed{}} << false;
    QTest::newRow("idle releases") << QList<Event>{ramGated, Event::Idle{}} << false;
    QTest::newRow("ramCleared releases") << QList<Event>{ramGated, Event::RamCleared{}} << false;
    QTest::newRow("a new hold after a release places a new pause")
        << QList<Event>{ramGated, ramGated, Event::Idle{}, ramGated} << true;
    QTest::newRow("releasing events without a hold do nothing") << QList<Event>{Event::Idle{}, Event::RamCleared{}} << false;
}

void WorkerBridgeTest::ramPause()
{
    QFETCH(QList<Event>, events);
    QFETCH(bool, held);
    Fixture f;
    EligibilityGate gate;
    gate.pause(u"manual pause"_s).reset(); // a pause of another party comes and goes
    WorkerControllerBridge bridge(f.controller, &gate, {}, &f.clock);
    deliver(bridge, *f.controller, events);

    QCOMPARE(bridge.isRamPauseHeld(), held);
    QCOMPARE(gate.pauseReasons(), held ? QStringList{ramReason} : QStringList{});
    QCOMPARE(gate.isEligible(), !held);

    // The worker's stop gives back its own pause, and only that.
    const auto owners = gate.pause(u"manual pause"_s);
    bridge.releaseRamPause();
    QVERIFY(!bridge.isRamPauseHeld());
    QCOMPARE(gate.pauseReasons(), QStringList{u"manual pause"_s});
}

void WorkerBridgeTest::ramPauseNeedsAGate()
{
    auto gate = std::make_unique<EligibilityGate>();
    {
        Fixture f;
        WorkerControllerBridge withoutGate(f.controller, nullptr, {}, &f.clock);
        deliver(withoutGate, *f.controller, {ramGated});
        QCOMPARE(withoutGate.recentEvents(), QList<Event>{ramGated});
        QVERIFY(!withoutGate.isRamPauseHeld());
    }
    {
        // A held pause goes with the bridge.
        Fixture f;
        WorkerControllerBridge bridge(f.controller, gate.get(), {}, &f.clock);
        deliver(bridge, *f.controller, {ramGated});
        QCOMPARE(gate->pauseReasons(), QStringList{ramReason});
    }
    QTRY_VERIFY(gate->pauseReasons().isEmpty());
    // A gate that went away first leaves the bridge working.
    Fixture f;
    WorkerControllerBridge bridge(f.controller, gate.get(), {}, &f.clock);
    gate.reset();
    deliver(bridge, *f.controller, {ramGated, Event::Idle{}});
    QVERIFY(!bridge.isRamPauseHeld());
}

// Every turn of the gate reaches the controller at once: a pause and its end, and the schedule.
void WorkerBridgeTest::eligibilityChangesReachTheController()
{
    Fixture f;
    EligibilityGate gate;
    WorkerControllerBridge bridge(f.controller, &gate, {}, &f.clock);
    int seen = 0;
    const auto changedSince = [&] {
        const bool changed = f.controller->eligibilityChanges > seen;
        seen = f.controller->eligibilityChanges;
        return changed;
    };
    auto meeting = gate.pause(u"meeting in progress"_s);
    QVERIFY(changedSince());
    meeting->release();
    QVERIFY(changedSince());
    gate.setScheduledOn(false, u"outside schedule"_s);
    QVERIFY(changedSince());
    gate.setScheduledOn(true);
    QVERIFY(changedSince());
}

void WorkerBridgeTest::callbacksFollowTheEvent()
{
    Fixture f;
    QList<workerapi::ModelRecommendation> recommendations;
    WorkerControllerBridge bridge(
        f.controller, nullptr, [&](const workerapi::ModelRecommendation& r) { recommendations.append(r); }, &f.clock);
    bridge.setOnRealtimeFactorSample([&](double rtf) { f.log.append(u"rtf:"_s + QString::number(rtf)); });
    bridge.setOnShardCompleted([&] { f.log.append(u"completed"_s); });
    bridge.setOnAppUpdateRequested([&] { f.log.append(u"update"_s); });
    QTRY_COMPARE(f.log, QStringList{u"snapshot"_s});
    f.log.clear();

    workerapi::ModelRecommendation recommendation;
    recommendation.etag = u"e1"_s;
    recommendation.action = workerapi::ModelRecommendationAction::installParakeet();
    recommendation.reason = u"faster"_s;
    deliver(bridge, *f.controller,
            {Event::ShardCompleted{u"j1"_s, u"s1"_s, 2.5}, Event::ShardCompleted{u"j2"_s, std::nullopt, std::nullopt},
             Event::AppUpdateRequested{}, Event::ModelRecommendation{recommendation},
             Event::CacheLoaded{u"s1"_s, true, 1}});
    // The factor before the refresh, the completion after it; a completion without a factor gives none.
    QCOMPARE(f.log, (QStringList{u"rtf:2.5"_s, u"snapshot"_s, u"completed"_s, u"snapshot"_s, u"completed"_s,
                                 u"snapshot"_s, u"update"_s, u"snapshot"_s, u"snapshot"_s}));
    QCOMPARE(recommendations, QList<workerapi::ModelRecommendation>{recommendation});

    // Without callbacks or handler the events are only recorded.
    Fixture bare;
    WorkerControllerBridge quiet(bare.controller, nullptr, {}, &bare.clock);
    deliver(quiet, *bare.controller, {Event::ModelRecommendation{recommendation}, Event::ShardCompleted{u"j"_s, {}, 1.0}});
    QCOMPARE(quiet.recentEvents().size(), 2);
}

void WorkerBridgeTest::eventsAreHandledOneAtATime()
{
    Fixture f;
    WorkerControllerBridge bridge(f.controller, nullptr, {}, &f.clock);
    QTRY_COMPARE(f.controller->snapshotThreads.size(), 1);
    f.controller->holdSnapshots = true;
    f.controller->channel->send(Event::Claimed{u"a"_s, {}});
    f.controller->channel->send(Event::Claimed{u"b"_s, {}});
    QTRY_COMPARE(bridge.recentEvents().size(), 1);
    QTest::qWait(0);
    QCOMPARE(bridge.recentEvents().size(), 1); // the second waits for the first's refresh
    QCOMPARE(f.controller->channel->bufferedCount(), 1);
    f.controller->holdSnapshots = false;
    Q_EMIT f.controller->releaseSnapshots();
    QTRY_COMPARE(bridge.recentEvents().size(), 2);
}

void WorkerBridgeTest::snapshotNotifiesOnlyOnChange()
{
    Fixture f;
    f.controller->next.isRunning = true;
    WorkerControllerBridge bridge(f.controller, nullptr, {}, &f.clock);
    QCOMPARE(bridge.snapshot(), WorkerControllerSnapshot::empty());
    QSignalSpy changed(&bridge, &WorkerControllerBridge::snapshotChanged);
    QTRY_VERIFY(bridge.isRunning()); // the construction refresh
    QCOMPARE(changed.count(), 1);

    deliver(bridge, *f.controller, {Event::Idle{}, Event::Idle{}}); // refreshed, unchanged
    QCOMPARE(changed.count(), 1);
    bridge.setSnapshot(bridge.snapshot());
    QCOMPARE(changed.count(), 1);

    f.controller->next.currentJobID = u"job"_s;
    deliver(bridge, *f.controller, {Event::Claimed{u"job"_s, {}}});
    QCOMPARE(changed.count(), 2);
    QVERIFY(bridge.hasActiveJob());

    QSignalSpy eventsChanged(&bridge, &WorkerControllerBridge::recentEventsChanged);
    bridge.setRecentEvents(bridge.recentEvents());
    QCOMPARE(eventsChanged.count(), 0);
    QSignalSpy timingsChanged(&bridge, &WorkerControllerBridge::recentStageTimingsChanged);
    bridge.setRecentStageTimings(bridge.recentStageTimings());
    QCOMPARE(timingsChanged.count(), 1);
}

void WorkerBridgeTest::operationsForwardToTheController()
{
    Fixture f;
    WorkerControllerBridge bridge(f.controller, nullptr, {}, &f.clock);
    QTRY_COMPARE(f.log, QStringList{u"snapshot"_s});
    f.log.clear();

    bool done = false;
    auto run = [](WorkerControllerBridge* b, bool* finished) -> QCoro::Task<> {
        co_await b->start();
        co_await b->recordModelLoaded({u"whisper-cpp"_s, u"tiny"_s, u"1"_s}, true, 1.5);
        co_await b->recordModelUnavailable({u"whisper-cpp"_s, u"tiny"_s, u"1"_s});
        co_await b->cancelInFlightWorkForPause();
        co_await b->refresh();
        co_await b->stop(WorkerStopReason::signOut);
        *finished = true;
    };
    run(&bridge, &done);
    QTRY_VERIFY(done);
    QCOMPARE(f.log, (QStringList{u"start"_s, u"snapshot"_s, u"loaded:tiny:hit:1.5"_s, u"unavailable:tiny"_s,
                                 u"cancel"_s, u"snapshot"_s, u"snapshot"_s, u"stop:sign_out"_s, u"snapshot"_s}));
    QVERIFY(!bridge.isRunning());
}

void WorkerBridgeTest::releasedBridgeLetsGoOfTheController()
{
    Fixture f;
    std::shared_ptr<WorkerEventChannel> channel = f.controller->channel;
    auto bridge = std::make_unique<WorkerControllerBridge>(f.controller, nullptr,
                                                           WorkerControllerBridge::ModelRecommendationHandler{},
                                                           &f.clock);
    deliver(*bridge, *f.controller, {Event::Started{}});
    QVERIFY(bridge->isObserving());
    QCOMPARE(f.controller->snapshotThreads.size(), 2);

    // The reader outlives the bridge until the next event, which it drops unhandled.
    bridge.reset();
    QCOMPARE(channel.use_count(), 3);
    channel->send(Event::Idle{});
    QTRY_COMPARE(channel.use_count(), 2);
    QCOMPARE(channel->bufferedCount(), 0);
    QCOMPARE(f.controller->snapshotThreads.size(), 2);

    // The bridge holds the controller; its reader does not.
    std::weak_ptr<FakeController> weak = f.controller;
    bridge = std::make_unique<WorkerControllerBridge>(std::move(f.controller), nullptr,
                                                      WorkerControllerBridge::ModelRecommendationHandler{}, &f.clock);
    deliver(*bridge, *weak.lock(), {Event::Started{}});
    bridge.reset();
    QVERIFY(weak.expired());

    // A closed stream ends the reading of a live bridge too.
    Fixture g;
    WorkerControllerBridge live(g.controller, nullptr, {}, &g.clock);
    deliver(live, *g.controller, {Event::Started{}});
    g.controller->channel->close();
    QTRY_VERIFY(!live.isObserving());
}

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(WorkerBridgeTest)
#include "tst_workerbridge.moc"
