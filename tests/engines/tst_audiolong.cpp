// Windows deep in long MP4 recordings (audiobooks, day-long meetings): one minute of AAC copied into 10
// and 24 hours, whose sample tables are as large as such recordings have. Dear to make (about 20 and 45 s,
// 117 and 280 MB), so a suite of its own.
#include "AudioFixtures.h"

#include "domain/ClaimedJob.h"
#include "engines/AudioPipeline.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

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

    void cleanupTestCase()
    {
        if (!m_long.isEmpty())
            QFile::remove(m_long);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(AudioLongTest)
#include "tst_audiolong.moc"
