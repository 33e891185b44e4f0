#include "config/AppSupportDirectories.h"

#include "platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo::AppSupportDirectories {

MIRVO_LOG_CATEGORY(lcAppSupportDirectories, "AppSupportDirectories")

using namespace Qt::StringLiterals;

namespace {

std::mutex overrideMutex;
std::optional<QString> overrideDirectory;

// Anything at the path, a dangling link included.
bool exists(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Moves without ever replacing what is at the destination. Returns an error text on failure.
std::optional<QString> moveNoReplace(const QString& source, const QString& destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return std::nullopt;
    if (errno == EINVAL || errno == ENOSYS) {
        // The filesystem cannot refuse to replace; check first instead.
        if (exists(destination))
            return QString::fromLocal8Bit(std::strerror(EEXIST));
        if (::rename(from.constData(), to.constData()) == 0)
            return std::nullopt;
    }
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString join(const QString& base, QLatin1StringView name)
{
    return base + QLatin1Char('/') + name;
}

} // namespace

void setApplicationSupportDirectoryOverride(std::optional<QString> directory)
{
    std::lock_guard lock(overrideMutex);
    overrideDirectory = std::move(directory);
}

std::optional<QString> applicationSupportDirectoryOverride()
{
    std::lock_guard lock(overrideMutex);
    return overrideDirectory;
}

QString applicationSupportDirectory()
{
    if (auto dir = applicationSupportDirectoryOverride())
        return *dir;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        return data;
    return QDir::homePath() + "/.local/share"_L1;
}

QString root(bool createIfNeeded)
{
    const QString base = applicationSupportDirectory();
    const QString rootPath = join(base, rootName);
    // Callers on other threads wait for the one migration instead of finding a half-moved folder.
    // A lock rather than a once-flag: the data folder may change (the override), and each new one
    // is checked once it is asked for.
    static std::mutex migrationMutex;
    std::lock_guard lock(migrationMutex);
    migrateSupportDirectoryIfNeeded(rootPath, base);
    if (createIfNeeded)
        QDir().mkpath(rootPath);
    return rootPath;
}

QString modelsDirectory()
{
    return join(root(false), QLatin1StringView("models"));
}

void migrateSupportDirectoryIfNeeded(const QString& rootPath, const QString& base)
{
    if (exists(rootPath))
        return;
    if (migrateExistingDirectory(join(base, compatibilityName), rootPath, u"compatibility"_s))
        return;
    migrateExistingDirectory(join(base, legacyName), rootPath, u"legacy"_s);
}

bool migrateExistingDirectory(const QString& source, const QString& destination, const QString& label)
{
    if (!exists(source) || exists(destination))
        return false;
    if (label == "compatibility"_L1 && exists(source + "/runtime"_L1))
        return migrateCompatibilityChildren(source, destination);
    if (auto error = moveNoReplace(source, destination)) {
        qCCritical(lcAppSupportDirectories).noquote()
            << u"Failed to migrate %1 Application Support directory from %2 to %3: %4"_s.arg(label, source, destination, *error);
        return false;
    }
    qCInfo(lcAppSupportDirectories).noquote()
        << u"Migrated %1 Application Support directory from %2 to %3"_s.arg(label, source, destination);
    return true;
}

bool migrateCompatibilityChildren(const QString& source, const QString& destination)
{
    const auto fail = [&](const QString& error) {
        qCCritical(lcAppSupportDirectories).noquote()
            << u"Failed to migrate compatibility Application Support children from %1 to %2: %3"_s.arg(source, destination,
                                                                                                     error);
        return false;
    };

    const QDir dir(source);
    if (!dir.exists())
        return fail(u"the folder cannot be listed"_s);
    // Hidden names (leading dot) are skipped, as is the runtime data that stays in place.
    QStringList children = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    children.removeAll(u"runtime"_s);
    if (children.isEmpty())
        return false;

    if (!QDir().mkpath(destination))
        return fail(u"the folder cannot be created"_s);
    for (const QString& child : children) {
        const QString target = destination + QLatin1Char('/') + child;
        if (exists(target))
            continue;
        if (auto error = moveNoReplace(source + QLatin1Char('/') + child, target)) {
            if (!exists(target))
                return fail(*error);
        }
    }
    qCInfo(lcAppSupportDirectories).noquote()
        << u"Migrated compatibility Application Support children from %1 to %2, leaving runtime compatibility data in place"_s
               .arg(source, destination);
    return true;
}

namespace {

// $XDG_STATE_HOME/Mirvo, else ~/.local/state/Mirvo.
QString stateRoot()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + "/.local/state"_L1;
    return state + "/Mirvo"_L1;
}

} // namespace

QString stateDirectory()
{
    return stateRoot();
}

QString logsDirectory()
{
    return stateRoot() + "/Logs"_L1;
}

QString crashReportsDirectory()
{
    return stateRoot() + "/CrashReports"_L1;
}

} // namespace mirvo::AppSupportDirectories
