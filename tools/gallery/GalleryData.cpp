#include "GalleryData.h"

#include "domain/PillStyle.h"
#include "ui/design/ColorTokens.h"

#include <QVariantMap>

namespace mirvo {

using namespace Qt::StringLiterals;

QStringList GalleryData::tokens()
{
    QStringList names;
    for (const auto& entry : ColorTokens::all())
        names << QString(entry.member);
    return names;
}

QStringList GalleryData::fixedColors()
{
    QStringList names;
    for (const auto& entry : ColorTokens::allFixed())
        names << QString(entry.member);
    return names;
}

QVariantList GalleryData::pillStyles()
{
    QVariantList styles;
    for (PillStyle style : allCases<PillStyle>())
        styles << QVariantMap{{u"name"_s, rawString(style)}, {u"style"_s, int(style)}};
    return styles;
}

QString GalleryData::hex(const QColor& color)
{
    return color.name(QColor::HexRgb).toUpper();
}

} // namespace mirvo
