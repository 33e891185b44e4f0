/*
 * Builds the callbacks through which the headless-upgrade handshake and the uninstaller act on the
 * application. The lambdas hold a QPointer to the delegate and look up its parts when called, so
 * they outlive the delegate and see an updater or worker bridge that was set later.
 */
#include "updates/AppWiring.h"

#include "appstate/AppModel.h"
#include "config/UserDefaults.h"
#include "services/NotificationBridge.h"
#include "shell/AppDelegate.h"
#include "updates/UpdateController.h"
#include "worker/WorkerControllerBridge.h"

#include <QPointer>

namespace mirvo::updates {

namespace {

// Null when the delegate is gone, has no updater or has one of another type; callers then take
// their fallback.
UpdateController* updateControllerOf(const QPointer<shell::AppDelegate>& delegate)
{
    return delegate ? dynamic_cast<UpdateController*>(delegate->updateController.get()) : nullptr;
}

} // namespace

HeadlessUpgradeHandshake::Collaborators headlessUpgradeCollaborators(shell::AppDelegate& delegate)
{
    const QPointer<shell::AppDelegate> weak(&delegate);
    HeadlessUpgradeHandshake::Collaborators c;
    c.preparation = [weak] {
        const auto* controller = updateControllerOf(weak);
        return controller ? controller->prepareHeadlessUpgrade() : HeadlessUpgradeHandshake::Preparation();
    };
    // The updater's own test decides if it is set. Without a delegate or model nothing can be at
    // work, so the answer is idle; otherwise a live shard or any pause entry means busy.
    c.workerIsIdle = [weak] {
        if (const auto* controller = updateControllerOf(weak); controller && controller->workerIsIdle)
            return controller->workerIsIdle();
        if (!weak || !weak->model)
            return true;
        return !weak->model->isLiveShardTranscribing() && weak->eligibilityGate->pauseEntries().isEmpty();
    };
    c.workerIsRunning = [weak] { return weak && weak->workerBridge && weak->workerBridge->isRunning(); };
    c.releasePause = [weak](quint64) {
        if (auto* controller = updateControllerOf(weak))
            controller->releaseAgentUpgradePause();
    };
    c.restartWorker = [weak] {
        if (weak)
            weak->buildAndStartWorkerIfPossible();
    };
    c.quit = [weak] {
        if (weak)
            weak->requestQuit();
    };
    return c;
}

Uninstaller::Collaborators uninstallCollaborators(
    shell::AppDelegate& delegate, std::function<void(const QString& message, const QString& informativeText)> showAlert)
{
    const QPointer<shell::AppDelegate> weak(&delegate);
    Uninstaller::Collaborators c;
    // Without a delegate or model the task completes with nothing signed out.
    c.signOut = [weak]() -> QCoro::Task<void> {
        if (weak && weak->model)
            co_await weak->model->signOut();
    };
    c.forgetSettings = [weak] {
        if (weak)
            weak->defaults().forgetAll();
    };
    // Read once, here: a bridge created later is not picked up.
    if (delegate.notificationBridge)
        c.notifications = delegate.notificationBridge->center();
    c.showAlert = std::move(showAlert);
    c.quit = [weak] {
        if (weak)
            weak->requestQuit();
    };
    return c;
}

} // namespace mirvo::updates
