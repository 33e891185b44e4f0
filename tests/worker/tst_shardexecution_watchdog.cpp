// The shard watchdog against the injected clock, and giving work back on a pause.

#include "tst_shardexecution_fixture.h"
#include "TestMain.h"

#include <QTest>

#include <algorithm>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using worker::WorkerControllerEvent;

namespace MIRVO_TEST_UNIT {

using Ending = ScriptedHandler::Ending;

// Starts one claim whose handler hangs as told, and returns once the shard's watchdog sleeps out its
// budget: the budget counts from then, so the clock must not move before.
std::shared_ptr<WorkerController> runOneClaim(ControllerFixture& f, Ending ending, std::optional<double> end = 30,
                                              qint64 budgetSeconds = 100)
{
    ScriptedHandler::Script script;
    script.ending = ending;
    f.defaultHandler->setScript(script);
    f.build();
    f.offer({makeClaim(u"job-1"_s, u"shard-1"_s, 0, end.value_or(0))});
    f.start();
    if (!QTest::qWaitFor([&] { return f.defaultHandler->hanging() == 1; }, 10000))
        qWarning("the handler never started");
    const auto armed = [&] { return std::ranges::count(f.clock.sleepHistory(), Milliseconds(budgetSeconds * 1000)) > 0; };
    if (!QTest::qWaitFor(armed, 10000))
        qWarning("the watchdog never armed");
    return f.controller;
}

// Moves the clock in one-second steps, letting the controller's thread react after each.
void passTime(ControllerFixture& f, Milliseconds total)
{
    for (Milliseconds done{0}; done < total; done += 1000ms) {
        f.clock.advance(std::min<Milliseconds>(1000ms, total - done));
        QTest::qWait(1);
    }
}

QStringList failCodes(ControllerFixture& f)
{
    QStringList codes;
    for (const auto& call : f.http->failCalls())
        codes.append(call.reason.code);
    return codes;
}

} // namespace

namespace MIRVO_TEST_UNIT {

class WatchdogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formatSeconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 7200.0 << u"7200"_s;
        QTest::newRow("fraction") << 12.3456 << u"12.346"_s;
        QTest::newRow("half") << 0.5 << u"0.500"_s;
    }
    void formatSeconds()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(WorkerController::formatSeconds(seconds), text);
    }

    // The budget follows the claim's window, capped; it fires exactly when it runs out, not before.
    void budget_data()
    {
        QTest::addColumn<std::optional<double>>("windowEnd");
        QTest::addColumn<qint64>("budgetSeconds");
        QTest::newRow("30 s window") << std::optional<double>(30) << qint64(100);
        QTest::newRow("1.5 s window, at least 1 s expected") << std::optional<double>(1.5) << qint64(10);
        QTest::newRow("no window") << std::optional<double>() << qint64(600);
        QTest::newRow("long window, capped") << std::optional<double>(3 * 3600) << qint64(600);
    }
    void budget()
    {
        QFETCH(std::optional<double>, windowEnd);
        QFETCH(qint64, budgetSeconds);
        ControllerFixture f;
        f.config.shardWatchdogMaxSeconds = 600;
        runOneClaim(f, Ending::hangBeforeInference, windowEnd, budgetSeconds);

        passTime(f, Milliseconds((budgetSeconds - 1) * 1000));
        QCOMPARE(f.http->failCalls().size(), size_t(0));
        passTime(f, 1000ms);
        QVERIFY(QTest::qWaitFor([&] { return f.http->failCalls().size() == 1; }, 30000));
        const auto fail = f.http->failCalls()[0];
        QCOMPARE(fail.reason.code, u"handler_timeout"_s);
        QCOMPARE(fail.reason.message, u"handler exceeded shard watchdog budget after %1s"_s.arg(budgetSeconds));
        QVERIFY(fail.reason.isRetryable);
        // The watchdog cancelled the inference itself.
        QTRY_COMPARE(f.defaultHandler->stopsSeen(), 1);
        QVERIFY(f.waitUntilIdle());
        QCOMPARE(f.http->calls(Op::submitResult), 0);
        QCOMPARE(f.stagedFiles(), QStringList());
    }

    // A handler that ignores the cancellation loses its slot at once; its late result is discarded.
    void timeoutFreesSlotAndDiscardsLateResult()
    {
        ControllerFixture f;
        runOneClaim(f, Ending::deafBeforeInference);
        passTime(f, 100s);
        QVERIFY(f.waitForEvent<WorkerControllerEvent::FailSubmitted>());
        QVERIFY(f.waitUntilIdle());
        QCOMPARE(f.sleepGate->shardRetainCount(), 0);
        QCOMPARE(f.defaultHandler->hanging(), 1); // still running, slot already free

        f.defaultHandler->releaseHung();
        QVERIFY(f.waitForEvent<WorkerControllerEvent::ResultDiscarded>());
        QCOMPARE(f.eventsOf<WorkerControllerEvent::ResultDiscarded>()[0].reason, u"terminal state already submitted"_s);
        QCOMPARE(f.http->calls(Op::submitResult), 0);
        QCOMPARE(failCodes(f), QStringList{u"handler_timeout"_s});
        QTRY_COMPARE(f.stagedFiles(), QStringList());
    }

    // A timeout report the coordinator refuses still frees the slot; only its event is missing.
    void refusedTimeoutReportStillFreesSlot()
    {
        ControllerFixture f;
        f.http->queueSubmitFail(std::unexpected(workerapi::WorkerHTTPError::httpError(500, {})));
        runOneClaim(f, Ending::deafBeforeInference);
        f.passTime(100s);
        QVERIFY(f.waitUntilIdle());
        QCOMPARE(failCodes(f), QStringList{u"handler_timeout"_s});
        QCOMPARE(f.eventsOf<WorkerControllerEvent::FailSubmitted>().size(), 0);
        QCOMPARE(f.sleepGate->shardRetainCount(), 0);
    }

    // Reporting inference before the budget protects the attempt past the budget, up to the cap.
    void inferenceReportedExtendsToCap()
    {
        ControllerFixture f;
        f.config.shardWatchdogMaxSeconds = 300;
        runOneClaim(f, Ending::deafAfterInference);
        passTime(f, 100s);
        // The extension's sleep counts from when it starts: moving the clock before it has would
        // push the cap past the test's 300 s.
        const auto extended = [&] { return std::ranges::count(f.clock.sleepHistory(), Milliseconds(200'000)) == 1; };
        QVERIFY(QTest::qWaitFor(extended, 30000));
        passTime(f, 199s);
        QCOMPARE(f.http->failCalls().size(), size_t(0));
        passTime(f, 1s);
        QVERIFY(QTest::qWaitFor([&] { return f.http->failCalls().size() == 1; }, 30000));
        QCOMPARE(f.http->failCalls()[0].reason.message, u"handler exceeded shard watchdog budget after 300s"_s);
        f.defaultHandler->releaseHung();
        QVERIFY(f.waitForEvent<WorkerControllerEvent::ResultDiscarded>());
        QCOMPARE(f.http->calls(Op::submitResult), 0);
    }

    // A handler that reported its inference and returns after the budget (but before the cap) submits.
    void inferenceReportedThenReturnsLate()
    {
        ControllerFixture f;
        f.config.shardWatchdogMaxSeconds = 300;
        runOneClaim(f, Ending::deafAfterInference);
        passTime(f, 150s);
        f.defaultHandler->releaseHung();
        QVERIFY(f.waitForEvent<WorkerControllerEvent::ShardCompleted>());
        passTime(f, 300s);
        QCOMPARE(f.http->failCalls().size(), size_t(0));
        QCOMPARE(f.http->calls(Op::submitResult), 1);
    }

    // A pause gives back the running claim first, then the reserved ones in queue order.
    void pauseReportsRunningThenReserved()
    {
        ControllerFixture f;
        ScriptedHandler::Script script;
        script.ending = Ending::hangBeforeInference;
        f.defaultHandler->setScript(script);
        f.build();
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s), makeClaim(u"job-1"_s, u"shard-2"_s),
                 makeClaim(u"job-2"_s, u"shard-3"_s)});
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return f.defaultHandler->hanging() == 1; }, 10000));
        QCOMPARE(f.snapshot().pendingShardCount, 2);

        QVERIFY(awaitTask(f.controller->cancelInFlightWorkForPause()));
        const auto fails = f.http->failCalls();
        QCOMPARE(int(fails.size()), 3);
        QStringList shards;
        for (const auto& fail : fails) {
            QCOMPARE(fail.reason, (FailReason{u"worker_paused"_s, u"worker paused while job was in flight"_s, true}));
            shards.append(fail.shardId.value_or(QString()));
        }
        QCOMPARE(shards, (QStringList{u"shard-1"_s, u"shard-2"_s, u"shard-3"_s}));
        QCOMPARE(f.eventsOf<WorkerControllerEvent::FailSubmitted>().size(), 3);

        // The cancelled attempt ends without a second report; nothing is left staged or held.
        QVERIFY(f.waitForEvent<WorkerControllerEvent::ResultDiscarded>());
        QVERIFY(f.waitUntilIdle());
        QCOMPARE(f.snapshot().pendingShardCount, 0);
        QCOMPARE(f.sleepGate->shardRetainCount(), 0);
        QTRY_COMPARE(f.stagedFiles(), QStringList());
        QCOMPARE(int(f.http->failCalls().size()), 3);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(WatchdogTest)
#include "tst_shardexecution_watchdog.moc"
