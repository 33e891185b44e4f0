#pragma once

#include <QProcess>
#include <QString>

namespace mirvo::test {

class DBusSession;

// A gnome-keyring-daemon serving the Secret Service on a private bus, its default collection unlocked.
// Stopped on destruction.
class KeyringDaemon {
public:
    explicit KeyringDaemon(const DBusSession& bus);
    ~KeyringDaemon();
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

    // True once "org.freedesktop.secrets" answers on the bus.
    bool isRunning() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // Locks or unlocks the default collection without a prompt; false when the daemon refused.
    static bool setLocked(const DBusSession& bus, bool locked);

private:
    QProcess m_daemon;
    QString m_error;
};

} // namespace mirvo::test
