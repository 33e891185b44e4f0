// The worker end to end: the controller on its own thread with the real worker API client, the real
// shard materialiser and the real Whisper handler on the test model, against the test coordinator,
// which also serves the shard's audio.

#include "LogCapture.h"
#include "ManualClock.h"
#include "TestAudio.h"
#include "TestCoordinator.h"
#include "WorkerProtocol.h"

#include "config/UserDefaults.h"
#include "platform/Clock.h"
#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/DecoderHealth.h"
#include "engines/InferenceSupport.h"
#include "engines/ShardInput.h"
#include "engines/whisper/WhisperHandler.h"
#include "engines/whisper/WhisperImpl.h"
#include "platform/IdleSleepInhibitor.h"
#include "sensing/SleepAssertionGate.h"
#include "worker/WorkerController.h"
#include "workerapi/CoordinatorReachability.h"
#include "workerapi/WorkerHTTPClient.h"
#include "TestMain.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using worker::WorkerController;
using worker::WorkerControllerEvent;

namespace MIRVO_TEST_UNIT {

template <typename T>
std::optional<T> awaitTask(QCoro::Task<T> task, int timeoutMs = inferenceWaitMs)
{
    auto out = std::make_shared<std::optional<T>>();
    QObject context;
    QCoro::connect(std::move(task), &context, [out](T&& value) { out->emplace(std::move(value)); });
    (void)QTest::qWaitFor([&] { return out->has_value(); }, timeoutMs);
    return std::move(*out);
}

bool awaitVoid(QCoro::Task<void> task, int timeoutMs = inferenceWaitMs)
{
    auto done = std::make_shared<bool>(false);
    QObject context;
    QCoro::connect(std::move(task), &context, [done] { *done = true; });
    (void)QTest::qWaitFor([&] { return *done; }, timeoutMs);
    return *done;
}

QCoro::Task<std::expected<ClaimedJob, AnyError>> materialiseWith(engines::ShardInputMaterialiser* materialiser,
                                                                 workerapi::ShardClaim claim, std::stop_token stop)
{
    auto job = co_await materialiser->materialise(std::move(claim), std::move(stop));
    if (!job)
        co_return std::unexpected(AnyError(job.error()));
    co_return std::move(*job);
}

QString fixture(const QString& name)
{
    return qEnvironmentVariable("MIRVO_TEST_FIXTURES") + u'/' + name;
}

// One worker against one coordinator.
struct Worker {
    // port: a coordinator again on the port of one that went away; 0: any free port.
    explicit Worker(quint16 port = 0) : coordinator(TestCoordinator::Options{port, nullptr}) {}

    TestCoordinator coordinator;
    WorkerProtocol& protocol = WorkerProtocol::install(coordinator);
    ManualClock clock;
    // The records of the coordinator's worker side and of the audio host.
    std::shared_ptr<workerapi::CoordinatorReachability> workerSide =
        std::make_shared<workerapi::CoordinatorReachability>(workerapi::CoordinatorReachability::Service::worker, &clock);
    std::shared_ptr<workerapi::CoordinatorReachability> audioHost = std::make_shared<workerapi::CoordinatorReachability>(
        workerapi::CoordinatorReachability::Service::audioHost, &clock);
    // Whether the audio decoder works, on the worker's clock.
    engines::DecoderHealth decoderHealth{&clock};
    QTemporaryDir folder;
    std::unique_ptr<engines::ShardInputMaterialiser> materialiser;
    std::shared_ptr<engines::WhisperHandler> handler;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    SleepAssertionGate sleepGate{std::make_shared<FakeIdleSleepInhibitor>()};
    std::shared_ptr<WorkerController> controller;
    std::atomic<bool> eligible{true};
    std::atomic<bool> holdSettles{false};
    QList<WorkerControllerEvent> events;
    // The clock moves while shards run too (a watchdog far away): a kept result's waits pass.
    bool advanceWhileRunning = false;
    qint64 maxJobs = 2;
    workerapi::WorkerHTTPClient::Timeouts timeouts;
    std::chrono::milliseconds audioTransferTimeout{60000};
    // Every fetch of shard audio the controller started: when, on the worker's clock, and the link.
    mutable std::mutex fetchLock;
    QList<std::pair<QDateTime, QString>> fetchLog;
    // Where a quit keeps finished results the coordinator did not hear; empty: not kept.
    QString keptResultsFile;

    bool setUp()
    {
        coordinator.serveFile(u"/audio/speech.wav"_s, fixture(u"speech-16k.wav"_s));
        const QString models = folder.filePath(u"models"_s);
        QDir().mkpath(models);
        if (!QFile::copy(fixture(u"whisper-tiny-test.bin"_s),
                         QDir(models).filePath(engines::WhisperImpl::defaultModelFilename)))
            return false;
        engines::WhisperHandler::Options options;
        options.resources.activeProcessorCount = [] { return qint64(MIRVO_TEST_INFERENCE_THREADS); };
        options.maxParallelSessions = 1;
        options.memoryAdmission = [] { return true; };
        auto created = awaitTask(engines::WhisperHandler::create(models, ChipTier::t1, std::move(options)));
        if (!created || !*created)
            return false;
        handler = **created;

        engines::ShardInputMaterialiser::Options staging;
        staging.stagingFolder = folder.filePath(u"staging"_s);
        staging.jobModel = engines::WhisperHandler::handlerType().identifier;
        staging.freeSpace = [](const QString&, quint64) -> std::expected<void, engines::FreeSpaceFailure> { return {}; };
        staging.transferTimeout = audioTransferTimeout;
        materialiser = std::make_unique<engines::ShardInputMaterialiser>(staging);

        WorkerController::Dependencies d;
        workerapi::WorkerHTTPClient::Options client;
        client.timeouts = timeouts;
        client.reachability = workerSide;
        d.reachability = workerSide;
        d.audioHostReachability = audioHost;
        d.keptResultsFile = keptResultsFile;
        d.decoderHealth = &decoderHealth;
        d.http = std::make_shared<workerapi::WorkerHTTPClient>(coordinator.baseUrl(), u"test-worker-token"_s,
                                                               u"test-worker"_s, std::move(client));
        d.capabilities = [] { return workerapi::WorkerCapabilities{}; };
        d.handlerLookup = [h = handler](const ModelIdentifier& id) -> std::shared_ptr<ModelHandler> {
            return id == h->identifier() ? h : nullptr;
        };
        d.materialiser = [this, m = materialiser.get()](workerapi::ShardClaim claim, std::stop_token stop) {
            {
                const std::lock_guard lock(fetchLock);
                fetchLog.append({clock.now(), claim.audioURL});
            }
            return materialiseWith(m, std::move(claim), std::move(stop));
        };
        d.isEligible = [this] { return eligible.load(); };
        d.canClaimUrgent = [] { return false; };
        d.config.maxConcurrentJobs = maxJobs;
        d.config.heartbeatInterval = 5;
        d.config.resultRetryInitialSeconds = 2;
        d.config.resultRetryMaxSeconds = 8;
        if (advanceWhileRunning)
            d.config.shardWatchdogMaxSeconds = d.config.shardWatchdogRealtimeMultiplier = 1e6;
        d.clock = &clock;
        d.buildIdentity = u"end-to-end"_s;
        d.defaults = defaults.get();
        d.sleepAssertion = &sleepGate;
        d.modelRootDirectory = models;
        d.freeSpaceProbe = [](const QString&) { return std::optional<quint64>(quint64(1) << 40); };
        d.resourceAggregator = [this](QDateTime, QDateTime,
                                      std::stop_token stop) -> QCoro::Task<std::optional<ResourceAggregate>> {
            // A settle held by the test (on the real clock; never longer than a minute), cut short as
            // the application's is.
            for (int i = 0; holdSettles.load() && !stop.stop_requested() && i < 6000; ++i)
                co_await Clock::system().sleep(10ms);
            ResourceAggregate stats;
            stats.sampleCount = 2;
            stats.avgCpuPercent = 80;
            stats.peakRamBytes = quint64(1) << 28;
            co_return stats;
        };
        d.performanceMetadataProvider = []() -> QCoro::Task<workerapi::WorkerPerformanceMetadata> {
            workerapi::WorkerPerformanceMetadata metadata;
            metadata.cpuCountTotal = 2;
            co_return metadata;
        };
        controller = WorkerController::create(std::move(d));
        return true;
    }

    ~Worker()
    {
        if (controller)
            awaitVoid(controller->stop(worker::WorkerStopReason::appQuit));
        controller.reset();
    }

    QJsonObject claim(const QString& job, const QString& shard) const
    {
        QJsonObject body = WorkerProtocol::claim(job, shard, coordinator.url(u"/audio/speech.wav"_s).toString());
        body.insert(u"start_seconds"_s, 0);
        body.insert(u"end_seconds"_s, 2);
        return body;
    }

    template <typename Case>
    QList<Case> eventsOf()
    {
        while (auto event = controller->events()->tryReceive())
            events.append(*event);
        QList<Case> out;
        for (const auto& event : events) {
            if (const Case* value = event.template as<Case>())
                out.append(*value);
        }
        return out;
    }

    // Lets the controller's waits (on the manual clock) run out. The clock stands still while a shard
    // runs, so real transcription time never counts against the watchdog.
    bool passUntil(const std::function<bool()>& done, Milliseconds step = 1000ms, int timeoutMs = inferenceWaitMs)
    {
        return QTest::qWaitFor(
            [&] {
                if (done())
                    return true;
                const auto snapshot = awaitTask(controller->snapshot());
                if (snapshot && (advanceWhileRunning || snapshot->inFlightShardCount == 0))
                    clock.advance(step);
                QTest::qWait(5);
                return done();
            },
            timeoutMs);
    }

    QList<std::pair<QDateTime, QString>> fetches() const
    {
        const std::lock_guard lock(fetchLock);
        return fetchLog;
    }

    bool completed(const QString& shard)
    {
        for (const auto& done : eventsOf<WorkerControllerEvent::ShardCompleted>())
            if (done.shardID == shard)
                return true;
        return false;
    }

    int resultPosts(const QString& job) const
    {
        int count = 0;
        for (const auto& request : coordinator.requests(WorkerProtocol::resultPath, "POST"))
            count += request.param(u"job"_s) == job;
        return count;
    }

    qsizetype inferencesEnded()
    {
        qsizetype ended = 0;
        for (const auto& timing : eventsOf<WorkerControllerEvent::StageTiming>())
            ended += timing.stage == worker::WorkerControllerStage::inference;
        return ended;
    }
};

} // namespace

namespace MIRVO_TEST_UNIT {

class WorkerEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { engines::ensureGgmlReady(); }

    void resultHeartbeatAndStop()
    {
        Worker w;
        QVERIFY(w.setUp());
        w.protocol.enqueue(w.claim(u"job-a"_s, u"shard-a"_s));
        QVERIFY(awaitVoid(w.controller->start()));

        // The shard is fetched from the coordinator, transcribed, and its result posted with the record.
        QVERIFY(w.coordinator.waitForRequests(WorkerProtocol::resultPath, 1, Milliseconds(inferenceWaitMs), "POST"));
        const auto result = w.coordinator.lastRequest(WorkerProtocol::resultPath, "POST")->jsonObject();
        QVERIFY(result.contains(u"transcript"_s));
        const QJsonObject performance = result.value(u"performance"_s).toObject();
        QVERIFY(!performance.isEmpty());
        QCOMPARE(performance.value(u"audio_seconds"_s).toDouble(), 2.0);
        QVERIFY(performance.value(u"inference_seconds"_s).toDouble() > 0);
        QTRY_COMPARE(w.eventsOf<WorkerControllerEvent::ShardCompleted>().size(), 1);
        QCOMPARE(w.protocol.findClaim(u"job-a"_s, u"shard-a"_s)->state, WorkerProtocol::ClaimState::completed);
        QTRY_COMPARE(QDir(w.folder.filePath(u"staging"_s)).entryList(QDir::Files), QStringList());

        // The next poll hands out two claims just as the machine stops being eligible: both stay in the
        // reserve, and the heartbeats keep them.
        QObject context;
        QObject::connect(&w.coordinator, &TestCoordinator::requestReceived, &context, [&](const RecordedRequest& request) {
            if (request.path == QLatin1StringView(WorkerProtocol::pollPath) && w.protocol.queued() > 0)
                w.eligible = false;
        });
        w.protocol.enqueue(w.claim(u"job-b"_s, u"shard-b"_s));
        w.protocol.enqueue(w.claim(u"job-b"_s, u"shard-c"_s));
        QVERIFY(w.passUntil([&] { return w.protocol.queued() == 0; }));
        QTRY_COMPARE(awaitTask(w.controller->snapshot())->pendingShardCount, 2);
        QVERIFY(w.passUntil([&] { return w.coordinator.count(WorkerProtocol::heartbeatBatchPath, "POST") >= 1; }));
        const auto beat = w.coordinator.lastRequest(WorkerProtocol::heartbeatBatchPath, "POST")->jsonObject();
        QCOMPARE(beat.value(u"shards"_s).toArray().size(), 2);

        // Stopping gives both reserved claims back.
        QVERIFY(awaitVoid(w.controller->stop(worker::WorkerStopReason::appQuit)));
        const auto fails = w.coordinator.requests(WorkerProtocol::failPath, "POST");
        QCOMPARE(int(fails.size()), 2);
        for (const auto& fail : fails) {
            QVERIFY(fail.jsonObject().value(u"error"_s).toString().startsWith(u"code=worker_shutdown; retryable=true"_s));
        }
        QCOMPARE(w.protocol.findClaim(u"job-b"_s, u"shard-b"_s)->state, WorkerProtocol::ClaimState::failed);
        QCOMPARE(w.protocol.findClaim(u"job-b"_s, u"shard-c"_s)->state, WorkerProtocol::ClaimState::failed);
        QCOMPARE(w.resultPosts(u"job-a"_s), 1);
        QTRY_COMPARE(QDir(w.folder.filePath(u"staging"_s)).entryList(QDir::Files), QStringList());
    }

    // A shard whose decode process crashes (a test seam makes it) is failed for that shard, not retryable, and the
    // worker goes on to transcribe the next one.
    void crashedDecodeFailsOnlyItsShard()
    {
        Worker w;
        QVERIFY(w.setUp());
        qputenv(engines::decoderProcess::faultVariable, "crash");
        const auto restore = qScopeGuard([] { qunsetenv(engines::decoderProcess::faultVariable); });
        w.protocol.enqueue(w.claim(u"job-c"_s, u"shard-a"_s));
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(w.passUntil([&] { return w.coordinator.count(WorkerProtocol::failPath, "POST") == 1; }));
        const QString error = w.coordinator.lastRequest(WorkerProtocol::failPath, "POST")->jsonObject().value(u"error"_s).toString();
        QVERIFY2(error.startsWith(u"code=audio_decode_format; retryable=false"_s), qPrintable(error));
        QVERIFY2(error.contains(u"crashed on the file (SIGSEGV)"_s), qPrintable(error));
        QCOMPARE(w.protocol.findClaim(u"job-c"_s, u"shard-a"_s)->state, WorkerProtocol::ClaimState::failed);

        qunsetenv(engines::decoderProcess::faultVariable);
        w.protocol.enqueue(w.claim(u"job-c"_s, u"shard-b"_s));
        QVERIFY(w.passUntil([&] { return w.completed(u"shard-b"_s); }));
        QCOMPARE(w.resultPosts(u"job-c"_s), 1);
        QCOMPARE(w.coordinator.count(WorkerProtocol::failPath, "POST"), 1);
        QTRY_COMPARE(QDir(w.folder.filePath(u"staging"_s)).entryList(QDir::Files), QStringList());
    }

    // The audio decoder cannot run (missing, not executable, exits 127 as a shell does for a program it cannot
    // start) while the queue holds work: the shards in hand go back retryable, the worker polls no more and says so
    // once, tries a decode of its own after waits that grow, and takes work again by itself once the decoder is
    // back, with one info line. No shard's own line shows above debug meanwhile.
    void brokenDecoderStopsClaims_data()
    {
        QTest::addColumn<QByteArray>("script"); // empty: none at the path
        QTest::addColumn<bool>("executable");
        QTest::newRow("missing") << QByteArray() << true;
        QTest::newRow("not executable") << QByteArray("#!/bin/sh\nexit 0\n") << false;
        QTest::newRow("exits 127") << QByteArray("#!/bin/sh\nexit 127\n") << true;
    }
    void brokenDecoderStopsClaims()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, executable);
        QTemporaryDir install;
        const QString helper = install.filePath(QLatin1StringView(engines::decoderProcess::executableName));
        if (!script.isEmpty()) {
            QFile file(helper);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(script);
            file.close();
            if (executable)
                QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        engines::overrideAudioDecoderExecutable(helper);
        const auto restore = qScopeGuard([] { engines::overrideAudioDecoderExecutable(std::nullopt); });

        Worker w;
        QVERIFY(w.setUp());
        LogCapture log;
        // Work given back comes again, as a real queue's does.
        w.protocol.setReofferRetryable(true);
        for (int i = 0; i < 4; ++i)
            w.protocol.enqueue(w.claim(u"job-d"_s, u"shard-%1"_s.arg(i)));
        QVERIFY(awaitVoid(w.controller->start()));

        // Five minutes on the worker's clock, in steps of 4 s.
        const QDateTime start = w.clock.now();
        QVERIFY(w.passUntil([&] { return start.secsTo(w.clock.now()) >= 300; }, 4000ms));
        QVERIFY(w.decoderHealth.isBroken());
        // The shards in hand when the decoder failed went back, retryable; nothing was claimed after them.
        const auto fails = w.coordinator.requests(WorkerProtocol::failPath, "POST");
        const int givenBack = int(fails.size());
        QVERIFY2(givenBack >= 1 && givenBack <= w.maxJobs, qPrintable(QString::number(givenBack)));
        for (const auto& fail : fails) {
            const QString error = fail.jsonObject().value(u"error"_s).toString();
            QVERIFY2(error.startsWith(u"code=audio_decode_init; retryable=true"_s), qPrintable(error));
        }
        QCOMPARE(int(w.protocol.claims().size()), givenBack);
        QCOMPARE(w.coordinator.count(WorkerProtocol::pollPath), 1);
        QVERIFY(w.eventsOf<WorkerControllerEvent::ShardCompleted>().isEmpty());
        // One warning, saying what to do; the tries after 10, 20, 40, 80 s and more each a debug line.
        const QStringList warnings = log.said().filter(QRegularExpression(u"^(warning|error) "_s));
        QVERIFY2(warnings.size() == 1, qPrintable(log.said().join(u'\n')));
        QVERIFY2(warnings.first().startsWith(u"warning The audio decoder is missing or broken; reinstall Mirvo ("_s),
                 qPrintable(warnings.first()));
        const int tries = int(log.lines().filter(u"the audio decoder still fails"_s).size());
        QVERIFY2(tries >= 3 && tries <= 5, qPrintable(QString::number(tries)));

        // The decoder is back: the next try works, and the shards that went back are transcribed.
        engines::overrideAudioDecoderExecutable(std::nullopt);
        QVERIFY(w.passUntil([&] { return w.eventsOf<WorkerControllerEvent::ShardCompleted>().size() == 4; }, 4000ms));
        QVERIFY(!w.decoderHealth.isBroken());
        QCOMPARE(w.coordinator.count(WorkerProtocol::failPath, "POST"), givenBack);
        QCOMPARE(log.said().filter(QRegularExpression(u"^(warning|error) "_s)).size(), 1);
        const QStringList again = log.said().filter(u"The audio decoder works again"_s);
        QVERIFY2(again.size() == 1 && again.first().startsWith(u"info "_s), qPrintable(log.said().join(u'\n')));
        QTRY_COMPARE(QDir(w.folder.filePath(u"staging"_s)).entryList(QDir::Files), QStringList());
    }

    // With two shards in flight, the next shard is claimed and transcribed while a finished one still
    // settles: no result has been posted when the third shard is handed out.
    void nextShardRunsWhileOneSettles()
    {
        Worker w;
        QVERIFY(w.setUp());
        w.holdSettles = true;
        for (const QString& shard : {u"shard-a"_s, u"shard-b"_s, u"shard-c"_s})
            w.protocol.enqueue(w.claim(u"job-s"_s, shard));
        QVERIFY(awaitVoid(w.controller->start()));

        QVERIFY(QTest::qWaitFor([&] { return w.protocol.findClaim(u"job-s"_s, u"shard-c"_s) != nullptr; }, inferenceWaitMs));
        QCOMPARE(w.resultPosts(u"job-s"_s), 0);
        QTRY_COMPARE(awaitTask(w.controller->snapshot())->inFlightShardCount, qint64(3));

        w.holdSettles = false;
        QVERIFY(w.passUntil([&] { return w.resultPosts(u"job-s"_s) >= 3; }));
        for (const QString& shard : {u"shard-a"_s, u"shard-b"_s, u"shard-c"_s}) {
            QCOMPARE(w.protocol.findClaim(u"job-s"_s, shard)->state, WorkerProtocol::ClaimState::completed);
            int posts = 0;
            for (const auto& request : w.coordinator.requests(WorkerProtocol::resultPath, "POST"))
                posts += request.queryItem(u"shard_id"_s) == shard;
            QCOMPARE(posts, 1);
        }
        QTRY_COMPARE(QDir(w.folder.filePath(u"staging"_s)).entryList(QDir::Files), QStringList());
    }

    // A quit while one shard settles and the next one is being transcribed: the settled transcript is
    // posted, the running inference is aborted and has let go of its engine before the stop returns,
    // and no shard hears two final reports.
    // A quit or a pause while one shard settles and the other's inference runs: the settled transcript
    // is posted once; the running one is given back (at a quit, unless its transcript beat the abort).
    // Either is a deliberate cancellation: one info line each, no warning and no error.
    void stopDuringInference_data()
    {
        QTest::addColumn<bool>("pause");
        QTest::newRow("quit") << false;
        QTest::newRow("pause") << true;
    }
    void stopDuringInference()
    {
        QFETCH(bool, pause);
        Worker w;
        QVERIFY(w.setUp());
        w.holdSettles = true;
        w.protocol.enqueue(w.claim(u"job-q"_s, u"shard-a"_s));
        w.protocol.enqueue(w.claim(u"job-q"_s, u"shard-b"_s));
        QVERIFY(awaitVoid(w.controller->start()));
        // One shard has finished its inference and settles (the controller has heard of its end); the
        // other one's inference runs.
        const auto inferencesEnded = [&] {
            qsizetype ended = 0;
            for (const auto& timing : w.eventsOf<WorkerControllerEvent::StageTiming>())
                ended += timing.stage == worker::WorkerControllerStage::inference;
            return ended;
        };
        QVERIFY(QTest::qWaitFor([&] { return inferencesEnded() == 1 && w.handler->poolMetrics().inFlight == 1; },
                                inferenceWaitMs));

        LogCapture log;
        if (pause) {
            QVERIFY(awaitVoid(w.controller->cancelInFlightWorkForPause()));
            w.holdSettles = false;
            QVERIFY(w.passUntil([&] { return w.resultPosts(u"job-q"_s) == 1; }));
            QVERIFY(awaitVoid(w.controller->stop(worker::WorkerStopReason::appQuit)));
        } else {
            QVERIFY(awaitVoid(w.controller->stop(worker::WorkerStopReason::appQuit)));
        }
        QCOMPARE(w.handler->poolMetrics().inFlight, 0);
        // Whichever took the engine first: the settled one is completed; the other one is given back,
        // unless its transcript beat the abort. The aborted attempt sends its own report, which may
        // still be on its way when the stop returns.
        QList<WorkerProtocol::ClaimState> states;
        const auto resolved = [&] {
            states.clear();
            for (const QString& shard : {u"shard-a"_s, u"shard-b"_s})
                states.append(w.protocol.findClaim(u"job-q"_s, shard)->state);
            return states.count(WorkerProtocol::ClaimState::completed) + states.count(WorkerProtocol::ClaimState::failed)
                   == 2;
        };
        QVERIFY(w.passUntil(resolved));
        QVERIFY(states.count(WorkerProtocol::ClaimState::completed) >= 1);
        QCOMPARE(states.count(WorkerProtocol::ClaimState::completed) + states.count(WorkerProtocol::ClaimState::failed),
                 2);
        const auto finalReports = [&](const QString& shard) {
            int count = 0;
            for (const auto& request : w.coordinator.requests(WorkerProtocol::resultPath, "POST"))
                count += request.queryItem(u"shard_id"_s) == shard;
            for (const auto& request : w.coordinator.requests(WorkerProtocol::failPath, "POST"))
                count += request.queryItem(u"shard_id"_s) == shard;
            return count;
        };
        QCOMPARE(finalReports(u"shard-a"_s), 1);
        QCOMPARE(finalReports(u"shard-b"_s), 1);
        if (pause) {
            QCOMPARE(states.count(WorkerProtocol::ClaimState::completed), 1);
            QCOMPARE(w.coordinator.requests(WorkerProtocol::failPath, "POST").size(), 1);
        }
        // The line follows the coordinator's answer, which may still be on its way.
        QTRY_COMPARE(log.lines().filter(u"given back"_s).size(), states.count(WorkerProtocol::ClaimState::failed));
        for (const QString& line : log.lines().filter(u"given back"_s))
            QVERIFY2(line.startsWith(u"info shard "_s), qPrintable(line));
        for (const QString& line : log.lines())
            QVERIFY2(!line.startsWith(u"warning "_s) && !line.startsWith(u"error "_s), qPrintable(line));

        // Gone with its engine: nothing more reaches the coordinator.
        w.controller.reset();
        w.handler.reset();
        QTest::qWait(200);
        QCOMPARE(finalReports(u"shard-a"_s), 1);
        QCOMPARE(finalReports(u"shard-b"_s), 1);
        QTRY_COMPARE(QDir(w.folder.filePath(u"staging"_s)).entryList(QDir::Files), QStringList());
    }

    // The coordinator goes away while a shard's inference runs: refusing connections, taking the result
    // and then answering nothing within the client's transfer time-out, or answering "unavailable". The
    // finished result is kept (its engine slot free, heartbeats keeping its claim) and sent again with
    // its submission id after growing waits; it is accepted once, and the shard is neither given back
    // nor handed out and transcribed again.
    void outageKeepsFinishedResult_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("connections refused") << u"refused"_s;
        QTest::newRow("no answer in time") << u"silent"_s;
        QTest::newRow("unavailable") << u"503"_s;
    }
    void outageKeepsFinishedResult()
    {
        QFETCH(QString, fault);
        const bool refuse = fault == u"refused"_s;
        Worker w;
        w.advanceWhileRunning = true;
        w.maxJobs = 1;
        w.timeouts.transfer = 300ms;
        QVERIFY(w.setUp());
        w.holdSettles = true;
        w.protocol.enqueue(w.claim(u"job-o"_s, u"shard-o"_s));
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(QTest::qWaitFor([&] { return w.inferencesEnded() == 1; }, inferenceWaitMs));

        if (refuse)
            QVERIFY(w.coordinator.refuseConnections(true));
        else if (fault == u"silent"_s) // the result is taken, its answer comes far too late
            w.coordinator.script(WorkerProtocol::resultPath, Script::delayed(5000ms), 1, "POST");
        else
            w.coordinator.script(WorkerProtocol::resultPath, Script::status(503), 4, "POST");
        // The claim's heartbeats from the first submission on.
        int beatsAtFirstPost = -1;
        QObject context;
        QObject::connect(&w.coordinator, &TestCoordinator::requestReceived, &context, [&](const RecordedRequest& request) {
            if (beatsAtFirstPost < 0 && request.path.endsWith(u"/result"_s))
                beatsAtFirstPost = w.protocol.findClaim(u"job-o"_s, u"shard-o"_s)->heartbeats;
        });
        w.protocol.enqueue(w.claim(u"job-o"_s, u"shard-p"_s));
        w.holdSettles = false;
        const auto completed = [&](const QString& shard) {
            for (const auto& done : w.eventsOf<WorkerControllerEvent::ShardCompleted>())
                if (done.shardID == shard)
                    return true;
            return false;
        };
        if (fault != u"silent"_s) {
            // Sent again and again, after growing waits, while the coordinator does not take it.
            const auto waited = [&](std::initializer_list<Milliseconds> waits) {
                const auto history = w.clock.sleepHistory();
                auto at = history.begin();
                for (Milliseconds wait : waits) {
                    at = std::find(at, history.end(), wait);
                    if (at == history.end())
                        return false;
                }
                return true;
            };
            QVERIFY(w.passUntil([&] { return waited({2s, 4s, 8s, 8s}); }));
            if (refuse) {
                QCOMPARE(w.protocol.findClaim(u"job-o"_s, u"shard-o"_s)->state, WorkerProtocol::ClaimState::active);
                QVERIFY(w.coordinator.refuseConnections(false));
            }
        } else {
            // The second shard runs on the one engine slot while the first one's result waits.
            QVERIFY(w.passUntil([&] { return completed(u"shard-o"_s); }));
            QVERIFY(w.protocol.findClaim(u"job-o"_s, u"shard-p"_s));
            QCOMPARE(w.protocol.findClaim(u"job-o"_s, u"shard-o"_s)->repeatedResults, 1);
        }

        QVERIFY(w.passUntil([&] { return completed(u"shard-o"_s) && completed(u"shard-p"_s); }));
        QCOMPARE(w.protocol.findClaim(u"job-o"_s, u"shard-o"_s)->state, WorkerProtocol::ClaimState::completed);
        QCOMPARE(w.protocol.findClaim(u"job-o"_s, u"shard-p"_s)->state, WorkerProtocol::ClaimState::completed);
        // Handed out once each, never given back, each result accepted once.
        QCOMPARE(int(w.protocol.claims().size()), 2);
        QCOMPARE(w.coordinator.count(WorkerProtocol::failPath, "POST"), 0);
        QVERIFY(w.eventsOf<WorkerControllerEvent::ResultDiscarded>().isEmpty());
        QCOMPARE(w.eventsOf<WorkerControllerEvent::ShardCompleted>().size(), 2);
        // Every attempt carried the same submission id.
        QSet<QString> submissions;
        for (const auto& post : w.coordinator.requests(WorkerProtocol::resultPath, "POST"))
            if (post.queryItem(u"shard_id"_s) == u"shard-o"_s)
                submissions.insert(post.jsonObject().value(u"submission_id"_s).toString());
        QCOMPARE(submissions, QSet<QString>{u"job-o:shard-o:1"_s});
        // The heartbeats went on for the kept result.
        if (fault == u"503"_s)
            QVERIFY(w.protocol.findClaim(u"job-o"_s, u"shard-o"_s)->heartbeats > beatsAtFirstPost);
        QTRY_COMPARE(QDir(w.folder.filePath(u"staging"_s)).entryList(QDir::Files), QStringList());
    }

    // A quit while a kept result waits for its next attempt sends it once more at once: accepted, and
    // neither given back nor left behind.
    void aStopSendsAKeptResultAtOnce()
    {
        Worker w;
        QVERIFY(w.setUp());
        w.holdSettles = true;
        w.protocol.enqueue(w.claim(u"job-k"_s, u"shard-k"_s));
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(QTest::qWaitFor([&] { return w.inferencesEnded() == 1; }, inferenceWaitMs));
        w.coordinator.script(WorkerProtocol::resultPath, Script::status(503), 1, "POST");
        w.holdSettles = false;
        // Answered "unavailable", the result waits for its next attempt on a clock that stands still.
        QTRY_VERIFY_WITH_TIMEOUT(std::ranges::contains(w.clock.sleepHistory(), Milliseconds(2000)), 60000);
        QCOMPARE(w.resultPosts(u"job-k"_s), 1);

        QVERIFY(awaitVoid(w.controller->stop(worker::WorkerStopReason::appQuit)));
        QVERIFY(awaitVoid(w.controller->awaitDeferredPublicStop()));
        QCOMPARE(w.resultPosts(u"job-k"_s), 2);
        QCOMPARE(w.protocol.findClaim(u"job-k"_s, u"shard-k"_s)->state, WorkerProtocol::ClaimState::completed);
        QCOMPARE(w.coordinator.count(WorkerProtocol::failPath, "POST"), 0);
    }

    // The host that serves shard audio cannot be reached while the coordinator answers: each shard is
    // given back, and claims of that host are given back unfetched until a wait runs out that grows as
    // a kept result's resend does; a poll that brought only such claims waits as long. One warning
    // when the host is found unreachable, one info line when a download works again, and no shard's
    // own line above debug meanwhile.
    void audioHostDownBacksOff_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("connections refused") << u"refused"_s;
        QTest::newRow("no answer in time") << u"silent"_s;
        QTest::newRow("unavailable") << u"503"_s;
    }
    void audioHostDownBacksOff()
    {
        QFETCH(QString, fault);
        Worker w;
        w.maxJobs = 1;
        w.audioTransferTimeout = 300ms;
        QVERIFY(w.setUp());
        LogCapture log;
        const QString audio = u"/audio/speech.wav"_s;
        if (fault == u"refused"_s)
            w.coordinator.setOutage(TestCoordinator::Service::files, TestCoordinator::Outage::refuse);
        else if (fault == u"silent"_s)
            w.coordinator.setOutage(TestCoordinator::Service::files, TestCoordinator::Outage::hang);
        else
            w.coordinator.script(audio, Script::status(503), 1000, "GET");
        for (int i = 0; i < 200; ++i)
            w.protocol.enqueue(w.claim(u"job-a"_s, u"shard-%1"_s.arg(i)));
        QVERIFY(awaitVoid(w.controller->start()));

        // Five minutes on the worker's clock, in steps of 4 s (the waits are multiples of it): a step costs
        // some 30 ms of real time.
        const QDateTime start = w.clock.now();
        QVERIFY(w.passUntil([&] { return start.secsTo(w.clock.now()) >= 300; }, 4000ms));
        const int claims = int(w.protocol.claims().size());
        // Fetches after waits of 4, 8, 16, 32 s, then a minute each: nine, not one every few seconds,
        // and the claims between them given back unfetched, one or two a wait.
        const auto fetches = w.fetches();
        QVERIFY2(fetches.size() >= 5 && fetches.size() <= 10, qPrintable(QString::number(fetches.size())));
        QVERIFY2(claims <= 3 * fetches.size() + 1, qPrintable(QString::number(claims)));
        QList<qint64> gaps;
        for (qsizetype i = 1; i < fetches.size(); ++i)
            gaps.append(fetches[i - 1].first.secsTo(fetches[i].first));
        QVERIFY2(gaps.size() >= 4 && gaps[0] >= 4 && gaps[1] >= 8 && gaps[2] >= 16 && gaps[3] >= 32,
                 qPrintable(QString::number(gaps.size())));
        QVERIFY(std::ranges::all_of(gaps, [](qint64 gap) { return gap >= 4 && gap <= 90; }));
        // Every claim taken was given back once, retryable, and nothing ran. The clock stopped with a poll
        // perhaps on the wire: its claim comes later with its own give-back, so the claims are counted
        // again with the reports, shard by shard.
        const auto givenBackOnce = [&] {
            QHash<QString, int> reports;
            for (const auto& fail : w.coordinator.requests(WorkerProtocol::failPath, "POST"))
                ++reports[fail.queryItem(u"shard_id"_s)];
            QStringList wrong;
            for (const auto& claim : w.protocol.claims()) {
                if (const int n = int(reports.take(claim.shardID.value_or(QString()))); n != 1)
                    wrong << u"%1 reported %2 times"_s.arg(claim.shardID.value_or(u"-"_s)).arg(n);
            }
            for (const QString& shard : reports.keys())
                wrong << u"%1 reported, never claimed"_s.arg(shard);
            return wrong.join(u", "_s);
        };
        QTRY_COMPARE(givenBackOnce(), QString());
        for (const auto& fail : w.coordinator.requests(WorkerProtocol::failPath, "POST"))
            QVERIFY(fail.jsonObject().value(u"error"_s).toString().startsWith(u"code=shard_fetch_failed; retryable=true"_s));
        QVERIFY(w.eventsOf<WorkerControllerEvent::ShardCompleted>().isEmpty());
        QVERIFY(w.audioHost->isOutageConfirmed());
        QVERIFY(!w.workerSide->unreachableSince());
        const QString host = u"127.0.0.1:%1"_s.arg(w.coordinator.baseUrl().port());
        const QStringList warnings = log.lines().filter(QRegularExpression(u"^warning "_s));
        QVERIFY2(warnings.size() == 1, qPrintable(log.lines().join(u'\n')));
        QVERIFY2(warnings.first().contains(u"cannot reach the audio host at "_s + host), qPrintable(warnings.first()));

        // The host answers again: the next claim runs, and one info line says so.
        w.coordinator.setOutage(TestCoordinator::Service::files, TestCoordinator::Outage::none);
        w.coordinator.clearScripts();
        QVERIFY(w.passUntil([&] { return !w.eventsOf<WorkerControllerEvent::ShardCompleted>().isEmpty(); }));
        QVERIFY(!w.audioHost->unreachableSince());
        QCOMPARE(log.lines().filter(QRegularExpression(u"^warning "_s)).size(), 1);
        const QStringList again = log.lines().filter(u"reached the audio host at "_s + host + u" again"_s);
        QVERIFY2(again.size() == 1, qPrintable(log.lines().join(u'\n')));
        QVERIFY(again.first().startsWith(u"info "_s));
    }

    // The coordinator is killed with a finished result kept and started again on its port, knowing
    // nothing of the claim (it says "not_found"), or saying the shard is gone (410) or was cancelled
    // (409 with its code): the result ends with one info line that says so, no failure report, no
    // handler error and no error line; the outage's own line counts the result kept during it.
    void restartedCoordinatorForgotTheClaim_data()
    {
        QTest::addColumn<std::optional<Response>>("answer"); // none: the restarted coordinator's own
        QTest::newRow("not found") << std::optional<Response>();
        QTest::newRow("gone") << std::optional(WorkerProtocol::rejection(410, u"shard_gone"_s, u"Shard gone"_s));
        QTest::newRow("cancelled") << std::optional(WorkerProtocol::rejection(409, u"shard_cancelled"_s, u"Shard cancelled"_s));
    }
    void restartedCoordinatorForgotTheClaim()
    {
        QFETCH(std::optional<Response>, answer);
        Worker w;
        w.advanceWhileRunning = true;
        w.maxJobs = 1;
        w.timeouts.transfer = 300ms;
        QVERIFY(w.setUp());
        LogCapture log;
        w.holdSettles = true;
        w.protocol.enqueue(w.claim(u"job-r"_s, u"shard-r"_s));
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(QTest::qWaitFor([&] { return w.inferencesEnded() == 1; }, inferenceWaitMs));
        const quint16 port = quint16(w.coordinator.baseUrl().port());
        QVERIFY(w.coordinator.refuseConnections(true));
        w.holdSettles = false;
        // Kept, and sent again after growing waits.
        QVERIFY(w.passUntil([&] { return std::ranges::contains(w.clock.sleepHistory(), Milliseconds(4000)); }));
        QVERIFY(w.workerSide->isOutageConfirmed());

        TestCoordinator restarted(TestCoordinator::Options{port, nullptr});
        QVERIFY2(restarted.isListening(), qPrintable(restarted.errorString()));
        WorkerProtocol::install(restarted);
        if (answer)
            restarted.script(WorkerProtocol::resultPath, Script::respond(*answer), 1, "POST");
        QVERIFY(w.passUntil([&] { return !w.eventsOf<WorkerControllerEvent::ResultDiscarded>().isEmpty(); }));
        QVERIFY(restarted.count(WorkerProtocol::resultPath, "POST") >= 1);
        QCOMPARE(restarted.count(WorkerProtocol::failPath, "POST"), 0);
        const QStringList all = log.lines();
        const QStringList dropped =
            all.filter(u"the coordinator no longer holds shard shard-r of job job-r; its result was dropped"_s);
        QVERIFY2(dropped.size() == 1, qPrintable(all.join(u'\n')));
        QVERIFY(dropped.first().startsWith(u"info "_s));
        QVERIFY2(all.filter(u"handler_error"_s).isEmpty(), qPrintable(all.join(u'\n')));
        QVERIFY2(all.filter(QRegularExpression(u"^warning "_s)).size() == 1, qPrintable(all.join(u'\n')));
        QVERIFY2(all.filter(QRegularExpression(u"^error "_s)).isEmpty(), qPrintable(all.join(u'\n')));
        const QStringList ended = all.filter(u"reached the coordinator's worker API at "_s);
        QVERIFY2(ended.size() == 1 && ended.first().endsWith(u"1 finished result was kept for submission"_s),
                 qPrintable(all.join(u'\n')));
        QTRY_COMPARE(QDir(w.folder.filePath(u"staging"_s)).entryList(QDir::Files), QStringList());
    }

    // The coordinator restarts behind a proxy with a finished result kept: connections are refused,
    // then the proxy answers its own 404 page while the coordinator is not back, then the coordinator
    // answers with the claim still active. The result is kept through all of it and accepted once.
    void proxyPageDuringARestartKeepsTheResult()
    {
        Worker w;
        w.advanceWhileRunning = true;
        w.maxJobs = 1;
        w.timeouts.transfer = 300ms;
        QVERIFY(w.setUp());
        LogCapture log;
        w.holdSettles = true;
        w.protocol.enqueue(w.claim(u"job-p"_s, u"shard-p"_s));
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(QTest::qWaitFor([&] { return w.inferencesEnded() == 1; }, inferenceWaitMs));
        w.coordinator.setOutage(TestCoordinator::Service::worker, TestCoordinator::Outage::refuse);
        w.holdSettles = false;
        QVERIFY(w.passUntil([&] { return std::ranges::contains(w.clock.sleepHistory(), Milliseconds(4000)); }));

        // The proxy's page, again and again while the result waits: each attempt that meets it is
        // followed by the next wait, so two more waits of 8 s are two attempts.
        w.coordinator.setOutage(TestCoordinator::Service::worker, TestCoordinator::Outage::proxy404);
        const auto longWaits = [&] { return std::ranges::count(w.clock.sleepHistory(), Milliseconds(8000)); };
        const auto before = longWaits();
        QVERIFY(w.passUntil([&] { return longWaits() >= before + 2; }));
        QVERIFY(w.eventsOf<WorkerControllerEvent::ResultDiscarded>().isEmpty());
        QCOMPARE(w.protocol.findClaim(u"job-p"_s, u"shard-p"_s)->state, WorkerProtocol::ClaimState::active);

        w.coordinator.setOutage(TestCoordinator::Service::worker, TestCoordinator::Outage::none);
        QVERIFY(w.passUntil([&] { return w.completed(u"shard-p"_s); }));
        QCOMPARE(w.protocol.findClaim(u"job-p"_s, u"shard-p"_s)->state, WorkerProtocol::ClaimState::completed);
        QCOMPARE(w.resultPosts(u"job-p"_s), 1);
        QCOMPARE(w.coordinator.count(WorkerProtocol::failPath, "POST"), 0);
        QVERIFY(w.eventsOf<WorkerControllerEvent::ResultDiscarded>().isEmpty());
        QVERIFY2(log.lines().filter(u"no longer holds"_s).isEmpty(), qPrintable(log.lines().join(u'\n')));
        QTRY_COMPARE(QDir(w.folder.filePath(u"staging"_s)).entryList(QDir::Files), QStringList());
    }

    // One audio host down does not hold back shards whose audio lives on another: while the first
    // host's wait runs (the clock stands still), a shard of the other host is claimed and transcribed,
    // and the next claim of the first host is given back without a fetch.
    void oneAudioHostDownHoldsBackNoOther()
    {
        Worker w;
        w.maxJobs = 1;
        QVERIFY(w.setUp());
        TestCoordinator elsewhere;
        elsewhere.serveFile(u"/audio/speech.wav"_s, fixture(u"speech-16k.wav"_s));
        QJsonObject there = w.claim(u"job-h"_s, u"shard-b"_s);
        there.insert(u"audio_url"_s, elsewhere.url(u"/audio/speech.wav"_s).toString());
        w.coordinator.setOutage(TestCoordinator::Service::files, TestCoordinator::Outage::refuse);
        w.protocol.enqueue(w.claim(u"job-h"_s, u"shard-a1"_s));
        w.protocol.enqueue(there);
        w.protocol.enqueue(w.claim(u"job-h"_s, u"shard-a2"_s));
        const QDateTime start = w.clock.now();
        QVERIFY(awaitVoid(w.controller->start()));

        const auto state = [&](const QString& shard) {
            const auto* claim = w.protocol.findClaim(u"job-h"_s, shard);
            return claim ? std::optional(claim->state) : std::nullopt;
        };
        QVERIFY(QTest::qWaitFor([&] { return w.completed(u"shard-b"_s) && state(u"shard-a2"_s) == WorkerProtocol::ClaimState::failed; },
                                inferenceWaitMs));
        QCOMPARE(state(u"shard-a1"_s), std::optional(WorkerProtocol::ClaimState::failed));
        QCOMPARE(state(u"shard-b"_s), std::optional(WorkerProtocol::ClaimState::completed));
        // Fetched: the first claim of the host that is down, and the other host's shard; not the second.
        const auto fetches = w.fetches();
        QCOMPARE(fetches.size(), 2);
        QCOMPARE(fetches[1].second, there.value(u"audio_url"_s).toString());
        for (const auto& fail : w.coordinator.requests(WorkerProtocol::failPath, "POST"))
            QVERIFY(fail.jsonObject().value(u"error"_s).toString().startsWith(u"code=shard_fetch_failed; retryable=true"_s));
        QCOMPARE(w.clock.now(), start);
    }

    // An audio host that refuses a shard's link in its own words (401, 403: expired or revoked) or has
    // nothing at it (404, 410), to a coordinator that hands a shard given back retryable out again with
    // the same link: the link is fetched again only after a wait that grows, the claims between are given
    // back unfetched, and one info line says so, not one a claim. No audio at the link ends the shard (not
    // retryable).
    void refusedAudioLinkIsNotClaimedInALoop_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("retryable");
        QTest::newRow("401") << 401 << u"AuthenticationRequired"_s << true;
        QTest::newRow("403") << 403 << u"AccessDenied"_s << true;
        QTest::newRow("404") << 404 << u"NoSuchKey"_s << false;
        QTest::newRow("410") << 410 << u"Gone"_s << false;
    }
    void refusedAudioLinkIsNotClaimedInALoop()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(bool, retryable);
        Worker w;
        w.maxJobs = 1;
        QVERIFY(w.setUp());
        LogCapture log;
        const QString link = u"/audio/signed.wav"_s;
        w.coordinator.route(
            "GET", link, [status, code](const RecordedRequest&) { return Response::objectStoreError(status, code, u"denied"_s); },
            TestCoordinator::Service::files);
        w.protocol.setReofferRetryable(true);
        QJsonObject claim = w.claim(u"job-x"_s, u"shard-x"_s);
        claim.insert(u"audio_url"_s, w.coordinator.url(link).toString());
        w.protocol.enqueue(claim);
        QVERIFY(awaitVoid(w.controller->start()));

        // Five minutes on the worker's clock, in steps of a few seconds.
        const QDateTime start = w.clock.now();
        QVERIFY(w.passUntil([&] { return start.secsTo(w.clock.now()) >= 300; }, 3000ms));
        const int fetches = w.coordinator.count(link, "GET");
        const int claims = int(w.protocol.claims().size());
        if (retryable) {
            // Fetched after 30, 60, 120 s: four times, and claimed a few times a minute, not at the
            // poll cadence.
            QVERIFY2(fetches >= 3 && fetches <= 5, qPrintable(QString::number(fetches)));
            QVERIFY2(claims > fetches && claims <= 20, qPrintable(QString::number(claims)));
        } else {
            QCOMPARE(fetches, 1);
            QCOMPARE(claims, 1);
        }
        QTRY_COMPARE(w.coordinator.count(WorkerProtocol::failPath, "POST"), claims);
        const QString line = u"code=shard_fetch_failed; retryable=%1; message=shard audio fetch failed with HTTP %2 %3"_s.arg(
            retryable ? u"true"_s : u"false"_s, QString::number(status), code);
        for (const auto& fail : w.coordinator.requests(WorkerProtocol::failPath, "POST"))
            QCOMPARE(fail.jsonObject().value(u"error"_s).toString(), line);
        // The store's word about a link the coordinator handed out: nothing on this computer to see to.
        QCOMPARE(log.lines().filter(QRegularExpression(u"^(warning|error) "_s)), QStringList());
        const QStringList said = log.lines().filter(u"info shard shard-x of job job-x: its audio host refused its link"_s);
        QVERIFY2(said.size() == 1, qPrintable(log.lines().join(u'\n')));
        QVERIFY(w.eventsOf<WorkerControllerEvent::ShardCompleted>().isEmpty());
    }

    // A shard given back because its link was refused comes again with a fresh link: fetched at once,
    // although its last give-back was a moment ago (the clock stands still), and transcribed.
    void aFreshLinkIsFetchedAtOnce()
    {
        Worker w;
        w.maxJobs = 1;
        QVERIFY(w.setUp());
        const QString link = u"/audio/expired.wav"_s;
        w.coordinator.route("GET", link,
                            [](const RecordedRequest&) {
                                return Response::objectStoreError(403, u"AccessDenied"_s, u"Request has expired"_s);
                            },
                            TestCoordinator::Service::files);
        QJsonObject expired = w.claim(u"job-f"_s, u"shard-f"_s);
        expired.insert(u"audio_url"_s, w.coordinator.url(link).toString());
        // The coordinator signs a fresh link when it hears of the refusal.
        QObject context;
        QObject::connect(&w.coordinator, &TestCoordinator::requestReceived, &context, [&](const RecordedRequest& request) {
            if (request.path.endsWith(u"/fail"_s))
                w.protocol.enqueue(w.claim(u"job-f"_s, u"shard-f"_s));
        });
        w.protocol.enqueue(expired);
        const QDateTime start = w.clock.now();
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(QTest::qWaitFor([&] { return w.completed(u"shard-f"_s); }, inferenceWaitMs));
        QCOMPARE(w.coordinator.count(link, "GET"), 1);
        QCOMPARE(w.protocol.findClaim(u"job-f"_s, u"shard-f"_s)->state, WorkerProtocol::ClaimState::completed);
        QCOMPARE(w.clock.now(), start);
    }

    // What each answer of an audio host does to the shard it refused. The host's own body (an object
    // store's XML or JSON naming its code) is its word about the link: its 404 or 410 ends the shard,
    // its 401 or 403 (an expired link) gives it back retryable; the host answered. Anything else (a
    // proxy's or a portal's page, an empty or plain body) is not the host's word: the shard goes back
    // retryable and the host is counted as not reached; so is a 2xx answer that is a web page, not audio.
    void audioHostAnswers_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<bool>("endsShard");
        QTest::addColumn<bool>("pathFailure");
        QTest::addColumn<QString>("message");
        const auto json = [](int status, const QJsonObject& body) { return Response::json(body, status); };
        QTest::newRow("store's 404 NoSuchKey")
            << Response::objectStoreError(404, u"NoSuchKey"_s, u"The specified key does not exist."_s) << true << false
            << u"shard audio fetch failed with HTTP 404 NoSuchKey"_s;
        QTest::newRow("store's 410 in JSON")
            << json(410, {{u"error"_s, QJsonObject{{u"code"_s, 410}, {u"status"_s, u"GONE"_s}}}}) << true << false
            << u"shard audio fetch failed with HTTP 410 GONE"_s;
        QTest::newRow("store's 403 expired link")
            << Response::objectStoreError(403, u"AccessDenied"_s, u"Request has expired"_s) << false << false
            << u"shard audio fetch failed with HTTP 403 AccessDenied"_s;
        QTest::newRow("store's 403 expired token")
            << Response::objectStoreError(403, u"ExpiredToken"_s, u"The provided token has expired."_s) << false << false
            << u"shard audio fetch failed with HTTP 403 ExpiredToken"_s;
        QTest::newRow("store's 401") << Response::objectStoreError(401, u"AuthenticationRequired"_s, u"-"_s) << false
                                     << false << u"shard audio fetch failed with HTTP 401 AuthenticationRequired"_s;
        QTest::newRow("proxy's HTML 404") << Response::proxyNotFound() << false << true
                                          << u"shard audio fetch failed with HTTP 404, not in the audio host's own words"_s;
        QTest::newRow("portal's HTML 403")
            << Response::bytes("<html><body>Sign in to continue</body></html>", "text/html", 403) << false << true
            << u"shard audio fetch failed with HTTP 403, not in the audio host's own words"_s;
        QTest::newRow("empty 404") << Response::empty(404) << false << true
                                   << u"shard audio fetch failed with HTTP 404, not in the audio host's own words"_s;
        QTest::newRow("plain 410") << Response::text("gone", 410) << false << true
                                   << u"shard audio fetch failed with HTTP 410, not in the audio host's own words"_s;
        QTest::newRow("XML that is no error")
            << Response::bytes("<html><body>404</body></html>", "application/xml", 404) << false << true
            << u"shard audio fetch failed with HTTP 404, not in the audio host's own words"_s;
        QTest::newRow("portal's 200 page") << Response::captivePortal() << false << true
                                           << u"shard audio fetch failed: the audio host answered HTTP 200 with a page, "
                                              "not audio"_s;
        // Text is no audio, whatever its type and first bytes: not staged, not decoded.
        QTest::newRow("portal's 200 text notice") << Response::textPage() << false << true
                                                  << u"shard audio fetch failed: the audio host answered HTTP 200 with a "
                                                     "page, not audio"_s;
    }
    void audioHostAnswers()
    {
        QFETCH(Response, answer);
        QFETCH(bool, endsShard);
        QFETCH(bool, pathFailure);
        QFETCH(QString, message);
        Worker w;
        w.maxJobs = 1;
        QVERIFY(w.setUp());
        const QString link = u"/audio/link.wav"_s;
        w.coordinator.route("GET", link, [answer](const RecordedRequest&) { return answer; },
                            TestCoordinator::Service::files);
        QJsonObject claim = w.claim(u"job-l"_s, u"shard-l"_s);
        claim.insert(u"audio_url"_s, w.coordinator.url(link).toString());
        w.protocol.enqueue(claim);
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(QTest::qWaitFor([&] { return w.coordinator.count(WorkerProtocol::failPath, "POST") == 1; }, inferenceWaitMs));
        const QString error = w.coordinator.lastRequest(WorkerProtocol::failPath, "POST")->jsonObject().value(u"error"_s).toString();
        QCOMPARE(error, u"code=shard_fetch_failed; retryable=%1; message=%2"_s.arg(endsShard ? u"false"_s : u"true"_s, message));
        QCOMPARE(bool(w.audioHost->unreachableSince()), pathFailure);
    }

    // Every link of the audio host is refused: by a proxy's own 404 page or a captive portal's sign-in
    // page (200), or by the object store itself (no such key, an expired link). No shard is ended for
    // the network on a page, and at most the first on the store's word; the run of refusals is the
    // host's outage (one warning, its claims given back unfetched), claims come only as the host's
    // waits allow (4 s doubling up to a minute, one claim at a time), and once the host is back its
    // audio is fetched within the last wait.
    void aProxyPageInFrontOfTheAudioHostEndsNoShard_data()
    {
        QTest::addColumn<TestCoordinator::Outage>("outage");
        QTest::addColumn<int>("ended");
        QTest::addColumn<int>("shardWarnings"); // lines of shards given back, beside the host's one warning
        QTest::newRow("proxy's 404 page") << TestCoordinator::Outage::proxy404 << 0 << 0;
        QTest::newRow("captive portal's 200 page") << TestCoordinator::Outage::portal << 0 << 0;
        QTest::newRow("portal's 200 text notice") << TestCoordinator::Outage::textPage << 0 << 0;
        // The first link refused is the store's word about that link, said at info: nothing here to see to.
        QTest::newRow("store's 404 on every link") << TestCoordinator::Outage::store404 << 1 << 0;
        QTest::newRow("store's 403, every link expired") << TestCoordinator::Outage::store403 << 0 << 0;
    }
    void aProxyPageInFrontOfTheAudioHostEndsNoShard()
    {
        QFETCH(TestCoordinator::Outage, outage);
        QFETCH(int, ended);
        QFETCH(int, shardWarnings);
        Worker w;
        w.maxJobs = 2;
        QVERIFY(w.setUp());
        LogCapture log;
        for (int i = 0; i < 300; ++i)
            w.protocol.enqueue(w.claim(u"job-p"_s, u"shard-%1"_s.arg(i)));
        w.coordinator.setOutage(TestCoordinator::Service::files, outage);
        const QDateTime start = w.clock.now();
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(w.passUntil([&] { return start.secsTo(w.clock.now()) >= 300; }));

        const auto fails = w.coordinator.requests(WorkerProtocol::failPath, "POST");
        const int claims = int(w.protocol.claims().size());
        qInfo("five minutes of every link refused: %d claims, %d given back, %d warnings", claims, int(fails.size()),
              int(log.lines().filter(QRegularExpression(u"^(warning|error) "_s)).size()));
        int notRetryable = 0;
        for (const auto& fail : fails) {
            const QString error = fail.jsonObject().value(u"error"_s).toString();
            notRetryable += error.startsWith(u"code=shard_fetch_failed; retryable=false;"_s);
            QVERIFY2(error.startsWith(u"code=shard_fetch_failed; retryable="_s), qPrintable(error));
        }
        QCOMPARE(notRetryable, ended);
        // Waits of 4, 8, 16, 32 and then 60 s: about ten tries in five minutes, two claims the first time.
        QVERIFY2(claims <= 14, qPrintable(QString::number(claims)));
        QVERIFY(w.eventsOf<WorkerControllerEvent::ShardCompleted>().isEmpty());
        const QStringList warnings = log.lines().filter(QRegularExpression(u"^(warning|error) "_s));
        const QStringList hostWarnings = warnings.filter(u"warning cannot reach the audio host at 127.0.0.1:"_s);
        QVERIFY2(hostWarnings.size() == 1 && warnings.size() == 1 + shardWarnings, qPrintable(warnings.join(u'\n')));
        QVERIFY2(hostWarnings.first().contains(u"its shards go back to the coordinator unfetched, and it is tried again "
                                               "after growing waits"_s),
                 qPrintable(hostWarnings.first()));

        // The host answers again: its audio is fetched within the wait that runs, and transcribed. The
        // return counts every download that failed, the first refused link included.
        QVERIFY(QTest::qWaitFor([&] { return w.materialiser->sourceDownloadsInUse() == 0; }, 10000));
        const qsizetype failedDownloads = w.fetches().size();
        w.coordinator.setOutage(TestCoordinator::Service::files, TestCoordinator::Outage::none);
        const QDateTime back = w.clock.now();
        QVERIFY(w.passUntil([&] { return !w.eventsOf<WorkerControllerEvent::ShardCompleted>().isEmpty(); }));
        qInfo("first result %lld s after the host is back", qint64(back.secsTo(w.clock.now())));
        QVERIFY(back.secsTo(w.clock.now()) <= 61);
        const QStringList reached = log.lines().filter(u"info reached the audio host at 127.0.0.1:"_s);
        QCOMPARE(reached.size(), 1);
        QVERIFY2(reached.first().contains(u"(%1 downloads failed)"_s.arg(failedDownloads)), qPrintable(reached.first()));
    }

    // Two audio hosts, one refusing connections, their shards interleaved in the queue (a shard given
    // back is offered again at its end): the good host's shards are all done while the worker's clock
    // stands still, so none of them waits on the refusing host; that one has one warning of its own,
    // its shards given back retryable and fetched only as its waits allow.
    void aRefusingAudioHostHoldsBackNoGoodOne()
    {
        Worker w;
        w.maxJobs = 1;
        QVERIFY(w.setUp());
        LogCapture log;
        TestCoordinator good;
        good.serveFile(u"/audio/speech.wav"_s, fixture(u"speech-16k.wav"_s));
        w.coordinator.setOutage(TestCoordinator::Service::files, TestCoordinator::Outage::refuse);
        w.protocol.setReofferRetryable(true);
        constexpr int shards = 8;
        for (int i = 0; i < shards; ++i) {
            w.protocol.enqueue(w.claim(u"job-bad"_s, u"bad-%1"_s.arg(i)));
            QJsonObject there = w.claim(u"job-good"_s, u"good-%1"_s.arg(i));
            there.insert(u"audio_url"_s, good.url(u"/audio/speech.wav"_s).toString());
            w.protocol.enqueue(there);
        }
        const QDateTime start = w.clock.now();
        QVERIFY(awaitVoid(w.controller->start()));
        const auto goodDone = [&] {
            int done = 0;
            for (const auto& completed : w.eventsOf<WorkerControllerEvent::ShardCompleted>())
                done += completed.jobID == u"job-good"_s;
            return done;
        };
        QVERIFY2(QTest::qWaitFor([&] { return goodDone() == shards; }, inferenceWaitMs),
                 qPrintable(u"%1 of %2 good shards done"_s.arg(goodDone()).arg(shards)));
        QCOMPARE(w.clock.now(), start);
        const int badFetches = int(std::ranges::count_if(w.fetches(), [&](const auto& fetch) {
            return !fetch.second.startsWith(good.baseUrl().toString());
        }));
        qInfo("%d good shards with the worker's clock standing still; %d fetches of the refusing host", shards, badFetches);
        QCOMPARE(badFetches, 1);
        for (const auto& fail : w.coordinator.requests(WorkerProtocol::failPath, "POST")) {
            QCOMPARE(fail.param(u"job"_s), u"job-bad"_s);
            QVERIFY(fail.jsonObject().value(u"error"_s).toString().startsWith(u"code=shard_fetch_failed; retryable=true;"_s));
        }
        // Its own outage, said once and naming it, though the other host answered between its failures.
        QVERIFY(w.passUntil([&] { return w.audioHost->isOutageConfirmed(); }));
        const QString badHost = u"127.0.0.1:%1"_s.arg(w.coordinator.baseUrl().port());
        QCOMPARE(w.audioHost->unreachableHost(), badHost);
        const QStringList warnings = log.lines().filter(QRegularExpression(u"^(warning|error) "_s));
        QVERIFY2(warnings.size() == 1 && warnings.first().startsWith(u"warning cannot reach the audio host at "_s + badHost),
                 qPrintable(warnings.join(u'\n')));
        QVERIFY(log.lines().filter(u"reached the audio host"_s).isEmpty());
    }

    // A captive portal or a proxy answers for the coordinator while a finished result is sent: its 200
    // sign-in page, a same-origin redirect to that page, an empty 200. None of them is the coordinator's
    // word: the result is kept and sent again, accepted once when the coordinator answers, and the
    // shard is neither given back nor counted before that.
    void pageInFrontOfTheCoordinatorIsNoAcceptance_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("portal page") << u"portal"_s;
        QTest::newRow("redirect to the portal") << u"redirect"_s;
        QTest::newRow("empty 200") << u"empty"_s;
    }
    void pageInFrontOfTheCoordinatorIsNoAcceptance()
    {
        QFETCH(QString, page);
        Worker w;
        w.advanceWhileRunning = true;
        w.maxJobs = 1;
        QVERIFY(w.setUp());
        w.coordinator.route("GET", u"/portal/sign-in"_s, [](const RecordedRequest&) { return Response::captivePortal(); });
        w.holdSettles = true;
        w.protocol.enqueue(w.claim(u"job-c"_s, u"shard-c"_s));
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(QTest::qWaitFor([&] { return w.inferencesEnded() == 1; }, inferenceWaitMs));
        const Response answer = page == u"portal"_s ? Response::captivePortal()
                                : page == u"redirect"_s ? Response::empty(303).withHeader("Location", "/portal/sign-in")
                                                        : Response::empty(200);
        w.coordinator.script(WorkerProtocol::resultPath, Script::respond(answer), 3, "POST");
        LogCapture log;
        w.holdSettles = false;

        QVERIFY(w.passUntil([&] { return w.completed(u"shard-c"_s); }));
        // Three pages, then the coordinator's own answer.
        QCOMPARE(w.resultPosts(u"job-c"_s), 4);
        QCOMPARE(w.protocol.findClaim(u"job-c"_s, u"shard-c"_s)->state, WorkerProtocol::ClaimState::completed);
        QCOMPARE(w.protocol.findClaim(u"job-c"_s, u"shard-c"_s)->repeatedResults, 0);
        QCOMPARE(w.eventsOf<WorkerControllerEvent::ResultSubmitted>().size(), 1);
        QCOMPARE(w.coordinator.count(WorkerProtocol::failPath, "POST"), 0);
        QCOMPARE(log.lines().filter(u"result accepted"_s).size(), 1);
        QVERIFY2(log.lines().filter(QRegularExpression(u"^error "_s)).isEmpty(), qPrintable(log.lines().join(u'\n')));
    }

    // A proxy answers its own 404 page for the whole worker API for a while, with finished results
    // waiting: an outage like a refused connection. One warning, the record offline after its window,
    // no error line per poll; one info line on the return, and the kept results are sent again at once
    // on the return, before any newer shard's result.
    void proxyPageOnEveryRouteIsAnOutage()
    {
        Worker w;
        w.advanceWhileRunning = true;
        w.maxJobs = 2;
        QVERIFY(w.setUp());
        w.holdSettles = true;
        w.protocol.enqueue(w.claim(u"job-x"_s, u"shard-1"_s));
        w.protocol.enqueue(w.claim(u"job-x"_s, u"shard-2"_s));
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(QTest::qWaitFor([&] { return w.inferencesEnded() == 2; }, inferenceWaitMs));
        LogCapture log;
        w.coordinator.setOutage(TestCoordinator::Service::worker, TestCoordinator::Outage::proxy404);
        w.holdSettles = false;
        // Polls, heartbeats and results meet the page for more than a minute of the worker's clock.
        const QDateTime outageStart = w.clock.now();
        QVERIFY(w.passUntil([&] { return outageStart.secsTo(w.clock.now()) >= 90; }));
        QVERIFY(w.workerSide->isOutageConfirmed());
        QVERIFY(w.workerSide->isUnreachable(w.clock.now()));
        QVERIFY(w.coordinator.requestsMetOutage(TestCoordinator::Service::worker) > 6);
        QCOMPARE(w.resultPosts(u"job-x"_s), 0);
        QCOMPARE(w.protocol.findClaim(u"job-x"_s, u"shard-1"_s)->state, WorkerProtocol::ClaimState::active);

        // New work waits behind the kept results.
        w.protocol.enqueue(w.claim(u"job-y"_s, u"shard-3"_s));
        w.coordinator.setOutage(TestCoordinator::Service::worker, TestCoordinator::Outage::none);
        QVERIFY(w.passUntil([&] { return w.completed(u"shard-1"_s) && w.completed(u"shard-2"_s) && w.completed(u"shard-3"_s); }));
        const auto posts = w.coordinator.requests(WorkerProtocol::resultPath, "POST");
        QCOMPARE(int(posts.size()), 3);
        QCOMPARE(posts.back().queryItem(u"shard_id"_s), u"shard-3"_s);
        QCOMPARE(w.coordinator.count(WorkerProtocol::failPath, "POST"), 0);

        const QStringList said = log.lines().filter(QRegularExpression(u"^(info|warning|error|critical) "_s));
        QCOMPARE(said.filter(QRegularExpression(u"^(error|critical) "_s)), QStringList());
        QCOMPARE(said.filter(u"warning cannot reach the coordinator's worker API"_s).size(), 1);
        const QStringList back = said.filter(u"reached the coordinator's worker API at "_s);
        QVERIFY2(back.size() == 1 && back.first().endsWith(u"2 finished results were kept for submission"_s),
                 qPrintable(said.join(u'\n')));
    }

    // A portal answers for the result route alone while polls and heartbeats reach the coordinator: one
    // outage of the worker API until the result route answers itself (one warning, one info line, never
    // offline meanwhile), the finished results kept, nothing new claimed behind them, and all of them sent
    // as soon as the route takes one.
    void aPageOnTheResultRouteAloneIsOneOutage()
    {
        Worker w;
        w.advanceWhileRunning = true;
        w.maxJobs = 2;
        QVERIFY(w.setUp());
        w.holdSettles = true;
        for (int i = 1; i <= 2; ++i)
            w.protocol.enqueue(w.claim(u"job-r"_s, u"shard-%1"_s.arg(i)));
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(QTest::qWaitFor([&] { return w.inferencesEnded() == 2; }, inferenceWaitMs));
        LogCapture log;
        const QString results = QString::fromLatin1(WorkerProtocol::resultPath);
        w.coordinator.setOutage(results, TestCoordinator::Outage::portal);
        w.holdSettles = false;
        const QDateTime outageStart = w.clock.now();
        const int polls = w.coordinator.count(WorkerProtocol::pollPath);
        QVERIFY(w.passUntil([&] { return outageStart.secsTo(w.clock.now()) >= 90; }));
        // The rest of the worker API answered throughout; the result route did not.
        QVERIFY(w.coordinator.count(WorkerProtocol::pollPath) > polls + 2);
        QVERIFY(w.coordinator.requestsMetOutage(TestCoordinator::Service::worker) > 4);
        QVERIFY(w.workerSide->isOutageConfirmed());
        QVERIFY(!w.workerSide->isUnreachable(w.clock.now()));
        QCOMPARE(w.resultPosts(u"job-r"_s), 0);
        const auto holding = awaitTask(w.controller->snapshot());
        QVERIFY(holding && holding->activeShards.size() == 2);
        QVERIFY(std::ranges::all_of(holding->activeShards, &worker::WorkerActiveShard::isResultKept));
        QCOMPARE(log.lines().filter(u"reached the coordinator's worker API"_s), QStringList());

        // The route answers: every kept result goes within the wait that runs, not each after its own.
        w.coordinator.setOutage(results, TestCoordinator::Outage::none);
        const QDateTime back = w.clock.now();
        QVERIFY(w.passUntil([&] { return w.completed(u"shard-1"_s) && w.completed(u"shard-2"_s); }, 1000ms));
        qInfo("kept results accepted %lld s after the result route answers", qint64(back.secsTo(w.clock.now())));
        QVERIFY(back.secsTo(w.clock.now()) <= 9);
        QCOMPARE(w.resultPosts(u"job-r"_s), 2);
        QCOMPARE(w.coordinator.count(WorkerProtocol::failPath, "POST"), 0);

        const QStringList said = log.lines().filter(QRegularExpression(u"^(info|warning|error|critical) "_s));
        QCOMPARE(said.filter(QRegularExpression(u"^(error|critical) "_s)), QStringList());
        QCOMPARE(said.filter(QRegularExpression(u"^warning "_s)).size(), 1);
        QCOMPARE(said.filter(u"warning cannot reach the coordinator's worker API"_s).size(), 1);
        const QStringList reached = said.filter(u"reached the coordinator's worker API at "_s);
        QVERIFY2(reached.size() == 1 && reached.first().endsWith(u"2 finished results were kept for submission"_s),
                 qPrintable(said.join(u'\n')));
    }

    // The result route answers a bare 404 for good while the rest of the worker API answers (a misrouted
    // gateway): the result is kept and sent again until its claim runs out, then dropped with one line
    // that says so; one warning says what is happening, and nothing is given back.
    void aResultRouteThatNeverAnswersIsBoundedByTheClaim()
    {
        Worker w;
        w.maxJobs = 1;
        QVERIFY(w.setUp());
        w.coordinator.script(WorkerProtocol::resultPath, Script::status(404), 1000, "POST");
        QJsonObject claim = w.claim(u"job-g"_s, u"shard-g"_s);
        claim.insert(u"timeout_seconds"_s, 120);
        w.protocol.enqueue(claim);
        LogCapture log;
        QVERIFY(awaitVoid(w.controller->start()));
        // The clock moves only once the transcript is done: a slow inference costs the claim none of its time.
        QVERIFY(QTest::qWaitFor([&] { return w.inferencesEnded() == 1; }, inferenceWaitMs));
        w.advanceWhileRunning = true;
        // Meanwhile its slot holds a kept result, which the status reads as sending, not earning.
        QVERIFY(w.passUntil([&] { return !log.lines().filter(u"result route answers HTTP 404"_s).isEmpty(); }));
        const auto holding = awaitTask(w.controller->snapshot());
        QVERIFY(holding && holding->currentJobID && holding->activeShards.size() == 1);
        QVERIFY(holding->activeShards.first().isResultKept);
        QVERIFY(w.passUntil([&] { return !log.lines().filter(u"its claim ran out while its result was kept"_s).isEmpty(); }));
        QVERIFY(w.passUntil([&] {
            const auto after = awaitTask(w.controller->snapshot());
            return after && after->activeShards.isEmpty();
        }));
        const int posts = w.resultPosts(u"job-g"_s);
        QVERIFY2(posts > 3, qPrintable(QString::number(posts)));
        // Nothing more is sent for it.
        (void)w.passUntil([] { return false; }, 1000ms, 2000);
        QCOMPARE(w.resultPosts(u"job-g"_s), posts);
        QCOMPARE(w.coordinator.count(WorkerProtocol::failPath, "POST"), 0);
        const QStringList warnings = log.lines().filter(QRegularExpression(u"^warning "_s));
        QVERIFY2(warnings.size() == 1 && warnings.first().contains(u"result route answers HTTP 404"_s),
                 qPrintable(log.lines().join(u'\n')));
        QVERIFY(w.eventsOf<WorkerControllerEvent::ShardCompleted>().isEmpty());
    }

    // A quit while the worker API refuses connections, with finished results kept: they are written to
    // disk, not given back, and the quit says so for each. The coordinator restarts with its claims
    // and leases (as its database keeps them), the worker starts again and sends them: accepted once
    // each, nothing transcribed twice.
    void aQuitKeepsFinishedResultsForTheNextStart()
    {
        QTemporaryDir state;
        quint16 port = 0;
        QJsonArray claimsKept;
        {
            Worker w;
            w.keptResultsFile = state.filePath(u"kept-results.json"_s);
            w.advanceWhileRunning = true;
            QVERIFY(w.setUp());
            w.holdSettles = true;
            w.protocol.enqueue(w.claim(u"job-q"_s, u"shard-1"_s));
            w.protocol.enqueue(w.claim(u"job-q"_s, u"shard-2"_s));
            QVERIFY(awaitVoid(w.controller->start()));
            QVERIFY(QTest::qWaitFor([&] { return w.inferencesEnded() == 2; }, inferenceWaitMs));
            w.coordinator.setOutage(TestCoordinator::Service::worker, TestCoordinator::Outage::refuse);
            w.holdSettles = false;
            QVERIFY(w.passUntil([&] { return std::ranges::count(w.clock.sleepHistory(), Milliseconds(4000)) >= 2; }));

            LogCapture log;
            QVERIFY(awaitVoid(w.controller->stop(worker::WorkerStopReason::appQuit)));
            QVERIFY(awaitVoid(w.controller->awaitDeferredPublicStop()));
            QCOMPARE(w.coordinator.count(WorkerProtocol::failPath, "POST"), 0);
            QCOMPARE(w.resultPosts(u"job-q"_s), 0);
            const QStringList kept = log.lines().filter(u"kept on disk and sent at the next start"_s);
            QVERIFY2(kept.size() == 2, qPrintable(log.lines().join(u'\n')));
            QVERIFY2(log.lines().filter(u"given back"_s).isEmpty(), qPrintable(log.lines().join(u'\n')));
            QVERIFY(QFile::exists(w.keptResultsFile));
            claimsKept = w.protocol.activeClaims();
            port = w.coordinator.baseUrl().port();
            w.controller.reset();
        }
        QCOMPARE(claimsKept.size(), 2);

        // The coordinator again on its port, with its claims; the worker starts afresh.
        Worker w(port);
        w.keptResultsFile = state.filePath(u"kept-results.json"_s);
        QVERIFY(w.coordinator.isListening());
        WorkerProtocol& restarted = w.protocol;
        restarted.restoreClaims(claimsKept);
        QVERIFY(w.setUp());
        LogCapture log;
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(w.passUntil([&] { return w.eventsOf<WorkerControllerEvent::ResultSubmitted>().size() == 2; }));
        for (const QString& shard : {u"shard-1"_s, u"shard-2"_s})
            QCOMPARE(restarted.findClaim(u"job-q"_s, shard)->state, WorkerProtocol::ClaimState::completed);
        // They went out before the first poll, which could have claimed their shards again.
        QVERIFY(w.passUntil([&] { return w.coordinator.count(WorkerProtocol::pollPath, "GET") > 0; }));
        const quint64 firstPoll = w.coordinator.requests(WorkerProtocol::pollPath, "GET").front().sequence;
        for (const auto& sent : w.coordinator.requests(WorkerProtocol::resultPath, "POST"))
            QVERIFY2(sent.sequence < firstPoll, qPrintable(u"result %1, first poll %2"_s.arg(sent.sequence).arg(firstPoll)));
        QCOMPARE(w.inferencesEnded(), 0);
        QCOMPARE(w.coordinator.count(WorkerProtocol::failPath, "POST"), 0);
        QCOMPARE(log.lines().filter(u"result kept from the last run accepted"_s).size(), 2);
        QTRY_VERIFY(!QFile::exists(w.keptResultsFile));
    }

    // Thousands of kept results (a long outage, a damaged file) do not hold back new work: they go out
    // several at once while their shards are held, the first poll comes once each has had a first try or a
    // bounded wait has passed, each living result is sent once, and those whose claims ran out are dropped.
    void thousandsOfKeptResultsHoldNoWorkBack()
    {
        constexpr int keptCount = 2000;
        QTemporaryDir state;
        Worker w;
        w.keptResultsFile = state.filePath(u"kept-results.json"_s);
        QByteArray text = "{\"results\":[";
        QJsonArray held;
        QSet<QString> living;
        for (int i = 0; i < keptCount; ++i) {
            const QString shard = u"shard-%1"_s.arg(i);
            const bool ranOut = i % 1000 == 7;
            const QJsonObject body{{u"transcript"_s, u"kept words %1"_s.arg(i)}, {u"language"_s, u"en"_s},
                                   {u"model"_s, u"m"_s}, {u"backend"_s, u"whisper-cpp"_s},
                                   {u"submission_id"_s, QString(u"sub-"_s + shard)}};
            const QString heldUntil = ranOut ? u"2020-01-01T00:00:00.000Z"_s : u"2099-01-01T00:00:00.000Z"_s;
            text += (i ? "," : "")
                + QJsonDocument(QJsonObject{{u"job_id"_s, u"job-k"_s}, {u"shard_id"_s, shard},
                                            {u"held_until"_s, heldUntil}, {u"body"_s, body}})
                      .toJson(QJsonDocument::Compact);
            if (ranOut)
                continue;
            living.insert(shard);
            held.append(QJsonObject{{u"body"_s, w.claim(u"job-k"_s, shard)},
                                    {u"attempt"_s, 1},
                                    {u"claimed_at"_s, u"2026-01-05T12:00:00.000Z"_s},
                                    {u"lease_until"_s, u"2099-01-01T00:00:00.000Z"_s}});
        }
        text += "]}";
        {
            QFile file(w.keptResultsFile);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        }
        w.protocol.restoreClaims(held);
        w.protocol.enqueue(w.claim(u"job-new"_s, u"shard-new"_s));
        // A slow coordinator: the first answers come late, so sending them all takes longer than the first poll
        // waits (on the worker's clock, which the test moves a second at a time; not so late that a request's own
        // time runs out on it).
        w.coordinator.script(WorkerProtocol::resultPath, Script::delayed(400ms), 16, "POST");
        QVERIFY(w.setUp());
        LogCapture log;
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(w.passUntil([&] { return w.completed(u"shard-new"_s); }));
        QVERIFY(w.passUntil([&] { return w.eventsOf<WorkerControllerEvent::ResultSubmitted>().size() == living.size() + 1; },
                            1000ms, 600'000));
        // New work was asked for while kept results were still going out.
        const quint64 firstPoll = w.coordinator.requests(WorkerProtocol::pollPath, "GET").front().sequence;
        quint64 lastKept = 0;
        for (const auto& sent : w.coordinator.requests(WorkerProtocol::resultPath, "POST"))
            if (sent.param(u"job"_s) == u"job-k"_s)
                lastKept = std::max(lastKept, sent.sequence);
        QVERIFY2(firstPoll < lastKept, qPrintable(u"first poll %1, last kept result %2"_s.arg(firstPoll).arg(lastKept)));

        QHash<QString, int> posts;
        for (const auto& sent : w.coordinator.requests(WorkerProtocol::resultPath, "POST"))
            ++posts[sent.queryItem(u"shard_id"_s)];
        QCOMPARE(posts.value(u"shard-new"_s), 1);
        posts.remove(u"shard-new"_s);
        QCOMPARE(QSet<QString>(posts.keyBegin(), posts.keyEnd()), living);
        QVERIFY(std::ranges::all_of(posts, [](int n) { return n == 1; }));
        QCOMPARE(w.inferencesEnded(), 1);
        QCOMPARE(w.coordinator.count(WorkerProtocol::failPath, "POST"), 0);
        QCOMPARE(log.lines().filter(u"its claim ran out while its result was kept"_s).size(), keptCount - living.size());
        QTRY_VERIFY(!QFile::exists(w.keptResultsFile));
    }

    // A kept-results file that cannot be read whole: each entry is read on its own, what cannot be read is
    // said once and the file set aside as it was, and every result that can be read is sent. A long
    // transcript is no reason to read nothing.
    void keptResultsFileReadEntryByEntry_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("sent");     // shards whose results are accepted
        QTest::addColumn<bool>("setAside");
        const auto entry = [](const QString& shard, qsizetype transcriptBytes = 5) {
            const QJsonObject body{{u"transcript"_s, QString(transcriptBytes, u'w')}, {u"language"_s, u"en"_s},
                                   {u"model"_s, u"m"_s}, {u"backend"_s, u"whisper-cpp"_s},
                                   {u"submission_id"_s, QString(u"sub-"_s + shard)}};
            return QJsonDocument(QJsonObject{{u"job_id"_s, u"job-k"_s}, {u"shard_id"_s, shard},
                                             {u"held_until"_s, u"2099-01-01T00:00:00.000Z"_s}, {u"body"_s, body}})
                .toJson(QJsonDocument::Compact);
        };
        const QByteArray a = entry(u"shard-a"_s), b = entry(u"shard-b"_s), c = entry(u"shard-c"_s);
        QTest::newRow("not JSON") << QByteArray("kept results\n\x01\x02") << QStringList{} << true;
        QTest::newRow("not a list") << QByteArray(R"({"results": 3})") << QStringList{} << true;
        QTest::newRow("cut short") << "{\"results\":[" + a + "," + b + "," + c.left(c.size() / 2)
                                   << QStringList{u"shard-a"_s, u"shard-b"_s} << true;
        QTest::newRow("cut after the list") << "{\"results\":[" + a + "," + b + "]"
                                            << QStringList{u"shard-a"_s, u"shard-b"_s} << true;
        QTest::newRow("one bad entry among good ones")
            << "{\"results\":[" + a + R"(,{"job_id":"job-k","shard_id":"shard-x"},)" + b + "]}"
            << QStringList{u"shard-a"_s, u"shard-b"_s} << true;
        QTest::newRow("over 4 MiB, one long transcript") << "{\"results\":[" + entry(u"shard-a"_s, 5 << 20) + "," + b + "]}"
                                                         << QStringList{u"shard-a"_s, u"shard-b"_s} << false;
    }

    void keptResultsFileReadEntryByEntry()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, sent);
        QFETCH(bool, setAside);
        QTemporaryDir state;
        Worker w;
        w.keptResultsFile = state.filePath(u"kept-results.json"_s);
        {
            QFile file(w.keptResultsFile);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        }
        QJsonArray held;
        for (const QString& shard : {u"shard-a"_s, u"shard-b"_s, u"shard-c"_s, u"shard-x"_s})
            held.append(QJsonObject{{u"body"_s, w.claim(u"job-k"_s, shard)},
                                    {u"attempt"_s, 1},
                                    {u"claimed_at"_s, u"2026-01-05T12:00:00.000Z"_s},
                                    {u"lease_until"_s, u"2099-01-01T00:00:00.000Z"_s}});
        w.protocol.restoreClaims(held);
        QVERIFY(w.setUp());
        LogCapture log;
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(w.passUntil([&] { return w.coordinator.count(WorkerProtocol::pollPath, "GET") > 0; }));
        QTRY_COMPARE(w.eventsOf<WorkerControllerEvent::ResultSubmitted>().size(), sent.size());
        QStringList accepted;
        for (const auto& claim : w.protocol.claims())
            if (claim.state == WorkerProtocol::ClaimState::completed)
                accepted.append(*claim.shardID);
        accepted.sort();
        QCOMPARE(accepted, sent);
        if (sent.contains(u"shard-a"_s) && text.size() > (4 << 20))
            QCOMPARE(w.protocol.findClaim(u"job-k"_s, u"shard-a"_s)->result.value(u"transcript"_s).toString().size(),
                     5 << 20);
        // Said once, naming where the file went; the file as it was, there.
        const QStringList warnings = log.lines().filter(QRegularExpression(u"^warning "_s));
        const QStringList aside = QDir(state.path()).entryList({u"kept-results.json.unreadable-*"_s}, QDir::Files);
        if (setAside) {
            QVERIFY2(warnings.size() == 1 && warnings.first().contains(u"cannot all be read"_s),
                     qPrintable(log.lines().join(u'\n')));
            QCOMPARE(aside.size(), 1);
            QVERIFY(warnings.first().contains(aside.first()));
            QFile kept(state.filePath(aside.first()));
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), text);
            // It holds transcripts: the owner's alone.
            QCOMPARE(kept.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        } else {
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
            QVERIFY(aside.isEmpty());
        }
        QTRY_VERIFY(!QFile::exists(w.keptResultsFile));
    }

    // Copies of unreadable kept-results files set aside more than a week ago are removed at a start, said in
    // one line; newer ones and other files stay.
    void oldSetAsideCopiesAreRemovedAtStart()
    {
        QTemporaryDir state;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QList<std::pair<QString, int>> files{{u"kept-results.json.unreadable-20251101-101010"_s, 30},
                                                   {u"kept-results.json.unreadable-20251201-101010-2"_s, 8},
                                                   {u"kept-results.json.unreadable-20251210-101010"_s, 6},
                                                   {u"kept-results.json.old"_s, 30},
                                                   {u"other.json.unreadable-20251101-101010"_s, 30}};
        for (const auto& [name, days] : files) {
            QFile file(state.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("{}") == 2 && file.flush());
            QVERIFY(file.setFileTime(now.addDays(-days), QFileDevice::FileModificationTime));
        }
        Worker w;
        w.keptResultsFile = state.filePath(u"kept-results.json"_s);
        QVERIFY(w.setUp());
        LogCapture log;
        QVERIFY(awaitVoid(w.controller->start()));
        QVERIFY(w.passUntil([&] { return w.coordinator.count(WorkerProtocol::pollPath, "GET") > 0; }));
        QStringList left = QDir(state.path()).entryList(QDir::Files);
        left.sort();
        QCOMPARE(left, (QStringList{u"kept-results.json.old"_s, u"kept-results.json.unreadable-20251210-101010"_s,
                                    u"other.json.unreadable-20251101-101010"_s}));
        const QStringList said = log.lines().filter(u"older than a week"_s);
        QVERIFY2(said.size() == 1 && said.first().startsWith(u"info "_s) && said.first().contains(u"2 set-aside copies"_s),
                 qPrintable(log.lines().join(u'\n')));
    }

    // Unavailable, broken and dropped answers and a revoked token: every result reaches the coordinator
    // at most once and none is lost to the worker's own retries.
    void faultsLoseNothing()
    {
        Worker w;
        w.advanceWhileRunning = true;
        QVERIFY(w.setUp());
        w.coordinator.script(WorkerProtocol::pollPath, Script::status(503), 1, "GET");
        w.coordinator.script(WorkerProtocol::pollPath, Script::brokenJson(), 1, "GET");
        // A GET is resent once after a dropped connection: two drops fail one poll. (A fixed answer keeps
        // the dropped polls from handing out work the worker never sees.)
        w.coordinator.script(WorkerProtocol::pollPath, Script::drop().with(Response::empty(204)), 2, "GET");
        // Two shards in flight at once.
        w.protocol.enqueue(w.claim(u"job-a"_s, u"shard-a"_s));
        w.protocol.enqueue(w.claim(u"job-a2"_s, u"shard-a2"_s));
        // The first result's answer is lost on the way back; the coordinator has it all the same, and says
        // so when the worker sends it again.
        w.coordinator.script(WorkerProtocol::resultPath, Script::drop(), 1, "POST");
        QVERIFY(awaitVoid(w.controller->start()));

        QVERIFY(w.passUntil([&] { return w.eventsOf<WorkerControllerEvent::ShardCompleted>().size() == 2; }));
        QTRY_COMPARE(w.protocol.findClaim(u"job-a"_s, u"shard-a"_s)->state, WorkerProtocol::ClaimState::completed);
        QTRY_COMPARE(w.protocol.findClaim(u"job-a2"_s, u"shard-a2"_s)->state, WorkerProtocol::ClaimState::completed);
        QVERIFY(w.eventsOf<WorkerControllerEvent::ErrorOccurred>().size() >= 3); // 503, broken JSON, dropped

        // The token is revoked while the next shard is being transcribed.
        QObject context;
        QObject::connect(&w.coordinator, &TestCoordinator::requestReceived, &context, [&](const RecordedRequest& request) {
            if (request.path.startsWith(u"/audio/"_s) && w.protocol.findClaim(u"job-b"_s, u"shard-b"_s))
                w.protocol.revokeCredential();
        });
        w.protocol.enqueue(w.claim(u"job-b"_s, u"shard-b"_s));
        QVERIFY(w.passUntil([&] { return !w.eventsOf<WorkerControllerEvent::Stopped>().isEmpty(); }));
        QCOMPARE(w.eventsOf<WorkerControllerEvent::Stopped>()[0].reason, worker::WorkerStopReason::authProblem);

        const int dropped = w.protocol.findClaim(u"job-a"_s, u"shard-a"_s)->repeatedResults
                            + w.protocol.findClaim(u"job-a2"_s, u"shard-a2"_s)->repeatedResults;
        QCOMPARE(dropped, 1);
        QCOMPARE(w.resultPosts(u"job-a"_s) + w.resultPosts(u"job-a2"_s), 3);
        QCOMPARE(w.resultPosts(u"job-b"_s), 1);
        // No failure report for the revoked shard: the coordinator no longer takes this credential.
        for (const auto& fail : w.coordinator.requests(WorkerProtocol::failPath, "POST"))
            QVERIFY(fail.param(u"job"_s) != u"job-b"_s);
        QVERIFY(!awaitTask(w.controller->snapshot())->isRunning);
        QTRY_COMPARE(QDir(w.folder.filePath(u"staging"_s)).entryList(QDir::Files), QStringList());
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(WorkerEndToEndTest)
#include "tst_workerendtoend.moc"
