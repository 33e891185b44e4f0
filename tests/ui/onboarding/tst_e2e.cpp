// Setup end to end: the real delegate launches on an unenrolled home with a private keyring, opens the
// setup window, registers with the test coordinator (recovering a taken Worker ID), saves, and hands
// over to the worker, whose first request carries the token setup stored.

#include "AccountProtocol.h"
#include "AppStateTestSupport.h"
#include "KeyringDaemon.h"
#include "OnboardingTestSupport.h"
#include "ShellTestSupport.h"
#include "TestCoordinator.h"
#include "TestMain.h"
#include "WorkerCredentials.h"
#include "WorkerProtocol.h"

#include "account/CoordinatorAPI.h"
#include "config/KeychainStore.h"
#include "config/OnboardingLaunchGate.h"
#include "config/UserDefaults.h"
#include "engines/whisper/WhisperImpl.h"
#include "modelstore/ModelCatalog.h"
#include "onboarding/EarningLoopDemonstration.h"
#include "sensing/IdleEligibilityMonitor.h"
#include "sensing/MeetingDetector.h"
#include "sensing/SystemAdmission.h"
#include "sensing/WorkerConfigIdleSettings.h"
#include "services/TelemetryManager.h"
#include "shell/AppDelegate.h"
#include "shell/IdlePerfSnapshot.h"
#include "ui/onboarding/OnboardingWindowController.h"
#include "worker/WorkerController.h"

#include <QDir>
#include <QFile>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int slowMs = 60000; // a warm-up on a loaded machine

QString modelFixture(const QString& name)
{
    return fixturesDir() + u'/' + name;
}

// One launch of the application on a home that has never been set up: the delegate with the state
// model, quiet monitors, a catalogue whose default model the coordinator serves, and the setup window.
struct SetupRun {
    TestEnvironment env;
    std::unique_ptr<ModelSurroundings> s = std::make_unique<ModelSurroundings>();
    TestCoordinator coordinator;
    WorkerProtocol& worker = WorkerProtocol::install(coordinator);
    AccountProtocol& account = AccountProtocol::install(coordinator);
    TelemetryManager telemetry{*s->defaults};
    QTemporaryDir folder;
    ModelCatalog catalog;
    std::shared_ptr<PacedParakeetPackage> package = std::make_shared<PacedParakeetPackage>(s->clock);
    std::unique_ptr<shell::AppDelegate> delegate;
    QList<OnboardingWindowController*> windows;
    int closes = 0;

    QString url() const { return coordinator.baseUrl().toString(); }

    SetupRun()
    {
        (void)KeychainStore::deleteAll();
        account.allowPublicRegistration();
        account.addAccount(u"acct-owner"_s, u"session-owner"_s);
        account::CoordinatorAPI::setDefaultProductionURL(coordinator.baseUrl());
        coordinator.serveFile(u"/models/whisper.bin"_s, modelFixture(u"whisper-tiny-test.bin"_s));
        QFile model(modelFixture(u"whisper-tiny-test.bin"_s));
        (void)model.open(QIODevice::ReadOnly);
        catalog = ModelCatalog({specFor(shell::AppDelegate::defaultWhisperIdentifier(),
                                        coordinator.url(u"/models/whisper.bin"_s), model.readAll(),
                                        engines::WhisperImpl::defaultModelFilename)});
        s->defaults->setBool(TelemetryManager::enabledKey, false);
    }

    ~SetupRun()
    {
        if (delegate && delegate->workerController)
            drive(delegate->workerController->stop(worker::WorkerStopReason::appQuit), s->clock);
        if (delegate) {
            delegate->modelCacheTask.cancel();
            delegate->parakeetInstallTask.cancel();
            if (!QTest::qWaitFor([this] {
                    return !delegate->modelCacheTask.isRunning() && !delegate->parakeetInstallTask.isRunning();
                }, slowMs))
                qWarning("a warm-up outlived its delegate's test");
            delegate->terminateApplication();
            delegate.reset();
        }
    }

    void launch()
    {
        shell::AppDelegate::Options o;
        o.arguments = QStringList{u"mirvo"_s};
        o.environment = Environment{};
        o.demoPolicy = DemoScaffoldingPolicy{true};
        o.defaults = s->defaults.get();
        o.configStore = &s->config;
        o.clock = &s->clock;
        o.scheduleBenchmarks = false;
        o.catalog = &catalog;
        o.modelRootDirectory = folder.filePath(u"models"_s);
        o.applicationSupportDirectory = folder.filePath(u"support"_s);
        o.parakeetPackage = package;
        o.stagingFolder = folder.filePath(u"staging"_s);
        o.inferenceThreads = 1;
        o.quitApplication = [] {};
        o.chipTier = [] { return ChipTier::t1; };
        o.systemAdmissionProbes = [] {
            return SystemAdmissionProbes{[] { return ThermalState::Nominal; }, [] { return false; }};
        };
        o.idlePerfFacts = [] { return shell::IdlePerfFacts{}; };
        // No enrolment or token given: config.yaml and the keyring decide, as in the application.
        delegate = std::make_unique<shell::AppDelegate>(std::move(o));

        shell::AppDelegate::LaunchSeams seams;
        seams.telemetry = &telemetry;
        seams.notificationCenter = s->center;
        seams.makeSampler = [this] {
            return std::make_unique<ResourceSampler>(std::make_unique<QuietProbe>(), 4, s->clock);
        };
        seams.makeModel = [this](EligibilityGate& gate, ResourceSampler& sampler, DataMode mode) {
            return std::make_unique<appstate::AppModel>(gate, sampler, s->options(mode));
        };
        seams.makeIdleMonitor = [this] {
            auto settings = std::make_shared<WorkerConfigIdleSettings>(s->config);
            IdleEligibilityMonitor::Probes probes{[](const QDateTime&) { return true; },
                                                  [] { return std::optional(600.0); }, [] { return true; },
                                                  [this] { return s->clock.now(); }};
            return std::make_unique<IdleEligibilityMonitor>(*delegate->eligibilityGate, settings, probes,
                                                            *s->defaults, nullptr, s->clock);
        };
        seams.makeMeetingDetector = [this] {
            return std::make_unique<MeetingDetector>(
                *delegate->eligibilityGate, [] { return true; }, [] { return false; },
                [] { return MeetingDetector::Snapshot{}; }, s->clock);
        };
        seams.makeSetupWindow = [this](bool replay, OnboardingStep step, std::function<void()> onFinish,
                                       std::function<void()> onClose) -> std::unique_ptr<shell::SetupWindow> {
            OnboardingWindowController::Options setup;
            setup.dependencies.coordinatorURL = url();
            setup.dependencies.defaults = s->defaults.get();
            setup.dependencies.userDefaults = s->defaults.get();
            setup.dependencies.clock = &s->clock;
            setup.dependencies.machine = testMachine();
            setup.dependencies.loginItemController = std::make_shared<FakeLoginItems>();
            setup.trayAvailable = [] { return true; };
#ifdef MIRVO_E2E_VIEWS
            setup.loadsView = true;
#else
            setup.loadsView = false; // this build has no views
#endif
            auto window = std::make_unique<OnboardingWindowController>(
                replay, step, std::move(onFinish),
                [this, onClose = std::move(onClose)] {
                    ++closes;
                    onClose();
                },
                std::move(setup));
            windows << window.get();
            return window;
        };
        delegate->setLaunchSeams(std::move(seams));
        delegate->finishLaunching();
    }

    OnboardingWindowController* setup() const
    {
        return dynamic_cast<OnboardingWindowController*>(delegate->onboarding.get());
    }
    OnboardingViewModel& model() const { return *setup()->viewModel(); }

    // A worker the coordinator already knows, with an account.
    void takeWorkerID(const QString& id, const QString& token)
    {
        WorkerCredentials::of(coordinator).add(id, token);
        account.addWorker(id, u"acct-owner"_s);
    }
};

QString fileMode(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return u"missing"_s;
    return QString::number(info.st_mode & 0777, 8);
}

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
