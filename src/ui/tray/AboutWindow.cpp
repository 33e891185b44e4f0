/*
 * Shows a single small window that exists just while it is open. show() makes a QQuickView when
 * m_view is empty, gives it the version and build, fixes its size and watches its events; a later
 * call brings that same view forward. Closing empties m_view, so the next show() builds a new one.
 */
#include "ui/tray/AboutWindow.h"

#include "platform/Log.h"
#include "ui/design/ColorTokens.h"
#include "ui/design/Theme.h"
#include "ui/tray/FixedWindow.h"

#include <QEvent>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>

using namespace Qt::StringLiterals;

namespace mirvo::tray {

MIRVO_LOG_CATEGORY(lcAboutWindow, "AboutWindow")

AboutWindow::AboutWindow(QString version, QString build, QObject* parent)
    : QObject(parent), m_version(std::move(version)), m_build(std::move(build))
{
}

AboutWindow::~AboutWindow()
{
    // The view has no parent to delete it; with no window open the pointer is null and this does
    // nothing.
    delete m_view.data();
}

void AboutWindow::show()
{
    if (!m_view) {
        auto* view = new QQuickView();
        view->setTitle(u"About Mirvo"_s);
        view->setColor(ColorTokens::color(ColorToken::bg1, Appearance::current()));
        view->setInitialProperties({{u"version"_s, m_version}, {u"build"_s, m_build}});
        view->loadFromModule(u"Mirvo"_s, u"AboutView"_s);
        for (const QQmlError& error : view->errors())
            qCWarning(lcAboutWindow, "about view: %s", qUtf8Printable(error.toString()));
        // A fixed size: the content's own.
        const int height = view->rootObject() ? int(view->rootObject()->implicitHeight()) : 240;
        // int() drops the fraction, so an implicit height of 251.6 gives 320 by 251.
        const QSize size(width, height);
        fixSizeAndCentre(view, size);
        view->installEventFilter(this);
        m_view = view;
    }
    bringForward(m_view);
}

bool AboutWindow::isVisible() const
{
    return m_view && m_view->isVisible();
}

bool AboutWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::Close) {
        // Nothing to keep: the window and its engine go.
        event->ignore();
        m_view->hide();
        // Deleted later because the view is still delivering this event; the pointer is cleared at
        // once, so a show() before then builds anew.
        m_view->deleteLater();
        m_view = nullptr;
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace mirvo::tray
