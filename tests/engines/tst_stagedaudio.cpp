#include "AudioFixtures.h"

#include "engines/audio/AudioPipeline.h"
#include "engines/audio/FrameWalk.h"
#include "engines/audio/StagedAudio.h"
#include "TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <stop_token>

extern "C" {
#include <libavformat/avformat.h>
}

using mirvo::engines::AudioPipeline;
using mirvo::engines::StagedInput;

namespace MIRVO_TEST_UNIT {

// An ID3v2.3 tag of one private frame of payload bytes.
QByteArray id3Tag(qint64 payload)
{
    QByteArray frame = "PRIV" + QByteArray(6, '\0') + QByteArray("owner", 6) + QByteArray(payload, '\x5a');
    qToBigEndian(quint32(frame.size() - 10), frame.data() + 4);
    const auto size = quint32(frame.size());
    const char header[] = {'I', 'D', '3', 3, 0, 0, char(size >> 21 & 0x7f), char(size >> 14 & 0x7f),
                           char(size >> 7 & 0x7f), char(size & 0x7f)};
    return QByteArray(header, 10) + frame;
}

class StagedAudioTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_mp3; // a second of MP3 audio, untagged

    QString write(const QString& name, const QByteArray& bytes, qint64 sparseTail = 0)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.resize(bytes.size() + sparseTail))
            return {};
        return path;
    }

    // Reads through the demuxer's side in 64 KiB reads until it refuses; the bytes read.
    static qint64 readAll(StagedInput& input)
    {
        qint64 total = 0;
        uint8_t buffer[65536];
        for (int n; (n = input.read(buffer, sizeof buffer)) > 0;)
            total += n;
        return total;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString mp3 = m_dir.filePath(QStringLiteral("second.mp3"));
        QString errors;
        QVERIFY2(mirvo::test::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("sine=frequency=440:sample_rate=16000:duration=1"),
                                         QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                         QStringLiteral("-id3v2_version"), QStringLiteral("0"), mp3},
                                        &errors),
                 qPrintable(errors));
        QFile file(mp3);
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_mp3 = file.readAll();
    }

    // Leading tags are passed by the sizes they declare, however large and however many (as FFmpeg passes them):
    // the demuxer sees the file from the audio on, as a file of its own, and reads none of the tags.
    void leadingTagsAreHidden_data()
    {
        QTest::addColumn<QList<qint64>>("tags");
        QTest::newRow("no tag") << QList<qint64>{};
        QTest::newRow("a 12 MiB tag") << QList<qint64>{12 << 20};
        QTest::newRow("a tag larger than the budget, then a small one")
            << QList<qint64>{AudioPipeline::maxBytesWithoutAudio + 1, 100};
        QTest::newRow("sixteen tags") << QList<qint64>(16, 10);
        QTest::newRow("seventeen tags") << QList<qint64>(17, 10);
        QTest::newRow("a thousand tags") << QList<qint64>(1000, 10);
    }

    void leadingTagsAreHidden()
    {
        QFETCH(QList<qint64>, tags);
        QByteArray bytes;
        for (qint64 payload : tags)
            bytes += id3Tag(payload);
        const qint64 tagBytes = bytes.size();
        bytes += m_mp3;
        const QString path = write(QStringLiteral("tagged.mp3"), bytes);

        StagedInput input;
        QCOMPARE(input.open(path, {}), 0);
        const auto format = mirvo::engines::probeContent(input, path);
        QVERIFY2(format, format ? "" : qPrintable(format.error().description()));
        QCOMPARE(QByteArray((*format)->name), QByteArray("mp3"));
        QCOMPARE(input.start(), tagBytes);
        QCOMPARE(input.seek(0, AVSEEK_SIZE), qint64(m_mp3.size()));
        uint8_t head[4];
        QCOMPARE(input.read(head, 4), 4);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(head), 4), m_mp3.left(4));
        QCOMPARE(input.seek(-4, SEEK_END), qint64(m_mp3.size() - 4));
        QCOMPARE(input.read(head, 4), 4);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(head), 4), m_mp3.right(4));
        QVERIFY(input.seek(-1, SEEK_SET) < 0);
        // The whole file read through the demuxer's side is the audio, not one byte of the tags.
        QCOMPARE(input.seek(0, SEEK_SET), qint64(0));
        QCOMPARE(readAll(input), qint64(m_mp3.size()));
    }

    // The demuxer reads at most maxBytesWithoutAudio without audio: counted from the start, from the last
    // audio, and from where a seek lands.
    void bytesWithoutAudioAreBounded_data()
    {
        QTest::addColumn<int>("event");   // 0: none, 1: audio, 2: a seek landed
        QTest::addColumn<qint64>("after"); // bytes read before the event
        QTest::addColumn<qint64>("read");  // bytes read in all
        const qint64 budget = AudioPipeline::maxBytesWithoutAudio;
        QTest::newRow("nothing but bytes") << 0 << qint64(0) << budget;
        QTest::newRow("audio after 6 MiB") << 1 << qint64(6 << 20) << (qint64(6 << 20) + budget);
        QTest::newRow("a seek lands once it is spent") << 2 << budget << 2 * budget;
    }

    void bytesWithoutAudioAreBounded()
    {
        QFETCH(int, event);
        QFETCH(qint64, after);
        QFETCH(qint64, read);
        const QString path = write(QStringLiteral("zeros"), QByteArray(), 64 << 20);
        StagedInput input;
        QCOMPARE(input.open(path, {}), 0);
        qint64 total = 0;
        uint8_t buffer[65536];
        while (total < after) {
            const int n = input.read(buffer, int(std::min<qint64>(sizeof buffer, after - total)));
            QVERIFY(n > 0);
            total += n;
        }
        if (event == 1)
            input.audioReached();
        if (event == 2)
            input.seekLanded();
        total += readAll(input);
        QCOMPARE(total, read);
        QVERIFY(input.starved());
    }

    // What a container declares by its size costs no budget: a rewritten header, a declared range (an MP4's
    // moov), a tag between two MP3 frames, which reads as zeros. Bytes outside them count as before.
    void metadataCostsNoBudget_data()
    {
        QTest::addColumn<int>("shape");   // 0: declared range, 1: rewritten header, 2: inline tag
        QTest::addColumn<qint64>("metadata");
        const qint64 budget = AudioPipeline::maxBytesWithoutAudio;
        QTest::newRow("a declared range of three budgets") << 0 << 3 * budget;
        QTest::newRow("a header of two budgets") << 1 << 2 * budget;
        QTest::newRow("a tag of two budgets between frames") << 2 << 2 * budget;
    }

    void metadataCostsNoBudget()
    {
        QFETCH(int, shape);
        QFETCH(qint64, metadata);
        const qint64 budget = AudioPipeline::maxBytesWithoutAudio;
        // Metadata, then a second of MP3 (the tag after its first frame), then zeros beyond the budget.
        const QByteArray tag = id3Tag(metadata);
        const auto first = mirvo::engines::frameHeaderAt(reinterpret_cast<const unsigned char*>(m_mp3.constData()), true);
        QVERIFY(first);
        const qint64 cut = first->bytes;
        const QByteArray bytes = shape == 2 ? QByteArray(m_mp3.left(cut) + tag + m_mp3.mid(cut))
                                            : QByteArray(QByteArray(metadata, 'Z') + m_mp3);
        const qint64 audioAt = shape == 2 ? 0 : metadata;
        const QString path = write(QStringLiteral("metadata.mp3"), bytes, 2 * budget);
        StagedInput input;
        QCOMPARE(input.open(path, {}), 0);
        if (shape == 0)
            input.declareMetadata(0, metadata);
        if (shape == 1) {
            input.showAs(QByteArray(metadata, 'Z'), audioAt, input.size());
            QCOMPARE(input.seek(0, AVSEEK_SIZE), input.size());
        }
        if (shape == 2) {
            input.passInlineTags();
            QCOMPARE(input.inlineTagAt(cut), qint64(tag.size()));
            QCOMPARE(input.inlineTagAt(0), qint64(0));
        }
        QByteArray seen;
        uint8_t buffer[65536];
        for (int n; (n = input.read(buffer, sizeof buffer)) > 0;)
            seen.append(reinterpret_cast<const char*>(buffer), n);
        QVERIFY(input.starved());
        // The metadata, then one budget of the rest (the audio and zeros), not a byte more.
        QCOMPARE(qint64(seen.size()), (shape == 2 ? tag.size() : metadata) + budget);
        if (shape == 2) {
            QCOMPARE(seen.left(cut), m_mp3.left(cut));
            QCOMPARE(seen.mid(cut, tag.size()), QByteArray(tag.size(), '\0'));
            QCOMPARE(seen.mid(cut + tag.size(), m_mp3.size() - cut), m_mp3.mid(cut));
        }
    }

    // A box skipped in place reads as `skip` at its type however the demuxer's reads fall across it, and every
    // other byte as it is in the file.
    void skippedBoxesReadAsSkip()
    {
        QByteArray bytes(64, 'x');
        QByteArray expected = bytes;
        for (const qint64 at : {20, 9, 60})
            expected.replace(at, 4, "skip");
        const QString path = write(QStringLiteral("skipped.mp4"), bytes);
        for (int size = 1; size <= 7; ++size) {
            StagedInput input;
            QCOMPARE(input.open(path, {}), 0);
            for (const qint64 at : {20, 9, 60, 20})
                input.skipBox(at);
            QByteArray seen;
            uint8_t buffer[8];
            for (int n; (n = input.read(buffer, size)) > 0;)
                seen.append(reinterpret_cast<const char*>(buffer), n);
            QCOMPARE(seen, expected);
            QCOMPARE(input.seek(11, SEEK_SET), int64_t(11));
            QCOMPARE(input.read(buffer, size), size);
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer), size), expected.mid(11, size));
        }
    }

    // What is not one audio file of an accepted container is refused by its content, whatever it is named.
    void notAudioIsRefusedByContent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("HLS playlist") << QByteArray("#EXTM3U\n#EXTINF:7.0,\n/home/owner/memo.m4a\n#EXT-X-ENDLIST\n");
        QTest::newRow("concat list") << QByteArray("ffconcat version 1.0\nfile /home/owner/memo.wav\n");
        QTest::newRow("a tag, then a playlist") << id3Tag(100) + QByteArray("#EXTM3U\n#EXTINF:7.0,\n/home/owner/a.m4a\n");
    }

    void notAudioIsRefusedByContent()
    {
        QFETCH(QByteArray, content);
        const QString path = write(QStringLiteral("audio.mp3"), content);
        StagedInput input;
        QCOMPARE(input.open(path, {}), 0);
        const auto format = mirvo::engines::probeContent(input, path);
        QVERIFY(!format);
        QCOMPARE(format.error().underlying()->code, AudioPipeline::notAcceptedAudioCode);
        QVERIFY(!format.error().isRetryable());
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(StagedAudioTest)
#include "tst_stagedaudio.moc"
