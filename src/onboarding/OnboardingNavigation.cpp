/*
 * Decides which setup step comes next, which comes before, and which the rail may open.
 * goForward() either sets the next step itself or awaits connect() or saveConfiguration(), and
 * confirmIdentity() carries on once the identity stands. The rail is held back by two flags, the
 * confirmed identity and the saved configuration. Re-enrollment leaves out three steps, and the
 * forward, backward and rail paths all have to respect that.
 */
#include "onboarding/OnboardingViewModel.h"

#include "onboarding/OnboardingViewModelPrivate.h"

using namespace Qt::StringLiterals;

namespace mirvo::onboarding {

namespace {

// stepAfterIdentity() and goBack() jump over these same steps without asking this function, so a
// change to the set has to be made there too.
bool isSkippedOnReEnrollment(OnboardingStep step)
{
    return step == OnboardingStep::performance || step == OnboardingStep::schedule || step == OnboardingStep::storage;
}

} // namespace

OnboardingStep OnboardingViewModel::stepAfterIdentity() const
{
    return m_isReEnrollment ? OnboardingStep::permissions : OnboardingStep::performance;
}

// The flags are set before the signal, so listeners see a confirmed identity whose Worker ID can
// no longer be regenerated. The step changes last, with the old error and recovery action already
// cleared.
void OnboardingViewModel::confirmIdentity()
{
    setError(std::nullopt);
    setRecovery(std::nullopt);
    m_canRegenerateWorkerID = false;
    m_identityConfirmed = true;
    Q_EMIT identityStateChanged();
    setStep(stepAfterIdentity());
}

// For callers that cannot await. A QCoro task starts at once and runs on when its handle is
// dropped, so the result can be ignored.
void OnboardingViewModel::goNext()
{
    goForward();
}

QCoro::Task<void> OnboardingViewModel::goForward()
{
    // One primary action at a time: a second press while a request runs does nothing.
    if (!m_isSessionActive || m_isWorking)
        co_return;
    // Ties this press to the current session; the demonstration's advance receives it below.
    const quint64 generation = m_sessionGeneration;
    switch (m_step) {
    case OnboardingStep::tradeoff:
        setError(std::nullopt);
        setStep(OnboardingStep::identity);
        break;
    case OnboardingStep::identity:
        // Without accepted terms the press has no effect, and the step stays.
        if (m_hasAcceptedLegalTerms)
            co_await connect();
        break;
    case OnboardingStep::performance:
    case OnboardingStep::schedule:
    case OnboardingStep::storage:
        setError(std::nullopt);
        // Goes by the enum's order, so inserting or moving a step there changes this path and the
        // one in goBack().
        setStep(OnboardingStep(int(m_step) + 1));
        break;
    case OnboardingStep::permissions:
        co_await saveConfiguration();
        break;
    case OnboardingStep::done:
        if (!m_isSessionActive || m_sessionGeneration != generation)
            break;
        // The last step's button has three meanings, in this order: move a showing demonstration
        // on, start one that is still to be offered, or finish setup.
        if (m_isShowingEarningLoopDemo)
            advanceOrFinishEarningLoopDemo(generation);
        else if (shouldOfferEarningLoopDemo())
            startEarningLoopDemo();
        else
            finish();
        break;
    }
}

void OnboardingViewModel::goBack()
{
    if (m_isWorking || m_isShowingEarningLoopDemo)
        return;
    setError(std::nullopt);
    // Re-enrollment came here straight from identity, so counting one back would land on a step it
    // leaves out. On the first step only the error is cleared.
    if (m_isReEnrollment && m_step == OnboardingStep::permissions)
        setStep(OnboardingStep::identity);
    else if (m_step != OnboardingStep::tradeoff)
        setStep(OnboardingStep(int(m_step) - 1));
}

bool OnboardingViewModel::canGoBack() const
{
    return m_step != OnboardingStep::tradeoff && m_step != OnboardingStep::done && !m_isShowingEarningLoopDemo
        && !m_isWorking;
}

bool OnboardingViewModel::canGoForward() const
{
    if (m_isWorking || !m_isSessionActive)
        return false;
    switch (m_step) {
    case OnboardingStep::identity:
        return canContinueFromIdentity();
    case OnboardingStep::permissions:
        // A new worker needs a valid contact email to go on; re-enrollment passes without one.
        return m_isReEnrollment || contactEmailIsValid();
    default:
        return true;
    }
}

// The view passes a plain number; one that onboardingStep() maps to no step is refused.
bool OnboardingViewModel::canJumpToStepFromRail(int step) const
{
    const auto target = onboardingStep(step);
    return target && canJumpToStepFromRail(*target);
}

bool OnboardingViewModel::canJumpToStepFromRail(OnboardingStep step) const
{
    if (m_isShowingEarningLoopDemo)
        return false;
    // Until the identity is confirmed, only steps up to and including identity open.
    if (!m_identityConfirmed && int(step) > int(OnboardingStep::identity))
        return false;
    // Done needs a saved configuration, so a confirmed identity alone does not open it.
    if (m_identityConfirmed && step == OnboardingStep::done && !m_hasSavedConfiguration)
        return false;
    if (m_isReEnrollment && isSkippedOnReEnrollment(step))
        return false;
    return true;
}

void OnboardingViewModel::selectStepFromRail(int step)
{
    const auto target = onboardingStep(step);
    // Asks the rule again rather than relying on the view to have disabled the entry.
    if (!target || !canJumpToStepFromRail(*target))
        return;
    setError(std::nullopt);
    setStep(*target);
}

// Sets the step without the rail's checks, so it first fills in what a later step expects: an
// identity holding just the Worker ID, unless a registration exists. Done without a summary still
// shows, with whatever summary the model has.
void OnboardingViewModel::showStepForCapture(OnboardingStep step, const std::optional<OnboardingSummary>& summary)
{
    if (int(step) > int(OnboardingStep::identity) && !m_registrationResponse)
        setIdentity(account::WorkerRegistrationResponse{m_workerID, {}, {}, {}, {}});
    if (step == OnboardingStep::done && summary) {
        m_summary = summary;
        m_hasSavedConfiguration = true;
        Q_EMIT summaryChanged();
        Q_EMIT identityStateChanged();
    }
    setStep(step);
}

// Works only in a demo replay. An existing registration is kept; otherwise a simulated one is
// built from the Worker ID.
void OnboardingViewModel::jumpToStep(OnboardingStep step)
{
    if (!m_isDemoReplay)
        return;
    if (int(step) > int(OnboardingStep::identity) && !m_registrationResponse) {
        setIdentity(account::WorkerRegistrationResponse{
            m_workerID, u"demo-token-"_s + m_workerID, u"Demo replay: registration simulated"_s, {}, {}});
    }
    if (step == OnboardingStep::done) {
        // Rebuilt on each jump from the present configuration, so a preset changed in between
        // shows up. Nothing is saved here; the flag is what lets the rail open done afterwards.
        m_summary = OnboardingSummary{m_workerID, m_coordinatorURL, presetDisplayName(m_configuration.preset)};
        m_hasSavedConfiguration = true;
        Q_EMIT summaryChanged();
        Q_EMIT identityStateChanged();
    }
    setStep(step);
}

} // namespace mirvo::onboarding
