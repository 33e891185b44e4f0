// Termination: what the launch and the delegate's later work started is released, and a configuration
// save still waiting for its debounce is written. The worker's drain comes before, in the quit path.

#include "shell/AppDelegate.h"

#include "config/WorkerConfigStore.h"
#include "sensing/IdleEligibilityMonitor.h"
#include "sensing/MeetingDetector.h"
#include "sensing/ResourceSampler.h"
#include "shell/ModelDownloadMirror.h"

namespace mirvo::shell {

void AppDelegate::terminateApplication()
{
    if (sampler)
        sampler->stop();
    if (idleEligibilityMonitor)
        idleEligibilityMonitor->stop();
    if (meetingDetector)
        meetingDetector->stop();
    // Cancelled without waiting; the fields keep their tasks.
    modelCacheTask.cancel();
    modelCacheStreamTask.cancel();
    if (modelCacheMirror)
        modelCacheMirror->cancel();
    dummyModelDownloadTask.cancel();
    parakeetInstallTask.cancel();
    benchmarkUploadTask.cancel();
    benchmarkUploadNeedsReschedule = false;
    if (modelPrefsObserverToken)
        m_configStore->removeModelPrefsObserver(*modelPrefsObserverToken);
    modelPrefsObserverToken.reset();
    if (computeBudgetObserverToken)
        m_configStore->removeComputeBudgetObserver(*computeBudgetObserverToken);
    computeBudgetObserverToken.reset();
    // A change still inside its debounce reaches the file before the process ends.
    m_configStore->flush();
}

} // namespace mirvo::shell
