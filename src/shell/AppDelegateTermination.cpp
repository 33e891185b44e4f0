// The quit drain: one decision and at most one drain for every way of quitting.

#include "shell/AppDelegate.h"

#include "shell/AppDelegateLog.h"
#include "shell/HandlerBox.h"
#include "worker/WorkerController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <list>

namespace mirvo::shell {

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    if (terminationDrainInProgress)
        return TerminateReply::later; // the running drain answers for this request too
    if (!workerController && !(handlerBox && handlerBox->current()) && !modelCacheTask.isRunning()
        && !parakeetInstallTask.isRunning())
        return TerminateReply::now;
    terminationDrainInProgress = true;
    runQuitDrain(this);
    return TerminateReply::later;
}

void AppDelegate::requestQuit()
{
    if (applicationShouldTerminate() == TerminateReply::now)
        finishQuit();
}

QCoro::Task<void> AppDelegate::runQuitDrain(QPointer<AppDelegate> self)
{
    co_await self->drainBeforeQuit();
    if (self)
        self->finishQuit();
}

QCoro::Task<void> AppDelegate::drainBeforeQuit()
{
    QPointer<AppDelegate> self(this);
    // Whatever has to end before the quit, against one cap that starts with them: the worker's stop with
    // its deferred result submissions, and a warm-up or install still running (they work inside model
    // stores the delegate owns, so none may resume once it is gone).
    struct Race {
        int pending = 0;
        bool workerStopped = false;
        std::stop_source wake;
        void settle()
        {
            if (--pending == 0)
                wake.request_stop();
        }
    };
    auto race = std::make_shared<Race>();
    const ShellTask background[] = {modelCacheTask, parakeetInstallTask};
    std::list<std::stop_callback<std::function<void()>>> ended;
    for (const ShellTask& task : background) {
        if (!task.isRunning())
            continue;
        task.cancel();
        ++race->pending;
        ended.emplace_back(task.endedToken(), std::function<void()>([race] { race->settle(); }));
    }
    const auto controller = workerController;
    if (controller) {
        captureWorkerStopped(worker::WorkerStopReason::appQuit);
        ++race->pending;
        [](std::shared_ptr<worker::WorkerController> c, std::shared_ptr<Race> r) -> QCoro::Task<void> {
            co_await c->stop(worker::WorkerStopReason::appQuit);
            co_await c->awaitDeferredPublicStop();
            // An attempt that outlived the stop's own bound still sends its report on the worker's thread:
            // the worker has stopped only when that has ended too, or the cap parks it.
            co_await c->awaitStoppedAttempts();
            r->workerStopped = true;
            r->settle();
        }(controller, race);
    }
    if (race->pending > 0) {
        const std::stop_callback cutShort(m_drainCutShort.get_token(), [race] { race->wake.request_stop(); });
        (void)co_await m_clock->sleep(drainCap, race->wake.get_token());
    }
    if (controller && !race->workerStopped) {
        qCWarning(lcAppDelegate) << "drainBeforeQuit: the worker's stop did not finish in time; quitting anyway";
        // What it still runs must not reach what the teardown frees: its thread ends, and it stays.
        controller->parkForExit(workerParkBound);
    }
    for (const ShellTask& task : background) {
        if (task.isRunning())
            qCWarning(lcAppDelegate) << "drainBeforeQuit: a model load or install did not stop in time; quitting anyway";
    }
    if (!self)
        co_return;
    // The assembly stays until the process ends; only the engines are unloaded (an attempt still
    // holding one keeps it).
    if (handlerBox)
        handlerBox->write(nullptr);
}

void AppDelegate::quitWithoutEventLoop()
{
    Q_ASSERT(QThread::isMainThread());
    qCInfo(lcAppDelegate) << "quitting without the event loop: the worker drains first";
    requestQuit();
    // Queued calls and future results carry the drain's own steps and the hops of the worker's settle;
    // timers and sockets of this thread stay still, so the cap is counted here.
    QElapsedTimer elapsed;
    elapsed.start();
    const auto bound = drainCap + workerParkBound + Milliseconds(2000);
    while (!m_quitFinished && elapsed.durationElapsed() < bound) {
        if (elapsed.durationElapsed() >= drainCap)
            m_drainCutShort.request_stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::FutureCallOut);
        QThread::msleep(5);
    }
    if (!m_quitFinished)
        qCWarning(lcAppDelegate) << "quitWithoutEventLoop: the drain did not end in time";
}

void AppDelegate::finishQuit()
{
    if (m_quitFinished)
        return;
    m_quitFinished = true;
    applicationWillTerminate();
    if (m_options.quitApplication)
        m_options.quitApplication();
    else
        QCoreApplication::quit();
}

} // namespace mirvo::shell
