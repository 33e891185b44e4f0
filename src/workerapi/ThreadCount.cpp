#include "workerapi/ThreadCount.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirvo::workerapi {

std::optional<qint64> roundedToInteger(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double r = std::round(value);
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (r >= limit)
        return std::numeric_limits<qint64>::max();
    if (r < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(r);
}

qint64 threadLimitFromCpuCeiling(double ceilingPercent, qint64 cpuCount)
{
    const qint64 cores = std::max<qint64>(cpuCount, 1);
    const double percent = std::isnan(ceilingPercent) ? 100.0 : std::clamp(ceilingPercent, 0.0, 100.0);
    const qint64 n = *roundedToInteger(percent * double(cores) / 100.0);
    if (n <= 0)
        return 1;
    return std::min(n, cores);
}

std::optional<qint64> effectiveThreadLimit(std::optional<qint64> local, std::optional<qint64> suggested)
{
    if (!suggested)
        return local;
    if (!local)
        return suggested;
    return std::max<qint64>(std::min(*local, *suggested), 1);
}

qint64 activeProcessorCount()
{
    // The processors this process may run on: fewer than the machine's in a container or under taskset.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        if (const int n = CPU_COUNT(&set); n > 0)
            return n;
    }
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? qint64(n) : 1;
}

} // namespace mirvo::workerapi
