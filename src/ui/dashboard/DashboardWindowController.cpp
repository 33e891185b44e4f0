#include "ui/dashboard/DashboardWindowController.h"

#include "appstate/AppModel.h"
#include "platform/Log.h"
#include "platform/SaveFolder.h"
#include "ui/design/ColorTokens.h"
#include "ui/design/Theme.h"

#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QPromise>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickView>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

namespace mirvo::dashboard {

MIRVO_LOG_CATEGORY(lcDashboardWindow, "DashboardWindowController")

namespace {

// A window manager (Wayland's above all) may refuse to raise or focus it; it shows regardless.
void bringDashboardForward(QQuickWindow* window)
{
    window->show();
    if (QGuiApplication::platformName() != u"offscreen"_s)
        window->raise();
    window->requestActivate();
}

// The caches the window filled are emptied and the heap's free pages go back to the system, so a closed
// window's memory leaves the process. The font cache goes whole (the glyphs of every face and size the
// pages drew); the fonts still in use find their faces again on their next use.
void returnFreeMemory()
{
    QPixmapCache::clear();
    QFont::cleanup();
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    malloc_trim(0);
#endif
}

QFuture<QString> answered(const QString& path)
{
    QPromise<QString> promise;
    promise.start();
    promise.addResult(path);
    promise.finish();
    return promise.future();
}

} // namespace

// What the save dialog answered: the chosen file's path, or an empty text when cancelled. It goes away
// with the dialog it holds once answered.
class SaveDialogAnswer : public QObject {
    Q_OBJECT
public:
    explicit SaveDialogAnswer(QObject* parent) : QObject(parent) { m_promise.start(); }
    ~SaveDialogAnswer() override
    {
        if (!m_promise.future().isFinished())
            finish({});
    }
    QFuture<QString> future() { return m_promise.future(); }

    Q_INVOKABLE void choose(const QUrl& file) { finish(file.isLocalFile() ? file.toLocalFile() : QString()); }
    Q_INVOKABLE void cancel() { finish({}); }

private:
    void finish(const QString& path)
    {
        if (m_promise.future().isFinished())
            return;
        m_promise.addResult(path);
        m_promise.finish();
        deleteLater();
    }
    QPromise<QString> m_promise;
};

DashboardWindowController::DashboardWindowController(appstate::AppModel& model, Options options, QObject* parent)
    : QObject(parent), m_model(model), m_options(std::move(options))
{
    if (!m_options.services.saveLocation)
        m_options.services.saveLocation = [this](const QString& name, const QString& filter) {
            return askSaveLocation(name, filter);
        };
}

DashboardWindowController::~DashboardWindowController()
{
    delete m_window.data();
    delete m_context.data();
}

QQuickWindow* DashboardWindowController::window() const
{
    return static_cast<QQuickWindow*>(m_window.data());
}

void DashboardWindowController::show()
{
    PerfInterval opening(u"dashboard-open"_s, m_options.services.perfRecorder);
    m_model.refreshLocalStateSampling();
    // After the window is up and without waiting for it; the controller may be gone by then.
    QMetaObject::invokeMethod(
        this, [this] { m_model.refreshFromAPIIfStale(refreshMaxAgeSeconds); }, Qt::QueuedConnection);
    if (!m_window)
        buildWindow();
    bringDashboardForward(window());
}

void DashboardWindowController::buildWindow()
{
    m_context = new DashboardContext(m_model, m_options.services, this);
    QObject* demoTools = nullptr;

    auto* view = new QQuickView();
    if (m_model.isDemo() && m_options.makeDemoTools)
        demoTools = m_options.makeDemoTools(view);
    // The view binds the page's title as soon as it is made.
    view->setTitle(u"Mirvo"_s);
    view->setColor(ColorTokens::color(ColorToken::bg1, Appearance::current()));
    view->setMinimumSize(QSize(contentWidth, minimumContentHeight));
    // Only the height grows, without bound (the largest height a window takes).
    view->setMaximumSize(QSize(contentWidth, (1 << 24) - 1));
    view->resize(contentWidth, m_height);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setInitialProperties({{u"context"_s, QVariant::fromValue<QObject*>(m_context.data())},
                                {u"demoTools"_s, QVariant::fromValue(demoTools)}});
    view->loadFromModule(u"Mirvo"_s, u"DashboardView"_s);
    for (const QQmlError& error : view->errors())
        qCWarning(lcDashboardWindow, "dashboard view: %s", qUtf8Printable(error.toString()));
    if (QScreen* screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen())
        view->setPosition(screen->availableGeometry().center() - QPoint(contentWidth / 2, contentHeight / 2));
    view->installEventFilter(this);
    m_window = view;
}

bool DashboardWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        // A closed dashboard keeps nothing but its height (the page is stored): the window, its QML
        // engine and the pages' models go, and their memory with them.
        event->ignore();
        m_height = window()->height();
        releaseWindow();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool DashboardWindowController::isVisible() const
{
    return m_window && window()->isVisible();
}

void DashboardWindowController::closeWindow()
{
    m_height = contentHeight;
    releaseWindow();
}

void DashboardWindowController::releaseWindow()
{
    if (m_window) {
        window()->hide();
        // Once the view and its engine are gone, at the next turn of the event loop.
        connect(m_window, &QObject::destroyed, qApp, [] { QTimer::singleShot(0, qApp, returnFreeMemory); });
        m_window->deleteLater();
        m_window = nullptr;
    }
    if (m_context) {
        m_context->deleteLater();
        m_context = nullptr;
    }
}

QFuture<QString> DashboardWindowController::askSaveLocation(const QString& proposedName, const QString& nameFilter)
{
    QQuickWindow* host = window();
    QQmlEngine* engine = host ? qmlEngine(static_cast<QQuickView*>(host)->rootObject()) : nullptr;
    if (!engine)
        return answered({});
    auto* answer = new SaveDialogAnswer(this);
    const QString folder = defaultSaveFolder();
    QQmlComponent component(engine, u"Mirvo"_s, u"ExportSaveDialog"_s);
    QObject* dialog = component.createWithInitialProperties(
        {{u"answer"_s, QVariant::fromValue<QObject*>(answer)},
         {u"parentWindow"_s, QVariant::fromValue<QObject*>(host)},
         {u"currentFolder"_s, QUrl::fromLocalFile(folder)},
         {u"selectedFile"_s, QUrl::fromLocalFile(folder + u'/' + proposedName)},
         {u"nameFilters"_s, QStringList{nameFilter}}});
    if (!dialog) {
        qCWarning(lcDashboardWindow, "save dialog: %s", qUtf8Printable(component.errorString()));
        delete answer;
        return answered({});
    }
    dialog->setParent(answer);
    QMetaObject::invokeMethod(dialog, "open");
    return answer->future();
}

} // namespace mirvo::dashboard

#include "DashboardWindowController.moc"
