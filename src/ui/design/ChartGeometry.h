#pragma once

#include <QLineF>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <optional>

// What the charts draw, worked out without a window: the painted items draw exactly these, and tests
// read them. Sizes are device-independent pixels; the origin is the top left, y grows downward. A chart
// narrower or lower than its insets has no plot and draws nothing.
namespace mirvo {

// One point of an earnings series. Points are equal when amount and label are; `id` only names it.
struct EarningsPoint {
    QUuid id = QUuid::createUuid();
    double v = 0; // US dollars, never clamped
    std::optional<QString> label = {};

    friend bool operator==(const EarningsPoint& a, const EarningsPoint& b) { return a.v == b.v && a.label == b.label; }
};

struct ChartText {
    QString text;
    QPointF center;
};

// The earnings area chart: a series oldest first, evenly spaced; an optional second series (dashed);
// and, while the period at `projectionIndex` runs, a dotted projection to what it will have earned.
struct AreaChartData {
    QList<EarningsPoint> data = {};
    QList<EarningsPoint> secondaryData = {};
    std::optional<int> projectionIndex = {};
    double projectionProgress = 0; // elapsed share of the running period
};

namespace AreaChart {

inline constexpr qreal padL = 44;
inline constexpr qreal padR = 10;
inline constexpr qreal padT = 10;
inline constexpr qreal padB = 22;
inline constexpr int yTicks = 4;

// What the running period will have earned at this pace; none unless it would add more than half a
// cent, or when the progress is not strictly between 0.01 and 0.995.
std::optional<double> projectedValue(const AreaChartData& chart);

// The dotted line from the amount so far, placed between the previous point and the running one by the
// elapsed share, up to the projected amount at the running point; boundaryX marks "now".
struct ProjectionSegment {
    QPointF now;
    QPointF end;
    qreal boundaryX = 0;
};
std::optional<ProjectionSegment> projectionSegment(const AreaChartData& chart, QSizeF size);

// The value at the top grid line: the largest amount (of both series and the projection) with 15 %
// headroom, never below 1.15.
double scaleTop(const AreaChartData& chart);
// A grid line's amount, in the one precision of its axis (whose top grid line is `top`): cents below a
// $10 top ("$3.76", "$0.94"), dimes below $100 ("$37.6"), else whole dollars with thousands grouped
// ("$1,235"); never localised.
QString tickLabel(double value, double top);

// The accessibility label of a chart whose caller gave none.
QString defaultAccessibilityLabel();

} // namespace AreaChart

struct AreaChartGeometry {
    bool hasPlot = false;
    double top = 0;
    QList<QLineF> gridLines; // top first
    QList<ChartText> tickLabels;
    QList<QPointF> area;      // closed along the baseline; empty without data
    QList<QPointF> line;      // the main series
    QList<QPointF> secondary; // the second series, as far as the main one reaches
    std::optional<AreaChart::ProjectionSegment> projection;
    QLineF boundary;   // with a projection: the "now" marker
    ChartText nowLabel; // with a projection
    QList<ChartText> bottomLabels;

    static AreaChartGeometry make(const AreaChartData& chart, QSizeF size);
};

// The texts the earnings page places around the chart.
namespace EarningsProjectionCopy {
QString areaChartSubtitle(const QString& rangeLabel);
QString areaChartAccessibilityValue(const QString& rangeLabel, bool hasProjection);
} // namespace EarningsProjectionCopy

enum class AxisTickFormat { percent, gigabytes };
// "25%" (whole, halves away from zero) or "4.5 GB".
QString formatTick(AxisTickFormat format, double value);

// A resource over the recent past: the application's share below, everything else stacked above it,
// on a fixed scale from 0 to the cap.
struct StackedUsageData {
    QList<double> mirvo = {};
    QList<double> other = {}; // counts as 0 where shorter; ignored beyond the length of `mirvo`
    double cap = 100;
    AxisTickFormat tickFormat = AxisTickFormat::percent;
};

namespace StackedUsageChart {
inline constexpr qreal padL = 56;
inline constexpr qreal padR = 10;
inline constexpr qreal padT = 10;
inline constexpr qreal padB = 22;
// The top of the scale: 1 for a cap of 1 or less, or one that is not finite.
double effectiveCap(double cap);
} // namespace StackedUsageChart

struct StackedUsageGeometry {
    bool hasPlot = false;
    QList<double> tickValues; // from the baseline up
    QList<QLineF> gridLines;
    QList<ChartText> tickLabels;
    QList<QPointF> totalArea; // closed along the baseline; without samples, empty
    QList<QPointF> mirvoArea;
    QList<QPointF> line;

    static StackedUsageGeometry make(const StackedUsageData& chart, QSizeF size);
};

// Diagonal stripes over a base colour. In a frame turned 135° about the centre, stripe k covers
// x from offset k to offset k + stripe width, over the whole diagonal. A period that is not finite or
// not above 0 draws no stripes.
namespace Hatch {
QList<qreal> stripeOffsets(QSizeF size, qreal stripeWidth, qreal gapWidth);
}

} // namespace mirvo
