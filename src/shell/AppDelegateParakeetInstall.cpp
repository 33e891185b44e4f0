// Worker teardown, and the Parakeet model's install and removal.

#include "shell/AppDelegate.h"

#include "shell/AppDelegateLog.h"

namespace mirvo::shell {

QCoro::Task<void> AppDelegate::teardownWorker(worker::WorkerStopReason reason)
{
    Q_UNUSED(reason);
    co_return;
}

void AppDelegate::captureWorkerStopped(worker::WorkerStopReason reason)
{
    Q_UNUSED(reason);
}

void AppDelegate::startParakeetInstallTask() {}

quint64 AppDelegate::removeParakeetCache()
{
    return 0;
}

quint64 AppDelegate::directorySizeBytes(const QString& path)
{
    Q_UNUSED(path);
    return 0;
}

} // namespace mirvo::shell
