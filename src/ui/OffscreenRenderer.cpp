/*
 * Turns a QML type into an image whose size and content have stopped changing. open() makes the
 * item and its window, grab() lays it out and draws it in rounds, and render() does both and
 * closes the scene. The scene holds a WarningCapture from before the type is compiled, so a result
 * carries the warnings of making as well as drawing. The renderer's engine makes the items, so a
 * scene must be dropped before its renderer.
 */
#include "ui/OffscreenRenderer.h"

#include "config/AppSettings.h"
#include "ui/design/ColorTokens.h"
#include "ui/design/FontRegistration.h"
#include "ui/design/Theme.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

// Collects every warning logged while it is alive, and still passes it on.
class WarningCapture {
public:
    WarningCapture()
    {
        // Only the first capture installs the handler and only the last one to go restores the old
        // one. With two scenes open, both collect each warning, and they may close in either
        // order.
        if (active().empty())
            previous() = qInstallMessageHandler(&WarningCapture::handle);
        active().push_back(this);
    }
    ~WarningCapture()
    {
        std::erase(active(), this);
        if (active().empty())
            qInstallMessageHandler(previous());
    }
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    QStringList warnings;

private:
    static std::vector<WarningCapture*>& active()
    {
        static std::vector<WarningCapture*> captures;
        return captures;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
            // A message "x" in category "qml" is kept as "qml: x"; one in the default category
            // stays "x".
            const QString line = (context.category && qstrcmp(context.category, "default") != 0
                                      ? QString::fromLatin1(context.category) + u": "_s
                                      : QString())
                                 + message;
            for (WarningCapture* capture : active())
                capture->warnings << line;
        }
        // With no earlier handler to call, the message goes to stderr in Qt's own format, so
        // capturing swallows nothing.
        if (QtMessageHandler next = previous())
            next(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
};

} // namespace

struct RenderedScene::Private {
    // Declared first so that it is made before the window and item and destroyed after them.
    WarningCapture capture;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> item;
    int requestedWidth = 0;
    int minimumHeight = 0;
};

RenderedScene::RenderedScene(std::unique_ptr<Private> d)
    : d(std::move(d))
{
}

RenderedScene::~RenderedScene()
{
    // The item's place in the window is only a visual parent and this pointer owns it, so it goes
    // while its window still exists.
    d->item.reset();
    d->window.reset();
}

QQuickItem* RenderedScene::item() const
{
    return d->item.get();
}

RenderResult RenderedScene::grab()
{
    QQuickItem* item = d->item.get();
    QQuickWindow* window = d->window.get();
    constexpr int maxRounds = 20;
    QImage last;
    QSize lastSize;
    // The first round has nothing to compare with, so at least two are drawn. A view still
    // changing after 20 rounds is returned as last drawn.
    for (int round = 0; round < maxRounds; ++round) {
        // Width is set before the implicit height is read, because wrapped content gets taller as
        // it gets narrower. With a minimum height of 660, an implicit height of 540 gives 660 and
        // one of 900 stays 900.
        const qreal width = d->requestedWidth > 0 ? d->requestedWidth : std::max<qreal>(1, item->implicitWidth());
        item->setWidth(width);
        const qreal fitting = item->implicitHeight() > 0 ? item->implicitHeight() : std::max<qreal>(1, item->height());
        const qreal height = std::max<qreal>(fitting, d->minimumHeight);
        item->setHeight(height);
        // Rounded up so a fraction of a pixel isn't cut off: 300.2 becomes 301.
        const QSize size(int(std::ceil(width)), int(std::ceil(height)));
        if (window->size() != size)
            window->resize(size);
        // Lets the resize and queued events take effect before the picture is taken.
        QCoreApplication::processEvents();
        QImage image = window->grabWindow();
        const bool settled = size == lastSize && image == last;
        last = std::move(image);
        lastSize = size;
        if (settled)
            break;
    }
    RenderResult result;
    result.image = last.convertToFormat(QImage::Format_ARGB32);
    result.image.setDevicePixelRatio(1);
    // Holds everything since the scene was opened, so a second grab repeats the warnings of the
    // first.
    result.warnings = d->capture.warnings;
    return result;
}

void OffscreenRenderer::prepareProcess()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Scale settings inherited from the session would change the picture's pixel size.
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

OffscreenRenderer::OffscreenRenderer()
    : m_engine(std::make_unique<QQmlEngine>())
{
    // The same scene graph everywhere, so a picture taken here matches another machine's.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // A static initialiser, so further renderers in the process skip the check.
    static const bool fontsChecked = [] {
        MirvoFontDiagnostics::verifyBundledFonts();
        return true;
    }();
    Q_UNUSED(fontsChecked);
    Appearance::setSnapshotAnimationsDisabled(true);
}

OffscreenRenderer::~OffscreenRenderer() = default;

QQmlEngine& OffscreenRenderer::engine()
{
    return *m_engine;
}

std::unique_ptr<RenderedScene> OffscreenRenderer::open(const RenderRequest& request, RenderResult* failure)
{
    // Made before the component, so its capture already listens when the QML is compiled.
    auto d = std::make_unique<RenderedScene::Private>();
    AppSettings::requestColorScheme(request.appearance);
    d->requestedWidth = request.width;
    d->minimumHeight = request.minimumHeight;

    QQmlComponent component(m_engine.get(), request.module, request.type);
    QObject* object = component.isReady() ? component.createWithInitialProperties(request.properties) : nullptr;
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        // No scene owns the object yet, so one that is not an item must be deleted here; a null
        // one is harmless.
        delete object;
        if (failure) {
            failure->error = component.isError() ? component.errorString()
                                                 : u"%1.%2 is not an item"_s.arg(request.module, request.type);
            failure->warnings = d->capture.warnings;
        }
        return nullptr;
    }
    d->item.reset(item);
    d->window = std::make_unique<QQuickWindow>();
    d->window->setFlags(Qt::FramelessWindowHint);
    d->window->setColor(ColorTokens::color(ColorToken::bg1, Appearance::current()));
    item->setParentItem(d->window->contentItem());
    // The height of 1 is a placeholder that grab() replaces once the item has been laid out.
    d->window->resize(std::max(1, request.width), 1);
    d->window->show();
    return std::unique_ptr<RenderedScene>(new RenderedScene(std::move(d)));
}

RenderResult OffscreenRenderer::render(const RenderRequest& request)
{
    RenderResult failure;
    auto scene = open(request, &failure);
    if (!scene)
        return failure;
    return scene->grab();
}

} // namespace mirvo
