/*
 * Turns a tar archive into a freshly made folder in two passes over the same file. unpack first
 * runs validate, which reads the headers and writes nothing, then creates the destination and runs
 * extract, which opens the archive anew and writes the entries in archive order. extract relies on
 * validate having accepted the paths, types and link targets, so it must not run alone. Errors
 * travel as ready-made sentences in std::expected, and a failed extraction hands the new folder to
 * UserInstallLayout::clearPlace.
 */
#include "updates/UpdateArchive.h"

#include "updates/UserInstallLayout.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace mirvo::updates::UpdateArchive {

namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// The smart pointer owns the reader from its creation, so the failure return frees it too; the
// error text is copied into a QString before that happens.
std::expected<ArchivePtr, QString> openArchive(const QString& path)
{
    ArchivePtr a(archive_read_new());
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(u"The update archive cannot be read: %1."_s.arg(QString::fromUtf8(archive_error_string(a.get()))));
    return a;
}

QString refused(const QString& entry, const QString& why)
{
    return u"The update archive is refused: \"%1\" %2."_s.arg(entry, why);
}

// The entry's path relative to the destination, without "./" prefixes and trailing slashes.
std::expected<QStringList, QString> entryComponents(archive_entry* entry)
{
    const char* raw = archive_entry_pathname(entry);
    const QString name = raw ? QString::fromUtf8(raw) : QString();
    if (name.isEmpty() || name.startsWith(u'/'))
        return std::unexpected(refused(name, u"has an absolute or empty path"_s));
    QStringList parts;
    // Skipping empty parts folds doubled and trailing slashes: "./bin//tool/" gives "bin" and
    // "tool", while "./" gives an empty list, which both callers pass over.
    for (const QString& part : name.split(u'/', Qt::SkipEmptyParts)) {
        if (part == "."_L1)
            continue;
        if (part == ".."_L1)
            return std::unexpected(refused(name, u"leads outside the install folder"_s));
        parts << part;
    }
    return parts;
}

// A link may climb only with leading ".." and must stay inside the folder, seen from its own folder.
bool linkStaysInside(const QStringList& linkParts, const QString& target)
{
    if (target.isEmpty() || target.startsWith(u'/'))
        return false;
    // For the link "lib/a/x" the depth starts at 2: the target "../../y" counts down to 0 and
    // passes, "../../../y" reaches -1 and is refused.
    qsizetype depth = linkParts.size() - 1; // the link's folder
    bool climbing = true;
    for (const QString& part : target.split(u'/', Qt::SkipEmptyParts)) {
        if (part == "."_L1)
            continue;
        if (part == ".."_L1) {
            // After a name, ".." is refused even if the count would allow it, as in "sub/../y":
            // sub may itself be a link, and the climb would then start from a folder this count
            // knows nothing about.
            if (!climbing || --depth < 0)
                return false;
        } else {
            climbing = false;
        }
    }
    return true;
}

std::expected<void, QString> validate(const QString& archivePath)
{
    auto opened = openArchive(archivePath);
    if (!opened)
        return std::unexpected(opened.error());
    archive* a = opened->get();
    // Links met so far, under their cleaned names, so "./a" and "a" count as the same link.
    QSet<QString> links;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    bool any = false;
    while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        const auto parts = entryComponents(entry);
        if (!parts)
            return std::unexpected(parts.error());
        const QString name = parts->join(u'/');
        if (parts->isEmpty())
            continue; // "./" itself
        // Looks at the ancestors only: for "a/b/c" these are "a" and "a/b". Without this, a link
        // "a" followed by a file "a/b" would be written through the link.
        for (qsizetype i = 1; i < parts->size(); ++i) {
            if (links.contains(parts->first(i).join(u'/')))
                return std::unexpected(refused(name, u"lies under a link"_s));
        }
        // Asked before the type, because a hard link entry can carry the type of a regular file
        // and would pass the switch.
        if (archive_entry_hardlink(entry))
            return std::unexpected(refused(name, u"is a hard link"_s));
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            break;
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            // A missing target becomes an empty string, which linkStaysInside refuses.
            if (!linkStaysInside(*parts, target ? QString::fromUtf8(target) : QString()))
                return std::unexpected(refused(name, u"links outside the install folder"_s));
            links.insert(name);
            break;
        }
        default:
            return std::unexpected(refused(name, u"is a device, pipe or socket"_s));
        }
        any = true;
        archive_read_data_skip(a);
    }
    // Any status but OK ends the loop, so a mere libarchive warning on a header also refuses the
    // archive; only the regular end of file passes.
    if (status != ARCHIVE_EOF)
        return std::unexpected(u"The update archive is damaged: %1."_s.arg(QString::fromUtf8(archive_error_string(a))));
    if (!any)
        return std::unexpected(u"The update archive is empty."_s);
    return {};
}

std::expected<void, QString> writeFile(archive* a, const QString& path, mode_t mode)
{
    // O_EXCL makes a second entry with the same path fail instead of overwriting the first, and a
    // link already standing there is not followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode);
    if (fd < 0)
        return std::unexpected(u"could not create %1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int status = ARCHIVE_OK;
    std::expected<void, QString> result;
    while ((status = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
        // Blocks carry their own offset, and a sparse file may leave gaps between them; seeking
        // first puts the bytes in the right place and leaves the gaps as holes.
        if (::lseek(fd, offset, SEEK_SET) < 0) {
            result = std::unexpected(u"could not write %1"_s.arg(path));
            break;
        }
        const char* bytes = static_cast<const char*>(block);
        // write may take fewer bytes than asked, so the rest is offered again; an interrupted call
        // is simply repeated.
        while (size > 0) {
            const ssize_t written = ::write(fd, bytes, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                result = std::unexpected(u"could not write %1"_s.arg(path));
                break;
            }
            bytes += written;
            size -= size_t(written);
        }
        if (!result)
            break;
    }
    if (result && status != ARCHIVE_EOF)
        result = std::unexpected(u"The update archive is damaged: %1."_s.arg(QString::fromUtf8(archive_error_string(a))));
    // Syncs even after an earlier error, but keeps that first error as the one reported.
    if (::fsync(fd) != 0 && result)
        result = std::unexpected(u"could not write %1"_s.arg(path));
    ::close(fd);
    return result;
}

std::expected<void, QString> extract(const QString& archivePath, const QString& destination)
{
    auto opened = openArchive(archivePath);
    if (!opened)
        return std::unexpected(opened.error());
    archive* a = opened->get();
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        // Dereferenced without a test because validate has already accepted this name.
        const QStringList parts = *entryComponents(entry);
        if (parts.isEmpty())
            continue;
        const QString path = destination + u'/' + parts.join(u'/');
        // An archive may list a file without listing its folder first, so the parent is made on
        // demand.
        const QString parent = QFileInfo(path).path();
        if (!QDir().mkpath(parent))
            return std::unexpected(u"could not make %1"_s.arg(parent));
        // Executable bits kept; nothing set-id, nothing writable by others.
        const mode_t mode = archive_entry_perm(entry) & 0755;
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            // The owner's bits are forced on so that later entries can be created inside: 0555
            // becomes 0755. chmod is needed because mkpath may find the folder already made as a
            // parent.
            if (!QDir().mkpath(path) || ::chmod(QFile::encodeName(path).constData(), mode | 0700) != 0)
                return std::unexpected(u"could not make %1"_s.arg(path));
            break;
        case AE_IFLNK:
            if (::symlink(archive_entry_symlink(entry), QFile::encodeName(path).constData()) != 0)
                return std::unexpected(u"could not make the link %1"_s.arg(path));
            break;
        default:
            if (auto written = writeFile(a, path, mode | 0600); !written)
                return written;
            break;
        }
    }
    return {};
}

} // namespace

std::expected<void, QString> unpack(const QString& archivePath, const QString& destination)
{
    if (auto checked = validate(archivePath); !checked)
        return checked;
    // A fresh folder: whatever stands there (a link included) is never unpacked into.
    const QString parent = QFileInfo(destination).path();
    if (!QDir().mkpath(parent) || ::mkdir(QFile::encodeName(destination).constData(), 0755) != 0)
        return std::unexpected(u"could not make %1"_s.arg(destination));
    auto extracted = extract(archivePath, destination);
    // Reached only once mkdir has succeeded, so a destination that existed before this call is not
    // cleared. The clean-up result is dropped to keep the extraction error for the caller.
    if (!extracted)
        (void)UserInstallLayout::clearPlace(destination);
    return extracted;
}

} // namespace mirvo::updates::UpdateArchive
