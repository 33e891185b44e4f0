#pragma once

#include "config/DiskBudgetPolicy.h"
#include "domain/FailReason.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <variant>

namespace mirvo {

class AnyError;
class UserDefaults;

namespace DiskSpace {

inline constexpr quint64 unlimited = std::numeric_limits<quint64>::max();

// Not enough room for a write: measured at `path`, the nearest existing location of the one asked about.
struct InsufficientDiskSpace {
    QString path;
    quint64 requiredBytes = 0;  // reserve included
    quint64 freeBytes = 0;
    quint64 reserveBytes = 0;   // the part of requiredBytes that must stay free after the write

    FailReason failureReason() const;
    // For the owner: "Not enough disk space in ~/…/models: Mirvo keeps 5 GB free and needs 8 MB more."
    QString ownerDescription() const;
    // The fail line: "code=disk_space_insufficient; retryable=false; message=need 1.0 GiB free at …".
    QString description() const { return failureReason().wireString(); }
    bool operator==(const InsufficientDiskSpace&) const = default;
};

using FreeSpaceError = std::variant<InsufficientDiskSpace, InvalidDiskBudget>;
QString describe(const FreeSpaceError& error);
// What the owner reads of a failed download or model preparation: the disk-space errors in plain
// words, any other error's own description.
QString ownerDescription(const AnyError& error);
// Its short form for a status line: "Not enough disk space for models" without the folder and the
// figures; empty for any other error, whose description is the status line.
QString ownerSummary(const AnyError& error);

// Saturating addition.
constexpr quint64 addSaturating(quint64 a, quint64 b)
{
    return a > unlimited - b ? unlimited : a + b;
}

} // namespace DiskSpace


// The nearest location at or above path that exists ("/" at worst).
QString existingProbePath(const QString& path);

// The free-space test every writer of large files runs, and eviction of unused models. Stateless
// apart from its two inputs, which tests replace; safe to use from any thread.
class DiskSpaceGuard {
public:
    // Free bytes of the file system holding an existing path; none when it cannot be measured.
    using FreeSpaceProbe = std::function<std::optional<quint64>(const QString& existingPath)>;

    // Reads the budget from defaults (kept by reference; it must outlive the guard) and measures with
    // statvfs unless a probe is given.
    explicit DiskSpaceGuard(const UserDefaults& defaults, FreeSpaceProbe probe = {});

    std::expected<DiskBudgetPolicy, DiskSpace::InvalidDiskBudget> policy() const;
    // The policy's reserve; the largest value when the budget is invalid, so that every test fails.
    quint64 minimumFreeBytes() const;

    // Bytes available to us on the volume holding path (measured at its nearest existing location);
    // 0 when it cannot be measured.
    quint64 freeBytes(const QString& path) const;
    double freeGigabytes(const QString& path) const;

    // Fails unless requiredBytes + reserveBytes (saturating) are free at path. An invalid budget fails
    // every test, even on an empty disk.
    std::expected<void, DiskSpace::FreeSpaceError> ensureFreeSpace(const QString& path, quint64 requiredBytes,
                                                                   quint64 reserveBytes) const;

    // Removes model folders (and loose .gguf files) directly under rootDirectory that have not been
    // used for a day, least recently used first, until bytesNeeded are free. Never touches hidden
    // entries, links, anything outside the root, or a protected folder (see ModelsInUse). Does nothing
    // when the budget cannot be read. Returns the size of what was removed, as folderSizeBytes measures.
    quint64 evictUnusedModels(const QString& rootDirectory, const QSet<QString>& protectedFolders,
                              quint64 bytesNeeded, const QDateTime& now) const;

    // statvfs: blocks available to unprivileged users.
    static std::optional<quint64> statvfsFreeBytes(const QString& existingPath);

private:
    const UserDefaults& m_defaults;
    FreeSpaceProbe m_probe;
};

} // namespace mirvo
