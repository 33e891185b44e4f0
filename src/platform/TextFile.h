#pragma once

#include <QString>

#include <expected>
#include <limits>
#include <optional>

namespace mirvo {

// A file's whole text. None when the file is missing; the reason, in English, when it is not a
// readable regular file, holds more than `maxBytes` bytes (it is never read whole then) or is not
// valid UTF-8.
std::expected<std::optional<QString>, QString> readUtf8File(const QString& path,
                                                            qint64 maxBytes = std::numeric_limits<qint64>::max());

// The same, with every failure as none.
std::optional<QString> readUtf8Text(const QString& path);

} // namespace mirvo
