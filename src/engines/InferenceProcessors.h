#pragma once

// Processors of their own for the inferences running at once. Left to the scheduler, two sessions' threads
// meet on one processor now and then while another idles, and move between processors with their caches;
// a user running one command-line tool a processor binds each, and so does Mirvo with the processors it
// may use, where they are enough for every thread.

#include <optional>
#include <vector>

namespace mirvo::engines {

// The processors for one more inference of `threads` threads, one of `sessions` running at once: the first
// `threads` of `allowed` that no running inference holds (`held`). None where the sessions' threads are fewer
// than the processors (the scheduler then has room, and binding would keep them off a free one), where fewer
// are free, or where `threads` is below one.
std::optional<std::vector<int>> freeProcessors(const std::vector<int>& allowed, const std::vector<int>& held,
                                               int threads, int sessions);

// Binds the calling thread (an engine's inference thread, and so the threads its runtime starts from it) to
// processors of its own for `threads` threads, among those this process may use (freeProcessors), for as long
// as the thread lives; again when the counts change. Where none are given it runs unbound, and asks again at
// its next call. Returns the processors it is bound to, none when unbound.
std::optional<std::vector<int>> bindInferenceThread(int threads, int sessions);

} // namespace mirvo::engines
