#pragma once

// Plumbing shared by the Whisper and Parakeet engines: the cancellation outcome, hops between an
// actor's thread and its callers, and the one-time set-up of the ggml runtime.

#include "domain/AnyError.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThread>

#include <memory>
#include <optional>
#include <type_traits>
#include <stop_token>
#include <utility>

namespace mirvo::engines {

// A transcription that ended because its shard was cancelled or timed out. It carries no fail report
// of its own: whoever cancelled the shard reports why.
struct TranscriptionCancelled {
    QString description() const { return QStringLiteral("transcription cancelled"); }
};

// Whether an engine's error is a cancellation: a deliberate end, which the canceller logs, not a fault.
inline bool isCancellation(const AnyError& error)
{
    return error.as<TranscriptionCancelled>() != nullptr;
}

// "true" or "false", for log lines.
QString boolText(bool value);

// Where inference runs, for log lines: "cpu", or the names of the graphics devices ggml found.
QString inferenceDeviceText();

// The abort callback handed to whisper.cpp and libparakeet, whose data is the run's std::stop_token.
bool abortRequested(void* data);

// Around a library call on its thread: once the call's token is stopped, the library's errors and
// warnings on this thread are debug lines, since they describe the cancellation.
class LibraryCallScope {
public:
    explicit LibraryCallScope(const std::stop_token& stop);
    ~LibraryCallScope();
    LibraryCallScope(const LibraryCallScope&) = delete;
    LibraryCallScope& operator=(const LibraryCallScope&) = delete;

private:
    const std::stop_token* m_previous;
};

// Loads ggml's CPU backends and routes the libraries' log output into ours. Debian's ggml picks its
// backends at run time; without this the first context creation aborts. Safe to call from any thread,
// any number of times.
void ensureGgmlReady();

// Waits for a future on the calling thread's event loop and gives a copy of its result, so several
// callers may wait for one future. Nothing when the future ended without a result (its producer went
// away).
template <typename T>
QCoro::Task<std::optional<T>> awaitFuture(QFuture<T> future)
{
    co_await qCoro(QFuture<void>(future)).waitForFinished();
    if (future.resultCount() < 1)
        co_return std::nullopt;
    co_return future.result();
}

// Starts a coroutine on `context`'s thread and gives its result as a future. The future ends without
// a result when the context is destroyed before the coroutine runs or finishes.
template <typename Fn>
auto startOn(QObject* context, Fn fn)
{
    using Task = std::invoke_result_t<Fn&>;
    using R = typename Task::value_type;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        context,
        [promise, fn = std::move(fn)]() mutable {
            // The closure outlives this call inside the coroutine's frame: it owns fn by value.
            [](std::shared_ptr<QPromise<R>> p, Fn f) -> QCoro::Task<> {
                R result = co_await f();
                p->addResult(std::move(result));
                p->finish();
            }(std::move(promise), std::move(fn));
        },
        Qt::QueuedConnection);
    return future;
}

namespace detail {
void finishActor(QObject* actor, QThread* thread);
QThread* newActorThread(const QString& name);
} // namespace detail

// Starts an actor (a QObject whose state only its own thread touches) on a new thread and hands it
// out shared. The last owner ends the thread and deletes the actor there, even when that last
// reference goes inside one of the actor's own calls.
template <typename T>
std::shared_ptr<T> startActor(T* actor, const QString& threadName)
{
    QThread* thread = detail::newActorThread(threadName);
    actor->moveToThread(thread);
    thread->start();
    return std::shared_ptr<T>(actor, [thread](T* object) { detail::finishActor(object, thread); });
}

// One thread of its own that runs jobs one after another, in the order they were given. Used for
// inference, which blocks its thread for the whole call.
class SerialThread {
public:
    explicit SerialThread(const QString& name);
    // Waits for the running job to end; jobs still queued are dropped, and their futures end
    // without a result.
    ~SerialThread();
    SerialThread(const SerialThread&) = delete;
    SerialThread& operator=(const SerialThread&) = delete;

    template <typename Fn>
    auto run(Fn fn)
    {
        using R = std::invoke_result_t<Fn&>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        QMetaObject::invokeMethod(
            m_anchor,
            [promise, fn = std::move(fn)]() mutable {
                promise->addResult(fn());
                promise->finish();
            },
            Qt::QueuedConnection);
        return future;
    }

private:
    QThread m_thread;
    QObject* m_anchor;
};

} // namespace mirvo::engines
