#pragma once

#include "account/CoordinatorAPI.h"
#include "appstate/DashPage.h"
#include "appstate/ModelDownloadProgress.h"
#include "appstate/UpdateState.h"
#include "appstate/WorkerStatus.h"
#include "config/OnboardingLaunchGate.h"
#include "domain/AnyError.h"
#include "domain/DataMode.h"
#include "domain/Environment.h"
#include "domain/LoadableValue.h"
#include "domain/ModelIdentifier.h"
#include "modelstore/RecommendedModelDownloadGate.h"
#include "presentation/EarningsRange.h"
#include "services/DiagnosticBundle.h"
#include "services/MachineInfo.h"
#include "worker/WorkerStopReason.h"
#include "workerapi/ShardClaim.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

namespace mirvo {
class Clock;
class EligibilityGate;
class HeavyAppDetector;
class NotificationBridge;
class PauseControlModel;
class PostHogAnalytics;
enum class PauseKind;
class ResourceSampler;
class ThermalStateReader;
class UserDefaults;
class WorkerConfigStore;
namespace account {
class LegalModel;
}
namespace engines {
class DecoderHealth;
}
namespace presentation {
class EarningsModel;
class ResourcePresentationModel;
} // namespace presentation
namespace worker {
class WorkerControllerBridge;
}
namespace workerapi {
class CoordinatorReachability;
}
} // namespace mirvo

namespace mirvo::appstate {

class DemoDataSource;
struct ScreenshotScenario;
class TickTimer;

enum class AppPhase { notEnrolled, enrolled };

// The application's one state model, on the main thread: enrolment, legal and credential state, the
// worker status, live shards and machine facts, and the sub-models the views read. It never calls the
// shell: it asks through optional callbacks that the shell and the updater install once.
//
// Each tracked property notifies on its own signal and only when its value changes (`machine` too); `api`,
// the two errors and the callbacks notify on every write. Closures handed out hold the model by
// QPointer and do nothing once it is gone.
class AppModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phaseText NOTIFY phaseChanged FINAL)
    Q_PROPERTY(bool isEnrolled READ isEnrolled NOTIFY phaseChanged FINAL)
    Q_PROPERTY(QString statusStage READ statusStageText NOTIFY statusStageChanged FINAL)
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged FINAL)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY statusLabelChanged FINAL)
    Q_PROPERTY(QString statusSub READ statusSub NOTIFY statusSubChanged FINAL)
    Q_PROPERTY(QString statusTooltip READ statusTooltip NOTIFY statusTooltipChanged FINAL)
    Q_PROPERTY(QString statusSubtitle READ statusSubtitle NOTIFY statusSubtitleChanged FINAL)
    Q_PROPERTY(QString statusPillStyle READ statusPillStyleText NOTIFY statusPillStyleChanged FINAL)
    Q_PROPERTY(bool updateAvailable READ updateAvailable WRITE setUpdateAvailable NOTIFY updateAvailableChanged FINAL)
    Q_PROPERTY(QVariant requestedPage READ requestedPageValue NOTIFY requestedPageChanged FINAL)
    Q_PROPERTY(quint64 requestedPageSequence READ requestedPageSequence NOTIFY requestedPageSequenceChanged FINAL)
    Q_PROPERTY(bool shouldShowSilentWorkerNudge READ shouldShowSilentWorkerNudge NOTIFY
                   shouldShowSilentWorkerNudgeChanged FINAL)
    Q_PROPERTY(bool screenshotMode READ screenshotMode WRITE setScreenshotMode NOTIFY screenshotModeChanged FINAL)
    Q_PROPERTY(bool designFixturesActive READ designFixturesActive WRITE setDesignFixturesActive NOTIFY
                   designFixturesActiveChanged FINAL)
    Q_PROPERTY(QVariant liveShardStatusSubtitle READ liveShardStatusSubtitleValue NOTIFY liveShardsChanged FINAL)
    Q_PROPERTY(QVariant sidebarShardIndicator READ sidebarShardIndicatorValue NOTIFY liveShardsChanged FINAL)
    Q_PROPERTY(bool isLiveShardTranscribing READ isLiveShardTranscribing NOTIFY liveShardsChanged FINAL)
    Q_PROPERTY(QString electricityCostSummaryCaption READ electricityCostSummaryCaption NOTIFY
                   electricityChanged FINAL)
    Q_PROPERTY(bool isPauseActionEnabled READ isPauseActionEnabled NOTIFY pauseActionsChanged FINAL)
    Q_PROPERTY(bool isResumeActionAvailable READ isResumeActionAvailable NOTIFY pauseActionsChanged FINAL)
    Q_PROPERTY(bool isRunOutsideScheduleActionAvailable READ isRunOutsideScheduleActionAvailable NOTIFY
                   pauseActionsChanged FINAL)
    Q_PROPERTY(bool isUIReviewModeAvailable READ isUIReviewModeAvailable NOTIFY isUIReviewModeAvailableChanged FINAL)
    Q_PROPERTY(QVariant activeUIReviewScenarioID READ activeUIReviewScenarioIDValue NOTIFY
                   activeUIReviewScenarioIDChanged FINAL)
    // Coordinator refresh and earnings ranges.
    Q_PROPERTY(bool isDataStale READ isDataStale NOTIFY loadStatesChanged FINAL)
    Q_PROPERTY(QVariantMap earningsLoadState READ earningsLoadStateValue NOTIFY loadStatesChanged FINAL)
    Q_PROPERTY(QVariantMap balanceLoadState READ balanceLoadStateValue NOTIFY loadStatesChanged FINAL)
    Q_PROPERTY(QList<double> earningsChartSeries READ earningsChartSeries NOTIFY earningsSeriesChanged FINAL)
    Q_PROPERTY(int earningsChartTodayIndex READ earningsChartTodayIndex NOTIFY earningsSeriesChanged FINAL)
    Q_PROPERTY(bool earningsSeriesLoading READ earningsSeriesLoading NOTIFY earningsSeriesChanged FINAL)
    Q_PROPERTY(QVariant weekEarnings READ weekEarningsValue NOTIFY earningsSeriesChanged FINAL)

public:
    using APIFactory = std::function<std::optional<account::CoordinatorAPI>()>;
    using LaunchStateProvider = std::function<OnboardingLaunchGate::LaunchState()>;
    using Callback = std::function<void()>;
    using AsyncCallback = std::function<QCoro::Task<>()>;
    using StopCallback = std::function<QCoro::Task<>(worker::WorkerStopReason)>;
    using HeavyAppDetectorFactory = std::function<std::unique_ptr<HeavyAppDetector>(
        EligibilityGate&, std::function<void(const std::optional<QString>&)> onStatusChange)>;

    static constexpr std::chrono::milliseconds tickInterval{2000};
    static constexpr std::chrono::milliseconds refreshInterval{60000};
    static constexpr double betweenJobsGraceSeconds = 15;
    static constexpr double offlineNoticeAfterSeconds = 600;
    static constexpr double offlineNoticeRepeatSeconds = 3600;
    static constexpr double silentNudgeRecentSeconds = 259200;
    static constexpr int maxRealtimeFactorSamples = 10;

    // What construction needs; none of the pointers is owned, and each must outlive the model.
    struct Options {
        DataMode dataMode = DataMode::real;
        bool startBackgroundTasks = true;
        APIFactory coordinatorAPIFactory;                 // none: CoordinatorAPI::fromKeychain()
        LaunchStateProvider onboardingLaunchStateProvider;  // none: OnboardingLaunchGate::launchState()
        QUrl getStartedURL;                               // empty: the maker's download page
        std::function<void(const QUrl&)> openExternalURL;  // none: the desktop's browser
        Clock* clock = nullptr;                           // none: the system clock
        UserDefaults* defaults = nullptr;                 // none: the standard user defaults
        WorkerConfigStore* configStore = nullptr;         // none: the shared store
        NotificationBridge* notifications = nullptr;      // none: nothing is notified
        DemoDataSource* demoData = nullptr;               // the dummy data mode's source
        std::function<MachineInfo()> machineInfo;         // none: buildMachineInfo()
        std::function<std::optional<BatteryCharge>()> battery;  // none: BatteryCharge::current()
        ThermalStateReader* thermal = nullptr;            // none: the system's thermal zones
        HeavyAppDetectorFactory heavyAppDetectorFactory;  // none: the desktop's foreground application
        QString benchmarkStateFile;                       // empty: the benchmark store's own file
        std::chrono::milliseconds tickInterval = AppModel::tickInterval;
        std::chrono::milliseconds refreshInterval = AppModel::refreshInterval;
        // What the clients of each service have heard: the coordinator's worker side (offline), its
        // account side (the default client notes there) and the audio host; none: a record of its own.
        std::shared_ptr<workerapi::CoordinatorReachability> reachability;
        std::shared_ptr<workerapi::CoordinatorReachability> accountReachability;
        std::shared_ptr<workerapi::CoordinatorReachability> audioHostReachability;
        engines::DecoderHealth* decoderHealth = nullptr;  // none: the application's record

        // ---- Pause actions, links and review mode ----
        PostHogAnalytics* analytics = nullptr;            // none: no product events
        QUrl makerSiteURL;                                // empty: the maker's web site
        std::function<std::optional<QString>()> accountID;  // none: the keyring's "account_id"
        std::optional<Environment> environment;           // none: this process's environment
        std::optional<QStringList> arguments;             // none: this process's arguments
        std::optional<bool> allowsDemoScaffolding;        // none: what this build admits
    };

    AppModel(EligibilityGate& eligibilityGate, ResourceSampler& sampler, Options options, QObject* parent = nullptr);
    ~AppModel() override;

    // ---- Constants and sub-models ---------------------------------------------------------------
    DataMode dataMode() const { return m_dataMode; }
    bool isDemo() const { return m_dataMode == DataMode::dummy; }
    presentation::EarningsModel& earningsModel() const { return *m_earnings; }
    account::LegalModel& legalModel() const { return *m_legal; }
    PauseControlModel& pauseControl() const { return *m_pauseControl; }
    presentation::ResourcePresentationModel& resourcePresentation() const { return *m_resources; }
    EligibilityGate& eligibilityGate() const { return m_gate; }
    ResourceSampler& sampler() const { return m_sampler; }
    worker::WorkerControllerBridge* workerBridge() const;
    // The detector once made; none before first use and in the dummy data mode.
    HeavyAppDetector* heavyAppDetector() const { return m_heavyAppDetector.get(); }
    Clock& clock() const { return m_clock; }
    // The store every page setting of this model goes through (the standard one unless injected).
    UserDefaults& userDefaults() const { return m_defaults; }
    // The worker's name as setup registered it, else the computer's name.
    QString workerName() const;
    // The worker settings the pages edit (the shared store unless injected).
    WorkerConfigStore& configStore() const { return m_configStore; }

    // The model's "now": the fixture override, else the demo's reference date, else the clock.
    QDateTime currentDate() const;

    // ---- Enrolment -------------------------------------------------------------------------------
    AppPhase phase() const { return m_phase; }
    void setPhase(AppPhase phase);
    bool isEnrolled() const { return m_phase == AppPhase::enrolled; }
    const std::optional<account::CoordinatorAPI>& api() const { return m_api; }
    void setApi(std::optional<account::CoordinatorAPI> api);
    // A fresh account client from the model's factory (the keyring's by default); none when not enrolled.
    std::optional<account::CoordinatorAPI> makeCoordinatorAPI() const { return m_coordinatorAPIFactory(); }
    bool authenticationProblemActive() const { return m_authenticationProblemActive; }
    bool workerStartRequested() const { return m_workerStartRequestedAfterLegalAcceptance; }
    bool isDummySessionSignedOut() const { return m_isDummySessionSignedOut; }
    bool dummyDataLoaded() const { return m_dummyDataLoaded; }
    void setDummyDataLoaded(bool loaded);

    // Setup finished: enrolled, the dashboard's overview asked for, a fresh client and a refresh.
    void didCompleteOnboarding();
    // Records the owner's acceptance of the current legal versions.
    QCoro::Task<> acceptCurrentLegalVersions();
    // Demo data in the dummy mode; otherwise, one after another: the latest version, the legal status,
    // the dashboard and its supplemental data. Never fails: errors land in the load states.
    QCoro::Task<> refreshFromAPI();
    // The pre-setup card's action: setup, else the maker's download page.
    void getStarted();

    // ---- Sign-out and reset ------------------------------------------------------------------------
    QCoro::Task<> signOut();
    struct FirstLaunchResetError {
        QString description() const { return QStringLiteral("resetToFirstLaunchState is dummy-data-mode only"); }
        bool operator==(const FirstLaunchResetError&) const = default;
    };
    // Dummy data mode only; in the real mode it refuses and changes nothing.
    QCoro::Task<std::expected<void, FirstLaunchResetError>> resetToFirstLaunchState(
        UserDefaults& defaults, std::function<void()> modelCacheReset = {});
    // The fifteen keys a first launch starts without, in the order the reset removes them.
    static QStringList firstLaunchUserDefaultsKeys();
    static QStringList reviewEntitlementKeys();

    // ---- Review mode ---------------------------------------------------------------------------------
    // Whether the review mode may be offered: design fixtures run, or a fresh cached entitlement holds.
    void recomputeUIReviewModeAvailability(std::optional<bool> designFixturesActiveOverride = std::nullopt);
    bool isUIReviewModeAvailable() const { return m_isUIReviewModeAvailable; }
    const std::optional<QString>& activeUIReviewScenarioID() const { return m_activeUIReviewScenarioID; }
    bool isUIReviewScenarioActive() const { return m_activeUIReviewScenarioID.has_value(); }
    // Stops the refresh loop and shows the scenario until it is cleared.
    void applyUIReviewScenario(const ScreenshotScenario& scenario, bool screenshotMode);
    // Back to live data; nothing while design fixtures run.
    Q_INVOKABLE void clearUIReviewScenario();
    static constexpr qint64 uiReviewEntitlementMaxAgeSeconds = 86400;

    // ---- Links and diagnostics -----------------------------------------------------------------------
    Q_INVOKABLE void openWorkerAgreement();
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openUninstall();
    Q_INVOKABLE void openFeedback();
    // The plain-text summary that heads a diagnostics bundle and that support reads.
    QString diagnosticsSummary() const;
    QCoro::Task<std::expected<DiagnosticBundleResult, DiagnosticBundleError>> prepareDiagnosticBundle(
        DiagnosticBundleMode mode);

    // ---- Status ------------------------------------------------------------------------------------
    PopoverStage statusStage() const { return m_statusStage; }
    WorkerStatus status() const { return m_status; }
    const QString& statusLabel() const { return m_statusLabel; }
    const QString& statusSub() const { return m_statusSub; }
    const QString& statusTooltip() const { return m_statusTooltip; }
    // Direct writers for fixtures and review tooling; live operation goes through applyStatus().
    void setStatusStage(PopoverStage stage);
    void setStatus(WorkerStatus status);
    void setStatusLabel(const QString& label);
    void setStatusSub(const QString& sub);
    void setStatusTooltip(const QString& tooltip);
    const std::optional<WorkerStatusPresentation>& lastAppliedPresentation() const { return m_lastApplied; }
    void clearLastAppliedPresentation() { m_lastApplied.reset(); }

    // The tick: enrolment, thermal state, battery, heavy-application setting, status, offline notice and
    // resource samples.
    void refreshLocalState();
    // The same after one extra resource sample (the popover or the dashboard was opened).
    QCoro::Task<> refreshLocalStateSampling();
    void refreshStatus(bool preservePausedState = true);
    void applyStatus(const WorkerStatusPresentation& presentation);
    WorkerStatusPresentation pausePresentation() const;
    // While new terms wait: what accepting leads to (work, or the owner's pause that still holds).
    WorkerStatusPresentation legalReviewPresentation() const;
    void evaluateWorkerOfflineNotification(const QDateTime& now);
    void resetOfflineNotificationState();

    bool coordinatorReportsBusy() const;
    QString statusSubtitle() const;
    PillStyle statusPillStyle() const;
    const std::optional<QString>& coordinatorWorkerStatus() const { return m_coordinatorWorkerStatus; }
    void setCoordinatorWorkerStatus(std::optional<QString> status);
    const std::optional<QDateTime>& lastObservedBusyAt() const { return m_lastObservedBusyAt; }
    const std::optional<QString>& temporaryPauseStatusSubtitle() const { return m_temporaryPauseStatusSubtitle; }
    void setTemporaryPauseStatusSubtitle(std::optional<QString> text);
    const std::optional<QDateTime>& offlineSinceAt() const { return m_offlineSinceAt; }
    const std::optional<QDateTime>& lastOfflineNotificationAt() const { return m_lastOfflineNotificationAt; }

    bool shouldShowSilentWorkerNudge() const { return m_shouldShowSilentWorkerNudge; }
    void refreshSilentWorkerNudge(UserDefaults& defaults);
    Q_INVOKABLE void dismissSilentWorkerNudge();
    Q_INVOKABLE void dismissCoolingPerformanceTip();

    // ---- Pause and schedule actions --------------------------------------------------------------------
    // Pauses, or resumes when the owner's pause holds (demo: flips the demo pause); nothing while no pause
    // action is allowed.
    void togglePause(std::function<void()> startWorker = {});
    bool isPauseActionEnabled() const;
    bool isResumeActionAvailable() const;
    bool isRunOutsideScheduleActionAvailable() const;
    Q_INVOKABLE void pauseIndefinitely();
    // A date not in the future ends a timed pause (and resumes).
    void pauseUntil(const QDateTime& date);
    // "pause-1h", "pause-4h" and "resume-now" from a notification's buttons; others do nothing.
    Q_INVOKABLE void handleNotificationPauseAction(const QString& actionIdentifier);
    void runOutsideScheduleNow(std::function<void()> startWorker = {});
    // Once, right after the shell made the model: a timed pause that outlived the last run holds again.
    void restoreTimedPauseStateAtLaunch();
    // The daily summary from today's earnings (removed in demo runs).
    void refreshNotificationSchedules();
    void resetPauseControlState(bool preservingHeavyAppPause);
    void endOwnersPause();
    // The network's operator has switched work off (the shell's kill switch): no worker is built, and the
    // status says so in place of Offline.
    void setWorkerSwitchedOff(bool switchedOff);
    bool isWorkerSwitchedOff() const { return m_workerSwitchedOff; }
    static constexpr qint64 notificationPauseShortSeconds = 3600;
    static constexpr qint64 notificationPauseLongSeconds = 14400;

    // ---- Requested page, flags and clock overrides ---------------------------------------------------
    const std::optional<DashPage>& requestedPage() const { return m_requestedPage; }
    quint64 requestedPageSequence() const { return m_requestedPageSequence; }
    // Asks the dashboard for a page; the sequence moves on every request.
    void requestPage(DashPage page);
    // The dashboard took the request.
    void clearRequestedPage();
    bool screenshotMode() const { return m_screenshotMode; }
    void setScreenshotMode(bool on);
    bool designFixturesActive() const { return m_designFixturesActive; }
    void setDesignFixturesActive(bool on);
    const std::optional<QDateTime>& currentDateOverride() const { return m_currentDateOverride; }
    void setCurrentDateOverride(std::optional<QDateTime> date);
    const std::optional<double>& dummySessionElapsedOverride() const { return m_dummySessionElapsedOverride; }
    void setDummySessionElapsedOverride(std::optional<double> seconds);

    // ---- Coordinator data held here ----------------------------------------------------------------
    const std::optional<QDateTime>& lastRefreshAt() const { return m_lastRefreshAt; }
    void setLastRefreshAt(std::optional<QDateTime> at);
    const std::optional<AnyError>& lastRefreshError() const { return m_lastRefreshError; }
    void setLastRefreshError(std::optional<AnyError> error);
    const std::optional<AnyError>& lastSupplementalError() const { return m_lastSupplementalError; }
    void setLastSupplementalError(std::optional<AnyError> error);
    const std::optional<account::AppVersion>& latestAppVersion() const { return m_latestAppVersion; }
    void setLatestAppVersion(std::optional<account::AppVersion> version);
    const std::optional<account::WorkerDashboard::UpcomingDisbursements>& upcomingDisbursements() const
    {
        return m_upcomingDisbursements;
    }
    void setUpcomingDisbursements(std::optional<account::WorkerDashboard::UpcomingDisbursements> value);
    bool isRefreshLoopRunning() const { return m_refreshLoop.has_value(); }
    // Clears everything learned from the coordinator and the live session (sign-out, reset, review).
    void resetLiveData();

    // ---- Coordinator refresh, earnings ranges and payout notices -------------------------------------
    // The dashboard arrived but a counted supplemental fetch failed without an error of its own.
    struct PartialDashboardRefreshError {
        enum class Case { supplementalFetchFailed };
        Case value = Case::supplementalFetchFailed;
        QString description() const;
        bool operator==(const PartialDashboardRefreshError&) const = default;
    };
    using LoadState = LoadableValue<std::monostate>;
    static constexpr double staleAfterSeconds = 300;
    static constexpr double openRefreshMaxAgeSeconds = 15;
    static constexpr double entitlementMaxAgeSeconds = 86400;
    static constexpr qsizetype maxNotifiedPayoutKeys = 200;

    // Older than 300 s, or never refreshed (never in the dummy data mode).
    bool isDataStale() const;
    LoadState earningsLoadState() const;
    LoadState balanceLoadState() const;
    // A refresh unless one reached the coordinator less than `maxAgeSeconds` ago.
    QCoro::Task<> refreshFromAPIIfStale(double maxAgeSeconds = openRefreshMaxAgeSeconds);
    // A result the worker handed in reaches the figures at once while they show no work of today yet,
    // rather than at the refresh loop's next pass; at most one such refresh runs, and not within this
    // many seconds of the last.
    static constexpr double resultRefreshMaxAgeSeconds = 5;
    QCoro::Task<> refreshAfterResult();
    // A refresh in the background (retry buttons).
    Q_INVOKABLE void requestRefresh();
    // Caches the account's review-mode entitlement ("mirvo.uiReview.entitlement.*") with `now` as its
    // fetch time, then recomputes review availability.
    QCoro::Task<> refreshUIReviewEntitlement(account::CoordinatorSession session, QDateTime now);

    // The owner picked a range: a cached or estimated snapshot at once where there is one, and a load.
    void setEarningsRange(presentation::EarningsRange range);
    // The range picked with only what is held: a cached or estimated snapshot shows at once, and nothing
    // is loaded (scenarios and fixtures, which must not reach the coordinator).
    void showEarningsRange(presentation::EarningsRange range);
    Q_INVOKABLE void setEarningsRangeText(const QString& rawValue);
    // One range's daily and hourly earnings; none on failure (logged, and kept as the supplemental error
    // when none is kept yet).
    QCoro::Task<std::optional<presentation::EarningsRangeSnapshot>> loadEarningsSnapshot(
        account::CoordinatorAPI api, presentation::EarningsRange range, std::stop_token stop = {});
    void applyEarningsSnapshot(const presentation::EarningsRangeSnapshot& snapshot, presentation::EarningsRange range,
                               bool updateCanonicalSeries);
    presentation::EarningsRangeSnapshot currentEarningsSnapshot() const;
    QList<double> earningsChartSeries() const;
    int earningsChartTodayIndex() const;
    bool earningsSeriesLoading() const;
    // The last seven days, never below today.
    std::optional<double> weekEarnings() const;
    // The lifetime total, never below the week, the month or today shown beside it.
    std::optional<double> lifetimeEarnings() const;
    double todayProgress() const;
    double currentHourProgress() const;
    QList<account::WorkerDashboard::ActivityItem> recentEstimatedActivity() const;
    std::optional<double> estimatedRecentUnpaidCompletedWork() const;
    bool isEarningsRangeLoadRunning() const { return m_earningsRangeLoad.has_value(); }

    // One payout-issued notice per payout created after the model was made; called with each dashboard.
    void handlePayoutHistoryUpdate(const QList<account::PayoutDisbursement>& history);
    // The payout's identity for notices: its event id, else "createdAt|method|status|amount"; none
    // without either.
    static std::optional<QString> payoutNoticeKey(const account::PayoutDisbursement& payout);
    const QStringList& notifiedPayoutKeys() const { return m_notifiedPayoutKeysOrder; }

    // ---- Updates (written by the updater only) -------------------------------------------------------
    bool updateAvailable() const { return m_updateAvailable; }
    void setUpdateAvailable(bool available);
    const std::optional<UpdatePhase>& updatePhase() const { return m_updatePhase; }
    void setUpdatePhase(std::optional<UpdatePhase> phase);
    const UpdateCheckStatus& updateCheckStatus() const { return m_updateCheckStatus; }
    void setUpdateCheckStatus(UpdateCheckStatus status);
    // Shows the status for `clearAfter`, then idle again unless something else was written meanwhile.
    void setTransientUpdateCheckStatus(UpdateCheckStatus status, std::chrono::milliseconds clearAfter);
    bool hasPendingUpdateCheckStatusClear() const { return m_updateCheckStatusClear.has_value(); }
    // Drops a pending clear, so a status written next is not taken back by an older transient one.
    void cancelUpdateCheckStatusClear();

    // ---- Models ----------------------------------------------------------------------------------
    const std::optional<ModelDownloadProgress>& modelDownloadProgress() const { return m_modelDownloadProgress; }
    void setModelDownloadProgress(std::optional<ModelDownloadProgress> progress);
    const QSet<ModelIdentifier>& installedModelIDs() const { return m_installedModelIDs; }
    void setInstalledModelIDs(QSet<ModelIdentifier> ids);
    const std::optional<QDateTime>& latestBenchmarkUploadAt() const { return m_latestBenchmarkUploadAt; }
    void setLatestBenchmarkUploadAt(std::optional<QDateTime> at);

    // ---- Model downloads and recommendations ----------------------------------------------------------
    static constexpr QLatin1StringView dismissedRecommendationKey{"qel.models.recommendation.dismissedEtag"};
    static constexpr QLatin1StringView actedRecommendationKey{"qel.models.recommendation.actedEtag"};
    static constexpr QLatin1StringView lastAutoInstallKeyPrefix{"qel.models.recommendation.lastAutoInstall."};
    static constexpr qint64 autoInstallRepeatSeconds = 3600;
    const QList<ModelIdentifier>& queuedModelInstalls() const { return m_queuedModelInstalls; }
    void setQueuedModelInstalls(QList<ModelIdentifier> ids);
    const std::optional<workerapi::ModelRecommendation>& pendingModelRecommendation() const
    {
        return m_pendingModelRecommendation;
    }
    void setPendingModelRecommendation(std::optional<workerapi::ModelRecommendation> recommendation);
    const RecommendedModelDownloadGate& recommendedDownloadGate() const { return m_recommendedDownloadGate; }
    // The shell dropped a queued download of the model.
    void cancelRecommendedModelDownload(const ModelIdentifier& id);
    // The worker went away: nothing deferred, accepted or started remains (one change).
    void resetRecommendedDownloadGate() { setRecommendedDownloadGate(RecommendedModelDownloadGate()); }
    void ingestModelRecommendation(const workerapi::ModelRecommendation& recommendation);
    bool isRecommendationFresh(const workerapi::ModelRecommendation& recommendation) const;
    // What the models page's banner offers (manual serving only).
    std::optional<workerapi::ModelRecommendation> visibleManualModelRecommendation() const;
    Q_INVOKABLE void acceptPendingModelRecommendation();
    // The banner's close button: this etag stays hidden.
    Q_INVOKABLE void dismissVisibleModelRecommendation();
    void applyAutoModelRecommendationIfNeeded(const workerapi::ModelRecommendation& recommendation);
    void resumeDeferredRecommendedModelDownloadsIfNeeded();
    bool hasClaimedOrInFlightShards() const;
    void noteRecommendedModelDownloadSucceeded(const ModelIdentifier& id);
    void noteRecommendedModelDownloadFailed(const ModelIdentifier& id, bool requeue);
    Q_INVOKABLE void retryModelDownload();

    // ---- Live shards and machine facts ---------------------------------------------------------------
    struct ActiveShard {
        QString id;
        QString jobID;
        std::optional<QString> shardID;
        QString jobType;
        QString modelName;
        std::optional<double> elapsedSeconds;
        std::optional<double> expectedSeconds;
        std::optional<double> progressFraction;
        bool isAudioReady = false;
        bool operator==(const ActiveShard&) const = default;
    };
    struct LiveShardSnapshot {
        QString shardID;
        std::optional<QString> jobID;
        std::optional<double> elapsedSeconds;
        std::optional<double> expectedSeconds;
        std::optional<double> progressFraction;
        bool operator==(const LiveShardSnapshot&) const = default;
    };
    QList<ActiveShard> activeShards() const;
    bool isLiveShardTranscribing() const;
    std::optional<LiveShardSnapshot> liveShardSnapshot() const;
    std::optional<QString> liveShardStatusSubtitle() const;
    std::optional<QString> sidebarShardIndicator() const;
    void recordRealtimeFactorSample(std::optional<double> sample);
    // The shown name of a real shard's model.
    static QString modelDisplayName(const ModelIdentifier& model);
    // "59s", "1m 1s", "1h 2m"
    static QString formatDurationCompact(double seconds);
    // elapsed / expected, floored at 0 and capped at 0.97.
    static std::optional<double> progressFraction(std::optional<double> elapsed, std::optional<double> expected);
    // How long a shard of this much audio takes here: its audio over the median of the recent shards'
    // realtime factors (audio seconds per second of work). None before a shard has finished, or without
    // a window.
    static std::optional<double> shardSecondsEstimate(std::optional<double> audioSeconds,
                                                      const QList<double>& realtimeFactors);

    const MachineInfo& machine() const { return m_machine; }
    void setMachine(MachineInfo machine);
    // This machine now: its name, model and chip, cores and memory, worker identifier, build, owner,
    // battery.
    static MachineInfo buildMachineInfo();
    // The demo machine (domain/DemoMachine.h) as the card shows it, with this build's version: what
    // every capture shows, whatever computer draws it.
    static MachineInfo demoMachineInfo();

    bool shouldRecordElectricityWorkCPUSample() const;
    QString electricityCostSummaryCaption() const;
    std::optional<double> estimatedElectricityCostToday() const;
    std::optional<double> grossEarningsPerWorkHourUSD() const;

    // ---- The worker bridge ------------------------------------------------------------------------
    // The shell attaches the bridge it built, and none when it tears the worker down.
    void attachWorkerBridge(worker::WorkerControllerBridge* bridge);

    // ---- Request callbacks (installed once by the shell and the updater) ------------------------------
    void setRequestOnboarding(Callback fn) { setCallback(m_requestOnboarding, std::move(fn)); }
    void setOnSignedOut(Callback fn) { setCallback(m_onSignedOut, std::move(fn)); }
    void setRequestInstallUpdate(Callback fn) { setCallback(m_requestInstallUpdate, std::move(fn)); }
    void setRequestDismissUpdate(Callback fn) { setCallback(m_requestDismissUpdate, std::move(fn)); }
    void setOnWorkerBecameIdle(Callback fn) { setCallback(m_onWorkerBecameIdle, std::move(fn)); }
    void setOnAutomaticUpdatesPreferenceChanged(Callback fn)
    {
        setCallback(m_onAutomaticUpdatesPreferenceChanged, std::move(fn));
    }
    void setRequestDashboardShow(Callback fn) { setCallback(m_requestDashboardShow, std::move(fn)); }
    void setRequestDesignFixtureSurface(std::function<void(const ScreenshotScenario&)> fn)
    {
        setCallback(m_requestDesignFixtureSurface, std::move(fn));
    }
    void setRequestWorkerStart(Callback fn) { setCallback(m_requestWorkerStart, std::move(fn)); }
    void setRequestRunOutsideScheduleNow(Callback fn) { setCallback(m_requestRunOutsideScheduleNow, std::move(fn)); }
    void setRequestWorkerInterrupt(AsyncCallback fn) { setCallback(m_requestWorkerInterrupt, std::move(fn)); }
    void setRequestWorkerStop(StopCallback fn) { setCallback(m_requestWorkerStop, std::move(fn)); }
    void setRequestModelCacheReset(Callback fn) { setCallback(m_requestModelCacheReset, std::move(fn)); }
    void setRequestModelInstall(std::function<void(const ModelIdentifier&)> fn)
    {
        setCallback(m_requestModelInstall, std::move(fn));
    }
    void setRequestModelRemove(std::function<quint64(const ModelIdentifier&)> fn)
    {
        setCallback(m_requestModelRemove, std::move(fn));
    }
    void setRequestModelDownloadRetry(Callback fn) { setCallback(m_requestModelDownloadRetry, std::move(fn)); }

    // The installed callbacks, for callers elsewhere in the application (the pages, the updater).
    const Callback& requestInstallUpdate() const { return m_requestInstallUpdate; }
    const Callback& requestDismissUpdate() const { return m_requestDismissUpdate; }
    const Callback& onAutomaticUpdatesPreferenceChanged() const { return m_onAutomaticUpdatesPreferenceChanged; }
    const std::function<void(const ScreenshotScenario&)>& requestDesignFixtureSurface() const
    {
        return m_requestDesignFixtureSurface;
    }
    const Callback& requestRunOutsideScheduleNow() const { return m_requestRunOutsideScheduleNow; }
    const AsyncCallback& requestWorkerInterrupt() const { return m_requestWorkerInterrupt; }
    const std::function<void(const ModelIdentifier&)>& requestModelInstall() const { return m_requestModelInstall; }
    const std::function<quint64(const ModelIdentifier&)>& requestModelRemove() const { return m_requestModelRemove; }
    const Callback& requestModelDownloadRetry() const { return m_requestModelDownloadRetry; }

Q_SIGNALS:
    void phaseChanged();
    void apiChanged();
    void statusStageChanged();
    void statusChanged();
    void statusLabelChanged();
    void statusSubChanged();
    void statusTooltipChanged();
    void statusSubtitleChanged();
    void statusPillStyleChanged();
    void updateAvailableChanged();
    void updatePhaseChanged();
    void updateCheckStatusChanged();
    void latestAppVersionChanged();
    void coordinatorWorkerStatusChanged();
    void upcomingDisbursementsChanged();
    void lastObservedBusyAtChanged();
    void temporaryPauseStatusSubtitleChanged();
    void dummyDataLoadedChanged();
    void isDummySessionSignedOutChanged();
    void requestedPageChanged();
    void requestedPageSequenceChanged();
    void currentDateOverrideChanged();
    void dummySessionElapsedOverrideChanged();
    void shouldShowSilentWorkerNudgeChanged();
    void lastRefreshAtChanged();
    void lastRefreshErrorChanged();
    void lastSupplementalErrorChanged();
    void machineChanged();
    void modelDownloadProgressChanged();
    void installedModelIDsChanged();
    void latestBenchmarkUploadAtChanged();
    void screenshotModeChanged();
    void designFixturesActiveChanged();
    void authenticationProblemActiveChanged();
    void workerStartRequestedChanged();
    void offlineNotificationStateChanged();
    void refreshTaskChanged();
    void queuedModelInstallsChanged();
    void pendingModelRecommendationChanged();
    void recommendedDownloadGateChanged();
    void isUIReviewModeAvailableChanged();
    void activeUIReviewScenarioIDChanged();
    // Any input of the three pause-action rules changed.
    void pauseActionsChanged();
    // The load states or staleness may read differently.
    void loadStatesChanged();
    // The chart's series, today's index, its loading flag or the week's earnings may read differently.
    void earningsSeriesChanged();
    // A request callback was installed or replaced.
    void requestCallbacksChanged();
    // Derived values that follow the bridge's snapshot and the status.
    void liveShardsChanged();
    void electricityChanged();

private:
    template <class F>
    void setCallback(F& member, F value)
    {
        member = std::move(value);
        Q_EMIT requestCallbacksChanged();
    }

    void tick();
    void syncEnrollmentState();
    void syncEnrollmentStateReal();
    void syncEnrollmentStateDemo(AppPhase wasPhase);
    void requestWorkerStartAfterLegalAcceptanceIfNeeded();
    QCoro::Task<bool> handleLegalAcceptanceStatus(account::WorkerLegalAcceptanceStatus status);
    QCoro::Task<> markAuthenticationProblem();
    bool shouldPreserveHeavyAppPauseDuringOnboardingCompletion() const;
    QCoro::Task<> requestWorkerStop(worker::WorkerStopReason reason);
    void startRefreshLoop();
    // A refresh on the next turn of the event loop.
    void scheduleRefresh();
    void showDemoEarning();
    static QCoro::Task<> runRefreshLoop(QPointer<AppModel> self, std::stop_token stop);
    void cancelRefreshTasks();
    void removeWorkerConfiguration(const std::optional<WorkerConfig>& config);
    void rebuildMachine();
    void ensureHeavyAppDetector();
    void onHeavyAppStatus(const std::optional<QString>& description);
    void consumeExpiredTimedPause();
    // ---- Pause internals ----
    void engageManualPause(const QString& reason);
    void resumeManualPause(const std::function<void()>& startWorker, bool showStatus);
    void startWorker(const std::function<void()>& given);
    void restartHeavyAppDetector();
    void scheduleTimedPauseResume(const QDateTime& end);
    void onTimedPauseEnded();
    void capturePauseUsed(PauseKind kind);
    // ---- Download internals ----
    bool isModelDownloadBusy() const;
    void setRecommendedDownloadGate(RecommendedModelDownloadGate gate);
    // ---- Review internals ----
    void applyUIReviewPausedScenario();
    void setIsUIReviewModeAvailable(bool available);
    void setActiveUIReviewScenarioID(std::optional<QString> id);
    bool cachedUIReviewEntitlement() const;
    QUrl makerPage(const QString& path) const;
    void openLegalDocument(const QUrl& given, const QString& makerPath);
    static QCoro::Task<> clearUpdateCheckStatusAfter(QPointer<AppModel> self, UpdateCheckStatus status,
                                                     std::chrono::milliseconds delay, std::stop_token stop);
    void notifyDerivedStatus();

    // ---- Coordinator refresh, earnings ranges and payout notices -------------------------------------
    void connectRefreshSignals();
    void notifyStalenessIfChanged();
    // Numbers a legal-status request when it is sent; false when a later one was applied meanwhile.
    quint64 nextLegalRequest() { return ++m_legalRequestsSent; }
    bool acceptLegalAnswer(quint64 request);
    QCoro::Task<> refreshAppVersion();
    void applyDashboard(const account::WorkerDashboard& dashboard);
    QCoro::Task<bool> refreshSupplementalDashboardData(account::CoordinatorAPI api);
    LoadState loadState(bool hasData) const;
    QVariantMap earningsLoadStateValue() const;
    QVariantMap balanceLoadStateValue() const;
    QVariant weekEarningsValue() const;
    qint64 beginEarningsRangeRefresh(bool showLoading);
    void scheduleEarningsRangeRefresh(bool showLoading);
    static QCoro::Task<> runEarningsRangeLoad(QPointer<AppModel> self, qint64 generation,
                                              presentation::EarningsRange range, std::stop_token stop);
    void cancelEarningsRangeLoad();
    bool showCachedEarningsRange(presentation::EarningsRange range);
    bool seedEstimatedEarningsSnapshot(presentation::EarningsRange range);
    void cacheEstimatedEarningsRangeSnapshots(const presentation::EarningsRangeSnapshot& month);

    void setAuthenticationProblemActive(bool active);
    void setWorkerStartRequested(bool requested);
    void setIsDummySessionSignedOut(bool signedOut);
    void setLastObservedBusyAt(std::optional<QDateTime> at);
    void setShouldShowSilentWorkerNudge(bool show);

    QString phaseText() const;
    QString statusStageText() const;
    QString statusText() const;
    QString statusPillStyleText() const;
    QVariant requestedPageValue() const;
    QVariant liveShardStatusSubtitleValue() const;
    QVariant sidebarShardIndicatorValue() const;
    QVariant activeUIReviewScenarioIDValue() const;

    const DataMode m_dataMode;
    const bool m_shouldRunRefreshLoop;
    Clock& m_clock;
    const std::shared_ptr<workerapi::CoordinatorReachability> m_reachability;
    const std::shared_ptr<workerapi::CoordinatorReachability> m_accountReachability;
    const std::shared_ptr<workerapi::CoordinatorReachability> m_audioHostReachability;
    engines::DecoderHealth& m_decoderHealth;
    UserDefaults& m_defaults;
    WorkerConfigStore& m_configStore;
    NotificationBridge* const m_notifications;
    DemoDataSource* const m_demoData;
    const APIFactory m_coordinatorAPIFactory;
    const LaunchStateProvider m_onboardingLaunchStateProvider;
    const QUrl m_getStartedURL;
    const std::function<void(const QUrl&)> m_openExternalURL;
    const std::function<MachineInfo()> m_machineInfo;
    const std::function<std::optional<BatteryCharge>()> m_battery;
    std::unique_ptr<ThermalStateReader> m_ownThermal;
    ThermalStateReader* const m_thermal;
    const HeavyAppDetectorFactory m_heavyAppDetectorFactory;
    const std::chrono::milliseconds m_refreshInterval;
    bool m_resultRefreshRunning = false;
    const QDateTime m_appStartedAt;

    EligibilityGate& m_gate;
    ResourceSampler& m_sampler;
    std::unique_ptr<presentation::EarningsModel> m_earnings;
    std::unique_ptr<account::LegalModel> m_legal;
    std::unique_ptr<PauseControlModel> m_pauseControl;
    std::unique_ptr<presentation::ResourcePresentationModel> m_resources;
    std::unique_ptr<HeavyAppDetector> m_heavyAppDetector;
    QPointer<worker::WorkerControllerBridge> m_bridge;
    // The coordinator refresh loop's cancellation, while it runs.
    std::optional<std::stop_source> m_refreshLoop;
    std::unique_ptr<TickTimer> m_tickTimer;

    AppPhase m_phase = AppPhase::notEnrolled;
    std::optional<account::CoordinatorAPI> m_api;
    PopoverStage m_statusStage = PopoverStage::lookingForWork;
    WorkerStatus m_status = WorkerStatus::idle;
    QString m_statusLabel;
    QString m_statusSub;
    QString m_statusTooltip;
    QString m_statusSubtitleCache;
    PillStyle m_statusPillStyleCache = PillStyle::idle;
    bool m_updateAvailable = false;
    std::optional<UpdatePhase> m_updatePhase;
    UpdateCheckStatus m_updateCheckStatus;
    std::optional<account::AppVersion> m_latestAppVersion;
    std::optional<QString> m_coordinatorWorkerStatus;
    std::optional<account::WorkerDashboard::UpcomingDisbursements> m_upcomingDisbursements;
    std::optional<QDateTime> m_lastObservedBusyAt;
    std::optional<PopoverStage> m_transientStageTimerStage;
    std::optional<QDateTime> m_transientStageStartedAt;
    std::optional<WorkerStatusPresentation> m_lastApplied;
    std::optional<QString> m_temporaryPauseStatusSubtitle;
    bool m_dummyDataLoaded = false;
    bool m_isDummySessionSignedOut = false;
    std::optional<DashPage> m_requestedPage;
    quint64 m_requestedPageSequence = 0;
    std::optional<QDateTime> m_currentDateOverride;
    std::optional<double> m_dummySessionElapsedOverride;
    bool m_shouldShowSilentWorkerNudge = false;
    std::optional<QDateTime> m_lastRefreshAt;
    std::optional<AnyError> m_lastRefreshError;
    std::optional<AnyError> m_lastSupplementalError;
    MachineInfo m_machine;
    std::optional<ModelDownloadProgress> m_modelDownloadProgress;
    QSet<ModelIdentifier> m_installedModelIDs;
    std::optional<QDateTime> m_latestBenchmarkUploadAt;
    bool m_screenshotMode = false;
    bool m_designFixturesActive = false;
    bool m_offlineNotificationStreakActive = false;
    std::optional<QDateTime> m_offlineStreakStartedAt;
    std::optional<QDateTime> m_offlineSinceAt;
    std::optional<QDateTime> m_lastOfflineNotificationAt;
    bool m_workerStartRequestedAfterLegalAcceptance = false;
    bool m_authenticationProblemActive = false;
    // The last sync could not read the keyring: shown as a credential problem, but not kept as one.
    bool m_keyringUnreadable = false;
    bool m_workerSwitchedOff = false;
    QSet<QString> m_notifiedPayoutKeys;
    QStringList m_notifiedPayoutKeysOrder;
    // Coordinator refresh and earnings ranges.
    quint64 m_legalRequestsSent = 0;
    quint64 m_legalAnswerApplied = 0;
    bool m_staleWhenLastTold = true;
    std::optional<std::stop_source> m_earningsRangeLoad;

    // ---- Pause actions, downloads, links and review mode ----
    PostHogAnalytics* const m_analytics;
    const QUrl m_makerSiteURL;
    const std::function<std::optional<QString>()> m_accountID;
    const Environment m_environment;
    const QStringList m_arguments;
    const bool m_allowsDemoScaffolding;
    QList<ModelIdentifier> m_queuedModelInstalls;
    std::optional<workerapi::ModelRecommendation> m_pendingModelRecommendation;
    RecommendedModelDownloadGate m_recommendedDownloadGate;
    std::optional<std::stop_source> m_updateCheckStatusClear;
    bool m_isUIReviewModeAvailable = false;
    std::optional<QString> m_activeUIReviewScenarioID;

    Callback m_requestOnboarding;
    Callback m_onSignedOut;
    Callback m_requestInstallUpdate;
    Callback m_requestDismissUpdate;
    Callback m_onWorkerBecameIdle;
    Callback m_onAutomaticUpdatesPreferenceChanged;
    Callback m_requestDashboardShow;
    std::function<void(const ScreenshotScenario&)> m_requestDesignFixtureSurface;
    Callback m_requestWorkerStart;
    Callback m_requestRunOutsideScheduleNow;
    AsyncCallback m_requestWorkerInterrupt;
    StopCallback m_requestWorkerStop;
    Callback m_requestModelCacheReset;
    std::function<void(const ModelIdentifier&)> m_requestModelInstall;
    std::function<quint64(const ModelIdentifier&)> m_requestModelRemove;
    Callback m_requestModelDownloadRetry;
};

} // namespace mirvo::appstate

namespace mirvo {
template <>
struct RawValues<appstate::AppPhase> {
    static constexpr std::array table{
        std::pair{appstate::AppPhase::notEnrolled, QLatin1StringView("notEnrolled")},
        std::pair{appstate::AppPhase::enrolled, QLatin1StringView("enrolled")},
    };
};
} // namespace mirvo
