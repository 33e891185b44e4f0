#include "platform/DiskUsage.h"

#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

#include <filesystem>
#include <limits>

namespace mirvo {

namespace {

quint64 multiplySaturating(quint64 a, quint64 b)
{
    quint64 out = 0;
    return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<quint64>::max() : out;
}

QString nearestExisting(QString path)
{
    for (;;) {
        if (path.isEmpty() || QFileInfo::exists(path))
            return path.isEmpty() ? QStringLiteral("/") : path;
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return QStringLiteral("/");
        path = parent;
    }
}

} // namespace

std::optional<VolumeSpace> volumeSpace(const QString& path)
{
    struct statvfs vfs {};
    if (::statvfs(QFile::encodeName(nearestExisting(path)).constData(), &vfs) != 0)
        return std::nullopt;
    const quint64 unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (unit == 0)
        return std::nullopt;
    return VolumeSpace{multiplySaturating(vfs.f_blocks, unit), multiplySaturating(vfs.f_bavail, unit)};
}

std::optional<quint64> folderSizeBytes(const QString& folder, std::chrono::steady_clock::time_point deadline)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path root(QFile::encodeName(folder).toStdString());
    if (!fs::is_directory(root, error) || error)
        return std::nullopt;
    quint64 total = 0;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        const auto status = it->symlink_status(error);
        if (error)
            break;
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.front() == '.') {
            if (fs::is_directory(status))
                it.disable_recursion_pending();
            continue;
        }
        if (fs::is_regular_file(status)) {
            const auto size = it->file_size(error);
            if (error)
                break;
            total += size;
        }
    }
    if (error)
        return std::nullopt;
    return total;
}

} // namespace mirvo
