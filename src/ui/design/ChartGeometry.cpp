/*
 * Works out where a chart's lines, areas, grid and labels go for an offered size; nothing is
 * painted here. Both make() functions lay a Plot inside the size, stop early when the insets leave
 * no room, and map samples to x by index and to y as a share of the scale. For the area chart the
 * projected value comes first, because it feeds scaleTop(), and the scale in turn places the
 * projection and the line. Subtitle, tick and accessibility texts and the hatch stripes stand
 * beside them.
 */
#include "ui/design/ChartGeometry.h"

#include "presentation/Money.h"
#include "ui/design/MirvoFormat.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace mirvo {

namespace {

// Range labels are compared with this text to choose the wording, so a caller's label must match
// it exactly to get the hour version.
const QString todaySoFar = u"Today so far"_s;

// The plot of a chart: its insets inside the offered size.
struct Plot {
    qreal left, right, top, bottom; // insets
    QSizeF size;

    // Width and height go below 0 when the insets are larger than the size; exists() has to be
    // checked before anything is placed.
    qreal width() const { return size.width() - left - right; }
    qreal height() const { return size.height() - top - bottom; }
    qreal baseline() const { return size.height() - bottom; }
    bool exists() const { return width() > 0 && height() > 0; }
    // Sample i of n, the first on the left edge and the last on the right.
    qreal x(qsizetype i, qsizetype n) const { return left + width() / std::max<qsizetype>(n - 1, 1) * i; }
    // The share of the scale a value reaches, 0 at the baseline.
    qreal y(double share) const { return top + height() * (1 - share); }
};

Plot areaPlot(QSizeF size)
{
    return {AreaChart::padL, AreaChart::padR, AreaChart::padT, AreaChart::padB, size};
}

// The running period's index and amount, when a projection may be drawn at all.
std::optional<std::pair<int, double>> projectionBase(const AreaChartData& chart)
{
    const double progress = chart.projectionProgress;
    if (!chart.projectionIndex || *chart.projectionIndex < 0 || *chart.projectionIndex >= chart.data.size())
        return std::nullopt;
    // The amount is later divided by progress, so a value near 0 would blow it up: at 0.01 it
    // would grow a hundredfold. NaN fails this test too.
    if (!(progress > 0.01 && progress < 0.995))
        return std::nullopt;
    return std::pair{*chart.projectionIndex, chart.data[*chart.projectionIndex].v};
}

// A closed area from the baseline up through the points and back down at `endX`.
QList<QPointF> areaThrough(const QList<QPointF>& points, qreal startX, qreal endX, qreal baseline)
{
    QList<QPointF> area{{startX, baseline}};
    area.append(points);
    area.append({endX, baseline});
    return area;
}

} // namespace

namespace AreaChart {

std::optional<double> projectedValue(const AreaChartData& chart)
{
    const auto base = projectionBase(chart);
    if (!base)
        return std::nullopt;
    const double v = base->second;
    // An amount of 3 at progress 0.25 projects to 12. The gain must exceed 0.005, so an amount of
    // zero or less gives no projection.
    const double projected = v / chart.projectionProgress;
    if (!(v + 0.005 < projected))
        return std::nullopt;
    return projected;
}

std::optional<ProjectionSegment> projectionSegment(const AreaChartData& chart, QSizeF size)
{
    const std::optional<double> projected = projectedValue(chart);
    if (!projected)
        return std::nullopt;
    const Plot plot = areaPlot(size);
    const double top = scaleTop(chart);
    const int index = *chart.projectionIndex;
    const qsizetype n = chart.data.size();
    // projectionBase() lets through values up to 0.995, so 0.993 becomes 0.99 here and "now" stays
    // just short of the period's own point.
    const double progress = std::clamp(chart.projectionProgress, 0.01, 0.99);
    const qreal xI = plot.x(index, n);
    // A period's stretch runs from the previous sample to its own. With index 4 and progress 0.25,
    // "now" lies a quarter of the way from sample 3 to sample 4. Index 0 has no previous sample,
    // so its segment is vertical.
    const qreal xP = index > 0 ? plot.x(index - 1, n) : xI;
    ProjectionSegment segment;
    segment.now = QPointF(xP + progress * (xI - xP), plot.y(chart.data[index].v / top));
    segment.end = QPointF(xI, plot.y(*projected / top));
    segment.boundaryX = segment.now.x();
    return segment;
}

double scaleTop(const AreaChartData& chart)
{
    const auto largest = [](const QList<EarningsPoint>& points, double empty) {
        if (points.isEmpty())
            return empty;
        return std::ranges::max(points, {}, &EarningsPoint::v).v;
    };
    const double a = largest(chart.data, 1);
    const double b = largest(chart.secondaryData, 0);
    // The projected end counts towards the scale, or it would rise above the plot. Data up to 10
    // with a projection of 20 gives 23; the floor of 1 keeps the divisor above 0 for empty or
    // all-zero data.
    const double c = projectedValue(chart).value_or(0);
    return std::max({a, b, c, 1.0}) * 1.15;
}

QString tickLabel(double value, double top)
{
    // The decimals follow the top of the scale and not the value, so the labels of one axis share
    // a format.
    if (top < 10)
        return QString::asprintf("$%.2f", value);
    if (top < 100)
        return QString::asprintf("$%.1f", value);
    return presentation::wholeDollarsText(value);
}

QString defaultAccessibilityLabel()
{
    return u"Earnings area chart"_s;
}

} // namespace AreaChart

AreaChartGeometry AreaChartGeometry::make(const AreaChartData& chart, QSizeF size)
{
    AreaChartGeometry g;
    const Plot plot = areaPlot(size);
    g.top = AreaChart::scaleTop(chart);
    g.hasPlot = plot.exists();
    if (!g.hasPlot)
        return g;

    // Runs from the top down: i = 0 is the top value at the upper edge, i = yTicks is 0 at the
    // baseline.
    for (int i = 0; i <= AreaChart::yTicks; ++i) {
        const qreal y = plot.top + plot.height() * i / AreaChart::yTicks;
        g.gridLines.append(QLineF(plot.left, y, size.width() - plot.right, y));
        g.tickLabels.append({AreaChart::tickLabel(g.top * (1 - double(i) / AreaChart::yTicks), g.top), {plot.left - 22, y}});
    }

    const qsizetype n = chart.data.size();
    g.projection = AreaChart::projectionSegment(chart, size);
    // The actual line covers what has happened: it ends with the running period, at "now" where the
    // projection takes over from the same point; the periods still to come have no actuals.
    const bool running = chart.projectionIndex && *chart.projectionIndex >= 0 && *chart.projectionIndex < n;
    // With 24 points and running index 9 the line takes points 0 to 9. Empty data gives -1, and
    // the loop does not run.
    const qsizetype lastActual = running ? *chart.projectionIndex : n - 1;
    for (qsizetype i = 0; i < n; ++i) {
        if (i <= lastActual)
            g.line.append({plot.x(i, n), plot.y(chart.data[i].v / g.top)});
        // A series that ends with the running period (the days up to today) labels it under its point,
        // "now", not under the end of its projection; a day's hours keep their places on the axis.
        const bool runningLast = g.projection && i == lastActual && i == n - 1;
        const qreal labelX = runningLast ? g.projection->now.x() : plot.x(i, n);
        if (chart.data[i].label)
            g.bottomLabels.append({*chart.data[i].label, {labelX, size.height() - 6}});
    }
    // Moves the last point back from the period's own place to "now", at the same height. This
    // must happen before the area is built, which ends at the line's last x.
    if (g.projection && !g.line.isEmpty())
        g.line.back() = g.projection->now;
    if (!g.line.isEmpty())
        g.area = areaThrough(g.line, plot.left, g.line.back().x(), plot.baseline());
    // Placed with n, the main series' count, so that equal indexes line up; surplus secondary
    // points are dropped.
    for (qsizetype k = 0; k < std::min(n, chart.secondaryData.size()); ++k)
        g.secondary.append({plot.x(k, n), plot.y(chart.secondaryData[k].v / g.top)});

    if (g.projection) {
        const qreal x = g.projection->boundaryX;
        g.boundary = QLineF(x, plot.top, x, plot.baseline());
        // Keeps the label's anchor 12 from the plot's edges when "now" is close to one. On a plot
        // narrower than 24 the right limit wins.
        const qreal labelX = std::min(std::max(x, plot.left + 12), size.width() - plot.right - 12);
        g.nowLabel = {u"now"_s, {labelX, plot.top + 8}};
    }
    return g;
}

namespace EarningsProjectionCopy {

QString areaChartSubtitle(const QString& rangeLabel)
{
    return rangeLabel
           + (rangeLabel == todaySoFar ? u" actuals with projection"_s : u" actuals with current-period projection"_s);
}

QString areaChartAccessibilityValue(const QString& rangeLabel, bool hasProjection)
{
    if (!hasProjection)
        return u"Shows actual earned money for "_s + rangeLabel + u'.';
    return u"Solid line is actual earned money. Dotted lighter line is projected for the rest of the current "_s
           + (rangeLabel == todaySoFar ? u"hour"_s : u"day"_s) + u" \u2014 not yet earned."_s;
}

} // namespace EarningsProjectionCopy

QString formatTick(AxisTickFormat format, double value)
{
    if (format == AxisTickFormat::gigabytes)
        return MirvoFormat::formatGBValue(value, 1, true) + u" GB"_s;
    return QString::number(std::round(value) + 0.0, 'f', 0) + u'%'; // + 0.0: no "-0%"
}

namespace StackedUsageChart {

double effectiveCap(double cap)
{
    // The cap is a divisor in make(). NaN, infinity and values of 1 or less become 1.
    return std::isfinite(cap) && cap > 1 ? cap : 1;
}

} // namespace StackedUsageChart

StackedUsageGeometry StackedUsageGeometry::make(const StackedUsageData& chart, QSizeF size)
{
    using namespace StackedUsageChart;
    StackedUsageGeometry g;
    const Plot plot{padL, padR, padT, padB, size};
    g.hasPlot = plot.exists();
    if (!g.hasPlot)
        return g;

    const double cap = effectiveCap(chart.cap);
    // Values are held between 0 and the cap before scaling: with a cap of 100, 30 plus 90 is drawn
    // at 100.
    const auto y = [&](double v) { return plot.y(std::min(std::max(v, 0.0), cap) / cap); };
    for (double share : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const double t = cap * share;
        g.tickValues.append(t);
        g.gridLines.append(QLineF(plot.left, y(t), size.width() - plot.right, y(t)));
        g.tickLabels.append({formatTick(chart.tickFormat, t), {plot.left - 18, y(t)}});
    }

    const qsizetype n = chart.mirvo.size();
    // Without samples the grid and its labels are still returned.
    if (n == 0)
        return g;
    QList<QPointF> totals;
    for (qsizetype i = 0; i < n; ++i) {
        // A shorter second series counts as 0 for the samples it lacks, so the total then equals
        // the first series.
        const double other = i < chart.other.size() ? chart.other[i] : 0;
        totals.append({plot.x(i, n), y(chart.mirvo[i] + other)});
        g.line.append({plot.x(i, n), y(chart.mirvo[i])});
    }
    g.totalArea = areaThrough(totals, plot.left, size.width() - plot.right, plot.baseline());
    g.mirvoArea = areaThrough(g.line, plot.left, size.width() - plot.right, plot.baseline());
    return g;
}

namespace Hatch {

QList<qreal> stripeOffsets(QSizeF size, qreal stripeWidth, qreal gapWidth)
{
    const qreal period = stripeWidth + gapWidth;
    // A period of 0 would keep x at -d, and the loop below would never end.
    if (!std::isfinite(period) || period <= 0)
        return {};
    const qreal d = std::hypot(size.width(), size.height());
    // With a NaN or infinite diagonal, x > d would never become true.
    if (!std::isfinite(d))
        return {};
    QList<qreal> offsets;
    for (int k = 0;; ++k) {
        // A 30 by 40 size has a diagonal of 50, so a period of 10 gives -50, -40 and so on up to
        // 50: 21 offsets.
        const qreal x = -d + k * period; // from k, so no error builds up
        if (x > d)
            break;
        offsets.append(x);
    }
    return offsets;
}

} // namespace Hatch

} // namespace mirvo
