/*
 * Exercises the checks a model goes through on its way to disk: whether its spec is usable, how
 * many bytes are left to fetch, whether size and digest match, when it was last used, and whether
 * an archive unpacks without leaving its folder. Tests that write files do so in a QTemporaryDir
 * of their own, so no state passes from one to the next. Validation is a coroutine, and
 * QCoro::waitFor runs the event loop until it ends, which lets these plain slots read its result
 * directly.
 */
#include "StoreFixtures.h"

#include "modelstore/ModelFiles.h"
#include "modelstore/ZipArchive.h"
#include "ZipFixtures.h"
#include "TestMain.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Folders, hidden entries and special files are listed too, so an empty result means that nothing
// at all was left behind. Paths are relative and sorted because QDirIterator promises no order.
QStringList filesUnder(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Sets the access and modification times to the nanosecond. A failed comparison in here marks the
// test as failed but returns only from this helper, so the caller goes on.
void setMtimeNs(const QString& path, qint64 ns)
{
    struct timespec times[2];
    times[0].tv_sec = ns / 1'000'000'000;
    // For 1'500'000'000 the split gives 1 s and 500'000'000 ns. The input must not be negative:
    // the remainder would be negative too, and utimensat takes no such value.
    times[0].tv_nsec = ns % 1'000'000'000;
    times[1] = times[0];
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

namespace MIRVO_TEST_UNIT {

// Qt Test runs each private slot as a test, and a slot named like another plus _data supplies its
// rows.
class ModelFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void specProblems_data()
    {
        QTest::addColumn<ModelSpec>("modelSpec");
        QTest::addColumn<bool>("usable");

        // Each row after the first differs from this usable spec in one field, so a wrong verdict
        // points at that field. The lambda changes a copy and leaves the original intact for the
        // next row.
        const ModelSpec good = makeSpec(QUrl(u"https://hub.example/w.bin"_s), "abc");
        auto with = [&](auto change) {
            ModelSpec s = good;
            change(s);
            return s;
        };
        QTest::newRow("complete") << good << true;
        QTest::newRow("loopback http") << with([](ModelSpec& s) { s.downloadURL = QUrl(u"http://127.0.0.1:8080/w"_s); }) << true;
        QTest::newRow("plain http elsewhere") << with([](ModelSpec& s) { s.downloadURL = QUrl(u"http://hub.example/w"_s); }) << false;
        QTest::newRow("ftp") << with([](ModelSpec& s) { s.downloadURL = QUrl(u"ftp://hub.example/w"_s); }) << false;
        QTest::newRow("no digest") << with([](ModelSpec& s) { s.sha256.clear(); }) << false;
        // Has the 64 characters of a SHA-256 digest in hex, so only the alphabet can be at fault,
        // not the length.
        QTest::newRow("digest not hex") << with([](ModelSpec& s) { s.sha256 = QString(64, u'z'); }) << false;
        QTest::newRow("no size") << with([](ModelSpec& s) { s.expectedSizeBytes = 0; }) << false;
        QTest::newRow("file name with a folder") << with([](ModelSpec& s) { s.filename = u"../w.bin"_s; }) << false;
        QTest::newRow("hidden file name") << with([](ModelSpec& s) { s.filename = u".w"_s; }) << false;
        // Identifier parts become part of a folder name, as fileChecks() shows, and a slash would
        // split that name into nested folders.
        QTest::newRow("identifier with a slash") << with([](ModelSpec& s) { s.identifier.model = u"a/b"_s; }) << false;
        QTest::newRow("identifier ..") << with([](ModelSpec& s) { s.identifier.version = u".."_s; }) << false;
        QTest::newRow("auxiliary without digest") << with([](ModelSpec& s) {
            s.auxiliary = AuxiliaryArtifact{QUrl(u"https://hub.example/enc.zip"_s), u"enc"_s, 10, QString()};
        }) << false;
        // The digest is present here, unlike in the row before, which leaves the folder name as
        // the only reason to refuse.
        QTest::newRow("auxiliary folder with a path") << with([](ModelSpec& s) {
            s.auxiliary = AuxiliaryArtifact{QUrl(u"https://hub.example/enc.zip"_s), u"../enc"_s, 10, sha256Hex("x")};
        }) << false;
    }

    void specProblems()
    {
        QFETCH(ModelSpec, modelSpec);
        QFETCH(bool, usable);
        // specProblem() returns an optional problem, so no value means usable. Which problem it
        // reports is not compared.
        QCOMPARE(!ModelFiles::specProblem(modelSpec).has_value(), usable);
    }

    void fileChecks()
    {
        QTemporaryDir root;
        const QByteArray content = patternBytes(5000);
        ModelSpec modelSpec = makeSpec(QUrl(u"https://hub.example/w.bin"_s), content);
        const QString weights = ModelFiles::weightsPath(root.path(), modelSpec);
        // Backend, model and version are joined with "--" into one folder directly below the root.
        QCOMPARE(weights, root.filePath(u"whisper-cpp--tiny--1/weights.bin"_s));

        // Nothing yet: everything is left to fetch.
        QCOMPARE(ModelFiles::remainingDownloadBytes(root.path(), modelSpec), 5000ULL);
        // A partial file counts as already fetched: 5000 - 1200 = 3800 bytes remain.
        QVERIFY(writeBytes(ModelFiles::partialPath(weights), content.left(1200)));
        QCOMPARE(ModelFiles::remainingDownloadBytes(root.path(), modelSpec), 3800ULL);
        // The partial file now has 5004 bytes, 4 more than expected. The count is unsigned, so a
        // plain subtraction would wrap to a huge number; the answer has to stop at 0.
        QVERIFY(writeBytes(ModelFiles::partialPath(weights), content + "more"));
        QCOMPARE(ModelFiles::remainingDownloadBytes(root.path(), modelSpec), 0ULL);

        // Right size, wrong content: the cheap test passes, the full check does not.
        QByteArray wrong = content;
        // XOR with a nonzero mask changes the byte whatever its value was, while the size stays
        // 5000.
        wrong[100] = char(wrong[100] ^ 0x55);
        QVERIFY(writeBytes(weights, wrong));
        QVERIFY(ModelFiles::fileExistsAndMatchesExpectedSize(weights, modelSpec.expectedSizeBytes));
        auto check = QCoro::waitFor(ModelFiles::validateFile(weights, modelSpec.expectedSizeBytes, modelSpec.sha256));
        QVERIFY(!check.has_value());
        QCOMPARE(check.error().kind(), CacheError::Kind::sha256Mismatch);
        QCOMPARE(check.error().actualText(), sha256Hex(wrong));

        // The right content matches a digest written in capitals.
        QVERIFY(writeBytes(weights, content));
        check = QCoro::waitFor(ModelFiles::validateFile(weights, modelSpec.expectedSizeBytes, modelSpec.sha256.toUpper()));
        QVERIFY(check.has_value());

        // Both size and digest are wrong now, and the size is what gets reported.
        QVERIFY(writeBytes(weights, content.left(10)));
        check = QCoro::waitFor(ModelFiles::validateFile(weights, modelSpec.expectedSizeBytes, modelSpec.sha256));
        QCOMPARE(check.error(), CacheError::sizeMismatch(5000, 10));
        QCOMPARE(check.error().description(), u"Cached model size mismatch (expected 5000 bytes, got 10)"_s);
    }

    // A file that passed once is not hashed again while its size, modification time and inode stay.
    void verifiedRecordSavesRehashing()
    {
        QTemporaryDir root;
        const QByteArray content = patternBytes(4096);
        const QString path = root.filePath(u"w.bin"_s);
        QVERIFY(writeBytes(path, content));
        const QString digest = sha256Hex(content);
        // The first successful validation leaves the record that the rest of this test relies on.
        QVERIFY(QCoro::waitFor(ModelFiles::validateFile(path, 4096, digest)).has_value());
        QVERIFY(ModelFiles::hasVerifiedRecord(path, digest));
        QVERIFY(QFileInfo(ModelFiles::verifiedRecordPath(path)).isHidden());

        // Change the bytes in place behind the record's back, keeping size, inode and time.
        const auto identity = ModelFiles::fileIdentity(path);
        QVERIFY(identity);
        {
            // ReadWrite does not truncate, so the four bytes are replaced in the same inode and
            // the length stays 4096. The block closes the file before the time is put back; a
            // later flush would move it again.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(10));
            QVERIFY(file.write("XXXX") == 4);
        }
        setMtimeNs(path, identity->mtimeNs);
        // The content no longer matches the digest, so success here can only come from the record.
        QVERIFY2(QCoro::waitFor(ModelFiles::validateFile(path, 4096, digest)).has_value(),
                 "an unchanged identity must not be hashed again");
        // Another expected digest is never answered from the record.
        QVERIFY(!QCoro::waitFor(ModelFiles::validateFile(path, 4096, sha256Hex("other"))).has_value());

        // Any change of the modification time means hashing again, which finds the change.
        setMtimeNs(path, identity->mtimeNs + 1'000'000'000);
        const auto check = QCoro::waitFor(ModelFiles::validateFile(path, 4096, digest));
        QVERIFY(!check.has_value());
        QCOMPARE(check.error().kind(), CacheError::Kind::sha256Mismatch);
        QVERIFY(!ModelFiles::hasVerifiedRecord(path, digest));
    }

    // Validating a large file leaves the main thread free to run its event loop.
    void mainThreadKeepsTickingWhileValidating()
    {
        QTemporaryDir root;
        const QString path = root.filePath(u"large.bin"_s);
        // 200 MiB, enough for hashing to last several ticker intervals on most machines.
        constexpr qint64 size = 200LL * 1024 * 1024;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size));  // sparse: quick to make, still read in full
        }
        int ticksBeforeDone = 0;
        bool done = false;
        QTimer ticker;
        ticker.setInterval(5);
        // Ticks are counted only until the result is in, so timeouts delivered afterwards cannot
        // hide a blocked main thread.
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (!done)
                ++ticksBeforeDone;
        });
        ticker.start();
        QElapsedTimer elapsed;
        elapsed.start();
        // An expected digest that cannot match forces a full read.
        auto task = ModelFiles::validateFile(path, quint64(size), QString(64, u'0'));
        // The ticker fires only when the main thread gets back to its event loop. Hashing on that
        // thread would hold the loop up and leave the count near zero.
        const auto result = QCoro::waitFor(std::move(task));
        done = true;
        const qint64 ms = elapsed.elapsed();
        QVERIFY(!result.has_value());
        QCOMPARE(result.error().kind(), CacheError::Kind::sha256Mismatch);
        // At one tick per 5 ms, 40 ms leaves room for about 8 ticks, and the test asks for 3. A
        // shorter run proves nothing either way, so it is skipped rather than failed.
        if (ms < 40)
            QSKIP("hashing finished too quickly to observe the event loop");
        QVERIFY2(ticksBeforeDone >= 3, qPrintable(u"%1 ticks in %2 ms"_s.arg(ticksBeforeDone).arg(ms)));
    }

    void lastUseMarker()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(u"whisper-cpp--m--1"_s);
        QVERIFY(QDir().mkpath(folder));
        const QDateTime old = QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::UTC);
        setModified(folder, old);
        // Without a marker, the folder's own date.
        QCOMPARE(ModelFiles::lastUseDate(folder), old);
        const QDateTime use = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone::UTC);
        ModelFiles::touchLastUse(folder, use);
        QCOMPARE(ModelFiles::lastUseDate(folder), use);
        // Reading files inside does not change it.
        QVERIFY(writeBytes(QDir(folder).filePath(u"w.bin"_s), "x"));
        (void)readBytes(QDir(folder).filePath(u"w.bin"_s));
        // Creating w.bin changed the folder's own modification time, so an unchanged answer shows
        // that the marker takes precedence over it.
        QCOMPARE(ModelFiles::lastUseDate(folder), use);
        // A missing folder gives no date at all, not an invalid or very old one.
        QCOMPARE(ModelFiles::lastUseDate(root.filePath(u"missing"_s)), std::nullopt);
    }

    // ZipItem is filled by position: name, content, whether to deflate, Unix mode, flag bits, and
    // whether to damage the data. Each refusal is a fragment expected in the error message.
    void unpack_data()
    {
        QTest::addColumn<QList<ZipItem>>("items");
        QTest::addColumn<QString>("refusal");  // empty: unpacks

        const QByteArray big = patternBytes(300000);
        QTest::newRow("stored and deflated files in folders")
            << QList<ZipItem>{{"enc.mlmodelc/", {}, false, 040755}, {"enc.mlmodelc/a.bin", "hello"},
                              {"enc.mlmodelc/sub/b.bin", big, true}, {"./enc.mlmodelc/c.txt", "c", true}}
            << QString();
        QTest::newRow("absolute path") << QList<ZipItem>{{"enc/a", "a"}, {"/tmp/evil", "x"}} << u"absolute"_s;
        QTest::newRow("parent folder") << QList<ZipItem>{{"enc/a", "a"}, {"../evil", "x"}} << u"leaves"_s;
        // The first ".." only cancels "enc"; the second one climbs out of the destination.
        QTest::newRow("parent folder inside a path") << QList<ZipItem>{{"enc/../../evil", "x"}} << u"leaves"_s;
        // The reader takes backslashes for the separators some tools write.
        QTest::newRow("backslashes") << QList<ZipItem>{{"enc\\..\\evil", "x"}} << u"leaves"_s;
        // The mode's file type bits mark a symbolic link, whose content is its target.
        QTest::newRow("symbolic link") << QList<ZipItem>{{"enc/a", "a"}, {"enc/link", "/etc/passwd", false, 0120777}}
                                       << u"link"_s;
        QTest::newRow("device file") << QList<ZipItem>{{"enc/dev", "", false, 0020644}} << u"special"_s;
        // Bit 0 of a zip entry's flags marks it as encrypted.
        QTest::newRow("encrypted") << QList<ZipItem>{{"enc/a", "a", false, 0100644, 1}} << u"encrypted"_s;
        // The doubled slash collapses, so both names mean enc/a and the second would overwrite the
        // first.
        QTest::newRow("same name twice") << QList<ZipItem>{{"enc/a", "a"}, {"enc//a", "b"}} << u"twice"_s;
        QTest::newRow("damaged data") << QList<ZipItem>{{"enc/a", big, true, 0100644, 0, true}} << u"CRC"_s;
    }

    void unpack()
    {
        QFETCH(QList<ZipItem>, items);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString zip = dir.filePath(u"a.zip"_s);
        QVERIFY(writeBytes(zip, makeZip(items)));
        const QString destination = dir.filePath(u"out"_s);
        QVERIFY(QDir().mkpath(destination));

        const auto result = extractZipArchive(zip, destination);
        if (refusal.isEmpty()) {
            QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().message));
            // These paths and contents repeat the accepted row of unpack_data(); another accepted
            // row would need the same three files.
            QCOMPARE(readBytes(QDir(destination).filePath(u"enc.mlmodelc/a.bin"_s)), QByteArray("hello"));
            QCOMPARE(readBytes(QDir(destination).filePath(u"enc.mlmodelc/sub/b.bin"_s)), patternBytes(300000));
            QCOMPARE(readBytes(QDir(destination).filePath(u"enc.mlmodelc/c.txt"_s)), QByteArray("c"));
            return;
        }
        QVERIFY(!result.has_value());
        QVERIFY2(result.error().message.contains(refusal, Qt::CaseInsensitive), qPrintable(result.error().message));
        // Unsafe names are refused before anything is written.
        if (refusal != u"CRC"_s)
            QCOMPARE(filesUnder(destination), QStringList());
        // "../evil" would land here, one level above the destination "out".
        QVERIFY(!QFileInfo::exists(dir.filePath(u"evil"_s)));
        // This path lies outside the temporary folder, so a file of that name already on the
        // machine fails the test.
        QVERIFY(!QFileInfo::exists(u"/tmp/evil"_s));
    }

    void unpackRefusesWhatIsNotAZip()
    {
        QTemporaryDir dir;
        const QString zip = dir.filePath(u"a.zip"_s);
        QByteArray truncated = makeZip({{"enc/a", patternBytes(1000)}});
        // Readers find a zip's contents through the records at its end, which this cut damages.
        truncated.chop(30);
        for (const QByteArray& bytes : {QByteArray(), QByteArray("not a zip at all"), truncated}) {
            QVERIFY(writeBytes(zip, bytes));
            QVERIFY(!extractZipArchive(zip, dir.path()).has_value());
        }
    }
};

} // namespace MIRVO_TEST_UNIT

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included after it.
MIRVO_TEST_MAIN(ModelFilesTest)
#include "tst_modelfiles.moc"
