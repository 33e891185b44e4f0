#include "modelstore/ZipArchive.h"

#include <QByteArray>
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
#include <vector>

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

struct Entry {
    QString path; // normalised, relative, "/"-separated
    bool isDirectory = false;
    std::optional<quint64> size;
};

ZipError error(const QString& text)
{
    return ZipError{text};
}

QString archiveText(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : u"unknown error"_s;
}

// The zip reader that works from the central directory, as unzip tools do.
std::expected<ArchivePtr, ZipError> openZip(const QString& zipPath)
{
    ArchivePtr a(archive_read_new());
    if (!a)
        return std::unexpected(error(u"cannot start reading the archive"_s));
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(zipPath).constData(), 256 * 1024) != ARCHIVE_OK)
        return std::unexpected(error(u"not a zip file: "_s + archiveText(a.get())));
    return a;
}

// The entry's path, or why it may not be written.
std::expected<QString, ZipError> normalisedPath(const QByteArray& raw)
{
    if (raw.isEmpty() || raw.contains('\0'))
        return std::unexpected(error(u"an entry has an empty or invalid name"_s));
    const QString name = QString::fromUtf8(raw);
    if (name.contains(u'\\'))
        return std::unexpected(error(u"entry \"%1\" uses backslashes"_s.arg(name)));
    if (name.startsWith(u'/') || (name.size() >= 2 && name.at(1) == u':'))
        return std::unexpected(error(u"entry \"%1\" has an absolute path"_s.arg(name)));
    QStringList parts;
    for (const QString& part : name.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".."_s)
            return std::unexpected(error(u"entry \"%1\" leaves the destination folder"_s.arg(name)));
        if (part != u"."_s)
            parts.append(part);
    }
    if (parts.isEmpty())
        return std::unexpected(error(u"entry \"%1\" names no file"_s.arg(name)));
    return parts.join(u'/');
}

// One entry's header, checked.
std::expected<Entry, ZipError> checkedEntry(archive_entry* header)
{
    const char* utf8 = archive_entry_pathname_utf8(header);
    const char* raw = utf8 ? utf8 : archive_entry_pathname(header);
    auto path = normalisedPath(raw ? QByteArray(raw) : QByteArray());
    if (!path)
        return std::unexpected(path.error());
    if (archive_entry_is_encrypted(header))
        return std::unexpected(error(u"entry \"%1\" is encrypted"_s.arg(*path)));
    const mode_t type = archive_entry_filetype(header);
    if (type == AE_IFLNK || archive_entry_hardlink(header))
        return std::unexpected(error(u"entry \"%1\" is a link"_s.arg(*path)));
    if (type != AE_IFREG && type != AE_IFDIR)
        return std::unexpected(error(u"entry \"%1\" is a special file"_s.arg(*path)));
    Entry entry{*path, type == AE_IFDIR, std::nullopt};
    if (!entry.isDirectory && archive_entry_size_is_set(header) && archive_entry_size(header) >= 0)
        entry.size = quint64(archive_entry_size(header));
    return entry;
}

// Every header, checked before anything is written.
std::expected<std::vector<Entry>, ZipError> readDirectory(const QString& zipPath)
{
    auto a = openZip(zipPath);
    if (!a)
        return std::unexpected(a.error());
    std::vector<Entry> entries;
    QSet<QString> seen;
    archive_entry* header = nullptr;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_next_header(a->get(), &header)) == ARCHIVE_OK) {
        auto entry = checkedEntry(header);
        if (!entry)
            return std::unexpected(entry.error());
        if (seen.contains(entry->path))
            return std::unexpected(error(u"entry \"%1\" appears twice"_s.arg(entry->path)));
        seen.insert(entry->path);
        entries.push_back(std::move(*entry));
    }
    if (rc != ARCHIVE_EOF)
        return std::unexpected(error(u"damaged archive: "_s + archiveText(a->get())));
    return entries;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Writes the data of the entry just read into a new file; the reader checks the data (CRC-32 and
// sizes) as it goes.
std::expected<void, ZipError> writeEntry(archive* a, const Entry& entry, const QString& target)
{
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    if (fd < 0)
        return std::unexpected(error(u"cannot create \"%1\": %2"_s.arg(entry.path, QString::fromLocal8Bit(std::strerror(errno)))));
    const auto fail = [fd, &entry](const QString& why) {
        ::close(fd);
        return std::unexpected(error(u"entry \"%1\": %2"_s.arg(entry.path, why)));
    };
    std::vector<char> buffer(256 * 1024);
    quint64 produced = 0;
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0)
            return fail(archiveText(a));
        produced += quint64(n);
        if (entry.size && produced > *entry.size)
            return fail(u"more data than recorded"_s);
        if (!writeAll(fd, buffer.data(), size_t(n)))
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (entry.size && produced != *entry.size)
        return fail(u"less data than recorded"_s);
    if (::close(fd) != 0)
        return std::unexpected(error(u"cannot write \"%1\""_s.arg(entry.path)));
    return {};
}

} // namespace

std::expected<void, ZipError> extractZipArchive(const QString& zipPath, const QString& destination)
{
    auto entries = readDirectory(zipPath);
    if (!entries)
        return std::unexpected(entries.error());

    // The archive holds no links and the destination is fresh, so creating folders along these checked
    // relative paths cannot lead outside it.
    auto a = openZip(zipPath);
    if (!a)
        return std::unexpected(a.error());
    const QDir root(destination);
    archive_entry* header = nullptr;
    for (const Entry& expected : *entries) {
        if (archive_read_next_header(a->get(), &header) != ARCHIVE_OK)
            return std::unexpected(error(u"damaged archive: "_s + archiveText(a->get())));
        // The same archive read again: the same entries, in the same order.
        auto entry = checkedEntry(header);
        if (!entry || entry->path != expected.path || entry->isDirectory != expected.isDirectory)
            return std::unexpected(error(u"the archive changed while it was unpacked"_s));
        if (entry->isDirectory) {
            if (!root.mkpath(entry->path))
                return std::unexpected(error(u"cannot create folder \"%1\""_s.arg(entry->path)));
            continue;
        }
        const qsizetype slash = entry->path.lastIndexOf(u'/');
        if (slash > 0 && !root.mkpath(entry->path.left(slash)))
            return std::unexpected(error(u"cannot create folder for \"%1\""_s.arg(entry->path)));
        if (auto written = writeEntry(a->get(), *entry, root.filePath(entry->path)); !written)
            return written;
    }
    return {};
}

} // namespace mirvo
