#include "platform/HostNameSource.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSysInfo>
#include <QThread>

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

const QString service = u"org.freedesktop.hostname1"_s;
const QString path = u"/org/freedesktop/hostname1"_s;
const QString propertiesInterface = u"org.freedesktop.DBus.Properties"_s;
const QString prettyProperty = u"PrettyHostname"_s;

std::optional<QString> nameFrom(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

} // namespace

const HostNameSource& HostNameSource::system()
{
    return LinuxHostNameSource::shared();
}

LinuxHostNameSource& LinuxHostNameSource::shared()
{
    // Never destroyed: readers on other threads may outlive the application object.
    static LinuxHostNameSource* const instance = [] {
        auto* source = new LinuxHostNameSource;
        if (QCoreApplication* app = QCoreApplication::instance(); app && source->thread() != app->thread())
            source->moveToThread(app->thread());
        QMetaObject::invokeMethod(source, &LinuxHostNameSource::refresh, Qt::QueuedConnection);
        return source;
    }();
    return *instance;
}

LinuxHostNameSource::LinuxHostNameSource(QDBusConnection bus, int timeoutMs, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_timeoutMs(timeoutMs)
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(service, path, propertiesInterface, u"PropertiesChanged"_s, this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // hostnamed leaves the bus when idle and comes back when asked: a new owner may hold a new name.
    auto* watcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &LinuxHostNameSource::refresh);
}

std::optional<QString> LinuxHostNameSource::prettyHostname() const
{
    std::lock_guard lock(m_mutex);
    return m_pretty;
}

QString LinuxHostNameSource::hostName() const
{
    return QSysInfo::machineHostName();
}

void LinuxHostNameSource::refresh()
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, propertiesInterface, u"Get"_s);
    call << service << prettyProperty;
    m_bus.callWithCallback(call, this, SLOT(onAnswer(QDBusMessage)), SLOT(onError(QDBusError)), m_timeoutMs);
}

void LinuxHostNameSource::onAnswer(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return store(std::nullopt);
    store(nameFrom(reply.arguments().constFirst().value<QDBusVariant>().variant()));
}

void LinuxHostNameSource::onError(const QDBusError&)
{
    // No answer (no hostnamed, none in time): what is known stays.
}

void LinuxHostNameSource::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                              const QStringList& invalidated)
{
    if (interface != service)
        return;
    if (const auto it = changed.constFind(prettyProperty); it != changed.cend())
        store(nameFrom(*it));
    else if (invalidated.contains(prettyProperty))
        refresh();
}

void LinuxHostNameSource::store(std::optional<QString> name)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_pretty == name)
            return;
        m_pretty = std::move(name);
    }
    Q_EMIT prettyHostnameChanged();
}

} // namespace mirvo
