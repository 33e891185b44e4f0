// The telemetry switch, the install identifier and both reports against the test coordinator's intake,
// with crash reports in a private state folder, and a child process that really crashes.

#include "LogCapture.h"
#include "ServicesTestSupport.h"
#include "TelemetryProtocol.h"
#include "TestCoordinator.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include "config/AppSupportDirectories.h"
#include "config/UserDefaults.h"
#include "platform/BuildConfig.h"
#include "services/AppFacts.h"
#include "services/CrashHandler.h"
#include "services/ProductAnalytics.h"
#include "services/TelemetryManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>

#include <csignal>
#include <sys/stat.h>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

// Fixed values, so the expected report does not change with the machine that runs the test.
const RunningAppFacts facts{u"1.4.0"_s, u"212"_s, u"Debian GNU/Linux 14 (forky)"_s, u"x86_64"_s, u"en_US"_s};

struct RecordingClient final : ProductAnalyticsClient {
    // Holds the order of calls and the identifier or event name. Configurations and properties are
    // dropped, so tests cannot check them through this list.
    QStringList calls;
    void setup(const ProductAnalyticsClientConfiguration&) override { calls << u"setup"_s; }
    void identify(const QString& id, const QJsonObject&) override { calls << u"identify "_s + id; }
    void capture(const QString& event, const QJsonObject&) override { calls << u"capture "_s + event; }
    void optIn() override { calls << u"optIn"_s; }
    void optOut() override { calls << u"optOut"_s; }
};

// A telemetry manager over private folders and the coordinator's intake.
struct Fixture {
    TestEnvironment env;
    TestCoordinator coordinator;
    TelemetryProtocol& intake = TelemetryProtocol::install(coordinator);
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Has to be declared before the manager, whose initialiser reads it, as it does the defaults
    // and the environment.
    QString crashes = env.stateHome() + u"/Mirvo/CrashReports"_s;
    // Time-outs that hold on a loaded machine (the first request of a process sets up the network stack).
    TelemetryManager manager{*defaults, TelemetryManager::Options{{}, crashes,
                                                                   env.dataHome() + u"/Mirvo/uploaded-crashes.json"_s,
                                                                   {}, [] { return facts; }, 60s, 60s}};

    QString token() const { return intake.intakeToken(); }

    // A failed check in a helper returns from the helper only: the failure is recorded, but the
    // calling test goes on.
    void writeConfig(const QString& workerID)
    {
        QVERIFY(writeText(env.home() + u"/.mirvo/config.yaml"_s,
                          "coordinator_url: https://api.mirvo.computer\nworker_id: " + workerID.toUtf8() + "\n"));
    }

    // A report whose modification time is `minutesAgo` in the past.
    void plantReport(const QString& name, int minutesAgo, const QByteArray& body = "Signal: 11 (SIGSEGV)\n")
    {
        const QString path = crashes + u'/' + name;
        QVERIFY(writeText(path, body));
        QFile file(path);
        // Read-write mode opens the report without truncating it. The time is set after the body
        // is written, since writing would move it back to the present.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo),
                                 QFileDevice::FileModificationTime));
    }

    QStringList uploadedList() const
    {
        // Content that does not parse as a JSON array gives an empty list, and so a pass that has
        // recorded nothing needs no special case here.
        const QJsonDocument document = QJsonDocument::fromJson(readBytes(manager.uploadedCrashesPath()));
        QStringList names;
        for (const QJsonValue& value : document.array())
            names << value.toString();
        return names;
    }
};

class TelemetryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void switchedOffSendsNothing()
    {
        Fixture f;
        QVERIFY(f.manager.isEnabled());  // absent means on
        // Gives the crash pass something to send, so that its silence comes from the switch and
        // not from an empty folder.
        f.plantReport(u"MirvoApp-a.ips"_s, 1);
        f.defaults->setBool(TelemetryManager::enabledKey, false);
        QVERIFY(!f.manager.isEnabled());

        // The first two calls start work and return nothing to wait for; the next two run the
        // awaitable forms to their end. Both kinds have to respect the switch.
        f.manager.postLaunchBeacon(f.coordinator.baseUrl(), f.token());
        f.manager.uploadPendingCrashes(f.coordinator.baseUrl(), f.token());
        QCOMPARE(run(f.manager.sendLaunchBeacon(f.coordinator.baseUrl(), f.token())), false);
        QVERIFY(run(f.manager.performCrashUpload(f.coordinator.baseUrl(), f.token())).sent.isEmpty());

        // Switched on again, the one request that follows is the only one the intake ever saw.
        f.defaults->setBool(TelemetryManager::enabledKey, true);
        f.manager.postLaunchBeacon(f.coordinator.baseUrl(), f.token());
        QVERIFY(f.coordinator.waitForRequests(u"/*"_s, 1, 60s));
        // The wait above ends at the first request. This pause leaves time for stray ones from the
        // earlier calls to arrive before the count is taken.
        QTest::qWait(50);
        QCOMPARE(f.coordinator.requests().size(), std::size_t(1));
        // The path shows that the single request is the new beacon and not a late crash report.
        QCOMPARE(f.coordinator.requests().front().path, QString::fromLatin1(TelemetryProtocol::launchPath));
    }

    // A build given no intake token (and an environment naming none) sends nothing, whatever the switch.
    void noTokenSendsNothing()
    {
        Fixture f;
        QVERIFY(f.manager.isEnabled());
        f.plantReport(u"MirvoApp-a.ips"_s, 1);
        f.manager.postLaunchBeacon(f.coordinator.baseUrl(), QString());
        f.manager.uploadPendingCrashes(f.coordinator.baseUrl(), QString());
        QCOMPARE(run(f.manager.sendLaunchBeacon(f.coordinator.baseUrl(), QString())), false);
        QVERIFY(run(f.manager.performCrashUpload(f.coordinator.baseUrl(), QString())).sent.isEmpty());
        // The one request that follows, with a token, is the only one the intake ever saw.
        f.manager.postLaunchBeacon(f.coordinator.baseUrl(), f.token());
        QVERIFY(f.coordinator.waitForRequests(u"/*"_s, 1, 60s));
        QTest::qWait(50);
        QCOMPARE(f.coordinator.requests().size(), std::size_t(1));
        // The report held back for want of a token is not marked as uploaded, so a later pass with
        // a token can still send it.
        QVERIFY(f.uploadedList().isEmpty());
    }

    void beaconReachesTheHostRootWithItsKeysAndBearer()
    {
        Fixture f;
        f.writeConfig(u"quiet-otter-17"_s);
        // The base URL has a path of its own, yet the request must arrive at the launch path
        // directly under the host.
        QVERIFY(run(f.manager.sendLaunchBeacon(f.coordinator.url(u"/deep/sub/folder/"_s), f.token())));

        QCOMPARE(f.intake.launches().size(), std::size_t(1));
        const RecordedRequest request = *f.coordinator.lastRequest(QString::fromLatin1(TelemetryProtocol::launchPath));
        QCOMPARE(request.header("Authorization"), "Bearer " + f.token().toUtf8());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // The whole object is compared, so a key added to the beacon fails here until it is
        // listed.
        const QJsonObject expected{{u"install_id"_s, u"quiet-otter-17"_s}, {u"app_version"_s, u"1.4.0"_s},
                                   {u"build"_s, u"212"_s},         {u"os_version"_s, facts.osVersion},
                                   {u"arch"_s, u"x86_64"_s},       {u"locale"_s, u"en_US"_s}};
        QCOMPARE(f.intake.launches().front(), expected);
        // Sending also fixes the identifier: nothing was stored before, so the worker's identifier
        // was taken from the configuration and saved.
        QCOMPARE(f.defaults->string(TelemetryManager::installIDKey), u"quiet-otter-17"_s);

        // The real facts: the architecture is this machine's own.
        QCOMPARE(RunningAppFacts::current().arch, QSysInfo::currentCpuArchitecture());
    }

    void refusalsAndFailuresAreOnlyLogged_data()
    {
        // An empty base stands for the test coordinator and an empty token for its valid one, so
        // each row names only what is wrong with it.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("requests");
        QTest::newRow("wrong token: 401") << QString() << u"not-the-token"_s << 1;
        QTest::newRow("http to another machine") << u"http://192.0.2.1:9"_s << QString() << 0;
        QTest::newRow("no URL") << u"not a url"_s << QString() << 0;
    }
    void refusalsAndFailuresAreOnlyLogged()
    {
        QFETCH(QString, base);
        QFETCH(QString, token);
        QFETCH(int, requests);
        Fixture f;
        const LogCapture log("TelemetryManager");
        const QUrl url = base.isEmpty() ? f.coordinator.baseUrl() : QUrl(base);
        const QString sent = token.isEmpty() ? f.token() : token;
        QCOMPARE(run(f.manager.sendLaunchBeacon(url, sent)), false);
        // Counts what the coordinator received: the wrong token does arrive and is turned down
        // there, while the other two rows do not go to it at all.
        QCOMPARE(int(f.coordinator.requests().size()), requests);
        QVERIFY(f.intake.launches().empty());
        // One line says why, and no line holds the token.
        QCOMPARE(log.count(u"debug Launch beacon failed: "_s), 1);
        // This is the token actually passed in, so the check covers the valid token as well as the
        // wrong one.
        QVERIFY(!log.lines().join(u'\n').contains(sent));
    }

    void theTokenFollowsNoRedirectToAnotherOrigin()
    {
        Fixture f;
        TestCoordinator elsewhere;
        // The second coordinator gets a working intake as well, so it could take the beacon if the
        // redirect were followed.
        TelemetryProtocol::install(elsewhere);
        const QByteArray target = elsewhere.url(QString::fromLatin1(TelemetryProtocol::launchPath)).toEncoded();
        // Status 307 keeps the method and the body, so a client that followed it would repeat the
        // whole report at the other coordinator. The beacon counts as failed instead.
        f.coordinator.script(QString::fromLatin1(TelemetryProtocol::launchPath),
                             Script::respond(Response::empty(307).withHeader("Location", target)));
        QCOMPARE(run(f.manager.sendLaunchBeacon(f.coordinator.baseUrl(), f.token())), false);
        QVERIFY(elsewhere.requests().empty());
    }

    void installIdentifier_data()
    {
        // Optional, because a key that is absent and one that holds an empty string are separate
        // cases; the rows show that both fall through to the configuration and then to a new UUID.
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected");  // "UUID": a fresh upper-case UUID
        QTest::newRow("stored wins") << std::optional(u"KEEP-ME"_s) << u"worker-1"_s << u"KEEP-ME"_s;
        QTest::newRow("empty, configured") << std::optional(QString()) << u"worker-1"_s << u"worker-1"_s;
        QTest::newRow("absent, configured") << std::optional<QString>() << u"worker-1"_s << u"worker-1"_s;
        QTest::newRow("empty, no config") << std::optional(QString()) << QString() << u"UUID"_s;
        QTest::newRow("absent, no config") << std::optional<QString>() << QString() << u"UUID"_s;
    }
    void installIdentifier()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        Fixture f;
        if (stored)
            f.defaults->setString(TelemetryManager::installIDKey, *stored);
        if (!configured.isEmpty())
            f.writeConfig(configured);

        const QString id = f.manager.installID();
        if (expected == "UUID"_L1)
            QVERIFY2(QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s).match(id).hasMatch(),
                     qPrintable(id));
        else
            QCOMPARE(id, expected);
        // Whatever its source, the identifier is written back. Without that, the UUID rows would
        // give a different one at each call.
        QCOMPARE(f.defaults->string(TelemetryManager::installIDKey), id);
        QCOMPARE(f.manager.installID(), id);  // stable once stored
    }

    void enrolmentRekeysTheInstallOnce()
    {
        Fixture f;
        const QString before = f.manager.installID();  // no config yet: a UUID
        RecordingClient client;
        PostHogAnalytics analytics(client, f.manager);
        // Configuring calls setup first and then identifies with the identifier already in use,
        // which is the UUID made above.
        analytics.configureIfAvailable(PostHogAnalyticsConfiguration{u"phc_test"_s, u"https://a.example"_s,
                                                                     PostHogAnalyticsCohort::friends});
        QCOMPARE(client.calls, QStringList({u"setup"_s, u"identify "_s + before}));

        f.writeConfig(u"brave-heron-4"_s);
        // A plain read keeps the stored identifier even when a worker is configured, so enrolment
        // needs this explicit step to replace it and tell analytics.
        f.manager.syncInstallIDToWorkerID(&analytics);
        f.manager.syncInstallIDToWorkerID(&analytics);  // already equal: nothing
        QCOMPARE(f.manager.installID(), u"brave-heron-4"_s);
        QCOMPARE(client.calls, QStringList({u"setup"_s, u"identify "_s + before, u"identify brave-heron-4"_s}));

        // The beacon has to pick up the new identifier too, so that both channels report the same
        // install.
        QVERIFY(run(f.manager.sendLaunchBeacon(f.coordinator.baseUrl(), f.token())));
        QCOMPARE(f.intake.launches().back().value("install_id"_L1).toString(), u"brave-heron-4"_s);
    }

    void intakeToken_data()
    {
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<QString>("expected");
        const QString builtIn = TelemetryIntakeToken::resolve({});
        QTest::newRow("first variable") << Environment{{u"MIRVO_TELEMETRY_TOKEN"_s, u"abc"_s}} << u"abc"_s;
        // Being set is what counts: an empty first variable hides the second and gives no token,
        // which in turn stops all sending.
        QTest::newRow("an empty first wins")
            << Environment{{u"MIRVO_TELEMETRY_TOKEN"_s, QString()}, {u"MIRVO_APP_TELEMETRY_INTAKE_TOKEN"_s, u"x"_s}}
            << QString();
        // The value is used exactly as it stands, surrounding spaces included.
        QTest::newRow("untrimmed") << Environment{{u"MIRVO_TELEMETRY_TOKEN"_s, u" t "_s}} << u" t "_s;
        QTest::newRow("second variable") << Environment{{u"MIRVO_APP_TELEMETRY_INTAKE_TOKEN"_s, u"x"_s}} << u"x"_s;
        QTest::newRow("build setting") << Environment{} << builtIn;
    }
    void intakeToken()
    {
        QFETCH(Environment, environment);
        QFETCH(QString, expected);
        QCOMPARE(TelemetryIntakeToken::resolve(environment), expected);
        // Builds with demo aids default to the local test coordinator's token; a build without has none
        // of its own unless its configuration names one.
        if (build::allowsDemoData)
            QVERIFY(QRegularExpression(u"^[0-9a-f]{64}$"_s).match(TelemetryIntakeToken::resolve({})).hasMatch());
    }

    void crashPassTakesTheTenNewest()
    {
        Fixture f;
        // Twelve matching reports, minute by minute: report-01 is the newest.
        const QByteArray body = "Process: MirvoApp\nBinary: " + f.env.home().toUtf8()
                                + "/bin/mirvo\nLibrary: /home/alice/lib/libx.so\nMac: /Users/bob/x\n"
                                  "Authorization: Bearer sekrit-token-1\n";
        // The index is both the age in minutes and the two-digit number in the name, so sorting by
        // name and sorting by age give the same order.
        for (int i = 1; i <= 12; ++i)
            f.plantReport(u"MirvoApp-report-%1.ips"_s.arg(i, 2, 10, QChar(u'0')), i, body);
        // Newer still, but not ours.
        f.plantReport(u"mirvoapp-lower.ips"_s, 0);
        // Prefix and extension are matched with their case. These files are the most recent, so if
        // one were accepted it would head the list and push out a real report.
        f.plantReport(u"MirvoApp-upper.IPS"_s, 0);
        f.plantReport(u"MirvoApp-text.txt"_s, 0);
        f.plantReport(u"Other-1.ips"_s, 0);
        QStringList newest;
        for (int i = 1; i <= 10; ++i)
            newest << u"MirvoApp-report-%1.ips"_s.arg(i, 2, 10, QChar(u'0'));
        QCOMPARE(f.manager.crashReportCandidates(), newest);

        // Every upload fails: nothing is recorded, so the list is not even created.
        f.coordinator.script(QString::fromLatin1(TelemetryProtocol::crashPath), Script::status(500), 10);
        auto failed = run(f.manager.performCrashUpload(f.coordinator.baseUrl(), f.token()));
        // Sent means attempted, whatever the answer. Ten failures are scripted for ten reports,
        // one attempt each, so a failed report is not tried again within the pass.
        QCOMPARE(failed.sent, newest);
        QVERIFY(failed.accepted.isEmpty());
        QVERIFY(!failed.listWritten);
        QVERIFY(!QFileInfo::exists(f.manager.uploadedCrashesPath()));

        // One 500 in the next pass: nine accepted and listed (sorted), the failed one stays pending.
        f.coordinator.script(QString::fromLatin1(TelemetryProtocol::crashPath), Script::status(500));
        auto pass = run(f.manager.performCrashUpload(f.coordinator.baseUrl(), f.token()));
        QCOMPARE(pass.sent, newest);
        // The single scripted failure meets the first request, and reports go newest first, so
        // report-01 is refused and the rest are accepted.
        QCOMPARE(pass.accepted, newest.mid(1));
        QVERIFY(pass.listWritten);
        QStringList sorted = newest.mid(1);
        sorted.sort();
        QCOMPARE(f.uploadedList(), sorted);

        // The intake keeps no record of the refused uploads, so its first entry is report-02.
        const QJsonObject first = f.intake.crashes().front();
        QCOMPARE(first.value("crash_id"_L1).toString(), newest.at(1));
        QCOMPARE(first.value("report_filename"_L1).toString(), newest.at(1));
        QCOMPARE(first.value("process"_L1).toString(), u"MirvoApp"_s);
        QCOMPARE(first.value("install_id"_L1).toString(), f.manager.installID());
        QCOMPARE(first.value("arch"_L1).toString(), u"x86_64"_s);
        const QString sent = first.value("report_body"_L1).toString();
        // The test's own home folder is replaced as a whole, wherever it lies, and other users'
        // folders under /home and /Users lose the name. On the authorization line the scheme and
        // the token are both blanked.
        QCOMPARE(sent, u"Process: MirvoApp\nBinary: /home/<redacted>/bin/mirvo\nLibrary: /home/<redacted>/lib/libx.so\n"
                       u"Mac: /Users/<redacted>/x\nAuthorization: [REDACTED] [REDACTED]\n"_s);

        // The next launch sends only the one that failed; the two oldest are never looked at.
        auto next = run(f.manager.performCrashUpload(f.coordinator.baseUrl(), f.token()));
        QCOMPARE(next.sent, QStringList{newest.first()});
        // The limit of ten is applied before uploaded reports are left out. Reports 11 and 12
        // therefore do not move up once the newer ten are done, and the pass below finds nothing.
        QCOMPARE(f.uploadedList().size(), 10);
        QVERIFY(!f.uploadedList().contains(u"MirvoApp-report-11.ips"_s));
        QCOMPARE(run(f.manager.performCrashUpload(f.coordinator.baseUrl(), f.token())).sent, QStringList());
    }

    void damagedListCountsAsEmpty()
    {
        Fixture f;
        f.plantReport(u"MirvoApp-1.ips"_s, 1);
        // One entry that is not a string spoils the whole list. The report it names is therefore
        // sent again, which costs a duplicate but loses nothing.
        QVERIFY(writeText(f.manager.uploadedCrashesPath(), "[\"MirvoApp-1.ips\", 7]"));
        QCOMPARE(run(f.manager.performCrashUpload(f.coordinator.baseUrl(), f.token())).accepted,
                 QStringList{u"MirvoApp-1.ips"_s});
        // Not UTF-8: skipped, not recorded, tried again later.
        f.plantReport(u"MirvoApp-2.ips"_s, 0, QByteArray("\xff\xfe broken", 9));
        // The first report is recorded by now, which leaves only the unreadable one. The byte 0xff
        // cannot occur in UTF-8, so it is passed over without an attempt.
        QCOMPARE(run(f.manager.performCrashUpload(f.coordinator.baseUrl(), f.token())).sent, QStringList());
    }

    void reportFileNames()
    {
        // The handler's own date arithmetic against Qt's.
        for (const qint64 when : {qint64(0), qint64(951782400), qint64(1767614400), qint64(4102444799)}) {
            char name[64];
            // The instants are the epoch, the leap day 2000-02-29, noon on 2026-01-05 and the last
            // second of 2099. The returned length leaves out the terminator, and each name has 9 +
            // 17 + 9 = 35 characters.
            const std::size_t length = CrashHandler::formatFileName(name, sizeof name, std::time_t(when), 4242);
            const QString expected = u"MirvoApp-"_s
                                     + QDateTime::fromSecsSinceEpoch(when, QTimeZone::UTC).toString(u"yyyy-MM-dd-HHmmss")
                                     + u"-4242.ips"_s;
            QCOMPARE(QString::fromLatin1(name, qsizetype(length)), expected);
        }
        char tiny[8];
        // A buffer that is too small gets a cut name that is still terminated: 7 characters and
        // the zero fill the 8 bytes. The result is the length written, unlike snprintf, which
        // returns the length needed.
        QCOMPARE(CrashHandler::formatFileName(tiny, sizeof tiny, 0, 1), sizeof tiny - 1);
        QCOMPARE(QByteArray(tiny), QByteArray("MirvoAp"));
    }

    void aCrashingChildLeavesAReportTheNextPassSends_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("signal");
        QTest::newRow("segmentation fault") << u"segv"_s << SIGSEGV;
        QTest::newRow("abort") << u"abort"_s << SIGABRT;
    }
    void aCrashingChildLeavesAReportTheNextPassSends()
    {
        QFETCH(QString, kind);
        QFETCH(int, signal);
        Fixture f;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Planted in the child's environment so that its absence from the report shows that the
        // handler does not write out environment variables.
        environment.insert(u"MIRVO_PRIVATE_MARKER"_s, u"do-not-report-me"_s);
        // In a build with AddressSanitizer, its own handlers could take the signal first. These
        // settings leave the signals to the program and keep the leak check from changing how the
        // child ends.
        environment.insert(u"ASAN_OPTIONS"_s, u"handle_segv=0:handle_abort=0:detect_leaks=0"_s);
        child.setProcessEnvironment(environment);
        // The child gets the application's own reports folder, which has to be the same one the
        // fixture passes to the manager; otherwise the search below finds nothing.
        child.start(QStringLiteral(MIRVO_CRASH_CHILD), {AppSupportDirectories::crashReportsDirectory(), kind});
        QVERIFY(child.waitForStarted(30000));
        // Taken while the child is known to have started, because QProcess no longer gives the
        // number once the process has finished.
        const qint64 pid = child.processId();
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // After a crash, Qt on Unix gives the signal number here. It matches only if the child
        // finally dies of the original signal after its report is written, and not by a normal
        // exit.
        QCOMPARE(child.exitCode(), signal);

        const QStringList reports = f.manager.crashReportCandidates();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(QRegularExpression(u"^MirvoApp-\\d{4}-\\d{2}-\\d{2}-\\d{6}-%1\\.ips$"_s.arg(pid))
                     .match(reports.front())
                     .hasMatch(),
                 qPrintable(reports.front()));
        const QString path = f.crashes + u'/' + reports.front();
        struct stat info{};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // Only the owner may read or write the report, since it describes the inside of the
        // process.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        const QString text = QString::fromUtf8(readBytes(path));
        QVERIFY2(text.contains(u"Signal: %1 (%2)"_s.arg(signal).arg(QLatin1StringView(CrashHandler::signalName(signal)))),
                 qPrintable(text));
        QVERIFY(text.contains(u"Backtrace:\n"_s));
        QVERIFY(text.count(u'\n') > 10);  // frames follow
        QVERIFY(!text.contains(u"do-not-report-me"_s));

        // The report written by the child goes through the same pass as the planted ones, so its
        // name and text must satisfy the filter and the UTF-8 check.
        const auto pass = run(f.manager.performCrashUpload(f.coordinator.baseUrl(), f.token()));
        QCOMPARE(pass.accepted, reports);
        QVERIFY(f.intake.crashes().front().value("report_body"_L1).toString().contains(
            QLatin1StringView(CrashHandler::signalName(signal))));
    }
};

} // namespace

MIRVO_TEST_MAIN(TelemetryTest)
#include "tst_telemetry.moc"
