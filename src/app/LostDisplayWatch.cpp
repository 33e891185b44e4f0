#include "app/LostDisplayWatch.h"

#include "platform/Log.h"

#include <QThread>

#include <atomic>

namespace mirvo::app {

namespace {

MIRVO_LOG_CATEGORY(lcLostDisplay, "LostDisplayWatch")

struct Watch {
    std::function<void()> onLost;
    QtMessageHandler previous = nullptr;
    std::atomic<bool> fired = false;
};

std::atomic<Watch*> s_watch = nullptr;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Watch* watch = s_watch.load();
    if (!watch)
        return;
    if (watch->previous)
        watch->previous(type, context, message);
    if (!LostDisplayWatch::isLostDisplayReport(message) || !QThread::isMainThread() || watch->fired.exchange(true))
        return;
    // Lines logged from here on, on this thread, reach standard error directly: the message handler
    // is still busy with the platform's report.
    qCInfo(lcLostDisplay) << "the display connection is gone; quitting as on SIGTERM";
    watch->onLost();
}

} // namespace

LostDisplayWatch::LostDisplayWatch(std::function<void()> onLost)
{
    auto* watch = new Watch{std::move(onLost)};
    watch->previous = qInstallMessageHandler(&handle);
    s_watch = watch;
}

LostDisplayWatch::~LostDisplayWatch()
{
    Watch* watch = s_watch.exchange(nullptr);
    if (!watch)
        return;
    // Only where this watch is still the handler: a later one keeps its place.
    if (const QtMessageHandler current = qInstallMessageHandler(watch->previous); current != &handle)
        qInstallMessageHandler(current);
    // A message being handled on another thread may still read it; one small block stays.
}

bool LostDisplayWatch::isLostDisplayReport(const QString& message)
{
    return message.startsWith(QLatin1StringView("The X11 connection broke"));
}

} // namespace mirvo::app
