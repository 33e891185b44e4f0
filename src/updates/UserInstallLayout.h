#pragma once

#include <QString>

#include <expected>
#include <optional>

namespace mirvo::updates {

// The per-user install: each version in <root>/lib/mirvo/<version>/ (a `cmake --install` tree), the
// link <root>/lib/mirvo/current naming the one in use, and <root>/bin/mirvo reaching its executable
// through that link. The root is ~/.local unless given.
class UserInstallLayout {
public:
    explicit UserInstallLayout(QString root = {});

    QString root() const { return m_root; }
    QString versionsFolder() const;
    QString versionFolder(const QString& version) const;
    // Where a version unpacks until it is whole.
    QString partialFolder(const QString& version) const;
    QString currentLink() const;
    QString launcher() const;
    // The executable of the version in use, reached through `current`.
    QString currentExecutable() const;
    static QString executableIn(const QString& versionFolder);
    // The audio decode process Mirvo starts for each shard, beside the executable.
    static QString audioDecoderIn(const QString& versionFolder);

    // The version `current` names; none when there is no such link.
    std::optional<QString> currentVersion() const;
    // The version folder exists and holds an executable.
    bool isPrepared(const QString& version) const;

    // Points `current` at the version, atomically (a new link renamed over the old one).
    std::expected<void, QString> switchCurrent(const QString& version) const;
    // Points `current` back at what it named before (none: removes it).
    std::expected<void, QString> restoreCurrent(const std::optional<QString>& version) const;
    // Makes <root>/bin/mirvo a link through `current` unless it already is one.
    std::expected<void, QString> ensureLauncher() const;

    // Empties the place of a version folder (or its partial or download) without following a link: a
    // link goes as a link, a folder with everything in it (links inside as links). Anything else
    // there is refused, with the reason logged. Nothing there counts as done.
    static std::expected<void, QString> clearPlace(const QString& path);
    // The same for a place of Mirvo's own naming ("<version>.download", "<version>.partial") that a
    // killed update may have left: whatever is not a folder there is removed as a file, never followed.
    static std::expected<void, QString> clearOwnPlace(const QString& path);

    // What an update killed part-way leaves under Mirvo's own names: "<version>.download" and
    // "<version>.partial" beside the versions (unless a running Mirvo holds the update lock: two
    // profiles of one install may run at once), and the "current.new-<pid>" or "bin/mirvo.new-<pid>" link
    // of a process that no longer runs. Each goes as it is (a link as a link, never followed); `current`,
    // the version it names and every other name stay. A folder reached through a link (lib, lib/mirvo,
    // bin) is not the install tree's own: nothing in it is removed. Returns the names removed. Run at each
    // launch.
    QStringList sweepLeftovers() const;

    // Held by the process that downloads and unpacks an update into this install: an flock on a hidden
    // file in the versions folder, which ends with the process (or the lock).
    class UpdateLock {
    public:
        // The reason when another process holds it, or the versions folder cannot hold it.
        static std::expected<UpdateLock, QString> take(const UserInstallLayout& layout);
        UpdateLock(UpdateLock&& other) noexcept;
        UpdateLock& operator=(UpdateLock&&) = delete;
        ~UpdateLock();

    private:
        explicit UpdateLock(int fd) : m_fd(fd) {}
        int m_fd = -1;
    };

private:
    // `folder`, under the root, is reached through folders of the install tree only: no link on the way.
    std::expected<void, QString> ownFolder(const QString& folder) const;

    static std::expected<void, QString> clearPlaceOf(const QString& path, bool ownName);

    QString m_root;
};

} // namespace mirvo::updates
