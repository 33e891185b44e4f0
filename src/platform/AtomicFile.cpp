#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {
namespace {

QString errnoText(const char* step)
{
    return QStringLiteral("%1 failed: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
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
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    QByteArray tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = dir + "/." + QFile::encodeName(info.fileName()) + ".tmp-"
              + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            return std::unexpected(errnoText("create"));
    }
    if (fd < 0)
        return std::unexpected(errnoText("create"));

    auto fail = [&](const char* step) {
        auto error = errnoText(step);
        ::close(fd);
        ::unlink(tmp.constData());
        return std::unexpected(error);
    };

    if (const char* step = fill(fd))
        return fail(step);
    if (::fchmod(fd, mode_t(mode)) != 0)
        return fail("chmod");
    if (::fsync(fd) != 0)
        return fail("fsync");
    if (::close(fd) != 0) {
        auto error = errnoText("close");
        ::unlink(tmp.constData());
        return std::unexpected(error);
    }
    if (::rename(tmp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        auto error = errnoText("rename");
        ::unlink(tmp.constData());
        return std::unexpected(error);
    }
    // Make the rename itself durable.
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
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
