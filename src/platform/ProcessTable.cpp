#include "platform/ProcessTable.h"

#include "platform/SysFs.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace mirvo {

LinuxProcessTable::LinuxProcessTable(const QString& root, std::uint64_t pageSize, std::uint64_t ticksPerSecond)
    : m_root(sysfs::rootPrefix(root))
    , m_pageSize(pageSize ? pageSize : std::uint64_t(std::max(1L, ::sysconf(_SC_PAGESIZE))))
    , m_ticksPerSecond(ticksPerSecond ? ticksPerSecond : std::uint64_t(std::max(1L, ::sysconf(_SC_CLK_TCK))))
{
}

std::string LinuxProcessTable::procPath(int pid, std::string_view leaf) const
{
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, pid).ptr;
    std::string path;
    path.reserve(m_root.size() + 32);
    path += m_root;
    path += "/proc/";
    path.append(digits, end);
    path += '/';
    path += leaf;
    return path;
}

std::optional<std::vector<int>> LinuxProcessTable::allPids()
{
    DIR* dir = ::opendir((m_root + "/proc").c_str());
    if (!dir)
        return std::nullopt;
    std::vector<int> pids;
    pids.reserve(512);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        int pid = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec == std::errc() && end == name.data() + name.size() && pid > 0)
            pids.push_back(pid);
    }
    ::closedir(dir);
    return pids;
}

std::optional<ProcessStat> LinuxProcessTable::parseStat(std::string_view text)
{
    // "pid (comm) state ppid …": comm may hold spaces and parentheses, so fields start after the last ')'.
    int pid = 0;
    const auto [pidEnd, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc())
        return std::nullopt;
    const auto close = text.rfind(')');
    if (close == std::string_view::npos || close < std::size_t(pidEnd - text.data()))
        return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    // Field 3 is the state letter; then numbers from field 4 (ppid) to 15 (stime), 14 being utime.
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    if (rest.empty())
        return std::nullopt;
    rest.remove_prefix(1);
    std::int64_t fields[12] = {};
    for (auto& field : fields) {
        const auto value = sysfs::parseInteger(rest);
        if (!value)
            return std::nullopt;
        field = *value;
    }
    const std::int64_t parent = fields[0], utime = fields[10], stime = fields[11];
    if (parent < 0 || parent > INT_MAX || utime < 0 || stime < 0)
        return std::nullopt;
    // Fields 16 and 17: the children's that were waited for (absent from a cut line: none).
    const auto cutime = sysfs::parseInteger(rest);
    const auto cstime = cutime ? sysfs::parseInteger(rest) : std::nullopt;
    const std::uint64_t reaped = cutime && cstime && *cutime >= 0 && *cstime >= 0
        ? std::uint64_t(*cutime) + std::uint64_t(*cstime)
        : 0;
    return ProcessStat{pid, int(parent), std::uint64_t(utime) + std::uint64_t(stime), reaped};
}

std::optional<ReapedChildren> LinuxProcessTable::reapedChildren(int pid)
{
    if (m_root.empty() && pid == ::getpid()) {
        // Finer than the stat line's ticks. (Its peak is the largest any child ever had, which never falls:
        // each child's own comes from whoever waited for it, see endedChildren.)
        rusage usage{};
        if (::getrusage(RUSAGE_CHILDREN, &usage) != 0)
            return std::nullopt;
        const auto ns = [](const timeval& t) {
            return std::uint64_t(std::max<long>(t.tv_sec, 0)) * 1'000'000'000u
                + std::uint64_t(std::max<long>(t.tv_usec, 0)) * 1000u;
        };
        return ReapedChildren{ns(usage.ru_utime) + ns(usage.ru_stime)};
    }
    const auto st = stat(pid);
    if (!st)
        return std::nullopt;
    const std::uint64_t ticks = st->reapedChildTicks;
    const std::uint64_t ns =
        ticks / m_ticksPerSecond * 1'000'000'000u + ticks % m_ticksPerSecond * 1'000'000'000u / m_ticksPerSecond;
    return ReapedChildren{ns};
}

std::vector<EndedChild> LinuxProcessTable::endedChildren(int pid, std::uint64_t serial)
{
    if (!m_root.empty() || pid != ::getpid())
        return {};
    return endedChildrenAfter(serial);
}

std::optional<MemoryShares> LinuxProcessTable::parseSmapsRollup(std::string_view text)
{
    // "Name:   <n> kB" lines after the range line; the kernel writes each once.
    std::optional<std::uint64_t> rss, pss;
    std::uint64_t shared = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, colon);
        std::string_view rest = line.substr(colon + 1);
        const auto kib = sysfs::parseUnsigned(rest);
        if (!kib)
            continue;
        if (name == "Rss")
            rss = *kib * 1024;
        else if (name == "Pss")
            pss = *kib * 1024;
        else if (name == "Shared_Clean" || name == "Shared_Dirty")
            shared += *kib * 1024;
    }
    if (!rss || !pss)
        return std::nullopt;
    return MemoryShares{*rss, *pss, std::min(shared, *rss)};
}

std::optional<MemoryShares> LinuxProcessTable::memoryShares(int pid)
{
    const auto text = sysfs::readFile(procPath(pid, "smaps_rollup"), 4096);
    if (!text)
        return std::nullopt;
    return parseSmapsRollup(*text);
}

std::optional<ProcessStat> LinuxProcessTable::stat(int pid)
{
    const auto text = sysfs::readFile(procPath(pid, "stat"), 4096);
    if (!text)
        return std::nullopt;
    return parseStat(*text);
}

std::optional<std::vector<int>> LinuxProcessTable::children(int pid)
{
    const std::string taskDir = procPath(pid, "task/");
    const auto threads = sysfs::listDirectory(taskDir);
    std::vector<int> out;
    bool anyList = false;
    for (const auto& tid : threads) {
        // A child belongs to the thread that started it; a thread that ends hands its children on to
        // another thread of the process, so together the lists are complete.
        const auto text = sysfs::readFile(taskDir + tid + "/children");
        if (!text)
            continue;
        anyList = true;
        std::string_view view(*text);
        while (const auto child = sysfs::parseUnsigned(view))
            if (*child > 0 && *child <= std::uint64_t(INT_MAX))
                out.push_back(int(*child));
    }
    if (!anyList)
        return std::nullopt;
    return out;
}

std::optional<std::uint64_t> LinuxProcessTable::residentBytes(int pid)
{
    const auto text = sysfs::readFile(procPath(pid, "statm"), 512);
    if (!text)
        return std::nullopt;
    std::string_view view(*text);
    const auto size = sysfs::parseUnsigned(view);
    const auto resident = sysfs::parseUnsigned(view);
    if (!size || !resident)
        return std::nullopt;
    return *resident * m_pageSize;
}

std::optional<std::string> LinuxProcessTable::executablePath(int pid)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(procPath(pid, "exe").c_str(), buffer, sizeof buffer);
    if (n <= 0 || std::size_t(n) >= sizeof buffer)
        return std::nullopt;
    return std::string(buffer, std::size_t(n));
}

} // namespace mirvo
