#pragma once

// Where a benchmark runs: bound to one processor, so that it and the tool it compares against (started
// after) share the same one.

#include <sched.h>

namespace mirvo::bench {

// Binds this process, and what it starts from now on, to the first processor it may use; -1 when it cannot.
inline int bindToOneProcessor()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
        }
    }
    return -1;
}

} // namespace mirvo::bench
