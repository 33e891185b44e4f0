#include "engines/InferenceProcessors.h"

#include <QtGlobal>

#include <algorithm>
#include <mutex>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace mirvo::engines {

std::optional<std::vector<int>> freeProcessors(const std::vector<int>& allowed, const std::vector<int>& held,
                                               int threads, int sessions)
{
    if (threads < 1 || qint64(threads) * std::max(1, sessions) < qint64(allowed.size()))
        return std::nullopt;
    std::vector<int> chosen;
    for (int cpu : allowed) {
        if (std::ranges::contains(held, cpu) || std::ranges::contains(chosen, cpu))
            continue;
        chosen.push_back(cpu);
        if (int(chosen.size()) == threads)
            return chosen;
    }
    return std::nullopt;
}

namespace {

std::mutex g_heldMutex;
std::vector<int> g_held; // the processors bound inference threads hold

// The processors this process may use: the main thread's, which nothing here binds.
std::vector<int> processProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(::getpid(), sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

bool bindThread(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    return ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
}

// A thread's claim: held until the thread ends or binds anew.
struct Claim {
    int threads = 0;
    int sessions = 0;
    std::vector<int> cpus;

    void release()
    {
        const std::lock_guard lock(g_heldMutex);
        std::erase_if(g_held, [this](int cpu) { return std::ranges::contains(cpus, cpu); });
        cpus.clear();
    }
    ~Claim() { release(); }
};

thread_local Claim t_claim;

} // namespace

std::optional<std::vector<int>> bindInferenceThread(int threads, int sessions)
{
    if (t_claim.threads == threads && t_claim.sessions == sessions && !t_claim.cpus.empty())
        return t_claim.cpus;
    // Unbound, or bound for other counts: processors may have come free since.
    t_claim.release();
    t_claim.threads = threads;
    t_claim.sessions = sessions;
    const std::vector<int> allowed = processProcessors();
    std::optional<std::vector<int>> cpus;
    {
        const std::lock_guard lock(g_heldMutex);
        cpus = freeProcessors(allowed, g_held, threads, sessions);
        if (cpus)
            g_held.insert(g_held.end(), cpus->begin(), cpus->end());
    }
    if (cpus && bindThread(*cpus)) {
        t_claim.cpus = *cpus;
        return cpus;
    }
    if (cpus) {
        const std::lock_guard lock(g_heldMutex);
        std::erase_if(g_held, [&](int cpu) { return std::ranges::contains(*cpus, cpu); });
    }
    // Unbound: wherever the process may run.
    bindThread(allowed);
    return std::nullopt;
}

} // namespace mirvo::engines
