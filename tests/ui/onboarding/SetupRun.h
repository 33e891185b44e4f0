/*
 * Stages a complete first launch of shell::AppDelegate against a test coordinator, with temporary
 * folders, fixed machine readings and the real setup window controller. The constructor empties
 * the keychain and prepares the coordinator, the catalogue and the defaults. launch() then builds
 * the delegate, installs the factories it calls for its parts, and finishes launching, after which
 * setup() and model() reach the open window. The delegate works on raw pointers into this struct,
 * so the destructor stops the worker and the background tasks and destroys the delegate while the
 * other members are still alive.
 */
#pragma once

// One launch of the application on a home that has never been set up, with the setup window, for the
// suites that walk setup end to end.

#include "AccountProtocol.h"
#include "AppStateTestSupport.h"
#include "KeyringDaemon.h"
#include "OnboardingTestSupport.h"
#include "ShellTestSupport.h"
#include "TestCoordinator.h"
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
#include <QTest>

#include <sys/stat.h>

namespace mirvo::test {

using namespace Qt::StringLiterals;
using onboarding::OnboardingViewModel;
using onboarding::OnboardingWindowController;

// Also bounds the destructor's wait for the delegate's model and package tasks.
inline constexpr int slowMs = 60000; // a warm-up on a loaded machine

inline QString modelFixture(const QString& name)
{
    return fixturesDir() + u'/' + name;
}

// One launch of the application on a home that has never been set up: the delegate with the state
// model, quiet monitors, a catalogue whose default model the coordinator serves, and the setup window.
struct SetupRun {
    // Declared first, so it is constructed before the other members and destroyed after them.
    // Member order matters below too: telemetry and package are initialised from s, and both
    // protocols from coordinator.
    TestEnvironment env;
    std::unique_ptr<ModelSurroundings> s = std::make_unique<ModelSurroundings>();
    TestCoordinator coordinator;
    WorkerProtocol& worker = WorkerProtocol::install(coordinator);
    AccountProtocol& account = AccountProtocol::install(coordinator);
    TelemetryManager telemetry{*s->defaults};
    QTemporaryDir folder;
    // Empty until the constructor body fills it, because its entry needs the coordinator's URL and
    // the fixture's bytes.
    ModelCatalog catalog;
    std::shared_ptr<PacedParakeetPackage> package = std::make_shared<PacedParakeetPackage>(s->clock);
    std::unique_ptr<shell::AppDelegate> delegate;
    // Not owning, and entries are not removed when a window goes: the size stays meaningful for
    // the whole run, the pointers only while the delegate keeps the window.
    QList<OnboardingWindowController*> windows;
    // Counts calls of the close callback only; a finish goes through onFinish and leaves this at
    // 0.
    int closes = 0;
    // The autostart entry setup turns on; a fake unless a suite wants the real file.
    std::shared_ptr<LoginItemControlling> loginItems = std::make_shared<FakeLoginItems>();

    QString url() const { return coordinator.baseUrl().toString(); }

    SetupRun()
    {
        (void)KeychainStore::deleteAll();
        account.allowPublicRegistration();
        account.addAccount(u"acct-owner"_s, u"session-owner"_s);
        // A static setting, so each run points it at its own coordinator before launch() builds
        // the delegate.
        account::CoordinatorAPI::setDefaultProductionURL(coordinator.baseUrl());
        coordinator.serveFile(u"/models/whisper.bin"_s, modelFixture(u"whisper-tiny-test.bin"_s));
        QFile model(modelFixture(u"whisper-tiny-test.bin"_s));
        (void)model.open(QIODevice::ReadOnly);
        // The entry is built from the same fixture the coordinator serves at this URL, so a
        // download matches what the catalogue describes.
        catalog = ModelCatalog({specFor(shell::AppDelegate::defaultWhisperIdentifier(),
                                        coordinator.url(u"/models/whisper.bin"_s), model.readAll(),
                                        engines::WhisperImpl::defaultModelFilename)});
        s->defaults->setBool(TelemetryManager::enabledKey, false);
    }

    // Works for a run that never launched, or whose worker never started, since both pointers are
    // checked. The delegate is reset here, in the body, because the members it points to are
    // destroyed only after the body ends.
    ~SetupRun()
    {
        if (delegate && delegate->workerController)
            drive(delegate->workerController->stop(worker::WorkerStopReason::appQuit), s->clock);
        if (delegate) {
            delegate->modelCacheTask.cancel();
            delegate->parakeetInstallTask.cancel();
            // Cancelling does not mean the tasks have ended, so this turns the event loop until
            // neither is running. After slowMs it only warns, and the teardown goes on.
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
        // The defaults, config store, clock and catalogue are passed by address and must outlive
        // the delegate.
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
        // Does nothing, so a quit asked for by the delegate cannot end the test process.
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
        // The factories capture this and run later. That holds because a SetupRun can be neither
        // copied nor moved, with its unique_ptr members and its own destructor.
        seams.makeSampler = [this] {
            return std::make_unique<ResourceSampler>(std::make_unique<QuietProbe>(), 4, s->clock);
        };
        seams.makeModel = [this](EligibilityGate& gate, ResourceSampler& sampler, DataMode mode) {
            return std::make_unique<appstate::AppModel>(gate, sampler, s->options(mode));
        };
        // Dereferences delegate when called, so the delegate has to be assigned before
        // finishLaunching() runs the factories. The probes give fixed answers apart from the time,
        // which follows the run's clock.
        seams.makeIdleMonitor = [this] {
            auto settings = std::make_shared<WorkerConfigIdleSettings>(s->config);
            IdleEligibilityMonitor::Probes probes{[](const QDateTime&) { return true; },
                                                  [] { return std::optional(600.0); }, [] { return true; },
                                                  [this] { return s->clock.now(); }, {}};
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
            // Read when the window is made, so a suite that wants another loginItems must assign
            // it before launch().
            setup.dependencies.loginItemController = loginItems;
            setup.trayAvailable = [] { return true; };
#ifdef MIRVO_E2E_VIEWS
            setup.loadsView = true;
#else
            setup.loadsView = false; // this build has no views
#endif
            auto window = std::make_unique<OnboardingWindowController>(
                replay, step, std::move(onFinish),
                [this, onClose = std::move(onClose)] {
                    // Counted before forwarding, so nothing of this closure is used after the
                    // owner's handler has run.
                    ++closes;
                    onClose();
                },
                std::move(setup));
            windows << window.get();
            return window;
        };
        delegate->setLaunchSeams(std::move(seams));
        // Last, because it uses the factories installed just above; the setup window is open when
        // it returns.
        delegate->finishLaunching();
    }

    // Null when the delegate holds no setup window, but launch() must have run, since delegate
    // itself is not checked.
    OnboardingWindowController* setup() const
    {
        return dynamic_cast<OnboardingWindowController*>(delegate->onboarding.get());
    }
    // Valid only while the setup window exists; there is no null check, and a reference kept past
    // the window's end dangles.
    OnboardingViewModel& model() const { return *setup()->viewModel(); }

    // A worker the coordinator already knows, with an account.
    void takeWorkerID(const QString& id, const QString& token)
    {
        WorkerCredentials::of(coordinator).add(id, token);
        account.addWorker(id, u"acct-owner"_s);
    }
};

// Gives the nine permission bits in octal without a leading zero, so owner read and write reads
// "600". Any failure of stat gives "missing", not only an absent file.
inline QString fileMode(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return u"missing"_s;
    return QString::number(info.st_mode & 0777, 8);
}

} // namespace mirvo::test
