#pragma once

#include <QColor>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

// What the gallery pages list: the colour tokens and the pill styles, by name.
class GalleryData : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList tokens READ tokens CONSTANT)
    Q_PROPERTY(QStringList fixedColors READ fixedColors CONSTANT)
    Q_PROPERTY(QVariantList pillStyles READ pillStyles CONSTANT)
public:
    using QObject::QObject;

    static QStringList tokens();
    static QStringList fixedColors();
    // [{ name: "earning", style: 0 }, …]
    static QVariantList pillStyles();
    Q_INVOKABLE static QString hex(const QColor& color);
};

} // namespace mirvo
