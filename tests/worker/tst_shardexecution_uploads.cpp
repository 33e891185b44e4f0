// What runs beside shard execution: the uploads routed through the controller's credential check, the
// default performance metadata, and the handler's lifetime under a running attempt.

#include "tst_shardexecution_fixture.h"
#include "TestMain.h"

#include <QTest>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using worker::WorkerControllerEvent;
using worker::WorkerStopReason;

namespace MIRVO_TEST_UNIT {

class UploadsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void performanceMetadata_data()
    {
        QTest::addColumn<std::optional<double>>("idleSeconds");
        QTest::addColumn<std::optional<qint64>>("runtimePercent");
        QTest::addColumn<qint64>("processors");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<qint64>("userPercent");
        QTest::addColumn<qint64>("threadLimit");
        // Idle threshold 3 minutes, away ceiling 75 %, in-use ceiling 35 %.
        QTest::newRow("away, 7.5 threads round up") << std::optional<double>(200) << std::optional<qint64>() << qint64(10)
                                                    << u"away"_s << qint64(75) << qint64(8);
        QTest::newRow("in use") << std::optional<double>(20) << std::optional<qint64>() << qint64(10) << u"in_use"_s
                                << qint64(35) << qint64(4);
        QTest::newRow("idle time unknown counts as in use")
            << std::optional<double>() << std::optional<qint64>() << qint64(10) << u"in_use"_s << qint64(35) << qint64(4);
        QTest::newRow("small runtime share still gets a thread")
            << std::optional<double>(200) << std::optional<qint64>(5) << qint64(8) << u"away"_s << qint64(75) << qint64(1);
        // Pausing on activity zeroes the in-use ceiling (below): a shard runs only while away, never at 0 %.
        QTest::newRow("paused on activity, stale in-use reading")
            << std::optional<double>(20) << std::optional<qint64>() << qint64(10) << u"away"_s << qint64(75) << qint64(8);
        QTest::newRow("paused on activity, idle time unknown")
            << std::optional<double>() << std::optional<qint64>() << qint64(10) << u"away"_s << qint64(75) << qint64(8);
    }
    void performanceMetadata()
    {
        QFETCH(std::optional<double>, idleSeconds);
        QFETCH(std::optional<qint64>, runtimePercent);
        QFETCH(qint64, processors);
        QFETCH(QString, mode);
        QFETCH(qint64, userPercent);
        QFETCH(qint64, threadLimit);
        WorkerController::PerformanceFacts facts;
        facts.idleMinutes = 3;
        facts.awayCpuCeiling = 75;
        facts.inUseCpuCeiling = QByteArrayView(QTest::currentDataTag()).startsWith("paused on activity") ? 0.0 : 35.0;
        facts.secondsSinceLastInput = idleSeconds;
        facts.activeProcessors = processors;
        const auto metadata = WorkerController::performanceMetadataFrom(facts, runtimePercent);
        QCOMPARE(metadata.resourceMode, std::optional<QString>(mode));
        QCOMPARE(metadata.userPercent, std::optional<qint64>(userPercent));
        QCOMPARE(metadata.effectivePercent, std::optional<qint64>(runtimePercent.value_or(userPercent)));
        QCOMPARE(metadata.threadLimit, std::optional<qint64>(threadLimit));
        QCOMPARE(metadata.quantization, std::optional<QString>(u"q5_0"_s));
        QCOMPARE(metadata.maxShardsInFlight, std::nullopt);
    }

    // With a rejection on record, uploads send nothing and stop the worker once for the credential.
    void uploadsMeetTheCredentialCheck()
    {
        ControllerFixture f;
        f.defaults->setBool(u"mirvo.worker.credential-rejected."_s + f.http->workerCredentialFingerprint(), true);
        f.build();
        QVERIFY(awaitTask(f.controller->postIdlePerfSnapshot(workerapi::PerfSnapshotBody{}, f.http)));
        auto upload = f.controller->benchmarkUploader(f.http);
        const auto refused = awaitTask(upload(workerapi::BenchmarkReportBody{}));
        QVERIFY(refused && !refused->has_value());
        const auto* error = workerapi::asHTTPError(refused->error());
        QVERIFY(error && error->kind() == workerapi::WorkerHTTPError::Kind::workerCredentialRejected);
        QCOMPARE(f.http->perfSnapshotCalls(), 0);
        QCOMPARE(f.http->benchmarkCalls().size(), size_t(0));
        QCOMPARE(f.eventsOf<WorkerControllerEvent::Stopped>().size(), 1);
        QCOMPARE(f.eventsOf<WorkerControllerEvent::Stopped>()[0].reason, WorkerStopReason::authProblem);
    }

    void uploadsPassThrough()
    {
        ControllerFixture f;
        f.build();
        QVERIFY(awaitTask(f.controller->postIdlePerfSnapshot(workerapi::PerfSnapshotBody{}, f.http)));
        auto upload = f.controller->benchmarkUploader(f.http);
        const auto sent = awaitTask(upload(workerapi::BenchmarkReportBody{}));
        QVERIFY(sent && sent->has_value());
        QCOMPARE(f.http->perfSnapshotCalls(), 1);
        QCOMPARE(f.http->benchmarkCalls().size(), size_t(1));

        // An uploader that outlives its controller refuses as cancelled.
        f.shutDown();
        const auto late = awaitTask(upload(workerapi::BenchmarkReportBody{}));
        QVERIFY(late && !late->has_value());
        const auto* error = workerapi::asHTTPError(late->error());
        QVERIFY(error && error->isCancellation());
        QCOMPARE(f.http->benchmarkCalls().size(), size_t(1));
    }

    // A running attempt shares the handler: dropping it from the registry (an unload) and stopping the
    // worker leave it alive until the cancelled inference has left it.
    void attemptKeepsItsHandler()
    {
        ControllerFixture f;
        ScriptedHandler::Script script;
        script.ending = ScriptedHandler::Ending::deafBeforeInference;
        f.defaultHandler->setScript(script);
        f.config.quitAttemptWaitSeconds = 0; // the stop does not wait for the deaf handler
        f.build();
        f.offer({makeClaim(u"job-1"_s, u"shard-1"_s)});
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return f.defaultHandler->hanging() == 1; }, 10000));

        std::weak_ptr<ScriptedHandler> weak = f.defaultHandler;
        auto handler = f.defaultHandler;
        {
            std::lock_guard lock(f.registryState->mutex);
            f.registryState->handlers.clear();
        }
        f.handlers.clear();
        f.defaultHandler = std::make_shared<ScriptedHandler>();
        QVERIFY(awaitTask(f.controller->stop(WorkerStopReason::signOut)));
        handler.reset();
        QVERIFY(!weak.expired());

        weak.lock()->releaseHung();
        QTRY_VERIFY(weak.expired());
        QVERIFY(f.waitForEvent<WorkerControllerEvent::ResultDiscarded>());
        QCOMPARE(f.http->calls(Op::submitResult), 0);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(UploadsTest)
#include "tst_shardexecution_uploads.moc"
