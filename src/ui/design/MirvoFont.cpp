#include "ui/design/MirvoFont.h"

#include <cmath>

namespace mirvo {

QFont MirvoFont::font(FontFamily family, qreal size, int weight, qreal tracking)
{
    const FontFace& face = FontFaces::face(family, weight);
    QFont font(QString(face.family));
    font.setWeight(QFont::Weight(face.weight));
    font.setPixelSize(std::max(1, int(std::lround(size))));
    if (tracking != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

QFont MirvoFont::sans(qreal size, int weight, qreal tracking)
{
    return font(FontFamily::sans, size, weight, tracking);
}

QFont MirvoFont::mono(qreal size, int weight, qreal tracking)
{
    return font(FontFamily::mono, size, weight, tracking);
}

QFont MirvoFont::serif(qreal size, int weight, qreal tracking)
{
    return font(FontFamily::serif, size, weight, tracking);
}

} // namespace mirvo
