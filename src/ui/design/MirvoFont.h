#pragma once

#include "ui/design/FontFaces.h"

#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

// The only way a view chooses a typeface: `font: MirvoFont.sans(13, Font.Medium)`. Sizes are
// device-independent pixels; tracking is letter spacing in pixels.
//
// The font engine loads faces at whole pixel sizes only, so a font made here for 11.5 draws at 12. Text at
// such a size is a `MirvoText`: it lays out and draws at `drawnScale(size)` times the size (a whole number)
// and scales the result back down.
class MirvoFont : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    enum Family { Sans, Mono, Serif };
    Q_ENUM(Family)

    using QObject::QObject;

    static QFont font(FontFamily family, qreal size, int weight, qreal tracking = 0);

    Q_INVOKABLE static QFont sans(qreal size, int weight = QFont::Normal, qreal tracking = 0);
    Q_INVOKABLE static QFont mono(qreal size, int weight = QFont::Normal, qreal tracking = 0);
    Q_INVOKABLE static QFont serif(qreal size, int weight = QFont::Normal, qreal tracking = 0);

    // The smallest factor (1, 2 or 4) that makes `size` a whole number of pixels; 1 for any other size,
    // which is then rounded.
    Q_INVOKABLE static int drawnScale(qreal size);
    // The face at `size` × drawnScale(size), its tracking scaled alike: what a `MirvoText` draws.
    Q_INVOKABLE static QFont drawn(Family family, qreal size, int weight = QFont::Normal, qreal tracking = 0);
};

} // namespace mirvo
