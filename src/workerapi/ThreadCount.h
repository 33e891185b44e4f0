#pragma once

#include <QtGlobal>

#include <optional>

namespace mirvo::workerapi {

// Rounds to the nearest integer, halves away from zero, clamped to the 64-bit range;
// nullopt for a value that is not finite.
std::optional<qint64> roundedToInteger(double value);

// A CPU percentage as a thread count: percent (clamped to 0...100, NaN counting as 100) × cores / 100,
// rounded halves away from zero, limited to 1...cores; fewer than one processor counts as one.
// The one formula behind the thread limit of the strategy, the capability report and the compute budget.
qint64 threadLimitFromCpuCeiling(double ceilingPercent, qint64 cpuCount);

// A coordinator's thread limit can lower the local one but never raise it, and never below 1.
// Without a local limit the suggested one stands as it is.
std::optional<qint64> effectiveThreadLimit(std::optional<qint64> local, std::optional<qint64> suggested);

// Processors this process may run on now: its affinity, else those online (at least 1).
qint64 activeProcessorCount();

} // namespace mirvo::workerapi
