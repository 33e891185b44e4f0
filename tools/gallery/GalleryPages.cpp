#include "GalleryPages.h"

namespace mirvo::GalleryPages {

using namespace Qt::StringLiterals;

QStringList names()
{
    return QString::fromLatin1(MIRVO_GALLERY_PAGES).split(u',', Qt::SkipEmptyParts);
}

QString typeName(const QString& page)
{
    if (page.isEmpty())
        return {};
    return page.front().toUpper() + page.mid(1) + u"Page"_s;
}

} // namespace mirvo::GalleryPages
