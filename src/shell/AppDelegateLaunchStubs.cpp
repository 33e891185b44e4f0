// Placeholders for the launch sequence, request callbacks, termination, actions, benchmark scheduling
// and download progress, which live in their own files; each file that lands removes its entries here.

#include "shell/AppDelegate.h"

namespace mirvo::shell {

void AppDelegate::finishLaunching() {}
void AppDelegate::terminateApplication() {}
void AppDelegate::installRequestCallbacks() {}
void AppDelegate::showDashboard() {}
void AppDelegate::showPreferences() {}
void AppDelegate::sendFeedback() {}
void AppDelegate::cycleDesignFixtureScenario() {}
void AppDelegate::showOnboarding() {}
void AppDelegate::finishOnboarding() {}
void AppDelegate::presentPostOnboardingHandoffSurface() {}
bool AppDelegate::isWorkerEnrolled() const
{
    return false;
}
void AppDelegate::showDesignFixtureSurface(const ScreenshotScenario&) {}
void AppDelegate::handleNotificationResponse(const QString&) {}
void AppDelegate::scheduleBenchmarkUpload() {}
void AppDelegate::startModelCacheStreamSubscription() {}
void AppDelegate::applyModelCacheState(const ModelCache::State&, const ModelIdentifier&) {}
void AppDelegate::startDummyModelDownloadSimulation() {}
QString AppDelegate::displayName(const ModelIdentifier& identifier)
{
    return identifier.model;
}

} // namespace mirvo::shell
