// What a file costs the audio pipeline beyond the audio it carries: time and peak memory for garbage of
// 64 MiB and 1 GiB (zeros, random bytes, and a second of MP3 audio followed by either), each named as an
// MP3, and for small files whose headers claim far more than they hold (an MP4 sample table of tens of
// millions of samples, an MP3 behind a tag of compressed pictures, an MP4 of 24 such tracks, ID3 chunks of
// packed pictures in WAV and AIFF, tens of thousands of comments or tag items, millions of empty chunks; four
// hours of FLAC silence decoded whole).
//
// Each file is decoded in a child process of this program that has first decoded a second of real audio,
// so that its libraries and tables are in place; its baseline is its resident memory then, and its peak is
// the kernel's high-water mark from there (reset through /proc/self/clear_refs), plus what the file's decode
// process took above that of the second of real audio. Goals: garbage under
// 0.5 s and under 40 MB above the baseline; the claims under 2 s and under 100 MB; the four hours of
// silence, real audio that costs what four hours warrant, within 1.1 times its decoded samples and at
// most 0.8 times the time `ffmpeg` takes to decode it to the same samples and hand them to memory (this
// program's, through a pipe: the 922 MB a claim without a window holds, so that both sides pay for
// that memory alike, as they do when it is short), both on the first processor this program may use.
// Exits 1 when a file misses its goal. The files are
// made in a folder beside this program (zeros as sparse files), not in /tmp, which is often memory.
//   bench_audio_garbage            all of them
//   bench_audio_garbage --one FILE WARM   (the child: prints "<seconds> <baseline KiB> <peak KiB> <outcome>")

#include "AudioFixtures.h"
#include "BenchProcessors.h"
#include "BenchSpawn.h"

#include "engines/audio/AudioPipeline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr double garbageSeconds = 0.5;
constexpr double garbageMegabytes = 40.0; // 10^6 bytes
constexpr double claimSeconds = 2.0;
constexpr double claimMegabytes = 100.0;
constexpr double silenceTimesSamples = 1.1;
constexpr double silenceTimesTool = 0.8;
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

// The largest resident memory of this program's decode processes so far, KiB.
long decodeProcessPeakKiB()
{
    rusage usage{};
    return ::getrusage(RUSAGE_CHILDREN, &usage) == 0 ? usage.ru_maxrss : -1;
}

int runOne(const QString& file, const QString& warm)
{
    const auto warmed = mirvo::engines::AudioPipeline::decodeSync(warm, std::nullopt);
    // The decode process's own baseline: what it takes for a second of real audio.
    const long processBaseline = decodeProcessPeakKiB();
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
    // Both sides hold memory at once: this program what it was sent, the decode process what it has not sent.
    const long peak = statusKiB("VmHWM:") + std::max(0L, decodeProcessPeakKiB() - processBaseline);
    const QString outcome = decoded ? QStringLiteral("decoded %1 samples").arg(decoded->size())
                                    : QStringLiteral("%1 (%2)").arg(decoded.error().code(), decoded.error().description());
    std::printf("%.6f %ld %ld %s\n", seconds, baseline, peak, qPrintable(outcome));
    return 0;
}

// Runs `ffmpeg` with `arguments`, its standard output read into memory as it writes it: the seconds
// from its start to its end and the bytes it wrote, which are kept until both are read; none when it
// failed. The buffer is taken at `expected` bytes (untouched, so pages are found as they are written),
// and grows past it.
std::optional<std::pair<double, qint64>> ffmpegToMemory(const QStringList& arguments, qint64 expected)
{
    QStringList all{QStringLiteral("ffmpeg"), QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                    QStringLiteral("-loglevel"), QStringLiteral("error")};
    all += arguments;
    QElapsedTimer timer;
    timer.start();
    const auto started = mirvo::bench::spawnReading(all, false);
    if (!started) {
        std::fprintf(stderr, "cannot start ffmpeg\n");
        return std::nullopt;
    }
    const auto [pid, fd] = *started;
    size_t capacity = size_t(std::max<qint64>(expected, 1 << 20));
    std::unique_ptr<char[]> buffer(new char[capacity]);
    size_t held = 0;
    for (;;) {
        if (held == capacity) {
            std::unique_ptr<char[]> larger(new char[capacity * 2]);
            std::memcpy(larger.get(), buffer.get(), held);
            buffer = std::move(larger);
            capacity *= 2;
        }
        const ssize_t got = ::read(fd, buffer.get() + held, capacity - held);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        held += size_t(got);
    }
    ::close(fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return std::nullopt;
    }
    return std::pair{seconds, qint64(held)};
}

bool ffmpeg(const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                        QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                        QStringLiteral("-y")}
                                                + arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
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

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A second of AAC in MP4 whose sample table claims 40 million samples, in one chunk after another.
bool makeSampleTableClaim(const QString& path)
{
    if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=440:sample_rate=44100:duration=1"), QStringLiteral("-c:a"),
                 QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("mp4"), path}))
        return false;
    QByteArray bytes = readFile(path);
    if (!mirvo::test::claimSamples(bytes, bytes.indexOf("moov"), 40'000'000))
        return false;
    return writeFile(path, bytes);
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
    bool met = true;
    // Decodes file in a child, prints its row with its goal and judges it. With goalTimesSamples above 0
    // the memory goal is that many times the decoded samples' size instead of goalMegabytes.
    const auto judge = [&](const char* name, const QString& file, double goalSeconds, double goalMegabytes,
                           double goalTimesSamples) -> bool {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--one"), file, warm});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "%s: the decoding process failed: %s\n", name, child.readAllStandardError().constData());
            return false;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() < 5)
            return false;
        const double seconds = fields[0].toDouble();
        const double baselineMB = fields[1].toDouble() * 1024 / 1e6;
        const double aboveMB = (fields[2].toDouble() - fields[1].toDouble()) * 1024 / 1e6;
        const double samplesMB = fields[3] == "decoded" ? fields[4].toDouble() * sizeof(float) / 1e6 : 0;
        const double memoryGoal = goalTimesSamples > 0 ? goalTimesSamples * samplesMB : goalMegabytes;
        const bool ok = seconds < goalSeconds && aboveMB < memoryGoal;
        met = met && ok;
        const QString times = goalTimesSamples > 0 ? QStringLiteral(" (%1 x its samples; %2 x the tool's whole process)").arg(goalTimesSamples).arg(silenceTimesTool) : QString();
        std::printf("%-46s %7.3f s  +%7.1f MB (baseline %.1f MB)  goal < %.1f s, < %.0f MB%s: %s\n   %s\n", name,
                    seconds, aboveMB, baselineMB, goalSeconds, memoryGoal, qPrintable(times), ok ? "ok" : "MISSED",
                    fields.mid(3).join(' ').constData());
        std::fflush(stdout);
        return true;
    };
    for (const Case& c : cases) {
        const QString file = dir.filePath(QStringLiteral("garbage.mp3"));
        if (!makeGarbage(file, c.audioFirst ? mp3Second : QByteArray(), c.size, c.random)) {
            std::fprintf(stderr, "cannot write %s\n", c.name);
            return 2;
        }
        if (!judge(c.name, file, garbageSeconds, garbageMegabytes, 0))
            return 2;
        QFile::remove(file);
    }

    const QString table = dir.filePath(QStringLiteral("claims.m4a"));
    const QString pictures = dir.filePath(QStringLiteral("pictures.mp3"));
    const QString silence = dir.filePath(QStringLiteral("silence.flac"));
    if (!makeSampleTableClaim(table)
        || !writeFile(pictures, mirvo::test::id3CompressedPicturesTag(15, 40'000'000) + mp3Second)
        || !ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("anullsrc=r=16000:cl=mono:d=14400"), QStringLiteral("-c:a"), QStringLiteral("flac"),
                    silence})) {
        std::fprintf(stderr, "cannot make the header claims\n");
        return 2;
    }
    if (!judge("MP4 sample table claiming 40 million samples", table, claimSeconds, claimMegabytes, 0)
        || !judge("MP3 behind 600 MB of compressed pictures", pictures, claimSeconds, claimMegabytes, 0))
        return 2;
    // Small files whose tables, tags or chunks claim much, or many: metadata that no transcript needs.
    const struct {
        const char* name;
        QString shape;
    } small[] = {
        {"MP4 of 24 tracks of a million samples each", QStringLiteral("tracks")},
        {"WAV, an id3 chunk of 100 packed pictures", QStringLiteral("wav-pictures")},
        {"AIFF, an ID3 chunk of 100 packed pictures", QStringLiteral("aiff-pictures")},
        {"FLAC of 10,000 comments", QStringLiteral("comments")},
        {"WAV, a LIST/INFO chunk of 20,000 items", QStringLiteral("info")},
        {"WAV, 5,000,000 empty JUNK chunks", QStringLiteral("junk")},
        {"Opus of 30,000 comments", QStringLiteral("opus-comments")},
        {"M4A of 30,000 metadata items", QStringLiteral("m4a-items")},
        {"ADTS, an APE tag of 30,000 items", QStringLiteral("adts-ape")},
        {"MP4 of 10,000 edits replaying its track", QStringLiteral("mp4-edits")},
        {"Opus, a comment header of 7 MB", QStringLiteral("opus-cover")},
        {"Vorbis, a comment header of 7 MB", QStringLiteral("vorbis-cover")},
        {"WAV, a second fmt chunk", QStringLiteral("wav-second-fmt")},
        {"WAV, a fact chunk of 100 KB", QStringLiteral("wav-large-chunk")},
    };
    for (const auto& [name, shape] : small) {
        const QString file = dir.filePath(QStringLiteral("small-") + shape);
        QString errors;
        if (!mirvo::test::makeCostlySmallFile(shape, file, &errors)) {
            std::fprintf(stderr, "cannot make %s: %s\n", name, qPrintable(errors));
            return 2;
        }
        if (!judge(name, file, claimSeconds, claimMegabytes, 0))
            return 2;
    }

    // Four hours of audio take the time four hours warrant: judged against the tool on one processor
    // (ffmpeg runs threads of its own even with -threads 1; given two processors it would take both).
    if (const int cpu = mirvo::bench::bindToOneProcessor(); cpu >= 0)
        std::printf("four hours of silence: both on processor %d\n", cpu);
    constexpr qint64 silenceBytes = qint64(14400) * 16000 * qint64(sizeof(float));
    const auto tool = ffmpegToMemory({QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-i"), silence,
                                      QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                                      QStringLiteral("16000"), QStringLiteral("-f"), QStringLiteral("f32le"),
                                      QStringLiteral("pipe:1")},
                                     silenceBytes);
    if (!tool)
        return 2;
    const double toolSeconds = tool->first;
    std::printf("ffmpeg decoding it to 16 kHz mono float, held in memory here (%.1f MB): %.3f s\n",
                double(tool->second) / 1e6, toolSeconds);
    if (tool->second != silenceBytes) {
        std::fprintf(stderr, "ffmpeg gave %lld bytes of samples, not %lld\n", qlonglong(tool->second),
                     qlonglong(silenceBytes));
        return 2;
    }
    if (!judge("four hours of FLAC silence, no window", silence, silenceTimesTool * toolSeconds, 0, silenceTimesSamples))
        return 2;
    std::printf(met ? "every file within the goal\n" : "some file missed the goal\n");
    return met ? 0 : 1;
}
