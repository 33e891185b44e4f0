#pragma once

#include "ui/design/ChartGeometry.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace mirvo {

// What both charts share: one element for assistive technology, with the caller's label and value,
// drawn in the scheme's colours and repainted when it changes.
class ChartItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel WRITE setAccessibilityLabel NOTIFY accessibilityChanged)
    Q_PROPERTY(QString accessibilityValue READ accessibilityValue WRITE setAccessibilityValue NOTIFY accessibilityChanged)
public:
    explicit ChartItem(QQuickItem* parent = nullptr);

    QString accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityLabel(const QString& label);
    QString accessibilityValue() const { return m_accessibilityValue; }
    void setAccessibilityValue(const QString& value);

Q_SIGNALS:
    void changed();
    void accessibilityChanged();

private:
    QString m_accessibilityLabel;
    QString m_accessibilityValue;
};

// The painted part of AreaChart.qml, drawing AreaChartGeometry. A series is a list of points, each
// { v: dollars, label: text } (a label left out or null stands for none) or a bare number.
// `projectionIndex` -1 means no running period.
class AreaChartItem : public ChartItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(AreaChartPlot)
    Q_PROPERTY(QVariantList points READ points WRITE setPoints NOTIFY changed)
    Q_PROPERTY(QVariantList secondaryPoints READ secondaryPoints WRITE setSecondaryPoints NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(QColor fill READ fill WRITE setFill NOTIFY changed)
    Q_PROPERTY(QColor secondaryColor READ secondaryColor WRITE setSecondaryColor NOTIFY changed)
    Q_PROPERTY(int projectionIndex READ projectionIndex WRITE setProjectionIndex NOTIFY changed)
    Q_PROPERTY(double projectionProgress READ projectionProgress WRITE setProjectionProgress NOTIFY changed)
    // What assistive technology announces: the label, or "Earnings area chart" without one.
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY accessibilityChanged)
    // Whether the dotted projection shows (what the accessibility value should speak of).
    Q_PROPERTY(bool hasProjection READ hasProjection NOTIFY changed)
public:
    explicit AreaChartItem(QQuickItem* parent = nullptr);

    static QList<EarningsPoint> pointsFromVariant(const QVariantList& points);
    static QVariantList pointsToVariant(const QList<EarningsPoint>& points);

    const AreaChartData& chartData() const { return m_chart; }
    AreaChartGeometry geometry() const;

    QVariantList points() const { return pointsToVariant(m_chart.data); }
    void setPoints(const QVariantList& points);
    QVariantList secondaryPoints() const { return pointsToVariant(m_chart.secondaryData); }
    void setSecondaryPoints(const QVariantList& points);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    QColor fill() const { return m_fill; }
    void setFill(const QColor& color);
    QColor secondaryColor() const { return m_secondaryColor; }
    void setSecondaryColor(const QColor& color);
    int projectionIndex() const { return m_chart.projectionIndex.value_or(-1); }
    void setProjectionIndex(int index);
    double projectionProgress() const { return m_chart.projectionProgress; }
    void setProjectionProgress(double progress);
    QString accessibleName() const;
    bool hasProjection() const { return AreaChart::projectedValue(m_chart).has_value(); }

    void paint(QPainter* painter) override;

private:
    AreaChartData m_chart;
    QColor m_color;
    QColor m_fill;
    QColor m_secondaryColor;
};

// The painted part of StackedUsageChart.qml, drawing StackedUsageGeometry. `tickFormat` is an
// AxisTickFormat (Percent, Gigabytes).
class StackedUsageChartItem : public ChartItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(StackedUsagePlot)
    Q_PROPERTY(QList<double> mirvo READ mirvo WRITE setMirvo NOTIFY changed)
    Q_PROPERTY(QList<double> other READ other WRITE setOther NOTIFY changed)
    Q_PROPERTY(double cap READ cap WRITE setCap NOTIFY changed)
    Q_PROPERTY(int tickFormat READ tickFormat WRITE setTickFormat NOTIFY changed)
    // Where the plot starts and ends across the item: a time axis under it lines up with these.
    Q_PROPERTY(qreal plotLeftInset READ plotLeftInset CONSTANT FINAL)
    Q_PROPERTY(qreal plotRightInset READ plotRightInset CONSTANT FINAL)
public:
    explicit StackedUsageChartItem(QQuickItem* parent = nullptr);

    static qreal plotLeftInset() { return StackedUsageChart::padL; }
    static qreal plotRightInset() { return StackedUsageChart::padR; }

    StackedUsageGeometry geometry() const;

    QList<double> mirvo() const { return m_chart.mirvo; }
    void setMirvo(const QList<double>& values);
    QList<double> other() const { return m_chart.other; }
    void setOther(const QList<double>& values);
    double cap() const { return m_chart.cap; }
    void setCap(double cap);
    int tickFormat() const { return int(m_chart.tickFormat); }
    void setTickFormat(int format);

    void paint(QPainter* painter) override;

private:
    StackedUsageData m_chart;
};

// A rounded rectangle in `baseColor` crossed by stripes falling at 45° from upper left to lower right.
class HatchedRectangle : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor baseColor READ baseColor WRITE setBaseColor NOTIFY changed)
    Q_PROPERTY(QColor stripeColor READ stripeColor WRITE setStripeColor NOTIFY changed)
    Q_PROPERTY(qreal stripeWidth READ stripeWidth WRITE setStripeWidth NOTIFY changed)
    Q_PROPERTY(qreal gapWidth READ gapWidth WRITE setGapWidth NOTIFY changed)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY changed)
public:
    explicit HatchedRectangle(QQuickItem* parent = nullptr);

    QColor baseColor() const { return m_baseColor; }
    void setBaseColor(const QColor& color);
    QColor stripeColor() const { return m_stripeColor; }
    void setStripeColor(const QColor& color);
    qreal stripeWidth() const { return m_stripeWidth; }
    void setStripeWidth(qreal width);
    qreal gapWidth() const { return m_gapWidth; }
    void setGapWidth(qreal width);
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    QColor m_baseColor;
    QColor m_stripeColor;
    qreal m_stripeWidth = 2;
    qreal m_gapWidth = 3;
    qreal m_cornerRadius = 0;
};

} // namespace mirvo
