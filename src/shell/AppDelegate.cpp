/*
 * Sets up the delegate's base state and takes it down again. At construction each dependency comes
 * from the options or, failing that, from the real service, and the model caches and the data mode
 * are then derived from these. The application callbacks hand over to the launch, dashboard and
 * termination methods or to the configuration store. The two shared boxes are made on first
 * request, and the destructor stops tasks and observers before the fields go.
 */
#include "shell/AppDelegate.h"

#include "appstate/AppModel.h"
#include "appstate/DummyDemoData.h"
#include "config/AppSettings.h"
#include "config/AppSupportDirectories.h"
#include "config/DataModeDefaults.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "engines/parakeet/ParakeetCache.h"
#include "engines/parakeet/ParakeetHandler.h"
#include "engines/ShardInput.h"
#include "engines/whisper/WhisperHandler.h"
#include "modelstore/DiskBudget.h"
#include "modelstore/ModelCatalog.h"
#include "sensing/EligibilityGate.h"
#include "sensing/IdleEligibilityMonitor.h"
#include "sensing/MeetingDetector.h"
#include "sensing/ResourceSampler.h"
#include "shell/AppDelegateLog.h"
#include "services/NotificationBridge.h"
#include "services/NotificationEventLog.h"
#include "services/TelemetryManager.h"
#include "shell/HandlerBox.h"
#include "shell/ModelDownloadMirror.h"
#include "shell/ShellSurfaces.h"
#include "worker/WorkerController.h"
#include "worker/WorkerControllerBridge.h"
#include "workerapi/CoordinatorReachability.h"
#include "workerapi/StrategySuggestion.h"
#include "workerapi/WorkerHTTPClientProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>

namespace mirvo::shell {

MIRVO_LOG_CATEGORY(lcAppDelegate, "AppDelegate")

namespace {

UserDefaults& defaultsOf(const AppDelegate::Options& options)
{
    return options.defaults ? *options.defaults : UserDefaults::standard();
}

// The cache gets plain pointers to the network and the disk guard. The delegate declares the
// owners of both before modelCache, so they are destroyed after it. An empty root folder leaves
// the cache's own default in place.
std::unique_ptr<ModelCache> makeModelCache(const AppDelegate::Options& options, QNetworkAccessManager* network,
                                           const DiskSpaceGuard* guard, Clock* clock)
{
    ModelCache::Options cache;
    if (!options.modelRootDirectory.isEmpty())
        cache.rootDirectory = options.modelRootDirectory;
    cache.network = network;
    cache.guard = guard;
    cache.catalog = options.catalog;
    cache.clock = clock;
    return std::make_unique<ModelCache>(std::move(cache));
}

} // namespace

// Name and version are the engine's own constants, so a change there changes this identifier too.
ModelIdentifier AppDelegate::defaultWhisperIdentifier()
{
    return {QString(whisperBackendIdentifier), engines::WhisperHandler::modelName, engines::WhisperHandler::version};
}

ModelIdentifier AppDelegate::parakeetIdentifier()
{
    return {QString(parakeetBackendIdentifier), engines::ParakeetHandler::modelName, engines::ParakeetHandler::version};
}

AppDelegate::AppDelegate()
    : AppDelegate(Options())
{
}

// Fields are initialised in the header's order of declaration, whatever the order written here, so
// a field may read only those declared before it: m_options comes first, the defaults precede the
// disk guard, and the network, guard and clock precede modelCache. With a network in the options
// m_ownNetwork stays null and m_network points to the given one; otherwise it points to the
// delegate's own. The three providers start as callable defaults (none, none, Enforce), so they
// can be called before anything replaces them.
AppDelegate::AppDelegate(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_environment(m_options.environment.value_or(currentEnvironment()))
    , m_arguments(m_options.arguments.value_or(QCoreApplication::arguments()))
    , m_defaults(&defaultsOf(m_options))
    , m_configStore(m_options.configStore ? m_options.configStore : &WorkerConfigStore::shared())
    , m_clock(m_options.clock ? m_options.clock : &Clock::system())
    , m_reachability(m_options.reachability
                         ? m_options.reachability
                         : std::make_shared<const workerapi::ServiceReachability>(workerapi::ServiceReachability::make(m_clock)))
    , m_ownNetwork(m_options.network ? nullptr : std::make_unique<QNetworkAccessManager>())
    , m_network(m_options.network ? m_options.network : m_ownNetwork.get())
    , m_diskGuard(std::make_unique<DiskSpaceGuard>(*m_defaults, m_options.freeSpace))
    , m_analytics(m_options.analytics)
    , eligibilityGate(std::make_unique<EligibilityGate>(true))
    , modelCache(makeModelCache(m_options, m_network, m_diskGuard.get(), m_clock))
    , designFixtures(m_options.designFixtures)
    , dataMode(resolveDataMode(m_arguments, m_environment, *m_defaults,
                               m_options.demoPolicy.value_or(DemoScaffoldingPolicy::forThisBuild())))
    , preferredWhisperEncoderProvider([] { return std::optional<engines::WhisperEncoderPreference>(); })
    , whisperPoolSizePinProvider([] { return std::optional<qint64>(); })
    , admissionModeProvider([] { return workerapi::AdmissionMode::Enforce; })
{
    const QString support = m_options.applicationSupportDirectory.isEmpty()
        ? AppSupportDirectories::applicationSupportDirectory()
        : m_options.applicationSupportDirectory;
    // The cache takes two paths: the application's folder inside the support directory, and the
    // support directory itself.
    m_parakeetCache = std::make_unique<engines::ParakeetCache>(
        QDir(support).filePath(QString(AppSupportDirectories::rootName)), support,
        m_options.parakeetPackage ? m_options.parakeetPackage : engines::LiveParakeetPackage::shared());
}

AppDelegate::~AppDelegate()
{
    // Tasks hold the delegate weakly; stop them before the fields they read go.
    for (const ShellTask* task :
         {&modelCacheTask, &modelCacheStreamTask, &dummyModelDownloadTask, &parakeetInstallTask, &benchmarkUploadTask})
        task->cancel();
    // The store is borrowed and can outlive the delegate, so observers registered with it must be
    // removed here. An empty token means there is nothing to remove.
    if (computeBudgetObserverToken)
        m_configStore->removeComputeBudgetObserver(*computeBudgetObserverToken);
    if (modelPrefsObserverToken)
        m_configStore->removeModelPrefsObserver(*modelPrefsObserverToken);
    // workerBridge is declared after model and is therefore released first; detaching it now keeps
    // the model from holding on to it during destruction.
    if (model)
        model->attachWorkerBridge(nullptr);
}

void AppDelegate::applicationDidFinishLaunching()
{
    finishLaunching();
}

void AppDelegate::applicationDidBecomeActive()
{
    m_configStore->retryPendingPayoutPrefsSyncIfNeeded();
}

// Windows already on screen make no difference to the outcome.
bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    Q_UNUSED(hasVisibleWindows);
    // A second launch is an explicit open: the dashboard (setup when not enrolled) comes forward.
    showDashboard();
    return true;
}

void AppDelegate::applicationWillTerminate()
{
    terminateApplication();
}

// Later calls return the same box, so its holders share one state. The check takes no lock and
// relies on the main thread.
std::shared_ptr<HandlerBox> AppDelegate::ensureHandlerBox()
{
    if (!handlerBox)
        handlerBox = std::make_shared<HandlerBox>();
    return handlerBox;
}

// The store is read only when the box is first made; a later change of the preferences does not
// reach an existing box through this call.
std::shared_ptr<ModelServingPreferencesBox> AppDelegate::ensureModelServingPreferencesBox()
{
    if (!modelServingPrefsBox)
        modelServingPrefsBox = std::make_shared<ModelServingPreferencesBox>(currentServingPreferences());
    return modelServingPrefsBox;
}

// The store's manual flag becomes a mode: true gives manual, false gives automatic. The other two
// settings are copied in either mode.
ModelServingPreferences AppDelegate::currentServingPreferences() const
{
    const auto stored = m_configStore->modelServingPreferences();
    ModelServingPreferences preferences;
    preferences.mode = stored.manual ? ModelServingMode::manual : ModelServingMode::automatic;
    preferences.allowTranscription = stored.allowTranscription;
    preferences.blockedModelKeys = stored.blockedModelKeys;
    return preferences;
}

// Without an environment in the options this can differ from m_environment, which keeps the values
// from construction that dataMode was resolved with.
Environment AppDelegate::environment() const
{
    return m_options.environment ? *m_options.environment : currentEnvironment();
}

// The result is a reference, so a catalogue given in the options must outlive its users.
const ModelCatalog& AppDelegate::catalog() const
{
    return m_options.catalog ? *m_options.catalog : ModelCatalog::shipped();
}

// The closure captures nothing, so it may outlive the delegate.
std::function<std::optional<qint64>()> AppDelegate::makeRuntimeEffectivePercentProvider()
{
    return [] { return std::optional<qint64>(); };
}

} // namespace mirvo::shell
