#include "KeyringDaemon.h"

#include "DBusSession.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>

namespace mirvo::test {

KeyringDaemon::KeyringDaemon(const DBusSession& bus)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProgram(QStringLiteral("gnome-keyring-daemon"));
    m_daemon.setArguments({QStringLiteral("--foreground"), QStringLiteral("--replace"), QStringLiteral("--unlock"),
                           QStringLiteral("--components=secrets")});
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start: %1").arg(m_daemon.errorString());
        return;
    }
    // --unlock reads the password of the default collection from stdin.
    m_daemon.write("test-password");
    m_daemon.waitForBytesWritten(5000);
    m_daemon.closeWriteChannel();

    QDBusConnection connection = bus.connection(QStringLiteral("-keyring"));
    QDeadlineTimer deadline(std::chrono::seconds(10));
    while (!connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))) {
        if (deadline.hasExpired() || m_daemon.state() == QProcess::NotRunning) {
            m_error = QStringLiteral("the Secret Service did not appear on the bus: %1")
                          .arg(QString::fromUtf8(m_daemon.readAllStandardError()));
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

KeyringDaemon::~KeyringDaemon()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
}

} // namespace mirvo::test
