// The Whisper engine: its rules (thread budget, encoder choice, word grouping) and transcription through
// the real whisper.cpp on the generated test model. A few cases steer single library calls through the
// function table, where the real library cannot be made to do it (a failing status).

#include "EngineTestSupport.h"

#include "domain/ModelError.h"
#include "engines/InferenceSupport.h"
#include "engines/whisper/WhisperCppAPI.h"
#include "engines/whisper/WhisperImpl.h"
#include "TestMain.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <mutex>

using namespace mirvo;
using namespace mirvo::engines;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// What the engine handed to whisper_full, and what the library answered.
struct FullCall {
    // Threads requested through the parameters, which is the share left after sessions and
    // performance cores are considered, not the whole budget.
    int threads = 0;
    // Absent when the engine passed a null language pointer, which leaves the library to detect
    // the language. An empty string would be recorded as present.
    std::optional<QByteArray> language;
    bool tokenTimestamps = false;
    // This flag and `translate` start at the value the tests reject, so a record that was not
    // filled in fails the checks instead of passing them.
    bool printsAnything = true;
    bool translate = true;
    bool abortCallbackSet = false;
    bool countsWork = false; // a callback of the library's that counts what it does
    // The library's own answer, or the forced one. Zero means the inference ran to its end.
    int status = 0;
};

// Shared by the test and the function-table stub, which may run on another thread. The mutex
// guards `calls` only: `forcedStatus` and `gate` are read without it, so set them before a
// transcription starts or after it has finished.
struct Recorder {
    std::mutex mutex;
    std::vector<FullCall> calls;
    std::optional<int> forcedStatus; // answer this instead of calling the library
    Gate* gate = nullptr;            // hold each call here before it reaches the library

    // Returns a copy, so a test can inspect the calls without holding the lock while the engine
    // may still add to them.
    std::vector<FullCall> snapshot()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Copies the live function table and replaces only `full`, so loading, state handling and result
// reading still go through the real library. The stub shares ownership of the recorder, which
// therefore lives as long as the table does.
std::shared_ptr<const WhisperCppAPI> recordingApi(std::shared_ptr<Recorder> recorder)
{
    auto api = std::make_shared<WhisperCppAPI>(WhisperCppAPI::live());
    // `live` is initialised from the old entry before the assignment replaces it. Reading
    // `api->full` inside the body instead would make the stub call itself without end.
    api->full = [recorder, live = api->full](whisper_context* ctx, whisper_state* state, whisper_full_params params,
                                             const float* samples, int count) {
        FullCall call;
        call.threads = params.n_threads;
        // The text is copied because the pointer belongs to the caller and need not outlive this
        // call.
        if (params.language)
            call.language = QByteArray(params.language);
        call.tokenTimestamps = params.token_timestamps;
        call.printsAnything =
            params.print_special || params.print_progress || params.print_realtime || params.print_timestamps;
        call.translate = params.translate;
        call.abortCallbackSet = params.abort_callback != nullptr;
        call.countsWork = params.logits_filter_callback || params.encoder_begin_callback;
        // Waits before taking the mutex, so `snapshot()` does not block while a call is held at
        // the gate.
        if (recorder->gate)
            recorder->gate->pass();
        // A forced status skips the inference altogether, so the state then holds no result of
        // this call.
        call.status = recorder->forcedStatus ? *recorder->forcedStatus : live(ctx, state, params, samples, count);
        // The record is added once the status is known. A call still held or running is therefore
        // missing from `snapshot()`; tests that look at it wait for the transcription first.
        std::lock_guard lock(recorder->mutex);
        recorder->calls.push_back(call);
        return call.status;
    };
    return api;
}

// Resources that do not depend on the machine: a fixed processor count and, if given, a fixed
// run-time percentage. The owner's settings and the idle time are left unset.
WhisperResourceProviders fixedCpus(qint64 cpus, std::optional<qint64> runtimePercent = std::nullopt)
{
    return {.runtimeEffectivePercent = [runtimePercent] { return runtimePercent; },
            .cpuSettings = {},
            .idleSeconds = {},
            .activeProcessorCount = [cpus] { return cpus; }};
}

} // namespace

namespace MIRVO_TEST_UNIT {

// The rules are tested through static functions of WhisperImpl and need no model. Tests of whole
// transcriptions build their own engine with `makeEngine` and run its coroutines with `await`, so
// no engine state passes from one test to the next.
class WhisperEngineTest : public QObject {
    Q_OBJECT

private:
    // Returns null after logging the reason if the engine cannot be created, so callers must check
    // the pointer before using it.
    std::shared_ptr<WhisperImpl> makeEngine(std::shared_ptr<const WhisperCppAPI> api = nullptr,
                                            WhisperResourceProviders resources = fixedCpus(MIRVO_TEST_INFERENCE_THREADS))
    {
        auto engine = WhisperImpl::create(whisperTestModel(), std::move(resources), {}, std::move(api));
        if (!engine)
            qWarning() << engine.error().description();
        return engine ? *engine : nullptr;
    }

    // Runs a coroutine to its end from a plain test function. `qWaitFor` keeps the event loop
    // turning meanwhile, so work that resumes on this thread can proceed. The value is moved out
    // of the shared result, which must not be read again.
    template <typename T>
    T await(QCoro::Task<T> task)
    {
        auto result = collect(std::move(task), this);
        // Ends the process on a timeout: a function that returns T has no value to give back here,
        // and the QVERIFY macros only return from void functions.
        if (!QTest::qWaitFor([&] { return result->done(); }, inferenceWaitMs))
            qFatal("a transcription did not finish");
        return std::move(*result->value);
    }

private Q_SLOTS:
    // The share is rounded to the nearest whole thread and then held between 1 and the processor
    // count: 150 % of 8 is 12 and becomes 8, while 0 % or a negative share becomes 1. With no
    // processors reported the lower bound still holds.
    void threadCount_data()
    {
        QTest::addColumn<qint64>("percent");
        QTest::addColumn<qint64>("cpus");
        QTest::addColumn<qint64>("threads");
        QTest::newRow("half of ten") << 50LL << 10LL << 5LL;
        QTest::newRow("nothing granted") << 0LL << 8LL << 1LL;
        QTest::newRow("negative") << -20LL << 8LL << 1LL;
        QTest::newRow("over the machine") << 150LL << 8LL << 8LL;
        // 50 % of 3 is 1.5, which gives 2.
        QTest::newRow("a half rounds up") << 50LL << 3LL << 2LL;
        // 35 % of 3 is 1.05, which gives 1, so the rule is rounding and not taking the ceiling.
        QTest::newRow("rounds down") << 35LL << 3LL << 1LL;
        QTest::newRow("no processors") << 25LL << 0LL << 1LL;
    }
    void threadCount()
    {
        QFETCH(qint64, percent);
        QFETCH(qint64, cpus);
        QFETCH(qint64, threads);
        QCOMPARE(WhisperImpl::threadCount(percent, cpus), threads);
    }

    // Each row divides a budget of 8 threads. The performance cores cap the budget before the
    // division: with 4 cores and 3 sessions, 4 / 3 gives 1, whereas capping afterwards would give
    // 8 / 3 = 2. The result does not drop below 1, as 8 threads over 16 sessions shows.
    void sessionThreads_data()
    {
        QTest::addColumn<int>("sessions");
        QTest::addColumn<std::optional<int>>("performanceCores");
        QTest::addColumn<qint64>("threads");
        QTest::newRow("one session, six performance cores") << 1 << std::optional<int>(6) << 6LL;
        QTest::newRow("three sessions, four performance cores") << 3 << std::optional<int>(4) << 1LL;
        QTest::newRow("three sessions, no split") << 3 << std::optional<int>() << 2LL;
        QTest::newRow("no sessions counts as one") << 0 << std::optional<int>() << 8LL;
        QTest::newRow("more sessions than threads") << 16 << std::optional<int>() << 1LL;
    }
    void sessionThreads()
    {
        QFETCH(int, sessions);
        QFETCH(std::optional<int>, performanceCores);
        QFETCH(qint64, threads);
        QCOMPARE(WhisperImpl::sessionThreads(8, sessions, performanceCores), threads);
    }

    // The threshold is in minutes and the idle time in seconds, so 5 minutes are reached at
    // exactly 300 and not at 299. An unknown idle time counts as in use, which picks the lower
    // ceiling.
    void resourceMode_data()
    {
        QTest::addColumn<double>("idleMinutes");
        QTest::addColumn<std::optional<double>>("idleSeconds");
        QTest::addColumn<bool>("away");
        QTest::newRow("no threshold is always away") << 0.0 << std::optional<double>(0) << true;
        QTest::newRow("just short of the threshold") << 5.0 << std::optional<double>(299) << false;
        QTest::newRow("threshold reached") << 5.0 << std::optional<double>(300) << true;
        QTest::newRow("idle time unknown") << 5.0 << std::optional<double>() << false;
    }
    void resourceMode()
    {
        QFETCH(double, idleMinutes);
        QFETCH(std::optional<double>, idleSeconds);
        QFETCH(bool, away);
        const WhisperCpuSettings settings{.idleMinutes = idleMinutes, .awayCpuCeiling = 75, .inUseCpuCeiling = 24.5};
        const WhisperThreadSelection selection = WhisperImpl::selectThreads(settings, idleSeconds, std::nullopt, 8);
        QCOMPARE(selection.away, away);
        QCOMPARE(selection.userPercent, away ? 75LL : 25LL); // 24.5 rounds away from zero
        // 75 % of 8 threads is 6; 24.5 % is first rounded to 25 %, which is 2.
        QCOMPARE(selection.threads, away ? 6LL : 2LL);

        // A percentage granted at run time replaces the owner's.
        QCOMPARE(WhisperImpl::selectThreads(settings, idleSeconds, 50, 8).threads, 4LL);
    }

    // Pausing on activity stores a zero in-use ceiling; a shard that runs after the resume (while the
    // last idle reading still says in use) runs within the away ceiling, never at 0 %.
    void zeroInUseCeilingIsNoBudget_data()
    {
        QTest::addColumn<std::optional<double>>("idleSeconds");
        QTest::newRow("stale reading from before the resume") << std::optional<double>(3);
        QTest::newRow("idle time unknown") << std::optional<double>();
        QTest::newRow("owner away") << std::optional<double>(600);
    }
    void zeroInUseCeilingIsNoBudget()
    {
        QFETCH(std::optional<double>, idleSeconds);
        // With 5 minutes as the threshold, a reading of 3 seconds or none would normally select
        // the in-use ceiling, here zero.
        const WhisperCpuSettings settings{.idleMinutes = 5, .awayCpuCeiling = 75, .inUseCpuCeiling = 0};
        const WhisperThreadSelection selection = WhisperImpl::selectThreads(settings, idleSeconds, std::nullopt, 8);
        // The selection reports itself as away even at 3 idle seconds, so the flag names the
        // ceiling that was applied and not the raw idle state. 75 % of 8 gives the 6 threads
        // below.
        QVERIFY(selection.away);
        QCOMPARE(selection.effectivePercent, 75LL);
        QCOMPARE(selection.threads, 6LL);
    }

    // The last extension is dropped, then a trailing `-q` with a number after it, then the encoder
    // suffix is added. So `ggml-large-v3-turbo-q5_0.bin` loses both `.bin` and `-q5_0`, while
    // `ggml-base.en.bin` keeps its inner dot. A `q` without a number or in upper case is part of
    // the name and stays.
    void encoderFolderName_data()
    {
        QTest::addColumn<QString>("weights");
        QTest::addColumn<QString>("folder");
        QTest::newRow("quantised") << u"ggml-large-v3-turbo-q5_0.bin"_s << u"ggml-large-v3-turbo-encoder.mlmodelc"_s;
        QTest::newRow("dotted name") << u"ggml-base.en.bin"_s << u"ggml-base.en-encoder.mlmodelc"_s;
        QTest::newRow("lone q") << u"model-q.bin"_s << u"model-q-encoder.mlmodelc"_s;
        QTest::newRow("q without a number") << u"model-qx.bin"_s << u"model-qx-encoder.mlmodelc"_s;
        QTest::newRow("capital Q") << u"model-Q5.bin"_s << u"model-Q5-encoder.mlmodelc"_s;
        QTest::newRow("no extension") << u"weights"_s << u"weights-encoder.mlmodelc"_s;
    }
    void encoderFolderName()
    {
        QFETCH(QString, weights);
        QFETCH(QString, folder);
        QCOMPARE(WhisperImpl::coremlEncoderDirectoryName(weights), folder);
    }

    // Core ML is chosen only if nothing speaks against it: no metal hint, support compiled in, and
    // the encoder folder present. A Core ML hint cannot make up for either of the last two; those
    // rows fall back to metal instead of failing.
    void encoderPath_data()
    {
        QTest::addColumn<std::optional<WhisperEncoderPreference>>("hint");
        QTest::addColumn<bool>("compiled");
        QTest::addColumn<bool>("present");
        QTest::addColumn<WhisperEncoderPath>("path");
        QTest::newRow("no hint, both there") << std::optional<WhisperEncoderPreference>() << true << true
                                             << WhisperEncoderPath::coreML;
        QTest::newRow("metal hint wins") << std::optional(WhisperEncoderPreference::metal) << true << true
                                         << WhisperEncoderPath::metal;
        QTest::newRow("build without Core ML") << std::optional(WhisperEncoderPreference::coreML) << false << true
                                               << WhisperEncoderPath::metal;
        QTest::newRow("no encoder folder") << std::optional(WhisperEncoderPreference::coreML) << true << false
                                           << WhisperEncoderPath::metal;
    }
    void encoderPath()
    {
        QFETCH(std::optional<WhisperEncoderPreference>, hint);
        QFETCH(bool, compiled);
        QFETCH(bool, present);
        QFETCH(WhisperEncoderPath, path);
        QCOMPARE(WhisperImpl::resolveEncoderPath(hint, compiled, present), path);
    }

    // The folder is looked up beside the weights by its derived name, here without the `-q5_0`.
    // The weights file itself is not created, since only its path matters.
    void encoderFolderMustBeAFolder()
    {
        QTemporaryDir dir;
        const QString weights = dir.filePath(u"ggml-x-q5_0.bin"_s);
        const QString encoder = dir.filePath(u"ggml-x-encoder.mlmodelc"_s);
        QFile plain(encoder);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(!WhisperImpl::coreMLEncoderPresent(weights));
        // The plain file has to go first, because a directory cannot be created under a name
        // already taken.
        QVERIFY(QFile::remove(encoder));
        QVERIFY(QDir().mkdir(encoder));
        QVERIFY(WhisperImpl::coreMLEncoderPresent(weights));
    }

    // A leading space starts a new word and other tokens extend the current one. Token times are
    // hundredths of a second, so 100 becomes 1.0. A word takes its start from its first token, its
    // end from the latest token end, and its probability from the mean: (0.9 + 0.7) / 2 = 0.8 for
    // the first word.
    void groupsTokensIntoWords()
    {
        // Ids from this one on are timestamps. If the `beg + 3` token were counted, its end of 900
        // would stretch the first word to 9 seconds and its 0.1 would lower the mean.
        const int beg = 50363;
        const QList<WhisperToken> tokens{
            {.id = 1, .text = u" Hel"_s, .p = 0.9f, .t0 = 100, .t1 = 120},
            {.id = beg + 3, .text = u"[_TT_3]"_s, .p = 0.1f, .t0 = 0, .t1 = 900}, // timestamp: ignored
            {.id = 2, .text = u"lo"_s, .p = 0.7f, .t0 = 120, .t1 = 150},
            {.id = 220, .text = u" "_s, .p = 0.2f, .t0 = 150, .t1 = 150}, // blank: ignored, ends nothing
            {.id = 3, .text = u" world"_s, .p = 0.8f, .t0 = 150, .t1 = 200},
            {.id = 4, .text = u"!"_s, .p = 0.6f, .t0 = -20, .t1 = 190},
        };
        const auto words = WhisperImpl::groupedWords(tokens, beg);
        QCOMPARE(words.size(), 2);
        QCOMPARE(words[0].word, u"Hello"_s);
        QCOMPARE(words[0].start, 1.0);
        QCOMPARE(words[0].end, 1.5);
        QVERIFY(std::abs(words[0].probability - 0.8) < 1e-6);
        // The exclamation mark has no leading space, so it joins the word before it. Its start of
        // -20 does not move the word's start either.
        QCOMPARE(words[1].word, u"world!"_s);
        QCOMPARE(words[1].start, 1.5);
        QCOMPARE(words[1].end, 2.0); // a later token never pulls the end back
        QVERIFY(std::abs(words[1].probability - 0.7) < 1e-6);
        QVERIFY(WhisperImpl::groupedWords({}, beg).isEmpty());
    }

    void readsSegmentsThroughTheTable()
    {
        // Segment texts and languages the library could not give: skipped or absent, never errors.
        WhisperCppAPI api;
        // Segment 0 is " a", segment 1 has no text and segment 2 is " b ", so one gap lies between
        // two usable segments.
        api.segmentText = [](whisper_state*, int i) -> const char* { return i == 1 ? nullptr : (i ? " b " : " a"); };
        // The negative start of segment 0 must come out as 0.0 seconds.
        api.segmentStart = [](whisper_state*, int i) -> std::int64_t { return i == 0 ? -50 : 200; };
        api.segmentEnd = [](whisper_state*, int i) -> std::int64_t { return 100 * (i + 1); };
        api.tokenCount = [](whisper_state*, int) { return 1; };
        api.tokenText = [](whisper_context*, whisper_state*, int, int) -> const char* { return nullptr; };
        api.tokenData = [](whisper_state*, int, int) {
            whisper_token_data data{};
            data.id = 7;
            data.p = 1;
            return data;
        };
        // The stub's token id 7 lies below this bound, so it counts as a text token and is dropped
        // for its missing text alone.
        api.tokenBeg = [](whisper_context*) { return 100; };
        // The null context and state are harmless here because the table entries that receive them
        // are stubs that ignore them.
        const auto segments = WhisperImpl::transcriptSegments(nullptr, nullptr, 3, api);
        QCOMPARE(segments.size(), 2);
        QCOMPARE(segments[0].text, u"a"_s);
        QCOMPARE(segments[0].startSeconds, 0.0);
        QCOMPARE(segments[0].endSeconds, 1.0);
        QCOMPARE(segments[1].text, u"b"_s);
        // The second result is the library's segment 2, whose end is 100 * 3 hundredths. An end of
        // 2.0 would mean that the skipped segment's times had been used.
        QCOMPARE(segments[1].endSeconds, 3.0);
        QVERIFY(segments[1].words.isEmpty()); // a token without text is no word
        QVERIFY(WhisperImpl::transcriptSegments(nullptr, nullptr, 0, api).isEmpty());

        api.fullDefaultParams = [] { return whisper_full_default_params(WHISPER_SAMPLING_GREEDY); };
        api.full = [](whisper_context*, whisper_state*, whisper_full_params, const float*, int) { return 0; };
        api.segmentCount = [](whisper_state*) { return 3; };
        // A negative id means that no language is known. `languageString` below would still answer
        // "en", so an absent result shows that the id is checked first.
        api.languageID = [](whisper_state*) { return -1; };
        api.languageString = [](int) -> const char* { return "en"; };
        // One second of silence at 16 kHz; the samples do not matter, as `full` is a stub that
        // reports success.
        const auto result = WhisperImpl::runWhisperFull(nullptr, nullptr, std::vector<float>(16000), std::nullopt, 1, true, api, {});
        QVERIFY(result);
        QCOMPARE(result->text, u"a b"_s);
        QCOMPARE(result->detectedLanguage, std::nullopt);
        QCOMPARE(result->language, std::nullopt);
    }

    // Two failures that callers can tell apart: a path with no file is a model that is not
    // installed, while a file that the library cannot load is a backend crash, reported as
    // retryable.
    void missingOrUnreadableWeights()
    {
        QTemporaryDir dir;
        auto missing = WhisperImpl::create(dir.filePath(u"absent.bin"_s));
        QVERIFY(!missing);
        QCOMPARE(missing.error().kind(), ModelError::Case::modelNotInstalled);

        const QString garbage = dir.filePath(u"garbage.bin"_s);
        QFile file(garbage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a model");
        file.close();
        auto unreadable = WhisperImpl::create(garbage);
        QVERIFY(!unreadable);
        QCOMPARE(unreadable.error().description(),
                 u"model backend crashed: whisper_init_from_file_with_params returned NULL (model file unreadable or "
                 "incompatible format)"_s);
        QVERIFY(unreadable.error().failureReason().isRetryable);
    }

    // The hint is trimmed before it reaches the library. One with nothing left is passed as no
    // language, which turns detection on, rather than as an empty string.
    void transcribesSpeech_data()
    {
        QTest::addColumn<std::optional<QString>>("hint");
        QTest::addColumn<std::optional<QByteArray>>("passed");
        QTest::newRow("no hint") << std::optional<QString>() << std::optional<QByteArray>();
        QTest::newRow("blank hint") << std::optional<QString>(u"  \n"_s) << std::optional<QByteArray>();
        QTest::newRow("padded hint") << std::optional<QString>(u" de "_s) << std::optional<QByteArray>("de");
    }
    void transcribesSpeech()
    {
        QFETCH(std::optional<QString>, hint);
        QFETCH(std::optional<QByteArray>, passed);
        auto recorder = std::make_shared<Recorder>();
        // Half of twice the suite's threads: the ceiling applies, and the inference runs on the suite's share.
        auto engine = makeEngine(recordingApi(recorder), fixedCpus(2 * MIRVO_TEST_INFERENCE_THREADS, 50));
        QVERIFY(engine);
        QCOMPARE(engine->resolvedEncoderPath(), WhisperEncoderPath::metal); // this build has no Core ML

        auto result = await(engine->transcribe(recordedSpeech(4), hint, 1));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));

        const auto calls = recorder->snapshot();
        QCOMPARE(calls.size(), size_t(1));
        // 50 % of twice the suite's threads is the suite's own number; one session then gets all
        // of it, up to the performance cores of the machine running the test.
        QCOMPARE(calls[0].threads, int(WhisperImpl::sessionThreads(MIRVO_TEST_INFERENCE_THREADS, 1, WhisperImpl::performanceCoreCount())));
        QCOMPARE(calls[0].language, passed);
        QVERIFY(calls[0].tokenTimestamps);
        QVERIFY(!calls[0].printsAnything);
        QVERIFY(!calls[0].translate);
        QVERIFY(!calls[0].abortCallbackSet); // nothing can cancel this call

        // Without a hint the library detects a language (random weights pick any); a hint is reported as
        // the language whatever the library makes of it.
        QVERIFY(result->detectedLanguage && !result->detectedLanguage->isEmpty());
        QCOMPARE(result->language, passed ? std::optional<QString>(u"de"_s) : result->detectedLanguage);
        QVERIFY(!result->segments.isEmpty());
        QStringList texts;
        for (const auto& segment : result->segments) {
            QVERIFY(segment.startSeconds >= 0);
            QVERIFY(segment.endSeconds >= 0);
            QCOMPARE(segment.text, segment.text.trimmed());
            for (const auto& word : segment.words) {
                QVERIFY(!word.word.isEmpty());
                QVERIFY(word.end >= word.start);
            }
            texts << segment.text;
        }
        QVERIFY(!result->text.isEmpty());
        QCOMPARE(result->text, result->text.trimmed());
        // Segment texts are trimmed, so the spaces between them are lost. Removing the spaces on
        // both sides compares the remaining characters and their order.
        QCOMPARE(QString(result->text).remove(u' '), texts.join(QString()).remove(u' '));
    }

    // The work line the benchmark compares with the tool's: only where the engine's debug output is read
    // (no callback otherwise), whisper.cpp's counts for the shard, and the same transcript as without it.
    void countsTheWorkWhereItsLineIsRead()
    {
        // An empty rule string clears the rules set below. The guard comes first so that a failed
        // check, which returns early, does not leave them in force for later tests.
        const auto restoreRules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        QLoggingCategory::setFilterRules(u"computer.mirvo.WhisperImpl.debug=false"_s);
        auto plainRecorder = std::make_shared<Recorder>();
        auto plain = makeEngine(recordingApi(plainRecorder));
        QVERIFY(plain);
        // The language is given in both runs, so the two transcripts do not depend on detection.
        auto uncounted = await(plain->transcribe(recordedSpeech(4), u"en"_s, 1));
        QVERIFY(uncounted);
        QVERIFY(!plainRecorder->snapshot().at(0).countsWork);

        // The message handler is a plain function pointer, so its lambda cannot capture a local
        // variable; a static can be used without capture. It keeps its content between calls and
        // is therefore cleared.
        static QStringList lines;
        lines.clear();
        QLoggingCategory::setFilterRules(u"computer.mirvo.WhisperImpl.debug=true"_s);
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.startsWith(u"whisper_full_work "_s))
                lines.append(text);
        });
        // Declared after the rules guard and so destroyed before it. Until then messages other
        // than the work line are swallowed, including warnings from `makeEngine`.
        const auto restoreHandler = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        auto recorder = std::make_shared<Recorder>();
        auto engine = makeEngine(recordingApi(recorder));
        QVERIFY(engine);
        auto counted = await(engine->transcribe(recordedSpeech(4), u"en"_s, 1));
        QVERIFY(counted);
        QVERIFY(recorder->snapshot().at(0).countsWork);
        QCOMPARE(counted->text, uncounted->text);

        QCOMPARE(lines.size(), 1);
        // The line is a name followed by `key=value` fields: `mid(1)` drops the name, and
        // `encodes=1` is stored as 1 under `encodes`. A missing or non-numeric field reads as 0.
        QMap<QString, int> figures;
        for (const QString& field : lines[0].split(u' ').mid(1))
            figures.insert(field.section(u'=', 0, 0), field.section(u'=', 1).toInt());
        QCOMPARE(figures.value(u"segments"_s), int(counted->segments.size()));
        int words = 0;
        for (const auto& segment : counted->segments)
            words += int(segment.words.size());
        // A word is a token or more; the count includes the special ones.
        QVERIFY2(figures.value(u"tokens"_s) >= words && words > 0, qPrintable(lines[0]));
        // Four seconds are one window, decoded at up to six temperatures (0, 0.2 .. 1.0), each pass's
        // tokens sampled by one decoder at the first and by up to five after.
        QCOMPARE(figures.value(u"encodes"_s), 1);
        QVERIFY2(figures.value(u"passes"_s) >= 1 && figures.value(u"passes"_s) <= 6, qPrintable(lines[0]));
        // Each pass samples at least one token, so fewer samples than passes would mean that the
        // two counts do not cover the same work.
        QVERIFY2(figures.value(u"sampled"_s) >= figures.value(u"passes"_s), qPrintable(lines[0]));
    }

    // The vector exists but holds no samples. A null pointer is a different case with its own
    // message, covered in `runsAsModelImplementation`.
    void refusesEmptyInput()
    {
        auto engine = makeEngine();
        QVERIFY(engine);
        auto result = await(engine->transcribe(std::make_shared<const std::vector<float>>(), std::nullopt, 1));
        QVERIFY(!result);
        QCOMPARE(result.error().description(), u"invalid model input: empty PCM input"_s);
    }

    // The model is loaded for real and only the inference answer is forced, so the error takes the
    // engine's normal path from status to failure reason.
    void inferenceFailureStatus()
    {
        auto recorder = std::make_shared<Recorder>();
        recorder->forcedStatus = -3;
        auto engine = makeEngine(recordingApi(recorder));
        QVERIFY(engine);
        auto result = await(engine->transcribe(recordedSpeech(1), std::nullopt, 1));
        QVERIFY(!result);
        QCOMPARE(result.error().description(), u"model backend crashed: whisper_full returned non-zero status -3"_s);
        const auto reason = result.error().failureReason();
        QVERIFY(reason);
        QCOMPARE(reason->code, u"handler_error"_s);
        QVERIFY(reason->isRetryable);
        // The status survives as a number in the underlying error, so code can read it without
        // parsing the message.
        const auto* error = result.error().as<ModelError>();
        QVERIFY(error && error->underlying());
        QCOMPARE(error->underlying()->as<WhisperBackendError>()->status(), std::optional<int>(-3));
    }

    // Shows that a stop reaches an inference already under way. The gate is declared first because
    // the recorder keeps only a raw pointer to it; it must outlive the calls that pass through.
    void cancellationAbortsARunningInference()
    {
        Gate gate;
        auto recorder = std::make_shared<Recorder>();
        recorder->gate = &gate;
        auto engine = makeEngine(recordingApi(recorder));
        QVERIFY(engine);

        std::stop_source stop;
        auto pending = collect(engine->transcribe(recordedSpeech(30), std::nullopt, 1, stop.get_token()), this);
        // The stop must wait until the call has arrived at the gate. If it came earlier, the
        // engine could give up before calling the library, which is the case of the next test, and
        // `calls[0]` would not exist.
        QTRY_COMPARE(gate.entered(), 1);
        // The library is now inside whisper_full; a stop must end it early rather than after 30 s of audio.
        stop.request_stop();
        gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(pending->done(), inferenceWaitMs);
        QVERIFY(!*pending->value);
        QVERIFY(pending->value->error().as<TranscriptionCancelled>());
        const auto calls = recorder->snapshot();
        QVERIFY(calls[0].abortCallbackSet);
        // The status tells an inference cut short from one that finished and had its result thrown
        // away; the error above would look the same in both cases.
        QVERIFY2(calls[0].status != 0, "whisper_full ran to its end despite the stop");

        // The context is sound afterwards.
        recorder->gate = nullptr;
        // A full run on the same engine must succeed, so an aborted call may not leave a stop or a
        // half-finished state behind. The gate was cleared only after the first call had ended, as
        // the stub reads it without a lock.
        auto again = await(engine->transcribe(recordedSpeech(2), u"en"_s, 1));
        QVERIFY(again);
    }

    // A call that was started and aborted at once would still leave a record, so the empty list
    // shows that the stop was checked before the library was entered.
    void cancelledBeforeStartingNeverReachesTheLibrary()
    {
        auto recorder = std::make_shared<Recorder>();
        auto engine = makeEngine(recordingApi(recorder));
        QVERIFY(engine);
        std::stop_source stop;
        stop.request_stop();
        auto result = await(engine->transcribe(recordedSpeech(2), std::nullopt, 1, stop.get_token()));
        QVERIFY(!result && result.error().as<TranscriptionCancelled>());
        QVERIFY(recorder->snapshot().empty());
    }

    // The generic entry point checks the kind of input, then the sample rate and the samples. Each
    // bad input differs from a valid one in one respect, so each message can be tied to its own
    // check.
    void runsAsModelImplementation()
    {
        auto engine = makeEngine();
        QVERIFY(engine);
        QCOMPARE(engine->displayName(), QString(whisperBackendIdentifier));

        auto wrongKind = await(engine->run(ModelInput::embeddingBatch({u"x"_s})));
        QCOMPARE(wrongKind.error().description(), u"invalid model input: WhisperImpl requires .audio input"_s);
        // Audio at another rate is refused and not resampled, so callers must convert to 16 kHz
        // first.
        auto wrongRate = await(engine->run(ModelInput::audio(recordedSpeech(1), 44100)));
        QCOMPARE(wrongRate.error().description(),
                 u"invalid model input: WhisperImpl requires 16 kHz input, got 44100"_s);
        auto noFloats = await(engine->run(ModelInput::audio(nullptr, 16000)));
        QCOMPARE(noFloats.error().description(), u"invalid model input: PCM buffer has no float channel data"_s);

        auto output = await(engine->run(ModelInput::audio(recordedSpeech(2), 16000)));
        QVERIFY(output);
        QVERIFY(output->asTranscript());
        QVERIFY(!output->asTranscript()->segments.isEmpty());
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(WhisperEngineTest)
#include "tst_whisperengine.moc"
