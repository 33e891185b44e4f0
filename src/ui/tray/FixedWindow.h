#pragma once

#include <QGuiApplication>
#include <QPoint>
#include <QQuickView>
#include <QScreen>
#include <QSize>
#include <QString>

namespace mirvo::tray {

// A small window of its content's own size, centred on its screen (the About and alert windows).
inline void fixSizeAndCentre(QQuickView* view, QSize size)
{
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setMinimumSize(size);
    view->setMaximumSize(size);
    view->resize(size);
    if (QScreen* screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen())
        view->setPosition(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
}

// Shows the window in front; raising means nothing without a window system.
inline void bringForward(QQuickView* view)
{
    view->show();
    if (QGuiApplication::platformName() != QStringLiteral("offscreen"))
        view->raise();
    view->requestActivate();
}

} // namespace mirvo::tray
