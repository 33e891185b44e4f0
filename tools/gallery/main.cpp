// mirvo-gallery: renders the design components to PNG files.
//   mirvo-gallery PAGE --out FILE.png [--appearance light|dark]
//   mirvo-gallery --all DIR          (every page as DIR/PAGE-light.png and DIR/PAGE-dark.png)
#include "GalleryPages.h"
#include "platform/Log.h"
#include "ui/OffscreenRenderer.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

bool renderPage(mirvo::OffscreenRenderer& renderer, const QString& page, Qt::ColorScheme appearance,
                const QString& out)
{
    mirvo::RenderRequest request;
    request.module = u"MirvoGallery"_s;
    request.type = mirvo::GalleryPages::typeName(page);
    request.appearance = appearance;
    const mirvo::RenderResult result = renderer.render(request);
    if (!result.error.isEmpty()) {
        std::fprintf(stderr, "mirvo-gallery: %s: %s\n", qPrintable(page), qPrintable(result.error));
        return false;
    }
    if (!result.image.save(out)) {
        std::fprintf(stderr, "mirvo-gallery: cannot write %s\n", qPrintable(out));
        return false;
    }
    std::printf("%s\n", qPrintable(out));
    for (const QString& warning : result.warnings)
        std::fprintf(stderr, "mirvo-gallery: %s: warning: %s\n", qPrintable(page), qPrintable(warning));
    return result.warnings.isEmpty();
}

} // namespace

int main(int argc, char* argv[])
{
    mirvo::OffscreenRenderer::prepareProcess();
    mirvo::log::installMessageHandler();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(u"mirvo-gallery"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Renders the design components. Pages: "_s
                                     + mirvo::GalleryPages::names().join(u", "_s));
    parser.addHelpOption();
    const QCommandLineOption out(u"out"_s, u"The PNG file to write."_s, u"FILE"_s);
    const QCommandLineOption appearance(u"appearance"_s, u"light (default) or dark."_s, u"APPEARANCE"_s,
                                        u"light"_s);
    const QCommandLineOption all(u"all"_s, u"Render every page, light and dark, into DIR."_s, u"DIR"_s);
    parser.addOptions({out, appearance, all});
    parser.addPositionalArgument(u"page"_s, u"The page to render."_s);
    parser.process(app);

    const auto usage = [&parser](const QString& message) {
        std::fprintf(stderr, "mirvo-gallery: %s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
        return 2;
    };

    mirvo::OffscreenRenderer renderer;
    if (parser.isSet(all)) {
        const QString dir = parser.value(all);
        if (!QDir().mkpath(dir))
            return usage(u"cannot make the folder %1"_s.arg(dir));
        bool ok = true;
        for (const QString& page : mirvo::GalleryPages::names()) {
            ok &= renderPage(renderer, page, Qt::ColorScheme::Light, dir + u'/' + page + u"-light.png"_s);
            ok &= renderPage(renderer, page, Qt::ColorScheme::Dark, dir + u'/' + page + u"-dark.png"_s);
        }
        return ok ? 0 : 1;
    }

    const QStringList pages = parser.positionalArguments();
    if (pages.size() != 1 || !mirvo::GalleryPages::names().contains(pages.front()))
        return usage(u"name one page"_s);
    if (!parser.isSet(out))
        return usage(u"--out FILE.png is needed"_s);
    const QString scheme = parser.value(appearance);
    if (scheme != u"light"_s && scheme != u"dark"_s)
        return usage(u"--appearance is light or dark"_s);
    return renderPage(renderer, pages.front(), scheme == u"dark"_s ? Qt::ColorScheme::Dark : Qt::ColorScheme::Light,
                      parser.value(out))
               ? 0
               : 1;
}
