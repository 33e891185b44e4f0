#pragma once

// How Mirvo opens a web page: the desktop portal's OpenURI, else xdg-open; where neither works, the
// owner is shown the link with a way to copy it, and the log says why. Only https leaves the
// application (and http to this computer, which local runs and tests serve).

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace mirvo::app {

class LinkOpener final : public QObject {
    Q_OBJECT

public:
    // Each way calls back once: whether it opened the page, and why not.
    using Way = std::function<void(const QUrl& url, std::function<void(bool opened, QString why)> done)>;

    struct Options {
        // none: the portal on $MIRVO_HOST_SESSION_BUS (a local run's way out to the desktop's), else on
        // the session bus.
        Way portal;
        // none: xdg-open, which must not fail within a few seconds.
        Way xdgOpen;
        // Where nothing opened the page: the owner sees it (and can copy it).
        std::function<void(const QUrl& url)> showLink;
    };

    explicit LinkOpener(Options options, QObject* parent = nullptr);

    // Whether a page may be opened at all: https, or http on a loopback address.
    static bool mayOpen(const QUrl& url);
    void open(const QUrl& url);

private:
    void tryXdgOpen(const QUrl& url, const QString& portalWhy);

    Options m_options;
};

} // namespace mirvo::app
