// Decoding speed and memory of the audio pipeline against the ffmpeg tool.
//
// Makes a 10-minute 48 kHz stereo compressed file (MP3 by default; pass "aac", "opus" or "mp3"),
// decodes it to 16 kHz mono float with the pipeline and with `ffmpeg -ac 1 -ar 16000 -f f32le`, the two
// taking turns run by run, and prints the medians, their ratio (target: at most 0.8) and peak memory.
// The tool's side is its own "-benchmark" real time, which leaves out the process start-up and the
// set-up before decoding, as our side has none.
//
// Then a deep window: the last minute of a two-hour 320 kb/s MP3 (one encoded minute, copied), against
// `ffmpeg -ss` on the same file, judged against the same target. Reaching the window is most of the work
// there, and the tool does it while it opens its input, before its "-benchmark" clock starts; so its side
// is the whole process's real time less the process's start-up (the median of `ffmpeg -version`), and
// ours is the whole decode, opening included. Both sides run on one processor, the first this process
// may use: the tool runs its demuxer, decoder, filter and writer on threads of their own even with
// "-threads 1", and left free it spreads them over idle processors (or over busy ones, each thread
// taking its own share beside other work) where the pipeline has one thread. Exits 1 when the ratio is
// above the target on either row.
//
// Last, the last minute of a 24-hour 48 kHz AAC recording in M4A (one minute copied 1,440 times; its sample
// table some 16 MB, FFmpeg's index of it some 100 MB), against `ffmpeg -ss` on the same file: judged by
// memory, the peak of the decode process of the pipeline's window (this program run again) at or under the
// tool's peak; the times are printed beside.
//
// Then the middle minute of a day of chained Ogg Opus (24 one-hour links at 16 kb/s): the decode process's
// processor time at most a quarter of its limit.
//
// Last of all, windows at 12 h and in the last minute of a day of Vorbis minutes joined into one stream through
// Matroska: at most twice the time of `ffmpeg -ss` on the same file.

#include "BenchProcessors.h"

#include "domain/ClaimedJob.h"
#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/AudioPipeline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int runs = 7;
constexpr double targetRatio = 0.8;
constexpr int durationSeconds = 600;

long peakRssKiB(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the ffmpeg tool; with seconds and peakKiB, reads its own "-benchmark" line: the real time of the
// decoding itself (no process start-up) and its peak memory.
bool ffmpeg(const QStringList& arguments, double* seconds = nullptr, long* peakKiB = nullptr)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    const bool measure = seconds || peakKiB;
    QStringList common{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                       QStringLiteral("-y"), QStringLiteral("-loglevel")};
    common << (measure ? QStringLiteral("info") : QStringLiteral("error"));
    if (measure)
        common << QStringLiteral("-benchmark");
    process.start(QStringLiteral("ffmpeg"), common + arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAllStandardError().constData());
        return false;
    }
    const QByteArray log = process.readAllStandardError();
    if (seconds) {
        const qsizetype at = log.indexOf("rtime=");
        if (at < 0) {
            std::fprintf(stderr, "ffmpeg printed no benchmark line\n");
            return false;
        }
        *seconds = log.mid(at + 6).split('s').front().toDouble();
    }
    if (peakKiB) {
        const qsizetype at = log.indexOf("maxrss=");
        *peakKiB = at < 0 ? 0 : log.mid(at + 7).split('K').front().toLong();
    }
    return true;
}

} // namespace

// The decode process's own peak (KiB) and processor time: what a decode costs, not this program's memory.
struct ProcessCost {
    long peakKiB = 0;
    double processorSeconds = 0;
    qint64 processorLimit = 0;
};

mirvo::engines::DecodedAudio decodeMeasured(const QString& file, const std::optional<mirvo::AudioWindow>& window,
                                            ProcessCost* cost)
{
    mirvo::engines::DecodeUsage usage;
    auto decoded = mirvo::engines::decodeInOwnProcess(file, window, {}, &usage);
    cost->peakKiB = std::max(cost->peakKiB, long(usage.peakBytes / 1024));
    cost->processorSeconds = std::max(cost->processorSeconds, usage.processorSeconds);
    cost->processorLimit = usage.limits.processorSeconds;
    return decoded;
}

// The child's side of the day-long row: decodes one minute from start and prints the decode process's peak
// memory (KiB), the time (s) and the samples.
int decodeOneWindow(const QString& file, double start)
{
    QElapsedTimer timer;
    timer.start();
    ProcessCost cost;
    const auto decoded = decodeMeasured(file, mirvo::AudioWindow::make(start, start + 60), &cost);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!decoded) {
        std::fprintf(stderr, "%s\n", qPrintable(decoded.error().description()));
        return 2;
    }
    std::printf("%ld %.3f %zu\n", cost.peakKiB, seconds, decoded->size());
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("computer.mirvo.*.debug=false"));
    if (argc == 4 && QByteArray(argv[1]) == "--window")
        return decodeOneWindow(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toDouble());
    const QString codec = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("mp3");
    QStringList encode;
    QString extension;
    if (codec == u"aac") {
        encode = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("160k")};
        extension = QStringLiteral("m4a");
    } else if (codec == u"opus") {
        encode = {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"), QStringLiteral("96k")};
        extension = QStringLiteral("opus");
    } else {
        encode = {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("160k")};
        extension = QStringLiteral("mp3");
    }

    const int processor = mirvo::bench::bindToOneProcessor();
    if (processor < 0) {
        std::perror("cannot bind to one processor");
        return 2;
    }

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("long-48k-stereo.") + extension);
    // Two tones with a slow warble and a little noise, so the encoder has real work to do.
    const QString source = QStringLiteral(
        "aevalsrc=0.4*sin(2*PI*(220+20*sin(0.3*t))*t)+0.05*(random(0)-0.5)|0.4*sin(2*PI*330*t)+0.05*(random(1)-0.5)"
        ":s=48000:d=%1").arg(durationSeconds);
    std::printf("making %d s of 48 kHz stereo %s ...\n", durationSeconds, qPrintable(codec));
    if (!ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source} + encode
                + QStringList{file}))
        return 2;

    const long baselineKiB = peakRssKiB(RUSAGE_SELF);

    // A 30 s window from the middle first, while the peak still shows what a window costs.
    QElapsedTimer timer;
    timer.start();
    const auto window = mirvo::AudioWindow::make(300.0, 330.0);
    ProcessCost windowCost, wholeCost;
    auto windowed = decodeMeasured(file, window, &windowCost);
    const double windowSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (!windowed) {
        std::fprintf(stderr, "%s\n", qPrintable(windowed.error().description()));
        return 2;
    }
    const long windowPeakKiB = peakRssKiB(RUSAGE_SELF);
    windowed = {};

    // One decoding thread on each side, as the pipeline decodes.
    const QStringList toFloat{QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-i"), file,
                              QStringLiteral("-filter_threads"), QStringLiteral("1"), QStringLiteral("-ac"),
                              QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-f"),
                              QStringLiteral("f32le"), QStringLiteral("-")};
    // Turn by turn, so that a machine whose speed drifts slows both sides alike.
    std::vector<double> oursRuns, toolRuns;
    size_t samples = 0;
    long ffmpegPeakKiB = 0;
    for (int i = 0; i < runs; ++i) {
        double seconds = 0;
        long peak = 0;
        if (!ffmpeg(toFloat, &seconds, &peak))
            return 2;
        toolRuns.push_back(seconds);
        ffmpegPeakKiB = std::max(ffmpegPeakKiB, peak);
        timer.restart();
        auto decoded = decodeMeasured(file, std::nullopt, &wholeCost);
        oursRuns.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (!decoded) {
            std::fprintf(stderr, "%s\n", qPrintable(decoded.error().description()));
            return 2;
        }
        samples = decoded->size();
    }
    const long wholePeakKiB = peakRssKiB(RUSAGE_SELF);
    const double ours = median(oursRuns);
    const double reference = median(toolRuns);
    const auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::pair{v.front(), v.back()};
    };

    const double ratio = ours / reference;
    std::printf("file: %s, %d s, 48 kHz stereo; both sides on processor %d\n", qPrintable(codec), durationSeconds,
                processor);
    std::printf("pipeline, whole file: median %.3f s of %d (%.3f … %.3f), %zu samples at 16 kHz mono\n", ours, runs,
                spread(oursRuns).first, spread(oursRuns).second, samples);
    std::printf("ffmpeg -ac 1 -ar 16000 -f f32le: median %.3f s of %d (%.3f … %.3f), its own real time without "
                "process start-up\n",
                reference, runs, spread(toolRuns).first, spread(toolRuns).second);
    std::printf("ratio: %.2f (target <= %.1f) %s\n", ratio, targetRatio, ratio <= targetRatio ? "ok" : "ABOVE TARGET");
    std::printf("peak memory of the decode process: %.1f MiB for a 30 s window (%.3f s), %.1f MiB for the whole file; "
                "ffmpeg process %.1f MiB\n",
                windowCost.peakKiB / 1024.0, windowSeconds, wholeCost.peakKiB / 1024.0, ffmpegPeakKiB / 1024.0);
    std::printf("this program, which holds the samples: baseline %.1f MiB; +%.1f MiB after the window; +%.1f MiB after "
                "the whole file (its samples alone: %.1f MiB)\n",
                baselineKiB / 1024.0, (windowPeakKiB - baselineKiB) / 1024.0, (wholePeakKiB - baselineKiB) / 1024.0,
                double(samples) * sizeof(float) / 1048576.0);

    // The deep window.
    const QString deep = dir.filePath(QStringLiteral("two-hours-320k.mp3"));
    const QString minute = dir.filePath(QStringLiteral("minute-320k.mp3"));
    std::printf("making two hours of 48 kHz stereo MP3 at 320 kb/s ...\n");
    if (!ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            source.section(u':', 0, -2) + QStringLiteral(":d=60"), QStringLiteral("-c:a"),
                            QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("320k"), minute})
        || !ffmpeg({QStringLiteral("-stream_loop"), QStringLiteral("119"), QStringLiteral("-i"), minute,
                    QStringLiteral("-c"), QStringLiteral("copy"), deep}))
        return 2;
    const double lastStart = 7200 - 61;
    const auto lastMinute = mirvo::AudioWindow::make(lastStart, lastStart + 60);
    const QStringList seekAndDecode{QStringLiteral("-ss"), QString::number(lastStart), QStringLiteral("-t"),
                                    QStringLiteral("60"), QStringLiteral("-threads"), QStringLiteral("1"),
                                    QStringLiteral("-i"), deep, QStringLiteral("-filter_threads"), QStringLiteral("1"),
                                    QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                                    QStringLiteral("16000"), QStringLiteral("-f"), QStringLiteral("f32le"),
                                    QStringLiteral("-")};
    std::vector<double> startupRuns, deepToolRuns, deepOurRuns;
    size_t deepSamples = 0;
    for (int i = 0; i < runs; ++i) {
        timer.restart();
        if (!ffmpeg({QStringLiteral("-version")}))
            return 2;
        startupRuns.push_back(double(timer.nsecsElapsed()) / 1e9);
        timer.restart();
        if (!ffmpeg(seekAndDecode))
            return 2;
        deepToolRuns.push_back(double(timer.nsecsElapsed()) / 1e9);
        timer.restart();
        auto decoded = mirvo::engines::AudioPipeline::decodeSync(deep, lastMinute);
        deepOurRuns.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (!decoded) {
            std::fprintf(stderr, "%s\n", qPrintable(decoded.error().description()));
            return 2;
        }
        deepSamples = decoded->size();
    }
    const double startup = median(startupRuns);
    const double deepTool = median(deepToolRuns) - startup;
    const double deepOurs = median(deepOurRuns);
    const double deepRatio = deepOurs / deepTool;
    std::printf("pipeline, last minute of two hours (%zu samples): median %.3f s of %d (%.3f … %.3f)\n", deepSamples,
                deepOurs, runs, spread(deepOurRuns).first, spread(deepOurRuns).second);
    std::printf("ffmpeg -ss %.0f -t 60: median %.3f s of %d less its start-up %.3f s\n", lastStart, deepTool, runs,
                startup);
    std::printf("deep window ratio: %.2f (target <= %.1f) %s\n", deepRatio, targetRatio,
                deepRatio <= targetRatio ? "ok" : "ABOVE TARGET");

    // The last minute of a day.
    const QString day = dir.filePath(QStringLiteral("day.m4a"));
    const QString dayMinute = dir.filePath(QStringLiteral("minute.aac"));
    std::printf("making 24 hours of 48 kHz mono AAC in M4A ...\n");
    timer.restart();
    if (!ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            source.section(u':', 0, -2) + QStringLiteral(":d=60"), QStringLiteral("-ac"),
                            QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                            QStringLiteral("24k"), QStringLiteral("-f"), QStringLiteral("adts"), dayMinute})
        || !ffmpeg({QStringLiteral("-stream_loop"), QStringLiteral("1439"), QStringLiteral("-i"), dayMinute,
                    QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("ipod"), day}))
        return 2;
    std::printf("made in %.1f s, %.0f MB\n", double(timer.nsecsElapsed()) / 1e9, double(QFileInfo(day).size()) / 1e6);
    // Every copy is a little over a minute long: this minute is inside the last one.
    const double dayStart = 24 * 3600 - 61;
    QStringList daySeek = seekAndDecode;
    daySeek[1] = QString::number(dayStart);
    daySeek[daySeek.indexOf(deep)] = day;
    std::vector<double> dayToolRuns, dayOurRuns;
    long dayToolPeakKiB = 0, dayOurPeakKiB = 0;
    size_t daySamples = 0;
    for (int i = 0; i < 3; ++i) {
        long peak = 0;
        double benchmarkSeconds = 0;
        timer.restart();
        if (!ffmpeg(daySeek, &benchmarkSeconds, &peak))
            return 2;
        dayToolRuns.push_back(double(timer.nsecsElapsed()) / 1e9 - startup);
        dayToolPeakKiB = std::max(dayToolPeakKiB, peak);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--window"), day, QString::number(dayStart)});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            std::fprintf(stderr, "the pipeline's window failed: %s\n", child.readAllStandardError().constData());
            return 2;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().simplified().split(' ');
        if (fields.size() != 3)
            return 2;
        dayOurPeakKiB = std::max(dayOurPeakKiB, fields[0].toLong());
        dayOurRuns.push_back(fields[1].toDouble());
        daySamples = size_t(fields[2].toULongLong());
    }
    const bool dayMemoryOk = dayOurPeakKiB <= dayToolPeakKiB;
    std::printf("pipeline, last minute of a day in M4A (%zu samples): median %.3f s of 3, peak %.1f MiB\n", daySamples,
                median(dayOurRuns), dayOurPeakKiB / 1024.0);
    std::printf("ffmpeg -ss %.0f -t 60: median %.3f s of 3 less its start-up, peak %.1f MiB\n", dayStart,
                median(dayToolRuns), dayToolPeakKiB / 1024.0);
    std::printf("day-long window memory: %.1f MiB against the tool's %.1f MiB (target: at most the tool's) %s\n",
                dayOurPeakKiB / 1024.0, dayToolPeakKiB / 1024.0, dayMemoryOk ? "ok" : "ABOVE TARGET");

    // The middle minute of a day of chained Opus: 24 one-hour links of 16 kb/s, each with its own serial, joined
    // end to end as stream recorders write them. Judged by the decode process's processor time: at most a
    // quarter of its limit, room for a processor four times slower.
    const QString hour = dir.filePath(QStringLiteral("hour.opus"));
    const QString chained = dir.filePath(QStringLiteral("day-chained.opus"));
    std::printf("making 24 chained links of an hour of 16 kb/s Opus ...\n");
    timer.restart();
    if (!ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            source.section(u':', 0, -2) + QStringLiteral(":d=3600"), QStringLiteral("-ac"),
                            QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("libopus"),
                            QStringLiteral("-b:a"), QStringLiteral("16k"), QStringLiteral("-f"), QStringLiteral("ogg"),
                            hour}))
        return 2;
    QFile joined(chained);
    if (!joined.open(QIODevice::WriteOnly))
        return 2;
    for (int link = 0; link < 24; ++link) {
        const QString linkFile = dir.filePath(QStringLiteral("link.opus"));
        if (!ffmpeg({QStringLiteral("-i"), hour, QStringLiteral("-c"), QStringLiteral("copy"),
                     QStringLiteral("-serial_offset"), QString::number(1000 * (link + 1)), QStringLiteral("-f"),
                     QStringLiteral("ogg"), linkFile}))
            return 2;
        QFile part(linkFile);
        if (!part.open(QIODevice::ReadOnly) || joined.write(part.readAll()) != part.size())
            return 2;
    }
    joined.close();
    std::printf("made in %.1f s, %.0f MB\n", double(timer.nsecsElapsed()) / 1e9,
                double(QFileInfo(chained).size()) / 1e6);
    mirvo::engines::DecodeUsage chainedUse;
    timer.restart();
    const auto middle =
        mirvo::engines::decodeInOwnProcess(chained, mirvo::AudioWindow::make(43200, 43260), {}, &chainedUse);
    const double chainedSeconds = double(timer.nsecsElapsed()) / 1e9;
    const bool chainedOk = middle && middle->size() == 60 * 16000
                           && chainedUse.processorSeconds <= double(chainedUse.limits.processorSeconds) / 4;
    std::printf("pipeline, middle minute of a day of chained Opus: %s, %.3f s, %.2f s of processor time of %lld s "
                "allowed, peak %.1f MiB (target: at most a quarter of the processor time) %s\n",
                middle ? qPrintable(QStringLiteral("%1 samples").arg(middle->size()))
                       : qPrintable(middle.error().description()),
                chainedSeconds, chainedUse.processorSeconds, qlonglong(chainedUse.limits.processorSeconds),
                double(chainedUse.peakBytes) / 1048576.0, chainedOk ? "ok" : "ABOVE TARGET");

    // A day of Vorbis minutes joined into one stream: four one-minute encodes of their own tones listed 0, 1, 2, 3, 0,
    // ... for the concat demuxer into Matroska, then copied into Ogg, each minute's samples running some 23 ms past its
    // granules. Windows at 12 h and in the last minute, sought by their granules: the pipeline's whole decode (the
    // decode process, opening included) at most twice `ffmpeg -ss`'s process less its start-up. Neither side counts
    // a start-up: the decode process comes from the launcher Mirvo starts once, warm here after the rows above, as
    // every window's does in Mirvo (a fresh process's first decode, as mirvo-decode-probe's, also pays for its start).
    std::printf("making a day of Vorbis minutes joined through Matroska ...\n");
    timer.restart();
    QByteArray list;
    for (int i = 0; i < 4; ++i) {
        const QString part = dir.filePath(QStringLiteral("tone-minute%1.ogg").arg(i));
        if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=60").arg(300 + 150 * i),
                     QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("1"),
                     QStringLiteral("-f"), QStringLiteral("ogg"), part}))
            return 2;
    }
    for (int i = 0; i < 1440; ++i)
        list += "file '" + QFile::encodeName(dir.filePath(QStringLiteral("tone-minute%1.ogg").arg(i % 4))) + "'\n";
    const QString listFile = dir.filePath(QStringLiteral("minutes.txt"));
    const QString joinedMka = dir.filePath(QStringLiteral("minutes.mka"));
    const QString joinedDay = dir.filePath(QStringLiteral("minutes.ogg"));
    QFile listOut(listFile);
    if (!listOut.open(QIODevice::WriteOnly) || listOut.write(list) != list.size())
        return 2;
    listOut.close();
    if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
                 QStringLiteral("-i"), listFile, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                 QStringLiteral("matroska"), joinedMka})
        || !ffmpeg({QStringLiteral("-i"), joinedMka, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                    QStringLiteral("ogg"), joinedDay}))
        return 2;
    QFile::remove(joinedMka);
    std::printf("made in %.1f s, %.0f MB\n", double(timer.nsecsElapsed()) / 1e9,
                double(QFileInfo(joinedDay).size()) / 1e6);
    constexpr double joinedTarget = 2.0;
    bool joinedOk = true;
    for (const double start : {43200.0, 86340.0}) {
        QStringList seek = seekAndDecode;
        seek[1] = QString::number(start);
        seek[seek.indexOf(deep)] = joinedDay;
        std::vector<double> toolRuns, ourRuns;
        for (int i = 0; i < runs; ++i) {
            timer.restart();
            if (!ffmpeg(seek))
                return 2;
            toolRuns.push_back(double(timer.nsecsElapsed()) / 1e9 - startup);
            timer.restart();
            ProcessCost cost;
            const auto decoded = decodeMeasured(joinedDay, mirvo::AudioWindow::make(start, start + 60), &cost);
            ourRuns.push_back(double(timer.nsecsElapsed()) / 1e9);
            if (!decoded || decoded->size() != 60 * 16000) {
                std::fprintf(stderr, "the window at %.0f s: %s\n", start,
                             decoded ? "not a minute" : qPrintable(decoded.error().description()));
                return 2;
            }
        }
        const double windowRatio = median(ourRuns) / median(toolRuns);
        joinedOk = joinedOk && windowRatio <= joinedTarget;
        std::printf("joined minutes, window at %.0f s: pipeline median %.3f s of %d (%.3f … %.3f), ffmpeg -ss median "
                    "%.3f s (%.3f … %.3f) less its start-up %.3f s; ratio %.2f (target <= %.1f) %s\n",
                    start, median(ourRuns), runs, spread(ourRuns).first, spread(ourRuns).second, median(toolRuns),
                    spread(toolRuns).first, spread(toolRuns).second, startup, windowRatio, joinedTarget,
                    windowRatio <= joinedTarget ? "ok" : "ABOVE TARGET");
    }
    return ratio <= targetRatio && deepRatio <= targetRatio && dayMemoryOk && chainedOk && joinedOk ? 0 : 1;
}
