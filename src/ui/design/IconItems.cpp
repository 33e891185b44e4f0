#include "ui/design/IconItems.h"

#include "platform/Log.h"
#include "ui/design/Icons.h"
#include "ui/design/PaintedProperty.h"

#include <QPainter>
#include <QPen>

MIRVO_LOG_CATEGORY(lcIcons, "DovraneIcon")

namespace mirvo {

namespace {

// Maps a grid of `grid` units onto a size × size square centred in the item.
QTransform gridTransform(const QQuickItem& item, qreal size, qreal grid)
{
    const qreal scale = size / grid;
    return QTransform(scale, 0, 0, scale, (item.width() - size) / 2, (item.height() - size) / 2);
}

} // namespace

DovraneIconItem::DovraneIconItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(m_size, m_size);
}

void DovraneIconItem::setName(const QString& name)
{
    if (!name.isEmpty() && !Icons::named(name))
        qCWarning(lcIcons) << "No icon is named" << name;
    setPaintedProperty(this, m_name, name);
}

void DovraneIconItem::setSize(qreal size)
{
    setPaintedProperty(this, m_size, size);
    setImplicitSize(size, size);
}

void DovraneIconItem::setColor(const QColor& color)
{
    setPaintedProperty(this, m_color, color);
}

void DovraneIconItem::paint(QPainter* painter)
{
    const std::optional<DovraneIcon> icon = Icons::named(m_name);
    if (!icon || m_size <= 0)
        return;
    const QTransform transform = gridTransform(*this, m_size, Icons::gridSize);
    QPen outline(m_color, Icons::lineWidth(m_size), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    outline.setMiterLimit(10);
    painter->setRenderHint(QPainter::Antialiasing);
    for (const Icons::Layer& layer : Icons::layers(*icon)) {
        QPainterPath path = transform.map(layer.path);
        path.setFillRule(Qt::WindingFill);
        if (layer.contrasting) {
            // Cut out of what is painted beneath, so the surface behind the icon shows: the contrasting
            // colour on every background, light or dark.
            painter->save();
            painter->setCompositionMode(QPainter::CompositionMode_DestinationOut);
            QPen cut = outline;
            cut.setColor(Qt::black);
            painter->strokePath(path, cut);
            painter->restore();
        } else if (layer.filled) {
            painter->fillPath(path, m_color);
        } else {
            painter->strokePath(path, outline);
        }
    }
}

LogoMarkItem::LogoMarkItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(m_size, m_size);
}

void LogoMarkItem::setSize(qreal size)
{
    setPaintedProperty(this, m_size, size);
    setImplicitSize(size, size);
}

void LogoMarkItem::setStroke(const QColor& color)
{
    setPaintedProperty(this, m_stroke, color);
}

void LogoMarkItem::setFill(const QColor& color)
{
    setPaintedProperty(this, m_fill, color);
}

void LogoMarkItem::paint(QPainter* painter)
{
    if (m_size <= 0)
        return;
    QPainterPath path = gridTransform(*this, m_size, LogoMark::gridSize).map(LogoMark::mirvoPath());
    path.setFillRule(Qt::WindingFill);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, m_fill);
    if (m_stroke != m_fill) {
        QPen outline(m_stroke, LogoMark::outlineWidth(m_size), Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
        outline.setMiterLimit(10);
        painter->strokePath(path, outline);
    }
}

} // namespace mirvo
