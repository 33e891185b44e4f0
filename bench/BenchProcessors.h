#pragma once

// Where a benchmark runs, and how busy its processors were: bound to one processor, so that it and the
// tool it compares against (started after) share the same one; the processors it may use; and their
// busy time from /proc/stat, so that a benchmark can tell other programs' work from its own.

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <utility>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace mirvo::bench {

// Binds this process, and what it starts from now on, to the first processor it may use; -1 when it cannot.
inline int bindToOneProcessor()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
        }
    }
    return -1;
}

// The processors this process may use, in order.
inline std::vector<int> ownProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

// Busy and total jiffies of each processor asked for, in the order asked. Busy is work at normal priority (and
// the kernel's): niced work (a background build at nice 19) is apart, as it yields the processor to any
// normal-priority program that wants it (a seventieth of it to one at nice 0), and so is steal.
struct CpuTimes {
    std::vector<std::pair<quint64, quint64>> byCpu;
    std::vector<quint64> steal; // each processor's steal jiffies
    std::vector<quint64> nice;  // and niced work's
};

inline CpuTimes readCpuTimes(const std::vector<int>& cpus)
{
    CpuTimes times;
    times.byCpu.assign(cpus.size(), {0, 0});
    times.steal.assign(cpus.size(), 0);
    times.nice.assign(cpus.size(), 0);
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return times;
    for (const QByteArray& line : stat.readAll().split('\n')) {
        if (!line.startsWith("cpu") || line.size() < 4 || line[3] == ' ')
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        const int cpu = fields[0].mid(3).toInt();
        const auto at = std::ranges::find(cpus, cpu);
        if (at == cpus.end() || fields.size() < 8)
            continue;
        // user nice system idle iowait irq softirq steal, then guest and guest_nice, which user and nice
        // already hold. Steal is the host's taking the processor from this machine: in the total, so that
        // shares are of wall time, but nobody's work here.
        quint64 total = 0;
        for (qsizetype i = 1; i < std::min<qsizetype>(fields.size(), 9); ++i)
            total += fields[i].toULongLong();
        const quint64 idle = fields[4].toULongLong() + fields[5].toULongLong(); // idle + iowait
        const quint64 steal = fields.size() > 8 ? fields[8].toULongLong() : 0;
        const quint64 nice = fields[2].toULongLong();
        times.byCpu[size_t(at - cpus.begin())] = {total - idle - steal - nice, total};
        times.steal[size_t(at - cpus.begin())] = steal;
        times.nice[size_t(at - cpus.begin())] = nice;
    }
    return times;
}

// The processors' busy time between two readings, in processors (2.0: two processors busy throughout).
inline double busyProcessors(const CpuTimes& before, const CpuTimes& after)
{
    double busy = 0, total = 0;
    for (size_t i = 0; i < before.byCpu.size(); ++i) {
        busy += double(after.byCpu[i].first - before.byCpu[i].first);
        total += double(after.byCpu[i].second - before.byCpu[i].second);
    }
    return total > 0 ? double(before.byCpu.size()) * busy / total : 0;
}

// Other programs' share of a group of processors over a span, in points of one processor's time: their
// busy time at normal priority less `ownSeconds`, the processor time of what the benchmark ran there (itself included).
inline double othersPoints(const CpuTimes& before, const CpuTimes& after, double ownSeconds, double spanSeconds)
{
    if (before.byCpu.empty() || spanSeconds <= 0)
        return 0;
    const double others = std::max(0.0, busyProcessors(before, after) - ownSeconds / spanSeconds);
    return 100 * others / double(before.byCpu.size());
}

// A column's share of the processors over a span, in points of one processor's time.
inline double columnPoints(const std::vector<quint64> CpuTimes::*column, const CpuTimes& before, const CpuTimes& after)
{
    double part = 0, total = 0;
    for (size_t i = 0; i < before.byCpu.size() && i < (before.*column).size(); ++i) {
        part += double((after.*column)[i] - (before.*column)[i]);
        total += double(after.byCpu[i].second - before.byCpu[i].second);
    }
    return total > 0 ? 100 * part / total : 0;
}

// The host's steal from the processors over a span, in points of one processor's time.
inline double stealPoints(const CpuTimes& before, const CpuTimes& after)
{
    return columnPoints(&CpuTimes::steal, before, after);
}

// Niced programs' work on the processors over a span, in points of one processor's time.
inline double nicedPoints(const CpuTimes& before, const CpuTimes& after)
{
    return columnPoints(&CpuTimes::nice, before, after);
}

// Other programs' work, in points of a processor's time, past which a benchmark does not judge a pair.
inline constexpr double othersTolerance = 10;

} // namespace mirvo::bench
