#include "FakeStatusNotifierWatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

namespace mirvo::test {

namespace {
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString defaultItemPath = QStringLiteral("/StatusNotifierItem");

// "service/path" into its two halves.
std::pair<QString, QString> splitItem(const QString& item)
{
    const qsizetype slash = item.indexOf(u'/');
    if (slash < 0)
        return {item, defaultItemPath};
    return {item.left(slash), item.mid(slash)};
}
} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(QDBusConnection connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection))
{
    m_registered = m_connection.registerObject(watcherPath, this,
                                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                                   | QDBusConnection::ExportAllProperties)
                   && m_connection.registerService(watcherService);
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    m_connection.unregisterService(watcherService);
    m_connection.unregisterObject(watcherPath);
}

QStringList FakeStatusNotifierWatcher::liveItems() const
{
    QStringList live;
    QDBusConnectionInterface* bus = m_connection.interface();
    for (const QString& item : m_items) {
        if (bus && bus->isServiceRegistered(splitItem(item).first))
            live.append(item);
    }
    return live;
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message)
{
    // Some items send their object path and are known by their sender.
    const QString item = serviceOrPath.startsWith(u'/') ? QString(message.service() + serviceOrPath)
                                                        : QString(serviceOrPath + defaultItemPath);
    if (!m_items.contains(item))
        m_items.append(item);
    Q_EMIT StatusNotifierItemRegistered(item);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString&)
{
    Q_EMIT StatusNotifierHostRegistered();
}

void FakeStatusNotifierWatcher::callItem(const QString& item, const QString& method, int x, int y)
{
    const auto [service, path] = splitItem(item);
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, itemInterface, method);
    call << x << y;
    m_connection.send(call);
}

void FakeStatusNotifierWatcher::activate(const QString& item, int x, int y)
{
    callItem(item, QStringLiteral("Activate"), x, y);
}

void FakeStatusNotifierWatcher::secondaryActivate(const QString& item, int x, int y)
{
    callItem(item, QStringLiteral("SecondaryActivate"), x, y);
}

void FakeStatusNotifierWatcher::contextMenu(const QString& item, int x, int y)
{
    callItem(item, QStringLiteral("ContextMenu"), x, y);
}

QVariant FakeStatusNotifierWatcher::itemProperty(const QString& item, const QString& name) const
{
    const auto [service, path] = splitItem(item);
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << itemInterface << name;
    QDBusPendingCallWatcher pending(m_connection.asyncCall(get, 5000));
    QEventLoop loop;
    connect(&pending, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    if (!pending.isFinished())
        loop.exec();
    const QDBusPendingReply<QDBusVariant> reply = pending;
    if (!reply.isFinished() || reply.isError())
        return {};
    return reply.value().variant();
}

} // namespace mirvo::test
