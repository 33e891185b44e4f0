#include "workerapi/BenchmarkBodies.h"
#include "workerapi/ResultBodies.h"
#include "TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>

using namespace mirvo;
using namespace mirvo::workerapi;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

QJsonObject golden(const QString& name)
{
    QFile file(QStringLiteral(MIRVO_WORKERAPI_GOLDEN_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing golden file %s", qPrintable(name));
    return QJsonDocument::fromJson(file.readAll()).object();
}

QByteArray pretty(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

ResourceWindowSummary summary(int n)
{
    ResourceWindowSummary s;
    s.windowSeconds = 30.5;
    s.sampleCount = n;
    s.avgCpuPercent = 12.5;
    s.peakCpuPercent = 40.25;
    s.avgRamBytes = 1073741824;
    s.peakRamBytes = 2147483648;
    s.thermalStateStart = u"nominal"_s;
    s.thermalStateEnd = u"fair"_s;
    s.thermalDurationSecondsByState = {{u"nominal"_s, 20.5}, {u"fair"_s, 10}};
    return s;
}

// Every one of the 87 fields set, each to a value derived from its row: doubles n.25, integers n*10,
// texts "text-n", booleans true on odd rows, lists [n.5, (n+1).5], summaries summary(n).
SubmitPerformanceBody fullPerformanceBody()
{
    SubmitPerformanceBody b;
    b.wallClockSeconds = 1.25;
    b.sampleCount = 20;
    b.processCPUPercent = 3.25;
    b.machineCPUSharePercent = 4.25;
    b.inferenceCPUPercent = 5.25;
    b.cpuAvgPercent = 6.25;
    b.ramPeakGB = 7.25;
    b.rssMB = 8.25;
    b.swapUsedMB = 9.25;
    b.memoryPressureClass = u"text-10"_s;
    b.audioSeconds = 11.25;
    b.chip = u"text-12"_s;
    b.memoryGB = 130;
    b.appVersion = u"text-14"_s;
    b.macosVersion = u"text-15"_s;
    b.workerMode = u"text-16"_s;
    b.resourcePolicySnapshot = u"text-17"_s;
    b.quantization = u"text-18"_s;
    b.fanSampleCount = 190;
    b.fanAvgRPM = 20.25;
    b.fanPeakRPM = 21.25;
    b.fanAvgRPMByIndex = std::vector<double>{22.5, 23.5};
    b.fanPeakRPMByIndex = std::vector<double>{23.5, 24.5};
    b.dieTemperatureAvgCelsius = 24.25;
    b.dieTemperaturePeakCelsius = 25.25;
    b.nvmeTemperatureAvgCelsius = 26.25;
    b.nvmeTemperaturePeakCelsius = 27.25;
    b.packagePowerAvgWatts = 28.25;
    b.packagePowerPeakWatts = 29.25;
    b.dieTemperatureSampleCount = 300;
    b.nvmeTemperatureSampleCount = 310;
    b.packagePowerSampleCount = 320;
    b.preShardSummary = summary(33);
    b.duringShardSummary = summary(34);
    b.postShardSummary = summary(35);
    b.resourcePresetPercent = 360;
    b.userPercent = 370;
    b.effectivePercent = 380;
    b.threadLimit = 390;
    b.threadLimitEffective = 400;
    b.maxShardsInFlight = 410;
    b.maxShardsConfigured = 420;
    b.inFlightShardsPeak = 430;
    b.resourceMode = u"text-44"_s;
    b.cpuCountTotal = 450;
    b.cpuCountPerf = 460;
    b.cpuCountEfficiency = 470;
    b.queueWaitSeconds = 48.25;
    b.downloadSeconds = 49.25;
    b.decodeSeconds = 50.25;
    b.inferenceSeconds = 51.25;
    b.uploadSeconds = 52.25;
    b.queueWaitFraction = 53.25;
    b.downloadFraction = 54.25;
    b.decodeFraction = 55.25;
    b.inferenceFraction = 56.25;
    b.uploadFraction = 57.25;
    b.inferenceDutyCycle = 58.25;
    b.cpuPerfAvgPct = 59.25;
    b.cpuEffAvgPct = 60.25;
    b.pollRttMs = 61.25;
    b.submitRttMs = 62.25;
    b.audioRealtimeFactor = 63.25;
    b.segmentsPerSecond = 64.25;
    b.cacheHit = true;
    b.cacheLoadSeconds = 66.25;
    b.thermalStateStart = u"text-67"_s;
    b.thermalStateEnd = u"text-68"_s;
    b.onACPower = true;
    b.modelCached = false;
    b.modelPrewarmed = true;
    b.foregroundPressureSummary = u"text-72"_s;
    b.claimToStartSeconds = 73.25;
    b.experimentID = u"text-74"_s;
    b.experimentArm = u"text-75"_s;
    b.schedulerReason = u"text-76"_s;
    b.strategyVersion = 770;
    b.admissionMode = u"text-78"_s;
    b.inferencePoolSize = 790;
    b.inferenceSlotsInFlight = 800;
    b.inferenceSlotsPeak = 810;
    b.inferenceSlotWaitCount = 820;
    b.inferenceMemoryRefusalCount = 830;
    b.inferenceLastFailureStatus = 840;
    b.inferenceEncoderPath = u"text-85"_s;
    b.leaseStarved = false;
    b.leaseStarvedCount = 870;
    return b;
}

SubmitResultBody fullResultBody()
{
    SubmitResultBody r;
    r.transcript = u"hello world again"_s;
    r.language = u"en"_s;
    r.detectedLanguage = u"de"_s;
    r.model = u"large-v3-turbo"_s;
    r.backend = u"whisper.cpp"_s;
    r.attempt = 2;
    r.submissionID = SubmitResultBody::makeSubmissionID(u"job-7"_s, u"shard-3"_s, 2);
    r.durationSeconds = 29.5;
    r.wordCount = SubmitResultBody::countWords(r.transcript);
    TranscriptResult::Segment first{0.25, 2.5, u" hello world"_s,
                                    {{u"hello"_s, 0.25, 1.25, 0.875}, {u"world"_s, 1.25, 2.5, 0.5}}};
    TranscriptResult::Segment second{2.5, 4.0, u" again"_s, {}};
    r.segments = {first, second};
    SubmitPerformanceBody perf;
    perf.sampleCount = 3;
    perf.wallClockSeconds = 4.75;
    r.performance = perf;
    return r;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

namespace MIRVO_TEST_UNIT {

class BodiesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void performanceBodyMatchesGolden()
    {
        const QJsonObject written = fullPerformanceBody().toJson();
        const QJsonObject expected = golden(u"performance_body.json"_s);
        QCOMPARE(written.size(), 87);
        QVERIFY2(written == expected, pretty(written).constData());
    }

    void resultBodyMatchesGolden()
    {
        const auto written = fullResultBody().toJson();
        QVERIFY(written);
        QVERIFY2(*written == golden(u"result_body.json"_s), pretty(*written).constData());
    }

    void absentFieldsAreLeftOut()
    {
        SubmitResultBody r{u"t"_s, u"en"_s, {}, u"m"_s, u"b"_s, {}, {}, {}, {}, {}, {}};
        const auto written = r.toJson();
        QVERIFY(written);
        QCOMPARE(written->keys(), (QStringList{u"backend"_s, u"language"_s, u"model"_s, u"transcript"_s}));
        QCOMPARE(SubmitPerformanceBody{}.toJson(), (QJsonObject{{u"sample_count"_s, 0}}));
    }

    // A measurement that is not a number must not hold back a finished transcript.
    void nonFiniteOptionalMetricsAreLeftOut()
    {
        SubmitPerformanceBody perf;
        perf.sampleCount = 2;
        perf.wallClockSeconds = 3.5;
        perf.audioRealtimeFactor = kInf;
        perf.processCPUPercent = kNaN;
        perf.fanAvgRPMByIndex = std::vector<double>{1200, kNaN};
        ResourceWindowSummary bad = summary(1);
        bad.avgCpuPercent = kNaN;
        perf.duringShardSummary = bad;
        perf.preShardSummary = summary(2);

        SubmitResultBody r = fullResultBody();
        r.durationSeconds = -kInf;
        r.performance = perf;
        const auto written = r.toJson();
        QVERIFY(written);
        QVERIFY(!written->contains(u"duration_seconds"_s));
        const QJsonObject p = written->value(u"performance"_s).toObject();
        QCOMPARE(p.keys(), (QStringList{u"pre_shard_summary"_s, u"sample_count"_s, u"wall_clock_seconds"_s}));
    }

    void nonFiniteRequiredNumbersFail_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("probability");
        QTest::newRow("segment start NaN") << kNaN << 0.5;
        QTest::newRow("word probability infinite") << 0.0 << kInf;
    }
    void nonFiniteRequiredNumbersFail()
    {
        QFETCH(double, start);
        QFETCH(double, probability);
        SubmitResultBody r = fullResultBody();
        r.segments[0].startSeconds = start;
        r.segments[0].words[0].probability = probability;
        const auto written = r.toJson();
        QVERIFY(!written);
        QVERIFY(written.error().message.contains(u"non-finite"_s));
    }

    void resourcePolicySnapshot()
    {
        WorkerPerformanceMetadata m;
        QCOMPARE(m.resourcePolicySnapshot(std::nullopt), u"{}"_s);
        m.userPercent = 50;
        m.effectivePercent = 50;
        m.resourceMode = u"away"_s;
        m.cpuCountTotal = 14;
        m.threadLimit = 8; // ignored: the argument is the effective limit
        m.chip = u"Apple M4"_s;
        m.resourcePresetPercent = 50;
        QCOMPARE(m.resourcePolicySnapshot(7),
                 u"{\"cpu_count_total\":14,\"effective_percent\":50,\"resource_mode\":\"away\",\"thread_limit\":7,\"user_percent\":50}"_s);
    }

    void stageFractions_data()
    {
        using F = SubmitPerformanceBody::StageFractions;
        QTest::addColumn<std::optional<double>>("queue");
        QTest::addColumn<std::optional<double>>("download");
        QTest::addColumn<std::optional<double>>("decode");
        QTest::addColumn<std::optional<double>>("inference");
        QTest::addColumn<F>("expected");
        using O = std::optional<double>;
        QTest::newRow("all present") << O(1) << O(1) << O(2) << O(4) << F{0.125, 0.125, 0.25, 0.5};
        QTest::newRow("absent and negative stages") << O() << O(-1) << O(1) << O(3) << F{{}, {}, 0.25, 0.75};
        QTest::newRow("zero stage counts, adds nothing") << O(0) << O() << O() << O(2) << F{0.0, {}, {}, 1.0};
        QTest::newRow("no positive total") << O(0) << O(0) << O() << O(-2) << F{};
    }
    void stageFractions()
    {
        QFETCH(std::optional<double>, queue);
        QFETCH(std::optional<double>, download);
        QFETCH(std::optional<double>, decode);
        QFETCH(std::optional<double>, inference);
        QFETCH(SubmitPerformanceBody::StageFractions, expected);
        QVERIFY(SubmitPerformanceBody::stageFractions(queue, download, decode, inference) == expected);
    }

    void wordsAndSubmissionID()
    {
        QCOMPARE(SubmitResultBody::countWords(u"  two\twords\n"_s), 2);
        QCOMPARE(SubmitResultBody::countWords(u""_s), 0);
        QCOMPARE(SubmitResultBody::makeSubmissionID(u"j"_s, std::nullopt, std::nullopt), u"j:j:0"_s);
    }

    void benchmarkReportRoundTrip()
    {
        BenchmarkReportBody empty{u"2026-01-05T12:00:00.000Z"_s, {}, {}, {}, {}};
        const auto minimal = empty.toJson();
        QVERIFY(minimal);
        QCOMPARE(*minimal, (QJsonObject{{u"created_at"_s, u"2026-01-05T12:00:00.000Z"_s},
                                        {u"machine"_s, QJsonObject{}},
                                        {u"environment"_s, QJsonObject{}},
                                        {u"results"_s, QJsonArray{}}}));

        BenchmarkResultBody failed{u"m"_s, u"b"_s, u"en"_s, 11.0, {}, {}, {}, {}, {}, {}, {}, u"boom"_s};
        QCOMPARE(failed.toJson()->keys(),
                 (QStringList{u"audio_seconds"_s, u"backend"_s, u"error"_s, u"language"_s, u"model"_s}));

        BenchmarkReportBody full{u"t"_s, {}, {{u"chip"_s, AnyJSONValue::string(u"M4"_s)}, {u"x"_s, AnyJSONValue::null()}},
                                 {{u"n"_s, AnyJSONValue::number(3)}},
                                 {BenchmarkResultBody{u"m"_s, u"b"_s, u"en"_s, 11.0, 2.0, 5.5, 900.0, {},
                                                      AnyJSONValue::Object{{u"threads"_s, AnyJSONValue::number(4)}}, 12,
                                                      u"preview"_s, {}}}};
        const auto written = full.toJson();
        QVERIFY(written);
        const auto read = BenchmarkReportBody::fromJson(*written);
        QVERIFY(read);
        QVERIFY(*read == full);
    }

    void benchmarkReportReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        const QByteArray result = R"({"model":"m","backend":"b","language":"en","audio_seconds":1})";
        QTest::newRow("null audio path reads as absent")
            << QByteArray(R"({"created_at":"t","audio_path":null,"machine":{},"environment":{},"results":[)" + result + "]}")
            << true;
        QTest::newRow("result without audio_seconds")
            << QByteArray(R"({"created_at":"t","machine":{},"environment":{},"results":[{"model":"m","backend":"b","language":"en"}]})")
            << false;
        QTest::newRow("machine not an object")
            << QByteArray(R"({"created_at":"t","machine":[],"environment":{},"results":[]})") << false;
        QTest::newRow("word_count as text")
            << QByteArray(R"({"created_at":"t","machine":{},"environment":{},"results":[{"model":"m","backend":"b","language":"en","audio_seconds":1,"word_count":"3"}]})")
            << false;
    }
    void benchmarkReportReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        const auto read = BenchmarkReportBody::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(bool(read), readable);
        if (read)
            QVERIFY(!read->audioPath);
    }

    void nonFiniteBenchmarkNumberFailsTheReport()
    {
        BenchmarkReportBody report{u"t"_s, {}, {{u"x"_s, AnyJSONValue::number(kNaN)}}, {}, {}};
        QVERIFY(!report.toJson());
        BenchmarkResultBody result{u"m"_s, u"b"_s, u"en"_s, 1.0, kInf, {}, {}, {}, {}, {}, {}, {}};
        QVERIFY(!result.toJson());
    }

    void perfSnapshotBody()
    {
        PerfSnapshotBody s;
        s.capturedAt = u"2026-01-05T12:00:00Z"_s;
        QCOMPARE(*s.toJson(), (QJsonObject{{u"captured_at"_s, u"2026-01-05T12:00:00Z"_s}}));
        s.modelsLoaded = QStringList{};
        s.workerMode = u"away"_s;
        s.idleCpuPct = 1.5;
        QCOMPARE(s.toJson()->value(u"models_loaded"_s), QJsonValue(QJsonArray{}));
        s.idleCpuPct = kNaN;
        QVERIFY(!s.toJson());
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(BodiesTest)
#include "tst_bodies.moc"
