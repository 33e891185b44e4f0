/*
 * Packs the files of one folder into a zip through libarchive's streaming writer, reading each in
 * pieces of 64 KiB so that no file is held in memory whole. The first failure ends the work and
 * returns a message, and the smart pointers then release the archive and the current entry.
 */
#include "services/ZipWriter.h"

#include <QDir>
#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// The text belongs to the archive, so it is copied while the archive still exists. The fallback
// covers a failure for which libarchive set no message.
QString errorOf(archive* a, const QString& fallback)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : fallback;
}

} // namespace

std::expected<void, QString> writeZipArchive(const QString& folder, const QString& zipPath)
{
    std::unique_ptr<archive, ArchiveDeleter> zip(archive_write_new());
    if (!zip)
        return std::unexpected(u"libarchive could not start a zip file"_s);
    archive* a = zip.get();
    if (archive_write_set_format_zip(a) != ARCHIVE_OK)
        return std::unexpected(errorOf(a, u"zip format unavailable"_s));
    const QByteArray target = QFile::encodeName(zipPath);
    if (archive_write_open_filename(a, target.constData()) != ARCHIVE_OK)
        return std::unexpected(errorOf(a, u"cannot create %1"_s.arg(zipPath)));

    // QDir::Hidden adds the hidden files, which the listing would otherwise leave out.
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : files) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return std::unexpected(u"cannot read %1: %2"_s.arg(info.fileName(), file.errorString()));
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        const QByteArray name = info.fileName().toUtf8();
        archive_entry_set_pathname_utf8(entry.get(), name.constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // The size is declared before the data, so it is taken from the file now open, not from
        // the earlier listing.
        archive_entry_set_size(entry.get(), file.size());
        archive_entry_set_mtime(entry.get(), info.lastModified().toSecsSinceEpoch(), 0);
        if (archive_write_header(a, entry.get()) != ARCHIVE_OK)
            return std::unexpected(errorOf(a, u"cannot add %1"_s.arg(info.fileName())));
        QByteArray chunk;
        while (!(chunk = file.read(64 * 1024)).isEmpty()) {
            if (archive_write_data(a, chunk.constData(), size_t(chunk.size())) < 0)
                return std::unexpected(errorOf(a, u"cannot write %1"_s.arg(info.fileName())));
        }
        // An empty read ends the loop at the end of the file and on an error alike; only this
        // check tells the two apart.
        if (file.error() != QFileDevice::NoError)
            return std::unexpected(u"cannot read %1: %2"_s.arg(info.fileName(), file.errorString()));
    }
    // Closing writes the zip's directory, so a write error may show only here. The deleter would
    // close the archive too, but it drops the result.
    if (archive_write_close(a) != ARCHIVE_OK)
        return std::unexpected(errorOf(a, u"cannot finish %1"_s.arg(zipPath)));
    return {};
}

} // namespace mirvo
