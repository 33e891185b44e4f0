#pragma once

#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>

#include <memory>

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
    // The same over a connection of the caller's to the keyring's bus (a child given that bus as its session
    // bus).
    static bool setLocked(QDBusConnection connection, bool locked);

private:
    QProcess m_daemon;
    QString m_error;
};

// A private session bus, exported as this process's session bus, with gnome-keyring serving on it.
class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();

    bool isRunning() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    const DBusSession& bus() const { return *m_bus; }
    bool setLocked(bool locked) { return KeyringDaemon::setLocked(*m_bus, locked); }

private:
    std::unique_ptr<DBusSession> m_bus;
    std::unique_ptr<KeyringDaemon> m_daemon;
    QString m_error;
};

// A private home with a private keyring, for a whole test case (the keyring stops before the home goes).
struct KeyringHome {
    TestEnvironment env;
    PrivateKeyring keyring;
};

} // namespace mirvo::test
