/*
 * Keeps one frameless window and its QML view ready, and shows or hides them on request. The
 * constructor makes presenter, engine, window and view in that order; from then on the window
 * follows the view's implicit size. open() places and shows it, while close() and a loss of focus
 * both go through closeFor(), which hides it and emits closed() with the reason. m_wasActive tells
 * a real loss of focus from a window that has not had it yet.
 */
#include "ui/tray/PopoverWindow.h"

#include "platform/Log.h"
#include "ui/design/ColorTokens.h"
#include "ui/design/Theme.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QtMath>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace mirvo::tray {

namespace {
MIRVO_LOG_CATEGORY(lcPopoverWindow, "StatusItemController")

bool compositorPlacesWindows()
{
    return QGuiApplication::platformName().startsWith(u"wayland"_s);
}
} // namespace

PopoverWindow::PopoverWindow(appstate::AppModel& model, popover::PopoverPresenter::Actions actions, QObject* parent)
    : QObject(parent),
      m_presenter(std::make_unique<popover::PopoverPresenter>(model, std::move(actions))),
      m_engine(std::make_unique<QQmlEngine>()),
      m_window(std::make_unique<QQuickWindow>())
{
    m_window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_window->setTitle(u"Mirvo"_s);
    m_window->setColor(ColorTokens::color(ColorToken::bg1, Appearance::current()));

    QQmlComponent component(m_engine.get(), u"Mirvo"_s, u"PopoverView"_s);
    QObject* object = component.isReady()
                          ? component.createWithInitialProperties({{u"presenter"_s, QVariant::fromValue(m_presenter.get())}})
                          : nullptr;
    // Null both when nothing was created and when the root is not a QQuickItem; in the second case
    // the object is still deleted below.
    m_view = qobject_cast<QQuickItem*>(object);
    if (!m_view) {
        delete object;
        qCWarning(lcPopoverWindow, "the popover's view could not be made: %s", qUtf8Printable(component.errorString()));
    } else {
        // The QObject parent owns the view, the parent item puts it in the scene; one does not
        // imply the other.
        m_view->setParent(m_window.get());
        m_view->setParentItem(m_window->contentItem());
        connect(m_view, &QQuickItem::implicitWidthChanged, this, &PopoverWindow::fitToView);
        connect(m_view, &QQuickItem::implicitHeightChanged, this, &PopoverWindow::fitToView);
    }
    fitToView();

    connect(m_window.get(), &QWindow::activeChanged, this, [this] {
        if (m_window->isActive())
            m_wasActive = true;
        else if (m_wasActive && m_window->isVisible())
            closeFor(true);
    });
}

PopoverWindow::~PopoverWindow()
{
    // The view before the engine that made it.
    delete m_view;
    m_window.reset();
}

bool PopoverWindow::isShown() const
{
    return m_window->isVisible();
}

void PopoverWindow::fitToView()
{
    if (!m_view) {
        m_window->resize(360, 1);
        return;
    }
    // Rounded up so that no fraction of the content is cut off, and at least 1: an implicit 359.2
    // by 0 gives 360 by 1.
    const QSize size(std::max(1, qCeil(m_view->implicitWidth())), std::max(1, qCeil(m_view->implicitHeight())));
    m_view->setSize(size);
    m_window->resize(size);
}

void PopoverWindow::open(const QRect& anchor)
{
    m_window->setColor(ColorTokens::color(ColorToken::bg1, Appearance::current()));
    // A Wayland client cannot choose its position on the screen, so placement is left to the
    // compositor there.
    if (!compositorPlacesWindows()) {
        QScreen* screen = QGuiApplication::screenAt(anchor.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            m_window->setScreen(screen);
            m_window->setPosition(placement(anchor, m_window->size(), screen->availableGeometry()));
        }
    }
    // Cleared before showing, so the window is not closed as having lost a focus it has yet to
    // receive.
    m_wasActive = false;
    m_window->show();
    m_window->requestActivate();
}

void PopoverWindow::close()
{
    closeFor(false);
}

void PopoverWindow::closeFor(bool lostFocus)
{
    if (!m_window->isVisible())
        return;
    // Cleared before hide(), which may itself take the focus away; otherwise the activeChanged
    // handler could see a loss of focus during an ordinary close.
    m_wasActive = false;
    m_window->hide();
    Q_EMIT closed(lostFocus);
}

QPoint PopoverWindow::placement(const QRect& anchor, const QSize& size, const QRect& available)
{
    const bool below = anchor.center().y() < available.center().y();
    int x = anchor.x() + (anchor.width() - size.width()) / 2;
    // QRect::bottom() is the last row inside, hence the + 1. A 24-pixel icon at the top, rows 0 to
    // 23, puts the popover at row 30; an icon starting at row 1056 puts a 400-pixel one at 650.
    int y = below ? anchor.bottom() + 1 + anchorGap : anchor.top() - anchorGap - size.height();
    // Inside the screen; a window larger than it keeps its top-left corner on it.
    x = std::max(available.left(), std::min(x, available.right() + 1 - size.width()));
    // The outer max decides when both limits cannot hold: 1200 pixels on rows 0 to 1055 give a
    // lower limit of -144, and the result is 0.
    y = std::max(available.top(), std::min(y, available.bottom() + 1 - size.height()));
    return {x, y};
}

} // namespace mirvo::tray
