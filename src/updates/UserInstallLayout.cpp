/*
 * Works out the paths of an install tree from its root, swaps the links in it and clears what
 * interrupted updates leave. Versions become live through `current` alone: the launcher points
 * through that link, so a switch renames one link and touches no version folder. Removal goes
 * through clearPlaceOf, which looks at a place without following links. The sweep also walks each
 * folder with ownFolder first and takes the update lock, so it spares what another process is
 * still unpacking.
 */
#include "updates/UserInstallLayout.h"

#include "updates/Uninstaller.h"
#include "updates/UpdatesLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace mirvo::updates {

namespace {

// A link at `path` naming `target`, replacing whatever link was there in one rename.
std::expected<void, QString> placeLink(const QString& path, const QString& target)
{
    // The pid keeps two processes from sharing a temporary name, and sweepLeftovers reads it back:
    // "current.new-4711" belongs to process 4711. One left by an earlier process with the same pid
    // is unlinked first, since symlink fails on an existing name.
    const QString temporary = path + u".new-"_s + QString::number(::getpid());
    const QByteArray tmp = QFile::encodeName(temporary);
    ::unlink(tmp.constData());
    if (::symlink(QFile::encodeName(target).constData(), tmp.constData()) != 0)
        return std::unexpected(u"could not make the link %1: %2"_s.arg(temporary, QString::fromLocal8Bit(std::strerror(errno))));
    if (std::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
        // Kept before the unlink, which may overwrite errno.
        const int error = errno;
        ::unlink(tmp.constData());
        return std::unexpected(u"could not replace %1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    return {};
}

// The process that made a "<name>.new-<pid>" link still runs (and may yet rename it into place).
bool stillRunning(const QString& pid)
{
    bool ok = false;
    const qint64 id = pid.toLongLong(&ok);
    // kill takes 0 and negative numbers as process groups, so they never reach it; the upper bound
    // keeps the cast to pid_t from changing the number.
    if (!ok || id <= 0 || id > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 delivers nothing and only tests that the process exists. EPERM means it exists
    // under another user. A pid reused by an unrelated process also counts as running, so its link
    // waits for a later sweep.
    return ::kill(pid_t(id), 0) == 0 || errno == EPERM;
}

} // namespace

UserInstallLayout::UserInstallLayout(QString root)
    : m_root(root.isEmpty() ? QDir::homePath() + u"/.local"_s : QDir::cleanPath(root))
{
}

QString UserInstallLayout::versionsFolder() const
{
    return m_root + u"/lib/mirvo"_s;
}

QString UserInstallLayout::versionFolder(const QString& version) const
{
    return versionsFolder() + u'/' + version;
}

QString UserInstallLayout::partialFolder(const QString& version) const
{
    return versionFolder(version) + u".partial"_s;
}

QString UserInstallLayout::currentLink() const
{
    return versionsFolder() + u"/current"_s;
}

QString UserInstallLayout::launcher() const
{
    return m_root + u"/bin/mirvo"_s;
}

QString UserInstallLayout::executableIn(const QString& versionFolder)
{
    return versionFolder + u"/bin/mirvo"_s;
}

QString UserInstallLayout::audioDecoderIn(const QString& versionFolder)
{
    return versionFolder + u"/bin/mirvo-audio-decoder"_s;
}

QString UserInstallLayout::currentExecutable() const
{
    return executableIn(currentLink());
}

std::optional<QString> UserInstallLayout::currentVersion() const
{
    const QFileInfo link(currentLink());
    if (!link.isSymLink())
        return std::nullopt;
    // Only the last part of the target counts: a link to "1.4.3" gives "1.4.3". The target need
    // not exist, so a version returned here may still fail isPrepared.
    return QFileInfo(link.symLinkTarget()).fileName();
}

bool UserInstallLayout::isPrepared(const QString& version) const
{
    const QFileInfo folder(versionFolder(version));
    // isDir follows links, so a link to a folder has to be refused separately.
    if (!folder.isDir() || folder.isSymLink())
        return false;
    const QFileInfo executable(executableIn(folder.filePath()));
    return executable.isFile() && executable.isExecutable();
}

std::expected<void, QString> UserInstallLayout::switchCurrent(const QString& version) const
{
    // Relative, so the whole tree may move.
    return placeLink(currentLink(), version);
}

std::expected<void, QString> UserInstallLayout::restoreCurrent(const std::optional<QString>& version) const
{
    if (version)
        return switchCurrent(*version);
    // A link already gone is the wanted state, hence ENOENT is no error.
    if (::unlink(QFile::encodeName(currentLink()).constData()) != 0 && errno != ENOENT)
        return std::unexpected(u"could not remove %1"_s.arg(currentLink()));
    return {};
}

std::expected<void, QString> UserInstallLayout::ensureLauncher() const
{
    // Resolved from <root>/bin, where the link lies, so ".." is the root. The text is compared as
    // it stands: a link reaching the same executable by another spelling is replaced.
    const QString target = u"../lib/mirvo/current/bin/mirvo"_s;
    const QFileInfo existing(launcher());
    char named[4096];
    const ssize_t length = ::readlink(QFile::encodeName(launcher()).constData(), named, sizeof named);
    // readlink writes no terminating null, so the length bounds the name. It is -1 when nothing is
    // there or the entry is no link, and the checks below decide.
    if (length > 0 && QFile::decodeName(QByteArray(named, length)) == target)
        return {};
    // exists() follows links, so a dangling link counts as missing and is replaced below; a real
    // file or folder is refused.
    if (existing.exists() && !existing.isSymLink())
        return std::unexpected(u"%1 is not a link; left alone"_s.arg(launcher()));
    if (!QDir().mkpath(m_root + u"/bin"_s))
        return std::unexpected(u"could not make %1/bin"_s.arg(m_root));
    return placeLink(launcher(), target);
}

std::expected<void, QString> UserInstallLayout::ownFolder(const QString& folder) const
{
    // The slash matters: with the root "/home/a/.local", "/home/a/.local2/bin" must not pass as
    // inside it.
    if (!folder.startsWith(m_root + u'/'))
        return std::unexpected(u"%1 is outside %2"_s.arg(folder, m_root));
    // The walk starts below the root, so the root itself may be a link. For "lib/mirvo" it checks
    // "lib", then "lib/mirvo": lstat spares only the last part of a path from being followed, so
    // each step needs its own look.
    QString path = m_root;
    for (const QString& part : folder.mid(m_root.size() + 1).split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        struct stat entry {};
        if (::lstat(QFile::encodeName(path).constData(), &entry) != 0)
            return std::unexpected(u"%1 cannot be read: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        if (S_ISLNK(entry.st_mode))
            return std::unexpected(u"%1 is a link"_s.arg(path));
        if (!S_ISDIR(entry.st_mode))
            return std::unexpected(u"%1 is not a folder"_s.arg(path));
    }
    return {};
}

std::expected<UserInstallLayout::UpdateLock, QString>
UserInstallLayout::UpdateLock::take(const UserInstallLayout& layout)
{
    // The versions folder must already exist; nothing here creates it.
    if (auto own = layout.ownFolder(layout.versionsFolder()); !own)
        return std::unexpected(own.error());
    const QString path = layout.versionsFolder() + u"/.update.lock"_s;
    // O_NOFOLLOW makes the open fail on a link at this name. O_CLOEXEC matters because a flock
    // belongs to the open file: a started program that inherited the descriptor would keep the
    // lock after this process ended.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected(u"%1 cannot be opened: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        // LOCK_NB returns at once instead of waiting, and EWOULDBLOCK then means another holder
        // rather than a fault.
        if (error == EWOULDBLOCK)
            return std::unexpected(u"another Mirvo of this install is preparing an update"_s);
        return std::unexpected(u"%1 cannot be locked: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    return UpdateLock(fd);
}

// The moved-from lock gets -1, so its destructor does not close the descriptor and end the lock
// early.
UserInstallLayout::UpdateLock::UpdateLock(UpdateLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

UserInstallLayout::UpdateLock::~UpdateLock()
{
    // Closing drops the flock; the lock file stays for the next take.
    if (m_fd >= 0)
        ::close(m_fd);
}

QStringList UserInstallLayout::sweepLeftovers() const
{
    // A version name as the feed gives one; nothing with a separator or a leading dot.
    static const QRegularExpression unpacking(uR"(^[0-9A-Za-z][0-9A-Za-z._+~\-]*\.(?:download|partial)$)"_s);
    static const QRegularExpression swapping(uR"(^(?:current|mirvo)\.new-([0-9]{1,10})$)"_s);
    const std::optional<QString> live = currentVersion();
    // What another running Mirvo downloads or unpacks is its own; held for the sweep, the lock keeps one
    // from starting meanwhile.
    const auto updateLock = UpdateLock::take(*this);
    QStringList removed;
    const auto sweep = [&](const QString& folder, QLatin1StringView linkName) {
        if (auto own = ownFolder(folder); !own) {
            // Other refusals, such as a folder that does not exist yet, pass without a log line.
            if (QFileInfo(folder).isSymLink())
                qCInfo(lcUpdateController).noquote() << "install layout: nothing swept through a link:" << own.error();
            return;
        }
        // QDir::System is needed to list dangling links, which a swap link may be.
        const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            if (name == u"current"_s || (live && name == *live))
                continue;
            const QString path = folder + u'/' + name;
            // Swap links are judged by their pid and need no lock; downloads and partials carry no
            // pid, so they go only while the lock is held, and only from the versions folder. In
            // bin, "1.4.3.partial" stays.
            if (const auto swap = swapping.match(name); swap.hasMatch()) {
                if (!name.startsWith(linkName) || stillRunning(swap.captured(1)))
                    continue;
                // Only a link is ours to remove here.
                if (!QFileInfo(path).isSymLink())
                    continue;
            } else if (linkName != "current"_L1 || !unpacking.match(name).hasMatch() || !updateLock) {
                continue;
            }
            if (auto cleared = clearOwnPlace(path); cleared)
                removed << name;
            else
                qCWarning(lcUpdateController).noquote() << "install layout: leftover not removed:" << cleared.error();
        }
    };
    sweep(versionsFolder(), "current"_L1);
    sweep(m_root + u"/bin"_s, "mirvo"_L1);
    if (!removed.isEmpty())
        qCInfo(lcUpdateController).noquote() << "install layout: removed what an interrupted update left:"
                                             << removed.join(u", "_s);
    return removed;
}

std::expected<void, QString> UserInstallLayout::clearOwnPlace(const QString& path)
{
    return clearPlaceOf(path, true);
}

std::expected<void, QString> UserInstallLayout::clearPlace(const QString& path)
{
    return clearPlaceOf(path, false);
}

std::expected<void, QString> UserInstallLayout::clearPlaceOf(const QString& path, bool ownName)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat entry {};
    if (::lstat(name.constData(), &entry) != 0) {
        if (errno == ENOENT)
            return {};
        return std::unexpected(u"%1 cannot be read: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Links are tested first, so a link to a folder loses only the link. With ownName a plain file
    // goes too: "1.4.3.download" as a file is unlinked for clearOwnPlace but refused for
    // clearPlace.
    if (S_ISLNK(entry.st_mode) || (ownName && !S_ISDIR(entry.st_mode))) {
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            return std::unexpected(u"the file %1 cannot be removed: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return {};
    }
    if (!S_ISDIR(entry.st_mode)) {
        const QString reason = u"%1 is neither a folder nor a link; left alone"_s.arg(path);
        qCWarning(lcUpdateController).noquote() << "install layout:" << reason;
        return std::unexpected(reason);
    }
    // Only a real folder gets this far.
    if (!Uninstaller::removeTree(path))
        return std::unexpected(u"%1 cannot be removed"_s.arg(path));
    return {};
}

} // namespace mirvo::updates
