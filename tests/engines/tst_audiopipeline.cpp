#include "AudioFixtures.h"

#include "domain/ClaimedJob.h"
#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/AudioPipeline.h"
#include "platform/EndedChildren.h"
#include "TestMain.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <csignal>
#include <numbers>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using mirvo::AudioWindow;
using mirvo::engines::AudioDecodeError;
using mirvo::engines::AudioPipeline;
using mirvo::test::WavSamples;

namespace MIRVO_TEST_UNIT {

// How long a test waits for a decode it watches from outside: long enough for any loaded machine, and a wait
// ends as soon as its condition holds.
constexpr int settleMs = 300'000;

// A slow ramp, 0 at the start to 1 after 10 s: a decoded sample names the time it came from.
float ramp(double t, int) { return float(t / 10.0); }

std::optional<AudioWindow> window(double start, double end)
{
    return AudioWindow::make(start, end);
}

// This process's children (in every thread's list) and theirs (the launcher's decode processes), with their names,
// zombies included; of: -1, this process's alone; a pid, that process's.
QList<std::pair<pid_t, QByteArray>> children(pid_t of = 0)
{
    QList<std::pair<pid_t, QByteArray>> found;
    const QDir tasks(of > 0 ? QStringLiteral("/proc/%1/task").arg(of) : QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks.filePath(task + QStringLiteral("/children")));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : list.readAll().split(' ')) {
            if (pid.trimmed().isEmpty())
                continue;
            QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid.trimmed())));
            if (comm.open(QIODevice::ReadOnly)) {
                const auto child = pid_t(pid.trimmed().toLongLong());
                found.append({child, comm.readAll().trimmed()});
                if (of == 0)
                    found.append(children(child));
            }
        }
    }
    return found;
}

// What ps aux shows of a process: its command line.
QByteArray commandLine(pid_t pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll().replace('\0', ' ').trimmed() : QByteArray();
}

bool isZombie(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
}

// The decode processes among them. The launcher lives on between decodes, and so does the process it made ahead for
// the next: each decode is a process of its own beside them.
QList<pid_t> decodeProcesses()
{
    QList<pid_t> pids;
    for (const auto& [launcher, launcherName] : children(-1)) {
        for (const auto& [pid, name] : children(launcher)) {
            // One just made has its launcher's name for a moment, before it names itself a standby.
            if (name == mirvo::engines::decoderProcess::decodeName)
                pids << pid;
        }
    }
    return pids;
}

// The decode launcher among them (it lives on between decodes).
QList<pid_t> decoderLaunchers()
{
    QList<pid_t> pids;
    for (const auto& [pid, name] : children(-1)) {
        if (name.startsWith("mirvo-audio-dec"))
            pids << pid;
    }
    return pids;
}

// The processes made ahead for the next decode among them, living.
QList<pid_t> standbys()
{
    QList<pid_t> pids;
    for (const auto& [pid, name] : children()) {
        if (name == mirvo::engines::decoderProcess::standbyName && !isZombie(pid))
            pids << pid;
    }
    return pids;
}

// Whether a process waits in pause(), as the test helper's stalled decode does.
bool paused(pid_t pid)
{
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid));
    return wchan.open(QIODevice::ReadOnly) && wchan.readAll().contains("pause");
}

// Whether a process has SIGINT ignored, as its status in /proc lists it.
bool ignoresSigint(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigIgn:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGINT - 1)) & 1;
    }
    return false;
}

// A test seam of the decode process set for one test.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value) : m_name(name)
    {
        if (!value.isEmpty())
            qputenv(name, value);
    }
    ~ScopedVariable() { qunsetenv(m_name); }

private:
    const char* m_name;
};

} // namespace

namespace MIRVO_TEST_UNIT {

class AudioPipelineTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_ramp48kStereo;   // 10 s, 16-bit WAV
    QString m_ramp48kFlac;     // the same, compressed
    QString m_tone48kAac;      // 10 s stereo AAC in MP4
    QString m_ramp8kMono;      // 10 s, 16-bit WAV

    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Long files, made once for the whole table that uses them: 20 minutes of 7 s of a chirp repeated (so a
    // window in the wrong place shows), encoded once and copied, which costs little beside decoding.
    struct LongFile {
        QString path;
        QString reference; // the file whose whole decode gives the same samples (the same audio packets)
    };
    QMap<QString, LongFile> m_long;
    QString m_referenceOf;         // whose whole decode m_reference holds
    std::vector<float> m_reference;

    bool makeLongFiles()
    {
        if (!m_long.isEmpty())
            return true;
        const QString folder = m_dir.filePath(QStringLiteral("long"));
        QDir().mkpath(folder);
        const auto file = [&](const char* name) { return folder + u'/' + QString::fromLatin1(name); };
        // 21 s of a rising chirp at rate, as 16-bit WAV.
        const auto chirp = [&](int rate) {
            const QString path = file("chirp-") + QString::number(rate) + QStringLiteral(".wav");
            if (!QFile::exists(path))
                mirvo::test::writeWav(path, rate, 1, WavSamples::Int16, mirvo::test::synthesize(rate, 1, 21.0, [](double t, int) {
                                          return float(0.5 * std::sin(2 * std::numbers::pi * (300 + 10 * t) * t));
                                      }));
            return path;
        };
        const QStringList loop{QStringLiteral("-stream_loop"), QStringLiteral("171"), QStringLiteral("-i")};
        const QStringList copy{QStringLiteral("-c"), QStringLiteral("copy")};
        struct Encoded {
            const char* name;
            int rate;
            QStringList encode;
        };
        const auto codec = [](const char* c, const char* rate, const char* format) {
            QStringList options{QStringLiteral("-c:a"), QString::fromLatin1(c)};
            if (rate[0] == 'q')
                options << QStringLiteral("-q:a") << QString::fromLatin1(rate + 1);
            else if (rate[0])
                options << QStringLiteral("-b:a") << QString::fromLatin1(rate);
            return options << QStringLiteral("-f") << QString::fromLatin1(format);
        };
        // 16 kHz (MPEG-2) is the lowest rate that carries 128 kb/s, 32 kHz (MPEG-1) 320 kb/s, 24 kHz AAC 128 kb/s.
        const Encoded encoded[] = {
            {"wav", 8000, codec("pcm_s16le", "", "wav")},
            {"mp3-128", 16000, codec("libmp3lame", "128k", "mp3")},
            {"mp3-320", 32000, codec("libmp3lame", "320k", "mp3")},
            {"mp3-vbr", 16000, codec("libmp3lame", "q2", "mp3")},
            {"adts", 24000, codec("aac", "128k", "adts") << QStringLiteral("-aac_coder") << QStringLiteral("fast")},
            {"opus", 8000, codec("libopus", "24k", "ogg")},
        };
        QString errors;
        for (const Encoded& e : encoded) {
            const QString block = file(e.name) + QStringLiteral(".block");
            const QString whole = file(e.name);
            const QStringList format = e.encode.mid(e.encode.indexOf(u"-f"), 2);
            // 21 s encoded, the middle 7 s copied out: its packets carry no encoder delay or padding of
            // their own, so that copies of it follow each other on one time line.
            const QString three = block + QStringLiteral(".3");
            if (!mirvo::test::runFfmpeg(QStringList{QStringLiteral("-i"), chirp(e.rate)} + e.encode + QStringList{three}, &errors)
                || !mirvo::test::runFfmpeg(QStringList{QStringLiteral("-ss"), QStringLiteral("7"), QStringLiteral("-t"),
                                                       QStringLiteral("7"), QStringLiteral("-i"), three} + copy + format
                                               + QStringList{block}, &errors)
                || !mirvo::test::runFfmpeg(loop + QStringList{block} + copy + format + QStringList{whole}, &errors)) {
                qWarning("%s: %s", e.name, qPrintable(errors));
                return false;
            }
            m_long.insert(QString::fromLatin1(e.name), {whole, QString::fromLatin1(e.name)});
        }
        // The same audio in other containers, and behind a tag: the same samples.
        const QString flac = file("flac"), m4a = file("m4a"), tagged = file("mp3-tagged");
        if (!mirvo::test::runFfmpeg({QStringLiteral("-i"), file("wav"), QStringLiteral("-c:a"), QStringLiteral("flac"),
                                     QStringLiteral("-compression_level"), QStringLiteral("0"), QStringLiteral("-f"),
                                     QStringLiteral("flac"), flac},
                                    &errors)
            || !mirvo::test::runFfmpeg({QStringLiteral("-i"), file("adts"), QStringLiteral("-c"), QStringLiteral("copy"),
                                        QStringLiteral("-f"), QStringLiteral("ipod"), m4a},
                                       &errors)) {
            qWarning("%s", qPrintable(errors));
            return false;
        }
        m_long.insert(QStringLiteral("flac"), {flac, QStringLiteral("wav")});
        m_long.insert(QStringLiteral("m4a"), {m4a, QStringLiteral("adts")});
        QFile mp3(file("mp3-128"));
        QFile out(tagged);
        if (!mp3.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) || out.write(mirvo::test::id3PrivTag(12 << 20)) < 0
            || out.write(mp3.readAll()) < 0)
            return false;
        m_long.insert(QStringLiteral("mp3-tagged"), {tagged, QStringLiteral("mp3-128")});
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_ramp48kStereo = path("ramp-48k-stereo.wav");
        QVERIFY(mirvo::test::writeWav(m_ramp48kStereo, 48000, 2, WavSamples::Int16,
                                      mirvo::test::synthesize(48000, 2, 10.0, ramp)));
        m_ramp8kMono = path("ramp-8k-mono.wav");
        QVERIFY(mirvo::test::writeWav(m_ramp8kMono, 8000, 1, WavSamples::Int16,
                                      mirvo::test::synthesize(8000, 1, 10.0, ramp)));
        m_ramp48kFlac = path("ramp-48k-stereo.flac");
        QString errors;
        QVERIFY2(mirvo::test::runFfmpeg({QStringLiteral("-i"), m_ramp48kStereo, m_ramp48kFlac}, &errors), qPrintable(errors));
        m_tone48kAac = path("tone-48k-stereo.m4a");
        QVERIFY2(mirvo::test::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=10"),
                                         QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                                         QStringLiteral("aac"), m_tone48kAac},
                                        &errors),
                 qPrintable(errors));
    }

    // Audio already in the engines' format comes back sample for sample.
    void sixteenKilohertzMonoIsUnchanged()
    {
        const auto source = mirvo::test::synthesize(16000, 1, 2.0, [](double t, int) {
            return float(0.8 * std::sin(2 * std::numbers::pi * 330 * t) + 0.1 * std::sin(t * 7919));
        });
        const QString floatWav = path("identity-f32.wav");
        QVERIFY(mirvo::test::writeWav(floatWav, 16000, 1, WavSamples::Float32, source));
        auto decoded = AudioPipeline::decodeSync(floatWav, std::nullopt);
        QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
        QCOMPARE(decoded->size(), size_t(32000));
        QVERIFY(*decoded == source);

        // A window on such a file is a plain slice.
        auto slice = AudioPipeline::decodeSync(floatWav, window(0.5, 1.0));
        QVERIFY(slice);
        QCOMPARE(slice->size(), size_t(8000));
        QVERIFY(std::equal(slice->begin(), slice->end(), source.begin() + 8000));

        // 16-bit samples only change scale.
        const QString intWav = path("identity-s16.wav");
        QVERIFY(mirvo::test::writeWav(intWav, 16000, 1, WavSamples::Int16, source));
        auto scaled = AudioPipeline::decodeSync(intWav, std::nullopt);
        QVERIFY(scaled);
        QCOMPARE(scaled->size(), source.size());
        for (size_t i = 0; i < source.size(); ++i)
            QVERIFY2(std::abs((*scaled)[i] - source[i]) <= 1.0f / 32768, qPrintable(QString::number(i)));
    }

    // A plain 16-bit mono 16 kHz WAV is read without FFmpeg; what comes back is what FFmpeg gives for the
    // same samples (here behind a header whose data size runs past the file, which only FFmpeg reads),
    // sample for sample and error for error.
    void plainWavReadsAsFfmpegDecodes_data()
    {
        QTest::addColumn<double>("start"); // negative: no window
        QTest::addColumn<double>("end");
        QTest::newRow("whole file") << -1.0 << -1.0;
        QTest::newRow("a window") << 0.5 << 1.0;
        QTest::newRow("fractional edges") << 0.12345 << 1.98765;
        QTest::newRow("runs past the end") << 1.5 << 9.0;
        QTest::newRow("starts past the end") << 3.0 << 4.0;
    }
    void plainWavReadsAsFfmpegDecodes()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        const auto source = mirvo::test::synthesize(16000, 1, 2.0, [](double t, int) {
            return float(0.7 * std::sin(2 * std::numbers::pi * 220 * t) + 0.2 * std::sin(t * 5003));
        });
        const QString plain = path("plain-s16.wav");
        QVERIFY(mirvo::test::writeWav(plain, 16000, 1, WavSamples::Int16, source));
        QFile file(plain);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        bytes.replace(0, 44, mirvo::test::wavHeader(16000, 1, WavSamples::Int16, 0x7ffff000));
        const QString open = path("open-ended-s16.wav");
        QFile copy(open);
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(bytes) == bytes.size());
        copy.close();

        const auto span = start < 0 ? std::nullopt : window(start, end);
        const auto read = AudioPipeline::decodeSync(plain, span);
        const auto decoded = AudioPipeline::decodeSync(open, span);
        QCOMPARE(read.has_value(), decoded.has_value());
        if (!decoded) {
            QCOMPARE(read.error().code(), decoded.error().code());
            return;
        }
        QCOMPARE(read->size(), decoded->size());
        QVERIFY(*read == *decoded);
    }

    void wholeFileCounts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("48 kHz stereo WAV") << QStringLiteral("ramp-48k-stereo.wav") << 160000 << 0;
        QTest::newRow("48 kHz stereo FLAC") << QStringLiteral("ramp-48k-stereo.flac") << 160000 << 0;
        // The encoder pads to whole frames; the decoder drops its priming.
        QTest::newRow("48 kHz stereo AAC") << QStringLiteral("tone-48k-stereo.m4a") << 160000 << 700;
        QTest::newRow("8 kHz mono WAV") << QStringLiteral("ramp-8k-mono.wav") << 160000 << 0;
    }

    void wholeFileCounts()
    {
        QFETCH(QString, file);
        QFETCH(int, expected);
        QFETCH(int, tolerance);
        auto decoded = AudioPipeline::decodeSync(m_dir.filePath(file), std::nullopt);
        QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
        QVERIFY2(std::abs(int(decoded->size()) - expected) <= tolerance, qPrintable(QString::number(decoded->size())));
    }

    // A window yields the samples of its own time span, cut to its length, whatever the source.
    void windows_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<int>("expectedCount");
        QTest::addColumn<double>("firstTime"); // where the output starts, in the source's time

        QTest::newRow("2-3 s of 48 kHz") << QStringLiteral("ramp-48k-stereo.wav") << 2.0 << 3.0 << 16000 << 2.0;
        QTest::newRow("2-3 s of 48 kHz FLAC") << QStringLiteral("ramp-48k-stereo.flac") << 2.0 << 3.0 << 16000 << 2.0;
        QTest::newRow("7.25-9.5 s of FLAC") << QStringLiteral("ramp-48k-stereo.flac") << 7.25 << 9.5 << 36000 << 7.25;
        QTest::newRow("runs past the end") << QStringLiteral("ramp-48k-stereo.wav") << 8.0 << 20.0 << 32000 << 8.0;
        QTest::newRow("starts at 0") << QStringLiteral("ramp-48k-stereo.wav") << 0.0 << 0.25 << 4000 << 0.0;
        QTest::newRow("8 kHz upsampled") << QStringLiteral("ramp-8k-mono.wav") << 4.0 << 4.5 << 8000 << 4.0;
        // Source frames 8000 to 16001 become about 16002 samples; the guard keeps the window's 16000.
        const double nudge = 1.0 / 16384;
        QTest::newRow("guard trims to the window") << QStringLiteral("ramp-8k-mono.wav") << 1.0 + nudge << 2.0 + nudge
                                                   << 16000 << 1.0;
        QTest::newRow("AAC window") << QStringLiteral("tone-48k-stereo.m4a") << 3.0 << 4.0 << 16000 << -1.0;
    }

    void windows()
    {
        QFETCH(QString, file);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(int, expectedCount);
        QFETCH(double, firstTime);

        auto decoded = AudioPipeline::decodeSync(m_dir.filePath(file), window(start, end));
        QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
        QCOMPARE(int(decoded->size()), expectedCount);
        if (firstTime < 0 || expectedCount < 1000)
            return;
        // Away from the resampler's edges, the ramp tells where the samples came from.
        for (int i : {200, expectedCount / 2, expectedCount - 200}) {
            const double t = firstTime + i / 16000.0;
            QVERIFY2(std::abs((*decoded)[size_t(i)] - ramp(t, 0)) < 2e-4,
                     qPrintable(QStringLiteral("sample %1: %2, expected %3").arg(i).arg((*decoded)[size_t(i)]).arg(ramp(t, 0))));
        }
    }

    // Every window of a long file decodes, however deep, and gives the samples a whole decode of the file
    // gives for its span. Reaching a window deep in MP3 or ADTS reads the whole file up to it, and a tag
    // may hold more than the budget: neither counts as bytes without audio.
    void windowsOfLongFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("where"); // 0: the first minute, 1: the middle, 2: the last minute
        // Rows of one file follow each other: its whole decode is made once.
        for (const char* name : {"wav", "flac", "mp3-128", "mp3-tagged", "mp3-320", "mp3-vbr", "adts", "m4a",
                                 "opus"}) {
            for (int where : {0, 1, 2})
                QTest::addRow("%s, %s", name, where == 0 ? "start" : where == 1 ? "middle" : "last minute")
                    << QString::fromLatin1(name) << where;
        }
    }

    void windowsOfLongFiles()
    {
        QFETCH(QString, name);
        QFETCH(int, where);
        QVERIFY(makeLongFiles());
        const LongFile& file = m_long[name];
        if (m_referenceOf != file.reference) {
            m_reference.clear();
            m_referenceOf.clear();
            auto whole = AudioPipeline::decodeSync(m_long[file.reference].path, std::nullopt);
            QVERIFY2(whole, whole ? "" : qPrintable(whole.error().description()));
            m_reference = std::move(*whole);
            m_referenceOf = file.reference;
        }
        const double seconds = double(m_reference.size()) / 16000;
        QVERIFY2(seconds >= 20 * 60, qPrintable(QString::number(seconds)));
        const double start = where == 0 ? 0.0 : where == 1 ? std::floor(seconds / 2) : std::floor(seconds) - 61;
        const auto decoded = AudioPipeline::decodeSync(file.path, window(start, start + 60));
        QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
        QCOMPARE(decoded->size(), size_t(60 * 16000));
        // The resampler starts afresh at the window's edges: the first and last few milliseconds may differ.
        constexpr size_t edge = 160;
        const size_t first = size_t(start) * 16000;
        float worst = 0;
        size_t worstAt = 0;
        for (size_t i = edge; i < decoded->size() - edge; ++i) {
            const float d = std::abs((*decoded)[i] - m_reference[first + i]);
            if (d > worst)
                worst = d, worstAt = i;
        }
        QVERIFY2(worst < 1e-2f, qPrintable(QStringLiteral("differs by %1 at %2").arg(worst).arg(worstAt)));
    }

    // Samples that are not numbers, or lie far beyond full scale, are corrupt audio, refused for good wherever the
    // decode takes them; loud ones pass as they are, above full scale too.
    void nonFiniteSamplesAreRefused_data()
    {
        QTest::addColumn<int>("kind");   // WavSamples
        QTest::addColumn<int>("rate");
        QTest::addColumn<float>("odd");  // at 1.5 s of 2 s
        QTest::addColumn<double>("start"); // negative: no window
        QTest::addColumn<double>("end");
        QTest::addColumn<bool>("refused");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        const int f32 = int(WavSamples::Float32), f64 = int(WavSamples::Float64);
        QTest::newRow("NaN, 32-bit, 16 kHz") << f32 << 16000 << nan << -1.0 << -1.0 << true;
        QTest::newRow("infinity, 32-bit, 16 kHz") << f32 << 16000 << inf << -1.0 << -1.0 << true;
        QTest::newRow("-infinity, 32-bit, 44.1 kHz") << f32 << 44100 << -inf << -1.0 << -1.0 << true;
        QTest::newRow("NaN, 64-bit, 16 kHz") << f64 << 16000 << nan << -1.0 << -1.0 << true;
        QTest::newRow("infinity, 64-bit, 48 kHz") << f64 << 48000 << inf << -1.0 << -1.0 << true;
        QTest::newRow("NaN inside a window") << f32 << 16000 << nan << 1.0 << 2.0 << true;
        QTest::newRow("NaN outside the window") << f32 << 16000 << nan << 0.0 << 1.0 << false;
        QTest::newRow("finite, above full scale") << f32 << 16000 << 3.5f << -1.0 << -1.0 << false;
        // Loud real audio: a float file may peak well above full scale.
        QTest::newRow("a peak of 8.0, 48 kHz") << f32 << 48000 << 8.0f << -1.0 << -1.0 << false;
        // Some 600 dB above full scale: no recording holds that, however loud.
        QTest::newRow("1e30, 32-bit, 48 kHz") << f32 << 48000 << 1e30f << -1.0 << -1.0 << true;
        QTest::newRow("-1e30, 64-bit, 16 kHz") << f64 << 16000 << -1e30f << -1.0 << -1.0 << true;
        QTest::newRow("the largest float") << f32 << 16000 << std::numeric_limits<float>::max() << -1.0 << -1.0 << true;
    }

    void nonFiniteSamplesAreRefused()
    {
        QFETCH(int, kind);
        QFETCH(int, rate);
        QFETCH(float, odd);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(bool, refused);
        auto samples = mirvo::test::synthesize(rate, 1, 2.0, [](double t, int) { return float(0.25 * std::sin(t * 2000)); });
        samples[size_t(rate) * 3 / 2] = odd;
        const QString file = m_dir.filePath(QStringLiteral("odd-%1.wav").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        QVERIFY(mirvo::test::writeWav(file, rate, 1, WavSamples(kind), samples));
        const auto decoded = AudioPipeline::decodeSync(file, start < 0 ? std::nullopt : window(start, end));
        if (!refused) {
            QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
            if (rate == 16000 && start < 0)
                QCOMPARE((*decoded)[size_t(rate) * 3 / 2], odd);
            return;
        }
        QVERIFY2(!decoded, "decoded as a success");
        const auto reason = decoded.error().failureReason();
        QCOMPARE(reason.code, QStringLiteral("audio_decode_format"));
        QVERIFY(!reason.isRetryable);
        if (!std::isfinite(odd))
            QVERIFY2(reason.message.contains(QStringLiteral("not finite")), qPrintable(reason.message));
    }

    // A window that does not reach into the audio is an error, never the whole file.
    void windowOutsideTheAudioIsTruncated_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::newRow("12-20 s of 10 s") << QStringLiteral("ramp-48k-stereo.wav") << 12.0 << 20.0;
        QTest::newRow("starts at the end") << QStringLiteral("ramp-48k-stereo.wav") << 10.0 << 11.0;
        QTest::newRow("FLAC, far past the end") << QStringLiteral("ramp-48k-stereo.flac") << 500.0 << 600.0;
        QTest::newRow("AAC past the end") << QStringLiteral("tone-48k-stereo.m4a") << 11.0 << 12.0;
        QTest::newRow("beyond any frame position") << QStringLiteral("ramp-48k-stereo.wav") << 1e300 << 2e300;
    }

    void windowOutsideTheAudioIsTruncated()
    {
        QFETCH(QString, file);
        QFETCH(double, start);
        QFETCH(double, end);
        auto decoded = AudioPipeline::decodeSync(m_dir.filePath(file), window(start, end));
        QVERIFY(!decoded);
        QCOMPARE(decoded.error().kind(), AudioDecodeError::Kind::fileTruncatedOrEmpty);
        const auto reason = decoded.error().failureReason();
        QCOMPARE(reason.code, QStringLiteral("audio_decode_truncated"));
        QVERIFY(!reason.isRetryable);
        QVERIFY2(reason.message.endsWith(QStringLiteral(", actualSampleCount=0")), qPrintable(reason.message));
    }

    void zeroFramesIsTruncated()
    {
        const QString empty = path("empty.wav");
        QVERIFY(mirvo::test::writeWav(empty, 16000, 1, WavSamples::Int16, {}));
        auto decoded = AudioPipeline::decodeSync(empty, std::nullopt);
        QVERIFY(!decoded);
        const auto reason = decoded.error().failureReason();
        QCOMPARE(reason.code, QStringLiteral("audio_decode_truncated"));
        QVERIFY(!reason.isRetryable);
        QCOMPARE(reason.message,
                 QStringLiteral("AudioDecodeError.fileTruncatedOrEmpty(empty.wav): reportedDurationSeconds=0.0, actualSampleCount=0"));

        // The same for a float file, which would otherwise skip the resampler.
        const QString emptyFloat = path("empty-f32.wav");
        QVERIFY(mirvo::test::writeWav(emptyFloat, 16000, 1, WavSamples::Float32, {}));
        decoded = AudioPipeline::decodeSync(emptyFloat, std::nullopt);
        QVERIFY(!decoded);
        QCOMPARE(decoded.error().kind(), AudioDecodeError::Kind::fileTruncatedOrEmpty);
    }

    // Each accepted container is recognised by its content and decodes, whatever its name: here all
    // named ".audio", as shard audio of an unknown type is staged.
    void acceptedContainersDecode_data()
    {
        QTest::addColumn<QStringList>("encode"); // ffmpeg's output options
        QTest::addColumn<qint64>("tagBytes");    // above 0: behind an ID3v2 tag of this size
        const auto codec = [](const char* name, const char* format) {
            return QStringList{QStringLiteral("-c:a"), QString::fromLatin1(name), QStringLiteral("-f"), QString::fromLatin1(format)};
        };
        QTest::newRow("MP3") << codec("libmp3lame", "mp3") << qint64(0);
        QTest::newRow("MP3 behind a 3 MB tag") << codec("libmp3lame", "mp3") << qint64(3000000);
        QTest::newRow("Ogg Vorbis") << codec("libvorbis", "ogg") << qint64(0);
        QTest::newRow("Ogg Opus") << codec("libopus", "ogg") << qint64(0);
        QTest::newRow("ADTS AAC") << codec("aac", "adts") << qint64(0);
        QTest::newRow("ALAC in MP4") << codec("alac", "ipod") << qint64(0);
        QTest::newRow("AIFF") << codec("pcm_s16be", "aiff") << qint64(0);
        QTest::newRow("CAF") << codec("pcm_s16le", "caf") << qint64(0);
    }

    void acceptedContainersDecode()
    {
        QFETCH(QStringList, encode);
        QFETCH(qint64, tagBytes);
        const QString file = m_dir.filePath(QStringLiteral("container-%1.audio").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        QString errors;
        QVERIFY2(mirvo::test::runFfmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                    QStringLiteral("sine=frequency=440:sample_rate=44100:duration=3")}
                                            + encode + QStringList{file},
                                        &errors),
                 qPrintable(errors));
        if (tagBytes > 0) {
            QFile audio(file);
            QVERIFY(audio.open(QIODevice::ReadOnly));
            const QByteArray frames = audio.readAll();
            audio.close();
            QVERIFY(audio.open(QIODevice::WriteOnly | QIODevice::Truncate));
            audio.write(mirvo::test::id3PrivTag(tagBytes) + frames);
        }
        const auto decoded = AudioPipeline::decodeSync(file, std::nullopt);
        QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
        // 3 s, give or take an encoder's priming and padding.
        QVERIFY2(std::abs(double(decoded->size()) - 48000) < 1600, qPrintable(QString::number(decoded->size())));
    }

    // What is refused at open is the file's own content: the same on every worker, so not retryable.
    // Anything but one audio file of an accepted container is an unsupported format; the rate and
    // channel rows are WAV headers that claim no audio at all, which the reader refuses.
    void refusedAtOpenIsNotRetryable_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("cause"); // how the message goes on after the file's name
        const QString notAccepted = QStringLiteral("AudioPipeline code -10: Not a single audio file of an accepted container");
        QTest::newRow("text") << QByteArray("this is not audio at all, only words\n") << QStringLiteral("notes.wav")
                              << QStringLiteral("audio_decode_format") << notAccepted;
        QTest::newRow("zeros") << QByteArray(4096, '\0') << QStringLiteral("zeros.audio") << QStringLiteral("audio_decode_format")
                               << notAccepted;
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("nothing.mp3") << QStringLiteral("audio_decode_format")
                                    << notAccepted;
        QTest::newRow("0 Hz") << mirvo::test::wavHeader(0, 1, WavSamples::Int16, 32000) << QStringLiteral("zero-rate.wav")
                              << QStringLiteral("audio_decode_init") << QStringLiteral("FFmpeg code -");
        QTest::newRow("0 channels") << mirvo::test::wavHeader(16000, 0, WavSamples::Int16, 32000)
                                    << QStringLiteral("no-channels.wav")
                                    << QStringLiteral("audio_decode_init") << QStringLiteral("FFmpeg code -");
    }

    void refusedAtOpenIsNotRetryable()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(QString, code);
        QFETCH(QString, cause);
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        auto decoded = AudioPipeline::decodeSync(file.fileName(), std::nullopt);
        QVERIFY(!decoded);
        const auto reason = decoded.error().failureReason();
        QCOMPARE(reason.code, code);
        QVERIFY2(!reason.isRetryable, qPrintable(reason.message));
        const QString kind = code == u"audio_decode_init" ? QStringLiteral("avAudioFileInitFailed")
                                                          : QStringLiteral("unsupportedFormat");
        QVERIFY2(reason.message.startsWith(QStringLiteral("AudioDecodeError.%1(%2): %3").arg(kind, name, cause)),
                 qPrintable(reason.message));
    }

    // A header that claims a rate no audio has is refused before anything is decoded, with or without
    // a window: 1 Hz resampled to 16 kHz would turn 40 KB into gigabytes.
    void implausibleRatesAreRefused_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("withWindow");
        QTest::newRow("1 Hz") << 1 << false;
        QTest::newRow("1 Hz, a window") << 1 << true;
        QTest::newRow("100 Hz") << 100 << false;
        QTest::newRow("3 MHz") << 3000000 << false;
    }

    void implausibleRatesAreRefused()
    {
        QFETCH(int, rate);
        QFETCH(bool, withWindow);
        const QString file = m_dir.filePath(QStringLiteral("rate-%1.wav").arg(rate));
        QVERIFY(mirvo::test::writeWav(file, rate, 1, WavSamples::Int16, std::vector<float>(200, 0.25f)));
        auto decoded = AudioPipeline::decodeSync(file, withWindow ? window(0, 30) : std::nullopt);
        QVERIFY(!decoded);
        QCOMPARE(decoded.error().kind(), AudioDecodeError::Kind::sampleRateUnsupported);
        const auto reason = decoded.error().failureReason();
        QCOMPARE(reason.code, QStringLiteral("audio_decode_unsupported"));
        QVERIFY(!reason.isRetryable);
        QCOMPARE(reason.message, QStringLiteral("AudioDecodeError.sampleRateUnsupported(rate=%1)")
                                     .arg(mirvo::engines::formatDoubleForMessage(rate)));
    }

    // Whatever a header claims, a decode runs in memory bounded by its window: measured in a process
    // of its own whose address space is limited (a decode that outgrows it fails or dies).
    void memoryFollowsTheWindow_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end"); // start == end: no window
        QTest::addColumn<QString>("outcome");
        QTest::newRow("1 Hz, a 30 s window") << 1 << 0.0 << 30.0 << QStringLiteral("error audio_decode_unsupported false");
        QTest::newRow("1 Hz, no window") << 1 << 0.0 << 0.0 << QStringLiteral("error audio_decode_unsupported false");
        QTest::newRow("8 kHz claiming 10 h, a 1 s window") << 8000 << 2.0 << 3.0 << QStringLiteral("samples 16000");
        QTest::newRow("8 kHz claiming 10 h, no window") << 8000 << 0.0 << 0.0 << QStringLiteral("samples 160000");
    }

    void memoryFollowsTheWindow()
    {
        QFETCH(int, rate);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, outcome);
        // 160 KB of samples (10 s at 8 kHz) under a header that claims 10 hours of them.
        QByteArray bytes = mirvo::test::wavHeader(rate, 1, WavSamples::Int16, 10 * 3600 * rate * 2);
        QByteArray data(80000 * 2, '\0');
        for (qsizetype i = 0; i < data.size(); i += 2)
            data[i + 1] = 0x10;
        bytes += data;
        const QString file = m_dir.filePath(QStringLiteral("claims-10h-%1.wav").arg(rate));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        out.close();

        const QString printed = mirvo::test::probeOutcome(file, start, end);
        QVERIFY2(printed.startsWith(outcome), qPrintable(printed));
    }

    // What a header claims costs nothing: memory follows the audio a file holds, never its index or its
    // tags. Each file is under a megabyte on disk, decoded as above in a process of its own, whose peak
    // is read back.
    void headerClaimsCostNothing_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("outcome");
        // 8 million: tens of millions would outgrow the probe's address space on any code, and fail early.
        QTest::newRow("MP4 whose sample table claims 8 million samples") << "samples" << "error audio_decode_format false";
        QTest::newRow("MP3 behind a tag of pictures that inflate to 600 MB") << "pictures" << "samples ";
    }

    void headerClaimsCostNothing()
    {
        QFETCH(QString, shape);
        QFETCH(QString, outcome);
        const QString file = m_dir.filePath(QStringLiteral("claims-") + shape);
        QString errors;
        QVERIFY2(mirvo::test::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("sine=frequency=440:sample_rate=16000:duration=1"),
                                         QStringLiteral("-c:a"), shape == u"samples" ? QStringLiteral("aac") : QStringLiteral("libmp3lame"),
                                         QStringLiteral("-f"), shape == u"samples" ? QStringLiteral("mp4") : QStringLiteral("mp3"), file},
                                        &errors),
                 qPrintable(errors));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        if (shape == u"samples") {
            // One chunk after another of 8 million samples of one size each, in the sample table.
            QVERIFY(mirvo::test::claimSamples(bytes, bytes.indexOf("moov"), 8'000'000));
        } else {
            // An ID3v2.4 tag of 15 compressed pictures, each 40 MB of one colour.
            bytes.prepend(mirvo::test::id3CompressedPicturesTag(15, 40'000'000));
        }
        QVERIFY(bytes.size() < 1'000'000);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
        f.close();

        const QString printed = mirvo::test::probeOutcome(file, 0, 0);
        QVERIFY2(printed.startsWith(outcome), qPrintable(printed));
        static const QRegularExpression peakLine(QStringLiteral("\\bpeak (\\d+)"));
        const auto peak = peakLine.match(printed);
        QVERIFY2(peak.hasMatch(), qPrintable(printed));
        // The process itself takes a few tens of megabytes; the claims, hundreds.
        QVERIFY2(peak.captured(1).toLongLong() < 150 * 1024, qPrintable(peak.captured(1) + QStringLiteral(" KiB at the peak")));
    }

    // A file that yields no audio costs what a few megabytes cost, whatever its size: it is refused once
    // its first megabytes (or those after its last audio) have given no audio frame, having read no more
    // than those. Measured as above, in a process whose address space is limited.
    void garbageIsRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("head"); // "MP3": a second of MP3 audio
        QTest::addColumn<qint64>("size");     // the rest is zeros, or random bytes when random
        QTest::addColumn<bool>("random");
        QTest::addColumn<double>("end");       // above 0: a window from 0 to there
        QTest::addColumn<QString>("outcome");
        constexpr qint64 gib = qint64(1) << 30;
        const QString refused = QStringLiteral("error audio_decode_format false");
        QTest::newRow("1 GiB of zeros") << "zeros.mp3" << QByteArray() << gib << false << 0.0 << refused;
        QTest::newRow("64 MiB of random bytes") << "random.mp3" << QByteArray() << (qint64(64) << 20) << true << 0.0
                                                << refused;
        QTest::newRow("an ID3 tag of 255 MiB, then zeros") << "tagged.mp3" << QByteArray("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10)
                                                           << gib << false << 0.0 << refused;
        // The audio before the cut is the file's audio.
        QTest::newRow("MP3 audio, then 1 GiB of zeros") << "short.mp3" << QByteArray("MP3") << gib << false << 0.0
                                                        << QStringLiteral("samples ");
        QTest::newRow("MP3 audio, then random bytes") << "short.mp3" << QByteArray("MP3") << (qint64(64) << 20) << true
                                                      << 0.0 << QStringLiteral("samples ");
        QTest::newRow("MP3 audio, then zeros; a window in the audio") << "short.mp3" << QByteArray("MP3") << gib << false
                                                                      << 0.5 << QStringLiteral("samples 8000");
    }

    void garbageIsRefusedAtOnce()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, head);
        QFETCH(qint64, size);
        QFETCH(bool, random);
        QFETCH(double, end);
        QFETCH(QString, outcome);
        const QString file = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') + u'-' + name);
        if (head == "MP3") {
            QString errors;
            QVERIFY2(mirvo::test::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                             QStringLiteral("sine=frequency=440:sample_rate=44100:duration=1"),
                                             QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-f"),
                                             QStringLiteral("mp3"), file},
                                            &errors),
                     qPrintable(errors));
        } else {
            QFile start(file);
            QVERIFY(start.open(QIODevice::WriteOnly) && start.write(head) == head.size());
        }
        QFile out(file);
        QVERIFY(out.open(QIODevice::ReadWrite | QIODevice::Append));
        if (random) {
            QByteArray block(1 << 20, Qt::Uninitialized);
            quint64 state = 0x9e3779b97f4a7c15ULL;
            while (out.size() < size) {
                for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
                    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                    std::memcpy(block.data() + i, &state, 8);
                }
                QCOMPARE(out.write(block), block.size());
            }
        } else {
            QVERIFY(out.resize(out.size() + size)); // sparse: costs nothing on disk
        }
        out.close();

        const QString printed = mirvo::test::probeOutcome(file, 0, end);
        QVERIFY2(printed.startsWith(outcome), qPrintable(printed));
        // Refused at once: only the first megabytes (or those after the audio) were read.
        static const QRegularExpression readLine(QStringLiteral("\\bread (\\d+)"));
        const auto read = readLine.match(printed);
        QVERIFY2(read.hasMatch(), qPrintable(printed));
        QVERIFY2(read.captured(1).toLongLong() < AudioPipeline::maxBytesWithoutAudio + (qint64(8) << 20),
                 qPrintable(read.captured(1) + QStringLiteral(" bytes read")));
        QFile::remove(file);
    }

    // A decode process's limits follow its file and window, up to caps: PCM in WAV is read where its window lies, so
    // its size costs nothing; another file's size counts up to ten minutes of processor and half a gigabyte.
    void limitsFollowTheFile_data()
    {
        using mirvo::engines::AudioContainer;
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<AudioContainer>("container");
        QTest::addColumn<double>("seconds"); // the window's; 0: the whole file
        QTest::addColumn<qint64>("processor");
        QTest::addColumn<qint64>("memoryMiB");
        constexpr qint64 gigabytes8 = qint64(8'300'000'000);
        // A window: 2 s, and four times 5.5 ms a second of it and 80 ms a MB of file (up to 22 s); 128 MiB, and four
        // times 4.5 bytes a byte of MP4 (up to 4,800 MiB). A plain PCM WAV's size counts nothing.
        QTest::newRow("a window of an 8 GB WAV") << gigabytes8 << AudioContainer::plainPcmWave << 30.0 << qint64(3)
                                                 << qint64(128);
        QTest::newRow("the longest window of an 8 GB WAV")
            << gigabytes8 << AudioContainer::plainPcmWave << 14400.0 << qint64(2 + 317) << qint64(128);
        QTest::newRow("a window of another 8 GB file") << gigabytes8 << AudioContainer::mp4 << 30.0 << qint64(91)
                                                      << qint64(128 + 4800);
        QTest::newRow("a window of a 100 MB file") << qint64(100'000'000) << AudioContainer::mp4 << 30.0 << qint64(35)
                                                   << qint64(128 + 1716);
        // A whole file: four times what its bytes hold at its container's lowest rate costs, up to 4 hours at the
        // costliest pace (317 s).
        QTest::newRow("an MP4 of 278 kB, whole") << qint64(278'000) << AudioContainer::mp4 << 0.0 << qint64(5)
                                                 << qint64(128 + 4);
        QTest::newRow("an MP3 of 278 kB, whole") << qint64(278'000) << AudioContainer::mp3 << 0.0 << qint64(3)
                                                 << qint64(128);
        QTest::newRow("an 8 GB WAV, whole") << gigabytes8 << AudioContainer::plainPcmWave << 0.0 << qint64(2 + 317)
                                            << qint64(128);
        QTest::newRow("the longest window of an MP4 of 278 kB") << qint64(278'000) << AudioContainer::mp4 << 14400.0
                                                                << qint64(5) << qint64(128 + 4);
        QTest::newRow("a pipe, whole") << qint64(0) << AudioContainer::unknown << 0.0 << qint64(2 + 317) << qint64(128);
        QTest::newRow("a 50 MB MP3, whole") << qint64(50'000'000) << AudioContainer::mp3 << 0.0 << qint64(2 + 34)
                                            << qint64(128);
    }

    void limitsFollowTheFile()
    {
        using mirvo::engines::AudioContainer;
        QFETCH(qint64, bytes);
        QFETCH(AudioContainer, container);
        QFETCH(double, seconds);
        QFETCH(qint64, processor);
        QFETCH(qint64, memoryMiB);
        const auto limits = mirvo::engines::DecodeLimits::forFile(bytes, seconds > 0 ? window(0, seconds) : std::nullopt,
                                                                  container);
        QCOMPARE(limits.processorSeconds, processor);
        QCOMPARE(limits.memoryBytes >> 20, memoryMiB);
        QCOMPARE(limits.wallSeconds, 30 + 3 * processor);
    }

    // A file under 1 MB, of any container or none, is allowed no more than 10 s of processor time and 256 MB of
    // memory, whatever the claim.
    void smallFilesAreBoundedWhateverTheClaim()
    {
        using mirvo::engines::AudioContainer;
        for (const auto container : {AudioContainer::unknown, AudioContainer::plainPcmWave, AudioContainer::wave,
                                     AudioContainer::aiff, AudioContainer::mp3, AudioContainer::adts,
                                     AudioContainer::flac, AudioContainer::ogg, AudioContainer::mp4,
                                     AudioContainer::caf}) {
            for (const auto& claim : {std::optional<AudioWindow>(), window(0, 60), window(0, 3600), window(0, 14400)}) {
                const auto limits = mirvo::engines::DecodeLimits::forFile(999'999, claim, container);
                QVERIFY2(limits.processorSeconds <= 10,
                         qPrintable(QStringLiteral("%1 s for container %2").arg(limits.processorSeconds).arg(int(container))));
                QVERIFY(limits.memoryBytes <= 256'000'000);
            }
        }
    }

    // What a file's first bytes say it is, past leading ID3v2 tags.
    void containerIsToldByTheFirstBytes()
    {
        using mirvo::engines::AudioContainer;
        const auto containerOf = [](const QString& file) {
            const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
            const auto container = mirvo::engines::DecodeLimits::containerOf(fd);
            ::close(fd);
            return container;
        };
        QCOMPARE(containerOf(m_ramp48kStereo), AudioContainer::plainPcmWave);
        QCOMPARE(containerOf(m_ramp48kFlac), AudioContainer::flac);
        QCOMPARE(containerOf(m_tone48kAac), AudioContainer::mp4);
        const QString tagged = path("tagged.mp3");
        QString errors;
        QVERIFY2(mirvo::test::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("sine=duration=1"), QStringLiteral("-metadata"),
                                         QStringLiteral("title=") + QString(3000, QLatin1Char('t')),
                                         QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-f"),
                                         QStringLiteral("mp3"), tagged},
                                        &errors),
                 qPrintable(errors));
        QVERIFY(mirvo::test::readAll(tagged).startsWith("ID3"));
        QCOMPARE(containerOf(tagged), AudioContainer::mp3);
        const QString garbage = path("garbage.bin");
        QVERIFY(mirvo::test::writeAll(garbage, QByteArray(4096, 'g')));
        QCOMPARE(containerOf(garbage), AudioContainer::unknown);
    }

    void plainPcmWaveIsToldApart()
    {
        const auto plain = [](const QString& file) {
            const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
            const bool is = mirvo::engines::DecodeLimits::isPlainPcmWave(fd);
            ::close(fd);
            return is;
        };
        QVERIFY(plain(m_ramp48kStereo));
        QVERIFY(plain(m_ramp8kMono));
        QVERIFY(!plain(m_ramp48kFlac));
        QVERIFY(!plain(m_tone48kAac));
        // Compressed audio in WAV (MP3's tag, 0x55) is not.
        QByteArray head = mirvo::test::wavHeader(16000, 1, WavSamples::Int16, 0);
        head[20] = 0x55;
        head[21] = 0;
        const QString mp3InWav = path("mp3-in.wav");
        QFile out(mp3InWav);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(head) == head.size());
        out.close();
        QVERIFY(!plain(mp3InWav));
    }

    // A stop ends a running decode between two packets: here the file is a pipe that keeps delivering
    // audio after the stop, so only the stop can end the decode before the writer closes it.
    void stopEndsARunningDecode()
    {
        ::signal(SIGPIPE, SIG_IGN);
        const QString pipe = path("endless.wav");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        std::stop_source stop;
        auto task = AudioPipeline::decodeTo16kMonoPCM(pipe, std::nullopt, stop.get_token());
        std::optional<mirvo::engines::DecodedAudio> decoded;
        QCoro::connect(std::move(task), this, [&](mirvo::engines::DecodedAudio&& result) { decoded = std::move(result); });

        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY); // waits for the decoder
        QVERIFY(fd >= 0);
        const QByteArray head = mirvo::test::wavHeader(16000, 1, WavSamples::Int16, 0x7ffff000);
        QCOMPARE(::write(fd, head.constData(), size_t(head.size())), ssize_t(head.size()));
        const QByteArray second(32000, '\x01');
        QCOMPARE(::write(fd, second.constData(), size_t(second.size())), ssize_t(second.size()));
        stop.request_stop();
        // Up to 10 minutes more audio, unless the decoder has gone (the write then fails).
        for (int i = 0; i < 600 && !decoded; ++i) {
            if (::write(fd, second.constData(), size_t(second.size())) < 0)
                break;
            QCoreApplication::processEvents();
        }
        ::close(fd);
        QTRY_VERIFY_WITH_TIMEOUT(decoded.has_value(), settleMs);
        QVERIFY(!*decoded);
        QCOMPARE(decoded->error().kind(), AudioDecodeError::Kind::cancelled);
    }

    // However its decode process ends, a decode is an error of that decode alone, and the next one decodes. The
    // process acts out what a hostile file could make it do (a test seam), under limits the test lowers.
    void decodeProcessEndings_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QByteArray>("limits");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<QString>("message");
        QTest::newRow("a crash") << QByteArray("crash") << QByteArray() << "audio_decode_format" << false
                                 << "crashed on the file (SIGSEGV)";
        QTest::newRow("past its processor time") << QByteArray("spin") << QByteArray("cpu=1") << "audio_decode_format" << false
                                                 << "more than 1 s of processor time";
        QTest::newRow("past its memory") << QByteArray("hog") << QByteArray("memory=150000000") << "audio_decode_format"
                                         << false << "MiB of memory";
        QTest::newRow("no answer in time") << QByteArray("stall") << QByteArray("wall=2") << "audio_decode_init" << true
                                           << "gave no answer within 2 s";
        // The decoder's own faults: never the file's.
        QTest::newRow("a crash, and on the built-in clip too")
            << QByteArray("crash-always") << QByteArray() << "audio_decode_init" << true
            << "failed on the file (The audio decoder crashed on the file (SIGSEGV)) and then on a clip";
        QTest::newRow("a crash before it is ready") << QByteArray("early-crash") << QByteArray() << "audio_decode_init"
                                                    << true << "crashed as it started (SIGSEGV): it is broken";
        QTest::newRow("out of memory before it is ready") << QByteArray("early-exit3") << QByteArray()
                                                          << "audio_decode_init" << true
                                                          << "ended as it started (exit 3): it is broken";
    }

    void decodeProcessEndings()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QByteArray, limits);
        QFETCH(QString, code);
        QFETCH(bool, retryable);
        QFETCH(QString, message);
        if (fault == "hog" && !mirvo::engines::decoderProcess::dataLimitApplies)
            QSKIP("This build decodes without a data limit");
        {
            const ScopedVariable seam(mirvo::engines::decoderProcess::faultVariable, fault);
            const ScopedVariable lowered(mirvo::engines::decoderProcess::limitsVariable, limits);
            const auto decoded = AudioPipeline::decodeSync(m_ramp48kStereo, window(1, 2));
            QVERIFY(!decoded);
            const QString description = decoded.error().description();
            QVERIFY2(decoded.error().code() == code && decoded.error().isRetryable() == retryable
                         && description.contains(message),
                     qPrintable(description));
            QVERIFY2(decoded.error().description().contains(QStringLiteral("ramp")), qPrintable(decoded.error().description()));
            QCOMPARE(decoded.error().isDecoderFault(), description.contains(QStringLiteral("broken")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(decodeProcesses().isEmpty(), settleMs);
        const auto next = AudioPipeline::decodeSync(m_ramp48kStereo, window(1, 2));
        QVERIFY2(next, next ? "" : qPrintable(next.error().description()));
        QCOMPARE(next->size(), size_t(16000));
    }

    // A helper that cannot work (missing, not runnable, dying as it starts: what a broken install leaves) is this
    // worker's fault, never the file's, however it ends: retryable, and a fault of the decoder.
    void brokenHelperIsNeverTheFilesFault_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << true << "is not installed beside";
        QTest::newRow("not executable") << QByteArray("exit 0") << false << "cannot be run: it is not an executable file (mode 600)";
        QTest::newRow("crashes at start") << QByteArray("kill -SEGV $$") << true << "crashed as it started (SIGSEGV)";
        QTest::newRow("illegal instruction at start") << QByteArray("kill -ILL $$") << true << "crashed as it started (SIGILL)";
        QTest::newRow("exits 3") << QByteArray("exit 3") << true << "ended as it started (exit 3)";
        QTest::newRow("exits 127") << QByteArray("exit 127") << true << "could not be started";
        QTest::newRow("cannot set its limits") << QByteArray("exit 4") << true << "could not set its limits";
        QTest::newRow("threads of its libraries") << QByteArray("exit 6") << true << "started threads of their own";
        QTest::newRow("something else") << QByteArray("printf B >&3; sleep 1") << true << "did not say it was ready";
        // A ready note of another version: 'L', its pid, no error, version 99, and zeros to the note's size.
        QTest::newRow("another version")
            << QByteArray("printf 'L\\0\\0\\0\\1\\0\\0\\0\\0\\0\\0\\0c\\0\\0\\0"
                          "\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0"
                          "\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0' >&3; sleep 60")
            << true << "it speaks version 99";
        // Hangs before it is ready (a library load on a slow mount): the decoder's fault within seconds.
        QTest::newRow("never ready") << QByteArray("sleep 60") << true << "did not start within";
    }

    void brokenHelperIsNeverTheFilesFault()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, executable);
        QFETCH(QString, message);
        const QString fake = path("fake-decoder");
        QFile::remove(fake);
        if (!script.isEmpty()) {
            QFile file(fake);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n" + script + "\n");
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                        | (executable ? QFileDevice::ExeOwner : QFileDevice::Permissions())));
        }
        mirvo::engines::overrideAudioDecoderExecutable(fake);
        const auto restore = qScopeGuard([] { mirvo::engines::overrideAudioDecoderExecutable(std::nullopt); });
        const auto decoded = AudioPipeline::decodeSync(m_ramp48kStereo, window(1, 2));
        QVERIFY(!decoded);
        const QString description = decoded.error().description();
        QVERIFY2(description.contains(message), qPrintable(description));
        QCOMPARE(decoded.error().code(), QStringLiteral("audio_decode_init"));
        QVERIFY(decoded.error().isRetryable());
        QVERIFY(decoded.error().isDecoderFault());
        QTRY_VERIFY_WITH_TIMEOUT(decodeProcesses().isEmpty(), settleMs);
    }

    // A stop returns at once whatever the launcher is doing: hanging before it is ready, starting, or with the
    // decode under way; and a decode that waits on a launcher's start holds no other behind it.
    void stopReturnsAtOnce_data()
    {
        QTest::addColumn<QByteArray>("script"); // empty: the build's helper
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("launcher hangs before ready") << QByteArray("sleep 60") << QByteArray();
        QTest::newRow("launcher starting") << QByteArray("sleep 0.5; exec \"$0.real\" \"$@\"") << QByteArray();
        QTest::newRow("decode under way") << QByteArray() << QByteArray("stall");
    }

    void stopReturnsAtOnce()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, fault);
        const QString fake = path("slow-decoder");
        if (!script.isEmpty()) {
            QFile::remove(fake);
            QFile::remove(fake + QStringLiteral(".real"));
            QVERIFY(QFile::copy(mirvo::engines::audioDecoderPath(), fake + QStringLiteral(".real")));
            QFile file(fake);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n" + script + "\n");
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            mirvo::engines::overrideAudioDecoderExecutable(fake);
        }
        const auto restore = qScopeGuard([] { mirvo::engines::overrideAudioDecoderExecutable(std::nullopt); });
        const ScopedVariable seam(mirvo::engines::decoderProcess::faultVariable, fault);
        std::stop_source first, second;
        std::optional<mirvo::engines::DecodedAudio> stopped, waiting;
        QCoro::connect(AudioPipeline::decodeTo16kMonoPCM(m_ramp48kStereo, window(1, 2), first.get_token()), this,
                       [&](mirvo::engines::DecodedAudio&& result) { stopped = std::move(result); });
        QCoro::connect(AudioPipeline::decodeTo16kMonoPCM(m_ramp48kStereo, window(1, 2), second.get_token()), this,
                       [&](mirvo::engines::DecodedAudio&& result) { waiting = std::move(result); });
        if (fault.isEmpty())
            QTest::qWait(200);
        else
            QTRY_VERIFY_WITH_TIMEOUT(std::ranges::any_of(decodeProcesses(), paused), settleMs);
        QVERIFY(!stopped && !waiting);
        QElapsedTimer timer;
        timer.start();
        first.request_stop();
        // Well past 0.1 s, for a loaded machine: a stop once waited 30 s for a hanging launcher.
        QTRY_VERIFY_WITH_TIMEOUT(stopped.has_value(), 3000);
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!*stopped);
        QCOMPARE(stopped->error().kind(), AudioDecodeError::Kind::cancelled);
        // The other decode is not held by the one stopped.
        second.request_stop();
        QTRY_VERIFY_WITH_TIMEOUT(waiting.has_value(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(decodeProcesses().isEmpty(), settleMs);
    }

    // The decode process runs confined: what a file could make it try beyond decoding (open a path, make a socket,
    // run a program, signal another process directly or through its socket's I/O, read the owner's input, learn of
    // a path's file, write samples past its window) is refused. It acts out each attempt (a test seam) once it is ready, and tells what happened.
    void decodeProcessIsConfined()
    {
        const ScopedVariable seam(mirvo::engines::decoderProcess::faultVariable, "escape");
        const auto decoded = AudioPipeline::decodeSync(m_ramp48kStereo, window(1, 2));
        QVERIFY(!decoded);
        // Nothing of the owner's session reaches it either: its environment is empty.
        QVERIFY(qEnvironmentVariableIsSet("HOME"));
        const QString told = decoded.error().description();
#if defined(__SANITIZE_ADDRESS__)
        // A sanitizer build's runtime reads, copies and looks at descriptors as it pleases: its filter allows that.
        const bool refused = told.contains(QStringLiteral("environment: []; open: EPERM; socket: EPERM; execve: EPERM; "));
#else
        const bool refused =
            told.endsWith(QStringLiteral("environment: []; open: EPERM; socket: EPERM; execve: EPERM; F_SETOWN: EPERM; "
                                         "F_SETSIG: EPERM; O_ASYNC: EPERM; F_SETLEASE: EPERM; read of 0: EPERM; "
                                         "dup2: EPERM; stat of a path: EPERM; stat of a path beside AT_EMPTY_PATH: EPERM; "
                                         "samples past the window: EPERM; signal to another process: EPERM"));
#endif
        QVERIFY2(refused, qPrintable(told));
    }

    // The launcher that starts decode processes lives on between decodes; one that has ended (killed, crashed) is
    // started again by the next decode, which decodes.
    void endedLauncherIsStartedAgain()
    {
        QVERIFY(AudioPipeline::decodeSync(m_ramp48kStereo, window(1, 2)));
        const QList<pid_t> launchers = decoderLaunchers();
        QCOMPARE(launchers.size(), 1);
        QCOMPARE(::kill(launchers.front(), SIGKILL), 0);
        QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1/comm").arg(launchers.front())) || isZombie(launchers.front()));
        const auto decoded = AudioPipeline::decodeSync(m_ramp48kStereo, window(1, 2));
        QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
        QCOMPARE(decoded->size(), size_t(16000));
        QTRY_VERIFY_WITH_TIMEOUT(decoderLaunchers().size() == 1 && decoderLaunchers().front() != launchers.front(), settleMs);
    }

#ifdef MIRVO_DECODE_PROBE
    // A session whose hard limits are below a decode's (ulimit -H) cannot decode at all: the decoder's fault, which
    // says why, never the file's.
    void lowerHardLimitsAreTheDecodersFault()
    {
        QProcess probe;
        probe.setChildProcessModifier([] {
            // Below the 3 s (4 s hard) of a decode of a second.
            const rlimit processor{2, 2};
            ::setrlimit(RLIMIT_CPU, &processor);
        });
        probe.start(QStringLiteral(MIRVO_DECODE_PROBE), {m_ramp48kStereo, QStringLiteral("1"), QStringLiteral("2")});
        QVERIFY(probe.waitForFinished(-1));
        const QString printed = QString::fromUtf8(probe.readAllStandardOutput() + probe.readAllStandardError());
        QVERIFY2(printed.startsWith(QStringLiteral("error audio_decode_init true")), qPrintable(printed));
        QVERIFY2(printed.contains(QStringLiteral("could not set its limits")), qPrintable(printed));
    }
#endif

    // The process made ahead for the next decode can end while it waits (the system's kill when out of memory):
    // the decode goes to the one made after it, from the same launcher, whether it had ended before the decode
    // began or ends as it begins.
    void anEndedStandbyIsReplaced_data()
    {
        QTest::addColumn<bool>("waitForItsEnd");
        QTest::newRow("ended before") << true;
        QTest::newRow("ending as the decode begins") << false;
    }

    void anEndedStandbyIsReplaced()
    {
        QFETCH(bool, waitForItsEnd);
        QVERIFY(AudioPipeline::decodeSync(m_ramp48kStereo, window(1, 2)));
        const QList<pid_t> launchers = decoderLaunchers();
        QCOMPARE(launchers.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(standbys().size(), 1, settleMs);
        const pid_t standby = standbys().front();
        // ps aux shows the name the process list gives it.
        QCOMPARE(commandLine(standby), QByteArray(mirvo::engines::decoderProcess::standbyName));
        QCOMPARE(::kill(standby, SIGKILL), 0);
        // Its launcher reaps it at once.
        if (waitForItsEnd)
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(standby)) || isZombie(standby), settleMs);
        const auto decoded = AudioPipeline::decodeSync(m_ramp48kStereo, window(1, 2));
        QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
        QCOMPARE(decoded->size(), size_t(16000));
        QCOMPARE(decoderLaunchers(), launchers);
        QTRY_VERIFY_WITH_TIMEOUT(decodeProcesses().isEmpty(), settleMs);
        QTRY_COMPARE_WITH_TIMEOUT(standbys().size(), 1, settleMs);
    }

    // Decodes write their samples to memory kept for the next: a decode that says it wrote samples it did not
    // write gets silence, never the samples of the decode before it.
    void noDecodeSeesAnothersSamples()
    {
        const auto first = AudioPipeline::decodeSync(m_ramp48kStereo, window(1, 2));
        QVERIFY(first);
        QVERIFY(std::ranges::any_of(*first, [](float sample) { return sample != 0.0f; }));
        // Its memory is kept once its process has ended.
        QTRY_VERIFY_WITH_TIMEOUT(decodeProcesses().isEmpty(), settleMs);
        const ScopedVariable seam(mirvo::engines::decoderProcess::faultVariable, "overclaim");
        const auto second = AudioPipeline::decodeSync(m_ramp48kStereo, window(1, 2));
        QVERIFY2(second, second ? "" : qPrintable(second.error().description()));
        QCOMPARE(second->size(), size_t(16000));
        QVERIFY(std::ranges::all_of(*second, [](float sample) { return sample == 0.0f; }));
    }

    // A decode process that something else ends mid-decode (the test sends it signals) is an error of that decode:
    // a signal a crash raises is the file's, one from outside (a quit, the system's kill when out of memory) is not.
    // A terminal's Ctrl+C, which reaches the whole process group, does not end it: the parent's quit does.
    void decodeProcessKilledMidDecode_data()
    {
        QTest::addColumn<QList<int>>("sent");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<QString>("said");
        QTest::newRow("SIGSEGV") << QList<int>{SIGSEGV} << "audio_decode_format" << false
                                 << "crashed on the file (SIGSEGV)";
        QTest::newRow("SIGBUS") << QList<int>{SIGBUS} << "audio_decode_format" << false
                                << "crashed on the file (SIGBUS)";
        QTest::newRow("SIGKILL") << QList<int>{SIGKILL} << "audio_decode_init" << true << "from outside (SIGKILL)";
        QTest::newRow("SIGTERM") << QList<int>{SIGTERM} << "audio_decode_init" << true << "from outside (SIGTERM)";
        QTest::newRow("SIGINT, then SIGTERM") << QList<int>{SIGINT, SIGTERM} << "audio_decode_init" << true
                                              << "from outside (SIGTERM)";
    }

    void decodeProcessKilledMidDecode()
    {
        QFETCH(QList<int>, sent);
        QFETCH(QString, code);
        QFETCH(bool, retryable);
        QFETCH(QString, said);
        // A sanitizer build's handler would turn a fault into an exit: the process keeps the signals' own ends.
        const bool asanSet = qEnvironmentVariableIsSet("ASAN_OPTIONS");
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        qputenv("ASAN_OPTIONS", QByteArray(asan + (asan.isEmpty() ? "" : ":") + "handle_segv=0:handle_sigbus=0"));
        const auto restore = qScopeGuard([&] { asanSet ? qputenv("ASAN_OPTIONS", asan) : qunsetenv("ASAN_OPTIONS"); });
        // A decode that answered before this one ends a moment after its answer.
        QTRY_VERIFY_WITH_TIMEOUT(decodeProcesses().isEmpty(), settleMs);
        const ScopedVariable seam(mirvo::engines::decoderProcess::faultVariable, "stall");
        std::optional<mirvo::engines::DecodedAudio> decoded;
        auto task = AudioPipeline::decodeTo16kMonoPCM(m_tone48kAac, std::nullopt);
        QCoro::connect(std::move(task), this, [&](mirvo::engines::DecodedAudio&& result) { decoded = std::move(result); });
        QTRY_COMPARE_WITH_TIMEOUT(decodeProcesses().size(), 1, settleMs);
        const pid_t child = decodeProcesses().front();
        // Signals go once the process is in its decode (stalled there): it has read the file by then.
        QTRY_VERIFY_WITH_TIMEOUT(paused(child), settleMs);
        QVERIFY(ignoresSigint(child));
        for (int signal : sent)
            QCOMPARE(::kill(child, signal), 0);
        QTRY_VERIFY_WITH_TIMEOUT(decoded.has_value(), settleMs);
        QVERIFY(!*decoded);
        QCOMPARE(decoded->error().code(), code);
        QCOMPARE(decoded->error().isRetryable(), retryable);
        QVERIFY2(decoded->error().description().contains(said), qPrintable(decoded->error().description()));
        QTRY_VERIFY_WITH_TIMEOUT(decodeProcesses().isEmpty(), settleMs);
    }

    // A stop kills the decode process at once, whatever it is doing.
    void stopKillsTheDecodeProcess()
    {
        QTRY_VERIFY_WITH_TIMEOUT(decodeProcesses().isEmpty(), settleMs);
        const ScopedVariable seam(mirvo::engines::decoderProcess::faultVariable, "stall");
        std::stop_source stop;
        std::optional<mirvo::engines::DecodedAudio> decoded;
        auto task = AudioPipeline::decodeTo16kMonoPCM(m_tone48kAac, window(0, 5), stop.get_token());
        QCoro::connect(std::move(task), this, [&](mirvo::engines::DecodedAudio&& result) { decoded = std::move(result); });
        QTRY_COMPARE_WITH_TIMEOUT(decodeProcesses().size(), 1, settleMs);
        stop.request_stop();
        QTRY_VERIFY_WITH_TIMEOUT(decoded.has_value(), settleMs);
        QVERIFY(!*decoded);
        QCOMPARE(decoded->error().kind(), AudioDecodeError::Kind::cancelled);
        QTRY_VERIFY_WITH_TIMEOUT(decodeProcesses().isEmpty(), settleMs);
    }

    // Decodes at once each have a process of their own, and each gets its own samples.
    void severalDecodesAtOnce()
    {
        const auto alone = AudioPipeline::decodeSync(m_tone48kAac, window(2, 7));
        QVERIFY(alone);
        const QString files[] = {m_tone48kAac, m_ramp48kStereo, m_ramp48kFlac, m_tone48kAac};
        std::vector<std::optional<mirvo::engines::DecodedAudio>> results(std::size(files));
        for (size_t i = 0; i < std::size(files); ++i) {
            auto task = AudioPipeline::decodeTo16kMonoPCM(files[i], window(2, 7));
            QCoro::connect(std::move(task), this,
                           [&results, i](mirvo::engines::DecodedAudio&& result) { results[i] = std::move(result); });
        }
        // Four processes start and open their files at once: on a loaded machine that takes longer than QTRY's
        // five seconds, so the test waits for the answers themselves.
        QTRY_VERIFY_WITH_TIMEOUT(std::ranges::all_of(results, [](const auto& r) { return r.has_value(); }), settleMs);
        for (const auto& r : results)
            QVERIFY2(*r && (*r)->size() == 80000, *r ? "" : qPrintable((*r).error().description()));
        QVERIFY(*results[0] == *alone && *results[3] == *alone);
        QVERIFY(**results[1] == **results[2]);
    }

    // Each decode process's end is recorded with its own usage, whether the answer waits for it or it is waited
    // for after: the memory figures count each decode's own peak in the interval it ran.
    void eachDecodesEndingIsRecorded()
    {
        const auto latest = [] {
            const auto all = mirvo::endedChildrenAfter(0);
            return all.empty() ? std::uint64_t(0) : all.back().serial;
        };
        const std::uint64_t before = latest();
        QVERIFY(AudioPipeline::decodeSync(m_tone48kAac, window(2, 7)));
        mirvo::engines::DecodeUsage usage;
        QVERIFY(mirvo::engines::decodeInOwnProcess(m_ramp48kFlac, window(1, 3), {}, &usage));
        QTRY_VERIFY_WITH_TIMEOUT(mirvo::endedChildrenAfter(before).size() >= 2, settleMs);
        const auto ended = mirvo::endedChildrenAfter(before);
        QVERIFY(std::ranges::any_of(ended, [&](const mirvo::EndedChild& child) {
            return qint64(child.peakResidentBytes) == usage.peakBytes;
        }));
        for (const auto& child : ended)
            QVERIFY2(child.pid > 0 && child.peakResidentBytes > 0, qPrintable(QString::number(child.pid)));
    }

    // Every field of an error survives the way back from the decode process.
    void errorsCrossFromTheDecodeProcess()
    {
        using mirvo::engines::ErrorInfo;
        const AudioDecodeError sent = AudioDecodeError::initFailed(
            QString(), ErrorInfo::own(AudioPipeline::errorDomain, -13, QStringLiteral("outer"),
                                      std::make_shared<const ErrorInfo>(ErrorInfo::ffmpeg(-22))));
        const auto back = AudioDecodeError::fromSerialized(sent.serialized(), QStringLiteral("/staging/a.ogg"));
        QVERIFY(back);
        QCOMPARE(back->description(), AudioDecodeError::initFailed(QStringLiteral("/staging/a.ogg"), *sent.underlying()).description());
        QCOMPARE(back->isRetryable(), sent.isRetryable());
        const auto truncated = AudioDecodeError::fromSerialized(AudioDecodeError::truncatedOrEmpty({}, 12.5, 77).serialized(), {});
        QVERIFY(truncated && truncated->reportedDurationSeconds() == 12.5 && truncated->actualSampleCount() == 77);
        QByteArray garbled = sent.serialized();
        garbled.chop(1);
        QVERIFY(!AudioDecodeError::fromSerialized(garbled, {}));
        QVERIFY(!AudioDecodeError::fromSerialized(sent.serialized() + "x", {}));
    }

    void missingFileIsAnInitFailure()
    {
        auto decoded = AudioPipeline::decodeSync(path("absent.wav"), std::nullopt);
        QVERIFY(!decoded);
        QCOMPARE(decoded.error().code(), QStringLiteral("audio_decode_init"));
        QVERIFY(decoded.error().description().contains(QStringLiteral("No such file or directory")));
    }

    void errorTable_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<QString>("message");
        using mirvo::engines::ErrorInfo;
        QTest::newRow("unsupported format, no cause") << 0 << "audio_decode_format" << true
                                                      << "AudioDecodeError.unsupportedFormat(a.ogg): no underlying error";
        QTest::newRow("unsupported format, cause") << 1 << "audio_decode_format" << true
                                                   << "AudioDecodeError.unsupportedFormat(a.ogg): AudioPipeline code -8: "
                                                      "Format-conversion retry failed during resample";
        QTest::newRow("sample rate") << 2 << "audio_decode_unsupported" << false
                                     << "AudioDecodeError.sampleRateUnsupported(rate=0.0)";
        QTest::newRow("channels") << 3 << "audio_decode_unsupported" << false
                                  << "AudioDecodeError.channelsUnsupported(count=0)";
        QTest::newRow("truncated") << 4 << "audio_decode_truncated" << false
                                   << "AudioDecodeError.fileTruncatedOrEmpty(a.ogg): reportedDurationSeconds=12.5, "
                                      "actualSampleCount=77";
    }

    void errorTable()
    {
        QFETCH(int, which);
        QFETCH(QString, code);
        QFETCH(bool, retryable);
        QFETCH(QString, message);
        using mirvo::engines::ErrorInfo;
        const QString file = QStringLiteral("/staging/a.ogg");
        const AudioDecodeError errors[] = {
            AudioDecodeError::unsupportedFormat(file, std::nullopt),
            AudioDecodeError::unsupportedFormat(
                file, ErrorInfo::own(AudioPipeline::errorDomain, -8, QStringLiteral("Format-conversion retry failed during resample"))),
            AudioDecodeError::sampleRateUnsupported(0),
            AudioDecodeError::channelsUnsupported(0),
            AudioDecodeError::truncatedOrEmpty(file, 12.5, 77),
        };
        const auto reason = errors[which].failureReason();
        QCOMPARE(reason.code, code);
        QCOMPARE(reason.isRetryable, retryable);
        QCOMPARE(reason.message, message);
        QCOMPARE(errors[which].description(), message);
    }

    void doublesInMessages_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("half") << 12.5 << "12.5";
        QTest::newRow("whole") << 16000.0 << "16000.0";
        QTest::newRow("shortest") << 0.1 << "0.1";
        QTest::newRow("thirds") << 1.0 / 3 << "0.3333333333333333";
    }

    void doublesInMessages()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(mirvo::engines::formatDoubleForMessage(value), text);
    }

    // The awaitable form decodes on another thread: here the file is a pipe that this thread fills
    // only after starting the decode, which would never return if it ran on this thread.
    void decodesOffTheCallingThread()
    {
        ::signal(SIGPIPE, SIG_IGN);
        const QString pipe = path("pipe.wav");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        auto task = AudioPipeline::decodeTo16kMonoPCM(pipe, std::nullopt);

        QFile source(m_ramp48kStereo);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        QFile writer(pipe);
        QVERIFY(writer.open(QIODevice::WriteOnly)); // waits for the decoder to open its end
        QCOMPARE(writer.write(bytes), bytes.size());
        writer.close();

        const auto decoded = QCoro::waitFor(std::move(task));
        QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
        const auto direct = AudioPipeline::decodeSync(m_ramp48kStereo, std::nullopt);
        QVERIFY(direct);
        QVERIFY(*decoded == *direct);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(AudioPipelineTest)
#include "tst_audiopipeline.moc"
