#pragma once

#include <QString>

#include <expected>

namespace mirvo {

// Writes the regular files directly in `folder` (by name, not recursing) into a new zip file at
// `zipPath`, each at the archive's root and deflated. The error is libarchive's own text.
std::expected<void, QString> writeZipArchive(const QString& folder, const QString& zipPath);

} // namespace mirvo
