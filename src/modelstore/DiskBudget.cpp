/*
 * Answers whether a volume has room for a model plus a reserve, and deletes model files that have
 * gone unused when it does not. ensureFreeSpace and evictUnusedModels both refuse to act on an
 * invalid budget setting, then get their free-space figure through the same probe, which is asked
 * about the nearest existing ancestor of a path. A shortage travels as an error value holding the
 * probed path and byte counts, from which the DiskSpace functions build a long text, a short
 * summary or a failure reason. Eviction does not call ensureFreeSpace, and its result is a tally
 * of bytes rather than a promise of room.
 */
#include "modelstore/DiskBudget.h"

#include "config/UserDefaults.h"
#include "domain/AnyError.h"
#include "modelstore/ModelFiles.h"
#include "platform/DiskUsage.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

MIRVO_LOG_CATEGORY(lcDiskSpace, "DiskSpaceGuard")

namespace mirvo {

using namespace Qt::StringLiterals;

namespace DiskSpace {

namespace {
QString gibText(quint64 bytes)
{
    // Always a point, whatever the locale.
    return QString::asprintf("%.1f GiB", double(bytes) / double(gib));
}
} // namespace

FailReason InsufficientDiskSpace::failureReason() const
{
    return {u"disk_space_insufficient"_s,
            u"need "_s + gibText(requiredBytes) + u" free at "_s + path + u", found "_s + gibText(freeBytes), false};
}

namespace {

// Sizes as the storage settings show them (GB of 2^30 bytes), rounded up so that a shortfall never
// reads as nothing: "5 GB", "7.9 GB", "8 MB".
QString ownerSize(quint64 bytes)
{
    constexpr double mib = 1048576.0;
    const QLocale locale;
    // The floor of 1 makes even zero bytes read as "1 MB"; 8 MiB plus one byte reads as "9 MB".
    if (bytes < gib)
        return locale.toString(std::max(1.0, std::ceil(double(bytes) / mib)), 'f', 0) + u" MB"_s;
    // 7.81 GiB becomes 78.1 tenths, is raised to 79 and shows as 7.9.
    const double tenths = std::ceil(double(bytes) / double(gib) * 10) / 10;
    return locale.toString(tenths, 'f', std::fmod(tenths, 1.0) == 0 ? 0 : 1) + u" GB"_s;
}

QString homeRelative(const QString& path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return u"~"_s;
    // The slash in the test keeps /home/annex from matching a home of /home/ann, and cutting only
    // the home's length leaves that slash in place for "~/models".
    return path.startsWith(home + u'/') ? u'~' + path.mid(home.size()) : path;
}

} // namespace

QString InsufficientDiskSpace::ownerDescription() const
{
    // The values are unsigned, so subtracting without the comparison would wrap to a huge number
    // when enough is free. requiredBytes already includes the reserve: 8 GiB required with 6 GiB
    // free gives 2 GiB.
    const quint64 shortfall = requiredBytes > freeBytes ? requiredBytes - freeBytes : 0;
    return u"Not enough disk space in %1: Mirvo keeps %2 free and needs %3 more."_s.arg(
        homeRelative(path), ownerSize(reserveBytes), ownerSize(shortfall));
}

QString ownerDescription(const AnyError& error)
{
    if (const auto* shortfall = error.as<InsufficientDiskSpace>())
        return shortfall->ownerDescription();
    if (error.as<InvalidDiskBudget>())
        return u"The storage limit for models is not valid: choose one between 5 and 4096 GB on the Models page."_s;
    return error.description();
}

QString ownerSummary(const AnyError& error)
{
    if (error.as<InsufficientDiskSpace>())
        return u"Not enough disk space for models"_s;
    if (error.as<InvalidDiskBudget>())
        return u"The storage limit for models is not valid"_s;
    // An empty text tells the caller that the error is not about disk space.
    return {};
}

QString describe(const FreeSpaceError& error)
{
    return std::visit([](const auto& e) { return e.description(); }, error);
}

} // namespace DiskSpace

QString existingProbePath(const QString& path)
{
    // The path is made absolute and clean first, so that each step up removes a real component and
    // the walk ends at the root.
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat st {};
    // A failed stat of whatever cause moves one level up, and a dangling link counts as absent
    // because stat follows links. With only /data present, /data/models/new yields /data.
    while (::stat(QFile::encodeName(current).constData(), &st) != 0) {
        const QString parent = QFileInfo(current).path();
        if (parent == current || parent.isEmpty())
            return u"/"_s;
        current = parent;
    }
    return current;
}

DiskSpaceGuard::DiskSpaceGuard(const UserDefaults& defaults, FreeSpaceProbe probe)
    : m_defaults(defaults)
    , m_probe(probe ? std::move(probe) : FreeSpaceProbe(&DiskSpaceGuard::statvfsFreeBytes))
{
}

std::optional<quint64> DiskSpaceGuard::statvfsFreeBytes(const QString& existingPath)
{
    const auto volume = volumeSpace(existingPath);
    return volume ? std::optional(volume->freeBytes) : std::nullopt;
}

std::expected<DiskBudgetPolicy, DiskSpace::InvalidDiskBudget> DiskSpaceGuard::policy() const
{
    return currentDiskBudgetPolicy(m_defaults);
}

quint64 DiskSpaceGuard::minimumFreeBytes() const
{
    const auto p = policy();
    // With an invalid setting the reserve becomes DiskSpace::unlimited rather than zero, so the
    // error is not mistaken for permission to fill the disk.
    return p ? p->reserveBytes : DiskSpace::unlimited;
}

quint64 DiskSpaceGuard::freeBytes(const QString& path) const
{
    // A probe without an answer counts as zero bytes free.
    return m_probe(existingProbePath(path)).value_or(0);
}

double DiskSpaceGuard::freeGigabytes(const QString& path) const
{
    return double(freeBytes(path)) / double(DiskSpace::gib);
}

std::expected<void, DiskSpace::FreeSpaceError> DiskSpaceGuard::ensureFreeSpace(const QString& path,
                                                                              quint64 requiredBytes,
                                                                              quint64 reserveBytes) const
{
    // The reserve comes from the caller; the policy is read here only to reject an invalid
    // setting.
    if (auto p = policy(); !p)
        return std::unexpected(p.error());
    // A plain sum could wrap and make an enormous request look small.
    const quint64 need = DiskSpace::addSaturating(requiredBytes, reserveBytes);
    const QString probe = existingProbePath(path);
    const quint64 free = m_probe(probe).value_or(0);
    if (free >= need)
        return {};
    // The error carries the folder that was probed, which may be an ancestor of the requested
    // path, and the need with the reserve included.
    return std::unexpected(DiskSpace::InsufficientDiskSpace{probe, need, free, reserveBytes});
}

namespace {

struct Candidate {
    QString path;
    QDateTime lastUse;
    quint64 size = 0;
};

} // namespace

// Gathers deletable entries directly under the root, sorts them by last use and removes the oldest
// until bytesNeeded is free. It may run out of candidates first, so a nonzero result does not
// prove that the goal was met.
quint64 DiskSpaceGuard::evictUnusedModels(const QString& rootDirectory, const QSet<QString>& protectedFolders,
                                          quint64 bytesNeeded, const QDateTime& now) const
{
    // A budget that cannot be read says nothing about how much room is needed: evict nothing.
    if (auto p = policy(); !p) {
        qCWarning(lcDiskSpace) << "eviction skipped: the disk budget setting is not valid";
        return 0;
    }
    if (freeBytes(rootDirectory) >= bytesNeeded)
        return 0;

    // A folder is protected however its path is written: as given, cleaned, or with links resolved.
    QSet<QString> protectedPaths;
    for (const QString& folder : protectedFolders) {
        const QFileInfo info(folder);
        protectedPaths.insert(QDir::cleanPath(info.absoluteFilePath()));
        // A folder that does not exist has no canonical path, and an empty entry would be
        // meaningless in the set.
        if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
            protectedPaths.insert(canonical);
    }

    const QDir root(rootDirectory);
    const QString rootPath = QFileInfo(rootDirectory).canonicalFilePath();
    if (rootPath.isEmpty())
        return 0;
    const auto entries = root.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);

    // Stands in for a missing last-use date, so such models pass the one-day test and sort to the
    // front.
    const QDateTime distantPast = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::UTC).addYears(-1000);
    std::vector<Candidate> candidates;
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.startsWith(u'.') || protectedPaths.contains(QDir::cleanPath(entry.absoluteFilePath())))
            continue;
        struct stat st {};
        const QByteArray path = QFile::encodeName(entry.absoluteFilePath());
        // Links free nothing and may lead anywhere: never followed, never removed.
        if (::lstat(path.constData(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        const bool isFolder = S_ISDIR(st.st_mode);
        // Besides folders, only regular files ending in gguf, in either case, are candidates;
        // other files in the root stay.
        if (!isFolder && !(S_ISREG(st.st_mode) && entry.suffix().toLower() == u"gguf"_s))
            continue;
        const QString canonical = entry.canonicalFilePath();
        // The added slash stops /data/models2 from passing as inside /data/models. An empty
        // canonical path fails both tests and is skipped too.
        if (canonical != rootPath && !canonical.startsWith(rootPath + u'/'))
            continue;
        if (protectedPaths.contains(canonical))
            continue;
        const QDateTime lastUse = ModelFiles::lastUseDate(entry.absoluteFilePath()).value_or(distantPast);
        // Anything used within the last 24 hours stays, as does an entry dated in the future,
        // whose difference is negative.
        if (lastUse.secsTo(now) < 86400)
            continue;
        // Measured as every screen measures a folder, so the log and the Models page tell one size.
        candidates.push_back({entry.absoluteFilePath(), lastUse,
                              isFolder ? folderSizeBytes(entry.absoluteFilePath()).value_or(0) : quint64(st.st_size)});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.lastUse < b.lastUse; });

    quint64 freed = 0;
    for (const auto& candidate : candidates) {
        // With an error code, a file system failure is reported here instead of thrown, so one
        // stubborn entry is logged, left out of the tally and does not end the loop.
        std::error_code ec;
        std::filesystem::remove_all(QFile::encodeName(candidate.path).toStdString(), ec);
        if (ec) {
            qCWarning(lcDiskSpace) << "eviction could not remove" << candidate.path << QString::fromStdString(ec.message());
            continue;
        }
        qCInfo(lcDiskSpace).noquote() << "evicted" << candidate.path << "last used" << candidate.lastUse.toString(Qt::ISODate);
        // Adds the size measured during the scan, not the change in free space.
        freed = DiskSpace::addSaturating(freed, candidate.size);
        // The volume is probed again after each removal, so the stop depends on real free space
        // and not on the tally.
        if (freeBytes(rootDirectory) >= bytesNeeded)
            break;
    }
    return freed;
}

} // namespace mirvo
