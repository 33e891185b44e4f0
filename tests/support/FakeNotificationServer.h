#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace mirvo::test {

// A desktop notification server (org.freedesktop.Notifications) on a test bus: it records every Notify
// and can click a notification's button or close it, as a person at the desktop would.
//
//   DBusSession bus;
//   FakeNotificationServer server(bus.connection(u"server"_s));
//   server.capabilities << u"body-markup"_s;
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification {
        uint id = 0;
        QString appName;
        uint replacesID = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    // Takes the service name on `connection`; isRegistered() says whether that worked.
    explicit FakeNotificationServer(QDBusConnection connection, QObject* parent = nullptr);
    ~FakeNotificationServer() override;

    bool isRegistered() const { return m_registered; }
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
    const QList<Notification>& notifications() const { return m_notifications; }
    int serverInformationCalls() const { return m_informationCalls; }

    // Sends ActionInvoked, or NotificationClosed, from the server.
    void invokeAction(uint id, const QString& actionKey);
    void close(uint id, uint reason = 2);

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesID, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& actionKey);

private:
    QDBusConnection m_connection;
    bool m_registered = false;
    QList<Notification> m_notifications;
    uint m_nextID = 1;
    int m_informationCalls = 0;
};

} // namespace mirvo::test
