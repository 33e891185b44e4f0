#pragma once

#include "platform/Clock.h"
#include "platform/ProcessTable.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirvo {

// CPU and memory of the worker's process family: the application, every process descended from it, and
// every process running an executable from the worker's runtime folder (which something else may have
// started). Memory is each one's proportional share where the kernel gives it (a library page mapped by
// the launcher and its decode processes counts once among them), else its resident memory. Children that
// ended between two calls (a decode process lives a tenth of a second) count too: their time, which the
// application's own record took over when they were waited for, and in the memory of that interval the
// most one of them added at its own peak, as recorded by whoever waited for it. Not thread-safe: one
// sampling thread calls it.
class ProcessTreeSampler {
public:
    struct Sample {
        double cpuPercent = 0; // per-core percent since the previous call: 100 = one core busy
        double rssMB = 0;      // the family's memory (see above) / 2^20
    };

    // runtimeDirectory is asked on every call (from the sampling thread), so a folder that appears
    // later is picked up.
    ProcessTreeSampler(std::shared_ptr<ProcessTable> processes, std::function<QString()> runtimeDirectory,
                       const Clock& clock = Clock::system());
    ~ProcessTreeSampler();

    // No id (or one below 1) forgets the previous call, so the next call reports CPU 0 again.
    Sample sample(std::optional<int> daemonPid);

    // The family's ids, each once, in no particular order.
    std::vector<int> mirvoPIDs(int rootPid, const QString& runtimeDir);

    // <dataHome>/Mirvo/runtime when that folder exists, else <dataHome>/MirvoCompute/runtime.
    static QString runtimeDirectoryIn(const QString& dataHome);
    // The same under this user's data folder ($XDG_DATA_HOME).
    static std::function<QString()> defaultRuntimeDirectory();

private:
    struct Member {
        int pid;
        std::uint64_t cpuTicks;
        int parentPid = 0; // the member it was found under; 0 for the root and those found by their executable
    };
    std::vector<Member> family(int rootPid, const QString& runtimeDir);
    // What is known of a member's memory beyond its resident size.
    struct MemberMemory {
        std::uint64_t counted = 0; // this call's figure
        // What it shared with other processes when first seen: a forked child's resident memory starts with
        // its parent's pages, which its peak counts too.
        std::optional<std::uint64_t> sharedAtFirstSight;
        // Its resident size less its proportional share, as last read, and when.
        std::optional<std::uint64_t> residentBeyondShare;
        Clock::MonotonicTime sharesReadAt{};
    };
    // The memory one of the children that ended added at its peak, beyond what it shared when first seen.
    std::uint64_t endedChildrenMemory(int rootPid, const std::unordered_map<int, MemberMemory>& now);

    std::shared_ptr<ProcessTable> m_processes;
    std::function<QString()> m_runtimeDirectory;
    const Clock& m_clock;
    std::unordered_map<int, std::uint64_t> m_lastTicksByPid;
    std::unordered_map<int, int> m_lastParentByPid;
    std::optional<ReapedChildren> m_lastReaped;
    std::optional<Clock::MonotonicTime> m_lastSampleTime;
    // The members of the last call.
    std::unordered_map<int, MemberMemory> m_memoryByPid;
    // The same of the latest child that was seen alive and then recorded ended: decode processes are forked
    // alike, so it stands for one that lived between two calls.
    std::optional<std::uint64_t> m_typicalSharedAtStart;
    // The last ended child taken into account.
    std::optional<std::uint64_t> m_lastEndedSerial;
};

} // namespace mirvo
