// The whole worker against the tool it wraps, like with like. Mirvo (the built executable, on a private
// profile and keyring, offscreen, on mains power, enrolled with a local run served here) transcribes the
// local run's one-minute shards; `whisper-cli` processes transcribe the same shards (decoded here to
// 16 kHz WAV files holding exactly the samples our handler infers), as many processes as the worker
// runs shards at once and each with the threads the worker gives a shard: the worker's own settings
// on the processors its side has (the local run's CPU ceiling, its pool size and batch depth), so the
// bench judges the worker and not its settings.
//
// By default both sides run at the same moment on the same processors, as many as the worker runs
// inference threads there (each processor carries one worker thread and one tool; the first such
// count of this process's processors, or of --cpus, from the most down: two with the local run's
// settings), and the pair is judged on each side's processor time a shard over the span in which both
// were working. Processors of one machine drift apart by more than the few per cent the goal
// resolves (two threads making the same calls took 4.9 s a call on one and 6.4 s on another at the
// same moment), and sharing them gives both sides the same ones; shards a minute are printed beside,
// not judged (they say how the scheduler split the processors). This process keeps off them where it
// may use others (--cpus naming fewer than it may use); where it may not, it runs beside the sides and
// its own processor time is counted as the bench's. A pair whose shared processors carried more than 10
// points of other programs' work (their busy share at normal priority less both sides' and the bench's processor
// time; niced programs' work, which yields to both, and the host's steal are printed apart) is printed but not
// judged.
//
// --halves runs the sides at the same moment each on its own half of the processors, the halves
// swapping between the pairs' runs; --in-turn runs them one after the other on the same processors,
// the order alternating; --alternating runs them so with each tool bound to processors of its own (one
// each with the local run's settings), as a user running as many tools as the worker's slots binds them,
// while the worker is left the processors it is given. These judge shards a minute; beside every pair:
// each side's processors' busy share, this process's own share of them (it serves the worker's coordinator
// there, which a worker's real coordinator does elsewhere), the work of other programs on them (their busy
// share less the side's and this process's processor time) and on the processors outside the bench. A pair whose two sides saw other programs' work differ by more
// than 10 points of a processor's time is printed but not judged.
//
// Throughput is shards a minute with every slot busy: from the moment each slot has done its first
// shard (the model's load and the first shard of each slot are not counted) to the moment the first
// slot runs out of counted work, each shard counted for the part of it inside that span. A worker's
// shard ends as its result arrives here (after the settle every shard has alike) and began its
// wall-clock seconds (as the result states them) before; a tool's file begins and ends as the tool
// starts it and the next (its output is read as it is written). Time a slot spends between shards is
// no shard's. Each side's processor time a shard over the same span is printed beside: other
// programs move it far less than wall time.
//
//   bench_worker_vs_cli [--pairs 7] [--shards 12 per slot] [--cpus LIST] [--halves | --in-turn | --alternating]
//   (MIRVO_BENCH_WORKER_LOG=FILE keeps the worker's log, QT_LOGGING_RULES reaches it)
//
// Beside every pair, what each side's decoder did a shard, as whisper.cpp counts it: tokens in the
// transcripts, decoding passes (each window's first and every temperature fallback), windows and
// segments (the worker logs them after each shard, a tool prints its fallbacks and encoder runs at its
// end and its tokens in its full JSON output), and the instructions its threads retired a shard where
// the hardware's counters can be read. A pair whose sides' tokens or passes a shard differ by more
// than 1 % did other work, and is not judged.
//
// Also the worker's resident memory once it has worked its shards, with no window, split into anonymous
// memory and files (mostly shared libraries), with the test model's share stated apart: its weights,
// loaded once, and one inference state for each slot (key-value caches and compute buffers), both as
// whisper.cpp reports them while it allocates them (read from the worker's log; what it allocates, so
// at most what of it is resident); and beside it the family, the worker with its decode launcher and the
// decode process made ahead, by PSS (the libraries they share counted once) and by RSS.
//
// Goals: the worker at least 0.97 x the tools' (median of the judged pairs, at least three: by processor
// time a shard on shared processors, by shards a minute with --halves, --in-turn or --alternating);
// its own resident memory (the whole less the model's share, which grows with the model and the slots
// whatever Mirvo does) under 150 MiB. Exits 1 past either or when a run fails, 3 when too few pairs
// could be judged.

#include "DBusSession.h"
#include "FakeUPower.h"
#include "KeyringDaemon.h"
#include "BenchFamily.h"
#include "BenchLocalRun.h"
#include "BenchProcessors.h"
#include "BenchSpawn.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "TestCoordinator.h"
#include "WorkerProtocol.h"

#include "config/OnboardingConfiguration.h"
#include "config/UserDefaults.h"
#include "domain/ChipTier.h"
#include "engines/audio/AudioPipeline.h"
#include "engines/whisper/WhisperHandler.h"
#include "engines/whisper/WhisperImpl.h"
#include "platform/HardwareInfo.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sched.h>
#include <spawn.h>
#include <linux/perf_event.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace {

using bench::CpuTimes;
using bench::busyProcessors;
using bench::ownProcessors;
using bench::readCpuTimes;
using SteadyClock = std::chrono::steady_clock;
constexpr double goalRatio = 0.97;
constexpr double goalResidentMiB = 150;
constexpr int launchWaitMs = 120000;
// The CPU ceiling the local run's profile grants (both modes); the worker's log is checked against it.
constexpr int localRunCpuPercent = 80;
// Other programs' work, in points of a processor's time, that may differ between a pair's sides.
constexpr double loadTolerance = bench::othersTolerance;
constexpr int judgedPairsAtLeast = 3;
constexpr int notJudgedExit = 3;

double secondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<int> parseCpus(const QString& text)
{
    std::vector<int> cpus;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList range = part.split(u'-');
        const int from = range.value(0).toInt();
        const int to = range.size() > 1 ? range.value(1).toInt() : from;
        for (int cpu = from; cpu <= to; ++cpu)
            cpus.push_back(cpu);
    }
    std::ranges::sort(cpus);
    cpus.erase(std::ranges::unique(cpus).begin(), cpus.end());
    return cpus;
}

QByteArray cpuText(const std::vector<int>& cpus)
{
    QByteArray text;
    for (int cpu : cpus)
        text += (text.isEmpty() ? "" : ",") + QByteArray::number(cpu);
    return text;
}

// Runs `start` with the calling thread bound to `cpus`, so that what it spawns inherits them.
template <typename Start>
auto spawnedOn(const std::vector<int>& cpus, Start&& start)
{
    cpu_set_t before;
    CPU_ZERO(&before);
    ::sched_getaffinity(0, sizeof before, &before);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
    auto result = start();
    ::sched_setaffinity(0, sizeof before, &before);
    return result;
}

QByteArray busyShares(const std::vector<int>& cpus, const CpuTimes& before, const CpuTimes& after)
{
    QByteArray text;
    for (size_t i = 0; i < cpus.size(); ++i) {
        const double busy = double(after.byCpu[i].first - before.byCpu[i].first);
        const double total = double(after.byCpu[i].second - before.byCpu[i].second);
        text += "cpu" + QByteArray::number(cpus[i]) + " " + QByteArray::number(total > 0 ? 100 * busy / total : 0, 'f', 0)
                + " % ";
    }
    return text.trimmed();
}

// The busy time of a group of processors over a run, sampled: (seconds since the run's start, busy
// processor-seconds so far), read between the samples on a straight line.
struct BusyTrace {
    std::vector<int> cpus;
    CpuTimes first;
    std::vector<std::pair<double, double>> points;
    std::vector<std::pair<double, double>> benchPoints; // this process's own processor time, in seconds
    std::vector<std::pair<double, double>> stealPoints; // the host's steal from the processors, in seconds
    std::vector<std::pair<double, double>> nicedPoints; // niced programs' work on them, in seconds

    void add(double at)
    {
        if (cpus.empty())
            return;
        const CpuTimes now = readCpuTimes(cpus);
        if (points.empty())
            first = now;
        double busy = 0, steal = 0, niced = 0;
        for (size_t i = 0; i < now.byCpu.size(); ++i) {
            busy += double(now.byCpu[i].first - first.byCpu[i].first);
            steal += double(now.steal[i] - first.steal[i]);
            niced += double(now.nice[i] - first.nice[i]);
        }
        points.emplace_back(at, busy / double(sysconf(_SC_CLK_TCK)));
        stealPoints.emplace_back(at, steal / double(sysconf(_SC_CLK_TCK)));
        nicedPoints.emplace_back(at, niced / double(sysconf(_SC_CLK_TCK)));
        timespec own{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
        benchPoints.emplace_back(at, double(own.tv_sec) + double(own.tv_nsec) / 1e9);
    }
    double at(double when) const { return interpolated(points, when); }
    double benchAt(double when) const { return interpolated(benchPoints, when); }
    double stealAt(double when) const { return interpolated(stealPoints, when); }
    double nicedAt(double when) const { return interpolated(nicedPoints, when); }

private:
    static double interpolated(const std::vector<std::pair<double, double>>& series, double when)
    {
        if (series.empty())
            return 0;
        if (when <= series.front().first)
            return series.front().second;
        for (size_t i = 1; i < series.size(); ++i) {
            if (when <= series[i].first) {
                const auto [t0, b0] = series[i - 1];
                const auto [t1, b1] = series[i];
                return t1 > t0 ? b0 + (b1 - b0) * (when - t0) / (t1 - t0) : b1;
            }
        }
        return series.back().second;
    }
};

// A process's processor time so far (all its threads, and its children that have ended), and its living
// children's the same way (the worker's decode launcher, whose ended children are its audio decode processes), in
// seconds; none once it has gone.
std::optional<double> processCpuSeconds(qint64 pid, bool withChildren = true)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis; utime, stime, cutime and cstime are the 14th to 17th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15)
        return std::nullopt;
    quint64 ticks = 0;
    for (int i = 11; i <= 14; ++i)
        ticks += fields[i].toULongLong();
    double seconds = double(ticks) / double(sysconf(_SC_CLK_TCK));
    if (withChildren) {
        const QDir tasks(u"/proc/%1/task"_s.arg(pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile list(tasks.filePath(task + u"/children"_s));
            if (!list.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& child : list.readAll().split(' ')) {
                if (!child.trimmed().isEmpty())
                    seconds += processCpuSeconds(child.trimmed().toLongLong(), false).value_or(0);
            }
        }
    }
    return seconds;
}

// A side's processor time over its run, sampled; read between the samples on a straight line.
struct CpuTrace {
    std::vector<std::pair<double, double>> points; // (seconds since the run's start, processor seconds)

    void add(double at, double seconds) { points.emplace_back(at, seconds); }
    double at(double when) const
    {
        if (points.empty())
            return 0;
        if (when <= points.front().first)
            return points.front().second;
        for (size_t i = 1; i < points.size(); ++i) {
            if (when <= points[i].first) {
                const auto [t0, c0] = points[i - 1];
                const auto [t1, c1] = points[i];
                return t1 > t0 ? c0 + (c1 - c0) * (when - t0) / (t1 - t0) : c1;
            }
        }
        return points.back().second;
    }
};

// Shards a minute over the span in which every slot was busy: from the moment each slot has done its
// first shard (which includes the model's load) to the moment the first slot runs out of counted work.
// Each shard counts for the part of it done inside the span (its start and completion are known), so
// where the slots' shards begin and end against the span's edges does not move the figure: counting
// whole completions instead swung a run's figure by up to a shard a slot, some 5 % of a run.
struct Shard {
    double start = 0;
    double end = 0;
};

struct Throughput {
    double perMinute = 0;
    double counted = 0; // shards done inside the span
    double from = 0;    // the span, in seconds since the run's start
    double seconds = 0;
};

Throughput steadyThroughput(const std::vector<Shard>& shards, int slots, double end)
{
    std::vector<double> completions;
    for (const Shard& shard : shards)
        completions.push_back(shard.end);
    std::ranges::sort(completions);
    Throughput result;
    if (int(completions.size()) <= slots)
        return result;
    // The slots start together, so the first `slots` completions are each slot's first shard.
    const double from = completions[size_t(slots - 1)];
    if (end <= from)
        return result;
    for (const Shard& shard : shards) {
        const double length = shard.end - shard.start;
        const double inside = std::min(shard.end, end) - std::max(shard.start, from);
        if (length > 0 && inside > 0)
            result.counted += inside / length;
    }
    result.from = from;
    result.seconds = end - from;
    result.perMinute = 60.0 * result.counted / result.seconds;
    return result;
}

// The share of the slots' time over the throughput's span that shards covered: the rest went between them.
double slotsBusy(const std::vector<Shard>& shards, const Throughput& span, int slots)
{
    double covered = 0;
    for (const Shard& shard : shards)
        covered += std::max(0.0, std::min(shard.end, span.from + span.seconds) - std::max(shard.start, span.from));
    return span.seconds > 0 ? covered / (span.seconds * std::max(1, slots)) : 0;
}

// The shards done between two moments, each counted for its part inside them.
double countedBetween(const std::vector<Shard>& shards, double from, double end)
{
    double counted = 0;
    for (const Shard& shard : shards) {
        const double length = shard.end - shard.start;
        const double inside = std::min(shard.end, end) - std::max(shard.start, from);
        if (length > 0 && inside > 0)
            counted += inside / length;
    }
    return counted;
}

// How the worker runs shards on a number of processors with the local run's settings: as many at once
// as its pool and batch depth allow, each with its share of the thread budget.
struct Layout {
    int slots = 1;
    int threads = 1;  // a shard's
    qint64 budget = 1; // the whole thread budget
    int poolSize = 1;
};

Layout workerLayout(int processors)
{
    Layout layout;
    layout.budget = engines::WhisperImpl::threadCount(localRunCpuPercent, processors);
    layout.poolSize = engines::WhisperHandler::poolSizeFor(std::nullopt, std::nullopt,
                                                           HardwareInfo::system().installedMemoryBytes(),
                                                           currentChipTier());
    layout.slots = std::max(1, std::min(layout.poolSize, OnboardingConfiguration().batchDepth));
    layout.threads = int(engines::WhisperImpl::sessionThreads(layout.budget, layout.poolSize,
                                                              engines::WhisperImpl::performanceCoreCount()));
    return layout;
}

// What a side's decoder did, summed over its shards: whisper.cpp's own counts (the worker logs them after
// each shard; a tool prints its totals at its end and its tokens in its full JSON output).
struct ShardWork {
    int shards = 0;
    double tokens = 0;   // in the transcripts
    double segments = 0;
    double encodes = 0;  // windows encoded
    double passes = 0;   // decoding passes: each window's first and every temperature fallback

    void add(const ShardWork& other)
    {
        shards += other.shards;
        tokens += other.tokens;
        segments += other.segments;
        encodes += other.encodes;
        passes += other.passes;
    }
    double perShard(double value) const { return shards > 0 ? value / shards : 0; }
};

// Instructions retired by a process's threads, each counted from the moment it is first seen (the
// hardware's counter, user space only, as an unprivileged process may read it for its own children).
class InstructionCount {
public:
    // Whether this machine lets a process read the counter at all (virtual machines often do not).
    static bool readable()
    {
        static const bool opened = [] {
            const int fd = open(0);
            if (fd >= 0)
                ::close(fd);
            return fd >= 0;
        }();
        return opened;
    }
    ~InstructionCount()
    {
        for (const auto& [tid, fd] : m_counters)
            ::close(fd);
    }
    // Starts counting the threads of `pid` not yet counted.
    void follow(qint64 pid)
    {
        if (!readable() || pid <= 0)
            return;
        QDirIterator tasks(u"/proc/%1/task"_s.arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            const int tid = tasks.next().section(u'/', -1).toInt();
            if (tid > 0 && !std::ranges::any_of(m_counters, [tid](const auto& c) { return c.first == tid; }))
                if (const int fd = open(tid); fd >= 0)
                    m_counters.emplace_back(tid, fd);
        }
    }
    // The instructions counted so far (a thread that has ended keeps its count).
    double total() const
    {
        double sum = 0;
        for (const auto& [tid, fd] : m_counters) {
            quint64 value = 0;
            if (::read(fd, &value, sizeof value) == sizeof value)
                sum += double(value);
        }
        return sum;
    }

private:
    static int open(int tid)
    {
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        return int(::syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC));
    }
    std::vector<std::pair<int, int>> m_counters; // (thread, counter)
};

struct SideRun {
    bool ok = false;
    ShardWork work;                   // over every shard of the run
    CpuTrace instructions;            // the side's instructions over its run, where they can be counted
    Throughput throughput;
    std::vector<double> shardSeconds; // each counted shard's own time in its slot
    std::vector<double> handlingSeconds; // the worker's: each counted shard's wall-clock time beside its inference
    std::vector<Shard> shards;        // every shard's span, the first of each slot's included
    CpuTrace trace;                   // the side's processor time over its run
    double cpuPerShard = 0;           // the side's processor time a counted shard, over its span
    double groupBusy = 0;             // its processors' busy time, in processors
    double ownProcessors = 0;         // of which its own processes', in processors
    double nicedPoints = 0;           // niced programs' work on them, apart, in points
    double benchProcessors = 0;       // and this process's (serving the coordinator, reading the tools), where it
                                      // runs on them
    double othersOutside = 0;         // the processors outside the bench: busy, in processors
    int outsideCount = 0;
    double residentMiB = 0;           // the worker's resident memory once its counted shards are done
    double anonymousMiB = 0;          // of which anonymous (heap, the engines' buffers)
    double fileMiB = 0;               // and files (shared libraries)
    bench::FamilyMemory family;       // the worker and the processes under it, at the same moment
    double weightsMiB = 0;            // the model's weights, each time whisper.cpp loaded them
    int weightLoads = 0;
    std::vector<double> stateMiB;     // each inference state's buffers
    std::optional<qint64> loggedBudget; // what the worker logged of its thread budget and pool
    std::optional<int> loggedPool;
    QByteArray busy;
    QByteArray failure;

    // Other programs' work on the side's processors (their busy time less the side's own), in processors.
    double othersOnGroup() const { return std::max(0.0, groupBusy - ownProcessors - benchProcessors); }
};

// The busy shares over a side's window: its processors', and those outside the bench.
struct LoadWindow {
    std::vector<int> group;
    std::vector<int> outside;
    CpuTimes groupBefore, outsideBefore;
    double startedAt = 0;
    double cpuAtStart = 0;
    double benchAtStart = 0;

    // This process's own processor time so far, in seconds.
    static double benchSeconds()
    {
        timespec own{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
        return double(own.tv_sec) + double(own.tv_nsec) / 1e9;
    }
    void open(const std::vector<int>& groupCpus, const std::vector<int>& outsideCpus, double at, double cpu)
    {
        group = groupCpus;
        outside = outsideCpus;
        groupBefore = readCpuTimes(group);
        outsideBefore = readCpuTimes(outside);
        startedAt = at;
        cpuAtStart = cpu;
        benchAtStart = benchSeconds();
    }
    void close(SideRun& run, double at, double cpu) const
    {
        const CpuTimes groupAfter = readCpuTimes(group);
        run.busy = busyShares(group, groupBefore, groupAfter);
        run.nicedPoints = bench::nicedPoints(groupBefore, groupAfter);
        run.groupBusy = busyProcessors(groupBefore, groupAfter);
        run.ownProcessors = (at > startedAt) ? (cpu - cpuAtStart) / (at - startedAt) : 0;
        run.benchProcessors = (at > startedAt) ? (benchSeconds() - benchAtStart) / (at - startedAt) : 0;
        run.outsideCount = int(outside.size());
        if (!outside.empty())
            run.othersOutside = busyProcessors(outsideBefore, readCpuTimes(outside));
    }
};

// ---- The tools ---------------------------------------------------------------------------------------

struct ToolProcess {
    pid_t pid = 0;
    QStringList outputs; // where each file's full JSON transcript goes (".json" added)
    InstructionCount instructions;
    int fd = -1;
    QByteArray pending;
    QByteArray output;
    std::vector<double> starts; // each file's "processing" line
    std::optional<double> end;  // the timings line after the last file
    double cpu = 0;             // its processor time when last read
    std::unique_ptr<QSocketNotifier> written; // wakes the bench when the tool writes
};

bool spawnTool(ToolProcess& tool, const QStringList& arguments)
{
    const auto spawned = mirvo::bench::spawnReading(arguments, true);
    if (!spawned)
        return false;
    tool.pid = spawned->first;
    tool.fd = spawned->second;
    fcntl(tool.fd, F_SETFL, O_NONBLOCK);
    tool.written = std::make_unique<QSocketNotifier>(tool.fd, QSocketNotifier::Read);
    return true;
}

// `whisper-cli` processes, one a slot, each given its slot's files in turn.
class ToolSide {
public:
    // pinEach: each tool bound to processors of its own (its slot's threads' worth of the group, in order), as a
    // user running several on one machine binds them; otherwise all share the group.
    bool start(const QString& model, const QStringList& shards, const Layout& layout, int perSlot,
               const std::vector<int>& group, const std::vector<int>& outside, double now, bool pinEach = false)
    {
        if (!m_outputs.isValid()) {
            m_failure = "cannot make a folder for the tools' transcripts";
            return false;
        }
        m_perSlot = perSlot;
        m_slots = layout.slots;
        m_tools.resize(size_t(layout.slots));
        m_window.open(group, outside, now, 0);
        for (int slot = 0; slot < layout.slots; ++slot) {
            QStringList arguments{u"stdbuf"_s, u"-oL"_s, u"-eL"_s, u"whisper-cli"_s, u"-m"_s, model,
                                  u"-t"_s, QString::number(layout.threads), u"-bs"_s, u"1"_s, u"-bo"_s, u"5"_s,
                                  u"-l"_s, u"en"_s, u"-nfa"_s, u"-ojf"_s};
            // Each slot starts at another shard, as the worker's slots take shards in turn.
            for (int i = 0; i < perSlot; ++i) {
                const QString output = m_outputs.filePath(u"slot%1-%2"_s.arg(slot).arg(i));
                arguments << u"-f"_s << shards[(slot + i * layout.slots) % shards.size()] << u"-of"_s << output;
                m_tools[size_t(slot)].outputs.append(output);
            }
            std::vector<int> processors = group;
            if (pinEach && size_t(layout.slots * layout.threads) <= group.size())
                processors.assign(group.begin() + slot * layout.threads, group.begin() + (slot + 1) * layout.threads);
            if (!spawnedOn(processors, [&] { return spawnTool(m_tools[size_t(slot)], arguments); })) {
                m_failure = "cannot start whisper-cli";
                return false;
            }
        }
        return true;
    }

    void poll(double now)
    {
        for (ToolProcess& tool : m_tools) {
            char buffer[65536];
            while (tool.fd >= 0) {
                const ssize_t got = ::read(tool.fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0) {
                    if (!(got < 0 && errno == EAGAIN)) {
                        tool.written.reset();
                        ::close(tool.fd);
                        tool.fd = -1;
                        if (!m_done && done())
                            m_window.close(m_run, now, cpuSeconds());
                        m_done = done();
                    }
                    break;
                }
                tool.output.append(buffer, got);
                tool.pending.append(buffer, got);
                for (qsizetype newline; (newline = tool.pending.indexOf('\n')) >= 0;) {
                    const QByteArray line = tool.pending.left(newline);
                    tool.pending.remove(0, newline + 1);
                    if (line.contains("main: processing '"))
                        tool.starts.push_back(now);
                    else if (line.contains("whisper_print_timings:    total time"))
                        tool.end = now;
                }
            }
        }
    }

    void sample(double now)
    {
        double instructions = 0;
        for (ToolProcess& tool : m_tools) {
            if (tool.fd >= 0) {
                tool.cpu = processCpuSeconds(tool.pid).value_or(tool.cpu);
                tool.instructions.follow(tool.pid);
            }
            instructions += tool.instructions.total();
        }
        m_trace.add(now, cpuSeconds());
        m_instructions.add(now, instructions);
    }

    bool done() const
    {
        return std::ranges::all_of(m_tools, [](const ToolProcess& tool) { return tool.fd < 0; });
    }

    SideRun finish()
    {
        SideRun run = std::move(m_run);
        if (!m_failure.isEmpty()) {
            run.failure = m_failure;
            return run;
        }
        std::vector<Shard> done;
        double end = 1e18;
        for (ToolProcess& tool : m_tools) {
            int status = 0;
            waitpid(tool.pid, &status, 0);
            const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && int(tool.starts.size()) == m_perSlot
                            && tool.end;
            if (!ok) {
                run.failure = "whisper-cli failed:\n" + tool.output.right(2000);
                return run;
            }
            run.work.add(toolWork(tool));
            // A file is done when the next one starts; the last, at the timings line.
            for (size_t i = 0; i < tool.starts.size(); ++i) {
                const double finished = i + 1 < tool.starts.size() ? tool.starts[i + 1] : *tool.end;
                done.push_back({tool.starts[i], finished});
                if (i > 0)
                    run.shardSeconds.push_back(finished - tool.starts[i]);
            }
            end = std::min(end, *tool.end);
        }
        run.throughput = steadyThroughput(done, m_slots, end);
        run.shards = std::move(done);
        run.trace = m_trace;
        run.instructions = m_instructions;
        run.ok = run.throughput.counted > 0;
        if (!run.ok)
            run.failure = "the tools counted no shard";
        else
            run.cpuPerShard = (m_trace.at(end) - m_trace.at(run.throughput.from)) / run.throughput.counted;
        return run;
    }

private:
    double cpuSeconds() const
    {
        double sum = 0;
        for (const ToolProcess& tool : m_tools)
            sum += tool.cpu;
        return sum;
    }

    // What one tool did: its timings' totals (whisper.cpp counts a fallback for each pass it retries at
    // a higher temperature) and each file's tokens and segments, from its full JSON transcript (counted
    // by their keys: a random model's token texts need not be valid UTF-8).
    static ShardWork toolWork(const ToolProcess& tool)
    {
        ShardWork work;
        work.shards = int(tool.outputs.size());
        for (const QByteArray& line : tool.output.split('\n')) {
            if (line.contains("whisper_print_timings:     fallbacks =")) {
                work.passes += line.mid(line.indexOf('=') + 1).trimmed().split(' ').value(0).toDouble();
            } else if (line.contains("whisper_print_timings:   encode time =")) {
                const QByteArray runs = line.mid(line.indexOf('/') + 1).trimmed().split(' ').value(0);
                work.encodes += runs.toDouble();
                work.passes += runs.toDouble();
            }
        }
        for (const QString& output : tool.outputs) {
            QFile json(output + u".json"_s);
            if (!json.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = json.readAll();
            work.tokens += double(text.count("\"id\":"));
            work.segments += double(text.count("\"tokens\":"));
        }
        return work;
    }

    QTemporaryDir m_outputs;
    CpuTrace m_instructions;
    std::vector<ToolProcess> m_tools;
    int m_perSlot = 0;
    int m_slots = 1;
    bool m_done = false;
    LoadWindow m_window;
    CpuTrace m_trace;
    SideRun m_run;
    QByteArray m_failure;
};

// ---- The worker -------------------------------------------------------------------------------------

// A process's resident memory now (VmRSS, RssAnon, RssFile), in MiB; 0 when unreadable.
struct Resident {
    double total = 0;
    double anonymous = 0;
    double file = 0;
};

Resident residentMiB(qint64 pid)
{
    Resident resident;
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return resident;
    const auto value = [](const QByteArray& line) {
        return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    };
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            resident.total = value(line);
        else if (line.startsWith("RssAnon:"))
            resident.anonymous = value(line);
        else if (line.startsWith("RssFile:"))
            resident.file = value(line);
    }
    return resident;
}

// The number after `key` ("threads=") in a log line.
std::optional<qint64> loggedNumber(const QByteArray& line, const QByteArray& key)
{
    const qsizetype at = line.indexOf(key);
    if (at < 0)
        return std::nullopt;
    bool valid = false;
    const qint64 value = line.mid(at + key.size()).split(' ').value(0).toLongLong(&valid);
    return valid ? std::optional(value) : std::nullopt;
}

// whisper.cpp's own account of the model in the worker's log from `offset` on: "model size = X MB" at
// each load of the weights, and per state its "kv ... size = X MB" and "compute buffer (...) = X MB"
// lines, each state's beginning with "kv self size". Its MB are 10^6 bytes. Also the worker's thread
// budget and pool size as it logged them, and what its decoder did for each shard.
void readWorkerLog(const QString& logPath, qint64 offset, SideRun& run)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(offset))
        return;
    constexpr double mib = 1e6 / (1024.0 * 1024.0);
    const auto megabytes = [](const QByteArray& line) {
        return line.mid(line.lastIndexOf('=') + 1).trimmed().split(' ').value(0).toDouble();
    };
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.contains("whisper_model_load: model size")) {
            run.weightsMiB = megabytes(line) * mib;
            ++run.weightLoads;
        } else if (line.contains("whisper_init_state:") && line.contains(" MB")) {
            if (line.contains("kv self size") || run.stateMiB.empty())
                run.stateMiB.push_back(0);
            run.stateMiB.back() += megabytes(line) * mib;
        } else if (line.contains("whisper_thread_select") && line.contains(" threads=")) {
            run.loggedBudget = loggedNumber(line, " threads=");
        } else if (line.contains("whisper_full_work ")) {
            // whisper.cpp's counts for one shard, logged after it.
            ++run.work.shards;
            run.work.tokens += double(loggedNumber(line, " tokens=").value_or(0));
            run.work.segments += double(loggedNumber(line, " segments=").value_or(0));
            run.work.encodes += double(loggedNumber(line, " encodes=").value_or(0));
            run.work.passes += double(loggedNumber(line, " passes=").value_or(0));
        } else if (line.contains("WhisperHandler ready") && line.contains("pool_size=")) {
            if (const auto pool = loggedNumber(line, "pool_size="))
                run.loggedPool = int(*pool);
        }
    }
}

class WorkerSide {
public:
    WorkerSide(test::TestCoordinator& coordinator, const QString& logPath)
        : m_coordinator(coordinator), m_logPath(logPath)
    {
    }
    ~WorkerSide()
    {
        QObject::disconnect(m_connection);
        stop();
    }

    bool start(const QString& catalog, const QString& systemBus, const Layout& layout, int perSlot,
               const std::vector<int>& group, const std::vector<int>& outside, SteadyClock::time_point origin)
    {
        m_origin = origin;
        m_slots = layout.slots;
        m_counted = layout.slots * perSlot;
        // One shard a slot more than counted: the shards still running where the span ends are counted in part.
        m_wanted = m_counted + layout.slots;
        const QString resultSuffix = u"/result"_s;
        m_connection = QObject::connect(&m_coordinator, &test::TestCoordinator::requestReceived, &m_coordinator,
                                        [this, resultSuffix](const test::RecordedRequest& request) {
            if (request.method != "POST" || !request.path.endsWith(resultSuffix)
                || !request.path.startsWith(u"/api/v1/jobs/"_s))
                return;
            // A shard's span in its slot: its wall-clock seconds (decode and inference) up to its result.
            const QJsonObject performance = request.jsonObject().value(u"performance"_s).toObject();
            const double at = secondsSince(m_origin);
            m_done.push_back({at - performance.value(u"wall_clock_seconds"_s).toDouble(), at});
            if (int(m_done.size()) > m_slots) {
                const double inference = performance.value(u"inference_seconds"_s).toDouble();
                m_run.shardSeconds.push_back(inference);
                m_run.handlingSeconds.push_back(performance.value(u"wall_clock_seconds"_s).toDouble() - inference);
            }
            if (int(m_done.size()) == m_wanted) {
                // Its memory and load once it has worked its counted shards.
                const Resident resident = residentMiB(m_mirvo.processId());
                m_run.residentMiB = resident.total;
                m_run.anonymousMiB = resident.anonymous;
                m_run.fileMiB = resident.file;
                m_run.family = bench::familyMemory(pid_t(m_mirvo.processId()));
                sample(at);
                m_window.close(m_run, at, m_trace.points.back().second);
            }
        });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // MIRVO_BENCH_WORKER_DISPLAY (an X display without a tray) shows what the dashboard open beside the
        // work costs; by default the worker runs offscreen, with no window.
        if (const QString display = qEnvironmentVariable("MIRVO_BENCH_WORKER_DISPLAY"); !display.isEmpty()) {
            env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
            env.insert(u"DISPLAY"_s, display);
        } else {
            env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        }
        // whisper.cpp's account of what it allocates, the engine's thread choice and its pool size reach
        // the log at debug level.
        const QString debug = u"computer.mirvo.GgmlRuntime.debug=true;computer.mirvo.WhisperImpl.debug=true;"
                              "computer.mirvo.WhisperHandler.debug=true"_s;
        const QString rules = env.value(u"QT_LOGGING_RULES"_s);
        env.insert(u"QT_LOGGING_RULES"_s, rules.isEmpty() ? debug : rules + u";"_s + debug);
        m_logOffset = QFileInfo(m_logPath).size();
        env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, systemBus);
        m_mirvo.setProcessEnvironment(env);
        m_mirvo.setStandardOutputFile(QProcess::nullDevice());
        m_mirvo.setStandardErrorFile(m_logPath, QIODevice::Append);
        // A bench that is stopped takes its worker with it: one left running skews the next measurement.
        m_mirvo.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_window.open(group, outside, secondsSince(origin), 0);
        m_started = spawnedOn(group, [&] {
            m_mirvo.start(QStringLiteral(MIRVO_BENCH_MIRVO),
                          {u"--coordinator"_s, m_coordinator.baseUrl().toString(), u"--model-catalog"_s, catalog});
            return m_mirvo.waitForStarted();
        });
        if (!m_started)
            m_failure = "cannot start the worker " MIRVO_BENCH_MIRVO ": " + m_mirvo.errorString().toLocal8Bit();
        m_deadline = launchWaitMs / 1000.0 + (perSlot + 1) * 60.0;
        return m_started;
    }

    void sample(double now)
    {
        if (m_started && m_mirvo.state() != QProcess::NotRunning) {
            m_cpu = processCpuSeconds(m_mirvo.processId()).value_or(m_cpu);
            m_instructionCount.follow(m_mirvo.processId());
        }
        m_trace.add(now, m_cpu);
        m_instructions.add(now, m_instructionCount.total());
    }

    bool done(double now) const
    {
        return !m_started || int(m_done.size()) >= m_wanted || m_mirvo.state() == QProcess::NotRunning
               || now > m_deadline;
    }

    SideRun finish(double now)
    {
        QObject::disconnect(m_connection);
        const bool exited = m_started && m_mirvo.state() == QProcess::NotRunning;
        const QByteArray exitText = !exited ? QByteArray()
                                    : m_mirvo.exitStatus() == QProcess::CrashExit
                                        ? QByteArray("it crashed")
                                        : "it exited with status " + QByteArray::number(m_mirvo.exitCode());
        stop();
        SideRun run = std::move(m_run);
        if (!m_failure.isEmpty()) {
            run.failure = m_failure;
            return run;
        }
        readWorkerLog(m_logPath, m_logOffset, run);
        if (int(m_done.size()) < m_wanted) {
            const QByteArray why = exited ? exitText
                                   : now > m_deadline
                                       ? "it ran out of the " + QByteArray::number(m_deadline, 'f', 0) + " s allowed"
                                       : QByteArray("it stopped");
            run.failure = "the worker delivered " + QByteArray::number(m_done.size()) + " of "
                          + QByteArray::number(m_wanted) + " shards: " + why + " (its log: " + m_logPath.toLocal8Bit()
                          + ")";
            return run;
        }
        run.shardSeconds.resize(size_t(m_counted - m_slots));
        run.handlingSeconds.resize(size_t(m_counted - m_slots));
        const double end = m_done[size_t(m_counted - 1)].end;
        run.throughput = steadyThroughput(m_done, m_slots, end);
        run.shards = m_done;
        run.trace = m_trace;
        run.instructions = m_instructions;
        run.ok = run.throughput.counted > 0;
        if (!run.ok)
            run.failure = "the worker counted no shard";
        else
            run.cpuPerShard = (m_trace.at(end) - m_trace.at(run.throughput.from)) / run.throughput.counted;
        return run;
    }

private:
    void stop()
    {
        if (m_mirvo.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_mirvo.processId()), SIGTERM);
        if (!QTest::qWaitFor([&] { return m_mirvo.state() == QProcess::NotRunning; }, 60000))
            m_mirvo.kill();
        m_mirvo.waitForFinished();
    }

    test::TestCoordinator& m_coordinator;
    QString m_logPath;
    QProcess m_mirvo;
    QMetaObject::Connection m_connection;
    SteadyClock::time_point m_origin;
    std::vector<Shard> m_done;
    int m_slots = 1;
    int m_counted = 0;
    int m_wanted = 0;
    qint64 m_logOffset = 0;
    bool m_started = false;
    double m_deadline = 0;
    double m_cpu = 0;
    LoadWindow m_window;
    CpuTrace m_trace;
    InstructionCount m_instructionCount;
    CpuTrace m_instructions;
    QByteArray m_failure;
    SideRun m_run;
};

// Runs what was started until each side is done: the tools' output read as it is written, both sides'
// processor time sampled every 50 ms, the coordinator served in between. The loop sleeps until one of
// those wakes it: a reader on a clock of its own ran some 900 times a second, and landing on the
// worker's processors (beside its traffic with the coordinator served here) it took them from it.
void drive(ToolSide* tools, WorkerSide* worker, BusyTrace& shared, SteadyClock::time_point origin)
{
    QTimer sampling;
    sampling.start(50);
    double lastSample = -1;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double now = secondsSince(origin);
        if (tools)
            tools->poll(now);
        if (now - lastSample >= 0.05) {
            if (tools)
                tools->sample(now);
            if (worker)
                worker->sample(now);
            shared.add(now);
            lastSample = now;
        }
        if ((!tools || tools->done()) && (!worker || worker->done(now)))
            return;
    }
}

// Writes 16-bit samples that read back as exactly `samples` where they came from 16-bit audio (the
// local run's shards do): whisper-cli reads a sample s as s / 32768, as our decoder gives it. Returns
// how many samples could not be written exactly, or none when the file could not be written.
std::optional<qsizetype> writeWav(const QString& path, const std::vector<float>& samples)
{
    QByteArray data;
    data.resize(qsizetype(samples.size() * 2));
    qsizetype inexact = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double scaled = double(samples[i]) * 32768.0;
        const double value = std::clamp(std::round(scaled), -32768.0, 32767.0);
        inexact += value != scaled;
        qToLittleEndian(qint16(value), data.data() + 2 * i);
    }
    QByteArray header("RIFF");
    const auto u32 = [&](quint32 v) {
        char bytes[4];
        qToLittleEndian(v, bytes);
        header.append(bytes, 4);
    };
    const auto u16 = [&](quint16 v) {
        char bytes[2];
        qToLittleEndian(v, bytes);
        header.append(bytes, 2);
    };
    u32(quint32(36 + data.size()));
    header.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(16000 * 2);
    u16(2);
    u16(16);
    header.append("data");
    u32(quint32(data.size()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(header + data) != header.size() + data.size())
        return std::nullopt;
    return inexact;
}

// The local run's shards as the tools read them: fetched as the worker fetches them, then decoded to
// 16 kHz mono as our pipeline decodes them.
struct ToolShards {
    QStringList files;
    qsizetype inexactSamples = 0;
};

std::optional<ToolShards> toolShards(test::TestCoordinator& coordinator, const test::LocalRun& run,
                                     const QString& folder)
{
    QNetworkAccessManager network;
    ToolShards shards;
    for (const QString& path : run.audioPaths()) {
        QNetworkReply* reply = network.get(QNetworkRequest(coordinator.url(path)));
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000) || reply->error() != QNetworkReply::NoError)
            return std::nullopt;
        const QString fetched = QDir(folder).filePath(u"fetched.wav"_s);
        QFile file(fetched);
        if (!file.open(QIODevice::WriteOnly) || file.write(reply->readAll()) < 0)
            return std::nullopt;
        file.close();
        reply->deleteLater();
        const auto decoded = engines::AudioPipeline::decodeSync(fetched, std::nullopt);
        const QString shard = QDir(folder).filePath(u"shard-%1.wav"_s.arg(shards.files.size()));
        if (!decoded)
            return std::nullopt;
        const std::optional<qsizetype> inexact = writeWav(shard, *decoded);
        if (!inexact)
            return std::nullopt;
        shards.inexactSamples += *inexact;
        shards.files.append(shard);
    }
    return shards;
}

int fail(const QByteArray& message)
{
    std::fprintf(stderr, "bench_worker_vs_cli: %s\n", message.constData());
    return 1;
}

QByteArray loadText(const SideRun& run, int groupSize)
{
    QByteArray text = "busy " + run.busy + ", the bench's own "
                      + QByteArray::number(100 * run.benchProcessors / std::max(1, groupSize), 'f', 1)
                      + " %, other programs on them "
                      + QByteArray::number(100 * run.othersOnGroup() / std::max(1, groupSize), 'f', 1) + " % (niced ones "
                      + QByteArray::number(run.nicedPoints, 'f', 1) + " % apart)";
    if (run.outsideCount > 0)
        text += ", on the " + QByteArray::number(run.outsideCount) + " outside the bench "
                + QByteArray::number(100 * run.othersOutside / run.outsideCount, 'f', 0) + " %";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption pairsOption(u"pairs"_s, u"Paired runs (at least 5)"_s, u"n"_s, u"7"_s);
    QCommandLineOption shardsOption(u"shards"_s, u"Shards per slot and run"_s, u"n"_s, u"12"_s);
    QCommandLineOption cpusOption(u"cpus"_s, u"The processors to use (a taskset list); this process's by default"_s,
                                  u"list"_s);
    QCommandLineOption halvesOption(u"halves"_s, u"Both sides at once, each on its half of the processors, judged "
                                                  "by shards a minute"_s);
    QCommandLineOption inTurnOption(u"in-turn"_s, u"The sides take turns on the same processors, judged by shards "
                                                  "a minute"_s);
    QCommandLineOption alternatingOption(u"alternating"_s, u"As --in-turn, each tool bound to processors of its "
                                                            "own as its users bind them"_s);
    parser.addOptions({pairsOption, shardsOption, cpusOption, halvesOption, inTurnOption, alternatingOption});
    parser.process(app);
    const int pairs = std::max(1, parser.value(pairsOption).toInt());
    const int perSlot = std::max(3, parser.value(shardsOption).toInt());
    const std::vector<int> allowed = ownProcessors();
    const std::vector<int> given = parser.isSet(cpusOption) ? parseCpus(parser.value(cpusOption)) : allowed;
    if (given.empty())
        return fail("no processors to run on");
    if (int(parser.isSet(halvesOption)) + int(parser.isSet(inTurnOption)) + int(parser.isSet(alternatingOption)) > 1)
        return fail("--halves, --in-turn and --alternating are ways to run the sides: name one");
    enum class Mode { shared, halves, inTurn };
    const Mode mode = parser.isSet(halvesOption) && given.size() >= 2                           ? Mode::halves
                      : parser.isSet(inTurnOption) || parser.isSet(alternatingOption) ? Mode::inTurn
                                                                                                : Mode::shared;
    const bool pinTools = parser.isSet(alternatingOption);
    std::vector<int> cpus = given;
    if (mode == Mode::shared) {
        // As many processors as the worker runs inference threads on them, the most that fit.
        for (size_t count = given.size(); count >= 1; --count) {
            const Layout fit = workerLayout(int(count));
            if (size_t(fit.slots * fit.threads) == count) {
                cpus.assign(given.begin(), given.begin() + qsizetype(count));
                break;
            }
        }
    }
    std::vector<int> outside;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpu < int(sysconf(_SC_NPROCESSORS_CONF)); ++cpu)
        if (!std::ranges::contains(cpus, cpu)
            && QFileInfo::exists(u"/sys/devices/system/cpu/cpu%1/topology"_s.arg(cpu)))
            outside.push_back(cpu);
    // Halves: each side on a half of the processors, the halves swapping between pairs; otherwise both
    // on all of them.
    const bool halves = mode == Mode::halves;
    const size_t half = cpus.size() / 2;
    const std::vector<int> firstHalf(cpus.begin(), cpus.begin() + qsizetype(halves ? half : cpus.size()));
    const std::vector<int> secondHalf(halves ? cpus.begin() + qsizetype(half) : cpus.begin(),
                                      halves ? cpus.begin() + qsizetype(2 * half) : cpus.end());
    const int sideSize = int(firstHalf.size());
    const Layout layout = workerLayout(sideSize);
    // On shared processors this process (which serves the coordinator and reads the tools) keeps to the
    // others it may use, where there are any: beside the sides it takes their processors from them at every
    // tool's line and every result it serves. Where there are none, its own processor time is counted as the
    // bench's, not as other programs'.
    bool benchOnJudged = false;
    if (mode == Mode::shared) {
        std::vector<int> elsewhere;
        for (int cpu : allowed)
            if (!std::ranges::contains(cpus, cpu))
                elsewhere.push_back(cpu);
        benchOnJudged = elsewhere.empty();
        if (!benchOnJudged) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : elsewhere)
                CPU_SET(cpu, &set);
            ::sched_setaffinity(0, sizeof set, &set);
        }
    }

    test::KeyringHome home;
    if (!home.keyring.isRunning())
        return fail(home.keyring.error().toLocal8Bit());
    test::DBusSession systemBus;
    if (!systemBus.isRunning())
        return fail(systemBus.error().toLocal8Bit());
    test::FakeUPower upower;
    QDBusConnection upowerService = systemBus.connection(u"upower"_s);
    upowerService.registerObject(u"/org/freedesktop/UPower"_s, &upower, QDBusConnection::ExportAllProperties);
    upowerService.registerService(u"org.freedesktop.UPower"_s);

    test::TestCoordinator coordinator;
    const test::LocalRun::Options runOptions = bench::localRunOptions();
    const auto run = test::LocalRun::install(coordinator, runOptions);
    if (!run)
        return fail(run.error().toLocal8Bit());
    const QString catalog = QDir::home().filePath(u"catalog.json"_s);
    if (const auto written = (*run)->writeCatalog(catalog); !written)
        return fail(written.error().toLocal8Bit());
    test::pointProfileAtLocalFeed(*UserDefaults::open(UserDefaults::standardPath()), coordinator.baseUrl());
    if (const auto enrolled =
            test::enrolLocalProfile(coordinator.baseUrl(), runOptions.worker.workerID, runOptions.worker.token);
        !enrolled)
        return fail(enrolled.error().toLocal8Bit());
    QTemporaryDir work;
    const auto shards = toolShards(coordinator, **run, work.path());
    if (!shards)
        return fail("cannot prepare the shards for the tools");
    // The worker's output goes to a file: MIRVO_BENCH_WORKER_LOG names one to keep.
    const QString logPath = qEnvironmentVariable("MIRVO_BENCH_WORKER_LOG", QDir::home().filePath(u"mirvo.log"_s));
    // A log the worker cannot write is said as such, before any run, not as shards that never came.
    if (QFile log(logPath); !log.open(QIODevice::Append))
        return fail("cannot open the worker's log " + logPath.toLocal8Bit() + ": " + log.errorString().toLocal8Bit());

    const QByteArray modeText =
        QByteArray(mode == Mode::shared   ? "both sides at once on the same processors "
                   : mode == Mode::halves ? "both sides at once, each on its half of processors "
                                          : "the sides in turn on processors ")
        + cpuText(cpus)
        + (pinTools ? QByteArray(", each tool bound to processors of its own") : QByteArray())
        + (benchOnJudged ? QByteArray(", the bench beside them (its own processor time counted as its)") : QByteArray());
    std::printf("%s: the worker (%d shards at once, %d thread(s) each: a budget of %lld threads at %d %% of %d "
                "processor(s), pool of %d) against %d whisper-cli -t %d, %s; %d shards of %d s a slot and run, "
                "%d pairs; the tools' samples %s\n",
                modeText.constData(), layout.slots, layout.threads, qlonglong(layout.budget), localRunCpuPercent,
                sideSize, layout.poolSize, layout.slots, layout.threads,
                mode == Mode::shared   ? "judged by processor time a shard over the span both worked in"
                : mode == Mode::halves ? "the halves swapping between pairs"
                                       : "the order alternating",
                perSlot, test::LocalRun::shardSeconds, pairs,
                shards->inexactSamples == 0
                    ? "exactly the worker's"
                    : qPrintable(u"differ from the worker's in %1 samples"_s.arg(shards->inexactSamples)));
    std::fflush(stdout);

    std::vector<double> ratios, judgedRatios, cpuRatios, workerRates, toolRates;
    SideRun mostResident;
    for (int pair = 0; pair < pairs; ++pair) {
        const std::vector<int>& workerCpus = pair % 2 == 0 ? firstHalf : secondHalf;
        const std::vector<int>& toolCpus = pair % 2 == 0 ? secondHalf : firstHalf;
        SideRun tools, worker;
        BusyTrace shared; // the shared processors' busy time, when the sides share them
        if (mode == Mode::shared)
            shared.cpus = cpus;
        const auto runSides = [&](bool withTools, bool withWorker) {
            const SteadyClock::time_point origin = SteadyClock::now();
            ToolSide toolSide;
            WorkerSide workerSide(coordinator, logPath);
            bool started = true;
            if (withTools)
                started = toolSide.start(runOptions.whisperModel, shards->files, layout, perSlot, toolCpus, outside,
                                         0, pinTools);
            if (started && withWorker)
                workerSide.start(catalog, systemBus.address(), layout, perSlot, workerCpus, outside, origin);
            drive(withTools ? &toolSide : nullptr, withWorker ? &workerSide : nullptr, shared, origin);
            if (withTools)
                tools = toolSide.finish();
            if (withWorker)
                worker = workerSide.finish(secondsSince(origin));
        };
        if (mode != Mode::inTurn) {
            runSides(true, true);
        } else if (pair % 2 == 0) {
            runSides(true, false);
            runSides(false, true);
        } else {
            runSides(false, true);
            runSides(true, false);
        }
        if (!tools.ok)
            return fail(tools.failure);
        if (!worker.ok)
            return fail(worker.failure);
        if (worker.loggedBudget != layout.budget || worker.loggedPool != layout.poolSize)
            return fail("the worker logged a thread budget of " + QByteArray::number(worker.loggedBudget.value_or(-1))
                        + " and a pool of " + QByteArray::number(worker.loggedPool.value_or(-1))
                        + ", the tools were laid out for " + QByteArray::number(layout.budget) + " and "
                        + QByteArray::number(layout.poolSize));
        const double ratio = worker.throughput.perMinute / tools.throughput.perMinute;
        double cpuRatio = tools.cpuPerShard / worker.cpuPerShard;
        bool judged = false;
        QByteArray notJudged;
        // Instructions a shard over each side's own span (over the span both worked in, on shared processors).
        double workerInstructions = (worker.instructions.at(worker.throughput.from + worker.throughput.seconds)
                                     - worker.instructions.at(worker.throughput.from))
                                    / worker.throughput.counted;
        double toolInstructions = (tools.instructions.at(tools.throughput.from + tools.throughput.seconds)
                                   - tools.instructions.at(tools.throughput.from))
                                  / tools.throughput.counted;
        if (mode == Mode::shared) {
            // Over the span in which every slot of both sides was working: each side's processor time a
            // shard, and the shared processors' busy time less both sides' own.
            const double from = std::max(tools.throughput.from, worker.throughput.from);
            const double end = std::min(tools.throughput.from + tools.throughput.seconds,
                                        worker.throughput.from + worker.throughput.seconds);
            const double toolShards = end > from ? countedBetween(tools.shards, from, end) : 0;
            const double workerShards = end > from ? countedBetween(worker.shards, from, end) : 0;
            const double toolCpu = tools.trace.at(end) - tools.trace.at(from);
            const double workerCpu = worker.trace.at(end) - worker.trace.at(from);
            if (toolShards < 1 || workerShards < 1) {
                notJudged = "the sides worked together for less than a shard each";
            } else {
                cpuRatio = (toolCpu / toolShards) / (workerCpu / workerShards);
                workerInstructions = (worker.instructions.at(end) - worker.instructions.at(from)) / workerShards;
                toolInstructions = (tools.instructions.at(end) - tools.instructions.at(from)) / toolShards;
                const double benchCpu = benchOnJudged ? shared.benchAt(end) - shared.benchAt(from) : 0;
                const double others =
                    std::max(0.0, shared.at(end) - shared.at(from) - toolCpu - workerCpu - benchCpu) / (end - from);
                const double othersPoints = 100 * others / std::max(1, sideSize);
                const double stealPoints =
                    100 * (shared.stealAt(end) - shared.stealAt(from)) / (end - from) / std::max(1, sideSize);
                const double nicedPoints =
                    100 * (shared.nicedAt(end) - shared.nicedAt(from)) / (end - from) / std::max(1, sideSize);
                std::printf("pair %d on the shared processors over %.1f s: worker %.1f shards, %.2f processor-s a "
                            "shard; tools %.1f shards, %.2f processor-s a shard; both sides' own %.0f %% of them, the "
                            "bench's %.1f %%, other programs' %.1f %% (niced ones' %.1f %% apart), the host's steal %.1f %%\n",
                            pair + 1, end - from, workerShards, workerCpu / workerShards, toolShards,
                            toolCpu / toolShards, 100 * (toolCpu + workerCpu) / (end - from) / std::max(1, sideSize),
                            100 * benchCpu / (end - from) / std::max(1, sideSize), othersPoints, nicedPoints,
                            stealPoints);
                judged = othersPoints <= loadTolerance;
                if (!judged)
                    notJudged = "other programs took " + QByteArray::number(othersPoints, 'f', 0)
                                + " points of the shared processors";
            }
        } else {
            // Other programs' work beside each side, in points of one processor's time.
            const double groupDifference =
                100 * std::abs(worker.othersOnGroup() - tools.othersOnGroup()) / std::max(1, sideSize);
            const double outsideDifference =
                outside.empty() ? 0
                                : 100 * std::abs(worker.othersOutside - tools.othersOutside) / double(outside.size());
            judged = groupDifference <= loadTolerance && outsideDifference <= loadTolerance;
            if (!judged)
                notJudged = "other programs' work differed by "
                            + QByteArray::number(std::max(groupDifference, outsideDifference), 'f', 0) + " points";
        }
        // What each side's decoder did a shard, over every shard of its run: with other work done, the
        // times say nothing of speed.
        const ShardWork& ww = worker.work;
        const ShardWork& tw = tools.work;
        const auto apart = [](double a, double b) { return std::abs(a - b) > 0.01 * std::max(a, b); };
        const bool sameWork = ww.shards > 0 && tw.shards > 0 && !apart(ww.perShard(ww.tokens), tw.perShard(tw.tokens))
                              && !apart(ww.perShard(ww.passes), tw.perShard(tw.passes));
        std::printf("pair %d work a shard: worker %.1f tokens, %.2f decoding passes over %.2f windows, %.2f segments "
                    "(%d shards); tools %.1f tokens, %.2f passes over %.2f windows, %.2f segments (%d shards); "
                    "instructions a shard: %s\n",
                    pair + 1, ww.perShard(ww.tokens), ww.perShard(ww.passes), ww.perShard(ww.encodes),
                    ww.perShard(ww.segments), ww.shards, tw.perShard(tw.tokens), tw.perShard(tw.passes),
                    tw.perShard(tw.encodes), tw.perShard(tw.segments), tw.shards,
                    InstructionCount::readable()
                        ? qPrintable(u"worker %1, tools %2 (%3)"_s.arg(workerInstructions, 0, 'g', 4)
                                         .arg(toolInstructions, 0, 'g', 4)
                                         .arg(toolInstructions / workerInstructions, 0, 'f', 3))
                        : "not readable here (no hardware counters)");
        if (!sameWork) {
            judged = false;
            notJudged = ww.shards == 0 ? QByteArray("the worker logged no work figures")
                                       : QByteArray("the sides' work differed by more than 1 %");
        }
        const double judgedFigure = mode == Mode::shared ? cpuRatio : ratio;
        ratios.push_back(ratio);
        cpuRatios.push_back(cpuRatio);
        if (judged)
            judgedRatios.push_back(judgedFigure);
        if (worker.residentMiB > mostResident.residentMiB)
            mostResident = worker;
        workerRates.push_back(worker.throughput.perMinute);
        toolRates.push_back(tools.throughput.perMinute);
        std::printf("pair %d: worker %.1f shards/min (%.1f in %.1f s; inference %.2f s a shard; %.2f processor-s a "
                    "shard; %s), tools %.1f shards/min (%.1f in %.1f s; %.2f s a shard; %.2f processor-s a shard; "
                    "%s): %.3f, processor time %.3f%s\n",
                    pair + 1, worker.throughput.perMinute, worker.throughput.counted, worker.throughput.seconds,
                    median(worker.shardSeconds), worker.cpuPerShard,
                    mode == Mode::shared ? QByteArray("busy " + worker.busy).constData() : loadText(worker, sideSize).constData(),
                    tools.throughput.perMinute, tools.throughput.counted, tools.throughput.seconds,
                    median(tools.shardSeconds), tools.cpuPerShard,
                    mode == Mode::shared ? QByteArray("busy " + tools.busy).constData() : loadText(tools, sideSize).constData(),
                    ratio, cpuRatio, judged ? "" : QByteArray(" (not judged: " + notJudged + ")").constData());
        // Where a side's time went: its slots between shards, and the worker's shards' decode and handling
        // beside their inference (the tools are given decoded files).
        const double handling = median(worker.handlingSeconds);
        std::printf("pair %d time: the worker's slots held shards %.1f %% of the span, a shard's decode and handling "
                    "beside its inference %.3f s (%.1f %% of the shard); the tools' slots %.1f %%\n",
                    pair + 1, 100 * slotsBusy(worker.shards, worker.throughput, layout.slots), handling,
                    100 * handling / std::max(1e-9, handling + median(worker.shardSeconds)),
                    100 * slotsBusy(tools.shards, tools.throughput, layout.slots));
        std::fflush(stdout);
    }
    const SideRun& most = mostResident;
    const double resident = most.residentMiB;
    double statesMiB = 0;
    for (double state : most.stateMiB)
        statesMiB += state;
    const double perState = most.stateMiB.empty() ? 0 : statesMiB / double(most.stateMiB.size());
    const double modelMiB = most.weightsMiB * most.weightLoads + statesMiB;
    // Where the log gave no share, the whole is judged.
    const double ownMiB = resident - modelMiB;
    const bool memoryMet = ownMiB < goalResidentMiB;
    std::printf("worker resident memory while working, no window: %.1f MiB at most (anonymous %.1f MiB, files %.1f "
                "MiB); of it at most the test model's share, as whisper.cpp allocates it: its weights %.1f MiB, "
                "loaded %d time(s), and %zu inference state(s) of %.1f MiB each (%.1f MiB): %.1f MiB; the worker's "
                "own %.1f MiB, goal under %.0f MiB: %s\n",
                resident, most.anonymousMiB, most.fileMiB, most.weightsMiB, most.weightLoads, most.stateMiB.size(),
                perState, statesMiB, modelMiB, ownMiB, goalResidentMiB, memoryMet ? "met" : "MISSED");
    const double mirvoPss = most.family.members.empty() ? 0 : most.family.members.front().pssMiB;
    std::printf("the worker's family at that moment (the worker, its decode launcher, the decode process made ahead): "
                "%zu processes, %.1f MiB by PSS (%s), %.1f MiB by RSS; the worker's own by PSS, less the model's "
                "share: %.1f MiB\n",
                most.family.members.size(), most.family.pssMiB(), most.family.membersText().constData(),
                most.family.rssMiB(), mirvoPss - modelMiB);
    const bool enoughJudged = int(judgedRatios.size()) >= std::min(pairs, judgedPairsAtLeast);
    const double verdict = median(judgedRatios);
    const double allCpu = median(cpuRatios), allRate = median(ratios);
    if (mode == Mode::shared)
        std::printf("worker %.1f shards/min, tools %.1f shards/min (medians; not judged: they share the processors); "
                    "shards a minute, the worker's over the tools': %.3f (%.3f .. %.3f); processor time a shard, the "
                    "tools' over the worker's: median %.3f over %zu judged pair(s) (all %zu: %.3f, %.3f .. %.3f); "
                    "goal at least %.2f: %s\n",
                    median(workerRates), median(toolRates), allRate, *std::ranges::min_element(ratios),
                    *std::ranges::max_element(ratios), verdict, judgedRatios.size(), cpuRatios.size(), allCpu,
                    *std::ranges::min_element(cpuRatios), *std::ranges::max_element(cpuRatios), goalRatio,
                    !enoughJudged         ? "not judged (other programs' work on the shared processors)"
                    : verdict >= goalRatio ? "met"
                                           : "MISSED");
    else
        std::printf("worker %.1f shards/min, tools %.1f shards/min (medians); ratio median %.3f over %zu judged pair(s) "
                    "(all %zu: %.3f .. %.3f); processor time a shard, the tools' over the worker's: %.3f (%.3f .. "
                    "%.3f); goal at least %.2f: %s\n",
                    median(workerRates), median(toolRates), verdict, judgedRatios.size(), ratios.size(),
                    *std::ranges::min_element(ratios), *std::ranges::max_element(ratios), allCpu,
                    *std::ranges::min_element(cpuRatios), *std::ranges::max_element(cpuRatios), goalRatio,
                    !enoughJudged         ? "not judged (other programs' work differed between the sides)"
                    : verdict >= goalRatio ? "met"
                                           : "MISSED");
    if (!memoryMet || (enoughJudged && verdict < goalRatio))
        return 1;
    return enoughJudged ? 0 : notJudgedExit;
}
