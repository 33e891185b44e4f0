/*
 * Runs a local HTTP coordinator from the command line: it parses the options, opens the listener,
 * registers routes on it and stays in the Qt event loop. One coordinator object carries the whole
 * set-up. With --local-run a complete run is installed on it, otherwise the worker, account and
 * telemetry protocols go on one by one, and both ways use the same worker identity and local
 * account. The base URL is printed last, so whoever waits for that line finds the profile and
 * files ready. A bad port or folder exits with 2, a failed set-up step with 1.
 */
#include "AccountProtocol.h"
#include "LocalRun.h"
#include "LocalRunProfile.h"
#include "UpdateProtocol.h"
#include "TelemetryProtocol.h"
#include "TestCoordinator.h"
#include "WorkerProtocol.h"
#include "platform/Log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

// Serves until killed. The first line on stdout is the base URL, for whoever started it.
int main(int argc, char* argv[])
{
    // Installed before the application object, so messages logged while Qt starts already go
    // through it.
    mirvo::log::installMessageHandler();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mirvo-test-coordinator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A local coordinator on 127.0.0.1 for tests and local runs.\n"
        "\n"
        "Test endpoints, for trying a worker by hand (URL is the first line this prints):\n"
        "  curl -X POST 'URL/test/outage?service=files&outage=refuse'\n"
        "      takes one service down while the others answer: service worker, account or files (or\n"
        "      path=/a/path/* for the links below a path); outage refuse, hang, proxy404, store401, store403,\n"
        "      store404, portal, textPage, or none (answers again).\n"
        "  curl -X POST 'URL/test/legal-terms'\n"
        "      publishes new legal terms (a new Worker Agreement and Privacy Policy): Mirvo stops work at its\n"
        "      next refresh (within a minute) and asks its owner to accept them.\n"
        "\n"
        "The worker kill switch is Mirvo's own environment, read when it builds its worker: start Mirvo with\n"
        "FEATURE_FLAG_MAC_APP_WORKER_KILL_SWITCH=1 (FEATURE_FLAG_MAC_APP_WORKER_KILL_SWITCH=1 scripts/run)."));
    parser.addHelpOption();
    // The default 0 passes the range check below and leaves the choice of port to the system; the
    // printed base URL is how a caller learns which one it got.
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (default: any free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption filesOption(QStringLiteral("files"), QStringLiteral("Serve this folder under /files/."),
                                         QStringLiteral("dir"));
    const QCommandLineOption tokenOption(QStringLiteral("token"), QStringLiteral("Worker token the routes accept."),
                                         QStringLiteral("token"), QStringLiteral("test-worker-token"));
    const QCommandLineOption workerOption(QStringLiteral("worker-id"), QStringLiteral("Worker id the routes accept."),
                                          QStringLiteral("id"), QStringLiteral("test-worker"));
    const QCommandLineOption inviteOption(QStringLiteral("enrollment-token"),
                                          QStringLiteral("Enrolment token that registrations may use."),
                                          QStringLiteral("token"), QStringLiteral("local-invite"));
    const QCommandLineOption localRunOption(
        QStringLiteral("local-run"),
        QStringLiteral("Serve a local run: the test models in the catalogue, sample speech as endless work, an "
                       "account that earns."));
    // The options whose help says "With --local-run" are read only inside that branch. Without
    // --local-run they are accepted and have no effect.
    const QCommandLineOption catalogOption(QStringLiteral("catalog-out"),
                                           QStringLiteral("With --local-run: write the model catalogue to this file."),
                                           QStringLiteral("file"));
    const QCommandLineOption enrolOption(
        QStringLiteral("enrol-profile"),
        QStringLiteral("With --local-run: enrol this process's profile as the worker, rewriting its config.yaml and "
                       "keyring item (scripts/run gives it a profile of its own)."));
    const QCommandLineOption servicesOption(
        QStringLiteral("profile-services"),
        QStringLiteral("With --local-run: point this process's profile's update feed at this coordinator, so a "
                       "local run contacts no public host (--enrol-profile does this too)."));
    const QCommandLineOption ledgerOption(
        QStringLiteral("ledger"),
        QStringLiteral("With --local-run: keep the run's ledger in this file and continue the one it holds; this "
                       "process's id goes to FILE.pid, so the run that owns the ledger stops it when it ends."),
        QStringLiteral("file"));
    parser.addOption(ledgerOption);
    parser.addOption(portOption);
    parser.addOption(servicesOption);
    parser.addOption(localRunOption);
    parser.addOption(catalogOption);
    parser.addOption(enrolOption);
    parser.addOption(filesOption);
    parser.addOption(tokenOption);
    parser.addOption(workerOption);
    parser.addOption(inviteOption);
    // Ends the process itself on --help or an unknown option, so every option has to be added
    // before this call.
    parser.process(app);

    // toUInt() clears portOk for text such as "abc", "-1" or an empty value. The upper bound has
    // to be tested before the narrowing to quint16 below: 70000 would otherwise wrap to 4464 and
    // listen there without complaint.
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "invalid port: %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    if (parser.isSet(filesOption) && !QDir(parser.value(filesOption)).exists()) {
        std::fprintf(stderr, "no such folder: %s\n", qPrintable(parser.value(filesOption)));
        return 2;
    }

    // Lives on main's stack until app.exec() returns, which the route handlers below rely on,
    // since they capture it by reference.
    mirvo::test::TestCoordinator coordinator(mirvo::test::TestCoordinator::Options{quint16(port), nullptr});
    // The constructor has no result to return, so a port that is already taken shows up only here.
    if (!coordinator.isListening()) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(coordinator.errorString()));
        return 1;
    }
    // This one token and id go to the routes and to the enrolled profile or the account's worker.
    // Setting them separately would let the two sides drift apart, and the worker's requests would
    // no longer match what the routes accept.
    mirvo::test::WorkerProtocol::Options worker;
    worker.token = parser.value(tokenOption);
    worker.workerID = parser.value(workerOption);
    const QString localAccount = QString::fromLatin1(mirvo::test::LocalRun::accountID);
    if (parser.isSet(localRunOption)) {
        mirvo::test::LocalRun::Options options;
        // The MIRVO_ macros must expand to plain string literals, because QStringLiteral works at
        // compile time and takes nothing else.
        options.shippedCatalog = QStringLiteral(MIRVO_SHIPPED_MODEL_CATALOG);
        options.whisperModel = QStringLiteral(MIRVO_LOCAL_RUN_WHISPER_MODEL);
        options.parakeetModel = QStringLiteral(MIRVO_LOCAL_RUN_PARAKEET_MODEL);
        options.speechClip = QStringLiteral(MIRVO_LOCAL_RUN_SPEECH_CLIP);
        options.sampleSpeech = QStringLiteral(MIRVO_LOCAL_RUN_SAMPLE_SPEECH);
        options.worker = worker;
        options.appVersion = QStringLiteral(MIRVO_LOCAL_RUN_APP_VERSION);
        options.updateSigningKey = QStringLiteral(MIRVO_LOCAL_RUN_UPDATE_KEY);
        // Empty when --ledger is not given, which also skips the process id file below.
        options.ledgerFile = parser.value(ledgerOption);
        const auto run = mirvo::test::LocalRun::install(coordinator, options);
        if (!run) {
            std::fprintf(stderr, "cannot serve the local run: %s\n", qPrintable(run.error()));
            return 1;
        }
        // A coordinator restarted by hand on a run's ledger is stopped with that run (scripts/local-run).
        if (!options.ledgerFile.isEmpty()) {
            // With --ledger /tmp/run.ledger the id goes to /tmp/run.ledger.pid as one line, such
            // as "4242". Truncating matters when an earlier coordinator left a longer id there,
            // whose last digits would otherwise stay behind the new one.
            QFile pidFile(options.ledgerFile + QStringLiteral(".pid"));
            // The write is tried only if the open succeeded; errorString() below then describes
            // whichever of the two failed.
            if (!pidFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || pidFile.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n') < 0) {
                std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(pidFile.fileName()),
                             qPrintable(pidFile.errorString()));
                return 1;
            }
        }
        // Setup on the run's profile registers without an invitation and joins the account that earns.
        (*run)->account().allowPublicRegistration(localAccount);
        // A failure here ends the program before the URL is printed, so a caller never gets an
        // address without the catalogue it asked for.
        if (parser.isSet(catalogOption)) {
            if (auto written = (*run)->writeCatalog(parser.value(catalogOption)); !written) {
                std::fprintf(stderr, "cannot write the catalogue: %s\n", qPrintable(written.error()));
                return 1;
            }
        }
        // Takes the id and token that the run's routes were given above, so the profile can work
        // against this coordinator straight away. It needs the listener to be open, as baseUrl()
        // carries the actual port.
        if (parser.isSet(enrolOption)) {
            const auto enrolled = mirvo::test::enrolLocalProfile(coordinator.baseUrl(), worker.workerID, worker.token);
            if (!enrolled) {
                std::fprintf(stderr, "cannot enrol the profile: %s\n", qPrintable(enrolled.error()));
                return 1;
            }
        }
        // --enrol-profile implies this step, and giving both options still does it once. The
        // public key has to be the counterpart of the updateSigningKey handed to the run, or
        // signatures made with that key would not verify in the profile.
        if (parser.isSet(enrolOption) || parser.isSet(servicesOption)) {
            const auto feed = mirvo::test::pointLocalProfileAtUpdateFeed(
                coordinator.url(QString::fromLatin1(mirvo::test::UpdateProtocol::feedPath)),
                QStringLiteral(MIRVO_LOCAL_RUN_UPDATE_PUBLIC_KEY));
            if (!feed) {
                std::fprintf(stderr, "cannot point the profile at the update feed: %s\n", qPrintable(feed.error()));
                return 1;
            }
        }
    } else {
        // Without --local-run the same worker and account are put together by hand, and no profile
        // or catalogue is touched.
        mirvo::test::WorkerProtocol::install(coordinator, worker);
        // One local account: the worker above belongs to it.
        auto& account = mirvo::test::AccountProtocol::install(coordinator);
        account.addAccount(localAccount, QString::fromLatin1(mirvo::test::LocalRun::accountSessionToken));
        account.addWorker(worker.workerID, localAccount);
        // The telemetry intake with the application's default token, and an analytics capture service.
        mirvo::test::TelemetryProtocol::install(coordinator);
    }
    // Registrations with the enrolment token join the local account.
    mirvo::test::AccountProtocol::install(coordinator).addEnrollmentToken(parser.value(inviteOption), localAccount);
    // Works with and without --local-run. The folder was checked before the listener opened.
    if (parser.isSet(filesOption))
        coordinator.serveFolder(QStringLiteral("/files/"), parser.value(filesOption));
    // One service down while the others answer, for trying a worker by hand:
    //   curl -X POST 'URL/test/outage?service=files&outage=refuse'   (worker, account, files; refuse, hang, proxy404,
    //   store401, store403, store404, portal, textPage, none); with &path=/audio/* (or any route's path) only
    //   the requests below that path.
    coordinator.route("POST", QStringLiteral("/test/outage"), [&coordinator](const mirvo::test::RecordedRequest& request) {
        using mirvo::test::TestCoordinator;
        // A path takes precedence over a service: with both given, only the path is affected and
        // the service is ignored, even if its name is unknown.
        const QString path = request.queryItem(QStringLiteral("path"));
        const auto service = TestCoordinator::serviceNamed(request.queryItem(QStringLiteral("service")));
        const auto outage = TestCoordinator::outageNamed(request.queryItem(QStringLiteral("outage")));
        // An outage name is required in either case, and a service name only when there is no
        // path. The 400 is returned before anything changes, so a mistyped request leaves earlier
        // outages as they were.
        if ((!service && path.isEmpty()) || !outage)
            return mirvo::test::Response::text("service=worker|account|files (or path=/a/path) and "
                                               "outage=refuse|hang|proxy404|store401|store403|store404|portal|textPage|none\n",
                                               400);
        const QString what = path.isEmpty() ? request.queryItem(QStringLiteral("service")) : path;
        // With an empty path the check above has already turned away an unknown service, so
        // service holds a value here; outage holds one in both branches.
        if (path.isEmpty())
            coordinator.setOutage(*service, *outage);
        else
            coordinator.setOutage(path, *outage);
        // Goes to stderr because stdout is kept for the base URL. A request with
        // service=files&outage=refuse logs "files refuse", and outage=none logs "files answers
        // again".
        std::fprintf(stderr, "test coordinator: %s %s\n", qPrintable(what),
                     *outage == TestCoordinator::Outage::none ? "answers again" : qPrintable(request.queryItem(QStringLiteral("outage"))));
        return mirvo::test::Response::text("ok\n");
    });

    // New legal terms, which every worker must accept again.
    coordinator.route("POST", QStringLiteral("/test/legal-terms"), [&coordinator](const mirvo::test::RecordedRequest&) {
        // Counts on install() handing back the account protocol already on this coordinator, with
        // its accounts, as the enrolment token call above does too.
        const QString version = mirvo::test::AccountProtocol::install(coordinator).publishNewLegalVersions();
        std::fprintf(stderr, "test coordinator: new legal terms %s published\n", qPrintable(version));
        return mirvo::test::Response::text(QStringLiteral("new legal terms %1\n").arg(version).toUtf8());
    });

    // Printed only after all routes are registered, so a caller may send requests as soon as it
    // has read the line.
    std::printf("%s\n", coordinator.baseUrl().toEncoded().constData());
    // Stdout is fully buffered when it is a pipe, and exec() does not return while serving.
    // Without the flush, a script reading the URL would wait forever.
    std::fflush(stdout);
    return app.exec();
}
