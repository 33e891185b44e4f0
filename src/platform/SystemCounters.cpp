#include "platform/SystemCounters.h"

#include "platform/SysFs.h"

#include <charconv>
#include <cmath>

namespace mirvo {

SystemCounters::SystemCounters(const QString& root) : m_root(sysfs::rootPrefix(root)) {}

namespace {

// Leading decimal numbers separated by blanks, at most `count`; stops at the first that does not parse.
std::vector<double> leadingNumbers(std::string_view text, std::size_t count)
{
    std::vector<double> out;
    while (out.size() < count) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || !std::isfinite(value) || value < 0)
            break;
        out.push_back(value);
        text.remove_prefix(std::size_t(end - text.data()));
    }
    return out;
}

} // namespace

std::vector<double> SystemCounters::loadAverages() const
{
    const auto line = sysfs::readLine(m_root + "/proc/loadavg");
    return line ? leadingNumbers(*line, 3) : std::vector<double>{};
}

std::optional<double> SystemCounters::uptimeSeconds() const
{
    const auto line = sysfs::readLine(m_root + "/proc/uptime");
    if (!line)
        return std::nullopt;
    const auto values = leadingNumbers(*line, 1);
    return values.empty() ? std::nullopt : std::optional<double>(values.front());
}

std::optional<std::uint64_t> SystemCounters::swapUsedBytes() const
{
    const auto text = sysfs::readFile(m_root + "/proc/meminfo", 64 * 1024);
    if (!text)
        return std::nullopt;
    const auto total = sysfs::kilobyteField(*text, "SwapTotal");
    const auto free = sysfs::kilobyteField(*text, "SwapFree");
    if (!total || !free)
        return std::nullopt;
    return *total > *free ? *total - *free : 0;
}

} // namespace mirvo
