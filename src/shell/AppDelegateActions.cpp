// The delegate's user-facing actions: the menu's dashboard, preferences, feedback and fixture items,
// the answers to notification buttons, the setup window with the hand-off after it, design-fixture
// surfaces, and the enrolment test.

#include "shell/AppDelegate.h"

#include "account/CoordinatorAPI.h"
#include "appstate/AppModel.h"
#include "appstate/DummyDemoData.h"
#include "appstate/ScreenshotScenario.h"
#include "config/AppSettings.h"
#include "config/OnboardingLaunchGate.h"
#include "config/UserDefaults.h"
#include "domain/OnboardingStep.h"
#include "services/NotificationBridge.h"
#include "services/TelemetryManager.h"
#include "shell/AppDelegateLog.h"
#include "shell/ShellSurfaces.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

// Answers user and system requests by steering the state model, the dashboard, the setup window
// and the status item. Menu requests for a page need an enrolled model and otherwise lead to
// setup. Each setup window gets a number, which its finish and close callbacks carry so that a
// late one can be told from the current window's. Finishing setup closes the window, informs the
// model, starts the real-data work and then uses up the stored hand-off key to choose the next
// surface. Notification answers are queued, so they run on a later turn of the event loop.
MIRVO_LOG_CATEGORY(lcAppPerfActions, "AppPerf")

namespace mirvo::shell {

// ---- Menu ------------------------------------------------------------------------------------------------

void AppDelegate::showDashboard()
{
    if (!model || !model->isEnrolled()) {
        showOnboarding();
        return;
    }
    if (dashboard)
        dashboard->show();
    else
        qCInfo(lcAppDelegate, "showDashboard: no dashboard window in this build yet");
}

void AppDelegate::showPreferences()
{
    if (!model || !model->isEnrolled()) {
        showOnboarding();
        return;
    }
    // The request goes to the model, not to the window, so it is made even where showDashboard
    // finds no dashboard and only logs.
    model->requestPage(appstate::DashPage::settings);
    showDashboard();
}

void AppDelegate::sendFeedback()
{
    if (model)
        model->openFeedback();
}

void AppDelegate::cycleDesignFixtureScenario()
{
    if (!designFixtures.isActive || !model)
        return;
    const QStringList& ids = m_seams.designFixtureScenarioIDs;
    if (ids.isEmpty())
        return;
    // After the scenario shown now, else after the last one cycled to.
    qsizetype from = model->activeUIReviewScenarioID() ? ids.indexOf(*model->activeUIReviewScenarioID()) : -1;
    if (from < 0)
        from = designFixtureCycleIndex;
    // With three ids, index 2 wraps to (2 + 1) % 3 = 0. The empty list was turned away above,
    // which keeps the modulo defined.
    designFixtureCycleIndex = int((from + 1) % ids.size());
    const auto scenario = m_seams.scenarioNamed ? m_seams.scenarioNamed(ids[designFixtureCycleIndex]) : std::nullopt;
    if (!scenario)
        return;
    // The demo data is loaded first so that the scenario is laid over it; the other order would
    // let the load overwrite the scenario.
    appstate::DummyDemoData().load(*model);
    model->applyUIReviewScenario(*scenario, false);
}

// ---- Notifications -------------------------------------------------------------------------------------

void AppDelegate::handleNotificationResponse(const QString& actionIdentifier)
{
    QPointer<AppDelegate> self(this);
    if (actionIdentifier == "diagnose"_L1) {
        QMetaObject::invokeMethod(this, [self] {
            if (!self || !self->model)
                return;
            // Without enrolment the page request is skipped and showDashboard opens setup instead.
            // The diagnostics are copied in both cases.
            if (self->model->isEnrolled())
                self->model->requestPage(appstate::DashPage::settings);
            self->showDashboard();
            const QString summary = self->model->diagnosticsSummary();
            if (self->m_seams.copyText)
                self->m_seams.copyText(summary);
            else if (auto* clipboard = QGuiApplication::clipboard())
                clipboard->setText(summary);
        }, Qt::QueuedConnection);
        return;
    }
    // The model receives an identifier only if it is in this list; an unknown one ends here
    // without effect.
    if (std::ranges::find(notificationPauseActionIdentifiers, actionIdentifier) != notificationPauseActionIdentifiers.end()) {
        QMetaObject::invokeMethod(this, [self, actionIdentifier] {
            if (self && self->model)
                self->model->handleNotificationPauseAction(actionIdentifier);
        }, Qt::QueuedConnection);
    }
    // A plain click on a notification only completes it.
}

// ---- Setup -----------------------------------------------------------------------------------------------

void AppDelegate::setTaskbarEntryFromSettings()
{
    // Returns the entry to the stored choice after showOnboarding has forced it on, both when
    // setup closes and when it finishes.
    if (m_seams.setShowsTaskbarEntry)
        m_seams.setShowsTaskbarEntry(m_defaults->boolValue(showInDockKey));
}

void AppDelegate::showOnboarding()
{
    // While setup is open the taskbar shows it.
    if (m_seams.setShowsTaskbarEntry)
        m_seams.setShowsTaskbarEntry(true);
    // A window that already exists is shown again, not rebuilt, so its number stays valid for its
    // callbacks. The timing below therefore covers creation only.
    if (onboarding) {
        onboarding->show();
        return;
    }
    QElapsedTimer ready;
    ready.start();
    qCDebug(lcAppPerfActions, "onboarding-window-ready begin");
    presentOnboardingWindow(false, OnboardingStep::identity);
    qCDebug(lcAppPerfActions, "onboarding-window-ready end (%lld ms)", qlonglong(ready.elapsed()));
}

void AppDelegate::presentOnboardingWindow(bool demoReplay, OnboardingStep startStep)
{
    if (!m_seams.makeSetupWindow) {
        qCInfo(lcAppDelegate, "showOnboarding: no setup window in this build yet");
        return;
    }
    // Both callbacks capture this number. Once window 2 has replaced window 1, a queued finish
    // carrying 1 no longer matches and finishOnboarding turns it away.
    const quint64 number = ++onboardingWindowNumber;
    QPointer<AppDelegate> self(this);
    auto onFinish = [self, number] {
        // Queued because finishOnboarding destroys the window, which must not happen while the
        // window's own call is still on the stack.
        QMetaObject::invokeMethod(self, [self, number] {
            if (self)
                self->finishOnboarding(number);
        }, Qt::QueuedConnection);
    };
    auto onClose = [self, number] {
        if (!self)
            return;
        // The hand-off is dropped at once, while letting go of the window waits for the queued
        // call.
        self->m_defaults->setBool(pendingPopoverHandoffKey, false);
        // The window is still inside its own close: forget it on the next turn.
        QMetaObject::invokeMethod(self, [self, number] {
            // A new window may have opened before this turn came; the number keeps the old
            // window's close from destroying it.
            if (self && self->onboarding && self->onboardingWindowNumber == number)
                self->onboarding.reset();
        }, Qt::QueuedConnection);
        self->setTaskbarEntryFromSettings();
    };
    // If the factory returns nothing, onboarding stays empty and the next showOnboarding tries
    // again.
    onboarding = m_seams.makeSetupWindow(demoReplay, startStep, std::move(onFinish), std::move(onClose));
    if (onboarding)
        onboarding->show();
}

void AppDelegate::closeOnboardingWindow()
{
    if (!onboarding)
        return;
    // A close callback queued from here later finds either no window or a higher number, so a
    // window presented straight afterwards is left alone.
    onboarding->closeWindow();
    onboarding.reset();
}

void AppDelegate::finishOnboarding(std::optional<quint64> fromWindow)
{
    // A finish from a window that is not the current one changes nothing but the hand-off key.
    if (!onboarding || (fromWindow && *fromWindow != onboardingWindowNumber)) {
        // Without fromWindow the call applies to whichever window is current. With it, a finish
        // from window 4 while 5 is current ends here.
        m_defaults->setBool(pendingPopoverHandoffKey, false);
        return;
    }
    // Abandoning setup is not completing it: the model is not told and no worker is started.
    if (onboarding->didAbandonOnClose()) {
        m_defaults->setBool(pendingPopoverHandoffKey, false);
        onboarding.reset();
        return;
    }
    // Has to be set before the close, since closeOnboardingWindow also destroys the window.
    onboarding->finishConsumedByAppDelegate = true;
    closeOnboardingWindow();

    if (model)
        model->didCompleteOnboarding();
    // The install ID is synced before the beacon is posted. A demo run skips the whole block, so
    // replaying setup there starts no worker.
    if (dataMode == DataMode::real) {
        telemetry().syncInstallIDToWorkerID(m_analytics);
        telemetry().postLaunchBeacon(telemetryBaseURL(), TelemetryIntakeToken::value());
        buildAndStartWorkerIfPossible();
    }
    setTaskbarEntryFromSettings();
    // The key is cleared before the surface appears, so one finish hands off at most once.
    if (m_defaults->boolValue(pendingPopoverHandoffKey)) {
        m_defaults->setBool(pendingPopoverHandoffKey, false);
        presentPostOnboardingHandoffSurface();
    }
}

void AppDelegate::presentPostOnboardingHandoffSurface()
{
    // The tray's item counts as shown only where a tray host shows it.
    if (AppSettings::showInMenuBar(*m_defaults) && statusController && statusController->isShown()) {
        statusController->presentPopover();
        return;
    }
    // The dashboard stands in for a missing tray item only if the taskbar entry is enabled; with
    // both off, nothing opens.
    if (m_defaults->boolValue(showInDockKey))
        showDashboard();
}

bool AppDelegate::isWorkerEnrolled() const
{
    // The stored launch state answers only when neither hook is set. With either one, the loaded
    // configuration decides below.
    if (!m_options.loadConfig && !m_options.workerToken)
        return OnboardingLaunchGate::launchState().countsAsEnrolled();
    const auto config = loadWorkerConfig();
    if (!config || !OnboardingLaunchGate::parseCoordinatorURL(config->coordinatorURL))
        return false;
    // Either a token or a recorded completion of setup is enough, but only after the coordinator
    // address has parsed.
    return workerTokenFor(*config).has_value() || config->onboardingCompletedAt.has_value();
}

// ---- Design fixtures -------------------------------------------------------------------------------------

void AppDelegate::showDesignFixtureSurface(const appstate::ScreenshotScenario& scenario)
{
    using Kind = appstate::ScreenshotScenario::Surface::Kind;
    switch (scenario.surface.kind()) {
    case Kind::onboarding:
        closeOnboardingWindow();
        // A scenario of this kind must carry a step, as it is dereferenced here.
        presentOnboardingWindow(true, *scenario.surface.onboardingStep());
        break;
    case Kind::dashboard:
        closeOnboardingWindow();
        // Shown directly, not through showDashboard, whose enrolment check could open setup in
        // place of the fixture.
        if (dashboard)
            dashboard->show();
        break;
    case Kind::popover:
        closeOnboardingWindow();
        // Unlike the hand-off after setup, this consults neither the menu-bar setting nor whether
        // a tray host shows the item.
        if (statusController)
            statusController->presentPopover();
        break;
    }
}

} // namespace mirvo::shell
