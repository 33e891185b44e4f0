/*
 * Runs mirvo::writeFileAtomically against real folders and checks what is on disk afterwards: the
 * new contents and mode after a success, the untouched old file after a failure, and no temp files
 * of the target left behind. Each test works in a temporary folder of its own, so the tests share
 * no state and need no order. Results are read back through QFile, stat and the folder listing,
 * since the returned value alone would not show a leftover file or a replaced link.
 */
#include "platform/AtomicFile.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MIRVO_TEST_UNIT {

class AtomicFileTest : public QObject {
    Q_OBJECT

    static QStringList entries(const QString& dir)
    {
        // Hidden matters because the temp names start with a dot, and System lists links whose
        // target is missing. QDir sorts by name, so callers must write their expected lists in
        // that order.
        return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

private Q_SLOTS:
    void replacesContentsWithPrivateMode()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(mirvo::writeFileAtomically(path, "first").has_value());
        // The second write meets an existing file, so this covers replacing as well as creating.
        QVERIFY(mirvo::writeFileAtomically(path, "second").has_value());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("second"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("state.json")});
    }

    // A write that fails late must clean up after itself and leave its neighbours alone.
    void failedWriteKeepsOldFileAndNoTemp()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(mirvo::writeFileAtomically(path, "old").has_value());
        // Renaming onto a non-empty folder fails after the temp file was written.
        const QString blocked = dir.filePath(QStringLiteral("blocked"));
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/child")));
        const auto result = mirvo::writeFileAtomically(blocked, "new");
        QVERIFY(!result.has_value());
        QVERIFY(result.error().startsWith(QStringLiteral("rename failed")));
        // The listing holds files and no folders, so "blocked" is absent from it; a temp file left
        // beside it would show up here.
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("state.json")});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
    }

    void missingFolderIsAnError()
    {
        QTemporaryDir dir;
        // The parent folder "nope" does not exist and is not made on the way, so the write already
        // fails at creating its temp file.
        const auto result = mirvo::writeFileAtomically(dir.filePath(QStringLiteral("nope/state.json")), "x");
        QVERIFY(!result.has_value());
        QVERIFY(result.error().startsWith(QStringLiteral("create failed")));
    }

    void abandonedTempFilesOfTheTargetAreSwept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        // QVERIFY in here returns from the lambda only; the failure is still recorded, but the
        // test body runs on.
        auto make = [&](const QString& name) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        };
        // What killed writers leave, and what must stay: another target's temp, a live writer's temp
        // (it holds its lock) and a link that only looks like a temp file.
        make(QStringLiteral(".state.json.tmp-abc"));
        make(QStringLiteral(".state.json.tmp-def"));
        make(QStringLiteral(".other.json.tmp-abc"));
        make(QStringLiteral(".state.json.tmp-live"));
        QFile live(dir.filePath(QStringLiteral(".state.json.tmp-live")));
        QVERIFY(live.open(QIODevice::ReadOnly));
        // A flock lock belongs to the open file, so it lasts until live is closed and conflicts
        // with a second open even within this process.
        QCOMPARE(::flock(live.handle(), LOCK_EX), 0);
        make(QStringLiteral("elsewhere"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(QStringLiteral(".state.json.tmp-link"))));

        QVERIFY(mirvo::writeFileAtomically(path, "new").has_value());
        QStringList expected{QStringLiteral(".other.json.tmp-abc"), QStringLiteral(".state.json.tmp-link"),
                             QStringLiteral(".state.json.tmp-live"), QStringLiteral("elsewhere"),
                             QStringLiteral("state.json")};
        QCOMPARE(entries(dir.path()), expected);
        // The size is still the 4096 bytes written by make, so the sweep did not reach through the
        // link to its target.
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("elsewhere"))).size() == 4096);

        // Once its writer is gone, the next write takes it too.
        live.close();
        // Closing the file released the lock, which makes the temp file an abandoned one. The
        // other target's temp and the link stay in the expected list.
        QVERIFY(mirvo::writeFileAtomically(path, "newer").has_value());
        expected.removeOne(QStringLiteral(".state.json.tmp-live"));
        QCOMPARE(entries(dir.path()), expected);
    }

    void symbolicLinksAreWrittenThrough_data()
    {
        QTest::addColumn<QString>("linkText"); // relative to the folder of the link
        QTest::addColumn<QString>("target");   // relative to the test folder
        // The "@" stands for the test folder, which does not exist yet while the rows are built;
        // the test puts the path in.
        QTest::newRow("absolute") << QStringLiteral("@/dotfiles/config.yaml") << QStringLiteral("dotfiles/config.yaml");
        QTest::newRow("relative") << QStringLiteral("../../dotfiles/config.yaml") << QStringLiteral("dotfiles/config.yaml");
        // Two links in a row: config.yaml in home/.mirvo leads to hop.yaml, which leads to
        // config.yaml in dotfiles.
        QTest::newRow("chain") << QStringLiteral("../../dotfiles/hop.yaml") << QStringLiteral("dotfiles/config.yaml");
        // Nothing exists at the target, so the write has to create it there instead of replacing
        // the link.
        QTest::newRow("dangling") << QStringLiteral("../../dotfiles/missing.yaml") << QStringLiteral("dotfiles/missing.yaml");
    }
    void symbolicLinksAreWrittenThrough()
    {
        QFETCH(QString, linkText);
        QFETCH(QString, target);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("home/.mirvo")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("dotfiles")));
        QVERIFY(mirvo::writeFileAtomically(dir.filePath(QStringLiteral("dotfiles/config.yaml")), "old").has_value());
        // A relative link text is resolved from the folder holding the link, so this bare name
        // means dotfiles/config.yaml.
        QCOMPARE(::symlink("config.yaml", QFile::encodeName(dir.filePath(QStringLiteral("dotfiles/hop.yaml"))).constData()), 0);
        const QString link = dir.filePath(QStringLiteral("home/.mirvo/config.yaml"));
        linkText.replace(QStringLiteral("@"), dir.path());
        QCOMPARE(::symlink(QFile::encodeName(linkText).constData(), QFile::encodeName(link).constData()), 0);

        QVERIFY(mirvo::writeFileAtomically(link, "new").has_value());
        // Renaming a temp file onto the link itself would turn it into a regular file and leave
        // the real target old.
        QVERIFY(QFileInfo(link).isSymLink());
        QFile f(dir.filePath(target));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("new"));
        QCOMPARE(entries(dir.filePath(QStringLiteral("home/.mirvo"))), QStringList{QStringLiteral("config.yaml")});
        QVERIFY(entries(dir.filePath(QStringLiteral("dotfiles"))).filter(QStringLiteral(".tmp-")).isEmpty());
    }

    void linkLoopIsAnError()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a"));
        const QString b = dir.filePath(QStringLiteral("b"));
        // The first argument is the target and the second the link to create, so a names b and b
        // names a.
        QVERIFY(QFile::link(b, a));
        QVERIFY(QFile::link(a, b));
        const auto result = mirvo::writeFileAtomically(a, "x");
        QVERIFY(!result.has_value());
        // The failed write must not have broken the loop by putting a file in the place of either
        // link.
        QVERIFY(QFileInfo(a).isSymLink() && QFileInfo(b).isSymLink());
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(AtomicFileTest)
#include "tst_atomicfile.moc"
