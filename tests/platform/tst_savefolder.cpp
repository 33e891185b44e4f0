// Where save dialogs open: the documents folder where it exists, else home, never a folder that is not
// there.

#include "TestMain.h"

#include "platform/SaveFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

class SaveFolderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensOnAFolderThatExists_data()
    {
        QTest::addColumn<QString>("userDirs"); // user-dirs.dirs, none: no file
        QTest::addColumn<QString>("make");     // the folder made under home, none: nothing
        QTest::addColumn<QString>("expected"); // under home
        QTest::newRow("Documents exists") << QString() << u"Documents"_s << u"Documents"_s;
        // An empty expected value stands for home itself.
        QTest::newRow("Documents missing: home") << QString() << QString() << QString();
        QTest::newRow("the XDG documents folder") << u"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"_s << u"Papers"_s
                                                  << u"Papers"_s;
        // Documents exists here but the configured Papers does not. The answer is still home: a
        // missing configured folder does not fall back to the usual name.
        QTest::newRow("the XDG documents folder missing: home")
            << u"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"_s << u"Documents"_s << QString();
    }
    void opensOnAFolderThatExists()
    {
        QFETCH(QString, userDirs);
        QFETCH(QString, make);
        QFETCH(QString, expected);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        // Both variables must point into the temporary home before the lookup, or the result would
        // depend on the real user's folders and configuration.
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + u"/.config"_s).toLocal8Bit());
        // QFile does not create parent folders, so .config has to exist before user-dirs.dirs is
        // written.
        QDir(home.path()).mkpath(u".config"_s);
        if (!userDirs.isEmpty()) {
            QFile file(home.path() + u"/.config/user-dirs.dirs"_s);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(userDirs.toUtf8());
        }
        if (!make.isEmpty())
            QVERIFY(QDir(home.path()).mkpath(make));

        const QString folder = defaultSaveFolder();
        // Restored before the comparisons, since a failing one returns at once and would leave
        // later rows with a deleted home.
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
        // Home is compared without a joined slash, as "/" plus an empty name would leave a
        // trailing one and never match.
        QCOMPARE(folder, expected.isEmpty() ? home.path() : home.path() + u'/' + expected);
        QVERIFY(QFileInfo(folder).isDir());
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(SaveFolderTest)
#include "tst_savefolder.moc"
