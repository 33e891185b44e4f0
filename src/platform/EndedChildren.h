#pragma once

#include <cstdint>
#include <vector>

struct rusage;

namespace mirvo {

// A child of this process that ended, as the kernel told the code that waited for it (wait4): its own figures,
// where the children's totals only keep the largest peak any child ever had.
struct EndedChild {
    std::uint64_t serial = 0; // one more than the child recorded before it
    int pid = 0;
    // Its largest resident memory, which counts what it shared with the process it was forked from.
    std::uint64_t peakResidentBytes = 0;
    std::uint64_t cpuNanoseconds = 0;
};

// Told by whoever waits for a child of this process with its usage. Thread-safe.
void recordEndedChild(int pid, const rusage& usage);

// Those recorded after the one numbered `serial` (0: from the first), oldest first. Only the latest
// endedChildrenKept are kept, so a reader that comes back every few seconds misses none.
std::vector<EndedChild> endedChildrenAfter(std::uint64_t serial);
inline constexpr std::size_t endedChildrenKept = 4096;

} // namespace mirvo
