// The Whisper handler on the real whisper.cpp and the generated test model: creation, the road of one
// job with its stages, how failures come out, cancellation, ownership by running calls, and the pool
// under concurrent jobs.

#include "EngineTestSupport.h"

#include "domain/ModelError.h"
#include "engines/audio/AudioPipeline.h"
#include "engines/InferenceSupport.h"
#include "engines/whisper/WhisperCppAPI.h"
#include "engines/whisper/WhisperHandler.h"
#include "TestMain.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>

using namespace mirvo;
using namespace mirvo::engines;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using HandlerResult = std::expected<JobResult, AnyError>;

// Steers whisper.cpp from the test: hold calls at a gate, force a status, count weights loaded, engine
// states freed and the statuses the library returned.
struct Steering {
    // Points at a Gate on the test's own stack, so a test that sets it has to see its calls finish
    // before it returns. Null lets calls straight through. It is atomic because the call held at
    // the gate runs off the test thread, which meanwhile keeps polling.
    std::atomic<Gate*> gate{nullptr};
    // Zero means that the real library is called, so this can force a failure but not a success.
    std::atomic<int> forcedStatus{0};
    // Counts attempts to load the weights: it goes up before the library is asked, so a failed
    // load counts too.
    std::atomic<int> loaded{0};
    std::atomic<int> freed{0};
    std::atomic<int> weightsFreed{0};
    // Guards statuses, which calls running at the same time on different contexts append to.
    std::mutex mutex;
    std::vector<int> statuses;
};

// Builds on a copy of the live function table and wraps four entries; the others stay the
// library's own. The wrappers share ownership of the Steering, so it outlives the test's
// m_steering for as long as an engine still holds this table.
std::shared_ptr<const WhisperCppAPI> steeredApi(std::shared_ptr<Steering> steering)
{
    auto api = std::make_shared<WhisperCppAPI>(WhisperCppAPI::live());
    // The capture is evaluated before the assignment, so live holds the library's function and not
    // the wrapper itself. The other three wrappers rely on the same order.
    api->initFromFile = [steering, live = api->initFromFile](const char* path, whisper_context_params params) {
        ++steering->loaded;
        return live(path, params);
    };
    // The gate comes first, so a held call has not yet entered whisper.cpp and a stop requested
    // meanwhile is already set when it does. The forced status is read after the gate and replaces
    // the library call altogether. Either way the status is recorded before it is returned.
    api->full = [steering, live = api->full](whisper_context* ctx, whisper_state* state, whisper_full_params params,
                                             const float* samples, int count) {
        if (Gate* gate = steering->gate)
            gate->pass();
        const int forced = steering->forcedStatus;
        const int status = forced ? forced : live(ctx, state, params, samples, count);
        std::lock_guard lock(steering->mutex);
        steering->statuses.push_back(status);
        return status;
    };
    // Counts after the library has returned, so a test that sees the number go up knows that the
    // state is already gone. The wrapper for the weights does the same.
    api->freeState = [steering, live = api->freeState](whisper_state* state) {
        live(state);
        ++steering->freed;
    };
    api->free = [steering, live = api->free](whisper_context* ctx) {
        live(ctx);
        ++steering->weightsFreed;
    };
    return api;
}

// Records the stages a job reports, in order, with their seconds. The observer keeps a plain
// pointer to this object, so it must neither move nor die while a job may still report.
struct Stages {
    std::vector<std::pair<ModelHandlerStage, double>> reported;

    StageObserver observer()
    {
        // The body has no co_await, so the entry is in place before the handler goes on to its
        // next step.
        return [this](ModelHandlerStage stage, double seconds) -> QCoro::Task<void> {
            reported.emplace_back(stage, seconds);
            co_return;
        };
    }
    std::vector<ModelHandlerStage> order() const
    {
        std::vector<ModelHandlerStage> stages;
        for (const auto& [stage, seconds] : reported)
            stages.push_back(stage);
        return stages;
    }
};

// Makes a claimed transcription job for this handler's own model, with the audio file's path as
// input. The defaults give the ordinary case; a test names just the argument it is about, such as
// a language with spaces or a foreign category.
ClaimedJob job(const QString& input, std::optional<QString> language = u"en"_s,
               ModelCategory category = ModelCategory::transcription, std::optional<QString> shard = u"s-1"_s)
{
    return ClaimedJob(u"job-1"_s, std::move(shard), category, WhisperHandler::handlerType().identifier, input,
                      std::move(language), std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt);
}

// What a job reports once it gets as far as the inference, whether that succeeds, fails or is
// cancelled.
const std::vector<ModelHandlerStage> bothStages{ModelHandlerStage::decode, ModelHandlerStage::inference};

} // namespace

namespace MIRVO_TEST_UNIT {

// Runs real inference on a small test model. The model folder is shared by the tests, while the
// steering is new for each one, so the counters start at zero. Jobs advance through the event
// loop, which is why the tests wait with await() or the QTRY macros instead of blocking.
class WhisperHandlerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_models;
    std::shared_ptr<Steering> m_steering;

    // Takes the machine out of the result: a fixed processor count, memory that is always granted,
    // and a pinned pool. With the default pin of 1 there is one context, so the counts of live and
    // freed states are exact.
    WhisperHandler::Options options(std::optional<qint64> pinnedPool = 1)
    {
        WhisperHandler::Options options;
        options.resources.activeProcessorCount = [] { return qint64(MIRVO_TEST_INFERENCE_THREADS); };
        options.maxParallelSessions = pinnedPool;
        options.memoryAdmission = [] { return true; };
        options.api = steeredApi(m_steering);
        return options;
    }

    // Gives null when creation fails, after logging the reason, so callers check the handler
    // before they use it.
    std::shared_ptr<WhisperHandler> makeHandler(WhisperHandler::Options opts)
    {
        auto handler = await(WhisperHandler::create(m_models.path(), ChipTier::t1, std::move(opts)));
        if (!handler)
            qWarning() << handler.error().description();
        return handler ? *handler : nullptr;
    }

    // Spins the event loop until the task is done and moves its value out. A timeout ends the
    // process through qFatal, because there would be no value to return. It cannot be used while a
    // gate is closed: the job would wait for the test and the test for the job.
    template <typename T>
    T await(QCoro::Task<T> task)
    {
        auto result = collect(std::move(task), this);
        if (!QTest::qWaitFor([&] { return result->done(); }, inferenceWaitMs))
            qFatal("the handler did not finish");
        return std::move(*result->value);
    }

private Q_SLOTS:
    // The weights are put under the handler's default file name; a folder without them makes
    // create() fail, as missingWeightsAskNothing shows.
    void initTestCase()
    {
        QVERIFY(installModel(whisperTestModel(), m_models.path(), WhisperImpl::defaultModelFilename));
    }

    // Runs before each test. A table from an earlier test keeps its own Steering, so a late free
    // there does not disturb the new counters.
    void init() { m_steering = std::make_shared<Steering>(); }

    // An explicit pin comes first and is held between 1 and 16: 0 gives 1, 40 gives 16, and 3
    // stays 3 although the granted share is 10 %. Without a pin, a share of 24 % gives one context
    // where 25 % still gives the full 6. Otherwise memory and chip tier decide together: t4 gets 6
    // at 64 GiB, 3 at 18 GiB and 1 at 8 GiB.
    void poolSize_data()
    {
        QTest::addColumn<std::optional<qint64>>("pin");
        QTest::addColumn<std::optional<qint64>>("percent");
        QTest::addColumn<double>("memoryGiB");
        QTest::addColumn<ChipTier>("tier");
        QTest::addColumn<int>("size");
        const std::optional<qint64> none;
        QTest::newRow("16 GiB t1") << none << none << 16.0 << ChipTier::t1 << 2;
        QTest::newRow("16 GiB t2") << none << none << 16.0 << ChipTier::t2 << 3;
        QTest::newRow("24 GiB t3") << none << none << 24.0 << ChipTier::t3 << 4;
        QTest::newRow("64 GiB t4") << none << none << 64.0 << ChipTier::t4 << 6;
        QTest::newRow("8 GiB") << none << none << 8.0 << ChipTier::t4 << 1;
        QTest::newRow("18 GiB t4") << none << none << 18.0 << ChipTier::t4 << 3;
        QTest::newRow("memory unknown") << none << none << 0.0 << ChipTier::t4 << 1;
        QTest::newRow("24 % granted") << none << std::optional<qint64>(24) << 64.0 << ChipTier::t4 << 1;
        QTest::newRow("25 % granted") << none << std::optional<qint64>(25) << 64.0 << ChipTier::t4 << 6;
        QTest::newRow("pin of 0") << std::optional<qint64>(0) << none << 64.0 << ChipTier::t4 << 1;
        QTest::newRow("pin of 40") << std::optional<qint64>(40) << none << 8.0 << ChipTier::t1 << 16;
        QTest::newRow("pin beats the share") << std::optional<qint64>(3) << std::optional<qint64>(10) << 8.0
                                             << ChipTier::t1 << 3;
    }
    void poolSize()
    {
        QFETCH(std::optional<qint64>, pin);
        QFETCH(std::optional<qint64>, percent);
        QFETCH(double, memoryGiB);
        QFETCH(ChipTier, tier);
        QFETCH(int, size);
        // 16.0 becomes 17179869184 bytes; 0.0 becomes 0, which is how unknown memory is passed.
        const auto bytes = quint64(memoryGiB * 1024 * 1024 * 1024);
        QCOMPARE(WhisperHandler::poolSizeFor(pin, percent, bytes, tier), size);
    }

    void logTag_data()
    {
        QTest::addColumn<QString>("jobID");
        QTest::addColumn<std::optional<QString>>("shardID");
        QTest::addColumn<QString>("tag");
        QTest::newRow("both") << u"j1"_s << std::optional<QString>(u"s1"_s) << u"job_id=j1 shard_id=s1"_s;
        QTest::newRow("no shard") << u"j1"_s << std::optional<QString>() << u"job_id=j1 shard_id=-"_s;
        // Spaces, equals signs and line breaks inside an id become underscores, so the tag stays
        // on one line and still splits into exactly two key=value fields. "a b=c\nd" turns into
        // a_b_c_d.
        QTest::newRow("unsafe ids") << u"a b=c\nd"_s << std::optional<QString>(u"x=1 y"_s)
                                    << u"job_id=a_b_c_d shard_id=x_1_y"_s;
    }
    void logTag()
    {
        QFETCH(QString, jobID);
        QFETCH(std::optional<QString>, shardID);
        QFETCH(QString, tag);
        QCOMPARE(WhisperHandler::logCorrelationTag(jobID, shardID), tag);
    }

    // Pins the values by which the model is identified and admitted. The backend name must contain
    // "whisper" and must not contain the Parakeet marker, so that a check for either substring
    // tells the two apart.
    void declaresItsModel()
    {
        const ModelHandlerType& type = WhisperHandler::handlerType();
        QCOMPARE(type.identifier, (ModelIdentifier{u"whisper-cpp"_s, u"whisper-large-v3-turbo-q4"_s, u"1"_s}));
        QVERIFY(type.identifier.backend.contains(u"whisper"_s));
        QVERIFY(!type.identifier.backend.contains(QString(parakeetBackendMarker)));
        QCOMPARE(type.requirements.minRAMGB, 16);
        QCOMPARE(type.requirements.minDiskGB, 2);
        QCOMPARE(type.requirements.chipTiers.size(), 4);
        QCOMPARE(type.downloadSizeBytes, 574041195ULL);
    }

    // The check for the weights has to come before the questions about resources. Both hooks raise
    // the same counter, so a single call to either would show.
    void missingWeightsAskNothing()
    {
        QTemporaryDir empty;
        int asked = 0;
        WhisperHandler::Options opts = options();
        opts.resources.runtimeEffectivePercent = [&asked] {
            ++asked;
            return std::optional<qint64>();
        };
        opts.installedMemoryBytes = [&asked] {
            ++asked;
            return std::optional<quint64>();
        };
        auto handler = await(WhisperHandler::create(empty.path(), ChipTier::t1, opts));
        QVERIFY(!handler);
        QCOMPARE(handler.error().description(), u"model is not installed"_s);
        QCOMPARE(asked, 0);
    }

    // Goes through the type's own create function, which takes no options, so neither the steering
    // nor the pinned pool applies here.
    void createdThroughTheContract()
    {
        auto created = await(WhisperHandler::handlerType().create(m_models.path(), ChipTier::t2));
        QVERIFY(created);
        QCOMPARE((*created)->activeImplName(), u"whisper-cpp"_s);
        QCOMPARE((*created)->installedVersion(), std::optional<QString>(u"1"_s));
    }

    void metricsRightAfterCreation()
    {
        auto handler = makeHandler(options(3));
        QVERIFY(handler);
        QCOMPARE(handler->poolSize(), 3);
        // Three contexts are allowed but one exists; the rest are made when jobs need them.
        // Comparing the whole struct also proves that the other counters are still at their
        // defaults.
        QCOMPARE(handler->poolMetrics(), (WhisperPoolMetrics{.configuredMaxSize = 3, .liveContextCount = 1}));
    }

    void transcribesAJob()
    {
        auto handler = makeHandler(options());
        QVERIFY(handler);
        Stages stages;
        // The language is given as " en " and must come back as "en" in the transcript.
        auto result = await(handler->handle(job(speechWav(), u" en "_s), stages.observer()));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));

        QCOMPARE(stages.order(), bothStages);
        // The two stages run one after the other inside the measured time, so the total cannot be
        // less than their sum.
        QVERIFY(result->wallTimeSeconds() >= stages.reported[0].second + stages.reported[1].second);
        QCOMPARE(result->jobID(), u"job-1"_s);
        QCOMPARE(result->shardID(), std::optional<QString>(u"s-1"_s));
        QCOMPARE(result->backendUsed(), handler->activeImplName());
        const TranscriptResult* transcript = result->output().asTranscript();
        QVERIFY(transcript);
        QCOMPARE(transcript->language, std::optional<QString>(u"en"_s));
        QVERIFY(!transcript->segments.isEmpty());
        QVERIFY(!transcript->text.isEmpty());

        // Without an observer the same road is taken.
        auto quiet = await(handler->handle(job(speechWav())));
        QVERIFY(quiet);
        QCOMPARE(handler->poolMetrics().completedCount, 2);
    }

    void decodeFailure()
    {
        QTemporaryDir dir;
        const QString notAudio = dir.filePath(u"notes.txt"_s);
        QFile file(notAudio);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is not audio at all, just text that goes on for a while\n");
        // Closing writes the buffered text to disk before the handler opens the file.
        file.close();

        auto handler = makeHandler(options());
        QVERIFY(handler);
        Stages stages;
        auto result = await(handler->handle(job(notAudio), stages.observer()));
        QVERIFY(!result);
        // The decode stage is reported even though it failed, and the inference stage is not
        // reported since it was never reached.
        QCOMPARE(stages.order(), std::vector<ModelHandlerStage>{ModelHandlerStage::decode});
        QVERIFY(result.error().as<AudioDecodeError>());
        QCOMPARE(result.error().failureReason()->code, u"audio_decode_format"_s);
        QCOMPARE(handler->poolMetrics().inFlight, 0);
    }

    void inferenceFailure()
    {
        auto handler = makeHandler(options());
        QVERIFY(handler);
        // Setting this after the handler exists is early enough, as the wrapper reads it at the
        // time of the call.
        m_steering->forcedStatus = -3;
        Stages stages;
        auto result = await(handler->handle(job(speechWav()), stages.observer()));
        QVERIFY(!result);
        QCOMPARE(stages.order(), bothStages);
        QCOMPARE(result.error().description(), u"model backend crashed: whisper_full returned non-zero status -3"_s);
        QCOMPARE(result.error().failureReason()->code, u"handler_error"_s);
        QVERIFY(result.error().failureReason()->isRetryable);
        WhisperPoolMetrics metrics = handler->poolMetrics();
        QCOMPARE(metrics.liveContextCount, 0); // the crashed context is gone
        QCOMPARE(metrics.lastFailureStatus, std::optional<int>(-3));
        // The state may be freed a little after the job has its answer, so this waits instead of
        // comparing once.
        QTRY_COMPARE(m_steering->freed.load(), 1);

        // The handler stays usable: the next job makes a fresh state on the weights already loaded.
        m_steering->forcedStatus = 0;
        auto next = await(handler->handle(job(speechWav())));
        QVERIFY(next);
        QCOMPARE(handler->poolMetrics().liveContextCount, 1);
        QCOMPARE(m_steering->loaded.load(), 1);
    }

    // The category is checked before any work: no stage is reported, and the reason names the
    // refused category.
    void refusesOtherCategories()
    {
        auto handler = makeHandler(options());
        QVERIFY(handler);
        Stages stages;
        auto result = await(handler->handle(job(speechWav(), u"en"_s, ModelCategory::llm), stages.observer()));
        QVERIFY(!result);
        const auto* error = result.error().as<ModelError>();
        QVERIFY(error && error->kind() == ModelError::Case::invalidInput);
        QVERIFY(error->reason().contains(u"llm"_s));
        QVERIFY(stages.reported.empty());
    }

    void cancellationStopsTheInference()
    {
        Gate gate;
        m_steering->gate = &gate;
        auto handler = makeHandler(options());
        QVERIFY(handler);
        const QString audio = recordedSpeechWav();

        std::stop_source stop;
        Stages stages;
        // The job is collected, not awaited, because the test has to act while the job hangs at
        // the gate.
        auto pending = collect(handler->handle(job(audio), stages.observer(), stop.get_token()), this);
        // One call at the gate means that decoding is over and the job holds its context, so the
        // stop that follows hits the inference and not an earlier step.
        QTRY_COMPARE_WITH_TIMEOUT(gate.entered(), 1, inferenceWaitMs);
        stop.request_stop();
        gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(pending->done(), inferenceWaitMs);
        QVERIFY(!*pending->value);
        QVERIFY(pending->value->error().as<TranscriptionCancelled>());
        QCOMPARE(stages.order(), bothStages);
        {
            std::lock_guard lock(m_steering->mutex);
            QCOMPARE(m_steering->statuses.size(), size_t(1));
            // A non-zero status shows that the stop reached whisper.cpp itself. Without this
            // check, a handler that let the call run to its end and then threw the result away
            // would pass as well.
            QVERIFY2(m_steering->statuses[0] != 0, "whisper_full was not aborted");
        }
        // An aborted call is no crash: the context stays in the pool.
        QCOMPARE(handler->poolMetrics().liveContextCount, 1);
        QCOMPARE(m_steering->freed.load(), 0);
    }

    void runningCallsKeepTheHandlerAlive()
    {
        Gate gate;
        m_steering->gate = &gate;
        auto handler = makeHandler(options());
        QVERIFY(handler);
        std::stop_source stop;
        auto pending = collect(handler->handle(job(recordedSpeechWav()), {}, stop.get_token()), this);
        QTRY_COMPARE_WITH_TIMEOUT(gate.entered(), 1, inferenceWaitMs);

        // The owner lets go (a model swap) and the watchdog cancels the shard, while the library is
        // still inside the call.
        handler.reset();
        stop.request_stop();
        // Gives a premature free time to show up before the counters are compared.
        QTest::qWait(50);
        QCOMPARE(m_steering->freed.load(), 0);
        QCOMPARE(m_steering->weightsFreed.load(), 0);
        gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(pending->done(), inferenceWaitMs);
        QVERIFY(pending->value->error().as<TranscriptionCancelled>());
        // Only now, with the call over, does the engine go, and the weights with it.
        QTRY_COMPARE(m_steering->freed.load(), 1);
        QTRY_COMPARE(m_steering->weightsFreed.load(), 1);
    }

    void concurrentJobsShareThePool()
    {
        Gate gate;
        m_steering->gate = &gate;
        auto handler = makeHandler(options(2));
        QVERIFY(handler);

        std::vector<std::shared_ptr<Collected<HandlerResult>>> jobs;
        // Held by pointer because the observers point into the Stages objects, which would move
        // when the vector grows.
        std::vector<std::unique_ptr<Stages>> stages;
        for (int i = 0; i < 3; ++i) {
            stages.push_back(std::make_unique<Stages>());
            jobs.push_back(collect(handler->handle(job(speechWav()), stages.back()->observer()), this));
        }
        // Two contexts are busy (the second one grown for it); the third job waits for one of them.
        QTRY_COMPARE_WITH_TIMEOUT(gate.entered(), 2, inferenceWaitMs);
        // Once each job has reported its decoding, the third has nothing left to do but ask for a
        // context. The pause after this then shows that it really waits and is not merely late.
        QTRY_VERIFY(std::ranges::all_of(stages, [](const auto& s) { return !s->reported.empty(); }));
        QTest::qWait(100);
        QCOMPARE(gate.entered(), 2);
        QCOMPARE(handler->poolMetrics().liveContextCount, 2);

        gate.open();
        // Longer than the usual limit, as three inferences have to finish on two contexts.
        QTRY_VERIFY_WITH_TIMEOUT(std::ranges::all_of(jobs, [](const auto& j) { return j->done(); }), 60000);
        for (const auto& result : jobs)
            QVERIFY(*result->value);
        const WhisperPoolMetrics metrics = handler->poolMetrics();
        QCOMPARE(metrics.configuredMaxSize, 2);
        QCOMPARE(metrics.liveContextCount, 2);
        QCOMPARE(metrics.peakInFlight, 2);
        // Only the third job waited for a context. The second got a newly made one, and that does
        // not count as a wait.
        QCOMPARE(metrics.slotWaitCount, 1);
        QCOMPARE(metrics.completedCount, 3);
        QCOMPARE(metrics.inFlight, 0);
        QVERIFY(metrics.lastSlotWaitSeconds > 0);
        QVERIFY(metrics.lastInferenceSeconds > 0);
        QCOMPARE(metrics.lastEncoderPath, std::optional<QString>(u"metal"_s));
        // Both engines run on one copy of the weights.
        QCOMPARE(m_steering->loaded.load(), 1);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(WhisperHandlerTest)
#include "tst_whisperhandler.moc"
