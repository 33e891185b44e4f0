#include "config/OnboardingLaunchGate.h"

namespace mirvo::OnboardingLaunchGate {

std::optional<QUrl> parseCoordinatorURL(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

LaunchState launchState()
{
    LaunchState state;
    std::optional<WorkerConfig> config = WorkerConfig::load();
    if (!config)
        return state;
    const std::optional<QUrl> url = parseCoordinatorURL(config->coordinatorURL);
    if (!url)
        return state;
    state.config = config;
    state.baseURL = *url;
    auto token = KeychainStore::workerTokenLookup(config->coordinatorURL, config->workerID);
    if (!token) {
        // A keyring we cannot read now says nothing about the token: never a reason to enrol again.
        state.kind = LaunchState::Kind::keyringUnreadable;
        state.keyringError = token.error();
    } else if (*token) {
        state.kind = LaunchState::Kind::enrolled;
        state.enrollment = Enrollment{*config, *url, **token};
    } else if (config->onboardingCompletedAt) {
        state.kind = LaunchState::Kind::credentialUnavailable;
    } else {
        state = LaunchState{};
    }
    return state;
}

} // namespace mirvo::OnboardingLaunchGate
