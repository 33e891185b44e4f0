#pragma once

#include <QString>

#include <expected>
#include <optional>

namespace mirvo {

// Why an archive could not be unpacked.
struct ZipError {
    QString message;
    QString description() const { return message; }
};

// Unpacks a zip file into an existing, empty destination folder with libarchive. The whole archive is
// checked before anything is written: entries with absolute paths, ".." components, backslashes, links
// or other special files, encryption, or a name given twice refuse it. Every file is checked against its
// recorded size and CRC-32. Blocking; run it on a worker thread.
std::expected<void, ZipError> extractZipArchive(const QString& zipPath, const QString& destination);

} // namespace mirvo
