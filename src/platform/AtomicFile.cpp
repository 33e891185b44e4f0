#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {
namespace {

QString errnoText(const char* step, int error = errno)
{
    return QStringLiteral("%1 failed: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(error)));
}

// Closes a descriptor when it leaves scope.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The file a path finally names: a symbolic link is written through, so the link stays a link.
std::expected<QString, QString> resolveLinks(const QString& path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        const QString target = info.symLinkTarget();
        if (target.isEmpty())
            return current;
        current = target;
    }
    return std::unexpected(errnoText("resolve", ELOOP));
}

QByteArray tempPrefix(const QByteArray& name)
{
    return "." + name + ".tmp-";
}

QByteArray randomTempName(const QByteArray& name)
{
    return tempPrefix(name) + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

// Removes temp files of this target that an earlier writer left when it was killed. A live writer
// holds a lock on its temp file, so only abandoned ones, ours and regular, are removed.
void sweepAbandonedTemps(int dirFd, const QByteArray& name)
{
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    const QByteArray prefix = tempPrefix(name);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) != 0)
            continue;
        Fd temp{::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat st {};
        if (temp.fd < 0 || ::fstat(temp.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::flock(temp.fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// Gives an unnamed file (O_TMPFILE) a temp name beside its target.
std::expected<QByteArray, QString> linkTemp(int fd, int dirFd, const QByteArray& name)
{
    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray temp = randomTempName(name);
        // AT_EMPTY_PATH needs a capability; the /proc form works for everyone where /proc is mounted.
        if (::linkat(fd, "", dirFd, temp.constData(), AT_EMPTY_PATH) == 0
            || ::linkat(AT_FDCWD, procPath.constData(), dirFd, temp.constData(), AT_SYMLINK_FOLLOW) == 0)
            return temp;
        if (errno != EEXIST)
            return std::unexpected(errnoText("link"));
    }
    return std::unexpected(errnoText("link"));
}

bool writeAll(int fd, const char* data, qsizetype left)
{
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// Creates the temp file beside `path`, lets `fill` write it (returning the failed step, or null), then
// makes it the file at `path`.
std::expected<void, QString> replaceAtomically(const QString& path, int mode,
                                               const std::function<const char*(int fd)>& fill)
{
    const auto resolved = resolveLinks(path);
    if (!resolved)
        return std::unexpected(resolved.error());
    const QFileInfo info(*resolved);
    const QByteArray dirPath = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());

    Fd dir{::open(dirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0)
        return std::unexpected(errnoText("create"));
    sweepAbandonedTemps(dir.fd, name);

    // An unnamed file gets a name only once its contents are durable, so a writer killed before that
    // leaves nothing behind. Where the file system has no O_TMPFILE, or /proc is not there to name the
    // file through, a named temp file is used.
    static const bool canNameUnnamedFiles = ::access("/proc/self/fd", F_OK) == 0;
    Fd file{canNameUnnamedFiles ? ::openat(dir.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1};
    QByteArray temp;
    for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
        temp = randomTempName(name);
        file.fd = ::openat(dir.fd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (file.fd < 0 && errno != EEXIST)
            return std::unexpected(errnoText("create"));
    }
    if (file.fd < 0)
        return std::unexpected(errnoText("create"));
    // The lock tells the sweep of another writer that this temp file is alive.
    ::flock(file.fd, LOCK_EX);

    auto fail = [&](QString error) {
        if (!temp.isEmpty())
            ::unlinkat(dir.fd, temp.constData(), 0);
        return std::unexpected(std::move(error));
    };

    if (const char* step = fill(file.fd))
        return fail(errnoText(step));
    if (::fchmod(file.fd, mode_t(mode)) != 0)
        return fail(errnoText("chmod"));
    if (::fsync(file.fd) != 0)
        return fail(errnoText("fsync"));
    if (temp.isEmpty()) {
        auto linked = linkTemp(file.fd, dir.fd, name);
        if (!linked)
            return fail(linked.error());
        temp = *linked;
    }
    if (::renameat(dir.fd, temp.constData(), dir.fd, name.constData()) != 0)
        return fail(errnoText("rename"));
    // Make the rename itself durable.
    ::fsync(dir.fd);
    return {};
}

} // namespace

std::expected<void, QString> writeFileAtomically(const QString& path, const QByteArray& contents, int mode)
{
    return replaceAtomically(path, mode, [&contents](int fd) -> const char* {
        return writeAll(fd, contents.constData(), contents.size()) ? nullptr : "write";
    });
}

std::expected<void, QString> copyFileAtomically(const QString& source, const QString& target, int mode)
{
    if (QFileInfo(target).isDir())
        return std::unexpected(QStringLiteral("%1 is a folder").arg(target));
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return std::unexpected(errnoText("open"));
    auto result = replaceAtomically(target, mode, [in](int fd) -> const char* {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n == 0)
                return nullptr;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return "read";
            }
            if (!writeAll(fd, buffer, n))
                return "write";
        }
    });
    ::close(in);
    return result;
}

} // namespace mirvo
