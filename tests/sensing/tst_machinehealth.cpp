/*
 * Pins how raw machine readings become a health snapshot, and how that becomes compact JSON with a
 * fixed member order and unknown values left out. Several tests start from fixedSources, a set of
 * callables with steady answers, swap the ones under study and check what fromSources makes of
 * them. Others fill a snapshot by hand, call BatteryCharge::from directly, or write a small sysfs
 * and proc tree and read it through Sources::machine. The last test runs the sampler itself and
 * records the threads its callables run on.
 */
#include "FixtureTree.h"

#include "platform/BatteryReader.h"
#include "sensing/MachineHealth.h"
#include "TestMain.h"

#include <QJsonDocument>
#include <QThread>
#include <QtConcurrentRun>

#include <cmath>
#include <limits>
#include <mutex>
#include <set>

using mirvo::BatteryCharge;
using mirvo::BatteryReadings;
using mirvo::MachineHealthSampler;
using mirvo::MachineHealthSnapshot;
using mirvo::PowerSupply;
using mirvo::ThermalState;

namespace MIRVO_TEST_UNIT {

// Sources that answer fixed values.
MachineHealthSampler::Sources fixedSources(std::optional<BatteryReadings> battery = std::nullopt)
{
    MachineHealthSampler::Sources s;
    // Captured by copy, since the callable is used after this function has returned.
    s.battery = [battery] { return battery; };
    s.thermalState = [] { return ThermalState::Nominal; };
    s.speedLimitPercent = [] { return std::optional(100); };
    s.swapUsedBytes = [] { return std::optional<std::uint64_t>(0); };
    // Total first, then available: 400 of 1000 in use is 40 %, which classes as nominal.
    s.memory = [] { return std::optional(mirvo::MemoryInfo{1000, 600}); };
    s.loadAverages = [] { return std::vector<double>{0.5, 0.25, 0.125}; };
    s.uptimeSeconds = [] { return std::optional(100.0); };
    s.idleSeconds = [] { return std::optional(1.0); };
    return s;
}

// Full equals design capacity, so the maximum capacity comes out as 100 % and nowOverFull alone
// sets the charge: 0.796 gives 39,800,000 of 50,000,000, or 79.6 %.
BatteryReadings laptopBattery(double nowOverFull, PowerSupply supply, const QString& status)
{
    BatteryReadings r;
    r.capacityFull = 50'000'000;
    r.capacityNow = nowOverFull * 50'000'000;
    r.capacityFullDesign = 50'000'000;
    r.status = status;
    r.supply = supply;
    return r;
}

// JSON written with single quotes, for readability.
QByteArray json(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

// Text that does not parse gives a warning and an empty object, so a comparison with a filled
// object then fails.
QJsonObject decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "not JSON:" << json << error.errorString();
    return doc.object();
}

} // namespace

namespace MIRVO_TEST_UNIT {

class MachineHealthTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void encodesEveryFieldInOrder()
    {
        MachineHealthSnapshot s;
        s.batteryCycleCount = 412;
        s.batteryMaxCapacityPercent = 91;
        // The quotes inside the value must be escaped with a backslash in the output.
        s.batteryCondition = QStringLiteral("Service \"soon\"");
        s.batteryChargePercent = 80;
        s.batteryOnAC = true;
        s.batteryChargeHoldActive = false;
        s.thermalPressure = QStringLiteral("fair");
        s.thermalSpeedLimitPercent = 87;
        s.swapUsedMB = 1536.25;
        s.memoryPressureClass = QStringLiteral("warn");
        s.uptimeSeconds = 86400.5;
        s.loadAverage1m = 1.5;
        // Whole numbers are written without a fraction: 2, not 2.0.
        s.loadAverage5m = 2;
        s.loadAverage15m = 0.125;
        // The seconds themselves are not written; 12 is under the five-minute limit and appears as
        // user_in_use true.
        s.userIdleSeconds = 12;
        QCOMPARE(s.encode(),
                 json("{'battery_cycle_count':412,'battery_max_capacity_percent':91,")
                     + "\"battery_condition\":\"Service \\\"soon\\\"\","
                     + json("'battery_charge_percent':80,'battery_on_ac':true,'battery_charge_hold_active':false,'thermal_pressure':'fair',"
                            "'thermal_speed_limit_percent':87,'swap_used_mb':1536.25,"
                            "'memory_pressure_class':'warn','uptime_seconds':86400.5,'load_average_1m':1.5,"
                            "'load_average_5m':2,'load_average_15m':0.125,'user_in_use':true}"));
        // The object form carries the same members.
        QCOMPARE(s.toJsonObject(), decode(s.encode()));
        // Fifteen fields are set above, so a new member changes both the expected text and this
        // count.
        QCOMPARE(s.toJsonObject().size(), 15);
    }

    void leavesAbsentValuesOut()
    {
        MachineHealthSnapshot s;
        s.thermalPressure = QStringLiteral("unknown");
        s.uptimeSeconds = 12.5;
        // JSON has no form for NaN or infinity, so a field that is set but not finite is left out
        // like an unset one.
        s.loadAverage1m = std::numeric_limits<double>::quiet_NaN();
        s.swapUsedMB = std::numeric_limits<double>::infinity();
        QCOMPARE(s.encode(), QByteArray(json("{'thermal_pressure':'unknown','uptime_seconds':12.5}")));
        QCOMPARE(s.toJsonObject(), decode(s.encode()));
        QCOMPARE(MachineHealthSnapshot().encode(), QByteArray("{}"));
    }

    // The limit itself counts as away: 299.9 s is in use, 300.0 s is not. An unknown idle time
    // writes no member, because false would claim that nobody is there.
    void userInUse_data()
    {
        QTest::addColumn<std::optional<double>>("idle");
        QTest::addColumn<QByteArray>("member");
        QTest::newRow("just under five minutes") << std::optional(299.9) << QByteArray(json("'user_in_use':true"));
        QTest::newRow("five minutes") << std::optional(300.0) << QByteArray(json("'user_in_use':false"));
        QTest::newRow("unknown") << std::optional<double>() << QByteArray();
    }
    void userInUse()
    {
        QFETCH(std::optional<double>, idle);
        QFETCH(QByteArray, member);
        MachineHealthSnapshot s;
        s.userIdleSeconds = idle;
        QCOMPARE(s.encode(), QByteArray('{' + member + '}'));
    }

    // The rows report a charge hold for mains power, status "Not charging" and a rounded charge
    // from 75 to 85. Each row copies its readings, so changing a shared variable afterwards does
    // not alter the rows already added.
    void battery_data()
    {
        QTest::addColumn<std::optional<BatteryReadings>>("battery");
        QTest::addColumn<QByteArray>("members"); // the battery members of the record, in order

        using B = std::optional<BatteryReadings>;
        // Without a battery all the battery members disappear, battery_on_ac included.
        QTest::newRow("desktop without a battery") << B() << QByteArray();
        QTest::newRow("79.6 % on mains, not charging: held")
            << B(laptopBattery(0.796, PowerSupply::mains, "Not charging"))
            << QByteArray(json("'battery_max_capacity_percent':100,'battery_charge_percent':80,'battery_on_ac':true,"
                          "'battery_charge_hold_active':true"));
        // Differs from the row above in status alone, which is enough to clear the hold.
        QTest::newRow("79.6 % while charging")
            << B(laptopBattery(0.796, PowerSupply::mains, "Charging"))
            << QByteArray(json("'battery_max_capacity_percent':100,'battery_charge_percent':80,'battery_on_ac':true,"
                          "'battery_charge_hold_active':false"));
        // The hold is judged on the rounded percentage: 85.4 lies above 85 but becomes 85 and
        // still counts.
        QTest::newRow("85.4 % rounds to 85: held")
            << B(laptopBattery(0.854, PowerSupply::mains, "Not charging"))
            << QByteArray(json("'battery_max_capacity_percent':100,'battery_charge_percent':85,'battery_on_ac':true,"
                          "'battery_charge_hold_active':true"));
        // 42,750,000 of 50,000,000 is 85.5 %, which rounds up to 86 and ends the hold.
        QTest::newRow("85.5 % rounds to 86")
            << B(laptopBattery(0.855, PowerSupply::mains, "Not charging"))
            << QByteArray(json("'battery_max_capacity_percent':100,'battery_charge_percent':86,'battery_on_ac':true,"
                          "'battery_charge_hold_active':false"));
        // The lower end works the same way: 74.5 lies below 75 but rounds up to it.
        QTest::newRow("74.5 % rounds to 75: held")
            << B(laptopBattery(0.745, PowerSupply::mains, "Not charging"))
            << QByteArray(json("'battery_max_capacity_percent':100,'battery_charge_percent':75,'battery_on_ac':true,"
                          "'battery_charge_hold_active':true"));
        QTest::newRow("on battery")
            << B(laptopBattery(0.8, PowerSupply::battery, "Discharging"))
            << QByteArray(json("'battery_max_capacity_percent':100,'battery_charge_percent':80,'battery_on_ac':false,"
                          "'battery_charge_hold_active':false"));
        // An unknown supply is written as false, not left out, because the charge itself is known.
        QTest::newRow("unknown supply counts as not mains")
            << B(laptopBattery(0.8, PowerSupply::unknown, "Unknown"))
            << QByteArray(json("'battery_max_capacity_percent':100,'battery_charge_percent':80,'battery_on_ac':false,"
                          "'battery_charge_hold_active':false"));

        // 5300 over a design of 5000 is 106 %, kept above 100 on purpose of the expected text,
        // while the charge is 5300 of 5300, or 100 %. A cycle count of 0 is a set value and is
        // written.
        BatteryReadings worn = laptopBattery(1.0, PowerSupply::mains, "Full");
        worn.capacityFull = 5300;
        worn.capacityNow = 5300;
        worn.capacityFullDesign = 5000;
        worn.cycleCount = 0;
        worn.health = QStringLiteral("  Good\n");
        QTest::newRow("capacity above design, cycles, trimmed health")
            << B(worn)
            << QByteArray(json("'battery_cycle_count':0,'battery_max_capacity_percent':106,'battery_condition':'Good',"
                          "'battery_charge_percent':100,'battery_on_ac':true,'battery_charge_hold_active':false"));
        // 8000 / 5000 is 1.6, which is capped at 150 %. Health that is empty after trimming counts
        // as absent.
        worn.capacityFull = 8000;
        worn.capacityNow = 8000;
        worn.health = QStringLiteral("   ");
        QTest::newRow("ratio above 1.5 is 150, blank health left out")
            << B(worn)
            << QByteArray(json("'battery_cycle_count':0,'battery_max_capacity_percent':150,"
                          "'battery_charge_percent':100,'battery_on_ac':true,'battery_charge_hold_active':false"));
        // With no design capacity to divide by, the maximum capacity is left out; the charge needs
        // only now and full, so it stays at 100.
        worn.capacityFullDesign = 0;
        worn.cycleCount.reset();
        QTest::newRow("design capacity 0") << B(worn)
                                           << QByteArray(json("'battery_charge_percent':100,'battery_on_ac':true,"
                                                         "'battery_charge_hold_active':false"));

        // Without capacity figures the charge falls back to the driver's 42, and there is no ratio
        // from which to work out a maximum capacity.
        BatteryReadings percentOnly;
        percentOnly.capacityPercent = 42;
        percentOnly.status = QStringLiteral("Discharging");
        percentOnly.supply = PowerSupply::battery;
        QTest::newRow("only the driver's percentage")
            << B(percentOnly)
            << QByteArray(json("'battery_charge_percent':42,'battery_on_ac':false,'battery_charge_hold_active':false"));
        // A full capacity of 0 cannot be divided by and there is no driver percentage to fall back
        // on. The mains and hold members go with the missing charge, but the cycle count does not
        // depend on it.
        BatteryReadings nothing;
        nothing.cycleCount = 7;
        nothing.capacityFull = 0;
        nothing.capacityNow = 10;
        QTest::newRow("no charge reading: charge members left out")
            << B(nothing) << QByteArray(json("'battery_cycle_count':7"));
    }
    void battery()
    {
        QFETCH(std::optional<BatteryReadings>, battery);
        QFETCH(QByteArray, members);
        MachineHealthSampler::Sources sources = fixedSources(battery);
        const MachineHealthSnapshot s = MachineHealthSampler::fromSources(sources);
        // What the other fixedSources values encode to. It carries the closing brace, so the
        // battery members go in front of it.
        const QByteArray rest = json("'thermal_pressure':'nominal','thermal_speed_limit_percent':100,'swap_used_mb':0,"
                                "'memory_pressure_class':'nominal','uptime_seconds':100,'load_average_1m':0.5,"
                                "'load_average_5m':0.25,'load_average_15m':0.125,'user_in_use':true}");
        // The comma is added only when there are battery members; the desktop row would otherwise
        // start with one and not be valid JSON.
        QCOMPARE(s.encode(), QByteArray('{' + (members.isEmpty() ? QByteArray() : members + ',') + rest));
    }

    void batteryCharge()
    {
        // The steps below keep changing this one set of readings, so their order matters: the 10 %
        // set next is what the later fallback returns.
        BatteryReadings r = laptopBattery(0.5, PowerSupply::mains, QStringLiteral("Charging"));
        QCOMPARE(BatteryCharge::from(r), (BatteryCharge{50, true, true}));
        // Figures that disagree with the driver's percentage win over it.
        r.capacityPercent = 10;
        QCOMPARE(BatteryCharge::from(r)->currentPercent, 50.0);
        // A charge above full reads as full.
        r.capacityNow = 60'000'000;
        // 60,000,000 of 50,000,000 would be 120 %, which is capped at 100.
        QCOMPARE(BatteryCharge::from(r)->currentPercent, 100.0);
        // A full capacity of 0 makes the ratio unusable, so the driver's 10 % now counts.
        r.capacityFull = 0;
        QCOMPARE(BatteryCharge::from(r)->currentPercent, 10.0);
        r.capacityPercent.reset();
        // With neither a ratio nor a percentage there is no charge at all, rather than a charge of
        // 0.
        QCOMPARE(BatteryCharge::from(r), std::nullopt);
    }

    void memoryPressure_data()
    {
        QTest::addColumn<quint64>("available");
        QTest::addColumn<QString>("pressure");
        // Of 100000 bytes: 74.9 % used, 75 %, 89.999 %, 90 %, everything.
        QTest::newRow("74.9 %") << quint64(25100) << "nominal";
        // Both limits are inclusive: 75000 of 100000 used is already warn, and 90000 used is
        // already critical.
        QTest::newRow("75 %") << quint64(25000) << "warn";
        QTest::newRow("89.999 %") << quint64(10001) << "warn";
        QTest::newRow("90 %") << quint64(10000) << "critical";
        QTest::newRow("full") << quint64(0) << "critical";
        // Total minus available would wrap round to a huge unsigned number here and read as
        // critical; the expected class is nominal.
        QTest::newRow("more available than total") << quint64(200000) << "nominal";
    }
    void memoryPressure()
    {
        QFETCH(quint64, available);
        QFETCH(QString, pressure);
        MachineHealthSampler::Sources sources = fixedSources();
        sources.memory = [available] { return std::optional(mirvo::MemoryInfo{100000, available}); };
        QCOMPARE(MachineHealthSampler::fromSources(sources).memoryPressureClass, std::optional(pressure));
    }

    // Each source gives a missing, short or out-of-range answer, and one bad reading must not
    // disturb the others.
    void partialReadings()
    {
        MachineHealthSampler::Sources sources = fixedSources();
        // A total of 0 allows no used share, so the pressure class is left out.
        sources.memory = [] { return std::optional(mirvo::MemoryInfo{0, 0}); };
        // Two averages fill the one- and five-minute members, and the fifteen-minute one is left
        // out.
        sources.loadAverages = [] { return std::vector<double>{0.75, 0.5}; };
        // Limits above 100 are cut to 100, not dropped.
        sources.speedLimitPercent = [] { return std::optional(250); };
        sources.swapUsedBytes = [] { return std::optional<std::uint64_t>(); };
        sources.uptimeSeconds = [] { return std::optional<double>(); };
        // A negative idle time counts as unknown, so user_in_use is left out.
        sources.idleSeconds = [] { return std::optional(-1.0); };
        // Unlike the other members, an unknown thermal state is still written, as the word
        // unknown.
        sources.thermalState = [] { return ThermalState::Unknown; };
        QCOMPARE(MachineHealthSampler::fromSources(sources).encode(),
                 QByteArray(json("{'thermal_pressure':'unknown','thermal_speed_limit_percent':100,"
                            "'load_average_1m':0.75,'load_average_5m':0.5}")));
    }

    void readsALaptopFromSysfsAndProc()
    {
        FixtureTree tree;
        tree.write(QStringLiteral("sys/class/power_supply/AC/type"), "Mains\n");
        tree.write(QStringLiteral("sys/class/power_supply/AC/online"), "1\n");
        // A mouse's battery comes first by name and is passed over.
        tree.write(QStringLiteral("sys/class/power_supply/BAT-mouse/type"), "Battery\n");
        tree.write(QStringLiteral("sys/class/power_supply/BAT-mouse/scope"), "Device\n");
        // A low figure that would show up as a charge of 5 if this battery were picked by mistake.
        tree.write(QStringLiteral("sys/class/power_supply/BAT-mouse/capacity"), "5\n");
        const QString bat = QStringLiteral("sys/class/power_supply/BAT0/");
        tree.write(bat + "type", "Battery\n");
        tree.write(bat + "present", "1\n");
        tree.write(bat + "status", "Not charging\n");
        // 42,188,000 of 53,000,000 is 79.6 %, written as 80. Full over design is 53 / 50, or 106
        // %. With the charger online and status "Not charging", that charge counts as held.
        tree.write(bat + "energy_now", "42188000\n");
        tree.write(bat + "energy_full", "53000000\n");
        tree.write(bat + "energy_full_design", "50000000\n");
        tree.write(bat + "capacity", "80\n");
        tree.write(bat + "cycle_count", "123\n");
        tree.write(bat + "health", "Good\n");
        tree.write(QStringLiteral("proc/loadavg"), "0.52 0.58 0.59 2/1234 5678\n");
        tree.write(QStringLiteral("proc/uptime"), "12345.67 98765.43\n");
        // Used memory is worked out from MemAvailable: 12,000,000 of 16,000,000 kB is 75 %, so
        // warn. MemFree would give 93.75 % and critical. Swap in use is 2097152 - 1048576 =
        // 1048576 kB, or 1024 MB.
        tree.write(QStringLiteral("proc/meminfo"), "MemTotal:       16000000 kB\nMemFree:  1000000 kB\n"
                                                   "MemAvailable:    4000000 kB\nSwapTotal:       2097152 kB\n"
                                                   "SwapFree:        1048576 kB\n");
        // Both temperatures are in thousandths of a degree: 86 °C, 9 below the passive trip point,
        // is expected to read as fair.
        tree.write(QStringLiteral("sys/class/thermal/thermal_zone0/temp"), "86000\n");
        tree.write(QStringLiteral("sys/class/thermal/thermal_zone0/trip_point_0_type"), "passive\n");
        tree.write(QStringLiteral("sys/class/thermal/thermal_zone0/trip_point_0_temp"), "95000\n");
        // The speed limit is the allowed over the hardware maximum: 2,400,000 / 3,000,000 is 80 %.
        tree.write(QStringLiteral("sys/devices/system/cpu/cpufreq/policy0/scaling_max_freq"), "2400000\n");
        tree.write(QStringLiteral("sys/devices/system/cpu/cpufreq/policy0/cpuinfo_max_freq"), "3000000\n");

        const MachineHealthSnapshot s = MachineHealthSampler::fromSources(MachineHealthSampler::Sources::machine(tree.root()));
        QCOMPARE(s.encode(),
                 QByteArray(json("{'battery_cycle_count':123,'battery_max_capacity_percent':106,"
                            "'battery_condition':'Good','battery_charge_percent':80,'battery_on_ac':true,"
                            "'battery_charge_hold_active':true,'thermal_pressure':'fair',"
                            "'thermal_speed_limit_percent':80,'swap_used_mb':1024,"
                            "'memory_pressure_class':'warn','uptime_seconds':12345.67,'load_average_1m':0.52,"
                            "'load_average_5m':0.58,'load_average_15m':0.59}")));

        // A battery that reports only its percentage, on a machine with a charger unplugged.
        tree.write(QStringLiteral("sys/class/power_supply/AC/online"), "0\n");
        // With the energy files gone, the capacity file's 80 is the one source left for the
        // charge.
        for (const char* gone : {"energy_now", "energy_full", "energy_full_design", "cycle_count", "health"})
            tree.remove(bat + QLatin1StringView(gone));
        tree.write(bat + "status", "Discharging\n");
        mirvo::SysfsBatteryReader reader(tree.root());
        QCOMPARE(BatteryCharge::from(*reader.read()), (BatteryCharge{80, false, false}));
    }

    void desktopWithoutBattery()
    {
        FixtureTree tree;
        // The directory exists but is empty, so no battery members appear. The tree has no thermal
        // zone or cpufreq entry either, hence an unknown pressure and no speed limit.
        tree.mkdir(QStringLiteral("sys/class/power_supply"));
        tree.write(QStringLiteral("proc/loadavg"), "3.00 2.00 1.00 1/1 1\n");
        tree.write(QStringLiteral("proc/uptime"), "60.00 60.00\n");
        // 100 of 1000 kB in use is 10 %, so nominal. A machine without swap reports 0 used, which
        // is a known value and is written.
        tree.write(QStringLiteral("proc/meminfo"), "MemTotal: 1000 kB\nMemAvailable: 900 kB\nSwapTotal: 0 kB\n"
                                                   "SwapFree: 0 kB\n");
        const MachineHealthSnapshot s = MachineHealthSampler::fromSources(MachineHealthSampler::Sources::machine(tree.root()));
        QCOMPARE(s.encode(), QByteArray(json("{'thermal_pressure':'unknown','swap_used_mb':0,"
                                        "'memory_pressure_class':'nominal','uptime_seconds':60,"
                                        "'load_average_1m':3,'load_average_5m':2,'load_average_15m':1}")));
    }

    void neverSampledOnTheMainThread()
    {
        // The sources run on other threads, so the set they fill is guarded. Mutex and set are
        // declared before the sampler and so outlive it, which the callables need because they
        // hold references to both.
        std::mutex mutex;
        std::set<QThread*> threads;
        MachineHealthSampler::Sources sources = fixedSources();
        const auto note = [&] {
            std::lock_guard lock(mutex);
            threads.insert(QThread::currentThread());
        };
        sources.thermalState = [note] {
            note();
            return ThermalState::Serious;
        };
        sources.idleSeconds = [note] {
            note();
            return std::optional(400.0);
        };
        MachineHealthSampler sampler(sources);

        // Stands for a single warning, and the test fails if that warning never comes.
        QTest::ignoreMessage(QtWarningMsg, "Machine health asked for on the main thread; not sampled");
        QCOMPARE(sampler.sample(), std::nullopt);
        QCOMPARE(sampler.sample(), std::nullopt); // warned once
        // The refusal comes before any source is called, so nothing has been recorded yet.
        QVERIFY(threads.empty());

        QFuture<MachineHealthSnapshot> background = sampler.sampleInBackground();
        background.waitForFinished();
        QCOMPARE(background.result().thermalPressure, std::optional(QStringLiteral("serious")));
        // 400 s of idle time is past the 300 s limit, so the user counts as away.
        QCOMPARE(background.result().userInUse(), std::optional(false));

        // sample() itself works when called from a worker. result() blocks until it is done, so
        // the captured reference stays valid.
        const auto fromWorker = QtConcurrent::run([&sampler] { return sampler.sample(); }).result();
        QVERIFY(fromWorker.has_value());
        QCOMPARE(fromWorker->thermalPressure, std::optional(QStringLiteral("serious")));

        // Makes sure the sources did run, as an empty set would pass the next check without
        // proving anything. Both futures have finished, so the set is read without the lock.
        QVERIFY(!threads.empty());
        QVERIFY(!threads.contains(QThread::currentThread()));
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(MachineHealthTest)
#include "tst_machinehealth.moc"
