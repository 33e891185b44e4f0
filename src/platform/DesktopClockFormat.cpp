#include "platform/DesktopClockFormat.h"

#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

using namespace Qt::StringLiterals;

MIRVO_LOG_CATEGORY(lcDesktopClockFormat, "DesktopClockFormat")

namespace mirvo {

namespace {

constexpr QLatin1StringView portalService{"org.freedesktop.portal.Desktop"};
constexpr QLatin1StringView portalPath{"/org/freedesktop/portal/desktop"};
constexpr QLatin1StringView settingsInterface{"org.freedesktop.portal.Settings"};
constexpr QLatin1StringView clockNamespace{"org.gnome.desktop.interface"};
constexpr QLatin1StringView clockKey{"clock-format"};

// The older Read wraps the value in a second variant.
QVariant unwrapped(QVariant value)
{
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

DesktopClockFormat& DesktopClockFormat::shared()
{
    static DesktopClockFormat* instance = new DesktopClockFormat();
    return *instance;
}

DesktopClockFormat::DesktopClockFormat(QObject* parent) : QObject(parent) {}

DesktopClockFormat::~DesktopClockFormat()
{
    disconnectBus();
}

std::optional<DesktopClockFormat::HourCycle> DesktopClockFormat::fromSetting(const QVariant& value)
{
    const QVariant plain = unwrapped(value);
    if (plain.userType() != QMetaType::QString)
        return std::nullopt;
    const QString text = plain.toString();
    if (text == "24h"_L1)
        return HourCycle::twentyFourHour;
    if (text == "12h"_L1)
        return HourCycle::twelveHour;
    return std::nullopt;
}

void DesktopClockFormat::setHourCycle(std::optional<HourCycle> cycle)
{
    if (m_hourCycle == cycle)
        return;
    m_hourCycle = cycle;
    Q_EMIT hourCycleChanged();
}

void DesktopClockFormat::disconnectBus()
{
    if (m_bus)
        m_bus->disconnect(portalService, portalPath, settingsInterface, u"SettingChanged"_s, this,
                          SLOT(settingChanged(QString, QString, QDBusVariant)));
    m_bus.reset();
}

void DesktopClockFormat::watch(QDBusConnection bus)
{
    disconnectBus();
    ++m_generation;
    m_changeSeen = false;
    if (!bus.isConnected()) {
        setHourCycle(std::nullopt);
        return;
    }
    m_bus = bus;
    // Followed first, so that no change falls between the read and the subscription.
    if (!m_bus->connect(portalService, portalPath, settingsInterface, u"SettingChanged"_s, this,
                        SLOT(settingChanged(QString, QString, QDBusVariant))))
        qCDebug(lcDesktopClockFormat, "cannot follow the portal's settings");
    read(true);
}

void DesktopClockFormat::read(bool current)
{
    if (!m_bus)
        return;
    // ReadOne since version 2 of the interface; Read before it.
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       current ? u"ReadOne"_s : u"Read"_s);
    call << QString(clockNamespace) << QString(clockKey);
    auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, current, generation = m_generation] {
                watcher->deleteLater();
                if (generation != m_generation || m_changeSeen)
                    return;
                const QDBusMessage reply = watcher->reply();
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                    setHourCycle(fromSetting(reply.arguments().constFirst()));
                    return;
                }
                if (current && watcher->error().type() == QDBusError::UnknownMethod) {
                    read(false);
                    return;
                }
                // No portal, or a desktop that does not publish the setting.
                qCDebug(lcDesktopClockFormat, "no clock format from the desktop: %s",
                        qUtf8Printable(watcher->error().message()));
                setHourCycle(std::nullopt);
            });
}

void DesktopClockFormat::settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value)
{
    if (nameSpace != clockNamespace || key != clockKey)
        return;
    m_changeSeen = true;
    setHourCycle(fromSetting(value.variant()));
}

} // namespace mirvo
