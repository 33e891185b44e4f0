#include "shell/BenchmarkScheduling.h"

#include "benchmark/BenchmarkRunner.h"
#include "shell/AppDelegateLog.h"
#include "shell/ShellTask.h"

namespace mirvo::shell {

namespace {

QCoro::Task<> runScheduledBenchmark(QPointer<QObject> owner, ShellTask* slot, bool* needsReschedule,
                                    BenchmarkScheduleHooks hooks, BenchmarkScheduleHooks::Run run,
                                    std::stop_token stop)
{
    auto result = co_await run(stop);
    // A stopped run (teardown, termination, the owner going) passes silently and touches nothing: its
    // stopper has already settled the slot, and may still be on its way (a stop can resume this run
    // from inside the owner's own teardown).
    if (!owner || stop.stop_requested())
        co_return;
    if (!result) {
        if (!result.error().as<benchmark::BenchmarkCancelled>())
            qCCritical(lcAppDelegate, "benchmark upload failed: %s", qUtf8Printable(result.error().description()));
    } else if (*result && hooks.publishUploadAt) {
        hooks.publishUploadAt(**result);
    }
    // Only the run the slot holds may clear it and start the follow-up.
    if (slot->token() != stop)
        co_return;
    *slot = ShellTask();
    if (*needsReschedule) {
        *needsReschedule = false;
        scheduleBenchmarkRun(owner, *slot, *needsReschedule, hooks);
    }
}

} // namespace

void scheduleBenchmarkRun(QPointer<QObject> owner, ShellTask& slot, bool& needsReschedule,
                          const BenchmarkScheduleHooks& hooks)
{
    if (!owner || (hooks.isDemo && hooks.isDemo()))
        return;
    if (slot.isRunning()) {
        needsReschedule = true;
        return;
    }
    if (hooks.missingPrerequisite) {
        if (auto missing = hooks.missingPrerequisite()) {
            qCInfo(lcAppDelegate, "scheduleBenchmarkUpload: %s", qUtf8Printable(*missing));
            return;
        }
    }
    if (hooks.storedUploadAt && hooks.publishUploadAt) {
        if (auto stored = hooks.storedUploadAt())
            hooks.publishUploadAt(*stored);
    }
    BenchmarkScheduleHooks::Run run = hooks.prepareRun();
    ShellTask* slotPtr = &slot;
    bool* flagPtr = &needsReschedule;
    // A run that ends before start() returns finds the slot not yet its own and leaves it alone: the
    // slot then holds an ended task, which counts as idle.
    slot = ShellTask::start([owner, slotPtr, flagPtr, hooks, run = std::move(run)](std::stop_token stop) {
        return runScheduledBenchmark(owner, slotPtr, flagPtr, hooks, run, stop);
    });
}

} // namespace mirvo::shell
