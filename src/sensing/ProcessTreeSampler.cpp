#include "sensing/ProcessTreeSampler.h"

#include "platform/ProcessTable.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <unordered_set>

namespace mirvo {

namespace {

// A member's proportional share is read at every call while it is small (the read costs little, and a fork
// from it changes what it shares at once); a larger one's when first seen and then at this interval: the
// kernel walks every page to say it (25 ms for a loaded model of 1.5 GiB), and between two reads its
// resident size carries the change.
constexpr std::uint64_t sharesReadEveryCallBelowBytes = std::uint64_t(64) << 20;
constexpr std::chrono::seconds sharesReadInterval{30};

// The folder as the kernel reports executables: symbolic links resolved, no trailing separator. Empty
// when it does not exist: then no process runs a program from it, and the scan of every process's
// executable (a few hundred reads every tick) is left out.
std::string canonicalFolder(const QString& dir)
{
    if (dir.isEmpty())
        return {};
    const QString path = QFileInfo(dir).canonicalFilePath();
    if (path.isEmpty())
        return {};
    std::string bytes = QFile::encodeName(path).toStdString();
    while (bytes.size() > 1 && bytes.back() == '/')
        bytes.pop_back();
    return bytes;
}

// The folder itself or anything below it; "runtime-old" beside "runtime" is not inside it.
bool isInside(const std::string& path, const std::string& folder)
{
    if (folder.empty() || !path.starts_with(folder))
        return false;
    if (path.size() == folder.size() || folder == "/")
        return true;
    return path[folder.size()] == '/';
}

} // namespace

ProcessTreeSampler::ProcessTreeSampler(std::shared_ptr<ProcessTable> processes,
                                       std::function<QString()> runtimeDirectory, const Clock& clock)
    : m_processes(std::move(processes)), m_runtimeDirectory(std::move(runtimeDirectory)), m_clock(clock)
{
}

ProcessTreeSampler::~ProcessTreeSampler() = default;

QString ProcessTreeSampler::runtimeDirectoryIn(const QString& dataHome)
{
    const QString current = dataHome + u"/Mirvo/runtime";
    if (QFileInfo(current).isDir())
        return current;
    return dataHome + u"/MirvoCompute/runtime";
}

std::function<QString()> ProcessTreeSampler::defaultRuntimeDirectory()
{
    // Resolved once here, on the constructing thread; only the folder test runs per call.
    return [dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)] {
        return runtimeDirectoryIn(dataHome);
    };
}

std::vector<ProcessTreeSampler::Member> ProcessTreeSampler::family(int rootPid, const QString& runtimeDir)
{
    std::vector<Member> members;
    std::unordered_set<int> inFamily{rootPid};
    const std::string folder = canonicalFolder(runtimeDir);
    const auto rootChildren = m_processes->children(rootPid);
    // The whole process list only where something needs it.
    const auto pids = !rootChildren || !folder.empty() ? m_processes->allPids() : std::nullopt;

    // Descendants through the kernel's child lists: a handful of reads for a small family, where a
    // scan would read every process on the machine.
    if (rootChildren) {
        std::vector<std::pair<int, int>> pending{{rootPid, 0}}; // with the member each was found under
        while (!pending.empty()) {
            const auto [pid, parent] = pending.back();
            pending.pop_back();
            // A member's own children that ended are counted with it (the decode launcher waits for the decodes);
            // the root's come from reapedChildren below.
            if (const auto st = m_processes->stat(pid))
                members.push_back({pid, st->cpuTicks + (pid == rootPid ? 0 : st->reapedChildTicks), parent});
            const auto kids = pid == rootPid ? rootChildren : m_processes->children(pid);
            for (int child : kids.value_or(std::vector<int>{}))
                if (inFamily.insert(child).second)
                    pending.push_back({child, pid});
        }
    } else if (pids) {
        // No child lists on this kernel: find descendants from every process's parent.
        std::unordered_map<int, ProcessStat> stats;
        std::unordered_multimap<int, int> children;
        for (int pid : *pids) {
            if (auto st = m_processes->stat(pid)) {
                children.emplace(st->parentPid, pid);
                stats.emplace(pid, *st);
            }
        }
        std::vector<int> pending{rootPid};
        while (!pending.empty()) {
            const int pid = pending.back();
            pending.pop_back();
            if (const auto it = stats.find(pid); it != stats.end())
                members.push_back({pid, it->second.cpuTicks + (pid == rootPid ? 0 : it->second.reapedChildTicks),
                                   pid == rootPid ? 0 : it->second.parentPid});
            const auto [first, last] = children.equal_range(pid);
            for (auto it = first; it != last; ++it)
                if (inFamily.insert(it->second).second)
                    pending.push_back(it->second);
        }
    } else if (const auto root = m_processes->stat(rootPid)) {
        members.push_back({rootPid, root->cpuTicks});
    }

    if (!pids || folder.empty())
        return members;
    for (int pid : *pids) {
        if (inFamily.contains(pid))
            continue;
        const auto exe = m_processes->executablePath(pid);
        if (!exe || !isInside(*exe, folder))
            continue;
        if (const auto st = m_processes->stat(pid)) {
            inFamily.insert(pid);
            members.push_back({pid, st->cpuTicks});
        }
    }
    return members;
}

std::vector<int> ProcessTreeSampler::mirvoPIDs(int rootPid, const QString& runtimeDir)
{
    std::vector<int> pids;
    for (const auto& member : family(rootPid, runtimeDir))
        pids.push_back(member.pid);
    // The root is always part of the family, even when it cannot be inspected.
    if (std::ranges::find(pids, rootPid) == pids.end())
        pids.push_back(rootPid);
    return pids;
}

ProcessTreeSampler::Sample ProcessTreeSampler::sample(std::optional<int> daemonPid)
{
    if (!daemonPid || *daemonPid < 1) {
        m_lastTicksByPid.clear();
        m_lastParentByPid.clear();
        m_lastSampleTime.reset();
        m_lastReaped.reset();
        m_memoryByPid.clear();
        m_lastEndedSerial.reset();
        return {};
    }
    const auto now = m_clock.monotonicNow();
    const double elapsed =
        m_lastSampleTime ? std::max(0.0, std::chrono::duration<double>(now - *m_lastSampleTime).count()) : 0.0;
    m_lastSampleTime = now;

    const auto members = family(*daemonPid, m_runtimeDirectory ? m_runtimeDirectory() : QString());
    const std::uint64_t ticksPerSecond = std::max<std::uint64_t>(1, m_processes->ticksPerSecond());
    const auto toNanoseconds = [ticksPerSecond](std::uint64_t ticks) {
        // Split so that ticks × 10^9 cannot overflow.
        return ticks / ticksPerSecond * 1'000'000'000u + ticks % ticksPerSecond * 1'000'000'000u / ticksPerSecond;
    };
    const double elapsedNs = elapsed * 1e9;

    std::unordered_map<int, std::uint64_t> ticksByPid;
    std::unordered_map<int, std::uint64_t> countedNsByPid; // this call's, each member's
    std::unordered_map<int, int> parentByPid;
    std::unordered_map<int, MemberMemory> memoryByPid;
    ticksByPid.reserve(members.size());
    std::uint64_t cpuNs = 0;
    std::uint64_t memoryBytes = 0;
    for (const auto& member : members) {
        // A member that cannot be read whole (it just ended) counts for nothing and drops out.
        const auto resident = m_processes->residentBytes(member.pid);
        if (!resident)
            continue;
        MemberMemory memory;
        const auto known = m_memoryByPid.find(member.pid);
        const bool seen = known != m_memoryByPid.end();
        if (seen)
            memory = known->second;
        if (!seen || *resident < sharesReadEveryCallBelowBytes || now - memory.sharesReadAt >= sharesReadInterval) {
            if (const auto shares = m_processes->memoryShares(member.pid)) {
                memory.residentBeyondShare = shares->residentBytes - std::min(shares->proportionalBytes, shares->residentBytes);
                memory.sharesReadAt = now;
                if (!seen)
                    memory.sharedAtFirstSight = shares->sharedBytes;
            }
        }
        memory.counted = *resident - std::min(memory.residentBeyondShare.value_or(0), *resident);
        memoryBytes += memory.counted;
        memoryByPid[member.pid] = memory;
        ticksByPid[member.pid] = member.cpuTicks;
        parentByPid[member.pid] = member.parentPid;
        std::uint64_t counted = 0;
        if (const auto previous = m_lastTicksByPid.find(member.pid); previous != m_lastTicksByPid.end()) {
            // Fewer ticks than before: the id was reused; measure the new process from here on.
            if (member.cpuTicks >= previous->second)
                counted = toNanoseconds(member.cpuTicks - previous->second);
        } else if (elapsed > 0) {
            // Started during the interval: it cannot have used more than the interval per core.
            counted = std::uint64_t(std::max(0.0, std::min(double(toNanoseconds(member.cpuTicks)), elapsedNs)));
        }
        countedNsByPid[member.pid] = counted;
        cpuNs += counted;
    }

    // Members that ended since the last call: their whole time is now in the record of the process that waited
    // for them, the root's below or a member's own (counted with it above). What they had used when last seen
    // alive was counted then.
    std::uint64_t seenUnderRoot = 0;
    for (const auto& [pid, ticks] : m_lastTicksByPid) {
        if (ticksByPid.contains(pid))
            continue;
        const auto parent = m_lastParentByPid.find(pid);
        const int waitedBy = parent == m_lastParentByPid.end() ? 0 : parent->second;
        if (waitedBy == *daemonPid) {
            seenUnderRoot += toNanoseconds(ticks);
        } else if (const auto waiter = countedNsByPid.find(waitedBy); waiter != countedNsByPid.end()) {
            const std::uint64_t twice = std::min(toNanoseconds(ticks), waiter->second);
            waiter->second -= twice;
            cpuNs -= twice;
        }
    }
    const std::optional<ReapedChildren> reaped = m_processes->reapedChildren(*daemonPid);
    if (reaped && m_lastReaped && reaped->cpuNanoseconds >= m_lastReaped->cpuNanoseconds) {
        const std::uint64_t grown = reaped->cpuNanoseconds - m_lastReaped->cpuNanoseconds;
        if (grown > seenUnderRoot)
            cpuNs += grown - seenUnderRoot;
    }
    memoryBytes += endedChildrenMemory(*daemonPid, memoryByPid);
    m_lastReaped = reaped;
    m_lastTicksByPid = std::move(ticksByPid);
    m_lastParentByPid = std::move(parentByPid);
    m_memoryByPid = std::move(memoryByPid);

    Sample out;
    out.cpuPercent = elapsed > 0 ? double(cpuNs) / elapsedNs * 100.0 : 0.0;
    out.rssMB = double(memoryBytes) / 1048576.0;
    return out;
}

std::uint64_t ProcessTreeSampler::endedChildrenMemory(int rootPid, const std::unordered_map<int, MemberMemory>& now)
{
    const bool first = !m_lastEndedSerial;
    const auto ended = m_processes->endedChildren(rootPid, m_lastEndedSerial.value_or(0));
    if (!ended.empty())
        m_lastEndedSerial = ended.back().serial;
    else if (first)
        m_lastEndedSerial = 0;
    // Those that ended before the first call belong to no interval of these.
    if (first)
        return 0;
    // Each was resident beside the rest at its peak; whether two of them were at once is not known, so the
    // largest one counts.
    std::uint64_t largest = 0;
    for (const EndedChild& child : ended) {
        std::optional<std::uint64_t> shared;
        const auto alive = now.find(child.pid);
        if (alive != now.end())
            shared = alive->second.sharedAtFirstSight;
        else if (const auto before = m_memoryByPid.find(child.pid); before != m_memoryByPid.end())
            shared = before->second.sharedAtFirstSight;
        if (shared)
            m_typicalSharedAtStart = shared;
        // What it shared at its start (with its parent, and counted there) is no memory of its own.
        const std::uint64_t inherited = shared.value_or(m_typicalSharedAtStart.value_or(0));
        std::uint64_t own = child.peakResidentBytes > inherited ? child.peakResidentBytes - inherited : 0;
        // Read alive by this call too, just before it was waited for: that much is counted already.
        if (alive != now.end())
            own = own > alive->second.counted ? own - alive->second.counted : 0;
        largest = std::max(largest, own);
    }
    return largest;
}

} // namespace mirvo
