// Transcribes one clip with one model through our handlers and through the command-line tools of the
// same libraries (whisper-cli, parakeet-cli), with the same decoding parameters, and compares time, peak
// memory and the transcripts. Like with like: each side is a process of its own that transcribes the
// same clip 1 + warm times (our handler handles it again and again; the tool is given the clip as that
// many files), and both are timed the same way, from outside: each side announces each shard as it
// starts it on a line of its output (the tools' own "processing" lines, line-buffered through stdbuf),
// this process stamps the lines as they arrive, and a shard's time is the gap to
// the next shard's line (the last one's, to the line that ends the run). Both sides' threads are bound
// to processors the same way; the tool waits at the runtime's default, as its users run it, and ours as
// Mirvo's inference does (its runtime wait policy), unless the environment names a wait for both (OMP_WAIT_POLICY,
// GOMP_SPINCOUNT). Runs are paired (tool and ours back to back, the order alternating), and each run's ratio
// is taken within its pair, so a machine whose speed drifts slows both alike and one stall moves one
// ratio, not the verdict.
//
//   bench_engines_vs_cli [--whisper-model F] [--parakeet-model F] [--audio WAV] [--seconds 30]
//                        [--threads 4, fewer on fewer processors] [--runs N] [--warm N] [--only whisper|parakeet]
//
// Figures per engine, each the median of the paired ratios (ours / tool) with their spread (the middle half
// of the pairs' ratios, and the lowest and highest):
//   warm    per shard once the model is loaded and has served a shard (the median of shards 2 .. 1+warm
//           within each process), what decides a worker's speed;
//   fresh   a fresh process's first shard with the model's load: from the inference library's backend
//           being loaded (the tools' "load_backend" line, a line of its own on our side) to the end of
//           that shard, what the first shard after Mirvo's launch costs; one short shard a run, so a
//           pair's ratio swings by a fifth on a shared host, and it takes more pairs than the warm figure
//           (Whisper 15, Parakeet 31 by default) for a median that stays within a few percent;
//   start-up the process's start to that line, printed and not judged: a Qt program's start-up is
//           longer than a small C tool's (some 40 ms more libraries to map on the machine this was
//           measured on), and Mirvo pays it once a launch, not once a shard (so is our decode launcher's
//           start, which Mirvo begins when it builds its worker: it is waited for here); the fresh shard counted
//           from the process's start is printed beside it;
//   process the whole process of 1 + warm shards, start to exit; peak its maximum resident memory;
//   stages  our decode (FFmpeg, to 16 kHz mono) and inference, warm.
// Every shard's transcript must be the same on both sides (whitespace aside).
// Beside each pair: other programs' work on this process's processors (their busy time at normal priority less
// both sides' and this process's own; niced programs' work and the host's steal printed apart); a pair whose run
// saw more than 10 points of it is not judged.
// Goals for each engine: warm ratio at most 1.05, fresh ratio at most 1.10 (the judged pairs' medians), judged
// only at the bench's own count of pairs or more (--runs below it prints the figures; a median of fewer pairs
// swings across the goal from run to run) with two thirds of them judged.
// Exits 1 when a median is above its goal, when the transcripts differ, or when a run fails; 3 when
// the goals could not be judged.

#include "BenchProcessors.h"

#include "domain/ChipTier.h"
#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/AudioPipeline.h"
#include "engines/InferenceSupport.h"
#include "engines/parakeet/ParakeetHandler.h"
#include "engines/whisper/WhisperHandler.h"
#include "platform/GgmlRuntimeEnvironment.h"
#include "workerapi/StrategySuggestion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace mirvo;
using namespace mirvo::engines;
using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct ProcessRun {
    bool ok = false;
    double wallSeconds = 0;
    double peakMiB = 0;
    double othersPoints = 0; // other programs' work on this process's processors over the run, in points
    double stealPoints = 0;  // the host's steal from them
    double nicedPoints = 0;  // niced programs' work on them
    QByteArray output; // stdout and stderr together
    // Each line of the output with the seconds since the start at which it arrived.
    std::vector<std::pair<double, QByteArray>> lines;
};

// Both sides' inference threads each on a processor of their own, the same way (the runtime reads these
// when it loads, and binds each side's first thread, and so the threads that one starts, to the first
// processor). Left to the scheduler, a run whose threads meet on one processor beside another busy
// program takes several times as long as one whose threads do not, so beside busy loops single pairs
// swung 0.4-4 x and the verdict followed the placement rather than the code.
// The tool runs as its users run it, at the runtime's default wait; ours waits as Mirvo's inference does
// (ggmlRuntimeWaitPolicy, which Mirvo sets for itself when it starts). An environment that names a wait of its
// own gives it to both sides.
bool environmentNamesWait()
{
    return std::ranges::any_of(ggmlRuntimeWaitVariables, [](const char* name) { return qEnvironmentVariableIsSet(name); });
}

std::vector<char*> childEnvironment(bool ours)
{
    static char bind[] = "OMP_PROC_BIND=spread";
    static char places[] = "OMP_PLACES=threads";
    static std::vector<QByteArray> wait = [] {
        std::vector<QByteArray> settings;
        if (environmentNamesWait())
            return settings;
        for (const auto& [name, value] : ggmlRuntimeWaitPolicy)
            settings.push_back(QByteArray(name) + '=' + value);
        return settings;
    }();
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable) {
        const QByteArrayView entry(*variable);
        if (!entry.startsWith("OMP_PROC_BIND=") && !entry.startsWith("OMP_PLACES="))
            environment.push_back(*variable);
    }
    if (ours) {
        for (QByteArray& setting : wait)
            environment.push_back(setting.data());
    }
    environment.insert(environment.end(), {bind, places, nullptr});
    return environment;
}

// How each side waits, as said beside the figures.
QByteArray waitText()
{
    QByteArray own;
    for (const auto& [name, value] : ggmlRuntimeWaitPolicy)
        own += (own.isEmpty() ? "" : " ") + QByteArray(name) + '=' + value;
    if (!environmentNamesWait())
        return "the tool at the runtime's default wait, ours at Mirvo's (" + own + ")";
    QByteArray named;
    for (const char* name : ggmlRuntimeWaitVariables)
        if (qEnvironmentVariableIsSet(name))
            named += (named.isEmpty() ? "" : " ") + QByteArray(name) + '=' + qgetenv(name);
    return "both sides at the wait the environment names (" + named + ")";
}

// Runs a program to its end with its output on a pipe, stamping each line as it is collected; wait4
// gives that process's own peak memory.
ProcessRun runProcess(const QStringList& arguments, bool ours)
{
    std::vector<QByteArray> storage;
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    ProcessRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

    // This process's processors are the sides': what else ran on them over the run was other programs'.
    const std::vector<int> processors = bench::ownProcessors();
    const bench::CpuTimes busyBefore = bench::readCpuTimes(processors);
    rusage selfBefore{};
    getrusage(RUSAGE_SELF, &selfBefore);
    const auto started = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), childEnvironment(ours).data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        return run;
    }
    // This process sleeps until a side writes: a clock waking it every millisecond on the processors
    // under test took them from both sides' threads a thousand times a second.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    QByteArray pending;
    char buffer[65536];
    for (bool open = true; open;) {
        for (;;) {
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                open = got < 0 && errno == EAGAIN;
                break;
            }
            const double at = secondsSince(started);
            run.output.append(buffer, got);
            pending.append(buffer, got);
            for (qsizetype newline; (newline = pending.indexOf('\n')) >= 0;) {
                run.lines.emplace_back(at, pending.left(newline));
                pending.remove(0, newline + 1);
            }
        }
        if (open) {
            pollfd ready{fds[0], POLLIN, 0};
            while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
            }
        }
    }
    ::close(fds[0]);
    if (!pending.isEmpty())
        run.lines.emplace_back(secondsSince(started), pending);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wallSeconds = secondsSince(started);
    rusage selfAfter{};
    getrusage(RUSAGE_SELF, &selfAfter);
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    const double own = seconds(usage.ru_utime) + seconds(usage.ru_stime) + seconds(selfAfter.ru_utime)
                       - seconds(selfBefore.ru_utime) + seconds(selfAfter.ru_stime) - seconds(selfBefore.ru_stime);
    const bench::CpuTimes busyAfter = bench::readCpuTimes(processors);
    run.othersPoints = bench::othersPoints(busyBefore, busyAfter, own, run.wallSeconds);
    run.stealPoints = bench::stealPoints(busyBefore, busyAfter);
    run.nicedPoints = bench::nicedPoints(busyBefore, busyAfter);
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The lines that show where a run is, as stamped.
struct ShardMarks {
    QByteArray ready; // the first line that contains this: the inference library's backend is loaded
    QByteArray start; // a line that begins a shard contains this
    QByteArray end;   // the last line that contains this ends the last shard
};

struct RunShards {
    double startup = 0;          // the process's start to its backend being loaded
    std::vector<double> seconds; // each shard; the first from the backend being loaded (the model's load)
};

// None when the output does not show every mark.
std::optional<RunShards> shardSeconds(const ProcessRun& run, const ShardMarks& marks, int shards)
{
    std::optional<double> ready, end;
    std::vector<double> starts;
    for (const auto& [at, line] : run.lines) {
        if (!ready && line.contains(marks.ready))
            ready = at;
        else if (line.contains(marks.start))
            starts.push_back(at);
        else if (line.contains(marks.end))
            end = at;
    }
    if (!ready || int(starts.size()) != shards || *ready > starts.front() || !end || *end < starts.back())
        return std::nullopt;
    starts.push_back(*end);
    RunShards result{*ready, {}};
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        result.seconds.push_back(starts[i + 1] - starts[i]);
    // The model's load is part of the first shard; the process's own start-up, which Mirvo pays once a
    // launch and the tools once a run, is not.
    result.seconds.front() = starts[1] - *ready;
    return result;
}

bool writeWav(const QString& path, const std::vector<float>& samples)
{
    QByteArray data;
    data.resize(qsizetype(samples.size() * 2));
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto value = qint16(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f);
        qToLittleEndian(value, data.data() + 2 * i);
    }
    QByteArray header("RIFF");
    auto u32 = [&](quint32 v) {
        char bytes[4];
        qToLittleEndian(v, bytes);
        header.append(bytes, 4);
    };
    auto u16 = [&](quint16 v) {
        char bytes[2];
        qToLittleEndian(v, bytes);
        header.append(bytes, 2);
    };
    u32(quint32(36 + data.size()));
    header.append("WAVEfmt ");
    u32(16);
    u16(1);         // PCM
    u16(1);         // mono
    u32(16000);     // rate
    u32(16000 * 2); // bytes per second
    u16(2);         // block
    u16(16);        // bits
    header.append("data");
    u32(quint32(data.size()));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(header + data) == header.size() + data.size();
}

// The text with every run of white space made one space, trimmed: the tools and our handlers join
// segments differently.
QString normalisedText(const QString& text)
{
    return text.simplified();
}

// What the tool wrote for one input: whisper-cli's full JSON, parakeet-cli's text file.
std::optional<QString> toolTranscript(const QString& engine, const QString& input)
{
    if (engine == u"whisper"_s) {
        QFile file(input + u".json"_s);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QString text;
        for (const QJsonValue& segment : QJsonDocument::fromJson(file.readAll()).object().value(u"transcription"_s).toArray())
            text += segment.toObject().value(u"text"_s).toString() + u' ';
        return normalisedText(text);
    }
    QFile file(input + u".txt"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return normalisedText(QString::fromUtf8(file.readAll()));
}

ClaimedJob benchJob(const QString& clip, const ModelIdentifier& model)
{
    return ClaimedJob(u"bench"_s, std::nullopt, ModelCategory::transcription, model, clip, u"en"_s, std::nullopt,
                      QDateTime::currentDateTimeUtc(), std::nullopt);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Lines of the child's output that mark its shards, like the tools' own.
constexpr char childReadyLine[] = "bench: backend loaded";
constexpr char childShardLine[] = "bench: shard";
constexpr char childEndLine[] = "bench: done";

// The child: creates one handler, handles the clip 1 + warm times, announcing each shard as it starts
// and the end of the last, then prints its transcripts and stage times as one JSON line.
int runChild(const QString& engine, const QString& modelDirectory, const QString& clip, int threads, int warm)
{
    // Each line reaches the parent as it is written, as the tools' do through stdbuf.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    // Mirvo starts its decode launcher when it builds its worker: a launch's cost, counted in the start-up. It is
    // started from a thread that may use all of this run's processors (its parent's): OMP_PROC_BIND, set for both
    // sides' placement, bound this thread to one of them before main(), and Mirvo, which sets no binding, runs its
    // launcher and decodes on all of its processors.
    cpu_set_t bound, all;
    const bool rebound = ::sched_getaffinity(0, sizeof bound, &bound) == 0
        && ::sched_getaffinity(::getppid(), sizeof all, &all) == 0 && ::sched_setaffinity(0, sizeof all, &all) == 0;
    const auto decoderStarted = startAudioDecoder();
    if (rebound)
        ::sched_setaffinity(0, sizeof bound, &bound);
    ensureGgmlReady();
    decoderStarted.wait();
    std::printf("%s\n", childReadyLine);
    const auto creationStarted = Clock::now();
    std::shared_ptr<ModelHandler> handler;
    if (engine == u"whisper"_s) {
        WhisperHandler::Options options;
        options.maxParallelSessions = 1;
        options.resources.runtimeEffectivePercent = [] { return std::optional<qint64>(100); };
        options.resources.activeProcessorCount = [threads] { return qint64(threads); };
        options.memoryAdmission = [] { return true; };
        auto created = QCoro::waitFor(WhisperHandler::create(modelDirectory, ChipTier::t1, options));
        if (created)
            handler = *created;
        else
            std::fprintf(stderr, "%s\n", qPrintable(created.error().description()));
    } else {
        ParakeetHandler::Options options;
        options.engine.threads = [threads] { return threads; };
        auto created = QCoro::waitFor(ParakeetHandler::create(modelDirectory, ChipTier::t1, options));
        if (created)
            handler = *created;
        else
            std::fprintf(stderr, "%s\n", qPrintable(created.error().description()));
    }
    if (!handler)
        return 1;
    const double creation = secondsSince(creationStarted);

    std::vector<double> decodes, inferences;
    QStringList texts;
    for (int run = 0; run <= warm; ++run) {
        std::printf("%s %d\n", childShardLine, run + 1);
        double decode = 0, inference = 0;
        StageObserver observer = [&](ModelHandlerStage stage, double seconds) -> QCoro::Task<void> {
            (stage == ModelHandlerStage::decode ? decode : inference) = seconds;
            co_return;
        };
        auto result = QCoro::waitFor(handler->handle(benchJob(clip, handler->identifier()), observer));
        decodes.push_back(decode);
        inferences.push_back(inference);
        if (!result) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error().description()));
            return 1;
        }
        const TranscriptResult* transcript = result->output().asTranscript();
        texts.append(transcript ? normalisedText(transcript->text) : QString());
    }
    std::printf("%s\n", childEndLine);
    // The decode's own work, on this thread without the hop to the pool and back.
    std::vector<double> decodeWork;
    for (int run = 0; run < 5; ++run) {
        const auto decodeStarted = Clock::now();
        (void)AudioPipeline::decodeSync(clip, std::nullopt);
        decodeWork.push_back(secondsSince(decodeStarted));
    }
    const auto warmOnly = [warm](const std::vector<double>& values) {
        return warm > 0 ? median(std::vector<double>(values.begin() + 1, values.end())) : values.front();
    };
    texts.removeDuplicates();
    QJsonObject times{{u"texts"_s, QJsonArray::fromStringList(texts)},
                      {u"decode"_s, warmOnly(decodes)},
                      {u"decodeWork"_s, median(decodeWork)},
                      {u"creation"_s, creation},
                      {u"freshDecode"_s, decodes.front()},
                      {u"freshInference"_s, inferences.front()},
                      {u"inference"_s, warmOnly(inferences)}};
    std::printf("BENCH %s\n", QJsonDocument(times).toJson(QJsonDocument::Compact).constData());
    return 0;
}

std::optional<QJsonObject> childTimes(const QByteArray& output)
{
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("BENCH "))
            return QJsonDocument::fromJson(line.mid(6)).object();
    }
    return std::nullopt;
}

// Paired ratios (ours / tool), one per run.
struct Comparison {
    // Of the judged pairs only: a pair whose processors carried other programs' work is not judged.
    std::vector<double> warmRatio, freshRatio, wholeFreshRatio, processRatio;
    std::vector<double> othersPoints; // each pair's, the more of its two runs
    std::vector<double> stealPoints;  // the host's steal, likewise
    std::vector<double> nicedPoints;  // niced programs' work, likewise
    int pairs = 0;
    std::vector<double> oursWarm, toolWarm, oursFresh, toolFresh, oursStartup, toolStartup, oursPeak, toolPeak,
        oursDecode, oursDecodeWork, oursInference, oursCreation, oursFreshDecode, oursFreshInference;
    bool transcriptsMatch = true;
};

constexpr double goalWarmRatio = 1.05;
constexpr double goalFreshRatio = 1.10;

// The median, the middle half and the whole range of a set of ratios.
QByteArray spread(std::vector<double> values)
{
    if (values.empty())
        return "-";
    std::ranges::sort(values);
    const auto at = [&](double share) { return values[size_t(std::lround(share * double(values.size() - 1)))]; };
    const auto text = [](double value) { return QByteArray::number(value, 'f', 3); };
    return text(median(values)) + " (middle half " + text(at(0.25)) + " .. " + text(at(0.75)) + ", all "
        + text(values.front()) + " .. " + text(values.back()) + ")";
}

constexpr int notJudgedExit = 3;

// Prints the figures; 0 when the engine meets both goals, 1 when it misses one, 3 when they could not be
// judged: fewer pairs run than `ownPairs`, the bench's own count, or fewer than two thirds of them judged.
int report(const char* engine, int warmShards, int ownPairs, const Comparison& c)
{
    const double warm = c.warmRatio.empty() ? 1e9 : median(c.warmRatio);
    const double fresh = c.freshRatio.empty() ? 1e9 : median(c.freshRatio);
    std::printf("\n%s (%zu judged of %d paired runs of 1 + %d shards; ratio: median of the judged pairs' ratios, "
                "(lowest .. highest))\n",
                engine, c.warmRatio.size(), c.pairs, warmShards);
    std::printf("  other programs' work on its processors, a pair's run the more of its two: %s points (a pair above "
                "%.0f not judged)\n",
                spread(c.othersPoints).constData(), bench::othersTolerance);
    std::printf("  host's steal from its processors, a pair's run the more of its two: %s points (not counted as "
                "other programs' work)\n",
                spread(c.stealPoints).constData());
    std::printf("  niced programs' work on them, likewise: %s points (not counted: they yield the processors)\n",
                spread(c.nicedPoints).constData());
    std::printf("  wait: %s\n", waitText().constData());
    QByteArray notJudged;
    if (c.pairs < ownPairs)
        notJudged = QByteArray::number(c.pairs) + " pairs run, the bench judges at its own " + QByteArray::number(ownPairs);
    else if (3 * int(c.warmRatio.size()) < 2 * c.pairs)
        notJudged = QByteArray::number(c.warmRatio.size()) + " of " + QByteArray::number(c.pairs)
                    + " pairs judged (other programs' work on its processors), two thirds needed";
    if (c.warmRatio.empty()) {
        std::printf("  not judged: %s\n", notJudged.constData());
        std::printf("  transcripts %s\n", c.transcriptsMatch ? "the same on both sides" : "DIFFER");
        return c.transcriptsMatch ? notJudgedExit : 1;
    }
    const auto verdict = [&](bool within, const char* met, const char* missed) {
        return !notJudged.isEmpty() ? "(not judged)" : within ? met : missed;
    };
    std::printf("  warm     ours %8.4f s   tool %8.4f s   ratio %s  %s\n", median(c.oursWarm), median(c.toolWarm),
                spread(c.warmRatio).constData(), verdict(warm <= goalWarmRatio, "(within 1.05)", "(ABOVE 1.05)"));
    std::printf("  fresh    ours %8.4f s   tool %8.4f s   ratio %s  %s\n", median(c.oursFresh), median(c.toolFresh),
                spread(c.freshRatio).constData(), verdict(fresh <= goalFreshRatio, "(within 1.10)", "(ABOVE 1.10)"));
    std::printf("  start-up ours %8.4f s   tool %8.4f s   (not judged)\n", median(c.oursStartup),
                median(c.toolStartup));
    std::printf("  fresh from the process's start (start-up and fresh shard) ratio %s  (not judged)\n",
                spread(c.wholeFreshRatio).constData());
    std::printf("  process  ratio %s\n", spread(c.processRatio).constData());
    std::printf("  peak     ours %8.1f MiB tool %8.1f MiB\n", median(c.oursPeak), median(c.toolPeak));
    std::printf("  ours by stage, warm: decode %.4f s (of which FFmpeg's work %.4f s), inference %.4f s\n",
                median(c.oursDecode), median(c.oursDecodeWork), median(c.oursInference));
    std::printf("  ours by stage, fresh: the handler's creation %.4f s, the first shard's decode %.4f s and inference "
                "%.4f s\n",
                median(c.oursCreation), median(c.oursFreshDecode), median(c.oursFreshInference));
    std::printf("  transcripts %s\n", c.transcriptsMatch ? "the same on both sides" : "DIFFER");
    if (!c.transcriptsMatch)
        return 1;
    if (!notJudged.isEmpty()) {
        std::printf("  not judged: %s\n", notJudged.constData());
        return notJudgedExit;
    }
    return warm <= goalWarmRatio && fresh <= goalFreshRatio ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 7 && args[1] == u"--child"_s)
        return runChild(args[2], args[3], args[4], args[5].toInt(), args[6].toInt());

    QCommandLineParser parser;
    parser.addHelpOption();
    const QString fixtures = qEnvironmentVariable("MIRVO_TEST_FIXTURES", QStringLiteral(MIRVO_BENCH_FIXTURES));
    QCommandLineOption whisperModel(u"whisper-model"_s, u"Whisper weights file"_s, u"file"_s,
                                    fixtures + u"/whisper-tiny-test.bin"_s);
    QCommandLineOption parakeetModel(u"parakeet-model"_s, u"Parakeet weights file"_s, u"file"_s,
                                     fixtures + u"/parakeet-tiny-test.bin"_s);
    QCommandLineOption audio(u"audio"_s, u"Speech to cut the clip from"_s, u"file"_s,
                             u"/usr/share/sounds/debian/samples/en-Wikipedia-Ignore_All_Rules.wav"_s);
    QCommandLineOption seconds(u"seconds"_s, u"Clip length"_s, u"s"_s, u"30"_s);
    // Four threads, or as many as the processors this process may use when they are fewer, as Mirvo
    // would run: more threads than processors only measures the scheduler.
    QCommandLineOption threads(u"threads"_s, u"Threads for both sides"_s, u"n"_s,
                               QString::number(std::min(4, QThread::idealThreadCount())));
    QCommandLineOption runs(u"runs"_s, u"Paired runs (default: Whisper 15, Parakeet 31)"_s, u"n"_s);
    // Parakeet's shards are short, so it takes more of them for a warm median as steady as Whisper's.
    QCommandLineOption warm(u"warm"_s, u"Warm shards per process (default: Whisper 5, Parakeet 15)"_s, u"n"_s);
    QCommandLineOption only(u"only"_s, u"One engine only"_s, u"engine"_s);
    parser.addOptions({whisperModel, parakeetModel, audio, seconds, threads, runs, warm, only});
    parser.process(app);

    QTemporaryDir work;
    const QString clip = work.filePath(u"clip.wav"_s);
    const double clipSeconds = parser.value(seconds).toDouble();
    auto decoded = AudioPipeline::decodeSync(parser.value(audio), AudioWindow::make(0.0, clipSeconds));
    if (!decoded || !writeWav(clip, *decoded)) {
        std::fprintf(stderr, "cannot prepare the clip from %s\n", qPrintable(parser.value(audio)));
        return 1;
    }
    const QString whisperDir = work.filePath(u"whisper"_s);
    const QString parakeetDir = work.filePath(u"parakeet"_s);
    QDir().mkpath(whisperDir);
    QDir().mkpath(parakeetDir);
    if (!QFile::link(parser.value(whisperModel), QDir(whisperDir).filePath(WhisperImpl::defaultModelFilename)) ||
        !QFile::link(parser.value(parakeetModel), QDir(parakeetDir).filePath(ParakeetPackage::weightsFileName))) {
        std::fprintf(stderr, "cannot place the models\n");
        return 1;
    }

    const QString self = app.applicationFilePath();
    const QString threadCount = parser.value(threads);
    // A count given on the command line for both engines, else each engine's own.
    const auto countOr = [&](const QCommandLineOption& option, int byDefault) {
        return parser.isSet(option) ? std::max(1, parser.value(option).toInt()) : byDefault;
    };
    std::printf("clip: %.1f s of %s, %s threads\n", double(decoded->size()) / 16000.0,
                qPrintable(QFileInfo(parser.value(audio)).fileName()), qPrintable(threadCount));

    struct Engine {
        const char* name;
        QStringList tool;
        ShardMarks toolMarks;
        QString folder;
        int warm;
        int runs;
        int ownRuns; // the bench's own count of pairs, at which it judges
    };
    // The tools with our handlers' decoding parameters: greedy (best of 5, temperature fallback),
    // English, no flash attention, token timestamps (which the full JSON output turns on). stdbuf makes
    // their lines arrive as they are written.
    const QStringList lineBuffered{u"stdbuf"_s, u"-oL"_s, u"-eL"_s};
    const std::vector<Engine> engines{
        {"whisper",
         lineBuffered + QStringList{u"whisper-cli"_s, u"-m"_s, parser.value(whisperModel), u"-t"_s, threadCount,
                                    u"-bs"_s, u"1"_s, u"-bo"_s, u"5"_s, u"-l"_s, u"en"_s, u"-nfa"_s, u"-ojf"_s},
         {"load_backend: loaded CPU backend", "main: processing '", "whisper_print_timings:    total time"},
         whisperDir,
         countOr(warm, 5),
         countOr(runs, 15),
         15},
        {"parakeet",
         lineBuffered + QStringList{u"parakeet-cli"_s, u"-m"_s, parser.value(parakeetModel), u"-t"_s, threadCount,
                                    u"-otxt"_s},
         {"load_backend: loaded CPU backend", "Processing file: ", "parakeet_print_timings:    total time"},
         parakeetDir,
         countOr(warm, 15),
         countOr(runs, 31),
         31},
    };
    const ShardMarks ourMarks{childReadyLine, childShardLine, childEndLine};

    int status = 0;
    for (const Engine& engine : engines) {
        if (parser.isSet(only) && parser.value(only) != QString::fromLatin1(engine.name))
            continue;
        const QString engineName = QString::fromLatin1(engine.name);
        const int warmShards = engine.warm;
        const int shards = 1 + warmShards;
        // The clip under 1 + warm names, so the tool writes one transcript for each.
        QStringList inputs, toolArguments = engine.tool;
        for (int i = 0; i < shards; ++i) {
            inputs.append(work.filePath(u"clip-%1.wav"_s.arg(i)));
            if (!QFile::exists(inputs.last()) && !QFile::link(clip, inputs.last())) {
                std::fprintf(stderr, "cannot link the clip\n");
                return 1;
            }
            toolArguments << u"-f"_s << inputs.last();
        }
        Comparison comparison;
        for (int run = 0; run < engine.runs; ++run) {
            const auto runTool = [&] { return runProcess(toolArguments, false); };
            const auto runOurs = [&] {
                return runProcess({self, u"--child"_s, engineName, engine.folder, clip, threadCount,
                                   QString::number(warmShards)},
                                  true);
            };
            ProcessRun tool, ours;
            if (run % 2 == 0) {
                tool = runTool();
                ours = runOurs();
            } else {
                ours = runOurs();
                tool = runTool();
            }
            const auto toolShards = shardSeconds(tool, engine.toolMarks, shards);
            const auto ourShards = shardSeconds(ours, ourMarks, shards);
            const std::optional<QJsonObject> ourTimes = childTimes(ours.output);
            if (!tool.ok || !ours.ok || !toolShards || !ourShards || !ourTimes) {
                std::fprintf(stderr, "%s: a run failed\n--- tool ---\n%s\n--- ours ---\n%s\n", engine.name,
                             tool.output.right(2000).constData(), ours.output.right(2000).constData());
                return 1;
            }
            QStringList texts;
            for (const QJsonValue& text : (*ourTimes)[u"texts"_s].toArray())
                texts.append(text.toString());
            for (const QString& input : inputs)
                texts.append(toolTranscript(engineName, input).value_or(u"(no transcript)"_s));
            texts.removeDuplicates();
            if (texts.size() != 1) {
                comparison.transcriptsMatch = false;
                std::fprintf(stderr, "%s: the transcripts differ:\n", engine.name);
                for (const QString& text : texts)
                    std::fprintf(stderr, "  \"%s\"\n", qPrintable(text.left(200)));
            }
            ++comparison.pairs;
            const double others = std::max(tool.othersPoints, ours.othersPoints);
            comparison.othersPoints.push_back(others);
            comparison.stealPoints.push_back(std::max(tool.stealPoints, ours.stealPoints));
            comparison.nicedPoints.push_back(std::max(tool.nicedPoints, ours.nicedPoints));
            if (others > bench::othersTolerance) {
                std::printf("%s pair %d not judged: other programs took %.0f points of its processors\n", engine.name,
                            run + 1, others);
                continue;
            }
            const auto warmOf = [](const std::vector<double>& seconds) {
                return median(std::vector<double>(seconds.begin() + 1, seconds.end()));
            };
            const double oursWarm = warmOf(ourShards->seconds), toolWarm = warmOf(toolShards->seconds);
            const double oursFresh = ourShards->seconds.front(), toolFresh = toolShards->seconds.front();
            comparison.oursWarm.push_back(oursWarm);
            comparison.toolWarm.push_back(toolWarm);
            comparison.oursFresh.push_back(oursFresh);
            comparison.toolFresh.push_back(toolFresh);
            comparison.oursStartup.push_back(ourShards->startup);
            comparison.toolStartup.push_back(toolShards->startup);
            // A tool time that is not above zero measured nothing: its ratio counts as missed.
            comparison.warmRatio.push_back(toolWarm > 0 ? oursWarm / toolWarm : 1e9);
            comparison.freshRatio.push_back(toolFresh > 0 ? oursFresh / toolFresh : 1e9);
            comparison.wholeFreshRatio.push_back((ourShards->startup + oursFresh) / (toolShards->startup + toolFresh));
            comparison.processRatio.push_back(ours.wallSeconds / tool.wallSeconds);
            comparison.toolPeak.push_back(tool.peakMiB);
            comparison.oursPeak.push_back(ours.peakMiB);
            comparison.oursDecode.push_back((*ourTimes)[u"decode"_s].toDouble());
            comparison.oursDecodeWork.push_back((*ourTimes)[u"decodeWork"_s].toDouble());
            comparison.oursInference.push_back((*ourTimes)[u"inference"_s].toDouble());
            comparison.oursCreation.push_back((*ourTimes)[u"creation"_s].toDouble());
            comparison.oursFreshDecode.push_back((*ourTimes)[u"freshDecode"_s].toDouble());
            comparison.oursFreshInference.push_back((*ourTimes)[u"freshInference"_s].toDouble());
        }
        const int engineStatus = report(engine.name, warmShards, engine.ownRuns, comparison);
        status = status == 1 || engineStatus == 1 ? 1 : std::max(status, engineStatus);
    }
    std::printf("\ngoal: warm ratio at most %.2f, fresh ratio at most %.2f, the same transcripts: %s\n", goalWarmRatio,
                goalFreshRatio,
                status == 0   ? "met"
                : status == 1 ? "MISSED"
                              : "not judged (other programs' work on its processors)");
    return status;
}
