#include "domain/HardwareModelIdentifier.h"

#include "platform/HardwareInfo.h"
#include "platform/HostNameSource.h"
#include "platform/Log.h"

#include <QSet>

#include <array>
#include <mutex>

namespace mirvo::HardwareModelIdentifier {

MIRVO_LOG_CATEGORY(lcHardwareModelIdentifier, "HardwareModelIdentifier")

using namespace Qt::StringLiterals;

namespace {

// Every shard and benchmark describes the machine, and on most machines the table has no row: say so
// once per machine, not on every call.
bool firstMiss(const QString& raw, const QString& brandString)
{
    static std::mutex lock;
    static QSet<QString> seen;
    const std::scoped_lock guard(lock);
    const QString key = raw + QChar(u'\n') + brandString;
    if (seen.contains(key))
        return false;
    seen.insert(key);
    return true;
}

constexpr std::array<Row, 47> rows{{
    {"MacBookAir10,1", "MacBook Air", "M1"},
    {"MacBookPro17,1", "MacBook Pro", "M1"},
    {"MacBookPro18,1", "MacBook Pro", "M1 Pro"},
    {"MacBookPro18,2", "MacBook Pro", "M1 Max"},
    {"MacBookPro18,3", "MacBook Pro", "M1 Pro"},
    {"MacBookPro18,4", "MacBook Pro", "M1 Max"},
    {"Macmini9,1", "Mac mini", "M1"},
    {"iMac21,1", "iMac", "M1"},
    {"iMac21,2", "iMac", "M1"},
    {"Mac13,1", "Mac Studio", "M1 Max"},
    {"Mac13,2", "Mac Studio", "M1 Ultra"},
    {"Mac14,2", "MacBook Air", "M2"},
    {"Mac14,15", "MacBook Air", "M2"},
    {"Mac14,7", "MacBook Pro", "M2"},
    {"Mac14,5", "MacBook Pro", "M2 Pro"},
    {"Mac14,6", "MacBook Pro", "M2 Max"},
    {"Mac14,9", "MacBook Pro", "M2 Pro"},
    {"Mac14,10", "MacBook Pro", "M2 Max"},
    {"Mac14,3", "Mac mini", "M2"},
    {"Mac14,12", "Mac mini", "M2 Pro"},
    {"Mac14,13", "Mac Studio", "M2 Max"},
    {"Mac14,14", "Mac Studio", "M2 Ultra"},
    {"Mac14,8", "Mac Pro", "M2 Ultra"},
    {"Mac15,12", "MacBook Air", "M3"},
    {"Mac15,13", "MacBook Air", "M3"},
    {"Mac15,3", "MacBook Pro", "M3"},
    {"Mac15,6", "MacBook Pro", "M3 Pro"},
    {"Mac15,7", "MacBook Pro", "M3 Pro"},
    {"Mac15,8", "MacBook Pro", "M3 Max"},
    {"Mac15,9", "MacBook Pro", "M3 Max"},
    {"Mac15,10", "MacBook Pro", "M3 Pro"},
    {"Mac15,11", "MacBook Pro", "M3 Max"},
    {"Mac15,4", "iMac", "M3"},
    {"Mac15,5", "iMac", "M3"},
    {"Mac16,12", "MacBook Air", "M4"},
    {"Mac16,13", "MacBook Air", "M4"},
    {"Mac16,1", "MacBook Pro", "M4"},
    {"Mac16,8", "MacBook Pro", "M4 Pro"},
    {"Mac16,6", "MacBook Pro", "M4 Max"},
    {"Mac16,7", "MacBook Pro", "M4 Pro"},
    {"Mac16,5", "MacBook Pro", "M4 Max"},
    {"Mac16,2", "iMac", "M4"},
    {"Mac16,3", "iMac", "M4"},
    {"Mac16,10", "Mac mini", "M4"},
    {"Mac16,11", "Mac mini", "M4 Pro"},
    {"Mac16,9", "Mac Studio", "M4 Max"},
    {"Mac15,14", "Mac Studio", "M3 Ultra"},
}};

} // namespace

std::span<const Row> table()
{
    return rows;
}

Description describe(const QString& raw, const QString& brandString)
{
    for (const Row& row : rows) {
        if (raw == QLatin1StringView(row.identifier))
            return Description{QString::fromUtf8(row.family), QString::fromUtf8(row.chip), raw};
    }
    // Once per model, at debug: how the computer is named where the list has no name for it.
    const bool report = firstMiss(raw, brandString);
    if (!brandString.isEmpty()) {
        QString chip = brandString;
        if (chip.startsWith("Apple "_L1))
            chip.remove(0, 6);
        if (report)
            qCDebug(lcHardwareModelIdentifier).noquote()
                << u"this computer's model (%1) is not among the models Mirvo knows by name; it is described by "
                   "its processor: %2"_s.arg(raw, chip);
        return Description{std::nullopt, chip.isEmpty() ? std::nullopt : std::optional(chip), raw};
    }
    if (report)
        qCDebug(lcHardwareModelIdentifier).noquote()
            << u"this computer's model (%1) is not among the models Mirvo knows by name, and its processor gives "
               "no name either; it is described as %1"_s.arg(raw);
    return Description{std::nullopt, std::nullopt, raw};
}

QString readSysctlString(QStringView name)
{
    return readSysctlString(name, HardwareInfo::system());
}

QString readSysctlString(QStringView name, const HardwareInfo& hardware)
{
    if (name == "hw.model"_L1)
        return hardware.hardwareModel();
    if (name == "machdep.cpu.brand_string"_L1)
        return hardware.processorBrand();
    return {};
}

QString computerName()
{
    return computerName(HostNameSource::system());
}

QString computerName(const HostNameSource& names)
{
    if (auto pretty = names.prettyHostname(); pretty && !pretty->isEmpty())
        return *pretty;
    QString host = names.hostName();
    if (host.toLower().endsWith(".local"_L1))
        host.chop(6);
    if (!host.isEmpty() && host.toLower() != "localhost"_L1)
        return host;
    return u"computer"_s;
}

} // namespace mirvo::HardwareModelIdentifier
