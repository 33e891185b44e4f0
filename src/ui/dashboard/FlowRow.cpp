/*
 * Lays out child items in wrapping lines. Two pure functions, one for the total size and one for
 * the positions, apply the same wrapping rule, and updatePolish feeds both with the children's
 * implicit sizes. Changes to children, spacing or width only request a polish, so several changes
 * before a frame lead to one layout pass.
 */
#include "ui/dashboard/FlowRow.h"

#include <algorithm>
#include <limits>

namespace mirvo::dashboard {

QSizeF flowRowSize(const QList<QSizeF>& children, qreal spacing, std::optional<qreal> limit)
{
    if (children.isEmpty())
        return {0, 0};
    // With no limit the line is infinite, so nothing wraps and the final minimum returns the full
    // width.
    const qreal line = limit.value_or(std::numeric_limits<qreal>::infinity());
    qreal x = 0, lineHeight = 0, finished = 0, widest = 0;
    for (const QSizeF& child : children) {
        // The x > 0 test lets a child wider than the line stay first on its own line. With spacing
        // 10 and a line of 100, three children of width 40 break before the third, as 100 + 40
        // exceeds 100; the closed line measures 100 - 10 = 90.
        if (x > 0 && x + child.width() > line) {
            widest = std::max(widest, x - spacing);
            finished += lineHeight + spacing;
            x = 0;
            lineHeight = 0;
        }
        lineHeight = std::max(lineHeight, child.height());
        x += child.width() + spacing;
    }
    // The last line is never closed by a wrap, so it is measured here.
    widest = std::max(widest, x - spacing);
    return {std::min(line, widest), finished + lineHeight};
}

QList<QPointF> flowRowPositions(const QList<QSizeF>& children, qreal spacing, qreal width)
{
    QList<QPointF> out;
    qreal x = 0, top = 0, lineHeight = 0;
    for (const QSizeF& child : children) {
        // Must stay the same test as in flowRowSize, or the reported height would not match the
        // lines drawn.
        if (x > 0 && x + child.width() > width) {
            top += lineHeight + spacing;
            x = 0;
            lineHeight = 0;
        }
        out.append({x, top});
        x += child.width() + spacing;
        lineHeight = std::max(lineHeight, child.height());
    }
    return out;
}

FlowRow::FlowRow(QQuickItem* parent) : QQuickItem(parent) {}

void FlowRow::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(m_spacing, spacing))
        return;
    m_spacing = spacing;
    Q_EMIT spacingChanged();
    polish();
}

QList<QQuickItem*> FlowRow::placed() const
{
    QList<QQuickItem*> items;
    // Hidden children take neither width nor spacing.
    for (QQuickItem* child : childItems())
        if (child->isVisible())
            items.append(child);
    return items;
}

void FlowRow::itemChange(ItemChange change, const ItemChangeData& data)
{
    if (change == ItemChildAddedChange) {
        QQuickItem* child = data.item;
        // Implicit sizes are watched rather than actual ones, because updatePolish itself sets the
        // actual sizes.
        connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
        connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
        connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
        polish();
    } else if (change == ItemChildRemovedChange) {
        // Cuts the child's connections to this row, so an item that has left no longer causes
        // layouts.
        disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void FlowRow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Line breaks depend on width alone, so a change of height needs no new layout.
    if (newGeometry.width() != oldGeometry.width())
        polish();
}

void FlowRow::updatePolish()
{
    const QList<QQuickItem*> items = placed();
    QList<QSizeF> sizes;
    for (QQuickItem* item : items)
        sizes.append({item->implicitWidth(), item->implicitHeight()});
    // Set before the line is chosen, because the line falls back to the implicit width when no
    // width was given.
    setImplicitWidth(flowRowSize(sizes, m_spacing, std::nullopt).width());
    const qreal line = widthValid() ? width() : implicitWidth();
    setImplicitHeight(flowRowSize(sizes, m_spacing, line).height());
    const QList<QPointF> at = flowRowPositions(sizes, m_spacing, line);
    for (qsizetype i = 0; i < items.size(); ++i) {
        items[i]->setPosition(at[i]);
        items[i]->setSize(sizes[i]);
    }
}

} // namespace mirvo::dashboard
