// Enrolment, the coordinator's legal and credential verdicts, the worker's start request, onboarding
// completion and the coordinator refresh loop.

#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "appstate/AppModelSupport.h"
#include "appstate/DemoDataSource.h"
#include "config/WorkerConfigStore.h"
#include "presentation/ResourcePresentationModel.h"
#include "sensing/EligibilityGate.h"
#include "sensing/GateReasons.h"
#include "sensing/PauseControlModel.h"

using namespace Qt::StringLiterals;

namespace mirvo::appstate {

// ---- Enrolment sync ---------------------------------------------------------------------------------------

void AppModel::syncEnrollmentState()
{
    // Taken before either path changes the phase, since the demo path acts only on a transition.
    const AppPhase wasPhase = m_phase;
    if (isDemo())
        syncEnrollmentStateDemo(wasPhase);
    else
        syncEnrollmentStateReal();
}

// Repeated calls in an unchanged phase leave the pauses and the machine alone. Both directions
// reset the pauses, but only entering the enrolled phase rebuilds the machine.
void AppModel::syncEnrollmentStateDemo(AppPhase wasPhase)
{
    setPhase(m_isDummySessionSignedOut ? AppPhase::notEnrolled : AppPhase::enrolled);
    setApi(std::nullopt);
    if (m_phase == AppPhase::enrolled && wasPhase != AppPhase::enrolled) {
        resetPauseControlState(false);
        rebuildMachine();
    } else if (m_phase != AppPhase::enrolled && wasPhase == AppPhase::enrolled) {
        resetPauseControlState(false);
    }
}

// Settles phase, client and worker start from three questions in order: is an authentication
// problem active, is there a client, and if not, why. The order matters, because the first that
// applies returns early.
void AppModel::syncEnrollmentStateReal()
{
    const bool wasEnrolled = m_phase == AppPhase::enrolled;
    std::optional<account::CoordinatorAPI> client = m_coordinatorAPIFactory();
    // Worked out anew on each sync; only the unreadable keyring case below sets it again.
    m_keyringUnreadable = false;

    // An active problem wins even when the factory delivers a client. The state holds until
    // something else clears the flag, such as didCompleteOnboarding().
    if (m_authenticationProblemActive) {
        setPhase(AppPhase::enrolled);
        setApi(std::nullopt);
        setWorkerStartRequested(false);
        applyStatus(WorkerStatusPresentation::forStage(PopoverStage::authProblem));
        return;
    }

    if (!client) {
        using Kind = OnboardingLaunchGate::LaunchState::Kind;
        const OnboardingLaunchGate::LaunchState launch = m_onboardingLaunchStateProvider();
        if (launch.kind == Kind::credentialUnavailable || launch.kind == Kind::keyringUnreadable) {
            setPhase(AppPhase::enrolled);
            setApi(std::nullopt);
            setWorkerStartRequested(false);
            // A keyring that cannot be read now is a passing problem: the tick after it opens enrols, with
            // the owner's pause as it was. A token that is gone is an authentication problem.
            if (launch.kind == Kind::credentialUnavailable) {
                endOwnersPause();
                setAuthenticationProblemActive(true);
            } else {
                m_keyringUnreadable = true;
            }
            // Rebuilt only on entering the enrolled phase, not on each sync while the problem
            // lasts.
            if (!wasEnrolled)
                rebuildMachine();
            applyStatus(WorkerStatusPresentation::forStage(PopoverStage::authProblem));
            return;
        }
        setPhase(AppPhase::notEnrolled);
        // The pauses are reset only when an enrolment actually ended; repeated syncs without one
        // leave them alone.
        if (wasEnrolled)
            resetPauseControlState(false);
        setApi(std::nullopt);
        setWorkerStartRequested(false);
        return;
    }

    setPhase(AppPhase::enrolled);
    // With a client already held, the new one is discarded and neither the machine nor the refresh
    // loop restarts.
    if (!m_api) {
        // The first client (at construction, or once a keyring that could not be read opens) leaves the
        // pauses as they are: the owner's own and a detector's hold until their holders let go.
        setApi(std::move(client));
        setAuthenticationProblemActive(false);
        m_configStore.reload();
        rebuildMachine();
        if (m_shouldRunRefreshLoop)
            startRefreshLoop();
    }
    // While no legal status is known, nothing is decided about the worker's start; the first
    // answer does that through handleLegalAcceptanceStatus().
    if (const auto& status = m_legal->acceptanceStatus()) {
        if (status->requiresAcceptance)
            setWorkerStartRequested(false);
        else
            requestWorkerStartAfterLegalAcceptanceIfNeeded();
    }
}

// Reached from repeated syncs and status answers, so the flag keeps each of them from asking for
// another start.
void AppModel::requestWorkerStartAfterLegalAcceptanceIfNeeded()
{
    if (m_workerStartRequestedAfterLegalAcceptance)
        return;
    setWorkerStartRequested(true);
    if (m_requestWorkerStart)
        m_requestWorkerStart();
}

QCoro::Task<> AppModel::requestWorkerStop(worker::WorkerStopReason reason)
{
    if (m_requestWorkerStop) {
        // The callback may be replaced while it runs; the copy keeps the running one alive.
        const StopCallback stop = m_requestWorkerStop;
        co_await stop(reason);
    }
}

// ---- Legal acceptance --------------------------------------------------------------------------------------

QCoro::Task<bool> AppModel::handleLegalAcceptanceStatus(account::WorkerLegalAcceptanceStatus status)
{
    // Returns whether acceptance is still required. The model may be destroyed while the worker
    // stops, so members are used after that await only once self has been checked.
    const QPointer<AppModel> self(this);
    const bool newVersions = m_legal->applyStatus(status);
    if (status.requiresAcceptance) {
        // The start request is withdrawn before the stop is awaited, so that code running
        // meanwhile does not find the worker still wanted.
        setWorkerStartRequested(false);
        applyStatus(legalReviewPresentation());
        co_await requestWorkerStop(worker::WorkerStopReason::legalAcceptance);
        if (!self)
            co_return true;
        // Once per pair of new versions, not on every refresh.
        if (newVersions && m_requestDashboardShow)
            m_requestDashboardShow();
        co_return true;
    }
    if (m_phase == AppPhase::enrolled) {
        requestWorkerStartAfterLegalAcceptanceIfNeeded();
        // Starts a loop only when none exists, because startRefreshLoop() would stop a running
        // one.
        if (m_shouldRunRefreshLoop && !m_refreshLoop)
            startRefreshLoop();
    }
    co_return false;
}

// Sends the owner's acceptance and then treats the answer like any other legal status. The
// accepting state spans the whole exchange, including the refresh that follows, and is cleared on
// each path on which the model still exists.
QCoro::Task<> AppModel::acceptCurrentLegalVersions()
{
    if (!m_api)
        co_return;
    const QPointer<AppModel> self(this);
    // Without a held status there are no version numbers to accept, so only a refresh is made.
    if (!m_legal->acceptanceStatus()) {
        co_await refreshFromAPI();
        co_return;
    }
    m_legal->setAcceptingVersions(true);
    m_legal->setAcceptanceErrorMessage(std::nullopt);
    // Copied, so the versions sent are those held when the owner accepted, even if another answer
    // changes the status during the request.
    const account::WorkerLegalAcceptanceStatus held = *m_legal->acceptanceStatus();
    const account::CoordinatorAPI api = *m_api;
    // Numbered before the request is sent, so that acceptLegalAnswer() can tell whether a later
    // request has been answered first.
    const quint64 legalRequest = nextLegalRequest();
    auto accepted = co_await api.acceptLegalVersions(held.workerAgreementVersion, held.privacyPolicyVersion);
    if (!self)
        co_return;
    if (!acceptLegalAnswer(legalRequest)) {
        // A status asked for after this acceptance was applied first; ask once more for the verdict.
        m_legal->setAcceptingVersions(false);
        if (accepted)
            co_await refreshFromAPI();
        co_return;
    }
    if (accepted) {
        // Passing the answer to the common handler also requests the worker's start when nothing
        // more is required.
        const bool stillRequired = co_await handleLegalAcceptanceStatus(*accepted);
        if (!self)
            co_return;
        if (!stillRequired) {
            co_await refreshFromAPI();
            if (!self)
                co_return;
        }
    } else if (accepted.error().kind() == account::CoordinatorAPIError::Kind::unauthorized) {
        // A refused credential is not a failure to record acceptance: it ends the session's client
        // and sets its own message.
        co_await markAuthenticationProblem();
        if (!self)
            co_return;
    } else {
        m_legal->setAcceptanceErrorMessage(u"Mirvo could not record acceptance. Check your connection and try again."_s);
        qCCritical(lcAppModel, "Legal acceptance failed: %s", qUtf8Printable(accepted.error().description()));
    }
    m_legal->setAcceptingVersions(false);
}

// Brings the model into the state that syncEnrollmentStateReal() then upholds. The worker is
// stopped first, and the client and pause are changed only if the model outlived that wait.
QCoro::Task<> AppModel::markAuthenticationProblem()
{
    const QPointer<AppModel> self(this);
    co_await requestWorkerStop(worker::WorkerStopReason::authProblem);
    if (!self)
        co_return;
    endOwnersPause();
    setApi(std::nullopt);
    setAuthenticationProblemActive(true);
    setWorkerStartRequested(false);
    // A loop pass still under way ends at its next stop check.
    cancelRefreshTasks();
    setLastRefreshError(AnyError(account::CoordinatorAPIError::unauthorized()));
    m_legal->setAcceptanceErrorMessage(u"Sign in again to reconnect this computer."_s);
    setPhase(AppPhase::enrolled);
    applyStatus(WorkerStatusPresentation::forStage(PopoverStage::authProblem));
}

// ---- Onboarding completed ----------------------------------------------------------------------------------

bool AppModel::shouldPreserveHeavyAppPauseDuringOnboardingCompletion() const
{
    const QStringList reasons = m_gate.pauseReasons();
    return std::ranges::any_of(reasons, [](const QString& r) { return r.startsWith(GateReason::heavyAppPrefix); });
}

namespace {

// Started once setup finished; holds the model weakly.
QCoro::Task<> refreshEntitlementAfterSetup(QPointer<AppModel> model)
{
    if (model)
        co_await model->refreshUIReviewEntitlement({}, model->clock().now());
}

} // namespace

// The demo path returns before any real client is made. In both paths the pauses are reset before
// the machine is rebuilt, and a heavy app's pause is kept if the gate reports one at that moment.
void AppModel::didCompleteOnboarding()
{
    if (isDemo()) {
        setIsDummySessionSignedOut(false);
        setDummyDataLoaded(false);
        setAuthenticationProblemActive(false);
        setPhase(AppPhase::enrolled);
        requestPage(DashPage::overview);
        if (m_requestDashboardShow)
            m_requestDashboardShow();
        m_resources->refreshElectricityRateFromDefaults();
        m_resources->refreshEnergyDashboardEnabledFromDefaults();
        showDemoEarning();
        resetPauseControlState(shouldPreserveHeavyAppPauseDuringOnboardingCompletion());
        rebuildMachine();
        scheduleRefresh();
        return;
    }
    // If this flag stayed set, the next sync would drop the client again and return to the
    // authentication problem.
    setAuthenticationProblemActive(false);
    m_keyringUnreadable = false;
    setPhase(AppPhase::enrolled);
    requestPage(DashPage::overview);
    if (m_requestDashboardShow)
        m_requestDashboardShow();
    m_resources->refreshElectricityRateFromDefaults();
    m_resources->refreshEnergyDashboardEnabledFromDefaults();
    resetPauseControlState(shouldPreserveHeavyAppPauseDuringOnboardingCompletion());
    m_configStore.reload();
    rebuildMachine();
    // Replaces a client held from before setup. The factory may deliver none, and then the loop is
    // not started.
    setApi(m_coordinatorAPIFactory());
    if (m_shouldRunRefreshLoop && m_api)
        startRefreshLoop();
    scheduleRefresh();
    // The review entitlement in a task of its own, beside the refresh.
    const QPointer<AppModel> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (self)
            refreshEntitlementAfterSetup(self);
    }, Qt::QueuedConnection);
}

// Queued, so the refresh begins from the event loop after the caller has finished its own changes.
void AppModel::scheduleRefresh()
{
    const QPointer<AppModel> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (self)
            self->refreshFromAPI();
    }, Qt::QueuedConnection);
}

// ---- Coordinator refresh loop ----------------------------------------------------------------------------

void AppModel::startRefreshLoop()
{
    // The old loop keeps its own token and ends by it, so two loops do not go on side by side.
    if (m_refreshLoop)
        m_refreshLoop->request_stop();
    m_refreshLoop.emplace();
    Q_EMIT refreshTaskChanged();
    runRefreshLoop(this, m_refreshLoop->get_token());
}

// Refreshes until stopped or the model is gone. Either can happen during an await, so both are
// checked after each refresh before the model is used again.
QCoro::Task<> AppModel::runRefreshLoop(QPointer<AppModel> self, std::stop_token stop)
{
    while (!stop.stop_requested() && self) {
        co_await self->refreshFromAPI();
        if (!self || stop.stop_requested())
            co_return;
        // The entitlement's fetch time is the system's, not the model's overridable date.
        co_await self->refreshUIReviewEntitlement({}, self->m_clock.now());
        if (!self || stop.stop_requested())
            co_return;
        // The next pass starts a full interval after this one ended.
        Clock& clock = self->m_clock;
        // A sleep that reports false ends the loop. With an interval of 60 seconds and a pass that
        // takes 20, passes start 80 seconds apart.
        if (!co_await clock.sleep(self->m_refreshInterval, stop))
            co_return;
    }
}

void AppModel::cancelRefreshTasks()
{
    // Done before the check below, because an earnings load can be running without a refresh loop.
    cancelEarningsRangeLoad();
    if (!m_refreshLoop)
        return;
    m_refreshLoop->request_stop();
    m_refreshLoop.reset();
    Q_EMIT refreshTaskChanged();
}

} // namespace mirvo::appstate
