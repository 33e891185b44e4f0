#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace mirvo {

// `unavailable`: no notification service answers on this desktop, so there is no permission to ask for.
enum class NotificationAuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral, unavailable };

struct NotificationAction {
    QString identifier;
    QString title;
    bool foreground = false;  // brings the application to the front
    bool operator==(const NotificationAction&) const = default;
};

// A set of buttons that notifications of one kind carry.
struct NotificationCategory {
    QString identifier;
    QList<NotificationAction> actions;
    bool operator==(const NotificationCategory&) const = default;
};

// When a scheduled notification repeats: every day at a local hour and minute, or every so many seconds
// from when it was added.
struct NotificationTrigger {
    enum class Kind { dailyAt, interval };
    Kind kind = Kind::dailyAt;
    int hour = 0;
    int minute = 0;
    qint64 intervalSeconds = 0;

    static NotificationTrigger daily(int hour, int minute) { return {Kind::dailyAt, hour, minute, 0}; }
    static NotificationTrigger every(qint64 seconds) { return {Kind::interval, 0, 0, seconds}; }
    bool operator==(const NotificationTrigger&) const = default;
};

// One notification: shown at once without a trigger, else on its trigger until removed. Silent always.
struct NotificationRequest {
    QString identifier;
    QString title;
    QString body;
    std::optional<QString> categoryIdentifier;
    std::optional<NotificationTrigger> trigger;
    bool operator==(const NotificationRequest&) const = default;
};

struct NotificationError {
    QString description;
};

// The notification service as the bridge uses it. Main thread.
class NotificationCentering {
public:
    virtual ~NotificationCentering() = default;
    virtual QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() = 0;
    virtual QCoro::Task<std::expected<bool, NotificationError>> requestAuthorization() = 0;
    virtual QCoro::Task<std::expected<void, NotificationError>> add(NotificationRequest request) = 0;
    virtual void removePendingNotificationRequests(const QStringList& identifiers) = 0;
    virtual void setNotificationCategories(const QList<NotificationCategory>& categories) = 0;
    // Uninstall: every scheduled request, and every shown notification the centre still knows of.
    virtual void removeAllPendingNotificationRequests() {}
    virtual QCoro::Task<void> removeAllDeliveredNotifications();
};

// For runs that must never notify (test programs, command-line runs): denied, and nothing happens.
class NoopNotificationCenter final : public NotificationCentering {
public:
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override;
    QCoro::Task<std::expected<bool, NotificationError>> requestAuthorization() override;
    QCoro::Task<std::expected<void, NotificationError>> add(NotificationRequest request) override;
    void removePendingNotificationRequests(const QStringList&) override {}
    void setNotificationCategories(const QList<NotificationCategory>&) override {}
};

} // namespace mirvo
