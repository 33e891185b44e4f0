// How long the configuration store takes to load config.yaml on the main thread, and how much memory
// the load takes, for the largest file it reads (1 MiB) and for files it refuses to read.
//
//   bench_config_load [runs=5]
//
// Cases: a set-up file grown to just under 1 MiB with comment lines, the same as one long comment
// line, and 50 MB of comment lines and a 20 MB comment line (both read as unreadable, never whole).
//
// Goal: a readable file loads in a median under 200 ms and raises the peak by less than 16 MiB; a
// refused file costs a median under 5 ms and no memory to speak of (under 1 MiB). Exits 1 on a miss.
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

using namespace mirvo;

namespace {

long peakKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QByteArray base()
{
    return "coordinator_url: 'https://c.example'\nworker_id: 'w1'\nonboarding_completed_at: '2026-01-01T00:00:00Z'\n"
           "idle_detection:\n  min_idle_minutes: 5\n  pause_on_meeting: true\nresource_policy:\n"
           "  away_cpu_ceiling_pct: 80\n  away_ram_ceiling_gb: 12\npayout_method: ach\npayout_schedule: weekly\n";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("computer.mirvo.*=false"));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QDir().mkpath(home.filePath(QStringLiteral(".mirvo")));

    // Each file is written in pieces, so building it does not raise the peak measured after.
    const qint64 justUnder = 1024 * 1024 - base().size() - 256;
    const QByteArray line = "# " + QByteArray(78, 'c') + '\n';
    const struct {
        const char* name;
        qint64 commentBytes;
        bool oneLine;
    } cases[] = {
        {"1 MiB of comment lines", justUnder, false},
        {"1 MiB comment line", justUnder, true},
        {"50 MB of comment lines (refused)", 50 * 1000 * 1000, false},
        {"20 MB comment line (refused)", 20 * 1000 * 1000, true},
    };
    std::printf("%-34s %10s %10s %12s\n", "file", "median ms", "max ms", "peak +KiB");
    bool met = true;
    for (const auto& c : cases) {
        QFile f(home.filePath(QStringLiteral(".mirvo/config.yaml")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        f.write(base());
        if (c.oneLine)
            f.write("# ");
        for (qint64 written = 0; written < c.commentBytes; written += line.size())
            f.write(c.oneLine ? QByteArray(line.size(), 'c') : line);
        if (c.oneLine)
            f.write("\n");
        f.close();
        const long before = peakKiB();
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            const auto defaults = UserDefaults::inMemory();
            QElapsedTimer timer;
            timer.start();
            WorkerConfigStore store(*defaults, Clock::system(), {ChipTier::t2, 16});
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];
        const long grown = peakKiB() - before;
        const bool refused = c.commentBytes > 1024 * 1024;
        const bool ok = refused ? median < 5 && grown < 1024 : median < 200 && grown < 16 * 1024;
        met = met && ok;
        std::printf("%-34s %10.2f %10.2f %12ld%s\n", c.name, median, ms.back(), grown, ok ? "" : "   MISSED");
    }
    std::printf("goal: readable under 200 ms and 16 MiB, refused under 5 ms and 1 MiB: %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
