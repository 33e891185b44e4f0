// The review mode: whether this account may use it, and showing or leaving a review scenario.

#include "appstate/AppModel.h"
#include "appstate/AppModelSupport.h"
#include "appstate/ScreenshotScenario.h"
#include "config/AppSettings.h"
#include "config/UserDefaults.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace mirvo::appstate {

void AppModel::setIsUIReviewModeAvailable(bool available)
{
    detail::assign(this, m_isUIReviewModeAvailable, available, &AppModel::isUIReviewModeAvailableChanged);
}

void AppModel::setActiveUIReviewScenarioID(std::optional<QString> id)
{
    detail::assign(this, m_activeUIReviewScenarioID, std::move(id), &AppModel::activeUIReviewScenarioIDChanged);
}

// The coordinator's answer for the account signed in now, fetched no more than a day ago. A fetch time
// in the future does not count: a clock set back must not stretch the day.
bool AppModel::cachedUIReviewEntitlement() const
{
    const std::optional<QString> account = m_accountID();
    if (!account || account->isEmpty() || m_defaults.string(entitlementAccountKey) != *account)
        return false;
    const std::optional<double> fetchedAt = m_defaults.number(entitlementFetchedAtKey);
    if (!fetchedAt || !std::isfinite(*fetchedAt) || !(*fetchedAt > 0))
        return false;
    const double age = double(m_clock.now().toMSecsSinceEpoch()) / 1000.0 - *fetchedAt;
    if (!(age >= 0 && age <= double(uiReviewEntitlementMaxAgeSeconds)))
        return false;
    return m_defaults.boolValue(entitlementEntitledKey);
}

// Design fixtures and a fresh entitlement grant it everywhere; the developer-machine switch and the
// feature flag only in builds that admit demo aids.
void AppModel::recomputeUIReviewModeAvailability(std::optional<bool> designFixturesActiveOverride)
{
    const bool fixtures = designFixturesActiveOverride.value_or(m_designFixturesActive);
    bool available = fixtures || cachedUIReviewEntitlement();
    if (!available && m_allowsDemoScaffolding) {
        available = DeveloperMachineFlag::isEnabled(m_arguments, m_environment, m_defaults, false) ||
                    FeatureFlagRegistry::value(QString(FeatureFlagRegistry::uiReviewModeKey), m_environment)
                        .value_or(false);
    }
    setIsUIReviewModeAvailable(available);
    if (!available && m_activeUIReviewScenarioID && !fixtures)
        clearUIReviewScenario();
}

void AppModel::applyUIReviewScenario(const ScreenshotScenario& scenario, bool screenshotMode)
{
    // Live data must not overwrite the scenario.
    cancelRefreshTasks();
    setScreenshotMode(screenshotMode);
    if (m_phase != AppPhase::enrolled)
        setPhase(AppPhase::enrolled);
    setActiveUIReviewScenarioID(scenario.id);
    if (scenario.id == "overview-paused"_L1)
        applyUIReviewPausedScenario();
    else if (scenario.apply)
        scenario.apply(*this);
    if (const std::optional<DashPage> page = scenario.surface.dashboardPage())
        requestPage(*page);
    if (m_designFixturesActive && m_requestDesignFixtureSurface)
        m_requestDesignFixtureSurface(scenario);
}

// The paused look without touching the owner's real pause. No status refresh follows: with no pause
// held it would put the live status back at once.
void AppModel::applyUIReviewPausedScenario()
{
    const WorkerStatusPresentation paused = WorkerStatusPresentation::forStage(PopoverStage::pausedByUser);
    setStatusStage(paused.stage);
    setStatus(paused.status);
    setStatusLabel(paused.label);
    setStatusSub(paused.sub);
    setStatusTooltip(paused.tooltip);
    setModelDownloadProgress(std::nullopt);
    setUpdateAvailable(false);
    m_lastApplied.reset();
}

void AppModel::clearUIReviewScenario()
{
    if (m_designFixturesActive)
        return;
    setActiveUIReviewScenarioID(std::nullopt);
    setScreenshotMode(false);
    resetLiveData();
    syncEnrollmentState();
    refreshStatus(true);
    if (!m_shouldRunRefreshLoop || isDemo())
        scheduleRefresh();
    else if (!m_refreshLoop)
        startRefreshLoop();
}

} // namespace mirvo::appstate
