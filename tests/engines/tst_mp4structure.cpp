#include "AudioFixtures.h"

#include "engines/audio/AudioPipeline.h"
#include "engines/audio/Mp4Structure.h"
#include "TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <stop_token>

extern "C" {
#include <libavformat/avformat.h>
}

using mirvo::engines::AudioPipeline;
using mirvo::engines::Mp4Layout;
using mirvo::engines::maxMp4IndexEntries;
using mirvo::engines::readMp4Layout;

namespace MIRVO_TEST_UNIT {

QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray box(const char* type, const QByteArray& payload)
{
    return u32(quint32(8 + payload.size())) + QByteArray(type, 4) + payload;
}

// A box with version and flags.
QByteArray fullBox(const char* type, const QByteArray& payload, quint32 flags = 0)
{
    return box(type, u32(flags) + payload);
}

QByteArray handler(const char* type)
{
    return fullBox("hdlr", u32(0) + QByteArray(type, 4) + QByteArray(13, '\0'));
}

// A track of a few dozen bytes whose tables claim samples samples in one chunk, each lasting duration ticks
// and sampleSize bytes (0: sizes of their own, of which the table holds none).
QByteArray claimingTrack(const char* handlerType, quint32 samples, quint32 sampleSize, quint32 duration)
{
    const QByteArray stbl = box("stbl", fullBox("stts", u32(1) + u32(samples) + u32(duration))
                                            + fullBox("stsc", u32(1) + u32(1) + u32(samples) + u32(1))
                                            + fullBox("stsz", u32(sampleSize) + u32(sampleSize ? samples : 0))
                                            + fullBox("stco", u32(1) + u32(0)));
    return box("trak", box("mdia", handler(handlerType) + box("minf", stbl)));
}

QByteArray movie(const QByteArray& tracks)
{
    return box("ftyp", QByteArray("isom") + u32(0)) + box("moov", tracks) + box("mdat", QByteArray(64, '\0'));
}

// The offset of the box at path (types from the top level down) in an MP4 file's bytes, -1: none.
qint64 findBox(const QByteArray& file, const QList<QByteArray>& path)
{
    qint64 at = 0;
    qint64 end = file.size();
    for (qsizetype level = 0; level < path.size(); ++level) {
        for (;;) {
            if (end - at < 8)
                return -1;
            const qint64 size = qFromBigEndian<quint32>(file.constData() + at);
            if (file.mid(at + 4, 4) == path[level])
                break;
            if (size < 8)
                return -1;
            at += size;
        }
        if (level + 1 < path.size()) {
            end = at + qFromBigEndian<quint32>(file.constData() + at);
            at += 8;
        }
    }
    return at;
}

// bytes with a big-endian 32-bit value written at offset into the payload of the box at path.
QByteArray patched(QByteArray bytes, const QList<QByteArray>& path, qint64 offset, quint32 value)
{
    const qint64 at = findBox(bytes, path);
    if (at < 0)
        return {};
    qToBigEndian(value, bytes.data() + at + 8 + offset);
    return bytes;
}

const QList<QByteArray> stbl{"moov", "trak", "mdia", "minf", "stbl"};

QList<QByteArray> inTable(const char* table)
{
    return stbl + QList<QByteArray>{table};
}

std::expected<Mp4Layout, mirvo::engines::AudioDecodeError> layoutOf(const QByteArray& bytes, std::stop_token stop = {})
{
    const auto peek = [&](qint64 offset, qint64 length) -> std::expected<QByteArray, int> {
        return bytes.mid(offset, length);
    };
    return readMp4Layout(peek, bytes.size(), QStringLiteral("test.m4a"), stop);
}

class Mp4StructureTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_aacAtEnd;   // 3 s of AAC, the movie box after the media data
    QByteArray m_aacAtStart; // the same with the movie box first
    QByteArray m_twoTracks;
    QByteArray m_fragmented;
    QByteArray m_pcm; // 16-bit PCM in a QuickTime movie, indexed by chunk

    QByteArray make(const QString& name, const QStringList& arguments)
    {
        const QString path = m_dir.filePath(name);
        QString errors;
        if (!mirvo::test::runFfmpeg(arguments + QStringList{path}, &errors)) {
            qWarning("%s", qPrintable(errors));
            return {};
        }
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Entries FFmpeg's index holds once the whole file is read (a fragmented file's fragments are read as
    // its packets are).
    static qint64 ffmpegIndexEntries(const QString& path)
    {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, qPrintable(path), nullptr, nullptr) < 0)
            return -1;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0)
            av_packet_unref(packet);
        av_packet_free(&packet);
        qint64 entries = 0;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            entries += avformat_index_get_entries_count(format->streams[i]);
        avformat_close_input(&format);
        return entries;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QStringList tone{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("sine=frequency=440:sample_rate=48000:duration=3")};
        const QStringList aac{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k")};
        m_aacAtEnd = make(QStringLiteral("end.m4a"), tone + aac);
        m_aacAtStart = make(QStringLiteral("start.m4a"), tone + aac + QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart")});
        m_twoTracks = make(QStringLiteral("two.m4a"),
                           tone + QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                              QStringLiteral("sine=frequency=220:sample_rate=44100:duration=2"),
                                              QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                                              QStringLiteral("1")}
                               + aac);
        m_fragmented = make(QStringLiteral("fragmented.m4a"),
                            tone + aac
                                + QStringList{QStringLiteral("-movflags"), QStringLiteral("frag_keyframe+empty_moov"),
                                              QStringLiteral("-frag_duration"), QStringLiteral("1000000")});
        m_pcm = make(QStringLiteral("pcm.mov"), tone + QStringList{QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")});
        for (const QByteArray* file : {&m_aacAtEnd, &m_aacAtStart, &m_twoTracks, &m_fragmented, &m_pcm})
            QVERIFY(!file->isEmpty());
    }

    // Files as muxers write them pass, with where their metadata lies and the entries FFmpeg indexes; a
    // claim no file of its size can hold is refused at once, whatever FFmpeg would make of it.
    void claimsFollowTheFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("ffmpegFile"); // the file FFmpeg indexes as many entries, or none
        QTest::addColumn<qint64>("entries");     // without such a file; -1: refused
        QTest::addColumn<int>("ranges");         // metadata ranges
        QTest::addColumn<QString>("refusal");

        const auto legit = [&](const char* name, const QByteArray& bytes, const QString& file, int ranges) {
            QTest::newRow(name) << bytes << m_dir.filePath(file) << qint64(0) << ranges << QString();
        };
        legit("AAC, movie box at the end", m_aacAtEnd, QStringLiteral("end.m4a"), 1);
        legit("AAC, movie box at the start", m_aacAtStart, QStringLiteral("start.m4a"), 1);
        legit("two AAC tracks", m_twoTracks, QStringLiteral("two.m4a"), 1);
        // A movie box with no samples, a fragment box a second (the last one short), the random access box.
        legit("fragmented AAC", m_fragmented, QStringLiteral("fragmented.m4a"), 1 + 4 + 1);
        // FFmpeg indexes 16-bit PCM by chunks of 1,024 samples; the walk counts pieces of 160, an upper bound.
        legit("PCM in a QuickTime movie", m_pcm, QStringLiteral("pcm.mov"), 1);
        // A recording cut short within its media data (the movie box first) keeps its tables.
        legit("media data cut short", m_aacAtStart.chopped(5000), QStringLiteral("start.m4a"), 1);
        // Taggers write user data loosely; FFmpeg cuts a box there at the end of its list, and so does the walk.
        legit("a tag box past the end of its list", patched(m_aacAtEnd, {"moov", "udta", "meta"}, -8, 1 << 20),
              QStringLiteral("end.m4a"), 1);

        const auto refused = [](const char* name, const QByteArray& bytes, const char* refusal) {
            QTest::newRow(name) << bytes << QString() << qint64(-1) << 0 << QString::fromLatin1(refusal);
        };
        // stsz: version and flags, the constant size, the count.
        refused("constant sample size x count past the file",
                patched(patched(m_aacAtEnd, inTable("stsz"), 4, 4096), inTable("stsz"), 8, 1'000'000),
                "samples of 4096 bytes, more than the file's");
        refused("sample sizes past their box", patched(m_aacAtEnd, inTable("stsz"), 8, 1 << 24), "more than its");
        refused("chunk offsets past their box", patched(m_aacAtStart, inTable("stco"), 4, 1 << 24), "more than its");
        refused("sample-to-chunk entries past their box", patched(m_aacAtEnd, inTable("stsc"), 4, 1 << 24), "more than its");
        refused("time-to-sample entries past their box", patched(m_aacAtEnd, inTable("stts"), 4, 1 << 24), "more than its");
        refused("fragment run past its box",
                patched(m_fragmented, QList<QByteArray>{"moof", "traf", "trun"}, 4, 1 << 24), "more than its");
        // A fragment run of samples of the track's default size, and none of their own.
        const QByteArray defaults = box("mvex", fullBox("trex", u32(1) + u32(1) + u32(1024) + u32(1000) + u32(0)));
        const QByteArray run = box("moof", box("traf", fullBox("tfhd", u32(1)) + fullBox("trun", u32(500'000))));
        refused("fragment run's default size x count past the file", movie(defaults) + run,
                "samples of 1000 bytes, more than the file's");
        refused("24 tracks of 2 million samples of 1 byte", movie(claimingTrack("soun", 2'000'000, 1, 1024).repeated(24)),
                "samples of 1 bytes, more than the file's");
        // Each track alone within the bound (100,000 pieces of 160 samples), not all of them.
        refused("40 tracks of one chunk of 16 million PCM samples",
                movie(claimingTrack("soun", 16'000'000, 0, 1).repeated(40)), "index entries");
        // FFmpeg reads the boxes after a sample description's fields as the track's, sample tables too.
        const QByteArray description = box("mp4a", QByteArray(28, '\0') + fullBox("stsz", u32(1) + u32(2'000'000)));
        refused("a sample table inside a sample description",
                movie(box("trak", box("mdia", handler("soun") + box("minf", box("stbl", fullBox("stsd", u32(1) + description)))))),
                "samples of 1 bytes, more than the file's");
        refused("a compressed movie header", movie(box("cmov", box("dcom", QByteArray("zlib")) + box("cmvd", u32(1 << 30)))),
                "compressed movie header");
        refused("a box smaller than its header", patched(m_aacAtEnd, {"moov", "trak"}, -8, 4), "smaller than its header");
        refused("a box past its parent", patched(m_aacAtEnd, {"moov", "trak"}, -8, 1 << 20), "past the end of its parent");
        refused("movie box past the end of the file", m_aacAtEnd.chopped(100), "past the end of the file");
        refused("table cut short by its box", patched(m_aacAtEnd, inTable("stsz"), -8, 12), "too short for its fields");

        // One track of uncompressed audio claims entries pieces of 160 samples: the bound itself passes.
        const qint64 size = movie(claimingTrack("soun", 0, 0, 1)).size();
        const auto atBound = quint32(maxMp4IndexEntries(size));
        QTest::newRow("index entries at the bound") << movie(claimingTrack("soun", atBound * 160, 0, 1)) << QString()
                                                    << qint64(atBound) << 1 << QString();
        refused("index entries one past the bound", movie(claimingTrack("soun", atBound * 160 + 1, 0, 1)), "index entries");
    }

    void claimsFollowTheFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, ffmpegFile);
        QFETCH(qint64, entries);
        QFETCH(int, ranges);
        QFETCH(QString, refusal);
        QVERIFY(!bytes.isEmpty());

        const auto layout = layoutOf(bytes);
        if (!refusal.isEmpty()) {
            QVERIFY2(!layout, "accepted");
            QCOMPARE(layout.error().code(), QStringLiteral("audio_decode_format"));
            QVERIFY(!layout.error().isRetryable());
            QCOMPARE(layout.error().underlying()->code, AudioPipeline::oversizedStructureCode);
            QVERIFY2(layout.error().underlying()->description.contains(refusal),
                     qPrintable(layout.error().underlying()->description));
            return;
        }
        QVERIFY2(layout, layout ? "" : qPrintable(layout.error().description()));
        if (!ffmpegFile.isEmpty()) {
            const qint64 indexed = ffmpegIndexEntries(ffmpegFile);
            QVERIFY(indexed > 0);
            if (ffmpegFile.endsWith(QStringLiteral(".mov")))
                QVERIFY2(layout->indexEntries >= indexed, qPrintable(QString::number(layout->indexEntries)));
            else
                QCOMPARE(layout->indexEntries, indexed);
        } else {
            QCOMPARE(layout->indexEntries, entries);
        }
        QCOMPARE(int(layout->metadata.size()), ranges);
        for (const auto& [start, end] : layout->metadata) {
            QVERIFY(start >= 0 && start < end && end <= bytes.size());
            const QByteArray type = bytes.mid(start + 4, 4);
            QVERIFY2(type == "moov" || type == "moof" || type == "mfra" || type == "sidx", type.constData());
            QCOMPARE(qint64(qFromBigEndian<quint32>(bytes.constData() + start)), end - start);
        }
    }

    // An encoder's one edit (its priming) is applied by its start; a track of more edits is told apart, for
    // FFmpeg to play it as written.
    void editLists()
    {
        const auto one = layoutOf(m_aacAtEnd);
        QVERIFY(one);
        QVERIFY(!one->multipleEdits);
        const auto two = layoutOf(patched(m_aacAtEnd, {"moov", "trak", "edts", "elst"}, 4, 2));
        QVERIFY2(two, two ? "" : qPrintable(two.error().description()));
        QVERIFY(two->multipleEdits);
    }

    // Metadata boxes are shown as skipped wherever FFmpeg would read one; a list holding iTunes' gapless note
    // keeps that note, with its box and list, and skips its other items.
    void metadataBoxesAreSkipped_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArrayList>("skipped"); // the types found at the skipped offsets, in file order
        const QByteArray track = claimingTrack("soun", 1, 4, 1024);
        const auto freeform = [](const QByteArray& name, const QByteArray& value) {
            return box("----", fullBox("mean", "com.apple.iTunes") + fullBox("name", name) + fullBox("data", u32(0) + value, 1));
        };
        const QByteArray title = box("\xa9nam", fullBox("data", u32(0) + "title", 1));
        const QByteArray note = freeform("iTunSMPB", " 00000000 00000840 0000013C 000000000001F8C4");
        const QByteArray items = box("ilst", title + freeform("key", "value"));
        const QByteArray meta = fullBox("meta", handler("mdir") + items);
        QTest::newRow("in the movie's user data") << movie(track + box("udta", meta)) << QByteArrayList{"meta"};
        QTest::newRow("in the movie") << movie(meta + track) << QByteArrayList{"meta"};
        QTest::newRow("in a track and its user data")
            << movie(box("trak", track.mid(8) + meta + box("udta", meta))) << QByteArrayList{"meta", "meta"};
        QTest::newRow("at the top level") << meta + movie(track) << QByteArrayList{"meta"};
        QTest::newRow("a gapless note kept")
            << movie(track + box("udta", fullBox("meta", handler("mdir") + box("ilst", title + note + freeform("key", "value")))))
            << QByteArrayList{"\xa9nam", "----"};
        // QuickTime's metadata box has no version and flags before its handler.
        QTest::newRow("a gapless note kept, QuickTime's box")
            << movie(track + box("udta", box("meta", handler("mdta") + box("keys", u32(0) + u32(0)) + box("ilst", note + title))))
            << QByteArrayList{"\xa9nam"};
        QTest::newRow("a list without the note beside one with it")
            << movie(track + box("udta", fullBox("meta", handler("mdir") + items + box("ilst", note))))
            << QByteArrayList{"ilst"};
    }

    void metadataBoxesAreSkipped()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArrayList, skipped);
        const auto layout = layoutOf(file);
        QVERIFY2(layout, layout ? "" : qPrintable(layout.error().description()));
        QByteArrayList types;
        for (const qint64 at : layout->skipped)
            types << file.mid(at, 4);
        QCOMPARE(types, skipped);
        QVERIFY(std::ranges::is_sorted(layout->skipped));
    }

    // A read error is the file's, and may not be the same elsewhere; a stop ends the walk.
    void readErrorsAndStops()
    {
        const auto failing = [](qint64, qint64) -> std::expected<QByteArray, int> { return std::unexpected(EIO); };
        const auto failed = readMp4Layout(failing, 4096, QStringLiteral("test.m4a"), {});
        QVERIFY(!failed);
        QCOMPARE(failed.error().underlying()->code, qint64(EIO));
        QVERIFY(failed.error().isRetryable());

        std::stop_source stop;
        stop.request_stop();
        const auto stopped = layoutOf(m_aacAtEnd, stop.get_token());
        QVERIFY(!stopped);
        QCOMPARE(stopped.error().kind(), mirvo::engines::AudioDecodeError::Kind::cancelled);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(Mp4StructureTest)
#include "tst_mp4structure.moc"
