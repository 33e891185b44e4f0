// What a file that yields no audio costs the audio pipeline: time and peak memory for garbage of 64 MiB
// and 1 GiB (zeros, random bytes, and a second of MP3 audio followed by either), each named as an MP3.
//
// Each file is decoded in a child process of this program that has first decoded a second of real audio,
// so that its libraries and tables are in place; its baseline is its resident memory then, and its peak is
// the kernel's high-water mark from there (reset through /proc/self/clear_refs). Goal, for every file:
// under 2 s and under 100 MB above the baseline. Exits 1 when a file misses it. The files are made in a
// folder beside this program (zeros as sparse files), not in /tmp, which is often memory.
//   bench_audio_garbage            all of them
//   bench_audio_garbage --one FILE WARM   (the child: prints "<seconds> <baseline KiB> <peak KiB> <outcome>")

#include "engines/AudioPipeline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

constexpr double goalSeconds = 2.0;
constexpr double goalMegabytes = 100.0; // 10^6 bytes
constexpr qint64 mib = qint64(1) << 20;

// A field of /proc/self/status, in KiB; -1 when absent.
long statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').front().toLong();
    }
    return -1;
}

int runOne(const QString& file, const QString& warm)
{
    const auto warmed = mirvo::engines::AudioPipeline::decodeSync(warm, std::nullopt);
    if (!warmed) {
        std::fprintf(stderr, "warm-up: %s\n", qPrintable(warmed.error().description()));
        return 2;
    }
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
        std::fprintf(stderr, "cannot reset the peak through /proc/self/clear_refs\n");
        return 2;
    }
    clear.close();
    const long baseline = statusKiB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    const auto decoded = mirvo::engines::AudioPipeline::decodeSync(file, std::nullopt);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const long peak = statusKiB("VmHWM:");
    const QString outcome = decoded ? QStringLiteral("decoded %1 samples").arg(decoded->size())
                                    : QStringLiteral("%1 (%2)").arg(decoded.error().code(), decoded.error().description());
    std::printf("%.6f %ld %ld %s\n", seconds, baseline, peak, qPrintable(outcome));
    return 0;
}

bool ffmpeg(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                        QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                        QStringLiteral("-y")}
                                                + arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// head (a file's contents, possibly none) followed by size bytes of zeros (sparse) or random bytes.
bool makeGarbage(const QString& path, const QByteArray& head, qint64 size, bool random)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(head) != head.size())
        return false;
    if (!random)
        return out.resize(head.size() + size);
    QByteArray block(int(mib), Qt::Uninitialized);
    quint64 state = 0x9e3779b97f4a7c15ULL;
    for (qint64 written = 0; written < size; written += block.size()) {
        for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + i, &state, 8);
        }
        if (out.write(block) != block.size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("computer.mirvo.*.debug=false"));
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == u"--one")
        return runOne(args[2], args[3]);

    QTemporaryDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/garbage-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder beside this program\n");
        return 2;
    }
    const QString warm = dir.filePath(QStringLiteral("warm.mp3"));
    if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=440:sample_rate=44100:duration=1"), QStringLiteral("-c:a"),
                 QStringLiteral("libmp3lame"), warm}))
        return 2;
    QFile warmFile(warm);
    if (!warmFile.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray mp3Second = warmFile.readAll();

    struct Case {
        const char* name;
        bool audioFirst;
        qint64 size;
        bool random;
    };
    const Case cases[] = {
        {"zeros, 64 MiB", false, 64 * mib, false},
        {"zeros, 1 GiB", false, 1024 * mib, false},
        {"random bytes, 64 MiB", false, 64 * mib, true},
        {"random bytes, 1 GiB", false, 1024 * mib, true},
        {"1 s of MP3, then zeros, 64 MiB", true, 64 * mib, false},
        {"1 s of MP3, then zeros, 1 GiB", true, 1024 * mib, false},
        {"1 s of MP3, then random bytes, 64 MiB", true, 64 * mib, true},
        {"1 s of MP3, then random bytes, 1 GiB", true, 1024 * mib, true},
    };
    std::printf("goal for each file: under %.1f s and under %.0f MB above the decoder's baseline\n", goalSeconds,
                goalMegabytes);
    bool met = true;
    for (const Case& c : cases) {
        const QString file = dir.filePath(QStringLiteral("garbage.mp3"));
        if (!makeGarbage(file, c.audioFirst ? mp3Second : QByteArray(), c.size, c.random)) {
            std::fprintf(stderr, "cannot write %s\n", c.name);
            return 2;
        }
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--one"), file, warm});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "%s: the decoding process failed: %s\n", c.name, child.readAllStandardError().constData());
            return 2;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() < 4)
            return 2;
        const double seconds = fields[0].toDouble();
        const double baselineMB = fields[1].toDouble() * 1024 / 1e6;
        const double aboveMB = (fields[2].toDouble() - fields[1].toDouble()) * 1024 / 1e6;
        const bool ok = seconds < goalSeconds && aboveMB < goalMegabytes;
        met = met && ok;
        std::printf("%-40s %7.3f s  +%6.1f MB (baseline %.1f MB)  %s\n   %s\n", c.name, seconds, aboveMB, baselineMB,
                    ok ? "ok" : "MISSED", fields.mid(3).join(' ').constData());
        std::fflush(stdout);
        QFile::remove(file);
    }
    std::printf(met ? "every file within the goal\n" : "some file missed the goal\n");
    return met ? 0 : 1;
}
