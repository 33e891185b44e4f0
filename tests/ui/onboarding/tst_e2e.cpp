// Setup end to end: the real delegate launches on an unenrolled home with a private keyring, opens the
// setup window, registers with the test coordinator (recovering a taken Worker ID), saves, and hands
// over to the worker, whose first request carries the token setup stored.

#include "SetupRun.h"
#include "TestMain.h"

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

class TestOnboardingE2E : public QObject {
    Q_OBJECT

    // The keyring keeps its files in a home of its own, apart from each run's home.
    std::unique_ptr<KeyringHome> m_keyring;

private Q_SLOTS:
    void initTestCase()
    {
        m_keyring = std::make_unique<KeyringHome>();
        QVERIFY2(m_keyring->keyring.isRunning(), qPrintable(m_keyring->keyring.error()));
    }
    void cleanupTestCase() { m_keyring.reset(); }

    void setupEnrolsAndStartsTheWorker_data()
    {
        QTest::addColumn<bool>("credentialKept");
        QTest::newRow("taken ID, its credential in the keyring: reused") << true;
        QTest::newRow("taken ID, no credential: a fresh ID") << false;
    }
    void setupEnrolsAndStartsTheWorker()
    {
        QFETCH(bool, credentialKept);
        SetupRun run;
        run.launch();

        // Launch on an unenrolled computer opens setup, on the deal.
        QVERIFY(run.delegate->launchTrace().contains(u"setup"_s));
        QVERIFY(run.setup());
        QVERIFY(run.setup()->isVisible());
        OnboardingViewModel& model = run.model();
        QCOMPARE(model.step(), OnboardingStep::tradeoff);
#ifdef MIRVO_E2E_VIEWS
        QQuickWindow* window = run.setup()->window();
        QVERIFY(window);
        QCOMPARE(window->title(), u"Mirvo Setup"_s);
        QCOMPARE(window->size(), QSize(880, 660));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!(window->flags() & Qt::WindowMinimizeButtonHint));
#endif
        // A second show brings the same window and keeps the proposal.
        const QString proposed = model.workerID();
        run.delegate->showOnboarding();
        QCOMPARE(run.windows.size(), 1);
        QCOMPARE(run.model().workerID(), proposed);

        // The proposal is already taken on the network.
        run.takeWorkerID(proposed, u"old-token"_s);
        if (credentialKept)
            QVERIFY(KeychainStore::storeWorkerToken(u"old-token"_s, run.url(), proposed).has_value());

        model.goNext();
        QCOMPARE(model.step(), OnboardingStep::identity);
        model.setHasAcceptedLegalTerms(true);
        model.goNext();
        QTRY_VERIFY(model.recoveryAction().has_value());
        QVERIFY(!model.isWorking());
        QCOMPARE(model.step(), OnboardingStep::identity);
        if (credentialKept) {
            QCOMPARE(*model.recoveryAction(), OnboardingRecoveryAction::useExistingCredential);
            model.useExistingCredential();
        } else {
            QCOMPARE(*model.recoveryAction(), OnboardingRecoveryAction::retryWithFreshWorkerID);
            model.retryFresh();
        }
        QTRY_COMPARE(model.step(), OnboardingStep::performance);
        const QString workerID = model.workerID();
        QCOMPARE(workerID == proposed, credentialKept);

        model.goNext();
        model.goNext();
        model.goNext();
        QCOMPARE(model.step(), OnboardingStep::permissions);
        model.setContactEmail(u"owner@example.com"_s);
        model.goNext();
        QTRY_COMPARE(model.step(), OnboardingStep::done);

        // Saved: config.yaml private, naming its keyring item; the three items; the gate sees enrolment.
        const QString configPath = QDir::homePath() + u"/.mirvo/config.yaml"_s;
        QCOMPARE(fileMode(configPath), u"600"_s);
        QFile config(configPath);
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QString yaml = QString::fromUtf8(config.readAll());
        QVERIFY2(yaml.contains(u"worker_token_keychain:"_s), qPrintable(yaml));
        QVERIFY(yaml.contains(KeychainStore::workerTokenServiceName(run.url())));
        QVERIFY(yaml.contains(workerID));
        const auto token = KeychainStore::workerTokenLookup(run.url(), workerID);
        QVERIFY(token && *token);
        QCOMPARE(**token == u"old-token"_s, credentialKept);
        QVERIFY(KeychainStore::read(u"account_id"_s).has_value());
        QVERIFY(KeychainStore::read(u"account_session_token"_s).has_value());
        QVERIFY(OnboardingLaunchGate::launchState().countsAsEnrolled());

        // The demonstration, then the hand-off; the worker starts with the stored token.
        QVERIFY(model.shouldOfferEarningLoopDemo());
        model.goNext();
        QVERIFY(model.isShowingEarningLoopDemo());
        if (credentialKept) {
            model.goNext();
            model.goNext();
            model.goNext(); // on paid: completes and finishes
        } else {
            model.skipEarningLoopDemo();
        }
        QVERIFY(run.s->defaults->boolValue(EarningLoopDemoController::completedKey));
        QTRY_VERIFY(!run.delegate->onboarding);
        QCOMPARE(run.closes, 0); // a finish, not an abandonment
        QTRY_VERIFY_WITH_TIMEOUT(run.coordinator.count(WorkerProtocol::pollPath) >= 1, slowMs);
        const auto poll = run.coordinator.lastRequest(WorkerProtocol::pollPath);
        QCOMPARE(poll->header("Authorization"), "Bearer " + (**token).toUtf8());
    }

    // Without the delegate: a replay opens at its step with a summary; a close before the finish is an
    // abandonment the owner hears of, a close after the owner took the finish is not.
    void windowCloses_data()
    {
        QTest::addColumn<bool>("finishTaken");
        QTest::newRow("closed by its button") << false;
        QTest::newRow("closed by the owner after the finish") << true;
    }
    void windowCloses()
    {
        QFETCH(bool, finishTaken);
        TestEnvironment env;
        auto defaults = UserDefaults::inMemory();
        ManualClock clock;
        OnboardingWindowController::Options setup;
        setup.dependencies.coordinatorURL = u"https://api.mirvo.computer"_s;
        setup.dependencies.defaults = defaults.get();
        setup.dependencies.userDefaults = defaults.get();
        setup.dependencies.clock = &clock;
        setup.dependencies.machine = testMachine();
        setup.dependencies.keychain = std::make_shared<FakeKeychain>();
        setup.dependencies.loginItemController = std::make_shared<FakeLoginItems>();
        setup.dependencies.earningsEstimateLoader = []() -> QCoro::Task<std::optional<account::EarningsEstimate>> {
            co_return std::nullopt;
        };
#ifndef MIRVO_E2E_VIEWS
        setup.loadsView = false;
#endif
        int finishes = 0;
        int closes = 0;
        OnboardingWindowController window(true, OnboardingStep::done, [&] { ++finishes; }, [&] { ++closes; },
                                          std::move(setup));
        window.show();
        QPointer<OnboardingViewModel> model = window.viewModel();
        QVERIFY(model);
        QCOMPARE(model->step(), OnboardingStep::done);
        QVERIFY(model->hasSummary());
        QVERIFY(window.isVisible());
        window.finishConsumedByAppDelegate = finishTaken;
        window.closeWindow();
        QVERIFY(!window.isVisible());
        QCOMPARE(window.didAbandonOnClose(), !finishTaken);
        QCOMPARE(closes, finishTaken ? 0 : 1);
        QCOMPARE(finishes, 0);
        if (!finishTaken)
            QVERIFY(!model->isSessionActive());
        // A closed controller stays closed.
        window.show();
        QVERIFY(!window.isVisible());
        QTRY_VERIFY(!model);
    }

    void closingMidRegistrationWritesNothing()
    {
        SetupRun run;
        run.coordinator.script(AccountProtocol::registerPath, Script::delayed(Milliseconds(200)));
        run.launch();
        OnboardingViewModel& model = run.model();
        QPointer<OnboardingViewModel> watched(&model);
        model.goNext();
        model.setHasAcceptedLegalTerms(true);
        model.goNext();
        QTRY_VERIFY(model.isWorking());
        run.delegate->onboarding->closeWindow();
        QCOMPARE(run.closes, 1);
        QVERIFY(run.delegate->onboarding == nullptr || run.delegate->onboarding->didAbandonOnClose());
        // Well past the late answer: no file, no item, no worker.
        QTRY_VERIFY(!watched);
        QTest::qWait(1000);
        QVERIFY(!QFile::exists(QDir::homePath() + u"/.mirvo/config.yaml"_s));
        QVERIFY(!KeychainStore::read(u"account_id"_s));
        QVERIFY(!OnboardingLaunchGate::launchState().countsAsEnrolled());
        QVERIFY(!run.delegate->workerController);
    }
};

} // namespace

MIRVO_TEST_GUI_MAIN(TestOnboardingE2E)
#include "tst_e2e.moc"
