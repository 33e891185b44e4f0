#include "shell/SingleInstance.h"

#include "config/AppSupportDirectories.h"
#include "platform/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

MIRVO_LOG_CATEGORY(lcSingleInstance, "SingleInstance")

namespace mirvo::shell {

namespace {

constexpr QByteArrayView showMessage{"show\n"};
constexpr QByteArrayView showAnswer{"ok\n"};

// The path as the file system resolves it, also for folders not made yet: the deepest existing
// folder on the way is resolved (links followed) and the rest appended. Two launches that reach one
// profile through different paths (a linked home) so name the same folders.
QString resolvedPath(const QString& path)
{
    QString existing = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    QStringList rest;
    while (true) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + u'/' + rest.join(u'/'));
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash <= 0)
            return QDir::cleanPath(path);
        rest.prepend(existing.sliced(slash + 1));
        existing.truncate(slash);
    }
}

QString profileFolder(QStandardPaths::StandardLocation location)
{
    return resolvedPath(QStandardPaths::writableLocation(location));
}

} // namespace

SingleInstance::SingleInstance(QString directory, QObject* parent)
    : QObject(parent), m_directory(std::move(directory)), m_key(profileKey())
{
    if (m_directory.isEmpty())
        m_directory = AppSupportDirectories::stateDirectory();
    m_directory = resolvedPath(m_directory);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::profileKey()
{
    // The folders a profile's files live in: the home (config.yaml) and the XDG folders.
    const QString profile = resolvedPath(QDir::homePath()) + u'\n' + profileFolder(QStandardPaths::GenericConfigLocation) + u'\n'
                            + profileFolder(QStandardPaths::GenericDataLocation) + u'\n'
                            + profileFolder(QStandardPaths::GenericStateLocation);
    const QByteArray digest = QCryptographicHash::hash(profile.toUtf8(), QCryptographicHash::Sha256);
    return u"mirvo-"_s + QString::fromLatin1(digest.left(8).toHex());
}

QString SingleInstance::lockPath() const
{
    return m_directory + u'/' + m_key + u".lock"_s;
}

QString SingleInstance::socketPath() const
{
    const QString beside = m_directory + u'/' + m_key + u".socket"_s;
    if (QFile::encodeName(beside).size() < qsizetype(sizeof(sockaddr_un::sun_path)))
        return beside;
    // A local socket's path has a short limit; a deep profile folder listens in the runtime folder.
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!QDir::isAbsolutePath(runtime))
        runtime = QDir::tempPath();
    return runtime + u'/' + m_key + u".socket"_s;
}

SingleInstance::Role SingleInstance::acquire()
{
    if (!QDir().mkpath(m_directory)) {
        m_error = u"cannot create %1"_s.arg(m_directory);
        return Role::failed;
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    // The lock lives as long as the process; a stale one (its process gone) is taken over.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError)
            return Role::secondary;
        m_error = u"cannot create the lock file %1"_s.arg(lockPath());
        return Role::failed;
    }
    // Holding the lock, any socket left at the path belongs to a crashed run.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        m_error = u"cannot listen on %1: %2"_s.arg(socketPath(), m_server->errorString());
        return Role::failed;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return Role::primary;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Anything but one short request line is not ours: drop the connection.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(64);
            if (line != showMessage) {
                socket->abort();
                return;
            }
            socket->write(showAnswer.data(), showAnswer.size());
            socket->flush();
            socket->disconnectFromServer();
            qCInfo(lcSingleInstance, "another launch asked to show this instance");
            Q_EMIT showRequested();
        });
    }
}

bool SingleInstance::askPrimaryToShow(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) {
        m_error = u"the running instance does not answer: %1"_s.arg(socket.errorString());
        return false;
    }
    socket.write(showMessage.data(), showMessage.size());
    if (!socket.waitForBytesWritten(timeoutMs)) {
        m_error = u"the running instance does not answer: %1"_s.arg(socket.errorString());
        return false;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            m_error = u"the running instance does not answer: %1"_s.arg(socket.errorString());
            return false;
        }
    }
    return socket.readLine(64) == showAnswer;
}

bool SingleInstance::waitForExit(qint64 pid, std::chrono::milliseconds timeout)
{
    if (pid <= 1)
        return true;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    // A process descriptor wakes us when it ends; without one (older kernels), ask every 100 ms.
    const int descriptor = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (descriptor < 0 && errno == ESRCH)
        return true;
    if (descriptor >= 0) {
        bool ended = false;
        while (!ended) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                break;
            pollfd entry{descriptor, POLLIN, 0};
            const int ready = ::poll(&entry, 1, int(std::min<qint64>(left.count(), 60'000)));
            if (ready < 0 && errno != EINTR)
                break;
            ended = ready > 0;
        }
        ::close(descriptor);
        return ended;
    }
    while (::kill(pid_t(pid), 0) == 0 || errno == EPERM) {
        if (Clock::now() >= deadline)
            return false;
        QThread::msleep(100);
    }
    return true;
}

} // namespace mirvo::shell
