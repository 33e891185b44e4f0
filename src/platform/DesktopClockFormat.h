#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariant>

#include <optional>

class QDBusVariant;

namespace mirvo {

// The desktop's choice between the 12- and the 24-hour clock, where the desktop publishes one: the XDG
// desktop portal's setting "clock-format" ("12h" or "24h") in the namespace "org.gnome.desktop.interface".
// Read asynchronously and followed through the portal's SettingChanged. Until an answer arrives, and
// where there is no portal or no such setting, there is none and the locale's own clock decides.
// Main thread.
class DesktopClockFormat final : public QObject {
    Q_OBJECT

public:
    enum class HourCycle { twelveHour, twentyFourHour };

    // The application's; reads nothing until watch() is called (the composition does).
    static DesktopClockFormat& shared();

    explicit DesktopClockFormat(QObject* parent = nullptr);
    ~DesktopClockFormat() override;

    // Asks the portal on `bus` and follows its changes from then on; a later call follows another bus.
    void watch(QDBusConnection bus = QDBusConnection::sessionBus());
    std::optional<HourCycle> hourCycle() const { return m_hourCycle; }
    // Replaces the current value (a setting read elsewhere); hourCycleChanged when it differs.
    void setHourCycle(std::optional<HourCycle> cycle);

    // "12h" and "24h"; anything else is none.
    static std::optional<HourCycle> fromSetting(const QVariant& value);

Q_SIGNALS:
    void hourCycleChanged();

private Q_SLOTS:
    void settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void read(bool current);
    void disconnectBus();

    std::optional<QDBusConnection> m_bus;
    std::optional<HourCycle> m_hourCycle;
    // A reply to an older watch(), or one that a change overtook, is dropped.
    quint64 m_generation = 0;
    bool m_changeSeen = false;
};

} // namespace mirvo
