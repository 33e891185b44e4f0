#pragma once

#include <QString>
#include <QStringList>

namespace mirvo::GalleryPages {

// The gallery's pages by name, in the order of tools/gallery/CMakeLists.txt.
QStringList names();
// The QML type of a page in the MirvoGallery module: "tokens" → "TokensPage".
QString typeName(const QString& page);

} // namespace mirvo::GalleryPages
