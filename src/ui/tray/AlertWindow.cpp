/*
 * Asks one question in a window of its own and reports the answer once. show() builds the view
 * from m_content and connects its signals to accept(), reject() and copyLink(). Both buttons and
 * the window's close event end in finish(), which releases the view and then calls the stored
 * function; copying the link leaves the window open.
 */
#include "ui/tray/AlertWindow.h"

#include "platform/Log.h"
#include "ui/design/ColorTokens.h"
#include "ui/design/Theme.h"
#include "ui/tray/FixedWindow.h"

#include <QEvent>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>

#include <utility>

using namespace Qt::StringLiterals;

namespace mirvo::tray {

MIRVO_LOG_CATEGORY(lcAlertWindow, "AlertWindow")

AlertWindow::AlertWindow(Content content, std::function<void(bool)> answered,
                         std::function<void(const QString&)> copyText, QObject* parent)
    : QObject(parent), m_content(std::move(content)), m_answered(std::move(answered)), m_copyText(std::move(copyText))
{
}

AlertWindow::~AlertWindow()
{
    // Deletes a view still open, which has no parent to do so. No answer is given from here.
    delete m_view.data();
}

void AlertWindow::show()
{
    if (!m_view) {
        auto* view = new QQuickView();
        view->setTitle(m_content.windowTitle.isEmpty() ? u"Mirvo"_s : m_content.windowTitle);
        view->setColor(ColorTokens::color(ColorToken::bg1, Appearance::current()));
        view->setInitialProperties({{u"title"_s, m_content.title},
                                    {u"message"_s, m_content.message},
                                    {u"link"_s, m_content.link},
                                    {u"acceptText"_s, m_content.acceptText},
                                    {u"rejectText"_s, m_content.rejectText},
                                    {u"destructive"_s, m_content.destructive}});
        view->loadFromModule(u"Mirvo"_s, u"AlertView"_s);
        for (const QQmlError& error : view->errors())
            qCWarning(lcAlertWindow, "alert view: %s", qUtf8Printable(error.toString()));
        // The view's own signals, queued: the answer may release the view that sent them.
        if (QQuickItem* root = view->rootObject()) {
            // Connected by name because the root's signals are declared in QML and have no C++
            // member to point to; a renamed signal or slot shows up only when this runs.
            connect(root, SIGNAL(accepted()), this, SLOT(accept()), Qt::QueuedConnection);
            connect(root, SIGNAL(rejected()), this, SLOT(reject()), Qt::QueuedConnection);
            connect(root, SIGNAL(copyRequested()), this, SLOT(copyLink()));
        }
        const int height = view->rootObject() ? int(view->rootObject()->implicitHeight()) : 160;
        // Unlike the height, the width also comes from the content; 360 by 160 stands in when the
        // QML gave no root item.
        const QSize size(int(view->rootObject() ? view->rootObject()->implicitWidth() : 360), height);
        fixSizeAndCentre(view, size);
        view->installEventFilter(this);
        m_view = view;
    }
    bringForward(m_view);
}

bool AlertWindow::isVisible() const
{
    return m_view && m_view->isVisible();
}

bool AlertWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::Close) {
        event->ignore();
        // Closing the window counts as a refusal. finish() hides and releases the view itself, so
        // the event is kept from it.
        finish(false);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void AlertWindow::accept()
{
    finish(true);
}

void AlertWindow::reject()
{
    finish(false);
}

void AlertWindow::copyLink()
{
    if (m_copyText)
        m_copyText(m_content.link);
}

// The function is moved out of m_answered before it is called, so a second accept() or reject()
// still in the queue finds it empty and reports nothing. The local copy also keeps it alive while
// it runs.
void AlertWindow::finish(bool accepted)
{
    if (m_view) {
        m_view->hide();
        m_view->deleteLater();
        m_view = nullptr;
    }
    // Once: the window is gone before the answer runs, which may open another.
    if (auto answered = std::exchange(m_answered, {}))
        answered(accepted);
}

} // namespace mirvo::tray
