// The Parakeet handler on the real libparakeet with the generated test model: its declarations, the road
// of one job with its stages, how failures come out, and ownership by running calls.

#include "EngineTestSupport.h"

#include "domain/ModelError.h"
#include "engines/audio/AudioPipeline.h"
#include "engines/InferenceSupport.h"
#include "engines/parakeet/ParakeetCache.h"
#include "engines/parakeet/ParakeetHandler.h"
#include "engines/whisper/WhisperHandler.h"
#include "TestMain.h"

#include <QTemporaryDir>
#include <QTest>

using namespace mirvo;
using namespace mirvo::engines;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Keeps what a handler reports during one job, in the order it arrives. The observer points back
// here, so the object must outlive the awaited call.
struct Stages {
    std::vector<std::pair<ModelHandlerStage, double>> reported;

    // The lambda is a coroutine that finds its captured pointer through the closure object. It
    // suspends nowhere, so the entry is stored before the caller gets its task back.
    StageObserver observer()
    {
        return [this](ModelHandlerStage stage, double seconds) -> QCoro::Task<void> {
            reported.emplace_back(stage, seconds);
            co_return;
        };
    }
    // Drops the measured seconds, which vary from run to run, so a test can compare the sequence
    // exactly. An empty result means that the job failed before its first stage.
    std::vector<ModelHandlerStage> order() const
    {
        std::vector<ModelHandlerStage> stages;
        for (const auto& entry : reported)
            stages.push_back(entry.first);
        return stages;
    }
};

// libparakeet, holding each transcription at a gate when one is set.
class GatedPackage final : public ParakeetPackage {
public:
    // Atomic because the test sets it while a recognizer may read it on another thread. Null lets
    // each transcription pass straight through.
    std::atomic<Gate*> gate{nullptr};

    bool modelsExist(const QString& folder) const override { return m_live.modelsExist(folder); }
    std::expected<std::shared_ptr<ParakeetRecognizer>, AnyError> load(const QString& folder) const override
    {
        // The real library loads the weights; a failure goes back unchanged, so the wrapper adds
        // no error kinds of its own.
        auto loaded = m_live.load(folder);
        if (!loaded)
            return loaded;
        // Hands over the address of the member rather than its present value, so a gate set after
        // loading still takes effect. In return the package must outlive its recognizers.
        return std::make_shared<Recognizer>(*loaded, &gate);
    }
    // Fails at once, so a test using this package has to put the weights on disk beforehand.
    QCoro::Task<std::expected<void, AnyError>> download(QString, std::function<void(double)>, std::stop_token) override
    {
        co_return std::unexpected(AnyError::fromMessage(u"not here"_s));
    }

private:
    class Recognizer final : public ParakeetRecognizer {
    public:
        Recognizer(std::shared_ptr<ParakeetRecognizer> inner, const std::atomic<Gate*>* gate)
            : m_inner(std::move(inner)), m_gate(gate)
        {
        }
        // The state is made by the wrapped recognizer, since transcribe() passes it back to that
        // same one.
        std::expected<std::unique_ptr<ParakeetDecoderState>, AnyError> makeDecoderState() override
        {
            return m_inner->makeDecoderState();
        }
        std::expected<QString, AnyError> transcribe(const std::vector<float>& samples, ParakeetDecoderState& state,
                                                    int threads, std::stop_token stop) override
        {
            // The gate is passed before the library is entered, so a stop requested while a call
            // is held here is already set when the real transcription begins.
            if (Gate* gate = *m_gate)
                gate->pass();
            return m_inner->transcribe(samples, state, threads, stop);
        }

    private:
        std::shared_ptr<ParakeetRecognizer> m_inner;
        const std::atomic<Gate*>* m_gate;
    };

    LiveParakeetPackage m_live;
};

// Builds a job that suits the handler, with its own model identifier; a test varies the input, the
// category or the shard. The language is set to "en" on purpose: transcribesAJob() shows that the
// result does not echo it.
ClaimedJob job(const QString& input, ModelCategory category = ModelCategory::transcription,
               std::optional<QString> shard = u"s-9"_s)
{
    return ClaimedJob(u"job-9"_s, std::move(shard), category, ParakeetHandler::handlerType().identifier, input,
                      u"en"_s, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt);
}

} // namespace

namespace MIRVO_TEST_UNIT {

class ParakeetHandlerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_models;

    // Drives a task to its end by running the event loop, then moves the value out. A timeout ends
    // the process, because QVERIFY returns without a value and cannot be used in a function
    // returning T.
    template <typename T>
    T await(QCoro::Task<T> task)
    {
        auto result = collect(std::move(task), this);
        if (!QTest::qWaitFor([&] { return result->done(); }, inferenceWaitMs))
            qFatal("the handler did not finish");
        return std::move(*result->value);
    }

    // Builds a handler with a fixed thread count and, if given, a package other than the default.
    // A creation error becomes a null pointer, so callers check the result before using it.
    std::shared_ptr<ParakeetHandler> makeHandler(const QString& folder, std::shared_ptr<ParakeetPackage> package = {})
    {
        ParakeetHandler::Options options;
        options.engine.package = std::move(package);
        options.engine.threads = [] { return MIRVO_TEST_INFERENCE_THREADS; };
        auto handler = await(ParakeetHandler::create(folder, ChipTier::t1, options));
        return handler ? *handler : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Installed once and shared by the tests of this class, which must leave the folder as it
        // is. A test that needs bad or changing weights uses a folder of its own.
        QVERIFY(installModel(parakeetTestModel(), m_models.path(), ParakeetPackage::weightsFileName));
    }

    void declaresItsModel()
    {
        const ModelHandlerType& type = ParakeetHandler::handlerType();
        QCOMPARE(type.identifier, (ModelIdentifier{QString(parakeetBackendIdentifier), u"parakeet-tdt-0.6b-v2"_s, u"1"_s}));
        QCOMPARE(type.category, ModelCategory::transcription);
        QCOMPARE(type.requirements.minRAMGB, 8);
        QCOMPARE(type.requirements.minDiskGB, 2);
        QCOMPARE(type.requirements.chipTiers.size(), 4);
        QCOMPARE(type.downloadSizeBytes, 427494308ULL);

        // The two names start with the marker and a further word, differ, and are no Whisper names.
        const QString marker(parakeetBackendMarker);
        const QString backend(parakeetBackendIdentifier);
        const QString impl(parakeetImplementationName);
        // Both conditions are needed: the prefix test alone would accept the marker followed by a
        // bare hyphen. With a marker of n characters, the name must have at least n + 2.
        QVERIFY(backend.startsWith(marker + u'-') && backend.size() > marker.size() + 1);
        QVERIFY(impl.startsWith(marker + u'-') && impl.size() > marker.size() + 1);
        QVERIFY(backend != impl);
        for (const QString& text : {marker, backend, impl})
            QVERIFY(!text.contains(u"whisper"_s));
        // Checks the other direction too, so a backend name can be sorted by its marker without a
        // Whisper model matching.
        QVERIFY(!WhisperHandler::handlerType().identifier.backend.contains(marker));
    }

    void logTag_data()
    {
        QTest::addColumn<QString>("jobID");
        QTest::addColumn<std::optional<QString>>("shardID");
        QTest::addColumn<QString>("tag");
        QTest::newRow("no shard") << u"j"_s << std::optional<QString>() << u"job_id=j shard_id=-"_s;
        // The equals sign, the space and the tab each turn into one underscore. Left in, "a=b c"
        // would read as a further key and value in a log line.
        QTest::newRow("unsafe ids") << u"a=b c"_s << std::optional<QString>(u"x\ty"_s) << u"job_id=a_b_c shard_id=x_y"_s;
    }
    void logTag()
    {
        QFETCH(QString, jobID);
        QFETCH(std::optional<QString>, shardID);
        QFETCH(QString, tag);
        QCOMPARE(ParakeetHandler::logCorrelationTag(jobID, shardID), tag);
    }

    // An absent file is reported on creation. A file that is present but unusable passes creation
    // and fails with the first job, as failures() shows.
    void missingWeights()
    {
        QTemporaryDir empty;
        auto handler = await(ParakeetHandler::handlerType().create(empty.path(), ChipTier::t1));
        QVERIFY(!handler);
        QCOMPARE(handler.error().description(), u"model is not installed"_s);
    }

    // The shipped catalog names no Parakeet download (none is published with a digest), so an owner
    // places verified weights in the Parakeet folder by hand: they are found there, checked, and serve a shard.
    void weightsPlacedByHandServeAShard()
    {
        QTemporaryDir support;
        ParakeetCache cache(support.filePath(u"Mirvo"_s), support.path(), LiveParakeetPackage::shared());
        QVERIFY(!cache.isInstalled());
        const auto why = cache.downloadUnavailableReason();
        QVERIFY(why);
        QVERIFY2(why->contains(u"no verified download is published for them"_s), qPrintable(*why));
        QVERIFY(why->endsWith(cache.currentFolder() + u'.'));
        QVERIFY(why->contains(u"the converter that ships with whisper.cpp"_s));
        // Installing fails with the same explanation that downloadUnavailableReason() gives,
        // including the folder, so the owner learns where to put the file either way.
        auto downloaded = await(cache.install());
        QVERIFY(!downloaded && downloaded.error().description().contains(u"no verified download is published for them"_s));
        QVERIFY(downloaded.error().description().contains(cache.currentFolder()));

        QVERIFY(installModel(parakeetTestModel(), cache.currentFolder(), ParakeetPackage::weightsFileName));
        QVERIFY(cache.isInstalled());
        QCOMPARE(cache.directory(), cache.currentFolder());

        auto created = await(ParakeetHandler::handlerType().create(cache.directory(), ChipTier::t1));
        QVERIFY2(created, qPrintable(created ? QString() : created.error().description()));
        // The observer is left empty here: stage reports are optional for a caller.
        auto result = await((*created)->handle(job(speechWav()), {}));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        QCOMPARE(result->backendUsed(), QString(parakeetImplementationName));
        QVERIFY(!result->output().asTranscript()->text.isEmpty());
    }

    void transcribesAJob()
    {
        auto created = await(ParakeetHandler::handlerType().create(m_models.path(), ChipTier::t3));
        QVERIFY(created);
        std::shared_ptr<ModelHandler> handler = *created;
        QCOMPARE(handler->activeImplName(), QString(parakeetImplementationName));
        QCOMPARE(handler->installedVersion(), std::optional<QString>(u"1"_s));

        Stages stages;
        auto result = await(handler->handle(job(speechWav()), stages.observer()));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        // This exact comparison also proves that two entries exist, which the indexing after it
        // relies on.
        QCOMPARE(stages.order(), (std::vector{ModelHandlerStage::decode, ModelHandlerStage::inference}));
        // The wall time spans both stages and whatever lies between them, so it may exceed their
        // sum but not fall below it.
        QVERIFY(result->wallTimeSeconds() >= stages.reported[0].second + stages.reported[1].second);
        QCOMPARE(result->jobID(), u"job-9"_s);
        QCOMPARE(result->shardID(), std::optional<QString>(u"s-9"_s));
        QCOMPARE(result->backendUsed(), handler->activeImplName());

        // The text is the engine's, unchanged; nothing else is claimed.
        auto decoded = AudioPipeline::decodeSync(speechWav(), std::nullopt);
        QVERIFY(decoded);
        auto engine = ParakeetImpl::create(m_models.path());
        QVERIFY(engine);
        // The same samples go straight to the engine, past the handler, so a difference in the
        // text could come from the handler.
        auto direct = await((*engine)->transcribe(std::make_shared<const std::vector<float>>(*decoded)));
        QVERIFY(direct);
        const TranscriptResult* transcript = result->output().asTranscript();
        QVERIFY(transcript);
        QCOMPARE(transcript->text, *direct);
        QCOMPARE(transcript->language, std::nullopt);
        QCOMPARE(transcript->detectedLanguage, std::nullopt);
        QVERIFY(transcript->segments.isEmpty());

        // A job without a shard must come back without one, rather than with an empty identifier.
        auto quiet = await(handler->handle(job(speechWav(), ModelCategory::transcription, std::nullopt)));
        QVERIFY(quiet);
        QCOMPARE(quiet->shardID(), std::nullopt);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::vector<ModelHandlerStage>>("stages");
        // The stages show how far a job got: a failing decode is still reported as a stage,
        // loading counts as part of inference, and a wrong category is refused before either.
        QTest::newRow("decoding") << u"decode"_s << std::vector{ModelHandlerStage::decode};
        QTest::newRow("loading the model")
            << u"load"_s << std::vector{ModelHandlerStage::decode, ModelHandlerStage::inference};
        QTest::newRow("another category") << u"category"_s << std::vector<ModelHandlerStage>{};
    }
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(std::vector<ModelHandlerStage>, stages);
        QTemporaryDir dir;
        QString input = speechWav();
        QString folder = m_models.path();
        if (kind == u"decode"_s) {
            input = dir.filePath(u"notes.txt"_s);
            QFile file(input);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("plain text, not audio, long enough to be looked at by a demuxer\n");
        } else if (kind == u"load"_s) {
            folder = dir.path();
            // The file exists under the expected name, so creating the handler succeeds; loading
            // it is what fails, inside the first job.
            QFile file(dir.filePath(ParakeetPackage::weightsFileName));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("lmgg: a ggml file by its first bytes, not a model");
        }
        auto handler = makeHandler(folder);
        QVERIFY(handler);
        Stages observed;
        const ModelCategory category = kind == u"category"_s ? ModelCategory::imageGeneration
                                                              : ModelCategory::transcription;
        auto result = await(handler->handle(job(input, category), observed.observer()));
        QVERIFY(!result);
        QCOMPARE(observed.order(), stages);
        if (kind == u"decode"_s)
            QCOMPARE(result.error().as<AudioDecodeError>()->failureReason().code, u"audio_decode_format"_s);
        else if (kind == u"load"_s)
            QCOMPARE(result.error().as<ParakeetError>()->kind(), ParakeetError::Kind::loadFailed);
        else
            QVERIFY(result.error().as<ModelError>()->reason().contains(u"imageGeneration"_s));

        if (kind == u"load"_s) {
            // The handler stays usable: with the weights put right, the next shard loads them.
            QVERIFY(QFile::remove(dir.filePath(ParakeetPackage::weightsFileName)));
            QVERIFY(installModel(parakeetTestModel(), dir.path(), ParakeetPackage::weightsFileName));
            // The same handler object is used again, so the earlier load failure must not have
            // been remembered.
            QVERIFY(await(handler->handle(job(input))));
        }
    }

    // Order matters throughout: hold the call inside the recognizer, drop the owner's reference,
    // request the stop, and then open the gate.
    void runningCallsKeepTheHandlerAlive()
    {
        Gate gate;
        auto package = std::make_shared<GatedPackage>();
        package->gate = &gate;
        auto handler = makeHandler(m_models.path(), package);
        QVERIFY(handler);
        std::stop_source stop;
        auto pending = collect(handler->handle(job(recordedSpeechWav()), {}, stop.get_token()), this);
        // Waits until the call stands at the gate. Letting go of the handler earlier would not
        // show that a transcription in progress keeps it alive.
        QTRY_COMPARE_WITH_TIMEOUT(gate.entered(), 1, inferenceWaitMs);

        std::weak_ptr<ParakeetHandler> watch = handler;
        handler.reset(); // the owner lets go while the library is at work
        QVERIFY(!watch.expired());
        // Requested while the call is still held. With the gate opened first, the transcription
        // could finish and give text instead of a cancellation.
        stop.request_stop();
        gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(pending->done(), inferenceWaitMs);
        QVERIFY(pending->value->error().as<TranscriptionCancelled>());
        // The call may release its last reference a moment after the result arrives, so this is
        // polled rather than checked once.
        QTRY_VERIFY(watch.expired());
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(ParakeetHandlerTest)
#include "tst_parakeethandler.moc"
