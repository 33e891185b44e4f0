#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace mirvo {

// Replaces a state file atomically: an unnamed file (O_TMPFILE; else a temp file created with O_EXCL)
// in the same folder, created 0600, written, fsync'ed, named and renamed over the target. A failed
// write leaves the old file and no temp file; temp files of killed writers are swept by the next write.
// A symbolic link is written through: its target is replaced, in the target's folder.
// The error is a short English text naming the step that failed.
std::expected<void, QString> writeFileAtomically(const QString& path, const QByteArray& contents,
                                                 int mode = 0600);

// The same for a copy of another file, streamed (so large files are never held whole). A target that is
// a folder is refused.
std::expected<void, QString> copyFileAtomically(const QString& source, const QString& target, int mode = 0600);

} // namespace mirvo
