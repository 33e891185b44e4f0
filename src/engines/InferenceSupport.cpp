#include "engines/InferenceSupport.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QStringList>

#include <ggml-backend.h>
#include <ggml.h>
#include <parakeet.h>
#include <whisper.h>

#include <mutex>
#include <stop_token>

// The libraries' own lines (model-load dumps, timings of every shard) are debug output, off unless
// asked for (QT_LOGGING_RULES="computer.mirvo.GgmlRuntime.debug=true"); their warnings always show.
Q_LOGGING_CATEGORY(lcGgml, "computer.mirvo.GgmlRuntime", QtInfoMsg)

namespace mirvo::engines {

namespace {

// The stop token of the library call running on this thread, if any: once it is stopped, the
// library's complaints that follow ("failed to decode") describe the cancellation, not a fault.
thread_local const std::stop_token* t_callStop = nullptr;

// The libraries print progress and model facts at info level; keep those out of the way and let
// only their warnings and errors through.
void routeLibraryLog(ggml_log_level level, const char* text, void*)
{
    if (!text)
        return;
    QString line = QString::fromUtf8(text);
    while (line.endsWith(u'\n'))
        line.chop(1);
    if (line.isEmpty())
        return;
    if (t_callStop && t_callStop->stop_requested() && (level == GGML_LOG_LEVEL_ERROR || level == GGML_LOG_LEVEL_WARN)) {
        qCDebug(lcGgml).noquote() << "after abort:" << line;
        return;
    }
    switch (level) {
    case GGML_LOG_LEVEL_ERROR:
        qCWarning(lcGgml).noquote() << "error:" << line;
        break;
    case GGML_LOG_LEVEL_WARN:
        qCWarning(lcGgml).noquote() << line;
        break;
    default:
        qCDebug(lcGgml).noquote() << line;
        break;
    }
}

} // namespace

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString inferenceDeviceText()
{
    ensureGgmlReady();
    QStringList gpus;
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        ggml_backend_dev_t device = ggml_backend_dev_get(i);
        const auto type = ggml_backend_dev_type(device);
        if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU)
            gpus.append(QString::fromUtf8(ggml_backend_dev_name(device)));
    }
    return gpus.isEmpty() ? QStringLiteral("cpu") : gpus.join(u',');
}

bool abortRequested(void* data)
{
    return static_cast<const std::stop_token*>(data)->stop_requested();
}

LibraryCallScope::LibraryCallScope(const std::stop_token& stop) : m_previous(t_callStop)
{
    t_callStop = &stop;
}

LibraryCallScope::~LibraryCallScope()
{
    t_callStop = m_previous;
}

void ensureGgmlReady()
{
    static std::once_flag once;
    std::call_once(once, [] {
        whisper_log_set(routeLibraryLog, nullptr);
        parakeet_log_set(routeLibraryLog, nullptr);
        ggml_backend_load_all();
    });
}

namespace detail {

QThread* newActorThread(const QString& name)
{
    auto* thread = new QThread;
    thread->setObjectName(name);
    // The thread object itself is deleted through the application thread's event loop.
    if (QCoreApplication* app = QCoreApplication::instance())
        thread->moveToThread(app->thread());
    return thread;
}

void finishActor(QObject* actor, QThread* thread)
{
    if (QThread::currentThread() == thread) {
        // Released inside one of the actor's own calls: it goes on the thread's way out.
        actor->deleteLater();
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->quit();
        return;
    }
    thread->quit();
    thread->wait();
    delete actor;
    delete thread;
}

} // namespace detail

SerialThread::SerialThread(const QString& name) : m_anchor(new QObject)
{
    m_thread.setObjectName(name);
    m_anchor->moveToThread(&m_thread);
    m_thread.start();
}

SerialThread::~SerialThread()
{
    m_thread.quit();
    m_thread.wait();
    // The thread has ended: deleting its anchor here drops the jobs still queued for it.
    delete m_anchor;
}

} // namespace mirvo::engines
