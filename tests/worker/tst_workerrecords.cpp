/*
 * Checks the small value types and tables that the worker controller keeps its records in, using
 * Qt Test slots that each build their own objects and share no state. The enum tests convert raw
 * strings and demand exact matches. The ShardStateTable tests drive one table through
 * reservations, polls, attempt starts, timings and removal, then compare the stored records. The
 * last two tests read a WorkerEventChannel from a coroutine, so they need the Qt event loop to run
 * while they wait.
 */
#include "worker/WorkerControllerEvents.h"
#include "worker/WorkerControllerTelemetryTypes.h"
#include "worker/WorkerStopReason.h"
#include "TestMain.h"

#include <QTest>
#include <QThread>

#include <thread>

using namespace mirvo;
using namespace mirvo::worker;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Event = WorkerControllerEvent;
using Stage = WorkerControllerStage;

// Qt Test finds the private slots through the meta-object, so a new test must be declared here to
// run. Because the Q_OBJECT class lives in a source file, the .moc include at the end has to stay.
class WorkerRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stopReasonsRoundTripExactly_data();
    void stopReasonsRoundTripExactly();
    void stagesParseExactly();
    void stageTimingsAccumulate();
    void pollRoundTripsFollowHeldShards();
    void attemptStartKeepsRoundTripsAndRaisesPeaks();
    void cacheObservationMovesOnceThenReportsPrewarmed();
    void removedRecordStartsAfresh();
    void terminalRequestIdsHashByBothFields();
    void eventsCompareByCaseAndPayload();
    void channelDeliversBufferedEventsInOrderThenEnds();
    void channelWakesReaderFromAnotherThread();
};

// Supplies the rows for the slot of the same name without _data, which runs once per row. Column
// names and types must match its QFETCH calls.
void WorkerRecordsTest::stopReasonsRoundTripExactly_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<std::optional<WorkerStopReason>>("reason");
    QTest::newRow("manual") << u"manual"_s << std::optional(WorkerStopReason::manual);
    QTest::newRow("app_quit") << u"app_quit"_s << std::optional(WorkerStopReason::appQuit);
    QTest::newRow("sign_out") << u"sign_out"_s << std::optional(WorkerStopReason::signOut);
    QTest::newRow("auth_problem") << u"auth_problem"_s << std::optional(WorkerStopReason::authProblem);
    QTest::newRow("config_rebuild") << u"config_rebuild"_s << std::optional(WorkerStopReason::configRebuild);
    QTest::newRow("legal_acceptance") << u"legal_acceptance"_s << std::optional(WorkerStopReason::legalAcceptance);
    QTest::newRow("kill_switch") << u"kill_switch"_s << std::optional(WorkerStopReason::killSwitch);
    // From here on the rows expect no value: parsing neither folds case, trims spaces nor accepts
    // an empty string.
    QTest::newRow("camel case") << u"authProblem"_s << std::optional<WorkerStopReason>();
    QTest::newRow("capitals") << u"AUTH_PROBLEM"_s << std::optional<WorkerStopReason>();
    QTest::newRow("padded") << u" manual"_s << std::optional<WorkerStopReason>();
    QTest::newRow("empty") << QString() << std::optional<WorkerStopReason>();
}

void WorkerRecordsTest::stopReasonsRoundTripExactly()
{
    QFETCH(QString, raw);
    QFETCH(std::optional<WorkerStopReason>, reason);
    QCOMPARE(workerStopReasonFromRawValue(raw), reason);
    // The way back is checked only for rows that hold a reason, since an empty optional must not
    // be dereferenced.
    if (reason)
        QCOMPARE(toRawValue(*reason), raw);
}

void WorkerRecordsTest::stagesParseExactly()
{
    // Pins the count and both ends of the enum, so adding a reason fails here until the number,
    // and ideally the row table above, is updated.
    constexpr auto cases = allCases<WorkerStopReason>();
    QCOMPARE(cases.size(), 7u);
    QCOMPARE(cases.front(), WorkerStopReason::manual);
    QCOMPARE(cases.back(), WorkerStopReason::killSwitch);

    QCOMPARE(fromRawValue<Stage>(u"modelSwap"), std::optional(Stage::modelSwap));
    QCOMPARE(fromRawValue<Stage>(u"download"), std::optional(Stage::download));
    QCOMPARE(fromRawValue<Stage>(u"Download"), std::optional<Stage>());
    QCOMPARE(fromRawValue<Stage>(u"model_swap"), std::optional<Stage>());
}

void WorkerRecordsTest::stageTimingsAccumulate()
{
    ShardStateTable table;
    // The first timing for an unknown key creates its record; the second adds to it, giving 1.5 +
    // 0.5 = 2.0.
    table.addStageTiming(u"s1"_s, Stage::decode, 1.5);
    QVERIFY(table.contains(u"s1"_s));
    table.addStageTiming(u"s1"_s, Stage::decode, 0.5);
    // Submit and modelSwap times leave no trace in the record: the whole-struct comparison below
    // expects only decode and download to be set.
    table.addStageTiming(u"s1"_s, Stage::submit, 9);
    table.addStageTiming(u"s1"_s, Stage::modelSwap, 9);
    table.addStageTiming(u"s1"_s, Stage::download, 0);

    ShardState expected;
    expected.stageAccumulator.decode = 2.0;
    expected.stageAccumulator.download = 0.0;
    QCOMPARE(table.copy(u"s1"_s), std::optional(expected));
}

void WorkerRecordsTest::pollRoundTripsFollowHeldShards()
{
    ShardStateTable table;
    const QList<QString> running{u"a"_s, u"b"_s, u"c"_s};
    table.recordReserved(u"r"_s, 40, u"observe"_s);
    // A reservation counts as a poll of its own shard, so r ends with 2 polls and 40 + 99 = 139.
    // The polls below don't touch r because it is not in their list.
    table.recordReserved(u"r"_s, 99, u"enforce"_s); // the first mode stays
    table.recordPoll(running, 10);
    table.recordPoll(running, 30);

    // Each listed shard is charged the full round trip, not a share of it: 10 + 30 = 40 over 2
    // polls, average 20. These records were created by recordPoll itself.
    for (const QString& key : running) {
        QCOMPARE(table.find(key)->rttAccumulator.pollCount, 2);
        QCOMPARE(table.find(key)->rttAccumulator.pollSumMs, 40.0);
        QCOMPARE(table.find(key)->rttAccumulator.averageMs(), std::optional(20.0));
    }
    QCOMPARE(table.find(u"r"_s)->rttAccumulator.pollCount, 2);
    QCOMPARE(table.find(u"r"_s)->rttAccumulator.pollSumMs, 139.0);
    QCOMPARE(table.find(u"r"_s)->admissionMode, std::optional(u"observe"_s));
    // With no polls there is no average, rather than a division by zero.
    QCOMPARE(ShardRTTAccumulator{}.averageMs(), std::optional<double>());
}

void WorkerRecordsTest::attemptStartKeepsRoundTripsAndRaisesPeaks()
{
    ShardStateTable table;
    table.recordReserved(u"a"_s, 25, u"observe"_s);
    table.setAudioReady(u"a"_s);
    // Starting an attempt clears audioReady and replaces the admission mode, but keeps the poll
    // already counted by the reservation.
    table.recordAttemptStart(u"a"_s, {u"a"_s}, u"enforce"_s);
    const ShardState* a = table.find(u"a"_s);
    QVERIFY(!a->audioReady);
    QCOMPARE(a->rttAccumulator.pollCount, 1);
    QCOMPARE(a->admissionMode, std::optional(u"enforce"_s));
    QCOMPARE(a->inFlightPeak, 1);

    table.recordAttemptStart(u"b"_s, {u"a"_s, u"b"_s}, std::nullopt);
    table.recordAttemptStart(u"c"_s, {u"a"_s, u"b"_s, u"c"_s}, std::nullopt);
    table.remove(u"b"_s);
    // The peak comes from the length of the list passed in, not from the table size: the table now
    // holds a, c and d, yet d gets 2. For a the lengths were 1, 2, 3 and 2, so its peak stays 3.
    table.recordAttemptStart(u"d"_s, {u"a"_s, u"d"_s}, std::nullopt);
    QCOMPARE(table.find(u"a"_s)->inFlightPeak, 3); // never decreases
    QCOMPARE(table.find(u"d"_s)->inFlightPeak, 2);
    QCOMPARE(table.find(u"c"_s)->admissionMode, std::optional<QString>());
}

void WorkerRecordsTest::cacheObservationMovesOnceThenReportsPrewarmed()
{
    ShardStateTable table;
    std::optional<ShardCacheObservation> pending;
    // With nothing pending, the call must not create a record as a side effect.
    table.adoptCacheObservation(u"early"_s, pending);
    QVERIFY(!table.contains(u"early"_s));

    pending = ShardCacheObservation{true, 4.5};
    // Adoption changes the caller's pending value: first takes 4.5 and pending drops to 0, so
    // second adopts {true, 0} and the 4.5 is reported once only.
    table.adoptCacheObservation(u"first"_s, pending);
    table.adoptCacheObservation(u"first"_s, pending); // it already has one
    table.adoptCacheObservation(u"second"_s, pending);
    QCOMPARE(table.find(u"first"_s)->cacheObservation, std::optional(ShardCacheObservation{true, 4.5}));
    QCOMPARE(table.find(u"second"_s)->cacheObservation, std::optional(ShardCacheObservation{true, 0}));
    QCOMPARE(pending, std::optional(ShardCacheObservation{true, 0}));
}

void WorkerRecordsTest::removedRecordStartsAfresh()
{
    ShardStateTable table;
    table.recordAttemptStart(u"k"_s, {u"k"_s}, u"observe"_s);
    table.addStageTiming(u"k"_s, Stage::inference, 3);
    table.remove(u"k"_s);
    QVERIFY(!table.find(u"k"_s));
    table.addStageTiming(u"k"_s, Stage::decode, 1);
    // Comparing the whole record shows that no peak, admission mode or inference time survived the
    // removal.
    ShardState expected;
    expected.stageAccumulator.decode = 1.0;
    QCOMPARE(*table.find(u"k"_s), expected);
}

void WorkerRecordsTest::terminalRequestIdsHashByBothFields()
{
    // The repeated {s, 1} collapses, leaving 3. The last check pairs two values that are both
    // present, but never together.
    QSet<WorkerTerminalRequestID> ids{{u"s"_s, 1}, {u"s"_s, 2}, {u"t"_s, 1}, {u"s"_s, 1}};
    QCOMPARE(ids.size(), 3);
    QVERIFY(ids.contains(WorkerTerminalRequestID{u"t"_s, 1}));
    QVERIFY(!ids.contains(WorkerTerminalRequestID{u"t"_s, 2}));
}

void WorkerRecordsTest::eventsCompareByCaseAndPayload()
{
    const Event claimed = Event::Claimed{u"j"_s, u"s"_s};
    QCOMPARE(claimed, Event(Event::Claimed{u"j"_s, u"s"_s}));
    QVERIFY(claimed != Event(Event::Claimed{u"j"_s, std::nullopt}));
    // Neither case carries a payload, so only the case itself can tell them apart.
    QVERIFY(Event(Event::Idle{}) != Event(Event::Resumed{}));
    QCOMPARE(Event(Event::StageTiming{u"k"_s, Stage::modelSwap, 1}).name(), u"stageTiming"_s);
    QCOMPARE(Event(Event::AppUpdateRequested{}).name(), u"appUpdateRequested"_s);
    QCOMPARE(Event(Event::Stopped{WorkerStopReason::authProblem}).as<Event::Stopped>()->reason,
             WorkerStopReason::authProblem);
    QCOMPARE(WorkerControllerSnapshot::empty(), WorkerControllerSnapshot{});
    QVERIFY(!WorkerControllerSnapshot::empty().targetShardCount);
}

void WorkerRecordsTest::channelDeliversBufferedEventsInOrderThenEnds()
{
    auto channel = std::make_shared<WorkerEventChannel>();
    // Everything is sent before a reader exists, so the channel has to buffer it, and closing must
    // not discard it.
    for (int i = 0; i < 100; ++i)
        channel->send(Event::ResultSubmitted{QString::number(i)});
    channel->close();
    channel->send(Event::Idle{}); // after close: dropped

    QList<QString> seen;
    bool ended = false;
    // Captures nothing on purpose: coroutine parameters are copied into its frame, while captures
    // would stay in the lambda object. The loop ends when receive yields no event, after the close
    // and once the buffer is drained.
    auto read = [](std::shared_ptr<WorkerEventChannel> ch, QList<QString>* out, bool* done) -> QCoro::Task<> {
        while (auto event = co_await ch->receive())
            out->append(event->as<Event::ResultSubmitted>()->jobID);
        *done = true;
    };
    read(channel, &seen, &ended);
    QTRY_VERIFY(ended);
    QCOMPARE(seen.size(), 100);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(seen[i], QString::number(i));
}

void WorkerRecordsTest::channelWakesReaderFromAnotherThread()
{
    auto channel = std::make_shared<WorkerEventChannel>();
    QList<QString> seen;
    QList<QThread*> threads;
    bool ended = false;
    auto read = [](std::shared_ptr<WorkerEventChannel> ch, QList<QString>* out, QList<QThread*>* on,
                   bool* done) -> QCoro::Task<> {
        while (auto event = co_await ch->receive()) {
            out->append(event->as<Event::Paused>()->reason);
            on->append(QThread::currentThread());
        }
        *done = true;
    };
    read(channel, &seen, &threads, &ended); // waits: nothing buffered yet
    // The coroutine runs at once up to its first wait, then returns control here with the reader
    // suspended.
    QVERIFY(!ended);

    std::thread sender([channel] {
        for (int i = 0; i < 200; ++i)
            channel->send(Event::Paused{QString::number(i)});
        channel->close();
    });
    // Runs the event loop while waiting, which lets the reader resume on this thread.
    QTRY_VERIFY(ended);
    sender.join();
    QCOMPARE(seen.size(), 200);
    for (int i = 0; i < 200; ++i)
        QCOMPARE(seen[i], QString::number(i));
    // Every resumption happened on the test thread although the sends came from another, which is
    // why the lists need no lock. The size check above matters, as all_of also holds for an empty
    // list.
    QVERIFY(std::ranges::all_of(threads, [](QThread* t) { return t == QThread::currentThread(); }));
}

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(WorkerRecordsTest)
#include "tst_workerrecords.moc"
