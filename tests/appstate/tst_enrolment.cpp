// Enrolment as the launch gate and the state model see it, on gnome-keyring on a private bus; the legal
// and credential verdicts of the test coordinator; sign-out and the reset to a first launch.

#include "AccountProtocol.h"
#include "AppStateTestSupport.h"
#include "KeyringDaemon.h"
#include "LogCapture.h"
#include "TestCoordinator.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "WorkerCredentials.h"
#include "account/LegalModel.h"
#include "config/KeychainStore.h"
#include "config/OnboardingLaunchGate.h"
#include "config/WorkerConfigFile.h"
#include "sensing/HeavyAppDetector.h"
#include "sensing/PauseControlModel.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::appstate;
using namespace Qt::StringLiterals;
using worker::WorkerStopReason;

namespace MIRVO_TEST_UNIT {

using Kind = OnboardingLaunchGate::LaunchState::Kind;

// The address serves as a key: the config and the token's keyring entry must carry the same string
// to be matched. Tests that exchange requests use the coordinator's own base URL instead.
const QString coordinatorURL = u"https://coord.example"_s;

// Counts what an AppModel asks of its host. The two lists fill at different moments: a stop reason
// is noted when the stop is requested, and its config check one second of manual time later, so an
// unfinished stop leaves configPresentAtStop one shorter than stops.
struct Recorded {
    int starts = 0;
    int dashboards = 0;
    int signedOut = 0;
    int cacheResets = 0;
    QList<WorkerStopReason> stops;
    QList<bool> configPresentAtStop;

    // The callbacks capture this object and the clock by address, so a Recorded must stay where it
    // is after install, neither copied nor moved.
    void install(AppModel& model, test::ManualClock& clock)
    {
        model.setRequestWorkerStart([this] { ++starts; });
        model.setRequestDashboardShow([this] { ++dashboards; });
        model.setOnSignedOut([this] { ++signedOut; });
        model.setRequestModelCacheReset([this] { ++cacheResets; });
        // This lambda is a coroutine and reads its captures from the closure, so the closure has
        // to outlive the suspended task. The reason is taken by value for the same cause: it must
        // not refer to a caller's variable.
        model.setRequestWorkerStop([this, &clock](WorkerStopReason reason) -> QCoro::Task<> {
            stops << reason;
            // The teardown takes a while; nothing may be removed meanwhile.
            co_await clock.sleep(1s);
            // Sampled after the wait, so a model that deletes the config without awaiting the stop
            // records false here.
            configPresentAtStop << QFile::exists(configfile::currentPath());
        });
    }
};

// One keyring daemon serves the whole suite, while each test gets a fresh TestEnvironment. Keyring
// items and the locked state would therefore carry over from test to test, which is why init
// unlocks and empties the keyring and cleanup unlocks it again.
class EnrolmentTest : public QObject {
    Q_OBJECT

    // The keyring keeps its files in a home of its own, apart from every test's home and other suites'.
    std::unique_ptr<test::KeyringHome> m_home;
    std::unique_ptr<test::TestEnvironment> m_env;

    // A failed QVERIFY returns from this helper only: the test is marked as failed, but its caller
    // runs on.
    void lock(bool locked) { QVERIFY(m_home->keyring.setLocked(locked)); }

private Q_SLOTS:
    void initTestCase()
    {
        m_home = std::make_unique<test::KeyringHome>();
        QVERIFY2(m_home->keyring.isRunning(), qPrintable(m_home->keyring.error()));
    }

    void cleanupTestCase() { m_home.reset(); }

    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        // The unlock comes before the deletion, since the deletion has to succeed for the test to
        // start from an empty keyring.
        lock(false);
        QVERIFY(KeychainStore::deleteAll());
    }

    void cleanup()
    {
        // QtTest runs this after a failed test too, so a test that stopped while the keyring was
        // locked does not leave it so for the next one.
        lock(false);
        m_env.reset();
    }

    // Each row describes what is on disk and in the keyring, then the verdicts expected from it.
    // Phase and stage are given as the strings that rawString returns, and the gate's kind as an
    // int.
    void enrolment_data()
    {
        QTest::addColumn<QString>("folder");      // where config.yaml is; empty: none
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("gate");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("authFlag");
        // The values must be streamed in the order and with the types of the columns above; QtTest
        // stores a const char* as a QString, which fits the QString columns.
        auto row = [](const char* name, const char* folder, const QString& url, bool completed, bool token,
                      bool locked, Kind gate, const char* phase, const char* stage, bool flag) {
            QTest::newRow(name) << folder << url << completed << token << locked << int(gate) << phase << stage << flag;
        };
        // With an empty folder no config is written, so the completed flag has no effect in this
        // row.
        row("no configuration", "", coordinatorURL, true, false, false, Kind::onboardingRequired, "notEnrolled",
            "not_configured", false);
        row("enrolled", ".mirvo", coordinatorURL, true, true, false, Kind::enrolled, "enrolled", "starting_up", false);
        row("older folder", ".mirvo-compute", coordinatorURL, true, true, false, Kind::enrolled, "enrolled", "starting_up",
            false);
        // The token decides: a config that does not record a completed setup still counts as
        // enrolled when its token is found.
        row("token without setup time", ".mirvo", coordinatorURL, false, true, false, Kind::enrolled, "enrolled",
            "starting_up", false);
        // A token is stored for this worker too, so it is the URL alone that turns the row into a
        // missing enrolment.
        row("url does not parse", ".mirvo", u"not a url"_s, true, true, false, Kind::onboardingRequired,
            "notEnrolled", "not_configured", false);
        // This row and the next differ only in the completed flag. A finished setup without a
        // token is an authentication problem; an unfinished one simply has not been enrolled.
        row("setup done, no token", ".mirvo", coordinatorURL, true, false, false, Kind::credentialUnavailable,
            "enrolled", "auth_problem", true);
        row("no token, no setup", ".mirvo", coordinatorURL, false, false, false, Kind::onboardingRequired,
            "notEnrolled", "not_configured", false);
        // The popover stage equals that of the missing token, but the authentication flag stays
        // false: a keyring that cannot be read does not prove that the token is gone.
        row("keyring locked", ".mirvo", coordinatorURL, true, true, true, Kind::keyringUnreadable, "enrolled",
            "auth_problem", false);
    }

    // Checks one stored state through three readers that must agree: the launch gate, the client
    // built from the keychain, and a newly constructed AppModel.
    void enrolment()
    {
        QFETCH(QString, folder);
        QFETCH(QString, url);
        QFETCH(bool, completed);
        QFETCH(bool, token);
        QFETCH(bool, locked);
        QFETCH(int, gate);
        QFETCH(QString, phase);
        QFETCH(QString, stage);
        QFETCH(bool, authFlag);
        if (!folder.isEmpty())
            QVERIFY(test::writeWorkerConfig(u"wk-7"_s, url, completed, folder));
        if (token)
            QVERIFY(KeychainStore::storeWorkerToken(u"secret-7"_s, url, u"wk-7"_s));
        // The token was stored by this same process, so a cached copy could otherwise answer in
        // place of the keyring and hide the lock.
        KeychainStore::clearWorkerTokenCache();
        if (locked)
            lock(true);

        const OnboardingLaunchGate::LaunchState launch = OnboardingLaunchGate::launchState();
        QCOMPARE(int(launch.kind), gate);
        // The enrolment is filled for the enrolled kind and for no other, so callers may take its
        // presence as the verdict.
        QCOMPARE(launch.enrollment.has_value(), launch.kind == Kind::enrolled);
        if (launch.enrollment)
            QCOMPARE(launch.enrollment->token, u"secret-7"_s);
        QCOMPARE(account::CoordinatorAPI::fromKeychain().has_value(), launch.kind == Kind::enrolled);

        // Declared before the model, which is handed references into it, and so destroyed after
        // it.
        test::ModelSurroundings s;
        AppModel model(s.gate, s.sampler, s.options());
        QCOMPARE(rawString(model.phase()), phase);
        QCOMPARE(rawString(model.statusStage()), stage);
        QCOMPARE(model.authenticationProblemActive(), authFlag);
        QCOMPARE(model.api().has_value(), launch.kind == Kind::enrolled);
    }

    // A locked keyring is a passing condition: the model shows the problem without raising the
    // authentication flag, and needs nothing but a later refresh to enrol.
    void unlockedKeyringEnrolsOnTheNextTick()
    {
        QVERIFY(test::writeWorkerConfig(u"wk-7"_s, coordinatorURL));
        QVERIFY(KeychainStore::storeWorkerToken(u"secret-7"_s, coordinatorURL, u"wk-7"_s));
        KeychainStore::clearWorkerTokenCache();
        lock(true);
        test::ModelSurroundings s;
        AppModel model(s.gate, s.sampler, s.options());
        QCOMPARE(model.statusStage(), PopoverStage::authProblem);
        QVERIFY(!model.authenticationProblemActive());
        // A refresh while the keyring is still locked must leave the verdict as it was; only then
        // does the unlock below prove anything.
        model.refreshLocalState();
        QCOMPARE(model.statusStage(), PopoverStage::authProblem);

        lock(false);
        model.refreshLocalState();
        QVERIFY(model.api());
        QCOMPARE(model.phase(), AppPhase::enrolled);
        QCOMPARE(model.statusStage(), PopoverStage::startingUp);
    }

    // A keyring that opens after Mirvo started (a login that starts it first) enrols on the next tick and
    // leaves every pause as it was: the owner's timed pause of the last run, with its end and its timer,
    // and a heavy application's.
    void keyringOpenedLaterKeepsThePauses_data()
    {
        QTest::addColumn<bool>("timed");
        QTest::newRow("the owner's timed pause of the last run") << true;
        QTest::newRow("a heavy application in front") << false;
    }
    // Builds the model on a locked keyring with one pause already in force, then unlocks and
    // compares. Enrolling must neither drop that pause nor add another.
    void keyringOpenedLaterKeepsThePauses()
    {
        QFETCH(bool, timed);
        QVERIFY(test::writeWorkerConfig(u"wk-7"_s, coordinatorURL));
        QVERIFY(KeychainStore::storeWorkerToken(u"secret-7"_s, coordinatorURL, u"wk-7"_s));
        KeychainStore::clearWorkerTokenCache();
        lock(true);
        test::ModelSurroundings s;
        // Eight hours, or 28800 seconds, on the manual clock. The date goes into the defaults
        // before the model exists, as a previous run would have left it.
        const QDateTime end = s.clock.now().addSecs(8 * 3600);
        if (timed)
            s.defaults->setDate(QString(PauseControlModel::pausedUntilKey), end);
        // A plain pointer to the detector that the factory hands over as a unique_ptr. It does not
        // own it, and is valid only while the receiver keeps the detector.
        HeavyAppDetector* heavy = nullptr;
        auto options = s.options();
        options.heavyAppDetectorFactory = [&s, &heavy](EligibilityGate& gate, HeavyAppDetector::StatusCallback callback) {
            auto detector = std::make_unique<HeavyAppDetector>(gate, [] { return true; }, std::make_unique<test::NoForegroundApp>(),
                                                               std::move(callback), s.clock);
            heavy = detector.get();
            return detector;
        };
        AppModel model(s.gate, s.sampler, std::move(options));
        // Called for both rows. In the heavy application row no end date has been saved, so there
        // is no timed pause to restore.
        model.restoreTimedPauseStateAtLaunch();
        QVERIFY(heavy);
        if (!timed) {
            const HeavyAppDetector::ForegroundAppSample render{4242, u"org.example.Render"_s, u"Render"_s, 90, 10};
            // Repeats one sample for the length of the window, which is enough to make the
            // detector pause; the size check below would find no reason otherwise.
            for (std::size_t i = 0; i < HeavyAppDetector::windowLength; ++i)
                heavy->evaluate(render);
        }
        const QStringList held = s.gate.pauseReasons();
        // Exactly one reason: the locked keyring does not add a pause of its own, so the
        // comparison after the unlock is about the prepared pause alone.
        QCOMPARE(held.size(), 1);
        QCOMPARE(model.pauseControl().isManuallyPaused(), timed);
        QVERIFY(!model.api());

        lock(false);
        model.refreshLocalState();
        QVERIFY(model.api());
        QCOMPARE(s.gate.pauseReasons(), held);
        QCOMPARE(heavy->isPausing(), !timed);
        QCOMPARE(model.pauseControl().isManuallyPaused(), timed);
        if (timed) {
            // The end must be the same instant as before. Having the date is not enough either:
            // without the timer nothing would end the pause when it is reached.
            QCOMPARE(model.pauseControl().pausedUntil(), std::optional(end));
            QVERIFY(model.pauseControl().hasResumeTimer());
            QCOMPARE(model.statusLabel(), u"Paused"_s);
        } else {
            QCOMPARE(model.status(), WorkerStatus::throttled);
        }
    }

    // A token that is gone (an authentication problem) ends the owner's pause as sign-out does: the gate
    // entry, and a timed pause's end, which would otherwise hold again at the next launch.
    void aTokenThatIsGoneEndsTheOwnersPause()
    {
        QVERIFY(test::writeWorkerConfig(u"wk-7"_s, coordinatorURL));
        QVERIFY(KeychainStore::storeWorkerToken(u"secret-7"_s, coordinatorURL, u"wk-7"_s));
        test::ModelSurroundings s;
        AppModel model(s.gate, s.sampler, s.options());
        QVERIFY(model.api());
        model.pauseUntil(s.clock.now().addSecs(3600));
        QVERIFY(model.pauseControl().isPausedUntilDate());

        // Removes the token under a running model that already has a client, so the refresh has to
        // notice the loss without a restart.
        QVERIFY(KeychainStore::deleteAll());
        model.refreshLocalState();
        QVERIFY(model.authenticationProblemActive());
        QVERIFY(!model.pauseControl().isManuallyPaused());
        QVERIFY(!model.pauseControl().pausedUntil());
        // Checked in the defaults as well as in the pause control, because the saved date is what
        // a later launch would restore.
        QVERIFY(!s.defaults->contains(QString(PauseControlModel::pausedUntilKey)));
        QVERIFY(s.gate.pauseEntries().isEmpty());
    }

    // Runs one model through a whole sequence of legal and credential verdicts. The counters are
    // never reset, so each expected number includes the steps before it: starts goes 0, 1, 1, 2,
    // 2.
    void legalFlowsAgainstTheCoordinator()
    {
        test::TestCoordinator coordinator;
        QVERIFY(coordinator.isListening());
        auto& account = test::AccountProtocol::install(coordinator);
        test::WorkerCredentials::of(coordinator).add(u"wk-9"_s, u"secret-9"_s);
        account.addWorker(u"wk-9"_s);
        // The base URL is used for both the config and the token; a differing string would leave
        // the token unmatched and the model without a client.
        const QString url = coordinator.baseUrl().toString();
        QVERIFY(test::writeWorkerConfig(u"wk-9"_s, url));
        QVERIFY(KeychainStore::storeWorkerToken(u"secret-9"_s, url, u"wk-9"_s));

        test::ModelSurroundings s;
        auto options = s.options();
        // Gives the client the manual clock that test::drive also receives, so its waits follow
        // that clock instead of real time.
        options.coordinatorAPIFactory = [&s] {
            account::CoordinatorAPI::Options o;
            o.clock = &s.clock;
            return account::CoordinatorAPI::fromKeychain(o);
        };
        AppModel model(s.gate, s.sampler, std::move(options));
        Recorded r;
        r.install(model, s.clock);
        QVERIFY(model.api());
        QCOMPARE(r.starts, 0);  // nothing decided yet

        // Nothing to accept: the worker is asked for once, however often it is confirmed.
        test::drive(model.refreshFromAPI(), s.clock);
        QCOMPARE(r.starts, 1);
        // Three more rounds of local and remote refresh repeat the same verdict. A start requested
        // on each confirmation would end at 4 instead of 1.
        for (int i = 0; i < 3; ++i) {
            model.refreshLocalState();
            test::drive(model.refreshFromAPI(), s.clock);
        }
        QCOMPARE(r.starts, 1);

        // New versions: the worker stops, the dashboard comes forward once for this pair.
        account.setLegalVersions(u"2026-03-01"_s, u"2026-03-01"_s);
        // Two refreshes with the same pair of versions: the stop is requested both times, but the
        // dashboard is shown once.
        test::drive(model.refreshFromAPI(), s.clock);
        test::drive(model.refreshFromAPI(), s.clock);
        QCOMPARE(r.stops, (QList<WorkerStopReason>{WorkerStopReason::legalAcceptance, WorkerStopReason::legalAcceptance}));
        QCOMPARE(r.dashboards, 1);
        QCOMPARE(model.statusTooltip(), u"Mirvo \u00B7 Legal review required"_s);
        QVERIFY(!model.workerStartRequested());
        QVERIFY(model.lastRefreshAt());
        QVERIFY(!model.lastRefreshError());

        // A failed acceptance keeps the review and says so.
        coordinator.script(test::AccountProtocol::legalAcceptancePath, test::Script::status(503), 1, "POST");
        test::drive(model.acceptCurrentLegalVersions(), s.clock);
        QCOMPARE(model.legalModel().acceptanceErrorMessage(),
                 u"Mirvo could not record acceptance. Check your connection and try again."_s);
        QVERIFY(model.legalModel().requiresAcceptance());
        QVERIFY(!model.legalModel().isAcceptingVersions());

        // Accepted: asked for once more.
        test::drive(model.acceptCurrentLegalVersions(), s.clock);
        QVERIFY(!model.legalModel().requiresAcceptance());
        QCOMPARE(r.starts, 2);
        QVERIFY(!model.legalModel().acceptanceErrorMessage());
        model.refreshLocalState();
        QCOMPARE(model.statusStage(), PopoverStage::startingUp);

        // A coordinator that keeps failing: the error is kept, nothing else moves.
        coordinator.script(test::AccountProtocol::legalAcceptancePath, test::Script::status(503), 3, "GET");
        test::drive(model.refreshFromAPI(), s.clock);
        QVERIFY(model.lastRefreshError());
        QCOMPARE(model.legalModel().acceptanceErrorMessage(),
                 u"Mirvo could not verify legal acceptance. Check your connection and try again."_s);
        QCOMPARE(r.starts, 2);

        // The token is revoked: a credential problem, the worker stopped, and it stays so.
        test::WorkerCredentials::of(coordinator).revoke(QJsonObject{{u"detail"_s, u"revoked"_s}});
        test::drive(model.refreshFromAPI(), s.clock);
        QCOMPARE(r.stops.last(), WorkerStopReason::authProblem);
        QVERIFY(model.authenticationProblemActive());
        QVERIFY(!model.api());
        QCOMPARE(model.statusStage(), PopoverStage::authProblem);
        QCOMPARE(model.legalModel().acceptanceErrorMessage(), u"Sign in again to reconnect this computer."_s);
        QVERIFY(model.lastRefreshError()->as<account::CoordinatorAPIError>());
        // The revoked token is still in the keyring, as the recovery below shows without storing a
        // new one. A local refresh finds it again and must not rebuild the client from it.
        model.refreshLocalState();
        QVERIFY(!model.api());
        QCOMPARE(model.statusStage(), PopoverStage::authProblem);

        // Setup again restores the client.
        model.didCompleteOnboarding();
        QVERIFY(model.api());
        QVERIFY(!model.authenticationProblemActive());
        QCOMPARE(model.requestedPage(), DashPage::overview);
    }

    // Finished setup asks for the review entitlement in a task of its own, with no refresh loop behind it.
    void finishedSetupRefreshesTheReviewEntitlement()
    {
        test::TestCoordinator coordinator;
        QVERIFY(coordinator.isListening());
        auto& account = test::AccountProtocol::install(coordinator);
        account.addAccount(u"acct-10"_s, u"session-10"_s);
        test::WorkerCredentials::of(coordinator).add(u"wk-10"_s, u"secret-10"_s);
        account.addWorker(u"wk-10"_s, u"acct-10"_s);
        const QString url = coordinator.baseUrl().toString();
        QVERIFY(test::writeWorkerConfig(u"wk-10"_s, url));
        QVERIFY(KeychainStore::storeWorkerToken(u"secret-10"_s, url, u"wk-10"_s));
        QVERIFY(KeychainStore::write(QString(KeychainStore::appService), KeychainStore::accountIDAccount, u"acct-10"_s));
        QVERIFY(KeychainStore::write(QString(KeychainStore::appService), KeychainStore::accountSessionTokenAccount,
                                     u"session-10"_s));

        test::ModelSurroundings s;
        AppModel model(s.gate, s.sampler, s.options());
        QVERIFY(!model.isRefreshLoopRunning());
        const QString me = QString::fromLatin1(test::AccountProtocol::accountMePath);
        // Constructing the model sends no such request, so the one awaited below comes from the
        // finished setup.
        QCOMPARE(coordinator.count(me, "GET"), 0);
        model.didCompleteOnboarding();
        // The task is not returned to the caller and cannot be driven, so the test waits up to ten
        // seconds for the request to arrive.
        QVERIFY(coordinator.waitForRequests(me, 1, Milliseconds(10000), "GET"));
        QVERIFY(!model.isRefreshLoopRunning());
    }

    // Plants an enrolment in each place sign-out has to clear: both config folders, the current
    // and the legacy token service, the app's own keyring accounts, and the defaults.
    void signOutRemovesEverythingAfterTheStop()
    {
        QVERIFY(test::writeWorkerConfig(u"wk-5"_s, coordinatorURL));
        QVERIFY(test::writeWorkerConfig(u"wk-5"_s, coordinatorURL, true, u".mirvo-compute"_s));
        QVERIFY(KeychainStore::storeWorkerToken(u"t-new"_s, coordinatorURL, u"wk-5"_s));
        const QString legacyService =
            KeychainStore::workerTokenServiceName(coordinatorURL, KeychainStore::legacyWorkerServicePrefix);
        QVERIFY(KeychainStore::write(legacyService, u"wk-5"_s, u"t-old"_s));
        for (QLatin1StringView account : {KeychainStore::workerTokenAccount, KeychainStore::workerIDAccount,
                                          KeychainStore::accountIDAccount, KeychainStore::accountSessionTokenAccount})
            QVERIFY(KeychainStore::write(QString(KeychainStore::appService), account, u"x"_s));

        test::ModelSurroundings s;
        // A fresh entitlement of the signed-in account ("x" in the keyring).
        const QStringList entitlement = AppModel::reviewEntitlementKeys();
        s.defaults->setString(entitlement.at(0), u"x"_s);
        s.defaults->setBool(entitlement.at(1), true);
        s.defaults->setDouble(entitlement.at(2), double(s.clock.now().toSecsSinceEpoch()));
        auto options = s.options();
        // With the scaffolding off, the review mode that is available below has to come from the
        // saved entitlement.
        options.allowsDemoScaffolding = false;
        AppModel model(s.gate, s.sampler, std::move(options));
        Recorded r;
        r.install(model, s.clock);
        QCOMPARE(model.phase(), AppPhase::enrolled);
        model.recomputeUIReviewModeAvailability();
        QVERIFY(model.isUIReviewModeAvailable());
        model.pauseControl().persistPausedUntilDate(s.clock.now().addSecs(3600));

        // Created just before the sign-out, so lines logged while the model was being built are
        // not counted.
        test::LogCapture log("AppModel");
        test::drive(model.signOut(), s.clock);
        QCOMPARE(r.stops, QList<WorkerStopReason>{WorkerStopReason::signOut});
        // One second into the stop the config was still there, while the next checks find it gone:
        // the removal waits for the stop to finish.
        QCOMPARE(r.configPresentAtStop, QList<bool>{true});
        QVERIFY(!QFile::exists(configfile::currentPath()));
        QVERIFY(!QFile::exists(configfile::legacyPath()));
        for (const QString& service : {KeychainStore::workerTokenServiceName(coordinatorURL), legacyService}) {
            // Two layers: the outer value says that the keyring could be read, the inner nullopt
            // that it holds no such item. Checking the outer one first keeps a failed read from
            // passing as a deletion.
            const auto item = KeychainStore::lookup(service, u"wk-5"_s);
            QVERIFY(item.has_value());
            QCOMPARE(*item, std::nullopt);
        }
        for (QLatin1StringView account : {KeychainStore::workerTokenAccount, KeychainStore::accountIDAccount})
            QCOMPARE(KeychainStore::read(account), std::nullopt);
        for (const QString& key : AppModel::reviewEntitlementKeys())
            QVERIFY(!s.defaults->contains(key));
        QVERIFY(!model.isUIReviewModeAvailable());
        QVERIFY(!model.pauseControl().pausedUntil());
        QCOMPARE(model.phase(), AppPhase::notEnrolled);
        QCOMPARE(model.statusStage(), PopoverStage::notConfigured);
        QCOMPARE(model.machine().workerID, s.machine.workerID);
        QCOMPARE(r.signedOut, 1);
        // An ordinary sign-out is no error: two info lines, in the owner's words.
        QCOMPARE(log.count(u"info Signing out: stopping work"_s), 1);
        QCOMPARE(log.count(u"info Signed out: work stopped"_s), 1);
        QCOMPARE(log.count(u"error "_s), 0);
        // A further refresh must not find anything left over that would enrol the computer again.
        model.refreshLocalState();
        QCOMPARE(model.phase(), AppPhase::notEnrolled);
    }

    // A config without a token puts the model in the authentication problem at construction.
    // Signing out has to clear that flag as well, or the stage would not return to not configured.
    void signOutClearsACredentialProblem()
    {
        QVERIFY(test::writeWorkerConfig(u"wk-5"_s, coordinatorURL));
        test::ModelSurroundings s;
        AppModel model(s.gate, s.sampler, s.options());
        QVERIFY(model.authenticationProblemActive());
        test::drive(model.signOut(), s.clock);
        QVERIFY(!model.authenticationProblemActive());
        QCOMPARE(model.statusStage(), PopoverStage::notConfigured);
    }

    // A real enrolment is present while the model runs on dummy data. Sign-out may change the
    // model's phase and call the signed-out callback, but must not stop a worker or remove the
    // config, the token or the entitlement.
    void demoSignOutTouchesNothing()
    {
        QVERIFY(test::writeWorkerConfig(u"wk-5"_s, coordinatorURL));
        QVERIFY(KeychainStore::storeWorkerToken(u"t"_s, coordinatorURL, u"wk-5"_s));
        test::ModelSurroundings s;
        s.defaults->setBool(u"mirvo.uiReview.entitlement.entitled"_s, true);
        AppModel model(s.gate, s.sampler, s.options(DataMode::dummy));
        Recorded r;
        r.install(model, s.clock);
        test::drive(model.signOut(), s.clock);
        QVERIFY(r.stops.isEmpty());
        QVERIFY(QFile::exists(configfile::currentPath()));
        QVERIFY(KeychainStore::workerToken(coordinatorURL, u"wk-5"_s));
        QVERIFY(s.defaults->contains(u"mirvo.uiReview.entitlement.entitled"_s));
        QCOMPARE(model.phase(), AppPhase::notEnrolled);
        // The real config and token are still there, and a refresh in this mode must not enrol
        // from them.
        model.refreshLocalState();
        QCOMPARE(model.phase(), AppPhase::notEnrolled);
        QCOMPARE(r.signedOut, 1);
    }

    // The reset works on the defaults passed to it, here a store apart from the one in the
    // surroundings, so its keys can be counted on their own.
    void resetToFirstLaunch()
    {
        QVERIFY(test::writeWorkerConfig(u"wk-5"_s, coordinatorURL));
        QVERIFY(KeychainStore::storeWorkerToken(u"t"_s, coordinatorURL, u"wk-5"_s));
        test::ModelSurroundings s;
        auto first = UserDefaults::inMemory();
        for (const QString& key : AppModel::firstLaunchUserDefaultsKeys())
            first->setBool(key, true);
        // A key outside the reset's list. With the 16 listed ones it makes 17 before the reset,
        // and it is the single key left afterwards.
        first->setBool(u"app.showInMenuBar"_s, false);
        QCOMPARE(AppModel::firstLaunchUserDefaultsKeys().size(), 16);

        // Refused in the real mode, with one line and nothing else.
        {
            // The block ends this model before the demo one is built on the same gate and sampler.
            AppModel real(s.gate, s.sampler, s.options());
            Recorded r;
            r.install(real, s.clock);
            test::LogCapture log("AppModel");
            const auto refused = test::drive(real.resetToFirstLaunchState(*first), s.clock);
            QVERIFY(!refused);
            QCOMPARE(refused.error().description(), u"resetToFirstLaunchState is dummy-data-mode only"_s);
            // Compares the whole log, so a second line would fail the test as surely as a missing
            // one.
            QCOMPARE(log.lines(), QStringList{u"error resetToFirstLaunchState refused: dataMode=real"_s});
            QVERIFY(r.stops.isEmpty());
            QVERIFY(QFile::exists(configfile::currentPath()));
            QCOMPARE(first->keys().size(), 17);
        }

        AppModel demo(s.gate, s.sampler, s.options(DataMode::dummy));
        Recorded r;
        r.install(demo, s.clock);
        int actionResets = 0;
        // When an action is passed it runs in place of the model's own cache reset request, hence
        // actionResets 1 and cacheResets 0.
        QVERIFY(test::drive(demo.resetToFirstLaunchState(*first, [&] { ++actionResets; }), s.clock));
        QCOMPARE(r.stops, QList<WorkerStopReason>{WorkerStopReason::manual});
        QCOMPARE(actionResets, 1);
        QCOMPARE(r.cacheResets, 0);
        QCOMPARE(first->keys(), QStringList{u"app.showInMenuBar"_s});
        QVERIFY(!QFile::exists(configfile::currentPath()));
        QCOMPARE(KeychainStore::workerToken(coordinatorURL, u"wk-5"_s), std::nullopt);
        QCOMPARE(demo.phase(), AppPhase::notEnrolled);
        QCOMPARE(demo.statusStage(), PopoverStage::notConfigured);
        // A reset ends in the same phase as a sign-out, yet does not report one; its stop also
        // carries the manual reason instead of signOut.
        QCOMPARE(r.signedOut, 0);

        // Without an action the request set on the model is used, so the count rises to 1. The
        // reset also succeeds when everything has already been removed.
        QVERIFY(test::drive(demo.resetToFirstLaunchState(*first), s.clock));
        QCOMPARE(r.cacheResets, 1);
    }
};

} // namespace

// The Q_OBJECT class is defined in this source file, so its generated moc code has to be included
// after the definition.
MIRVO_TEST_MAIN(EnrolmentTest)
#include "tst_enrolment.moc"
