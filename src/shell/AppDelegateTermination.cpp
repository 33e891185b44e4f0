// The quit drain: one decision and at most one drain for every way of quitting.

#include "shell/AppDelegate.h"

#include "shell/AppDelegateLog.h"
#include "shell/HandlerBox.h"
#include "worker/WorkerController.h"

#include <QCoreApplication>

namespace mirvo::shell {

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    if (terminationDrainInProgress)
        return TerminateReply::later; // the running drain answers for this request too
    if (!workerController && !(handlerBox && handlerBox->current()))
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
    const auto controller = workerController;
    if (controller) {
        captureWorkerStopped(worker::WorkerStopReason::appQuit);
        // The stop and its deferred result submissions, against a cap that starts with them: whichever
        // ends first ends the wait.
        struct Race {
            bool finished = false;
            std::stop_source wake;
        };
        auto race = std::make_shared<Race>();
        [](std::shared_ptr<worker::WorkerController> c, std::shared_ptr<Race> r) -> QCoro::Task<void> {
            co_await c->stop(worker::WorkerStopReason::appQuit);
            co_await c->awaitDeferredPublicStop();
            r->finished = true;
            r->wake.request_stop();
        }(controller, race);
        if (!race->finished)
            (void)co_await m_clock->sleep(drainCap, race->wake.get_token());
        if (!race->finished)
            qCWarning(lcAppDelegate) << "drainBeforeQuit: the worker's stop did not finish in time; quitting anyway";
        if (!self)
            co_return;
    }
    // The assembly stays until the process ends; only the engines are unloaded.
    if (handlerBox)
        handlerBox->write(nullptr);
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
