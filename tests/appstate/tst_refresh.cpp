// The coordinator refresh against the test coordinator, with gnome-keyring on a private bus for the
// account session: each pass's requests in order, the loop's 60 s after a pass ended, a pending
// acceptance, 401, 503 after retries, the partial error, the load-state table, the 15 s guard, the demo
// mode, an acceptance while a pass waits, and the review-mode entitlement the pass caches.

#include "CoordinatorFixture.h"
#include "KeyringDaemon.h"
#include "LogCapture.h"
#include "TestCoordinator.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "WorkerCredentials.h"
#include "account/LegalModel.h"
#include "config/KeychainStore.h"
#include "presentation/EarningsModel.h"
#include "sensing/SilentWorkerNudge.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;
using test::Live;
using test::passPaths;

namespace MIRVO_TEST_UNIT {

using P = test::AccountProtocol;
using Case = AppModel::LoadState::Case;

// The tests read the cached entitlement under these literal keys, so a key renamed in the model
// makes the checks fail instead of following the rename.
const QString entitledAccount = u"mirvo.uiReview.entitlement.accountId"_s;
const QString entitledFlag = u"mirvo.uiReview.entitlement.entitled"_s;
const QString entitledAt = u"mirvo.uiReview.entitlement.fetchedAt"_s;

// Tests share the keyring, which runs from initTestCase() to cleanupTestCase(). The environment is
// rebuilt for each test, as is the Live fixture or the bare model a test declares in its own body.
class RefreshTest : public QObject {
    Q_OBJECT

    // The keyring keeps its files in a home of its own, apart from every test's home and other suites'.
    std::unique_ptr<test::KeyringHome> m_home;
    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here ends the run before any test: Qt Test skips the test functions when
        // initTestCase() fails, so no test meets a missing keyring.
        m_home = std::make_unique<test::KeyringHome>();
        QVERIFY2(m_home->keyring.isRunning(), qPrintable(m_home->keyring.error()));
    }
    void cleanupTestCase() { m_home.reset(); }
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        // The keyring outlives the tests, so items written by one, such as the "acct-old" account
        // id in theEntitlementCache(), would otherwise still be there for the next.
        QVERIFY(KeychainStore::deleteAll());
    }
    void cleanup() { m_env.reset(); }

    void theLoopRunsAPassThenWaitsAMinute()
    {
        Live live(DataMode::real, true);
        QVERIFY(live.ready);
        // The first pass's summary fails once: its retry holds the pass 2 s on the clock.
        live.coordinator.script(P::earningsSummaryPath, test::Script::status(503));
        // Read before any advance, so the expected times below can be worked out from it: the pass
        // ends at started + 2 s and the next one begins at started + 62 s.
        const QDateTime started = live.s.clock.now();
        QVERIFY(live.coordinator.waitForRequests(P::earningsSummaryPath, 1));
        // The request reaches the coordinator before the model has read the 503 and gone to sleep.
        // Advancing the clock before that sleep is registered would let it start late, and the
        // pass would then wait for time that no longer comes.
        QTRY_COMPARE(live.s.clock.nextWake(), Milliseconds(2000));
        live.s.clock.advance(2s);
        QVERIFY(live.coordinator.waitForRequests(P::accountMePath, 1));
        QTRY_COMPARE(live.s.clock.nextWake(), Milliseconds(60000));
        // The list is the same as for the second pass, which has no retry. The entitlement request
        // closes the pass, after the ones in passPaths.
        QCOMPARE(live.paths(), passPaths + QStringList{P::accountMePath});
        QVERIFY(live.model->lastRefreshError() == std::nullopt);
        // The time recorded is that of the pass's end, not its start: the 2 s spent waiting for
        // the retry are in it. The entitlement's fetch time is the same moment, stored in whole
        // seconds since the epoch.
        QCOMPARE(live.model->lastRefreshAt(), std::optional(started.addSecs(2)));
        QCOMPARE(live.s.defaults->doubleValue(entitledAt), double(started.addSecs(2).toSecsSinceEpoch()));

        // The next pass starts a minute after this one ended, not on a grid from its start.
        const std::size_t first = live.coordinator.requests().size();
        // One millisecond short of the minute. A grid from the start would have fired at started +
        // 60 s, which is 58 s into this wait, so the unchanged count rules it out.
        live.s.clock.advance(59999ms);
        // An absent request cannot be waited for, so the event loop gets 50 ms of real time in
        // which a wrong one could arrive.
        QTest::qWait(50);
        QCOMPARE(live.coordinator.requests().size(), first);
        live.s.clock.advance(1ms);
        QVERIFY(live.coordinator.waitForRequests(P::accountMePath, 2));
        QCOMPARE(live.paths(first), passPaths + QStringList{P::accountMePath});

        // Signing out ends the loop while it waits.
        QTRY_COMPARE(live.s.clock.nextWake(), Milliseconds(60000));
        test::drive(live.model->signOut(), live.s.clock);
        QVERIFY(!live.model->isRefreshLoopRunning());
        // Two minutes would be time for another pass if the loop still ran, so a count still at 2
        // shows that it ended.
        live.s.clock.advance(120s);
        QTest::qWait(50);
        QCOMPARE(live.coordinator.count(P::accountMePath), 2);
    }

    // Each service is judged on its own. The account API gone alone: work goes on (earning, not
    // offline), the figures say they are stale, and the log names the account API once each way. The
    // worker side unanswered for the reachability window: offline, and an answer of the account API does
    // not end it.
    void eachServiceIsJudgedOnItsOwn()
    {
        Live live;
        QVERIFY(live.ready);
        test::FedBridge fed(&live.s.gate, &live.s.clock);
        live.model->attachWorkerBridge(&fed.bridge);
        // A snapshot that names a job counts as work in hand and reads as earning; running()
        // without an argument gives a running worker with no job, which reads as looking for work.
        fed.set(test::FedBridge::running(u"job-1"_s));
        live.refresh();
        live.model->refreshStatus(true);
        QCOMPARE(live.model->statusStage(), PopoverStage::earning);

        // Capture begins after the good refresh, so the four lines expected at the end belong to
        // the outages and recoveries below.
        test::LogCapture log;
        live.coordinator.setOutage(test::TestCoordinator::Service::account, test::TestCoordinator::Outage::refuse);
        // The window is taken from the reachability class's own constant, in seconds, and turned
        // into the milliseconds the clock takes.
        const auto window = std::chrono::milliseconds(qint64(workerapi::CoordinatorReachability::offlineAfterSeconds * 1000));
        // Two failing passes with the window between them: the first begins the outage and the
        // second, once the window has passed, confirms it.
        live.refresh();
        live.s.clock.advance(window);
        live.refresh();
        QVERIFY(live.model->lastRefreshError());
        QVERIFY(live.s.accountReachability->isOutageConfirmed());
        live.model->refreshStatus(true);
        QCOMPARE(live.model->statusStage(), PopoverStage::earning);
        QCOMPARE(live.model->earningsLoadState().state(), appstate::AppModel::LoadState::Case::stale);

        // The worker's client finds its side unreachable for the window.
        const QUrl workerSide = live.coordinator.baseUrl();
        // The test speaks for the worker's client here. As with the account API, the outage needs
        // a second failure after the window, unlike the audio host in the next test, where two
        // failures at the same moment are enough.
        live.s.reachability->noteUnreachable(workerSide, u"refused"_s);
        live.s.clock.advance(window);
        live.s.reachability->noteUnreachable(workerSide, u"refused"_s);
        live.model->refreshStatus(true);
        QCOMPARE(live.model->statusStage(), PopoverStage::offline);
        QCOMPARE(live.model->status(), WorkerStatus::offline);
        QCOMPARE(live.model->statusLabel(), u"Offline"_s);
        QCOMPARE(live.model->statusSub(), u"Check the worker and network connection"_s);

        // The refresh succeeds again and clears its error, yet the stage stays offline, because
        // the worker side has its own reachability record and that has heard no answer. The
        // noteAnswer() below is what ends it.
        live.coordinator.setOutage(test::TestCoordinator::Service::account, test::TestCoordinator::Outage::none);
        live.refresh();
        QVERIFY(!live.model->lastRefreshError());
        live.model->refreshStatus(true);
        QCOMPARE(live.model->statusStage(), PopoverStage::offline);
        live.s.reachability->noteAnswer(workerSide);
        live.model->refreshStatus(true);
        QCOMPARE(live.model->statusStage(), PopoverStage::earning);

        const QStringList said = log.said();
        // Four lines for four changes, in the order they happened. The second failure of each
        // service adds no line, so a long outage does not fill the log. The comparisons stop
        // before the port number.
        QCOMPARE(said.size(), 4);
        QVERIFY2(said[0].startsWith(u"warning cannot reach the coordinator's account API at 127.0.0.1:"_s), qPrintable(said[0]));
        QVERIFY2(said[1].startsWith(u"warning cannot reach the coordinator's worker API at 127.0.0.1:"_s), qPrintable(said[1]));
        QVERIFY2(said[2].startsWith(u"info reached the coordinator's account API at 127.0.0.1:"_s), qPrintable(said[2]));
        QVERIFY2(said[3].startsWith(u"info reached the coordinator's worker API at 127.0.0.1:"_s), qPrintable(said[3]));
    }

    // Earning only while a shard runs or settles here: the coordinator's "busy" outlives the work it saw.
    // While the audio host cannot be reached the worker waits, and the status says on what.
    void earningAndTheAudioHost()
    {
        Live live;
        QVERIFY(live.ready);
        // The coordinator says busy while the local snapshot below holds no job. The reported
        // status is kept as it came, but the stage follows the local snapshot and shows looking
        // for work.
        QJsonObject dashboard = P::defaultDashboard();
        dashboard[u"worker_state"_s] = QJsonObject{{u"status"_s, u"busy"_s}};
        live.account.setDashboard(dashboard);
        test::FedBridge fed(&live.s.gate, &live.s.clock);
        live.model->attachWorkerBridge(&fed.bridge);
        fed.set(test::FedBridge::running());
        live.refresh();
        QCOMPARE(live.model->coordinatorWorkerStatus(), std::optional(u"busy"_s));
        live.model->refreshStatus(true);
        QCOMPARE(live.model->statusStage(), PopoverStage::lookingForWork);

        const QUrl audio(u"http://127.0.0.1:9/audio/a.wav"_s);
        live.s.audioHostReachability->noteUnreachable(audio, u"refused"_s);
        live.model->refreshStatus(true);
        QCOMPARE(live.model->statusStage(), PopoverStage::lookingForWork); // one failure is no outage
        // The second failure comes without any advance of the clock: for the audio host the count
        // decides, not a time window. The line under the status takes host and port from the URL
        // that failed.
        live.s.audioHostReachability->noteUnreachable(audio, u"refused"_s);
        live.model->refreshStatus(true);
        QCOMPARE(live.model->statusStage(), PopoverStage::betweenJobs);
        QCOMPARE(live.model->statusSub(), u"Waiting on the audio host at 127.0.0.1:9"_s);
        // A job in hand outranks the audio host's outage, so the stage goes to earning although no
        // answer from the host has been noted.
        fed.set(test::FedBridge::running(u"job-1"_s));
        live.model->refreshStatus(true);
        QCOMPARE(live.model->statusStage(), PopoverStage::earning);
        fed.set(test::FedBridge::running());
        live.s.audioHostReachability->noteAnswer(audio);
        live.s.clock.advance(std::chrono::seconds(60));
        live.model->refreshStatus(true);
        QCOMPARE(live.model->statusStage(), PopoverStage::lookingForWork);
    }

    // A shard whose audio has not arrived earns nothing: the status says the audio is coming, and once
    // its host is known not to answer, that the worker waits on it. A shard from another host, or one
    // with its audio, shows what it is.
    void aShardWithoutItsAudioIsNotEarning()
    {
        Live live;
        QVERIFY(live.ready);
        test::FedBridge fed(&live.s.gate, &live.s.clock);
        live.model->attachWorkerBridge(&fed.bridge);
        const QUrl audio(u"http://127.0.0.1:9/audio/a.wav"_s);
        worker::WorkerActiveShard fetching;
        fetching.id = u"job-1:shard-1"_s;
        fetching.jobID = u"job-1"_s;
        fetching.shardID = u"shard-1"_s;
        fetching.elapsedSeconds = 40;
        fetching.isWaiting = true;
        // Host and port must match those of the audio URL above, because that is how a failure
        // noted for the URL is tied to this shard.
        fetching.audioHost = u"127.0.0.1:9"_s;
        // The snapshot names a job, which by itself would read as earning, as in the tests above.
        // The waiting shard added below is what holds the stage at between jobs.
        worker::WorkerControllerSnapshot snapshot = test::FedBridge::running(u"job-1"_s);
        snapshot.activeShards = {fetching};
        snapshot.inFlightShardCount = 1;
        fed.set(snapshot);
        // Recomputes the status before reading it, so the snapshot or reachability note just given
        // is in what gets compared. Stage, label and sub line must all agree, since several steps
        // differ in the sub line alone.
        const auto shows = [&](PopoverStage stage, const QString& label, const QString& sub) {
            live.model->refreshStatus(true);
            return live.model->statusStage() == stage && live.model->statusLabel() == label
                && live.model->statusSub() == sub;
        };
        QVERIFY(shows(PopoverStage::betweenJobs, u"Between jobs"_s, u"Downloading audio"_s));
        QCOMPARE(live.model->status(), WorkerStatus::idle);
        QCOMPARE(live.model->liveShardStatusSubtitle(), std::nullopt);
        QVERIFY(!live.model->isLiveShardTranscribing());

        // Its host fails once (no outage yet), then again: the shard waits on it.
        live.s.audioHostReachability->noteUnreachable(audio, u"timed out"_s);
        QVERIFY(shows(PopoverStage::betweenJobs, u"Between jobs"_s, u"Downloading audio"_s));
        live.s.audioHostReachability->noteUnreachable(audio, u"timed out"_s);
        QVERIFY(shows(PopoverStage::betweenJobs, u"Between jobs"_s, u"Waiting on the audio host at 127.0.0.1:9"_s));

        // Another shard's audio comes from a host that answers: audio is still coming.
        worker::WorkerActiveShard elsewhere = fetching;
        elsewhere.id = u"job-2:shard-2"_s;
        elsewhere.jobID = u"job-2"_s;
        elsewhere.audioHost = u"127.0.0.1:10"_s;
        // The first shard's host is still out, but one shard whose host is not in an outage is
        // enough to bring the downloading text back.
        snapshot.activeShards = {fetching, elsewhere};
        snapshot.inFlightShardCount = 2;
        fed.set(snapshot);
        QVERIFY(shows(PopoverStage::betweenJobs, u"Between jobs"_s, u"Downloading audio"_s));

        // Its audio arrives: that one is transcribed, and the worker earns.
        snapshot.activeShards[1].isAudioReady = true;
        snapshot.activeShards[1].isWaiting = false;
        fed.set(snapshot);
        QVERIFY(shows(PopoverStage::earning, u"Earning"_s, u"Processing paid work"_s));
        QCOMPARE(live.model->liveShardStatusSubtitle(), std::optional(u"Transcribing 40s"_s));
    }

    // The pass asks for the latest version, then for the legal acceptance, and ends there when one
    // is pending. It still counts as a completed refresh: the time is recorded, no error is set
    // and the version from the first request is kept, while the worker is told to stop.
    void aPendingAcceptanceStopsBeforeTheDashboard()
    {
        Live live;
        QVERIFY(live.ready);
        live.account.setLegalVersions(u"2026-05-01"_s, u"2026-05-01"_s);
        live.refresh();
        QCOMPARE(live.paths(), (QStringList{P::latestVersionPath, P::legalAcceptancePath}));
        QCOMPARE(live.model->lastRefreshAt(), std::optional(live.s.clock.now()));
        QVERIFY(!live.model->lastRefreshError());
        QCOMPARE(live.stops, QList{worker::WorkerStopReason::legalAcceptance});
        QCOMPARE(live.model->latestAppVersion()->version, u"1.4.3"_s);
    }

    // Guards against a stale answer undoing the owner's acceptance. One pass has already stopped
    // the worker; a second is in flight with the old verdict when the acceptance goes through, and
    // that verdict must neither ask for acceptance again nor stop the worker again.
    void anAcceptanceWhileAPassWaits()
    {
        Live live;
        QVERIFY(live.ready);
        live.account.setLegalVersions(u"2026-05-01"_s, u"2026-05-01"_s);
        live.refresh();
        QVERIFY(live.model->legalModel().requiresAcceptance());
        // A pass asks; the coordinator's answer (acceptance still required) is slow to come back.
        live.coordinator.script(P::legalAcceptancePath, test::Script::delayed(300ms), 1, "GET");
        // The task is kept and not driven to its end, so the pass stays in flight while the
        // acceptance runs.
        auto pass = live.model->refreshFromAPI();
        // The count is 2 because the refresh above made the first GET. Waiting until the request
        // has arrived makes sure the old question was asked before the acceptance.
        QVERIFY(live.coordinator.waitForRequests(P::legalAcceptancePath, 2, 5000ms, "GET"));
        // The owner accepts meanwhile: the worker is asked for.
        test::drive(live.model->acceptCurrentLegalVersions(), live.s.clock);
        QCOMPARE(live.starts, 1);
        QVERIFY(!live.model->legalModel().requiresAcceptance());
        // The old verdict arrives last and is dropped with its pass: no second stop.
        test::drive(std::move(pass), live.s.clock);
        QVERIFY(!live.model->legalModel().requiresAcceptance());
        QCOMPARE(live.stops, QList{worker::WorkerStopReason::legalAcceptance});
        QCOMPARE(live.starts, 1);
    }

    void unauthorizedDashboard()
    {
        Live live;
        QVERIFY(live.ready);
        live.refresh();
        // Kept for comparison: the clock then moves 30 s, so a failed pass that wrongly recorded
        // its time would show a different value.
        const auto at = live.model->lastRefreshAt();
        live.s.clock.advance(30s);
        // A single 401 is enough for the sign-in problem, so this status is not retried. A second
        // attempt would have got the normal dashboard and hidden it.
        live.coordinator.script(P::dashboardPath, test::Script::status(401));
        test::LogCapture log("AppModel");
        live.refresh();
        QCOMPARE(log.count(u"error 401 from coordinator"_s), 1);
        QCOMPARE(live.model->statusStage(), PopoverStage::authProblem);
        QVERIFY(live.model->authenticationProblemActive());
        QCOMPARE(live.model->lastRefreshAt(), at);
        QCOMPARE(live.stops.last(), worker::WorkerStopReason::authProblem);
    }

    void serverErrorsKeepTheLastGoodValues()
    {
        Live live;
        QVERIFY(live.ready);
        // Never refreshed: both cards show the error.
        live.coordinator.script(P::dashboardPath, test::Script::status(503), 3);
        test::LogCapture log("AppModel");
        live.refresh();
        QCOMPARE(log.count(u"error 5xx (503) after CoordinatorAPI retries"_s), 1);
        QCOMPARE(log.count(u"error API refresh failed after retries"_s), 1);
        QCOMPARE(live.model->earningsLoadState().state(), Case::error);
        QCOMPARE(live.model->balanceLoadState().state(), Case::error);

        live.refresh();
        // This time returns twice below: it must survive the failing pass unchanged, and it is the
        // moment from which the balance card says its figures are stale.
        const QDateTime good = *live.model->lastRefreshAt();
        QCOMPARE(live.earnings().availableBalance(), std::optional(18.5));
        QCOMPARE(live.model->balanceLoadState().state(), Case::loaded);
        QCOMPARE(live.model->upcomingDisbursements()->thisFriday.amountCents, 412);
        QCOMPARE(live.model->coordinatorWorkerStatus(), std::optional(u"idle"_s));
        QCOMPARE(live.earnings().lifetimeEarnings(), std::optional(140.25));
        // The moment the worker was last seen comes from the dashboard's last poll time and is
        // stored as seconds since the epoch, here 1767614370.
        QCOMPARE(live.s.defaults->doubleValue(QString(SilentWorkerNudge::lastSeenAtKey)),
                 double(QDateTime(QDate(2026, 1, 5), QTime(11, 59, 30), QTimeZone::UTC).toSecsSinceEpoch()));

        live.coordinator.script(P::dashboardPath, test::Script::status(503), 3);
        QJsonObject changed = P::defaultDashboard();
        // Zeros now stand behind the three failures. If the failed pass cleared its figures or
        // took new ones, the balance would read 0, so 18.5 shows that the earlier value was kept.
        changed[u"earnings_usd"_s] = QJsonObject{{u"held"_s, 0}, {u"available"_s, 0}, {u"total"_s, 0}};
        live.account.setDashboard(changed);
        live.refresh();
        QCOMPARE(live.earnings().availableBalance(), std::optional(18.5));
        QCOMPARE(live.model->lastRefreshAt(), std::optional(good));
        QCOMPARE(live.model->lastRefreshError()->as<account::CoordinatorAPIError>()->statusCode(), 503);
        const auto balance = live.model->balanceLoadState();
        QCOMPARE(balance.state(), Case::stale);
        QCOMPARE(balance.staleSince(), std::optional(good));
    }

    // The services summary and the estimate may fail without leaving an error. Failures of the
    // summary, top jobs and hours by hour are recorded, and where two fail one of them is chosen.
    void supplementalFailures_data()
    {
        QTest::addColumn<QStringList>("failing");  // paths answering 404
        QTest::addColumn<QString>("recorded");     // whose error stands; empty: none
        QTest::newRow("services only") << QStringList{P::servicesSummaryPath} << QString();
        QTest::newRow("estimate only") << QStringList{P::earningsEstimatePath} << QString();
        QTest::newRow("top jobs") << QStringList{P::topJobsPath} << QString(P::topJobsPath);
        // Top jobs is listed first here, yet the summary's error is the one expected, so the order
        // of this list does not decide which error stands.
        QTest::newRow("summary before top jobs") << QStringList{P::topJobsPath, P::earningsSummaryPath}
                                                 << QString(P::earningsSummaryPath);
        QTest::newRow("month hours") << QStringList{P::earningsByHourPath} << QString(P::earningsByHourPath);
    }

    void supplementalFailures()
    {
        QFETCH(QStringList, failing);
        QFETCH(QString, recorded);
        Live live;
        QVERIFY(live.ready);
        // The body's error detail is the path itself, so detail() tells further down which
        // endpoint's error was recorded. One 404 suffices for each path: a retry would have got
        // the normal answer.
        for (const QString& path : failing)
            live.coordinator.script(path, test::Script::respond(P::flatError(404, path)));
        test::LogCapture log("AppModel");
        live.refresh();
        // The refresh time is set in every row, because the dashboard itself arrived and a
        // supplemental failure does not undo that.
        QVERIFY(live.model->lastRefreshAt());
        if (recorded.isEmpty()) {
            QVERIFY(!live.model->lastRefreshError());
            QCOMPARE(log.count(u"debug API refresh succeeded"_s), 1);
        } else {
            const auto* error = live.model->lastRefreshError()->as<account::CoordinatorAPIError>();
            QVERIFY(error);
            QCOMPARE(error->detail(), std::optional(recorded));
            QCOMPARE(log.count(u"error API refresh completed with supplemental endpoint failures"_s), 1);
            // Data arrived, so the cards show it as stale rather than an error.
            QCOMPARE(live.model->balanceLoadState().state(), Case::stale);
        }
    }

    void loadStates_data()
    {
        QTest::addColumn<int>("ageMs");   // -1: never refreshed
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("data");
        QTest::addColumn<int>("state");
        QTest::newRow("never, failed") << -1 << true << true << int(Case::error);
        QTest::newRow("never") << -1 << false << true << int(Case::loading);
        QTest::newRow("fresh") << 0 << false << true << int(Case::loaded);
        // The limit of five minutes is inclusive: 300000 ms is still loaded and one millisecond
        // more is stale.
        QTest::newRow("300 s") << 300000 << false << true << int(Case::loaded);
        QTest::newRow("300.001 s") << 300001 << false << true << int(Case::stale);
        // Age is judged before failure: past the limit the state is stale, even with an error and
        // nothing to show. The last row has the same flags at 10 s and gives an error.
        QTest::newRow("300.001 s, failed, no data") << 300001 << true << false << int(Case::stale);
        QTest::newRow("fresh, nothing earned") << 0 << false << false << int(Case::empty);
        QTest::newRow("failed, data") << 10000 << true << true << int(Case::stale);
        QTest::newRow("failed, no data") << 10000 << true << false << int(Case::error);
    }

    // No refresh is driven here. Time, error and figures are set by hand, and both cards must give
    // the same state for the same inputs.
    void loadStates()
    {
        QFETCH(int, ageMs);
        QFETCH(bool, failed);
        QFETCH(bool, data);
        QFETCH(int, state);
        test::ModelSurroundings s;
        auto options = s.options();
        options.coordinatorAPIFactory = [] {
            return std::optional(account::CoordinatorAPI(QUrl(u"https://127.0.0.1:9"_s), u"t"_s, u"wk"_s));
        };
        AppModel model(s.gate, s.sampler, std::move(options));
        const QDateTime now = s.clock.now();
        if (ageMs >= 0)
            model.setLastRefreshAt(now.addMSecs(-ageMs));
        if (failed)
            model.setLastRefreshError(AnyError(AppModel::PartialDashboardRefreshError{}));
        if (data) {
            model.earningsModel().setTodayEarnings(0.5);
            model.earningsModel().setHeldBalance(1);
        }
        QCOMPARE(int(model.earningsLoadState().state()), state);
        QCOMPARE(int(model.balanceLoadState().state()), state);
        // Staleness depends on age alone: no refresh at all counts as stale, and an error or
        // missing figures do not matter.
        QCOMPARE(model.isDataStale(), ageMs < 0 || ageMs > 300000);
        if (state == int(Case::stale))
            QCOMPARE(model.balanceLoadState().staleSince(), model.lastRefreshAt());
        if (state == int(Case::error))
            QCOMPARE(model.balanceLoadState().failure()->description(),
                     u"Some dashboard data couldn\u2019t be loaded \u2014 showing last-known values."_s);
        // Not enrolled: loading whatever is held.
        model.setPhase(AppPhase::notEnrolled);
        QCOMPARE(model.balanceLoadState().state(), Case::loading);
    }

    void theStalenessGuard()
    {
        Live live;
        QVERIFY(live.ready);
        test::drive(live.model->refreshFromAPIIfStale(15), live.s.clock);
        QCOMPARE(live.coordinator.count(P::dashboardPath), 1);
        // 14.9 s after the first refresh is inside the 15 s guard. The 100 ms added below reach
        // exactly 15.0 s, which already lets the next request through.
        live.s.clock.advance(14900ms);
        test::drive(live.model->refreshFromAPIIfStale(15), live.s.clock);
        QCOMPARE(live.coordinator.count(P::dashboardPath), 1);
        live.s.clock.advance(100ms);
        test::drive(live.model->refreshFromAPIIfStale(15), live.s.clock);
        QCOMPARE(live.coordinator.count(P::dashboardPath), 2);
    }

    void theTickTellsWhenDataTurnsStale()
    {
        test::ModelSurroundings s;
        AppModel model(s.gate, s.sampler, s.options(DataMode::real, true));
        model.setLastRefreshAt(s.clock.now());
        QVERIFY(!model.isDataStale());
        // The spy is created after the refresh time is set, so it counts only what the passing of
        // time brings about.
        QSignalSpy told(&model, &AppModel::loadStatesChanged);
        s.clock.advance(300s);
        QTest::qWait(20);
        QCOMPARE(told.count(), 0);
        // At 300 s the data is still fresh; at 302 s it has crossed the limit and the signal is
        // sent. The 10 s after that bring no second signal, since it marks the change and not
        // every tick.
        s.clock.advance(2s);
        QTRY_COMPARE(told.count(), 1);
        s.clock.advance(10s);
        QTest::qWait(20);
        QCOMPARE(told.count(), 1);
    }

    void theDemoNeverAsks()
    {
        Live live(DataMode::dummy);
        QVERIFY(live.ready);
        live.refresh();
        test::drive(live.model->refreshFromAPIIfStale(15), live.s.clock);
        test::drive(live.model->refreshUIReviewEntitlement({}, live.s.clock.now()), live.s.clock);
        // The range change is the last of four actions tried here, after the plain refresh, the
        // guarded refresh and the entitlement fetch. None may reach the coordinator.
        live.model->setEarningsRange(presentation::EarningsRange::week);
        QCOMPARE(live.coordinator.requests().size(), 0u);
        QCOMPARE(live.s.demo.loads, 1);
        QCOMPARE(live.model->earningsLoadState().state(), Case::loaded);
        // Without a refresh time the real mode counts as stale, as the loadStates() rows show. The
        // demo counts as fresh.
        QVERIFY(!live.model->isDataStale());
    }

    void lastPollTimes_data()
    {
        QTest::addColumn<QString>("lastPoll");
        QTest::addColumn<double>("stored");  // -1: nothing
        // Midnight UTC of that day is 1767571200, and 11 hours add 39600, which gives 1767610800.
        // The next row keeps its half second.
        QTest::newRow("internet date-time") << u"2026-01-05T11:00:00Z"_s << 1767610800.0;
        QTest::newRow("fractional") << u"2026-01-05T11:00:00.500+00:00"_s << 1767610800.5;
        QTest::newRow("empty") << QString() << -1.0;
        // A time without a zone is refused rather than read as local time, so nothing is stored
        // for it.
        QTest::newRow("zoneless") << u"2026-01-05T11:00:00"_s << -1.0;
    }

    void lastPollTimes()
    {
        QFETCH(QString, lastPoll);
        QFETCH(double, stored);
        Live live;
        QVERIFY(live.ready);
        QJsonObject dashboard = P::defaultDashboard();
        dashboard[u"worker_state"_s] = QJsonObject{{u"status"_s, u"busy"_s}, {u"last_poll_at"_s, lastPoll}};
        live.account.setDashboard(dashboard);
        // The nudge is recomputed either way: a fresh nudge shows once nothing was seen for three days.
        live.refresh();
        const QString key(SilentWorkerNudge::lastSeenAtKey);
        // number() tells a missing key from a stored 0, so the refused rows really check that
        // nothing was written. The busy status below still comes through, so a bad time does not
        // discard the rest of the worker state.
        QCOMPARE(live.s.defaults->number(key), stored < 0 ? std::nullopt : std::optional(stored));
        QCOMPARE(live.model->coordinatorWorkerStatus(), std::optional(u"busy"_s));
    }

    void theEntitlementCache()
    {
        Live live;
        QVERIFY(live.ready);
        // The fixture hands out its accounts as const. The cast lets the test change this one in
        // place between fetches, first its entitlement and later its session token.
        auto& acct = *const_cast<P::Account*>(live.account.account(u"acct-1"_s));
        acct.uiReviewEntitled = true;
        // Five seconds ahead of the clock, so the stored fetch time shows whether the argument or
        // the clock was used.
        const QDateTime now = live.s.clock.now().addSecs(5);
        auto fetch = [&] { test::drive(live.model->refreshUIReviewEntitlement({}, now), live.s.clock); };
        fetch();
        QCOMPARE(live.s.defaults->string(entitledAccount), std::optional(u"acct-1"_s));
        QCOMPARE(live.s.defaults->boolValue(entitledFlag), true);
        QCOMPARE(live.s.defaults->doubleValue(entitledAt), double(now.toSecsSinceEpoch()));
        QCOMPARE(live.coordinator.lastRequest(P::accountMePath)->header("Authorization"), "Bearer session-1");

        // A failure of the coordinator's keeps the cache.
        live.coordinator.script(P::accountMePath, test::Script::status(503));
        test::LogCapture log("AppModel");
        fetch();
        QCOMPARE(log.count(u"info UI review entitlement fetch failed; using cache if valid"_s), 1);
        QVERIFY(live.s.defaults->contains(entitledFlag));

        // The keyring names another account: the cache is rewritten for the coordinator's.
        QVERIFY(KeychainStore::write(QString(KeychainStore::appService), QString(KeychainStore::accountIDAccount),
                                     u"acct-old"_s));
        // The flag changes from true to false, so the rewrite can be seen in the value as well as
        // in the account id.
        acct.uiReviewEntitled = false;
        fetch();
        QCOMPARE(live.s.defaults->string(entitledAccount), std::optional(u"acct-1"_s));
        QCOMPARE(live.s.defaults->boolValue(entitledFlag), false);

        // A rejected session clears it.
        acct.sessionToken = u"rotated"_s;
        fetch();
        for (const QString& key : AppModel::reviewEntitlementKeys())
            QVERIFY(!live.s.defaults->contains(key));

        // Without the session item nothing is asked.
        const int asked = live.coordinator.count(P::accountMePath);
        QVERIFY(KeychainStore::remove(QString(KeychainStore::accountSessionTokenAccount)));
        fetch();
        QCOMPARE(live.coordinator.count(P::accountMePath), asked);
    }
};

} // namespace

// Q_OBJECT in a .cpp file needs the .moc include below, placed after the class it describes.
MIRVO_TEST_MAIN(RefreshTest)
#include "tst_refresh.moc"
