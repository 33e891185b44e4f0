// The owner's control over when the computer works: pause and resume, timed pauses that survive a
// restart, the notification buttons, running outside the schedule, and the daily summary.
//
// A pause is two things at once: the pause model's flag, which the views show, and one entry in the
// eligibility gate, which stops claiming. In demo runs it is the flag alone.

#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "appstate/AppModelSupport.h"
#include "presentation/EarningsModel.h"
#include "sensing/EligibilityGate.h"
#include "sensing/GateReasons.h"
#include "sensing/HeavyAppDetector.h"
#include "sensing/PauseControlModel.h"
#include "services/NotificationBridge.h"
#include "services/ProductAnalytics.h"
#include "worker/WorkerControllerBridge.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace mirvo::appstate {

namespace {

// The copy lives in the coroutine's frame for as long as the call runs.
QCoro::Task<> awaitDetached(AppModel::AsyncCallback fn)
{
    co_await fn();
}

} // namespace

// ---- Availability -----------------------------------------------------------------------------------------

bool AppModel::isPauseActionEnabled() const
{
    return m_phase == AppPhase::enrolled && !m_legal->requiresAcceptance() && !m_activeUIReviewScenarioID;
}

bool AppModel::isResumeActionAvailable() const
{
    return isPauseActionEnabled() && m_pauseControl->isManuallyPaused();
}

bool AppModel::isRunOutsideScheduleActionAvailable() const
{
    return isPauseActionEnabled() && m_status == WorkerStatus::scheduled && !m_pauseControl->isManuallyPaused();
}

// ---- Pausing ------------------------------------------------------------------------------------------------

void AppModel::togglePause(std::function<void()> startWorker)
{
    if (!isPauseActionEnabled())
        return;
    if (isDemo()) {
        m_pauseControl->setManuallyPaused(!m_pauseControl->isManuallyPaused());
        if (m_pauseControl->isManuallyPaused()) {
            applyStatus(pausePresentation());
        } else {
            m_pauseControl->clearTimedPauseState();
            showDemoEarning();
        }
        return;
    }
    if (m_pauseControl->isManuallyPaused()) {
        resumeManualPause(startWorker, true);
        return;
    }
    capturePauseUsed(PauseKind::manual);
    engageManualPause(QString(GateReason::manualPause));
}

void AppModel::pauseIndefinitely()
{
    // A running timed pause stays timed.
    if (!isPauseActionEnabled() || m_pauseControl->isManuallyPaused())
        return;
    m_pauseControl->clearTimedPauseState();
    capturePauseUsed(PauseKind::indefinite);
    if (isDemo()) {
        m_pauseControl->setManuallyPaused(true);
        m_pauseControl->replaceManualPauseHandle(nullptr);
        applyStatus(pausePresentation());
        return;
    }
    engageManualPause(QString(GateReason::manualPause));
}

void AppModel::pauseUntil(const QDateTime& date)
{
    if (m_phase != AppPhase::enrolled)
        return;
    const QDateTime now = currentDate();
    if (date > now) {
        m_pauseControl->persistPausedUntilDate(date);
        const bool wasPaused = m_pauseControl->isManuallyPaused();
        scheduleTimedPauseResume(date);
        capturePauseUsed(PauseKind::timed);
        if (wasPaused) {
            if (!m_activeUIReviewScenarioID)
                applyStatus(pausePresentation());  // the explanation shows the new end
        } else
            engageManualPause(QString(GateReason::manualTimedPause));
        return;
    }
    m_pauseControl->clearTimedPauseState();
    if (m_pauseControl->isManuallyPaused())
        togglePause();
}

void AppModel::handleNotificationPauseAction(const QString& actionIdentifier)
{
    if (actionIdentifier == "pause-1h"_L1)
        pauseUntil(currentDate().addSecs(notificationPauseShortSeconds));
    else if (actionIdentifier == "pause-4h"_L1)
        pauseUntil(currentDate().addSecs(notificationPauseLongSeconds));
    else if (actionIdentifier == "resume-now"_L1 && isResumeActionAvailable())
        togglePause();
}

void AppModel::engageManualPause(const QString& reason)
{
    EligibilityGate::PauseHandlePtr handle = isDemo() ? nullptr : m_gate.pause(reason);
    m_pauseControl->setManuallyPaused(true);
    m_pauseControl->replaceManualPauseHandle(std::move(handle));
    if (m_heavyAppDetector)
        m_heavyAppDetector->stop();
    // A review scenario keeps its own status on show.
    if (!m_activeUIReviewScenarioID)
        applyStatus(pausePresentation());
    if (m_requestWorkerInterrupt) {
        // The shell cancels the in-flight shards; the pause does not wait for it.
        QTimer::singleShot(0, this, [interrupt = m_requestWorkerInterrupt] { awaitDetached(interrupt); });
    }
    if (!isDemo() && m_notifications)
        m_notifications->schedulePausedReminder();
}

void AppModel::capturePauseUsed(PauseKind kind)
{
    if (m_analytics)
        m_analytics->capture(PostHogProductAnalyticsEvent::pauseUsed(kind));
}

// ---- Resuming -----------------------------------------------------------------------------------------------

void AppModel::startWorker(const std::function<void()>& given)
{
    if (given)
        given();
    else if (m_requestWorkerStart)
        m_requestWorkerStart();
}

void AppModel::restartHeavyAppDetector()
{
    if (!m_shouldRunRefreshLoop || isDemo())
        return;
    ensureHeavyAppDetector();
    m_heavyAppDetector->start();
}

void AppModel::resumeManualPause(const std::function<void()>& startWorker, bool showStatus)
{
    m_pauseControl->markResumed();
    if (m_notifications)
        m_notifications->cancelPausedReminder();
    this->startWorker(startWorker);
    restartHeavyAppDetector();
    if (!showStatus)
        return;
    // Another source may still pause; the next tick refines what is shown. A worker asked to start has
    // not tried the coordinator yet: never Offline here.
    m_lastApplied.reset();
    if (m_gate.isTemporarilyPaused())
        applyStatus(WorkerStatusPresentation::defaultFor(WorkerStatus::paused));
    else if (m_workerSwitchedOff)
        applyStatus(WorkerStatusPresentation::forStage(PopoverStage::switchedOff));
    else if (m_bridge && m_bridge->snapshot().isRunning)
        applyStatus(WorkerStatusPresentation::defaultFor(WorkerStatus::idle));
    else
        applyStatus(WorkerStatusPresentation::forStage(PopoverStage::startingUp));
}

// ---- Timed pauses -------------------------------------------------------------------------------------------

void AppModel::scheduleTimedPauseResume(const QDateTime& end)
{
    const QPointer<AppModel> self(this);
    m_pauseControl->scheduleTimedPauseResumeTask(end, currentDate(), [self] {
        if (self && self->m_pauseControl->consumeExpiredTimedPause(self->currentDate()))
            self->onTimedPauseEnded();
    });
}

// A timed pause ends even while a legal review is due or a review scenario shows: the flag and the
// gate entry go, and the shell's own checks keep the worker stopped until the owner accepts. Left
// paused, the computer would stay paused with no end in sight.
void AppModel::onTimedPauseEnded()
{
    if (!m_pauseControl->isManuallyPaused())
        return;
    if (isPauseActionEnabled()) {
        togglePause();
        return;
    }
    if (isDemo()) {
        m_pauseControl->setManuallyPaused(false);
        return;
    }
    // The legal review or the scenario keeps its own status on show.
    resumeManualPause({}, false);
}

void AppModel::restoreTimedPauseStateAtLaunch()
{
    const std::optional<QDateTime> end = m_pauseControl->restoreTimedPauseAtLaunch(currentDate());
    if (!end) {
        if (m_notifications)
            m_notifications->cancelPausedReminder();
        return;
    }
    scheduleTimedPauseResume(*end);
    if (!m_pauseControl->isManuallyPaused())
        engageManualPause(QString(GateReason::manualTimedPause));
}

// ---- Running outside the schedule ---------------------------------------------------------------------------

void AppModel::runOutsideScheduleNow(std::function<void()> startWorker)
{
    if (!isRunOutsideScheduleActionAvailable())
        return;
    if (m_requestRunOutsideScheduleNow)
        m_requestRunOutsideScheduleNow();
    if (isDemo()) {
        showDemoEarning();
        return;
    }
    this->startWorker(startWorker);
    restartHeavyAppDetector();
    applyStatus(WorkerStatusPresentation::forStage(PopoverStage::lookingForWork));
}

// ---- Resetting ----------------------------------------------------------------------------------------------

void AppModel::resetPauseControlState(bool preservingHeavyAppPause)
{
    m_pauseControl->resetManualPauseFlagAndHandle();
    if (!preservingHeavyAppPause)
        setTemporaryPauseStatusSubtitle(std::nullopt);
    if (m_notifications)
        m_notifications->cancelPausedReminder();
    if (!preservingHeavyAppPause && m_heavyAppDetector)
        m_heavyAppDetector->reset();
}

// Sign-out and an authentication problem end the owner's pause alike: the flag, the gate entry and a
// timed pause's end, which would otherwise hold again at the next launch; a heavy application's pause
// is found again by its detector.
void AppModel::endOwnersPause()
{
    resetPauseControlState(false);
    m_pauseControl->clearTimedPauseState();
}

void AppModel::setWorkerSwitchedOff(bool switchedOff)
{
    if (m_workerSwitchedOff == switchedOff)
        return;
    m_workerSwitchedOff = switchedOff;
    if (m_phase == AppPhase::enrolled && !m_activeUIReviewScenarioID && !m_legal->requiresAcceptance())
        refreshStatus(true);
}

// ---- The daily summary --------------------------------------------------------------------------------------

void AppModel::refreshNotificationSchedules()
{
    if (isDemo()) {
        qCInfo(lcAppModel, "refreshNotificationSchedules: skipping daily summary scheduling in demo mode");
        if (m_notifications)
            m_notifications->cancelDailySummary();
        return;
    }
    if (!m_notifications)
        return;
    const qint64 minutes = std::clamp<qint64>(m_earnings->activeMinutesToday().value_or(0), 0,
                                              std::numeric_limits<int>::max());
    const qint64 jobs = std::clamp<qint64>(m_earnings->jobsCompletedToday(), 0, std::numeric_limits<int>::max());
    m_notifications->scheduleDailySummary(m_earnings->todayEarnings().value_or(0), int(minutes), int(jobs));
}

} // namespace mirvo::appstate
