/*
 * Checks the uninstall from two sides. One test runs it with a private keyring, a D-Bus session
 * and real files and then looks for leftovers; the others use recorded callbacks or call the path
 * functions directly. Recorder lists the steps in the order they happen, and run() takes its
 * "quit" entry as the end of the uninstall. The folders come from helpers that fill a temporary
 * home, so the deletions stay inside it. The tests also cover links, failing steps and a trash
 * call that answers after its timeout.
 */
#include "DBusSession.h"
#include "FakeNotificationServer.h"
#include "KeyringDaemon.h"
#include "ManualClock.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "config/KeychainStore.h"
#include "config/UserDefaults.h"
#include "platform/LoginItemManager.h"
#include "services/NotificationScheduler.h"
#include "services/SystemNotificationCenter.h"
#include "updates/Uninstaller.h"

#include <QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <semaphore>

using namespace mirvo;
using namespace mirvo::updates;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Kind = UninstallFailure::Kind;

// Creates the missing parent folders first, so callers can name a deep path directly. A failure to
// create them shows up as a failure to open the file.
bool writeText(const QString& path, const QByteArray& text = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

bool exists(const QString& path)
{
    // QFileInfo::exists() follows links and is false for one whose target is gone. The second test
    // makes such a dangling link count as still present, so a link left behind by the uninstall is
    // not overlooked.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// Builds the paths without creating anything. The order of the values matters: home, data, state,
// config, cache.
Uninstaller::Locations locationsUnder(const QString& root)
{
    return {root + u"/home"_s, root + u"/home/.local/share"_s, root + u"/home/.local/state"_s,
            root + u"/home/.config"_s, root + u"/home/.cache"_s};
}

// Every owned location filled, with a file inside each folder.
void populate(const Uninstaller::Locations& locations)
{
    // The position of the last dot tells files from folders: 5 in "mirvo.svg" makes it a file,
    // while 0 in ".mirvo" and -1 in "Mirvo" make them folders. A new owned name that breaks this
    // pattern would be created as the wrong kind.
    for (const QString& path : Uninstaller::ownedLocations(locations)) {
        // "mirvo.desktop" and "mirvo.svg" are files, ".mirvo" and "Mirvo" folders.
        const bool isFile = QFileInfo(path).fileName().lastIndexOf(u'.') > 0;
        QVERIFY(writeText(isFile ? path : path + u"/inside/file"_s));
    }
}

// A per-user installation with its `current` link and launcher; answers the running executable.
QString installUnder(const QString& home)
{
    // An empty result means the executable could not be written; failures to create the links are
    // not reported. The path returned goes through `current`, so the code under test has to
    // resolve a link to find the real version folder.
    const QString root = home + u"/.local/lib/mirvo"_s;
    if (!writeText(root + u"/1.4.0/bin/mirvo"_s))
        return {};
    // This link is relative, so it still leads to 1.4.0 after the whole folder is moved or
    // renamed. The launcher below is absolute and dangles once the installation is gone.
    QFile::link(u"1.4.0"_s, root + u"/current"_s);
    QDir().mkpath(home + u"/.local/bin"_s);
    QFile::link(root + u"/current/bin/mirvo"_s, home + u"/.local/bin/mirvo"_s);
    return root + u"/current/bin/mirvo"_s;
}

// The collaborators that need no keyring, bus or desktop, recording what was asked.
struct Recorder {
    // The order of entries is what the tests compare. The trash call adds nothing here, because it
    // can run on another thread and the list is not synchronised.
    QStringList steps;
    std::optional<QString> loginItemError;
    // By default the trash reports success without moving anything, so the installation remains on
    // disk and its path can still be resolved afterwards.
    std::function<std::expected<void, QString>(const QString&)> trash = [](const QString&) {
        return std::expected<void, QString>{};
    };
    QList<std::pair<QString, QString>> alerts;

    Uninstaller::Collaborators collaborators()
    {
        Uninstaller::Collaborators c;
        c.signOut = [this]() -> QCoro::Task<void> {
            steps << u"sign out begins"_s;
            // The short sleep makes the sign-out really suspend. If the uninstall did not wait for
            // it, a later step would be recorded between "sign out begins" and "sign out ends".
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            steps << u"sign out ends"_s;
        };
        c.deleteCredentials = [this] { steps << u"credentials"_s; };
        c.disableLaunchAtLogin = [this]() -> std::expected<void, QString> {
            steps << u"launch at login"_s;
            if (loginItemError)
                return std::unexpected(*loginItemError);
            return {};
        };
        c.forgetSettings = [this] { steps << u"settings"_s; };
        // The function is copied when collaborators() is called, so a test has to set `trash`
        // before that. The copy also spares a trash call that outlasts the test from reaching back
        // into the Recorder.
        c.moveToTrash = [trash = trash](const QString& path) { return trash(path); };
        c.showAlert = [this](const QString& message, const QString& text) {
            steps << u"alert"_s;
            alerts.append({message, text});
        };
        c.quit = [this] { steps << u"quit"_s; };
        return c;
    }
};

void run(QCoro::Task<void> task, const QStringList& steps)
{
    // The task is held here while the event loop runs. `steps` refers to the recorder's live list,
    // which the callbacks fill meanwhile. On a timeout just this helper returns, and the caller's
    // comparison of the steps then shows how far the uninstall got.
    auto running = std::move(task);
    QTRY_VERIFY_WITH_TIMEOUT(steps.contains(u"quit"_s), 30000);
}

class UninstallTest : public QObject {
    Q_OBJECT

    // A private home with its own keyring for the whole case (the keyring is slow to start).
    std::unique_ptr<test::KeyringHome> m_home;

private Q_SLOTS:
    void initTestCase()
    {
        m_home = std::make_unique<test::KeyringHome>();
        QVERIFY2(m_home->keyring.isRunning(), qPrintable(m_home->keyring.error()));
    }

    void cleanupTestCase() { m_home.reset(); }

    void everythingOfMirvoGoes()
    {
        test::KeyringHome& home = *m_home;
        test::FakeNotificationServer server(home.keyring.bus().connection(u"server"_s));
        QVERIFY(server.isRegistered());
        const auto locations = Uninstaller::Locations::current();
        // Stops the test before anything is written or deleted if the locations do not point into
        // the private home. An uninstall run with the real home would remove the user's own files.
        QCOMPARE(locations.home, QDir::cleanPath(home.env.home()));
        QCOMPARE(locations.dataHome, QDir::cleanPath(home.env.dataHome()));

        populate(locations);
        const QString executable = installUnder(locations.home);
        QVERIFY(!executable.isEmpty());
        // Links inside and at a location lead to what is not ours: the links go, their targets stay.
        const QString precious = home.env.root() + u"/precious"_s;
        QVERIFY(writeText(precious + u"/keep"_s));
        QVERIFY(QFile::link(precious, locations.home + u"/.mirvo/inside/link"_s));
        // The filled folder has to go first, so that a link can take its name. The uninstall then
        // meets a link where it expects a folder and must remove the link without entering it.
        QVERIFY(QDir(locations.home + u"/.mirvo-compute"_s).removeRecursively());
        QVERIFY(QFile::link(precious, locations.home + u"/.mirvo-compute"_s));

        QVERIFY(LoginItemManager::setEnabled(true, {u"/usr/bin/true"_s}, LoginItemManager::autostartPath()));
        // Two entries under different services, the general one and the one whose service name
        // depends on a server address. Deleting under a single fixed name would miss the second.
        QVERIFY(KeychainStore::write(QString(KeychainStore::appService), QString(KeychainStore::workerIDAccount), u"w-1"_s));
        QVERIFY(KeychainStore::write(KeychainStore::workerTokenServiceName(u"http://127.0.0.1:1"_s), u"w-1"_s, u"secret"_s));

        auto defaults = UserDefaults::open(locations.configHome + u"/Mirvo/defaults.json"_s);
        defaults->setBool(u"notify.daily"_s, true);
        QVERIFY(QFile::exists(defaults->path()));

        auto center = std::make_shared<SystemNotificationCenter>(home.keyring.bus().connection(u"client"_s));
        // Without a trigger the notification is shown at once, which reaches the server over the
        // bus and therefore has to be waited for. The daily one below stays in the scheduler and
        // its store file, so both kinds are there to be withdrawn.
        auto delivered = center->add({u"payout-issued"_s, u"Paid"_s, u"$1"_s, std::nullopt, std::nullopt});
        QTRY_COMPARE(server.notifications().size(), 1);
        auto scheduled = center->add(
            {u"daily-summary"_s, u"Today"_s, u"$1"_s, std::nullopt, NotificationTrigger::daily(20, 0)});
        QCOMPARE(center->scheduler().entries().size(), 1);
        QVERIFY(QFile::exists(NotificationScheduler::defaultStorePath()));
        // Created after the notification was shown, so it counts just the closings that the
        // uninstall causes.
        QSignalSpy closed(&server, &test::FakeNotificationServer::NotificationClosed);

        Recorder recorder;
        auto collaborators = recorder.collaborators();
        // An empty function makes the uninstaller use its own implementation. These steps no
        // longer pass through the recorder, which is why the expected list further down holds only
        // the sign-out and the quit.
        collaborators.deleteCredentials = {};    // the keyring's own
        collaborators.disableLaunchAtLogin = {}; // the autostart entry's own
        collaborators.moveToTrash = {};          // the trash of the private home
        collaborators.forgetSettings = [&defaults] { defaults->forgetAll(); };
        collaborators.notifications = center;
        Uninstaller::Options options;
        // The locations are left at their default, which must match the folders filled above for
        // the checks below to pass.
        options.executablePath = executable;
        run(Uninstaller::uninstall(collaborators, options), recorder.steps);

        QCOMPARE(recorder.steps, QStringList({u"sign out begins"_s, u"sign out ends"_s, u"quit"_s}));
        QVERIFY(recorder.alerts.isEmpty());
        for (const QString& path : Uninstaller::ownedLocations(locations))
            QVERIFY2(!exists(path), qPrintable(path));
        QVERIFY(QFile::exists(precious + u"/keep"_s));
        QVERIFY(!QFile::exists(LoginItemManager::autostartPath()));
        for (const auto& [service, account] :
             {std::pair{QString(KeychainStore::appService), QString(KeychainStore::workerIDAccount)},
              std::pair{KeychainStore::workerTokenServiceName(u"http://127.0.0.1:1"_s), u"w-1"_s}}) {
            // The outer value says that the keyring answered and the inner one whether it found an
            // item. Testing both keeps a failed lookup from passing as a deleted credential.
            const auto item = KeychainStore::lookup(service, account);
            QVERIFY(item.has_value() && !item->has_value());
        }
        // The installation is in the trash and its launcher gone; nothing came back.
        QVERIFY(!exists(locations.home + u"/.local/lib/mirvo"_s));
        // The whole `mirvo` folder is moved, not just the running version, so its inner structure
        // is found again under the trash.
        QVERIFY(QFile::exists(locations.dataHome + u"/Trash/files/mirvo/1.4.0/bin/mirvo"_s));
        QVERIFY(!exists(locations.home + u"/.local/bin/mirvo"_s));
        QVERIFY(center->scheduler().entries().isEmpty());
        // One closing for the notification that was on screen; the scheduled one had not been
        // shown, so there was nothing to close.
        QCOMPARE(closed.size(), 1);
        // A write after forgetAll() must stay without effect on disk. If it were still saved, it
        // would bring back the settings folder that was just removed.
        defaults->setBool(u"notify.daily"_s, false); // the quit that follows
        QVERIFY(!exists(locations.configHome + u"/Mirvo"_s));
        QVERIFY(!exists(locations.dataHome + u"/Mirvo"_s));
    }

    void goesOnAfterFailures_data()
    {
        QTest::addColumn<QString>("loginItemError"); // empty: switched off
        QTest::addColumn<QString>("trashError");     // empty: moved; "-": refused without a reason
        QTest::addColumn<QString>("alert");          // empty: none shown

        // The expected text is the header, the manual steps, an empty line and then the reasons,
        // joined by line breaks. When both fail, the instruction about the folder comes before the
        // one about startup applications, while the reasons follow in the opposite order.
        const QString header = u"Credentials and runtime files were removed, but uninstall needs one manual cleanup step."_s;
        const QString drag = u"Move the folder ~/.local/lib/mirvo to the trash manually."_s;
        const QString login = u"Open system settings > startup applications and remove Mirvo manually."_s;
        QTest::newRow("every step succeeds") << QString() << QString() << QString();
        QTest::newRow("trash refuses")
            << QString() << u"Permission denied"_s
            << QStringList{header, drag, {}, u"App bundle could not be moved to Trash: Permission denied"_s}.join(u'\n');
        // "-" is turned into an empty error, so the sentence ends with a full stop after "Trash"
        // instead of a colon and a reason.
        QTest::newRow("trash refuses without a reason")
            << QString() << u"-"_s << QStringList{header, drag, {}, u"App bundle could not be moved to Trash."_s}.join(u'\n');
        QTest::newRow("launch at login stays on")
            << u"Read-only file system"_s << QString()
            << QStringList{header, login, {}, u"Launch-at-login could not be disabled: Read-only file system"_s}.join(u'\n');
        QTest::newRow("both fail")
            << u"Read-only file system"_s << u"Permission denied"_s
            << QStringList{header, drag, login, {}, u"Launch-at-login could not be disabled: Read-only file system"_s,
                           u"App bundle could not be moved to Trash: Permission denied"_s}
                   .join(u'\n');
    }

    void goesOnAfterFailures()
    {
        QFETCH(QString, loginItemError);
        QFETCH(QString, trashError);
        QFETCH(QString, alert);
        QTemporaryDir dir;
        const auto locations = locationsUnder(dir.path());
        populate(locations);
        Recorder recorder;
        if (!loginItemError.isEmpty())
            recorder.loginItemError = loginItemError;
        // Shared with the callback, so the list stays valid for as long as either side needs it.
        // It is read after run() has seen the quit, when the trash has already answered.
        auto trashed = std::make_shared<QStringList>();
        recorder.trash = [trashError, trashed](const QString& path) -> std::expected<void, QString> {
            trashed->append(path);
            if (trashError.isEmpty())
                return {};
            return std::unexpected(trashError == "-"_L1 ? QString() : trashError);
        };
        Uninstaller::Options options;
        options.locations = locations;
        options.executablePath = installUnder(locations.home);
        run(Uninstaller::uninstall(recorder.collaborators(), options), recorder.steps);

        // The same steps are expected in every row: a failing login item or trash does not cut the
        // list short, and an alert is inserted before the quit only when something went wrong.
        QStringList expectedSteps{u"sign out begins"_s, u"sign out ends"_s, u"credentials"_s, u"launch at login"_s,
                                  u"settings"_s};
        if (!alert.isEmpty())
            expectedSteps << u"alert"_s;
        expectedSteps << u"quit"_s;
        QCOMPARE(recorder.steps, expectedSteps);
        for (const QString& path : Uninstaller::ownedLocations(locations))
            QVERIFY2(!exists(path), qPrintable(path));
        // One call with the resolved path of the whole installation. The folder still exists
        // because this trash moves nothing; canonicalPath() would be empty for a missing one.
        QCOMPARE(*trashed, QStringList{QDir(locations.home + u"/.local/lib/mirvo"_s).canonicalPath()});
        if (alert.isEmpty()) {
            QVERIFY(recorder.alerts.isEmpty());
        } else {
            QCOMPARE(recorder.alerts.size(), 1);
            QCOMPARE(recorder.alerts.first().first, u"Uninstall partially failed"_s);
            QCOMPARE(recorder.alerts.first().second, alert);
        }
    }

    void lateTrashAnswerIsIgnored()
    {
        QTemporaryDir dir;
        const auto locations = locationsUnder(dir.path());
        test::ManualClock clock;
        struct Gate {
            std::binary_semaphore release{0};
            std::atomic<bool> returned{false};
        };
        // The trash call can still be waiting when the uninstall has already finished, so it
        // shares ownership of the gate instead of pointing to a local variable.
        auto gate = std::make_shared<Gate>();
        Recorder recorder;
        recorder.trash = [gate](const QString&) -> std::expected<void, QString> {
            gate->release.acquire(); // the trash answers only when the test says so
            gate->returned = true;
            return std::unexpected(u"too late"_s);
        };
        Uninstaller::Options options;
        options.locations = locations;
        options.clock = &clock;
        options.executablePath = installUnder(locations.home);
        auto task = Uninstaller::uninstall(recorder.collaborators(), options);

        // The clock may be advanced only once the uninstall has begun its wait on it; an earlier
        // advance would not count towards the timeout.
        QTRY_COMPARE(clock.nextWake(), Uninstaller::recycleTimeout);
        // One millisecond short of the limit the uninstall must still be waiting, and the next
        // millisecond must end it. This pins the timeout to its exact length.
        clock.advance(Uninstaller::recycleTimeout - std::chrono::milliseconds(1));
        QCoreApplication::processEvents();
        QVERIFY(!recorder.steps.contains(u"quit"_s));
        clock.advance(std::chrono::milliseconds(1));
        QTRY_VERIFY(recorder.steps.contains(u"quit"_s));
        QCOMPARE(recorder.alerts.size(), 1);
        QVERIFY(recorder.alerts.first().second.endsWith(
            u"\n\nTimed out waiting for file manager to move the app bundle to Trash."_s));

        gate->release.release();
        QTRY_VERIFY(gate->returned.load());
        // `returned` is set just before the callback returns, so its result may still be on the
        // way. The pause gives a late answer time to cause a second alert or quit, which the
        // counts below would reveal.
        QTest::qWait(50);
        QCOMPARE(recorder.alerts.size(), 1);
        QCOMPARE(recorder.steps.count(u"quit"_s), 1);
    }

    void installationOutsideThePerUserFolderStays_data()
    {
        QTest::addColumn<QString>("executable"); // relative to the temporary folder
        QTest::addColumn<bool>("rootIsLink");
        QTest::addColumn<bool>("recycled");
        QTest::newRow("the installed executable") << u"home/.local/lib/mirvo/1.4.0/bin/mirvo"_s << false << true;
        QTest::newRow("through current") << u"home/.local/lib/mirvo/current/bin/mirvo"_s << false << true;
        QTest::newRow("a build tree") << u"src/build/mirvo"_s << false << false;
        QTest::newRow("a system install") << u"usr/bin/mirvo"_s << false << false;
        // Compared as plain text, this path begins with the name of the installation folder. The
        // comparison has to respect the boundary between path components, or a neighbouring folder
        // would be recycled.
        QTest::newRow("a neighbour sharing the prefix") << u"home/.local/lib/mirvo-old/mirvo"_s << false << false;
        QTest::newRow("the folder is a link") << u"home/.local/lib/mirvo/current/bin/mirvo"_s << true << false;
    }

    void installationOutsideThePerUserFolderStays()
    {
        QFETCH(QString, executable);
        QFETCH(bool, rootIsLink);
        QFETCH(bool, recycled);
        QTemporaryDir dir;
        const QString home = dir.path() + u"/home"_s;
        QVERIFY(!installUnder(home).isEmpty());
        for (const QString& other : {u"src/build/mirvo"_s, u"usr/bin/mirvo"_s, u"home/.local/lib/mirvo-old/mirvo"_s})
            QVERIFY(writeText(dir.path() + u'/' + other));
        QString root = home + u"/.local/lib/mirvo"_s;
        if (rootIsLink) {
            // The version link inside is relative, so the executable still resolves after the
            // rename. The refusal is therefore due to the folder itself being a link, not to a
            // missing file.
            QVERIFY(QDir().rename(root, home + u"/.local/lib/elsewhere"_s));
            QVERIFY(QFile::link(home + u"/.local/lib/elsewhere"_s, root));
        }
        const auto target = Uninstaller::installationToRecycle(root, dir.path() + u'/' + executable);
        QCOMPARE(target.has_value(), recycled);
        if (recycled)
            QCOMPARE(*target, QDir(root).canonicalPath());
        // Every absolute path lies under the root directory, so a plain containment test would
        // accept it. It must yield nothing, whichever executable is running.
        QVERIFY(!Uninstaller::installationToRecycle(u"/"_s, dir.path() + u'/' + executable));
    }

    void locationsNeedAnAbsoluteHome_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<int>("count");
        QTest::newRow("usable") << u"/home/owner"_s << u"/home/owner/.local/share"_s << 14;
        // A home of "/" contributes no path of its own, and the 11 that remain have to lie under
        // /data/. In the next row "//." is the same directory written differently, so it must be
        // recognised after cleaning, and a data folder of "/" is turned down as well.
        QTest::newRow("root as home") << u"/"_s << u"/data"_s << 11;
        QTest::newRow("root as home, written oddly") << u"//."_s << u"/"_s << 0;
        QTest::newRow("relative home") << u"owner"_s << QString() << 0;
        QTest::newRow("no home") << QString() << u"relative/share"_s << 0;
    }

    void locationsNeedAnAbsoluteHome()
    {
        QFETCH(QString, home);
        QFETCH(QString, dataHome);
        QFETCH(int, count);
        // State, config and cache are left empty and must add nothing, rather than produce paths
        // that start at the root or in the working directory.
        const QStringList paths = Uninstaller::ownedLocations({home, dataHome, {}, {}, {}});
        QCOMPARE(paths.size(), count);
        for (const QString& path : paths)
            QVERIFY2(path.startsWith(u"/home/owner/"_s) || path.startsWith(u"/data/"_s), qPrintable(path));
    }

    void relativeXdgFoldersFallBackToTheHome()
    {
        test::TestEnvironment env;
        // A relative value and an absent one are both replaced by the default below the home. Used
        // as it stands, the relative one would depend on the directory the process was started in.
        // The state folder shows that an absolute setting is kept.
        env.setEnv("XDG_DATA_HOME", QByteArray("relative/share"));
        env.setEnv("XDG_CACHE_HOME", std::nullopt);
        const auto locations = Uninstaller::Locations::current();
        QCOMPARE(locations.dataHome, QDir::cleanPath(env.home()) + u"/.local/share"_s);
        QCOMPARE(locations.cacheHome, QDir::cleanPath(env.home()) + u"/.cache"_s);
        QCOMPARE(locations.stateHome, QDir::cleanPath(env.stateHome()));
    }
};

} // namespace

MIRVO_TEST_MAIN(UninstallTest)
#include "tst_uninstall.moc"
