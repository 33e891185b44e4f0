// The worker the delegate builds, transcribing for real: claims of the recorded sample go through the
// shard stager, the Whisper engine the warm-up loaded and the resource aggregator over the sampler, and
// their results reach the coordinator with performance records; the idle snapshot names the model.

#include "DelegateFixture.h"

#include "LogCapture.h"
#include "TestAudio.h"

#include "engines/InferenceSupport.h"
#include "worker/WorkerControllerBridge.h"

#include "TestMain.h"

#include <QJsonObject>

using namespace mirvo;
using namespace mirvo::shell;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

class DelegateWorkerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { engines::ensureGgmlReady(); }

    void transcribesClaimsAndReportsIdleSnapshots()
    {
        Shell shell;
        shell.coordinator.serveFile(u"/audio/speech.wav"_s, fixture(u"speech-16k.wav"_s));
        for (const QString& shard : {u"shard-1"_s, u"shard-2"_s}) {
            QJsonObject claim = WorkerProtocol::claim(u"job-1"_s, shard,
                                                      shell.coordinator.url(u"/audio/speech.wav"_s).toString());
            claim.insert(u"start_seconds"_s, 0);
            claim.insert(u"end_seconds"_s, 2);
            shell.protocol.enqueue(claim);
        }
        // The owner's ceiling reaches the engine's thread budget (in use or away alike here).
        shell.s.config.setInUseCpuCeiling(50);
        shell.s.config.setAwayCpuCeiling(50);
        LogCapture engineLog("WhisperImpl");
        AppDelegate& d = shell.make();
        QVERIFY(shell.buildAndStart());
        // Between shards the clock moves on; while one runs it moves only to short waits (the resource
        // aggregator's settling), never as far as the shard's watchdog.
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (shell.coordinator.count(WorkerProtocol::resultPath, "POST") >= 2)
                    return true;
                const Milliseconds next = shell.s.clock.nextWake();
                if (d.workerBridge->snapshot().inFlightShardCount == 0)
                    shell.s.clock.advance(1s);
                else if (next >= 0ms && next <= AppDelegate::resourceAggregatorSettle)
                    shell.s.clock.advance(next);
                QTest::qWait(5);
                return false;
            },
            inferenceWaitMs));
        for (const auto& request : shell.coordinator.requests(WorkerProtocol::resultPath, "POST")) {
            const QJsonObject body = request.jsonObject();
            QVERIFY(body.contains(u"transcript"_s));
            const QJsonObject performance = body.value(u"performance"_s).toObject();
            QCOMPARE(performance.value(u"audio_seconds"_s).toDouble(), 2.0);
            QVERIFY(performance.value(u"inference_seconds"_s).toDouble() > 0);
        }

        const QStringList selections = engineLog.messages().filter(u"whisper_thread_select"_s).filter(u"user_percent"_s);
        QVERIFY(!selections.isEmpty());
        for (const QString& line : selections)
            QVERIFY2(line.endsWith(u" user_percent=50"_s), qPrintable(line));

        // The sampler's idle report goes out through the worker, naming the loaded model.
        d.makeIdleSnapshotHandler(d.workerController, d.workerHTTPClient)(1.5, 420);
        QVERIFY(shell.coordinator.waitForRequests(WorkerProtocol::perfSnapshotPath, 1, 10000ms, "POST"));
        const QJsonObject snapshot = shell.coordinator.lastRequest(WorkerProtocol::perfSnapshotPath, "POST")->jsonObject();
        QCOMPARE(snapshot.value(u"worker_mode"_s).toString(), u"away"_s);
        QCOMPARE(snapshot.value(u"idle_rss_mb"_s).toInt(), 420);
        QCOMPARE(snapshot.value(u"models_loaded"_s).toArray().first().toString(), u"whisper-large-v3-turbo-q4"_s);
    }

    // A Parakeet engine the worker loads takes its threads from the same budget as Whisper: the
    // processors allowed and the resource mode's ceiling, read at each shard.
    void parakeetThreadsFollowTheBudget_data()
    {
        QTest::addColumn<qint64>("processors");
        QTest::addColumn<double>("ceiling");
        QTest::addColumn<int>("threads");
        QTest::newRow("every processor") << qint64(3) << 100.0 << 3;
        QTest::newRow("half of them") << qint64(4) << 50.0 << 2;
        QTest::newRow("a quarter of two") << qint64(2) << 25.0 << 1;
    }
    void parakeetThreadsFollowTheBudget()
    {
        QFETCH(qint64, processors);
        QFETCH(double, ceiling);
        QFETCH(int, threads);
        Shell shell;
        shell.processors = processors;
        shell.package->recognizer = std::make_shared<ThreadRecordingRecognizer>();
        shell.s.config.setInUseCpuCeiling(ceiling);
        shell.s.config.setAwayCpuCeiling(ceiling);
        AppDelegate& d = shell.make();
        QVERIFY(shell.buildAndStart());

        const QString folder = shell.folder.filePath(u"parakeet"_s);
        PacedParakeetPackage::placeWeights(folder);
        auto handler = QCoro::waitFor(d.makeParakeetHandler(folder, ChipTier::t1));
        QVERIFY(handler);
        const ClaimedJob job(u"job-1"_s, u"shard-1"_s, ModelCategory::transcription, (*handler)->identifier(),
                             fixture(u"speech-16k.wav"_s), u"en"_s, std::nullopt, QDateTime::currentDateTimeUtc(),
                             std::nullopt);
        QVERIFY(QCoro::waitFor((*handler)->handle(job)));
        QCOMPARE(shell.package->recognizer->threadsGiven(), std::vector<int>{threads});

        // The owner lowers the ceiling: the next shard follows.
        shell.s.config.setInUseCpuCeiling(ceiling / 2);
        shell.s.config.setAwayCpuCeiling(ceiling / 2);
        QVERIFY(QCoro::waitFor((*handler)->handle(job)));
        const qint64 lowered = std::clamp<qint64>(qint64(std::lround(double(processors) * ceiling / 200.0)), 1, processors);
        QCOMPARE(shell.package->recognizer->threadsGiven().back(), int(lowered));
    }
};

} // namespace

MIRVO_TEST_MAIN(DelegateWorkerTest)
#include "tst_delegateworker.moc"
