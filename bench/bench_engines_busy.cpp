// A warm shard of each engine on a quiet machine and on a busy one: our Whisper and Parakeet handlers,
// each in a process of its own pinned to the processors it is given (Mirvo's thread count: one thread
// each), transcribing one clip 1 + warm times, first with those processors otherwise idle, then beside
// as many busy loops as it has processors, pinned to the same ones. Sharing fairly, the shard then gets
// half the processors' time, so it should take about twice its quiet time; ggml's threads wait for each
// other at every step, and a runtime whose threads spin at those waits while the processor is also
// wanted elsewhere loses far more than that.
//
// The children run with the runtime's default wait (quiet only: the reference for the quiet goal) and
// with the wait policy Mirvo sets for itself (ggmlRuntimeWaitPolicy), or with the ones named on the
// command line to compare them, each quiet and busy:
//
//   bench_engines_busy [--cpus LIST] [--warm 8] [--pairs 5] [--seconds 10] [--only whisper|parakeet]
//                      [--policy "GOMP_SPINCOUNT=1000"]... [--policy default]...
//
// Goals, for each engine, with Mirvo's policy, over pairs of a quiet and a busy run: for Whisper the
// median of the pairs' busy shard over its fair-share prediction (2 x the pair's quiet median) within 2;
// for Parakeet, its median busy shard (each run's median, 1 + 40 shards a run at least; the median of the
// runs) over `parakeet-cli`'s beside the same loops (the same processors, threads and wait policy: at its
// own default the tool spins for minutes a shard there; in pairs, the order alternating; nine pairs at least)
// within 1.10, with the spread of each side's shards and of the pairs' ratios printed beside, and
// each side's share of shards over 1.5 x its run's fastest tenth (a run that has not settled into step with
// the loops, a bimodal shard time); and for each, a quiet shard at
// most 5 % above the runtime default's (pairs of adjacent quiet runs, the order alternating, nine pairs at
// least: the host under a virtual machine moves a pair by a tenth either way; the median of the pairs'
// ratios). Both sides' shards are timed alike, from outside: each writes a line as it starts a shard
// (the tool's own "Processing file" lines), and this process, sharing their processors, sleeps until a
// line comes and stamps it. The busy loops are this process's children, in its own process session (the
// kernel shares the processors between sessions first); the share of their processors they got, other
// programs' work on them (at normal priority; niced programs' and the host's steal apart) and our
// decode and inference are printed beside.
// The quiet goal needs quiet processors: when they were less than 90 % idle in the second before an
// engine's runs (other programs' work on them), it is not judged and the default's reference is not run
// (beside busy loops it spins for minutes a shard); the busy goal still is, against a quiet run that then
// already shares its processors.
// Exits 1 past a judged goal or when a run fails, 3 when the judged goals were met but one was not judged.
// With policies given, each is judged on the first goal, and the quiet figures compare each with the
// first. The processors default to the first two this process may use.

#include "domain/ChipTier.h"
#include "engines/audio/AudioPipeline.h"
#include "engines/InferenceSupport.h"
#include "engines/parakeet/ParakeetHandler.h"
#include "engines/whisper/WhisperHandler.h"
#include "platform/GgmlRuntimeEnvironment.h"
#include "platform/HostStatistics.h"

#include "BenchProcessors.h"
#include "BenchSpawn.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sched.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace mirvo;
using namespace mirvo::engines;
using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double goalOverFairShare = 2.0;
constexpr double goalOverTool = 1.10;
constexpr int toolPairsAtLeast = 9;
constexpr int parakeetWarmAtLeast = 40;
constexpr double unsettledOver = 1.5;
constexpr double goalQuietCost = 1.05;
constexpr int quietPairsAtLeast = 9;
constexpr double quietIdleShare = 0.90;
// The exit status of a run whose judged goals were met but one goal could not be judged.
constexpr int notJudgedExit = 3;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A run's fastest tenth of shards: where a run beside busy loops settles when its threads fall into step
// with the loops' time slices.
double fastestTenth(std::vector<double> shards)
{
    if (shards.empty())
        return 0;
    std::ranges::sort(shards);
    return shards[shards.size() / 10];
}

// The share of a run's shards above 1.5 x its fastest tenth: those before it settled, or that fell out.
double unsettledShare(const std::vector<double>& shards)
{
    const double floor = fastestTenth(shards);
    const auto above = std::ranges::count_if(shards, [&](double shard) { return shard > floor * unsettledOver; });
    return shards.empty() ? 0 : double(above) / double(shards.size());
}

// The quartiles of a set of times, as "q1 .. q3".
QByteArray middleHalf(std::vector<double> values)
{
    if (values.empty())
        return "-";
    std::ranges::sort(values);
    const auto at = [&](double share) { return values[size_t(share * double(values.size() - 1) + 0.5)]; };
    return QByteArray::number(at(0.25), 'f', 4) + " .. " + QByteArray::number(at(0.75), 'f', 4);
}

std::vector<int> parseCpus(const QString& list)
{
    std::vector<int> cpus;
    for (const QString& part : list.split(u',', Qt::SkipEmptyParts)) {
        const QStringList range = part.split(u'-');
        const int from = range.value(0).toInt(), to = range.value(range.size() - 1).toInt();
        for (int cpu = from; cpu <= to; ++cpu)
            cpus.push_back(cpu);
    }
    return cpus;
}

// The first two processors this process may use, as a --cpus list.
QString firstTwoAllowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    QStringList cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.append(QString::number(cpu));
    return cpus.isEmpty() ? u"0"_s : cpus.join(u',');
}

// The idle share, 0-1, of the processors given over the next interval, read as the resource sampler
// reads /proc/stat; none when unreadable.
std::optional<double> idleShare(const std::vector<int>& cpus, std::chrono::milliseconds interval)
{
    LinuxHostStatistics host;
    const auto read = [&]() -> std::optional<CpuTicks> {
        const std::optional<CpuLoad> load = host.cpuLoad();
        if (!load)
            return std::nullopt;
        CpuTicks sum;
        size_t found = 0;
        for (const CoreTicks& core : load->cores) {
            if (std::ranges::find(cpus, core.cpu) == cpus.end())
                continue;
            ++found;
            sum.user += core.ticks.user;
            sum.system += core.ticks.system;
            sum.idle += core.ticks.idle;
            sum.nice += core.ticks.nice;
        }
        return found == cpus.size() ? std::optional(sum) : std::nullopt;
    };
    const auto before = read();
    std::this_thread::sleep_for(interval);
    const auto after = read();
    if (!before || !after || *before == *after)
        return std::nullopt;
    return 1.0 - cpuBusyPercent(*before, *after) / 100.0;
}

bool pinTo(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

bool writeWav(const QString& path, const std::vector<float>& samples)
{
    QByteArray data(qsizetype(samples.size() * 2), Qt::Uninitialized);
    for (size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian(qint16(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f), data.data() + 2 * i);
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
    u32(32000);
    u16(2);
    u16(16);
    header.append("data");
    u32(quint32(data.size()));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(header + data) == header.size() + data.size();
}

// Lines of the child's output that mark its shards.
constexpr char childShardLine[] = "bench: shard";
constexpr char childEndLine[] = "bench: done";

// The child: one handler on the processors given, the clip 1 + warm times; writes a line as each shard starts
// and one after the last, then its median decode and inference.
int runChild(const QString& engine, const QString& folder, const QString& clip, const std::vector<int>& cpus, int warm)
{
    if (!pinTo(cpus)) {
        std::fprintf(stderr, "cannot pin to the processors given\n");
        return 1;
    }
    ensureGgmlReady();
    const int threads = int(cpus.size());
    std::shared_ptr<ModelHandler> handler;
    if (engine == u"whisper"_s) {
        WhisperHandler::Options options;
        options.maxParallelSessions = 1;
        options.resources.runtimeEffectivePercent = [] { return std::optional<qint64>(100); };
        options.resources.activeProcessorCount = [threads] { return qint64(threads); };
        options.memoryAdmission = [] { return true; };
        if (auto created = QCoro::waitFor(WhisperHandler::create(folder, ChipTier::t1, options)))
            handler = *created;
    } else {
        ParakeetHandler::Options options;
        options.engine.threads = [threads] { return threads; };
        if (auto created = QCoro::waitFor(ParakeetHandler::create(folder, ChipTier::t1, options)))
            handler = *created;
    }
    if (!handler) {
        std::fprintf(stderr, "no %s handler\n", qPrintable(engine));
        return 1;
    }
    // Each line reaches the parent as it is written, as the tool's do through stdbuf.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<double> decodes, inferences;
    for (int run = 0; run <= warm; ++run) {
        std::printf("%s %d\n", childShardLine, run + 1);
        const ClaimedJob job(u"bench"_s, std::nullopt, ModelCategory::transcription, handler->identifier(), clip,
                             u"en"_s, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt);
        double decode = 0, inference = 0;
        StageObserver observer = [&](ModelHandlerStage stage, double stageSeconds) -> QCoro::Task<void> {
            (stage == ModelHandlerStage::decode ? decode : inference) = stageSeconds;
            co_return;
        };
        auto result = QCoro::waitFor(handler->handle(job, observer));
        if (!result) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error().description()));
            return 1;
        }
        if (run > 0) {
            decodes.push_back(decode);
            inferences.push_back(inference);
        }
    }
    std::printf("%s\nSTAGES %.6f %.6f\n", childEndLine, median(decodes), median(inferences));
    return 0;
}

// The processor time of this process and of its children waited for, in seconds.
double ownAndChildrenSeconds()
{
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

// Busy loops, one per processor, each pinned to its own; ended by the destructor.
class BusyLoops {
public:
    explicit BusyLoops(const std::vector<int>& cpus)
    {
        for (int cpu : cpus) {
            const pid_t pid = fork();
            if (pid == 0) {
                pinTo({cpu});
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    // The processor time the loops have had so far, in seconds.
    double cpuSeconds() const
    {
        double total = 0;
        for (pid_t pid : m_pids) {
            QFile stat(u"/proc/%1/stat"_s.arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 12)
                total += double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
        }
        return total;
    }
    size_t count() const { return m_pids.size(); }
    ~BusyLoops()
    {
        for (pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> m_pids;
};

// This process's environment with the runtime's wait left to the policy alone.
std::vector<QByteArray> environmentWith(const QStringList& policy)
{
    std::vector<QByteArray> environment;
    for (char** variable = environ; *variable; ++variable) {
        const QByteArrayView entry(*variable);
        if (std::ranges::none_of(ggmlRuntimeWaitVariables,
                                 [&](const char* name) { return entry.startsWith(QByteArray(QByteArray(name) + '=')); }))
            environment.emplace_back(*variable);
    }
    for (const QString& setting : policy)
        environment.push_back(setting.toLocal8Bit());
    return environment;
}

// A run's warm shards, each timed from its line to the next (the last to the end line), and its output.
struct StampedRun {
    std::vector<double> seconds;
    QByteArray output;
};

// Runs arguments to their end under one policy, stamping the lines that start each of 1 + warm shards
// (containing startMark) and the one that ends the last (endMark) as they come; none when it failed. Both
// sides are timed so, from outside: this process shares their processors, and sleeps until a side writes.
// Waking at the tool's lines only (ours timed from inside, its parent waiting) gave the tool's threads a
// way past the busy loops that ours did not have (runs of the tool alone took a quarter less read so than
// written to a file).
std::optional<StampedRun> runStamped(const QStringList& arguments, const QStringList& policy, const QByteArray& startMark,
                                     const QByteArray& endMark, int warm)
{
    std::vector<QByteArray> environment = environmentWith(policy);
    const auto spawned = mirvo::bench::spawnReading(arguments, true, &environment);
    if (!spawned) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(arguments.join(u' ')));
        return std::nullopt;
    }
    const auto [pid, fd] = *spawned;
    fcntl(fd, F_SETFL, O_NONBLOCK);
    const auto started = Clock::now();
    StampedRun run;
    QByteArray pending;
    std::vector<double> starts;
    std::optional<double> end;
    char buffer[65536];
    for (bool open = true; open;) {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                open = got < 0 && errno == EAGAIN;
                break;
            }
            const double at = std::chrono::duration<double>(Clock::now() - started).count();
            run.output.append(buffer, got);
            pending.append(buffer, got);
            for (qsizetype newline; (newline = pending.indexOf('\n')) >= 0;) {
                const QByteArray line = pending.left(newline);
                pending.remove(0, newline + 1);
                if (line.contains(startMark))
                    starts.push_back(at);
                else if (line.contains(endMark))
                    end = at;
            }
        }
        if (open) {
            pollfd ready{fd, POLLIN, 0};
            while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
            }
        }
    }
    ::close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || int(starts.size()) != warm + 1 || !end) {
        std::fprintf(stderr, "%s: a run failed:\n%s\n", qPrintable(arguments.value(0)), run.output.right(2000).constData());
        return std::nullopt;
    }
    starts.push_back(*end);
    for (size_t i = 1; i + 1 < starts.size(); ++i)
        run.seconds.push_back(starts[i + 1] - starts[i]);
    return run;
}

// Each warm shard's time in one child run under one policy; none when it failed. stages: the run's median
// decode and inference, where asked.
std::optional<std::vector<double>> measure(const QString& self, const QString& engine, const QString& folder,
                                           const QString& clip, const QString& cpus, int warm,
                                           const QStringList& policy, std::pair<double, double>* stages = nullptr)
{
    const auto run = runStamped({self, u"--child"_s, engine, folder, clip, cpus, QString::number(warm)}, policy,
                                childShardLine, childEndLine, warm);
    if (!run)
        return std::nullopt;
    for (const QByteArray& line : run->output.split('\n')) {
        if (line.startsWith("STAGES ") && stages) {
            const QList<QByteArray> fields = line.mid(7).split(' ');
            *stages = {fields.value(0).toDouble(), fields.value(1).toDouble()};
        }
    }
    return run->seconds;
}

// parakeet-cli on the same clip 1 + warm times under one policy: each warm shard's time, from the lines that
// start each file; none when it failed.
std::optional<std::vector<double>> measureTool(const QString& model, const QString& clip, int threads, int warm,
                                               const QStringList& policy)
{
    QStringList arguments{u"stdbuf"_s, u"-oL"_s, u"-eL"_s, u"parakeet-cli"_s, u"-m"_s, model, u"-t"_s,
                          QString::number(threads), u"-otxt"_s};
    QTemporaryDir inputs;
    for (int i = 0; i <= warm; ++i) {
        const QString input = inputs.filePath(u"clip-%1.wav"_s.arg(i));
        if (!QFile::link(clip, input))
            return std::nullopt;
        arguments << u"-f"_s << input;
    }
    const auto run = runStamped(arguments, policy, "Processing file: ", "parakeet_print_timings:    total time", warm);
    return run ? std::optional(run->seconds) : std::nullopt;
}

QString policyName(const QStringList& policy)
{
    return policy.isEmpty() ? u"the runtime's default"_s : policy.join(u' ');
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 7 && args[1] == u"--child"_s)
        return runChild(args[2], args[3], args[4], parseCpus(args[5]), args[6].toInt());

    QCommandLineParser parser;
    parser.addHelpOption();
    const QString fixtures = qEnvironmentVariable("MIRVO_TEST_FIXTURES", QStringLiteral(MIRVO_BENCH_FIXTURES));
    QCommandLineOption whisperModel(u"whisper-model"_s, u"Whisper weights file"_s, u"file"_s,
                                    fixtures + u"/whisper-tiny-test.bin"_s);
    QCommandLineOption parakeetModel(u"parakeet-model"_s, u"Parakeet weights file"_s, u"file"_s,
                                     fixtures + u"/parakeet-tiny-test.bin"_s);
    QCommandLineOption audio(u"audio"_s, u"Speech to cut the clip from"_s, u"file"_s,
                             u"/usr/share/sounds/debian/samples/en-Wikipedia-Ignore_All_Rules.wav"_s);
    QCommandLineOption seconds(u"seconds"_s, u"Clip length"_s, u"s"_s, u"10"_s);
    QCommandLineOption cpusOption(u"cpus"_s, u"Processors for the engine and the busy loops"_s, u"list"_s,
                                  firstTwoAllowed());
    QCommandLineOption warm(u"warm"_s, u"Warm shards per run"_s, u"n"_s, u"8"_s);
    QCommandLineOption pairsOption(u"pairs"_s, u"Quiet and busy runs of each judged policy"_s, u"n"_s, u"5"_s);
    QCommandLineOption only(u"only"_s, u"One engine only"_s, u"engine"_s);
    QCommandLineOption policies(u"policy"_s, u"A wait policy to measure (NAME=VALUE ..., or default)"_s, u"policy"_s);
    parser.addOptions({whisperModel, parakeetModel, audio, seconds, cpusOption, warm, pairsOption, only, policies});
    parser.process(app);

    const std::vector<int> cpus = parseCpus(parser.value(cpusOption));
    if (cpus.empty() || !pinTo(cpus)) {
        std::fprintf(stderr, "cannot use the processors %s\n", qPrintable(parser.value(cpusOption)));
        return 1;
    }
    QTemporaryDir work;
    const QString clip = work.filePath(u"clip.wav"_s);
    auto decoded = AudioPipeline::decodeSync(parser.value(audio), AudioWindow::make(0.0, parser.value(seconds).toDouble()));
    if (!decoded || !writeWav(clip, *decoded)) {
        std::fprintf(stderr, "cannot prepare the clip from %s: %s\n", qPrintable(parser.value(audio)),
                     decoded ? "cannot write it" : qPrintable(decoded.error().description()));
        return 1;
    }
    const QString whisperDir = work.filePath(u"whisper"_s), parakeetDir = work.filePath(u"parakeet"_s);
    QDir().mkpath(whisperDir);
    QDir().mkpath(parakeetDir);
    if (!QFile::link(parser.value(whisperModel), QDir(whisperDir).filePath(WhisperImpl::defaultModelFilename))
        || !QFile::link(parser.value(parakeetModel), QDir(parakeetDir).filePath(ParakeetPackage::weightsFileName))) {
        std::fprintf(stderr, "cannot place the models\n");
        return 1;
    }

    std::vector<QStringList> measured;
    for (const QString& policy : parser.values(policies))
        measured.push_back(policy == u"default"_s ? QStringList{} : policy.split(u' ', Qt::SkipEmptyParts));
    const bool ownPolicy = measured.empty();
    if (ownPolicy) {
        QStringList own;
        for (const auto& [name, value] : ggmlRuntimeWaitPolicy)
            own.append(QString::fromLatin1(name) + u'=' + QString::fromLatin1(value));
        measured.push_back(own);
    }

    const QString self = app.applicationFilePath();
    const int warmShards = std::max(1, parser.value(warm).toInt());
    const int pairCount = std::max(1, parser.value(pairsOption).toInt());
    QFile loadAverage(u"/proc/loadavg"_s);
    const QByteArray load = loadAverage.open(QIODevice::ReadOnly) ? loadAverage.readAll().trimmed() : "?";
    std::printf("clip: %.1f s, processors %s (%zu threads; as many busy loops when busy), 1 + %d shards a run, "
                "%d pairs of runs quiet and busy; load average at the start: %s\n",
                double(decoded->size()) / 16000.0, qPrintable(parser.value(cpusOption)), cpus.size(), warmShards,
                pairCount, load.constData());
    bool met = true;
    QByteArray quietSkipped; // the engines whose quiet goal was not judged
    for (const char* engine : {"whisper", "parakeet"}) {
        if (parser.isSet(only) && parser.value(only) != QLatin1StringView(engine))
            continue;
        const QString name = QString::fromLatin1(engine);
        const QString folder = name == u"whisper"_s ? whisperDir : parakeetDir;
        // Whether the quiet runs can be quiet: only then is Mirvo's quiet figure judged against the default's.
        const std::optional<double> idle = idleShare(cpus, std::chrono::seconds(1));
        const bool quietProcessors = idle && *idle >= quietIdleShare;
        if (!quietProcessors)
            quietSkipped += (quietSkipped.isEmpty() ? "" : " and ") + QByteArray(engine);
        if (!quietProcessors && ownPolicy)
            std::printf("%-8s processors %s idle before the runs (other work on them?): the quiet goal is not "
                        "judged, the runtime's default not run, and \"quiet\" runs may share the processors\n",
                        engine, idle ? qPrintable(QString::number(*idle * 100, 'f', 0) + u" %"_s) : "not known as");
        // Mirvo's policy may cost a quiet machine at most 5 % against the runtime's default: adjacent runs of
        // each in pairs, the order alternating, judged on the median of the pairs' ratios of their medians.
        if (ownPolicy && quietProcessors) {
            const int costWarm = name == u"parakeet"_s ? std::max(warmShards, parakeetWarmAtLeast) : warmShards;
            std::vector<double> ours, defaults, ratios;
            for (int pair = 0; pair < std::max(pairCount, quietPairsAtLeast); ++pair) {
                std::optional<std::vector<double>> own, reference;
                const auto runOwn = [&] {
                    own = measure(self, name, folder, clip, parser.value(cpusOption), costWarm, measured.front());
                };
                const auto runDefault = [&] {
                    reference = measure(self, name, folder, clip, parser.value(cpusOption), costWarm, {});
                };
                if (pair % 2 == 0) {
                    runOwn();
                    runDefault();
                } else {
                    runDefault();
                    runOwn();
                }
                if (!own || !reference)
                    return 1;
                ours.push_back(median(*own));
                defaults.push_back(median(*reference));
                ratios.push_back(ours.back() / defaults.back());
            }
            const double cost = median(ratios);
            const bool ok = cost <= goalQuietCost;
            met = met && ok;
            std::printf("%-8s %-32s quiet: %.4f s against the runtime default's %.4f s: %.3f (%zu pairs' ratios "
                        "%.2f .. %.2f) %s\n",
                        engine, qPrintable(policyName(measured.front())), median(ours),
                        median(defaults), cost, ratios.size(), *std::ranges::min_element(ratios),
                        *std::ranges::max_element(ratios), ok ? "(within 1.05)" : "(ABOVE 1.05)");
            std::fflush(stdout);
        }
        std::optional<double> firstQuiet;
        for (const QStringList& policy : measured) {
            // Quiet and busy runs in pairs, each pair's ratio taken within it, so a machine whose speed drifts
            // moves one ratio, not the verdict. The runtime's default is only the quiet reference: busy, it
            // spins for minutes.
            // Parakeet is judged against the tool beside the same loops.
            const bool againstTool = name == u"parakeet"_s;
            const int pairs = againstTool ? std::max(pairCount, toolPairsAtLeast) : pairCount;
            // Parakeet's shards are short: a run holds more of them, to settle beside the loops.
            const int runWarm = name == u"parakeet"_s ? std::max(warmShards, parakeetWarmAtLeast) : warmShards;
            std::vector<double> quiets, busies, overs, mediansOurs, mediansTool, overTool, unsettledOurs,
                unsettledTool, loopShares, shardsOurs, shardsTool;
            std::vector<double> othersByPair, stealByPair, nicedByPair, busyDecodes, busyInferences;
            for (int pair = 0; pair < pairs; ++pair) {
                // Other programs' work on the processors over the pair: their busy time less this process's
                // and its children's (the runs and the loops, all waited for by the pair's end).
                const bench::CpuTimes pairBefore = bench::readCpuTimes(cpus);
                const double ownBefore = ownAndChildrenSeconds();
                const auto pairStarted = std::chrono::steady_clock::now();
                const auto quiet = measure(self, name, folder, clip, parser.value(cpusOption), runWarm, policy);
                if (!quiet)
                    return 1;
                quiets.push_back(median(*quiet));
                std::optional<std::vector<double>> busy, toolBusy;
                {
                    BusyLoops loops(cpus);
                    const double loopsBefore = loops.cpuSeconds();
                    const auto loopsStarted = std::chrono::steady_clock::now();
                    const auto runOurs = [&] {
                        std::pair<double, double> stages;
                        busy = measure(self, name, folder, clip, parser.value(cpusOption), runWarm, policy, &stages);
                        busyDecodes.push_back(stages.first);
                        busyInferences.push_back(stages.second);
                    };
                    const auto runTool = [&] {
                        toolBusy = measureTool(parser.value(parakeetModel), clip, int(cpus.size()), runWarm, policy);
                    };
                    if (!againstTool || pair % 2 == 0) {
                        runOurs();
                        if (againstTool)
                            runTool();
                    } else {
                        runTool();
                        runOurs();
                    }
                    const double wall =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - loopsStarted).count();
                    loopShares.push_back((loops.cpuSeconds() - loopsBefore) / (wall * double(loops.count())));
                }
                if (!busy || (againstTool && !toolBusy))
                    return 1;
                const bench::CpuTimes pairAfter = bench::readCpuTimes(cpus);
                othersByPair.push_back(bench::othersPoints(pairBefore, pairAfter, ownAndChildrenSeconds() - ownBefore,
                                                           std::chrono::duration<double>(std::chrono::steady_clock::now() - pairStarted).count()));
                stealByPair.push_back(bench::stealPoints(pairBefore, pairAfter));
                nicedByPair.push_back(bench::nicedPoints(pairBefore, pairAfter));
                busies.push_back(median(*busy));
                overs.push_back(busies.back() / (quiets.back() * 2.0));
                if (againstTool) {
                    mediansOurs.push_back(median(*busy));
                    mediansTool.push_back(median(*toolBusy));
                    overTool.push_back(mediansOurs.back() / mediansTool.back());
                    shardsOurs.insert(shardsOurs.end(), busy->begin(), busy->end());
                    shardsTool.insert(shardsTool.end(), toolBusy->begin(), toolBusy->end());
                    unsettledOurs.push_back(unsettledShare(*busy));
                    unsettledTool.push_back(unsettledShare(*toolBusy));
                }
            }
            const double quiet = median(quiets);
            std::printf("%-8s %-32s quiet %8.4f s", engine, qPrintable(policyName(policy)), quiet);
            if (!ownPolicy) {
                if (firstQuiet)
                    std::printf(" (%.3f x the first)", quiet / *firstQuiet);
                else
                    firstQuiet = quiet;
            }
            const double over = median(overs);
            // Each side's figure is the median of its runs' medians, so one run that caught the loops' slices
            // better or worse moves one value on one side.
            const double overToolMedian = againstTool ? median(mediansOurs) / median(mediansTool) : 0;
            const bool ok = againstTool ? overToolMedian <= goalOverTool : over <= goalOverFairShare;
            met = met && ok;
            std::printf("  busy %8.4f s = %.2f x its fair share (%.2f .. %.2f) %s\n", median(busies), over,
                        *std::ranges::min_element(overs), *std::ranges::max_element(overs),
                        againstTool ? "(not judged)" : ok ? "(within 2)" : "(ABOVE 2)");
            if (againstTool) {
                std::printf("%-8s %-32s busy, median shard (median of %zu runs' medians): ours %.4f s, the tool %.4f "
                            "s: %.3f (the pairs' ratios %s, all %.2f .. %.2f) %s\n",
                            engine, "", overTool.size(), median(mediansOurs), median(mediansTool), overToolMedian,
                            middleHalf(overTool).constData(), *std::ranges::min_element(overTool),
                            *std::ranges::max_element(overTool), ok ? "(within 1.10)" : "(ABOVE 1.10)");
                std::printf("%-8s %-32s busy shards, middle half of all runs': ours %s s, the tool %s s; the runs' "
                            "medians: ours %.4f .. %.4f s, the tool %.4f .. %.4f s\n",
                            engine, "", middleHalf(shardsOurs).constData(), middleHalf(shardsTool).constData(),
                            *std::ranges::min_element(mediansOurs), *std::ranges::max_element(mediansOurs),
                            *std::ranges::min_element(mediansTool), *std::ranges::max_element(mediansTool));
                std::printf("%-8s %-32s ours busy by stage (median of the runs' medians): decode %.4f s, inference "
                            "%.4f s\n",
                            engine, "", median(busyDecodes), median(busyInferences));
                std::printf("%-8s %-32s shards over %.1f x their run's fastest tenth (not in step with the loops): "
                            "ours %.0f %%, the tool %.0f %% (median of the runs)\n",
                            engine, "", unsettledOver, 100 * median(unsettledOurs), 100 * median(unsettledTool));
            }
            std::printf("%-8s %-32s the busy loops got %.0f %% of their processors (median of the runs; lowest %.0f %%); "
                        "other programs' work on them %.1f points a pair (%.1f .. %.1f), niced programs' %.1f, the host's steal %.1f\n",
                        engine, "", 100 * median(loopShares), 100 * *std::ranges::min_element(loopShares),
                        median(othersByPair), *std::ranges::min_element(othersByPair),
                        *std::ranges::max_element(othersByPair), median(nicedByPair), median(stealByPair));
            std::fflush(stdout);
        }
    }
    // A goal that could not be judged is neither met nor missed: the exit status says so apart.
    const bool quietJudged = !ownPolicy || quietSkipped.isEmpty();
    const QByteArray quietGoal = !ownPolicy ? QByteArray()
                                 : quietJudged
                                     ? QByteArray(", a quiet one within 5 % of the runtime's default")
                                     : QByteArray(", a quiet one within 5 % of the runtime's default (not judged for ")
                                           + quietSkipped + ": busy processors)";
    std::printf("goal: a busy Whisper shard within %.0f x its fair-share prediction, a busy Parakeet shard within "
                "%.2f x the tool's (median shards) beside the same loops%s: %s\n",
                goalOverFairShare, goalOverTool, quietGoal.constData(),
                !met ? "MISSED" : quietJudged ? "met" : "met where judged, not judged in part");
    return !met ? 1 : quietJudged ? 0 : notJudgedExit;
}
