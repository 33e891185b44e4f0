// Legitimate recordings at the sizes shards come in, decoded within a quarter of each limit of their decode
// process (room for a processor four times slower): two days of AAC in M4A, hours of 16 kHz WAV, and files
// whose headers count more audio than they hold. Files are made at test time from a minute joined by stream
// copy; the two-day M4A takes a few minutes, so a suite of its own.
#include "AudioFixtures.h"

#include "domain/ClaimedJob.h"
#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/AudioPipeline.h"
#include "TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using mirvo::AudioWindow;
using mirvo::engines::AudioPipeline;
using mirvo::engines::DecodedAudio;
using mirvo::engines::DecodeLimits;
using mirvo::engines::DecodeUsage;
using mirvo::test::WavSamples;

namespace MIRVO_TEST_UNIT {

constexpr double outRate = 16000;

QString described(const DecodedAudio& decoded)
{
    return decoded ? u"samples %1"_s.arg(decoded->size()) : decoded.error().description();
}

// Empty where the decode used at most a quarter of its processor time; else what it used.
QString overAQuarter(const DecodeUsage& used, qint64 allowedSeconds)
{
    if (used.processorSeconds <= double(allowedSeconds) / 4)
        return {};
    return u"used %1 s of %2 s of processor time"_s.arg(used.processorSeconds).arg(allowedSeconds);
}

// The limits a decode of file (a window where end > start) is given.
DecodeLimits limitsOf(const QString& file, double start, double end)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    const auto limits = DecodeLimits::forDescriptor(fd, end > start ? AudioWindow::make(start, end) : std::nullopt);
    ::close(fd);
    return limits;
}

class AudioBoundsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_twoDays;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    static DecodedAudio decode(const QString& file, const std::optional<AudioWindow>& window)
    {
        return mirvo::engines::decodeInOwnProcess(file, window);
    }

    // What the decode process of file (a window where end > start) was allowed and used, as the probe tells it;
    // memoryBytes: a data limit in place of the computed one. The probe is a small process of its own: a process
    // started from this one would be charged with this one's peak memory so far (exec keeps its parent's high-water
    // mark).
    static std::optional<DecodeUsage> usageOf(const QString& file, double start, double end, QString* printed,
                                              qint64 memoryBytes = 0)
    {
        QProcess probe;
        QStringList arguments{file};
        if (end > start)
            arguments << QString::number(start, 'g', 17) << QString::number(end, 'g', 17);
        if (memoryBytes > 0) {
            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(mirvo::engines::decoderProcess::limitsVariable),
                               u"memory=%1"_s.arg(memoryBytes));
            probe.setProcessEnvironment(environment);
        }
        probe.start(QStringLiteral(MIRVO_DECODE_PROBE), arguments);
        if (!probe.waitForFinished(-1) || probe.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        *printed = QString::fromUtf8(probe.readAllStandardOutput()) + QString::fromUtf8(probe.readAllStandardError());
        static const QRegularExpression limits(u"^limits cpu=(\\d+) data=(\\d+) wall=(\\d+)$"_s,
                                               QRegularExpression::MultilineOption);
        static const QRegularExpression used(u"^used cpu=(\\d+\\.\\d+) peak=(\\d+)$"_s,
                                             QRegularExpression::MultilineOption);
        const auto l = limits.match(*printed), u = used.match(*printed);
        if (!printed->startsWith(u"samples "_s) || !l.hasMatch() || !u.hasMatch())
            return std::nullopt;
        DecodeUsage usage;
        usage.limits.processorSeconds = l.captured(1).toLongLong();
        usage.limits.memoryBytes = l.captured(2).toLongLong();
        usage.limits.wallSeconds = l.captured(3).toLongLong();
        usage.processorSeconds = u.captured(1).toDouble();
        usage.peakBytes = u.captured(2).toLongLong();
        return usage;
    }

    // The decode of file uses at most a quarter of each limit: it decodes under a quarter of its memory limit (the
    // data limit, which counts address space, is what is lowered), within a quarter of its processor time.
    static void checkAQuarter(const QString& file, double start, double end)
    {
        const DecodeLimits limits = limitsOf(file, start, end);
        QString printed;
        const auto used = usageOf(file, start, end, &printed, limits.memoryBytes / 4);
        QVERIFY2(used, qPrintable(u"under a data limit of %1 MB: %2"_s.arg(double(limits.memoryBytes / 4) / 1e6)
                                      .arg(printed)));
        QCOMPARE(used->limits.processorSeconds, limits.processorSeconds);
        const QString over = overAQuarter(*used, limits.processorSeconds);
        QVERIFY2(over.isEmpty(), qPrintable(over));
        qInfo("%s %g-%g: %.2f s of %lld s of processor time; decodes under a data limit of %.0f MB of %.0f MB (resident "
              "peak %.0f MB)",
              qPrintable(QFileInfo(file).fileName()), start, end, used->processorSeconds,
              qlonglong(limits.processorSeconds), double(limits.memoryBytes / 4) / 1e6, double(limits.memoryBytes) / 1e6,
              double(used->peakBytes) / 1e6);
    }

    // FFmpeg's own command on the same span: `ffmpeg -ss START -t SECONDS -i FILE -ac 1 -ar 16000 -f f32le`.
    std::vector<float> ffmpegWindow(const QString& file, double start, double seconds)
    {
        const QString out = path(u"ffmpeg-window.f32"_s);
        QString errors;
        if (!mirvo::test::runFfmpeg({u"-ss"_s, QString::number(start, 'f', 3), u"-t"_s, QString::number(seconds),
                                     u"-i"_s, file, u"-ac"_s, u"1"_s, u"-ar"_s, u"16000"_s, u"-f"_s, u"f32le"_s, out},
                                    &errors)) {
            qWarning("%s", qPrintable(errors));
            return {};
        }
        return mirvo::test::readFloats(out);
    }

    // files, each a minute, joined by FFmpeg's concat demuxer and stream copy into out.
    bool concat(const QString& part, int count, const QStringList& format, const QString& out, int timeoutMs = 120000)
    {
        const QString list = out + u".list"_s;
        QByteArray lines;
        for (int i = 0; i < count; ++i)
            lines += "file '" + QFile::encodeName(part) + "'\n";
        QString errors;
        const bool joined = mirvo::test::writeAll(list, lines)
                            && mirvo::test::runFfmpeg(QStringList{u"-f"_s, u"concat"_s, u"-safe"_s, u"0"_s, u"-i"_s, list,
                                                                  u"-c"_s, u"copy"_s}
                                                          + format + QStringList{out},
                                                      &errors, timeoutMs);
        QFile::remove(list);
        if (!joined)
            qWarning("%s", qPrintable(errors));
        return joined;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // A whole 16 kHz mono 16-bit WAV, the rate the engines take, is its own samples: streamed out of the decode
    // process in blocks, never held whole beside the file's bytes.
    void wholeSixteenKilohertzWav_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::newRow("one hour") << 3600;
        QTest::newRow("three and a half hours") << 12600;
    }

    void wholeSixteenKilohertzWav()
    {
        QFETCH(int, seconds);
        const QString file = path(u"whole-%1.wav"_s.arg(seconds));
        QString errors;
        QVERIFY2(mirvo::test::runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s,
                                         u"anoisesrc=r=16000:a=0.3:c=pink:d=%1"_s.arg(seconds), u"-c:a"_s,
                                         u"pcm_s16le"_s, u"-f"_s, u"wav"_s, file},
                                        &errors),
                 qPrintable(errors));
        const auto decoded = decode(file, std::nullopt);
        QVERIFY2(decoded, qPrintable(described(decoded)));
        QCOMPARE(decoded->size(), size_t(seconds * 16000));
        // Sample for sample the file's, read a block at a time after its header.
        QFile wav(file);
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const qsizetype data = wav.read(4096).indexOf("data");
        QVERIFY(data > 0);
        QVERIFY(wav.seek(data + 8));
        for (size_t at = 0; at < decoded->size();) {
            const QByteArray block = wav.read(qint64(1) << 22);
            QVERIFY(!block.isEmpty());
            for (qsizetype i = 0; i + 1 < block.size() && at < decoded->size(); i += 2, ++at) {
                const float expected = float(qFromLittleEndian<qint16>(block.constData() + i)) / 32768.0f;
                if ((*decoded)[at] != expected)
                    QFAIL(qPrintable(u"differs at %1 s"_s.arg(double(at) / outRate)));
            }
        }
        checkAQuarter(file, 0, 0);
    }

    // Two days of AAC in M4A, a quiet minute joined 2,880 times: its index holds 8.1 million packets in 78 MB of
    // file, the densest an AAC recording's is. Every window is FFmpeg's own command's.
    void twoDaysOfAacInM4a_data()
    {
        QTest::addColumn<double>("start");
        QTest::newRow("the first minute") << 0.0;
        QTest::newRow("a day in") << 86400.0;
        QTest::newRow("the last minute") << 2 * 86400.0 - 60;
    }

    void twoDaysOfAacInM4a()
    {
        QFETCH(double, start);
        if (m_twoDays.isEmpty()) {
            // Mostly silence, with a half-second tone at each minute's start and a short sweep at its middle. Two
            // minutes on one processor to make, so made once and kept.
            QElapsedTimer made;
            made.start();
            m_twoDays = mirvo::test::cachedFixture(u"two-days-aac-1.m4a"_s, [&](const QString& days) {
                const QString minute = path(u"quiet-minute.m4a"_s), hour = path(u"quiet-hour.m4a"_s);
                QString errors;
                if (!mirvo::test::runFfmpeg(
                        {u"-f"_s, u"lavfi"_s, u"-i"_s,
                         u"aevalsrc=0.3*sin(2*PI*440*t)*lt(t\\,0.5)+0.2*sin(2*PI*(200+300*t)*t)*between(t\\,30\\,30.3)"
                         ":s=48000:d=60"_s,
                         u"-c:a"_s, u"aac"_s, u"-aac_pns"_s, u"0"_s, u"-b:a"_s, u"32k"_s, u"-f"_s, u"ipod"_s, minute},
                        &errors)) {
                    qWarning("%s", qPrintable(errors));
                    return false;
                }
                // An hour, then two days of hours: 2,880 minutes, each joined by the concat demuxer.
                const bool joined = concat(minute, 60, {u"-f"_s, u"ipod"_s}, hour)
                                    && concat(hour, 48, {u"-f"_s, u"ipod"_s}, days, 900000);
                QFile::remove(minute);
                QFile::remove(hour);
                return joined;
            });
            QVERIFY(!m_twoDays.isEmpty());
            qInfo("two days: %.1f s to make or find, %.0f MB", double(made.elapsed()) / 1000,
                  double(QFileInfo(m_twoDays).size()) / 1e6);
        }
        const auto decoded = decode(m_twoDays, AudioWindow::make(start, start + 60));
        QVERIFY2(decoded, qPrintable(described(decoded)));
        QCOMPARE(decoded->size(), size_t(60 * outRate));
        const auto reference = ffmpegWindow(m_twoDays, start, 60);
        QVERIFY(reference.size() >= decoded->size());
        size_t at = 0;
        const float worst = mirvo::test::largestDifference(*decoded, 0, reference, 0, decoded->size(), 160, &at);
        QVERIFY2(worst < 1e-3f, qPrintable(u"differs by %1 at %2 s"_s.arg(worst).arg(double(at) / outRate)));
        QVERIFY(mirvo::test::rms(*decoded, 0, decoded->size()) > 0.005); // not silence alone
        checkAQuarter(m_twoDays, start, start + 60);
    }

    // The densest file of each container a real encoder makes (ten minutes of digital silence, at its lowest rate),
    // whole: what a file's bytes can hold is reckoned from these, so each decodes within a quarter of its limits.
    void densestFilesWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("encode");
        QTest::newRow("AAC at 8 kHz in M4A") << u"aac-8k.m4a"_s
                                             << QStringList{u"-ar"_s, u"8000"_s, u"-c:a"_s, u"aac"_s, u"-b:a"_s, u"8k"_s,
                                                            u"-f"_s, u"ipod"_s};
        QTest::newRow("AAC at 8 kHz in ADTS") << u"aac-8k.aac"_s
                                              << QStringList{u"-ar"_s, u"8000"_s, u"-c:a"_s, u"aac"_s, u"-b:a"_s, u"8k"_s,
                                                             u"-f"_s, u"adts"_s};
        QTest::newRow("MP3 of 8 kb/s") << u"mp3-8k.mp3"_s
                                       << QStringList{u"-ar"_s, u"8000"_s, u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"8k"_s,
                                                      u"-f"_s, u"mp3"_s};
        QTest::newRow("FLAC at 8 kHz") << u"flac-8k.flac"_s
                                       << QStringList{u"-ar"_s, u"8000"_s, u"-c:a"_s, u"flac"_s, u"-f"_s, u"flac"_s};
        QTest::newRow("Opus of 6 kb/s") << u"opus-6k.opus"_s
                                        << QStringList{u"-ar"_s, u"48000"_s, u"-c:a"_s, u"libopus"_s, u"-b:a"_s, u"6k"_s,
                                                       u"-f"_s, u"ogg"_s};
        QTest::newRow("Speex with DTX") << u"speex-dtx.ogg"_s
                                        << QStringList{u"-ar"_s, u"8000"_s, u"-c:a"_s, u"libspeex"_s, u"-vad"_s, u"1"_s,
                                                       u"-dtx"_s, u"1"_s, u"-vbr"_s, u"1"_s, u"-f"_s, u"ogg"_s};
        QTest::newRow("ALAC in CAF") << u"alac.caf"_s
                                     << QStringList{u"-ar"_s, u"44100"_s, u"-c:a"_s, u"alac"_s, u"-f"_s, u"caf"_s};
        QTest::newRow("G.723.1 in WAV") << u"g723.wav"_s
                                        << QStringList{u"-ar"_s, u"8000"_s, u"-c:a"_s, u"g723_1"_s, u"-b:a"_s, u"6300"_s,
                                                       u"-f"_s, u"wav"_s};
        QTest::newRow("8-bit PCM at 4 kHz in WAV") << u"u8-4k.wav"_s
                                                   << QStringList{u"-ar"_s, u"4000"_s, u"-c:a"_s, u"pcm_u8"_s, u"-f"_s,
                                                                  u"wav"_s};
    }

    void densestFilesWhole()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, encode);
        const QString file = path(u"densest-"_s + name);
        QString errors;
        QVERIFY2(mirvo::test::runFfmpeg(QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s, u"anullsrc=r=48000:cl=mono:d=600"_s}
                                            + encode + QStringList{file},
                                        &errors),
                 qPrintable(errors));
        const auto decoded = decode(file, std::nullopt);
        QVERIFY2(decoded, qPrintable(described(decoded)));
        QVERIFY(std::abs(double(decoded->size()) - 600 * outRate) < outRate);
        checkAQuarter(file, 0, 0);
    }

    // A recording of exactly the 4-hour maximum, at a rate the resampler converts, decodes whole and as the window
    // 0-14,400 s: all of it, and no more (the resampler's filter runs a little past the input's end). Silence, made
    // once and kept.
    void recordingsOfTheMaximum_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("encode");
        QTest::addColumn<bool>("whole");
        const struct {
            const char* name;
            QStringList encode;
        } formats[] = {
            {"mp3-44100.mp3", {u"-ar"_s, u"44100"_s, u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"32k"_s, u"-f"_s, u"mp3"_s}},
            {"opus-48000.opus", {u"-ar"_s, u"48000"_s, u"-c:a"_s, u"libopus"_s, u"-b:a"_s, u"6k"_s, u"-f"_s, u"ogg"_s}},
            {"aac-48000.m4a", {u"-ar"_s, u"48000"_s, u"-c:a"_s, u"aac"_s, u"-b:a"_s, u"16k"_s, u"-f"_s, u"ipod"_s}},
            {"wav-8000.wav", {u"-ar"_s, u"8000"_s, u"-c:a"_s, u"pcm_u8"_s, u"-f"_s, u"wav"_s}},
        };
        for (const auto& format : formats) {
            QTest::addRow("%s, whole", format.name) << QString::fromLatin1(format.name) << format.encode << true;
            QTest::addRow("%s, 0-14,400 s", format.name) << QString::fromLatin1(format.name) << format.encode << false;
        }
    }

    void recordingsOfTheMaximum()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, encode);
        QFETCH(bool, whole);
        QElapsedTimer made;
        made.start();
        const QString file = mirvo::test::cachedFixture(u"maximum-1-"_s + name, [&](const QString& out) {
            QString errors;
            const QString rate = encode.value(encode.indexOf(u"-ar"_s) + 1);
            const bool encoded = mirvo::test::runFfmpeg(QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s,
                                                                    u"anullsrc=r=%1:cl=mono:d=14400"_s.arg(rate)}
                                                            + encode + QStringList{out},
                                                        &errors, 900000);
            if (!encoded)
                qWarning("%s", qPrintable(errors));
            return encoded;
        });
        QVERIFY(!file.isEmpty());
        qInfo("%s: %.1f s to make or find", qPrintable(name), double(made.elapsed()) / 1000);
        const auto window = whole ? std::nullopt : AudioWindow::make(0, AudioPipeline::maxOutputSeconds);
        const auto decoded = decode(file, window);
        QVERIFY2(decoded, qPrintable(described(decoded)));
        QCOMPARE(decoded->size(), size_t(AudioPipeline::maxOutputSeconds * outRate));
        checkAQuarter(file, 0, whole ? 0 : AudioPipeline::maxOutputSeconds);
    }

    // A header that counts more audio than the file holds decides nothing: a window across the real end gives
    // what there is up to the demuxer's end, and a whole decode all of it, as the whole decode of the file
    // with a true header does.
    void headersThatOvercount_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<double>("start"); // negative: the whole file
        QTest::addColumn<double>("end");
        const QString mp3 = u"MP3 whose Info frame counts twice its frames"_s;
        QTest::addRow("%s, whole", qPrintable(mp3)) << mp3 << -1.0 << 0.0;
        for (const auto& [start, end] : {std::pair{50.0, 70.0}, std::pair{55.0, 65.0}, std::pair{59.9, 60.1},
                                         std::pair{30.0, 60.0}})
            QTest::addRow("%s, %g-%g s", qPrintable(mp3), start, end) << mp3 << start << end;
        const QString flac = u"FLAC of minutes joined by stream copy whose STREAMINFO claims a day"_s;
        QTest::addRow("%s, whole", qPrintable(flac)) << flac << -1.0 << 0.0;
        QTest::addRow("%s, 1,790-1,850 s", qPrintable(flac)) << flac << 1790.0 << 1850.0;
        QTest::addRow("%s, 1,799.9-1,800.1 s", qPrintable(flac)) << flac << 1799.9 << 1800.1;
    }

    void headersThatOvercount()
    {
        QFETCH(QString, shape);
        QFETCH(double, start);
        QFETCH(double, end);
        const bool mp3 = shape.startsWith(u"MP3");
        const QString honest = path(mp3 ? u"honest.mp3"_s : u"honest.flac"_s);
        const QString counted = path(mp3 ? u"overcounted.mp3"_s : u"overcounted.flac"_s);
        if (!QFileInfo::exists(counted)) {
            QString errors;
            const QString source = path(u"minute.wav"_s);
            QVERIFY(mirvo::test::writeWav(source, 44100, 1, WavSamples::Int16,
                                          mirvo::test::synthesize(44100, 1, 60, mirvo::test::steppedTone(60, 0.3f))));
            QByteArray bytes;
            if (mp3) {
                QVERIFY2(mirvo::test::runFfmpeg({u"-i"_s, source, u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"128k"_s,
                                                 u"-f"_s, u"mp3"_s, honest},
                                                &errors),
                         qPrintable(errors));
                bytes = mirvo::test::readAll(honest);
                const qsizetype info = bytes.indexOf("Info");
                QVERIFY(info > 0 && (quint8(bytes[info + 7]) & 1));
                qToBigEndian(2 * qFromBigEndian<quint32>(bytes.constData() + info + 8), bytes.data() + info + 8);
            } else {
                // Thirty minutes whose frame numbers start again each minute, at 16 kHz; STREAMINFO then says a day.
                const QString minute = path(u"minute.flac"_s);
                QVERIFY2(mirvo::test::runFfmpeg({u"-i"_s, source, u"-ar"_s, u"16000"_s, u"-c:a"_s, u"flac"_s, u"-f"_s,
                                                 u"flac"_s, minute},
                                                &errors),
                         qPrintable(errors));
                QVERIFY(concat(minute, 30, {u"-f"_s, u"flac"_s}, honest));
                bytes = mirvo::test::readAll(honest);
                QVERIFY(bytes.startsWith("fLaC") && (quint8(bytes[4]) & 0x7f) == 0);
                // The 36-bit sample count, after 13 bytes of STREAMINFO's own fields.
                const quint64 day = 16000ULL * 86400;
                auto* info = reinterpret_cast<uchar*>(bytes.data() + 8);
                info[13] = uchar((info[13] & 0xf0) | ((day >> 32) & 0x0f));
                qToBigEndian(quint32(day), info + 14);
            }
            QVERIFY(mirvo::test::writeAll(counted, bytes));
        }
        // The whole decode of the file is all its audio: the honest file's, and the encoder's padding at its end
        // that FFmpeg trims only where the count tells where it is (an MP3 frame at most).
        const auto honestWhole = decode(honest, std::nullopt);
        QVERIFY2(honestWhole, qPrintable(described(honestWhole)));
        QCOMPARE(std::round(double(honestWhole->size()) / outRate), mp3 ? 60.0 : 1800.0);
        const auto whole = decode(counted, std::nullopt);
        QVERIFY2(whole, qPrintable(described(whole)));
        QVERIFY2(whole->size() >= honestWhole->size() && whole->size() <= honestWhole->size() + 1152 * 16000 / 44100,
                 qPrintable(u"%1 samples, %2 in the honest file"_s.arg(whole->size()).arg(honestWhole->size())));
        size_t at = 0;
        float worst = mirvo::test::largestDifference(*whole, 0, *honestWhole, 0, honestWhole->size(), 160, &at);
        QVERIFY2(worst < 1e-2f, qPrintable(u"differs by %1 at %2 s"_s.arg(worst).arg(double(at) / outRate)));
        if (start < 0)
            return checkAQuarter(counted, 0, 0);

        // A window is the same span of that whole decode, up to its end.
        const auto decoded = decode(counted, AudioWindow::make(start, end));
        QVERIFY2(decoded, qPrintable(described(decoded)));
        const auto first = size_t(std::floor(start * outRate));
        const size_t expected = std::min(size_t(std::ceil((end - start) * outRate)), whole->size() - first);
        QVERIFY2(decoded->size() == expected,
                 qPrintable(u"%1 samples, expected %2"_s.arg(decoded->size()).arg(expected)));
        worst = mirvo::test::largestDifference(*decoded, 0, *whole, first, expected, 160, &at);
        QVERIFY2(worst < 1e-2f, qPrintable(u"differs by %1 at %2 s"_s.arg(worst).arg(double(at) / outRate)));
        checkAQuarter(counted, start, end);
    }

    // The probe tells the limits it set and what its decode process used, as two lines.
    void probeTellsLimitsAndUse()
    {
        const QString file = path(u"tone.wav"_s);
        QVERIFY(mirvo::test::writeWav(file, 44100, 2, WavSamples::Int16,
                                      mirvo::test::synthesize(44100, 2, 5, mirvo::test::steppedTone(5))));
        QString printed;
        const auto used = usageOf(file, 1, 3, &printed);
        QVERIFY2(used && printed.startsWith(u"samples 32000\n"_s), qPrintable(printed));
        const DecodeLimits limits = limitsOf(file, 1, 3);
        QCOMPARE(used->limits.processorSeconds, limits.processorSeconds);
        QCOMPARE(used->limits.memoryBytes, limits.memoryBytes);
        QCOMPARE(used->limits.wallSeconds, limits.wallSeconds);
        QVERIFY(used->limits.wallSeconds > used->limits.processorSeconds);
        QVERIFY2(used->peakBytes > (1 << 20) && used->peakBytes < used->limits.memoryBytes / 4, qPrintable(printed));
        // A lowered data limit reaches the decode process: under 16 MiB it cannot hold what a decode needs (the
        // process ends at the limit, or the decode is refused an allocation, as a process made ahead holds more).
        QVERIFY(!usageOf(file, 1, 3, &printed, 16 << 20));
        QVERIFY2(printed.contains(u"MiB of memory"_s) || printed.contains(u"needs more memory"_s), qPrintable(printed));
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(AudioBoundsTest)
#include "tst_audiobounds.moc"
