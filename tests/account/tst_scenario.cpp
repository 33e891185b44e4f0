// Setup and the account road end to end: a worker registers with an enrolment token, links its
// account, is stored in the keyring, and then reads, accepts and earns through the account client
// that the keyring gives back. The test coordinator, a private bus with gnome-keyring and a private
// home are real.

#include "AccountProtocol.h"
#include "AccountTestSupport.h"
#include "KeyringDaemon.h"
#include "TestCoordinator.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "WorkerProtocol.h"
#include "account/CoordinatorAPI.h"
#include "account/CoordinatorRegistrationClient.h"
#include "account/LegalModel.h"
#include "config/KeychainStore.h"
#include "workerapi/WorkerHTTPClient.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::account;
using namespace Qt::StringLiterals;
using mirvo::test::AccountProtocol;
using mirvo::test::run;

namespace MIRVO_TEST_UNIT {

// One slot runs the whole road because each step feeds the next: the registration's token enrols
// the worker, the stored enrolment yields the account client, and the revocation at the end needs
// both clients working first.
class ScenarioTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::KeyringHome> m_home;

private Q_SLOTS:
    void initTestCase()
    {
        // Made once for the class. If the keyring daemon did not start, the failure here keeps Qt
        // Test from running the scenario at all.
        m_home = std::make_unique<test::KeyringHome>();
        QVERIFY2(m_home->keyring.isRunning(), qPrintable(m_home->keyring.error()));
    }

    void cleanupTestCase() { m_home.reset(); }

    void registerAcceptAndEarn()
    {
        // Declared first and so destroyed last: the protocols below are installed on it, and both
        // clients talk to it until the end of the slot.
        test::TestCoordinator coordinator;
        QVERIFY(coordinator.isListening());
        auto& worker = test::WorkerProtocol::install(coordinator);
        auto& account = AccountProtocol::install(coordinator);
        // The enrolment token is tied to acct-9, so registering with it links the worker to that
        // account. session-9 is also what the log check at the end looks for.
        account.addAccount(u"acct-9"_s, u"session-9"_s);
        account.addEnrollmentToken(u"invite-9"_s, u"acct-9"_s);
        const QString coordinatorURL = coordinator.baseUrl().toString();
        // Capturing starts before the first call, so the final check covers setup and account
        // calls alike.
        test::LogCapture log;

        // Not enrolled yet: no configuration, then no token.
        QVERIFY(!CoordinatorAPI::fromKeychain());
        // An unusable URL in the configuration counts as not enrolled; the next attempt has a good
        // URL and fails only for want of a token.
        QVERIFY(test::writeWorkerConfig(u"quiet-falcon-42"_s, u"not a url"_s));
        QVERIFY(!CoordinatorAPI::fromKeychain());
        QVERIFY(test::writeWorkerConfig(u"quiet-falcon-42"_s, coordinatorURL));
        QVERIFY(!CoordinatorAPI::fromKeychain());

        // Setup: register, link the account, save the e-mail, name the worker.
        const CoordinatorRegistrationClient setup;
        WorkerRegistrationRequest request;
        request.workerID = u"quiet-falcon-42"_s;
        request.availableHandlers = {u"whisper.cpp"_s};
        request.availableModels = {u"whisper.cpp/large-v3-turbo"_s};
        const auto registered = run(setup.registerWorker(coordinatorURL, u"invite-9"_s, request));
        QVERIFY(registered);
        // The worker's own credentials fetch the session, and it must be the one that registration
        // already handed out. The kind is compared first because session.session is dereferenced
        // after it.
        const auto session = run(setup.fetchAccountSession(coordinatorURL, registered->workerID, registered->workerToken));
        QCOMPARE(session.kind, AccountSessionFetchResult::Kind::authenticated);
        QCOMPARE(session.session->accountID, u"acct-9"_s);
        QCOMPARE(session.session->accountSessionToken, *registered->accountSessionToken);
        // The e-mail is saved with the account's session token, the display name below with the
        // worker's token.
        QVERIFY(run(setup.saveContactEmail(coordinatorURL, u"owner@example.com"_s,
                                           session.session->accountSessionToken)));
        QVERIFY(run(setup.updateWorkerDisplayName(coordinatorURL, registered->workerID, registered->workerToken,
                                                  u"Quiet Falcon"_s)));
        // Read from the coordinator's state, so the test sees what was stored and not only that
        // the calls succeeded.
        QCOMPARE(account.worker(u"quiet-falcon-42"_s)->displayName, std::optional(u"Quiet Falcon"_s));
        QCOMPARE(account.account(u"acct-9"_s)->contactEmail, std::optional(u"owner@example.com"_s));

        // Enrolled: the keyring holds the token, and gives back a client.
        QVERIFY(KeychainStore::storeWorkerToken(registered->workerToken, coordinatorURL, registered->workerID));
        // The options hold a pointer to this clock, so it is declared before the client and
        // outlives it. test::drive() gets the same clock.
        test::ManualClock clock;
        CoordinatorAPI::Options options;
        options.clock = &clock;
        // A fixed zone makes the tz query item checked below independent of the machine.
        options.timeZoneID = [] { return QByteArray("Europe/Berlin"); };
        // No URL or worker is passed: both come from the configuration, and the token is found
        // because it was stored under the same URL text and worker.
        const std::optional<CoordinatorAPI> api = CoordinatorAPI::fromKeychain(options);
        QVERIFY(api);
        QCOMPARE(api->baseURL(), coordinator.baseUrl());

        // New legal versions: the status requires acceptance, the owner accepts.
        account.setLegalVersions(u"2026-03-01"_s, u"2026-01-01"_s);
        LegalModel legal;
        // Connected before the first applyStatus(), so the count further down covers both status
        // changes and both setAcceptingVersions() calls.
        QSignalSpy keys(&legal, &LegalModel::dashboardRequestKeyChanged);
        const auto pending = test::drive(api->legalAcceptanceStatus(), clock);
        QVERIFY(pending);
        QVERIFY(pending->requiresAcceptance);
        QVERIFY(!pending->workerAgreementCurrent);
        // applyStatus() returns true for the status that needs acceptance and false for the
        // accepted one below. The key joins the two versions, worker agreement first.
        QVERIFY(legal.applyStatus(*pending));
        QCOMPARE(legal.dashboardRequestKey(), std::optional(u"2026-03-01|2026-01-01"_s));

        legal.setAcceptingVersions(true);
        // Sends back the versions that the status named, so what is accepted is what was reported
        // as pending.
        const auto accepted = test::drive(
            api->acceptLegalVersions(pending->workerAgreementVersion, pending->privacyPolicyVersion), clock);
        legal.setAcceptingVersions(false);
        QVERIFY(accepted);
        QCOMPARE(accepted->acceptedWorkerAgreementVersion, std::optional(u"2026-03-01"_s));
        QVERIFY(!legal.applyStatus(*accepted));
        QVERIFY(!legal.requiresAcceptance());
        QCOMPARE(keys.count(), 2);

        // Dashboard and a month of earnings.
        const auto dashboard = test::drive(api->dashboard(), clock);
        QVERIFY(dashboard);
        QCOMPARE(dashboard->workerId, u"quiet-falcon-42"_s);
        const auto month = test::drive(api->dailyEarnings(30, false), clock);
        QVERIFY(month);
        QCOMPARE(month->size(), 30);
        QCOMPARE(month->last().date, u"2026-01-05"_s);
        QCOMPARE(coordinator.lastRequest(QString::fromLatin1(AccountProtocol::dailyEarningsPath))->queryItem(u"tz"_s),
                 u"Europe/Berlin"_s);
        QVERIFY(test::drive(api->earningsByHour(30, false), clock));
        QVERIFY(test::drive(api->earningsSummary(), clock));

        // The registered token works on the worker routes too, and a revocation ends both.
        workerapi::WorkerHTTPClient workerClient(coordinator.baseUrl(), registered->workerToken, registered->workerID);
        QVERIFY(run(workerClient.poll({})));
        // Revoked through the worker protocol, yet the account client must be refused as well,
        // since both present the same token.
        worker.revokeCredential();
        QCOMPARE(test::drive(api->dashboard(), clock).error().kind(), CoordinatorAPIError::Kind::unauthorized);
        QVERIFY(!run(workerClient.poll({})));

        // A wait before a repeated request would be on record here, so no call was retried after a
        // pause, the unauthorized one included.
        QVERIFY(clock.sleepHistory().empty());
        // Both secrets were in use above, so a client that logs a header or an answer with one of
        // them fails here.
        for (const QString& line : log.all())
            QVERIFY2(!line.contains(registered->workerToken) && !line.contains(u"session-9"_s), qPrintable(line));
    }
};

} // namespace

MIRVO_TEST_MAIN(ScenarioTest)
#include "tst_scenario.moc"
