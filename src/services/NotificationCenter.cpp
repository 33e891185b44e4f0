/*
 * Supplies the inert answers: each coroutine here ends without suspending, so a caller that awaits
 * a denied status, an ungranted permission or an add that reports success goes straight on.
 */
#include "services/NotificationCenter.h"

namespace mirvo {

QCoro::Task<void> NotificationCentering::removeAllDeliveredNotifications()
{
    co_return;
}

QCoro::Task<NotificationAuthorizationStatus> NoopNotificationCenter::authorizationStatus()
{
    co_return NotificationAuthorizationStatus::denied;
}

QCoro::Task<std::expected<bool, NotificationError>> NoopNotificationCenter::requestAuthorization()
{
    co_return false;
}

QCoro::Task<std::expected<void, NotificationError>> NoopNotificationCenter::add(NotificationRequest)
{
    co_return std::expected<void, NotificationError>{};
}

} // namespace mirvo
