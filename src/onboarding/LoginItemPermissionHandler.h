#pragma once

#include <QString>

#include <optional>

namespace mirvo {
class LoginItemControlling;
class UserDefaults;
} // namespace mirvo

namespace mirvo::onboarding {

struct LoginItemPermissionUpdate {
    // What the switch shows from now on.
    bool isEnabled = false;
    std::optional<QString> message;
    bool operator==(const LoginItemPermissionUpdate&) const = default;
};

// The owner's launch-at-login switch (setup and the settings page): records that the owner decided,
// asks the system, and on a refusal shows the system's real state with a message.
namespace LoginItemPermissionHandler {
inline constexpr QLatin1StringView userDecisionRecordedKey{"launchAtLogin.userDecisionRecorded"};
QString failureMessage();
LoginItemPermissionUpdate applyUserToggle(bool desiredValue, UserDefaults& userDefaults,
                                          LoginItemControlling& controller);
} // namespace LoginItemPermissionHandler

} // namespace mirvo::onboarding
