#pragma once

#include <QDBusConnection>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirvo {

// Whether the owner asked the machine to save power. Callable from any thread.
class LowPowerModeSource {
public:
    virtual ~LowPowerModeSource() = default;
    // None when this source cannot tell.
    virtual std::optional<bool> isLowPowerModeEnabled() = 0;
};

// The power-profiles daemon's ActiveProfile on the system bus: "power-saver" is low power. Watches the
// current name (org.freedesktop.UPower.PowerProfiles) first, then the older net.hadess.PowerProfiles.
// Never waits on the bus: the answer is the last profile the daemon named, kept current by its
// PropertiesChanged signal and asked again (without waiting) when older than refreshSeconds; none until
// the daemon has answered. The watch lives on the application's thread and answers there.
class PowerProfilesLowPowerSource final : public LowPowerModeSource {
public:
    static constexpr int refreshSeconds = 60;

    explicit PowerProfilesLowPowerSource(QDBusConnection bus = QDBusConnection::systemBus(), int timeoutMs = 500);
    ~PowerProfilesLowPowerSource() override;
    std::optional<bool> isLowPowerModeEnabled() override;

private:
    struct Watch;
    std::shared_ptr<Watch> m_watch;
};

// The firmware's platform profile, /sys/firmware/acpi/platform_profile under a root folder: "low-power"
// is low power.
class PlatformProfileLowPowerSource final : public LowPowerModeSource {
public:
    explicit PlatformProfileLowPowerSource(const QString& root = QStringLiteral("/"));
    std::optional<bool> isLowPowerModeEnabled() override;

private:
    std::string m_root;
};

// The first source that can tell.
class FallbackLowPowerModeSource final : public LowPowerModeSource {
public:
    explicit FallbackLowPowerModeSource(std::vector<std::shared_ptr<LowPowerModeSource>> sources);
    std::optional<bool> isLowPowerModeEnabled() override;

private:
    std::vector<std::shared_ptr<LowPowerModeSource>> m_sources;
};

class FakeLowPowerModeSource final : public LowPowerModeSource {
public:
    std::atomic<int> state{-1}; // -1 cannot tell, 0 off, 1 on
    std::optional<bool> isLowPowerModeEnabled() override
    {
        const int value = state.load();
        return value < 0 ? std::nullopt : std::optional<bool>(value != 0);
    }
};

// This machine: the power-profiles daemon, else the platform profile.
std::shared_ptr<LowPowerModeSource> systemLowPowerModeSource();

} // namespace mirvo
