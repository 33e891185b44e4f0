// Stopping the worker: shutdown reports and their order, the stop deferred behind result submissions,
// a credential rejection meanwhile, a hung coordinator, and the stop for a headless upgrade.

#include "tst_shardexecution_fixture.h"
#include "TestMain.h"

#include <QTest>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using worker::WorkerControllerEvent;
using worker::WorkerStopReason;

namespace MIRVO_TEST_UNIT {

const QString inFlightMessage = u"worker stopped while job was in flight"_s;
const QString reserveMessage = u"worker stopped while shard was staged in reserve"_s;
const QString unfinishedMessage = u"worker stopped while result submission did not complete"_s;
const QString parkedMessage = u"worker stopped while shard was waiting for a model swap"_s;

QStringList reports(ControllerFixture& f)
{
    QStringList out;
    for (const auto& call : f.http->failCalls()) {
        if (call.reason.code != u"worker_shutdown"_s || !call.reason.isRetryable)
            out.append(u"unexpected "_s + call.reason.wireString());
        else
            out.append(call.shardId.value_or(call.jobId) + u": "_s + call.reason.message);
    }
    return out;
}

QList<WorkerStopReason> stops(ControllerFixture& f)
{
    QList<WorkerStopReason> out;
    for (const auto& stopped : f.eventsOf<WorkerControllerEvent::Stopped>())
        out.append(stopped.reason);
    return out;
}

// shard-1 runs with its result submission held at the coordinator; shard-2 waits in the reserve.
// shard-1's result is on the wire while shard-2 waits: it needs another model, so it stays parked (a
// finished shard gives its slot away, but no model is swapped beside it).
void submissionOnTheWire(ControllerFixture& f)
{
    f.http->hold(Op::submitResult);
    f.build();
    const ModelIdentifier other{QString(whisperBackendIdentifier), u"other-model"_s, u"1"_s};
    f.offer({makeClaim(u"job-1"_s, u"shard-1"_s), makeClaim(u"job-1"_s, u"shard-2"_s, 0, 30, other)});
    f.start();
    QVERIFY(QTest::qWaitFor([&] { return f.http->waiting(Op::submitResult) == 1; }, 10000));
}

// Waits until either token is stopped.
QCoro::Task<void> waitForEither(std::stop_token first, std::stop_token second)
{
    detail::Waker waker;
    std::stop_callback onFirst(first, [&waker] { waker.wakeQueued(); });
    std::stop_callback onSecond(second, [&waker] { waker.wakeQueued(); });
    while (!first.stop_requested() && !second.stop_requested())
        co_await qCoro(&waker, &detail::Waker::woken);
}

// What the coordinator heard: "shard: result" for each result, "shard: code" for each failure.
QStringList answers(ControllerFixture& f)
{
    QStringList out;
    for (const auto& call : f.http->resultCalls())
        out.append(call.shardId.value_or(call.jobId) + u": result"_s);
    for (const auto& call : f.http->failCalls())
        out.append(call.shardId.value_or(call.jobId) + u": "_s + call.reason.code);
    return out;
}

} // namespace

namespace MIRVO_TEST_UNIT {

class WorkerStopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stopWithRunningShard()
    {
        ControllerFixture f;
        ScriptedHandler::Script script;
        script.ending = ScriptedHandler::Ending::hangBeforeInference;
        f.defaultHandler->setScript(script);
        f.build();
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s)});
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return f.defaultHandler->hanging() == 1; }, 10000));

        QVERIFY(awaitTask(f.controller->stop(WorkerStopReason::signOut)));
        QCOMPARE(reports(f), QStringList{u"shard-1: "_s + inFlightMessage});
        QCOMPARE(f.eventNames({u"failSubmitted"_s, u"stopped"_s}), (QStringList{u"failSubmitted"_s, u"stopped"_s}));
        QCOMPARE(stops(f), QList<WorkerStopReason>{WorkerStopReason::signOut});
        // The cancelled attempt reports nothing more; nothing is left held or staged.
        QVERIFY(f.waitForEvent<WorkerControllerEvent::ResultDiscarded>());
        QCOMPARE(f.http->failCalls().size(), size_t(1));
        QCOMPARE(f.sleepGate->shardRetainCount(), 0);
        QTRY_COMPARE(f.stagedFiles(), QStringList());
        QVERIFY(!f.snapshot().isRunning);

        // A second stop finds nothing to do.
        QVERIFY(awaitTask(f.controller->stop(WorkerStopReason::appQuit)));
        QCOMPARE(stops(f).size(), 1);
    }

    // An attempt a pause already gave back gets no shutdown report.
    void stopAfterPause()
    {
        ControllerFixture f;
        ScriptedHandler::Script script;
        script.ending = ScriptedHandler::Ending::deafBeforeInference;
        f.defaultHandler->setScript(script);
        f.config.quitAttemptWaitSeconds = 0; // the quit does not wait for the deaf handler
        f.build();
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s)});
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return f.defaultHandler->hanging() == 1; }, 10000));
        QVERIFY(awaitTask(f.controller->cancelInFlightWorkForPause()));
        QCOMPARE(f.snapshot().inFlightShardCount, 1); // its handler has not ended yet

        QVERIFY(awaitTask(f.controller->stop(WorkerStopReason::appQuit)));
        QCOMPARE(f.http->failCalls().size(), size_t(1));
        QCOMPARE(f.http->failCalls()[0].reason.code, u"worker_paused"_s);
        QCOMPARE(stops(f), QList<WorkerStopReason>{WorkerStopReason::appQuit});
        f.defaultHandler->releaseHung();
        QVERIFY(f.waitForEvent<WorkerControllerEvent::ResultDiscarded>());
        QCOMPARE(f.http->calls(Op::submitResult), 0);
    }

    // A pause while a result is on the wire gives back the reserve only; the result's answer settles
    // its own attempt, so the coordinator never hears two final reports for it.
    void pauseWithSubmissionOnTheWire_data()
    {
        QTest::addColumn<bool>("resultAccepted");
        QTest::newRow("result accepted") << true;
        QTest::newRow("result refused") << false;
    }
    void pauseWithSubmissionOnTheWire()
    {
        QFETCH(bool, resultAccepted);
        ControllerFixture f;
        submissionOnTheWire(f);

        QVERIFY(awaitTask(f.controller->cancelInFlightWorkForPause()));
        QCOMPARE(f.http->failCalls().size(), size_t(1));
        QCOMPARE(f.http->failCalls()[0].shardId, std::optional(u"shard-2"_s));
        QCOMPARE(f.http->failCalls()[0].reason.code, u"worker_paused"_s);

        if (!resultAccepted)
            f.http->queueSubmitResult(std::unexpected(workerapi::WorkerHTTPError::httpError(502, {})));
        f.http->release(Op::submitResult);
        if (resultAccepted) {
            QVERIFY(f.waitForEvent<WorkerControllerEvent::ResultSubmitted>());
            QCOMPARE(f.http->failCalls().size(), size_t(1));
        } else {
            QTRY_COMPARE(f.http->failCalls().size(), size_t(2));
            QCOMPARE(f.http->failCalls()[1].shardId, std::optional(u"shard-1"_s));
            QVERIFY(f.http->failCalls()[1].reason.code != u"worker_paused"_s);
        }
        QCOMPARE(f.http->calls(Op::submitResult), 1);
        QCOMPARE(f.sleepGate->shardRetainCount(), 0);
        QTRY_COMPARE(f.stagedFiles(), QStringList());
    }

    // Reserve (oldest first) before parked claims.
    void reportOrder()
    {
        ControllerFixture f;
        const ModelIdentifier other{QString(whisperBackendIdentifier), u"other-model"_s, u"1"_s};
        f.config.maxConcurrentJobs = 2;
        ScriptedHandler::Script script;
        script.ending = ScriptedHandler::Ending::hangBeforeInference;
        f.defaultHandler->setScript(script);
        f.build();
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s), makeClaim(u"job-1"_s, u"shard-2"_s, 0, 30, other),
                 makeClaim(u"job-1"_s, u"shard-3"_s), makeClaim(u"job-1"_s, u"shard-4"_s)});
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return f.defaultHandler->hanging() == 1; }, 10000));

        QVERIFY(awaitTask(f.controller->stop(WorkerStopReason::configRebuild)));
        QCOMPARE(reports(f), (QStringList{u"shard-1: "_s + inFlightMessage, u"shard-3: "_s + reserveMessage,
                                          u"shard-4: "_s + reserveMessage, u"shard-2: "_s + parkedMessage}));
        QCOMPARE(stops(f), QList<WorkerStopReason>{WorkerStopReason::configRebuild});
        QCOMPARE(f.snapshot().pendingShardCount, 0);
    }

    // A quit cancels a running shard and returns once its engine has let go of it: aborted, it is
    // given back; its transcript finished after all, it is submitted. One that does not heed its
    // cancellation holds the quit for the wait's bound and no longer.
    void quitWaitsForTheEngine_data()
    {
        QTest::addColumn<ScriptedHandler::Ending>("ending");
        QTest::addColumn<bool>("finishes");
        QTest::newRow("heeds the cancellation") << ScriptedHandler::Ending::hangBeforeInference << false;
        QTest::newRow("finishes its transcript") << ScriptedHandler::Ending::deafAfterInference << true;
        QTest::newRow("deaf") << ScriptedHandler::Ending::deafAfterInference << false;
    }
    void quitWaitsForTheEngine()
    {
        QFETCH(ScriptedHandler::Ending, ending);
        QFETCH(bool, finishes);
        const bool deaf = ending == ScriptedHandler::Ending::deafAfterInference && !finishes;
        ControllerFixture f;
        ScriptedHandler::Script script;
        script.ending = ending;
        f.defaultHandler->setScript(script);
        f.build();
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s)});
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return f.defaultHandler->hanging() == 1; }, 10000));

        auto stopped = std::make_shared<bool>(false);
        QObject context;
        QCoro::connect(f.controller->stop(WorkerStopReason::appQuit), &context, [stopped] { *stopped = true; });
        if (finishes) {
            QTest::qWait(100);
            QVERIFY(!*stopped);
            f.defaultHandler->releaseHung();
            QTRY_VERIFY(*stopped);
            QCOMPARE(f.http->calls(Op::submitResult), 1);
            QVERIFY(reports(f).isEmpty());
            QCOMPARE(f.eventsOf<WorkerControllerEvent::ResultSubmitted>().size(), 1);
            QCOMPARE(stops(f), QList<WorkerStopReason>{WorkerStopReason::appQuit});
            return;
        }
        if (deaf) {
            QTest::qWait(100);
            QVERIFY(!*stopped);
            QCOMPARE(f.defaultHandler->hanging(), 1);
            f.passTime(Milliseconds(qint64(f.config.quitAttemptWaitSeconds * 1000)));
        }
        QTRY_VERIFY(*stopped);
        QCOMPARE(f.defaultHandler->hanging(), deaf ? 1 : 0);
        QCOMPARE(reports(f), QStringList{u"shard-1: "_s + inFlightMessage});
        QCOMPARE(stops(f), QList<WorkerStopReason>{WorkerStopReason::appQuit});

        // A handler that returns late reports nothing more.
        f.defaultHandler->releaseHung();
        if (deaf)
            QVERIFY(f.waitForEvent<WorkerControllerEvent::ResultDiscarded>());
        QTest::qWait(50);
        QCOMPARE(f.http->calls(Op::submitResult), 0);
        QCOMPARE(reports(f), QStringList{u"shard-1: "_s + inFlightMessage});
        QCOMPARE(f.sleepGate->shardRetainCount(), 0);
        QTRY_COMPARE(f.stagedFiles(), QStringList());
    }

    // Every stop ends only once the attempts it cancelled have ended, within the same bound: nothing of
    // them runs on unseen. One that outlives the bound is what awaitStoppedAttempts() still waits for.
    void stopWaitsForTheCancelledAttempt_data()
    {
        QTest::addColumn<WorkerStopReason>("reason");
        QTest::addColumn<bool>("outlivesTheBound");
        QTest::newRow("sign out") << WorkerStopReason::signOut << false;
        QTest::newRow("kill switch") << WorkerStopReason::killSwitch << false;
        QTest::newRow("sign out, past the bound") << WorkerStopReason::signOut << true;
        QTest::newRow("quit, past the bound") << WorkerStopReason::appQuit << true;
    }
    void stopWaitsForTheCancelledAttempt()
    {
        QFETCH(WorkerStopReason, reason);
        QFETCH(bool, outlivesTheBound);
        ControllerFixture f;
        ScriptedHandler::Script script;
        script.ending = ScriptedHandler::Ending::deafBeforeInference;
        f.defaultHandler->setScript(script);
        f.build();
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s)});
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return f.defaultHandler->hanging() == 1; }, 10000));

        auto stopped = std::make_shared<bool>(false);
        QObject context;
        QCoro::connect(f.controller->stop(reason), &context, [stopped] { *stopped = true; });
        QTest::qWait(100);
        QVERIFY(!*stopped);
        if (!outlivesTheBound) {
            f.defaultHandler->releaseHung();
            QTRY_VERIFY(*stopped);
            QCOMPARE(f.eventNames({u"resultDiscarded"_s, u"failSubmitted"_s, u"stopped"_s}),
                     (QStringList{u"resultDiscarded"_s, u"failSubmitted"_s, u"stopped"_s}));
            QCOMPARE(reports(f), QStringList{u"shard-1: "_s + inFlightMessage});
            return;
        }
        f.passTime(Milliseconds(qint64(f.config.quitAttemptWaitSeconds * 1000)));
        QTRY_VERIFY(*stopped);
        QCOMPARE(reports(f), QStringList{u"shard-1: "_s + inFlightMessage});
        auto ended = std::make_shared<bool>(false);
        QCoro::connect(f.controller->awaitStoppedAttempts(), &context, [ended] { *ended = true; });
        QTest::qWait(100);
        QVERIFY(!*ended);
        f.defaultHandler->releaseHung();
        QTRY_VERIFY(*ended);
        QVERIFY(f.waitForEvent<WorkerControllerEvent::ResultDiscarded>());
        QCOMPARE(reports(f), QStringList{u"shard-1: "_s + inFlightMessage});
    }

    // A stop lets a shard whose transcript is ready (it is still settling its resource record) submit
    // it, with no claim started meanwhile. The settle waits for its cancellation only, never for the
    // clock.
    void stopWhileSettling_data()
    {
        QTest::addColumn<WorkerStopReason>("reason");
        QTest::addColumn<int>("submitted");
        QTest::addColumn<QStringList>("expectedReports");
        QTest::newRow("quit") << WorkerStopReason::appQuit << 1 << QStringList{u"shard-2: "_s + parkedMessage};
        QTest::newRow("sign out") << WorkerStopReason::signOut << 1 << QStringList{u"shard-2: "_s + parkedMessage};
    }
    void stopWhileSettling()
    {
        QFETCH(WorkerStopReason, reason);
        QFETCH(int, submitted);
        QFETCH(QStringList, expectedReports);
        ControllerFixture f;
        auto settling = std::make_shared<std::atomic<int>>(0);
        f.resourceAggregator = [settling](QDateTime, QDateTime,
                                          std::stop_token stop) -> QCoro::Task<std::optional<ResourceAggregate>> {
            ++*settling;
            co_await waitForStop(stop);
            co_return std::nullopt;
        };
        f.build();
        // shard-2 needs another model, so it stays parked beside the settling shard.
        const ModelIdentifier other{QString(whisperBackendIdentifier), u"other-model"_s, u"1"_s};
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s), makeClaim(u"job-1"_s, u"shard-2"_s, 0, 30, other)});
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return settling->load() == 1; }, 10000));

        QVERIFY(awaitTask(f.controller->stop(reason)));
        QCOMPARE(reports(f), expectedReports);
        QCOMPARE(stops(f), QList<WorkerStopReason>{reason});
        QCOMPARE(f.http->calls(Op::submitResult), submitted);
        QCOMPARE(f.eventsOf<WorkerControllerEvent::ResultSubmitted>().size(), submitted);
        if (!submitted)
            QVERIFY(f.waitForEvent<WorkerControllerEvent::ResultDiscarded>());
        QCOMPARE(f.eventsOf<WorkerControllerEvent::Claimed>().size(), 1); // shard-2 never started
        QCOMPARE(f.sleepGate->shardRetainCount(), 0);
        QTRY_COMPARE(f.stagedFiles(), QStringList());
        // Exactly one final report for the settled shard, also once everything has ended.
        QTest::qWait(50);
        QCOMPARE(reports(f), expectedReports);
        QCOMPARE(f.http->calls(Op::submitResult), submitted);
    }

    // Finished work survives every way of stopping short of a crash. shard-1's transcript is ready (it
    // settles its resource record) while shard-2's inference runs: shard-1 is posted as a result exactly
    // once, and only shard-2 is given back, as the way of stopping says; an eligibility loss only stops
    // new claims, so shard-2 finishes too.
    void finishedTranscriptIsSubmitted_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("manual pause") << u"pause"_s << QStringList{u"shard-1: result"_s, u"shard-2: worker_paused"_s};
        QTest::newRow("eligibility lost") << u"ineligible"_s
                                          << QStringList{u"shard-1: result"_s, u"shard-2: result"_s};
        QTest::newRow("kill switch") << u"killSwitch"_s
                                     << QStringList{u"shard-1: result"_s, u"shard-2: worker_shutdown"_s};
        QTest::newRow("sign out") << u"signOut"_s << QStringList{u"shard-1: result"_s, u"shard-2: worker_shutdown"_s};
    }
    void finishedTranscriptIsSubmitted()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, expected);
        ControllerFixture f;
        auto settles = std::make_shared<std::atomic<int>>(0);
        auto settleEnd = std::make_shared<std::stop_source>();
        f.resourceAggregator = [settles, settleEnd, handler = f.defaultHandler](
                                   QDateTime, QDateTime, std::stop_token stop) -> QCoro::Task<std::optional<ResourceAggregate>> {
            const std::stop_token released = settleEnd->get_token();
            if (++*settles == 1) {
                // The next shard's inference runs until it is cancelled or released.
                ScriptedHandler::Script script;
                script.ending = ScriptedHandler::Ending::hangBeforeInference;
                handler->setScript(script);
            }
            co_await waitForEither(stop, released);
            co_return std::nullopt;
        };
        f.build();
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s), makeClaim(u"job-1"_s, u"shard-2"_s)});
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return settles->load() == 1 && f.defaultHandler->hanging() == 1; }, 10000));

        if (how == u"pause"_s) {
            QVERIFY(awaitTask(f.controller->cancelInFlightWorkForPause()));
        } else if (how == u"ineligible"_s) {
            f.eligible = false;
            f.controller->eligibilityChanged();
        } else {
            const WorkerStopReason reason = how == u"killSwitch"_s ? WorkerStopReason::killSwitch : WorkerStopReason::signOut;
            QVERIFY(awaitTask(f.controller->stop(reason)));
            QCOMPARE(stops(f), QList<WorkerStopReason>{reason});
        }
        settleEnd->request_stop();
        f.defaultHandler->releaseHung();
        QTRY_COMPARE(answers(f), expected);
        QTRY_VERIFY(f.snapshot().inFlightShardCount == 0);
        // Exactly one final answer per shard, also once everything has ended.
        QTest::qWait(50);
        QCOMPARE(answers(f), expected);
        QCOMPARE(f.sleepGate->shardRetainCount(), 0);
        QTRY_COMPARE(f.stagedFiles(), QStringList());
    }

    // A result on the wire defers the stop: waiting claims are reported only after it settles, and the
    // shard itself only when the coordinator did not take its result.
    void deferredStop_data()
    {
        QTest::addColumn<bool>("resultAccepted");
        QTest::addColumn<QStringList>("expectedReports");
        QTest::newRow("result accepted") << true << QStringList{u"shard-2: "_s + parkedMessage};
        QTest::newRow("result refused") << false
                                        << QStringList{u"shard-2: "_s + parkedMessage, u"shard-1: "_s + unfinishedMessage};
    }
    void deferredStop()
    {
        QFETCH(bool, resultAccepted);
        QFETCH(QStringList, expectedReports);
        ControllerFixture f;
        submissionOnTheWire(f);

        QVERIFY(awaitTask(f.controller->stop(WorkerStopReason::appQuit)));
        QCOMPARE(stops(f), QList<WorkerStopReason>{});
        QCOMPARE(f.http->failCalls().size(), size_t(0));
        QVERIFY(!f.snapshot().isRunning);

        if (!resultAccepted)
            f.http->queueSubmitResult(std::unexpected(workerapi::WorkerHTTPError::httpError(502, {})));
        f.http->release(Op::submitResult);
        QVERIFY(awaitTask(f.controller->awaitDeferredPublicStop()));
        QCOMPARE(reports(f), expectedReports);
        QCOMPARE(stops(f), QList<WorkerStopReason>{WorkerStopReason::appQuit});
        QTRY_COMPARE(f.stagedFiles(), QStringList());
        // Only the stop reports: the attempt itself ends as already terminal, whatever its answer.
        QVERIFY(f.waitForEvent<WorkerControllerEvent::ResultDiscarded>());
        QCOMPARE(f.eventsOf<WorkerControllerEvent::ResultDiscarded>()[0].reason, u"terminal state already submitted"_s);
        QCOMPARE(f.eventsOf<WorkerControllerEvent::ResultSubmitted>().size(), 0);
        QCOMPARE(reports(f), expectedReports);
    }

    // The coordinator revokes the credential while the stop waits: nothing is reported, the stop
    // carries the credential problem, and the worker never starts again.
    void rejectionDuringDeferredStop()
    {
        ControllerFixture f;
        submissionOnTheWire(f);
        QVERIFY(awaitTask(f.controller->stop(WorkerStopReason::appQuit)));
        f.http->queueSubmitResult(std::unexpected(workerapi::WorkerHTTPError::workerCredentialRejected()));
        f.http->release(Op::submitResult);
        QVERIFY(awaitTask(f.controller->awaitDeferredPublicStop()));
        QCOMPARE(f.http->failCalls().size(), size_t(0));
        QCOMPARE(stops(f), QList<WorkerStopReason>{WorkerStopReason::authProblem});
        QCOMPARE(f.snapshot().lastError, std::optional<QString>(u"Worker credential was revoked or is no longer valid"_s));

        QVERIFY(awaitTask(f.controller->start()));
        QVERIFY(!f.snapshot().isRunning);
        QCOMPARE(f.eventsOf<WorkerControllerEvent::Started>().size(), 1);
    }

    // A coordinator that never answers the result cannot hold the stop (or a following start) for
    // ever: the request times out and the shard is given back.
    void hungSubmissionTimesOut()
    {
        ControllerFixture f;
        f.config.coordinatorRequestTimeout = 60;
        submissionOnTheWire(f);
        QVERIFY(awaitTask(f.controller->stop(WorkerStopReason::appQuit)));
        const auto restarted = std::make_shared<bool>(false);
        QObject context;
        QCoro::connect(f.controller->start(), &context, [restarted] { *restarted = true; });

        f.passTime(59s);
        QCOMPARE(stops(f).size(), 0);
        QVERIFY(!*restarted);
        f.passTime(1s);
        QVERIFY(awaitTask(f.controller->awaitDeferredPublicStop()));
        QCOMPARE(reports(f), (QStringList{u"shard-2: "_s + parkedMessage, u"shard-1: "_s + unfinishedMessage}));
        QCOMPARE(stops(f), QList<WorkerStopReason>{WorkerStopReason::appQuit});
        QTRY_VERIFY(*restarted);
        QTRY_VERIFY(f.snapshot().isRunning);
    }

    // An attempt stopped while its model loads gets the stop's report and no second one from the load.
    void stopDuringModelLoad()
    {
        ControllerFixture f;
        const ModelIdentifier other{QString(whisperBackendIdentifier), u"other-model"_s, u"1"_s};
        auto loading = std::make_shared<std::atomic<bool>>(false);
        f.loader = [loading](ModelIdentifier, std::stop_token stop) -> QCoro::Task<std::expected<void, AnyError>> {
            *loading = true;
            co_await waitForStop(stop);
            co_return std::unexpected(AnyError::fromMessage(u"load abandoned"_s));
        };
        f.build();
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s, 0, 30, other)});
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return loading->load(); }, 10000));

        QVERIFY(awaitTask(f.controller->stop(WorkerStopReason::appQuit)));
        QCOMPARE(reports(f), QStringList{u"shard-1: "_s + inFlightMessage});
        QTest::qWait(50);
        QCOMPARE(reports(f), QStringList{u"shard-1: "_s + inFlightMessage});
        QCOMPARE(f.eventsOf<WorkerControllerEvent::ModelSwap>().size(), 0);
    }

    void headlessUpgradeStop()
    {
        ControllerFixture f;
        f.build();
        f.http->hold(Op::pollBatch);
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s)});
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return f.http->waiting(Op::pollBatch) == 1; }, 10000));
        f.eligible = false; // the claim stays in the reserve
        f.http->release(Op::pollBatch);
        QTRY_COMPARE(f.snapshot().pendingShardCount, 1);

        QCOMPARE(awaitTask(f.controller->stopIfIdleForHeadlessUpgrade()), std::optional<bool>(false));
        QVERIFY(f.snapshot().isRunning);
        QCOMPARE(stops(f).size(), 0);

        QVERIFY(awaitTask(f.controller->cancelInFlightWorkForPause()));
        QCOMPARE(awaitTask(f.controller->stopIfIdleForHeadlessUpgrade()), std::optional<bool>(true));
        QCOMPARE(stops(f), QList<WorkerStopReason>{WorkerStopReason::manual});
        QVERIFY(!f.snapshot().isRunning);
        // Already stopped: still true, and nothing more happens.
        QCOMPARE(awaitTask(f.controller->stopIfIdleForHeadlessUpgrade()), std::optional<bool>(true));
        QCOMPARE(stops(f).size(), 1);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(WorkerStopTest)
#include "tst_workerstop.moc"
