#pragma once

#include "platform/Clock.h"
#include "sensing/ResourceRecords.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mirvo {

class ResourceProbe;
struct ResourceReading;

// What the worker and the rest of the machine use, sampled on a timer. The machine is read on a
// private sampling thread; the results are applied on the sampler's own (main) thread, so a tick never
// blocks it. Keeps four hours of raw ticks for per-shard aggregates and a one-hour, one-minute-bucket
// history for the interface. Lives on the main thread; not thread-safe.
class ResourceSampler : public QObject {
    Q_OBJECT

public:
    using RawSample = mirvo::RawSample;

    using Snapshot = ResourceHistorySnapshot;

    struct CpuShares {
        double mirvo = 0;
        double other = 0;
    };

    static constexpr double rawRetentionSeconds = 14400;
    static constexpr double throttleResidencySeconds = 3600;
    static constexpr double preShardWindowSeconds = 60;
    static constexpr std::size_t historyLength = 60;
    static constexpr double idleCPUThreshold = 5.0;
    static constexpr int idleBucketTarget = 5;
    static constexpr double defaultIntervalSeconds = 2.0;

    // coreCount: logical processors (at least 1), the divisor for whole-machine shares.
    ResourceSampler(std::unique_ptr<ResourceProbe> probe, int coreCount, Clock& clock = Clock::system(),
                    QObject* parent = nullptr);
    // This machine through the Linux readers, with this process as the root of the worker's tree.
    // runtimeDirectory: the worker runtime folder; empty means the default under $XDG_DATA_HOME.
    static std::unique_ptr<ResourceSampler> forThisMachine(std::function<QString()> runtimeDirectory = {},
                                                           Clock& clock = Clock::system(),
                                                           QObject* parent = nullptr);
    ~ResourceSampler() override;

    // Takes one tick now, then one every interval. The interval must be positive and finite;
    // otherwise nothing changes and the result is false.
    bool start(double intervalSeconds = defaultIntervalSeconds);
    // Ends ticking; the data stays.
    void stop();
    bool isRunning() const { return m_running; }

    // One tick; completes once it is in the history and the raw log.
    QCoro::Task<> sampleOnce();

    const Snapshot& history() const { return m_history; }
    const std::deque<RawSample>& rawSamples() const { return m_rawSamples; }
    int rawsPerBucket() const { return m_rawsPerBucket; }
    int coreCount() const { return m_coreCount; }

    // Called once after five idle minutes in a row (worker tree under 5 % of one core) with the last
    // minute's average worker CPU (per-core percent) and the resident size in whole MB.
    void setOnIdleSnapshot(std::function<void(double cpuPercent, int rssMB)> callback);

    // What the worker used around one shard: its ticks within [start, end], and the minute before,
    // the shard itself and the time after it as window summaries.
    ResourceAggregate aggregateSince(const QDateTime& start, std::optional<QDateTime> completedAt) const;
    ResourceWindowSummary summarizeWindow(const QDateTime& from, const QDateTime& to, bool inclusiveLowerBound,
                                          bool inclusiveUpperBound) const;

    // Ticks per one-minute bucket: 60 / interval rounded half away from zero, at least 1.
    static int rawsPerBucketFor(double intervalSeconds);
    // Fan speeds that are finite, above 0 and at most 30000, in order; nullopt when none remain.
    static std::optional<std::vector<double>> sanitizedFanRPM(const std::optional<std::vector<double>>& fans);
    static CpuShares resolveCPU(double mirvoProcessPercent, double coreCount, double cpuTotalMachine);

Q_SIGNALS:
    // A tick was applied to the history.
    void sampled();

private:
    QFuture<void> requestTick();
    void armTimer();
    void apply(const QDateTime& at, const ResourceReading& reading);
    void recordUISample(double mirvoCpuProcess, double mirvoRssMB, double machineCpu, double usedPercent,
                        double totalGiB);
    void checkAndEmitIdleSnapshot(double bucketAvgCPU);

    Clock& m_clock;
    std::shared_ptr<ResourceProbe> m_probe;
    QThreadPool m_pool;
    int m_coreCount;

    Snapshot m_history;
    std::deque<RawSample> m_rawSamples;
    int m_rawsPerBucket = 30;
    double m_bucketAccumCpuMirvo = 0;
    double m_bucketAccumCpuOther = 0;
    double m_bucketAccumCpuMirvoProcess = 0;
    double m_bucketAccumCpuOtherProcess = 0;
    double m_bucketAccumRamMirvo = 0;
    double m_bucketAccumRamOther = 0;
    int m_bucketSampleCount = 0;
    bool m_partialBucketLive = false;
    int m_consecutiveIdleBuckets = 0;
    double m_latestMirvoRSSMB = 0;
    std::optional<int> m_lastThermalSpeedLimitPercent;
    std::function<void(double, int)> m_onIdleSnapshot;

    bool m_running = false;
    Milliseconds m_interval{2000};
    Clock::Timer m_timer;
    int m_ticksInFlight = 0;
};

} // namespace mirvo
