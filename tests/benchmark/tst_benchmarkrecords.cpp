// The benchmark's value records and pure rules: configurations and their payloads and fingerprint
// parts, results and their JSON, targets' slot choice, preconditions, the fingerprint, scoring,
// previews, result bodies, the clip's duration and the probe's summary.

#include "FakeHandler.h"
#include "TestAudio.h"
#include "TestEnvironment.h"

#include "benchmark/BenchmarkNetworkProbe.h"
#include "benchmark/BenchmarkRunner.h"
#include "benchmark/BenchmarkScoring.h"
#include "platform/HardwareInfo.h"
#include "platform/IdleTime.h"
#include "platform/PowerSource.h"
#include "TestMain.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QLoggingCategory>
#include <QTest>
#include <QtEndian>

using namespace mirvo;
using namespace mirvo::benchmark;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using workerapi::AnyJSONValue;

namespace MIRVO_TEST_UNIT {

using Config = BenchmarkConfiguration;
using Kind = BenchmarkConfiguration::Kind;
using EncoderPath = BenchmarkConfiguration::WhisperEncoderPath;
using OptDouble = std::optional<double>;
using OptString = std::optional<QString>;

QJsonObject object(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A PCM WAV header with the given rate and block size, followed by `dataBytes` of silence; the data
// chunk may claim more than it holds.
QByteArray wav(quint32 rate, quint16 blockAlign, quint32 dataBytes, quint32 claimedDataBytes)
{
    QByteArray out("RIFF\0\0\0\0WAVEfmt ", 16);
    auto put32 = [&out](quint32 v) { char b[4]; qToLittleEndian(v, b); out.append(b, 4); };
    auto put16 = [&out](quint16 v) { char b[2]; qToLittleEndian(v, b); out.append(b, 2); };
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * blockAlign);
    put16(blockAlign);
    put16(16);
    out.append("LIST", 4); // an extra chunk to walk past
    put32(3);
    out.append("abc\0", 4);
    out.append("data", 4);
    put32(claimedDataBytes);
    out.append(QByteArray(dataBytes, '\0'));
    return out;
}

BenchmarkResult result(double audio, double wall, std::optional<QString> error = std::nullopt)
{
    BenchmarkResult r;
    r.modelIdentifier = {u"whisper-cpp"_s, u"whisper-large-v3-turbo-q4"_s, u"1"_s};
    r.implName = u"whisper.cpp"_s;
    r.audioSeconds = audio;
    r.wallTimeSeconds = wall;
    r.measuredAt = QDateTime(QDate(2026, 3, 1), QTime(9, 15, 2, 417), QTimeZone::UTC);
    r.error = std::move(error);
    return r;
}

} // namespace

namespace MIRVO_TEST_UNIT {

class BenchmarkRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The test machines are not in the hardware table; that is expected here, not worth a line each.
        QLoggingCategory::setFilterRules(u"computer.mirvo.HardwareModelIdentifier=false\ncomputer.mirvo.ChipTier=false"_s);
    }

    void configurationClampsConcurrency_data()
    {
        QTest::addColumn<qint64>("given");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("0") << qint64(0) << qint64(1);
        QTest::newRow("-3") << qint64(-3) << qint64(1);
        QTest::newRow("5") << qint64(5) << qint64(5);
    }
    void configurationClampsConcurrency()
    {
        QFETCH(qint64, given);
        QFETCH(qint64, stored);
        QCOMPARE(Config(Kind::parakeetConcurrencySweep, given, std::nullopt, std::nullopt).concurrency(), stored);
    }

    void configurationForms_data()
    {
        QTest::addColumn<Config>("config");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("json");
        QTest::newRow("single stream")
            << Config::singleStream << u"single_stream,concurrency=1"_s
            << uR"({"concurrency":1,"kind":"single_stream"})"_s << uR"({"concurrency":1,"kind":"single_stream"})"_s;
        QTest::newRow("whisper pool")
            << Config(Kind::whisperPoolSweep, 1, 2, EncoderPath::metal)
            << u"whisper_pool_sweep,concurrency=1,whisper_pool_capacity=2,whisper_encoder_path=metal"_s
            << uR"({"concurrency":1,"kind":"whisper_pool_sweep","whisper_encoder_path":"metal","whisper_pool_capacity":2})"_s
            << uR"({"concurrency":1,"kind":"whisper_pool_sweep","whisperEncoderPath":"metal","whisperPoolCapacity":2})"_s;
        QTest::newRow("parakeet sweep")
            << Config(Kind::parakeetConcurrencySweep, 3, std::nullopt, std::nullopt)
            << u"parakeet_concurrency_sweep,concurrency=3"_s
            << uR"({"concurrency":3,"kind":"parakeet_concurrency_sweep"})"_s
            << uR"({"concurrency":3,"kind":"parakeet_concurrency_sweep"})"_s;
        QTest::newRow("encoder path only")
            << Config(Kind::whisperPoolSweep, 2, std::nullopt, EncoderPath::coreML)
            << u"whisper_pool_sweep,concurrency=2,whisper_encoder_path=coreml"_s
            << uR"({"concurrency":2,"kind":"whisper_pool_sweep","whisper_encoder_path":"coreml"})"_s
            << uR"({"concurrency":2,"kind":"whisper_pool_sweep","whisperEncoderPath":"coreml"})"_s;
    }
    void configurationForms()
    {
        QFETCH(Config, config);
        QFETCH(QString, fingerprint);
        QFETCH(QString, payload);
        QFETCH(QString, json);
        QCOMPARE(config.fingerprintComponent(), fingerprint);
        QCOMPARE(AnyJSONValue::object(config.payload()).compactDescription(), payload);
        QCOMPARE(QString::fromUtf8(QJsonDocument(config.toJson()).toJson(QJsonDocument::Compact)), json);
        QCOMPARE(Config::fromJson(config.toJson()).value(), config);
    }

    void configurationDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<qint64>("concurrency");
        QTest::addColumn<std::optional<qint64>>("pool");
        const std::optional<qint64> none;
        QTest::newRow("concurrency 0 kept") << QByteArray(R"({"kind":"single_stream","concurrency":0})") << true
                                            << qint64(0) << none;
        QTest::newRow("snake_case pool ignored")
            << QByteArray(R"({"kind":"single_stream","concurrency":1,"whisper_pool_capacity":2})") << true << qint64(1)
            << none;
        QTest::newRow("null pool and path")
            << QByteArray(R"({"kind":"whisper_pool_sweep","concurrency":1,"whisperPoolCapacity":null,"whisperEncoderPath":null})")
            << true << qint64(1) << none;
        QTest::newRow("pool") << QByteArray(R"({"kind":"whisper_pool_sweep","concurrency":2,"whisperPoolCapacity":4})")
                              << true << qint64(2) << std::optional<qint64>(4);
        QTest::newRow("dashed kind") << QByteArray(R"({"kind":"single-stream","concurrency":1})") << false << qint64(0)
                                     << none;
        QTest::newRow("no kind") << QByteArray(R"({"concurrency":1})") << false << qint64(0) << none;
        QTest::newRow("no concurrency") << QByteArray(R"({"kind":"single_stream"})") << false << qint64(0) << none;
        QTest::newRow("concurrency text") << QByteArray(R"({"kind":"single_stream","concurrency":"1"})") << false
                                          << qint64(0) << none;
        QTest::newRow("unknown encoder path")
            << QByteArray(R"({"kind":"single_stream","concurrency":1,"whisperEncoderPath":"cuda"})") << false
            << qint64(0) << none;
    }
    void configurationDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(qint64, concurrency);
        QFETCH(std::optional<qint64>, pool);
        const auto decoded = Config::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(decoded.has_value(), decodes);
        if (decoded) {
            QCOMPARE(decoded->concurrency(), concurrency);
            QCOMPARE(decoded->whisperPoolCapacity(), pool);
        }
    }

    void equalityCoversOptionalPresence()
    {
        const BenchmarkClip clip{u"c"_s, ModelCategory::transcription, u"/a.wav"_s, std::nullopt, std::nullopt};
        BenchmarkClip timed = clip;
        timed.durationSeconds = 3.0;
        QVERIFY(clip != timed);
        QVERIFY(qHash(clip) != qHash(timed));
        const Config plain(Kind::whisperPoolSweep, 1, 2, std::nullopt);
        const Config withPath(Kind::whisperPoolSweep, 1, 2, EncoderPath::automatic);
        QVERIFY(plain != withPath);
        QVERIFY(qHash(plain) != qHash(withPath));
        QCOMPARE(qHash(Config(Kind::whisperPoolSweep, 1, 2, std::nullopt)), qHash(plain));
    }

    void realtimeFactor_data()
    {
        QTest::addColumn<double>("audio");
        QTest::addColumn<double>("wall");
        QTest::addColumn<OptString>("error");
        QTest::addColumn<OptDouble>("factor");
        QTest::newRow("4x") << 10.0 << 2.5 << OptString() << OptDouble(4.0);
        QTest::newRow("no wall time") << 10.0 << 0.0 << OptString() << OptDouble();
        QTest::newRow("no audio") << 0.0 << 2.0 << OptString() << OptDouble();
        QTest::newRow("NaN audio") << qQNaN() << 2.0 << OptString() << OptDouble();
        QTest::newRow("failed run") << 10.0 << 2.5 << OptString(u"boom"_s) << OptDouble();
    }
    void realtimeFactor()
    {
        QFETCH(double, audio);
        QFETCH(double, wall);
        QFETCH(OptString, error);
        QFETCH(OptDouble, factor);
        QCOMPARE(result(audio, wall, error).realtimeFactor(), factor);
    }

    void resultJsonRoundTrip()
    {
        const BenchmarkResult bare = result(10, 2);
        const QJsonObject json = bare.toJson();
        for (const char* key : {"baselineMemoryMB", "memoryDeltaMB", "loadSeconds", "swapSeconds", "transcriptPreview", "error"})
            QVERIFY2(!json.contains(QLatin1StringView(key)), key);
        QCOMPARE(json.size(), 8);
        QCOMPARE(BenchmarkResult::fromJson(json).value(), bare);

        BenchmarkResult full = result(10, 2, u"boom"_s);
        full.configuration = Config(Kind::whisperPoolSweep, 1, 2, EncoderPath::metal);
        full.baselineMemoryMB = 100;
        full.memoryDeltaMB = 5;
        full.loadSeconds = 1.5;
        full.swapSeconds = 0.25;
        full.transcriptPreview = u"hi"_s;
        QCOMPARE(BenchmarkResult::fromJson(full.toJson()).value(), full);

        QJsonObject missing = json;
        missing.remove(u"quality"_s);
        QVERIFY(!BenchmarkResult::fromJson(missing));
        QJsonObject badConfig = json;
        badConfig[u"configuration"_s] = object(R"({"kind":"single-stream","concurrency":1})");
        QVERIFY(!BenchmarkResult::fromJson(badConfig));
    }

    void targetChoosesInstanceBySlot_data()
    {
        QTest::addColumn<int>("instances");
        QTest::addColumn<qint64>("slot");
        QTest::addColumn<int>("chosen");
        QTest::newRow("one, slot 0") << 1 << qint64(0) << 0;
        QTest::newRow("one, slot 5") << 1 << qint64(5) << 0;
        QTest::newRow("two, slot 0") << 2 << qint64(0) << 0;
        QTest::newRow("two, slot 1") << 2 << qint64(1) << 1;
        QTest::newRow("two, slot 2") << 2 << qint64(2) << 1;
        QTest::newRow("two, slot -1") << 2 << qint64(-1) << 0;
    }
    void targetChoosesInstanceBySlot()
    {
        QFETCH(int, instances);
        QFETCH(qint64, slot);
        QFETCH(int, chosen);
        std::vector<std::shared_ptr<FakeHandler>> handlers;
        std::vector<std::shared_ptr<ModelHandler>> erased;
        for (int i = 0; i < instances; ++i) {
            handlers.push_back(std::make_shared<FakeHandler>());
            erased.push_back(handlers.back());
        }
        const auto target = BenchmarkTarget::make(erased, Config::singleStream);
        QVERIFY(target);
        const BenchmarkTarget copy = *target; // copies share the instances
        const ClaimedJob job(u"j"_s, std::nullopt, ModelCategory::transcription, copy.identifier(), u"/x.wav"_s,
                             std::nullopt, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt);
        QVERIFY(QCoro::waitFor(copy.handle(job, {}, slot)).has_value());
        for (int i = 0; i < instances; ++i)
            QCOMPARE(handlers[size_t(i)]->calls.load(), i == chosen ? 1 : 0);
        QCOMPARE(copy.parallelHandlerCount(), qint64(instances));
    }

    void targetReadsIdentityFromFirstHandler()
    {
        auto first = std::make_shared<FakeHandler>(u"a"_s, u"7"_s);
        auto second = std::make_shared<FakeHandler>(u"b"_s, std::nullopt);
        const auto target = BenchmarkTarget::make({first, second}, Config::singleStream, 2.5, 0.5);
        QVERIFY(target);
        first->version = u"8"_s; // later changes are not seen
        QCOMPARE(target->installedVersion(), OptString(u"7"_s));
        QCOMPARE(target->implName(), u"fake-impl"_s);
        QCOMPARE(target->loadSeconds(), OptDouble(2.5));
        QVERIFY(!BenchmarkTarget::make({}, Config::singleStream));
    }

    void preconditions_data()
    {
        QTest::addColumn<PowerSupply>("power");
        QTest::addColumn<OptDouble>("idle");
        QTest::addColumn<ThermalState>("thermal");
        QTest::addColumn<bool>("eligible");
        QTest::addColumn<QString>("payload");
        QTest::newRow("all met") << PowerSupply::mains << OptDouble(300) << ThermalState::Nominal << true
                                 << uR"({"ac_power":true,"idle":true,"thermal_state":"nominal"})"_s;
        QTest::newRow("exactly 60 s idle") << PowerSupply::mains << OptDouble(60) << ThermalState::Nominal << true
                                           << uR"({"ac_power":true,"idle":true,"thermal_state":"nominal"})"_s;
        QTest::newRow("no thermal sensor") << PowerSupply::mains << OptDouble(60) << ThermalState::Unknown << true
                                           << uR"({"ac_power":true,"idle":true,"thermal_state":"unknown"})"_s;
        QTest::newRow("59 s idle") << PowerSupply::mains << OptDouble(59.9) << ThermalState::Nominal << false
                                   << uR"({"ac_power":true,"idle":false,"thermal_state":"nominal"})"_s;
        QTest::newRow("idle unknown") << PowerSupply::mains << OptDouble() << ThermalState::Nominal << false
                                      << uR"({"ac_power":true,"idle":false,"thermal_state":"nominal"})"_s;
        QTest::newRow("battery") << PowerSupply::battery << OptDouble(600) << ThermalState::Nominal << false
                                 << uR"({"ac_power":false,"idle":true,"thermal_state":"nominal"})"_s;
        QTest::newRow("power unknown") << PowerSupply::unknown << OptDouble(600) << ThermalState::Nominal << false
                                       << uR"({"ac_power":false,"idle":true,"thermal_state":"nominal"})"_s;
        QTest::newRow("fair") << PowerSupply::mains << OptDouble(600) << ThermalState::Fair << false
                              << uR"({"ac_power":true,"idle":true,"thermal_state":"fair"})"_s;
        QTest::newRow("critical") << PowerSupply::mains << OptDouble(600) << ThermalState::Critical << false
                                  << uR"({"ac_power":true,"idle":true,"thermal_state":"critical"})"_s;
    }
    void preconditions()
    {
        QFETCH(PowerSupply, power);
        QFETCH(OptDouble, idle);
        QFETCH(ThermalState, thermal);
        QFETCH(bool, eligible);
        QFETCH(QString, payload);
        FakePowerSource powerSource(power);
        FakeIdleTimeSource idleSource(idle);
        FakeThermalStateReader thermalReader;
        thermalReader.state = thermal;
        const auto sampled = BenchmarkRunner::preconditionsFrom(powerSource, idleSource, thermalReader);
        QCOMPARE(sampled.isEligible(), eligible);
        QCOMPARE(AnyJSONValue::object(sampled.payload()).compactDescription(), payload);
    }

    void fingerprint()
    {
        FakeHardwareInfo hardware;
        hardware.model = u"ThinkPad X1"_s;
        hardware.brand = u"Intel(R) Core(TM) i7"_s;
        auto whisper = std::make_shared<FakeHandler>(u"w"_s, u"1"_s,
                                                     ModelIdentifier{u"whisper-cpp"_s, u"large"_s, u"1"_s});
        auto parakeet = std::make_shared<FakeHandler>(u"p"_s, std::nullopt,
                                                      ModelIdentifier{u"parakeet-tdt"_s, u"v3"_s, u"2"_s});
        const QList<BenchmarkTarget> targets{
            BenchmarkTarget(whisper, Config(Kind::whisperPoolSweep, 1, 2, EncoderPath::automatic)),
            *BenchmarkTarget::make({parakeet, parakeet}, Config(Kind::parakeetConcurrencySweep, 2, std::nullopt,
                                                                std::nullopt))};
        const QString expected =
            u"worker=w-1;chip=ThinkPad X1:Intel(R) Core(TM) i7;"
            "models=parakeet-tdt:v3:2:unknown:handlers=2:parakeet_concurrency_sweep,concurrency=2|"
            "whisper-cpp:large:1:1:handlers=1:whisper_pool_sweep,concurrency=1,whisper_pool_capacity=2,"
            "whisper_encoder_path=automatic;network_probe=v1:bytes=1048576:streams=1,4"_s;
        QCOMPARE(BenchmarkRunner::fingerprint(targets, u"w-1"_s, 1048576, &hardware), expected);
        const QList<BenchmarkTarget> reordered{targets[1], targets[0]};
        QCOMPARE(BenchmarkRunner::fingerprint(reordered, u"w-1"_s, 1048576, &hardware), expected);

        whisper->version = u"2"_s; // a new installed version is a new target
        const QList<BenchmarkTarget> upgraded{BenchmarkTarget(whisper, targets[0].configuration()), targets[1]};
        QVERIFY(BenchmarkRunner::fingerprint(upgraded, u"w-1"_s, 1048576, &hardware) != expected);

        hardware.brand.clear();
        QCOMPARE(BenchmarkRunner::fingerprint({}, u"w"_s, std::nullopt, &hardware),
                 u"worker=w;chip=ThinkPad X1:unknown;models="_s);
    }

    void wordOverlap_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<double>("score");
        QTest::newRow("case and punctuation") << u"The quick brown fox"_s << u"the QUICK, brown... dog!"_s << 0.75;
        QTest::newRow("repeated reference words") << u"a a b"_s << u"a"_s << 2.0 / 3.0;
        QTest::newRow("punctuation-only reference") << u"?!... --"_s << u"anything"_s << 1.0;
        QTest::newRow("empty candidate") << u"some words"_s << QString() << 0.0;
        QTest::newRow("punctuation-only candidate") << u"some words"_s << u"!?"_s << 0.0;
        QTest::newRow("apostrophes split") << u"don't"_s << u"don t"_s << 1.0;
        QTest::newRow("numbers and accents") << u"Café 42"_s << u"CAFÉ 42"_s << 1.0;
        QTest::newRow("letters beyond the BMP") << u"𝒜𝒷 x"_s << u"𝒜𝒷"_s << 0.5;
    }
    void wordOverlap()
    {
        QFETCH(QString, reference);
        QFETCH(QString, candidate);
        QFETCH(double, score);
        QCOMPARE(BenchmarkScoring::wordOverlapScore(reference, candidate), score);
    }

    void quality_data()
    {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QByteArray>("reference"); // empty: no reference file
        QTest::addColumn<double>("score");
        QTest::newRow("against the reference") << u"hello there world"_s << QByteArray("Hello, world. Bye.") << 2.0 / 3;
        QTest::newRow("no reference, blank") << u"  \n\t "_s << QByteArray() << 0.0;
        QTest::newRow("no reference, one word") << u"word"_s << QByteArray() << 1.0;
        QTest::newRow("reference not UTF-8") << u"word"_s << QByteArray("\xff\xfe\x80") << 1.0;
    }
    void quality()
    {
        QFETCH(QString, transcript);
        QFETCH(QByteArray, reference);
        QFETCH(double, score);
        QTemporaryDir dir;
        const OptString path = reference.isEmpty() ? OptString(dir.filePath(u"missing.txt"_s))
                                                   : OptString(writeFile(dir, u"ref.txt"_s, reference));
        const auto output = ModelOutput::transcript(TranscriptResult{transcript, std::nullopt, std::nullopt, {}});
        QCOMPARE(BenchmarkScoring::quality(output, path), score);
    }

    void otherOutputsScoreNothing()
    {
        for (const ModelOutput& output : {ModelOutput::image("png", ImageFormat::png),
                                          ModelOutput::embeddings({{1.0f, 2.0f}})}) {
            QCOMPARE(BenchmarkScoring::quality(output, std::nullopt), 0.0);
            QCOMPARE(BenchmarkScoring::transcriptPreview(output), OptString());
        }
    }

    void preview_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptString>("preview");
        const QString word = u"abcdef \n"_s;
        QTest::newRow("collapses white space") << u"  a \n\n b\t c  "_s << OptString(u"a b c"_s);
        QTest::newRow("blank") << u" \n "_s << OptString();
        // 504 characters; the cut falls inside a word, after the line breaks have been collapsed.
        QTest::newRow("500 characters") << word.repeated(63) << OptString(u"abcdef "_s.repeated(23).left(160));
        // 159 letters then emoji: the cut keeps the 160th grapheme whole.
        QTest::newRow("surrogate pair at the cut") << u"x"_s.repeated(159) + u"😀😀"_s
                                                   << OptString(u"x"_s.repeated(159) + u"😀"_s);
        QTest::newRow("combining mark at the cut") << u"x"_s.repeated(159) + u"e\u0301e\u0301"_s
                                                   << OptString(u"x"_s.repeated(159) + u"e\u0301"_s);
        QTest::newRow("exactly 160") << u"y"_s.repeated(160) << OptString(u"y"_s.repeated(160));
    }
    void preview()
    {
        QFETCH(QString, text);
        QFETCH(OptString, preview);
        const auto output = ModelOutput::transcript(TranscriptResult{text, std::nullopt, std::nullopt, {}});
        QCOMPARE(BenchmarkScoring::transcriptPreview(output), preview);
    }

    void resultBody()
    {
        BenchmarkResult failed = result(10, 3.2, u"model timed out"_s);
        failed.peakMemoryMB = 0;
        const auto failedBody = BenchmarkScoring::body(failed);
        QCOMPARE(failedBody.elapsedSeconds, OptDouble());
        QCOMPARE(failedBody.realtimeFactor, OptDouble());
        QCOMPARE(failedBody.memoryRSSMB, OptDouble());
        QCOMPARE(failedBody.error, OptString(u"model timed out"_s));
        QCOMPARE(failedBody.wordCount, std::optional<qint64>());
        QCOMPARE(AnyJSONValue::object(*failedBody.config).compactDescription(),
                 uR"({"concurrency":1,"kind":"single_stream","phase":"phase0"})"_s);

        BenchmarkResult ok = result(10, 2);
        ok.configuration = Config(Kind::whisperPoolSweep, 1, 2, EncoderPath::metal);
        ok.peakMemoryMB = 512.5;
        ok.baselineMemoryMB = 500;
        ok.memoryDeltaMB = 12.5;
        ok.loadSeconds = 1.25;
        ok.swapSeconds = 0.5;
        ok.transcriptPreview = u"three little words"_s;
        const auto body = BenchmarkScoring::body(ok);
        QCOMPARE(body.model, u"whisper-large-v3-turbo-q4"_s);
        QCOMPARE(body.backend, u"whisper-cpp"_s);
        QCOMPARE(body.language, u"en"_s);
        QCOMPARE(body.elapsedSeconds, OptDouble(2));
        QCOMPARE(body.realtimeFactor, OptDouble(5.0));
        QCOMPARE(body.memoryRSSMB, OptDouble(512.5));
        QCOMPARE(body.timeToFirstTokenSeconds, OptDouble());
        QCOMPARE(body.wordCount, std::optional<qint64>(3));
        QCOMPARE(AnyJSONValue::object(*body.config).compactDescription(),
                 uR"({"baseline_rss_mb":500,"concurrency":1,"kind":"whisper_pool_sweep","load_seconds":1.25,)"
                 uR"("phase":"phase0","ram_delta_mb":12.5,"swap_seconds":0.5,"whisper_encoder_path":"metal",)"
                 uR"("whisper_pool_capacity":2})"_s);
    }

    void audioDuration_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<OptDouble>("seconds");
        QTest::newRow("half a second") << wav(16000, 2, 16000, 16000) << OptDouble(0.5);
        QTest::newRow("claims more than it holds") << wav(8000, 2, 8000, 0xFFFFFFFF) << OptDouble(0.5);
        QTest::newRow("sample rate 0") << wav(0, 2, 16000, 16000) << OptDouble();
        QTest::newRow("no samples") << wav(16000, 2, 0, 0) << OptDouble();
        QTest::newRow("not a WAV") << QByteArray("ID3\x03 not audio at all") << OptDouble();
        QTest::newRow("cut inside the header") << wav(16000, 2, 0, 0).left(30) << OptDouble();
    }
    void audioDuration()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(OptDouble, seconds);
        QTemporaryDir dir;
        QCOMPARE(BenchmarkScoring::audioDurationSeconds(writeFile(dir, u"a.wav"_s, bytes)), seconds);
    }

    void audioDurationOfRealSpeech()
    {
        QCOMPARE(BenchmarkScoring::audioDurationSeconds(fixturesDir() + u"/speech-16k.wav"_s), OptDouble(2.0));
        QCOMPARE(BenchmarkScoring::audioDurationSeconds(fixturesDir() + u"/absent.wav"_s), OptDouble());
    }

    void defaultClip()
    {
        QTemporaryDir empty;
        const auto missing = BenchmarkRunner::defaultClip(QStringList{empty.path()});
        QVERIFY(!missing);
        QCOMPARE(missing.error().description(), u"invalid model input: benchmark clip missing from app resources"_s);
#ifdef MIRVO_BUILT_RESOURCES
        // The clip spoken at build time, beside the application.
        const auto clip = BenchmarkRunner::defaultClip(QStringList{empty.path(), QStringLiteral(MIRVO_BUILT_RESOURCES)});
        QVERIFY(clip);
        QCOMPARE(clip->id, u"hello_world_v1"_s);
        QCOMPARE(clip->category, ModelCategory::transcription);
        QVERIFY(clip->referenceOutputPath && clip->referenceOutputPath->endsWith(u"/Benchmark/hello_world.txt"_s));
        QVERIFY(clip->durationSeconds && *clip->durationSeconds > 1 && *clip->durationSeconds < 10);
#endif
    }

    void machinePayload()
    {
        FakeHardwareInfo hardware;
        hardware.model = u"Precision 5570"_s;
        hardware.brand = u"Apple M2 Max"_s;
        hardware.memoryBytes = 32ULL << 30;
        QCOMPARE(AnyJSONValue::object(BenchmarkScoring::machinePayload(hardware)).compactDescription(),
                 uR"({"chip":"M2 Max","chip_tier":"T3","hw_model":"Precision 5570","memory_gb":32})"_s);
        hardware.brand.clear();
        QCOMPARE(BenchmarkScoring::machinePayload(hardware).at(u"chip"_s).stringValue(), u"Precision 5570"_s);
    }

    void environmentPayload()
    {
        const BenchmarkRunner::Preconditions met{true, true, ThermalState::Nominal};
        const BenchmarkClip clip{u"hello_world_v1"_s, ModelCategory::transcription, u"/c.wav"_s, std::nullopt, 1.0};
        auto handler = std::make_shared<FakeHandler>();
        const auto env = BenchmarkRunner::environmentPayload({BenchmarkTarget(handler, Config::singleStream)}, clip,
                                                             met, {BenchmarkScoring::body(result(1, 1))}, 4096);
        QCOMPARE(env.at(u"worker_runtime"_s).stringValue(), u"mirvo-cpp"_s);
        QCOMPARE(env.at(u"normalization_version"_s).numberValue(), 2.0);
        QCOMPARE(env.at(u"phase0_version"_s).numberValue(), 1.0);
        QCOMPARE(env.at(u"benchmark_model_count"_s).numberValue(), 1.0);
        QCOMPARE(env.at(u"benchmark_result_count"_s).numberValue(), 1.0);
        QCOMPARE(env.at(u"clip_id"_s).stringValue(), u"hello_world_v1"_s);
        QCOMPARE(env.at(u"network_probe_bytes"_s).numberValue(), 4096.0);
        QCOMPARE(env.at(u"benchmark_preconditions"_s), AnyJSONValue::object(met.payload()));
        QVERIFY(!env.at(u"app_version"_s).stringValue().isEmpty());
        QVERIFY(!env.contains(u"network_probe"_s)); // no probe bodies among the results

        const auto bare = BenchmarkRunner::environmentPayload({}, std::nullopt, met, {}, std::nullopt);
        QVERIFY(!bare.contains(u"clip_id"_s));
        QVERIFY(!bare.contains(u"network_probe_bytes"_s));
        QCOMPARE(bare.size(), size_t(8));
    }

    void probeSample_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("storedBytes");
        QTest::addColumn<double>("storedSeconds");
        QTest::addColumn<OptDouble>("mbps");
        QTest::newRow("negative") << qint64(-5) << -1.0 << qint64(0) << 0.0 << OptDouble();
        QTest::newRow("NaN time") << qint64(10) << qQNaN() << qint64(10) << 0.0 << OptDouble();
        QTest::newRow("1 MiB in 0.5 s") << qint64(1048576) << 0.5 << qint64(1048576) << 0.5 << OptDouble(16.777216);
        QTest::newRow("no bytes") << qint64(0) << 0.5 << qint64(0) << 0.5 << OptDouble();
    }
    void probeSample()
    {
        QFETCH(qint64, bytes);
        QFETCH(double, seconds);
        QFETCH(qint64, storedBytes);
        QFETCH(double, storedSeconds);
        QFETCH(OptDouble, mbps);
        const auto sample = BenchmarkNetworkProbe::Sample::make(bytes, seconds);
        QCOMPARE(sample.bytes, storedBytes);
        QCOMPARE(sample.elapsedSeconds, storedSeconds);
        QCOMPARE(sample.megabitsPerSecond(), mbps);
    }

    void probeSummary_data()
    {
        using Aggregate = BenchmarkNetworkProbe::Aggregate;
        QTest::addColumn<QList<Aggregate>>("aggregates");
        QTest::addColumn<QString>("summary"); // empty: none
        QTest::newRow("latency bound") << QList<Aggregate>{{1, 100, 0.5, 20.0, {}}, {4, 400, 1.0, 30.0, {}}}
                                       << uR"({"by_streams":{"1":{"elapsed_seconds":0.5,"mbps":20,"total_bytes":100},)"
                                          uR"("4":{"elapsed_seconds":1,"mbps":30,"total_bytes":400}},)"
                                          uR"("latency_bound":true,"version":1})"_s;
        QTest::newRow("scales") << QList<Aggregate>{{1, 100, 0.5, 10.0, {}}, {4, 400, 1.0, 25.0, {}}}
                                << uR"({"by_streams":{"1":{"elapsed_seconds":0.5,"mbps":10,"total_bytes":100},)"
                                   uR"("4":{"elapsed_seconds":1,"mbps":25,"total_bytes":400}},)"
                                   uR"("latency_bound":false,"version":1})"_s;
        QTest::newRow("exactly twice") << QList<Aggregate>{{1, 1, 1, 10.0, {}}, {4, 4, 1, 20.0, {}}}
                                       << uR"({"by_streams":{"1":{"elapsed_seconds":1,"mbps":10,"total_bytes":1},)"
                                          uR"("4":{"elapsed_seconds":1,"mbps":20,"total_bytes":4}},)"
                                          uR"("latency_bound":false,"version":1})"_s;
        QTest::newRow("single stream failed")
            << QList<Aggregate>{{1, 0, 0.2, {}, u"HTTP status 503"_s}, {4, 400, 1.0, 30.0, {}}}
            << uR"({"by_streams":{"1":{"elapsed_seconds":null,"error":"HTTP status 503"},)"
               uR"("4":{"elapsed_seconds":1,"mbps":30,"total_bytes":400}},"version":1})"_s;
        QTest::newRow("no probe bodies") << QList<Aggregate>{} << QString();
    }
    void probeSummary()
    {
        QFETCH(QList<BenchmarkNetworkProbe::Aggregate>, aggregates);
        QFETCH(QString, summary);
        QList<workerapi::BenchmarkResultBody> bodies{BenchmarkScoring::body(result(1, 1))};
        for (const auto& aggregate : aggregates)
            bodies << BenchmarkNetworkProbe::body(aggregate, QDateTime::currentDateTimeUtc(), 100);
        const auto found = BenchmarkNetworkProbe::environmentSummary(bodies);
        QCOMPARE(found ? AnyJSONValue::object(*found).compactDescription() : QString(), summary);
    }

    void probeBodyAndFingerprint()
    {
        const auto failed = BenchmarkNetworkProbe::body({4, 0, 1.5, {}, u"bad server response"_s}, {}, 1048576);
        QCOMPARE(failed.model, u"network-probe"_s);
        QCOMPARE(failed.backend, u"coordinator"_s);
        QCOMPARE(failed.elapsedSeconds, OptDouble());
        QCOMPARE(failed.error, OptString(u"bad server response"_s));
        QCOMPARE(AnyJSONValue::object(*failed.config).compactDescription(),
                 uR"({"kind":"network_probe","phase":"phase0","phase0_version":1,)"
                 uR"("requested_bytes_per_stream":1048576,"streams":4,"total_bytes":0})"_s);
        QCOMPARE(BenchmarkNetworkProbe::fingerprintComponent(1048576), u"network_probe=v1:bytes=1048576:streams=1,4"_s);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(BenchmarkRecordsTest)
#include "tst_benchmarkrecords.moc"
