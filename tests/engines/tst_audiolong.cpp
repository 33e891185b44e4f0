// Windows deep in long recordings: MP4 (audiobooks, day-long meetings), one minute of AAC copied into 10
// and 24 hours, whose sample tables are as large as such recordings have; chained Ogg (stream recordings and
// podcast episodes joined end to end), hours of links each copied from a minute; a day of Vorbis minutes joined by
// stream copy. Dear to make (seconds to a minute each, up to 280 MB), so a suite of its own.
#include "AudioFixtures.h"

#include "domain/ClaimedJob.h"
#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/AudioPipeline.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>


using namespace Qt::StringLiterals;
using mirvo::AudioWindow;
using mirvo::engines::AudioPipeline;
using mirvo::test::WavSamples;

namespace MIRVO_TEST_UNIT {

class AudioLongTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_block;               // one minute of ADTS frames, no encoder delay of its own
    qint64 m_period = 0;           // its length at 16 kHz
    std::vector<float> m_reference; // the whole decode of three copies of it in M4A
    QString m_longOf;              // which long file is made
    QString m_long;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The minute copied `copies` times into an M4A file by stream copy, as a long recording is cut.
    bool copies(const QString& out, int count, bool faststart)
    {
        QStringList arguments{u"-stream_loop"_s, QString::number(count - 1), u"-i"_s, m_block, u"-c"_s, u"copy"_s};
        if (faststart)
            arguments << u"-movflags"_s << u"+faststart"_s;
        QString errors;
        if (!mirvo::test::runFfmpeg(arguments + QStringList{u"-f"_s, u"ipod"_s, out}, &errors, 600000)) {
            qWarning("%s", qPrintable(errors));
            return false;
        }
        return true;
    }

    // ---- Chained Ogg ----------------------------------------------------------------------------------

    // Links repeat every four: link i's audio is that of link i % 4, the files kept.
    static constexpr int linkKinds = 4;
    struct Chain {
        QString file;
        QStringList links;          // the first links, each as a file of its own
        std::vector<double> starts; // where each link starts on the chain's timeline
        std::vector<double> seconds; // each link's length, as its own decode gives it
    };
    QString m_chainOf;
    Chain m_chain;
    QMap<QString, QString> m_minutes; // a minute encoded once, by codec and index

    // An Ogg file's length by its last granule (after Opus's pre-skip), as every tool that reports one reads it.
    static double oggSeconds(const QString& file)
    {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray head = in.read(4096);
        in.seek(std::max<qint64>(0, in.size() - 70000));
        const QByteArray tail = in.readAll();
        const qsizetype last = tail.lastIndexOf("OggS");
        if (last < 0 || last + 14 > tail.size())
            return -1;
        const auto granule = qFromLittleEndian<qint64>(tail.constData() + last + 6);
        if (const qsizetype opus = head.indexOf("OpusHead"); opus >= 0)
            return double(granule - qFromLittleEndian<quint16>(head.constData() + opus + 10)) / 48000;
        const qsizetype vorbis = head.indexOf("\x01vorbis");
        return vorbis < 0 ? -1 : double(granule) / qFromLittleEndian<quint32>(head.constData() + vorbis + 12);
    }

    // Minute `index` of a stepped tone (with a little noise where bits must be spent), encoded once.
    QString minute(const QString& codec, int index)
    {
        const QString key = codec + QString::number(index);
        if (const auto made = m_minutes.find(key); made != m_minutes.end())
            return *made;
        const bool vorbis = codec.startsWith(u"vorbis"_s);
        const bool loud = codec == u"vorbis-128k"_s;
        const int rate = vorbis ? 44100 : 48000;
        const auto tone = mirvo::test::steppedTone(60.0 * (index + 1) + 1, 0.3f);
        quint32 seed = 12345u + quint32(index);
        const QString wav = path(u"minute.wav"_s);
        if (!mirvo::test::writeWav(wav, rate, 1, WavSamples::Int16,
                                   mirvo::test::synthesize(rate, 1, 60, [&](double t, int c) {
                                       seed = seed * 1664525u + 1013904223u;
                                       const float noise = loud ? 0.1f * (float(seed >> 8) / float(1 << 24) - 0.5f) : 0;
                                       return tone(t + 60.0 * index, c) + noise;
                                   })))
            return {};
        const QString out = path(key + (vorbis ? u".ogg"_s : u".opus"_s));
        const QStringList encode = loud     ? QStringList{u"-c:a"_s, u"libvorbis"_s, u"-b:a"_s, u"128k"_s}
                                   : vorbis ? QStringList{u"-c:a"_s, u"libvorbis"_s, u"-q:a"_s, u"-1"_s}
                                            : QStringList{u"-c:a"_s, u"libopus"_s, u"-b:a"_s, u"16k"_s, u"-vbr"_s, u"off"_s};
        QString errors;
        if (!mirvo::test::runFfmpeg(QStringList{u"-i"_s, wav} + encode + QStringList{u"-f"_s, u"ogg"_s, out}, &errors)) {
            qWarning("%s", qPrintable(errors));
            return {};
        }
        m_minutes.insert(key, out);
        return out;
    }

    // A chain of `count` links of `minutes` minutes each (link i a minute of link i % 4's own, copied), joined byte for byte,
    // every link but the first with a serial of its own; metadata: an FFmpeg metadata file given to the second link.
    bool makeChain(const QString& codec, int count, int minutes, const QByteArray& metadata = {})
    {
        for (const QString& link : std::as_const(m_chain.links))
            QFile::remove(link);
        if (!m_chain.file.isEmpty())
            QFile::remove(m_chain.file);
        m_chain = {};
        m_chainOf.clear();
        QElapsedTimer made;
        made.start();
        const QString tags = path(u"tags.txt"_s);
        if (!metadata.isEmpty() && !mirvo::test::writeAll(tags, metadata))
            return false;
        m_chain.file = path(u"chain.ogg"_s);
        QFile out(m_chain.file);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        double start = 0;
        for (int i = 0; i < count; ++i) {
            const QString source = minute(codec, i % linkKinds);
            if (source.isEmpty())
                return false;
            const QString link = path(u"link%1.ogg"_s.arg(i));
            QStringList arguments{u"-stream_loop"_s, QString::number(minutes - 1), u"-i"_s, source};
            if (i == 1 && !metadata.isEmpty())
                arguments << u"-i"_s << tags << u"-map"_s << u"0:a"_s << u"-map_metadata"_s << u"1"_s;
            arguments << u"-c"_s << u"copy"_s << u"-serial_offset"_s << QString::number(1000 * (i + 1)) << u"-f"_s
                      << u"ogg"_s << link;
            QString errors;
            if (!mirvo::test::runFfmpeg(arguments, &errors)) {
                qWarning("%s", qPrintable(errors));
                return false;
            }
            const QByteArray bytes = mirvo::test::readAll(link);
            if (bytes.isEmpty() || out.write(bytes) != bytes.size())
                return false;
            // A link's length is what its own decode gives (its last seconds, decoded alone as a window that runs
            // past its end); copies of one minute are alike.
            if (i < linkKinds) {
                const double near = std::floor(oggSeconds(link)) - 2;
                const auto tail = AudioPipeline::decodeSync(link, AudioWindow::make(near, near + 10));
                if (!tail) {
                    qWarning("%s", qPrintable(tail.error().description()));
                    return false;
                }
                m_chain.seconds.push_back(near + double(tail->size()) / 16000);
            } else {
                m_chain.seconds.push_back(m_chain.seconds[size_t(i % linkKinds)]);
            }
            m_chain.starts.push_back(start);
            start += m_chain.seconds.back();
            if (i < linkKinds)
                m_chain.links << link;
            else
                QFile::remove(link);
        }
        QFile::remove(tags);
        qInfo("made %d links of %d min (%s): %.1f s, %.1f MB", count, minutes, qPrintable(codec),
              double(made.elapsed()) / 1000, double(out.size()) / 1e6);
        return true;
    }

    // Samples at a window's edges left out against FFmpeg's command: it enters Opus with less pre-roll, and its first
    // 15 ms differ.
    static constexpr size_t toolEdge = 480;

    // What FFmpeg's own command gives for the window of file at 16 kHz mono.
    std::vector<float> ffmpegWindow(const QString& file, double start, double seconds)
    {
        const QString out = path(u"tool.f32"_s);
        QString errors;
        if (!mirvo::test::runFfmpeg({u"-ss"_s, QString::number(start, 'f', 6), u"-t"_s, QString::number(seconds, 'f', 6),
                                     u"-i"_s, file, u"-ac"_s, u"1"_s, u"-ar"_s, u"16000"_s, u"-f"_s, u"f32le"_s, out},
                                    &errors))
            qWarning("%s", qPrintable(errors));
        auto samples = mirvo::test::readFloats(out);
        QFile::remove(out);
        return samples;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Three minutes of a tone whose pitch never comes back, at 48 kHz, in AAC without noise substitution
        // (whose noise would differ between a window and a whole decode); 2,814 frames copied out of the
        // middle (a multiple of three: the minute is whole samples at 16 kHz), which carry no priming of
        // their own and follow each other seamlessly.
        const QString wav = path(u"three-minutes.wav"_s), encoded = path(u"three-minutes.aac"_s);
        QVERIFY(mirvo::test::writeWav(wav, 48000, 1, WavSamples::Int16,
                                      mirvo::test::synthesize(48000, 1, 180, mirvo::test::steppedTone(180))));
        QString errors;
        QVERIFY2(mirvo::test::runFfmpeg({u"-i"_s, wav, u"-c:a"_s, u"aac"_s, u"-aac_coder"_s, u"fast"_s, u"-aac_pns"_s,
                                         u"0"_s, u"-b:a"_s, u"24k"_s, u"-f"_s, u"adts"_s, encoded},
                                        &errors),
                 qPrintable(errors));
        const QByteArray stream = mirvo::test::readAll(encoded);
        const auto frames = mirvo::test::adtsFrames(stream);
        constexpr size_t first = 1000, count = 2814;
        QVERIFY(frames.size() > first + count);
        m_block = path(u"minute.aac"_s);
        QVERIFY(mirvo::test::writeAll(m_block, stream.mid(frames[first], frames[first + count] - frames[first])));
        m_period = qint64(count) * 1024 / 3;

        const QString three = path(u"three.m4a"_s);
        QVERIFY(copies(three, 3, false));
        auto whole = AudioPipeline::decodeSync(three, std::nullopt);
        QVERIFY2(whole, whole ? "" : qPrintable(whole.error().description()));
        QCOMPARE(qint64(whole->size()), 3 * m_period);
        m_reference = std::move(*whole);
    }

    // Each window is its minute: 60 s equal to the reference's samples at the same place in the loop.
    // What they cost is printed: the time to make each file and to decode each window.
    void deepWindowsDecode_data()
    {
        QTest::addColumn<int>("copies");
        QTest::addColumn<bool>("faststart");
        QTest::addColumn<double>("start"); // negative: that many seconds before the end
        // Rows of one file follow each other: it is made once.
        QTest::newRow("10 h, 1,000 s") << 600 << false << 1000.0;
        QTest::newRow("10 h, 27,780 s") << 600 << false << 27780.0;
        QTest::newRow("10 h, 27,843 s") << 600 << false << 27843.0;
        QTest::newRow("10 h, the last minute") << 600 << false << -61.0;
        QTest::newRow("24 h, the last minute") << 1440 << false << -61.0;
        // The same with its index before the audio (-movflags +faststart) costs another minute to make: the
        // benchmark of decoding has the day-long row beside FFmpeg's own command.
    }

    void deepWindowsDecode()
    {
        QFETCH(int, copies);
        QFETCH(bool, faststart);
        QFETCH(double, start);
        const QString name = u"long-%1%2.m4a"_s.arg(copies).arg(faststart ? u"-faststart"_s : QString());
        if (m_longOf != name) {
            if (!m_long.isEmpty())
                QFile::remove(m_long);
            m_longOf.clear();
            m_long = path(name);
            QElapsedTimer made;
            made.start();
            QVERIFY(this->copies(m_long, copies, faststart));
            qInfo("made %s: %.1f s, %.0f MB", qPrintable(name), double(made.elapsed()) / 1000,
                  double(QFileInfo(m_long).size()) / 1e6);
            m_longOf = name;
        }
        const qint64 length = copies * m_period; // at 16 kHz
        if (start < 0)
            start = std::floor(double(length) / 16000) + start;
        QElapsedTimer timer;
        timer.start();
        const auto decoded = AudioPipeline::decodeSync(m_long, AudioWindow::make(start, start + 60));
        qInfo("window at %.0f s: %.2f s", start, double(timer.elapsed()) / 1000);
        QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
        QCOMPARE(decoded->size(), size_t(60 * 16000));
        const auto offset = size_t(m_period + qint64(start * 16000) % m_period);
        size_t at = 0;
        const float worst = mirvo::test::largestDifference(*decoded, 0, m_reference, offset, decoded->size(), 160, &at);
        QVERIFY2(worst < 1e-2f,
                 qPrintable(u"differs by %1 at %2 s into the window"_s.arg(worst).arg(double(at) / 16000)));
    }

    // A window of a chained Ogg file is the same span of its links' own decodes, each link starting where the link
    // before ends as its own decode gives it, whatever the file's size, its links' number or a later
    // link's metadata; a window inside one link is also FFmpeg's own command's on that link. A deep window of a
    // day's chain costs what the window costs: at most a quarter of the processor time its decode process may use.
    void chainedOggWindowsAreTheLinksOwn_data()
    {
        QTest::addColumn<QString>("chain");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        // Rows of one chain follow each other: it is made once. Windows inside a link start away from where its
        // copied minutes join: there its frames' times and their count part by a few milliseconds, which FFmpeg's
        // command and the pipeline may read on either side.
        const QString vorbis = u"Vorbis 2 x 10 min at 128 kb/s, a 12 MB cover in the second"_s;
        QTest::addRow("%s, 75-135 s", qPrintable(vorbis)) << vorbis << 75.0 << 135.0;
        QTest::addRow("%s, 315-375 s", qPrintable(vorbis)) << vorbis << 315.0 << 375.0;
        QTest::addRow("%s, 590-630 s", qPrintable(vorbis)) << vorbis << 590.0 << 630.0;
        QTest::addRow("%s, 905-965 s", qPrintable(vorbis)) << vorbis << 905.0 << 965.0;
        const QString opus = u"Opus 2 x 1 h at 16 kb/s, 30,000 comments in the second"_s;
        QTest::addRow("%s, 1815-1875 s", qPrintable(opus)) << opus << 1815.0 << 1875.0;
        QTest::addRow("%s, 3590-3630 s", qPrintable(opus)) << opus << 3590.0 << 3630.0;
        QTest::addRow("%s, 5415-5475 s", qPrintable(opus)) << opus << 5415.0 << 5475.0;
        const QString five = u"Opus 5 x 1 h at 16 kb/s"_s;
        QTest::addRow("%s, 3615-3675 s", qPrintable(five)) << five << 3615.0 << 3675.0;
        QTest::addRow("%s, 14055-14115 s", qPrintable(five)) << five << 14055.0 << 14115.0;
        const QString day = u"Vorbis 24 x 15 min"_s;
        QTest::addRow("%s, 12015-12075 s", qPrintable(day)) << day << 12015.0 << 12075.0;
        QTest::addRow("%s, 16170-16230 s", qPrintable(day)) << day << 16170.0 << 16230.0;
        QTest::addRow("%s, a minute before the last 15 s", qPrintable(day)) << day << -75.0 << -15.0;
        const QString opusDay = u"Opus 24 x 1 h at 16 kb/s"_s;
        QTest::addRow("%s, 43215-43275 s", qPrintable(opusDay)) << opusDay << 43215.0 << 43275.0;
    }

    void chainedOggWindowsAreTheLinksOwn()
    {
        QFETCH(QString, chain);
        QFETCH(double, start);
        QFETCH(double, end);
        if (m_chainOf != chain) {
            bool made = false;
            if (chain.startsWith(u"Vorbis 24"_s))
                made = makeChain(u"vorbis"_s, 24, 15);
            else if (chain.startsWith(u"Opus 24"_s))
                made = makeChain(u"opus"_s, 24, 60);
            else if (chain.startsWith(u"Vorbis 2"_s))
                made = makeChain(u"vorbis-128k"_s, 2, 10, ";FFMETADATA1\ncover=" + QByteArray(12'000'000, 'A') + '\n');
            else if (chain.startsWith(u"Opus 2"_s)) {
                QByteArray lines(";FFMETADATA1\n");
                for (int i = 0; i < 30'000; ++i)
                    lines += "key" + QByteArray::number(i) + "=value " + QByteArray::number(i) + '\n';
                made = makeChain(u"opus"_s, 2, 60, lines);
            } else if (chain.startsWith(u"Opus 5"_s))
                made = makeChain(u"opus"_s, 5, 60);
            QVERIFY2(made, qPrintable(chain));
            m_chainOf = chain;
        }
        const double total = m_chain.starts.back() + m_chain.seconds.back();
        if (start < 0) {
            start += std::floor(total);
            end += std::floor(total);
        }
        QElapsedTimer timer;
        timer.start();
        const auto window = AudioWindow::make(start, end);
        mirvo::engines::DecodeUsage used;
        const auto decoded = mirvo::engines::decodeInOwnProcess(m_chain.file, window, {}, &used);
        const double cpu = used.processorSeconds;
        const auto& limits = used.limits;
        qInfo("window at %.0f s: %.2f s, %.2f s of processor (limit %lld s)", start, double(timer.elapsed()) / 1000, cpu,
              qlonglong(limits.processorSeconds));
        QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
        QCOMPARE(decoded->size(), size_t(std::ceil((end - start) * 16000)));
        QVERIFY2(cpu <= double(limits.processorSeconds) / 4,
                 qPrintable(u"%1 s of processor, against %2 s allowed"_s.arg(cpu).arg(limits.processorSeconds)));

        // The links' own windows, one after another.
        std::vector<float> links;
        bool inOne = false;
        for (size_t i = 0; i < m_chain.starts.size() && links.size() < decoded->size(); ++i) {
            const double from = std::max(start, m_chain.starts[i]) - m_chain.starts[i];
            const double length = m_chain.seconds[i];
            const QString link = m_chain.links[qsizetype(i % linkKinds)];
            if (from >= length)
                continue;
            const double to = std::min(from + double(decoded->size() - links.size()) / 16000, length);
            const auto own = AudioPipeline::decodeSync(link, AudioWindow::make(from, to));
            QVERIFY2(own, own ? "" : qPrintable(own.error().description()));
            inOne = links.empty() && to - from >= end - start - 1e-6;
            // FFmpeg's own command decodes a window inside one link whole: compared up to where the link's next copied
            // minute joins (its command and the pipeline part there by a few samples). Not in the day of Vorbis links:
            // there its command lands a short block away from where its own whole decode has the window.
            if (inOne && !chain.startsWith(u"Vorbis 24"_s)) {
                const double run = 60 - std::fmod(from, 60) - 0.1;
                // From the source sample the pipeline starts at: a link may start between two of the output's.
                const int rate = chain.startsWith(u"Opus"_s) ? 48000 : 44100;
                const auto tool = ffmpegWindow(link, std::floor(from * rate) / rate, run);
                const auto compared = size_t(run * 16000);
                QVERIFY2(tool.size() + 320 >= compared, qPrintable(u"FFmpeg's command gave %1 samples"_s.arg(tool.size())));
                size_t at = 0;
                const float worst = mirvo::test::largestDifference(*decoded, 0, tool, 0,
                                                                   std::min(tool.size(), compared), toolEdge, &at);
                QVERIFY2(worst < 1e-2f, qPrintable(u"differs from FFmpeg's command by %1 at %2 s"_s.arg(worst).arg(
                                                       double(at) / 16000)));
            }
            links.insert(links.end(), own->begin(), own->end());
        }
        QCOMPARE(links.size(), decoded->size());
        size_t at = 0;
        const float worst = mirvo::test::largestDifference(*decoded, 0, links, 0, links.size(), 160, &at);
        QVERIFY2(worst < 1e-2f, qPrintable(u"differs by %1 at %2 s into the window"_s.arg(worst).arg(double(at) / 16000)));
    }

private:
    // ---- Stream captures --------------------------------------------------------------------------------

    // A stream saved as it arrives: the link that was playing when the recording began, from a page two minutes in
    // with its granules as they were, then two songs of serials of their own, joined byte for byte; or one stream cut
    // into minutes by stream copy (each a link of its own, whose granules go on from the one before), joined again.
    // Each link is also kept as a file of its own.
    struct Capture {
        QString file;
        QStringList links;
    };
    QMap<QString, Capture> m_captures;

    Capture capture(const QString& shape)
    {
        if (const auto made = m_captures.find(shape); made != m_captures.end())
            return *made;
        const bool opus = shape.contains(u"Opus"_s);
        const QStringList codec = opus ? QStringList{u"-c:a"_s, u"libopus"_s, u"-b:a"_s, u"24k"_s}
                                       : QStringList{u"-c:a"_s, u"libvorbis"_s, u"-q:a"_s, u"1"_s};
        const int rate = opus ? 48000 : 44100;
        const QString base = path(QString(shape).replace(u' ', u'-'));
        QString errors;
        const auto tone = [&](int frequency, int seconds, int serial, const QString& out) {
            return mirvo::test::runFfmpeg(QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s,
                                                      u"sine=frequency=%1:sample_rate=%2:duration=%3"_s.arg(frequency)
                                                          .arg(rate)
                                                          .arg(seconds)}
                                              + codec
                                              + QStringList{u"-serial_offset"_s, QString::number(serial), u"-f"_s,
                                                            u"ogg"_s, out},
                                          &errors);
        };
        Capture made;
        if (shape.startsWith(u"capture"_s)) {
            // 3 min of 300 Hz joined at 2 min, a minute of 1,000 Hz, 30 s of 600 Hz.
            const QString whole = base + u"-first-whole.ogg"_s;
            made.links = {base + u"-link0.ogg"_s, base + u"-link1.ogg"_s, base + u"-link2.ogg"_s};
            if (!tone(300, 180, 1000, whole) || !tone(1000, 60, 2000, made.links[1]) || !tone(600, 30, 3000, made.links[2])
                || !mirvo::test::writeAll(made.links[0], mirvo::test::oggFromGranule(mirvo::test::readAll(whole),
                                                                                     qint64(120) * rate, opus ? 2 : 3))) {
                qWarning("%s", qPrintable(errors));
                return {};
            }
        } else {
            // Five minutes of 440 Hz cut into minutes.
            const QString whole = base + u"-whole.ogg"_s;
            if (!tone(440, 300, 1000, whole)
                || !mirvo::test::runFfmpeg({u"-i"_s, whole, u"-c"_s, u"copy"_s, u"-f"_s, u"segment"_s,
                                            u"-segment_time"_s, u"60"_s, u"-segment_format"_s, u"ogg"_s,
                                            base + u"-link%d.ogg"_s},
                                           &errors)) {
                qWarning("%s", qPrintable(errors));
                return {};
            }
            for (int i = 0; QFileInfo::exists(base + u"-link%1.ogg"_s.arg(i)); ++i)
                made.links << base + u"-link%1.ogg"_s.arg(i);
        }
        QByteArray joined;
        for (const QString& link : std::as_const(made.links))
            joined += mirvo::test::readAll(link);
        made.file = base + u".ogg"_s;
        if (made.links.size() < 3 || !mirvo::test::writeAll(made.file, joined))
            return {};
        m_captures.insert(shape, made);
        return made;
    }

private Q_SLOTS:
    // A capture's whole decode is its links' own decodes one after another, and each window of it is the same span of
    // that, up to the end: a link begins where the link before ended, whatever granule it starts at.
    void streamCapturesHoldEachLink_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        for (const char* codec : {"Vorbis", "Opus"}) {
            const QString shape = u"capture %1"_s.arg(QLatin1StringView(codec));
            QTest::addRow("%s, in the first link", qPrintable(shape)) << shape << 10.0 << 40.0;
            QTest::addRow("%s, across the first link's end", qPrintable(shape)) << shape << 45.0 << 75.0;
            QTest::addRow("%s, in the second link", qPrintable(shape)) << shape << 80.0 << 110.0;
            QTest::addRow("%s, in the third link", qPrintable(shape)) << shape << 125.0 << 145.0;
            QTest::addRow("%s, across the end", qPrintable(shape)) << shape << 140.0 << 170.0;
        }
        const QString minutes = u"minutes cut by stream copy, Vorbis"_s;
        for (const double start : {50.0, 115.0, 175.0, 235.0, 270.0})
            QTest::addRow("%s, %g s", qPrintable(minutes), start) << minutes << start << start + 30;
    }

    void streamCapturesHoldEachLink()
    {
        QFETCH(QString, shape);
        QFETCH(double, start);
        QFETCH(double, end);
        const Capture made = capture(shape);
        QVERIFY2(!made.file.isEmpty(), qPrintable(shape));
        std::vector<float> links;
        for (const QString& link : made.links) {
            const auto own = AudioPipeline::decodeSync(link, std::nullopt);
            QVERIFY2(own, own ? "" : qPrintable(own.error().description()));
            links.insert(links.end(), own->begin(), own->end());
        }
        const auto whole = AudioPipeline::decodeSync(made.file, std::nullopt);
        QVERIFY2(whole, whole ? "" : qPrintable(whole.error().description()));
        QCOMPARE(whole->size(), links.size());
        size_t at = 0;
        float worst = mirvo::test::largestDifference(*whole, 0, links, 0, links.size(), 160, &at);
        QVERIFY2(worst < 1e-2f, qPrintable(u"the whole decode differs by %1 at %2 s"_s.arg(worst).arg(double(at) / 16000)));

        const auto decoded = AudioPipeline::decodeSync(made.file, AudioWindow::make(start, end));
        QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
        // Up to the end, where the last link's tail, resampled from within the link, may give a sample more or less;
        // inside a later link a window is entered up to half a sample off the whole decode's grid (the links meet
        // between two samples).
        const auto first = size_t(start * 16000);
        const size_t expected = std::min(size_t((end - start) * 16000), links.size() - first);
        QVERIFY2(decoded->size() + 1 >= expected && decoded->size() <= expected + 1,
                 qPrintable(u"%1 samples, expected %2"_s.arg(decoded->size()).arg(expected)));
        worst = mirvo::test::largestDifference(*decoded, 0, links, first, std::min(expected, decoded->size()), 160, &at);
        QVERIFY2(worst < 3e-2f, qPrintable(u"differs by %1 at %2 s into the window"_s.arg(worst).arg(double(at) / 16000)));
    }

private:
    // One of the joined files, made once.
    QMap<QString, QString> m_joinedDays;

    QString joinedMinutes(const QString& shape)
    {
        if (const auto made = m_joinedDays.find(shape); made != m_joinedDays.end())
            return *made;
        QString errors;
        const QString day = path(QString(shape).replace(u' ', u'-') + u".ogg"_s);
        QElapsedTimer timer;
        timer.start();
        if (shape.startsWith(u"one minute"_s)) {
            const QString source = minute(u"vorbis"_s, 0);
            if (source.isEmpty()
                || !mirvo::test::runFfmpeg({u"-stream_loop"_s, u"779"_s, u"-i"_s, source, u"-c"_s, u"copy"_s, u"-f"_s,
                                            u"ogg"_s, day},
                                           &errors, 600000)) {
                qWarning("%s", qPrintable(errors));
                return {};
            }
        } else {
            // Four one-minute encodes of their own sweeps (no stretch of one matches another stretch), listed 0, 1, 2,
            // 3, 0, ... for an hour and joined by the concat demuxer into Matroska, then copied into Ogg: each
            // minute's samples run some 23 ms past its granules.
            QByteArray list;
            for (int i = 0; i < 4; ++i) {
                const QString part = path(u"tone-minute%1.ogg"_s.arg(i));
                if (!mirvo::test::runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s,
                                             u"aevalsrc=0.3*sin(2*PI*(%1*t+3*t*t)):s=44100:d=60"_s.arg(300 + 150 * i),
                                             u"-c:a"_s, u"libvorbis"_s, u"-q:a"_s, u"1"_s, u"-f"_s, u"ogg"_s, part},
                                            &errors)) {
                    qWarning("%s", qPrintable(errors));
                    return {};
                }
            }
            for (int i = 0; i < 60; ++i)
                list += "file '" + QFile::encodeName(path(u"tone-minute%1.ogg"_s.arg(i % 4))) + "'\n";
            const QString listFile = path(u"minutes.txt"_s), mka = path(u"minutes.mka"_s);
            if (!mirvo::test::writeAll(listFile, list)
                || !mirvo::test::runFfmpeg({u"-f"_s, u"concat"_s, u"-safe"_s, u"0"_s, u"-i"_s, listFile, u"-c"_s,
                                            u"copy"_s, u"-f"_s, u"matroska"_s, mka},
                                           &errors)
                || !mirvo::test::runFfmpeg({u"-i"_s, mka, u"-c"_s, u"copy"_s, u"-f"_s, u"ogg"_s, day}, &errors)) {
                qWarning("%s", qPrintable(errors));
                return {};
            }
            QFile::remove(mka);
        }
        qInfo("made %s: %.1f s", qPrintable(shape), double(timer.elapsed()) / 1000);
        m_joinedDays.insert(shape, day);
        return day;
    }

private Q_SLOTS:
    // Vorbis minutes joined by stream copy are one link whose minutes decode a little longer than their granules tell
    // (a minute looped 13 h; four minutes of their own tones joined through Matroska, 23 ms a minute): a window means
    // the granules' timeline, as FFmpeg's own command reads it, and one deep in the file costs what the first one does.
    void joinedVorbisMinutesFollowTheGranules_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<double>("start");
        const QString looped = u"one minute looped 13 h"_s, matroska = u"four minutes joined through Matroska, 1 h"_s;
        QTest::addRow("%s, 10 s", qPrintable(looped)) << looped << 10.0;
        QTest::addRow("%s, 43,210 s", qPrintable(looped)) << looped << 43210.0;
        QTest::addRow("%s, 10 s", qPrintable(matroska)) << matroska << 10.0;
        QTest::addRow("%s, 1,790 s", qPrintable(matroska)) << matroska << 1790.0;
        QTest::addRow("%s, the last minute", qPrintable(matroska)) << matroska << 3540.0;
    }

    void joinedVorbisMinutesFollowTheGranules()
    {
        QFETCH(QString, shape);
        QFETCH(double, start);
        const QString day = joinedMinutes(shape);
        QVERIFY(!day.isEmpty());
        const double seconds = shape.contains(u"looped"_s) ? 30 : 60;
        const auto window = AudioWindow::make(start, start + seconds);
        mirvo::engines::DecodeUsage used;
        const auto decoded = mirvo::engines::decodeInOwnProcess(day, window, {}, &used);
        const double cpu = used.processorSeconds;
        const auto& limits = used.limits;
        qInfo("window at %.0f s: %.2f s of processor (limit %lld s)", start, cpu, qlonglong(limits.processorSeconds));
        QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
        QCOMPARE(decoded->size(), size_t(seconds * 16000));
        QVERIFY2(start < 60 || cpu <= double(limits.processorSeconds) / 4,
                 qPrintable(u"%1 s of processor, against %2 s allowed"_s.arg(cpu).arg(limits.processorSeconds)));

        // It starts where FFmpeg's command starts, within 50 ms (where a minute joins, the command keeps the last
        // milliseconds of the minute before), and is its samples up to the next join, where the two part by the
        // joined minutes' overlap.
        const auto tool = ffmpegWindow(day, start, seconds);
        QVERIFY2(std::abs(double(tool.size()) - double(decoded->size())) <= 0.05 * 16000,
                 qPrintable(u"FFmpeg's command gave %1 samples"_s.arg(tool.size())));
        // Both are the same audio, at most half a sample apart (the command counts from the stream's first packet,
        // which gives no samples, where the pipeline counts from its first sample).
        constexpr int maxLag = 800;
        const double toJoin = 60 - std::fmod(start, 60);
        const auto run = size_t(std::min(seconds, toJoin) * 16000) - 2 * maxLag;
        int lag = 0;
        float best = std::numeric_limits<float>::max();
        for (int l = -maxLag; l <= maxLag; ++l) {
            const float d = mirvo::test::largestDifference(*decoded, size_t(maxLag), tool, size_t(maxLag + l), run, toolEdge);
            if (d < best)
                best = d, lag = l;
        }
        qInfo("FFmpeg's command's window is %d samples ahead, then differs by %g", lag, double(best));
        QVERIFY2(best < 5e-2f, qPrintable(u"differs from FFmpeg's command by %1 at best (%2 samples on)"_s.arg(best).arg(lag)));
    }

    void cleanupTestCase()
    {
        if (!m_long.isEmpty())
            QFile::remove(m_long);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(AudioLongTest)
#include "tst_audiolong.moc"
