#include "config/DiskBudgetPolicy.h"
#include "config/UserDefaults.h"
#include "workerapi/Capabilities.h"
#include "workerapi/ResourceBudgetMirror.h"
#include "TestMain.h"

#include <QJsonArray>
#include <QTest>

#include <atomic>
#include <limits>
#include <thread>

using namespace mirvo;
using namespace mirvo::workerapi;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Snapshot = WorkerResourceBudgetMirror::Snapshot;

struct Idle {
    std::shared_ptr<std::atomic<double>> seconds = std::make_shared<std::atomic<double>>(0.0);
    WorkerResourceBudgetMirror::IdleSecondsProvider provider() const
    {
        return [s = seconds] { return s->load(); };
    }
};

Snapshot limits(double away, double inUse, double idleMinutes, std::optional<QString> quantization = u"q5_0"_s)
{
    return Snapshot{away, 16.0, inUse, inUse > 0 ? 8.0 : 0.0, idleMinutes, std::move(quantization)};
}

} // namespace

namespace MIRVO_TEST_UNIT {

class CapabilitiesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void advertisementJson()
    {
        CapabilityAdvertiser::Providers p;
        p.capability = [] {
            return QList<WorkerCapabilities::Capability>{{u"whisper.cpp"_s, u"large-v3-turbo"_s, true, u"q5_0"_s},
                                                         {u"parakeet"_s, u"tdt-0.6b-v2"_s, false, std::nullopt}};
        };
        p.chipTier = [] { return ChipTier::t3; };
        p.ramGB = [] { return qint64(16); };
        p.diskFreeGB = [] { return std::optional<qint64>(12); };
        CapabilityAdvertiser bare(p);
        QJsonObject json = bare.snapshot().toJson();
        QCOMPARE(json.value(u"chip_tier"_s).toString(), u"T3"_s);
        QCOMPARE(json.value(u"catalog_version"_s).toInt(), 1);
        const QJsonArray caps = json.value(u"capabilities"_s).toArray();
        QCOMPARE(caps.at(1).toObject().keys(), (QStringList{u"backend"_s, u"cached"_s, u"model"_s}));
        QCOMPARE(caps.at(0).toObject().value(u"quantization"_s).toString(), u"q5_0"_s);
        for (const QString& key : json.keys())
            QVERIFY2(!key.startsWith(u"compute_"_s), qPrintable(key));
        // Without a provider of its own the advertisement carries the owner's disk budget.
        QVERIFY(json.value(u"disk_budget_gb"_s).toInteger(-1) >= 5);
        QVERIFY(!json.contains(u"installed_models"_s));

        Idle idle;
        WorkerResourceBudgetMirror mirror(limits(50, 0, 5), idle.provider(), [] { return qint64(10); });
        p.computeBudget = [&mirror] { return std::optional(mirror.computeBudgetSnapshot()); };
        p.installedModels = [] { return std::optional(QList<ModelIdentifier>{{u"b"_s, u"m"_s, u"v"_s}}); };
        p.activeModel = [] { return std::optional(ModelIdentifier{u"b"_s, u"m"_s, u"v"_s}); };
        p.diskBudgetGB = [] { return std::optional<qint64>(CapabilityAdvertiser::diskBudgetGBFromCacheBytes(std::nullopt)); };
        json = CapabilityAdvertiser(p).snapshot().toJson();
        QStringList compute;
        for (const QString& key : json.keys())
            if (key.startsWith(u"compute_"_s))
                compute << key;
        compute.sort();
        QCOMPARE(compute, (QStringList{u"compute_cpu_count_total"_s, u"compute_effective_percent"_s,
                                       u"compute_max_shards_in_flight"_s, u"compute_resource_mode"_s,
                                       u"compute_thread_limit"_s, u"compute_user_percent"_s}));
        QCOMPARE(json.value(u"compute_thread_limit"_s).toInt(), 5);
        QCOMPARE(json.value(u"compute_resource_mode"_s).toString(), u"away"_s);
        QCOMPARE(json.value(u"disk_budget_gb"_s).toInt(), 20);
        QCOMPARE(json.value(u"active_model"_s).toObject().value(u"version"_s).toString(), u"v"_s);
        QCOMPARE(json.value(u"installed_models"_s).toArray().size(), 1);
    }

    void machineFacts()
    {
        QCOMPARE(CapabilityAdvertiser::ramGBFromBytes(17179869184ULL), 16);
        QCOMPARE(CapabilityAdvertiser::ramGBFromBytes(quint64(15.5 * 1073741824.0)), 16); // halves away from zero
        QCOMPARE(CapabilityAdvertiser::diskGBFromFreeBytes(quint64(12.9 * 1073741824.0)), 12);
        QCOMPARE(CapabilityAdvertiser::diskBudgetGBFromCacheBytes(quint64(37.5 * 1073741824.0)), 38);
        QCOMPARE(CapabilityAdvertiser::chipTierString(ChipTier::t1), u"T1"_s);
    }

    void diskBudgetFromTheStoredSetting_data()
    {
        QTest::addColumn<std::optional<UserDefaults::Value>>("stored");
        QTest::addColumn<qint64>("gigabytes");
        QTest::newRow("nothing stored: the 20 GB default") << std::optional<UserDefaults::Value>() << qint64(20);
        QTest::newRow("37.5 rounds up") << std::optional<UserDefaults::Value>(37.5) << qint64(38);
        QTest::newRow("whole number") << std::optional<UserDefaults::Value>(qint64(4096)) << qint64(4096);
        QTest::newRow("below the minimum") << std::optional<UserDefaults::Value>(4.99) << qint64(20);
        QTest::newRow("not a number") << std::optional<UserDefaults::Value>(std::numeric_limits<double>::quiet_NaN())
                                      << qint64(20);
        QTest::newRow("text") << std::optional<UserDefaults::Value>(u"lots"_s) << qint64(20);
    }
    void diskBudgetFromTheStoredSetting()
    {
        QFETCH(std::optional<UserDefaults::Value>, stored);
        QFETCH(qint64, gigabytes);
        const auto defaults = UserDefaults::inMemory();
        if (stored)
            defaults->set(DiskBudgetPolicy::defaultsKey, *stored);
        QCOMPARE(CapabilityAdvertiser::currentDiskBudgetGB(*defaults), std::optional(gigabytes));
    }

    void computeBudgetCurrent()
    {
        auto s = ComputeBudgetSnapshot::current(80, 55, u"in_use"_s, 0, 4, 6, 10);
        QCOMPARE(s.threadLimit, 6);
        QCOMPARE(s.maxShardsInFlight, 1);
        QCOMPARE(s.cpuCountTotal, 10);
        QCOMPARE(s.cpuCountPerf, std::optional<qint64>(4));
        QCOMPARE(ComputeBudgetSnapshot::current(80, 55, u"away"_s, 12, {}, {}, 10).maxShardsInFlight, 8);
    }

    void mirrorBudget_data()
    {
        QTest::addColumn<Snapshot>("snapshot");
        QTest::addColumn<qint64>("cpus");
        QTest::addColumn<double>("idleSeconds");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<qint64>("userPercent");
        QTest::addColumn<qint64>("threads");
        QTest::addColumn<double>("ceiling");

        QTest::newRow("away 62.5% of 10") << limits(62.5, 0, 5) << qint64(10) << 0.0 << u"away"_s << qint64(63) << qint64(6) << 16.0;
        QTest::newRow("away 0%") << limits(0, 0, 5) << qint64(10) << 0.0 << u"away"_s << qint64(0) << qint64(1) << 16.0;
        QTest::newRow("away 150% of 8") << limits(150, 0, 5) << qint64(8) << 0.0 << u"away"_s << qint64(150) << qint64(8) << 16.0;
        QTest::newRow("in use, recent input") << limits(80, 25, 5) << qint64(8) << 120.0 << u"in_use"_s << qint64(25) << qint64(2) << 8.0;
        QTest::newRow("in use limits, idle long enough") << limits(80, 25, 5) << qint64(8) << 400.0 << u"away"_s << qint64(80) << qint64(6) << 16.0;
        QTest::newRow("idle minutes 0 is always away") << limits(80, 25, 0) << qint64(8) << 1.0 << u"away"_s << qint64(80) << qint64(6) << 16.0;
        QTest::newRow("NaN ceiling reads as no limit") << limits(std::numeric_limits<double>::quiet_NaN(), 0, 5) << qint64(4) << 0.0
                                                       << u"away"_s << qint64(100) << qint64(4) << 16.0;
    }
    void mirrorBudget()
    {
        QFETCH(Snapshot, snapshot);
        QFETCH(qint64, cpus);
        QFETCH(double, idleSeconds);
        QFETCH(QString, mode);
        QFETCH(qint64, userPercent);
        QFETCH(qint64, threads);
        QFETCH(double, ceiling);
        Idle idle;
        idle.seconds->store(idleSeconds);
        WorkerResourceBudgetMirror mirror(snapshot, idle.provider(), [cpus] { return cpus; });
        const ComputeBudgetSnapshot s = mirror.computeBudgetSnapshot();
        QCOMPARE(s.resourceMode, mode);
        QCOMPARE(s.userPercent, userPercent);
        QCOMPARE(s.effectivePercent, userPercent);
        QCOMPARE(s.threadLimit, threads);
        QCOMPARE(s.maxShardsInFlight, 1);
        QCOMPARE(s.cpuCountTotal, cpus);
        QCOMPARE(mirror.ceilingGB(), ceiling);
        QCOMPARE(mirror.memoryBudget(std::nullopt).safetyReserveGB, mode == "in_use"_L1 ? 2.5 : 1.5);
    }

    void memoryBudget_data()
    {
        QTest::addColumn<std::optional<QString>>("quantization");
        QTest::addColumn<std::optional<CoordinatorStrategySuggestion>>("suggestion");
        QTest::addColumn<double>("footprint");
        QTest::addColumn<double>("perShard");
        using S = CoordinatorStrategySuggestion;
        auto hint = [](std::optional<double> footprint, std::optional<double> perShard) {
            S s;
            s.modelFootprintGB = footprint;
            s.perShardWorkingSetGB = perShard;
            return std::optional<S>(s);
        };
        QTest::newRow("no suggestion: lightest model") << std::optional<QString>(u"q8_0"_s) << std::optional<S>() << 1.2109375 << 1.5;
        QTest::newRow("suggested 4 vs q8_0's 6") << std::optional<QString>(u"q8_0"_s) << hint(4, {}) << 4.0 << 1.5;
        QTest::newRow("suggested 8 vs q4_0's 3") << std::optional<QString>(u"q4_0"_s) << hint(8, {}) << 3.0 << 1.5;
        QTest::newRow("q5_0 counts 12, suggested 5") << std::optional<QString>(u"q5_0"_s) << hint(5, {}) << 5.0 << 1.5;
        QTest::newRow("per shard above 1.5 capped") << std::optional<QString>() << hint({}, 2.0) << 1.2109375 << 1.5;
        QTest::newRow("per shard below 1.5 kept") << std::optional<QString>() << hint({}, 0.8) << 1.2109375 << 0.8;
    }
    void memoryBudget()
    {
        QFETCH(std::optional<QString>, quantization);
        QFETCH(std::optional<CoordinatorStrategySuggestion>, suggestion);
        QFETCH(double, footprint);
        QFETCH(double, perShard);
        WorkerResourceBudgetMirror mirror(limits(50, 0, 5, quantization), Idle().provider(), [] { return qint64(8); });
        const MemoryBudget b = mirror.memoryBudget(suggestion);
        QCOMPARE(b.baselineProcessGB, 1.5);
        QCOMPARE(b.modelFootprintGB, footprint);
        QCOMPARE(b.perShardWorkingSetGB, perShard);
        QCOMPARE(b.safetyReserveGB, 1.5);
    }

    // A refresh swaps the whole snapshot: readers never pair one snapshot's away ceilings with another's.
    void refreshNeverMixesSnapshots()
    {
        Idle idle;
        WorkerResourceBudgetMirror mirror(Snapshot{0, 0, 0, 0, 5, u"q4_0"_s}, idle.provider(), [] { return qint64(100); });
        std::atomic<bool> done{false};
        std::atomic<int> mixed{0};
        std::thread reader([&] {
            while (!done.load()) {
                const Snapshot s = mirror.snapshot();
                if (s.awayRamCeilingGB != s.awayCpuCeiling)
                    ++mixed;
                const auto budget = mirror.computeBudgetSnapshot();
                if (budget.userPercent % 10 != 0)
                    ++mixed;
            }
        });
        for (int i = 1; i <= 5000; ++i)
            mirror.refresh(Snapshot{double(i % 10) * 10, double(i % 10) * 10, 0, 0, 5, u"q4_0"_s});
        done = true;
        reader.join();
        QCOMPARE(mixed.load(), 0);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(CapabilitiesTest)
#include "tst_capabilities.moc"
