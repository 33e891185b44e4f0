// The Linux readers behind resource sampling, on fixture /proc and /sys trees.
#include "FixtureTree.h"
#include "ManualClock.h"

#include "platform/HardwareSensorReader.h"
#include "platform/HostStatistics.h"
#include "platform/ProcessTable.h"
#include "platform/ProcessorInfo.h"
#include "platform/ThermalState.h"
#include "TestMain.h"

#include <QTest>

using namespace mirvo;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

// Tests of the readers build a small tree of files and pass its root in place of the real /proc
// and /sys, so the results do not depend on the machine. Where nothing usable is found, the
// readers give no value, except that the CPU count falls back to 1 and the thermal state to
// Unknown.
class PlatformReadersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cpuStatFoldsCountersAndKeepsCpuNumbers()
    {
        FixtureTree tree;
        // user nice system idle iowait irq softirq steal guest guest_nice
        tree.write("proc/stat", "cpu  100 20 30 400 50 6 7 999 0 0\n"
                                "cpu0 60 10 20 200 25 3 4 500 0 0\n"
                                "cpu2 40 10 10 200 25 3 3 499 0 0\n"
                                "intr 12345 0 0\n"
                                "ctxt 999\n"
                                "cpufoo 1 2 3 4\n");
        LinuxHostStatistics host(tree.root());
        const auto load = host.cpuLoad();
        // In the total, system is 30 + 6 + 7 = 43 and idle is 400 + 50 = 450. The steal figure of
        // 999 is large enough to stand out if it were added anywhere.
        QVERIFY(load);
        // iowait counts as idle, irq and softirq as system; steal is left out.
        QCOMPARE(load->total, (CpuTicks{.user = 100, .system = 43, .idle = 450, .nice = 20}));
        // The cpufoo line begins like a core line but carries no number, so it must not add a
        // third entry.
        QCOMPARE(load->cores.size(), size_t(2));
        QCOMPARE(load->cores[0].cpu, 0);
        QCOMPARE(load->cores[1].cpu, 2); // cpu1 offline: numbers are kept, not positions
        // For cpu2, system is 10 + 3 + 3 = 16 and idle is 200 + 25 = 225.
        QCOMPARE(load->cores[1].ticks, (CpuTicks{.user = 40, .system = 16, .idle = 225, .nice = 10}));
    }

    void cpuStatOlderAndBrokenFormats_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("readable");
        // The fields after idle may be absent; user, nice, system and idle are the least a line
        // needs.
        QTest::newRow("four fields (old kernel)") << QByteArray("cpu 1 2 3 4\n") << true;
        // The complete cpu0 line does not make up for a total line that is too short.
        QTest::newRow("total line too short") << QByteArray("cpu 1 2 3\ncpu0 1 2 3 4\n") << false;
        QTest::newRow("no total line") << QByteArray("cpu0 1 2 3 4\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void cpuStatOlderAndBrokenFormats()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, readable);
        FixtureTree tree;
        tree.write("proc/stat", content);
        QCOMPARE(LinuxHostStatistics(tree.root()).cpuLoad().has_value(), readable);
    }

    void missingFilesReadAsUnavailable()
    {
        FixtureTree tree;
        LinuxHostStatistics host(tree.root());
        QVERIFY(!host.cpuLoad());
        QVERIFY(!host.memory());
        LinuxProcessorInfo cpu(tree.root());
        QVERIFY(!cpu.coreSplit());
        QVERIFY(!cpu.speedLimitPercent());
        // The count is a plain number with no way to say "unknown", so without an online list it
        // is 1 and not 0.
        QCOMPARE(cpu.logicalCpuCount(), 1);
        QVERIFY(!LinuxProcessTable(tree.root()).allPids());
        QCOMPARE(LinuxThermalStateReader(tree.root()).thermalState(), ThermalState::Unknown);
        LinuxHardwareSensorReader sensors(tree.root());
        QVERIFY(!sensors.readFanRPM());
        QVERIFY(!sensors.readDieTemperatureCelsius());
        QVERIFY(!sensors.readNvmeTemperatureCelsius());
        QVERIFY(!sensors.readPackagePowerWatts());

        // Sensors are looked for once: a machine without them pays nothing on later ticks.
        tree.write("sys/class/hwmon/hwmon0/name", "nvme\n");
        tree.write("sys/class/hwmon/hwmon0/temp1_label", "Composite\n");
        tree.write("sys/class/hwmon/hwmon0/temp1_input", "40000\n");
        QVERIFY(!sensors.readNvmeTemperatureCelsius());
        // A new reader searches again and finds the sensor. The file is in thousandths of a
        // degree, so 40000 reads as 40.0.
        QCOMPARE(LinuxHardwareSensorReader(tree.root()).readNvmeTemperatureCelsius(), std::optional(40.0));
    }

    void busyPercentIgnoresCountersGoingBackwards()
    {
        const CpuTicks before{.user = 100, .system = 100, .idle = 1000, .nice = 0};
        // 50 user and 50 system ticks out of 200 in all make 50 percent.
        QCOMPARE(cpuBusyPercent(before, {.user = 150, .system = 150, .idle = 1100, .nice = 0}), 50.0);
        // The kernel's iowait (part of idle here) may decrease; that must not read as a huge interval.
        QCOMPARE(cpuBusyPercent(before, {.user = 200, .system = 100, .idle = 900, .nice = 0}), 100.0);
        // Equal samples make an interval of zero ticks, which must give 0.0 and not a division by
        // zero.
        QCOMPARE(cpuBusyPercent(before, before), 0.0);
    }

    void memoryUsedIsTotalMinusAvailable_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("available"); // -1: unreadable
        // MemFree is far smaller than MemAvailable here, so reading the wrong line would show at
        // once.
        QTest::newRow("usual") << QByteArray("MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    4000000 kB\n")
                               << qint64(16000000) * 1024 << qint64(4000000) * 1024;
        // Available is cut down to the total, which keeps total minus available from dropping
        // below zero.
        QTest::newRow("available above total") << QByteArray("MemTotal: 1000 kB\nMemAvailable: 2000 kB\n")
                                               << qint64(1000) * 1024 << qint64(1000) * 1024;
        // MemFree does not stand in for a missing MemAvailable, as it leaves out memory the kernel
        // can reclaim.
        QTest::newRow("no MemAvailable") << QByteArray("MemTotal: 1000 kB\nMemFree: 500 kB\n") << qint64(0) << qint64(-1);
        // No share can be worked out from a total of zero, so it counts as unreadable although
        // both lines are present.
        QTest::newRow("zero total") << QByteArray("MemTotal: 0 kB\nMemAvailable: 0 kB\n") << qint64(0) << qint64(-1);
        QTest::newRow("prefix is not the key") << QByteArray("MemTotalX: 5 kB\nMemAvailable: 1 kB\n") << qint64(0)
                                               << qint64(-1);
    }
    void memoryUsedIsTotalMinusAvailable()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, total);
        QFETCH(qint64, available);
        FixtureTree tree;
        tree.write("proc/meminfo", content);
        const auto mem = LinuxHostStatistics(tree.root()).memory();
        QCOMPARE(mem.has_value(), available >= 0);
        if (mem) {
            QCOMPARE(qint64(mem->totalBytes), total);
            QCOMPARE(qint64(mem->availableBytes), available);
        }
    }

    void coreSplitNeedsBothCpuSets_data()
    {
        QTest::addColumn<QByteArray>("core");
        QTest::addColumn<QByteArray>("atom");
        QTest::addColumn<QList<int>>("performance");
        QTest::addColumn<QList<int>>("efficiency");
        // Ranges and single numbers can be mixed: 0-3,8 gives 0, 1, 2, 3 and 8.
        QTest::newRow("hybrid") << QByteArray("0-3,8\n") << QByteArray("4-7\n") << QList<int>{0, 1, 2, 3, 8}
                                << QList<int>{4, 5, 6, 7};
        // An empty value in this column means that the atom file is not written at all, while the
        // next row writes a file with an empty list. Neither gives a second kind of core, so there
        // is no split.
        QTest::newRow("no atom set") << QByteArray("0-7\n") << QByteArray() << QList<int>() << QList<int>();
        QTest::newRow("empty atom set") << QByteArray("0-7\n") << QByteArray("\n") << QList<int>() << QList<int>();
        // One bad list drops the whole split even though the other list parses; half a split would
        // leave cores without a kind.
        QTest::newRow("malformed") << QByteArray("0-x\n") << QByteArray("4-7\n") << QList<int>() << QList<int>();
        QTest::newRow("reversed range") << QByteArray("3-0\n") << QByteArray("4-7\n") << QList<int>() << QList<int>();
    }
    void coreSplitNeedsBothCpuSets()
    {
        QFETCH(QByteArray, core);
        QFETCH(QByteArray, atom);
        QFETCH(QList<int>, performance);
        QFETCH(QList<int>, efficiency);
        FixtureTree tree;
        tree.write("sys/devices/cpu_core/cpus", core);
        if (!atom.isEmpty())
            tree.write("sys/devices/cpu_atom/cpus", atom);
        const auto split = LinuxProcessorInfo(tree.root()).coreSplit();
        // An empty performance column stands for "no split expected".
        QCOMPARE(split.has_value(), !performance.isEmpty());
        if (split) {
            QCOMPARE(QList<int>(split->performance.begin(), split->performance.end()), performance);
            QCOMPARE(QList<int>(split->efficiency.begin(), split->efficiency.end()), efficiency);
        }
    }

    void logicalCpusComeFromTheOnlineList()
    {
        FixtureTree tree;
        tree.write("sys/devices/system/cpu/online", "0-5,7\n");
        // 0-5 is six CPUs and 7 is one more. Taking the highest number plus one would give 8 and
        // count the offline CPU 6.
        QCOMPARE(LinuxProcessorInfo(tree.root()).logicalCpuCount(), 7);
    }

    void speedLimitIsTheLowestPolicyShare_data()
    {
        QTest::addColumn<QList<QList<qint64>>>("policies"); // scaling_max_freq, cpuinfo_max_freq
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("unlimited") << QList<QList<qint64>>{{3000000, 3000000}} << std::optional(100);
        // 1200000 / 3000000 is 40 percent. The other policy is at 100, and the lower share is the
        // answer.
        QTest::newRow("one cluster limited") << QList<QList<qint64>>{{4000000, 4000000}, {1200000, 3000000}}
                                             << std::optional(40);
        // The share is 74.999975 percent; cutting off the decimals would give 74.
        QTest::newRow("rounds to nearest") << QList<QList<qint64>>{{2999999, 4000000}} << std::optional(75);
        // 5000000 / 4000000 would be 125 percent and is held to 100.
        QTest::newRow("above top clamps") << QList<QList<qint64>>{{5000000, 4000000}} << std::optional(100);
        // A top of zero cannot be divided by, so that policy drops out and 500 / 1000 decides. If
        // no policy is left, as in the next row, there is no figure.
        QTest::newRow("zero top is skipped") << QList<QList<qint64>>{{1000, 0}, {500, 1000}} << std::optional(50);
        QTest::newRow("nothing usable") << QList<QList<qint64>>{{1000, 0}} << std::optional<int>();
    }
    void speedLimitIsTheLowestPolicyShare()
    {
        QFETCH(QList<QList<qint64>>, policies);
        QFETCH(std::optional<int>, expected);
        FixtureTree tree;
        for (int i = 0; i < policies.size(); ++i) {
            const QString dir = QStringLiteral("sys/devices/system/cpu/cpufreq/policy%1/").arg(i);
            tree.write(dir + "scaling_max_freq", QByteArray::number(policies[i][0]) + '\n');
            tree.write(dir + "cpuinfo_max_freq", QByteArray::number(policies[i][1]) + '\n');
        }
        tree.write("sys/devices/system/cpu/cpufreq/boost", "1\n"); // not a policy
        QCOMPARE(LinuxProcessorInfo(tree.root()).speedLimitPercent(), expected);
    }

    void processStatParsing_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("parent");
        QTest::addColumn<qint64>("ticks"); // -1: unparsable
        // Completes the lines with the fields that follow the tick counts, so the two tick values
        // are the last numbers before this tail.
        const QByteArray tail = " 0 0 0 0 0 0 0 0 20 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
        // The parent is the first number after the state letter, and 150 user plus 25 system ticks
        // make 175.
        QTest::newRow("plain") << QByteArray("42 (worker) S 7 42 42 0 -1 4194560 100 0 0 0 150 25") + tail << 7
                               << qint64(175);
        // A process name may itself contain spaces and brackets, so fields can be counted only
        // from the last closing bracket. Counting from the first one would take b for the state.
        QTest::newRow("name with spaces and parens")
            << QByteArray("43 (a) b (c d) R 1 43 43 0 -1 0 0 0 0 0 3 4") + tail << 1 << qint64(7);
        // The line ends before the tick counts, so there is no value at all, not a parent with
        // zero ticks.
        QTest::newRow("truncated") << QByteArray("44 (x) S 1 2 3") << 0 << qint64(-1);
        // There are plenty of numbers, but without brackets there is no fixed point to count the
        // fields from.
        QTest::newRow("no name") << QByteArray("45 S 1 2 3 4 5 6 7 8 9 10 11 12") << 0 << qint64(-1);
    }
    void processStatParsing()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, parent);
        QFETCH(qint64, ticks);
        const auto stat = LinuxProcessTable::parseStat(std::string_view(line.constData(), size_t(line.size())));
        QCOMPARE(stat.has_value(), ticks >= 0);
        if (stat) {
            QCOMPARE(stat->parentPid, parent);
            QCOMPARE(qint64(stat->cpuTicks), ticks);
        }
    }

    void processTableReadsAFixtureProc()
    {
        FixtureTree tree;
        tree.write("proc/10/stat", "10 (app) S 1 10 10 0 -1 0 0 0 0 0 30 12 0 0 20 0 1 0 5 0 0\n");
        tree.write("proc/10/statm", "5000 300 100 10 0 200 0\n");
        tree.symlink("proc/10/exe", "/opt/app/bin/app");
        // Children are listed per thread, so the children of process 10 are spread over the files
        // of threads 10, 15 and 16, the last of which is empty.
        tree.write("proc/10/task/10/children", "12 13 ");
        tree.write("proc/10/task/15/children", "14 ");
        tree.write("proc/10/task/16/children", "");
        // Names that are not numbers must not turn up among the process ids; the plain file
        // proc/stat below tests the same.
        tree.mkdir("proc/self");
        tree.mkdir("proc/sys");
        tree.mkdir("proc/11");
        tree.write("proc/stat", "cpu 1 2 3 4\n");
        // Page size and tick rate are passed in, so the expected figures hold on whatever machine
        // runs the test.
        LinuxProcessTable table(tree.root(), 4096, 100);
        auto pids = *table.allPids();
        // Directory listings come in no fixed order, so the ids are sorted before they are
        // compared.
        std::ranges::sort(pids);
        QCOMPARE(pids, (std::vector<int>{10, 11}));
        QCOMPARE(table.stat(10)->cpuTicks, uint64_t(42));
        // statm begins with the total size in pages. The resident size is the second number, 300
        // pages, which makes 1228800 bytes.
        QCOMPARE(table.residentBytes(10), std::optional<uint64_t>(300 * 4096));
        QCOMPARE(table.executablePath(10), std::optional<std::string>("/opt/app/bin/app"));
        QCOMPARE(table.ticksPerSecond(), uint64_t(100));
        auto kids = *table.children(10);
        std::ranges::sort(kids);
        QCOMPARE(kids, (std::vector<int>{12, 13, 14})); // from every thread
        // A process that ended between listing and reading.
        QVERIFY(!table.stat(11));
        QVERIFY(!table.residentBytes(11));
        QVERIFY(!table.executablePath(11));
        QVERIFY(!table.children(11));
    }

    void thermalStateFromTripPoints_data()
    {
        QTest::addColumn<QList<QByteArrayList>>("zones"); // temp, then type=temp trip pairs
        QTest::addColumn<ThermalState>("expected");
        QTest::newRow("cool") << QList<QByteArrayList>{{"40000", "passive=90000", "critical=105000"}}
                              << ThermalState::Nominal;
        // 80 is exactly 10 below 90, so the edge of the margin belongs to it.
        QTest::newRow("within 10 degrees of passive") << QList<QByteArrayList>{{"80000", "passive=90000"}}
                                                      << ThermalState::Fair;
        // A trip counts as reached at its own temperature, not only above it. The critical trip at
        // 105 is still far off and does not matter.
        QTest::newRow("passive reached") << QList<QByteArrayList>{{"90000", "passive=90000", "critical=105000"}}
                                         << ThermalState::Serious;
        QTest::newRow("hot reached") << QList<QByteArrayList>{{"95000", "passive=90000", "hot=95000"}}
                                     << ThermalState::Critical;
        QTest::newRow("critical reached") << QList<QByteArrayList>{{"106000", "critical=105000"}}
                                          << ThermalState::Critical;
        // The first zone alone would be nominal. The second is at 85, within 10 of its passive
        // trip, and sets the result.
        QTest::newRow("worst zone wins") << QList<QByteArrayList>{{"30000", "critical=100000"},
                                                                  {"85000", "passive=90000"}}
                                         << ThermalState::Fair;
        // The temperature is past the active trip, but that kind does not raise the state. The
        // zone still counts as readable, so the answer is nominal and not unknown.
        QTest::newRow("only active trips") << QList<QByteArrayList>{{"70000", "active=60000"}}
                                           << ThermalState::Nominal;
        // Taken at face value, trips at 0 and -273000 are already passed at 20 degrees and would
        // report an overheated machine. Ignoring both leaves nothing to judge by.
        QTest::newRow("placeholder trips are ignored") << QList<QByteArrayList>{{"20000", "passive=0", "critical=-273000"}}
                                                       << ThermalState::Unknown;
        QTest::newRow("no trips") << QList<QByteArrayList>{{"20000"}} << ThermalState::Unknown;
        QTest::newRow("unreadable temperature") << QList<QByteArrayList>{{"", "critical=100000"}}
                                                << ThermalState::Unknown;
    }
    void thermalStateFromTripPoints()
    {
        QFETCH(QList<QByteArrayList>, zones);
        QFETCH(ThermalState, expected);
        FixtureTree tree;
        for (int z = 0; z < zones.size(); ++z) {
            const QString dir = QStringLiteral("sys/class/thermal/thermal_zone%1/").arg(z);
            tree.write(dir + "type", "acpitz\n");
            // An empty first element leaves the temp file out, so the zone has trips but no
            // reading.
            if (!zones[z][0].isEmpty())
                tree.write(dir + "temp", zones[z][0] + '\n');
            // Element 0 is the temperature, so trips start at 1 in the row and at 0 in the file
            // names.
            for (int t = 1; t < zones[z].size(); ++t) {
                const auto parts = zones[z][t].split('=');
                tree.write(dir + QStringLiteral("trip_point_%1_type").arg(t - 1), parts[0] + '\n');
                tree.write(dir + QStringLiteral("trip_point_%1_temp").arg(t - 1), parts[1] + '\n');
            }
        }
        // Shares the directory with the zones and must not be read as one of them.
        tree.mkdir("sys/class/thermal/cooling_device0");
        QCOMPARE(LinuxThermalStateReader(tree.root()).thermalState(), expected);
        QCOMPARE(thermalStateText(expected).isEmpty(), false);
    }

    void thermalStateTexts()
    {
        QCOMPARE(thermalStateText(ThermalState::Nominal), QStringLiteral("nominal"));
        QCOMPARE(thermalStateText(ThermalState::Fair), QStringLiteral("fair"));
        QCOMPARE(thermalStateText(ThermalState::Serious), QStringLiteral("serious"));
        QCOMPARE(thermalStateText(ThermalState::Critical), QStringLiteral("critical"));
        QCOMPARE(thermalStateText(ThermalState::Unknown), QStringLiteral("unknown"));
    }

    void fansInDeviceThenFanOrder()
    {
        FixtureTree tree;
        tree.write("sys/class/hwmon/hwmon10/name", "late\n");
        tree.write("sys/class/hwmon/hwmon10/fan1_input", "900\n");
        tree.write("sys/class/hwmon/hwmon2/name", "thinkpad\n");
        tree.write("sys/class/hwmon/hwmon2/fan10_input", "3000\n");
        tree.write("sys/class/hwmon/hwmon2/fan2_input", "0\n"); // stopped
        tree.write("sys/class/hwmon/hwmon2/fan1_input", "2500\n");
        tree.write("sys/class/hwmon/hwmon2/fan1_label", "CPU fan\n");
        LinuxHardwareSensorReader sensors(tree.root());
        // Devices and fans go by number: hwmon2 before hwmon10, and fan1 before fan10. Sorted as
        // text, hwmon10 would come first. The stopped fan2 is left out instead of being listed as
        // 0.
        QCOMPARE(sensors.readFanRPM(), std::optional(std::vector<double>{2500, 3000, 900}));

        // The same reader must notice the new values, so the speeds are read again on each call
        // even though the search for sensors is done once.
        tree.write("sys/class/hwmon/hwmon2/fan1_input", "0\n");
        tree.write("sys/class/hwmon/hwmon2/fan10_input", "0\n");
        tree.write("sys/class/hwmon/hwmon10/fan1_input", "garbage\n");
        // The result is no value, not an empty list.
        QVERIFY(!sensors.readFanRPM()); // every fan stopped or unreadable
    }

    void atMostEightFans()
    {
        FixtureTree tree;
        tree.write("sys/class/hwmon/hwmon0/name", "many\n");
        for (int i = 1; i <= 10; ++i)
            tree.write(QStringLiteral("sys/class/hwmon/hwmon0/fan%1_input").arg(i), QByteArray::number(1000 + i));
        const auto fans = LinuxHardwareSensorReader(tree.root()).readFanRPM();
        QVERIFY(fans);
        QCOMPARE(fans->size(), size_t(8));
        // Fan n runs at 1000 + n, so 1008 at the end shows that the first eight by number are
        // kept. In text order fan10 would be among them and fan7 would come last.
        QCOMPARE(fans->back(), 1008.0);
    }

    void dieTemperatureSources_data()
    {
        QTest::addColumn<QByteArrayList>("sensors"); // device:label=millidegrees, or zone:type=millidegrees
        QTest::addColumn<double>("expected");        // -1: none
        QTest::newRow("coretemp package")
            << QByteArrayList{"coretemp:Core 0=70000", "coretemp:Package id 0=65000", "zone:x86_pkg_temp=99000"} << 65.0;
        // Tdie is written as the second device and still wins, so the label decides and not the
        // order.
        QTest::newRow("k10temp prefers Tdie") << QByteArrayList{"k10temp:Tctl=80000", "k10temp:Tdie=70500"} << 70.5;
        QTest::newRow("k10temp Tctl alone") << QByteArrayList{"k10temp:Tctl=80000"} << 80.0;
        // 200 degrees is refused as a reading, and the search goes on to the next source instead
        // of ending without a value.
        QTest::newRow("out of range skips to next")
            << QByteArrayList{"coretemp:Package id 0=200000", "zone:x86_pkg_temp=55000"} << 55.0;
        QTest::newRow("cpu thermal zone") << QByteArrayList{"zone:acpitz=30000", "zone:cpu-thermal=48500"} << 48.5;
        // The cpu-thermal zone has the lower number here, so the zone type ranks and not the
        // position.
        QTest::newRow("package zone before cpu zone")
            << QByteArrayList{"zone:cpu-thermal=48000", "zone:x86_pkg_temp=50000"} << 50.0;
        QTest::newRow("other sensors only") << QByteArrayList{"nvme:Composite=40000", "zone:acpitz=30000"} << -1.0;
        QTest::newRow("nothing in range") << QByteArrayList{"coretemp:Package id 0=-5000"} << -1.0;
    }
    void dieTemperatureSources()
    {
        QFETCH(QByteArrayList, sensors);
        QFETCH(double, expected);
        FixtureTree tree;
        // Counted apart, so each entry of a row gets a device or zone directory of its own,
        // numbered in row order.
        int hwmon = 0, zone = 0;
        for (const QByteArray& sensorLine : sensors) {
            // For "coretemp:Package id 0=65000" the parts are coretemp, Package id 0 and 65000.
            // Labels may contain spaces, since only the colon and the equals sign divide the text.
            const auto colon = sensorLine.indexOf(':'), eq = sensorLine.indexOf('=');
            const QByteArray device = sensorLine.left(colon), label = sensorLine.mid(colon + 1, eq - colon - 1),
                             value = sensorLine.mid(eq + 1);
            if (device == "zone") {
                const QString dir = QStringLiteral("sys/class/thermal/thermal_zone%1/").arg(zone++);
                tree.write(dir + "type", label + '\n');
                tree.write(dir + "temp", value + '\n');
            } else {
                const QString dir = QStringLiteral("sys/class/hwmon/hwmon%1/").arg(hwmon++);
                tree.write(dir + "name", device + '\n');
                tree.write(dir + "temp1_label", label + '\n');
                tree.write(dir + "temp1_input", value + '\n');
            }
        }
        const auto die = LinuxHardwareSensorReader(tree.root()).readDieTemperatureCelsius();
        QCOMPARE(die.has_value(), expected >= 0);
        if (die)
            QCOMPARE(*die, expected);
    }

    void nvmeCompositeTemperature()
    {
        FixtureTree tree;
        tree.write("sys/class/hwmon/hwmon0/name", "nvme\n");
        tree.write("sys/class/hwmon/hwmon0/temp2_label", "Sensor 1\n");
        tree.write("sys/class/hwmon/hwmon0/temp2_input", "60000\n");
        tree.write("sys/class/hwmon/hwmon0/temp1_label", "Composite\n");
        tree.write("sys/class/hwmon/hwmon0/temp1_input", "38850\n");
        LinuxHardwareSensorReader sensors(tree.root());
        // The sensor is found by its Composite label, not by being the warmest: temp2 reads 60 and
        // is passed over, while 38850 becomes 38.85.
        QCOMPARE(sensors.readNvmeTemperatureCelsius(), std::optional(38.85));
        tree.write("sys/class/hwmon/hwmon0/temp1_input", "125000\n"); // above the storage range
        QVERIFY(!sensors.readNvmeTemperatureCelsius());
    }

    void packagePowerFromRaplEnergy()
    {
        FixtureTree tree;
        test::ManualClock clock;
        const QString pkg = "sys/class/powercap/intel-rapl:0/";
        tree.write(pkg + "name", "package-0\n");
        tree.write(pkg + "energy_uj", "1000000\n");
        // The counter starts again from zero after this value, so the reader needs it to bridge a
        // wrap. Package 1 has no such file and is still added in, as its counter does not go back
        // in this test.
        tree.write(pkg + "max_energy_range_uj", "262143328850\n");
        // A part of package 0 whose energy is already in the package counter; adding it would
        // count it twice.
        tree.write("sys/class/powercap/intel-rapl:0:0/name", "core\n");
        tree.write("sys/class/powercap/intel-rapl:0:0/energy_uj", "5\n");
        // The MMIO interface repeats package 0; counting it would double the figure.
        tree.write("sys/class/powercap/intel-rapl-mmio:0/name", "package-0\n");
        tree.write("sys/class/powercap/intel-rapl-mmio:0/energy_uj", "1000000\n");
        tree.write("sys/class/powercap/intel-rapl:1/name", "package-1\n");
        tree.write("sys/class/powercap/intel-rapl:1/energy_uj", "0\n");

        LinuxHardwareSensorReader sensors(tree.root(), clock);
        // Power is energy over time, so the first read can only store the counters and the moment.
        QVERIFY(!sensors.readPackagePowerWatts()); // no interval yet
        clock.advance(2s);
        tree.write(pkg + "energy_uj", "31000000\n");                     // +30 J
        tree.write("sys/class/powercap/intel-rapl:1/energy_uj", "10000000\n"); // +10 J
        // The packages are added and divided by the time between the reads: (30 J + 10 J) / 2 s =
        // 20 W.
        QCOMPARE(sensors.readPackagePowerWatts(), std::optional(20.0));

        // Package 0 wraps at its range.
        clock.advance(2s);
        // From 31000000 to this value is about 262111 J in 2 s, over 131 kW. The figure is
        // refused, but the counter must still be stored, or the wrap below would be measured from
        // the old value.
        tree.write(pkg + "energy_uj", "262142328850\n");
        QVERIFY(!sensors.readPackagePowerWatts()); // a huge step: implausible, but the new baseline
        clock.advance(1s);
        tree.write(pkg + "energy_uj", "4000000\n"); // 1 J to the wrap, then 4 J
        tree.write("sys/class/powercap/intel-rapl:1/energy_uj", "10000000\n");
        // 262143328850 - 262142328850 is 1 J up to the range, and 4 J follow after it, all within
        // 1 s. Package 1 did not move and adds nothing.
        QCOMPARE(sensors.readPackagePowerWatts(), std::optional(5.0));

        // More than 500 W is not a plausible package reading.
        clock.advance(1s);
        tree.write(pkg + "energy_uj", "1004000000\n");
        // 1004000000 - 4000000 microjoules are 1000 J in 1 s, so 1000 W, twice the limit.
        QVERIFY(!sensors.readPackagePowerWatts());

        // An unreadable counter gives none, and the next reading starts a fresh interval.
        tree.makeUnreadable("sys/class/powercap/intel-rapl:1/energy_uj");
        clock.advance(1s);
        // Package 0 can still be read, but its share alone would pass for the whole, so there is
        // no figure at all.
        QVERIFY(!sensors.readPackagePowerWatts());
    }

    void unreadableRaplCountersAreNotUsed()
    {
        FixtureTree tree;
        test::ManualClock clock;
        tree.write("sys/class/powercap/intel-rapl:0/name", "package-0\n");
        tree.write("sys/class/powercap/intel-rapl:0/energy_uj", "1\n");
        tree.makeUnreadable("sys/class/powercap/intel-rapl:0/energy_uj");
        LinuxHardwareSensorReader sensors(tree.root(), clock);
        QVERIFY(!sensors.readPackagePowerWatts());
        clock.advance(2s);
        // An interval has passed by now, so the missing value comes from the unreadable counter
        // and not from this being a first read.
        QVERIFY(!sensors.readPackagePowerWatts());
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(PlatformReadersTest)
#include "tst_platformreaders.moc"
