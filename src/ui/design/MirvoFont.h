#pragma once

#include "ui/design/FontFaces.h"

#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

// The only way a view chooses a typeface: `font: MirvoFont.sans(13, Font.Medium)`. Sizes are
// device-independent pixels; tracking is letter spacing in pixels.
class MirvoFont : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    static QFont font(FontFamily family, qreal size, int weight, qreal tracking = 0);

    Q_INVOKABLE static QFont sans(qreal size, int weight = QFont::Normal, qreal tracking = 0);
    Q_INVOKABLE static QFont mono(qreal size, int weight = QFont::Normal, qreal tracking = 0);
    Q_INVOKABLE static QFont serif(qreal size, int weight = QFont::Normal, qreal tracking = 0);
};

} // namespace mirvo
