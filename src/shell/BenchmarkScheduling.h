#pragma once

#include "domain/AnyError.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

namespace mirvo::shell {

class ShellTask;

// What one request to run the one-time benchmark needs from its owner (the application delegate).
struct BenchmarkScheduleHooks {
    using RunResult = std::expected<std::optional<QDateTime>, AnyError>;
    // One run with the client, controller and model store of the moment it was prepared; returns the
    // stored report's upload time.
    using Run = std::function<QCoro::Task<RunResult>(std::stop_token)>;

    std::function<bool()> isDemo;
    // Why no run can start now ("no worker HTTP client yet", …), logged at info level; none: ready.
    std::function<std::optional<QString>()> missingPrerequisite;
    // The stored upload time, when a benchmark state exists and carries one.
    std::function<std::optional<QDateTime>()> storedUploadAt;
    // Mirrors an upload time into the state model (when there is one).
    std::function<void(const QDateTime&)> publishUploadAt;
    // Captures what this run works with.
    std::function<Run()> prepareRun;
};

// Keeps at most one benchmark run in `slot` and folds requests made meanwhile into one follow-up
// (`needsReschedule`). Both belong to `owner` and live as long as it; nothing happens once it is gone.
//
// A run that ends clears the slot and starts the follow-up only while the slot still holds that very
// run: after a teardown cancelled it and a new worker scheduled a fresh run, the cancelled one's end
// must neither forget the fresh run nor start a second run beside it.
void scheduleBenchmarkRun(QPointer<QObject> owner, ShellTask& slot, bool& needsReschedule,
                          const BenchmarkScheduleHooks& hooks);

} // namespace mirvo::shell
