#include "workerapi/ResourceBudgetMirror.h"

#include "workerapi/ThreadCount.h"

#include <algorithm>
#include <cmath>

namespace mirvo::workerapi {

using namespace Qt::StringLiterals;

WorkerResourceBudgetMirror::WorkerResourceBudgetMirror(Snapshot snapshot, IdleSecondsProvider idleSeconds,
                                                       std::function<qint64()> activeProcessors)
    : m_snapshot(std::move(snapshot))
    , m_idleSeconds(std::move(idleSeconds))
    , m_activeProcessors(activeProcessors ? std::move(activeProcessors) : std::function<qint64()>(activeProcessorCount))
{
}

void WorkerResourceBudgetMirror::refresh(Snapshot snapshot)
{
    std::lock_guard lock(m_mutex);
    m_snapshot = std::move(snapshot);
}

WorkerResourceBudgetMirror::Snapshot WorkerResourceBudgetMirror::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_snapshot;
}

bool WorkerResourceBudgetMirror::isInUse() const
{
    double inUseCpu = 0, inUseRam = 0, idleMinutes = 0;
    {
        std::lock_guard lock(m_mutex);
        inUseCpu = m_snapshot.inUseCpuCeiling;
        inUseRam = m_snapshot.inUseRamCeilingGB;
        idleMinutes = m_snapshot.idleMinutes;
    }
    const double threshold = idleMinutes * 60.0;
    if (!(inUseCpu > 0) || !(inUseRam > 0) || !(idleMinutes >= 0) || !(threshold > 0))
        return false;
    // Called outside the lock: the provider may be slow.
    return m_idleSeconds && m_idleSeconds() < threshold;
}

ComputeBudgetSnapshot WorkerResourceBudgetMirror::computeBudgetSnapshot() const
{
    double away = 0, inUse = 0;
    qint64 shards = 1;
    {
        std::lock_guard lock(m_mutex);
        away = m_snapshot.awayCpuCeiling;
        inUse = m_snapshot.inUseCpuCeiling;
        shards = m_snapshot.maxShardsInFlight;
    }
    const bool inUseNow = isInUse();
    const double ceiling = inUseNow ? inUse : away;
    // A ceiling that is not a number reads as no limit; infinities as the nearest end of 0...100.
    const double usable = std::isnan(ceiling) ? 100.0 : (std::isinf(ceiling) ? std::clamp(ceiling, 0.0, 100.0) : ceiling);
    const qint64 u = *roundedToInteger(usable);
    const qint64 cores = std::max<qint64>(m_activeProcessors(), 1);

    ComputeBudgetSnapshot s;
    s.userPercent = u;
    s.effectivePercent = u;
    s.threadLimit = threadLimitFromCpuCeiling(double(u), cores);
    s.maxShardsInFlight = std::clamp<qint64>(shards, 1, 8);
    s.resourceMode = inUseNow ? u"in_use"_s : u"away"_s;
    s.cpuCountTotal = cores;
    return s;
}

double WorkerResourceBudgetMirror::ceilingGB() const
{
    double away = 0, inUse = 0;
    {
        std::lock_guard lock(m_mutex);
        away = m_snapshot.awayRamCeilingGB;
        inUse = m_snapshot.inUseRamCeilingGB;
    }
    return isInUse() ? inUse : away;
}

MemoryBudget WorkerResourceBudgetMirror::memoryBudget(
    const std::optional<CoordinatorStrategySuggestion>& strategySuggestion) const
{
    std::optional<QString> quantization;
    {
        std::lock_guard lock(m_mutex);
        quantization = m_snapshot.quantization;
    }
    const bool inUseNow = isInUse();

    MemoryBudget b;
    b.baselineProcessGB = 1.5;
    if (strategySuggestion && strategySuggestion->carriesModelMemoryFootprint()) {
        const double local = MemoryBudget::modelFootprintForQuantization(quantization);
        const double suggested = *strategySuggestion->modelFootprintGB;
        // The smaller wins; when the two cannot be ordered the suggested value does.
        b.modelFootprintGB = (local < suggested) ? local : suggested;
    } else {
        b.modelFootprintGB = MemoryBudget::lightestTranscriptionModelFootprintGB;
    }
    const auto perShard = strategySuggestion ? strategySuggestion->perShardWorkingSetGB : std::nullopt;
    b.perShardWorkingSetGB = (perShard && *perShard <= 1.5) ? *perShard : 1.5;
    b.safetyReserveGB = inUseNow ? 2.5 : 1.5;
    return b;
}

} // namespace mirvo::workerapi
