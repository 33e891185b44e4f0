// Registration, its recoveries and saving, against the test coordinator with real files in a private
// home; the keyring is a fake that logs and fails on demand.

#include "AccountProtocol.h"
#include "OnboardingTestSupport.h"
#include "TestCoordinator.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "WorkerCredentials.h"
#include "config/WorkerConfigWriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// The account and session the test coordinator accepts. Comparing against these shows that a
// stored value came from its answers.
const QString acceptedAccount = u"acct-owner"_s;
const QString acceptedSession = u"session-owner"_s;

// Everything a model talks to, built anew for each test. Tests declare it before the model, so the
// model is destroyed first and its pointers and callbacks into this object stay valid. Member
// order matters as well: the keychain holds a pointer to log, which therefore has to be declared
// earlier.
struct Enrolment {
    TestEnvironment env;
    ManualClock clock;
    TestCoordinator coordinator;
    // A reference to the protocol installed on the coordinator above, so it can only be
    // initialised after that member.
    AccountProtocol& account = AccountProtocol::install(coordinator);
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    QStringList log;
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>(&log);
    int finishes = 0;
    // Handed to the config writer at save time, so a test can swap the identity record's writer
    // without touching how config.yaml is written.
    std::function<std::expected<void, QString>(const QString&, const QString&, const QDateTime&)> identityFile =
        WorkerConfigWriter::identityFileWriter();

    Enrolment()
    {
        account.addAccount(acceptedAccount, acceptedSession);
        account.allowPublicRegistration(acceptedAccount);
    }

    QString url() const { return coordinator.baseUrl().toString(); }

    // Fixed inputs make the outcome repeatable: the random source returns 0 and the name seed is
    // 42. The callbacks capture this and append to the shared log, which lets a test check the
    // order of keyring writes, flush and config write across separate collaborators.
    OnboardingDependencies deps(bool reEnrollment = false)
    {
        OnboardingDependencies d;
        d.isReEnrollment = reEnrollment;
        d.coordinatorURL = url();
        d.registrationClient = std::make_shared<account::CoordinatorRegistrationClient>();
        d.loginItemController = std::make_shared<FakeLoginItems>();
        d.keychain = keychain;
        // Both settings handles point at the same in-memory store, so a value written through
        // either one is visible in e.defaults.
        d.defaults = defaults.get();
        d.userDefaults = defaults.get();
        d.clock = &clock;
        d.randomBelow = [](quint32) { return 0u; };
        d.nameSeed = 42;
        d.machine = testMachine();
        d.postAppearanceSurfacesChanged = [] {};
        d.flushConfigurationStore = [this] { log.append(u"flush"_s); };
        d.writeConfiguration = [this](const WorkerConfigWriter& writer) {
            // Logged before the write is tried, so "config" in the log means the write was
            // reached, not that it succeeded. The "folder cannot be made" row relies on this.
            log.append(u"config"_s);
            return writer.write(clock, identityFile);
        };
        d.earningsEstimateLoader = []() -> QCoro::Task<std::optional<account::EarningsEstimate>> {
            // No estimate is offered, so these tests make no request for one and the request lists
            // stay limited to enrolment.
            co_return std::nullopt;
        };
        d.earningLoopDemoFactory = [this] { return std::make_unique<FakeDemo>(&log); };
        d.onFinish = [this] { ++finishes; };
        return d;
    }

    std::unique_ptr<OnboardingViewModel> model(bool reEnrollment = false)
    {
        return std::make_unique<OnboardingViewModel>(deps(reEnrollment));
    }

    // A worker the coordinator already knows, with its token and (optionally) an account.
    void takeID(const QString& workerID, const QString& token, bool withAccount = true)
    {
        // The token and the account link are kept in two places. Without an account the token
        // still belongs to a known worker, but no account session can be obtained for it.
        WorkerCredentials::of(coordinator).add(workerID, token);
        account.addWorker(workerID, withAccount ? std::optional(acceptedAccount) : std::nullopt);
    }
    void keepToken(const QString& workerID, const QString& token)
    {
        // Puts the item in directly instead of going through a keychain write, so the log stays
        // empty. The service name includes the coordinator URL, so a token is kept per
        // coordinator.
        keychain->items[{FakeKeychain::tokenService(url()), workerID}] = token;
    }

    // The identity step with consent given and the ID typed.
    static void atIdentity(OnboardingViewModel& m, const QString& id)
    {
        // The first press leaves the opening step. Consent and the ID are set afterwards and
        // nothing is registered yet, so a test can still script faults or set a display name
        // before its next press.
        QCoro::waitFor(m.goForward());
        m.setHasAcceptedLegalTerms(true);
        m.applyWorkerID(id);
    }
    // From the performance step to the startup step.
    static void toStartup(OnboardingViewModel& m)
    {
        // Each press has to succeed, since a refused one would leave the step unchanged and the
        // loop would not end. Tests therefore script their faults for saving after this has
        // returned.
        while (m.step() != OnboardingStep::permissions)
            QCoro::waitFor(m.goForward());
    }
    // Registered as `id` and on the startup step with a contact address.
    static void atStartup(OnboardingViewModel& m, const QString& id)
    {
        atIdentity(m, id);
        QCoro::waitFor(m.goForward());
        // A failure here returns from this helper alone. The calling test is marked failed but
        // carries on.
        QVERIFY(m.identityConfirmed());
        toStartup(m);
        m.setContactEmail(u"owner@example.com"_s);
    }

    // Gives each request as method and path in the order received, for example "POST " followed by
    // the register route. Comparing the whole list also catches requests that should not have been
    // sent.
    QStringList paths() const
    {
        QStringList out;
        for (const auto& r : coordinator.requests())
            out.append(QString::fromLatin1(r.method) + u' ' + r.path);
        return out;
    }
    QString configText() const
    {
        // A file that cannot be opened gives an empty string, so a contains() check on the result
        // fails instead of passing by accident.
        QFile file(WorkerConfigWriter::configPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

const QString registerRoute = QString::fromLatin1(AccountProtocol::registerPath);
const QString sessionRoute = QString::fromLatin1(AccountProtocol::sessionPath);
const QString contactRoute = QString::fromLatin1(AccountProtocol::contactEmailPath);
const QString nameRoute = QString::fromLatin1(AccountProtocol::displayNamePath);
const QString legalRoute = QString::fromLatin1(AccountProtocol::legalVersionsPath);

class EnrolmentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void registersSavesAndHandsOver()
    {
        Enrolment e;
        auto m = e.model();
        // The typed name is normalised to "my-worker": lower case, the space turned into a hyphen
        // and the exclamation mark dropped.
        Enrolment::atIdentity(*m, u"My Worker!"_s);
        QCoro::waitFor(m->goForward());
        QCOMPARE(m->step(), OnboardingStep::performance);
        QCOMPARE(m->workerID(), u"my-worker"_s);
        QVERIFY(m->identityConfirmed());
        // Once the coordinator has accepted the ID it is fixed. A failed registration leaves it
        // open to change, as showsRegistrationFailures checks.
        QVERIFY(!m->canRegenerateWorkerID());
        // The legal versions have to be fetched first, because the registration body carries the
        // agreement version that the owner accepted.
        QCOMPARE(e.paths(), (QStringList{u"GET "_s + legalRoute, u"POST "_s + registerRoute}));
        const auto body = e.coordinator.lastRequest(registerRoute)->jsonObject();
        QCOMPARE(body.value(u"worker_id"_s).toString(), u"my-worker"_s);
        QCOMPARE(body.value(u"display_name"_s).toString(), u"my-worker"_s);  // empty name: the ID
        QCOMPARE(body.value(u"chip"_s).toString(), u"AMD Ryzen 7 7840U"_s);
        QCOMPARE(body.value(u"memory_gb"_s).toInteger(), 16);
        QCOMPARE(body.value(u"disk_free_gb"_s).toInteger(), 100);
        QCOMPARE(body.value(u"available_handlers"_s).toArray(), QJsonArray{u"transcribe"_s});
        QCOMPARE(body.value(u"available_models"_s).toArray(),
                 (QJsonArray{u"turbo"_s, u"large-v3-4bit"_s, u"large-v3"_s}));
        QCOMPARE(body.value(u"worker_agreement_version"_s).toString(), u"2026-01-01"_s);

        // Back and forward again: no second registration.
        m->goBack();
        QCOMPARE(m->step(), OnboardingStep::identity);
        // The identity is already confirmed and the name unchanged, so this press moves on without
        // a request and the count below stays at 1.
        QCoro::waitFor(m->goForward());
        QCOMPARE(m->step(), OnboardingStep::performance);
        QCOMPARE(e.coordinator.count(registerRoute), 1);

        Enrolment::toStartup(*m);
        m->setContactEmail(u"  owner@example.com "_s);
        m->updateDiskBudget(40);
        // Drops the registration requests, so the list compared below holds just what saving
        // sends.
        e.coordinator.clearRequests();
        QCoro::waitFor(m->goForward());
        QCOMPARE(m->errorMessageText(), QString());
        QCOMPARE(m->step(), OnboardingStep::done);
        // The session is fetched first because the contact request is authorised with it, not with
        // the worker token.
        QCOMPARE(e.paths(), (QStringList{u"POST "_s + sessionRoute, u"PUT "_s + contactRoute}));
        QCOMPARE(e.coordinator.lastRequest(contactRoute)->jsonObject().value(u"email"_s).toString(),
                 u"owner@example.com"_s);
        QCOMPARE(e.coordinator.lastRequest(contactRoute)->header("Authorization"), "Bearer " + acceptedSession.toUtf8());
        // The surrounding spaces are trimmed in the request and in the model too, so the field
        // shows what was sent.
        QCOMPARE(m->contactEmail(), u"owner@example.com"_s);

        // Keyring first, config.yaml last.
        QCOMPARE(e.log, (QStringList{u"store token my-worker"_s, u"write account_id"_s,
                                     u"write account_session_token"_s, u"flush"_s, u"config"_s}));
        // Reads back the token the coordinator issued and expects the same one in the keyring, so
        // a stored but altered token is caught.
        const auto token = WorkerCredentials::of(e.coordinator).token(u"my-worker"_s);
        QVERIFY(token);
        QCOMPARE(e.keychain->items.at({FakeKeychain::tokenService(e.url()), u"my-worker"_s}), *token);
        QCOMPARE(e.keychain->items.at({u"mirvo"_s, u"account_id"_s}), acceptedAccount);
        QCOMPARE(e.keychain->items.at({u"mirvo"_s, u"account_session_token"_s}), acceptedSession);
        QCOMPARE(e.defaults->number(u"qel.models.diskBudgetGB"_s), std::optional(40.0));
        const auto config = WorkerConfig::load();
        QVERIFY(config);
        QCOMPARE(config->workerID, u"my-worker"_s);
        QCOMPARE(config->coordinatorURL, e.url());
        // This timestamp is how the saved file shows that onboarding was finished.
        QVERIFY(config->onboardingCompletedAt);
        // In Qt's permission flags 0x0070 covers the group and 0x0007 all others. A result of zero
        // means that nobody but the owner may read, write or execute the file.
        QCOMPARE(QFile(WorkerConfigWriter::configPath()).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(m->summary(), (OnboardingSummary{u"my-worker"_s, e.url(), u"Balanced"_s}));
        QVERIFY(m->canJumpToStepFromRail(OnboardingStep::done));

        // The done step: the demonstration first, then the hand-off.
        e.log.clear();
        // The first press opens and starts the demonstration, the next two advance it, and the
        // fourth completes it and calls onFinish. Clearing the log beforehand leaves just these
        // four entries.
        for (int press = 0; press < 4; ++press)
            QCoro::waitFor(m->goForward());
        QCOMPARE(e.log, (QStringList{u"start"_s, u"advance"_s, u"advance"_s, u"completed"_s}));
        QCOMPARE(e.finishes, 1);
        QVERIFY(!m->isShowingEarningLoopDemo());
    }

    void skippingTheDemoHandsOver()
    {
        Enrolment e;
        auto m = e.model();
        Enrolment::atStartup(*m, u"skip-worker"_s);
        QCoro::waitFor(m->goForward());
        // The press before this one saved and reached the done step. This one opens the
        // demonstration, which blocks jumps from the rail while it is showing.
        QCoro::waitFor(m->goForward());
        QVERIFY(m->isShowingEarningLoopDemo());
        QVERIFY(!m->canJumpToStepFromRail(OnboardingStep::tradeoff));
        e.log.clear();
        m->skipEarningLoopDemo();
        QCOMPARE(e.log, QStringList{u"skipped"_s});
        // Skipping hands over just as completing does, without another press.
        QCOMPARE(e.finishes, 1);
    }

    // The fault number selects the setup in the test below. Rows 0 to 2 share a taken ID and
    // differ in what the keyring answers, 3 to 6 are refusals or transport failures, and 7 to 11
    // are successful answers with unusable content. An empty recovery means that no recovery
    // action is offered.
    void showsRegistrationFailures_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("recovery");
        const QString id = u"taken-worker"_s;
        QTest::newRow("taken, credential kept") << 0 << (id + u" is already registered, and Mirvo found its local "
                                                              "credential in the keyring."_s)
                                                << u"useExistingCredential"_s;
        QTest::newRow("taken, no credential")
            << 1
            << (id + u" is already registered, but this computer does not have its local worker credential. Generate "
                     "a fresh Worker ID and register again."_s)
            << u"retryWithFreshWorkerID"_s;
        // A locked keyring may hold the credential: not "no credential".
        QTest::newRow("taken, keyring locked") << 2 << u"Mirvo couldn't read the keyring. Unlock it, then try again."_s
                                               << u"useExistingCredential"_s;
        QTest::newRow("invitation") << 3
                                    << u"This coordinator requires an invitation. Ask Mirvo support for the current "
                                       "beta installer, or use a public-enrollment build."_s
                                    << QString();
        QTest::newRow("429") << 4 << u"Too many registration attempts. Try again in 30 seconds."_s << QString();
        QTest::newRow("legal versions 503")
            << 5 << u"Mirvo couldn't reach the service right now. Wait a moment and try again."_s << QString();
        QTest::newRow("dropped connection")
            << 6 << u"Mirvo could not reach the service. Check your internet connection and try again."_s << QString();
        QTest::newRow("malformed returned ID") << 7 << u"Mirvo received an invalid response from the service."_s
                                               << QString();
        // A token that could never authenticate: empty, breaking the header, or absurdly long.
        QTest::newRow("empty token") << 8 << u"Mirvo received an invalid response from the service."_s << QString();
        QTest::newRow("token with CR/LF") << 9 << u"Mirvo received an invalid response from the service."_s << QString();
        QTest::newRow("token with NUL") << 10 << u"Mirvo received an invalid response from the service."_s << QString();
        QTest::newRow("megabyte token") << 11 << u"Mirvo received an invalid response from the service."_s << QString();
    }
    void showsRegistrationFailures()
    {
        QFETCH(int, fault);
        QFETCH(QString, message);
        QFETCH(QString, recovery);
        Enrolment e;
        const QString id = u"taken-worker"_s;
        // The coordinator knows the ID in all three cases. The matching token is put in the
        // keyring for row 0 only, and row 2 makes the keyring unreadable, so "cannot tell" is kept
        // apart from "not there".
        if (fault <= 2)
            e.takeID(id, u"kept-token"_s);
        if (fault == 0)
            e.keepToken(id, u"kept-token"_s);
        if (fault == 2)
            e.keychain->failReads = KeychainError::Kind::locked;
        if (fault == 3)
            e.coordinator.script(registerRoute, Script::respond(AccountProtocol::registrationError(401, u"invitation required"_s)));
        if (fault == 4)
            e.coordinator.script(registerRoute, Script::respond(AccountProtocol::rateLimited("30")));
        if (fault == 5)
            e.coordinator.script(legalRoute, Script::status(503));
        if (fault == 6)
            e.coordinator.script(registerRoute, Script::drop());
        // The answer has status 201, so the ID itself must be checked. It contains path separators
        // and parent folders, which a well-formed worker ID does not.
        if (fault == 7)
            e.coordinator.script(registerRoute, Script::respond(Response::json(
                QJsonObject{{u"worker_id"_s, u"../../etc"_s}, {u"worker_token"_s, u"t"_s}, {u"message"_s, u""_s}}, 201)));
        // These rows return the right ID with a bad token, so the token alone causes the refusal.
        // The last one is 1 << 20 = 1048576 characters long.
        if (fault >= 8) {
            const QString token = fault == 8    ? QString()
                                  : fault == 9  ? u"abc\r\nX-Injected: 1"_s
                                  : fault == 10 ? u"abc"_s + QChar(0) + u"def"_s
                                                : QString(1 << 20, u'a');
            e.coordinator.script(registerRoute, Script::respond(Response::json(
                QJsonObject{{u"worker_id"_s, id}, {u"worker_token"_s, token}, {u"message"_s, u""_s}}, 201)));
        }
        // Copied after the setup above, so the token of row 0 counts as already present. The
        // comparison after the press then shows that a failed registration neither adds nor
        // removes an item.
        const auto keptItems = e.keychain->items;
        auto m = e.model();
        Enrolment::atIdentity(*m, u"Taken Worker"_s);
        QCoro::waitFor(m->goForward());
        QVERIFY(e.keychain->items == keptItems);
        QCOMPARE(m->errorMessageText(), message);
        // The action is compared as text, so a missing one appears as an empty string and fits the
        // same column.
        QCOMPARE(m->recoveryActionText(), recovery);
        QCOMPARE(m->step(), OnboardingStep::identity);
        QCOMPARE(m->workerID(), id);  // what was sent
        QVERIFY(!m->isWorking());
        QVERIFY(!m->registrationResponse());
        QVERIFY(m->canRegenerateWorkerID());
        // A refused registration must not open the later steps, not even through the rail.
        QVERIFY(!m->canJumpToStepFromRail(OnboardingStep::performance));
    }

    // A first enrolment looks up the account at once and goes on to performance. A re-enrolment
    // skips that lookup and lands directly on permissions. A typed name adds one PUT in either
    // case.
    void reusesTheKeptCredential_data()
    {
        QTest::addColumn<bool>("reEnrollment");
        QTest::addColumn<QString>("typedName");  // empty: not customised
        QTest::addColumn<QStringList>("requests");  // after the refused registration
        QTest::addColumn<int>("step");
        QTest::newRow("first enrolment") << false << QString() << QStringList{u"POST "_s + sessionRoute}
                                         << int(OnboardingStep::performance);
        QTest::newRow("first enrolment, named")
            << false << u"Desk PC"_s << QStringList{u"POST "_s + sessionRoute, u"PUT "_s + nameRoute}
            << int(OnboardingStep::performance);
        QTest::newRow("re-enrolment") << true << QString() << QStringList{} << int(OnboardingStep::permissions);
        QTest::newRow("re-enrolment, named") << true << u"Desk PC"_s << QStringList{u"PUT "_s + nameRoute}
                                             << int(OnboardingStep::permissions);
    }
    void reusesTheKeptCredential()
    {
        QFETCH(bool, reEnrollment);
        QFETCH(QString, typedName);
        QFETCH(QStringList, requests);
        QFETCH(int, step);
        Enrolment e;
        e.takeID(u"desk-worker"_s, u"kept-token"_s);
        e.keepToken(u"desk-worker"_s, u"kept-token"_s);
        auto m = e.model(reEnrollment);
        Enrolment::atIdentity(*m, u"desk-worker"_s);
        if (!typedName.isEmpty())
            m->setDisplayName(typedName);
        QCoro::waitFor(m->goForward());
        // The refused registration has to offer this action first, since it is what leads to the
        // call below.
        QCOMPARE(m->recoveryAction(), std::optional(OnboardingRecoveryAction::useExistingCredential));
        e.coordinator.clearRequests();
        QCoro::waitFor(m->continueWithExistingCredential());
        QCOMPARE(m->errorMessageText(), QString());
        QCOMPARE(m->recoveryActionText(), QString());
        QCOMPARE(e.paths(), requests);
        QCOMPARE(m->stepIndex(), step);
        // The response is put together locally from the kept token, with a fixed message in place
        // of one from the coordinator.
        QCOMPARE(m->registrationResponse()->workerToken, u"kept-token"_s);
        QCOMPARE(m->registrationResponse()->message, u"Using existing worker credential"_s);
        // A re-enrolment has not asked for the session yet, so its account is still unknown. It is
        // fetched later, when saving.
        QCOMPARE(m->registrationResponse()->accountID, reEnrollment ? std::nullopt : std::optional(acceptedAccount));
        if (!typedName.isEmpty()) {
            QCOMPARE(e.coordinator.lastRequest(nameRoute)->jsonObject().value(u"display_name"_s).toString(), typedName);
            // The name change is authorised with the worker token, unlike the contact address,
            // which uses the account session.
            QCOMPARE(e.coordinator.lastRequest(nameRoute)->header("Authorization"), "Bearer kept-token"_ba);
        }
    }

    // The recovery depends on whether the credential may still work. A missing token or a lost
    // account calls for a fresh ID, while a locked keyring or a 503 may pass, so the same
    // credential can be tried again.
    void reuseFailsWithoutAUsableCredential_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("recovery");
        QTest::newRow("token removed meanwhile")
            << 0 << u"No local worker credential was found for desk-worker. Generate a fresh Worker ID and try again."_s
            << u"retryWithFreshWorkerID"_s;
        QTest::newRow("keyring locked meanwhile")
            << 1 << u"Mirvo couldn't read the keyring. Unlock it, then try again."_s << u"useExistingCredential"_s;
        QTest::newRow("no account") << 2
                                    << u"This computer's worker credential is no longer valid for an account. Generate "
                                       "a fresh Worker ID and register again."_s
                                    << u"retryWithFreshWorkerID"_s;
        QTest::newRow("session 503") << 3
                                     << u"Mirvo found this computer's credential but couldn't verify its account. Try "
                                        "again."_s
                                     << u"useExistingCredential"_s;
    }
    void reuseFailsWithoutAUsableCredential()
    {
        QFETCH(int, fault);
        QFETCH(QString, message);
        QFETCH(QString, recovery);
        Enrolment e;
        // Fault 2 registers the worker without an account. Its token is kept and readable, and the
        // account lookup is what fails.
        e.takeID(u"desk-worker"_s, u"kept-token"_s, fault != 2);
        e.keepToken(u"desk-worker"_s, u"kept-token"_s);
        auto m = e.model();
        Enrolment::atIdentity(*m, u"desk-worker"_s);
        // The faults are set after this press, because it has to find the credential and offer it
        // before the credential becomes unusable.
        QCoro::waitFor(m->goForward());
        if (fault == 0)
            e.keychain->items.clear();
        if (fault == 1)
            e.keychain->failReads = KeychainError::Kind::locked;
        if (fault == 3)
            e.coordinator.script(sessionRoute, Script::status(503));
        QCoro::waitFor(m->continueWithExistingCredential());
        QCOMPARE(m->errorMessageText(), message);
        QCOMPARE(m->recoveryActionText(), recovery);
        QCOMPARE(m->step(), OnboardingStep::identity);
        // A failed reuse leaves no half-made registration behind, so the later steps stay closed.
        QVERIFY(!m->registrationResponse());
        QVERIFY(!m->isWorking());
    }

    void retriesWithAFreshID()
    {
        Enrolment e;
        // The coordinator knows this ID but the keyring holds no token for it, which rules out
        // reuse and leads to the fresh ID.
        e.takeID(u"taken-worker"_s, u"other-token"_s);
        auto m = e.model();
        Enrolment::atIdentity(*m, u"taken-worker"_s);
        m->setDisplayName(u"Desk PC"_s);
        QCoro::waitFor(m->goForward());
        QCOMPARE(m->recoveryAction(), std::optional(OnboardingRecoveryAction::retryWithFreshWorkerID));
        QCoro::waitFor(m->retryWithFreshWorkerID());
        QCOMPARE(m->step(), OnboardingStep::performance);
        QVERIFY(m->workerID() != u"taken-worker"_s);
        // Remembering the refused ID keeps it from being suggested again, and the offset of 1
        // shows that the suggestions moved on by one.
        QVERIFY(m->unavailableWorkerIDs().contains(u"taken-worker"_s));
        QCOMPARE(m->suggestionOffset(), 1);
        QCOMPARE(m->displayName(), u"Desk PC"_s);
        const auto registrations = e.coordinator.requests(registerRoute);
        // The refused attempt and the accepted one. The second must carry the new ID together with
        // the name typed before the refusal.
        QCOMPARE(registrations.size(), 2u);
        QCOMPARE(registrations.back().jsonObject().value(u"worker_id"_s).toString(), m->workerID());
        QCOMPARE(registrations.back().jsonObject().value(u"display_name"_s).toString(), u"Desk PC"_s);
    }

    // A name edited after Back from a registered identity reaches the coordinator.
    void pushesANameEditedAfterRegistration()
    {
        Enrolment e;
        auto m = e.model();
        Enrolment::atIdentity(*m, u"desk-worker"_s);
        QCoro::waitFor(m->goForward());
        m->goBack();
        m->setDisplayName(u"Desk PC"_s);
        e.coordinator.clearRequests();
        QCoro::waitFor(m->goForward());
        QCOMPARE(m->step(), OnboardingStep::performance);
        // The edited name goes out by itself. The worker is already registered, so a second
        // registration would be wrong.
        QCOMPARE(e.paths(), QStringList{u"PUT "_s + nameRoute});
        QCOMPARE(e.coordinator.lastRequest(nameRoute)->jsonObject().value(u"display_name"_s).toString(), u"Desk PC"_s);
        // Unchanged since: nothing more is sent.
        m->goBack();
        QCoro::waitFor(m->goForward());
        // The count includes the PUT from before, so 1 means that this pass sent none.
        QCOMPARE(e.coordinator.count(nameRoute), 1);
        // A refused push keeps the owner on the identity step.
        m->goBack();
        m->setDisplayName(u"Desk PC 2"_s);
        e.coordinator.script(nameRoute, Script::status(500));
        QCoro::waitFor(m->goForward());
        QCOMPARE(m->step(), OnboardingStep::identity);
        QVERIFY(!m->errorMessageText().isEmpty());
        QVERIFY(!m->isWorking());
    }

    // The rows follow the order of saving: session, contact address, token, account ID, session
    // token, config. The expected log is how far each one gets, so a fault at the account ID
    // leaves the token entry and the failed write itself, and nothing after them.
    void savingFailsWithoutWritingConfig_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("keychainWrites");
        const QString local = u"Mirvo could not save your worker credentials locally. Check the system keyring access "
                              "and local file permissions, then try again."_s;
        QTest::newRow("no account") << 0
                                    << u"This computer's worker credential is no longer valid for an account. Generate "
                                       "a fresh Worker ID and register again."_s
                                    << QStringList{};
        QTest::newRow("session 503") << 1
                                     << u"Mirvo couldn't verify the account that owns this worker. Wait a moment and "
                                        "try again."_s
                                     << QStringList{};
        QTest::newRow("contact e-mail 422") << 2 << u"Enter a valid email address"_s << QStringList{};
        QTest::newRow("token write") << 3 << local << QStringList{u"store token desk-worker"_s};
        QTest::newRow("account write")
            << 4 << local << QStringList{u"store token desk-worker"_s, u"write account_id"_s};
        QTest::newRow("session write") << 5 << local
                                       << QStringList{u"store token desk-worker"_s, u"write account_id"_s,
                                                      u"write account_session_token"_s};
        QTest::newRow("folder cannot be made")
            << 6 << local
            << QStringList{u"store token desk-worker"_s, u"write account_id"_s, u"write account_session_token"_s,
                           u"flush"_s, u"config"_s};
    }
    void savingFailsWithoutWritingConfig()
    {
        QFETCH(int, fault);
        QFETCH(QString, message);
        QFETCH(QStringList, keychainWrites);
        Enrolment e;
        auto m = e.model();
        Enrolment::atStartup(*m, u"desk-worker"_s);
        if (fault == 0)
            e.coordinator.script(sessionRoute, Script::status(404));
        if (fault == 1)
            e.coordinator.script(sessionRoute, Script::status(503));
        // The coordinator's own wording reaches the owner here, unlike the 404 and 503 rows, which
        // show the model's texts.
        if (fault == 2)
            e.coordinator.script(contactRoute, Script::respond(AccountProtocol::flatError(
                                                   422, u"Enter a valid email address"_s, u"invalid_email"_s, u"email"_s)));
        // Failures are set per item. The worker token goes by "token" and the two account values
        // by their own names.
        if (fault == 3)
            e.keychain->failWrites[u"token"_s] = KeychainError::Kind::locked;
        if (fault == 4)
            e.keychain->failWrites[u"account_id"_s] = KeychainError::Kind::failed;
        if (fault == 5)
            e.keychain->failWrites[u"account_session_token"_s] = KeychainError::Kind::unavailable;
        // A plain file takes the place of the .mirvo folder, so the folder cannot be created. The
        // file remains after this block closes it. The keyring writes come earlier and succeed, so
        // the config write is the step that fails.
        if (fault == 6) {
            QFile blocker(QDir::home().filePath(u".mirvo"_s));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        e.log.clear();
        QCoro::waitFor(m->goForward());
        // Compares the beginning only, so a message may carry further detail after the fixed text.
        // The actual message is printed on failure.
        QVERIFY2(m->errorMessageText().startsWith(message), qPrintable(m->errorMessageText()));
        QCOMPARE(e.log, keychainWrites);
        QCOMPARE(m->step(), OnboardingStep::permissions);
        QVERIFY(!m->isWorking());
        QVERIFY(!m->hasSavedConfiguration());
        QVERIFY(!WorkerConfig::load());
        // Only a lost account withdraws the registration.
        QCOMPARE(m->registrationResponse().has_value(), fault != 0);
        QCOMPARE(m->canJumpToStepFromRail(OnboardingStep::performance), fault != 0);
        if (fault == 0) {
            QCOMPARE(m->recoveryAction(), std::optional(OnboardingRecoveryAction::retryWithFreshWorkerID));
            // Finish again: back to the identity step.
            QCoro::waitFor(m->goForward());
            // With the registration withdrawn there is nothing to save, so the next press returns
            // to where a new one can be made.
            QCOMPARE(m->step(), OnboardingStep::identity);
            QCOMPARE(m->errorMessageText(), u"Complete the connection step before saving."_s);
        }
    }

    // An account session that could never authenticate is an invalid answer, wherever it comes from,
    // and nothing of the registration is saved.
    void refusesAnUnusableAccountSession_data()
    {
        QTest::addColumn<bool>("fromRegistration");
        QTest::addColumn<QString>("session");
        // Each shape is used for both sources, which makes eight rows. The NUL is joined in as a
        // character of its own, so the text after it stays part of the string.
        const QList<std::pair<const char*, QString>> shapes{
            {"empty", QString()},
            {"NUL", u"abc"_s + QChar(0) + u"def"_s},
            {"line break", u"abc\r\nX-Injected: 1"_s},
            {"megabyte", QString(1 << 20, u'a')},
        };
        for (const auto& [name, token] : shapes) {
            QTest::addRow("session fetch, %s", name) << false << token;
            QTest::addRow("registration answer, %s", name) << true << token;
        }
    }
    void refusesAnUnusableAccountSession()
    {
        QFETCH(bool, fromRegistration);
        QFETCH(QString, session);
        Enrolment e;
        const auto keptItems = e.keychain->items;
        auto m = e.model();
        if (fromRegistration) {
            // The worker token is good here, so the session alone must make the whole answer
            // invalid. Registration uses snake_case keys, whereas the session route below uses
            // camelCase.
            e.coordinator.script(registerRoute, Script::respond(Response::json(
                QJsonObject{{u"worker_id"_s, u"desk-worker"_s}, {u"worker_token"_s, u"good-token"_s},
                            {u"message"_s, u""_s}, {u"account_id"_s, acceptedAccount},
                            {u"account_session_token"_s, session}}, 201)));
            Enrolment::atIdentity(*m, u"desk-worker"_s);
            QCoro::waitFor(m->goForward());
            QCOMPARE(m->step(), OnboardingStep::identity);
            QVERIFY(!m->registrationResponse());
        } else {
            Enrolment::atStartup(*m, u"desk-worker"_s);
            // Scripted after the normal registration has finished, so the bad session arrives
            // while saving.
            e.coordinator.script(sessionRoute, Script::respond(Response::json(
                QJsonObject{{u"accountId"_s, acceptedAccount}, {u"accountSessionToken"_s, session}}, 200)));
            e.log.clear();
            QCoro::waitFor(m->goForward());
            QCOMPARE(m->step(), OnboardingStep::permissions);
            // Not even the good worker token is stored: the session is checked before the first
            // keyring write.
            QCOMPARE(e.log, QStringList());
        }
        QCOMPARE(m->errorMessageText(), u"Mirvo received an invalid response from the service."_s);
        // The contact request would have carried the bad session in its header, so it must not be
        // sent.
        QCOMPARE(e.coordinator.count(contactRoute), 0);
        QVERIFY(e.keychain->items == keptItems);
        QVERIFY(!m->hasSavedConfiguration());
        QVERIFY(!WorkerConfig::load());
        QVERIFY(!m->isWorking());
    }

    void reEnrollmentSavesWithoutAContactEmail()
    {
        Enrolment e;
        e.takeID(u"desk-worker"_s, u"kept-token"_s);
        e.keepToken(u"desk-worker"_s, u"kept-token"_s);
        // Set before the model is built, so the model starts with a stored budget of 500 while the
        // test machine reports 100 GB free.
        e.defaults->setDouble(u"qel.models.diskBudgetGB"_s, 500);
        auto m = e.model(true);
        Enrolment::atIdentity(*m, u"desk-worker"_s);
        QCoro::waitFor(m->goForward());
        QCoro::waitFor(m->continueWithExistingCredential());
        QCOMPARE(m->step(), OnboardingStep::permissions);
        // No contact address has been entered. A re-enrolment can save without one, and the
        // request list below confirms that none is sent.
        QVERIFY(m->canGoForward());
        e.coordinator.clearRequests();
        QCoro::waitFor(m->goForward());
        QCOMPARE(m->step(), OnboardingStep::done);
        QCOMPARE(e.paths(), QStringList{u"POST "_s + sessionRoute});
        // An owner who enrols again is not offered the demonstration.
        QVERIFY(!m->shouldOfferEarningLoopDemo());
        // The stored budget survives, though the disk is smaller today.
        QCOMPARE(e.defaults->number(u"qel.models.diskBudgetGB"_s), std::optional(500.0));
        QVERIFY(e.configText().contains(u"500"_s));
    }

    // config.yaml is what enrols the worker; the identity record beside it failing is only a warning.
    void anIdentityFileFailureIsAWarning()
    {
        Enrolment e;
        // Creates a folder under the name of the identity file, so writing that file fails while
        // config.yaml beside it can still be written.
        QVERIFY(QDir::home().mkpath(u".mirvo/worker-identity.json"_s));
        auto m = e.model();
        Enrolment::atStartup(*m, u"desk-worker"_s);
        // Has to be announced before the save. Qt Test also fails the test if the message never
        // arrives, so this checks that the warning is given.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"identity file was not written"_s));
        QCoro::waitFor(m->goForward());
        QCOMPARE(m->step(), OnboardingStep::done);
        QCOMPARE(m->errorMessageText(), QString());
        QVERIFY(WorkerConfig::load());
    }

    // Closing the window while a request runs: its answer is dropped and nothing is written.
    void closingMidRegistrationDropsTheAnswer_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("abandoned") << false;
        QTest::newRow("model deleted") << true;
    }
    void closingMidRegistrationDropsTheAnswer()
    {
        QFETCH(bool, destroy);
        Enrolment e;
        // The delay keeps the request open long enough for the model to be closed before the
        // answer arrives.
        e.coordinator.script(registerRoute, Script::delayed(Milliseconds(300)));
        auto m = e.model();
        Enrolment::atIdentity(*m, u"desk-worker"_s);
        // The task is kept rather than awaited, so the test regains control once the coroutine
        // waits for the network.
        auto task = m->goForward();
        QVERIFY(e.coordinator.waitForRequests(registerRoute));
        // Deleting the model is the harder case: the coroutine resumes after its object has gone
        // and must not touch it.
        if (destroy)
            m.reset();
        else
            m->abandonSession();
        QCoro::waitFor(std::move(task));
        // Lets the delayed exchange end before looking at the result. Checking earlier would pass
        // even if a late answer were still written.
        QTRY_COMPARE(e.coordinator.activeExchanges(), 0);
        QCoreApplication::processEvents();
        if (!destroy) {
            QCOMPARE(m->step(), OnboardingStep::identity);
            QVERIFY(!m->registrationResponse());
            QVERIFY(!m->isWorking());
            QCOMPARE(m->errorMessageText(), QString());
        }
        // Checked for both rows: the token in the dropped answer must not reach the keyring,
        // whether or not the model still exists.
        QVERIFY(e.keychain->items.empty());
    }

    void aSecondPressWhileRegisteringDoesNothing()
    {
        Enrolment e;
        e.coordinator.script(registerRoute, Script::delayed(Milliseconds(200)));
        auto m = e.model();
        Enrolment::atIdentity(*m, u"desk-worker"_s);
        auto first = m->goForward();
        QVERIFY(m->isWorking());
        QVERIFY(!m->canGoForward());
        // Both this press and the fresh-ID retry must return without effect while the first
        // request runs. Otherwise the count would exceed 1 or the worker ID would change.
        QCoro::waitFor(m->goForward());
        QCoro::waitFor(m->retryWithFreshWorkerID());
        QCoro::waitFor(std::move(first));
        QCOMPARE(m->step(), OnboardingStep::performance);
        QCOMPARE(e.coordinator.count(registerRoute), 1);
        QCOMPARE(m->workerID(), u"desk-worker"_s);
    }

    // Closes the model at each of the two requests that saving makes. Both come before the first
    // local write, so neither row may leave anything behind.
    void closingMidSaveWritesNothing_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("account session") << sessionRoute;
        QTest::newRow("contact e-mail") << contactRoute;
    }
    void closingMidSaveWritesNothing()
    {
        QFETCH(QString, route);
        Enrolment e;
        auto m = e.model();
        Enrolment::atStartup(*m, u"desk-worker"_s);
        // Set after registration is done, so the delay applies to the save alone. The log is
        // cleared for the same reason.
        e.coordinator.script(route, Script::delayed(Milliseconds(300)));
        e.log.clear();
        auto task = m->goForward();
        QVERIFY(e.coordinator.waitForRequests(route));
        m->abandonSession();
        QCoro::waitFor(std::move(task));
        QTRY_COMPARE(e.coordinator.activeExchanges(), 0);
        QCoreApplication::processEvents();
        // An empty log covers keyring writes, flush and config together. The checks that follow
        // look at the stores themselves, including the disk budget, which is not logged.
        QVERIFY(e.log.isEmpty());
        QVERIFY(e.keychain->items.empty());
        QVERIFY(!e.defaults->contains(u"qel.models.diskBudgetGB"_s));
        QVERIFY(!QFile::exists(WorkerConfigWriter::configPath()));
        QCOMPARE(m->step(), OnboardingStep::permissions);
        // An abandoned save must not hand over either, since onFinish would report an enrolment
        // that was never stored.
        QCOMPARE(e.finishes, 0);
    }
};

} // namespace

MIRVO_TEST_MAIN(EnrolmentTest)
#include "tst_enrolment.moc"
