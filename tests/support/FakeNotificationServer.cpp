#include "FakeNotificationServer.h"

namespace mirvo::test {

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

FakeNotificationServer::FakeNotificationServer(QDBusConnection connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection))
{
    m_registered = m_connection.registerObject(path, this,
                                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
                   && m_connection.registerService(service);
}

FakeNotificationServer::~FakeNotificationServer()
{
    m_connection.unregisterService(service);
    m_connection.unregisterObject(path);
}

void FakeNotificationServer::invokeAction(uint id, const QString& actionKey)
{
    Q_EMIT ActionInvoked(id, actionKey);
}

void FakeNotificationServer::close(uint id, uint reason)
{
    Q_EMIT NotificationClosed(id, reason);
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return capabilities;
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesID, const QString& appIcon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expireTimeout)
{
    const uint id = replacesID != 0 ? replacesID : m_nextID++;
    m_notifications.append(Notification{id, appName, replacesID, appIcon, summary, body, actions, hints, expireTimeout});
    return id;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    Q_EMIT NotificationClosed(id, 3);
}

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    ++m_informationCalls;
    vendor = QStringLiteral("Mirvo tests");
    version = QStringLiteral("1.0");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notification-server");
}

} // namespace mirvo::test
