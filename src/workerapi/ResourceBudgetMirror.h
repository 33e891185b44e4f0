#pragma once

#include "sensing/MemoryAdmission.h"
#include "workerapi/Capabilities.h"
#include "workerapi/StrategySuggestion.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace mirvo::workerapi {

// A lock-protected copy of the owner's resource limits, so that the worker's threads can ask at any
// moment which mode applies and what budget follows, without reading the main-thread settings store.
class WorkerResourceBudgetMirror {
public:
    struct Snapshot {
        double awayCpuCeiling = 0;
        double awayRamCeilingGB = 0;
        double inUseCpuCeiling = 0;
        double inUseRamCeilingGB = 0;
        double idleMinutes = 0;
        std::optional<QString> quantization; // "q5_0" when the configuration names none
        qint64 maxShardsInFlight = 1;        // the owner's batch depth
        bool operator==(const Snapshot&) const = default;
    };

    // Seconds since the user's last input.
    using IdleSecondsProvider = std::function<double()>;

    WorkerResourceBudgetMirror(Snapshot snapshot, IdleSecondsProvider idleSeconds,
                               std::function<qint64()> activeProcessors = {});

    // Replaces the whole snapshot at once (built by the caller on the main thread).
    void refresh(Snapshot snapshot);
    Snapshot snapshot() const;

    bool isInUse() const;
    ComputeBudgetSnapshot computeBudgetSnapshot() const;
    double ceilingGB() const;
    MemoryBudget memoryBudget(const std::optional<CoordinatorStrategySuggestion>& strategySuggestion) const;

private:
    mutable std::mutex m_mutex;
    Snapshot m_snapshot;
    IdleSecondsProvider m_idleSeconds;
    std::function<qint64()> m_activeProcessors;
};

} // namespace mirvo::workerapi
