#include "platform/LowPowerMode.h"

#include "platform/SysFs.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDateTime>
#include <QPointer>

#include <limits>

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

struct ProfileName {
    QString service;
    QString path;
};

const ProfileName profileNames[] = {
    {u"org.freedesktop.UPower.PowerProfiles"_s, u"/org/freedesktop/UPower/PowerProfiles"_s},
    {u"net.hadess.PowerProfiles"_s, u"/net/hadess/PowerProfiles"_s},
};

} // namespace

// Asks and listens on the application's thread; the source reads what it last heard.
class PowerProfilesWatch final : public QObject {
    Q_OBJECT

public:
    PowerProfilesWatch(QDBusConnection bus, int timeoutMs) : m_bus(std::move(bus)), m_timeoutMs(timeoutMs) {}

    // -1 not known, 0 another profile, 1 power-saver; per name, the current one first.
    std::atomic<int> known[2] = {-1, -1};
    std::atomic<bool> asking = false;
    std::atomic<qint64> askedAtMs = std::numeric_limits<qint64>::min() / 2;

    void listen()
    {
        for (const ProfileName& name : profileNames)
            m_bus.connect(name.service, name.path, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s,
                          this, SLOT(propertiesChanged(QString,QVariantMap,QStringList)));
        // A daemon that starts, stops or restarts is asked afresh.
        auto* owners = new QDBusServiceWatcher(this);
        owners->setConnection(m_bus);
        for (const ProfileName& name : profileNames)
            owners->addWatchedService(name.service);
        connect(owners, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
            asking = true;
            ask();
        });
    }

    void ask()
    {
        for (int i = 0; i < 2; ++i) {
            QDBusMessage call = QDBusMessage::createMethodCall(profileNames[i].service, profileNames[i].path,
                                                               u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
            call << profileNames[i].service << u"ActiveProfile"_s;
            auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_timeoutMs), this);
            ++m_pending;
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, i](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusMessage reply = done->reply();
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                    take(i, reply.arguments().constFirst().value<QDBusVariant>().variant());
                else
                    known[i] = -1;
                if (--m_pending == 0)
                    asking = false;
            });
        }
    }

private Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        for (int i = 0; i < 2; ++i)
            if (interface == profileNames[i].service && changed.contains(u"ActiveProfile"_s))
                take(i, changed.value(u"ActiveProfile"_s));
    }

private:
    void take(int index, const QVariant& value)
    {
        known[index] = value.typeId() == QMetaType::QString ? int(value.toString() == "power-saver"_L1) : -1;
    }

    QDBusConnection m_bus;
    const int m_timeoutMs;
    int m_pending = 0;
};

struct PowerProfilesLowPowerSource::Watch {
    QPointer<PowerProfilesWatch> object;
};

PowerProfilesLowPowerSource::PowerProfilesLowPowerSource(QDBusConnection bus, int timeoutMs)
    : m_watch(std::make_shared<Watch>())
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!bus.isConnected() || !app)
        return;
    auto* object = new PowerProfilesWatch(std::move(bus), timeoutMs);
    object->moveToThread(app->thread());
    m_watch->object = object;
    QMetaObject::invokeMethod(object, [object] { object->listen(); }, Qt::QueuedConnection);
}

PowerProfilesLowPowerSource::~PowerProfilesLowPowerSource()
{
    if (m_watch->object)
        m_watch->object->deleteLater();
}

std::optional<bool> PowerProfilesLowPowerSource::isLowPowerModeEnabled()
{
    PowerProfilesWatch* object = m_watch->object.data();
    if (!object)
        return std::nullopt;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    if (nowMs - object->askedAtMs.load() >= qint64(refreshSeconds) * 1000 && !object->asking.exchange(true)) {
        object->askedAtMs = nowMs;
        QMetaObject::invokeMethod(object, [object] { object->ask(); }, Qt::QueuedConnection);
    }
    for (const auto& known : object->known) {
        if (const int value = known.load(); value >= 0)
            return value != 0;
    }
    return std::nullopt;
}

PlatformProfileLowPowerSource::PlatformProfileLowPowerSource(const QString& root) : m_root(sysfs::rootPrefix(root))
{
}

std::optional<bool> PlatformProfileLowPowerSource::isLowPowerModeEnabled()
{
    const auto profile = sysfs::readLine(m_root + "/sys/firmware/acpi/platform_profile");
    if (!profile || profile->empty())
        return std::nullopt;
    return *profile == "low-power";
}

FallbackLowPowerModeSource::FallbackLowPowerModeSource(std::vector<std::shared_ptr<LowPowerModeSource>> sources)
    : m_sources(std::move(sources))
{
}

std::optional<bool> FallbackLowPowerModeSource::isLowPowerModeEnabled()
{
    for (const auto& source : m_sources)
        if (const auto value = source->isLowPowerModeEnabled())
            return value;
    return std::nullopt;
}

std::shared_ptr<LowPowerModeSource> systemLowPowerModeSource()
{
    static const std::shared_ptr<LowPowerModeSource> source = std::make_shared<FallbackLowPowerModeSource>(
        std::vector<std::shared_ptr<LowPowerModeSource>>{std::make_shared<PowerProfilesLowPowerSource>(),
                                                         std::make_shared<PlatformProfileLowPowerSource>()});
    return source;
}

} // namespace mirvo

#include "LowPowerMode.moc"
