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

int MirvoFont::drawnScale(qreal size)
{
    if (!std::isfinite(size))
        return 1;
    for (const int scale : {1, 2, 4}) {
        const qreal scaled = size * scale;
        if (std::abs(scaled - std::round(scaled)) < 1.0 / 64)
            return scale;
    }
    return 1;
}

QFont MirvoFont::drawn(Family family, qreal size, int weight, qreal tracking)
{
    const int scale = drawnScale(size);
    const FontFamily face = family == Mono ? FontFamily::mono : family == Serif ? FontFamily::serif : FontFamily::sans;
    return font(face, size * scale, weight, tracking * scale);
}

} // namespace mirvo
