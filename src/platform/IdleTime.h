#pragma once

#include <QByteArray>
#include <QDBusConnection>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mirvo {

// Seconds since the user last touched keyboard or pointer; none when the desktop does not say.
class IdleTimeSource {
public:
    virtual ~IdleTimeSource() = default;
    virtual std::optional<double> idleSeconds() = 0;
};

// GNOME's idle monitor: org.gnome.Mutter.IdleMonitor.GetIdletime (milliseconds) on the session bus.
class GnomeIdleMonitorSource final : public IdleTimeSource {
public:
    explicit GnomeIdleMonitorSource(QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = 500);
    std::optional<double> idleSeconds() override;

private:
    QDBusConnection m_bus;
    int m_timeoutMs;
};

// org.freedesktop.ScreenSaver.GetSessionIdleTime on the session bus. The desktops that answer it
// (KDE's among them) count in milliseconds.
class ScreenSaverIdleSource final : public IdleTimeSource {
public:
    explicit ScreenSaverIdleSource(QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = 500);
    std::optional<double> idleSeconds() override;

private:
    QDBusConnection m_bus;
    int m_timeoutMs;
};

// The X11 screensaver extension on a display (empty: $DISPLAY). Keeps one connection for its readings;
// a server that went away costs one failed reading, and the next reading connects afresh.
class X11IdleTimeSource final : public IdleTimeSource {
public:
    explicit X11IdleTimeSource(QByteArray displayName = {});
    ~X11IdleTimeSource() override;
    X11IdleTimeSource(const X11IdleTimeSource&) = delete;
    X11IdleTimeSource& operator=(const X11IdleTimeSource&) = delete;
    std::optional<double> idleSeconds() override;

    struct Connection;

private:
    QByteArray m_displayName;
    std::mutex m_mutex;
    std::unique_ptr<Connection> m_connection;
};

// The first source that answers.
class FallbackIdleTimeSource final : public IdleTimeSource {
public:
    explicit FallbackIdleTimeSource(std::vector<std::shared_ptr<IdleTimeSource>> sources);
    std::optional<double> idleSeconds() override;

private:
    std::vector<std::shared_ptr<IdleTimeSource>> m_sources;
};

class FakeIdleTimeSource final : public IdleTimeSource {
public:
    explicit FakeIdleTimeSource(std::optional<double> seconds = 0.0) : m_seconds(seconds) {}
    void set(std::optional<double> seconds)
    {
        std::lock_guard lock(m_mutex);
        m_seconds = seconds;
    }
    std::optional<double> idleSeconds() override
    {
        std::lock_guard lock(m_mutex);
        return m_seconds;
    }

private:
    std::mutex m_mutex;
    std::optional<double> m_seconds;
};

// This desktop: GNOME's idle monitor, else org.freedesktop.ScreenSaver on the given session bus, else X11.
std::shared_ptr<IdleTimeSource> systemIdleTimeSource(QDBusConnection sessionBus = QDBusConnection::sessionBus());

} // namespace mirvo
