#pragma once

#include "config/KeychainStore.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace mirvo {

// The one rule that says whether this machine is enrolled as a worker: config.yaml with a coordinator
// URL that parses, plus a worker token for that coordinator and worker in the keyring. No state: each
// evaluation reads the file and the keyring again.
namespace OnboardingLaunchGate {

struct Enrollment {
    WorkerConfig config;
    QUrl baseURL;
    QString token;
};

struct LaunchState {
    enum class Kind {
        onboardingRequired,     // setup must run
        enrolled,               // configuration and token present
        credentialUnavailable,  // setup was completed, but the keyring holds no token for it
        keyringUnreadable,      // the keyring cannot be read now (locked, no Secret Service): try again later
    };
    Kind kind = Kind::onboardingRequired;
    std::optional<WorkerConfig> config;       // every kind but onboardingRequired
    QUrl baseURL;                             // likewise
    std::optional<Enrollment> enrollment;     // enrolled only
    std::optional<KeychainError> keyringError;  // keyringUnreadable only

    // The shell counts every state but onboardingRequired as enrolled.
    bool countsAsEnrolled() const { return kind != Kind::onboardingRequired; }
};

// The coordinator URL as the gate accepts it: strict parse, with a scheme and a host.
std::optional<QUrl> parseCoordinatorURL(const QString& text);

// The rule now: the configuration (WorkerConfig::load()), its URL, the token, then the setup time.
LaunchState launchState();

} // namespace OnboardingLaunchGate
} // namespace mirvo
