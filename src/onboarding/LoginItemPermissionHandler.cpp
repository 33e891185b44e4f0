#include "onboarding/LoginItemPermissionHandler.h"

#include "config/UserDefaults.h"
#include "platform/LoginItemManager.h"

using namespace Qt::StringLiterals;

namespace mirvo::onboarding {

QString LoginItemPermissionHandler::failureMessage()
{
    return u"Mirvo couldn't enable Launch at login. The app still works normally; you can retry or manage it in "
           "system settings."_s;
}

LoginItemPermissionUpdate LoginItemPermissionHandler::applyUserToggle(bool desiredValue, UserDefaults& userDefaults,
                                                                      LoginItemControlling& controller)
{
    userDefaults.setBool(QString(userDecisionRecordedKey), true);
    if (controller.setEnabled(desiredValue))
        return {desiredValue, std::nullopt};
    // The system's own error is of no use to the owner; the switch shows what is really set.
    return {controller.isEnabled(), failureMessage()};
}

} // namespace mirvo::onboarding
