/*
 * Checks the fallbacks WorkerHTTPClientProtocol gives a client that implements just the basic
 * operations, and the scripted behaviour of FakeWorkerHTTPClient. Outside the hold test, calls go
 * through a reference to the protocol type, so its inherited defaults and overloads are reached.
 * MinimalClient answers from its public fields and logs heartbeats, which shows what a default
 * forwarded; the fake is given answers beforehand and asked afterwards which calls it saw. Calls
 * are finished with run(), except the held one, which must be observed while still suspended.
 */
#include "FakeWorkerHTTPClient.h"
#include "TestMain.h"

#include <QTest>
#include <QTimer>

#include <thread>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::workerapi;
using namespace Qt::StringLiterals;
using mirvo::test::FakeWorkerHTTPClient;

namespace MIRVO_TEST_UNIT {

using Op = FakeWorkerHTTPClient::Operation;

// Drives a coroutine to its end from an ordinary test slot. waitFor spins a nested event loop, so
// timers keep firing meanwhile; the cancellation test relies on that for its stop request.
template <class T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

MachineHealthSnapshot health()
{
    MachineHealthSnapshot h;
    h.batteryOnAC = true;
    return h;
}

// Carries a recommendation with etag e1, so a test can see it lifted from the claim to the batch
// outcome.
ShardClaim claim(const QString& job)
{
    ShardClaim c(job, u"transcribe"_s, u"https://a/x.wav"_s, {}, std::nullopt);
    c.modelRecommendation = ModelRecommendation{u"e1"_s, u"v"_s, ModelRecommendationAction::keepCurrent(), {}, u"r"_s};
    return c;
}

// Provides only the four operations the protocol cannot do without.
class MinimalClient final : public WorkerHTTPClientProtocol {
public:
    using WorkerHTTPClientProtocol::heartbeat;
    // Handed out by poll() without being consumed, so repeated polls give the same claim until a
    // test resets it.
    std::optional<ShardClaim> next;
    QStringList heartbeats;
    // Shard id whose heartbeat is refused. A call without a shard id cannot match, because an
    // empty optional differs from any string.
    QString failOn;

    QCoro::Task<WorkerResult<std::optional<ShardClaim>>> poll(WorkerCapabilities, std::stop_token) override
    {
        co_return next;
    }
    QCoro::Task<WorkerResult<void>> heartbeat(QString jobId, std::optional<QString> shardId, std::stop_token) override
    {
        // Logged before the failure check, so a refused heartbeat still appears in the list.
        heartbeats << jobId + u'/' + shardId.value_or(QString());
        if (shardId == failOn)
            co_return std::unexpected(WorkerHTTPError::notFoundOrNotOwned());
        co_return WorkerResult<void>{};
    }
    QCoro::Task<WorkerResult<void>> submitResult(QString, std::optional<QString>, SubmitResultBody, std::stop_token) override
    {
        co_return WorkerResult<void>{};
    }
    QCoro::Task<WorkerResult<void>> submitFail(QString, std::optional<QString>, FailReason, std::stop_token) override
    {
        co_return WorkerResult<void>{};
    }
};

} // namespace

namespace MIRVO_TEST_UNIT {

class ProtocolTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultBatchPollWrapsOnePoll()
    {
        MinimalClient c;
        WorkerHTTPClientProtocol& protocol = c;
        c.next = claim(u"j1"_s);
        const auto outcome = run(protocol.pollBatch({}, 5, true));
        // poll() would hand out the same claim again, so one item for a limit of five shows that
        // the default polled once.
        QCOMPARE(outcome->items.size(), 1);
        QCOMPARE(outcome->modelRecommendation->etag, u"e1"_s);
        QVERIFY(!outcome->suggestedMaxShards && !outcome->strategySuggestion);
        c.next.reset();
        QVERIFY(run(protocol.pollBatch({}, 5, false))->items.isEmpty());
    }

    void defaultBatchHeartbeatStopsAtTheFirstFailure()
    {
        MinimalClient c;
        WorkerHTTPClientProtocol& protocol = c;
        c.failOn = u"s2"_s;
        const auto failed = run(protocol.heartbeatBatch({{u"j"_s, u"s1"_s}, {u"j"_s, u"s2"_s}, {u"j"_s, u"s3"_s}}, MachineHealthSnapshot{}));
        // s2 is logged because it was tried and refused; s3 is missing because the loop ended
        // there.
        QCOMPARE(c.heartbeats, (QStringList{u"j/s1"_s, u"j/s2"_s}));
        QCOMPARE(asHTTPError(failed.error())->kind(), WorkerHTTPError::Kind::notFoundOrNotOwned);

        c.failOn.clear();
        c.heartbeats.clear();
        const auto ok = run(protocol.heartbeatBatch({{u"j"_s, u"s1"_s}, {u"j"_s, u"s2"_s}}));
        QCOMPARE(ok->results.size(), 2);
        QCOMPARE(ok->results[1], (HeartbeatBatchResult{u"j"_s, u"s2"_s, HeartbeatBatchStatus::ok}));

        c.heartbeats.clear();
        // An empty list is a success with no results and sends no heartbeat.
        QVERIFY(run(protocol.heartbeatBatch({}))->results.isEmpty());
        QVERIFY(c.heartbeats.isEmpty());
        // The overload with a health snapshot falls back to the plain heartbeat, which logs j/s9.
        QVERIFY(run(protocol.heartbeat(u"j"_s, u"s9"_s, MachineHealthSnapshot{})));
        QCOMPARE(c.heartbeats, QStringList{u"j/s9"_s});
    }

    void defaultUploadsGoNowhere()
    {
        MinimalClient c;
        WorkerHTTPClientProtocol& protocol = c;
        QVERIFY(run(protocol.submitBenchmark(BenchmarkReportBody{})));
        run(protocol.postPerfSnapshot(PerfSnapshotBody{}));
    }

    void fakeAnswersAndRecords()
    {
        FakeWorkerHTTPClient fake;
        WorkerHTTPClientProtocol& protocol = fake;
        // Nothing is queued yet, so the fake answers with an empty batch. The call is recorded all
        // the same and is the front() entry checked below.
        QVERIFY(run(protocol.pollBatch({}, 3, true))->items.isEmpty());
        PollBatchOutcome outcome;
        outcome.items = {claim(u"j1"_s)};
        fake.queuePollBatch(outcome);
        // Queued answers come out in order: the claim first, then the rate limit.
        fake.queuePollBatch(std::unexpected(WorkerHTTPError::rateLimited(30)));
        QCOMPARE(run(protocol.pollBatch({}, 2, false))->items.size(), 1);
        QCOMPARE(asHTTPError(run(protocol.pollBatch({}, 2, false)).error())->retryAfterSeconds(), std::optional<qint64>(30));
        QCOMPARE(fake.pollCalls().front().maxShards, 3);
        QVERIFY(fake.pollCalls().front().urgentOnly);

        const auto beats = run(protocol.heartbeatBatch({{u"j"_s, u"s1"_s}}, health()));
        QCOMPARE(beats->results.first().status, HeartbeatBatchStatus::ok);
        QVERIFY(fake.heartbeatBatchCalls().front().machineHealth == std::optional(health()));

        fake.queueSubmitResult(std::unexpected(WorkerHTTPError::workerCredentialRejected()));
        QVERIFY(!run(protocol.submitResult(u"j1"_s, std::nullopt, SubmitResultBody{})));
        QVERIFY(run(protocol.submitFail(u"j1"_s, u"s"_s, FailReason{u"c"_s, u"m"_s, true})));
        QCOMPARE(fake.resultCalls().size(), size_t(1));
        QCOMPARE(fake.failCalls().front().reason.code, u"c"_s);
        QCOMPARE(fake.calls(Op::submitFail), 1);
    }

    // A held call hangs until released or until its caller stops, stopped from another thread.
    void fakeHoldsUntilReleasedOrStopped()
    {
        FakeWorkerHTTPClient fake;
        fake.hold(Op::submitResult);
        bool finished = false;
        // Kept in a named variable because the coroutine reaches its captures through the closure,
        // which must outlive the suspended call.
        auto body = [&]() -> QCoro::Task<> {
            const auto r = co_await fake.submitResult(u"j"_s, std::nullopt, SubmitResultBody{});
            finished = bool(r);
        };
        // Started without run(), which would block here before release() could be reached.
        auto task = body();
        QTRY_COMPARE(fake.waiting(Op::submitResult), 1);
        QVERIFY(!finished);
        fake.release(Op::submitResult);
        QTRY_VERIFY(finished);

        fake.hold(Op::pollBatch);
        std::stop_source stop;
        // The delay lets the call hang first. Joining inside the timer callback ends the thread
        // before the locals it uses go away.
        QTimer::singleShot(50ms, [&stop] { std::thread([&stop] { stop.request_stop(); }).join(); });
        const auto cancelled = run(fake.pollBatch({}, 1, false, stop.get_token()));
        QVERIFY(asHTTPError(cancelled.error())->isCancellation());
        // A cancelled call must also leave the waiting count.
        QCOMPARE(fake.waiting(Op::pollBatch), 0);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(ProtocolTest)
#include "tst_protocol.moc"
