/*
 * Checks how the login item is turned into an autostart desktop entry, read back as on or off, and
 * removed. The quoting and enabled-rule tests are tables of rows, and each works on one string or
 * one temporary file. The later tests go through the real calls: the controller acts on the
 * profile's autostart path, while the failure cases pass their own paths to the manager. The
 * launcher test changes the process environment, so it has to put it back before it finishes.
 */
#include "platform/AtomicFile.h"
#include "platform/LoginItemManager.h"

#include "TestEnvironment.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Replaces the file's contents and returns true only when the file opened and every byte was
// accepted. The parent folder must already exist, because QFile does not create it.
bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// QtTest runs each private slot as a test and finds its rows in the slot of the same name plus
// "_data", so the two must be renamed together.
class LoginItemTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void execQuoting_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << QStringList{u"/usr/bin/mirvo"_s} << u"/usr/bin/mirvo"_s;
        QTest::newRow("space") << QStringList{u"/home/a b/mirvo"_s} << u"\"/home/a b/mirvo\""_s;
        // A percent sign starts a field code in an Exec value, so it is doubled whether or not the
        // argument is also quoted.
        QTest::newRow("percent, plain") << QStringList{u"/opt/100%/mirvo"_s} << u"/opt/100%%/mirvo"_s;
        QTest::newRow("percent, quoted") << QStringList{u"/opt/50% off/mirvo"_s} << u"\"/opt/50%% off/mirvo\""_s;
        QTest::newRow("field code") << QStringList{u"/opt/%f/mirvo"_s} << u"/opt/%%f/mirvo"_s;
        // Two layers add up: quoting turns " into \", then the string-value layer doubles that
        // backslash, so the file holds two backslashes before the quote.
        QTest::newRow("double quote") << QStringList{u"/opt/a\"b"_s} << u"\"/opt/a\\\\\"b\""_s;
        QTest::newRow("dollar and backtick") << QStringList{u"/opt/$x`y`"_s} << u"\"/opt/\\\\$x\\\\`y\\\\`\""_s;
        // A literal backslash: escaped for the quotes, then again as a string value.
        QTest::newRow("backslash") << QStringList{u"/opt/a\\b"_s} << u"\"/opt/a\\\\\\\\b\""_s;
        // A single quote forces the surrounding double quotes but takes no backslash inside them.
        QTest::newRow("single quote") << QStringList{u"/opt/it's"_s} << u"\"/opt/it's\""_s;
        // Only the string-value layer touches a newline, so it becomes one backslash and an n,
        // unlike the doubled backslashes above.
        QTest::newRow("newline") << QStringList{u"/opt/a\nb"_s} << u"\"/opt/a\\nb\""_s;
        QTest::newRow("tab") << QStringList{u"/opt/a\tb"_s} << u"\"/opt/a\\tb\""_s;
        QTest::newRow("shell characters") << QStringList{u"/opt/a;b|c&d"_s} << u"\"/opt/a;b|c&d\""_s;
        // Arguments are quoted one by one. The empty one must appear as "" or it would vanish from
        // the command line.
        QTest::newRow("arguments") << QStringList{u"/usr/bin/mirvo"_s, u"--x"_s, u""_s, u"two words"_s}
                                   << u"/usr/bin/mirvo --x \"\" \"two words\""_s;
        QTest::newRow("non-ASCII") << QStringList{u"/home/zoë/mirvo"_s} << u"/home/zoë/mirvo"_s;
    }

    void execQuoting()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, exec);
        QCOMPARE(LoginItemManager::execValue(command), exec);
        // The entry stays one line per key, whatever the path holds.
        const QByteArray entry = LoginItemManager::desktopEntry(command);
        QVERIFY(entry.contains(QByteArray("\nExec=" + exec.toUtf8() + "\n")));
        // A raw newline from the path in the "newline" row would make this 8.
        QCOMPARE(entry.count('\n'), 7);
    }

    void enabledRule_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("enabled");
        // A null array means no file is written at all; the "empty file" row holds an empty but
        // non-null array, and expects the opposite answer.
        QTest::newRow("no file") << QByteArray() << false;
        QTest::newRow("plain entry") << QByteArray("[Desktop Entry]\nType=Application\nExec=mirvo\n") << true;
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=mirvo\nHidden=true\n") << false;
        QTest::newRow("hidden, spaced") << QByteArray("[Desktop Entry]\nHidden = true\n") << false;
        QTest::newRow("not hidden") << QByteArray("[Desktop Entry]\nHidden=false\n") << true;
        // Hidden counts only inside the [Desktop Entry] group.
        QTest::newRow("hidden in another group") << QByteArray("[Desktop Entry]\nExec=mirvo\n[Desktop Action x]\nHidden=true\n")
                                                 << true;
        QTest::newRow("gnome switch alone") << QByteArray("[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n") << true;
        QTest::newRow("empty file") << QByteArray("") << true;
    }

    void enabledRule()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, enabled);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"mirvo.desktop"_s);
        // Testing isEmpty() here would merge the "no file" and "empty file" rows.
        if (!contents.isNull())
            QVERIFY(writeText(path, contents));
        QCOMPARE(LoginItemManager::isEnabled(path), enabled);
    }

    // On and off through the profile's own autostart folder, which is made when missing.
    void switchesTheProfileEntry()
    {
        // Must exist before the path is asked for, since the path is expected under this
        // environment's config home.
        test::TestEnvironment env;
        const QString path = LoginItemManager::autostartPath();
        QCOMPARE(path, env.configHome() + u"/autostart/mirvo.desktop"_s);
        SystemLoginItemController controller;
        QVERIFY(!controller.isEnabled());

        QVERIFY(controller.setEnabled(true).has_value());
        QVERIFY(controller.isEnabled());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray entry = file.readAll();
        QVERIFY(entry.startsWith("[Desktop Entry]\nType=Application\nName=Mirvo\n"));
        QVERIFY(entry.contains(QByteArray("\nExec=" + LoginItemManager::execValue(LoginItemManager::defaultCommand()).toUtf8() + "\n")));
        // Hidden files are listed too, so a leftover dot-named temporary file from the write would
        // fail this.
        QCOMPARE(QDir(env.configHome() + u"/autostart"_s).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"mirvo.desktop"_s});
        // Again is the same state, not an error.
        QVERIFY(controller.setEnabled(true).has_value());

        QVERIFY(controller.setEnabled(false).has_value());
        // Switching off deletes the entry rather than marking it hidden.
        QVERIFY(!QFile::exists(path));
        QVERIFY(!controller.isEnabled());
        QVERIFY(controller.setEnabled(false).has_value());

        // An entry the owner hid in a startup-applications tool is replaced by a visible one.
        QVERIFY(writeText(path, "[Desktop Entry]\nExec=mirvo\nHidden=true\n"));
        QVERIFY(!controller.isEnabled());
        QVERIFY(controller.setEnabled(true).has_value());
        QVERIFY(controller.isEnabled());
    }

    // Started by an installed launcher, the entry names the launcher (which may start Mirvo inside a
    // build root), not this binary; a launcher that is not there is ignored.
    void entryNamesTheLauncherThatStartedMirvo()
    {
        QTemporaryDir dir;
        const QString launcher = dir.filePath(u"mirvo"_s);
        QVERIFY(writeText(launcher, "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("MIRVO_LAUNCHER", launcher.toUtf8());
        const QStringList named = LoginItemManager::defaultCommand();
        qputenv("MIRVO_LAUNCHER", dir.filePath(u"gone"_s).toUtf8());
        const QStringList fallback = LoginItemManager::defaultCommand();
        // Cleared before the first comparison, because a failing QCOMPARE returns at once and
        // would leave the variable set for later tests. The last check also needs it unset: a
        // missing launcher must give the same command as none.
        qunsetenv("MIRVO_LAUNCHER");
        QCOMPARE(named, QStringList{launcher});
        QVERIFY(fallback != QStringList{dir.filePath(u"gone"_s)});
        QCOMPARE(fallback, LoginItemManager::defaultCommand());
    }

    void failuresPassUnchanged()
    {
        QTemporaryDir dir;
        const QStringList command{u"/usr/bin/mirvo"_s};

        // The target is a folder: the atomic write's own error.
        const QString folderTarget = dir.filePath(u"a/mirvo.desktop"_s);
        // The folder gets a child so that it is not empty and can be neither replaced by a file
        // nor removed as one.
        QVERIFY(QDir().mkpath(folderTarget + u"/inside"_s));
        // The expected error comes from the same write made directly, so the test does not depend
        // on the system's wording.
        const auto expected = writeFileAtomically(folderTarget, LoginItemManager::desktopEntry(command), 0644);
        QVERIFY(!expected);
        const auto written = LoginItemManager::setEnabled(true, command, folderTarget);
        QVERIFY(!written);
        QCOMPARE(written.error(), expected.error());
        const auto removed = LoginItemManager::setEnabled(false, command, folderTarget);
        QVERIFY(!removed);
        QVERIFY2(removed.error().startsWith(u"remove failed: "_s), qPrintable(removed.error()));
        QVERIFY(QFileInfo(folderTarget).isDir());

        // The autostart folder cannot be made: a file stands in its place.
        QVERIFY(writeText(dir.filePath(u"autostart"_s), "not a folder"));
        // The parent is a regular file here, so the failure comes before any entry can be written.
        const auto blocked = LoginItemManager::setEnabled(true, command, dir.filePath(u"autostart/mirvo.desktop"_s));
        QVERIFY(!blocked);
        QVERIFY2(blocked.error().contains(dir.filePath(u"autostart"_s)), qPrintable(blocked.error()));
    }
};

} // namespace

MIRVO_TEST_MAIN(LoginItemTest)
#include "tst_loginitem.moc"
