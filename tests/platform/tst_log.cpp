#include "platform/Log.h"
#include "TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

MIRVO_LOG_CATEGORY(lcProbe, "LogProbe")

namespace MIRVO_TEST_UNIT {

class LogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void categoryIsNamedAfterType() { QCOMPARE(QByteArray(lcProbe().categoryName()), QByteArray("computer.mirvo.LogProbe")); }

    void fileGetsWarningsWithIsoTime()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Logs/Mirvo.log"));
        mirvo::log::installMessageHandler();
        QVERIFY(mirvo::log::setLogFile(path));
        qCInfo(lcProbe) << "not in the file";
        qCWarning(lcProbe, "disk low\nsecond line");
        mirvo::log::setLogFile(QString());
        qInstallMessageHandler(nullptr);

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        QCOMPARE(lines.size(), 2); // one line and the final newline
        const QByteArray line = lines.first();
        QVERIFY2(line.endsWith(" warning computer.mirvo.LogProbe: disk low second line"), line.constData());
        const auto when = QDateTime::fromString(QString::fromUtf8(line.left(line.indexOf(' '))), Qt::ISODateWithMs);
        QVERIFY(when.isValid());
    }

    // The file never grows past its size: a line that would pass it starts the file afresh and keeps
    // one older file, replaced by the next rotation.
    void fileRotatesAtItsSize_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("older");
        QTest::newRow("within the size") << 5 << false;
        QTest::newRow("one rotation") << 15 << true;
        QTest::newRow("many rotations") << 100 << true;
    }
    void fileRotatesAtItsSize()
    {
        QFETCH(int, lines);
        QFETCH(bool, older);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Logs/mirvo-app.log"));
        constexpr qint64 limit = 1000;
        mirvo::log::installMessageHandler();
        QVERIFY(mirvo::log::setLogFile(path, limit));
        for (int i = 0; i < lines; ++i)
            qCWarning(lcProbe, "line %03d %s", i, QByteArray(40, 'x').constData());
        mirvo::log::setLogFile(QString());
        qInstallMessageHandler(nullptr);

        const QString olderPath = mirvo::log::olderLogFile(path);
        QCOMPARE(QFile::exists(olderPath), older);
        QVERIFY(QFileInfo(path).size() <= limit);
        QVERIFY(QFileInfo(olderPath).size() <= limit);
        // Besides the lock file the writers share.
        QStringList files = QDir(dir.filePath(QStringLiteral("Logs"))).entryList(QDir::Files);
        files.removeAll(QStringLiteral("mirvo-app.log.lock"));
        QCOMPARE(files.size(), older ? 2 : 1);
        // The newest line is in the file, whole, and the lines run on from the older file.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        const QByteArray newest = "line " + QByteArray::number(lines - 1).rightJustified(3, '0') + ' ' + QByteArray(40, 'x') + '\n';
        QVERIFY(text.endsWith(newest));
        if (older) {
            QFile o(olderPath);
            QVERIFY(o.open(QIODevice::ReadOnly));
            const QList<QByteArray> first = text.split('\n');
            const QList<QByteArray> before = o.readAll().split('\n');
            const int firstNumber = first.first().mid(first.first().indexOf("line ") + 5, 3).toInt();
            const int lastOlder = before[before.size() - 2].mid(before[before.size() - 2].indexOf("line ") + 5, 3).toInt();
            QCOMPARE(lastOlder + 1, firstNumber);
        }
    }

    // A lock held elsewhere (another process writing) never holds a line up: past a few milliseconds
    // the line is kept, and goes first with the next write once the lock is free.
    void aHeldLockHoldsNoLineUp()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Logs/mirvo-app.log"));
        mirvo::log::installMessageHandler();
        QVERIFY(mirvo::log::setLogFile(path));
        // A lock of its own on the lock file: flock locks of two opens conflict as those of two processes do.
        const int holder = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDWR);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX), 0);
        // Let go after a while, whatever the writer does meanwhile.
        std::thread releaser([holder] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            ::flock(holder, LOCK_UN);
        });
        QElapsedTimer logging;
        logging.start();
        qCWarning(lcProbe, "held up");
        const qint64 tookMs = logging.elapsed();
        releaser.join();
        ::close(holder);
        qCWarning(lcProbe, "after the lock");
        mirvo::log::setLogFile(QString());
        qInstallMessageHandler(nullptr);
        QVERIFY2(tookMs < 1000, qPrintable(QString::number(tookMs)));

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].endsWith(": held up"), lines[0].constData());
        QVERIFY2(lines[1].endsWith(": after the lock"), lines[1].constData());
    }

    // Writers in processes of their own share one log (two profiles, one state folder): the bound holds
    // for both files and every line of every writer is in one of them, once.
    void writersShareOneLog_data()
    {
        QTest::addColumn<int>("writers");
        QTest::newRow("two writers") << 2;
        QTest::newRow("five writers") << 5;
    }
    void writersShareOneLog()
    {
        QFETCH(int, writers);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Logs/mirvo-app.log"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Logs"))));
        // Each line is about 100 bytes: the lines come to about one and a half files, so one rotation
        // keeps them all.
        constexpr qint64 limit = 256 * 1024;
        const int perWriter = int(limit * 3 / 2 / 100 / writers);
        std::vector<std::unique_ptr<QProcess>> children;
        for (int w = 0; w < writers; ++w) {
            auto child = std::make_unique<QProcess>();
            child->setStandardOutputFile(QProcess::nullDevice());
            child->setStandardErrorFile(QProcess::nullDevice());
            child->start(QStringLiteral(MIRVO_LOG_WRITER),
                         {path, QString::number(limit), QStringLiteral("w%1").arg(w), QString::number(perWriter)});
            children.push_back(std::move(child));
        }
        for (auto& child : children) {
            QVERIFY(child->waitForFinished(120000));
            QCOMPARE(child->exitCode(), 0);
        }

        QSet<QByteArray> seen;
        qsizetype total = 0;
        for (const QString& file : {mirvo::log::olderLogFile(path), path}) {
            QVERIFY2(QFileInfo(file).size() <= limit, qPrintable(file + QStringLiteral(": %1").arg(QFileInfo(file).size())));
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (line.isEmpty())
                    continue;
                const qsizetype at = line.indexOf("LogWriter: ");
                QVERIFY2(at > 0, line.constData());
                const QByteArray key = line.mid(at + 11, line.indexOf(' ', at + 11 + 3 + 1) - at - 11);
                seen.insert(key);
                ++total;
            }
        }
        QCOMPARE(total, qsizetype(writers) * perWriter);
        QCOMPARE(seen.size(), qsizetype(writers) * perWriter);
    }

    // Only a regular file is written to: a pipe (nothing reading it) or a link in the log's place is
    // refused at once, never waited on, and what the link names is left alone.
    void onlyARegularFileIsWritten_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a pipe") << QStringLiteral("fifo");
        QTest::newRow("a link to a file") << QStringLiteral("link");
        QTest::newRow("a folder") << QStringLiteral("folder");
    }
    void onlyARegularFileIsWritten()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mirvo-app.log"));
        const QString other = dir.filePath(QStringLiteral("other.txt"));
        {
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("other\n");
        }
        const QByteArray at = QFile::encodeName(path);
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(at.constData(), 0600), 0);
        else if (kind == QLatin1String("link"))
            QCOMPARE(::symlink(QFile::encodeName(other).constData(), at.constData()), 0);
        else
            QVERIFY(QDir().mkpath(path));
        QVERIFY(!mirvo::log::setLogFile(path));
        QVERIFY(mirvo::log::logFile().isEmpty());
        QVERIFY(!mirvo::log::appendLine(path, "a line\n"));
        QFile f(other);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("other\n"));
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(LogTest)
#include "tst_log.moc"
