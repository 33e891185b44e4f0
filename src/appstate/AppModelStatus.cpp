// The worker status: the tick, the decision table, escalation of stuck stages, the offline notice, the
// silent-worker nudge and the owner's pause state.

#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "appstate/AppModelSupport.h"
#include "config/UserDefaults.h"
#include "engines/audio/DecoderHealth.h"
#include "platform/Log.h"
#include "platform/ThermalState.h"
#include "presentation/ResourcePresentationModel.h"
#include "sensing/EligibilityGate.h"
#include "sensing/HeavyAppDetector.h"
#include "sensing/PauseControlModel.h"
#include "sensing/ResourceSampler.h"
#include "sensing/SilentWorkerNudge.h"
#include "services/NotificationBridge.h"
#include "worker/WorkerControllerBridge.h"
#include "workerapi/CoordinatorReachability.h"

#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

MIRVO_LOG_CATEGORY(lcStatusChanges, "WorkerStatusChanges")

namespace mirvo::appstate {

namespace {

double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

// ---- Status setters ---------------------------------------------------------------------------------------

void AppModel::setStatusStage(PopoverStage stage)
{
    detail::assign(this, m_statusStage, stage, &AppModel::statusStageChanged);
}

void AppModel::setStatus(WorkerStatus status)
{
    detail::assign(this, m_status, status, &AppModel::statusChanged);
}

void AppModel::setStatusLabel(const QString& label)
{
    detail::assign(this, m_statusLabel, label, &AppModel::statusLabelChanged);
}

void AppModel::setStatusSub(const QString& sub)
{
    detail::assign(this, m_statusSub, sub, &AppModel::statusSubChanged);
}

void AppModel::setStatusTooltip(const QString& tooltip)
{
    detail::assign(this, m_statusTooltip, tooltip, &AppModel::statusTooltipChanged);
}

// The demo shows work at once, without waiting for a tick.
void AppModel::showDemoEarning()
{
    setStatusStage(PopoverStage::earning);
    setStatus(WorkerStatus::earning);
    setStatusLabel(u"Earning"_s);
    setStatusSub(u"Preview data \u00B7 processing queued audio"_s);
    setStatusTooltip(u"Mirvo \u00B7 Demo data"_s);
    m_lastApplied.reset();
}

// ---- Derived values ------------------------------------------------------------------------------------

bool AppModel::coordinatorReportsBusy() const
{
    return m_coordinatorWorkerStatus && m_coordinatorWorkerStatus->trimmed().toLower() == "busy"_L1;
}

QString AppModel::statusSubtitle() const
{
    if (m_status == WorkerStatus::paused && !(m_pauseControl && m_pauseControl->isManuallyPaused())) {
        if (m_temporaryPauseStatusSubtitle)
            return *m_temporaryPauseStatusSubtitle;
        if (const QList<EligibilityGate::PauseEntry> entries = m_gate.pauseEntries(); !entries.isEmpty())
            return entries.first().reason;
    }
    return m_statusSub;
}

PillStyle AppModel::statusPillStyle() const
{
    return stageInfo(m_statusStage).status == m_status ? pillStyle(m_statusStage) : pillStyle(m_status);
}

// ---- The tick ---------------------------------------------------------------------------------------------

QCoro::Task<> AppModel::refreshLocalStateSampling()
{
    const QPointer<AppModel> self(this);
    co_await m_sampler.sampleOnce();
    if (self)
        refreshLocalState();
}

void AppModel::refreshLocalState()
{
    syncEnrollmentState();
    if (isDemo()) {
        if (m_phase == AppPhase::notEnrolled)
            applyStatus(WorkerStatusPresentation::forStage(PopoverStage::notConfigured));
        m_resources->pinDummyLivePercentsFromHistory();
        return;
    }
    m_resources->setThermalLevel(m_thermal->thermalState());
    MachineInfo machine = m_machine;
    machine.batteryCharge = m_battery();
    setMachine(std::move(machine));
    if (m_heavyAppDetector)
        m_heavyAppDetector->syncConfiguration();

    if (m_activeUIReviewScenarioID) {
        // A review scenario's status stays on show until the scenario is cleared.
        m_resources->applySamplerSnapshot(m_sampler.history());
        return;
    }
    if (m_legal->requiresAcceptance()) {
        // Neither the offline notice nor the work sample counts while the owner has to review.
        applyStatus(legalReviewPresentation());
        m_resources->applySamplerSnapshot(m_sampler.history());
        return;
    }
    refreshStatus(true);
    evaluateWorkerOfflineNotification(m_clock.now());
    const ResourceHistorySnapshot& snapshot = m_sampler.history();
    m_resources->applySamplerSnapshot(snapshot);
    m_resources->recordElectricityWorkCPUPercentIfNeeded(snapshot.latestCpuMirvoProcess,
                                                         shouldRecordElectricityWorkCPUSample());
}

void AppModel::refreshStatus(bool preservePausedState)
{
    const QDateTime now = currentDate();
    auto withinGrace = [&] {
        return m_lastObservedBusyAt && secondsBetween(*m_lastObservedBusyAt, now) <= betweenJobsGraceSeconds;
    };
    const worker::WorkerControllerSnapshot* snapshot = m_bridge ? &m_bridge->snapshot() : nullptr;

    if (m_phase != AppPhase::enrolled) {
        applyStatus(WorkerStatusPresentation::forStage(PopoverStage::notConfigured));
        setLastObservedBusyAt(std::nullopt);
        return;
    }
    if (m_authenticationProblemActive || m_keyringUnreadable) {
        applyStatus(WorkerStatusPresentation::forStage(PopoverStage::authProblem));
        setLastObservedBusyAt(std::nullopt);
        return;
    }
    if (isDemo()) {
        if (preservePausedState && m_pauseControl->isManuallyPaused())
            applyStatus(pausePresentation());
        return;
    }
    // While new terms wait (the worker torn down for them refreshes the status too) the review shows.
    if (m_legal->requiresAcceptance()) {
        applyStatus(legalReviewPresentation());
        setLastObservedBusyAt(std::nullopt);
        return;
    }
    // A paused status stays only while something still pauses; a legal review that has passed leaves no
    // pause behind.
    if (preservePausedState && (m_pauseControl->isManuallyPaused() || m_gate.isTemporarilyPaused())) {
        applyStatus(pausePresentation());
        setLastObservedBusyAt(std::nullopt);
        return;
    }
    if (m_workerSwitchedOff) {
        applyStatus(WorkerStatusPresentation::forStage(PopoverStage::switchedOff));
        setLastObservedBusyAt(std::nullopt);
        return;
    }
    if (m_modelDownloadProgress) {
        using Kind = ModelDownloadProgress::Phase::Kind;
        if (m_modelDownloadProgress->phase.kind == Kind::downloading) {
            applyStatus(WorkerStatusPresentation::forStage(PopoverStage::downloadingModel));
            setLastObservedBusyAt(std::nullopt);
            return;
        }
        if (m_modelDownloadProgress->phase.kind == Kind::failed) {
            // The status has room for the short sentence; the download's card keeps the full one.
            applyStatus(WorkerStatusPresentation::forStage(PopoverStage::needsAttention,
                                                        m_modelDownloadProgress->phase.statusLine()));
            setLastObservedBusyAt(std::nullopt);
            return;
        }
    }
    // Nothing has reached the coordinator for a while: whatever runs here cannot be paid now. The first
    // answer clears it.
    if (m_reachability->isUnreachable(now)) {
        applyStatus(WorkerStatusPresentation::forStage(PopoverStage::offline));
        setLastObservedBusyAt(std::nullopt);
        return;
    }
    // A worker built and not yet started is being got ready: its model loads, and the warm-up starts it.
    if (snapshot && !snapshot->isRunning && !m_bridge->hasStarted()) {
        applyStatus(WorkerStatusPresentation::forStage(PopoverStage::modelReadying));
        setLastObservedBusyAt(std::nullopt);
        return;
    }
    // No worker yet (the launch waits for the legal check, or a rebuild is under way): it has not tried
    // the coordinator, so nothing says Offline; a start that never comes escalates to it.
    if (!snapshot) {
        applyStatus(WorkerStatusPresentation::forStage(PopoverStage::startingUp));
        setLastObservedBusyAt(std::nullopt);
        return;
    }
    if (!snapshot->isRunning) {
        applyStatus(WorkerStatusPresentation::forStage(PopoverStage::offline));
        setLastObservedBusyAt(std::nullopt);
        return;
    }
    // The audio decoder does not work: nothing is claimed until it does, and no shard here earns.
    if (m_decoderHealth.isBroken()) {
        applyStatus(decoderBrokenPresentation());
        setLastObservedBusyAt(std::nullopt);
        return;
    }
    // Earning only while a shard runs here or settles: the coordinator's word "busy" outlives the work
    // it saw (claims it still holds after an outage, or before a restart forgot them). A shard whose
    // audio has not arrived is not running yet: a hung download earns nothing. Nor does a finished
    // result the coordinator has not accepted: it only waits to be sent again.
    if (snapshot->currentJobID) {
        QList<worker::WorkerActiveShard> shards = snapshot->activeShards;
        const bool anyKept = shards.removeIf([](const worker::WorkerActiveShard& s) { return s.isResultKept; }) > 0;
        if ((shards.isEmpty() && !anyKept) || std::ranges::any_of(shards, &worker::WorkerActiveShard::isAudioReady)) {
            applyStatus(WorkerStatusPresentation::forStage(PopoverStage::earning));
            setLastObservedBusyAt(now);
            return;
        }
        if (shards.isEmpty()) {
            applyStatus(sendingResultsPresentation());
            return;
        }
        // Each audio host is judged on its own: the worker waits on one only while every shard's audio
        // comes from a host that is down.
        const QStringList down = m_audioHostReachability->unreachableHosts();
        const bool allOnDownHost = !down.isEmpty() && std::ranges::all_of(shards, [&down](const worker::WorkerActiveShard& s) {
            return down.contains(s.audioHost);
        });
        applyStatus(allOnDownHost ? audioHostWaitPresentation(shards.first().audioHost) : fetchingAudioPresentation());
        return;
    }
    if (!m_gate.isEligible()) {
        if (std::optional<WorkerStatusPresentation> p = presentationForGateReason(m_gate.reason())) {
            // The grace covers the gap between two shards; a schedule that has closed brings no next
            // job, so it shows at once, as a pause does.
            if (!withinGrace() || p->status == WorkerStatus::paused || p->status == WorkerStatus::throttled
                || p->status == WorkerStatus::scheduled) {
                applyStatus(*p);
                setLastObservedBusyAt(std::nullopt);
            } else {
                applyStatus(WorkerStatusPresentation::forStage(PopoverStage::betweenJobs));
            }
            return;
        }
    }
    // The audio host cannot be reached: the worker waits before it claims again.
    if (m_audioHostReachability->isOutageConfirmed()) {
        applyStatus(audioHostWaitPresentation(m_audioHostReachability->unreachableHost()));
        return;
    }
    applyStatus(WorkerStatusPresentation::forStage(withinGrace() ? PopoverStage::betweenJobs
                                                              : PopoverStage::lookingForWork));
}

WorkerStatusPresentation AppModel::legalReviewPresentation() const
{
    return WorkerStatusPresentation::forStage(PopoverStage::pausedByUser,
                                              m_pauseControl->isManuallyPaused() ? legalReviewWhilePausedSub : legalReviewSub,
                                              legalReviewTooltip);
}

WorkerStatusPresentation AppModel::pausePresentation() const
{
    if (m_pauseControl->isManuallyPaused())
        return WorkerStatusPresentation::forStage(PopoverStage::pausedByUser, m_pauseControl->manualPauseSubcopy());
    if (const QStringList reasons = m_gate.pauseReasons(); !reasons.isEmpty()) {
        if (std::optional<WorkerStatusPresentation> p = presentationForGateReason(reasons.first()))
            return *p;
    }
    return WorkerStatusPresentation::forStage(PopoverStage::pausedByUser);
}

void AppModel::applyStatus(const WorkerStatusPresentation& presentation)
{
    const QDateTime now = currentDate();
    if (!presentation.transientEscalationSeconds) {
        m_transientStageTimerStage.reset();
        m_transientStageStartedAt.reset();
    } else if (m_transientStageTimerStage != presentation.stage) {
        m_transientStageTimerStage = presentation.stage;
        m_transientStageStartedAt = now;
    }

    WorkerStatusPresentation escalated = presentation;
    if (presentation.transientEscalationSeconds) {
        const double elapsed = m_transientStageStartedAt ? secondsBetween(*m_transientStageStartedAt, now) : 0;
        if (elapsed > *presentation.transientEscalationSeconds) {
            if (presentation.stage == PopoverStage::modelReadying)
                escalated = WorkerStatusPresentation::forStage(
                    PopoverStage::needsAttention,
                    u"Model preparation is taking longer than expected. Try again or open diagnostics."_s);
            else if (presentation.stage == PopoverStage::startingUp)
                escalated = WorkerStatusPresentation::forStage(
                    PopoverStage::offline, u"Startup is taking longer than expected. Check the worker or restart Mirvo."_s);
        }
    }

    if (m_lastApplied == escalated)
        return;
    m_lastApplied = escalated;
    qCDebug(lcStatusChanges).noquote() << u"status: %1 (%2)"_s.arg(escalated.label, escalated.sub);
    setStatusStage(escalated.stage);
    setStatus(escalated.status);
    setStatusLabel(escalated.label);
    setStatusSub(escalated.sub);
    setStatusTooltip(escalated.tooltip);
}

// ---- Offline notice --------------------------------------------------------------------------------------

void AppModel::evaluateWorkerOfflineNotification(const QDateTime& now)
{
    if (isDemo() || m_phase != AppPhase::enrolled || m_status == WorkerStatus::paused ||
        (m_bridge && m_bridge->snapshot().isRunning)) {
        resetOfflineNotificationState();
        return;
    }
    if (!m_offlineNotificationStreakActive) {
        m_offlineNotificationStreakActive = true;
        m_offlineStreakStartedAt = now;
        m_offlineSinceAt = now;
        m_lastOfflineNotificationAt.reset();
        Q_EMIT offlineNotificationStateChanged();
    }
    const double offline = secondsBetween(*m_offlineSinceAt, now);
    if (offline < offlineNoticeAfterSeconds)
        return;
    if (m_lastOfflineNotificationAt && secondsBetween(*m_lastOfflineNotificationAt, now) < offlineNoticeRepeatSeconds)
        return;
    const int minutes = std::max(10, int(offline / 60));
    if (m_notifications)
        m_notifications->sendWorkerOffline(minutes);
    m_lastOfflineNotificationAt = now;
    Q_EMIT offlineNotificationStateChanged();
}

void AppModel::resetOfflineNotificationState()
{
    if (!m_offlineNotificationStreakActive && !m_offlineStreakStartedAt && !m_offlineSinceAt &&
        !m_lastOfflineNotificationAt)
        return;
    m_offlineNotificationStreakActive = false;
    m_offlineStreakStartedAt.reset();
    m_offlineSinceAt.reset();
    m_lastOfflineNotificationAt.reset();
    Q_EMIT offlineNotificationStateChanged();
}

// ---- Silent-worker nudge and cooling tip -----------------------------------------------------------------

void AppModel::refreshSilentWorkerNudge(UserDefaults& defaults)
{
    const QDateTime now = currentDate();
    if (const std::optional<double> seen = defaults.number(SilentWorkerNudge::lastSeenAtKey)) {
        const double age = double(now.toMSecsSinceEpoch()) / 1000.0 - *seen;
        if (age < silentNudgeRecentSeconds) {
            setShouldShowSilentWorkerNudge(false);
            return;
        }
    }
    if (m_shouldShowSilentWorkerNudge)
        return;
    if (SilentWorkerNudge::evaluateVisibility(now, defaults)) {
        defaults.setDouble(SilentWorkerNudge::lastShownAtKey, double(now.toMSecsSinceEpoch()) / 1000.0);
        setShouldShowSilentWorkerNudge(true);
    }
}

void AppModel::dismissSilentWorkerNudge()
{
    m_defaults.setDouble(SilentWorkerNudge::dismissedAtKey, double(currentDate().toMSecsSinceEpoch()) / 1000.0);
    setShouldShowSilentWorkerNudge(false);
}

void AppModel::dismissCoolingPerformanceTip()
{
    m_resources->dismissCoolingPerformanceTip(currentDate());
}

// ---- Heavy-application detector ----------------------------------------------------------------------------

void AppModel::ensureHeavyAppDetector()
{
    if (m_heavyAppDetector)
        return;
    const QPointer<AppModel> self(this);
    m_heavyAppDetector = m_heavyAppDetectorFactory(m_gate, [self](const std::optional<QString>& description) {
        if (self)
            self->onHeavyAppStatus(description);
    });
}

void AppModel::onHeavyAppStatus(const std::optional<QString>& description)
{
    setTemporaryPauseStatusSubtitle(description);
    // The detector may speak from inside an operation of ours (a pause reset); the tick waits its turn.
    const QPointer<AppModel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->consumeExpiredTimedPause();
        self->refreshLocalState();
    });
}

} // namespace mirvo::appstate
