#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

// Texts and numbers the components show, formatted by the C++ rules (QLocale() is the user's locale).
class DesignText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE static QString formatGBValue(double value, int precision, bool trimNearInteger);
    Q_INVOKABLE static QString lastUpdated(const QDateTime& staleSince);

    // The electricity price field.
    Q_INVOKABLE static double sanitizedRate(double rate);
    Q_INVOKABLE static bool rateNeedsRepair(double rate);
    Q_INVOKABLE static QString formatRate(double rate);
    // The typed price, or undefined when it does not read as a number.
    Q_INVOKABLE static QVariant parseRate(const QString& text);
    // The rate to store when the field is left with this text, or undefined when nothing changed.
    Q_INVOKABLE static QVariant editedRate(const QString& text, double shownRate);
    Q_INVOKABLE static double steppedRate(double rate, int direction);
    Q_INVOKABLE static bool canStepRate(double rate, int direction);

    // The text with its last two words joined by a no-break space, so a wrapped line never ends
    // the paragraph with one word alone.
    Q_INVOKABLE static QString keepLastWordsTogether(const QString& text);

    // The texts around the earnings area chart.
    Q_INVOKABLE static QString areaChartSubtitle(const QString& rangeLabel);
    Q_INVOKABLE static QString areaChartAccessibilityValue(const QString& rangeLabel, bool hasProjection);
};

} // namespace mirvo
