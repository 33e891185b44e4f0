#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo {

// Finds files shipped with the application (model catalogue, word lists, benchmark clip, fonts).
// Places, in order: "share/mirvo" beside the executable's folder (an installed build), "resources"
// beside the executable, then, for a program run from the build tree (development runs, tests, tools),
// the build's "resources" folder, which holds what the build makes or copies: the benchmark clip, the
// word list and the Fonts folder. An installed program finds only its own tree.
namespace AppResourceBundle {

QStringList searchRoots();

// The first existing "<root>/<subdirectory>/<name>.<extension>" (no dot when the extension is empty).
std::optional<QString> url(const QString& name, const QString& extension,
                           const std::optional<QString>& subdirectory = std::nullopt);
std::optional<QString> url(const QString& name, const QString& extension,
                           const std::optional<QString>& subdirectory, const QStringList& roots);

// The first existing resource folder.
std::optional<QString> resourceURL();
std::optional<QString> resourceURL(const QStringList& roots);

} // namespace AppResourceBundle
} // namespace mirvo
