/*
 * Drives the shard input materialiser against a local test coordinator: a claim with an audio URL
 * goes in, and a job naming a private staged file, or an error with a code and a retry flag, comes
 * out. For each test init() sets up a fresh environment, coordinator and staging folder, and
 * cleanup() takes them down. Besides the answer, the tests look at request counts, folder entries
 * and file modes, since sharing and tidying up show there. Some call the helpers for folder
 * preparation, sweeping, extensions and decoding directly. Two small classes put root under
 * permission checks and record file opens.
 */
#include "AudioFixtures.h"
#include "ManualClock.h"
#include "TestCoordinator.h"
#include "TestEnvironment.h"

#include "config/UserDefaults.h"
#include "engines/audio/AudioPipeline.h"
#include "engines/ShardInput.h"
#include "modelstore/DiskBudget.h"
#include "workerapi/ShardClaim.h"
#include "TestMain.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <cmath>
#include <numbers>

#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;
using mirvo::ClaimedJob;
using mirvo::engines::ClaimMaterialiserError;
using mirvo::engines::ErrorInfo;
using mirvo::engines::FreeSpaceCheck;
using mirvo::engines::FreeSpaceFailure;
using mirvo::engines::FreeSpaceShortfall;
using mirvo::engines::ShardInputMaterialiser;
using mirvo::test::Response;
using mirvo::test::Script;
using mirvo::workerapi::ShardClaim;

namespace MIRVO_TEST_UNIT {

using Outcome = std::expected<ClaimedJob, ClaimMaterialiserError>;

// The model that options() configures. jobCarriesTheClaim() sends a claim naming a different one
// and expects this one in the job.
const mirvo::ModelIdentifier whisperModel{QStringLiteral("whisper-cpp"), QStringLiteral("whisper-large-v3-turbo-q4"),
                                          QStringLiteral("1")};
// Binary, as every audio file opens: a body that is text is no audio.
const QByteArray audioBytes = QByteArray(QByteArray("RIFF\x24\0\0\0", 8) + "WAVEfmt audio bytes of the shard ").repeated(2000);

// Accepts any size, so tests that are not about disk space do not depend on the machine's free
// room.
FreeSpaceCheck plentyOfRoom()
{
    return [](const QString&, quint64) { return std::expected<void, FreeSpaceFailure>(); };
}

// Root ignores file permissions; this drops that power from the calling thread for a while.
class PermissionChecksEnforced {
public:
    // A step that fails leaves m_active false instead of raising an error, so the user of this
    // class has to ask enforced() before relying on it.
    PermissionChecksEnforced()
    {
        // Other users are subject to the permission checks already, so there is nothing to drop or
        // to restore.
        if (::geteuid() != 0)
            return;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // These capabilities let a process pass over file modes and ownership. Their numbers are
        // 1, 2 and 3, so the mask is 2 + 4 + 8 = 14 and lies wholly in the first of the two 32-bit
        // words.
        const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
        // The permitted set keeps its bits. Clearing them there as well would be final, and the
        // destructor could not raise the effective ones again.
        reduced[0].effective &= ~mask;
        m_active = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    // Capabilities belong to a thread, so the object must be destroyed on the thread that made it.
    // Nothing is written back unless the constructor really changed something.
    ~PermissionChecksEnforced()
    {
        if (m_active)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // True for an ordinary user, and for root once the reduced set is in force.
    bool enforced() const { return ::geteuid() != 0 || m_active; }

private:
    // Version 3 of the interface uses two data structures, hence the arrays of two; process number
    // 0 means the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
};

// Reports every open or read of the files in one folder, and of the folder itself.
class OpenWatch {
public:
    // Non-blocking, so takeEvents() can drain the queue and return; a blocking read would hang
    // when nothing had been opened.
    explicit OpenWatch(const QString& folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // A watch on a folder covers the folder and its direct entries, not those of subfolders.
        // Opens and reads are both asked for, so a file that was already open is noticed when it
        // is read.
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch()
    {
        // Closing the descriptor removes the watch with it.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0 && m_watch >= 0; }
    // The names opened or read since the last call ("." for the folder itself).
    QStringList takeEvents()
    {
        QStringList names;
        // The kernel fills this with whole event records, hence the alignment. The longest record,
        // with a name of 255 bytes, takes 16 + 256 = 272 bytes, so one read has room for several.
        alignas(inotify_event) char buffer[4096];
        // Reads until the queue is empty, when the non-blocking read returns -1 and ends the loop.
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                // Records differ in length: a fixed head of 16 bytes, then len bytes of name
                // padded with zeros. With a len of 16 the next record starts 32 bytes further on.
                // A len of 0 means that the event concerns the folder itself.
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                names << (event->len ? QFile::decodeName(event->name) : QStringLiteral("."));
                p += sizeof(inotify_event) + event->len;
            }
        }
        // One reader can raise many events for the same file; the tests care which names were
        // touched, not how often.
        names.removeDuplicates();
        return names;
    }

private:
    int m_fd = -1;
    int m_watch = -1;
};

} // namespace

namespace MIRVO_TEST_UNIT {

class ShardInputTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<mirvo::test::TestEnvironment> m_env;
    std::unique_ptr<mirvo::test::TestCoordinator> m_coordinator;
    mirvo::test::ManualClock m_clock;
    QString m_folder;

    // Gives each materialiser the test's own folder, clock and model. The clock is passed by
    // address, which the fixture member outlives; a test swaps in another space check as needed.
    ShardInputMaterialiser::Options options(FreeSpaceCheck check = plentyOfRoom())
    {
        ShardInputMaterialiser::Options o;
        o.stagingFolder = m_folder;
        o.freeSpace = std::move(check);
        o.clock = &m_clock;
        o.jobModel = whisperModel;
        return o;
    }

    // Builds a claim without an audio window or language, which a test adds afterwards. Without a
    // shard identifier the staged name says "whole" in its place, as stagedNamesAreSafe() checks.
    ShardClaim claim(const QString& jobID, std::optional<QString> shardID, const QString& audioURL)
    {
        ShardClaim c(jobID, QStringLiteral("transcribe"), audioURL, {}, std::nullopt);
        c.shardID = std::move(shardID);
        return c;
    }

    QString url(const QString& path) const { return m_coordinator->url(path).toString(); }

    // Waits in an event loop, so network and timer events are still handled on this thread
    // meanwhile. Tests that need several claims under way at once call materialise() directly
    // instead.
    static Outcome run(ShardInputMaterialiser& materialiser, ShardClaim c, std::stop_token stop = {})
    {
        return QCoro::waitFor(materialiser.materialise(std::move(c), stop));
    }

    // Includes hidden entries and broken links, so a leftover under an unusual name still shows. A
    // folder that does not exist gives an empty list, which suits failures that come before it is
    // made.
    QStringList folderEntries() const
    {
        return QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // A file that cannot be opened reads as empty, so comparing it with the non-empty audio bytes
    // still fails the test.
    static QByteArray contents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Looks at the entry itself without following a link, and cuts off the file type bits. The
    // structure starts zeroed, so a path that is absent gives mode 0 and matches neither 0600 nor
    // 0700.
    static mode_t modeOf(const QString& path)
    {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return st.st_mode & 07777;
    }

private Q_SLOTS:
    void init()
    {
        // Comes first: the default staging folder is derived from the cache location that this
        // environment sets up.
        m_env = std::make_unique<mirvo::test::TestEnvironment>();
        m_coordinator = std::make_unique<mirvo::test::TestCoordinator>();
        QVERIFY(m_coordinator->isListening());
        m_coordinator->serveBytes(QStringLiteral("/audio/a.wav"), audioBytes);
        m_folder = mirvo::engines::defaultStagingFolder();
        // Stops the test if the folder lies outside the temporary cache, since later tests change
        // its mode and sweep files from it.
        QVERIFY(m_folder.startsWith(m_env->cacheHome()));
    }

    void cleanup()
    {
        // The server goes first, while the environment in which it was started still exists.
        m_coordinator.reset();
        m_env.reset();
    }

    // Claims of one recording share one transfer; each gets a file of its own.
    void concurrentClaimsShareOneDownload()
    {
        ShardInputMaterialiser materialiser(options());
        const QString audio = url(QStringLiteral("/audio/a.wav"));
        // Both tasks start when they are called, before either is awaited, so the second claim
        // finds the first one's transfer under way. Awaiting them one by one would give two
        // downloads.
        auto first = materialiser.materialise(claim(QStringLiteral("job-1"), QStringLiteral("s1"), audio));
        auto second = materialiser.materialise(claim(QStringLiteral("job-1"), QStringLiteral("s2"), audio));
        // Counts shared transfers rather than claims: two holders of one recording make 1.
        QCOMPARE(materialiser.sourceDownloadsInUse(), 1);
        const Outcome a = QCoro::waitFor(std::move(first));
        const Outcome b = QCoro::waitFor(std::move(second));
        QVERIFY2(a, a ? "" : qPrintable(a.error().description()));
        QVERIFY2(b, b ? "" : qPrintable(b.error().description()));

        QCOMPARE(m_coordinator->count(QStringLiteral("/audio/a.wav")), 1);
        QVERIFY(a->inputPath() != b->inputPath());
        QCOMPARE(contents(a->inputPath()), audioBytes);
        QCOMPARE(contents(b->inputPath()), audioBytes);
        // The shared download is gone; the two staged names remain, private to the user.
        QCOMPARE(folderEntries().size(), 2);
        // This prefix marks the shared download, which must be gone once both holders have their
        // own file.
        QVERIFY(folderEntries().filter(QStringLiteral("mirvo-source-")).isEmpty());
        QCOMPARE(materialiser.sourceDownloadsInUse(), 0);
        QCOMPARE(modeOf(m_folder), mode_t(0700));
        QCOMPARE(modeOf(a->inputPath()), mode_t(0600));
        QCOMPARE(modeOf(b->inputPath()), mode_t(0600));

        // Once both are staged, a later claim downloads again.
        const Outcome c = run(materialiser, claim(QStringLiteral("job-1"), QStringLiteral("s3"), audio));
        QVERIFY(c);
        // Nothing is kept for later claims, so the third shard costs a second request.
        QCOMPARE(m_coordinator->count(QStringLiteral("/audio/a.wav")), 2);
        QCOMPARE(folderEntries().size(), 3);
    }

    void failedSharedDownloadFailsEveryHolder()
    {
        // A single failing answer has to serve three claims, which are all started before the
        // first is awaited.
        m_coordinator->script(QStringLiteral("/audio/a.wav"), Script::status(500, "overloaded"));
        ShardInputMaterialiser materialiser(options());
        const QString audio = url(QStringLiteral("/audio/a.wav"));
        std::vector<QCoro::Task<Outcome>> tasks;
        for (const char* shard : {"s1", "s2", "s3"})
            tasks.push_back(materialiser.materialise(claim(QStringLiteral("job-1"), QString::fromLatin1(shard), audio)));
        std::vector<Outcome> outcomes;
        for (auto& task : tasks)
            outcomes.push_back(QCoro::waitFor(std::move(task)));

        QCOMPARE(m_coordinator->count(QStringLiteral("/audio/a.wav")), 1);
        for (const Outcome& outcome : outcomes) {
            QVERIFY(!outcome);
            // The holders get the same code, retry flag and message, not a vaguer error for those
            // that merely waited.
            QCOMPARE(outcome.error().failureReason(), outcomes.front().error().failureReason());
        }
        QCOMPARE(outcomes.front().error().failureReason().message, QStringLiteral("shard audio fetch failed with HTTP 500"));
        QVERIFY(folderEntries().isEmpty());
        QCOMPARE(materialiser.sourceDownloadsInUse(), 0);
    }

    void failuresGiveTheirCodes_data()
    {
        // Each row names a setup that the test body turns into a scripted answer, a URL, a window
        // or a space check. The request count tells whether the failure came before or after
        // contact with the server.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<QString>("message"); // "*" at the end: a prefix
        QTest::addColumn<int>("requests"); // -1: at least one

        // The host's own word that nothing is at the link ends the shard; a refused link (expired or
        // revoked) does not: the shard can be handed out again with a fresh one. An answer that is not in
        // the host's own words (here an empty body) ends nothing.
        QTest::newRow("401") << "store 401" << "shard_fetch_failed" << true
                             << "shard audio fetch failed with HTTP 401 AuthenticationRequired" << 1;
        QTest::newRow("403") << "store 403" << "shard_fetch_failed" << true
                             << "shard audio fetch failed with HTTP 403 AccessDenied" << 1;
        QTest::newRow("404") << "store 404" << "shard_fetch_failed" << false
                             << "shard audio fetch failed with HTTP 404 NoSuchKey" << 1;
        QTest::newRow("410") << "410 in JSON" << "shard_fetch_failed" << false
                             << "shard audio fetch failed with HTTP 410 ObjectGone" << 1;
        QTest::newRow("empty 404") << "404" << "shard_fetch_failed" << true
                                   << "shard audio fetch failed with HTTP 404, not in the audio host's own words" << 1;
        QTest::newRow("proxy's 404") << "proxy 404" << "shard_fetch_failed" << true
                                     << "shard audio fetch failed with HTTP 404, not in the audio host's own words" << 1;
        QTest::newRow("portal's 200 page") << "portal" << "shard_fetch_failed" << true
                                           << "shard audio fetch failed: the audio host answered HTTP 200 with a page, "
                                              "not audio"
                                           << 1;
        QTest::newRow("500") << "500" << "shard_fetch_failed" << true << "shard audio fetch failed with HTTP 500" << 1;
        // The connection closes without an answer (the client may resend a GET on its own).
        QTest::newRow("no HTTP answer") << "drop" << "shard_fetch_failed" << true << "shard audio fetch failed: *" << -1;
        QTest::newRow("unparsable URL") << "bad url" << "shard_id_invalid" << false
                                        << "invalid shard/claim identifier: invalid audio_url: http://exa mple.com/a b" << 0;
        QTest::newRow("file URL") << "file url" << "shard_id_invalid" << false
                                  << "invalid shard/claim identifier: invalid audio_url: file:///etc/hostname" << 0;
        // Never followed: the redirect itself is the answer.
        QTest::newRow("redirect to a file") << "redirect to file" << "shard_fetch_failed" << true
                                            << "shard audio fetch failed: Download redirect refused: to a file: address" << 1;
        // A window that names no stretch of audio is refused before anything is fetched, never read as
        // "the whole file".
        QTest::newRow("window ending before it starts") << "reversed window" << "shard_id_invalid" << false
                                                        << "invalid shard/claim identifier: invalid audio window: "
                                                           "start_seconds=30.0, end_seconds=10.0" << 0;
        QTest::newRow("empty window") << "empty window" << "shard_id_invalid" << false
                                      << "invalid shard/claim identifier: invalid audio window: "
                                         "start_seconds=5.0, end_seconds=5.0" << 0;
        QTest::newRow("window starting before the audio") << "negative window" << "shard_id_invalid" << false
                                                          << "invalid shard/claim identifier: invalid audio window: "
                                                             "start_seconds=-1.0, end_seconds=10.0" << 0;
        // The figures come from the served body: 41 bytes repeated 2000 times is 82000, and with
        // the reserve of 5368709120 that makes 5368791120. The check claims to have one byte more
        // than the reserve.
        QTest::newRow("announced length over budget") << "length over budget" << "disk_space_insufficient" << false
                                                      << "insufficient free disk for shard audio staging at /cache: need "
                                                         "5368791120 bytes, found 5368709121"
                                                      << 1;
        // No request is made, so the space check is consulted before the download as well. The
        // inner text says retryable=false, yet the failure that wraps it is retryable.
        QTest::newRow("invalid budget") << "invalid budget" << "shard_fetch_failed" << true
                                        << "shard audio fetch failed: code=disk_space_invalid_budget; retryable=false; "
                                           "message=disk budget must be finite and between 5 and 4096 GiB"
                                        << 0;
        // The request does go out, and the failure comes when the body is to be written. The rest
        // of the message holds a path that differs per run, so just its start is compared.
        QTest::newRow("folder not writable") << "read-only folder" << "ingestion_error" << false
                                             << "shard audio write failed at *" << 1;
    }

    void failuresGiveTheirCodes()
    {
        QFETCH(QString, setup);
        QFETCH(QString, code);
        QFETCH(bool, retryable);
        QFETCH(QString, message);
        QFETCH(int, requests);

        QString audio = url(QStringLiteral("/audio/a.wav"));
        FreeSpaceCheck check = plentyOfRoom();
        // The reserve kept free on disk: 5 GiB, or 5 x 1024 x 1024 x 1024 bytes.
        constexpr quint64 reserve = 5368709120;
        bool isStatus = false;
        // Setups that are plain numbers, such as "404", become bare status answers. "store 404"
        // and "410 in JSON" do not convert as a whole, so they fall through to the branches with a
        // body.
        if (const int status = setup.toInt(&isStatus); isStatus)
            m_coordinator->script(QStringLiteral("/audio/a.wav"), Script::status(status));
        else if (setup.startsWith(QStringLiteral("store "))) {
            // Skips the six characters of "store ", so "store 403" gives 403.
            const int status = setup.mid(6).toInt();
            const QString code = status == 401 ? QStringLiteral("AuthenticationRequired")
                                 : status == 403 ? QStringLiteral("AccessDenied")
                                                 : QStringLiteral("NoSuchKey");
            m_coordinator->script(QStringLiteral("/audio/a.wav"),
                                  Script::respond(Response::objectStoreError(status, code, QStringLiteral("no"))));
        } else if (setup == u"410 in JSON")
            m_coordinator->script(QStringLiteral("/audio/a.wav"),
                                  Script::respond(Response::json(QJsonObject{{QStringLiteral("code"), QStringLiteral("ObjectGone")}}, 410)));
        else if (setup == u"proxy 404")
            m_coordinator->script(QStringLiteral("/audio/a.wav"), Script::respond(Response::proxyNotFound()));
        else if (setup == u"portal")
            m_coordinator->script(QStringLiteral("/audio/a.wav"), Script::respond(Response::captivePortal()));
        else if (setup == u"drop")
            m_coordinator->script(QStringLiteral("/audio/a.wav"), Script::drop(), 3);
        else if (setup == u"bad url")
            audio = QStringLiteral("http://exa mple.com/a b");
        else if (setup == u"file url")
            audio = QStringLiteral("file:///etc/hostname");
        else if (setup == u"redirect to file")
            m_coordinator->script(QStringLiteral("/audio/a.wav"),
                                  Script::respond(Response::empty(302).withHeader("Location", "file:///etc/hostname")));
        else if (setup == u"length over budget")
            check = [](const QString&, quint64 required) -> std::expected<void, FreeSpaceFailure> {
                // Passes for a requirement of 0 or 1 byte, so a check without a known length lets
                // the request go out; the 82000 bytes announced by the answer are then refused.
                if (required + reserve <= reserve + 1)
                    return {};
                return std::unexpected(FreeSpaceShortfall{QStringLiteral("/cache"), required + reserve, reserve + 1});
            };
        else if (setup == u"invalid budget")
            check = [](const QString&, quint64) -> std::expected<void, FreeSpaceFailure> {
                // The other kind of failure a check can return: an error from the budget itself,
                // not a shortage with its figures.
                return std::unexpected(ErrorInfo::own(
                    QStringLiteral("DiskSpaceGuard"), 2,
                    QStringLiteral("code=disk_space_invalid_budget; retryable=false; message=disk budget must be finite "
                                   "and between 5 and 4096 GiB")));
            };

        ShardInputMaterialiser materialiser(options(check));
        ShardClaim shard = claim(QStringLiteral("job-1"), QStringLiteral("s1"), audio);
        // Windows are put on the claim after it is built, as claim() leaves them unset; the other
        // setups keep the whole file.
        if (setup == u"reversed window") {
            shard.startSeconds = 30;
            shard.endSeconds = 10;
        } else if (setup == u"empty window") {
            shard.startSeconds = 5;
            shard.endSeconds = 5;
        } else if (setup == u"negative window") {
            shard.startSeconds = -1;
            shard.endSeconds = 10;
        }
        // Held in an optional, so that root's power is dropped for one row and can be given back
        // before the checks below.
        std::optional<PermissionChecksEnforced> enforced;
        if (setup == u"read-only folder") {
            // The folder must exist before its write permission can be taken away. Read and
            // execute remain, so it can still be entered and listed, but no file can be created in
            // it.
            QVERIFY(mirvo::engines::prepareStagingFolder(m_folder));
            QVERIFY(QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            enforced.emplace();
            // Without enforcement the write would succeed for root, and the row would fail for a
            // reason that has nothing to do with the code under test.
            QVERIFY(enforced->enforced());
        }
        const Outcome outcome = run(materialiser, shard);
        // Both are undone before the first check, because a failing check leaves the function at
        // once and the folder would stay read-only during cleanup.
        enforced.reset();
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QVERIFY(!outcome);
        const auto reason = outcome.error().failureReason();
        QCOMPARE(reason.code, code);
        QCOMPARE(reason.isRetryable, retryable);
        // A final star turns the comparison into one of prefixes. The star itself is cut off
        // first, so "shard audio write failed at *" compares everything up to the path.
        if (message.endsWith(u'*'))
            QVERIFY2(reason.message.startsWith(message.chopped(1)), qPrintable(reason.message));
        else
            QCOMPARE(reason.message, message);
        // The variable path is followed by the system's error number; 13 is EACCES on Linux.
        if (setup == u"read-only folder")
            QVERIFY2(reason.message.endsWith(QStringLiteral(": POSIX code 13")), qPrintable(reason.message));
        if (requests >= 0)
            QCOMPARE(m_coordinator->count(QStringLiteral("/audio/a.wav")), requests);
        else
            QVERIFY(m_coordinator->count(QStringLiteral("/audio/a.wav")) >= 1);
        // Holds for each row: a failure, early or late, leaves neither a shared download nor a
        // staged file.
        QVERIFY2(folderEntries().isEmpty(), qPrintable(folderEntries().join(u',')));
        QCOMPARE(materialiser.sourceDownloadsInUse(), 0);
    }

    // The application's own budget test: the free space must cover the body plus the reserve.
    void diskBudgetDecidesRoom_data()
    {
        QTest::addColumn<QVariant>("storedBudget"); // invalid: nothing stored (20 GB)
        QTest::addColumn<qint64>("spareBytes");     // free bytes beyond the 5 GiB reserve
        QTest::addColumn<QString>("code");          // empty: staged
        // The exact limit: with 82000 spare bytes the free space equals the need, and that is
        // enough. The next row has one byte less and must fail.
        QTest::newRow("room for the body") << QVariant() << qint64(audioBytes.size()) << QString();
        QTest::newRow("body does not fit") << QVariant() << qint64(audioBytes.size() - 1) << "disk_space_insufficient";
        // A stored budget that is no number is an error, not a silent return to the default. It
        // comes out as a fetch failure, unlike a real shortage.
        QTest::newRow("budget unreadable") << QVariant(QStringLiteral("lots")) << qint64(1) << QString::fromLatin1("shard_fetch_failed");
    }

    void diskBudgetDecidesRoom()
    {
        QFETCH(QVariant, storedBudget);
        QFETCH(qint64, spareBytes);
        QFETCH(QString, code);
        constexpr quint64 reserve = 5368709120;
        // Kept in memory, so the test neither reads nor changes the settings of the user running
        // it.
        auto defaults = mirvo::UserDefaults::inMemory();
        if (storedBudget.isValid())
            defaults->setString(mirvo::DiskBudgetPolicy::defaultsKey, storedBudget.toString());
        // The amount of free space is made up, reserve plus spare bytes, so the limit can be hit
        // to the byte on any disk.
        const mirvo::DiskSpaceGuard guard(*defaults, [&](const QString&) { return std::optional<quint64>(reserve + quint64(spareBytes)); });
        ShardInputMaterialiser materialiser(options(mirvo::engines::diskBudgetFreeSpaceCheck(guard)));
        const Outcome outcome = run(materialiser, claim(QStringLiteral("j"), QStringLiteral("s"), url(QStringLiteral("/audio/a.wav"))));
        if (code.isEmpty()) {
            QVERIFY2(outcome, outcome ? "" : qPrintable(outcome.error().description()));
            return;
        }
        QVERIFY(!outcome);
        QCOMPARE(outcome.error().failureReason().code, code);
        // Need and found both include the reserve. For the row that fails by one byte they are
        // 5368791120 and 5368791119.
        if (code == u"disk_space_insufficient")
            QCOMPARE(outcome.error().description(),
                     QStringLiteral("insufficient free disk for shard audio staging at %1: need %2 bytes, found %3")
                         .arg(m_folder)
                         .arg(reserve + quint64(audioBytes.size()))
                         .arg(reserve + quint64(spareBytes)));
        else
            QVERIFY2(outcome.error().description().startsWith(
                         QStringLiteral("shard audio fetch failed: code=disk_space_invalid_budget; retryable=false")),
                     qPrintable(outcome.error().description()));
        QVERIFY(folderEntries().isEmpty());
    }

    void localWriteRetryability_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<bool>("wrapped"); // inside an error of another domain
        QTest::addColumn<bool>("retryable");
        // Denied access and a read-only file system will not pass by themselves, so a retry is
        // pointless; a full disk or a name already taken may well be different next time.
        QTest::newRow("permission denied") << "POSIX" << qint64(EACCES) << false << false;
        QTest::newRow("not permitted") << "POSIX" << qint64(EPERM) << false << false;
        QTest::newRow("read-only file system") << "POSIX" << qint64(EROFS) << false << false;
        QTest::newRow("no space left") << "POSIX" << qint64(ENOSPC) << false << true;
        QTest::newRow("file exists") << "POSIX" << qint64(EEXIST) << false << true;
        // The deciding error sits one level down, so the whole chain of causes has to be searched
        // and not just the outermost error.
        QTest::newRow("denied, wrapped") << "POSIX" << qint64(EACCES) << true << false;
        // The number 13 equals EACCES, but in another domain it means something else; domain and
        // code must match together.
        QTest::newRow("other domain") << "Other" << qint64(13) << false << true;
    }

    void localWriteRetryability()
    {
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        QFETCH(bool, wrapped);
        QFETCH(bool, retryable);
        ErrorInfo error{domain, code, QStringLiteral("x"), {}};
        // The outer error has a domain of its own, so nothing in it speaks against a retry; only
        // the cause it carries does.
        if (wrapped)
            error = ErrorInfo::own(QStringLiteral("Outer"), 1, QStringLiteral("y"), std::make_shared<const ErrorInfo>(error));
        const auto failure = ClaimMaterialiserError::localCacheWriteFailed(QStringLiteral("/s/f.wav"), error);
        QCOMPARE(failure.isRetryable(), retryable);
        QCOMPARE(failure.failureReason().code, QStringLiteral("ingestion_error"));
    }

    void extensions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("disposition");
        QTest::addColumn<QString>("extension");

        // The order of the sources shows in these rows: the name suggested by the server comes
        // before the media type, that before the URL path, and "audio" is the last resort. Here
        // the suggested name wins over audio/mpeg.
        QTest::newRow("suggested name, case kept") << "/x/clip" << QByteArray("audio/mpeg")
                                                   << QByteArray("attachment; filename=\"CLIP.WAV\"") << "WAV";
        // The encoded form of the parameter: %C3%A9 is the UTF-8 for an accented e, and the
        // extension is what follows the last dot of the decoded name.
        QTest::newRow("suggested name, encoded") << "/x/clip" << QByteArray()
                                                 << QByteArray("attachment; filename*=UTF-8''r%C3%A9union.ogg") << "ogg";
        QTest::newRow("m4a type") << "/x/clip" << QByteArray("audio/x-m4a") << QByteArray() << "m4a";
        // The type is compared without regard to case, and whatever follows the semicolon is
        // ignored.
        QTest::newRow("wav type with parameters") << "/x/clip" << QByteArray("Audio/X-WAV; rate=16000") << QByteArray()
                                                  << "wav";
        // The type wins over the address here: the path says flac, the staged file is named mp3.
        QTest::newRow("mpeg type") << "/x/clip.flac" << QByteArray("audio/mpeg") << QByteArray() << "mp3";
        QTest::newRow("aac type") << "/x/clip" << QByteArray("audio/aac") << QByteArray() << "m4a";
        // A general binary type says nothing about the format, so the path decides, with its case
        // kept.
        QTest::newRow("URL path") << "/x/clip.FLAC" << QByteArray("application/octet-stream") << QByteArray() << "FLAC";
        QTest::newRow("nothing known") << "/x/clip" << QByteArray("application/octet-stream") << QByteArray() << "audio";
        // Names that could leave the folder or break the name give way to the next rule.
        QTest::newRow("suggested path climbs") << "/x/clip.mp3" << QByteArray()
                                               << QByteArray("attachment; filename=\"a.w/../../../etc/passwd\"")
                                               << "mp3";
        // Both sources fail in this row: %24 decodes to a dollar sign, giving "w$v" from the path,
        // and the suggested "m p3" contains a space. What remains is the fallback.
        QTest::newRow("odd characters") << "/x/clip.w%24v" << QByteArray() << QByteArray("inline; filename=\"a.m p3\"")
                                        << "audio";
        // Only the names of single audio files are kept; a playlist, manifest or list is staged as audio.
        QTest::newRow("playlist URL") << "/x/list.m3u8" << QByteArray("application/vnd.apple.mpegurl") << QByteArray()
                                      << "audio";
        QTest::newRow("suggested playlist, audio URL") << "/x/clip.mp3" << QByteArray()
                                                       << QByteArray("attachment; filename=\"list.m3u\"") << "mp3";
        QTest::newRow("manifest URL") << "/x/manifest.mpd" << QByteArray() << QByteArray() << "audio";
        QTest::newRow("suggested concat list") << "/x/clip" << QByteArray()
                                               << QByteArray("attachment; filename=\"a.ffconcat\"") << "audio";
        QTest::newRow("text URL") << "/x/list.txt" << QByteArray() << QByteArray() << "audio";
        QTest::newRow("Opus URL, case kept") << "/x/clip.Opus" << QByteArray() << QByteArray() << "Opus";
        QTest::newRow("suggested AIFF") << "/x/clip" << QByteArray() << QByteArray("attachment; filename=\"a.aiff\"")
                                        << "aiff";
        QTest::newRow("CAF URL") << "/x/clip.caf" << QByteArray() << QByteArray() << "caf";
    }

    void extensions()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, disposition);
        QFETCH(QString, extension);
        // The answer is built from this row's values by reference. That holds because run() waits
        // for the exchange to finish before the function returns.
        m_coordinator->route("GET", QStringLiteral("/x/*"), [&](const mirvo::test::RecordedRequest&) {
            Response r = Response::bytes(audioBytes, contentType);
            // With an empty value the header is left out altogether, so the rows without a
            // suggested name test its absence and not an empty header.
            return disposition.isEmpty() ? r : r.withHeader("Content-Disposition", disposition);
        });
        ShardInputMaterialiser materialiser(options());
        const Outcome outcome = run(materialiser, claim(QStringLiteral("j"), QStringLiteral("s"), url(path)));
        QVERIFY2(outcome, outcome ? "" : qPrintable(outcome.error().description()));
        // Compared with case, since "WAV", "FLAC" and "Opus" must come through as they were
        // written.
        QVERIFY2(outcome->inputPath().endsWith(u'.' + extension), qPrintable(outcome->inputPath()));
        QCOMPARE(QFileInfo(outcome->inputPath()).absolutePath(), m_folder);
    }

    // Shard audio is one audio file. A playlist, manifest or list of files, whatever it is named, is
    // text: the download refuses it as no audio (a failure of the path), and the decoder refuses it by
    // its content all the same when it is staged; nothing outside the staging folder is opened: here the
    // owner's own recordings, which each shape names by absolute path, file: address or from the staging
    // folder.
    void shardAudioOpensNothingElse_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("disposition");
        QTest::addColumn<QString>("body"); // OWNER: the owner's folder; UP: the way there from the staging folder
        QTest::addColumn<QString>("code"); // empty: decodes

        // A complete playlist with one entry of 7 seconds; %1 is replaced by the address of the
        // owner's recording. It is well formed, so a refusal cannot be put down to broken syntax.
        const QString hls = QStringLiteral("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:8\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                                           "#EXTINF:7.0,\n%1\n#EXT-X-ENDLIST\n");
        // The same idea as a manifest with a single audio track, whose BaseURL takes the address.
        const QString dash = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" "
            "type=\"static\" mediaPresentationDuration=\"PT7S\" minBufferTime=\"PT1S\"><Period>"
            "<AdaptationSet mimeType=\"audio/mp4\" contentType=\"audio\"><Representation id=\"a\" bandwidth=\"64000\" "
            "codecs=\"mp4a.40.2\"><BaseURL>%1</BaseURL></Representation></AdaptationSet></Period></MPD>\n");
        const QByteArray none;
        const QString refused = QStringLiteral("audio_decode_format");
        QTest::newRow("HLS, absolute path") << "/x/list.m3u8" << none << hls.arg(u"OWNER/memo.m4a") << refused;
        QTest::newRow("HLS, file: address") << "/x/list.m3u8" << none << hls.arg(u"file://OWNER/memo.m4a") << refused;
        QTest::newRow("HLS, ../ from the staging folder") << "/x/list.m3u8" << none << hls.arg(u"UP/memo.m4a") << refused;
        QTest::newRow("HLS of a WAV") << "/x/list.m3u8" << none << hls.arg(u"OWNER/memo.wav") << refused;
        QTest::newRow("HLS named by Content-Disposition") << "/x/clip" << QByteArray("attachment; filename=\"list.m3u\"")
                                                          << hls.arg(u"OWNER/memo.m4a") << refused;
        // Here neither the name nor the extension betrays the playlist, so the content has to.
        QTest::newRow("HLS under an audio name") << "/x/memo.m4a" << none << hls.arg(u"OWNER/memo.m4a") << refused;
        QTest::newRow("DASH, file: address") << "/x/manifest.mpd" << none << dash.arg(u"file://OWNER/memo.m4a") << refused;
        QTest::newRow("DASH, ../ from the staging folder") << "/x/manifest.mpd" << none << dash.arg(u"UP/memo.m4a")
                                                           << refused;
        QTest::newRow("ffconcat, absolute path") << "/x/list.ffconcat" << none
                                                 << "ffconcat version 1.0\nfile OWNER/memo.wav\n" << refused;
        QTest::newRow("ffconcat named by Content-Disposition, ../")
            << "/x/clip" << QByteArray("attachment; filename*=UTF-8''list.ffconcat")
            << "ffconcat version 1.0\nfile UP/memo.wav\n" << refused;
        // The recording itself, served: staged, decoded, and read from the staged copy only.
        QTest::newRow("the recording itself") << "/x/memo.m4a" << none << "" << "";
    }

    void shardAudioOpensNothingElse()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, disposition);
        QFETCH(QString, body);
        QFETCH(QString, code);

        // The owner's recordings: 7 s of a tone, as WAV and as a voice memo's AAC in MP4.
        const QString owner = m_env->home() + QStringLiteral("/Music");
        QVERIFY(QDir().mkpath(owner));
        // Mono at 16000 samples a second for 7 seconds, 112000 samples in all, which is the length
        // the decoder should give back later.
        QVERIFY(mirvo::test::writeWav(owner + QStringLiteral("/memo.wav"), 16000, 1, mirvo::test::WavSamples::Int16,
                                      mirvo::test::synthesize(16000, 1, 7.0, [](double t, int) {
                                          return float(0.5 * std::sin(2 * std::numbers::pi * 300 * t));
                                      })));
        QString errors;
        QVERIFY2(mirvo::test::runFfmpeg({QStringLiteral("-i"), owner + QStringLiteral("/memo.wav"), QStringLiteral("-c:a"),
                                         QStringLiteral("aac"), owner + QStringLiteral("/memo.m4a")},
                                        &errors),
                 qPrintable(errors));
        QVERIFY(mirvo::engines::prepareStagingFolder(m_folder));
        const QString up = QDir(m_folder).relativeFilePath(owner);
        // Makes sure that the relative path really climbs out of the staging folder; otherwise the
        // UP rows would not test what their names say.
        QVERIFY(up.startsWith(QStringLiteral("../")));
        // Puts the real paths in place of the two markers, so a line such as "file UP/memo.wav"
        // leads from the staging folder to an existing recording.
        body.replace(QStringLiteral("OWNER"), owner).replace(QStringLiteral("UP"), up);
        // The row without a body serves the recording itself and is the one expected to decode.
        const QByteArray bytes = body.isEmpty() ? contents(owner + QStringLiteral("/memo.m4a")) : body.toUtf8();

        m_coordinator->route("GET", QStringLiteral("/x/*"), [&](const mirvo::test::RecordedRequest&) {
            const Response r = Response::bytes(bytes, "application/octet-stream");
            return disposition.isEmpty() ? r : r.withHeader("Content-Disposition", disposition);
        });
        // Set up after the recordings have been written, encoded and read for serving, since those
        // opens would otherwise be reported too.
        OpenWatch watch(owner);
        QVERIFY(watch.isValid());

        // As the worker stages a claim and its handler decodes it.
        ShardInputMaterialiser materialiser(options());
        const Outcome job = run(materialiser, claim(QStringLiteral("j"), QStringLiteral("s"), url(path)));
        QString staged;
        if (code.isEmpty()) {
            QVERIFY2(job, job ? "" : qPrintable(job.error().description()));
            QCOMPARE(QFileInfo(job->inputPath()).absolutePath(), m_folder);
            staged = job->inputPath();
        } else {
            QVERIFY(!job);
            // A list in place of audio counts as a fault on the way to the source, not as a
            // verdict on the shard.
            QVERIFY2(job.error().isSourceUnreachable(), qPrintable(job.error().description()));
            QCOMPARE(QDir(m_folder).entryList(QDir::Files), QStringList());
            // Staged all the same, under the name the materialiser would give it.
            staged = m_folder + QStringLiteral("/mirvo-shard-j-s.")
                     + mirvo::engines::preferredExtension(disposition, QStringLiteral("application/octet-stream"),
                                                          QUrl(url(path)));
            // Writes the refused bytes by hand, so the decoder is tested by itself and does not
            // depend on the download having turned them away.
            QFile file(staged);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        // A staged job brings its own window; for the file written by hand there is none, and the
        // whole file is decoded.
        const auto decoded = QCoro::waitFor(mirvo::engines::AudioPipeline::decodeTo16kMonoPCM(
            staged, job ? job->audioWindow() : std::nullopt));
        if (code.isEmpty()) {
            QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().description()));
            // Expects about 112000 samples, with less than 16000 (one second) of difference either
            // way, as AAC encoding adds some padding.
            QVERIFY2(std::abs(double(decoded->size()) - 7 * 16000) < 16000, qPrintable(QString::number(decoded->size())));
        } else {
            QVERIFY2(!decoded, "the shard decoded");
            QCOMPARE(decoded.error().failureReason().code, code);
        }
        // Neither staging nor decoding may have opened or read a recording, nor listed the folder.
        // This covers the row that succeeds as well, which must work from the staged copy.
        QCOMPARE(watch.takeEvents(), QStringList());

        // The watch sees what it is there to see.
        QFile memo(owner + QStringLiteral("/memo.m4a"));
        QVERIFY(memo.open(QIODevice::ReadOnly));
        QVERIFY(watch.takeEvents().contains(QStringLiteral("memo.m4a")));
    }

    // Identifiers from the coordinator never shape a path.
    void stagedNamesAreSafe()
    {
        ShardInputMaterialiser materialiser(options());
        // The slashes, the space and the line break each become an underscore. The dots stay,
        // because without a slash they cannot lead to a parent folder.
        const Outcome hostile = run(materialiser, claim(QStringLiteral("../../etc/pass wd\n"), std::nullopt,
                                                        url(QStringLiteral("/audio/a.wav"))));
        QVERIFY(hostile);
        const QFileInfo staged(hostile->inputPath());
        QCOMPARE(staged.absolutePath(), m_folder);
        // Pins the whole name: prefix, cleaned job identifier, "whole" for the absent shard, a
        // UUID in capitals that keeps equal claims apart, and the extension.
        static const QRegularExpression shape(
            QStringLiteral("^mirvo-shard-[A-Za-z0-9._-]+-whole-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.wav$"));
        QVERIFY2(shape.match(staged.fileName()).hasMatch(), qPrintable(staged.fileName()));
        QVERIFY(staged.fileName().startsWith(QStringLiteral("mirvo-shard-.._.._etc_pass_wd_-whole-")));
        QCOMPARE(hostile->id(), QStringLiteral("../../etc/pass wd\n")); // the job keeps the real identifier

        // Two identifiers of 300 characters would break the usual limit of 255 bytes for a file
        // name on Linux, so they have to be cut short.
        const QString longID(300, u'x');
        const Outcome longName = run(materialiser, claim(longID, longID, url(QStringLiteral("/audio/a.wav"))));
        QVERIFY(longName);
        QVERIFY(QFileInfo(longName->inputPath()).fileName().size() < 255);
    }

    void jobCarriesTheClaim()
    {
        ShardInputMaterialiser materialiser(options());
        ShardClaim c = claim(QStringLiteral("job-9"), QStringLiteral("s-9"), url(QStringLiteral("/audio/a.wav")));
        // The blanks and the line break around the language are trimmed away, so the job says
        // "en".
        c.language = QStringLiteral(" en \n");
        c.startSeconds = 5.0;
        c.endSeconds = 12.5;
        c.timeoutSeconds = 90;
        c.modelIdentifier = mirvo::ModelIdentifier{QStringLiteral("parakeet-tdt"), QStringLiteral("p"), QStringLiteral("2")};
        const Outcome job = run(materialiser, c);
        QVERIFY(job);
        QCOMPARE(job->id(), QStringLiteral("job-9"));
        QCOMPARE(job->shardID(), std::optional<QString>(QStringLiteral("s-9")));
        QCOMPARE(job->language(), std::optional<QString>(QStringLiteral("en")));
        QVERIFY(job->audioWindow());
        QCOMPARE(job->audioWindow()->startSeconds(), 5.0);
        QCOMPARE(job->audioWindow()->endSeconds(), 12.5);
        // The manual clock stands still, so the claim time and the deadline 90 seconds later can
        // be compared exactly.
        QCOMPARE(job->claimedAt(), m_clock.now());
        QCOMPARE(job->deadline(), std::optional<QDateTime>(m_clock.now().addSecs(90)));
        // Jobs name the configured model, whatever the claim asks for.
        QCOMPARE(job->modelID(), whisperModel);

        // Blank language, a window with one end only (the whole file) and a zero timeout.
        c.language = QStringLiteral(" \t");
        c.startSeconds = 5.0;
        // With the end left open there is no window at all, and the start of 5 seconds has no
        // effect.
        c.endSeconds = std::nullopt;
        c.timeoutSeconds = 0;
        const Outcome plain = run(materialiser, c);
        QVERIFY(plain);
        QVERIFY(!plain->language());
        QVERIFY(!plain->audioWindow());
        // A timeout of zero is a real deadline at the moment of claiming, which is not the same as
        // having no deadline.
        QCOMPARE(plain->deadline(), std::optional<QDateTime>(plain->claimedAt()));
    }

    void emptyBodyStagesAnEmptyFile()
    {
        // A successful answer without any bytes is staged rather than refused, unlike the page of
        // text in failuresGiveTheirCodes().
        m_coordinator->serveBytes(QStringLiteral("/audio/empty.wav"), QByteArray());
        ShardInputMaterialiser materialiser(options());
        const Outcome job = run(materialiser, claim(QStringLiteral("j"), QStringLiteral("s"), url(QStringLiteral("/audio/empty.wav"))));
        QVERIFY(job);
        QCOMPARE(QFileInfo(job->inputPath()).size(), 0);
    }

    void redirectsFollowedOverHttp()
    {
        // The new location is a bare path, which has to be resolved against the address first
        // asked for. A redirect to a file: address is refused instead, as failuresGiveTheirCodes()
        // shows.
        m_coordinator->script(QStringLiteral("/moved"), Script::respond(Response::empty(302).withHeader("Location", "/audio/a.wav")));
        ShardInputMaterialiser materialiser(options());
        const Outcome job = run(materialiser, claim(QStringLiteral("j"), QStringLiteral("s"), url(QStringLiteral("/moved"))));
        QVERIFY2(job, job ? "" : qPrintable(job.error().description()));
        QCOMPARE(contents(job->inputPath()), audioBytes);
    }

    // A stop ends the wait; the last holder leaving ends the transfer and leaves no file.
    void stopAbandonsTheDownload()
    {
        // A body sent slowly, so that the transfer is still running when the stop arrives.
        m_coordinator->script(QStringLiteral("/audio/a.wav"), Script::trickleBody(1000, 50ms));
        ShardInputMaterialiser materialiser(options());
        std::stop_source stop;
        auto task = materialiser.materialise(claim(QStringLiteral("j"), QStringLiteral("s"), url(QStringLiteral("/audio/a.wav"))),
                                             stop.get_token());
        // Without this wait the stop could come before anything had been written, and the removal
        // of the partial file would go untested.
        QTRY_VERIFY(!folderEntries().isEmpty()); // the transfer is writing
        stop.request_stop();
        const Outcome outcome = QCoro::waitFor(std::move(task));
        QVERIFY(!outcome);
        // A stop comes out as a retryable fetch failure, so the shard is not given up for good.
        QCOMPARE(outcome.error().failureReason().code, QStringLiteral("shard_fetch_failed"));
        QVERIFY(outcome.error().failureReason().isRetryable);
        QCOMPARE(materialiser.sourceDownloadsInUse(), 0);
        QVERIFY(folderEntries().isEmpty());
        // The server notices the closed connection somewhat later than the client, so its count is
        // polled.
        QTRY_COMPARE(m_coordinator->activeExchanges(), 0);
    }

    // The answer comes back on the calling thread; the work happens on the materialiser's.
    void callableFromAnotherThread()
    {
        ShardInputMaterialiser materialiser(options());
        QThread worker;
        worker.start();
        // Has no parent, as an object with one cannot be moved to another thread. It serves to run
        // the call below on the worker.
        QObject context;
        context.moveToThread(&worker);
        std::optional<Outcome> outcome;
        QThread* answeredOn = nullptr;
        const ShardClaim c = claim(QStringLiteral("j"), QStringLiteral("s"), url(QStringLiteral("/audio/a.wav")));
        // The coroutine finds its captures through this lambda object, which must therefore live
        // until the coroutine ends; a temporary lambda would be gone at the first suspension.
        auto body = [&]() -> QCoro::Task<> {
            auto result = co_await materialiser.materialise(c);
            answeredOn = QThread::currentThread();
            outcome = std::move(result);
        };
        // Queued to an object of the worker thread, so the body starts there and not here.
        QMetaObject::invokeMethod(&context, [&body] { body(); }, Qt::QueuedConnection);
        // Keeps this thread's event loop running. The materialiser lives here and does its work
        // here, so a plain blocking wait would hold up the very answer it waits for.
        QTRY_VERIFY(outcome.has_value());
        worker.quit();
        // The thread must have ended before the locals that it uses go out of scope.
        worker.wait();
        QVERIFY(*outcome);
        QCOMPARE(answeredOn, &worker);
        QCOMPARE(contents((*outcome)->inputPath()), audioBytes);
    }

    void stagingFolderIsPrivate()
    {
        // Made private, tightened when too open, refused when it is a link.
        auto made = mirvo::engines::prepareStagingFolder(m_folder);
        QVERIFY(made);
        QCOMPARE(modeOf(m_folder), mode_t(0700));
        // Gives mode 0705: others may list and enter the folder. Preparing it again must bring it
        // back to 0700, not accept it because it exists.
        QVERIFY(QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                    | QFileDevice::ReadOther | QFileDevice::ExeOther));
        QVERIFY(mirvo::engines::prepareStagingFolder(m_folder));
        QCOMPARE(modeOf(m_folder), mode_t(0700));

        const QString elsewhere = m_env->root() + QStringLiteral("/elsewhere");
        // The link points to a real folder of the user's own, so the refusal can be due to nothing
        // but the link.
        QVERIFY(QDir().mkpath(elsewhere));
        const QString link = m_env->cacheHome() + QStringLiteral("/linked");
        QVERIFY(QFile::link(elsewhere, link));
        const auto refused = mirvo::engines::prepareStagingFolder(link);
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, qint64(ELOOP));
    }

    void sweepRemovesOnlyStaleOwnFiles()
    {
        QVERIFY(mirvo::engines::prepareStagingFolder(m_folder));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Creates a file in the staging folder and sets its modification time back by the given
        // hours.
        auto make = [&](const QString& name, int hoursAgo) {
            const QString path = m_folder + u'/' + name;
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
            // Closed before the time is set: the buffered byte is written at this point, and a
            // later write would make the file look new again. Reopening for reading and writing
            // keeps the content.
            f.close();
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(now.addSecs(-3600 * hoursAgo), QFileDevice::FileModificationTime));
        };
        // The sweep below uses a limit of 21600 seconds, or 6 hours, so files 7 hours old are past
        // it and the one of 5 hours is not.
        make(QStringLiteral("mirvo-source-OLD.wav"), 7);
        make(QStringLiteral("mirvo-shard-job-s-OLD.wav"), 7);
        make(QStringLiteral("mirvo-shard-job-s-NEW.wav"), 5);
        // Has the prefix in the middle of its name, and the next one has a dot before it. Only
        // names that start with the prefix count as ours.
        make(QStringLiteral("notes-mirvo-shard-old.txt"), 7);
        make(QStringLiteral(".mirvo-shard-hidden"), 7);
        // A link with our prefix, to a stale file of ours elsewhere: neither is touched.
        const QString outside = m_env->root() + QStringLiteral("/mirvo-shard-outside.wav");
        QFile target(outside);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.close();
        QVERIFY(target.open(QIODevice::ReadWrite));
        // The target is 9 hours old while the link is new, so a sweep that followed the link would
        // take it for stale.
        QVERIFY(target.setFileTime(now.addSecs(-3600 * 9), QFileDevice::FileModificationTime));
        target.close();
        QVERIFY(QFile::link(outside, m_folder + QStringLiteral("/mirvo-shard-link.wav")));
        // A folder stays even when its name begins with the prefix.
        QVERIFY(QDir(m_folder).mkdir(QStringLiteral("mirvo-shard-folder")));

        QCOMPARE(mirvo::engines::sweepStaleStagedShardFiles(m_folder, 21600, now), 2);
        // What is left: the recent file, the note, the hidden file, the link and the folder.
        QCOMPARE(folderEntries().size(), 5);
        QVERIFY(!folderEntries().contains(QStringLiteral("mirvo-source-OLD.wav")));
        QVERIFY(!folderEntries().contains(QStringLiteral("mirvo-shard-job-s-OLD.wav")));
        QVERIFY(QFile::exists(outside));

        // An absent folder counts as having nothing to sweep, not as an error.
        QCOMPARE(mirvo::engines::sweepStaleStagedShardFiles(m_folder + QStringLiteral("/absent"), 21600, now), 0);
        // A staging folder that is itself a link is not swept.
        const QString linkedFolder = m_env->cacheHome() + QStringLiteral("/linked-staging");
        QVERIFY(QFile::link(m_folder, linkedFolder));
        // Puts a stale file behind the link, so the zero that follows cannot be explained by a
        // lack of files to remove.
        make(QStringLiteral("mirvo-source-OLD2.wav"), 7);
        QCOMPARE(mirvo::engines::sweepStaleStagedShardFiles(linkedFolder, 21600, now), 0);
    }

    // Outside identifiers cannot forge log fields or lines.
    void logLinesUseSafeIdentifiers()
    {
        // Static because a message handler is a plain function pointer, and its lambda therefore
        // cannot capture a local list.
        static QStringList lines;
        lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("computer.mirvo.ClaimMaterialiser.info=true"));
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            lines << message;
        });
        ShardInputMaterialiser materialiser(options());
        const Outcome job = run(materialiser, claim(QStringLiteral("job 1\nstatus=done"), QStringLiteral("s"),
                                                    url(QStringLiteral("/audio/a.wav"))));
        // The former handler returns before the checks, so that a failing check is printed as
        // usual and does not leave this one installed.
        qInstallMessageHandler(previous);
        QVERIFY(job);
        const QStringList staging = lines.filter(QStringLiteral("Staging shard audio"));
        // Exactly one line: the line break inside the job identifier must not have produced a
        // second.
        QCOMPARE(staging.size(), 1);
        // The space, the line break and the equals sign each become an underscore, so
        // "status=done" cannot pass for a field of its own.
        QVERIFY2(staging.front().startsWith(QStringLiteral("Staging shard audio job_1_status_done -> ")),
                 qPrintable(staging.front()));
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(ShardInputTest)
#include "tst_shardinput.moc"
