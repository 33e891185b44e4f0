#pragma once

#include "config/KeychainStore.h"
#include "domain/AnyError.h"
#include "domain/ChipTier.h"
#include "domain/DataMode.h"
#include "domain/Environment.h"
#include "domain/ModelIdentifier.h"
#include "modelstore/ModelCache.h"
#include "modelstore/ModelDownloadQueue.h"
#include "platform/Clock.h"
#include "services/ProductAnalytics.h"
#include "shell/ModelDownloadTelemetry.h"
#include "shell/ShellTask.h"
#include "worker/WorkerDefaults.h"
#include "worker/WorkerStopReason.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace mirvo {
class DiskSpaceGuard;
class EligibilityGate;
class IdleEligibilityMonitor;
class MeetingDetector;
class ModelCache;
class ModelCatalog;
class ModelHandler;
class NotificationBridge;
class NotificationCentering;
class NotificationEventLog;
class TelemetryManager;
class ResourceSampler;
class UserDefaults;
class WorkerConfigStore;
struct ModelServingPreferences;
struct MachineHealthSnapshot;
struct MemoryAdmissionProbes;
struct SystemAdmissionProbes;
enum class OnboardingStep;
} // namespace mirvo
namespace mirvo::appstate {
class AppModel;
class DummyDemoData;
struct ScreenshotScenario;
} // namespace mirvo::appstate
namespace mirvo::engines {
class ParakeetCache;
class ParakeetPackage;
class ShardInputMaterialiser;
enum class WhisperEncoderPreference;
struct WhisperResourceProviders;
} // namespace mirvo::engines
namespace mirvo::worker {
class WorkerController;
struct WorkerControllerConfig;
struct WorkerControllerDependencies;
class WorkerControllerBridge;
} // namespace mirvo::worker
namespace mirvo::workerapi {
struct ServiceReachability;
class WorkerHTTPClientProtocol;
class WorkerResourceBudgetMirror;
enum class AdmissionMode;
} // namespace mirvo::workerapi

namespace mirvo::shell {

class AppUpdater;
class DashboardWindow;
class HandlerBox;
struct IdlePerfFacts;
class ModelDownloadMirror;
class ModelServingPreferencesBox;
class SetupWindow;
class StatusItem;

// Design-fixture tooling: never active in a shipped build.
struct DesignFixtures {
    bool isActive = false;
    QString initialScenarioID; // the first scenario of the catalogue
};

// The application's composition root: creates and owns every long-lived service, wires them together
// and runs the worker's life cycle (build, warm-up, teardown, Parakeet install, quit drain). One
// instance per process, on the main thread. Its work is spread over several source files, one per
// concern; the fields below are the state they share.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // What the delegate reads from outside; every default is the real thing.
    struct Options {
        std::optional<QStringList> arguments;     // none: the process's
        std::optional<Environment> environment;   // none: the process's, read afresh at each use
        std::optional<DemoScaffoldingPolicy> demoPolicy; // none: what this build admits
        UserDefaults* defaults = nullptr;          // none: the standard user defaults
        WorkerConfigStore* configStore = nullptr;  // none: the shared store
        Clock* clock = nullptr;                    // none: the system clock
        QNetworkAccessManager* network = nullptr;  // none: one of the delegate's own
        const ModelCatalog* catalog = nullptr;     // none: the shipped catalogue
        QString modelRootDirectory;                // empty: the model store's default
        // Free bytes of the volume holding an existing path; none: the file system's own answer.
        std::function<std::optional<quint64>(const QString& existingPath)> freeSpace;
        QString applicationSupportDirectory;       // empty: the application's data folder
        std::shared_ptr<engines::ParakeetPackage> parakeetPackage; // none: the installed package
        QString stagingFolder;                     // empty: the shard-audio default
        // Enrolment and its credential; none: config.yaml and the keyring.
        std::function<std::optional<WorkerConfig>()> loadConfig;
        std::function<std::optional<QString>(const QString& coordinatorURL, const QString& workerID)> workerToken;
        PostHogAnalytics* analytics = nullptr;     // none: no product events
        // Inference threads of the Whisper engines; none: the machine's processors.
        std::optional<qint64> inferenceThreads;
        // Ends the event loop once a quit has drained; none: QCoreApplication::quit.
        std::function<void()> quitApplication;
        std::function<ChipTier()> chipTier;                         // none: this machine's
        std::function<SystemAdmissionProbes()> systemAdmissionProbes; // none: the system's
        std::function<IdlePerfFacts()> idlePerfFacts;               // none: this machine's
        // Last word on the controller's dependencies (tests shorten its intervals).
        std::function<void(worker::WorkerControllerDependencies&)> adjustControllerDependencies;
        // Development runs only ("--design-fixture"); inactive otherwise.
        DesignFixtures designFixtures;
        // The one-time benchmark after a warm-up or a Parakeet install; off for tests of the life cycle,
        // which do not measure.
        bool scheduleBenchmarks = true;
        // Whether the machine may be measured now (on mains, idle, cool); none: read from the machine.
        std::function<bool()> benchmarkPreconditionsMet;
        // How often a warm-up held back for want of disk space looks again; none: the constant below.
        std::optional<Milliseconds> modelPreparationRecheckInterval;
        // What the clients of each service have heard, shared with the state model; none: records of
        // the delegate's own.
        std::shared_ptr<const workerapi::ServiceReachability> reachability;
    };
    using WhisperEncoderProvider = std::function<std::optional<engines::WhisperEncoderPreference>()>;
    using AdmissionModeProvider = std::function<workerapi::AdmissionMode()>;
    using HandlerResult = std::expected<std::shared_ptr<ModelHandler>, AnyError>;

    // Longest wait of the quit drain for the worker's stop and its deferred submissions.
    static constexpr Milliseconds drainCap{5000};
    // How long a quit past drainCap waits for the worker's thread to finish its current step.
    static constexpr Milliseconds workerParkBound{1000};
    // Sizes of the shard-audio downloads of the worker's own network session.
    static constexpr Milliseconds workerRequestTimeout{30000};
    static constexpr Milliseconds workerResourceTimeout{120000};
    // How long the resource aggregator waits for the shard's last ticks.
    static constexpr Milliseconds resourceAggregatorSettle = worker::resourceSettleDelay;
    // How often a warm-up held back for want of disk space measures again.
    static constexpr Milliseconds modelPreparationRecheckInterval{60000};

    // The two built-in models.
    static ModelIdentifier defaultWhisperIdentifier();
    static ModelIdentifier parakeetIdentifier();

    AppDelegate();
    explicit AppDelegate(Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // ---- Application callbacks ----------------------------------------------------------------------
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    // A second launch: shows the dashboard, or setup when not enrolled. Always handled.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void applicationWillTerminate();

    // ---- Quit (every way of quitting, signals included) ---------------------------------------------
    enum class TerminateReply { now, later };
    // Decides whether to quit now or to drain the worker first; a drain in progress answers later.
    TerminateReply applicationShouldTerminate();
    // The one quit path: the decision, the drain when needed, the termination work, then the event
    // loop's end. A second request while draining joins the first.
    void requestQuit();
    // The termination work ran and the event loop was asked to end.
    bool hasQuit() const { return m_quitFinished; }
    // The quit for a display connection that is gone, whose platform ends the process as soon as this
    // returns: the same drain, run here on the main thread with only queued calls delivered (the window
    // system's events would end the process at once), its cap kept in real time.
    void quitWithoutEventLoop();

    // ---- Worker assembly and start ------------------------------------------------------------------
    void buildAndStartWorkerIfPossible();
    std::shared_ptr<HandlerBox> ensureHandlerBox();
    std::shared_ptr<ModelServingPreferencesBox> ensureModelServingPreferencesBox();
    // The runtime effective-percent provider of the controller and every Whisper handler: always none.
    static std::function<std::optional<qint64>()> makeRuntimeEffectivePercentProvider();
    // The configuration store's serving preferences as the model store reads them.
    ModelServingPreferences currentServingPreferences() const;

    // The controller's tunables of a worker build.
    static worker::WorkerControllerConfig workerControllerConfig();
    // A new Whisper engine for a model folder, with the strategy closures of the current build.
    QCoro::Task<HandlerResult> makeWhisperHandler(QString folder, ChipTier tier, std::optional<qint64> poolSizePin,
                                                  WhisperEncoderProvider encoder, AdmissionModeProvider admission) const;
    QCoro::Task<HandlerResult> makeParakeetHandler(QString folder, ChipTier tier) const;
    // What the engines' thread budget reads: the owner's CPU ceilings and idleness through the budget
    // mirror, the runtime's granted percentage and the processors allowed.
    engines::WhisperResourceProviders inferenceResources() const;

    // ---- Default Whisper warm-up ---------------------------------------------------------------------
    void restartModelCacheTask();

    // ---- Kill switch, upgrade preparation, idle snapshot ---------------------------------------------
    bool isWorkerKillSwitchEnabled() const;
    void enforceWorkerKillSwitch();
    // The closure the updater calls before a headless upgrade; holds the delegate weakly.
    std::function<QCoro::Task<bool>(quint64 generation)> makeHeadlessUpgradePreparation();
    // The memory rules before a worker exists, over the owner's current limits (main thread only), for
    // the updater's install-time check.
    MemoryAdmissionProbes makeBootstrapMemoryProbes() const;
    // The sampler's idle report, sent through the worker of the build that installed it.
    std::function<void(double, int)> makeIdleSnapshotHandler(std::weak_ptr<worker::WorkerController> controller,
                                                              std::shared_ptr<workerapi::WorkerHTTPClientProtocol> client);

    // ---- Teardown ------------------------------------------------------------------------------------
    QCoro::Task<void> teardownWorker(worker::WorkerStopReason reason);
    void captureWorkerStopped(worker::WorkerStopReason reason);

    // ---- Parakeet install and removal ----------------------------------------------------------------
    void startParakeetInstallTask();
    quint64 removeParakeetCache();
    // The summed size of the regular, non-hidden files below a folder; 0 when it is missing.
    static quint64 directorySizeBytes(const QString& path);

    // ---- Launch sequence, request callbacks, termination, actions, benchmark, download progress -----
    // (their own source files)
    // What the launch takes from main, and the surfaces and tools other parts of the application
    // provide; every member may stay empty (that step is skipped, or the system's own is used).
    struct LaunchSeams {
        // Surfaces still to come.
        std::function<std::unique_ptr<DashboardWindow>(appstate::AppModel&)> makeDashboard;
        std::function<std::unique_ptr<StatusItem>(appstate::AppModel&, DashboardWindow*)> makeStatusItem;
        // A setup window calling `onFinish` when setup finished and `onClose` when it closed before.
        std::function<std::unique_ptr<SetupWindow>(bool demoReplay, OnboardingStep startStep,
                                                   std::function<void()> onFinish, std::function<void()> onClose)>
            makeSetupWindow;
        std::function<std::unique_ptr<AppUpdater>(appstate::AppModel&)> makeUpdater;
        // Design tooling: the scenario catalogue, the fixtures' cycle and their first state.
        std::function<std::optional<appstate::ScreenshotScenario>(const QString& id)> scenarioNamed;
        QStringList designFixtureScenarioIDs;
        std::function<void(appstate::AppModel&)> applyDesignFixtureInitialState;
        // Capture mode: replaces setup, refresh, fixtures and observers; none: not a capture run.
        std::function<void(AppDelegate&)> screenshotCapture;
        // The application's typefaces checked, and the menu installed; none: skipped.
        std::function<void()> verifyFonts;
        std::function<void(AppDelegate&)> installMenu;
        // Where the plain-text diagnostics go for the "diagnose" action; none: the clipboard.
        std::function<void(const QString&)> copyText;
        // Services the launch makes; none: the system's.
        TelemetryManager* telemetry = nullptr;
        std::shared_ptr<NotificationCentering> notificationCenter;
        std::function<std::unique_ptr<ResourceSampler>()> makeSampler;
        std::function<std::unique_ptr<IdleEligibilityMonitor>()> makeIdleMonitor;
        std::function<std::unique_ptr<MeetingDetector>()> makeMeetingDetector;
        std::function<std::unique_ptr<appstate::AppModel>(EligibilityGate&, ResourceSampler&, DataMode)> makeModel;
        // The taskbar entry wanted ("app.showInDock", or setup open); none: nothing to switch.
        std::function<void(bool)> setShowsTaskbarEntry;
        // The machine-health record each poll carries, sampled off the main thread; none: polls go
        // without it.
        std::function<std::optional<MachineHealthSnapshot>()> machineHealth;
        // How the state model opens web pages (feedback, legal pages, support); none: its own.
        std::function<void(const QUrl&)> openURL;
    };
    void setLaunchSeams(LaunchSeams seams);
    // The optional steps the launch ran, in order (logged, and read by tests).
    const QStringList& launchTrace() const { return m_launchTrace; }

    void finishLaunching();
    void terminateApplication();
    void installRequestCallbacks();
    void installConfigurationObservers();
    void showDashboard();
    void showPreferences();
    void sendFeedback();
    void cycleDesignFixtureScenario();
    void showOnboarding();
    // `fromWindow`: the number of the setup window that finished (none: whichever is current).
    void finishOnboarding(std::optional<quint64> fromWindow = std::nullopt);
    void presentPostOnboardingHandoffSurface();
    bool isWorkerEnrolled() const;
    void showDesignFixtureSurface(const appstate::ScreenshotScenario& scenario);
    // A notification's action ("diagnose", a pause action, or a plain click).
    void handleNotificationResponse(const QString& actionIdentifier);
    void scheduleBenchmarkUpload();
    void startModelCacheStreamSubscription();
    void applyModelCacheState(const ModelCache::State& state, const ModelIdentifier& identifier);
    void startDummyModelDownloadSimulation();
    static QString displayName(const ModelIdentifier& identifier);
    // "app.showInDock": the taskbar entry wanted (absent: no).
    static constexpr QLatin1StringView showInDockKey{"app.showInDock"};
    // "qel.onboarding.pendingPopoverHandoff": setup's earning demonstration finished.
    static constexpr QLatin1StringView pendingPopoverHandoffKey{"qel.onboarding.pendingPopoverHandoff"};
    // The launch half's own services (created by the launch).
    std::unique_ptr<TelemetryManager> ownTelemetry;
    std::unique_ptr<NotificationEventLog> notificationLog;
    std::unique_ptr<NotificationBridge> notificationBridge;
    std::unique_ptr<appstate::DummyDemoData> demoData;
    std::unique_ptr<ModelDownloadMirror> modelCacheMirror;
    // Numbers the setup windows, so a hook can tell whether its window is still the current one.
    quint64 onboardingWindowNumber = 0;

    // ---- Collaborators -------------------------------------------------------------------------------
    UserDefaults& defaults() const { return *m_defaults; }
    WorkerConfigStore& configStore() const { return *m_configStore; }
    Clock& clock() const { return *m_clock; }
    QNetworkAccessManager& network() const { return *m_network; }
    const workerapi::ServiceReachability& reachability() const { return *m_reachability; }
    engines::ParakeetCache& parakeetCache() const { return *m_parakeetCache; }
    const ModelCatalog& catalog() const;
    std::optional<WorkerConfig> loadWorkerConfig() const;
    // Read afresh at each call (the kill switch has no state of its own).
    Environment environment() const;
    const QStringList& arguments() const { return m_arguments; }
    PostHogAnalytics* analytics() const { return m_analytics; }
    void setAnalytics(PostHogAnalytics* analytics) { m_analytics = analytics; }

    // ---- State ---------------------------------------------------------------------------------------
    // Shared by the delegate's source files and read by tests; the launch sequence, the build and the
    // teardown write it as their own parts say.
private:
    // Declared before the fields that are built from them.
    Options m_options;
    Environment m_environment; // at construction
    QStringList m_arguments;
    UserDefaults* m_defaults = nullptr;
    WorkerConfigStore* m_configStore = nullptr;
    Clock* m_clock = nullptr;
    std::shared_ptr<const workerapi::ServiceReachability> m_reachability;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QNetworkAccessManager* m_network = nullptr;
    std::unique_ptr<DiskSpaceGuard> m_diskGuard;
    std::unique_ptr<engines::ParakeetCache> m_parakeetCache;
    PostHogAnalytics* m_analytics = nullptr;
    bool m_quitFinished = false;
    // Ends the drain's wait at once, as its cap does.
    std::stop_source m_drainCutShort;

public:
    const std::unique_ptr<EligibilityGate> eligibilityGate;
    const std::unique_ptr<ModelCache> modelCache;
    const DesignFixtures designFixtures;
    const DataMode dataMode;
    int designFixtureCycleIndex = 0;
    std::unique_ptr<ResourceSampler> sampler;
    std::unique_ptr<appstate::AppModel> model;
    std::unique_ptr<DashboardWindow> dashboard;
    std::unique_ptr<StatusItem> statusController;
    std::unique_ptr<SetupWindow> onboarding;
    std::unique_ptr<AppUpdater> updateController;
    std::unique_ptr<IdleEligibilityMonitor> idleEligibilityMonitor;
    std::unique_ptr<MeetingDetector> meetingDetector;
    std::shared_ptr<worker::WorkerController> workerController;
    std::shared_ptr<workerapi::WorkerHTTPClientProtocol> workerHTTPClient;
    std::shared_ptr<worker::WorkerControllerBridge> workerBridge;
    // The owner's limits as the last build mirrored them, and the idle time beside them: the Whisper
    // engines size their threads from both.
    std::shared_ptr<workerapi::WorkerResourceBudgetMirror> resourceBudgetMirror;
    std::function<double()> budgetIdleSeconds;
    ShellTask modelCacheTask;
    std::shared_ptr<HandlerBox> handlerBox;
    std::function<std::optional<engines::WhisperEncoderPreference>()> preferredWhisperEncoderProvider;
    std::function<std::optional<qint64>()> whisperPoolSizePinProvider;
    std::function<workerapi::AdmissionMode()> admissionModeProvider;
    bool terminationDrainInProgress = false;
    std::shared_ptr<ModelServingPreferencesBox> modelServingPrefsBox;
    ShellTask modelCacheStreamTask;
    ShellTask dummyModelDownloadTask;
    ShellTask parakeetInstallTask;
    ModelDownloadQueue modelDownloadQueue;
    ShellTask benchmarkUploadTask;
    bool benchmarkUploadNeedsReschedule = false;
    ModelDownloadTelemetryTracker downloadTelemetryTracker;
    Clock::Timer computeBudgetRebuildWork;
    std::optional<QUuid> modelPrefsObserverToken;
    std::optional<QUuid> computeBudgetObserverToken;
    WorkerSessionTelemetryTracker workerSessionTelemetry;
    // The worker's shard-audio stager of the current build (kept with the controller that uses it).
    std::shared_ptr<engines::ShardInputMaterialiser> shardMaterialiser;

private:
    void assembleWorker(const QUrl& baseURL, const QString& token, const QString& workerID);
    void installPayoutPreferenceHooks();
    void setTaskbarEntryFromSettings();
    void presentOnboardingWindow(bool demoReplay, OnboardingStep startStep);
    void closeOnboardingWindow();
    TelemetryManager& telemetry();
    // The worker token for the configuration's coordinator and worker (none: not in the keyring).
    std::optional<QString> workerTokenFor(const WorkerConfig& config) const;
    // Where the launch beacon and crash reports go: the configured coordinator, else the default one.
    QUrl telemetryBaseURL() const;
    void traceLaunch(const QString& step);
    LaunchSeams m_seams;
    QStringList m_launchTrace;

    QCoro::Task<void> drainBeforeQuit();
    void finishQuit();
    static QCoro::Task<void> runQuitDrain(QPointer<AppDelegate> self);
};

} // namespace mirvo::shell
