#pragma once

// How the inference runtime's threads wait for each other. ggml's CPU backend here runs its threads
// with OpenMP, which by default spins long at every barrier before it sleeps. On a machine whose
// processors are also wanted by other programs, one descheduled thread then keeps the others spinning,
// and a shard takes many times its fair share of time. A short spin keeps that away and, unlike not
// spinning at all or for a third as long (Parakeet's short steps then took a quarter longer), costs a quiet
// machine nothing (bench_engines_busy). OpenMP reads its settings once,
// when it loads, which is before main() (the speech libraries link it): so main() sets them and starts
// the program again.

#include <array>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace mirvo {

// The settings Mirvo runs its inference with (bench_engines_busy measures them).
inline constexpr std::array<std::pair<const char*, const char*>, 1> ggmlRuntimeWaitPolicy{{
    {"GOMP_SPINCOUNT", "1000"},
}};

// Every setting of the runtime's wait: one the owner set keeps the owner's choice, whole.
inline constexpr std::array<const char*, 2> ggmlRuntimeWaitVariables{"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"};

// Where no wait setting is in the environment, sets Mirvo's and executes the program again with the
// same arguments; returns when nothing needs doing or the new start failed (the process then runs on
// with the runtime's default). Call first in main(), while the process has one thread.
inline void applyGgmlRuntimeWaitPolicy(char** argv)
{
    for (const char* name : ggmlRuntimeWaitVariables) {
        if (std::getenv(name))
            return;
    }
    for (const auto& [name, value] : ggmlRuntimeWaitPolicy)
        ::setenv(name, value, 0);
    // By its own path, so the process keeps its name ("exe" through the link); through the link where the file
    // has gone since it started.
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        path[length] = '\0';
        ::execv(path, argv);
    }
    ::execv("/proc/self/exe", argv);
}

} // namespace mirvo
