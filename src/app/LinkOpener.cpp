/*
 * Opens a web page by trying its ways in turn: a URL that passes mayOpen() goes to the portal way,
 * a failure there leads to the xdg-open way, and a second failure ends in a logged warning and the
 * showLink callback. Each way answers through a callback, either before open() returns or long
 * after it, so the continuations hold a QPointer to the opener and stop once it is gone. The
 * constructor puts the built-in ways where the options leave them empty.
 */
#include "app/LinkOpener.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QVariantMap>

#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

MIRVO_LOG_CATEGORY(lcLinkOpener, "LinkOpener")

namespace mirvo::app {

namespace {

// xdg-open that is still running after this has handed the page to a browser in the foreground.
constexpr int xdgOpenVerdictMs = 5000;

QDBusConnection portalBus()
{
    const QString host = qEnvironmentVariable("MIRVO_HOST_SESSION_BUS");
    // The connection is opened under a fixed name, so later calls get the same one back.
    if (!host.isEmpty())
        return QDBusConnection::connectToBus(host, u"mirvo-host-portal"_s);
    return QDBusConnection::sessionBus();
}

void openThroughPortal(const QUrl& url, std::function<void(bool, QString)> done)
{
    QDBusConnection bus = portalBus();
    if (!bus.isConnected()) {
        done(false, u"no session bus"_s);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.portal.Desktop"_s,
                                                       u"/org/freedesktop/portal/desktop"_s,
                                                       u"org.freedesktop.portal.OpenURI"_s, u"OpenURI"_s);
    call.setArguments({QString(), url.toString(QUrl::FullyEncoded), QVariantMap()});
    // No answer within 10000 ms arrives as an error reply, which moves the caller on to the next
    // way.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, done = std::move(done)] {
                         watcher->deleteLater();
                         // The reply type is empty because only success or failure matters here;
                         // the request handle the portal returns is not read.
                         const QDBusPendingReply<> reply = *watcher;
                         if (reply.isError())
                             done(false, u"the desktop portal: "_s + reply.error().message());
                         else
                             done(true, QString());
                     });
}

void openWithXdgOpen(const QUrl& url, std::function<void(bool, QString)> done)
{
    const QString program = QStandardPaths::findExecutable(u"xdg-open"_s);
    if (program.isEmpty()) {
        done(false, u"xdg-open is not installed"_s);
        return;
    }
    auto* process = new QProcess();
    // The exit, a failed start and the timer can each give a verdict, and each holds its own copy
    // of the lambda. The flag is shared between the copies so that only the first verdict reaches
    // done.
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, done = std::move(done)](bool opened, const QString& why) {
        if (!std::exchange(*answered, true))
            done(opened, why);
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
        // Other errors, such as a crash, are followed by finished, which answers and cleans up.
        // After a failed start finished does not come, so both happen here.
        if (error == QProcess::FailedToStart) {
            answer(false, u"xdg-open did not start"_s);
            process->deleteLater();
        }
    });
    QObject::connect(process, &QProcess::finished, process, [process, answer](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0)
            answer(true, QString());
        else
            answer(false, u"xdg-open failed (exit %1)"_s.arg(code));
        process->deleteLater();
    });
    // Still running after 5000 ms counts as opened. An exit with code 3 after two seconds reports
    // a failure; the same exit after six seconds only deletes the process. With the process as
    // context, the timer lapses if the process is deleted first.
    QTimer::singleShot(xdgOpenVerdictMs, process, [answer] { answer(true, QString()); });
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    // Started last, so that the handlers are in place for a failure reported during start().
    process->start(program, {url.toString(QUrl::FullyEncoded)});
}

} // namespace

LinkOpener::LinkOpener(Options options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    if (!m_options.portal)
        m_options.portal = openThroughPortal;
    if (!m_options.xdgOpen)
        m_options.xdgOpen = openWithXdgOpen;
}

bool LinkOpener::mayOpen(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https"_s)
        return true;
    return url.scheme() == u"http"_s && QHostAddress(url.host()).isLoopback();
}

void LinkOpener::open(const QUrl& url)
{
    if (!mayOpen(url)) {
        // Only the scheme is logged, which keeps the rest of the address out of the log.
        qCWarning(lcLinkOpener, "not opening a link that is neither https nor to this computer: %s",
                  qUtf8Printable(url.scheme()));
        return;
    }
    QPointer<LinkOpener> self(this);
    m_options.portal(url, [self, url](bool opened, QString why) {
        if (!self || opened)
            return;
        self->tryXdgOpen(url, why);
    });
}

void LinkOpener::tryXdgOpen(const QUrl& url, const QString& portalWhy)
{
    QPointer<LinkOpener> self(this);
    m_options.xdgOpen(url, [self, url, portalWhy](bool opened, QString why) {
        if (!self || opened)
            return;
        qCWarning(lcLinkOpener, "no way to open links here (%s; %s): showing the link instead",
                  qUtf8Printable(portalWhy), qUtf8Printable(why));
        if (self->m_options.showLink)
            self->m_options.showLink(url);
    });
}

} // namespace mirvo::app
