// Shard execution: every way one attempt ends, the requests it sends, the events it emits, the error it
// records, and the staged audio it leaves behind (none).

#include "tst_shardexecution_fixture.h"

#include "domain/ModelError.h"
#include "TestMain.h"

#include <QTest>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using worker::WorkerControllerEvent;
using workerapi::WorkerHTTPError;

namespace MIRVO_TEST_UNIT {

// How the coordinator answers the result post. accept queues no scripted reply, so the fake
// client's default one applies; the other four each queue one error.
enum class ResultAnswer { accept, http500, unauthorized, revoked, rejection };
// The last two make the claim ask for other-model, which the registry lacks; loaderFails also
// installs a loader that returns an error.
enum class Model { standard, unregistered, loaderFails };

// outcome() ignores events not listed here, such as stage timings, and ends its first wait at the
// first one listed. A new way for an attempt to end needs its event name added, or the rows cannot
// see it.
const QStringList outcomeEvents{u"resultSubmitted"_s, u"shardCompleted"_s, u"failSubmitted"_s, u"resultDiscarded"_s,
                                u"errorOccurred"_s, u"stopped"_s};
const QString revokedText = u"Worker credential was revoked or is no longer valid"_s;

} // namespace

namespace MIRVO_TEST_UNIT {

class ShardExecutionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs scripted conditions with what must follow from them. Where failCode is set
    // but failMessage is empty, only the code is checked.
    void outcome_data()
    {
        QTest::addColumn<ScriptedHandler::Ending>("ending");
        QTest::addColumn<ControllerFixture::Staging>("staging");
        QTest::addColumn<Model>("model");
        QTest::addColumn<ResultAnswer>("resultAnswer");
        QTest::addColumn<int>("failStatus"); // 0: the failure report is accepted
        QTest::addColumn<int>("resultPosts");
        QTest::addColumn<QString>("failCode");    // empty: no failure report
        QTest::addColumn<QString>("failMessage");
        QTest::addColumn<QStringList>("expectedEvents");
        QTest::addColumn<QString>("lastError");   // empty: none

        using E = ScriptedHandler::Ending;
        using S = ControllerFixture::Staging;
        const QStringList done{u"resultSubmitted"_s, u"shardCompleted"_s};
        const QStringList failed{u"failSubmitted"_s};

        QTest::newRow("result accepted") << E::transcript << S::stage << Model::standard << ResultAnswer::accept << 0
                                         << 1 << QString() << QString() << done << QString();
        // This row and the next end before a result is posted, hence 0 posts; the failure code
        // tells a missing handler from a loader that returned an error.
        QTest::newRow("handler unavailable")
            << E::transcript << S::stage << Model::unregistered << ResultAnswer::accept << 0 << 0
            << u"handler_unavailable"_s << u"no registered handler for model other-model"_s << failed << QString();
        QTest::newRow("handler load failed")
            << E::transcript << S::stage << Model::loaderFails << ResultAnswer::accept << 0 << 0
            << u"handler_load_failed"_s << u"handler load failed for other-model: loader broke"_s << failed << QString();
        // The staging error here is a ClaimMaterialiserError, which brings its own code. The plain
        // message in the next row has none, so it is reported as ingestion_error with its text
        // kept.
        QTest::newRow("input failed with its own reason")
            << E::transcript << S::failOwnReason << Model::standard << ResultAnswer::accept << 0 << 0
            << u"shard_fetch_failed"_s << QString() << failed << QString();
        QTest::newRow("input failed without a reason")
            << E::transcript << S::failPlain << Model::standard << ResultAnswer::accept << 0 << 0
            << u"ingestion_error"_s << u"disk vanished"_s << failed << QString();
        QTest::newRow("handler failed") << E::failure << S::stage << Model::standard << ResultAnswer::accept << 0
                                        << 0 << u"handler_error"_s << u"model backend crashed: scripted failure"_s
                                        << failed << QString();
        // Output of the wrong kind becomes a handler_error before anything is posted, so
        // resultPosts is 0 even though a result would have been accepted.
        QTest::newRow("output not a transcript")
            << E::nonTranscript << S::stage << Model::standard << ResultAnswer::accept << 0 << 0
            << u"handler_error"_s << u"invalid model input: non-transcript output not supported in Phase 1"_s << failed
            << QString();
        // One post and one failure report: a refused result is not sent again but reported as a
        // failure of the shard, with the error's text as the message.
        QTest::newRow("result refused") << E::transcript << S::stage << Model::standard << ResultAnswer::http500 << 0
                                        << 1 << u"handler_error"_s << u"HTTP 500"_s << failed << QString();
        QTest::newRow("result 401 without a rejection code")
            << E::transcript << S::stage << Model::standard << ResultAnswer::unauthorized << 0 << 1
            << u"handler_error"_s << u"Worker token rejected by coordinator"_s << failed << QString();
        // Unlike in the two rows above, the coordinator's own code and message replace
        // handler_error in the report.
        QTest::newRow("result refused with the coordinator's reason")
            << E::transcript << S::stage << Model::standard << ResultAnswer::rejection << 0 << 1
            << u"job_cancelled"_s << u"job was cancelled"_s << failed << QString();
        // No failure report follows a revoked credential. The worker stops first and discards the
        // result after, so the order of the two events matters here.
        QTest::newRow("credential revoked at the result")
            << E::transcript << S::stage << Model::standard << ResultAnswer::revoked << 0 << 1 << QString()
            << QString() << QStringList{u"stopped"_s, u"resultDiscarded"_s} << revokedText;
        // The failure report itself is refused, so failSubmitted does not appear; errorOccurred
        // takes its place and lastError keeps the HTTP error.
        QTest::newRow("failure report refused")
            << E::failure << S::stage << Model::standard << ResultAnswer::accept << 503 << 0 << u"handler_error"_s
            << QString() << QStringList{u"errorOccurred"_s} << u"HTTP 503"_s;
        // A plain 401 to a failure report is an error of that request; the worker keeps running.
        QTest::newRow("failure report answered 401")
            << E::failure << S::stage << Model::standard << ResultAnswer::accept << 401 << 0 << u"handler_error"_s
            << QString() << QStringList{u"errorOccurred"_s} << u"Worker token rejected by coordinator"_s;
    }

    void outcome()
    {
        QFETCH(ScriptedHandler::Ending, ending);
        QFETCH(ControllerFixture::Staging, staging);
        QFETCH(Model, model);
        QFETCH(ResultAnswer, resultAnswer);
        QFETCH(int, failStatus);
        QFETCH(int, resultPosts);
        QFETCH(QString, failCode);
        QFETCH(QString, failMessage);
        QFETCH(QStringList, expectedEvents);
        QFETCH(QString, lastError);

        ControllerFixture f;
        ScriptedHandler::Script script;
        script.ending = ending;
        f.defaultHandler->setScript(script);
        f.stagingState->mode = staging;
        // Stays empty for the standard model; stageClaim() then falls back to the default
        // handler's identifier.
        std::optional<ModelIdentifier> claimModel;
        if (model != Model::standard) {
            claimModel = ModelIdentifier{QString(whisperBackendIdentifier), u"other-model"_s, u"1"_s};
            if (model == Model::loaderFails) {
                f.loader = [](ModelIdentifier, std::stop_token) -> QCoro::Task<std::expected<void, AnyError>> {
                    co_return std::unexpected(AnyError::fromMessage(u"loader broke"_s));
                };
            }
        }
        // Replies are queued before the worker starts, so they are in place by the time it posts.
        switch (resultAnswer) {
        case ResultAnswer::accept: break;
        case ResultAnswer::http500: f.http->queueSubmitResult(std::unexpected(WorkerHTTPError::httpError(500, {}))); break;
        case ResultAnswer::unauthorized: f.http->queueSubmitResult(std::unexpected(WorkerHTTPError::unauthorized())); break;
        case ResultAnswer::revoked:
            f.http->queueSubmitResult(std::unexpected(WorkerHTTPError::workerCredentialRejected()));
            break;
        case ResultAnswer::rejection:
            // The code and message given here are the ones the failure report must repeat.
            f.http->queueSubmitResult(std::unexpected(
                workerapi::CoordinatorRejectionError{409, u"job_cancelled"_s, u"job was cancelled"_s, std::nullopt}));
            break;
        }
        // A 401 goes through unauthorized() because its row expects that error's own text and not
        // "HTTP 401". Status 0 queues nothing.
        if (failStatus == 401)
            f.http->queueSubmitFail(std::unexpected(WorkerHTTPError::unauthorized()));
        else if (failStatus != 0)
            f.http->queueSubmitFail(std::unexpected(WorkerHTTPError::httpError(failStatus, {})));

        // build() hands the loader over, so it has to come after the loader is set. The claim is
        // offered before start() so that it is already waiting when polling begins.
        f.build();
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s, 0, 30, claimModel)});
        f.start();

        // The event wait has to come first: before the claim is taken no shard is in flight, and
        // waitUntilIdle() could pass at once. The idle wait then gives later events of the same
        // attempt time to arrive, such as shardCompleted after resultSubmitted.
        QVERIFY(QTest::qWaitFor([&] { return !f.eventNames(outcomeEvents).isEmpty(); }, 10000));
        QVERIFY(f.waitUntilIdle());
        QCOMPARE(f.eventNames(outcomeEvents), expectedEvents);
        QCOMPARE(f.http->calls(Op::submitResult), resultPosts);

        const auto fails = f.http->failCalls();
        if (failCode.isEmpty()) {
            QVERIFY(fails.empty());
        } else {
            // Checking the count first also keeps the index below within range, since a failed
            // QCOMPARE returns from the test.
            QCOMPARE(int(fails.size()), 1);
            QCOMPARE(fails[0].jobId, u"job-1"_s);
            QCOMPARE(fails[0].shardId, std::optional<QString>(u"shard-1"_s));
            QCOMPARE(fails[0].reason.code, failCode);
            if (!failMessage.isEmpty())
                QCOMPARE(fails[0].reason.message, failMessage);
        }
        const auto snapshot = f.snapshot();
        QCOMPARE(snapshot.lastError.value_or(QString()), lastError);
        // Failed shards and refused reports must leave the worker running; only the revoked row
        // expects it stopped.
        QCOMPARE(snapshot.isRunning, resultAnswer != ResultAnswer::revoked);
        // Staged audio is gone whatever the outcome.
        QCOMPARE(f.stagedFiles(), QStringList());
        // A count above zero would mean the attempt ended without giving back its hold on the
        // sleep gate.
        QCOMPARE(f.sleepGate->shardRetainCount(), 0);
    }

    // The accepted result carries the transcript and a performance record, and the handler saw its input.
    void acceptedResultBody()
    {
        ControllerFixture f;
        f.build();
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s, 10, 40)});
        f.start();
        QVERIFY(f.waitForEvent<WorkerControllerEvent::ShardCompleted>());
        const auto results = f.http->resultCalls();
        QCOMPARE(int(results.size()), 1);
        const auto& body = results[0].body;
        QCOMPARE(body.transcript, u"hello from the shard"_s);
        QCOMPARE(body.submissionID, std::optional<QString>(u"job-1:shard-1:1"_s));
        QVERIFY(body.performance);
        // The 3 comes from the fixture's default aggregator, so this shows that its figures reach
        // the posted body.
        QCOMPARE(body.performance->sampleCount, 3);
        QCOMPARE(body.performance->decodeSeconds, std::optional<double>(0.25));
        QCOMPARE(body.performance->inferenceSeconds, std::optional<double>(0.5));
        // The test never calls passTime(), so it does not move the manual clock while the shard
        // runs.
        QCOMPARE(body.performance->downloadSeconds, std::optional<double>(0.0));
        QVERIFY(f.defaultHandler->sawInput());

        // The stages in the order the attempt went through them.
        QList<worker::WorkerControllerStage> stages;
        for (const auto& timing : f.eventsOf<WorkerControllerEvent::StageTiming>())
            stages.append(timing.stage);
        using St = worker::WorkerControllerStage;
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments. Comparing whole lists also catches a stage that is missing, repeated or out
        // of order.
        QCOMPARE(stages, (QList<St>{St::download, St::decode, St::inference, St::submit}));
    }

    // Loading another model swaps the handler before the attempt runs; the loaded handler serves it.
    void modelSwap()
    {
        ControllerFixture f;
        const ModelIdentifier other{QString(whisperBackendIdentifier), u"other-model"_s, u"2"_s};
        // This handler is not in f.handlers, so a lookup can find it only after the loader has
        // run.
        auto otherHandler = std::make_shared<ScriptedHandler>(other);
        auto registry = f.registryState;
        f.loader = [registry, otherHandler, other](ModelIdentifier id,
                                                   std::stop_token) -> QCoro::Task<std::expected<void, AnyError>> {
            if (id == other) {
                // handlerLookup takes the same mutex. The entry goes in before the loader reports
                // success, so a lookup made after that finds it.
                std::lock_guard lock(registry->mutex);
                registry->handlers[other] = otherHandler;
            }
            co_return std::expected<void, AnyError>{};
        };
        f.build();
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s, 0, 30, other)});
        f.start();
        QVERIFY(f.waitForEvent<WorkerControllerEvent::ShardCompleted>());
        const auto swaps = f.eventsOf<WorkerControllerEvent::ModelSwap>();
        QCOMPARE(swaps.size(), 1);
        QCOMPARE(swaps[0].to, other);
        // Empty although the default handler is registered: being in the registry does not count
        // as being loaded.
        QCOMPARE(swaps[0].from, std::nullopt);
        // One call here and none on the default handler show that the claim ran once, on the
        // handler swapped in.
        QCOMPARE(otherHandler->calls(), 1);
        QCOMPARE(f.defaultHandler->calls(), 0);
        // The body carries the bare model name, without the version "2" of the identifier.
        QCOMPARE(f.http->resultCalls()[0].body.model, u"other-model"_s);
        // A query that times out turns into an empty list, which fails the comparison.
        QCOMPARE(awaitTask(f.controller->loadedModelIdentifiers()).value_or(QStringList()), QStringList{u"other-model"_s});
    }
};

} // namespace MIRVO_TEST_UNIT

// The .moc include after this supplies the meta-object code for a Q_OBJECT class declared in a
// .cpp file; without it the test does not link.
MIRVO_TEST_MAIN(ShardExecutionTest)
#include "tst_shardexecution.moc"
