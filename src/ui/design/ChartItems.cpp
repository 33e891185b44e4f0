#include "ui/design/ChartItems.h"

#include "ui/design/ColorTokens.h"
#include "ui/design/MirvoFont.h"
#include "ui/design/PaintedProperty.h"
#include "ui/design/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace mirvo {

namespace {

QColor token(ColorToken t, double opacity = 1)
{
    QColor color = ColorTokens::color(t, Appearance::current());
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// A plain line pen with butt caps; dashes are given in pixels.
QPen linePen(const QColor& color, qreal width, std::initializer_list<qreal> dashes = {})
{
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    if (dashes.size() > 0) {
        QList<qreal> pattern;
        for (qreal dash : dashes)
            pattern.append(dash / width); // QPen counts dashes in line widths
        pen.setDashPattern(pattern);
    }
    return pen;
}

QPainterPath polyline(const QList<QPointF>& points, bool closed)
{
    QPainterPath path;
    for (const QPointF& point : points) {
        if (path.elementCount() == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    if (closed)
        path.closeSubpath();
    return path;
}

// Centred texts. The item cannot draw past its edges, so a text that would cross one (the last date
// under the chart, a few pixels wider than the right inset) moves just inside it.
void drawTexts(QPainter* painter, const QList<ChartText>& texts, const QColor& color, qreal itemWidth)
{
    painter->setPen(color);
    const QFontMetricsF metrics(painter->font());
    for (const ChartText& text : texts) {
        const qreal half = metrics.horizontalAdvance(text.text) / 2;
        const qreal x = half * 2 < itemWidth ? std::clamp(text.center.x(), half, itemWidth - half) : text.center.x();
        const QRectF box(x - 200, text.center.y() - 50, 400, 100);
        painter->drawText(box, Qt::AlignCenter, text.text);
    }
}

void drawGrid(QPainter* painter, const QList<QLineF>& lines, const QList<ChartText>& labels, qreal itemWidth)
{
    painter->setPen(linePen(token(ColorToken::rule1), 1));
    painter->drawLines(lines);
    painter->setFont(MirvoFont::mono(10, QFont::Medium));
    drawTexts(painter, labels, token(ColorToken::fg4), itemWidth);
}

} // namespace

ChartItem::ChartItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(&Appearance::Notifier::instance(), &Appearance::Notifier::schemeChanged, this, [this] { update(); });
}

void ChartItem::setAccessibilityLabel(const QString& label)
{
    if (std::exchange(m_accessibilityLabel, label) != label)
        Q_EMIT accessibilityChanged();
}

void ChartItem::setAccessibilityValue(const QString& value)
{
    if (std::exchange(m_accessibilityValue, value) != value)
        Q_EMIT accessibilityChanged();
}

AreaChartItem::AreaChartItem(QQuickItem* parent)
    : ChartItem(parent)
{
}

QList<EarningsPoint> AreaChartItem::pointsFromVariant(const QVariantList& points)
{
    QList<EarningsPoint> result;
    result.reserve(points.size());
    for (const QVariant& entry : points) {
        EarningsPoint point;
        if (entry.canConvert<QVariantMap>()) {
            const QVariantMap map = entry.toMap();
            point.v = map.value(u"v"_s).toDouble();
            const QVariant label = map.value(u"label"_s);
            if (label.isValid() && !label.isNull())
                point.label = label.toString();
        } else {
            point.v = entry.toDouble();
        }
        result.append(point);
    }
    return result;
}

QVariantList AreaChartItem::pointsToVariant(const QList<EarningsPoint>& points)
{
    QVariantList result;
    result.reserve(points.size());
    for (const EarningsPoint& point : points) {
        QVariantMap map{{u"v"_s, point.v}};
        if (point.label)
            map.insert(u"label"_s, *point.label);
        result.append(map);
    }
    return result;
}

AreaChartGeometry AreaChartItem::geometry() const
{
    return AreaChartGeometry::make(m_chart, size());
}

void AreaChartItem::setPoints(const QVariantList& points)
{
    setPaintedProperty(this, m_chart.data, pointsFromVariant(points));
}

void AreaChartItem::setSecondaryPoints(const QVariantList& points)
{
    setPaintedProperty(this, m_chart.secondaryData, pointsFromVariant(points));
}

void AreaChartItem::setColor(const QColor& color)
{
    setPaintedProperty(this, m_color, color);
}

void AreaChartItem::setFill(const QColor& color)
{
    setPaintedProperty(this, m_fill, color);
}

void AreaChartItem::setSecondaryColor(const QColor& color)
{
    setPaintedProperty(this, m_secondaryColor, color);
}

void AreaChartItem::setProjectionIndex(int index)
{
    setPaintedProperty(this, m_chart.projectionIndex, index < 0 ? std::nullopt : std::optional<int>(index));
}

void AreaChartItem::setProjectionProgress(double progress)
{
    setPaintedProperty(this, m_chart.projectionProgress, progress);
}

QString AreaChartItem::accessibleName() const
{
    return accessibilityLabel().isEmpty() ? AreaChart::defaultAccessibilityLabel() : accessibilityLabel();
}

void AreaChartItem::paint(QPainter* painter)
{
    const AreaChartGeometry g = geometry();
    if (!g.hasPlot)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    drawGrid(painter, g.gridLines, g.tickLabels, width());
    if (!g.area.isEmpty())
        painter->fillPath(polyline(g.area, true), m_fill);
    painter->strokePath(polyline(g.line, false), linePen(m_color, 1.5));
    if (!g.secondary.isEmpty())
        painter->strokePath(polyline(g.secondary, false), linePen(m_secondaryColor, 1.4, {4, 3}));
    if (g.projection) {
        painter->setPen(linePen(token(ColorToken::accentMuted), 2, {5, 4}));
        painter->drawLine(g.projection->now, g.projection->end);
        painter->setPen(linePen(token(ColorToken::accentStrong, 0.6), 1, {2, 3}));
        painter->drawLine(g.boundary);
        drawTexts(painter, {g.nowLabel}, token(ColorToken::accentStrong), width());
    }
    drawTexts(painter, g.bottomLabels, token(ColorToken::fg4), width());
}

StackedUsageChartItem::StackedUsageChartItem(QQuickItem* parent)
    : ChartItem(parent)
{
}

StackedUsageGeometry StackedUsageChartItem::geometry() const
{
    return StackedUsageGeometry::make(m_chart, size());
}

void StackedUsageChartItem::setMirvo(const QList<double>& values)
{
    setPaintedProperty(this, m_chart.mirvo, values);
}

void StackedUsageChartItem::setOther(const QList<double>& values)
{
    setPaintedProperty(this, m_chart.other, values);
}

void StackedUsageChartItem::setCap(double cap)
{
    setPaintedProperty(this, m_chart.cap, cap);
}

void StackedUsageChartItem::setTickFormat(int format)
{
    const AxisTickFormat value = format == int(AxisTickFormat::gigabytes) ? AxisTickFormat::gigabytes
                                                                          : AxisTickFormat::percent;
    setPaintedProperty(this, m_chart.tickFormat, value);
}

void StackedUsageChartItem::paint(QPainter* painter)
{
    const StackedUsageGeometry g = geometry();
    if (!g.hasPlot)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    drawGrid(painter, g.gridLines, g.tickLabels, width());
    if (g.line.isEmpty())
        return;
    painter->fillPath(polyline(g.totalArea, true), token(ColorToken::rule2, 0.55));
    painter->fillPath(polyline(g.mirvoArea, true), token(ColorToken::accentFill, 0.88));
    painter->strokePath(polyline(g.line, false), linePen(token(ColorToken::accentStrong), 1.25));
}

HatchedRectangle::HatchedRectangle(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void HatchedRectangle::setBaseColor(const QColor& color)
{
    setPaintedProperty(this, m_baseColor, color);
}

void HatchedRectangle::setStripeColor(const QColor& color)
{
    setPaintedProperty(this, m_stripeColor, color);
}

void HatchedRectangle::setStripeWidth(qreal width)
{
    setPaintedProperty(this, m_stripeWidth, width);
}

void HatchedRectangle::setGapWidth(qreal width)
{
    setPaintedProperty(this, m_gapWidth, width);
}

void HatchedRectangle::setCornerRadius(qreal radius)
{
    setPaintedProperty(this, m_cornerRadius, radius);
}

void HatchedRectangle::paint(QPainter* painter)
{
    const QSizeF box = size();
    if (box.isEmpty())
        return;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(), box), m_cornerRadius, m_cornerRadius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setClipPath(shape);
    painter->fillRect(QRectF(QPointF(), box), m_baseColor);
    const qreal d = std::hypot(box.width(), box.height());
    painter->translate(box.width() / 2, box.height() / 2);
    painter->rotate(135);
    for (qreal x : Hatch::stripeOffsets(box, m_stripeWidth, m_gapWidth))
        painter->fillRect(QRectF(x, -d, m_stripeWidth, 2 * d), m_stripeColor);
}

} // namespace mirvo
