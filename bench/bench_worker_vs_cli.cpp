// The whole worker against the tool it wraps, on the same processors. Mirvo (the built executable, on a
// private profile and keyring, offscreen, on mains power, enrolled with a local run served here)
// transcribes the local run's one-minute shards; in turn, as many `whisper-cli -t 1` processes as this
// process has processors transcribe the same shards (decoded here to 16 kHz WAV files, the same
// decoding parameters as our handler's). Both sides run on this process's processors (start it under
// taskset). Throughput is shards a minute with every slot busy: from the moment the first shards are
// done (the model's load and the first shard of each slot are not counted) to the moment the first
// slot runs out of counted work, each shard counted for the part of it inside that span. A worker's
// shard ends as its result arrives here (after the settle every shard has alike) and began its
// wall-clock seconds (as the result states them) before; a tool's file begins and ends as the tool
// starts it and the next (its output is read every millisecond, as bench_engines_vs_cli does). Time a
// slot spends between shards is no shard's. Pairs of runs alternate which side goes first; the verdict
// is the median of the pairs' ratios.
// Each processor's busy share over each run is printed beside its figures.
//
//   bench_worker_vs_cli [--pairs 7] [--shards 12 per slot]
//   (MIRVO_BENCH_WORKER_LOG=FILE keeps the worker's log, QT_LOGGING_RULES reaches it)
//
// Also the worker's resident memory once it has worked its shards, with no window, split into anonymous
// memory and files (mostly shared libraries), with the test model's share stated apart: its weights,
// loaded once, and one inference state for each slot (key-value caches and compute buffers), both as
// whisper.cpp reports them while it allocates them (read from the worker's log; what it allocates, so
// at most what of it is resident).
//
// Goals: the worker's throughput at least 0.97 x the tools' (median of the pairs); its own resident memory
// (the whole less the model's share, which grows with the model and the slots whatever Mirvo does) under
// 150 MiB. Exits 1 past either or when a run fails.

#include "DBusSession.h"
#include "FakeUPower.h"
#include "KeyringDaemon.h"
#include "BenchLocalRun.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "TestCoordinator.h"
#include "WorkerProtocol.h"

#include "config/UserDefaults.h"
#include "engines/AudioPipeline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr double goalRatio = 0.97;
constexpr double goalResidentMiB = 150;
constexpr int launchWaitMs = 120000;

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

std::vector<int> ownProcessors()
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

// Busy and total jiffies of each processor, from /proc/stat.
struct CpuTimes {
    std::vector<std::pair<quint64, quint64>> byCpu; // indexed like the processors asked for
};

CpuTimes readCpuTimes(const std::vector<int>& cpus)
{
    CpuTimes times;
    times.byCpu.assign(cpus.size(), {0, 0});
    QFile stat(u"/proc/stat"_s);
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
        quint64 total = 0;
        for (qsizetype i = 1; i < fields.size(); ++i)
            total += fields[i].toULongLong();
        const quint64 idle = fields[4].toULongLong() + fields[5].toULongLong(); // idle + iowait
        times.byCpu[size_t(at - cpus.begin())] = {total - idle, total};
    }
    return times;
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
    result.seconds = end - from;
    result.perMinute = 60.0 * result.counted / result.seconds;
    return result;
}

// ---- The tools ---------------------------------------------------------------------------------------

struct ToolProcess {
    pid_t pid = 0;
    int fd = -1;
    QByteArray pending;
    QByteArray output;
    std::vector<double> starts; // each file's "processing" line
    std::optional<double> end;  // the timings line after the last file
    bool ok = false;
};

bool spawnTool(ToolProcess& tool, const QStringList& arguments)
{
    std::vector<QByteArray> storage;
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const int spawned = posix_spawnp(&tool.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return false;
    }
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    tool.fd = fds[0];
    return true;
}

struct SideRun {
    bool ok = false;
    Throughput throughput;
    std::vector<double> shardSeconds; // each counted shard's own time in its slot
    double residentMiB = 0;           // the worker's resident memory once its counted shards are done
    double anonymousMiB = 0;          // of which anonymous (heap, the engines' buffers)
    double fileMiB = 0;               // and files (shared libraries)
    double weightsMiB = 0;            // the model's weights, each time whisper.cpp loaded them
    int weightLoads = 0;
    std::vector<double> stateMiB;     // each inference state's buffers
    QByteArray busy;
    QByteArray failure;
};

SideRun runTools(const QString& model, const QStringList& shards, int slots, int perSlot,
                 const std::vector<int>& cpus)
{
    SideRun run;
    std::vector<ToolProcess> tools(static_cast<size_t>(slots));
    const CpuTimes before = readCpuTimes(cpus);
    const auto started = SteadyClock::now();
    for (int slot = 0; slot < slots; ++slot) {
        QStringList arguments{u"stdbuf"_s, u"-oL"_s, u"-eL"_s, u"whisper-cli"_s, u"-m"_s, model, u"-t"_s, u"1"_s,
                              u"-bs"_s, u"1"_s, u"-bo"_s, u"5"_s, u"-l"_s, u"en"_s, u"-nfa"_s, u"-ojf"_s};
        // Each slot starts at another shard, as the worker's slots take shards in turn.
        for (int i = 0; i < perSlot; ++i)
            arguments << u"-f"_s << shards[(slot + i * slots) % shards.size()];
        if (!spawnTool(tools[size_t(slot)], arguments)) {
            run.failure = "cannot start whisper-cli";
            return run;
        }
    }
    for (int open = slots; open > 0;) {
        open = 0;
        for (ToolProcess& tool : tools) {
            if (tool.fd < 0)
                continue;
            char buffer[65536];
            for (;;) {
                const ssize_t got = ::read(tool.fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0) {
                    if (!(got < 0 && errno == EAGAIN)) {
                        ::close(tool.fd);
                        tool.fd = -1;
                    }
                    break;
                }
                const double at = secondsSince(started);
                tool.output.append(buffer, got);
                tool.pending.append(buffer, got);
                for (qsizetype newline; (newline = tool.pending.indexOf('\n')) >= 0;) {
                    const QByteArray line = tool.pending.left(newline);
                    tool.pending.remove(0, newline + 1);
                    if (line.contains("main: processing '"))
                        tool.starts.push_back(at);
                    else if (line.contains("whisper_print_timings:    total time"))
                        tool.end = at;
                }
            }
            if (tool.fd >= 0)
                ++open;
        }
        if (open > 0) {
            const timespec period{0, 1'000'000};
            nanosleep(&period, nullptr);
        }
    }
    run.busy = busyShares(cpus, before, readCpuTimes(cpus));
    std::vector<Shard> done;
    double end = 1e18;
    for (ToolProcess& tool : tools) {
        int status = 0;
        waitpid(tool.pid, &status, 0);
        tool.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && int(tool.starts.size()) == perSlot && tool.end;
        if (!tool.ok) {
            run.failure = "whisper-cli failed:\n" + tool.output.right(2000);
            return run;
        }
        // A file is done when the next one starts; the last, at the timings line.
        for (size_t i = 0; i < tool.starts.size(); ++i) {
            const double finished = i + 1 < tool.starts.size() ? tool.starts[i + 1] : *tool.end;
            done.push_back({tool.starts[i], finished});
            if (i > 0)
                run.shardSeconds.push_back(finished - tool.starts[i]);
        }
        end = std::min(end, *tool.end);
    }
    run.throughput = steadyThroughput(done, slots, end);
    run.ok = run.throughput.counted > 0;
    if (!run.ok)
        run.failure = "the tools counted no shard";
    return run;
}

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

// whisper.cpp's own account of the model in the worker's log from `offset` on: "model size = X MB" at
// each load of the weights, and per state its "kv ... size = X MB" and "compute buffer (...) = X MB"
// lines, each state's beginning with "kv self size". Its MB are 10^6 bytes.
void readModelShare(const QString& logPath, qint64 offset, SideRun& run)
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
        }
    }
}

SideRun runWorker(test::TestCoordinator& coordinator, const QString& catalog, const QString& systemBus,
                  const QString& logPath, int slots, int perSlot, const std::vector<int>& cpus)
{
    SideRun run;
    std::vector<Shard> done;
    SteadyClock::time_point started;
    const QString resultSuffix = u"/result"_s;
    const auto connection = QObject::connect(
        &coordinator, &test::TestCoordinator::requestReceived, &coordinator, [&](const test::RecordedRequest& request) {
            if (request.method != "POST" || !request.path.endsWith(resultSuffix)
                || !request.path.startsWith(u"/api/v1/jobs/"_s))
                return;
            // A shard's span in its slot: its wall-clock seconds (decode and inference) up to its result.
            const QJsonObject performance = request.jsonObject().value(u"performance"_s).toObject();
            const double at = secondsSince(started);
            done.push_back({at - performance.value(u"wall_clock_seconds"_s).toDouble(), at});
            if (int(done.size()) > slots)
                run.shardSeconds.push_back(performance.value(u"inference_seconds"_s).toDouble());
        });
    QProcess mirvo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // MIRVO_BENCH_WORKER_DISPLAY (an X display without a tray) shows what the dashboard open beside the
    // work costs; by default the worker runs offscreen, with no window.
    if (const QString display = qEnvironmentVariable("MIRVO_BENCH_WORKER_DISPLAY"); !display.isEmpty()) {
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"DISPLAY"_s, display);
    } else {
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    }
    // whisper.cpp's account of what it allocates reaches the log at debug level.
    const QString ggmlDebug = u"computer.mirvo.GgmlRuntime.debug=true"_s;
    const QString rules = env.value(u"QT_LOGGING_RULES"_s);
    env.insert(u"QT_LOGGING_RULES"_s, rules.isEmpty() ? ggmlDebug : rules + u";"_s + ggmlDebug);
    const qint64 logOffset = QFileInfo(logPath).size();
    env.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, systemBus);
    mirvo.setProcessEnvironment(env);
    mirvo.setStandardOutputFile(QProcess::nullDevice());
    mirvo.setStandardErrorFile(logPath, QIODevice::Append);
    const CpuTimes before = readCpuTimes(cpus);
    started = SteadyClock::now();
    mirvo.start(QStringLiteral(MIRVO_BENCH_MIRVO),
                {u"--coordinator"_s, coordinator.baseUrl().toString(), u"--model-catalog"_s, catalog});
    // One shard a slot more than counted: the shards still running where the span ends are counted in part.
    const int counted = slots * perSlot;
    const int wanted = counted + slots;
    const bool finished = mirvo.waitForStarted()
                          && QTest::qWaitFor([&] { return int(done.size()) >= wanted
                                                          || mirvo.state() == QProcess::NotRunning; },
                                             launchWaitMs + (perSlot + 1) * 60000);
    run.busy = busyShares(cpus, before, readCpuTimes(cpus));
    const Resident resident = residentMiB(mirvo.processId());
    run.residentMiB = resident.total;
    run.anonymousMiB = resident.anonymous;
    run.fileMiB = resident.file;
    readModelShare(logPath, logOffset, run);
    QObject::disconnect(connection);
    if (mirvo.state() != QProcess::NotRunning) {
        ::kill(pid_t(mirvo.processId()), SIGTERM);
        if (!QTest::qWaitFor([&] { return mirvo.state() == QProcess::NotRunning; }, 60000))
            mirvo.kill();
        mirvo.waitForFinished();
    }
    if (!finished || int(done.size()) < wanted) {
        run.failure = "the worker delivered " + QByteArray::number(done.size()) + " of "
                      + QByteArray::number(wanted) + " shards (its log: " + logPath.toLocal8Bit() + ")";
        return run;
    }
    run.shardSeconds.resize(size_t(counted - slots));
    run.throughput = steadyThroughput(done, slots, done[size_t(counted - 1)].end);
    run.ok = run.throughput.counted > 0;
    if (!run.ok)
        run.failure = "the worker counted no shard";
    return run;
}

bool writeWav(const QString& path, const std::vector<float>& samples)
{
    QByteArray data;
    data.resize(qsizetype(samples.size() * 2));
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
    u32(16000 * 2);
    u16(2);
    u16(16);
    header.append("data");
    u32(quint32(data.size()));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(header + data) == header.size() + data.size();
}

// The local run's shards as the tools read them: fetched as the worker fetches them, then decoded to
// 16 kHz mono as our pipeline decodes them.
std::optional<QStringList> toolShards(test::TestCoordinator& coordinator, const test::LocalRun& run,
                                      const QString& folder)
{
    QNetworkAccessManager network;
    QStringList files;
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
        const QString shard = QDir(folder).filePath(u"shard-%1.wav"_s.arg(files.size()));
        if (!decoded || !writeWav(shard, *decoded))
            return std::nullopt;
        files.append(shard);
    }
    return files;
}

int fail(const QByteArray& message)
{
    std::fprintf(stderr, "bench_worker_vs_cli: %s\n", message.constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption pairsOption(u"pairs"_s, u"Paired runs (at least 5)"_s, u"n"_s, u"7"_s);
    QCommandLineOption shardsOption(u"shards"_s, u"Shards per slot and run"_s, u"n"_s, u"12"_s);
    parser.addOptions({pairsOption, shardsOption});
    parser.process(app);
    const int pairs = std::max(1, parser.value(pairsOption).toInt());
    const int perSlot = std::max(3, parser.value(shardsOption).toInt());
    const std::vector<int> cpus = ownProcessors();
    const int slots = std::max<int>(1, int(cpus.size()));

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

    QByteArray cpuList;
    for (int cpu : cpus)
        cpuList += (cpuList.isEmpty() ? "" : ",") + QByteArray::number(cpu);
    std::printf("%d processors (%s): the worker against %d whisper-cli -t 1 processes, %d shards of %d s a slot "
                "and run, %d pairs\n",
                slots, cpuList.constData(), slots, perSlot, test::LocalRun::shardSeconds, pairs);
    std::vector<double> ratios, workerRates, toolRates;
    SideRun mostResident;
    for (int pair = 0; pair < pairs; ++pair) {
        SideRun tools, worker;
        const auto runToolSide = [&] { tools = runTools(runOptions.whisperModel, *shards, slots, perSlot, cpus); };
        const auto runWorkerSide = [&] {
            worker = runWorker(coordinator, catalog, systemBus.address(), logPath, slots, perSlot, cpus);
        };
        if (pair % 2 == 0) {
            runToolSide();
            runWorkerSide();
        } else {
            runWorkerSide();
            runToolSide();
        }
        if (!tools.ok)
            return fail(tools.failure);
        if (!worker.ok)
            return fail(worker.failure);
        const double ratio = worker.throughput.perMinute / tools.throughput.perMinute;
        ratios.push_back(ratio);
        if (worker.residentMiB > mostResident.residentMiB)
            mostResident = worker;
        workerRates.push_back(worker.throughput.perMinute);
        toolRates.push_back(tools.throughput.perMinute);
        std::printf("pair %d: worker %.1f shards/min (%.1f in %.1f s; inference %.2f s a shard; busy %s), tools %.1f "
                    "shards/min (%.1f in %.1f s; %.2f s a shard; busy %s): %.3f\n",
                    pair + 1, worker.throughput.perMinute, worker.throughput.counted, worker.throughput.seconds,
                    median(worker.shardSeconds), worker.busy.constData(), tools.throughput.perMinute,
                    tools.throughput.counted, tools.throughput.seconds, median(tools.shardSeconds),
                    tools.busy.constData(), ratio);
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
    const double verdict = median(ratios);
    std::printf("worker %.1f shards/min, tools %.1f shards/min (medians); ratio median %.3f (%.3f .. %.3f); goal at "
                "least %.2f: %s\n",
                median(workerRates), median(toolRates), verdict, *std::ranges::min_element(ratios),
                *std::ranges::max_element(ratios), goalRatio, verdict >= goalRatio ? "met" : "MISSED");
    return verdict >= goalRatio && memoryMet ? 0 : 1;
}
