/*
 * Brings the application's state model to life and keeps its derived values in step with their
 * inputs. Construction takes injected dependencies or their defaults, makes the sub-models,
 * connects the signals, and only then runs the first pass over local state, so changes made there
 * already reach the connected slots. After that a timer drives tick(), while the worker bridge's
 * callbacks bring in realtime factors and finished shards. Plain setters store through
 * detail::assign, which ties a field to its change signal; the status subtitle and pill style are
 * recomputed and compared with cached copies. Destruction ends the timer and the detector while
 * the other members still exist.
 */
#include "appstate/AppModel.h"

#include "account/LegalModel.h"
#include "appstate/AppModelSupport.h"
#include "config/AppSettings.h"
#include "appstate/DemoDataSource.h"
#include "benchmark/BenchmarkStore.h"
#include "config/KeychainStore.h"
#include "config/UserDefaults.h"
#include "engines/audio/DecoderHealth.h"
#include "config/WorkerConfigStore.h"
#include "domain/StaticURL.h"
#include "domain/TransportSecurity.h"
#include "platform/Clock.h"
#include "platform/HostNameSource.h"
#include "platform/ThermalState.h"
#include "presentation/EarningsModel.h"
#include "presentation/ResourcePresentationModel.h"
#include "sensing/EligibilityGate.h"
#include "sensing/HeavyAppDetector.h"
#include "sensing/PauseControlModel.h"
#include "sensing/ResourceSampler.h"
#include "services/NotificationBridge.h"
#include "worker/WorkerControllerBridge.h"
#include "workerapi/CoordinatorReachability.h"

#include <QCoreApplication>
#include <QDesktopServices>

using namespace Qt::StringLiterals;

MIRVO_LOG_CATEGORY(lcAppModel, "AppModel")

namespace mirvo::appstate {

namespace {

QUrl defaultGetStartedURL()
{
    return StaticURL::url(u"https://mirvo.computer/download"_s);
}

// Links leave the application only over https.
void openInBrowser(const QUrl& url)
{
    // An address with another scheme is dropped without a message, so a caller cannot tell from
    // here whether anything opened.
    if (url.scheme() == "https"_L1)
        QDesktopServices::openUrl(url);
}

// An empty path selects the store's default location together with its fallback locations; a given
// path is used alone, without fallbacks.
std::optional<QDateTime> storedBenchmarkUploadTime(const QString& file)
{
    const benchmark::BenchmarkStore store = file.isEmpty()
                                                ? benchmark::BenchmarkStore(benchmark::BenchmarkStore::defaultURL(),
                                                                            benchmark::BenchmarkStore::defaultFallbackURLs())
                                                : benchmark::BenchmarkStore(file);
    // No time results both when no state could be loaded and when the loaded state holds no upload
    // time; callers cannot tell the two apart.
    const auto state = store.load();
    return state ? state->uploadedAt : std::nullopt;
}

// The returned factory and the detector's setting callback both keep a reference to the store, so
// it must outlive them. The setting is read each time the callback is asked, so a changed
// preference needs no new detector.
AppModel::HeavyAppDetectorFactory systemHeavyAppDetector(WorkerConfigStore& config)
{
    return [&config](EligibilityGate& gate, std::function<void(const std::optional<QString>&)> onStatus) {
        return std::make_unique<HeavyAppDetector>(
            gate, [&config] { return config.pauseOnHeavyApp(); }, HeavyAppDetector::SystemSampler::forThisMachine(),
            std::move(onStatus));
    };
}

std::shared_ptr<workerapi::CoordinatorReachability>
ownRecordUnless(std::shared_ptr<workerapi::CoordinatorReachability> given, workerapi::CoordinatorReachability::Service service,
                Clock* clock)
{
    // A given record stays shared with its other holders, so what they note in it shows here too;
    // a new record belongs to this one service and starts on the given clock, which may be null.
    return given ? std::move(given) : std::make_shared<workerapi::CoordinatorReachability>(service, clock);
}

} // namespace

// ---- Construction -------------------------------------------------------------------------------------

AppModel::AppModel(EligibilityGate& eligibilityGate, ResourceSampler& sampler, Options options, QObject* parent)
    : QObject(parent),
      m_dataMode(options.dataMode),
      m_shouldRunRefreshLoop(options.startBackgroundTasks),
      m_clock(options.clock ? *options.clock : Clock::system()),
      m_reachability(ownRecordUnless(std::move(options.reachability), workerapi::CoordinatorReachability::Service::worker,
                                     options.clock)),
      m_accountReachability(ownRecordUnless(std::move(options.accountReachability),
                                            workerapi::CoordinatorReachability::Service::account, options.clock)),
      m_audioHostReachability(ownRecordUnless(std::move(options.audioHostReachability),
                                              workerapi::CoordinatorReachability::Service::audioHost, options.clock)),
      m_decoderHealth(options.decoderHealth ? *options.decoderHealth : engines::DecoderHealth::shared()),
      m_defaults(options.defaults ? *options.defaults : UserDefaults::standard()),
      m_configStore(options.configStore ? *options.configStore : WorkerConfigStore::shared()),
      m_notifications(options.notifications),
      m_demoData(options.demoData),
      m_coordinatorAPIFactory(options.coordinatorAPIFactory ? std::move(options.coordinatorAPIFactory)
                                                            : APIFactory([record = m_accountReachability] {
                                                                  // The record is captured as a shared pointer, so the
                                                                  // factory keeps it alive by itself. Members are
                                                                  // initialised in the order the class declares them,
                                                                  // and m_accountReachability is declared ahead of
                                                                  // this factory; moving it below would capture an
                                                                  // empty pointer.
                                                                  account::CoordinatorAPI::Options api;
                                                                  api.reachability = record;
                                                                  // Runs on each call of the factory rather than once,
                                                                  // so a client asked for after the keyring changed is
                                                                  // built from a new read.
                                                                  return account::CoordinatorAPI::fromKeychain(std::move(api));
                                                              })),
      m_onboardingLaunchStateProvider(options.onboardingLaunchStateProvider
                                          ? std::move(options.onboardingLaunchStateProvider)
                                          : LaunchStateProvider(&OnboardingLaunchGate::launchState)),
      m_getStartedURL(options.getStartedURL.isEmpty() ? defaultGetStartedURL() : options.getStartedURL),
      m_openExternalURL(options.openExternalURL ? std::move(options.openExternalURL) : &openInBrowser),
      m_machineInfo(options.machineInfo ? std::move(options.machineInfo) : &AppModel::buildMachineInfo),
      m_battery(options.battery ? std::move(options.battery) : &BatteryCharge::current),
      m_ownThermal(options.thermal ? nullptr : std::make_unique<LinuxThermalStateReader>()),
      m_thermal(options.thermal ? options.thermal : m_ownThermal.get()),
      m_heavyAppDetectorFactory(options.heavyAppDetectorFactory ? std::move(options.heavyAppDetectorFactory)
                                                                : systemHeavyAppDetector(m_configStore)),
      m_refreshInterval(options.refreshInterval),
      m_appStartedAt(m_clock.now()),
      m_gate(eligibilityGate),
      m_sampler(sampler),
      m_statusLabel(u"Idle"_s),
      m_statusSub(u"Online \u00B7 waiting for work"_s),
      m_statusTooltip(u"Mirvo \u00B7 Idle"_s),
      m_analytics(options.analytics),
      m_makerSiteURL(options.makerSiteURL.isEmpty() ? StaticURL::url(u"https://mirvo.computer"_s)
                                                    : options.makerSiteURL),
      m_accountID(options.accountID ? std::move(options.accountID) : [] {
          // Runs when the account identifier is asked for, not during construction.
          return KeychainStore::read(QString(KeychainStore::accountIDAccount));
      }),
      m_environment(options.environment ? std::move(*options.environment) : currentEnvironment()),
      m_arguments(options.arguments ? std::move(*options.arguments) : QCoreApplication::arguments()),
      m_allowsDemoScaffolding(options.allowsDemoScaffolding.value_or(
          DemoScaffoldingPolicy::forThisBuild().allowsDemoScaffolding))
{
    // The field is written directly instead of through its setter, so the stored time counts as
    // the starting value and sends no signal.
    m_latestBenchmarkUploadAt = storedBenchmarkUploadTime(options.benchmarkStateFile);
    // Both caches start from computed values, so the first notifyDerivedStatus() signals only a
    // real difference. The sub-models are still null here, so neither function may dereference
    // them for the initial idle status.
    m_statusSubtitleCache = statusSubtitle();
    m_statusPillStyleCache = statusPillStyle();

    // The sub-models come before the connections below, which take their addresses.
    m_earnings = std::make_unique<presentation::EarningsModel>();
    m_legal = std::make_unique<account::LegalModel>();
    m_pauseControl = std::make_unique<PauseControlModel>(m_defaults, m_clock);
    // Taken before the resource model, which is built from its core count, memory and chip. The
    // host name connection that follows is made only when the stored function is buildMachineInfo
    // itself: target() gives null for a lambda, so an injected machine is never rebuilt by a host
    // name change.
    m_machine = m_machineInfo();
    // The computer's name comes from hostnamed without waiting for it: the machine card follows it.
    if (const auto* built = m_machineInfo.target<MachineInfo (*)()>(); built && *built == &AppModel::buildMachineInfo)
        connect(&LinuxHostNameSource::shared(), &LinuxHostNameSource::prettyHostnameChanged, this,
                &AppModel::rebuildMachine);
    m_resources = std::make_unique<presentation::ResourcePresentationModel>(
        m_defaults, isDemo(), m_machine.totalCores, m_machine.totalRAM_GB, m_machine.chipDisplay, m_thermal);

    // Written only when it differs, and ahead of the first pass below, so anything that pass reads
    // from the store belongs to this run's mode.
    if (m_configStore.sessionDataMode() != m_dataMode)
        m_configStore.setSessionDataMode(m_dataMode);

    // Derived texts follow the fields they read.
    for (auto signal : {&AppModel::statusChanged, &AppModel::statusStageChanged, &AppModel::statusSubChanged,
                        &AppModel::temporaryPauseStatusSubtitleChanged})
        connect(this, signal, this, &AppModel::notifyDerivedStatus);
    // A manual pause can change the subtitle and pill while the status fields stay the same, so it
    // needs its own connection; the gate's pause entries below do too.
    connect(m_pauseControl.get(), &PauseControlModel::isManuallyPausedChanged, this, &AppModel::notifyDerivedStatus);
    connectRefreshSignals();
    connect(&m_gate, &EligibilityGate::pauseEntriesChanged, this, &AppModel::notifyDerivedStatus);
    connect(this, &AppModel::statusChanged, this, &AppModel::liveShardsChanged);
    // The store reports changes for other keys as well, hence the filter. The worker's name has no
    // signal of its own and is not part of m_machine, so machineChanged is sent directly;
    // setMachine() would see an equal card and stay silent. The queued connection delivers it on a
    // later turn of the event loop, outside the store's own write.
    connect(&m_defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == AppSettings::workerDisplayNameKey)
            Q_EMIT machineChanged();
    }, Qt::QueuedConnection);
    // The pause actions' rules read these.
    for (auto signal : {&AppModel::phaseChanged, &AppModel::statusChanged, &AppModel::activeUIReviewScenarioIDChanged})
        connect(this, signal, this, &AppModel::pauseActionsChanged);
    // Acceptance and the manual pause live in sub-models, so their signals are joined to
    // pauseActionsChanged separately from this model's own.
    connect(m_legal.get(), &account::LegalModel::acceptanceStatusChanged, this, &AppModel::pauseActionsChanged);
    connect(m_pauseControl.get(), &PauseControlModel::isManuallyPausedChanged, this, &AppModel::pauseActionsChanged);
    for (auto signal : {&presentation::ResourcePresentationModel::electricityRatePerKWhChanged,
                        &presentation::ResourcePresentationModel::mirvoWorkPowerDrawEstimateChanged})
        connect(m_resources.get(), signal, this, &AppModel::electricityChanged);

    // With background tasks the timer keeps the state current; without them one pass sets it and
    // nothing here repeats it. In both branches the heavy application detector is left out of the
    // demo.
    if (m_shouldRunRefreshLoop) {
        // The callback holds a bare this, so the timer must be gone before the model is.
        m_tickTimer = std::make_unique<TickTimer>(m_clock, options.tickInterval, this, [this] { tick(); });
        // The first pass runs at once, so the state does not wait for the timer's first interval,
        // 2000 ms by default.
        tick();
        if (!isDemo()) {
            ensureHeavyAppDetector();
            m_heavyAppDetector->start();
        }
    } else {
        syncEnrollmentState();
        if (!isDemo()) {
            ensureHeavyAppDetector();
            m_heavyAppDetector->syncConfiguration();
        }
        refreshStatus(true);
    }
    // Comes after the first pass and replaces m_api with the factory's result, even when that is
    // none.
    setApi(m_coordinatorAPIFactory());
}

AppModel::~AppModel()
{
    // The detector's last words must not reach a half-destroyed model.
    m_tickTimer.reset();
    // Reset by hand because members would otherwise be destroyed in reverse order of declaration,
    // and the status fields and callbacks declared after the detector would be gone before it.
    m_heavyAppDetector.reset();
    if (m_updateCheckStatusClear)
        m_updateCheckStatusClear->request_stop();
    // Destroying a stop source does not request a stop. The coroutines behind these two take the
    // model as a QPointer, which reads null once the model is gone, and that is what they have to
    // check after each wait.
    m_refreshLoop.reset();
    m_earningsRangeLoad.reset();
}

QDateTime AppModel::currentDate() const
{
    if (m_currentDateOverride)
        return *m_currentDateOverride;
    // A demo without a data source falls through to the clock, so the result is always a usable
    // time.
    if (isDemo() && m_demoData)
        return m_demoData->referenceDate();
    return m_clock.now();
}

// The order matters: an expired pause is ended first, so the status worked out next no longer
// counts it. Staleness comes last because it can change through time alone: data refreshed at
// 12:00:00 passes the 300 s limit at 12:05:00 with no field written, and the next tick is what
// notices.
void AppModel::tick()
{
    consumeExpiredTimedPause();
    refreshLocalState();
    notifyStalenessIfChanged();
}

void AppModel::consumeExpiredTimedPause()
{
    // Uses currentDate() rather than the clock, so a fixture date or the demo's reference date
    // also decides when a timed pause is over. The follow-up runs only when the pause control
    // reports that it ended one.
    if (m_pauseControl->consumeExpiredTimedPause(currentDate()))
        onTimedPauseEnded();
}

void AppModel::getStarted()
{
    // An installed setup callback wins and the address is then ignored. With neither a callback
    // nor an acceptable address, nothing happens.
    if (m_requestOnboarding)
        m_requestOnboarding();
    else if (isHttpsOrLoopbackHttp(m_getStartedURL))  // a configured address may be anything
        m_openExternalURL(m_getStartedURL);
}

// ---- Requested page and flags ------------------------------------------------------------------------

void AppModel::requestPage(DashPage page)
{
    // The page is stored before the sequence moves, so a listener on the sequence already reads
    // the new page. Asking twice for the same page sends requestedPageChanged once, but the
    // sequence goes from 1 to 2, and that is how the repeat is noticed.
    detail::assign(this, m_requestedPage, std::optional(page), &AppModel::requestedPageChanged);
    ++m_requestedPageSequence;
    Q_EMIT requestedPageSequenceChanged();
}

void AppModel::clearRequestedPage()
{
    // The sequence stays as it is, so taking a request does not look like a new one.
    detail::assign(this, m_requestedPage, std::optional<DashPage>(), &AppModel::requestedPageChanged);
}

void AppModel::setScreenshotMode(bool on)
{
    detail::assign(this, m_screenshotMode, on, &AppModel::screenshotModeChanged);
}

void AppModel::setDesignFixturesActive(bool on)
{
    detail::assign(this, m_designFixturesActive, on, &AppModel::designFixturesActiveChanged);
}

// Passing no date hands currentDate() back to the demo's source or the clock.
void AppModel::setCurrentDateOverride(std::optional<QDateTime> date)
{
    detail::assign(this, m_currentDateOverride, std::move(date), &AppModel::currentDateOverrideChanged);
}

void AppModel::setDummySessionElapsedOverride(std::optional<double> seconds)
{
    detail::assign(this, m_dummySessionElapsedOverride, seconds, &AppModel::dummySessionElapsedOverrideChanged);
}

// ---- Plain setters --------------------------------------------------------------------------------------

void AppModel::setPhase(AppPhase phase)
{
    // The signal also serves isEnrolled and, through the constructor's connection, the rules for
    // the pause actions.
    detail::assign(this, m_phase, phase, &AppModel::phaseChanged);
}

void AppModel::setApi(std::optional<account::CoordinatorAPI> api)
{
    m_api = std::move(api);
    Q_EMIT apiChanged();
}

void AppModel::setDummyDataLoaded(bool loaded)
{
    detail::assign(this, m_dummyDataLoaded, loaded, &AppModel::dummyDataLoadedChanged);
}

void AppModel::setIsDummySessionSignedOut(bool signedOut)
{
    detail::assign(this, m_isDummySessionSignedOut, signedOut, &AppModel::isDummySessionSignedOutChanged);
}

void AppModel::setAuthenticationProblemActive(bool active)
{
    detail::assign(this, m_authenticationProblemActive, active, &AppModel::authenticationProblemActiveChanged);
}

void AppModel::setWorkerStartRequested(bool requested)
{
    detail::assign(this, m_workerStartRequestedAfterLegalAcceptance, requested, &AppModel::workerStartRequestedChanged);
}

void AppModel::setLastObservedBusyAt(std::optional<QDateTime> at)
{
    detail::assign(this, m_lastObservedBusyAt, std::move(at), &AppModel::lastObservedBusyAtChanged);
}

void AppModel::setShouldShowSilentWorkerNudge(bool show)
{
    detail::assign(this, m_shouldShowSilentWorkerNudge, show, &AppModel::shouldShowSilentWorkerNudgeChanged);
}

void AppModel::setCoordinatorWorkerStatus(std::optional<QString> status)
{
    detail::assign(this, m_coordinatorWorkerStatus, std::move(status), &AppModel::coordinatorWorkerStatusChanged);
}

void AppModel::setTemporaryPauseStatusSubtitle(std::optional<QString> text)
{
    // A change here also runs notifyDerivedStatus(), so statusSubtitleChanged may follow from the
    // same write.
    detail::assign(this, m_temporaryPauseStatusSubtitle, std::move(text),
                   &AppModel::temporaryPauseStatusSubtitleChanged);
}

void AppModel::setLastRefreshAt(std::optional<QDateTime> at)
{
    detail::assign(this, m_lastRefreshAt, std::move(at), &AppModel::lastRefreshAtChanged);
}

void AppModel::setLastRefreshError(std::optional<AnyError> error)
{
    // Stored without a comparison, so the same failure twice in a row is signalled twice, and so
    // is clearing an error that was already empty.
    m_lastRefreshError = std::move(error);
    Q_EMIT lastRefreshErrorChanged();
}

void AppModel::setLastSupplementalError(std::optional<AnyError> error)
{
    m_lastSupplementalError = std::move(error);
    Q_EMIT lastSupplementalErrorChanged();
}

void AppModel::setLatestAppVersion(std::optional<account::AppVersion> version)
{
    detail::assign(this, m_latestAppVersion, std::move(version), &AppModel::latestAppVersionChanged);
}

void AppModel::setUpcomingDisbursements(std::optional<account::WorkerDashboard::UpcomingDisbursements> value)
{
    detail::assign(this, m_upcomingDisbursements, std::move(value), &AppModel::upcomingDisbursementsChanged);
}

void AppModel::setUpdateAvailable(bool available)
{
    detail::assign(this, m_updateAvailable, available, &AppModel::updateAvailableChanged);
}

void AppModel::setUpdatePhase(std::optional<UpdatePhase> phase)
{
    detail::assign(this, m_updatePhase, phase, &AppModel::updatePhaseChanged);
}

void AppModel::setUpdateCheckStatus(UpdateCheckStatus status)
{
    // A pending transient clear is left running; cancelUpdateCheckStatusClear() is the call that
    // drops it.
    detail::assign(this, m_updateCheckStatus, std::move(status), &AppModel::updateCheckStatusChanged);
}

void AppModel::setModelDownloadProgress(std::optional<ModelDownloadProgress> progress)
{
    detail::assign(this, m_modelDownloadProgress, std::move(progress), &AppModel::modelDownloadProgressChanged);
}

void AppModel::setInstalledModelIDs(QSet<ModelIdentifier> ids)
{
    detail::assign(this, m_installedModelIDs, std::move(ids), &AppModel::installedModelIDsChanged);
}

void AppModel::setLatestBenchmarkUploadAt(std::optional<QDateTime> at)
{
    detail::assign(this, m_latestBenchmarkUploadAt, std::move(at), &AppModel::latestBenchmarkUploadAtChanged);
}

void AppModel::setMachine(MachineInfo machine)
{
    // The tick sets the battery's charge every time; an unchanged card wakes no view.
    if (machine == m_machine)
        return;
    m_machine = std::move(machine);
    // The resource model is brought up to date before the signal, so a listener that reads both
    // finds them in agreement.
    m_resources->syncMachineMetrics(m_machine.totalCores, m_machine.totalRAM_GB, m_machine.chipDisplay);
    Q_EMIT machineChanged();
}

// Also the slot for a late host name. Going through setMachine() means a rebuild that yields the
// same facts sends nothing.
void AppModel::rebuildMachine()
{
    setMachine(m_machineInfo());
}

QString AppModel::workerName() const
{
    // Spaces around the name are removed before the test, so a stored name of only blanks counts
    // as unset and the computer's name is shown.
    const QString chosen = m_defaults.string(QString(AppSettings::workerDisplayNameKey)).value_or(QString()).trimmed();
    return chosen.isEmpty() ? m_machine.name : chosen;
}

// ---- The worker bridge -----------------------------------------------------------------------------------

void AppModel::attachWorkerBridge(worker::WorkerControllerBridge* bridge)
{
    // m_bridge is a QPointer, so a bridge already destroyed by its owner reads null and is
    // skipped. A live one loses its callbacks and connections first; attaching the same bridge
    // again therefore does not double its signals.
    if (m_bridge) {
        m_bridge->setOnRealtimeFactorSample({});
        m_bridge->setOnShardCompleted({});
        disconnect(m_bridge, nullptr, this, nullptr);
    }
    // Set before the null test, so passing null detaches the old bridge and leaves none.
    m_bridge = bridge;
    if (!bridge)
        return;
    const QPointer<AppModel> self(this);
    bridge->setOnRealtimeFactorSample([self](double sample) {
        if (self)
            self->recordRealtimeFactorSample(sample);
    });
    // A finished shard first tells the idle callback, then lets deferred model downloads resume,
    // and last asks for fresh figures.
    bridge->setOnShardCompleted([self] {
        if (!self)
            return;
        if (self->m_onWorkerBecameIdle)
            self->m_onWorkerBecameIdle();
        self->resumeDeferredRecommendedModelDownloadsIfNeeded();
        // The returned task is not awaited: QCoro starts it at once, and after its first wait it
        // continues on the event loop, so the bridge's callback is not held up by the network.
        if (self)
            self->refreshAfterResult();
    });
    connect(bridge, &worker::WorkerControllerBridge::snapshotChanged, this, &AppModel::liveShardsChanged);
}

worker::WorkerControllerBridge* AppModel::workerBridge() const
{
    return m_bridge;
}

// ---- Derived notifications --------------------------------------------------------------------------------

void AppModel::notifyDerivedStatus()
{
    // The getters compute their values anew on every read; the cached copies serve only to decide
    // whether a signal is due. A new input of either value needs a connection to this method, or
    // views keep showing the old text.
    detail::assign(this, m_statusSubtitleCache, statusSubtitle(), &AppModel::statusSubtitleChanged);
    detail::assign(this, m_statusPillStyleCache, statusPillStyle(), &AppModel::statusPillStyleChanged);
}

QString AppModel::phaseText() const
{
    return rawString(m_phase);
}

QString AppModel::statusStageText() const
{
    return rawString(m_statusStage);
}

QString AppModel::statusText() const
{
    return rawString(m_status);
}

QString AppModel::statusPillStyleText() const
{
    // Computed from the current state rather than taken from the cache, so it is right even
    // between a change and its notification.
    return rawString(statusPillStyle());
}

QVariant AppModel::requestedPageValue() const
{
    // With no page requested the variant is invalid, which QML sees as undefined, so views can
    // tell it from a page name.
    return m_requestedPage ? QVariant(rawString(*m_requestedPage)) : QVariant();
}

QVariant AppModel::liveShardStatusSubtitleValue() const
{
    // Kept in a local so that the test and the value come from one computation.
    const auto text = liveShardStatusSubtitle();
    return text ? QVariant(*text) : QVariant();
}

QVariant AppModel::sidebarShardIndicatorValue() const
{
    const auto text = sidebarShardIndicator();
    return text ? QVariant(*text) : QVariant();
}

QVariant AppModel::activeUIReviewScenarioIDValue() const
{
    // Presence decides, not content: an identifier that is set but empty still gives a valid
    // variant.
    return m_activeUIReviewScenarioID ? QVariant(*m_activeUIReviewScenarioID) : QVariant();
}

} // namespace mirvo::appstate
