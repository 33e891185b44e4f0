#pragma once

// Finding a view's items by name and pressing them, for the schedule suites' pointer tests.

#include <QPoint>
#include <QQuickItem>
#include <QString>

namespace mirvo::test {

// Repeaters' items are found through the visual tree, not the object tree.
inline QQuickItem* findNamedItem(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findNamedItem(child, name))
            return found;
    return nullptr;
}

// The item's centre in its window; a null point when there is no item.
inline QPoint itemCentre(QQuickItem* item)
{
    if (!item)
        return {};
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace mirvo::test
