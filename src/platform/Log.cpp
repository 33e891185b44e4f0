#include "platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo::log {
namespace {

// Opens a file to append to, only when it is a regular file: a pipe, socket or device in its place is
// never written to (and never waited on), a link never followed.
int openRegular(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One writer of a log file that other writers, in this process or others, append to as well. Every
// write happens under an exclusive lock on "<path>.lock" beside it, so the size checked is the size
// written to and exactly one writer rotates; a writer whose open file was rotated away by another
// opens the new one first.
class SharedLogWriter {
public:
    SharedLogWriter() = default;
    SharedLogWriter(const SharedLogWriter&) = delete;
    SharedLogWriter& operator=(const SharedLogWriter&) = delete;
    ~SharedLogWriter() { close(); }

    // The longest a line waits for another writer's lock.
    static constexpr std::chrono::microseconds lockWait{3000};
    // At the writer's end, what is kept gets longer.
    static constexpr std::chrono::microseconds closingWait{1000000};

    bool open(const QString& path, qint64 maximumBytes)
    {
        close();
        m_path = QFile::encodeName(path);
        m_older = QFile::encodeName(olderLogFile(path));
        m_maximumBytes = maximumBytes;
        m_lock = openRegular(m_path + ".lock", O_RDWR);
        m_fd = openRegular(m_path, O_WRONLY | O_APPEND);
        if (m_fd < 0) {
            close();
            return false;
        }
        return true;
    }

    bool isOpen() const { return m_fd >= 0; }

    void close()
    {
        (void)flush(closingWait);
        m_kept.clear();
        for (int* fd : {&m_fd, &m_lock}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    // Never waits long for another writer: past lockWait the line is kept and goes with the next write
    // (or the writer's end).
    bool append(const QByteArray& line)
    {
        if (m_fd < 0)
            return false;
        keep(line);
        return flush(lockWait);
    }

    // Writes what is kept, waiting at most `wait` for the lock; true when nothing is left kept (a write
    // that failed drops its lines, as it always has).
    bool flush(std::chrono::microseconds wait)
    {
        if (m_fd < 0 || m_kept.isEmpty())
            return m_kept.isEmpty();
        // Without a lock file (a folder it cannot be made in) the writer still writes, unshared.
        if (m_lock >= 0 && !lockWithin(wait))
            return true;
        const bool written = appendLocked(m_kept);
        m_kept.clear();
        if (m_lock >= 0)
            ::flock(m_lock, LOCK_UN);
        return written;
    }

private:
    bool appendLocked(const QByteArray& line)
    {
        struct stat opened {};
        struct stat named {};
        // Another writer rotated (or someone removed) the file this one has open: the new file takes the line.
        if (::fstat(m_fd, &opened) != 0 || opened.st_nlink == 0 || ::lstat(m_path.constData(), &named) != 0
            || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
            if (!reopen() || ::fstat(m_fd, &opened) != 0)
                return false;
        }
        if (opened.st_size > 0 && opened.st_size + line.size() > m_maximumBytes) {
            if (std::rename(m_path.constData(), m_older.constData()) == 0) {
                if (!reopen())
                    return false;
            } else if (::ftruncate(m_fd, 0) != 0) {
                // The older file's place is taken (a folder): the bound holds by starting afresh.
                return false;
            }
        }
        qsizetype done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    bool lockWithin(std::chrono::microseconds wait)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (::flock(m_lock, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return false;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            ::usleep(200);
        }
    }

    // The kept lines stay within the file's size: the oldest go first.
    void keep(const QByteArray& line)
    {
        m_kept += line;
        const qint64 room = std::max<qint64>(line.size(), std::min<qint64>(m_maximumBytes / 2, keptBytes));
        if (m_kept.size() <= room)
            return;
        const qsizetype cut = m_kept.indexOf('\n', m_kept.size() - room - 1);
        m_kept.remove(0, cut < 0 ? m_kept.size() - line.size() : cut + 1);
    }

    bool reopen()
    {
        ::close(m_fd);
        m_fd = openRegular(m_path, O_WRONLY | O_APPEND);
        return m_fd >= 0;
    }

    QByteArray m_path;
    QByteArray m_older;
    qint64 m_maximumBytes = maximumLogFileBytes;
    int m_fd = -1;
    int m_lock = -1;
    static constexpr qint64 keptBytes = 256 * 1024;
    QByteArray m_kept;
};

struct FileSink {
    std::mutex mutex;
    QString path;
    SharedLogWriter writer;
};

FileSink& sink()
{
    static FileSink s;
    return s;
}

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "info";
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* category = context.category ? context.category : "default";
    const QByteArray line = QStringLiteral("%1 %2: %3\n")
                                .arg(QLatin1String(levelName(type)), QLatin1String(category), message)
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);

    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        auto& s = sink();
        std::lock_guard lock(s.mutex);
        if (s.writer.isOpen())
            (void)s.writer.append(formatFileLine(type, category, message, QDateTime::currentDateTimeUtc()).toUtf8());
    }
}

} // namespace

QString formatFileLine(QtMsgType type, const char* category, const QString& message, const QDateTime& when)
{
    QString oneLine = message;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return QStringLiteral("%1 %2 %3: %4\n")
        .arg(when.toUTC().toString(Qt::ISODateWithMs), QLatin1String(levelName(type)),
             QLatin1String(category ? category : "default"), oneLine);
}

void installMessageHandler()
{
    qInstallMessageHandler(handler);
}

QString olderLogFile(const QString& path)
{
    return path + QStringLiteral(".1");
}

bool setLogFile(const QString& path, qint64 maximumBytes)
{
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    s.writer.close();
    s.path.clear();
    if (path.isEmpty())
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!s.writer.open(path, maximumBytes))
        return false;
    s.path = path;
    return true;
}

QString logFile()
{
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    return s.writer.isOpen() ? s.path : QString();
}

bool appendLine(const QString& path, const QByteArray& line, qint64 maximumBytes)
{
    {
        // The application's own log goes through its writer, which never waits long for the lock.
        auto& s = sink();
        std::lock_guard lock(s.mutex);
        if (s.writer.isOpen() && s.path == path)
            return s.writer.append(line);
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    SharedLogWriter writer;
    return writer.open(path, maximumBytes) && writer.append(line);
}

} // namespace mirvo::log
