#include "platform/SysFs.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace mirvo::sysfs {

namespace {

std::string_view trimmed(std::string_view s)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

void skipBlanks(std::string_view& text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
}

} // namespace

std::string rootPrefix(const QString& root)
{
    std::string prefix = root.toStdString();
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    return prefix;
}

std::optional<std::string> readFile(const std::string& path, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buffer, std::min<std::size_t>(std::size_t(n), limit - out.size()));
        // procfs and sysfs hand out everything that fits in one read, so a short read is the end;
        // skipping the empty read after it matters when hundreds of files are read per tick.
        if (std::size_t(n) < sizeof buffer)
            break;
    }
    ::close(fd);
    return out;
}

std::optional<std::string> readLine(const std::string& path)
{
    auto text = readFile(path, 4096);
    if (!text)
        return std::nullopt;
    std::string_view view(*text);
    if (const auto nl = view.find('\n'); nl != std::string_view::npos)
        view = view.substr(0, nl);
    return std::string(trimmed(view));
}

std::optional<std::int64_t> readInteger(const std::string& path)
{
    const auto line = readLine(path);
    if (!line)
        return std::nullopt;
    std::string_view view(*line);
    const auto value = parseInteger(view);
    if (!value || !trimmed(view).empty())
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> readUnsigned(const std::string& path)
{
    const auto line = readLine(path);
    if (!line)
        return std::nullopt;
    std::string_view view(*line);
    const auto value = parseUnsigned(view);
    if (!value || !trimmed(view).empty())
        return std::nullopt;
    return value;
}

std::optional<std::string> readProcessName(const std::string& commPath)
{
    auto text = readFile(commPath, 256);
    if (!text)
        return std::nullopt;
    if (text->ends_with('\n'))
        text->pop_back();
    return text;
}

std::optional<int> processIDFromName(std::string_view name)
{
    int pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid < 1)
        return std::nullopt;
    return pid;
}

std::vector<std::string> listDirectory(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::optional<std::uint64_t> kilobyteField(std::string_view text, std::string_view key)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':')
            continue;
        line.remove_prefix(key.size() + 1);
        const auto value = parseUnsigned(line);
        skipBlanks(line);
        if (!value || !line.starts_with("kB") || *value > std::numeric_limits<std::uint64_t>::max() / 1024)
            return std::nullopt;
        return *value * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view& text)
{
    skipBlanks(text);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc())
        return std::nullopt;
    text.remove_prefix(std::size_t(end - text.data()));
    return value;
}

std::optional<std::int64_t> parseInteger(std::string_view& text)
{
    skipBlanks(text);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc())
        return std::nullopt;
    text.remove_prefix(std::size_t(end - text.data()));
    return value;
}

std::optional<std::vector<int>> parseCpuList(std::string_view text)
{
    text = trimmed(text);
    std::vector<int> cpus;
    while (!text.empty()) {
        const auto comma = text.find(',');
        std::string_view item = trimmed(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (item.empty())
            return std::nullopt;
        const auto first = parseUnsigned(item);
        if (!first)
            return std::nullopt;
        std::uint64_t last = *first;
        if (!item.empty()) {
            if (item.front() != '-')
                return std::nullopt;
            item.remove_prefix(1);
            const auto end = parseUnsigned(item);
            if (!end || !item.empty() || *end < *first)
                return std::nullopt;
            last = *end;
        }
        // The kernel supports at most a few thousand CPUs; anything larger is not a CPU list.
        if (last > 65535)
            return std::nullopt;
        for (auto cpu = *first; cpu <= last; ++cpu)
            cpus.push_back(int(cpu));
    }
    std::ranges::sort(cpus);
    const auto dup = std::ranges::unique(cpus);
    cpus.erase(dup.begin(), dup.end());
    return cpus;
}

std::optional<int> indexAfterPrefix(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix) || name.size() == prefix.size())
        return std::nullopt;
    name.remove_prefix(prefix.size());
    int value = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (ec != std::errc() || end != name.data() + name.size() || value < 0)
        return std::nullopt;
    return value;
}

} // namespace mirvo::sysfs
