#pragma once

#include <QString>

#include <optional>

namespace mirvo {

// A file's whole text; none when it cannot be read or is not valid UTF-8.
std::optional<QString> readUtf8File(const QString& path);

} // namespace mirvo
