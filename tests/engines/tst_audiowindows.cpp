// Windows of real recordings, checked against the answer: each window's samples against the same span
// of a whole decode of the same file, in every codec and container a shard may come in, and the shapes
// of file that have landed windows in the wrong place, cut them short or refused them.
#include "AudioFixtures.h"

#include "domain/ClaimedJob.h"
#include "engines/audio/AudioPipeline.h"
#include "TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <numbers>

using namespace Qt::StringLiterals;
using mirvo::AudioWindow;
using mirvo::engines::AudioPipeline;
using mirvo::test::WavSamples;

namespace MIRVO_TEST_UNIT {

constexpr double outRate = 16000;

// The amplitude of the frequency f in n samples from first (Goertzel).
double amplitudeAt(const std::vector<float>& x, size_t first, size_t n, double f)
{
    const double c = 2 * std::cos(2 * std::numbers::pi * f / outRate);
    double s1 = 0, s2 = 0;
    for (size_t i = first; i < first + n; ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / double(n);
}

QString differsAt(float worst, size_t at)
{
    return u"differs by %1 at %2 s into the window"_s.arg(worst).arg(double(at) / outRate);
}

QString described(const mirvo::engines::DecodedAudio& decoded)
{
    return decoded ? u"samples %1"_s.arg(decoded->size()) : decoded.error().description();
}

// A run of ten-second HE-AAC clips, silence or tone: 'S' or 'T' and how many.
struct Run {
    char clip;
    int count;
};

} // namespace

namespace MIRVO_TEST_UNIT {

class AudioWindowsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    static QString fixture(const QString& name) { return QStringLiteral(MIRVO_AUDIO_FIXTURES) + u'/' + name; }

    // Joins HE-AAC clips (prefix "he1" or "he2") byte for byte into one ADTS stream.
    bool joinClips(const QString& out, const QString& prefix, const std::vector<Run>& runs)
    {
        const QByteArray silence = mirvo::test::readAll(fixture(prefix + u"-silence-10s.aac"_s));
        const QByteArray tone = mirvo::test::readAll(fixture(prefix + u"-tone-10s.aac"_s));
        if (silence.isEmpty() || tone.isEmpty())
            return false;
        QByteArray joined;
        for (const Run& run : runs)
            for (int i = 0; i < run.count; ++i)
                joined += run.clip == 'S' ? silence : tone;
        return mirvo::test::writeAll(out, joined);
    }

    // 16 kHz samples of one clip of prefix: the decoder gives 2,048 samples at 44.1 kHz a frame.
    static double clipSamples(const QString& prefix)
    {
        const auto frames = mirvo::test::adtsFrames(mirvo::test::readAll(fixture(prefix + u"-tone-10s.aac"_s))).size();
        return double(frames) * 2048 * outRate / 44100;
    }

    // ---- The table's files: about three minutes each, every window of them different ----------------

    struct Coded {
        QString path;
        double seconds = 0;        // how long the audio is
        std::vector<Run> runs;     // HE-AAC: its clips; otherwise a stepped tone
        QString clipPrefix;
    };
    QMap<QString, Coded> m_coded;
    QString m_wholeOf; // whose whole decode m_whole holds
    std::vector<float> m_whole;

    static constexpr double toneSeconds = 180;
    // Silence and tone in runs of different lengths: 18 clips, no two minutes alike.
    static std::vector<Run> heTableRuns() { return {{'S', 1}, {'T', 2}, {'S', 3}, {'T', 4}, {'S', 5}, {'T', 3}}; }

    static const QStringList& tableNames()
    {
        static const QStringList names{u"MP3 CBR"_s,   u"MP3 VBR"_s,     u"ADTS AAC-LC"_s, u"ADTS HE-AAC"_s,
                                       u"ADTS HE-AAC v2"_s, u"M4A AAC-LC"_s, u"M4A HE-AAC"_s, u"FLAC"_s,
                                       u"Ogg Vorbis"_s, u"Ogg Opus"_s,    u"WAV"_s,         u"AIFF"_s,
                                       u"CAF"_s};
        return names;
    }

    bool makeTableFiles()
    {
        if (!m_coded.isEmpty())
            return true;
        const QString folder = path(u"table"_s);
        QDir().mkpath(folder);
        const QString source = folder + u"/source-48k-stereo.wav"_s;
        const auto tone = mirvo::test::steppedTone(toneSeconds);
        if (!mirvo::test::writeWav(source, 48000, 2, WavSamples::Int16,
                                   mirvo::test::synthesize(48000, 2, toneSeconds, tone)))
            return false;
        // No noise substitution in AAC: the decoder fills such bands from a generator that runs on from the
        // start of the decode, so a window's noise differs from the whole decode's at the same place.
        struct Encoding {
            QString name;
            QStringList options;
            QString extension;
        };
        const QList<Encoding> encodings{
            {u"MP3 CBR"_s, {u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"128k"_s, u"-f"_s, u"mp3"_s}, u"mp3"_s},
            {u"MP3 VBR"_s,
             {u"-ar"_s, u"44100"_s, u"-c:a"_s, u"libmp3lame"_s, u"-q:a"_s, u"2"_s, u"-f"_s, u"mp3"_s},
             u"mp3"_s},
            {u"ADTS AAC-LC"_s,
             {u"-c:a"_s, u"aac"_s, u"-aac_coder"_s, u"fast"_s, u"-aac_pns"_s, u"0"_s, u"-b:a"_s, u"96k"_s, u"-f"_s,
              u"adts"_s},
             u"aac"_s},
            {u"M4A AAC-LC"_s,
             {u"-ac"_s, u"1"_s, u"-c:a"_s, u"aac"_s, u"-aac_coder"_s, u"fast"_s, u"-aac_pns"_s, u"0"_s, u"-f"_s,
              u"ipod"_s},
             u"m4a"_s},
            {u"FLAC"_s, {u"-ar"_s, u"44100"_s, u"-c:a"_s, u"flac"_s, u"-f"_s, u"flac"_s}, u"flac"_s},
            {u"Ogg Vorbis"_s,
             {u"-ar"_s, u"44100"_s, u"-c:a"_s, u"libvorbis"_s, u"-q:a"_s, u"3"_s, u"-f"_s, u"ogg"_s},
             u"ogg"_s},
            {u"Ogg Opus"_s, {u"-c:a"_s, u"libopus"_s, u"-b:a"_s, u"48k"_s, u"-f"_s, u"ogg"_s}, u"opus"_s},
            {u"WAV"_s, {u"-ar"_s, u"44100"_s, u"-c:a"_s, u"pcm_s16le"_s, u"-f"_s, u"wav"_s}, u"wav"_s},
            {u"AIFF"_s, {u"-ac"_s, u"1"_s, u"-c:a"_s, u"pcm_s24be"_s, u"-f"_s, u"aiff"_s}, u"aiff"_s},
            {u"CAF"_s, {u"-ar"_s, u"22050"_s, u"-c:a"_s, u"pcm_s16le"_s, u"-f"_s, u"caf"_s}, u"caf"_s},
        };
        QString errors;
        for (const Encoding& e : encodings) {
            // Named apart from what they are: the content says what a file is.
            const QString out = folder + u'/' + QString(e.name).replace(u' ', u'-') + u".audio"_s;
            if (!mirvo::test::runFfmpeg(QStringList{u"-i"_s, source} + e.options + QStringList{out}, &errors)) {
                qWarning("%s: %s", qPrintable(e.name), qPrintable(errors));
                return false;
            }
            m_coded.insert(e.name, {out, toneSeconds, {}, {}});
        }
        for (const auto& [name, prefix] :
             {std::pair{u"ADTS HE-AAC"_s, u"he1"_s}, std::pair{u"ADTS HE-AAC v2"_s, u"he2"_s}}) {
            const QString out = folder + u'/' + prefix + u"-table.aac"_s;
            if (!joinClips(out, prefix, heTableRuns()))
                return false;
            m_coded.insert(name, {out, 18 * clipSamples(prefix) / outRate, heTableRuns(), prefix});
        }
        const QString m4a = folder + u"/he1-table.m4a"_s;
        const QString he = m_coded[u"ADTS HE-AAC"_s].path;
        if (!mirvo::test::runFfmpeg({u"-i"_s, he, u"-c"_s, u"copy"_s, u"-f"_s, u"ipod"_s, m4a}, &errors)) {
            qWarning("%s", qPrintable(errors));
            return false;
        }
        Coded remuxed = m_coded[u"ADTS HE-AAC"_s];
        remuxed.path = m4a;
        m_coded.insert(u"M4A HE-AAC"_s, remuxed);
        return true;
    }

    // The whole decode of a table file, made once for its rows, and checked against what the file holds:
    // its length, and its content second by second (the stepped tone's pitch) or clip by clip.
    void wholeDecodeOf(const QString& name)
    {
        if (m_wholeOf == name)
            return;
        m_whole.clear();
        m_wholeOf.clear();
        const Coded& coded = m_coded[name];
        auto whole = AudioPipeline::decodeSync(coded.path, std::nullopt);
        QVERIFY2(whole, qPrintable(described(whole)));
        const double seconds = double(whole->size()) / outRate;
        // Encoders add up to a few tens of milliseconds of priming and padding.
        QVERIFY2(std::abs(seconds - coded.seconds) < 0.1,
                 qPrintable(u"%1 s decoded of %2 s"_s.arg(seconds).arg(coded.seconds)));
        if (coded.runs.empty()) {
            for (size_t k = 3; k + 1 < size_t(coded.seconds); k += 7) {
                const size_t first = size_t((double(k) + 0.25) * outRate);
                const double here = amplitudeAt(*whole, first, 8000, mirvo::test::steppedPitch(k));
                const double next = amplitudeAt(*whole, first, 8000, mirvo::test::steppedPitch(k + 1));
                QVERIFY2(here > 0.3 && next < 0.05, qPrintable(u"second %1: %2 at its own pitch, %3 at the next one's"_s
                                                                   .arg(k)
                                                                   .arg(here)
                                                                   .arg(next)));
            }
        } else {
            const double clip = clipSamples(coded.clipPrefix);
            size_t index = 0;
            for (const Run& run : coded.runs) {
                for (int i = 0; i < run.count; ++i, ++index) {
                    const double level = mirvo::test::rms(*whole, size_t((double(index) * clip) + outRate),
                                                          size_t(clip - 2 * outRate));
                    const QString what =
                        u"clip %1 (%2): level %3"_s.arg(index).arg(QChar::fromLatin1(run.clip)).arg(level);
                    QVERIFY2(run.clip == 'S' ? level < 0.005 : level > 0.04, qPrintable(what));
                }
            }
        }
        m_whole = std::move(*whole);
        m_wholeOf = name;
    }

    // ---- Files of one minute with and without a large picture or tag before the audio -------------

    QMap<QString, std::pair<QString, QString>> m_pictured; // container: the plain file, the one with a picture
    QString m_plainOf;
    std::vector<float> m_plain;

    bool makePicturedFiles()
    {
        if (!m_pictured.isEmpty())
            return true;
        const QString folder = path(u"pictured"_s);
        QDir().mkpath(folder);
        const QString source = folder + u"/minute.wav"_s;
        if (!mirvo::test::writeWav(source, 48000, 1, WavSamples::Int16,
                                   mirvo::test::synthesize(48000, 1, 60, mirvo::test::steppedTone(60))))
            return false;
        // A cover of noise: 2000 x 2000 pixels that no compression shrinks, 12 MB as PNG.
        const QString noise = folder + u"/noise.rgb"_s, cover = folder + u"/cover.png"_s;
        QByteArray pixels(2000 * 2000 * 3, Qt::Uninitialized);
        QRandomGenerator random(85);
        random.fillRange(reinterpret_cast<quint32*>(pixels.data()), pixels.size() / 4);
        QString errors;
        if (!mirvo::test::writeAll(noise, pixels)
            || !mirvo::test::runFfmpeg({u"-f"_s, u"rawvideo"_s, u"-pix_fmt"_s, u"rgb24"_s, u"-s"_s, u"2000x2000"_s,
                                        u"-i"_s, noise, u"-frames:v"_s, u"1"_s, cover},
                                       &errors)
            || QFileInfo(cover).size() < 11'000'000) {
            qWarning("cover: %lld bytes; %s", QFileInfo(cover).size(), qPrintable(errors));
            return false;
        }
        for (const auto& [name, codec, format] :
             {std::tuple{u"flac"_s, u"flac"_s, u"flac"_s}, std::tuple{u"m4a"_s, u"aac"_s, u"ipod"_s}}) {
            const QString plain = folder + u"/plain."_s + name, pictured = folder + u"/pictured."_s + name;
            const QStringList noNoise = codec == u"aac" ? QStringList{u"-aac_pns"_s, u"0"_s} : QStringList{};
            const QStringList encode = QStringList{u"-i"_s, source, u"-c:a"_s, codec} + noNoise;
            if (!mirvo::test::runFfmpeg(encode + QStringList{u"-f"_s, format, plain}, &errors)
                || !mirvo::test::runFfmpeg({u"-i"_s, plain, u"-i"_s, cover, u"-map"_s, u"0"_s, u"-map"_s, u"1"_s,
                                            u"-c"_s, u"copy"_s, u"-disposition:v"_s, u"attached_pic"_s, u"-f"_s, format,
                                            pictured},
                                           &errors)
                || QFileInfo(pictured).size() < QFileInfo(plain).size() + 11'000'000) {
                qWarning("%s: %s", qPrintable(name), qPrintable(errors));
                return false;
            }
            m_pictured.insert(name, {plain, pictured});
        }
        // An ID3v2 tag of 12 MB in its own chunk before the samples, as tag editors write them.
        const QByteArray tag = mirvo::test::id3PrivTag(12'000'000);
        for (const auto& [name, codec, format] :
             {std::tuple{u"wav"_s, u"pcm_s16le"_s, u"wav"_s}, std::tuple{u"aiff"_s, u"pcm_s16be"_s, u"aiff"_s}}) {
            const QString plain = folder + u"/plain."_s + name, tagged = folder + u"/tagged."_s + name;
            if (!mirvo::test::runFfmpeg(
                    {u"-i"_s, source, u"-ar"_s, u"44100"_s, u"-c:a"_s, codec, u"-f"_s, format, plain}, &errors)) {
                qWarning("%s: %s", qPrintable(name), qPrintable(errors));
                return false;
            }
            QByteArray bytes = mirvo::test::readAll(plain);
            const bool aiff = name == u"aiff";
            if (!mirvo::test::insertChunk(bytes, aiff ? "ID3 " : "id3 ", tag, aiff ? "SSND" : "data", aiff)
                || !mirvo::test::writeAll(tagged, bytes))
                return false;
            m_pictured.insert(name, {plain, tagged});
        }
        return true;
    }

    // ---- Joined, chained and cut files: the file, and the file whose whole decode is the answer -------

    QMap<QString, std::pair<QString, QString>> m_joined;
    double m_cutAt = 0; // where the cut M4A's audio ends

    std::pair<QString, QString> joinedOrCut(const QString& shape)
    {
        if (const auto made = m_joined.find(shape); made != m_joined.end())
            return *made;
        const QString folder = path(u"joined"_s);
        QDir().mkpath(folder);
        const QString file = folder + u'/' + QString(shape).replace(u' ', u'-');
        QString errors;
        // Parts of one stepped tone, encoded as a recorder or podcast tool would (tags and all), joined byte for byte.
        const auto encode = [&](double seconds, const std::vector<std::pair<double, double>>& parts,
                                const QStringList& options) -> bool {
            const QString wav = file + u"-source.wav"_s;
            if (!mirvo::test::writeWav(wav, 44100, 1, WavSamples::Int16,
                                       mirvo::test::synthesize(44100, 1, seconds, mirvo::test::steppedTone(seconds, 0.3f))))
                return false;
            QByteArray joined;
            for (size_t i = 0; i < parts.size(); ++i) {
                const QString part = file + u"-part"_s + QString::number(i);
                if (!mirvo::test::runFfmpeg(QStringList{u"-ss"_s, QString::number(parts[i].first), u"-t"_s,
                                                        QString::number(parts[i].second), u"-i"_s, wav}
                                                + options + QStringList{part},
                                            &errors)) {
                    qWarning("%s: %s", qPrintable(shape), qPrintable(errors));
                    return false;
                }
                if (i > 0 && shape.startsWith(u"ADTS"))
                    joined += mirvo::test::id3PrivTag(1 << 20);
                joined += mirvo::test::readAll(part);
            }
            return mirvo::test::writeAll(file, joined);
        };
        const QStringList cbr{u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"128k"_s, u"-f"_s, u"mp3"_s};
        bool made = false;
        QString whole = file;
        if (shape == u"MP3 CBR episodes") {
            made = encode(315, {{0, 300}, {300, 15}}, cbr);
        } else if (shape == u"MP3 VBR episodes") {
            made = encode(315, {{0, 300}, {300, 15}}, {u"-c:a"_s, u"libmp3lame"_s, u"-q:a"_s, u"2"_s, u"-f"_s, u"mp3"_s});
        } else if (shape == u"MP3 undercounted") {
            // A recorder that wrote its Info frame at the start and never rewrote it: a third of the frames.
            made = encode(120, {{0, 120}}, cbr);
            QByteArray bytes = mirvo::test::readAll(file);
            const qsizetype info = bytes.indexOf("Info");
            made = made && info > 0 && (quint8(bytes[info + 7]) & 1);
            if (made) {
                qToBigEndian(qFromBigEndian<quint32>(bytes.constData() + info + 8) / 3, bytes.data() + info + 8);
                made = mirvo::test::writeAll(file, bytes);
            }
        } else if (shape == u"chained Vorbis") {
            made = encode(120, {{0, 60}, {60, 60}}, {u"-c:a"_s, u"libvorbis"_s, u"-q:a"_s, u"3"_s, u"-f"_s, u"ogg"_s});
        } else if (shape == u"chained Opus") {
            made = encode(120, {{0, 60}, {60, 60}}, {u"-c:a"_s, u"libopus"_s, u"-b:a"_s, u"48k"_s, u"-f"_s, u"ogg"_s});
        } else if (shape == u"Opus leaping") {
            // A stream recorder that lost ten seconds: every page after the first 30 s tells a time 10 s later.
            made = encode(60, {{0, 60}}, {u"-c:a"_s, u"libopus"_s, u"-b:a"_s, u"48k"_s, u"-f"_s, u"ogg"_s});
            QByteArray bytes = mirvo::test::readAll(file);
            for (qsizetype page = bytes.indexOf("OggS"); made && page >= 0; page = bytes.indexOf("OggS", page + 27)) {
                const auto granule = qFromLittleEndian<qint64>(bytes.constData() + page + 6);
                if (granule > 30 * 48000)
                    qToLittleEndian<qint64>(granule + 10 * 48000, bytes.data() + page + 6);
                made = mirvo::test::resealOggPage(bytes, page);
            }
            made = made && mirvo::test::writeAll(file, bytes);
        } else if (shape == u"ADTS tag between") {
            made = encode(120, {{0, 60}, {60, 60}},
                          {u"-c:a"_s, u"aac"_s, u"-aac_coder"_s, u"fast"_s, u"-aac_pns"_s, u"0"_s, u"-f"_s, u"adts"_s});
        } else if (shape == u"M4A cut") {
            // Its index first, as faststart writes it: the index tells three minutes, the file holds 179.5 s.
            whole = file + u"-whole.m4a"_s;
            made = encode(180, {{0, 180}},
                          {u"-c:a"_s, u"aac"_s, u"-aac_coder"_s, u"fast"_s, u"-aac_pns"_s, u"0"_s, u"-movflags"_s,
                           u"+faststart"_s, u"-f"_s, u"ipod"_s});
            QByteArray bytes = mirvo::test::readAll(file);
            const qsizetype mdat = bytes.indexOf("mdat");
            made = made && mdat > bytes.indexOf("moov") && bytes.indexOf("moov") > 0 && mirvo::test::writeAll(whole, bytes);
            if (made) {
                const qsizetype keep = bytes.size() - qsizetype(double(bytes.size() - mdat) * 0.5 / 180);
                made = mirvo::test::writeAll(file, bytes.left(keep));
                m_cutAt = 179.5 - 0.1; // within a frame or two of it
            }
        }
        if (!made)
            return {};
        m_joined.insert(shape, {file, whole});
        return {file, whole};
    }

    // ---- Small files that claim much: decoded by the probe, their cost read back -------------------

    qint64 m_baselineKiB = -1;

    // The probe's peak on a second of plain audio, once.
    void measureBaseline()
    {
        if (m_baselineKiB > 0)
            return;
        QString errors;
        const QString plain = path(u"baseline.wav"_s);
        QVERIFY2(mirvo::test::runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:sample_rate=44100:duration=1"_s,
                                         u"-c:a"_s, u"pcm_s16le"_s, u"-f"_s, u"wav"_s, plain},
                                        &errors),
                 qPrintable(errors));
        const QString printed = mirvo::test::probeOutcome(plain, 0, 0);
        QVERIFY2(printed.startsWith(u"samples 16000"_s), qPrintable(printed));
        m_baselineKiB = mirvo::test::probePeakKiB(printed);
        QVERIFY(m_baselineKiB > 0);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // One table over codecs and containers: windows at the start, in the middle, in the last minute and
    // across the end give the samples of the same span of the file's whole decode; one that starts past
    // the end is an error. The whole decode is itself checked against the content.
    void windowsEqualTheWholeDecode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("where");
        // Rows of one file follow each other: its whole decode is made once.
        for (const QString& name : tableNames())
            for (const char* where : {"start", "middle", "last minute", "across the end", "past the end"})
                QTest::addRow("%s, %s", qPrintable(name), where) << name << QString::fromLatin1(where);
    }

    void windowsEqualTheWholeDecode()
    {
        QFETCH(QString, name);
        QFETCH(QString, where);
        QVERIFY(makeTableFiles());
        wholeDecodeOf(name);
        if (QTest::currentTestFailed())
            return;
        const double seconds = double(m_whole.size()) / outRate;
        double start = 0, end = 60;
        if (where == u"middle")
            start = std::floor(seconds / 2) - 30, end = start + 60;
        else if (where == u"last minute")
            start = std::floor(seconds) - 61, end = start + 60;
        else if (where == u"across the end")
            start = std::floor(seconds) - 20, end = start + 60;
        else if (where == u"past the end")
            start = std::ceil(seconds) + 5, end = start + 60;
        const auto decoded = AudioPipeline::decodeSync(m_coded[name].path, AudioWindow::make(start, end));
        if (where == u"past the end") {
            QVERIFY2(!decoded, qPrintable(described(decoded)));
            QCOMPARE(decoded.error().code(), u"audio_decode_truncated"_s);
            QVERIFY(!decoded.error().isRetryable());
            return;
        }
        QVERIFY2(decoded, qPrintable(described(decoded)));
        const auto first = size_t(start * outRate);
        // A window across the end gives what there is up to the end, as a whole decode does: to the sample,
        // since both resample the same source frames from a whole second on.
        const size_t expected = std::min(size_t((end - start) * outRate), m_whole.size() - first);
        QVERIFY2(decoded->size() == expected,
                 qPrintable(u"%1 samples, expected %2"_s.arg(decoded->size()).arg(expected)));
        size_t at = 0;
        const float worst = mirvo::test::largestDifference(*decoded, 0, m_whole, first,
                                                           std::min(decoded->size(), expected), 160, &at);
        QVERIFY2(worst < 1e-2f, qPrintable(differsAt(worst, at)));
    }

    // The decode probe writes what it decoded as raw 32-bit floats, to compare with another decoder's
    // (`ffmpeg -f f32le`): the same samples the pipeline gives.
    void probeWritesItsSamples()
    {
        const QString file = path(u"probe-source.wav"_s), out = path(u"probe-samples.f32"_s);
        QVERIFY(mirvo::test::writeWav(file, 44100, 2, WavSamples::Int16,
                                      mirvo::test::synthesize(44100, 2, 5, mirvo::test::steppedTone(5))));
        const QString printed = mirvo::test::probeOutcome(file, 1.5, 3.5, {u"--samples"_s, out});
        QVERIFY2(printed.startsWith(u"samples 32000\n"_s), qPrintable(printed));
        const auto decoded = AudioPipeline::decodeSync(file, AudioWindow::make(1.5, 3.5));
        QVERIFY2(decoded, qPrintable(described(decoded)));
        QVERIFY(mirvo::test::readFloats(out) == *decoded);
    }

    // Twenty minutes of HE-AAC in ADTS, the first ten silent: a window lands where it was asked, and runs
    // its whole length, as in the same stream in M4A.
    void heAacWindowsLandWhereAsked_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("m4a");
        QTest::addColumn<double>("start");
        for (const auto& [profile, prefix] : {std::pair{"HE-AAC", "he1"}, std::pair{"HE-AAC v2", "he2"}}) {
            for (bool m4a : {false, true}) {
                for (double start : {400.0, 590.0})
                    QTest::addRow("%s%s, %g-%g s", profile, m4a ? " in M4A" : "", start, start + 60)
                        << QString::fromLatin1(prefix) << m4a << start;
            }
        }
    }

    void heAacWindowsLandWhereAsked()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, m4a);
        QFETCH(double, start);
        const QString adts = path(prefix + u"-20min.aac"_s);
        const QString file = m4a ? path(prefix + u"-20min.m4a"_s) : adts;
        if (!QFile::exists(adts))
            QVERIFY(joinClips(adts, prefix, {{'S', 60}, {'T', 60}}));
        QString errors;
        if (!QFile::exists(file))
            QVERIFY2(mirvo::test::runFfmpeg({u"-i"_s, adts, u"-c"_s, u"copy"_s, u"-f"_s, u"ipod"_s, file}, &errors),
                     qPrintable(errors));
        if (m_wholeOf != adts) {
            m_whole.clear();
            m_wholeOf.clear();
            auto whole = AudioPipeline::decodeSync(adts, std::nullopt);
            QVERIFY2(whole, qPrintable(described(whole)));
            QVERIFY2(std::abs(double(whole->size()) - 120 * clipSamples(prefix)) < 2048,
                     qPrintable(u"%1 samples"_s.arg(whole->size())));
            m_whole = std::move(*whole);
            m_wholeOf = adts;
        }
        const auto decoded = AudioPipeline::decodeSync(file, AudioWindow::make(start, start + 60));
        QVERIFY2(decoded, qPrintable(described(decoded)));
        QCOMPARE(decoded->size(), size_t(60 * outRate));
        // Where the tone starts, in the window.
        const double toneAt = 60 * clipSamples(prefix) - start * outRate;
        const size_t margin = 4000;
        const size_t silent = toneAt > 0 ? size_t(std::min(toneAt, 60 * outRate)) : 0;
        if (silent > margin) {
            const double level = mirvo::test::rms(*decoded, 0, silent - margin);
            const QString what = u"level %1 where the stream is silent (%2 s)"_s.arg(level).arg(silent / outRate);
            QVERIFY2(level < 0.005, qPrintable(what));
        }
        if (silent + margin < decoded->size()) {
            const double level = mirvo::test::rms(*decoded, silent + margin, decoded->size() - silent - margin);
            const QString what = u"level %1 where the stream is a tone (from %2 s)"_s.arg(level).arg(silent / outRate);
            QVERIFY2(level > 0.04, qPrintable(what));
        }
        size_t at = 0;
        const float worst =
            mirvo::test::largestDifference(*decoded, 0, m_whole, size_t(start * outRate), decoded->size(), 160, &at);
        QVERIFY2(worst < 1e-2f, qPrintable(differsAt(worst, at)));
    }

    // Two MP3 recordings joined with the first one's tag between them, as joining episodes gives: the
    // audio goes on after the tag.
    void mp3GoesOnAfterATag_data()
    {
        QTest::addColumn<double>("start"); // negative: the whole file
        QTest::newRow("whole file") << -1.0;
        QTest::newRow("70-110 s") << 70.0;
    }

    void mp3GoesOnAfterATag()
    {
        QFETCH(double, start);
        const QString first = path(u"episode-1.mp3"_s), second = path(u"episode-2.mp3"_s);
        const QString joined = path(u"episodes.mp3"_s);
        if (!QFile::exists(joined)) {
            // Two minutes of a tone whose pitch never comes back, cut in two: no span of one file is any
            // span of the other.
            const QString wav = path(u"episodes.wav"_s);
            const auto tone = mirvo::test::steppedTone(120, 0.3f);
            QVERIFY(
                mirvo::test::writeWav(wav, 48000, 1, WavSamples::Int16, mirvo::test::synthesize(48000, 1, 120, tone)));
            QString errors;
            // 48 kHz: a frame is 384 samples at 16 kHz, so the second file starts on a whole output sample.
            for (const auto& [out, from] : {std::pair{first, u"0"_s}, std::pair{second, u"60"_s}})
                QVERIFY2(mirvo::test::runFfmpeg({u"-ss"_s, from, u"-t"_s, u"60"_s, u"-i"_s, wav, u"-c:a"_s,
                                                 u"libmp3lame"_s, u"-b:a"_s, u"128k"_s, u"-write_xing"_s, u"0"_s,
                                                 u"-id3v2_version"_s, u"0"_s, u"-f"_s, u"mp3"_s, out},
                                                &errors),
                         qPrintable(errors));
            QVERIFY(mirvo::test::writeAll(joined, mirvo::test::readAll(first) + mirvo::test::id3PrivTag(9 << 20)
                                                      + mirvo::test::readAll(second)));
        }
        const auto one = AudioPipeline::decodeSync(first, std::nullopt);
        const auto two = AudioPipeline::decodeSync(second, std::nullopt);
        QVERIFY2(one && two, qPrintable(described(one) + u", "_s + described(two)));
        QVERIFY(std::abs(double(one->size()) - 60 * outRate) < 2000);
        const auto span = start < 0 ? std::nullopt : AudioWindow::make(start, start + 40);
        const auto decoded = AudioPipeline::decodeSync(joined, span);
        QVERIFY2(decoded, qPrintable(described(decoded)));
        size_t at = 0;
        if (start < 0) {
            const QString counts =
                u"%1 samples, expected %2 + %3"_s.arg(decoded->size()).arg(one->size()).arg(two->size());
            QVERIFY2(decoded->size() == one->size() + two->size(), qPrintable(counts));
            // The decoder starts the second file afresh: its first frame may differ.
            const float worst = mirvo::test::largestDifference(*decoded, one->size(), *two, 0, two->size(), 1152, &at);
            QVERIFY2(worst < 1e-2f, qPrintable(u"the second file "_s + differsAt(worst, at)));
            return;
        }
        QCOMPARE(decoded->size(), size_t(40 * outRate));
        const size_t from = size_t(start * outRate) - one->size();
        const float worst = mirvo::test::largestDifference(*decoded, 0, *two, from, decoded->size(), 160, &at);
        QVERIFY2(worst < 1e-2f, qPrintable(u"differs from the second file by %1 at %2 s into the window"_s.arg(worst)
                                               .arg(double(at) / outRate)));
    }

    // Files whose headers tell less than they hold, or that hold more than one stream one after the other: a
    // window is the same span of the file's whole decode to the sample (or of the file it was cut from); one that
    // runs past the audio's end gives what there is, and one past the end, or across a cut, is an error. The
    // whole decode is the answer: `ffmpeg -ss` misses these windows too (short of the asked length after an
    // MP3's first Info frame ends, its samples shifted there; a chained Ogg's second stream not found).
    void joinedAndCutFiles_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        for (const char* shape : {"MP3 CBR", "MP3 VBR"}) {
            const QString episodes = QString::fromLatin1(shape) + u" episodes"_s;
            QTest::addRow("%s, 300 s + 15 s, 280-310 s", shape) << episodes << 280.0 << 310.0;
            QTest::addRow("%s, 300 s + 15 s, 302-312 s", shape) << episodes << 302.0 << 312.0;
            QTest::addRow("%s, 300 s + 15 s, 290-330 s", shape) << episodes << 290.0 << 330.0;
        }
        QTest::newRow("MP3 whose Info frame tells a third, 90-110 s") << u"MP3 undercounted"_s << 90.0 << 110.0;
        for (const char* shape : {"Vorbis", "Opus"}) {
            const QString chained = u"chained "_s + QString::fromLatin1(shape);
            QTest::addRow("chained %s, 60 s + 60 s, 50-90 s", shape) << chained << 50.0 << 90.0;
            QTest::addRow("chained %s, 60 s + 60 s, 70-110 s", shape) << chained << 70.0 << 110.0;
            QTest::addRow("chained %s, 60 s + 60 s, 100-140 s", shape) << chained << 100.0 << 140.0;
        }
        QTest::newRow("M4A cut in its last second, 150-180 s") << u"M4A cut"_s << 150.0 << 180.0;
        QTest::newRow("M4A cut in its last second, 100-140 s") << u"M4A cut"_s << 100.0 << 140.0;
        QTest::newRow("Opus whose times leap 10 s at 30 s, 20-50 s") << u"Opus leaping"_s << 20.0 << 50.0;
        QTest::newRow("ADTS, 60 s + tag + 60 s, 50-90 s") << u"ADTS tag between"_s << 50.0 << 90.0;
        QTest::newRow("ADTS, 60 s + tag + 60 s, 100-130 s") << u"ADTS tag between"_s << 100.0 << 130.0;
    }

    void joinedAndCutFiles()
    {
        QFETCH(QString, shape);
        QFETCH(double, start);
        QFETCH(double, end);
        const auto [file, whole] = joinedOrCut(shape);
        QVERIFY2(!file.isEmpty(), qPrintable(shape));
        if (m_wholeOf != whole) {
            m_whole.clear();
            m_wholeOf.clear();
            auto decoded = AudioPipeline::decodeSync(whole, std::nullopt);
            QVERIFY2(decoded, qPrintable(described(decoded)));
            m_whole = std::move(*decoded);
            m_wholeOf = whole;
        }
        const double seconds = double(m_whole.size()) / outRate;
        const bool cut = shape == u"M4A cut";
        // The parts' own lengths: the whole decode holds all of each.
        const double parts = shape.contains(u"episodes") ? 315 : cut ? 180 : shape.contains(u"leaping") ? 60 : 120;
        QVERIFY2(std::abs(seconds - parts)
                     < 0.2,
                 qPrintable(u"%1 s decoded"_s.arg(seconds)));
        const double audioEnd = cut ? double(m_cutAt) : seconds;
        const auto decoded = AudioPipeline::decodeSync(file, AudioWindow::make(start, end));
        if (start >= audioEnd) {
            QVERIFY2(!decoded, qPrintable(described(decoded)));
            QCOMPARE(decoded.error().code(), u"audio_decode_truncated"_s);
            return;
        }
        QVERIFY2(decoded, qPrintable(described(decoded)));
        const auto first = size_t(start * outRate);
        size_t expected = std::min(size_t((end - start) * outRate), m_whole.size() - first);
        if (cut && end > audioEnd) {
            // Across the cut: what there is up to the demuxer's end, whatever the index counted, within a frame.
            const auto upToCut = size_t((audioEnd - start) * outRate);
            QVERIFY2(decoded->size() >= upToCut && decoded->size() < upToCut + size_t(0.3 * outRate),
                     qPrintable(u"%1 samples, %2 before the cut"_s.arg(decoded->size()).arg(upToCut)));
            expected = upToCut;
        }
        QVERIFY2(decoded->size() == expected || (cut && end > audioEnd),
                 qPrintable(u"%1 samples, expected %2"_s.arg(decoded->size()).arg(expected)));
        size_t at = 0;
        const float worst = mirvo::test::largestDifference(*decoded, 0, m_whole, first, expected, 160, &at);
        QVERIFY2(worst < 1e-2f, qPrintable(differsAt(worst, at)));
    }

    // An MP3 whose frames are all of one size is entered by bytes: its last minute reads a small part of the file,
    // not every frame before it, and is the same span of its whole decode.
    void mp3OfOneFrameSizeIsEnteredByBytes()
    {
        const QString piece = path(u"piece-320k.mp3"_s), file = path(u"ten-minutes-320k.mp3"_s);
        QString errors;
        QVERIFY2(mirvo::test::runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s,
                                         u"aevalsrc=0.4*sin(2*PI*(220+20*sin(0.3*t))*t)|0.4*sin(2*PI*330*t):s=48000:d=30"_s,
                                         u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"320k"_s, piece},
                                        &errors)
                     && mirvo::test::runFfmpeg({u"-stream_loop"_s, u"19"_s, u"-i"_s, piece, u"-c"_s, u"copy"_s, file},
                                               &errors),
                 qPrintable(errors));
        const QString samples = path(u"ten-minutes-window.f32"_s);
        const QString printed = mirvo::test::probeOutcome(file, 535, 595, {u"--samples"_s, samples});
        QVERIFY2(printed.startsWith(u"samples 960000\n"_s), qPrintable(printed));
        static const QRegularExpression readLine(u"\\bread (\\d+)"_s);
        const qint64 read = readLine.match(printed).captured(1).toLongLong();
        QVERIFY2(read > 0 && read < QFileInfo(file).size() / 4,
                 qPrintable(u"read %1 of %2 bytes"_s.arg(read).arg(QFileInfo(file).size())));
        const auto whole = AudioPipeline::decodeSync(file, std::nullopt);
        QVERIFY2(whole && whole->size() >= 595 * size_t(outRate), qPrintable(described(whole)));
        size_t at = 0;
        const float worst = mirvo::test::largestDifference(mirvo::test::readFloats(samples), 0, *whole,
                                                           size_t(535 * outRate), 960000, 160, &at);
        QVERIFY2(worst < 1e-2f, qPrintable(differsAt(worst, at)));
    }

    // An M4A of no edit list whose priming only iTunes' gapless note (a free-form iTunSMPB item) tells, among
    // other free-form items: the metadata FFmpeg is not shown keeps that note, and the decode is FFmpeg's own.
    void m4aKeepsItsGaplessNote()
    {
        const QString file = path(u"gapless.m4a"_s), out = path(u"gapless.f32"_s);
        QString errors;
        QVERIFY2(mirvo::test::runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:sample_rate=44100:duration=2"_s,
                                         u"-c:a"_s, u"aac"_s, u"-use_editlist"_s, u"0"_s, u"-f"_s, u"ipod"_s, file},
                                        &errors),
                 qPrintable(errors));
        QByteArray bytes = mirvo::test::readAll(file);
        const auto part = [](const char* type, const QByteArray& body) -> QByteArray {
            QByteArray box(12, '\0');
            qToBigEndian(quint32(12 + body.size()), box.data());
            std::memcpy(box.data() + 4, type, 4);
            return box + body;
        };
        const auto freeform = [&](const QByteArray& name, const QByteArray& value) -> QByteArray {
            const QByteArray parts = part("mean", "com.apple.iTunes") + part("name", name)
                + part("data", QByteArray(4, '\0') + value);
            QByteArray item(8, '\0');
            qToBigEndian(quint32(8 + parts.size()), item.data());
            std::memcpy(item.data() + 4, "----", 4);
            return item + parts;
        };
        const QByteArray items = freeform("before", "1")
            + freeform("iTunSMPB", " 00000000 00000400 00000000 0000000000015888")
            + freeform("after", "2");
        // The movie box after the media: no chunk offset moves. The item list's boxes grow by the items.
        const qsizetype moov = bytes.indexOf("moov") - 4;
        QVERIFY(moov > bytes.indexOf("mdat"));
        qsizetype box = moov;
        for (const char* type : {"udta", "meta", "ilst"}) {
            qToBigEndian(qFromBigEndian<quint32>(bytes.constData() + box) + quint32(items.size()), bytes.data() + box);
            box = bytes.indexOf(type, box + 8) - 4;
            QVERIFY(box > moov);
        }
        qToBigEndian(qFromBigEndian<quint32>(bytes.constData() + box) + quint32(items.size()), bytes.data() + box);
        bytes.insert(box + 8, items);
        QVERIFY(mirvo::test::writeAll(file, bytes));

        QVERIFY2(mirvo::test::runFfmpeg({u"-i"_s, file, u"-ac"_s, u"1"_s, u"-ar"_s, u"16000"_s, u"-f"_s, u"f32le"_s, out},
                                        &errors),
                 qPrintable(errors));
        const auto tool = mirvo::test::readFloats(out);
        // FFmpeg took the note: 1,024 samples of priming (372 at 16 kHz) are gone from 2.043 s of frames.
        QVERIFY2(tool.size() < 32500, qPrintable(QString::number(tool.size())));
        const auto decoded = AudioPipeline::decodeSync(file, std::nullopt);
        QVERIFY2(decoded, qPrintable(described(decoded)));
        QVERIFY2(std::abs(double(decoded->size()) - double(tool.size())) <= 2,
                 qPrintable(u"%1 samples, FFmpeg's command %2"_s.arg(decoded->size()).arg(tool.size())));
        size_t at = 0;
        const float worst = mirvo::test::largestDifference(*decoded, 0, tool, 0, std::min(decoded->size(), tool.size()), 160, &at);
        QVERIFY2(worst < 1e-2f, qPrintable(differsAt(worst, at)));
    }

    // A large cover picture, or a large tag, before the audio is not audio: the file and its windows
    // decode as the same file without it.
    void picturesAndTagsBeforeTheAudio_data()
    {
        QTest::addColumn<QString>("container");
        QTest::addColumn<double>("start"); // negative: the whole file
        for (const char* container : {"flac", "m4a", "wav", "aiff"}) {
            const char* what = container[0] == 'f' || container[0] == 'm' ? "a 12 MB cover" : "a 12 MB ID3 chunk";
            QTest::addRow("%s with %s, whole file", container, what) << QString::fromLatin1(container) << -1.0;
            for (double start : {0.0, 1.0, 20.0})
                QTest::addRow("%s with %s, %g-%g s", container, what, start, start + 30)
                    << QString::fromLatin1(container) << start;
        }
    }

    void picturesAndTagsBeforeTheAudio()
    {
        QFETCH(QString, container);
        QFETCH(double, start);
        QVERIFY(makePicturedFiles());
        const auto& [plain, pictured] = m_pictured[container];
        if (m_plainOf != plain) {
            m_plain.clear();
            m_plainOf.clear();
            auto whole = AudioPipeline::decodeSync(plain, std::nullopt);
            QVERIFY2(whole, qPrintable(described(whole)));
            QVERIFY(std::abs(double(whole->size()) - 60 * outRate) < 2000);
            m_plain = std::move(*whole);
            m_plainOf = plain;
        }
        const auto span = start < 0 ? std::nullopt : AudioWindow::make(start, start + 30);
        const auto decoded = AudioPipeline::decodeSync(pictured, span);
        QVERIFY2(decoded, qPrintable(described(decoded)));
        if (start < 0) {
            QCOMPARE(decoded->size(), m_plain.size());
            QVERIFY(*decoded == m_plain);
            return;
        }
        QCOMPARE(decoded->size(), size_t(30 * outRate));
        size_t at = 0;
        const float worst =
            mirvo::test::largestDifference(*decoded, 0, m_plain, size_t(start * outRate), decoded->size(), 160, &at);
        QVERIFY2(worst < 1e-2f, qPrintable(differsAt(worst, at)));
    }

    // Small files whose tables, tags or chunks claim much cost little: each decodes or is refused with a
    // clear error, in a process of its own whose peak stays within 100 MB of a plain one-second file's.
    void smallFilesCostLittle_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("decodes"); // else it may also be refused
        QTest::newRow("MP4 of 24 tracks whose sample tables claim a million samples each") << u"tracks"_s << false;
        QTest::newRow("WAV whose id3 chunk holds 100 compressed pictures of 5 MB") << u"wav-pictures"_s << false;
        QTest::newRow("AIFF whose ID3 chunk holds 100 compressed pictures of 5 MB") << u"aiff-pictures"_s << false;
        QTest::newRow("FLAC of 10,000 comments") << u"comments"_s << false;
        QTest::newRow("WAV of a LIST/INFO chunk of 20,000 items") << u"info"_s << false;
        QTest::newRow("WAV of 5,000,000 empty JUNK chunks before its samples") << u"junk"_s << false;
        QTest::newRow("Opus of 30,000 comments") << u"opus-comments"_s << false;
        QTest::newRow("M4A of 30,000 metadata items") << u"m4a-items"_s << false;
        QTest::newRow("ADTS followed by an APE tag of 30,000 items") << u"adts-ape"_s << false;
        QTest::newRow("MP4 of 10,000 edits each replaying its track") << u"mp4-edits"_s << false;
        QTest::newRow("Opus whose comment header holds 7 MB") << u"opus-cover"_s << true;
        QTest::newRow("Vorbis whose comment header holds 7 MB") << u"vorbis-cover"_s << true;
        QTest::newRow("WAV with a second fmt chunk") << u"wav-second-fmt"_s << true;
        QTest::newRow("WAV with a fact chunk of 100 KB") << u"wav-large-chunk"_s << true;
    }

    void smallFilesCostLittle()
    {
        QFETCH(QString, shape);
        QFETCH(bool, decodes);
        QString errors;
        measureBaseline();
        if (QTest::currentTestFailed())
            return;
        const QString file = path(u"small-"_s + shape);
        QVERIFY2(mirvo::test::makeCostlySmallFile(shape, file, &errors), qPrintable(errors));

        QElapsedTimer timer;
        timer.start();
        const QString printed = mirvo::test::probeOutcome(file, 0, 0);
        qInfo("%lld bytes, %.1f s: %s", qlonglong(QFileInfo(file).size()), double(timer.elapsed()) / 1000,
              qPrintable(printed.simplified()));
        static const QRegularExpression outcome(u"^(samples \\d+|error audio_decode_\\w+ false)\\n"_s);
        QVERIFY2(outcome.match(printed).hasMatch(), qPrintable(printed));
        QVERIFY2(!decodes || printed.startsWith(u"samples "_s), qPrintable(printed));
        const qint64 peak = mirvo::test::probePeakKiB(printed);
        QVERIFY2(peak > 0 && peak - m_baselineKiB < 100 * 1024,
                 qPrintable(u"%1 MiB above the baseline of %2 MiB: %3"_s.arg((peak - m_baselineKiB) / 1024)
                                .arg(m_baselineKiB / 1024)
                                .arg(printed.simplified())));
        // A file under 1 MB ends within 10 s of processor time and 256 MB, refused as the file's where it needs more
        // (the edits replaying their track once took 48 s before they were refused).
        static const QRegularExpression limits(u"^limits cpu=(\\d+) data=(\\d+) wall=\\d+$"_s,
                                               QRegularExpression::MultilineOption);
        static const QRegularExpression used(u"^used cpu=(\\d+\\.\\d+) "_s, QRegularExpression::MultilineOption);
        const auto allowed = limits.match(printed), spent = used.match(printed);
        QVERIFY2(allowed.hasMatch() && spent.hasMatch(), qPrintable(printed));
        if (QFileInfo(file).size() < 1'000'000) {
            QVERIFY2(allowed.captured(1).toLongLong() <= 10 && allowed.captured(2).toLongLong() <= 256'000'000,
                     qPrintable(printed));
            QVERIFY2(spent.captured(1).toDouble() <= 10, qPrintable(printed));
        }
    }

    // A whole file whose data runs past the cap is refused when it is opened, before any of it is decoded
    // (decoding up to the cap first held 900 MB), while a window inside it, past the cap too, decodes.
    void pastTheCapIsRefusedAtOnce()
    {
        const QString file = path(u"silence-4h05.wav"_s);
        QString errors;
        QVERIFY2(mirvo::test::runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"anullsrc=r=4000:cl=mono:d=14700"_s, u"-c:a"_s,
                                         u"pcm_u8"_s, file},
                                        &errors),
                 qPrintable(errors));
        measureBaseline();
        if (QTest::currentTestFailed())
            return;

        const auto whole = AudioPipeline::decodeSync(file, std::nullopt);
        QVERIFY(!whole);
        QCOMPARE(whole.error().kind(), mirvo::engines::AudioDecodeError::Kind::durationUnsupported);
        QCOMPARE(whole.error().code(), u"audio_decode_unsupported"_s);
        const QString printed = mirvo::test::probeOutcome(file, 0, 0);
        QVERIFY2(printed.startsWith(u"error audio_decode_unsupported false"_s), qPrintable(printed));
        const qint64 peak = mirvo::test::probePeakKiB(printed);
        QVERIFY2(peak > 0 && peak - m_baselineKiB < 100 * 1024,
                 qPrintable(u"%1 MiB above the baseline: %2"_s.arg((peak - m_baselineKiB) / 1024).arg(printed.simplified())));

        const auto window = AudioPipeline::decodeSync(file, AudioWindow::make(14600, 14630));
        QVERIFY2(window, qPrintable(described(window)));
        QCOMPARE(window->size(), size_t(30 * outRate));
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(AudioWindowsTest)
#include "tst_audiowindows.moc"
