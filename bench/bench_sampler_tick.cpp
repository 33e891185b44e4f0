// How long one resource-sampler tick takes on this machine with a few hundred processes running,
// and how much of it lands on the main thread.
//
//   bench_sampler_tick [processes=300] [ticks=200]
//
// Figures:
// - the read of one tick on the sampling thread, with the processes running outside the worker's
//   family (each one's executable is checked against the runtime folder): the usual case; its
//   processor time, which is what it costs the machine, with its wall time beside it;
// - the same with the processes inside the family (each one's CPU, memory and children are read);
// - the main thread's share: a tick's round trip through the sampler with a trivial probe and a full
//   four-hour raw log, and the longest gap of a 1 ms main-thread timer while real ticks run back to
//   back, beside the same timer's longest gap with nothing running (this machine's own jitter).
//
// Goal (a tick comes every 2 s, on the sampler's own thread): a median read under 5 ms of processor
// time with the processes outside the family (its wall time's 95th percentile under 200 ms, a loose
// bound beside other programs) and under 250 ms with them inside it; a median
// main-thread round trip under 1 ms; and ticking never holds the main thread's timer more than 16 ms
// (a frame) beyond its idle jitter. Exits 1 on a miss.
#include "platform/Clock.h"
#include "platform/ProcessTable.h"
#include "platform/ProcessorInfo.h"
#include "sensing/ResourceProbe.h"
#include "sensing/ResourceSampler.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace mirvo;

namespace {

pid_t spawnSleeper()
{
    pid_t pid = 0;
    char sleep[] = "/bin/sleep", seconds[] = "600";
    char* argv[] = {sleep, seconds, nullptr};
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

// Sleepers that are not our descendants: a helper starts them and exits, so they are adopted by
// the init process. Their ids come back through a pipe.
std::vector<pid_t> spawnStrangers(int count)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) // the sleepers must not hold the write end
        return {};
    const pid_t helper = ::fork();
    if (helper == 0) {
        ::close(fds[0]);
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            if (::write(fds[1], &pid, sizeof pid) != sizeof pid)
                break;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::vector<pid_t> pids;
    pid_t pid = 0;
    while (::read(fds[0], &pid, sizeof pid) == sizeof pid)
        if (pid > 0)
            pids.push_back(pid);
    ::close(fds[0]);
    ::waitpid(helper, nullptr, 0);
    return pids;
}

struct Stats {
    double min, median, p95, max;
};

Stats stats(std::vector<double> ms)
{
    std::ranges::sort(ms);
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
    return {ms.front(), at(0.5), at(0.95), ms.back()};
}

void print(const QString& what, const Stats& s)
{
    std::printf("%-48s min %6.3f  median %6.3f  p95 %6.3f  max %6.3f ms\n", qPrintable(what), s.min, s.median, s.p95,
                s.max);
}

double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A read's processor time, and its wall time beside it: on a processor shared with other programs the
// wall time is the scheduler's share, not the tick's cost.
struct Reads {
    Stats cpu, wall;
};

Reads timeReads(ResourceProbe& probe, int ticks)
{
    for (int i = 0; i < 5; ++i)
        probe.read();
    std::vector<double> cpu, wall;
    for (int i = 0; i < ticks; ++i) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = threadCpuMs();
        probe.read();
        cpu.push_back(threadCpuMs() - cpuBefore);
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return {stats(cpu), stats(wall)};
}

// Wall time that moves only when told; monotonic time is real, so CPU figures stay meaningful.
class BenchClock final : public Clock {
public:
    QDateTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    MonotonicTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
    QCoro::Task<bool> sleep(Milliseconds, std::stop_token) override { co_return false; }
    void advance(std::chrono::seconds s)
    {
        std::lock_guard lock(m_mutex);
        m_now = m_now.addSecs(s.count());
    }

private:
    mutable std::mutex m_mutex;
    QDateTime m_now = QDateTime::currentDateTimeUtc();
};

// Empty readings until switched to the real machine.
class SwitchingProbe final : public ResourceProbe {
public:
    explicit SwitchingProbe(std::unique_ptr<ResourceProbe> real) : m_real(std::move(real)) {}
    ResourceReading read() override { return useReal ? m_real->read() : ResourceReading{}; }
    std::atomic<bool> useReal = false;

private:
    std::unique_ptr<ResourceProbe> m_real;
};

// The longest gap of a 1 ms main-thread timer while `work` runs.
template <typename Work>
double longestGapDuring(Work&& work)
{
    QElapsedTimer sinceLast;
    double longest = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longest = std::max(longest, double(sinceLast.nsecsElapsed()) / 1e6);
        sinceLast.start();
    });
    heartbeat.start(1);
    sinceLast.start();
    work();
    return longest;
}

} // namespace

int main(int argc, char** argv)
{
    const int processes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int ticks = argc > 2 ? std::max(10, std::atoi(argv[2])) : 200;
    // Before any thread exists: the helper forks.
    const std::vector<pid_t> strangers = spawnStrangers(processes);

    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("computer.mirvo.AppPerf.info=false"));
    QTemporaryDir runtime;
    const auto runtimeDir = [&] { return runtime.path(); };
    const int self = int(::getpid());
    const int cores = LinuxProcessorInfo().logicalCpuCount();

    const auto count = LinuxProcessTable().allPids().value_or(std::vector<int>{}).size();
    std::printf("machine: %zu processes, %d logical CPUs; %d ticks per figure\n", count, cores, ticks);
    bool met = true;
    const auto goal = [&met](bool ok, const char* what) {
        if (!ok) {
            met = false;
            std::printf("  MISSED: %s\n", what);
        }
    };

    {
        SystemResourceProbe probe(SystemResourceProbe::linuxReaders(), self, runtimeDir);
        const Reads outside = timeReads(probe, ticks);
        print(QStringLiteral("tick read, %1 processes outside the family").arg(strangers.size()), outside.cpu);
        print(QStringLiteral("  its wall time"), outside.wall);
        goal(outside.cpu.median < 5, "tick read outside the family, median under 5 ms of processor time");
        // Beside other programs the wall time is mostly the scheduler's; a loose bound still catches a stall.
        goal(outside.wall.p95 < 200, "its wall time, 95th percentile under 200 ms");
    }

    {
        BenchClock clock;
        auto owned = std::make_unique<SwitchingProbe>(
            std::make_unique<SystemResourceProbe>(SystemResourceProbe::linuxReaders(), self, runtimeDir));
        SwitchingProbe* probe = owned.get();
        ResourceSampler sampler(std::move(owned), cores, clock);
        std::vector<double> roundTrips;
        const auto tick = [&] {
            clock.advance(std::chrono::seconds(2));
            QElapsedTimer timer;
            timer.start();
            QCoro::waitFor(sampler.sampleOnce());
            roundTrips.push_back(double(timer.nsecsElapsed()) / 1e6);
        };
        // Four hours of ticks at 2 s fill the raw log.
        for (int i = 0; i < 7200; ++i)
            tick();
        roundTrips.clear();
        for (int i = 0; i < ticks; ++i)
            tick();
        const Stats roundTrip = stats(roundTrips);
        print(QStringLiteral("main thread: tick round trip, trivial probe"), roundTrip);
        goal(roundTrip.median < 1, "main-thread round trip, median under 1 ms");

        const double idleGap = longestGapDuring([] {
            QEventLoop idle;
            QTimer::singleShot(2000, &idle, &QEventLoop::quit);
            idle.exec();
        });
        probe->useReal = true;
        const double tickingGap = longestGapDuring([&] {
            for (int i = 0; i < ticks; ++i)
                tick();
        });
        std::printf("%-48s %6.3f ms while ticking, %6.3f ms idle for 2 s\n", "main thread: longest 1 ms timer gap",
                    tickingGap, idleGap);
        goal(tickingGap < idleGap + 16, "longest timer gap while ticking, within 16 ms of the idle one");
    }

    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i)
        if (const pid_t pid = spawnSleeper(); pid > 0)
            children.push_back(pid);
    {
        SystemResourceProbe probe(SystemResourceProbe::linuxReaders(), self, runtimeDir);
        const Reads family = timeReads(probe, ticks);
        print(QStringLiteral("tick read, %1 processes in the family").arg(children.size() + 1), family.cpu);
        print(QStringLiteral("  its wall time"), family.wall);
        goal(family.cpu.median < 250, "tick read inside the family, median under 250 ms of processor time");
    }

    for (pid_t pid : strangers)
        ::kill(pid, SIGKILL);
    for (pid_t pid : children)
        ::kill(pid, SIGKILL);
    for (pid_t pid : children)
        ::waitpid(pid, nullptr, 0);
    std::printf("goal: %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
