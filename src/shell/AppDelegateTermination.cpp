// The quit drain: one decision and at most one drain for every way of quitting.

#include "shell/AppDelegate.h"

#include "shell/AppDelegateLog.h"

namespace mirvo::shell {

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    return TerminateReply::now;
}

void AppDelegate::requestQuit() {}

QCoro::Task<void> AppDelegate::drainBeforeQuit()
{
    co_return;
}

void AppDelegate::finishQuit() {}

QCoro::Task<void> AppDelegate::runQuitDrain(QPointer<AppDelegate> self)
{
    Q_UNUSED(self);
    co_return;
}

} // namespace mirvo::shell
