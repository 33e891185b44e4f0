// The process entry's pieces: the command line, one instance per profile with a second launch that asks
// the first to show itself, and SIGTERM/SIGINT read as events.

#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "shell/LaunchOptions.h"
#include "shell/QuitSignals.h"
#include "shell/SingleInstance.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>

using namespace mirvo;
using namespace mirvo::shell;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// The second launch blocks on its request and the first answers from its own loop, so the request goes
// from a thread of its own; true when the first showed once and the second heard its answer.
bool secondAsksFirstToShow(SingleInstance& second, QSignalSpy& shown)
{
    // Written by the asker thread and read here only after wait() has returned true, so the join
    // orders the two accesses and no lock is needed.
    bool answered = false;
    // Calling askPrimaryToShow() directly would block this thread, and with it the event loop the
    // first instance answers from, until the 20000 ms ran out.
    std::unique_ptr<QThread> asker(QThread::create([&] { answered = second.askPrimaryToShow(20000); }));
    asker->start();
    // qWaitFor runs the event loop while it polls, which lets the first instance accept the
    // request. Exactly one signal has to arrive; a timeout ends the helper with false.
    if (!QTest::qWaitFor([&] { return shown.size() == 1; }, 20000))
        return false;
    return asker->wait(20000) && answered;
}

// Each slot ending in _data supplies the rows for the slot of the same name. Tests that use
// SingleInstance create their TestEnvironment first, because the instance's paths and profileKey()
// follow the environment variables in force.
class ProcessEntryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before all other slots, hence before the asker threads and the raise() calls. A new
    // thread inherits its creator's signal mask, so blocking has to come before any thread starts.
    void initTestCase() { QVERIFY(QuitSignals::blockEarly()); }

    void launchOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("allowsDemo");
        // Holds only the start of the expected message. When it is set, the three columns after it
        // are not compared.
        QTest::addColumn<QString>("error");       // empty: parses
        QTest::addColumn<QString>("coordinator"); // expected URL, empty: none
        QTest::addColumn<QString>("catalog");
        // Empty cannot stand for "none" here, because --design-fixture without an id is valid and
        // yields an empty string.
        QTest::addColumn<QString>("fixture");     // "-": none

        QTest::newRow("nothing") << QStringList{} << false << QString() << QString() << QString() << u"-"_s;
        QTest::newRow("unknown arguments are left alone")
            << QStringList{u"--data-mode=dummy"_s, u"--screenshot"_s, u"x"_s} << false << QString() << QString()
            << QString() << u"-"_s;
        QTest::newRow("coordinator, separate value")
            << QStringList{u"--coordinator"_s, u"https://c.example/api"_s} << false << QString()
            << u"https://c.example/api"_s << QString() << u"-"_s;
        QTest::newRow("coordinator, loopback http")
            << QStringList{u"--coordinator=http://127.0.0.1:8080"_s} << false << QString()
            << u"http://127.0.0.1:8080"_s << QString() << u"-"_s;
        QTest::newRow("coordinator, remote http refused")
            << QStringList{u"--coordinator=http://c.example"_s} << false << u"--coordinator needs"_s << QString()
            << QString() << u"-"_s;
        QTest::newRow("coordinator, other scheme refused")
            << QStringList{u"--coordinator=file:///etc/passwd"_s} << false << u"--coordinator needs"_s << QString()
            << QString() << u"-"_s;
        QTest::newRow("coordinator, credentials in the address refused")
            << QStringList{u"--coordinator=https://me:pw@c.example"_s} << false << u"--coordinator needs"_s
            << QString() << QString() << u"-"_s;
        QTest::newRow("coordinator without value")
            << QStringList{u"--coordinator"_s} << false << u"--coordinator needs a value"_s << QString()
            << QString() << u"-"_s;
        // The following option must not be swallowed as the address: the expected error is the
        // missing value, not a bad URL made from "--version".
        QTest::newRow("coordinator followed by an option")
            << QStringList{u"--coordinator"_s, u"--version"_s} << false << u"--coordinator needs a value"_s
            << QString() << QString() << u"-"_s;
        QTest::newRow("catalogue where demo data is admitted")
            << QStringList{u"--model-catalog"_s, u"/tmp/c.json"_s} << true << QString() << QString()
            << u"/tmp/c.json"_s << u"-"_s;
        // With allowsDemo false a known demo option is an error, unlike an unknown argument, which
        // parses without one.
        QTest::newRow("catalogue in a release build")
            << QStringList{u"--model-catalog=/tmp/c.json"_s} << false << u"--model-catalog is not available"_s
            << QString() << QString() << u"-"_s;
        // The last column is an empty string rather than "-": the option is present but names no
        // fixture.
        QTest::newRow("fixture, first of the cycle")
            << QStringList{u"--design-fixture"_s} << true << QString() << QString() << QString() << QString();
        QTest::newRow("fixture by id")
            << QStringList{u"--design-fixture=popover-earning"_s} << true << QString() << QString() << QString()
            << u"popover-earning"_s;
        QTest::newRow("fixture in a release build")
            << QStringList{u"--design-fixture"_s} << false << u"--design-fixture is not available"_s << QString()
            << QString() << u"-"_s;
    }
    void launchOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, allowsDemo);
        QFETCH(QString, error);
        QFETCH(QString, coordinator);
        QFETCH(QString, catalog);
        QFETCH(QString, fixture);

        const auto options = LaunchOptions::parse(arguments, allowsDemo);
        if (!error.isEmpty()) {
            QVERIFY(!options);
            // A prefix match, so "--coordinator needs" accepts any message that begins that way,
            // while the rows without a value ask for the longer "--coordinator needs a value".
            QVERIFY2(options.error().startsWith(error), qPrintable(options.error()));
            return;
        }
        // The message expression may be evaluated even when the check passes, so error() is read
        // only if parsing failed.
        QVERIFY2(options, qPrintable(options ? QString() : options.error()));
        QCOMPARE(options->coordinatorURL.value_or(QUrl()).toString(), coordinator);
        QCOMPARE(options->modelCatalogFile.value_or(QString()), catalog);
        // An absent fixture becomes "-" and a present one keeps its text, even when empty, so the
        // two cases stay apart.
        QCOMPARE(options->designFixture.value_or(u"-"_s), fixture);
    }

    // After an update the new process waits for the old one before it takes the lock.
    void waitForPID()
    {
        QCOMPARE(LaunchOptions::parse({u"--wait-for-pid"_s, u"4242"_s}, false)->waitForPID, 4242);
        // Three ways to fail: text that is no number, the number 1, which is refused although it
        // parses, and a missing value.
        for (const QString& bad : {u"--wait-for-pid=abc"_s, u"--wait-for-pid=1"_s, u"--wait-for-pid"_s})
            QVERIFY2(!LaunchOptions::parse({bad}, false), qPrintable(bad));

        QProcess sleeper;
        sleeper.start(u"sleep"_s, {u"0.2"_s});
        QVERIFY(sleeper.waitForStarted());
        // The child ends after about 0.2 s, so the 60 s limit is only a ceiling for slow machines.
        QVERIFY(SingleInstance::waitForExit(sleeper.processId(), std::chrono::seconds(60)));
        // This process cannot exit while it waits for itself, so the call has to run into its 50
        // ms limit and report false.
        QVERIFY(!SingleInstance::waitForExit(QCoreApplication::applicationPid(), std::chrono::milliseconds(50)));
    }

    void versionAndHelp()
    {
        // The three flags combine in one command line and need no demo permission, as allowsDemo
        // is false.
        const auto options = LaunchOptions::parse({u"--version"_s, u"--help"_s, u"--check-decoder"_s}, false);
        QVERIFY(options);
        QVERIFY(options->showVersion);
        QVERIFY(options->showHelp);
        QVERIFY(options->checkDecoder);
        QVERIFY(!LaunchOptions::parse({u"--version"_s}, false)->checkDecoder);
    }

    void secondLaunchAsksTheFirstToShow()
    {
        test::TestEnvironment env;
        SingleInstance first(env.runtimeDir());
        QCOMPARE(first.acquire(), SingleInstance::Role::primary);
        // The spy is attached before the second instance asks, so the one expected signal cannot
        // be missed.
        QSignalSpy shown(&first, &SingleInstance::showRequested);

        // Both instances live in one process, so the role has to come from who holds the lock and
        // not from a differing process id.
        SingleInstance second(env.runtimeDir());
        QCOMPARE(second.acquire(), SingleInstance::Role::secondary);
        QVERIFY(secondAsksFirstToShow(second, shown));
    }

    // The runtime folder differs between sessions of one owner (cron, su, remote logins): the profile's
    // own state folder holds the lock and the socket, so every launch on the profile finds the first.
    void anotherRuntimeFolderFindsTheFirst_data()
    {
        QTest::addColumn<bool>("unset");
        QTest::newRow("another runtime folder") << false;
        QTest::newRow("no runtime folder") << true;
    }
    void anotherRuntimeFolderFindsTheFirst()
    {
        QFETCH(bool, unset);
        test::TestEnvironment env;
        // Built without a folder argument, unlike in the tests that pass env.runtimeDir(), so the
        // instance picks its own location, checked below to be under the state home.
        SingleInstance first;
        QCOMPARE(first.acquire(), SingleInstance::Role::primary);
        QVERIFY2(first.lockPath().startsWith(env.stateHome() + u"/Mirvo/"_s), qPrintable(first.lockPath()));
        QVERIFY2(first.socketPath().startsWith(env.stateHome() + u"/Mirvo/"_s), qPrintable(first.socketPath()));
        // Only its owner may talk to it.
        QCOMPARE(QFileInfo(first.socketPath()).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther
                                                                | QFile::WriteOther),
                 QFileDevice::Permissions());
        QSignalSpy shown(&first, &SingleInstance::showRequested);

        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        QTemporaryDir otherRuntime;
        if (unset)
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(otherRuntime.path()));
        SingleInstance second;
        // The role is kept and compared only after the variable is restored, because a failing
        // QCOMPARE returns at once and would leave the changed value in place.
        const SingleInstance::Role role = second.acquire();
        qputenv("XDG_RUNTIME_DIR", runtime);
        QCOMPARE(role, SingleInstance::Role::secondary);
        QVERIFY(secondAsksFirstToShow(second, shown));
    }

    // One profile, one lock: a launch through a linked home, or before the profile's folders exist,
    // finds the first.
    void oneProfileHasOneLock_data()
    {
        QTest::addColumn<bool>("linkedHome");
        QTest::addColumn<bool>("xdgUnset");
        QTest::addColumn<bool>("foldersExist");
        QTest::newRow("linked home, XDG folders under it, none made yet") << true << false << false;
        QTest::newRow("linked home, no XDG variables, none made yet") << true << true << false;
        QTest::newRow("linked home, folders made") << true << false << true;
        QTest::newRow("linked home, no XDG variables, folders made") << true << true << true;
        // Here both launches use the real home, but the second spells its folders with "/x/../".
        // No folder x is created, so the spelling has to be resolved as text and not by the file
        // system.
        QTest::newRow("dot-dot in the folders, none made yet") << false << false << false;
    }
    void oneProfileHasOneLock()
    {
        QFETCH(bool, linkedHome);
        QFETCH(bool, xdgUnset);
        QFETCH(bool, foldersExist);
        test::TestEnvironment env;
        const QString real = env.root() + u"/real-home"_s;
        const QString link = env.root() + u"/linked-home"_s;
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QFile::link(real, link));
        // How each launch names the profile.
        auto profile = [&](const QString& home, bool other) {
            env.setEnv("HOME", QFile::encodeName(home));
            // For example, the second launch of the dot-dot row gets real-home/x/../.xdg/state
            // where the first got real-home/.xdg/state. Linked rows keep "/.xdg" and differ
            // through the home path alone. With xdgUnset the value is not used.
            const QString sub = other && !linkedHome ? u"/x/../.xdg"_s : u"/.xdg"_s;
            for (const auto& [name, folder] : {std::pair{"XDG_CONFIG_HOME", "/config"}, std::pair{"XDG_DATA_HOME", "/data"},
                                               std::pair{"XDG_STATE_HOME", "/state"}})
                env.setEnv(name, xdgUnset ? std::nullopt
                                          : std::optional(QFile::encodeName(home + sub + QLatin1StringView(folder))));
        };
        if (foldersExist) {
            // Covers both layouts: the .xdg folders for rows that set the XDG variables, and the
            // default places under the home for rows that leave them unset.
            for (const char* folder : {"/.xdg/config", "/.xdg/data", "/.xdg/state/Mirvo", "/.local/state/Mirvo",
                                       "/.config", "/.local/share"})
                QVERIFY(QDir().mkpath(real + QLatin1StringView(folder)));
        }
        profile(real, false);
        SingleInstance first(env.runtimeDir());
        // profileKey() is static and follows the current environment, so it has to be read before
        // profile() switches to the second spelling.
        const QString firstKey = SingleInstance::profileKey();
        profile(linkedHome ? link : real, true);
        SingleInstance second(env.runtimeDir());
        QCOMPARE(SingleInstance::profileKey(), firstKey);
        // Both instances are built before either acquires, so in the "none made yet" rows neither
        // constructor can profit from folders made by taking the lock.
        QCOMPARE(first.acquire(), SingleInstance::Role::primary);
        QCOMPARE(second.acquire(), SingleInstance::Role::secondary);

        // And with the state folder itself reached through the link.
        profile(linkedHome ? link : real, true);
        // Neither this instance nor the fourth acquires; only the lock paths chosen under the two
        // spellings are compared.
        SingleInstance third;
        profile(real, false);
        SingleInstance fourth;
        QCOMPARE(third.lockPath(), fourth.lockPath());
    }

    void anotherProfileIsAnotherInstance()
    {
        test::TestEnvironment env;
        SingleInstance first(env.runtimeDir());
        QCOMPARE(first.acquire(), SingleInstance::Role::primary);
        const QString firstKey = SingleInstance::profileKey();
        {
            test::TestEnvironment other; // another home and XDG folders
            QVERIFY(SingleInstance::profileKey() != firstKey);
            // Uses the first instance's runtime folder on purpose, so only the profile differs. It
            // becomes primary while the first still holds its own lock.
            SingleInstance second(env.runtimeDir());
            QCOMPARE(second.acquire(), SingleInstance::Role::primary);
        }
        // The inner environment is gone by now, and the key has to be back to its earlier value.
        QCOMPARE(SingleInstance::profileKey(), firstKey);
    }

    void aLockLeftByACrashIsTakenOver()
    {
        test::TestEnvironment env;
        // Never acquires; it only tells where the lock and socket for this profile belong.
        SingleInstance probe(env.runtimeDir());
        // What QLockFile leaves when its process dies: the pid of a process that no longer runs.
        QFile lock(probe.lockPath());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("2147483646\nmirvo\n\n");
        lock.close();
        // An ordinary file stands in for a leftover socket, so acquire() has to cope with an
        // occupied path as well as a stale lock.
        QFile socket(probe.socketPath());
        QVERIFY(socket.open(QIODevice::WriteOnly));
        socket.close();

        SingleInstance next(env.runtimeDir());
        QCOMPARE(next.acquire(), SingleInstance::Role::primary);
    }

    void aStrangerOnTheSocketShowsNothing()
    {
        test::TestEnvironment env;
        SingleInstance first(env.runtimeDir());
        QCOMPARE(first.acquire(), SingleInstance::Role::primary);
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QLocalSocket stranger;
        stranger.connectToServer(first.socketPath());
        QVERIFY(stranger.waitForConnected(5000));
        stranger.write("quit\n");
        stranger.flush();
        // The wait runs the event loop so the first can read the message and close the connection.
        // Only after that does a count of zero show that the message was turned down and not
        // merely unread.
        QTRY_COMPARE_WITH_TIMEOUT(int(stranger.state()), int(QLocalSocket::UnconnectedState), 20000);
        QCOMPARE(shown.size(), 0);
    }

    void signalsBecomeQuitRequests()
    {
        // Declared before signals_, whose callback holds a reference to it, so the list is
        // destroyed after the callback's owner.
        QList<int> received;
        test::LogCapture log("QuitSignals");
        QuitSignals signals_([&](int signal) { received << signal; });
        QVERIFY(signals_.isActive());
        // Relies on initTestCase: with its default handling, SIGTERM would end the test process
        // here.
        QCOMPARE(::raise(SIGTERM), 0);
        // SIGINT is raised only after SIGTERM has arrived. Two signals pending together need not
        // be delivered in the order they were raised, and the list comparison below depends on
        // that order.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 20000);
        QCOMPARE(::raise(SIGINT), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 20000);
        QCOMPARE(received, (QList<int>{SIGTERM, SIGINT}));
        // Ctrl+C under scripts/run brings both: one line says the quit.
        QCOMPARE(log.lines().filter(u"info "_s), QStringList{u"info received SIGTERM; quitting"_s});
    }
};

} // namespace

MIRVO_TEST_MAIN(ProcessEntryTest)
#include "tst_processentry.moc"
