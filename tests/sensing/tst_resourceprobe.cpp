// One tick's readings through fake platform readers: counter deltas, the core split and the
// speed-limit cache.
#include "ManualClock.h"

#include "platform/HardwareSensorReader.h"
#include "platform/HostStatistics.h"
#include "platform/ProcessTable.h"
#include "platform/ProcessorInfo.h"
#include "platform/ThermalState.h"
#include "sensing/ResourceProbe.h"
#include "TestMain.h"

#include <QTest>

using namespace mirvo;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

// The probe holds the same fakes as the test through shared pointers, so a value set on a fake
// between two read() calls is what the next read() sees. The clock is declared before the probe
// and is therefore destroyed after it.
struct Fixture {
    test::ManualClock clock;
    std::shared_ptr<FakeHostStatistics> host = std::make_shared<FakeHostStatistics>();
    std::shared_ptr<FakeProcessorInfo> processor = std::make_shared<FakeProcessorInfo>();
    std::shared_ptr<FakeProcessTable> processes = std::make_shared<FakeProcessTable>();
    std::shared_ptr<FakeHardwareSensorReader> sensors = std::make_shared<FakeHardwareSensorReader>();
    std::shared_ptr<FakeThermalStateReader> thermal = std::make_shared<FakeThermalStateReader>();
    std::unique_ptr<SystemResourceProbe> probe;

    // Process 10 matches the default root pid. Passing std::nullopt leaves that process in the
    // table but gives the probe no root to measure.
    explicit Fixture(std::optional<int> rootPid = 10)
    {
        processes->processes[10] = {.parentPid = 1, .cpuTicks = 0, .residentBytes = 64 << 20};
        probe = std::make_unique<SystemResourceProbe>(
            SystemResourceProbe::Readers{host, processor, processes, sensors, thermal}, rootPid,
            [] { return QString(); }, clock);
    }

    // Total and per-core counters: each core given as (busy, idle) ticks.
    void setCpu(std::vector<std::pair<int, std::pair<int, int>>> cores)
    {
        // The counters are running totals, not amounts per tick, so a test passes growing numbers
        // and the probe works on the difference. The total is summed from the cores so that both
        // describe the same machine. The load is replaced as a whole, which also ends a failure
        // set up with load.reset().
        CpuLoad load;
        for (const auto& [cpu, ticks] : cores) {
            load.cores.push_back({cpu, {.user = std::uint64_t(ticks.first), .idle = std::uint64_t(ticks.second)}});
            load.total.user += std::uint64_t(ticks.first);
            load.total.idle += std::uint64_t(ticks.second);
        }
        host->load = load;
    }
};

} // namespace

namespace MIRVO_TEST_UNIT {

class ResourceProbeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void machineCpuFromCounterDeltas()
    {
        Fixture f;
        f.host->load = CpuLoad{.total = {.user = 100, .system = 0, .idle = 100, .nice = 0}};
        QCOMPARE(f.probe->read().machineCpuPercent, 0.0); // nothing to compare with yet

        // User, system and nice grew by 50 + 25 + 25 = 100 and idle by 100, so 100 of 200 ticks
        // were busy. Nice time counts as busy.
        f.host->load->total = {.user = 150, .system = 25, .idle = 200, .nice = 25};
        QCOMPARE(f.probe->read().machineCpuPercent, 50.0);

        // A failed read gives 0 and keeps the counters it would have replaced.
        f.host->load.reset();
        QCOMPARE(f.probe->read().machineCpuPercent, 0.0);
        // User grew by 100 since the last good reading and idle by 0. Without the kept counters
        // this read would have no baseline and give 0, like the first one.
        f.host->load = CpuLoad{.total = {.user = 250, .system = 25, .idle = 200, .nice = 25}};
        QCOMPARE(f.probe->read().machineCpuPercent, 100.0);
    }

    void memoryFigures()
    {
        Fixture f;
        f.host->mem = MemoryInfo{.totalBytes = 16ULL << 30, .availableBytes = 12ULL << 30};
        auto r = f.probe->read();
        QCOMPARE(r.memoryUsedBytes, 4ULL << 30);
        QCOMPARE(r.memoryUsedPercent, 25.0);
        QCOMPARE(r.memoryTotalGiB, 16.0);

        // Memory needs no earlier reading, and a failed read gives zeros instead of repeating the
        // last figures.
        f.host->mem.reset();
        r = f.probe->read();
        QCOMPARE(r.memoryUsedBytes, 0ULL);
        QCOMPARE(r.memoryUsedPercent, 0.0);
        QCOMPARE(r.memoryTotalGiB, 0.0);
    }

    void performanceAndEfficiencyCores()
    {
        Fixture f;
        f.processor->split = CoreSplit{{0, 1}, {4, 5}};
        f.setCpu({{0, {0, 0}}, {1, {0, 0}}, {4, {0, 0}}, {5, {0, 0}}});
        QVERIFY(!f.probe->read().coreSplit); // needs a previous reading

        // Core 0 fully busy, core 1 half, core 4 a quarter, core 5 idle: each core is a quarter of the machine.
        f.setCpu({{0, {100, 0}}, {1, {50, 50}}, {4, {25, 75}}, {5, {0, 100}}});
        // The percentages are shares of the whole machine, not of each group: (1 + 0.5) / 4 is
        // 37.5% and (0.25 + 0) / 4 is 6.25%.
        auto split = f.probe->read().coreSplit;
        QVERIFY(split);
        QCOMPARE(split->perfPct, 37.5);
        QCOMPARE(split->effPct, 6.25);

        // A CPU went offline: start over.
        f.setCpu({{0, {200, 0}}, {1, {100, 100}}, {4, {50, 150}}});
        QVERIFY(!f.probe->read().coreSplit);
        // The reading that showed the change is the new baseline. Since then cores 0 and 4 gained
        // 100 busy ticks each and core 1 gained 100 idle ones. Three cores report now, so each
        // weighs a third, although the split still lists core 5.
        f.setCpu({{0, {300, 0}}, {1, {100, 200}}, {4, {150, 150}}});
        split = f.probe->read().coreSplit;
        QVERIFY(split);
        QCOMPARE(split->perfPct, 100.0 / 3);
        QCOMPARE(split->effPct, 100.0 / 3);

        // A failed read changes nothing: the next one compares with the last good counters.
        f.host->load.reset();
        QVERIFY(!f.probe->read().coreSplit);
        // Core 0 gained 50 busy and 50 idle ticks, the other two only idle ones: half of one core
        // out of three is 100 / 6.
        f.setCpu({{0, {350, 50}}, {1, {100, 300}}, {4, {150, 250}}});
        split = f.probe->read().coreSplit;
        QVERIFY(split);
        QCOMPARE(split->perfPct, 100.0 / 6);
        QCOMPARE(split->effPct, 0.0);
    }

    void noSplitWithoutHybridCores()
    {
        Fixture f;
        f.setCpu({{0, {0, 0}}, {1, {0, 0}}});
        f.probe->read();
        // No split was set on the processor, so even a valid baseline yields none, while the
        // machine total still works: 20 busy ticks against 0 idle.
        f.setCpu({{0, {10, 0}}, {1, {10, 0}}});
        const auto r = f.probe->read();
        QVERIFY(!r.coreSplit);
        QCOMPARE(r.machineCpuPercent, 100.0);
    }

    void speedLimitIsProbedAtMostEveryThirtySeconds()
    {
        Fixture f;
        f.processor->speedLimit = 100;
        QCOMPARE(f.probe->read().thermalSpeedLimitPercent, std::optional(100));
        f.processor->speedLimit = 80;
        f.clock.advance(29s);
        QCOMPARE(f.probe->read().thermalSpeedLimitPercent, std::optional(100));
        QCOMPARE(f.processor->speedLimitCalls, 1);

        // The value is probed again at exactly 30 s, counted from the last probe: the read at 29 s
        // did not extend its life.
        f.clock.advance(1s);
        QCOMPARE(f.probe->read().thermalSpeedLimitPercent, std::optional(80));
        QCOMPARE(f.processor->speedLimitCalls, 2);

        // An unknown limit is cached too.
        f.processor->speedLimit.reset();
        f.clock.advance(30s);
        QVERIFY(!f.probe->read().thermalSpeedLimitPercent);
        f.processor->speedLimit = 70;
        // If an empty result were taken for an empty cache, this read would probe again and return
        // 70.
        f.clock.advance(10s);
        QVERIFY(!f.probe->read().thermalSpeedLimitPercent);
        QCOMPARE(f.processor->speedLimitCalls, 3);
    }

    void sensorsThermalStateAndTree()
    {
        Fixture f;
        f.sensors->fans = std::vector<double>{0, 1200};
        f.sensors->die = 55;
        f.sensors->power = 12.5;
        f.thermal->state = ThermalState::Serious;
        auto r = f.probe->read();
        QCOMPARE(r.fanRPM, f.sensors->fans); // cleaned later, by the sampler
        QCOMPARE(r.dieTemperatureCelsius, std::optional(55.0));
        QVERIFY(!r.nvmeTemperatureCelsius);
        QCOMPARE(r.packagePowerWatts, std::optional(12.5));
        QCOMPARE(r.thermalState, QStringLiteral("serious"));
        QCOMPARE(r.tree.rssMB, 64.0);

        f.clock.advance(2s);
        // 100 ticks in 2 s come out as 50%, so 100 ticks stand for one second of CPU time. The
        // baseline of 0 ticks comes from the read() above, before the clock moved.
        f.processes->processes[10].cpuTicks = 100;
        QCOMPARE(f.probe->read().tree.cpuPercent, 50.0);

        Fixture noRoot(std::nullopt);
        QCOMPARE(noRoot.probe->read().tree.rssMB, 0.0);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(ResourceProbeTest)
#include "tst_resourceprobe.moc"
