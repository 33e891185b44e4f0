#include "platform/ProcessFootprint.h"

#include "platform/SysFs.h"

#include <QFile>

#include <algorithm>

#include <limits>

namespace mirvo {

std::optional<std::uint64_t> parseAnonymousFootprintBytes(std::string_view statusText)
{
    const auto anon = sysfs::kilobyteField(statusText, "RssAnon");
    const auto swap = sysfs::kilobyteField(statusText, "VmSwap");
    if (!anon || !swap || *anon > std::numeric_limits<std::uint64_t>::max() - *swap)
        return std::nullopt;
    return *anon + *swap;
}

std::optional<std::uint64_t> readAnonymousFootprintBytes(const QString& statusPath)
{
    const auto text = sysfs::readFile(QFile::encodeName(statusPath).toStdString(), 64 * 1024);
    if (!text)
        return std::nullopt;
    return parseAnonymousFootprintBytes(*text);
}

} // namespace mirvo
