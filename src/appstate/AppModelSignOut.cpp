// Sign-out, the demo's reset to a first launch, and the clearing of live data.

#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "appstate/AppModelSupport.h"
#include "config/AppSettings.h"
#include "config/KeychainStore.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigFile.h"
#include "config/WorkerConfigStore.h"
#include "presentation/EarningsModel.h"
#include "presentation/ResourcePresentationModel.h"
#include "sensing/PauseControlModel.h"
#include "services/NotificationBridge.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace mirvo::appstate {

// Takes the application back to a signed-out or first-launch state. signOut and
// resetToFirstLaunchState both stop the worker before removing the configuration and credentials,
// then cancel refreshes and call resetLiveData, so that work in progress does not refill what was
// emptied. In demo mode signOut changes only session state, while the reset runs only there and
// also clears stored settings. The configuration must be read before its files are deleted,
// because it names the worker token to remove.
QStringList AppModel::firstLaunchUserDefaultsKeys()
{
    return {
        u"qel.page"_s,
        u"qel.schedule.tab"_s,
        u"qel.schedule.runWhileUsing"_s,
        u"qel.earnings.range"_s,
        u"qel.popover.firstRunCoachDismissed"_s,
        AppSettings::setupFinishedKey,
        AppSettings::autoUpdatesKey,
        AppSettings::autoUpdatesMigrationKey,
        AppSettings::updaterAutomaticChecksKey,
        NotificationBridge::payoutKey,
        NotificationBridge::offlineKey,
        NotificationBridge::dailyKey,
        u"launchAtLogin.userDecisionRecorded"_s,
        u"launchAtLogin.defaultEnableAttempted"_s,
        PauseControlModel::pausedUntilKey,
        PauseControlModel::legacyPausedUntilKey,
    };
}

// The three entries describe one answer and are removed as a set. An entry added to what
// refreshUIReviewEntitlement stores belongs here too, or it would outlive a sign-out.
QStringList AppModel::reviewEntitlementKeys()
{
    return {entitlementAccountKey, entitlementEntitledKey, entitlementFetchedAtKey};
}

// The configuration goes first (its pending save cancelled, so none can write it back), then the
// worker-token item it names.
void AppModel::removeWorkerConfiguration(const std::optional<WorkerConfig>& config)
{
    m_configStore.cancelPendingConfigSave();
    for (const QString& path : {configfile::currentPath(), configfile::legacyPath()})
        QFile::remove(path);
    m_configStore.reload();
    // The token is found by address and worker id, which is why the caller passes a configuration
    // loaded before the files went. With none given, no token is deleted here.
    if (config)
        (void)KeychainStore::deleteWorkerToken(config->coordinatorURL, config->workerID);
}

QCoro::Task<> AppModel::signOut()
{
    const QPointer<AppModel> self(this);
    if (isDemo()) {
        qCInfo(lcAppModel, "signOut: clearing dummy session state only");
        // The demo leaves the keychain, the configuration files and the cached entitlement
        // untouched.
        setIsDummySessionSignedOut(true);
        setDummyDataLoaded(false);
        setApi(std::nullopt);
        // Cancelled before the live data is reset, so a refresh under way cannot fill it again.
        cancelRefreshTasks();
        resetPauseControlState(false);
        resetLiveData();
        setPhase(AppPhase::notEnrolled);
        setAuthenticationProblemActive(false);
        if (m_onSignedOut)
            m_onSignedOut();
        co_return;
    }

    qCInfo(lcAppModel, "Signing out: stopping work, removing this computer's configuration and credentials");
    co_await requestWorkerStop(worker::WorkerStopReason::signOut);
    if (!self)
        co_return;
    // Everything below happens after the worker was torn down.
    endOwnersPause();
    // Loaded now because removeWorkerConfiguration deletes the files it comes from.
    const std::optional<WorkerConfig> config = WorkerConfig::load();
    removeWorkerConfiguration(config);
    for (QLatin1StringView account : {KeychainStore::workerTokenAccount, KeychainStore::workerIDAccount,
                                      KeychainStore::accountIDAccount, KeychainStore::accountSessionTokenAccount})
        (void)KeychainStore::remove(account);
    for (const QString& key : reviewEntitlementKeys())
        m_defaults.remove(key);
    // Follows the removal of the entitlement entries, so the cached answer no longer counts.
    // Losing availability can close an open review scenario, and that may start refreshing again;
    // the cancellation further down must therefore stay after this call.
    recomputeUIReviewModeAvailability();
    KeychainStore::clearWorkerTokenCache();
    rebuildMachine();
    setApi(std::nullopt);
    setAuthenticationProblemActive(false);
    m_keyringUnreadable = false;
    cancelRefreshTasks();
    resetLiveData();
    qCInfo(lcAppModel, "Signed out: work stopped, configuration removed, credentials cleared");
    setPhase(AppPhase::notEnrolled);
    refreshStatus(true);
    if (m_onSignedOut)
        m_onSignedOut();
}

QCoro::Task<std::expected<void, AppModel::FirstLaunchResetError>> AppModel::resetToFirstLaunchState(
    UserDefaults& defaults, std::function<void()> modelCacheReset)
{
    // Refused before anything is touched, since the steps below would wipe a real account's
    // keychain and configuration.
    if (!isDemo()) {
        qCCritical(lcAppModel, "resetToFirstLaunchState refused: dataMode=%s", qUtf8Printable(rawString(m_dataMode)));
        co_return std::unexpected(FirstLaunchResetError{});
    }
    const QPointer<AppModel> self(this);
    qCCritical(lcAppModel, "resetToFirstLaunchState: clearing keychain, config.yaml, model cache, first-run "
                           "UserDefaults, dummy session state");
    // Waits for the worker to stop before its configuration and token are taken away. The defaults
    // object is held by reference and used after this wait, so it has to outlive the coroutine.
    co_await requestWorkerStop(worker::WorkerStopReason::manual);
    if (!self)
        co_return {};
    const std::optional<WorkerConfig> config = WorkerConfig::load();
    if (config)
        (void)KeychainStore::deleteWorkerToken(config->coordinatorURL, config->workerID);
    (void)KeychainStore::deleteAll();
    // No configuration is passed because the token it names has already been deleted above.
    removeWorkerConfiguration(std::nullopt);
    // A reset function given by the caller replaces the model's own hook; the two are not both
    // run.
    if (modelCacheReset)
        modelCacheReset();
    else if (m_requestModelCacheReset)
        m_requestModelCacheReset();
    for (const QString& key : firstLaunchUserDefaultsKeys())
        defaults.remove(key);
    setDummyDataLoaded(false);
    setIsDummySessionSignedOut(true);
    setApi(std::nullopt);
    cancelRefreshTasks();
    resetPauseControlState(false);
    resetLiveData();
    setPhase(AppPhase::notEnrolled);
    applyStatus(WorkerStatusPresentation::forStage(PopoverStage::notConfigured));
    setModelDownloadProgress(std::nullopt);
    refreshStatus(true);
    rebuildMachine();
    qCInfo(lcAppModel, "resetToFirstLaunchState complete \u2014 app is ready for quit/relaunch");
    co_return {};
}

// Empties what came from the coordinator or the running session, leaving stored settings and
// credentials alone. Leaving a review scenario uses it as well, so anything added here must be
// right for an account that stays signed in.
void AppModel::resetLiveData()
{
    setCurrentDateOverride(std::nullopt);
    setDummySessionElapsedOverride(std::nullopt);
    m_earnings->reset();
    setLatestBenchmarkUploadAt(std::nullopt);
    setCoordinatorWorkerStatus(std::nullopt);
    setUpcomingDisbursements(std::nullopt);
    setLastObservedBusyAt(std::nullopt);
    setWorkerStartRequested(false);
    setLatestAppVersion(std::nullopt);
    setUpdateAvailable(false);
    setUpdatePhase(std::nullopt);
    m_legal->clear();
    setUpdateCheckStatus(UpdateCheckStatus::idle());
    // With no refresh time, refreshFromAPIIfStale cannot skip the next fetch on account of the
    // previous session's data.
    setLastRefreshAt(std::nullopt);
    m_resources->resetLiveResourceState();
    // The set and its order list are emptied together, since trimming removes keys from the set by
    // their place in the list. Payouts from before m_appStartedAt still give no notice afterwards.
    m_notifiedPayoutKeys.clear();
    m_notifiedPayoutKeysOrder.clear();
    resetOfflineNotificationState();
    m_lastApplied.reset();
    if (m_notifications)
        m_notifications->cancelDailySummary();
}

} // namespace mirvo::appstate
