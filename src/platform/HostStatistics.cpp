#include "platform/HostStatistics.h"

#include "platform/SysFs.h"

#include <algorithm>
#include <string_view>

namespace mirvo {

namespace {

std::optional<CpuTicks> parseCpuFields(std::string_view fields)
{
    // user nice system idle iowait irq softirq steal guest guest_nice; older kernels print fewer.
    std::uint64_t v[7] = {};
    for (int i = 0; i < 7; ++i) {
        const auto value = sysfs::parseUnsigned(fields);
        if (!value) {
            if (i < 4)
                return std::nullopt;
            break;
        }
        v[i] = *value;
    }
    return CpuTicks{.user = v[0], .system = v[2] + v[5] + v[6], .idle = v[3] + v[4], .nice = v[1]};
}

std::uint64_t delta(std::uint64_t before, std::uint64_t after)
{
    return after >= before ? after - before : 0;
}

} // namespace

LinuxHostStatistics::LinuxHostStatistics(const QString& root) : m_root(sysfs::rootPrefix(root)) {}

std::optional<CpuLoad> LinuxHostStatistics::cpuLoad()
{
    const auto text = sysfs::readFile(m_root + "/proc/stat");
    if (!text)
        return std::nullopt;
    CpuLoad load;
    bool haveTotal = false;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.starts_with("cpu"))
            continue;
        line.remove_prefix(3);
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            const auto ticks = parseCpuFields(line);
            if (!ticks)
                return std::nullopt;
            load.total = *ticks;
            haveTotal = true;
            continue;
        }
        std::string_view numbered = line;
        const auto cpu = sysfs::parseUnsigned(numbered);
        if (!cpu || numbered.empty() || (numbered.front() != ' ' && numbered.front() != '\t'))
            continue;
        if (const auto ticks = parseCpuFields(numbered))
            load.cores.push_back({int(*cpu), *ticks});
    }
    if (!haveTotal)
        return std::nullopt;
    return load;
}

std::optional<MemoryInfo> LinuxHostStatistics::memory()
{
    const auto text = sysfs::readFile(m_root + "/proc/meminfo");
    if (!text)
        return std::nullopt;
    const auto total = sysfs::kilobyteField(*text, "MemTotal");
    const auto available = sysfs::kilobyteField(*text, "MemAvailable");
    if (!total || !available || *total == 0)
        return std::nullopt;
    return MemoryInfo{.totalBytes = *total, .availableBytes = std::min(*available, *total)};
}

double cpuBusyPercent(const CpuTicks& previous, const CpuTicks& current)
{
    const std::uint64_t busy = delta(previous.user, current.user) + delta(previous.system, current.system)
        + delta(previous.nice, current.nice);
    const std::uint64_t total = busy + delta(previous.idle, current.idle);
    return total > 0 ? double(busy) / double(total) * 100.0 : 0.0;
}

} // namespace mirvo
