#include "ui/design/ShimmerGradient.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace mirvo {

ShimmerGradient::ShimmerGradient(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

qreal ShimmerGradient::offset(qreal phase, qreal width, bool still)
{
    return still ? 0 : 2 * phase * width - width;
}

void ShimmerGradient::setPhase(qreal phase)
{
    if (qFuzzyCompare(m_phase, phase))
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
    update();
}

void ShimmerGradient::setStill(bool still)
{
    if (m_still == still)
        return;
    m_still = still;
    Q_EMIT stillChanged();
    update();
}

void ShimmerGradient::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void ShimmerGradient::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void ShimmerGradient::paint(QPainter* painter)
{
    const qreal w = width();
    const qreal h = height();
    if (w <= 0 || h <= 0)
        return;
    const qreal x = offset(m_phase, w, m_still);
    QColor faded = m_color;
    faded.setAlphaF(m_color.alphaF() * 0.4f);
    QLinearGradient gradient(QPointF(x, 0), QPointF(x + 2 * w, 0));
    gradient.setColorAt(0, m_color);
    gradient.setColorAt(0.4, faded);
    gradient.setColorAt(0.8, m_color);
    gradient.setColorAt(1, m_color);

    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, w, h), m_radius, m_radius);
    QPainterPath covered;
    covered.addRect(QRectF(std::max<qreal>(0, x), 0, w, h));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(shape.intersected(covered), gradient);
}

} // namespace mirvo
