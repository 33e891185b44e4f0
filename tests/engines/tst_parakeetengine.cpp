// The Parakeet engine and its weights cache on the real libparakeet with the generated test model:
// the weights check, downloads from the local coordinator, the shared lazy load, the retry after a
// failed load, the short-audio padding and cancellation.

#include "EngineTestSupport.h"
#include "TestCoordinator.h"

#include "domain/ModelError.h"
#include "engines/InferenceSupport.h"
#include "engines/parakeet/ParakeetCache.h"
#include "engines/parakeet/ParakeetImpl.h"
#include "TestMain.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace mirvo;
using namespace mirvo::engines;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using TextResult = std::expected<QString, AnyError>;

// libparakeet, with every load and every sample list that reaches the recogniser recorded, and gates
// to hold a load or a transcription.
class RecordingPackage final : public ParakeetPackage {
public:
    // Counts attempts, not successes, since it goes up before the real load runs. It is mutable
    // because load() is const, and atomic because a load held at its gate runs while the test's
    // own thread goes on and reads the count.
    mutable std::atomic<int> loads{0};
    std::atomic<int> statesMade{0};
    // Null means nothing is held. A gate is a local of the test that sets it, so the pointer must
    // not be followed after that test has returned.
    std::atomic<Gate*> loadGate{nullptr};
    std::atomic<Gate*> transcribeGate{nullptr};

    bool modelsExist(const QString& folder) const override { return m_live->modelsExist(folder); }

    std::expected<std::shared_ptr<ParakeetRecognizer>, AnyError> load(const QString& folder) const override
    {
        ++loads;
        // The pointer is read once into a local, so a test that clears loadGate between the check
        // and the call cannot turn this into a null dereference.
        if (Gate* gate = loadGate)
            gate->pass();
        auto loaded = m_live->load(folder);
        // A failed load goes back as it came; there is nothing to wrap, but it has already been
        // counted.
        if (!loaded)
            return loaded;
        // load() is const, yet the wrapper has to write to this object's records. Casting the
        // const away is well defined because the tests create the package as a non-const object.
        // The wrapper keeps a plain pointer, so the package must outlive the recognisers it hands
        // out.
        return std::make_shared<Recognizer>(*loaded, const_cast<RecordingPackage*>(this));
    }

    QCoro::Task<std::expected<void, AnyError>> download(QString folder, std::function<void(double)> progress,
                                                        std::stop_token stop) override
    {
        return m_live->download(std::move(folder), std::move(progress), std::move(stop));
    }

    // The decoder state each transcription was given, in order.
    std::vector<const ParakeetDecoderState*> statesUsed()
    {
        std::lock_guard lock(m_mutex);
        return m_states;
    }

    // Returns a copy made under the lock, so a test can look through it while another
    // transcription appends.
    std::vector<std::vector<float>> received()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    // Stands between the engine and the real recogniser: it notes what it was given in the owning
    // package, waits at the gate if one is set, then hands the same arguments on.
    class Recognizer final : public ParakeetRecognizer {
    public:
        Recognizer(std::shared_ptr<ParakeetRecognizer> inner, RecordingPackage* owner)
            : m_inner(std::move(inner)), m_owner(owner)
        {
        }
        std::expected<std::unique_ptr<ParakeetDecoderState>, AnyError> makeDecoderState() override
        {
            // Counted before the real call, so an attempt that fails to make a state counts as
            // well.
            ++m_owner->statesMade;
            return m_inner->makeDecoderState();
        }
        std::expected<QString, AnyError> transcribe(const std::vector<float>& samples, ParakeetDecoderState& state,
                                                    int threads, std::stop_token stop) override
        {
            {
                // The samples are recorded before the gate and before any computation, so a
                // transcription that is held or cancelled still shows up in received(). The block
                // ends here so that the lock is released before the gate; otherwise statesUsed()
                // and received() would block for as long as the transcription is held.
                std::lock_guard lock(m_owner->m_mutex);
                m_owner->m_received.push_back(samples);
                m_owner->m_states.push_back(&state);
            }
            if (Gate* gate = m_owner->transcribeGate)
                gate->pass();
            // The stop token goes through untouched, so a stop requested while the call was held
            // at the gate is already visible when the real recogniser starts.
            return m_inner->transcribe(samples, state, threads, stop);
        }

    private:
        std::shared_ptr<ParakeetRecognizer> m_inner;
        RecordingPackage* m_owner;
    };

    std::shared_ptr<ParakeetPackage> m_live = std::make_shared<LiveParakeetPackage>();
    // Guards the two lists below, which grow together: entry i of each belongs to the same
    // transcription.
    std::mutex m_mutex;
    std::vector<std::vector<float>> m_received;
    std::vector<const ParakeetDecoderState*> m_states;
};

// A download that reports the given fractions and then writes the weights, or not.
class ScriptedDownload final : public ParakeetPackage {
public:
    // Passed on exactly as given, values outside 0 to 1 and NaN included, so that bringing them
    // into range is left to the cache under test.
    std::vector<double> fractions;
    // When false, the download still reports success but leaves no file behind.
    bool writesWeights = true;

    // Uses the real check, so whether the cache counts as installed depends on what is really on
    // disk and not on a scripted answer.
    bool modelsExist(const QString& folder) const override { return LiveParakeetPackage().modelsExist(folder); }
    std::expected<std::shared_ptr<ParakeetRecognizer>, AnyError> load(const QString&) const override
    {
        return std::unexpected(AnyError::fromMessage(u"not here"_s));
    }
    // Nothing is awaited in here, so the reports and the copy happen in one go, the reports first.
    QCoro::Task<std::expected<void, AnyError>> download(QString folder, std::function<void(double)> progress,
                                                        std::stop_token) override
    {
        for (double fraction : fractions) {
            if (progress)
                progress(fraction);
        }
        // The copy is attempted only when writesWeights is set, and the error is for a copy that
        // was tried and failed. Skipping the copy on purpose ends in success.
        if (writesWeights && !installModel(parakeetTestModel(), folder, weightsFileName))
            co_return std::unexpected(AnyError::fromMessage(u"copy failed"_s));
        co_return {};
    }
};

// A failing QVERIFY returns from this helper alone: the failure is recorded, but the calling test
// runs on to its next check.
void writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// A file that cannot be opened reads as empty, the same as an empty one, so a caller who needs
// contents has to check for them.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

namespace MIRVO_TEST_UNIT {

// The model is installed once in m_models, and the tests leave that folder as it is; those that
// need missing, broken or changing weights work in a temporary folder of their own. The recording
// package is new for each test function and each data row, so its counts start at zero.
class ParakeetEngineTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_models;
    std::shared_ptr<RecordingPackage> m_package;

    // Returns null when the engine cannot be created. The engine gets whatever m_package points to
    // at the time of the call, so a gate or a new package for it belongs in m_package, and a
    // replacement must be made before this runs.
    std::shared_ptr<ParakeetImpl> makeEngine(const QString& folder)
    {
        auto engine = ParakeetImpl::create(folder, {.package = m_package, .threads = [] { return MIRVO_TEST_INFERENCE_THREADS; }});
        return engine ? *engine : nullptr;
    }

    // Runs the event loop until the task has finished, so that work which has to come back to this
    // thread can do so. Running out of time is fatal because there would be no T to return, and
    // QVERIFY, which leaves with a bare return, cannot be used in a function that returns a value.
    template <typename T>
    T await(QCoro::Task<T> task)
    {
        auto result = collect(std::move(task), this);
        if (!QTest::qWaitFor([&] { return result->done(); }, inferenceWaitMs))
            qFatal("the engine did not finish");
        return std::move(*result->value);
    }

    // Begins a transcription and returns without waiting, for tests that must act while it is
    // under way. The result may be read only once done() is true.
    std::shared_ptr<Collected<TextResult>> start(const std::shared_ptr<ParakeetImpl>& engine, double seconds,
                                                 std::stop_token stop = {})
    {
        return collect(engine->transcribe(recordedSpeech(seconds), stop), this);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(installModel(parakeetTestModel(), m_models.path(), ParakeetPackage::weightsFileName));
    }

    void init() { m_package = std::make_shared<RecordingPackage>(); }

    // What an owner may place in the folder by hand: the model file (or a link to it) passes; anything
    // else says why it does not.
    void weightsCheck_data()
    {
        QTest::addColumn<QString>("placed");
        QTest::addColumn<bool>("withSource"); // a source that publishes another size
        QTest::addColumn<QString>("problem");  // empty: usable
        QTest::newRow("nothing") << u"nothing"_s << false << u"no weights file at"_s;
        QTest::newRow("the model") << u"model"_s << false << QString();
        QTest::newRow("a link to the model") << u"link"_s << false << QString();
        QTest::newRow("an empty file") << u"empty"_s << false << u"cannot be read"_s;
        QTest::newRow("a text file") << u"text"_s << false << u"is not a ggml model file"_s;
        QTest::newRow("a folder of that name") << u"folder"_s << false << u"is not a regular file"_s;
        // The source below publishes a size of 1 byte, so the same model file that passes two rows
        // up is turned down here for its size.
        QTest::newRow("the model, not of the published size") << u"model"_s << true << u"where the published weights have"_s;
    }
    void weightsCheck()
    {
        QFETCH(QString, placed);
        QFETCH(bool, withSource);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString weights = dir.filePath(ParakeetPackage::weightsFileName);
        // The row "nothing" matches none of the branches and leaves the folder empty.
        if (placed == u"model"_s)
            QVERIFY(QFile::copy(parakeetTestModel(), weights));
        else if (placed == u"link"_s)
            QVERIFY(QFile::link(parakeetTestModel(), weights));
        else if (placed == u"empty"_s)
            writeFile(weights, {});
        else if (placed == u"text"_s)
            writeFile(weights, "weights, I promise");
        else if (placed == u"folder"_s)
            QVERIFY(QDir().mkpath(weights));
        // The address is never fetched: this test only asks about the file on disk, for which the
        // published size is what counts.
        const LiveParakeetPackage package =
            withSource ? LiveParakeetPackage(ParakeetWeightsSource{QUrl(u"https://models.invalid/w.bin"_s), 1, QByteArray(64, 'a')})
                       : LiveParakeetPackage();
        const auto found = package.weightsProblem(dir.path());
        // The yes-or-no answer has to agree with the reason: modelsExist() is true exactly in the
        // rows that expect no problem.
        QCOMPARE(package.modelsExist(dir.path()), problem.isEmpty());
        if (!problem.isEmpty())
            QVERIFY2(found && found->contains(problem), qPrintable(found.value_or(u"no problem"_s)));
    }

    void engineNeedsWeights()
    {
        QTemporaryDir empty;
        // The capture has to be in place before create(), which logs the missing weights while it
        // runs. The comparison below also requires that the line appears just once.
        MessageCapture log;
        auto engine = ParakeetImpl::create(empty.path());
        QVERIFY(!engine);
        QCOMPARE(engine.error().kind(), ModelError::Case::modelNotInstalled);
        QCOMPARE(log.lines(u"Parakeet weights missing at "_s), QStringList{u"Parakeet weights missing at "_s + empty.path()});
        QCOMPARE(m_package->loads.load(), 0);
    }

    void transcribesSpeech()
    {
        auto engine = makeEngine(m_models.path());
        QVERIFY(engine);
        QCOMPARE(m_package->loads.load(), 0); // nothing is loaded before the first shard
        // Six seconds are 96,000 samples, above the 80,000 to which shorter audio is padded, so
        // the recogniser gets this speech without added silence.
        auto text = await(engine->transcribe(recordedSpeech(6)));
        // error() may be called only on a result that holds no value, hence the conditional in the
        // message. The other checks of this form in the file follow the same rule.
        QVERIFY2(text, qPrintable(text ? QString() : text.error().description()));
        QVERIFY(!text->isEmpty());
        // The same samples give the same text, from the recogniser loaded once.
        auto again = await(engine->transcribe(recordedSpeech(6)));
        QVERIFY(again);
        QCOMPARE(*again, *text);
        QCOMPARE(m_package->loads.load(), 1);
    }

    // One recogniser and one decoder state serve shard after shard with the same text as a fresh engine;
    // a stopped transcription leaves the state behind and the next one starts with a new state.
    void reusesOneDecoderState()
    {
        // This engine's first transcription gives the reference text, made with a recogniser and a
        // decoder state that have seen nothing before.
        auto fresh = makeEngine(m_models.path());
        QVERIFY(fresh);
        auto cold = await(fresh->transcribe(recordedSpeech(6)));
        QVERIFY2(cold, qPrintable(cold ? QString() : cold.error().description()));

        // A new package for the second engine, so the load and the state of the reference engine
        // are not in the counts checked below.
        m_package = std::make_shared<RecordingPackage>();
        auto engine = makeEngine(m_models.path());
        QVERIFY(engine);
        // The two-second shard in the middle would show anything left over in the state: the last
        // six-second shard must still give the reference text after it.
        for (const double seconds : {6.0, 2.0, 6.0}) {
            auto text = await(engine->transcribe(recordedSpeech(seconds)));
            QVERIFY2(text, qPrintable(text ? QString() : text.error().description()));
            if (seconds == 6.0)
                QCOMPARE(*text, *cold);
        }
        QCOMPARE(m_package->loads.load(), 1);
        QCOMPARE(m_package->statesMade.load(), 1);
        auto used = m_package->statesUsed();
        QCOMPARE(used.size(), size_t(3));
        // The addresses are only compared, never followed. Equal addresses together with a single
        // state made mean that all three shards used the same object.
        QVERIFY(used[0] == used[1] && used[1] == used[2]);

        Gate gate;
        m_package->transcribeGate = &gate;
        std::stop_source stop;
        auto stopped = start(engine, 30, stop.get_token());
        // Waiting for the gate puts the stop at a known point: the transcription has been recorded
        // but has not reached the real recogniser, which then starts with a token already stopped.
        QTRY_COMPARE_WITH_TIMEOUT(gate.entered(), 1, inferenceWaitMs);
        stop.request_stop();
        gate.open();
        QTRY_VERIFY(stopped->done());
        QVERIFY(stopped->value->error().as<TranscriptionCancelled>());
        // Cleared so that the next transcription does not touch this test's local gate.
        m_package->transcribeGate = nullptr;
        auto after = await(engine->transcribe(recordedSpeech(6)));
        QVERIFY(after);
        QCOMPARE(*after, *cold);
        // One state for the three shards above and a second one for the transcription after the
        // stop.
        QCOMPARE(m_package->statesMade.load(), 2);
    }

    // Audio is 16,000 samples a second and the least that is passed on is five seconds, 5 x 16,000
    // = 80,000 samples. One second therefore gains 64,000 zeros, while 100,000 samples stay as
    // they are.
    void padsShortAudio_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("passed");
        QTest::newRow("one second") << 16000 << 80000;
        QTest::newRow("nothing") << 0 << 80000;
        QTest::newRow("exactly five seconds") << 80000 << 80000;
        QTest::newRow("longer") << 100000 << 100000;
    }
    void padsShortAudio()
    {
        QFETCH(int, samples);
        QFETCH(int, passed);
        auto engine = makeEngine(m_models.path());
        QVERIFY(engine);
        // The divisor is a floating-point number to keep the fraction: 100,000 samples are 6.25
        // seconds, where integer division would give 6. The next check makes sure the fixture
        // turned that back into the exact count.
        auto input = recordedSpeech(samples / 16000.0);
        QCOMPARE(int(input->size()), samples);
        auto text = await(engine->transcribe(input));
        QVERIFY2(text, qPrintable(text ? QString() : text.error().description()));

        const auto received = m_package->received();
        QCOMPARE(received.size(), size_t(1));
        // The size comes first because the two checks after it read the received list up to and
        // beyond position samples; a shorter list ends the test here instead of being read past
        // its end.
        QCOMPARE(int(received[0].size()), passed);
        QVERIFY(std::equal(input->begin(), input->end(), received[0].begin()));
        // The padding is at the end and silent. With 80,000 samples or more nothing is added, the
        // range is empty and the check holds by itself.
        QVERIFY(std::all_of(received[0].begin() + samples, received[0].end(), [](float v) { return v == 0.f; }));
    }

    void concurrentFirstCallsShareOneLoad()
    {
        Gate gate;
        // Holding the load keeps it unfinished while the second call arrives. Without the gate the
        // first load might be over by then, and nothing would be shared.
        m_package->loadGate = &gate;
        auto engine = makeEngine(m_models.path());
        QVERIFY(engine);
        auto first = start(engine, 2);
        auto second = start(engine, 3);
        QTRY_COMPARE(gate.entered(), 1);
        // Time for a wrong second load to reach the gate. Checking at once could pass merely
        // because the second caller had not got that far.
        QTest::qWait(50);
        QCOMPARE(gate.entered(), 1); // the second caller joined the load in progress
        gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(first->done() && second->done(), inferenceWaitMs);
        for (const auto& result : {first, second})
            QVERIFY2(*result->value, qPrintable(*result->value ? QString() : result->value->error().description()));

        // A call made after the load has finished uses the recogniser already there, so the count
        // stays at one.
        auto third = await(engine->transcribe(recordedSpeech(1)));
        QVERIFY(third);
        QCOMPARE(m_package->loads.load(), 1);
        QCOMPARE(m_package->received().size(), size_t(3)); // each transcription reached the recogniser
    }

    void failedLoadIsTriedAgain()
    {
        QTemporaryDir folder;
        const QString weights = folder.filePath(ParakeetPackage::weightsFileName);
        // A ggml file by its first bytes, and nothing a model is made of after them.
        writeFile(weights, "lmggthis is not a Parakeet model");
        Gate gate;
        // Both calls must be waiting on the same attempt when it fails. Ungated, the second could
        // arrive after the failure and rightly start a load of its own, which would make the count
        // two.
        m_package->loadGate = &gate;
        auto engine = makeEngine(folder.path());
        QVERIFY(engine); // the file is there; only loading it shows it is no model

        auto first = start(engine, 1);
        auto second = start(engine, 1);
        QTRY_COMPARE(gate.entered(), 1);
        QTest::qWait(50);
        gate.open();
        QTRY_VERIFY(first->done() && second->done());
        for (const auto& result : {first, second}) {
            // The one failure reaches both callers, each with a loadFailed error of its own to
            // read.
            QVERIFY(!*result->value);
            const auto* error = result->value->error().as<ParakeetError>();
            QVERIFY(error && error->kind() == ParakeetError::Kind::loadFailed);
        }
        QCOMPARE(m_package->loads.load(), 1);

        // Once the weights are sound, the next call loads afresh and succeeds.
        QVERIFY(QFile::remove(weights));
        // QFile::copy does not overwrite, so the broken file has to be removed first.
        QVERIFY(QFile::copy(parakeetTestModel(), weights));
        auto third = await(engine->transcribe(recordedSpeech(1)));
        QVERIFY2(third, qPrintable(third ? QString() : third.error().description()));
        // One failed attempt and one that succeeded: the same engine recovers without being
        // created again.
        QCOMPARE(m_package->loads.load(), 2);
    }

    void cancellationAbortsTheRecogniser()
    {
        // Straight on the package: a stopped token makes libparakeet give up inside its computation.
        LiveParakeetPackage package;
        auto recognizer = package.load(m_models.path());
        QVERIFY(recognizer);
        auto state = (*recognizer)->makeDecoderState();
        QVERIFY(state);
        std::stop_source stop;
        stop.request_stop();
        // The library's complaint about the abort is a debug line, not a warning.
        QLoggingCategory::setFilterRules(u"computer.mirvo.GgmlRuntime.debug=true"_s);
        // Puts the logging rules back even when a failing check returns early; otherwise the debug
        // lines would stay switched on for the tests that follow.
        const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        MessageCapture log;
        // The token is stopped before the call, so the outcome does not depend on how fast the
        // machine gets through ten seconds of speech.
        auto stopped = (*recognizer)->transcribe(*recordedSpeech(10), **state, 2, stop.get_token());
        QVERIFY(!stopped && stopped.error().as<TranscriptionCancelled>());
        QCOMPARE(log.lines(u"after abort: parakeet_"_s).filter(u"failed to encode"_s).size(), 1);
        QCOMPARE(log.lines(u"error: "_s), QStringList());

        // Through the engine: a stop while the call waits for the inference thread ends it there.
        Gate gate;
        m_package->transcribeGate = &gate;
        auto engine = makeEngine(m_models.path());
        std::stop_source engineStop;
        auto running = start(engine, 30, engineStop.get_token());
        // The first call must be held at the gate before the second starts. That way the second
        // can only wait its turn, and it is clear which of the two is running.
        QTRY_COMPARE_WITH_TIMEOUT(gate.entered(), 1, inferenceWaitMs);
        auto queued = start(engine, 2, engineStop.get_token());
        // Both calls carry a token from this one source, so a single request stops the running one
        // and the waiting one together.
        engineStop.request_stop();
        gate.open();
        QTRY_VERIFY(running->done() && queued->done());
        QVERIFY(running->value->error().as<TranscriptionCancelled>());
        QVERIFY(queued->value->error().as<TranscriptionCancelled>());
        QCOMPARE(m_package->received().size(), size_t(1)); // the queued one never reached the recogniser
    }

    // The legacy folder is chosen only when it alone holds weights. With weights in both, or in
    // neither, the current folder is the answer.
    void cacheFolders_data()
    {
        QTest::addColumn<bool>("inCurrent");
        QTest::addColumn<bool>("inLegacy");
        QTest::addColumn<bool>("legacyChosen");
        QTest::newRow("neither") << false << false << false;
        QTest::newRow("legacy only") << false << true << true;
        QTest::newRow("both") << true << true << false;
        QTest::newRow("current only") << true << false << false;
    }
    void cacheFolders()
    {
        QFETCH(bool, inCurrent);
        QFETCH(bool, inLegacy);
        QFETCH(bool, legacyChosen);
        QTemporaryDir support;
        ParakeetCache cache(support.filePath(u"Mirvo"_s), support.path(), std::make_shared<LiveParakeetPackage>());
        // The order matters in this comparison: the current folder comes first, the legacy one
        // second.
        QCOMPARE(cache.knownDirectories(),
                 (QStringList{support.filePath(u"Mirvo/models/parakeet-tdt-0.6b-v2"_s),
                              support.filePath(u"MirvoCompute/models/parakeet-tdt-0.6b-v2"_s)}));
        QVERIFY(QFileInfo(support.filePath(u"Mirvo"_s)).isDir()); // the application's folder is made
        if (inCurrent)
            QVERIFY(installModel(parakeetTestModel(), cache.currentFolder(), ParakeetPackage::weightsFileName));
        if (inLegacy)
            QVERIFY(installModel(parakeetTestModel(), cache.legacyFolder(), ParakeetPackage::weightsFileName));

        QCOMPARE(cache.directory(), legacyChosen ? cache.legacyFolder() : cache.currentFolder());
        QCOMPARE(cache.isInstalled(), inCurrent || inLegacy);
        // With nothing installed, directory() still names the current folder, and creating an
        // engine on it reports the missing model.
        if (!cache.isInstalled()) {
            auto engine = ParakeetImpl::create(cache.directory());
            QVERIFY(!engine && engine.error().kind() == ModelError::Case::modelNotInstalled);
        }

        // Removal also has to succeed in the rows where one folder or both were never made.
        QVERIFY(cache.remove());
        QVERIFY(!QFileInfo::exists(cache.currentFolder()));
        QVERIFY(!QFileInfo::exists(cache.legacyFolder()));
        QVERIFY(!cache.isInstalled());
    }

    void removalGoesOnPastAFailure()
    {
        QTemporaryDir support;
        std::vector<QString> attempted;
        QString legacy;
        // The last argument takes the place of the real removal: it notes each folder, refuses the
        // legacy one and really deletes the other. It captures legacy by reference because that
        // path is known only once the cache exists; the assignment below must therefore come
        // before remove() is called.
        ParakeetCache cache(support.filePath(u"Mirvo"_s), support.path(), std::make_shared<LiveParakeetPackage>(),
                            [&](const QString& folder) -> std::error_code {
                                attempted.push_back(folder);
                                if (folder == legacy)
                                    return std::make_error_code(std::errc::permission_denied);
                                QDir(folder).removeRecursively();
                                return {};
                            });
        legacy = cache.legacyFolder();
        QVERIFY(installModel(parakeetTestModel(), legacy, ParakeetPackage::weightsFileName));
        QVERIFY(installModel(parakeetTestModel(), cache.currentFolder(), ParakeetPackage::weightsFileName));
        auto removed = cache.remove();
        QVERIFY(!removed);
        // The error names the folder that could not be removed, although the other one was removed
        // successfully.
        QVERIFY(removed.error().description().startsWith(u"cannot remove "_s + legacy));
        QCOMPARE(attempted.size(), size_t(2));
        QVERIFY(!QFileInfo::exists(cache.currentFolder()));
    }

    void installReportsProgressWithinBounds()
    {
        QTemporaryDir support;
        auto download = std::make_shared<ScriptedDownload>();
        // One value below the range, one inside it, one above it, and one that is no number at
        // all.
        download->fractions = {-0.1, 0.5, 1.2, std::nan("")};
        ParakeetCache cache(support.filePath(u"Mirvo"_s), support.path(), download);
        std::vector<double> reported;
        auto installed = await(cache.install([&](double fraction) { reported.push_back(fraction); }));
        QVERIFY(installed);
        // -0.1 is raised to 0.0, 0.5 passes unchanged and 1.2 is cut to 1.0. The caller gets no
        // NaN; one in the list would fail this comparison, since NaN equals nothing, itself
        // included.
        QCOMPARE(reported, (std::vector<double>{0.0, 0.5, 1.0, 1.0}));
        QVERIFY(cache.isInstalled());
        QCOMPARE(cache.directory(), cache.currentFolder());
    }

    // A download that claims success is not believed by itself: the cache looks for the weights
    // afterwards and reports an error of its own when they are not there.
    void installWithoutWeightsAfterwards()
    {
        QTemporaryDir support;
        auto download = std::make_shared<ScriptedDownload>();
        download->writesWeights = false;
        ParakeetCache cache(support.filePath(u"Mirvo"_s), support.path(), download);
        auto installed = await(cache.install());
        QVERIFY(!installed);
        QVERIFY(installed.error().as<ParakeetCacheError>());
        QCOMPARE(installed.error().description(), u"Parakeet weights missing after download"_s);
    }

    void downloadsVerifiedWeights_data()
    {
        QTest::addColumn<QString>("served");   // what the server answers: "model", "truncated", "longer"
        QTest::addColumn<bool>("rightDigest");
        QTest::addColumn<QString>("failure");  // empty: success
        QTest::newRow("sound") << u"model"_s << true << QString();
        QTest::newRow("wrong digest") << u"model"_s << false << u"SHA-256 mismatch"_s;
        QTest::newRow("cut short") << u"truncated"_s << true << u"Parakeet weights download failed"_s;
        QTest::newRow("too long") << u"longer"_s << true << u"size mismatch"_s;
    }
    void downloadsVerifiedWeights()
    {
        QFETCH(QString, served);
        QFETCH(bool, rightDigest);
        QFETCH(QString, failure);
        const QByteArray model = readFile(parakeetTestModel());
        QVERIFY(!model.isEmpty());
        TestCoordinator coordinator;
        QVERIFY(coordinator.isListening());
        // "longer" sends five bytes more than the size published below, which is still the model's
        // own.
        coordinator.serveBytes(u"/models/parakeet.bin"_s, served == u"longer"_s ? model + "extra" : model);
        if (served == u"truncated"_s)
            coordinator.script(u"/models/parakeet.bin"_s, Script::truncateBody(model.size() / 2));

        // The wrong digest is a well-formed SHA-256 value, only of other bytes, so the row fails
        // on the comparison and not on the digest's form.
        const QByteArray digest = QCryptographicHash::hash(rightDigest ? model : QByteArray("x"),
                                                           QCryptographicHash::Sha256).toHex();
        auto package = std::make_shared<LiveParakeetPackage>(ParakeetWeightsSource{
            .url = coordinator.url(u"/models/parakeet.bin"_s), .sizeBytes = quint64(model.size()), .sha256 = digest});
        QTemporaryDir support;
        ParakeetCache cache(support.filePath(u"Mirvo"_s), support.path(), package);
        std::vector<double> reported;
        auto installed = await(cache.install([&](double fraction) { reported.push_back(fraction); }));

        if (failure.isEmpty()) {
            QVERIFY2(installed, qPrintable(installed ? QString() : installed.error().description()));
            QVERIFY(cache.isInstalled());
            QCOMPARE(readFile(QDir(cache.directory()).filePath(ParakeetPackage::weightsFileName)), model);
            QVERIFY(!reported.empty());
            QCOMPARE(reported.back(), 1.0);
            // Progress may repeat a value but never goes back, and it ends at exactly 1.0.
            QVERIFY(std::is_sorted(reported.begin(), reported.end()));
            QVERIFY(makeEngine(cache.directory()));
        } else {
            QVERIFY(!installed);
            QVERIFY2(installed.error().description().contains(failure), qPrintable(installed.error().description()));
            QVERIFY(!cache.isInstalled());
            // No weights; only the bytes of a transfer cut short stay, and the next install resumes them.
            const QStringList left = QDir(cache.currentFolder()).entryList(QDir::Files | QDir::Hidden);
            // Bytes of the wrong size or digest are of no use to a later attempt, so nothing of
            // them may remain. Hidden files are listed too, so a leftover under a dotted name
            // would be noticed.
            if (served != u"truncated"_s) {
                QCOMPARE(left, QStringList());
                return;
            }
            QCOMPARE(left, QStringList{ParakeetPackage::weightsFileName + u".partial"_s});
            auto resumed = await(cache.install());
            QVERIFY2(resumed, qPrintable(resumed ? QString() : resumed.error().description()));
            // A Range header shows that the second install asked for a part of the file and did
            // not start again from the beginning. That it then counts as installed shows that the
            // two parts joined into weights that pass the check.
            QVERIFY(coordinator.lastRequest(u"/models/*"_s)->header("Range").startsWith("bytes="));
            QVERIFY(cache.isInstalled());
        }
    }

    void downloadNeedsAUsableSource_data()
    {
        QTest::addColumn<std::optional<ParakeetWeightsSource>>("source");
        QTest::addColumn<QString>("failure");
        const QByteArray digest(64, 'a');
        QTest::newRow("none") << std::optional<ParakeetWeightsSource>() << u"no download source is configured"_s;
        // Size and digest are filled in here and in the next row, so the address is the one thing
        // to object to.
        QTest::newRow("not http") << std::optional(ParakeetWeightsSource{.url = QUrl(u"file:///etc/passwd"_s), .sizeBytes = 1, .sha256 = digest})
                                  << u"not an http or https address"_s;
        // Plain http only on this machine, as for every model.
        QTest::newRow("plain http elsewhere")
            << std::optional(ParakeetWeightsSource{.url = QUrl(u"http://example.invalid/w.bin"_s), .sizeBytes = 1, .sha256 = digest})
            << u"neither https nor loopback http"_s;
    }
    void downloadNeedsAUsableSource()
    {
        QFETCH(std::optional<ParakeetWeightsSource>, source);
        QFETCH(QString, failure);
        QTemporaryDir folder;
        // Without a source in the row the package is built by its default constructor, the case of
        // nothing being configured.
        LiveParakeetPackage package = source ? LiveParakeetPackage(*source) : LiveParakeetPackage();
        // The empty progress function and the default stop token, which can never be stopped,
        // stand for a caller who wants neither.
        auto downloaded = await(package.download(folder.path(), {}, {}));
        QVERIFY(!downloaded);
        QVERIFY(downloaded.error().description().contains(failure));
        QVERIFY(!package.modelsExist(folder.path()));
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(ParakeetEngineTest)
#include "tst_parakeetengine.moc"
