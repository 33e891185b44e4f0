// Heartbeats: one batch per period for every held claim, the per-claim fallback, and the answers.

#include "tst_shardexecution_fixture.h"
#include "TestMain.h"

#include <QTest>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using worker::WorkerControllerEvent;
using workerapi::HeartbeatBatchResponse;
using workerapi::HeartbeatBatchResult;
using workerapi::HeartbeatBatchStatus;

namespace MIRVO_TEST_UNIT {

// Shares the backend with the Whisper claims but names another model, so the second slot cannot
// simply start it and shard-2 stays parked.
const ModelIdentifier otherWhisper{QString(whisperBackendIdentifier), u"other-model"_s, u"1"_s};

// Keeps the order in which the shards were sent, so comparing with a list also checks their order.
QStringList batchShards(const FakeWorkerHTTPClient::HeartbeatBatchCall& call)
{
    QStringList shards;
    for (const auto& shard : call.shards)
        shards.append(shard.shardID);
    return shards;
}

// Two slots: shard-1 runs (its handler hangs), shard-2 waits for its model, shard-3 and shard-4 and the
// job without a shard stay in the reserve.
void holdEveryKindOfClaim(ControllerFixture& f)
{
    f.config.maxConcurrentJobs = 2;
    ScriptedHandler::Script script;
    // The running shard never finishes, so its claim stays held however far the clock is moved.
    script.ending = ScriptedHandler::Ending::hangBeforeInference;
    f.defaultHandler->setScript(script);
    f.build();
    f.offer({makeClaim(u"job-1"_s, u"shard-1"_s), makeClaim(u"job-1"_s, u"shard-2"_s, 0, 30, otherWhisper),
             makeClaim(u"job-1"_s, u"shard-3"_s), makeClaim(u"job-2"_s, u"shard-4"_s),
             makeClaim(u"job-5"_s, std::nullopt)});
    f.start();
    // Time may only be moved once shard-1 really hangs in its handler; before that the claims have
    // not settled into their places.
    QVERIFY(QTest::qWaitFor([&] { return f.defaultHandler->hanging() == 1; }, 10000));
    // Of five claims one runs; the parked shard-2 counts as pending together with the three in the
    // reserve: 5 - 1 = 4.
    QCOMPARE(f.snapshot().pendingShardCount, 4);
}

} // namespace

namespace MIRVO_TEST_UNIT {

// Each test builds its own fixture, moves the fixture's clock by hand with passTime and reads the
// calls kept by the fake HTTP client. QTRY checks follow because the controller reacts
// asynchronously.
class HeartbeatTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneBatchPerPeriod()
    {
        ControllerFixture f;
        holdEveryKindOfClaim(f);
        // Stops one second short of the period: nothing may be sent at 29 s, and one more second
        // makes the batch due at 30 s.
        f.passTime(29s);
        QCOMPARE(f.http->calls(Op::heartbeatBatch), 0);
        f.passTime(1s);
        // The single heartbeat follows the batch, so waiting for it means that the batch call has
        // been recorded as well.
        QTRY_COMPARE(f.http->calls(Op::heartbeat), 1);
        const auto batches = f.http->heartbeatBatchCalls();
        QCOMPARE(int(batches.size()), 1);
        // Running first, then the parked claim, then the reserve in queue order.
        QCOMPARE(batchShards(batches[0]), (QStringList{u"shard-1"_s, u"shard-2"_s, u"shard-3"_s, u"shard-4"_s}));
        QVERIFY(batches[0].machineHealth.has_value());
        // The claim without a shard goes on its own, after the batch.
        QCOMPARE(f.http->heartbeatCalls()[0].jobId, u"job-5"_s);
        QCOMPARE(f.http->heartbeatCalls()[0].shardId, std::nullopt);
        // One event per claim, whichever way it was sent: four from the batch and one from the
        // single call.
        QTRY_COMPARE(f.eventsOf<WorkerControllerEvent::Heartbeat>().size(), 5);
        // Exact equality works because the clock has not been moved since the heartbeat.
        QCOMPARE(f.snapshot().lastHeartbeatAt, std::optional<QDateTime>(f.clock.now()));

        f.passTime(30s);
        QTRY_COMPARE(f.http->calls(Op::heartbeatBatch), 2);
    }

    void batchFailureFallsBackPerClaim()
    {
        ControllerFixture f;
        // Queued before the controller is built, so the first batch is the one that fails.
        f.http->queueHeartbeatBatch(std::unexpected(workerapi::WorkerHTTPError::notFoundOrNotOwned()));
        holdEveryKindOfClaim(f);
        f.passTime(30s);
        // The four shards of the failed batch are sent again one by one, and job-5 goes on its own
        // as before: 4 + 1 = 5.
        QTRY_COMPARE(f.http->calls(Op::heartbeat), 5);
        QStringList keys;
        for (const auto& call : f.http->heartbeatCalls())
            keys.append(call.shardId.value_or(call.jobId));
        QCOMPARE(keys, (QStringList{u"shard-1"_s, u"shard-2"_s, u"shard-3"_s, u"shard-4"_s, u"job-5"_s}));
        const auto errors = f.eventsOf<WorkerControllerEvent::ErrorOccurred>();
        // The failed batch is reported once, not once for each claim it carried.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].description, u"Job no longer belongs to this worker"_s);
        QTRY_COMPARE(f.eventsOf<WorkerControllerEvent::Heartbeat>().size(), 5);
    }

    // Each row is one batch answer for a held shard-1 of job-1, with the event and the error it
    // must lead to. Where both are empty, the answer must pass without effect.
    void answer_data()
    {
        QTest::addColumn<HeartbeatBatchStatus>("status");
        QTest::addColumn<std::optional<QString>>("answerJob");
        QTest::addColumn<QString>("answerShard");
        QTest::addColumn<QString>("heartbeatJob"); // empty: no heartbeat event
        QTest::addColumn<QString>("error");        // empty: no error
        const std::optional<QString> none;
        const std::optional<QString> job = u"job-1"_s;
        QTest::newRow("accepted") << HeartbeatBatchStatus::accepted << job << u"shard-1"_s << u"job-1"_s << QString();
        QTest::newRow("ok") << HeartbeatBatchStatus::ok << job << u"shard-1"_s << u"job-1"_s << QString();
        // The answer names no job, so the event's job must come from the claim that was sent:
        // shard-1 belongs to job-1.
        QTest::newRow("accepted, job from the sent shard")
            << HeartbeatBatchStatus::accepted << none << u"shard-1"_s << u"job-1"_s << QString();
        // Neither the answer nor the sent claims give a job for shard-9, so there is no event, and
        // no error either.
        QTest::newRow("accepted for a shard never sent") << HeartbeatBatchStatus::ok << none << u"shard-9"_s << QString()
                                                         << QString();
        QTest::newRow("not owned") << HeartbeatBatchStatus::notOwned << job << u"shard-1"_s << QString()
                                   << u"Heartbeat rejected for shard shard-1: not_owned"_s;
        QTest::newRow("not found") << HeartbeatBatchStatus::notFound << job << u"shard-1"_s << QString()
                                   << u"Heartbeat rejected for shard shard-1: not_found"_s;
    }
    void answer()
    {
        QFETCH(HeartbeatBatchStatus, status);
        QFETCH(std::optional<QString>, answerJob);
        QFETCH(QString, answerShard);
        QFETCH(QString, heartbeatJob);
        QFETCH(QString, error);

        ControllerFixture f;
        f.http->queueHeartbeatBatch(HeartbeatBatchResponse{{HeartbeatBatchResult{answerJob, answerShard, status}}});
        ScriptedHandler::Script script;
        script.ending = ScriptedHandler::Ending::hangBeforeInference;
        f.defaultHandler->setScript(script);
        f.build();
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s)});
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return f.defaultHandler->hanging() == 1; }, 10000));
        f.passTime(30s);
        QTRY_COMPARE(f.http->calls(Op::heartbeatBatch), 1);
        // Several rows expect that nothing happens, which cannot be polled for. The short wait
        // gives the answer time to be processed before the checks.
        QTest::qWait(20);

        const auto beats = f.eventsOf<WorkerControllerEvent::Heartbeat>();
        const auto snapshot = f.snapshot();
        if (heartbeatJob.isEmpty()) {
            QCOMPARE(beats.size(), 0);
            // An answer that confirms no claim must not count as a heartbeat time either.
            QCOMPARE(snapshot.lastHeartbeatAt, std::nullopt);
        } else {
            QCOMPARE(beats.size(), 1);
            QCOMPARE(beats[0].jobID, heartbeatJob);
        }
        QCOMPARE(snapshot.lastError.value_or(QString()), error);
        // A rejected heartbeat is reported, never acted on: the shard keeps running.
        QCOMPARE(snapshot.inFlightShardCount, 1);
        // The per-claim fallback is for a batch call that fails. An answer that rejects a shard is
        // still an answer, so no single heartbeats follow.
        QCOMPARE(f.http->calls(Op::heartbeat), 0);
    }

    // A heartbeat task that finds nothing to keep alive ends and gives up its handle, so a later claim
    // gets heartbeats again.
    void taskThatEndsByItselfIsReplaced()
    {
        ControllerFixture f;
        f.build();
        // Holding the poll's answer opens a gap in which eligibility can change between the
        // request and the arrival of the claims.
        f.http->hold(Op::pollBatch);
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s), makeClaim(u"job-1"_s, u"shard-2"_s)});
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return f.http->waiting(Op::pollBatch) == 1; }, 10000));
        // The answer arrives while the machine is no longer eligible: the claims stay reserved.
        f.eligible = false;
        f.http->release(Op::pollBatch);
        QTRY_COMPARE(f.snapshot().pendingShardCount, 2);
        // Gives back both reserved claims, one fail call each, which leaves the heartbeat task
        // nothing to keep alive.
        QVERIFY(awaitTask(f.controller->cancelInFlightWorkForPause()));
        QCOMPARE(f.http->failCalls().size(), size_t(2));

        f.passTime(30s); // the heartbeat task wakes to nothing and ends
        QCOMPARE(f.http->calls(Op::heartbeatBatch), 0);

        ScriptedHandler::Script script;
        script.ending = ScriptedHandler::Ending::hangBeforeInference;
        f.defaultHandler->setScript(script);
        f.offer({makeClaim(u"job-3"_s, u"shard-3"_s)});
        f.eligible = true;
        // Moves the clock second by second until the poll has fetched shard-3 and its handler
        // hangs, so the test does not depend on the exact poll delay.
        QVERIFY(QTest::qWaitFor(
            [&] {
                f.passTime(1s);
                return f.defaultHandler->hanging() == 1;
            },
            10000));
        f.passTime(30s);
        // No batch had been sent before, so this first one must come from a new task. Had the
        // ended task's handle been kept, the count would stay at 0.
        QTRY_COMPARE(f.http->calls(Op::heartbeatBatch), 1);
        QCOMPARE(batchShards(f.http->heartbeatBatchCalls()[0]), QStringList{u"shard-3"_s});
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(HeartbeatTest)
#include "tst_heartbeats.moc"
