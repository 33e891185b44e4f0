/*
 * Runs gnome-keyring-daemon as a child process on a given bus, feeds it a password on stdin and
 * waits until its Secret Service name shows up. Failures on the way are kept as error text, and an
 * empty text is what counts as running. Locking and unlocking are separate D-Bus calls that need
 * only a connection to that bus, not the object that started the daemon. A wrapper class owns bus
 * and daemon together: the bus comes up first and goes down last.
 */
#include "KeyringDaemon.h"

#include "DBusSession.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QThread>

namespace mirvo::test {

namespace {

// The Secret Service's (oayays) secret, marshalled inside the message.
struct PlainSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// One structure with the fields in exactly this order yields the signature (oayays). The reading
// operator below has to follow the same order, and registering the type with Qt D-Bus needs both
// operators.
QDBusArgument& operator<<(QDBusArgument& arg, const PlainSecret& s)
{
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PlainSecret& s)
{
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}

} // namespace

KeyringDaemon::KeyringDaemon(const DBusSession& bus)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the child's environment is changed here. The rest is copied from this process as it is
    // now, so a HOME set beforehand reaches the daemon too.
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
    // The password is sent without a newline, so closing the channel is what tells the daemon that
    // the input is complete.
    m_daemon.closeWriteChannel();

    QDBusConnection connection = bus.connection(QStringLiteral("-keyring"));
    QDeadlineTimer deadline(std::chrono::seconds(10));
    // A started process does not own its bus name yet, so this polls for up to ten seconds and
    // gives up early when the daemon exits. Events are processed in between, so QProcess can
    // notice that exit; other handlers of this thread may run here as well.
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
    // Asks politely first and kills after three seconds. The last wait collects a killed process
    // and returns at once when it has already finished.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
}

} // namespace mirvo::test

// The macro has to stand at global scope and ahead of the first QVariant::fromValue on this type,
// hence the break in the namespace.
Q_DECLARE_METATYPE(mirvo::test::PlainSecret)

namespace mirvo::test {

bool KeyringDaemon::setLocked(const DBusSession& bus, bool locked)
{
    return setLocked(bus.connection(QStringLiteral("-keyring-lock")), locked);
}

// Finds the collection behind the "default" alias, then locks it or unlocks it. Each call blocks
// until a reply or a time-out, and an error reply at any step ends in false.
bool KeyringDaemon::setLocked(QDBusConnection connection, bool locked)
{
    qDBusRegisterMetaType<PlainSecret>();
    // Plain method calls: no introspection, so nothing is cached for the life of the process.
    auto call = [&](const QString& interface, const QString& method, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                        QStringLiteral("/org/freedesktop/secrets"), interface, method);
        m.setArguments(args);
        return connection.call(m);
    };
    const QString service = QStringLiteral("org.freedesktop.Secret.Service");
    QDBusMessage alias = call(service, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    if (alias.type() != QDBusMessage::ReplyMessage)
        return false;
    const auto collection = qdbus_cast<QDBusObjectPath>(alias.arguments().at(0));
    // A missing alias is not a D-Bus error: the service answers with the path "/", which needs
    // this check of its own.
    if (collection.path() == u"/")
        return false;
    if (locked) {
        // Lock takes an array of object paths, so the single collection is wrapped in a list.
        const QList<QDBusObjectPath> paths{collection};
        return call(service, QStringLiteral("Lock"), {QVariant::fromValue(paths)}).type() == QDBusMessage::ReplyMessage;
    }
    // Unlocking the login keyring without a prompt goes through gnome-keyring's private interface.
    QDBusMessage open = call(service, QStringLiteral("OpenSession"),
                             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (open.type() != QDBusMessage::ReplyMessage)
        return false;
    // OpenSession returns two values, the algorithm's output and then the session path, hence
    // index 1.
    const auto sessionPath = qdbus_cast<QDBusObjectPath>(open.arguments().at(1));
    // The value must match the password written to the daemon's stdin in the constructor; change
    // both together.
    const PlainSecret secret{sessionPath, QByteArray(), QByteArray("test-password"), QStringLiteral("text/plain")};
    QDBusMessage reply = call(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                              QStringLiteral("UnlockWithMasterPassword"),
                              {QVariant::fromValue(collection), QVariant::fromValue(secret)});
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace mirvo::test

namespace mirvo::test {

// When the bus fails, no daemon is created and m_daemon stays null, but m_bus is still set, so
// bus() can be called.
PrivateKeyring::PrivateKeyring() : m_bus(std::make_unique<DBusSession>())
{
    if (!m_bus->isRunning()) {
        m_error = m_bus->error();
        return;
    }
    m_bus->exportAsSessionBus();
    m_daemon = std::make_unique<KeyringDaemon>(*m_bus);
    if (!m_daemon->isRunning())
        m_error = m_daemon->error();
}

PrivateKeyring::~PrivateKeyring()
{
    // The daemon is stopped while its bus still exists; the explicit resets keep that order
    // whatever the order of the members.
    m_daemon.reset();
    m_bus.reset();
}

} // namespace mirvo::test
