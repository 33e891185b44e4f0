// The sampler's history, raw log, idle report and shard aggregates, driven by a scripted probe and a
// manual clock.
#include "ManualClock.h"

#include "sensing/ResourceProbe.h"
#include "sensing/ResourceSampler.h"
#include "TestMain.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <limits>
#include <mutex>
#include <semaphore>
#include <thread>

using namespace mirvo;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

// Hands out the reading the test sets; can hold a read until the test lets it go.
class ScriptedProbe final : public ResourceProbe {
public:
    ResourceReading read() override
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_reads;
            m_readThread = std::this_thread::get_id();
        }
        if (m_hold)
            m_release.acquire();
        std::lock_guard lock(m_mutex);
        return m_next;
    }

    void set(const ResourceReading& reading)
    {
        std::lock_guard lock(m_mutex);
        m_next = reading;
    }
    void setWorker(double cpuPercent, double rssMB = 0)
    {
        std::lock_guard lock(m_mutex);
        m_next.tree = {cpuPercent, rssMB};
    }
    void setSpeedLimit(std::optional<int> limit)
    {
        std::lock_guard lock(m_mutex);
        m_next.thermalSpeedLimitPercent = limit;
    }
    int reads()
    {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }
    std::thread::id readThread()
    {
        std::lock_guard lock(m_mutex);
        return m_readThread;
    }
    void hold() { m_hold = true; }
    void release()
    {
        m_hold = false;
        m_release.release();
    }

private:
    std::mutex m_mutex;
    ResourceReading m_next;
    int m_reads = 0;
    std::thread::id m_readThread;
    std::atomic<bool> m_hold = false;
    std::binary_semaphore m_release{0};
};

struct Fixture {
    test::ManualClock clock;
    ScriptedProbe* probe = nullptr;
    std::unique_ptr<ResourceSampler> sampler;

    explicit Fixture(int cores = 8)
    {
        auto owned = std::make_unique<ScriptedProbe>();
        probe = owned.get();
        sampler = std::make_unique<ResourceSampler>(std::move(owned), cores, clock);
    }

    void tick() { QCoro::waitFor(sampler->sampleOnce()); }
    void tickAfter(std::chrono::milliseconds step)
    {
        clock.advance(step);
        tick();
    }
    // Sets the bucket size the way the shell does, without leaving the timer running.
    void useInterval(double seconds)
    {
        QSignalSpy sampled(sampler.get(), &ResourceSampler::sampled);
        QVERIFY(sampler->start(seconds));
        sampler->stop();
        // The first read also starts the sampling thread, which a loaded machine may take a while to do.
        QTRY_VERIFY_WITH_TIMEOUT(!sampled.isEmpty(), 60000);
    }
    const ResourceSampler::Snapshot& history() const { return sampler->history(); }
};

void verifyEqualLengths(const ResourceSampler::Snapshot& h, size_t length)
{
    for (const auto* series : {&h.cpuMirvo, &h.cpuOther, &h.cpuMirvoProcess, &h.cpuOtherProcess, &h.ramMirvo, &h.ramOther})
        QCOMPARE(series->size(), length);
}

} // namespace

namespace MIRVO_TEST_UNIT {

class ResourceSamplerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ticksPerBucket_data()
    {
        QTest::addColumn<double>("interval");
        QTest::addColumn<int>("expected");
        QTest::newRow("2 s") << 2.0 << 30;
        QTest::newRow("120 s") << 120.0 << 1; // 0.5 rounds away from zero
        QTest::newRow("200 s") << 200.0 << 1; // 0.3 rounds to 0, raised to 1
        QTest::newRow("40 s") << 40.0 << 2;   // 1.5
        QTest::newRow("7 s") << 7.0 << 9;
        QTest::newRow("half a second") << 0.5 << 120;
    }
    void ticksPerBucket()
    {
        QFETCH(double, interval);
        QFETCH(int, expected);
        QCOMPARE(ResourceSampler::rawsPerBucketFor(interval), expected);
        Fixture f;
        f.useInterval(interval);
        QCOMPARE(f.sampler->rawsPerBucket(), expected);
    }

    void startRefusesUnusableIntervals()
    {
        Fixture f;
        for (double bad : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Refused to start"));
            QVERIFY(!f.sampler->start(bad));
        }
        QVERIFY(!f.sampler->isRunning());
        QCOMPARE(f.sampler->rawsPerBucket(), 30);
        QCOMPARE(f.probe->reads(), 0);
    }

    void bucketOfThirtyTicks()
    {
        Fixture f;
        int generation = 0;
        for (int tick = 1; tick <= 30; ++tick) {
            f.probe->setWorker(tick); // per-core percent
            f.tickAfter(2s);
            QCOMPARE(f.history().cpuMirvoProcess.size(), size_t(1));
            QCOMPARE(f.history().cpuMirvoProcess.back(), (1 + tick) / 2.0); // running average
            const int expected = tick == 1 || tick == 30 ? generation + 1 : generation;
            QCOMPARE(f.history().historyGeneration, expected);
            generation = expected;
        }
        // The next tick opens a new minute.
        f.probe->setWorker(100);
        f.tickAfter(2s);
        QCOMPARE(f.history().historyGeneration, generation + 1);
        QCOMPARE(f.history().cpuMirvoProcess, (std::vector<double>{15.5, 100}));
        verifyEqualLengths(f.history(), 2);
    }

    void oneTickPerBucketKeepsSixtyMinutes()
    {
        Fixture f;
        f.useInterval(120);
        QCOMPARE(f.history().historyGeneration, 1);
        for (int i = 1; i <= 60; ++i) {
            f.probe->setWorker(i);
            f.tickAfter(120s);
            QCOMPARE(f.history().historyGeneration, i + 1);
        }
        // 61 entries were appended: the oldest (from the start tick) is gone from every series.
        verifyEqualLengths(f.history(), 60);
        QCOMPARE(f.history().cpuMirvoProcess.front(), 1.0);
        QCOMPARE(f.history().cpuMirvoProcess.back(), 60.0);
    }

    void cpuShares_data()
    {
        QTest::addColumn<double>("worker");
        QTest::addColumn<double>("cores");
        QTest::addColumn<double>("machine");
        QTest::addColumn<double>("mirvo");
        QTest::addColumn<double>("other");
        QTest::newRow("worker above machine") << 400.0 << 8.0 << 30.0 << 50.0 << 0.0;
        QTest::newRow("shares") << 100.0 << 4.0 << 60.0 << 25.0 << 35.0;
        QTest::newRow("one core") << 40.0 << 1.0 << 70.0 << 40.0 << 30.0;
        QTest::newRow("worker capped") << 1000.0 << 4.0 << 100.0 << 100.0 << 0.0;
        QTest::newRow("machine above 100") << 0.0 << 2.0 << 150.0 << 0.0 << 100.0;
        QTest::newRow("machine negative") << 10.0 << 1.0 << -5.0 << 10.0 << 0.0;
        QTest::newRow("machine not a number") << 10.0 << 1.0 << std::nan("") << 10.0 << 0.0;
    }
    void cpuShares()
    {
        QFETCH(double, worker);
        QFETCH(double, cores);
        QFETCH(double, machine);
        QFETCH(double, mirvo);
        QFETCH(double, other);
        const auto shares = ResourceSampler::resolveCPU(worker, cores, machine);
        QCOMPARE(shares.mirvo, mirvo);
        QCOMPARE(shares.other, other);
    }

    void latestValuesAndMemoryShares()
    {
        Fixture f(8);
        ResourceReading r;
        r.tree = {400, 2048}; // four cores, 2 GiB
        r.machineCpuPercent = 80;
        r.memoryUsedPercent = 50;
        r.memoryTotalGiB = 16;
        f.probe->set(r);
        f.tick();
        const auto& h = f.history();
        QCOMPARE(h.latestCpuMirvo, 50.0);
        QCOMPARE(h.latestCpuOther, 30.0);
        QCOMPARE(h.latestCpuMirvoProcess, 400.0);
        QCOMPARE(h.latestCpuOtherProcess, 240.0);
        QCOMPARE(h.latestRamMirvo, 12.5);
        QCOMPARE(h.latestRamOther, 37.5);
        QCOMPARE(f.sampler->rawSamples().back().ramBytesUsed, 2048ULL << 20);

        // The worker never counts for more than the machine's used memory.
        r.memoryUsedPercent = 10;
        f.probe->set(r);
        f.tick();
        QCOMPARE(h.latestRamMirvo, 10.0);
        QCOMPARE(h.latestRamOther, 0.0);

        // An unreadable memory size gives no memory shares.
        r.memoryUsedPercent = 0;
        r.memoryTotalGiB = 0;
        f.probe->set(r);
        f.tick();
        QCOMPARE(h.latestRamMirvo, 0.0);
        QCOMPARE(h.latestRamOther, 0.0);
    }

    void idleReportAfterFiveIdleMinutes()
    {
        Fixture f;
        f.useInterval(120); // each tick is a whole bucket; the start tick was idle (CPU 0)
        std::vector<std::pair<double, int>> reports;
        f.sampler->setOnIdleSnapshot([&](double cpu, int rss) { reports.emplace_back(cpu, rss); });

        f.probe->setWorker(4.9, 300.6);
        for (int i = 0; i < 3; ++i)
            f.tickAfter(120s);
        QVERIFY(reports.empty());
        QTest::ignoreMessage(QtInfoMsg, "idle-snapshot cpu=4.9% rss=301MB idle_buckets=5");
        f.tickAfter(120s);
        QCOMPARE(reports.size(), size_t(1));
        QCOMPARE(reports[0].first, 4.9); // the fifth bucket's average, not five minutes'
        QCOMPARE(reports[0].second, 301);

        // A busy minute restarts the count; another report needs five more idle minutes.
        for (int i = 0; i < 4; ++i)
            f.tickAfter(120s);
        f.probe->setWorker(5.0);
        f.tickAfter(120s);
        f.probe->setWorker(0);
        for (int i = 0; i < 4; ++i)
            f.tickAfter(120s);
        QCOMPARE(reports.size(), size_t(1));
        f.tickAfter(120s);
        QCOMPARE(reports.size(), size_t(2));
    }

    void idleCheckUsesBucketAverages()
    {
        Fixture f;
        f.useInterval(30); // two ticks per bucket; the start tick (CPU 0) opens the first
        std::vector<double> reports;
        f.sampler->setOnIdleSnapshot([&](double cpu, int) { reports.push_back(cpu); });
        // Every other tick is busy, yet every minute averages 4.5 %: five idle buckets.
        for (int i = 0; i < 9; ++i) {
            QVERIFY(reports.empty());
            f.probe->setWorker(i % 2 ? 0 : 9);
            f.tickAfter(30s);
        }
        QCOMPARE(reports, std::vector<double>{4.5});
    }

    void speedLimitStepDownsAndResidency()
    {
        Fixture f;
        for (const std::optional<int> limit : {std::optional(100), std::optional(80), std::optional<int>(),
                                               std::optional(70), std::optional(90), std::optional(90)}) {
            f.probe->setSpeedLimit(limit);
            f.tickAfter(2s);
        }
        QCOMPARE(f.history().thermalStepDownAdjustmentCount, 2); // 100→80, then 80 (gap) →70
        // Of the five samples with a limit, four are below 100.
        QCOMPARE(f.history().thermalThrottleResidencyLastHour, std::optional(0.8));

        // Over an hour later only the new samples count; without any limit there is no residency.
        f.probe->setSpeedLimit(std::nullopt);
        f.tickAfter(3600s);
        QCOMPARE(f.history().thermalThrottleResidencyLastHour, std::optional(1.0)); // the 90 of exactly an hour ago
        f.tickAfter(1s);
        QVERIFY(!f.history().thermalThrottleResidencyLastHour);
        f.probe->setSpeedLimit(100);
        f.tickAfter(2s);
        QCOMPARE(f.history().thermalThrottleResidencyLastHour, std::optional(0.0));
        QCOMPARE(f.history().thermalStepDownAdjustmentCount, 2);
    }

    void rawSamplesCoverFourHours()
    {
        Fixture f;
        f.tick();
        const QDateTime first = f.sampler->rawSamples().front().at;
        f.tickAfter(7200s);
        f.tickAfter(7200s); // exactly four hours after the first: kept
        QCOMPARE(f.sampler->rawSamples().size(), size_t(3));
        QCOMPARE(f.sampler->rawSamples().front().at, first);
        f.tickAfter(1s);
        QCOMPARE(f.sampler->rawSamples().size(), size_t(3));
        QCOMPARE(f.sampler->rawSamples().front().at, first.addSecs(7200));
    }

    void rawSampleCarriesTheReadings()
    {
        Fixture f;
        ResourceReading r;
        r.tree = {150, 1.5};
        r.fanRPM = std::vector<double>{0, std::nan(""), 1200, 40000, 30000, -3};
        r.dieTemperatureCelsius = 60;
        r.nvmeTemperatureCelsius = 40;
        r.packagePowerWatts = 15;
        r.coreSplit = PECoreSplit{30, 10};
        r.thermalState = "fair";
        r.thermalSpeedLimitPercent = 90;
        f.probe->set(r);
        f.tick();
        const RawSample& s = f.sampler->rawSamples().back();
        QCOMPARE(s.at, f.clock.now());
        QCOMPARE(s.cpuPercent, 150.0);
        QCOMPARE(s.ramBytesUsed, std::uint64_t(1.5 * 1048576));
        QCOMPARE(s.fanRPM, std::optional(std::vector<double>{1200, 30000}));
        QCOMPARE(f.history().latestFanRPM, s.fanRPM);
        QCOMPARE(s.cpuPerfPct, std::optional(30.0));
        QCOMPARE(s.cpuEffPct, std::optional(10.0));
        QCOMPARE(s.thermalState, QStringLiteral("fair"));
        QCOMPARE(s.thermalSpeedLimitPercent, std::optional(90));

        r.fanRPM = std::vector<double>{0, 50000};
        r.coreSplit.reset();
        f.probe->set(r);
        f.tick();
        QVERIFY(!f.sampler->rawSamples().back().fanRPM);
        QVERIFY(!f.history().latestFanRPM);
        QVERIFY(!f.sampler->rawSamples().back().cpuPerfPct && !f.sampler->rawSamples().back().cpuEffPct);
    }

    void shardAggregateWindows()
    {
        Fixture f;
        // Ticks every 2 s from t = 0 to t = 100; the worker's CPU equals the tick's time.
        const QDateTime t0 = f.clock.now();
        for (int t = 0; t <= 100; t += 2) {
            f.probe->setWorker(t);
            if (t > 0)
                f.clock.advance(2s);
            f.tick();
        }
        const QDateTime start = t0.addSecs(70), end = t0.addSecs(80);
        // The aggregator's fresh tick after the shard:
        f.clock.advance(1s);
        f.probe->setWorker(1000);
        f.tick();

        const auto a = f.sampler->aggregateSince(start, end);
        QCOMPARE(a.sampleCount, 6); // 70 … 80, both included
        QCOMPARE(a.avgCpuPercent, 75.0);
        QCOMPARE(a.preShardSummary->windowSeconds, 60.0);
        QCOMPARE(a.preShardSummary->sampleCount, 30); // 10 … 68: upper bound excluded
        QCOMPARE(a.duringShardSummary->sampleCount, 6);
        QCOMPARE(a.duringShardSummary->windowSeconds, 10.0);
        // After the shard: 82 … 100 and the fresh tick at 101; postEnd is the newest sample.
        QCOMPARE(a.postShardSummary->sampleCount, 11);
        QCOMPARE(a.postShardSummary->windowSeconds, 21.0);
        QCOMPARE(a.postShardSummary->peakCpuPercent, std::optional(1000.0));
    }

    void shardAggregateEdges()
    {
        Fixture f;
        f.tick();
        f.tickAfter(2s);
        const QDateTime first = f.sampler->rawSamples().front().at;

        // A start older than every sample: the minute before has no samples but its full length.
        const auto early = f.sampler->aggregateSince(first.addSecs(-600), first.addSecs(-500));
        QCOMPARE(early.sampleCount, 0);
        QCOMPARE(early.preShardSummary->sampleCount, 0);
        QCOMPARE(early.preShardSummary->windowSeconds, 60.0);
        QCOMPARE(early.postShardSummary->sampleCount, 2);
        QCOMPARE(early.avgCpuPercent, 0.0);

        // Without an end the shard runs until now (or its newest sample).
        f.clock.advance(5s);
        const auto open = f.sampler->aggregateSince(first, std::nullopt);
        QCOMPARE(open.sampleCount, 2);
        QCOMPARE(open.duringShardSummary->windowSeconds, 7.0);
        QCOMPARE(open.postShardSummary->windowSeconds, 0.0);
    }

    void timerTicksOnTheClock()
    {
        Fixture f;
        QSignalSpy sampled(f.sampler.get(), &ResourceSampler::sampled);
        QVERIFY(f.sampler->start(2.0));
        QTRY_COMPARE(sampled.count(), 1); // at once
        f.clock.advance(2s);
        QTRY_COMPARE(sampled.count(), 2);
        f.clock.advance(2s);
        QTRY_COMPARE(sampled.count(), 3);
        f.sampler->stop();
        f.clock.advance(10s);
        QTest::qWait(20);
        QCOMPARE(sampled.count(), 3);
        QCOMPARE(f.clock.pendingSleeps(), 0);
    }

    void readsRunOffTheMainThreadAndNeverPileUp()
    {
        Fixture f;
        f.probe->hold();
        QSignalSpy sampled(f.sampler.get(), &ResourceSampler::sampled);
        QVERIFY(f.sampler->start(2.0));
        QTRY_COMPARE(f.probe->reads(), 1);
        QVERIFY(f.probe->readThread() != std::this_thread::get_id());

        // The main thread keeps running while the read is held, and ticks due meanwhile are skipped.
        bool mainLoopRan = false;
        QTimer::singleShot(0, [&] { mainLoopRan = true; });
        for (int i = 0; i < 3; ++i) {
            f.clock.advance(2s);
            QTest::qWait(5);
        }
        QTRY_VERIFY(mainLoopRan);
        QCOMPARE(f.probe->reads(), 1);
        QCOMPARE(sampled.count(), 0);

        f.probe->release();
        QTRY_COMPARE(sampled.count(), 1);
        f.clock.advance(2s);
        QTRY_COMPARE(sampled.count(), 2);
        QCOMPARE(f.probe->reads(), 2);
    }

    void thisMachine()
    {
        test::ManualClock clock;
        const auto sampler = ResourceSampler::forThisMachine([] { return QString(); }, clock);
        QVERIFY(sampler->coreCount() >= 1);
        QCoro::waitFor(sampler->sampleOnce());
        clock.advance(2s);
        QCoro::waitFor(sampler->sampleOnce());
        const RawSample& s = sampler->rawSamples().back();
        QVERIFY(s.ramBytesUsed > 0); // this test process is the worker's root
        QVERIFY(s.cpuPercent >= 0);
        QVERIFY(!s.thermalState.isEmpty());
        const auto& h = sampler->history();
        QVERIFY(h.latestRamMirvo > 0);
        QVERIFY(h.latestRamMirvo + h.latestRamOther <= 100);
        QVERIFY(h.latestCpuMirvo + h.latestCpuOther <= 100);
    }

    void destroyedWhileReading()
    {
        Fixture f;
        f.probe->hold();
        auto task = f.sampler->sampleOnce();
        QTRY_COMPARE(f.probe->reads(), 1);
        std::thread releaser([&] {
            std::this_thread::sleep_for(20ms);
            f.probe->release();
        });
        f.sampler.reset(); // waits for the read; its result goes nowhere
        releaser.join();
        QCoreApplication::processEvents();
        QTRY_VERIFY(task.isReady());
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(ResourceSamplerTest)
#include "tst_resourcesampler.moc"
