// Transcribes one clip with one model through our handlers and through the command-line tools of the
// same libraries (whisper-cli, parakeet-cli), with the same decoding parameters, and compares time, peak
// memory and the transcripts. Like with like: each side is a process of its own that transcribes the
// same clip 1 + warm times (our handler handles it again and again; the tool is given the clip as that
// many files), so process time and peak memory cover the same work. The tool and our side take turns
// (tool, ours, tool, ours ...), so a machine whose speed drifts slows both alike.
//
//   bench_engines_vs_cli [--whisper-model F] [--parakeet-model F] [--audio WAV] [--seconds 30]
//                        [--threads 4] [--runs 5] [--warm 5] [--only whisper|parakeet]
//
// Figures per engine (medians over the runs):
//   warm    per shard once the model is loaded and has served a shard, what decides a worker's speed:
//           our mean handle() after the first (decode and inference) against what each extra file costs
//           the tool (its process time for 1 + warm files minus that for one, divided by warm);
//   first   a fresh process's first shard: our handler's creation + first handle() against the tool's
//           "total time" for one file (process start-up left out on both sides);
//   process the whole process of 1 + warm shards, start to exit;
//   peak    maximum resident memory of that process;
//   stages  our decode (FFmpeg, to 16 kHz mono) and inference, warm.
// Every shard's transcript must be the same on both sides (whitespace aside).
// Goal: a warm ratio (ours / tool) of at most 1.05 for each engine. Exits 1 when a ratio is above it,
// when the transcripts differ, or when a run fails.

#include "domain/ChipTier.h"
#include "engines/AudioPipeline.h"
#include "engines/InferenceSupport.h"
#include "engines/parakeet/ParakeetHandler.h"
#include "engines/whisper/WhisperHandler.h"
#include "workerapi/StrategySuggestion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
    QByteArray output; // stdout and stderr together
};

// Runs a program to its end with its output in a file; wait4 gives that process's own peak memory.
ProcessRun runProcess(const QStringList& arguments, const QString& outputFile)
{
    std::vector<QByteArray> storage;
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = QFile::encodeName(outputFile);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    ProcessRun run;
    const auto started = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        return run;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wallSeconds = secondsSince(started);
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile file(outputFile);
    if (file.open(QIODevice::ReadOnly))
        run.output = file.readAll();
    return run;
}

// One of the tool's own timing lines ("total", "load"), in seconds.
std::optional<double> toolSeconds(const QByteArray& output, const QString& what)
{
    const QRegularExpression line(uR"(print_timings:\s+%1 time =\s+([0-9.]+) ms)"_s.arg(what));
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(output));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble() / 1000.0;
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

// The child: creates one handler, handles the clip 1 + warm times, prints the times as one JSON line.
int runChild(const QString& engine, const QString& modelDirectory, const QString& clip, int threads, int warm)
{
    // The tools load ggml's backends before their clocks start; so do we.
    ensureGgmlReady();
    const auto started = Clock::now();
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
    const double createSeconds = secondsSince(started);

    std::vector<double> handles, decodes, inferences;
    QStringList texts;
    for (int run = 0; run <= warm; ++run) {
        const auto handleStarted = Clock::now();
        double decode = 0, inference = 0;
        StageObserver observer = [&](ModelHandlerStage stage, double seconds) -> QCoro::Task<void> {
            (stage == ModelHandlerStage::decode ? decode : inference) = seconds;
            co_return;
        };
        auto result = QCoro::waitFor(handler->handle(benchJob(clip, handler->identifier()), observer));
        handles.push_back(secondsSince(handleStarted));
        decodes.push_back(decode);
        inferences.push_back(inference);
        if (!result) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error().description()));
            return 1;
        }
        const TranscriptResult* transcript = result->output().asTranscript();
        texts.append(transcript ? normalisedText(transcript->text) : QString());
    }
    const auto warmOnly = [](const std::vector<double>& values) {
        return median(std::vector<double>(values.begin() + 1, values.end()));
    };
    const auto warmMean = [](const std::vector<double>& values) {
        double sum = 0;
        for (size_t i = 1; i < values.size(); ++i)
            sum += values[i];
        return sum / double(values.size() - 1);
    };
    texts.removeDuplicates();
    QJsonObject times{{u"create"_s, createSeconds},
                      {u"handle"_s, handles.front()},
                      {u"warm"_s, warm > 0 ? warmMean(handles) : handles.front()},
                      {u"texts"_s, QJsonArray::fromStringList(texts)},
                      {u"decode"_s, warm > 0 ? warmOnly(decodes) : decodes.front()},
                      {u"inference"_s, warm > 0 ? warmOnly(inferences) : inferences.front()}};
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

struct Comparison {
    std::vector<double> oursWarm, toolWarm, oursWork, toolWork, oursProcess, toolProcess, oursPeak, toolPeak,
        oursDecode, oursInference;
    bool transcriptsMatch = true;
};

constexpr double goalWarmRatio = 1.05;

// Prints the figures; true when the engine meets the goal.
bool report(const char* engine, const Comparison& c)
{
    // A tool time that is not above zero measured nothing: the goal counts as missed.
    const double warm = median(c.toolWarm) > 0 ? median(c.oursWarm) / median(c.toolWarm) : 1e9;
    std::printf("\n%s (%zu runs, medians)\n", engine, c.oursWork.size());
    std::printf("  warm     ours %8.3f s   tool %8.3f s   ratio %.3f  %s\n", median(c.oursWarm), median(c.toolWarm),
                warm, warm <= goalWarmRatio ? "(within 1.05)" : "(ABOVE 1.05)");
    std::printf("  first    ours %8.3f s   tool %8.3f s   ratio %.3f\n", median(c.oursWork), median(c.toolWork),
                median(c.oursWork) / median(c.toolWork));
    std::printf("  process  ours %8.3f s   tool %8.3f s   ratio %.3f\n", median(c.oursProcess), median(c.toolProcess),
                median(c.oursProcess) / median(c.toolProcess));
    std::printf("  peak     ours %8.1f MiB tool %8.1f MiB\n", median(c.oursPeak), median(c.toolPeak));
    std::printf("  ours by stage, warm: decode %.3f s, inference %.3f s\n", median(c.oursDecode),
                median(c.oursInference));
    std::printf("  transcripts %s\n", c.transcriptsMatch ? "the same on both sides" : "DIFFER");
    return warm <= goalWarmRatio && c.transcriptsMatch;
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
    QCommandLineOption threads(u"threads"_s, u"Threads for both sides"_s, u"n"_s, u"4"_s);
    QCommandLineOption runs(u"runs"_s, u"Runs per side"_s, u"n"_s, u"5"_s);
    QCommandLineOption warm(u"warm"_s, u"Warm shards per run of ours"_s, u"n"_s, u"5"_s);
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
    const int runCount = std::max(1, parser.value(runs).toInt());
    const int warmShards = std::max(1, parser.value(warm).toInt());
    const QString warmCount = QString::number(warmShards);
    // The clip under 1 + warm names, so the tool writes one transcript for each.
    QStringList inputs;
    for (int i = 0; i <= warmShards; ++i) {
        inputs.append(work.filePath(u"clip-%1.wav"_s.arg(i)));
        if (!QFile::link(clip, inputs.last())) {
            std::fprintf(stderr, "cannot link the clip\n");
            return 1;
        }
    }
    const auto withFiles = [](QStringList arguments, const QStringList& files) {
        for (const QString& file : files)
            arguments << u"-f"_s << file;
        return arguments;
    };
    std::printf("clip: %.1f s of %s, %s threads\n", double(decoded->size()) / 16000.0,
                qPrintable(QFileInfo(parser.value(audio)).fileName()), qPrintable(threadCount));

    struct Engine {
        const char* name;
        QStringList tool;
        QString folder;
    };
    // The tools with our handlers' decoding parameters: greedy (best of 5, temperature fallback),
    // English, no flash attention, token timestamps (which the full JSON output turns on).
    const std::vector<Engine> engines{
        {"whisper",
         {u"whisper-cli"_s, u"-m"_s, parser.value(whisperModel), u"-t"_s, threadCount, u"-bs"_s, u"1"_s, u"-bo"_s,
          u"5"_s, u"-l"_s, u"en"_s, u"-nfa"_s, u"-ojf"_s},
         whisperDir},
        {"parakeet",
         {u"parakeet-cli"_s, u"-m"_s, parser.value(parakeetModel), u"-t"_s, threadCount, u"-otxt"_s},
         parakeetDir},
    };

    bool met = true;
    for (const Engine& engine : engines) {
        if (parser.isSet(only) && parser.value(only) != QString::fromLatin1(engine.name))
            continue;
        const QString engineName = QString::fromLatin1(engine.name);
        Comparison comparison;
        for (int run = 0; run < runCount; ++run) {
            const ProcessRun toolOne = runProcess(withFiles(engine.tool, inputs.mid(0, 1)), work.filePath(u"tool.log"_s));
            const ProcessRun tool = runProcess(withFiles(engine.tool, inputs), work.filePath(u"tool.log"_s));
            const ProcessRun ours = runProcess(
                {self, u"--child"_s, engineName, engine.folder, clip, threadCount, warmCount},
                work.filePath(u"ours.log"_s));
            const std::optional<double> toolFirst = toolSeconds(toolOne.output, u"total"_s);
            const std::optional<QJsonObject> ourTimes = childTimes(ours.output);
            if (!toolOne.ok || !tool.ok || !ours.ok || !toolFirst || !ourTimes) {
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
            comparison.toolWork.push_back(*toolFirst);
            // The tools' own totals are not kept alike across files (parakeet-cli's covers the last file):
            // what the extra files cost the whole process, per file.
            comparison.toolWarm.push_back((tool.wallSeconds - toolOne.wallSeconds) / warmShards);
            comparison.oursWarm.push_back((*ourTimes)[u"warm"_s].toDouble());
            comparison.oursWork.push_back((*ourTimes)[u"create"_s].toDouble() + (*ourTimes)[u"handle"_s].toDouble());
            comparison.toolProcess.push_back(tool.wallSeconds);
            comparison.oursProcess.push_back(ours.wallSeconds);
            comparison.toolPeak.push_back(tool.peakMiB);
            comparison.oursDecode.push_back((*ourTimes)[u"decode"_s].toDouble());
            comparison.oursInference.push_back((*ourTimes)[u"inference"_s].toDouble());
            comparison.oursPeak.push_back(ours.peakMiB);
        }
        met = report(engine.name, comparison) && met;
    }
    std::printf("\ngoal: warm ratio at most %.2f and the same transcripts: %s\n", goalWarmRatio, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
