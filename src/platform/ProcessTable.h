#pragma once

#include "platform/EndedChildren.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirvo {

struct ProcessStat {
    int pid = 0;
    int parentPid = 0;
    std::uint64_t cpuTicks = 0; // user + system time of the process's own threads, in clock ticks
    std::uint64_t reapedChildTicks = 0; // the same of its children that ended and were waited for
};

// What the children of a process that ended and were waited for used, all together: their time moved into
// the process's own record when they were waited for.
struct ReapedChildren {
    std::uint64_t cpuNanoseconds = 0;
};

// A process's resident memory as the kernel shares it out: every page it maps counts in resident, its share of
// each (a page mapped by three processes counts a third) in proportional, and those another process maps too in
// shared.
struct MemoryShares {
    std::uint64_t residentBytes = 0;
    std::uint64_t proportionalBytes = 0;
    std::uint64_t sharedBytes = 0;
};

// The machine's processes.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Every process id; nullopt when the list cannot be read.
    virtual std::optional<std::vector<int>> allPids() = 0;
    virtual std::optional<ProcessStat> stat(int pid) = 0;
    // The direct children of a process; nullopt when they cannot be listed this way (a kernel
    // without child lists, or the process is gone): callers then fall back to a full scan.
    virtual std::optional<std::vector<int>> children(int pid) = 0;
    virtual std::optional<std::uint64_t> residentBytes(int pid) = 0;
    // nullopt where the kernel does not say (too old, or the process is not ours to look into).
    virtual std::optional<MemoryShares> memoryShares(int pid)
    {
        (void)pid;
        return std::nullopt;
    }
    // The executable's path as the kernel reports it (bytes); nullopt when gone or not ours to see.
    virtual std::optional<std::string> executablePath(int pid) = 0;
    // Clock ticks per second of cpuTicks.
    virtual std::uint64_t ticksPerSecond() const = 0;
    // nullopt when unknown.
    virtual std::optional<ReapedChildren> reapedChildren(int pid)
    {
        (void)pid;
        return std::nullopt;
    }
    // Children of the process whose ending was recorded with their own usage after the one numbered serial
    // (EndedChildren.h), oldest first.
    virtual std::vector<EndedChild> endedChildren(int pid, std::uint64_t serial)
    {
        (void)pid;
        (void)serial;
        return {};
    }
};

// /proc/<pid>/stat, statm and exe under a root folder. Page size and tick rate default to this
// machine's; fixture trees may set their own.
class LinuxProcessTable final : public ProcessTable {
public:
    explicit LinuxProcessTable(const QString& root = QStringLiteral("/"), std::uint64_t pageSize = 0,
                               std::uint64_t ticksPerSecond = 0);
    std::optional<std::vector<int>> allPids() override;
    std::optional<ProcessStat> stat(int pid) override;
    // /proc/<pid>/task/<tid>/children of every thread.
    std::optional<std::vector<int>> children(int pid) override;
    std::optional<std::uint64_t> residentBytes(int pid) override;
    // /proc/<pid>/smaps_rollup.
    std::optional<MemoryShares> memoryShares(int pid) override;
    std::optional<std::string> executablePath(int pid) override;
    std::uint64_t ticksPerSecond() const override { return m_ticksPerSecond; }
    // This process's own from the kernel's accounts, any other's from its stat line.
    std::optional<ReapedChildren> reapedChildren(int pid) override;
    // This process's, as recorded by whoever waited for them; none of any other.
    std::vector<EndedChild> endedChildren(int pid, std::uint64_t serial) override;

    // One /proc/<pid>/stat line; exposed for tests.
    static std::optional<ProcessStat> parseStat(std::string_view text);
    // A smaps_rollup text; nullopt without its Rss and Pss lines.
    static std::optional<MemoryShares> parseSmapsRollup(std::string_view text);

private:
    std::string procPath(int pid, std::string_view leaf) const;

    std::string m_root;
    std::uint64_t m_pageSize;
    std::uint64_t m_ticksPerSecond;
};

class FakeProcessTable final : public ProcessTable {
public:
    struct Entry {
        int parentPid = 0;
        std::uint64_t cpuTicks = 0;
        std::uint64_t residentBytes = 0;
        std::string executable{};
        std::optional<MemoryShares> shares{};
        std::uint64_t reapedChildTicks = 0;
    };
    std::map<int, Entry> processes;
    std::map<int, ReapedChildren> reaped;
    std::map<int, std::vector<EndedChild>> ended;
    bool listReadable = true;
    bool childListsReadable = true;
    std::uint64_t tickRate = 100;
    int executableReads = 0;

    std::optional<std::vector<int>> allPids() override
    {
        if (!listReadable)
            return std::nullopt;
        std::vector<int> pids;
        for (const auto& [pid, entry] : processes)
            pids.push_back(pid);
        return pids;
    }
    std::optional<ProcessStat> stat(int pid) override
    {
        const auto it = processes.find(pid);
        if (it == processes.end())
            return std::nullopt;
        return ProcessStat{pid, it->second.parentPid, it->second.cpuTicks, it->second.reapedChildTicks};
    }
    std::optional<std::vector<int>> children(int pid) override
    {
        if (!childListsReadable || !processes.contains(pid))
            return std::nullopt;
        std::vector<int> out;
        for (const auto& [child, entry] : processes)
            if (entry.parentPid == pid)
                out.push_back(child);
        return out;
    }
    std::optional<std::uint64_t> residentBytes(int pid) override
    {
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : std::optional(it->second.residentBytes);
    }
    std::optional<MemoryShares> memoryShares(int pid) override
    {
        const auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : it->second.shares;
    }
    std::optional<std::string> executablePath(int pid) override
    {
        ++executableReads;
        const auto it = processes.find(pid);
        if (it == processes.end() || it->second.executable.empty())
            return std::nullopt;
        return it->second.executable;
    }
    std::uint64_t ticksPerSecond() const override { return tickRate; }
    std::optional<ReapedChildren> reapedChildren(int pid) override
    {
        const auto it = reaped.find(pid);
        return it == reaped.end() ? std::nullopt : std::optional(it->second);
    }
    std::vector<EndedChild> endedChildren(int pid, std::uint64_t serial) override
    {
        std::vector<EndedChild> out;
        if (const auto it = ended.find(pid); it != ended.end())
            for (const EndedChild& child : it->second)
                if (child.serial > serial)
                    out.push_back(child);
        return out;
    }
};

} // namespace mirvo
