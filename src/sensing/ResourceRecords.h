#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <vector>

namespace mirvo {

// One tick of the resource sampler.
struct RawSample {
    QDateTime at;
    double cpuPercent = 0;             // worker tree, per-core percent (100 = one core busy)
    std::uint64_t ramBytesUsed = 0;    // worker tree resident bytes
    std::optional<std::vector<double>> fanRPM;
    std::optional<double> dieTemperatureCelsius;
    std::optional<double> nvmeTemperatureCelsius;
    std::optional<double> packagePowerWatts;
    std::optional<double> cpuPerfPct;  // share of the whole machine, 0–100
    std::optional<double> cpuEffPct;
    QString thermalState = QStringLiteral("unknown");
    std::optional<int> thermalSpeedLimitPercent;

    bool operator==(const RawSample&) const = default;
};

// The sampler's published history and latest readings, for the interface.
struct ResourceHistorySnapshot {
    // Per-minute averages, oldest first, at most 60; the last one fills while its minute runs.
    std::vector<double> cpuMirvo;        // worker tree, share of the whole machine, 0–100
    std::vector<double> cpuOther;        // rest of the machine, 0–100
    std::vector<double> cpuMirvoProcess; // worker tree, per-core percent
    std::vector<double> cpuOtherProcess; // cpuOther × core count
    std::vector<double> ramMirvo;        // worker tree resident memory, % of physical memory
    std::vector<double> ramOther;        // rest of the used memory, % of physical memory
    int historyGeneration = 0;           // grows when an entry is appended or a bucket completes
    std::optional<double> thermalThrottleResidencyLastHour;
    int thermalStepDownAdjustmentCount = 0;
    double latestCpuMirvo = 0;
    double latestCpuOther = 0;
    double latestCpuMirvoProcess = 0;
    double latestCpuOtherProcess = 0;
    double latestRamMirvo = 0;
    double latestRamOther = 0;
    std::optional<std::vector<double>> latestFanRPM;

    bool operator==(const ResourceHistorySnapshot&) const = default;
};

struct ResourceDecodeError {
    QString message;
};

struct ResourceWindowSummary {
    double windowSeconds = 0;
    int sampleCount = 0;
    std::optional<double> avgCpuPercent;
    std::optional<double> peakCpuPercent;
    std::optional<std::uint64_t> avgRamBytes;
    std::optional<std::uint64_t> peakRamBytes;
    std::optional<QString> thermalStateStart;
    std::optional<QString> thermalStateEnd;
    std::map<QString, double> thermalDurationSecondsByState;

    bool operator==(const ResourceWindowSummary&) const = default;

    QJsonObject toJson() const;
    static std::expected<ResourceWindowSummary, ResourceDecodeError> fromJson(const QJsonObject& json);
};

struct ResourceAggregate {
    double avgCpuPercent = 0;
    std::uint64_t peakRamBytes = 0;
    int sampleCount = 0;
    int fanSampleCount = 0;
    std::optional<double> avgFanRPM;
    std::optional<double> peakFanRPM;
    std::optional<std::vector<double>> avgFanRPMByIndex;
    std::optional<std::vector<double>> peakFanRPMByIndex;
    std::optional<double> dieTemperatureAvgCelsius;
    std::optional<double> dieTemperaturePeakCelsius;
    std::optional<double> nvmeTemperatureAvgCelsius;
    std::optional<double> nvmeTemperaturePeakCelsius;
    std::optional<double> packagePowerAvgWatts;
    std::optional<double> packagePowerPeakWatts;
    int dieTemperatureSampleCount = 0;
    int nvmeTemperatureSampleCount = 0;
    int packagePowerSampleCount = 0;
    std::optional<double> avgCpuPerfPct;
    std::optional<double> avgCpuEffPct;
    std::optional<ResourceWindowSummary> preShardSummary;
    std::optional<ResourceWindowSummary> duringShardSummary;
    std::optional<ResourceWindowSummary> postShardSummary;

    bool operator==(const ResourceAggregate&) const = default;

    QJsonObject toJson() const;
    static std::expected<ResourceAggregate, ResourceDecodeError> fromJson(const QJsonObject& json);

    // The shard's figures from its samples; the window summaries are left for the caller.
    static ResourceAggregate fromSamples(const std::vector<RawSample>& shardSamples);
};

struct FanAggregate {
    int sampleCount = 0;
    std::optional<double> avg;
    std::optional<double> peak;
    std::optional<std::vector<double>> avgByIndex;
    std::optional<std::vector<double>> peakByIndex;
};

// Fan figures over the fan lists of the samples that had fans. Every reading weighs the same; a
// position is a place in a sample's list, not a physical fan.
FanAggregate aggregateFanRPM(const std::vector<std::vector<double>>& fanLists);

// Samples with from < at < to (or ≤ at an inclusive bound). Each sample's thermal state holds until
// the next selected sample, the last until `to`, clipped to the window.
ResourceWindowSummary summarizeWindow(const std::deque<RawSample>& samples, const QDateTime& from, const QDateTime& to,
                                      bool inclusiveLowerBound, bool inclusiveUpperBound);

} // namespace mirvo
