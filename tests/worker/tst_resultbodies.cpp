/*
 * Checks how the inputs gathered for a finished shard become the JSON of a submitted result and
 * its performance record. One set of inputs with nearly everything filled in is the base for the
 * tests. The first test compares the complete JSON built from it, so that an extra key fails as
 * well as a missing one. The table then changes a copy of those inputs in one respect per row and
 * checks just the keys this touches. The last test covers the result body around the record: when
 * the record is left out, what the defaults are and how the duration is computed.
 */
#include "worker/WorkerResultBodies.h"
#include "TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace mirvo;
using namespace mirvo::worker;
using namespace Qt::StringLiterals;
using workerapi::AnyJSONValue;

namespace MIRVO_TEST_UNIT {

// A fixed time, so that differences between timestamps are exact: the handler start set below is 5
// s later.
const QDateTime claimedAt(QDate(2026, 12, 13), QTime(9, 0), QTimeZone::UTC);

// A shard that ran with every input known.
WorkerResultInputs fullInputs()
{
    WorkerResultInputs in;
    // The window runs from 10 to 40, which gives 30 s of audio. The scheduler reason is a number
    // here, and since only strings are reported, the expected record has no such key.
    in.claim = workerapi::ShardClaim(u"job-1"_s, u"transcribe"_s, u"http://127.0.0.1:1/a.wav"_s,
                                     {{u"experiment_id"_s, AnyJSONValue::string(u"exp-7"_s)},
                                      {u"experiment_arm"_s, AnyJSONValue::string(u"b"_s)},
                                      {u"scheduler_reason"_s, AnyJSONValue::number(3)}},
                                     std::nullopt, 600, u"shard-1"_s, 10.0, 40.0, 2);
    in.handlerModel = u"whisper-large-v3-turbo-q4"_s;
    // The uneven blanks and the tab are deliberate: the text must be sent unchanged, while the
    // count sees three words.
    in.transcript.text = u" hello  world\tagain "_s;
    in.transcript.language = u"de"_s;
    in.transcript.detectedLanguage = u"de"_s;
    in.transcript.segments = {{0, 1.5, u"hello"_s, {}}, {1.5, 3, u"world again"_s, {{u"world"_s, 1.5, 2, 0.5}}}};
    in.backendUsed = u"whisper-cpp"_s;
    // 30 s of audio in 6 s gives a realtime factor of 5.
    in.wallClockSeconds = 6;

    ResourceAggregate aggregate;
    // Percent of one core, so it may exceed 100. Spread over the 16 cores set below it is a
    // machine share of 400 / 16 = 25.
    aggregate.avgCpuPercent = 400;
    // Exactly 2 GB in binary units, so both derived figures are whole: 2 for ram_peak_gb and 2048
    // for rss_mb.
    aggregate.peakRamBytes = 2147483648ULL;
    aggregate.sampleCount = 12;
    aggregate.dieTemperatureAvgCelsius = 55.5;
    aggregate.dieTemperaturePeakCelsius = 70.25;
    aggregate.dieTemperatureSampleCount = 12;
    aggregate.packagePowerAvgWatts = 12.5;
    aggregate.packagePowerPeakWatts = 20;
    aggregate.packagePowerSampleCount = 3;
    aggregate.avgCpuPerfPct = 80;
    aggregate.avgCpuEffPct = 10;
    in.aggregate = aggregate;

    in.metadata.chip = u"Ryzen 7"_s;
    in.metadata.memoryGB = 32;
    in.metadata.appVersion = u"1.2.3"_s;
    in.metadata.macosVersion = u"Debian 14"_s;
    in.metadata.quantization = u"q4_0"_s;
    // The three percentages differ from each other, so that a value reported under the wrong key
    // shows up.
    in.metadata.resourcePresetPercent = 50;
    in.metadata.userPercent = 60;
    in.metadata.effectivePercent = 55;
    // Above the suggested limit of 4 below. The lower of the two is reported, so 8 must not appear
    // in the full record.
    in.metadata.threadLimit = 8;
    in.metadata.maxShardsInFlight = 2;
    in.metadata.resourceMode = u"balanced"_s;
    in.metadata.cpuCountTotal = 16;
    in.metadata.cpuCountPerf = 8;
    in.metadata.cpuCountEfficiency = 8;
    in.metadata.downloadSeconds = 99; // not reported: the shard's own stages are

    ShardState state;
    state.audioReady = true;
    // Download, decode and inference seconds, in this order. They are the shard's own times and
    // the basis of the stage fractions.
    state.stageAccumulator = {1.0, 0.5, 2.5};
    // Two polls taking 90 ms in total, reported as their average of 45 ms.
    state.rttAccumulator = {2, 90};
    state.inFlightPeak = 2;
    state.cacheObservation = ShardCacheObservation{true, 3.25};
    state.admissionMode = u"observe"_s;
    in.shardState = state;

    engines::WhisperPoolMetrics pool;
    pool.configuredMaxSize = 2;
    pool.inFlight = 1;
    pool.peakInFlight = 2;
    pool.slotWaitCount = 3;
    // A count of 0 is still reported, unlike a missing value.
    pool.memoryRefusalCount = 0;
    pool.lastFailureStatus = 7;
    pool.lastEncoderPath = u"cpu"_s;
    pool.completedCount = 40; // not reported
    in.poolMetrics = pool;

    workerapi::CoordinatorStrategySuggestion suggestion;
    suggestion.threadLimit = 4;
    suggestion.strategyVersion = 9;
    in.suggestion = suggestion;

    in.inFlightStartedAt = claimedAt;
    in.handlerStartedAt = claimedAt.addSecs(5);
    in.thermalStateStart = u"nominal"_s;
    in.thermalStateEnd = u"fair"_s;
    in.onACPower = true;
    // Differs from the metadata's limit of 2, because the two go out under separate keys:
    // max_shards_configured and max_shards_in_flight.
    in.maxShardsConfigured = 3;
    in.lastSubmitRttMs = 120.5;
    // The two starvation fields below are reported only while this is set.
    in.reserveConfigured = true;
    in.leaseStarved = true;
    in.leaseStarvedCount = 4;
    return in;
}

// Stops the whole run on malformed JSON. Otherwise a typing error in an expectation would become
// an empty object and look like a mismatch in the code under test.
QJsonObject parse(const char* json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad expectation: %s", qPrintable(error.errorString()));
    return doc.object();
}

using Mutation = std::function<void(WorkerResultInputs&)>;
// Keys of the performance record with their expected values; an undefined value means absent.
using Expectations = QList<std::pair<QString, QJsonValue>>;
// QJsonObject::value() returns Undefined for a missing key, so one comparison covers absence too.
// It is not the same as a JSON null, which would be a present key.
const QJsonValue absent = QJsonValue(QJsonValue::Undefined);

} // namespace

namespace MIRVO_TEST_UNIT {

class ResultBodiesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fullShardGivesExactBodies();
    void performanceRules_data();
    void performanceRules();
    void resultBodyRules();
};

// Pins the complete output for the full inputs. A new field in the body or the record therefore
// fails here until it is added to the expectation.
void ResultBodiesTest::fullShardGivesExactBodies()
{
    const auto body = buildSubmitResultBody(fullInputs()).toJson();
    QVERIFY(body.has_value());
    // The queue wait is claim-to-start minus download: 5 - 1 = 4. With decode 0.5 and inference
    // 2.5 the stages add up to 4 + 1 + 0.5 + 2.5 = 8, so the fractions are 4/8, 1/8, 0.5/8 and
    // 2.5/8. Two segments in 2.5 s of inference make 0.8 per second. The policy snapshot is a
    // string holding compact JSON with sorted keys; it carries the lowered thread limit of 4, not
    // the local 8.
    const QJsonObject expected = parse(R"({
        "transcript": " hello  world\tagain ", "language": "de", "detected_language": "de",
        "model": "whisper-large-v3-turbo-q4", "backend": "whisper-cpp", "attempt": 2,
        "submission_id": "job-1:shard-1:2", "duration_seconds": 30, "word_count": 3,
        "segments": [
            {"start": 0, "end": 1.5, "text": "hello", "words": []},
            {"start": 1.5, "end": 3, "text": "world again",
             "words": [{"word": "world", "start": 1.5, "end": 2, "probability": 0.5}]}],
        "performance": {
            "wall_clock_seconds": 6, "sample_count": 12,
            "process_cpu_percent": 400, "machine_cpu_share_percent": 25, "inference_cpu_percent": 400,
            "cpu_avg_percent": 400, "ram_peak_gb": 2, "rss_mb": 2048, "audio_seconds": 30,
            "chip": "Ryzen 7", "memory_gb": 32, "app_version": "1.2.3", "macos_version": "Debian 14",
            "worker_mode": "balanced",
            "resource_policy_snapshot": "{\"cpu_count_efficiency\":8,\"cpu_count_perf\":8,\"cpu_count_total\":16,\"effective_percent\":55,\"max_shards_in_flight\":2,\"resource_mode\":\"balanced\",\"thread_limit\":4,\"user_percent\":60}",
            "quantization": "q4_0",
            "die_temperature_avg_celsius": 55.5, "die_temperature_peak_celsius": 70.25,
            "package_power_avg_watts": 12.5, "package_power_peak_watts": 20,
            "die_temperature_sample_count": 12, "package_power_sample_count": 3,
            "resource_preset_percent": 50, "user_percent": 60, "effective_percent": 55,
            "thread_limit": 4, "thread_limit_effective": 4, "max_shards_in_flight": 2,
            "max_shards_configured": 3, "in_flight_shards_peak": 2, "resource_mode": "balanced",
            "cpu_count_total": 16, "cpu_count_perf": 8, "cpu_count_efficiency": 8,
            "queue_wait_seconds": 4, "download_seconds": 1, "decode_seconds": 0.5, "inference_seconds": 2.5,
            "queue_wait_fraction": 0.5, "download_fraction": 0.125, "decode_fraction": 0.0625,
            "inference_fraction": 0.3125, "inference_duty_cycle": 0.3125,
            "cpu_perf_avg_pct": 80, "cpu_eff_avg_pct": 10, "poll_rtt_ms": 45, "submit_rtt_ms": 120.5,
            "audio_realtime_factor": 5, "segments_per_second": 0.8,
            "cache_hit": true, "cache_load_seconds": 3.25,
            "thermal_state_start": "nominal", "thermal_state_end": "fair", "on_ac_power": true,
            "model_cached": true, "model_prewarmed": true, "claim_to_start_seconds": 5,
            "experiment_id": "exp-7", "experiment_arm": "b", "strategy_version": 9, "admission_mode": "observe",
            "inference_pool_size": 2, "inference_slots_in_flight": 1, "inference_slots_peak": 2,
            "inference_slot_wait_count": 3, "inference_memory_refusal_count": 0,
            "inference_last_failure_status": 7, "inference_encoder_path": "cpu",
            "lease_starved": true, "lease_starved_count": 4}
    })");
    const QJsonObject actual = *body;
    // The two loops come before the full comparison only to name the key at fault: this one finds
    // missing or differing keys, the next finds unexpected ones in the record.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QVERIFY2(actual.value(it.key()) == it.value(), qPrintable(it.key()));
    const QJsonObject expectedPerformance = expected.value("performance"_L1).toObject();
    const QJsonObject actualPerformance = actual.value("performance"_L1).toObject();
    for (auto it = actualPerformance.begin(); it != actualPerformance.end(); ++it)
        QVERIFY2(expectedPerformance.value(it.key()) == it.value(), qPrintable(u"unexpected "_s + it.key()));
    // Also catches unexpected keys at the top level, which neither loop looks for.
    QCOMPARE(actual, expected);
}

// Each row holds a function that alters the full inputs and the keys to check afterwards. Keys not
// listed are not compared, so a row says nothing about other effects of its change.
void ResultBodiesTest::performanceRules_data()
{
    QTest::addColumn<Mutation>("mutate");
    QTest::addColumn<Expectations>("expect");

    // An average over no samples means nothing, so the figures go while the count of 0 stays. The
    // die temperature has its own sample count, still 12, and is kept.
    QTest::newRow("no samples: no cpu or memory figures, count kept")
        << Mutation([](auto& in) { in.aggregate->sampleCount = 0; })
        << Expectations{{u"sample_count"_s, 0}, {u"process_cpu_percent"_s, absent},
                        {u"machine_cpu_share_percent"_s, absent}, {u"inference_cpu_percent"_s, absent},
                        {u"cpu_avg_percent"_s, absent}, {u"ram_peak_gb"_s, absent}, {u"rss_mb"_s, absent},
                        {u"cpu_perf_avg_pct"_s, absent}, {u"cpu_eff_avg_pct"_s, absent},
                        {u"die_temperature_avg_celsius"_s, 55.5}};
    // The share divides by the core count, so without one it is left out; the process figure does
    // not need it.
    QTest::newRow("no cpu count: no machine share")
        << Mutation([](auto& in) { in.metadata.cpuCountTotal = 0; })
        << Expectations{{u"machine_cpu_share_percent"_s, absent}, {u"process_cpu_percent"_s, 400}};
    QTest::newRow("claim without a window: no audio seconds or realtime factor")
        << Mutation([](auto& in) { in.claim.endSeconds.reset(); })
        << Expectations{{u"audio_seconds"_s, absent}, {u"audio_realtime_factor"_s, absent}};
    // 4 - 10 = -6 becomes 0, and the realtime factor 0 / 6 is a present 0, not an absent key.
    QTest::newRow("end before start: audio seconds floored at 0")
        << Mutation([](auto& in) { in.claim.endSeconds = 4.0; })
        << Expectations{{u"audio_seconds"_s, 0}, {u"audio_realtime_factor"_s, 0}};
    // The factor would divide 30 by 0, so it is left out, while the measured 0 is still reported.
    QTest::newRow("no wall-clock time: no realtime factor")
        << Mutation([](auto& in) { in.wallClockSeconds = 0; })
        << Expectations{{u"wall_clock_seconds"_s, 0}, {u"audio_realtime_factor"_s, absent}};
    // Nothing is subtracted from the wait: 5 - 0 = 5. The sum is 5 + 0 + 0.5 + 2.5 = 8, giving 5/8
    // = 0.625 for the wait and an unchanged 2.5/8 for inference.
    QTest::newRow("prefetched audio: zero download kept but not counted")
        << Mutation([](auto& in) { in.shardState->stageAccumulator.download = 0.0; })
        << Expectations{{u"download_seconds"_s, 0}, {u"download_fraction"_s, 0}, {u"queue_wait_seconds"_s, 5},
                        {u"queue_wait_fraction"_s, 0.625}, {u"inference_fraction"_s, 0.3125}};
    // 5 - 7 = -2 becomes 0. The sum is then 0 + 7 + 0.5 + 2.5 = 10, so the download's fraction is
    // 7/10.
    QTest::newRow("download longer than the wait: queue wait floored at 0")
        << Mutation([](auto& in) { in.shardState->stageAccumulator.download = 7.0; })
        << Expectations{{u"queue_wait_seconds"_s, 0}, {u"queue_wait_fraction"_s, 0}, {u"download_fraction"_s, 0.7}};
    // Subtracting -1 would stretch the wait to 6, so it is ignored there and the wait stays 5. It
    // is left out of the sum as well: 5 + 0.5 + 2.5 = 8 and 5/8 = 0.625. The raw -1 is still
    // reported as the download time.
    QTest::newRow("negative download: queue wait is the whole claim-to-start, no download fraction")
        << Mutation([](auto& in) { in.shardState->stageAccumulator.download = -1.0; })
        << Expectations{{u"queue_wait_seconds"_s, 5}, {u"download_seconds"_s, -1}, {u"download_fraction"_s, absent},
                        {u"queue_wait_fraction"_s, 0.625}};
    // Without a claim time the wait is unknown and drops out of the sum: 1 + 0.5 + 2.5 = 4, so the
    // download takes 1/4.
    QTest::newRow("in-flight entry gone: no claim-to-start or queue wait")
        << Mutation([](auto& in) { in.inFlightStartedAt.reset(); })
        << Expectations{{u"claim_to_start_seconds"_s, absent}, {u"queue_wait_seconds"_s, absent},
                        {u"queue_wait_fraction"_s, absent}, {u"download_fraction"_s, 0.25}};
    // The start time minus the claim time is -3, floored to 0. The wait derived from it must not
    // go below 0 either, although the download took 1 s.
    QTest::newRow("handler started before the claim: claim-to-start floored at 0")
        << Mutation([](auto& in) { in.handlerStartedAt = claimedAt.addSecs(-3); })
        << Expectations{{u"claim_to_start_seconds"_s, 0}, {u"queue_wait_seconds"_s, 0}};
    QTest::newRow("every stage absent or 0: no fractions")
        << Mutation([](auto& in) {
               // Equal times make the claim-to-start and the queue wait 0, so the remaining stages
               // decide whether there is anything to divide by.
               in.inFlightStartedAt = in.handlerStartedAt;
               // With the decode time absent and the others 0, the sum is 0 and no fraction can be
               // formed. The segment rate also goes, since it divides by the inference time.
               in.shardState->stageAccumulator = {0.0, std::nullopt, 0.0};
           })
        << Expectations{{u"queue_wait_fraction"_s, absent}, {u"download_fraction"_s, absent},
                        {u"decode_fraction"_s, absent}, {u"inference_fraction"_s, absent},
                        {u"inference_duty_cycle"_s, absent}, {u"segments_per_second"_s, absent}};
    // There is no download to subtract, so the wait is the whole 5 s. As the only known stage it
    // makes up all of the sum: 5/5 = 1. Of the model flags, model_cached is absent, but
    // model_prewarmed is reported as false.
    QTest::newRow("no shard state: no stages, peak, round trips, cache or mode")
        << Mutation([](auto& in) { in.shardState.reset(); })
        << Expectations{{u"download_seconds"_s, absent}, {u"decode_seconds"_s, absent},
                        {u"inference_seconds"_s, absent}, {u"queue_wait_seconds"_s, 5},
                        {u"queue_wait_fraction"_s, 1}, {u"in_flight_shards_peak"_s, absent},
                        {u"poll_rtt_ms"_s, absent}, {u"cache_hit"_s, absent}, {u"model_cached"_s, absent},
                        {u"model_prewarmed"_s, false}, {u"admission_mode"_s, absent}};
    // With no polls there is nothing to average; the key is left out instead of showing a round
    // trip of 0.
    QTest::newRow("no poll yet: no round trip")
        << Mutation([](auto& in) { in.shardState->rttAccumulator = {}; })
        << Expectations{{u"poll_rtt_ms"_s, absent}};
    // model_cached repeats the recorded hit, but model_prewarmed does not: it is true here despite
    // the miss. The load time of 0 is reported, not treated as missing.
    QTest::newRow("later shard after a load: same hit, load time 0, prewarmed")
        << Mutation([](auto& in) { in.shardState->cacheObservation = ShardCacheObservation{false, 0}; })
        << Expectations{{u"cache_hit"_s, false}, {u"model_cached"_s, false}, {u"cache_load_seconds"_s, 0},
                        {u"model_prewarmed"_s, true}};
    // The lower of 8 and 0 would be 0, so the result is raised to at least one thread.
    QTest::newRow("suggested limit 0 lowers to 1")
        << Mutation([](auto& in) { in.suggestion->threadLimit = 0; })
        << Expectations{{u"thread_limit"_s, 1}, {u"thread_limit_effective"_s, 1}};
    // With nothing to lower it, the local 8 stands. The strategy version is part of the suggestion
    // and goes with it.
    QTest::newRow("no suggestion: local limit and no strategy version")
        << Mutation([](auto& in) { in.suggestion.reset(); })
        << Expectations{{u"thread_limit"_s, 8}, {u"strategy_version"_s, absent}};
    // A suggestion is used as it is when there is no local limit to compare it with.
    QTest::newRow("only a suggested limit")
        << Mutation([](auto& in) { in.metadata.threadLimit.reset(); })
        << Expectations{{u"thread_limit"_s, 4}, {u"thread_limit_effective"_s, 4}};
    QTest::newRow("no limit at all")
        << Mutation([](auto& in) {
               // Both sources must be cleared, since either one alone yields a limit. The key then
               // vanishes from the snapshot string as well, not just from the record.
               in.metadata.threadLimit.reset();
               in.suggestion->threadLimit.reset();
           })
        << Expectations{{u"thread_limit"_s, absent},
                        {u"resource_policy_snapshot"_s,
                         u"{\"cpu_count_efficiency\":8,\"cpu_count_perf\":8,\"cpu_count_total\":16,"
                         "\"effective_percent\":55,\"max_shards_in_flight\":2,\"resource_mode\":\"balanced\","
                         "\"user_percent\":60}"_s}};
    QTest::newRow("no pool metrics")
        << Mutation([](auto& in) { in.poolMetrics.reset(); })
        << Expectations{{u"inference_pool_size"_s, absent}, {u"inference_slots_in_flight"_s, absent},
                        {u"inference_last_failure_status"_s, absent}, {u"inference_encoder_path"_s, absent}};
    // Only the status is optional within the metrics; the other pool figures must stay.
    QTest::newRow("pool without a failure status")
        << Mutation([](auto& in) { in.poolMetrics->lastFailureStatus.reset(); })
        << Expectations{{u"inference_last_failure_status"_s, absent}, {u"inference_pool_size"_s, 2}};
    // The inputs still say starved with a count of 4, so this shows that the missing reserve alone
    // suppresses both keys.
    QTest::newRow("no reserve: no lease starvation")
        << Mutation([](auto& in) { in.reserveConfigured = false; })
        << Expectations{{u"lease_starved"_s, absent}, {u"lease_starved_count"_s, absent}};
    // With a reserve, false and 0 are real findings and must be reported, which keeps them apart
    // from the row above.
    QTest::newRow("reserve without starvation")
        << Mutation([](auto& in) {
               in.leaseStarved = false;
               in.leaseStarvedCount = 0;
           })
        << Expectations{{u"lease_starved"_s, false}, {u"lease_starved_count"_s, 0}};
    // The full inputs set no fan samples, and the full record has no fan keys. The die temperature
    // count shows the reverse: at 0 it is left out, unlike sample_count, which is reported even at
    // 0.
    QTest::newRow("fan samples reported once counted")
        << Mutation([](auto& in) {
               in.aggregate->fanSampleCount = 2;
               in.aggregate->avgFanRPM = 1200;
               in.aggregate->avgFanRPMByIndex = std::vector<double>{1100, 1300};
               in.aggregate->dieTemperatureSampleCount = 0;
           })
        << Expectations{{u"fan_sample_count"_s, 2}, {u"fan_avg_rpm"_s, 1200},
                        {u"fan_avg_rpm_by_index"_s, QJsonArray{1100, 1300}},
                        {u"die_temperature_sample_count"_s, absent}};
    QTest::newRow("non-string experiment fields are not reported")
        << Mutation([](auto& in) {
               // One field of the wrong type, one missing and one proper string: only the last is
               // reported. In the full inputs the scheduler reason is the number 3 and is dropped
               // for the same reason as the id here.
               in.claim.inputConfig[u"experiment_id"_s] = AnyJSONValue::number(7);
               in.claim.inputConfig.erase(u"experiment_arm"_s);
               in.claim.inputConfig[u"scheduler_reason"_s] = AnyJSONValue::string(u"urgent"_s);
           })
        << Expectations{{u"experiment_id"_s, absent}, {u"experiment_arm"_s, absent},
                        {u"scheduler_reason"_s, u"urgent"_s}};
    QTest::newRow("no submission accepted yet")
        << Mutation([](auto& in) { in.lastSubmitRttMs.reset(); }) << Expectations{{u"submit_rtt_ms"_s, absent}};
}

void ResultBodiesTest::performanceRules()
{
    QFETCH(Mutation, mutate);
    QFETCH(Expectations, expect);
    // Built anew for each row, so that a mutation cannot carry over into the next one.
    WorkerResultInputs in = fullInputs();
    mutate(in);
    const auto performance = buildSubmitPerformanceBody(in);
    QVERIFY(performance.has_value());
    const QJsonObject json = performance->toJson();
    for (const auto& [key, value] : expect)
        QVERIFY2(json.value(key) == value,
                 qPrintable(key + u": "_s + QString::fromUtf8(QJsonDocument(QJsonArray{json.value(key)}).toJson(
                                                  QJsonDocument::Compact))));
    // The fields that are never measured here stay absent.
    for (const char* key : {"swap_used_mb", "memory_pressure_class", "upload_seconds", "upload_fraction",
                            "foreground_pressure_summary"})
        QVERIFY2(!json.contains(QLatin1StringView(key)), key);
}

void ResultBodiesTest::resultBodyRules()
{
    // Without an aggregate there is no performance record, however much else is known.
    WorkerResultInputs in = fullInputs();
    // The aggregate stays unset through the bare-claim check below, which is why the expected JSON
    // there has no performance key.
    in.aggregate.reset();
    QVERIFY(!buildSubmitResultBody(in).performance);
    QVERIFY(!buildSubmitPerformanceBody(in));

    // A bare claim: job id twice and attempt 0, no duration, language defaults to "en".
    in.claim.shardID.reset();
    // A missing attempt counts as 0 in the submission id, but the body has no attempt key of its
    // own. The missing shard id is replaced by the job id, giving "job-1:job-1:0".
    in.claim.attempt.reset();
    // The end of 40 is still set; one bound alone is not enough for a duration.
    in.claim.startSeconds.reset();
    in.transcript.language.reset();
    in.transcript.detectedLanguage.reset();
    // Nothing but whitespace: zero words, yet the text is sent unchanged.
    in.transcript.text = u" \n\t "_s;
    in.transcript.segments.clear();
    auto json = buildSubmitResultBody(in).toJson();
    QVERIFY(json.has_value());
    // Compares the whole object, so it also proves that duration, segments, detected language and
    // attempt are absent, not null or empty.
    QCOMPARE(*json, parse(R"({"transcript": " \n\t ", "language": "en", "model": "whisper-large-v3-turbo-q4",
                              "backend": "whisper-cpp", "submission_id": "job-1:job-1:0", "word_count": 0})"));

    // An end before the start gives a negative duration (not floored, unlike the audio seconds).
    in = fullInputs();
    // The start is 10 again after the refill, so the duration is 4 - 10 = -6.
    in.claim.endSeconds = 4.0;
    QCOMPARE(buildSubmitResultBody(in).durationSeconds, std::optional(-6.0));
}

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(ResultBodiesTest)
#include "tst_resultbodies.moc"
