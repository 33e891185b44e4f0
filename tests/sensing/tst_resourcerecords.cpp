// Window summaries, shard figures, fan aggregation and the wire form of both records.
#include "sensing/ResourceRecords.h"
#include "TestMain.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace mirvo;

namespace MIRVO_TEST_UNIT {

// A fixed start in UTC keeps the tests independent of the machine's clock, time zone and daylight
// saving changes.
const QDateTime t0(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::UTC);

QDateTime at(double seconds)
{
    // Works in whole milliseconds; the cast drops any smaller fraction.
    return t0.addMSecs(qint64(seconds * 1000));
}

// CPU and memory are set even when a test leaves them at 0, so such a sample still counts in their
// averages. Fans, temperatures, power and core shares stay as RawSample leaves them.
RawSample sample(double seconds, const QString& state = QStringLiteral("nominal"), double cpu = 0,
                 std::uint64_t ram = 0)
{
    RawSample s;
    s.at = at(seconds);
    s.thermalState = state;
    s.cpuPercent = cpu;
    s.ramBytesUsed = ram;
    return s;
}

// Malformed text gives an empty object, not an error, so a typo in a test's JSON shows up as a
// missing key.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

namespace MIRVO_TEST_UNIT {

// The tests follow the data upwards: samples are cut into a window summary, fan lists and shard
// samples are reduced to averages and peaks, and the resulting records go through JSON and back.
// The slots share only the constant start time and the helpers above, so they can run alone or in
// any order.
class ResourceRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyWindowEncodesOnlyItsLengthAndCount()
    {
        // The last two flags say whether a sample exactly on the lower and the upper bound counts.
        // The sample at 100 s lies outside the window, so the figures without data are left out,
        // while the duration map is written even when empty because decoding requires it. The
        // exact text can be compared because QJsonObject keeps its keys sorted.
        const auto summary = summarizeWindow({sample(100)}, at(0), at(60), true, false);
        QCOMPARE(summary.windowSeconds, 60.0);
        QCOMPARE(summary.sampleCount, 0);
        QCOMPARE(QJsonDocument(summary.toJson()).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"sample_count":0,"thermal_duration_seconds_by_state":{},"window_seconds":60})"));
    }

    void windowBoundsAndThermalDurations_data()
    {
        QTest::addColumn<double>("to");
        QTest::addColumn<bool>("upperIncluded");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("nominal");
        QTest::addColumn<double>("serious"); // -1: no entry
        // A state lasts from its sample to the next one, and the last state runs to the end of the
        // window: "nominal" from 0 to 4, "serious" from 4 to 6.
        QTest::newRow("both bounds included") << 6.0 << true << 2 << 4.0 << 2.0;
        // The sample at 4 s is dropped, so "nominal" is now the last state and fills the window up
        // to its end at 4 s.
        QTest::newRow("upper bound excluded at the second sample") << 4.0 << false << 1 << 4.0 << -1.0;
        // The sample at 4 s counts but has no time left to cover. A state with zero seconds gets
        // no entry, so the count can exceed the number of states in the map.
        QTest::newRow("upper bound included at the second sample") << 4.0 << true << 2 << 4.0 << -1.0;
    }
    void windowBoundsAndThermalDurations()
    {
        QFETCH(double, to);
        QFETCH(bool, upperIncluded);
        QFETCH(int, count);
        QFETCH(double, nominal);
        QFETCH(double, serious);
        const std::deque<RawSample> samples{sample(0, "nominal"), sample(4, "serious")};
        const auto summary = summarizeWindow(samples, at(0), at(to), true, upperIncluded);
        QCOMPARE(summary.sampleCount, count);
        QCOMPARE(summary.thermalDurationSecondsByState.at("nominal"), nominal);
        // Checks the absence of an entry as well as its presence; the lookup below runs only when
        // a duration is expected, since at() throws on a missing key.
        QCOMPARE(summary.thermalDurationSecondsByState.contains("serious"), serious >= 0);
        if (serious >= 0)
            QCOMPARE(summary.thermalDurationSecondsByState.at("serious"), serious);
        QCOMPARE(summary.thermalStateStart, std::optional<QString>("nominal"));
    }

    void lowerBoundExclusionAndUncoveredStart()
    {
        // The only sample lies 10 s before the end of a 60 s window: 10 s of "fair", 50 s of nothing.
        const std::deque<RawSample> samples{sample(0, "critical"), sample(50, "fair")};
        // The "critical" sample sits exactly on the excluded lower bound. Its state is not carried
        // into the window either, so the durations may add up to less than windowSeconds.
        const auto summary = summarizeWindow(samples, at(0), at(60), false, true);
        QCOMPARE(summary.sampleCount, 1);
        QCOMPARE(summary.windowSeconds, 60.0);
        QCOMPARE(summary.thermalDurationSecondsByState, (std::map<QString, double>{{"fair", 10.0}}));
        QCOMPARE(summary.thermalStateStart, std::optional<QString>("fair"));
        QCOMPARE(summary.thermalStateEnd, std::optional<QString>("fair"));
    }

    void cpuAndMemoryFigures()
    {
        const std::deque<RawSample> samples{sample(1, "nominal", 50, 1), sample(2, "nominal", 150, 2),
                                            sample(3, "fair", 100, 2)};
        // The CPU average is (50 + 150 + 100) / 3 = 100. Values above 100 are kept as they are,
        // not capped.
        const auto summary = summarizeWindow(samples, at(0), at(10), true, true);
        QCOMPARE(summary.avgCpuPercent, std::optional(100.0));
        QCOMPARE(summary.peakCpuPercent, std::optional(150.0));
        QCOMPARE(summary.avgRamBytes, std::optional<std::uint64_t>(1)); // 5 / 3 rounded down
        QCOMPARE(summary.peakRamBytes, std::optional<std::uint64_t>(2));
        QCOMPARE(summary.thermalStateEnd, std::optional<QString>("fair"));
    }

    void reversedWindowHasNoLength()
    {
        // The end lies before the start, and the length becomes 0 instead of -10. The sample at 5
        // s lies between the two times but is not counted, as it is neither after 10 s nor before
        // 0 s.
        const auto summary = summarizeWindow({sample(5)}, at(10), at(0), true, true);
        QCOMPARE(summary.windowSeconds, 0.0);
        QCOMPARE(summary.sampleCount, 0);
    }

    void fanAggregation()
    {
        // Each inner list is one sample with one value per fan. Index 0 averages 1200 and 1250 to
        // 1225; index 1 has only the 1300 of the first list, so the shorter list is skipped there
        // and not read as 0.
        const auto fans = aggregateFanRPM({{1200, 1300}, {1250}});
        QCOMPARE(fans.sampleCount, 2);
        QCOMPARE(fans.avg, std::optional(1250.0));
        QCOMPARE(fans.peak, std::optional(1300.0));
        QCOMPARE(fans.avgByIndex, std::optional(std::vector<double>{1225, 1300}));
        QCOMPARE(fans.peakByIndex, std::optional(std::vector<double>{1250, 1300}));

        // Samples that hold no fan value are not counted, so two empty lists give the same result
        // as no list at all.
        for (const auto& lists : {std::vector<std::vector<double>>{}, std::vector<std::vector<double>>{{}, {}}}) {
            const auto none = aggregateFanRPM(lists);
            QCOMPARE(none.sampleCount, 0);
            QVERIFY(!none.avg && !none.peak && !none.avgByIndex && !none.peakByIndex);
        }
    }

    void shardFigures()
    {
        // Optional readings are set on some samples only, so that each average must divide by the
        // samples that carry the value and not by three.
        std::vector<RawSample> shard(3);
        shard[0].cpuPercent = 100;
        shard[0].ramBytesUsed = 10;
        shard[0].fanRPM = std::vector<double>{1000};
        shard[0].packagePowerWatts = 10;
        shard[0].cpuPerfPct = 30;
        shard[1].cpuPercent = 200;
        shard[1].ramBytesUsed = 30;
        shard[1].packagePowerWatts = 20;
        shard[1].nvmeTemperatureCelsius = 40;
        shard[2].cpuPercent = 0;
        shard[2].ramBytesUsed = 20;
        shard[2].fanRPM = std::vector<double>{2000};
        shard[2].cpuPerfPct = 50;
        shard[2].cpuEffPct = 5;

        const auto a = ResourceAggregate::fromSamples(shard);
        QCOMPARE(a.sampleCount, 3);
        // (100 + 200 + 0) / 3: the 0 is a real reading and counts.
        QCOMPARE(a.avgCpuPercent, 100.0);
        QCOMPARE(a.peakRamBytes, std::uint64_t(30));
        QCOMPARE(a.fanSampleCount, 2);
        // (1000 + 2000) / 2; the sample without fans does not pull the average down.
        QCOMPARE(a.avgFanRPM, std::optional(1500.0));
        QCOMPARE(a.packagePowerSampleCount, 2);
        QCOMPARE(a.packagePowerAvgWatts, std::optional(15.0));
        QCOMPARE(a.packagePowerPeakWatts, std::optional(20.0));
        QCOMPARE(a.nvmeTemperatureSampleCount, 1);
        // No sample carried a die temperature: count 0, both keys left out.
        QCOMPARE(a.dieTemperatureSampleCount, 0);
        QVERIFY(!a.dieTemperatureAvgCelsius && !a.dieTemperaturePeakCelsius);
        // (30 + 50) / 2, while the efficiency share below rests on a single sample. These two
        // averages have no count key of their own in the JSON.
        QCOMPARE(a.avgCpuPerfPct, std::optional(40.0));
        QCOMPARE(a.avgCpuEffPct, std::optional(5.0));

        const QJsonObject json = a.toJson();
        QVERIFY(!json.contains("die_temperature_avg_celsius"));
        // The fallback of -1 tells a missing key from a stored 0.
        QCOMPARE(json.value("die_temperature_sample_count").toInt(-1), 0);
        QVERIFY(!json.contains("pre_shard_summary"));

        const auto empty = ResourceAggregate::fromSamples({});
        QCOMPARE(empty, ResourceAggregate{});
        const QJsonObject emptyJson = empty.toJson();
        for (const char* key : {"avg_cpu_percent", "peak_ram_bytes", "sample_count", "fan_sample_count",
                                "die_temperature_sample_count", "nvme_temperature_sample_count",
                                "package_power_sample_count"})
            QVERIFY2(emptyJson.contains(key), key);
        // Together with the loop this fixes the exact key set: the seven keys the decoder
        // requires, and no optional one.
        QCOMPARE(emptyJson.size(), 7);
    }

    void aggregateRoundTrip()
    {
        ResourceAggregate a;
        a.avgCpuPercent = 123.5;
        // A double would round this to 9007199254740992, and the comparison after decoding would
        // fail.
        a.peakRamBytes = 9'007'199'254'740'993ULL; // above 2^53: must survive as an integer
        a.sampleCount = 4;
        a.fanSampleCount = 2;
        a.avgFanRPM = 1500;
        a.avgFanRPMByIndex = std::vector<double>{1400, 1600};
        a.peakFanRPMByIndex = std::vector<double>{1450, 1650};
        a.dieTemperatureAvgCelsius = 61.25;
        a.dieTemperatureSampleCount = 4;
        a.avgCpuEffPct = 12;
        // Only the length is set, so this summary takes unset figures and an empty duration map
        // through the round trip, while the next one carries filled ones.
        ResourceWindowSummary pre;
        pre.windowSeconds = 60;
        ResourceWindowSummary during;
        during.windowSeconds = 8;
        during.sampleCount = 4;
        during.avgCpuPercent = 123.5;
        during.peakCpuPercent = 200;
        during.avgRamBytes = 1000;
        during.peakRamBytes = 2000;
        during.thermalStateStart = "nominal";
        during.thermalStateEnd = "fair";
        during.thermalDurationSecondsByState = {{"nominal", 6}, {"fair", 2}};
        a.preShardSummary = pre;
        a.duringShardSummary = during;
        a.postShardSummary = pre;

        const QByteArray wire = QJsonDocument(a.toJson()).toJson();
        const auto back = ResourceAggregate::fromJson(QJsonDocument::fromJson(wire).object());
        QVERIFY(back);
        QCOMPARE(*back, a);
        // Equality alone would still hold if encoder and decoder both changed a key name, so the
        // text itself is checked for the name and for the plain digits.
        QVERIFY(wire.contains("\"fan_avg_rpm_by_index\""));
        QVERIFY(wire.contains("9007199254740993"));
    }

    void decodingRules_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty: decodes
        // The five counts are required in every record, so the rows share them and vary only the
        // part under test.
        const QByteArray counts = R"("sample_count":1,"fan_sample_count":0,"die_temperature_sample_count":0,)"
                                  R"("nvme_temperature_sample_count":0,"package_power_sample_count":0)";
        QTest::newRow("minimal") << "{\"avg_cpu_percent\":1,\"peak_ram_bytes\":2," + counts + "}" << QString();
        // A null for an optional key reads as if the key were absent, and unknown keys are
        // ignored.
        QTest::newRow("nulls and unknown keys")
            << "{\"avg_cpu_percent\":1,\"peak_ram_bytes\":2," + counts
                   + ",\"fan_avg_rpm\":null,\"pre_shard_summary\":null,\"extra\":[1]}"
            << QString();
        QTest::newRow("missing required") << "{\"avg_cpu_percent\":1," + counts + "}"
                                          << "missing key \"peak_ram_bytes\"";
        QTest::newRow("negative bytes") << "{\"avg_cpu_percent\":1,\"peak_ram_bytes\":-2," + counts + "}"
                                        << "key \"peak_ram_bytes\" is negative";
        // The other counts are missing here too, so the expected message also fixes the order:
        // sample_count is checked before them.
        QTest::newRow("fractional count") << QByteArray(R"({"avg_cpu_percent":1,"peak_ram_bytes":2,"sample_count":1.5})")
                                          << "key \"sample_count\" is not a whole number";
        // Numeric text is not converted, even when it would parse.
        QTest::newRow("text for a number") << "{\"avg_cpu_percent\":\"1\",\"peak_ram_bytes\":2," + counts + "}"
                                           << "key \"avg_cpu_percent\" is not a number";
        // An error inside a summary fails the whole record, and its message is prefixed with the
        // key of that summary.
        QTest::newRow("broken summary")
            << "{\"avg_cpu_percent\":1,\"peak_ram_bytes\":2," + counts + ",\"during_shard_summary\":{\"window_seconds\":1}}"
            << "in \"during_shard_summary\": missing key \"sample_count\"";
        // The message names the map and not the state whose value is wrong.
        QTest::newRow("bad duration")
            << "{\"avg_cpu_percent\":1,\"peak_ram_bytes\":2," + counts
                   + R"(,"post_shard_summary":{"window_seconds":1,"sample_count":0,"thermal_duration_seconds_by_state":{"fair":"x"}}})"
            << "in \"post_shard_summary\": key \"thermal_duration_seconds_by_state\" holds a value that is not a number";
    }
    void decodingRules()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const auto decoded = ResourceAggregate::fromJson(QJsonDocument::fromJson(json).object());
        // An empty error text stands for success, so a row fails both when bad input decodes and
        // when good input is refused.
        QCOMPARE(decoded.has_value(), error.isEmpty());
        if (!decoded)
            QCOMPARE(decoded.error().message, error);
    }

    void summaryNeedsItsDurations()
    {
        // An absent map is an error, unlike an empty one. Decoded directly, the summary reports
        // the message without the "in ..." prefix that the enclosing record adds.
        const auto missing = ResourceWindowSummary::fromJson(parse(R"({"window_seconds":60,"sample_count":0})"));
        QVERIFY(!missing);
        QCOMPARE(missing.error().message, QStringLiteral("missing key \"thermal_duration_seconds_by_state\""));
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(ResourceRecordsTest)
#include "tst_resourcerecords.moc"
