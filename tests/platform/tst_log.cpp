#include "platform/Log.h"
#include "TestMain.h"

#include <QFile>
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
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(LogTest)
#include "tst_log.moc"
