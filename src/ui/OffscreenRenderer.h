#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace mirvo {

// One QML type to render: made with these initial properties, laid out at this width (0: its own
// implicit width) and as tall as it wants to be but at least `minimumHeight`, in this appearance.
struct RenderRequest {
    QString module = QStringLiteral("Mirvo");
    QString type;
    QVariantMap properties = {};
    int width = 0;
    int minimumHeight = 0;
    Qt::ColorScheme appearance = Qt::ColorScheme::Light;
};

struct RenderResult {
    QImage image;
    QStringList warnings; // QML and Qt warnings while making and drawing it; any one is a failure
    QString error;        // set when the type could not be made

    bool ok() const { return error.isEmpty() && warnings.isEmpty() && !image.isNull(); }
};

// A rendered item kept on screen, for pictures taken over time.
class RenderedScene {
public:
    ~RenderedScene();
    RenderedScene(const RenderedScene&) = delete;
    RenderedScene& operator=(const RenderedScene&) = delete;

    QQuickItem* item() const;
    // The item drawn now, after it has settled (same size and picture twice running).
    RenderResult grab();

private:
    friend class OffscreenRenderer;
    struct Private;
    explicit RenderedScene(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

// Renders views to images the same way on every machine: offscreen, pixel ratio 1, the software scene
// graph, the application's fonts, an explicit appearance, and every animation stilled.
class OffscreenRenderer {
public:
    // Call before the QGuiApplication exists.
    static void prepareProcess();

    // Needs the QGuiApplication; registers the fonts once per process.
    OffscreenRenderer();
    ~OffscreenRenderer();
    OffscreenRenderer(const OffscreenRenderer&) = delete;
    OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

    QQmlEngine& engine();

    RenderResult render(const RenderRequest& request);
    // Null with the error in `result` when the type could not be made.
    std::unique_ptr<RenderedScene> open(const RenderRequest& request, RenderResult* failure = nullptr);

private:
    std::unique_ptr<QQmlEngine> m_engine;
};

} // namespace mirvo
