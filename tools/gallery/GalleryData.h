#pragma once

#include <QColor>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

// What the gallery pages list: the colour tokens, the pill styles and the icons by name, and the charts'
// sample series (fixed, so every picture is the same).
class GalleryData : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList tokens READ tokens CONSTANT)
    Q_PROPERTY(QStringList fixedColors READ fixedColors CONSTANT)
    Q_PROPERTY(QVariantList pillStyles READ pillStyles CONSTANT)
    Q_PROPERTY(QStringList icons READ icons CONSTANT)
    Q_PROPERTY(QVariantList monthEarnings READ monthEarnings CONSTANT)
    Q_PROPERTY(QVariantList monthCost READ monthCost CONSTANT)
    Q_PROPERTY(QList<double> cpuMirvo READ cpuMirvo CONSTANT)
    Q_PROPERTY(QList<double> cpuOther READ cpuOther CONSTANT)
    Q_PROPERTY(QList<double> memoryMirvo READ memoryMirvo CONSTANT)
    Q_PROPERTY(QList<double> memoryOther READ memoryOther CONSTANT)
public:
    using QObject::QObject;

    static QStringList tokens();
    static QStringList fixedColors();
    // [{ name: "earning", style: 0 }, …]
    static QVariantList pillStyles();
    static QStringList icons();
    // Thirty days up to 20 April 2026, labelled by the chart axis (en_US, UTC); today is running.
    static QVariantList monthEarnings();
    static QVariantList monthCost();
    // An hour of samples: processor percent, and memory in GB of 16.
    static QList<double> cpuMirvo();
    static QList<double> cpuOther();
    static QList<double> memoryMirvo();
    static QList<double> memoryOther();
    Q_INVOKABLE static QString hex(const QColor& color);
};

} // namespace mirvo
