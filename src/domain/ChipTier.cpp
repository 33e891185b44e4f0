#include "domain/ChipTier.h"

#include "platform/HardwareInfo.h"
#include "platform/Log.h"

#include <QRegularExpression>
#include <QSet>

#include <mutex>

namespace mirvo {

MIRVO_LOG_CATEGORY(lcChipTier, "ChipTier")

using namespace Qt::StringLiterals;

std::optional<ChipTier> chipTierForBrandString(QStringView brandString)
{
    const QString brand = brandString.toString().toLower();
    if (!brand.contains("apple m"_L1))
        return std::nullopt;
    if (brand.contains(" ultra"_L1))
        return ChipTier::t4;
    if (brand.contains(" max"_L1))
        return ChipTier::t3;
    if (brand.contains(" pro"_L1))
        return ChipTier::t2;
    // The base M4 sits with the Pro chips.
    static const QRegularExpression m4(u"\\bm4\\b"_s);
    if (m4.match(brand).hasMatch())
        return ChipTier::t2;
    return ChipTier::t1;
}

ChipTier chipTierOrFallback(QStringView brandString)
{
    if (auto tier = chipTierForBrandString(brandString))
        return *tier;
    // Any processor but Apple's is unknown here, the usual case on Linux: a fact of the machine, not news
    // at each start, so said once and only to those who ask for debug output.
    static std::mutex lock;
    static QSet<QString> told;
    const std::scoped_lock guard(lock);
    if (!told.contains(brandString.toString())) {
        told.insert(brandString.toString());
        qCDebug(lcChipTier).noquote() << u"ChipTier: unknown brand_string %1 — defaulting to .t1"_s.arg(brandString);
    }
    return ChipTier::t1;
}

ChipTier chipTierOf(const HardwareInfo& hardware)
{
    return chipTierOrFallback(hardware.processorBrand());
}

ChipTier currentChipTier()
{
    static const ChipTier tier = chipTierOf(HardwareInfo::system());
    return tier;
}

} // namespace mirvo
