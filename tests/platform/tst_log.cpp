#include "platform/Log.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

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
        QCOMPARE(QDir(dir.filePath(QStringLiteral("Logs"))).entryList(QDir::Files).size(), older ? 2 : 1);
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
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(LogTest)
#include "tst_log.moc"
