// Worker assembly and start, the default Whisper warm-up, the kill switch, the headless-upgrade
// preparation and the idle performance snapshot.

#include "shell/AppDelegate.h"

#include "shell/AppDelegateLog.h"

namespace mirvo::shell {

void AppDelegate::buildAndStartWorkerIfPossible() {}

void AppDelegate::restartModelCacheTask() {}

bool AppDelegate::isWorkerKillSwitchEnabled() const
{
    return false;
}

void AppDelegate::enforceWorkerKillSwitch() {}

std::function<QCoro::Task<bool>()> AppDelegate::makeHeadlessUpgradePreparation()
{
    return []() -> QCoro::Task<bool> { co_return false; };
}

} // namespace mirvo::shell
