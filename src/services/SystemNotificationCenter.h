#pragma once

#include "services/NotificationCenter.h"
#include "services/NotificationScheduler.h"

#include <QDBusConnection>
#include <QFuture>
#include <QObject>

#include <map>
#include <memory>
#include <optional>

namespace mirvo {

// The desktop's notification server (org.freedesktop.Notifications on the session bus). Permission
// reads as granted while a server answers and denied while none does; there is no prompt to show. The
// server is asked whether it answers once, then again only when one appears on the bus; a post's own
// answer counts too, and a server leaving the bus reads as none. Readers of the permission never reach it.
// Categories become the notification's action buttons, every notification asks for no sound
// ("suppress-sound"), and bodies are escaped when the server reads markup in them ("body-markup").
// Scheduled requests go to a NotificationScheduler, which hands them back here when due.
// An action click is passed on only when it comes from the server's owner for a notification we sent.
// Main thread.
class SystemNotificationCenter final : public QObject, public NotificationCentering {
    Q_OBJECT

public:
    static constexpr QLatin1StringView serviceName{"org.freedesktop.Notifications"};
    static constexpr QLatin1StringView objectPath{"/org/freedesktop/Notifications"};
    static constexpr QLatin1StringView applicationName{"Mirvo"};
    static constexpr QLatin1StringView desktopEntry{"mirvo"};
    static constexpr int callTimeoutMs = 5000;
    // Notifications whose clicks we still pass on.
    static constexpr std::size_t rememberedNotifications = 256;

    explicit SystemNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                      NotificationScheduler::Options scheduling = {}, QObject* parent = nullptr);
    ~SystemNotificationCenter() override;

    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override;
    QCoro::Task<std::expected<bool, NotificationError>> requestAuthorization() override;
    QCoro::Task<std::expected<void, NotificationError>> add(NotificationRequest request) override;
    void removePendingNotificationRequests(const QStringList& identifiers) override;
    void setNotificationCategories(const QList<NotificationCategory>& categories) override;
    void removeAllPendingNotificationRequests() override;
    // Closes the notifications shown by this centre that are still open.
    QCoro::Task<void> removeAllDeliveredNotifications() override;

    NotificationScheduler& scheduler() { return *m_scheduler; }

Q_SIGNALS:
    // The owner clicked a button of a notification we sent.
    void actionInvoked(const QString& requestIdentifier, const QString& actionIdentifier);

private Q_SLOTS:
    void onActionInvoked(uint notificationID, const QString& actionKey);
    void onNotificationClosed(uint notificationID, uint reason);

private:
    QCoro::Task<std::expected<void, NotificationError>> deliver(NotificationRequest request);
    // The last answer, or the server's own when there is none yet.
    QCoro::Task<bool> serverAnswers();
    // GetServerInformation, one call at a time: callers that come while it is out share its answer.
    QCoro::Task<bool> askServer();
    void serverOwnerChanged(const QString& newOwner);

    QDBusConnection m_bus;
    std::optional<bool> m_serverAnswers;
    std::optional<QFuture<bool>> m_asking;
    // Counts the server's comings and goings, so an answer from before one is not kept.
    quint64 m_serverGeneration = 0;
    QList<NotificationCategory> m_categories;
    std::map<uint, QString> m_sent;  // the server's id -> our request identifier
    std::unique_ptr<NotificationScheduler> m_scheduler;
};

} // namespace mirvo
