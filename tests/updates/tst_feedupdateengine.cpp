// The signed feed engine against the test coordinator, installing into a temporary per-user root: a
// newer release downloads, unpacks, switches `current` and starts its executable; every bad signature,
// digest, key, version or archive entry is an updater error that leaves `current` alone.
#include "TestCoordinator.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "UpdateProtocol.h"
#include "platform/BuildConfig.h"
#include "updates/FeedUpdateEngine.h"
#include "updates/UpdateSignature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::updates;
using namespace Qt::StringLiterals;
using mirvo::test::TestCoordinator;
using mirvo::test::UpdateProtocol;
using mirvo::test::Script;

namespace MIRVO_TEST_UNIT {

// One archive member for makeArchive(). Directories and devices leave contents empty, and rows
// that give no mode get 0644. Paths are kept as written, so a test can name an entry that climbs
// out or is absolute.
struct Entry {
    QString path;
    int type = AE_IFREG;
    QByteArray contents; // a link's target for AE_IFLNK
    int mode = 0644;
};

// Builds a gzipped tar in memory, writing the entries in list order without sorting, merging or
// checking them. The order matters to the tests: an entry placed under a link is appended after
// the link itself.
QByteArray makeArchive(const QList<Entry>& entries)
{
    // libarchive writes straight into this fixed 1 MiB buffer and counts the bytes in `used`. The
    // buffer does not grow, so the compressed archive has to fit; a test with a larger payload
    // needs a larger buffer.
    QByteArray out(1 << 20, '\0');
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, out.data(), size_t(out.size()), &used);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.toUtf8().constData());
        archive_entry_set_filetype(entry, unsigned(e.type));
        archive_entry_set_perm(entry, mode_t(e.mode));
        if (e.type == AE_IFLNK)
            archive_entry_set_symlink(entry, e.contents.constData());
        if (e.type == AE_IFCHR)
            archive_entry_set_rdev(entry, 0x0103);
        // A tar header carries the size ahead of the data, so it must be set before
        // archive_write_header(). Only regular files have data; a link's contents are its target
        // and went into the header above.
        if (e.type == AE_IFREG)
            archive_entry_set_size(entry, e.contents.size());
        archive_write_header(a, entry);
        if (e.type == AE_IFREG)
            archive_write_data(a, e.contents.constData(), size_t(e.contents.size()));
        archive_entry_free(entry);
    }
    // Closing flushes the tar end blocks and the gzip trailer, so `used` is final only after this.
    // Truncating earlier would cut the archive short.
    archive_write_close(a);
    archive_write_free(a);
    // Drops the unused zero fill. The tests compare the archive's size with the byte counts the
    // engine reports, so the array must hold the archive and nothing more.
    out.truncate(qsizetype(used));
    return out;
}

// A release whose executable notes its version and arguments beside itself when started.
QList<Entry> releaseEntries(const QString& version)
{
    // The note goes to the parent of the folder the script was started from. Started as
    // current/bin/mirvo with `--wait-for-pid 42`, version 2.0.0 writes "mirvo 2.0.0 --wait-for-pid
    // 42" to ran.txt in its own version folder; a start through a link in some other folder would
    // leave the note elsewhere.
    const QByteArray script = "#!/bin/sh\necho \"mirvo " + version.toUtf8() + " $*\" > \"$(dirname \"$0\")/../ran.txt\"\n";
    // The positions are relied on: refused() removes index 1 to lose the executable and index 2 to
    // lose the audio decoder. The `applications` link climbs one level but resolves to
    // share/mirvo, inside the install, so it is a link that has to be accepted; the "under-link"
    // fault puts an entry beneath it.
    return {
        {u"./bin/"_s, AE_IFDIR, {}, 0755},
        {u"./bin/mirvo"_s, AE_IFREG, script, 0755},
        {u"./bin/mirvo-audio-decoder"_s, AE_IFREG, "#!/bin/sh\n", 0755},
        {u"./lib/libmirvo.so.1"_s, AE_IFREG, "library", 0644},
        {u"./lib/libmirvo.so"_s, AE_IFLNK, "libmirvo.so.1", 0777},
        {u"./share/mirvo/icons/mirvo.svg"_s, AE_IFREG, "<svg/>", 0644},
        {u"./share/applications"_s, AE_IFLNK, "../share/mirvo", 0777},
    };
}

// A file that cannot be opened reads as empty, so callers cannot tell a missing file from an empty
// one. That suits comparisons against known contents, which fail either way.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes a fresh random signing pair on each call, so it never matches the fixture key. The secret
// half is handed out only if asked for; when libsodium cannot start, the result is empty and
// `secret` is left as it was.
QByteArray otherPublicKey(QByteArray* secret = nullptr)
{
    // sodium_init() returns 1 when the library was already initialised, which is fine here; only a
    // negative result is a failure.
    if (sodium_init() < 0)
        return {};
    QByteArray pk(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray sk(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
    if (secret)
        *secret = sk;
    return pk;
}

// Records the engine's callbacks and says install to every offer and ready update.
struct RecordingDriver final : UpdateUserDriver {
    QStringList events;
    QString error;
    UpdateStage stage = UpdateStage::notDownloaded;
    quint64 expected = 0;
    // Adds up over the chunks, while `expected` holds the last announced length. The two agree
    // only when the whole body was reported exactly once.
    quint64 received = 0;
    // Set by the two outcomes that end a check without an install. A successful install ends with
    // the engine's quit callback instead, which FeedHarness counts in `quits`.
    bool done = false;

    // The event and the stage are recorded before the reply, so whatever the reply sets off in the
    // engine is listed after "found".
    void updateFound(const UpdateItem& item, UpdateStage s, UpdateReply reply) override
    {
        events << u"found "_s + item.displayVersion;
        stage = s;
        reply(UpdateChoice::install);
    }
    void updateNotFound(const QString&, UpdateAcknowledgement) override
    {
        events << u"not found"_s;
        done = true;
    }
    void updaterError(const QString& e, UpdateAcknowledgement) override
    {
        events << u"error"_s;
        error = e;
        done = true;
    }
    void downloadInitiated() override { events << u"download"_s; }
    void expectedContentLength(std::uint64_t bytes) override { expected = bytes; }
    void dataReceived(std::uint64_t bytes) override { received += bytes; }
    void extractionStarted() override { events << u"extract"_s; }
    void readyToInstallAndRelaunch(UpdateReply reply) override
    {
        events << u"ready"_s;
        reply(UpdateChoice::install);
    }
    void installing() override { events << u"installing"_s; }
    void installedAndRelaunched(bool, UpdateAcknowledgement) override {}
    void dismissInstallation() override {}
};

// A per-user root where 1.0.0 is installed, and the coordinator that serves the feed.
struct FeedHarness {
    // Declaration order is construction order here: layout takes its path from root, and updates
    // is bound using coordinator. The temporary folder is destroyed last, after everything that
    // works inside it.
    QTemporaryDir root;
    TestCoordinator coordinator;
    UpdateProtocol& updates;
    UserInstallLayout layout{root.path()};
    QByteArray publicKey;
    RecordingDriver driver;
    // Counts calls of the engine's quit callback, which stands in for ending the process; the test
    // has to live on to look at the result.
    int quits = 0;

    FeedHarness()
        : updates(UpdateProtocol::install(
              coordinator, UpdateProtocol::readKey(test::fixturesDir() + u"/update-signing.key"_s).value_or(QByteArray())))
    {
        // The public half of the fixture key whose private half was given to UpdateProtocol above,
        // so what the coordinator signs by default verifies in the engine.
        publicKey = *UpdateSignature::decodePublicKey(readAll(test::fixturesDir() + u"/update-signing.pub"_s));
        QDir().mkpath(layout.versionFolder(u"1.0.0"_s) + u"/bin"_s);
        // An empty file with the owner's execute bit is enough for 1.0.0 to count as prepared,
        // which leftoversOfAKilledUpdate() checks. The tests switch to 1.0.0 but never start it.
        QFile exe(UserInstallLayout::executableIn(layout.versionFolder(u"1.0.0"_s)));
        (void)exe.open(QIODevice::WriteOnly);
        exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        (void)layout.switchCurrent(u"1.0.0"_s);
    }

    // Without a key the engine trusts the fixture key; passing one makes it distrust a properly
    // signed feed. The engine keeps a pointer to the driver and a callback into this harness, so
    // the harness must stay in place and outlive every engine it makes.
    std::unique_ptr<FeedUpdateEngine> engine(std::optional<QByteArray> key = std::nullopt,
                                             FeedUpdateEngine::Options::Deadlines deadlines = {})
    {
        FeedUpdateEngine::Options o;
        o.deadlines = deadlines;
        o.feedURL = coordinator.url(QString::fromLatin1(UpdateProtocol::feedPath));
        o.publicKey = key.value_or(publicKey);
        o.currentVersion = u"1.0.0"_s;
        o.layout = layout;
        o.quit = [this] { ++quits; };
        auto e = std::make_unique<FeedUpdateEngine>(std::move(o));
        e->setUserDriver(&driver);
        return e;
    }

    // One background check, to its end.
    bool run(FeedUpdateEngine& e)
    {
        // Clears the record of an earlier run, so that a second engine on the same harness starts
        // from an empty event list. Assigning in place keeps the driver's address, which the
        // engine already holds.
        driver = {};
        quits = 0;
        if (!e.start())
            return false;
        e.checkForUpdatesInBackground();
        // Spins the event loop until "not found", an error or a quit. False means that nothing of
        // the kind came within 20 s, or above that the engine refused to start.
        return QTest::qWaitFor([&] { return driver.done || quits > 0; }, 20000);
    }

    // Nothing but 1.0.0 in the versions folder (besides `current`), and `current` on it.
    bool untouched() const
    {
        // QDir::System is needed to see dangling links and pipes, which a plain listing hides.
        // Entries come sorted by name, hence "1.0.0" before "current"; names that start with a dot
        // are not listed. A leftover 2.0.0.partial or 2.0.0.download makes the comparison fail.
        const QStringList names = QDir(layout.versionsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        return layout.currentVersion() == u"1.0.0"_s && names == QStringList({u"1.0.0"_s, u"current"_s});
    }
};

// Tests that need an install build their own FeedHarness, so each data row starts from a new root
// and coordinator, and rows can run alone or in any order.
class FeedUpdateEngineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newerVersionInstallsAndRelaunches()
    {
        FeedHarness h;
        const QByteArray archive = makeArchive(releaseEntries(u"2.0.0"_s));
        h.updates.setRelease({.version = u"2.0.0"_s, .build = u"200"_s, .archive = archive});
        auto engine = h.engine();
        QVERIFY(h.run(*engine));
        QCOMPARE(h.driver.events,
                 QStringList({u"found 2.0.0"_s, u"download"_s, u"extract"_s, u"ready"_s, u"installing"_s}));
        // Both counts equal the archive alone, so the bytes of the feed and of the signature files
        // must not be reported as download progress.
        QCOMPARE(h.driver.expected, quint64(archive.size()));
        QCOMPARE(h.driver.received, quint64(archive.size()));
        QCOMPARE(h.quits, 1);
        QCOMPARE(h.layout.currentVersion(), u"2.0.0"_s);
        // Canonical on both sides, since the temporary folder may itself be reached through a
        // link; comparing a raw path with a resolved one could then fail for a correct install.
        const QString newFolder = QFileInfo(h.layout.versionFolder(u"2.0.0"_s)).canonicalFilePath();
        QCOMPARE(QFileInfo(h.layout.launcher()).canonicalFilePath(), newFolder + u"/bin/mirvo"_s);

        // The new executable was started through `current`, told to wait for this process.
        const QString ran = h.layout.versionFolder(u"2.0.0"_s) + u"/ran.txt"_s;
        // The new executable is a separate process and may still be starting when run() returns,
        // so its note is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ran), 20000);
        // The shell creates ran.txt before echo fills it, so a file that exists can still be
        // empty; the contents are polled too. trimmed() drops echo's line feed.
        QTRY_COMPARE_WITH_TIMEOUT(readAll(ran).trimmed(),
                                  "mirvo 2.0.0 --wait-for-pid " + QByteArray::number(QCoreApplication::applicationPid()),
                                  20000);
        // Unpacked whole: links kept, nothing left half-done.
        QCOMPARE(QFileInfo(newFolder + u"/lib/libmirvo.so"_s).canonicalFilePath(), newFolder + u"/lib/libmirvo.so.1"_s);
        QVERIFY(!QFileInfo::exists(h.layout.partialFolder(u"2.0.0"_s)));
        QVERIFY(!QFileInfo::exists(h.layout.versionFolder(u"2.0.0"_s) + u".download"_s));

        // A later launch finds the release prepared and offers it as such.
        (void)h.layout.switchCurrent(u"1.0.0"_s);
        auto later = h.engine();
        QVERIFY(h.run(*later));
        QCOMPARE(h.driver.stage, UpdateStage::prepared);
        // No "download", "extract" or "ready" this time: one consent to a prepared release leads
        // straight to installing it.
        QCOMPARE(h.driver.events, QStringList({u"found 2.0.0"_s, u"installing"_s}));
        QCOMPARE(h.layout.currentVersion(), u"2.0.0"_s);
    }

    // The running 1.0.0 spelled with fewer or more components is the same release.
    void sameVersionIsNotAnUpdate_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("same") << u"1.0.0"_s;
        QTest::newRow("two components") << u"1.0"_s;
        QTest::newRow("one component") << u"1"_s;
        QTest::newRow("four components") << u"1.0.0.0"_s;
        // Components compare as numbers, not as text: 01.00.000 is 1, 0, 0, the same as 1.0.0.
        QTest::newRow("leading zeros") << u"01.00.000"_s;
    }
    void sameVersionIsNotAnUpdate()
    {
        QFETCH(QString, version);
        FeedHarness h;
        // "x" is no archive, so if the engine wrongly took the version for a newer one, the run
        // could not end in "not found".
        h.updates.setRelease({.version = version, .archive = "x"});
        auto engine = h.engine();
        QVERIFY(h.run(*engine));
        QCOMPARE(h.driver.events, QStringList{u"not found"_s});
        QVERIFY(h.untouched());
    }

    // Each fault names a branch in refused(), and the message must be part of the error the driver
    // gets. A new row needs its branch: without one a good release is served, the last event is
    // "installing" and the row fails.
    void refused_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("feed signed by another key") << u"feed-signature"_s << u"feed's signature does not verify"_s;
        // Here the feed is signed correctly and the engine holds the wrong key; from its side this
        // is the same failure as the row above, so the message is the same.
        QTest::newRow("engine trusts another key") << u"key"_s << u"feed's signature does not verify"_s;
        // The announced digest is 64 zeros, a well-formed SHA-256 in hex, so it passes the format
        // check and fails only when compared with the downloaded bytes.
        QTest::newRow("archive digest") << u"digest"_s << u"does not match the feed's SHA-256"_s;
        QTest::newRow("archive signature") << u"archive-signature"_s << u"update's signature does not verify"_s;
        QTest::newRow("older version") << u"older"_s << u"offers version 0.9.0, older than this one"_s;
        // The version rows edit the feed text itself. The expected error is about the version, not
        // the signature, so the altered feed still has to be signed with the trusted key.
        QTest::newRow("version as a path") << u"version-path"_s << u"\"version\" is not a version number"_s;
        // The feed carries the JSON escape \n, so the line feed appears only after parsing. A
        // pattern that ends in `$` accepts a final line feed, which is what this row and the
        // digest one below guard against.
        QTest::newRow("version ends in a line feed") << u"version-newline"_s << u"\"version\" is not a version number"_s;
        // 2.0.0.0.1 has five components. Four are accepted, as sameVersionIsNotAnUpdate() shows
        // with 1.0.0.0.
        QTest::newRow("version with a trailing component") << u"version-tail"_s << u"\"version\" is not a version number"_s;
        QTest::newRow("older, spelled short") << u"older-short"_s << u"offers version 0.9, older than this one"_s;
        QTest::newRow("digest ends in a line feed") << u"digest-newline"_s << u"\"sha256\" is not a SHA-256 digest"_s;
        QTest::newRow("plain http archive elsewhere") << u"archive-url"_s << u"\"url\" is not an https address"_s;
        QTest::newRow("entry climbs out") << u"dotdot"_s << u"leads outside the install folder"_s;
        QTest::newRow("absolute entry") << u"absolute"_s << u"has an absolute or empty path"_s;
        // From share/, the target ../../.. passes the version folder and then the versions folder,
        // ending two levels above the install.
        QTest::newRow("link leads out") << u"link-out"_s << u"links outside the install folder"_s;
        // share/here points to "." and share/out to here/../.. . Read as text, the target goes
        // down one and up two from share/ and ends at the install's top. Followed on disk, `here`
        // is share/ itself, so the two steps up end one level above the install. The check has to
        // resolve links, not just count components.
        QTest::newRow("link climbs after descending") << u"link-bounce"_s << u"links outside the install folder"_s;
        // The link share/applications leads to a folder inside the install, and the entry is
        // refused all the same: nothing may be written through a link, wherever it points.
        QTest::newRow("entry under a link") << u"under-link"_s << u"lies under a link"_s;
        QTest::newRow("device") << u"device"_s << u"is a device, pipe or socket"_s;
        QTest::newRow("no executable") << u"no-executable"_s << u"holds no bin/mirvo"_s;
        QTest::newRow("no audio decoder") << u"no-decoder"_s << u"holds no bin/mirvo-audio-decoder"_s;
    }
    void refused()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        FeedHarness h;
        QList<Entry> entries = releaseEntries(u"2.0.0"_s);
        UpdateProtocol::Release release{.version = u"2.0.0"_s};
        std::optional<QByteArray> key;
        QByteArray otherSecret;
        const QByteArray otherKey = otherPublicKey(&otherSecret);
        // A path beside the harness's temporary root, used for the absolute entry and checked at
        // the end. The process id keeps test runs going on at the same time apart.
        const QString outside = QFileInfo(h.root.path()).dir().filePath(u"mirvo-escaped-%1"_s.arg(QCoreApplication::applicationPid()));

        if (fault == "dotdot"_L1)
            entries << Entry{u"bin/../../../../mirvo-escaped-%1"_s.arg(QCoreApplication::applicationPid()), AE_IFREG, "x"};
        else if (fault == "absolute"_L1)
            entries << Entry{outside, AE_IFREG, "x"};
        else if (fault == "link-out"_L1)
            entries << Entry{u"share/out"_s, AE_IFLNK, "../../.."};
        else if (fault == "link-bounce"_L1)
            entries << Entry{u"share/here"_s, AE_IFLNK, "."} << Entry{u"share/out"_s, AE_IFLNK, "here/../.."};
        else if (fault == "under-link"_L1)
            entries << Entry{u"share/applications/evil"_s, AE_IFREG, "x"};
        else if (fault == "device"_L1)
            entries << Entry{u"share/tty"_s, AE_IFCHR, {}};
        else if (fault == "no-executable"_L1)
            entries.removeAt(1);
        else if (fault == "no-decoder"_L1)
            entries.removeAt(2);
        // Faults inside the archive must be in the list before this line, and faults of the feed
        // or signatures come after it, because feedFor(), sign() and the digest are worked out
        // from the finished archive.
        release.archive = makeArchive(entries);

        if (fault == "feed-signature"_L1)
            release.feedSignature = UpdateProtocol::sign(UpdateProtocol::feedFor(release), otherSecret);
        else if (fault == "key"_L1)
            key = otherKey;
        else if (fault == "digest"_L1)
            release.announcedSHA256 = QByteArray(64, '0');
        else if (fault == "archive-signature"_L1)
            release.archiveSignature = UpdateProtocol::sign(release.archive, otherSecret);
        else if (fault == "older"_L1)
            release.version = u"0.9.0"_s;
        else if (fault == "version-path"_L1)
            release.feedBody = UpdateProtocol::feedFor(release).replace("\"2.0.0\"", "\"../../2.0.0\"");
        else if (fault == "version-newline"_L1)
            release.feedBody = UpdateProtocol::feedFor(release).replace("\"2.0.0\"", "\"2.0.0\\n\"");
        else if (fault == "version-tail"_L1)
            release.feedBody = UpdateProtocol::feedFor(release).replace("\"2.0.0\"", "\"2.0.0.0.1\"");
        else if (fault == "older-short"_L1)
            release.version = u"0.9"_s;
        else if (fault == "digest-newline"_L1)
            release.announcedSHA256 = QCryptographicHash::hash(release.archive, QCryptographicHash::Sha256).toHex() + "\n";
        else if (fault == "archive-url"_L1)
            release.feedBody = UpdateProtocol::feedFor(release).replace("mirvo-2.0.0.tar.gz", "http://192.0.2.1/m.tar.gz");

        h.updates.setRelease(release);
        auto engine = h.engine(key);
        QVERIFY(h.run(*engine));
        // Only the last event is fixed: a bad feed fails before anything is found, while a bad
        // archive fails after "found" and "download".
        QCOMPARE(h.driver.events.last(), u"error"_s);
        QVERIFY2(h.driver.error.contains(message), qPrintable(h.driver.error));
        // Besides `current` staying on 1.0.0, this requires that the refused update leaves no
        // download or partial folder behind.
        QVERIFY(h.untouched());
        QVERIFY(!QFileInfo::exists(outside));
        QCOMPARE(h.quits, 0);
        // The engine may check again.
        QVERIFY(engine->canCheckForUpdates());
    }

    // A transfer that trickles or stalls ends at its deadline and is reported as a time-out (never as
    // the HTTP status its headers carried); the engine may check again.
    void timeOutsAreReportedAsSuch_data()
    {
        // The path picks which of the four transfers is disturbed: the feed, its signature, the
        // archive or its signature. The others are served normally, so a row also shows that the
        // steps before it still pass.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("trickle");
        QTest::addColumn<bool>("shortIdle");  // else a short whole deadline
        QTest::addColumn<QString>("message");
        const bool shortWhole = false;
        const bool shortIdle = true;
        const QString feed = QString::fromLatin1(UpdateProtocol::feedPath);
        const QString archive = u"/updates/mirvo-2.0.0.tar.gz"_s;
        QTest::newRow("feed trickles") << feed << true << shortWhole << u"not complete within 1 s"_s;
        QTest::newRow("feed stalls") << feed << false << shortIdle << u"nothing received for 1 s"_s;
        QTest::newRow("feed signature trickles") << feed + u".sig"_s << true << shortWhole << u"not complete within 1 s"_s;
        QTest::newRow("archive trickles") << archive << true << shortWhole << u"not complete within 1 s"_s;
        QTest::newRow("archive stalls") << archive << false << shortIdle << u"nothing received for 1 s"_s;
        QTest::newRow("archive signature stalls") << archive + u".sig"_s << false << shortIdle
                                                  << u"nothing received for 1 s"_s;
    }
    void timeOutsAreReportedAsSuch()
    {
        QFETCH(QString, path);
        QFETCH(bool, trickle);
        QFETCH(bool, shortIdle);
        QFETCH(QString, message);
        // Only one kind of deadline is short per row; the others are 20 s, as long as run() waits,
        // so they cannot be what ends the check in time. The messages give whole seconds, rounded
        // up: 500 ms and 800 ms both read as "1 s".
        const FeedUpdateEngine::Options::Deadlines deadlines = shortIdle
            ? FeedUpdateEngine::Options::Deadlines{.idle = 500ms, .feed = 20s, .archive = 20s}
            : FeedUpdateEngine::Options::Deadlines{.idle = 20s, .feed = 800ms, .archive = 800ms};
        FeedHarness h;
        h.updates.setRelease({.version = u"2.0.0"_s, .archive = makeArchive(releaseEntries(u"2.0.0"_s))});
        // A trickling body keeps resetting the idle timer, so only the deadline for the whole
        // transfer can stop it. A stalled one sends nothing more, which the idle deadline catches.
        h.coordinator.script(path, trickle ? Script::trickleBody(4, 300ms) : Script::stallBody(4));
        auto engine = h.engine(std::nullopt, deadlines);
        QVERIFY(h.run(*engine));
        QCOMPARE(h.driver.events.last(), u"error"_s);
        // Both parts are needed: "timed out" gives the kind of failure, and the row's message
        // tells which deadline fired.
        QVERIFY2(h.driver.error.contains(u"timed out"_s) && h.driver.error.contains(message), qPrintable(h.driver.error));
        QVERIFY2(!h.driver.error.contains(u"HTTP"_s), qPrintable(h.driver.error));
        QVERIFY(h.untouched());
        QVERIFY(engine->canCheckForUpdates());
    }

    // What stands in the way of a version in the install layout: a link is removed as a link (what it
    // points to keeps every file); in the version's own place anything but a folder or a link is refused.
    void layoutLinksAreNeverFollowed_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error"); // empty: installs
        QTest::newRow("version folder links to a folder") << u"2.0.0"_s << u"link"_s << QString();
        QTest::newRow("partial folder links to a folder") << u"2.0.0.partial"_s << u"link"_s << QString();
        QTest::newRow("download links to a file") << u"2.0.0.download"_s << u"file-link"_s << QString();
        // An existence check follows links and reports a dangling one as absent, though its name
        // is taken. The link itself has to be looked for and removed.
        QTest::newRow("version folder is a dangling link") << u"2.0.0"_s << u"dangling"_s << QString();
        QTest::newRow("version folder is a pipe") << u"2.0.0"_s << u"fifo"_s << u"neither a folder nor a link"_s;
        // What a killed update leaves under Mirvo's own names goes as a file, and the check goes on.
        QTest::newRow("download left by a killed update") << u"2.0.0.download"_s << u"file"_s << QString();
        QTest::newRow("download is a pipe") << u"2.0.0.download"_s << u"fifo"_s << QString();
        // The folder is made with a subfolder in it, so removing it takes a recursive delete; a
        // plain rmdir would fail.
        QTest::newRow("download is a folder") << u"2.0.0.download"_s << u"folder"_s << QString();
        QTest::newRow("partial left as a file") << u"2.0.0.partial"_s << u"file"_s << QString();
        QTest::newRow("partial folder is a pipe") << u"2.0.0.partial"_s << u"fifo"_s << QString();
        QTest::newRow("version folder is a file") << u"2.0.0"_s << u"file"_s << u"neither a folder nor a link"_s;
    }
    void layoutLinksAreNeverFollowed()
    {
        QFETCH(QString, place);
        QFETCH(QString, kind);
        QFETCH(QString, error);
        FeedHarness h;
        QTemporaryDir outside;
        // The folder outside has a bin/mirvo of its own, so that seen through a link it resembles
        // an installed version.
        QVERIFY(QDir().mkpath(outside.filePath(u"precious/bin"_s)));
        const QString keep = outside.filePath(u"precious/keep.txt"_s);
        const QString keepFile = outside.filePath(u"keep.bin"_s);
        for (const QString& path : {keep, outside.filePath(u"precious/bin/mirvo"_s), keepFile}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        // The raw POSIX calls below need the name in the file system's encoding, not a QString.
        const QByteArray at = QFile::encodeName(h.layout.versionsFolder() + u'/' + place);
        if (kind == "link"_L1)
            QCOMPARE(::symlink(QFile::encodeName(outside.filePath(u"precious"_s)).constData(), at.constData()), 0);
        else if (kind == "file-link"_L1)
            QCOMPARE(::symlink(QFile::encodeName(keepFile).constData(), at.constData()), 0);
        else if (kind == "dangling"_L1)
            QCOMPARE(::symlink("/nonexistent/mirvo", at.constData()), 0);
        else if (kind == "fifo"_L1)
            QCOMPARE(::mkfifo(at.constData(), 0600), 0);
        else if (kind == "file"_L1) {
            QFile stale(QString::fromLocal8Bit(at));
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("half an archive");
        } else if (kind == "folder"_L1)
            QVERIFY(QDir().mkpath(QString::fromLocal8Bit(at) + u"/inside"_s));

        h.updates.setRelease({.version = u"2.0.0"_s, .archive = makeArchive(releaseEntries(u"2.0.0"_s))});
        auto engine = h.engine();
        QVERIFY(h.run(*engine));
        // Checked for both outcomes, before the branch on the expected error: reading the files
        // back shows changed or lost contents, and the listing below shows anything added or
        // removed beside them.
        QCOMPARE(readAll(keep), "keep");
        QCOMPARE(readAll(outside.filePath(u"precious/bin/mirvo"_s)), "keep");
        QCOMPARE(readAll(keepFile), "keep");
        QCOMPARE(QDir(outside.filePath(u"precious"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({u"bin"_s, u"keep.txt"_s}));
        if (error.isEmpty()) {
            QCOMPARE(h.driver.events.last(), u"installing"_s);
            QCOMPARE(h.layout.currentVersion(), u"2.0.0"_s);
            const QFileInfo folder(h.layout.versionFolder(u"2.0.0"_s));
            // isDir() follows links and would also be true for a link to a folder, so isSymLink()
            // is needed to prove that the link was replaced by a real folder.
            QVERIFY(folder.isDir() && !folder.isSymLink());
            QVERIFY(!QFileInfo(h.layout.partialFolder(u"2.0.0"_s)).exists());
        } else {
            QCOMPARE(h.driver.events.last(), u"error"_s);
            QVERIFY2(h.driver.error.contains(error), qPrintable(h.driver.error));
            QCOMPARE(h.layout.currentVersion(), u"1.0.0"_s);
            QCOMPARE(h.quits, 0);
        }
    }

    // What an update killed part-way left under Mirvo's own names goes at the next launch, as it is (a link
    // as a link); `current`, the version it names, a prepared version and every other name stay.
    void leftoversOfAKilledUpdate_data()
    {
        QTest::addColumn<QString>("place"); // under the root
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        // "linked <folder>": that folder of the install moved outside and linked back; "update held":
        // another running Mirvo holds the update lock.
        QTest::addColumn<QString>("setting");
        // Above the highest process id Linux hands out (4194304), so no running process can own a
        // swap link with this number.
        const QString dead = u"999999999"_s;
        // The test's own process id, which is certain to be running during the sweep.
        const QString alive = QString::number(::getpid());
        QTest::newRow("archive, killed after the folder was named") << u"lib/mirvo/2.0.0.download"_s << u"file"_s << true << QString();
        QTest::newRow("archive left as a folder") << u"lib/mirvo/2.0.0.download"_s << u"folder"_s << true << QString();
        QTest::newRow("archive as a link to a folder outside") << u"lib/mirvo/2.0.0.download"_s << u"link"_s << true << QString();
        QTest::newRow("archive as a pipe") << u"lib/mirvo/2.0.0.download"_s << u"fifo"_s << true << QString();
        QTest::newRow("half-unpacked folder") << u"lib/mirvo/2.0.0.partial"_s << u"folder"_s << true << QString();
        QTest::newRow("half-unpacked as a link outside") << u"lib/mirvo/2.0.0.partial"_s << u"link"_s << true << QString();
        QTest::newRow("link of a killed swap of current") << u"lib/mirvo/current.new-"_s + dead << u"link"_s << true << QString();
        QTest::newRow("link of a killed swap of the launcher") << u"bin/mirvo.new-"_s + dead << u"link"_s << true << QString();
        QTest::newRow("swap of a process still running") << u"lib/mirvo/current.new-"_s + alive << u"link"_s << false << QString();
        // A swap leaves a link under this name, so the kind counts as well as the name: a regular
        // file there is kept.
        QTest::newRow("a file under a swap's name is not ours") << u"lib/mirvo/current.new-"_s + dead << u"file"_s << false << QString();
        // The pattern belongs to a folder: launcher swaps are swept in bin/ only and version
        // leftovers in lib/mirvo only. This row and the next swap the two places.
        QTest::newRow("a launcher's name in the versions folder") << u"lib/mirvo/mirvo.new-"_s + dead << u"link"_s << false << QString();
        QTest::newRow("a version's name in bin") << u"bin/2.0.0.download"_s << u"file"_s << false << QString();
        QTest::newRow("another suffix") << u"lib/mirvo/2.0.0.download.keep"_s << u"file"_s << false << QString();
        QTest::newRow("a hidden name") << u"lib/mirvo/.x.download"_s << u"file"_s << false << QString();
        QTest::newRow("a prepared version") << u"lib/mirvo/2.0.0"_s << u"folder"_s << false << QString();
        // When lib/mirvo, or lib above it, is itself a link, its contents lie elsewhere and
        // nothing there is removed, even under names that would be swept in a real folder.
        QTest::newRow("half-unpacked folder in a linked versions folder")
            << u"lib/mirvo/2.0.0.partial"_s << u"folder"_s << false << u"linked lib/mirvo"_s;
        QTest::newRow("archive in a linked versions folder")
            << u"lib/mirvo/2.0.0.download"_s << u"file"_s << false << u"linked lib/mirvo"_s;
        QTest::newRow("link of a killed swap in a linked versions folder")
            << u"lib/mirvo/current.new-"_s + dead << u"link"_s << false << u"linked lib/mirvo"_s;
        QTest::newRow("half-unpacked folder under a linked lib")
            << u"lib/mirvo/2.0.0.partial"_s << u"folder"_s << false << u"linked lib"_s;
        QTest::newRow("archive of an update another Mirvo prepares")
            << u"lib/mirvo/2.0.0.download"_s << u"file"_s << false << u"update held"_s;
        QTest::newRow("half-unpacked folder of an update another Mirvo prepares")
            << u"lib/mirvo/2.0.0.partial"_s << u"folder"_s << false << u"update held"_s;
    }

    void leftoversOfAKilledUpdate()
    {
        QFETCH(QString, place);
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        QFETCH(QString, setting);
        FeedHarness h;
        // The harness only sets up `current`; the launcher must exist as well for the check near
        // the end that it still leads to the current executable.
        QVERIFY(h.layout.ensureLauncher().has_value());
        QTemporaryDir moved;
        if (setting.startsWith(u"linked "_s)) {
            // Skips the seven characters of "linked ", so "linked lib/mirvo" gives lib/mirvo under
            // the root.
            const QString folder = h.root.filePath(setting.mid(7));
            const QString target = moved.filePath(u"target"_s);
            // Renaming a folder works only within one file system; both temporary folders are made
            // in the same place. The link left behind keeps 1.0.0 reachable by its old path, so
            // the later checks on the install still hold.
            QVERIFY(QDir().rename(folder, target));
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder).constData()), 0);
        }
        // The optional lets the lock be released in the middle of the test by reset(), and the
        // expected inside it carries the reason when the lock cannot be taken.
        std::optional<std::expected<UserInstallLayout::UpdateLock, QString>> held;
        if (setting == u"update held"_s) {
            held.emplace(UserInstallLayout::UpdateLock::take(h.layout));
            QVERIFY2(held->has_value(), *held ? "" : qPrintable(held->error()));
        }
        QTemporaryDir outside;
        const QString keep = outside.filePath(u"precious/keep.txt"_s);
        QVERIFY(QDir().mkpath(outside.filePath(u"precious"_s)));
        {
            QFile f(keep);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        const QString path = h.root.filePath(place);
        const QByteArray at = QFile::encodeName(path);
        if (kind == "link"_L1)
            QCOMPARE(::symlink(QFile::encodeName(outside.filePath(u"precious"_s)).constData(), at.constData()), 0);
        else if (kind == "fifo"_L1)
            QCOMPARE(::mkfifo(at.constData(), 0600), 0);
        else if (kind == "file"_L1) {
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("half an archive");
        } else {
            // The folder to sweep contains a link to the folder outside. A recursive delete that
            // follows links would empty `precious`, which the checks below would show.
            QVERIFY(QDir().mkpath(path + u"/bin"_s));
            QCOMPARE(::symlink(QFile::encodeName(outside.filePath(u"precious"_s)).constData(),
                               QFile::encodeName(path + u"/bin/outside"_s).constData()), 0);
        }

        const QStringList swept = h.layout.sweepLeftovers();
        // The sweep reports bare file names, not paths, and only what it removed; a leftover it
        // spares gives an empty list.
        QCOMPARE(swept, removed ? QStringList{QFileInfo(path).fileName()} : QStringList());
        // exists() looks through a link at its target, so isSymLink() is asked too: a link that is
        // still there counts as present even if its target has gone.
        QCOMPARE(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), !removed);
        // Nothing it pointed at was touched, and the install is as the last update left it.
        QCOMPARE(readAll(keep), "keep");
        QCOMPARE(QDir(outside.filePath(u"precious"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{u"keep.txt"_s});
        QCOMPARE(h.layout.currentVersion(), u"1.0.0"_s);
        QVERIFY(h.layout.isPrepared(u"1.0.0"_s));
        QCOMPARE(QFileInfo(h.layout.launcher()).canonicalFilePath(),
                 QFileInfo(h.layout.currentExecutable()).canonicalFilePath());
        // A second launch finds nothing more to do.
        QCOMPARE(h.layout.sweepLeftovers(), QStringList());
        // Once the other Mirvo has let go of its update, what it left is a leftover like any other.
        if (held) {
            // Releasing the lock is the only change between the two sweeps, so it alone must have
            // protected the entry. Runs just for the "update held" rows.
            held.reset();
            QCOMPARE(h.layout.sweepLeftovers(), QStringList{QFileInfo(path).fileName()});
        }
    }

    // A build without demo aids that was given no key of its own has none: update checks stay off, and
    // the reason is the one line the controller logs.
    void noKeyNoChecks()
    {
        // publicKey is left empty. The engine must refuse in every build, including one that has a
        // built-in key: it does not fall back to that key by itself, the caller has to pass it in.
        FeedUpdateEngine::Options o;
        o.feedURL = QUrl(u"https://mirvo.computer/updates/feed.json"_s);
        o.currentVersion = u"1.0.0"_s;
        FeedUpdateEngine engine(std::move(o));
        const auto started = engine.start();
        QVERIFY(!started);
        QVERIFY2(started.error().contains(u"update checks are off"_s), qPrintable(started.error()));
        QVERIFY(!engine.canCheckForUpdates());
        if (build::allowsDemoData)
            QCOMPARE(FeedUpdateEngine::builtInPublicKey().size(), qsizetype(UpdateSignature::publicKeyBytes));
    }

    // Plain http is accepted for the loopback address only, which is what lets the other tests use
    // the local coordinator. start() decides from the address alone, and since no check is begun
    // here, nothing is fetched.
    void feedAddress_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("starts");
        QTest::newRow("https") << QUrl(u"https://mirvo.computer/updates/feed.json"_s) << true;
        QTest::newRow("loopback http") << QUrl(u"http://127.0.0.1:8080/updates/feed.json"_s) << true;
        QTest::newRow("remote http") << QUrl(u"http://mirvo.computer/updates/feed.json"_s) << false;
        QTest::newRow("file") << QUrl(u"file:///tmp/feed.json"_s) << false;
    }
    void feedAddress()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, starts);
        FeedUpdateEngine::Options o;
        o.feedURL = url;
        // An engine without a key refuses to start whatever its address, so the rows that expect a
        // start need a build with a built-in key.
        o.publicKey = FeedUpdateEngine::builtInPublicKey();
        o.currentVersion = u"1.0.0"_s;
        FeedUpdateEngine engine(std::move(o));
        QCOMPARE(engine.start().has_value(), starts);
        // An engine that refused its address must also report that it cannot check, so the two
        // answers have to agree.
        QCOMPARE(engine.canCheckForUpdates(), starts);
    }
};

} // namespace

#include "tst_feedupdateengine.moc"
MIRVO_TEST_MAIN(FeedUpdateEngineTest)
