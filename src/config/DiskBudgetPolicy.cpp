#include "config/DiskBudgetPolicy.h"

#include "config/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace mirvo {

using namespace Qt::StringLiterals;

FailReason DiskSpace::InvalidDiskBudget::failureReason() const
{
    return {u"disk_space_invalid_budget"_s, u"disk budget must be finite and between 5 and 4096 GiB"_s, false};
}

std::expected<DiskBudgetPolicy, DiskSpace::InvalidDiskBudget> diskBudgetPolicy(double gigabytes)
{
    if (!std::isfinite(gigabytes) || gigabytes < DiskBudgetPolicy::minimumGB || gigabytes > DiskBudgetPolicy::maximumGB)
        return std::unexpected(DiskSpace::InvalidDiskBudget{gigabytes});
    const auto bytes = quint64(gigabytes * double(DiskSpace::gib));
    DiskBudgetPolicy policy;
    policy.modelCacheBytes = bytes;
    if (bytes >= 20 * DiskSpace::gib) {
        policy.reserveBytes = std::min<quint64>(bytes, 4096 * DiskSpace::gib) / 4;
        policy.audioCacheBytes = 2 * DiskSpace::gib;
    } else {
        policy.reserveBytes = 5 * DiskSpace::gib;
        policy.audioCacheBytes = bytes / 10;
    }
    return policy;
}

double diskBudgetSliderUpperBoundGB(double freeGB)
{
    constexpr double step = 5, floorGB = 15;
    if (!std::isfinite(freeGB) || freeGB <= 0)
        return floorGB;
    const double available = std::floor(std::min(freeGB, 2 * DiskBudgetPolicy::maximumGB));
    const auto reserveGB = [](double b) { return b >= 20 ? std::min(b, DiskBudgetPolicy::maximumGB) / 4 : 5.0; };
    double best = floorGB;
    for (double b = std::floor(DiskBudgetPolicy::maximumGB / step) * step; b > floorGB; b -= step) {
        if (b + std::max(reserveGB(b), 10.0) <= available) {
            best = b;
            break;
        }
    }
    return best;
}

std::expected<DiskBudgetPolicy, DiskSpace::InvalidDiskBudget> currentDiskBudgetPolicy(const UserDefaults& defaults)
{
    const auto stored = defaults.object(DiskBudgetPolicy::defaultsKey);
    if (!stored)
        return DiskBudgetPolicy{5 * DiskSpace::gib, 20 * DiskSpace::gib, 2 * DiskSpace::gib};
    if (const auto* b = std::get_if<bool>(&*stored))
        return diskBudgetPolicy(*b ? 1.0 : 0.0);
    if (const auto* i = std::get_if<qint64>(&*stored))
        return diskBudgetPolicy(double(*i));
    if (const auto* d = std::get_if<double>(&*stored))
        return diskBudgetPolicy(*d);
    return std::unexpected(DiskSpace::InvalidDiskBudget{std::nan("")});
}

} // namespace mirvo
