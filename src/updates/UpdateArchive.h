#pragma once

#include <QString>

#include <expected>

namespace mirvo::updates {

// Unpacks a verified update archive (tar, optionally compressed) into a new folder. Every entry is
// checked before anything is written: only folders, regular files and links; no absolute path, no ".."
// component, no entry under a link, no hard link, and no link that leads outside the folder. Any
// fault refuses the whole archive and leaves no folder behind.
namespace UpdateArchive {

std::expected<void, QString> unpack(const QString& archivePath, const QString& destination);

} // namespace UpdateArchive

} // namespace mirvo::updates
