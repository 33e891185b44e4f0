#pragma once

#include "domain/FailReason.h"

#include <QString>

#include <expected>

namespace mirvo {

class UserDefaults;

// The owner's storage budget turned into the byte sizes the whole application shares.
struct DiskBudgetPolicy {
    quint64 reserveBytes = 0;     // free space that must stay on the volume after any write
    quint64 modelCacheBytes = 0;  // the budget itself: what the model store may fill
    quint64 audioCacheBytes = 0;  // audio-cache size derived from the budget

    static inline const QString defaultsKey = QStringLiteral("qel.models.diskBudgetGB");
    static constexpr double defaultGB = 20;
    static constexpr double minimumGB = 5;
    static constexpr double maximumGB = 4096;

    bool operator==(const DiskBudgetPolicy&) const = default;
};

namespace DiskSpace {

inline constexpr quint64 gib = 1073741824ULL;

// The stored budget is not a number between 5 and 4096 (value is NaN when it is not a number at all).
struct InvalidDiskBudget {
    double value = 0;

    FailReason failureReason() const;
    QString description() const { return failureReason().wireString(); }
};

} // namespace DiskSpace

// Policy from a number of gigabytes; fails outside 5…4096 and for non-finite values.
std::expected<DiskBudgetPolicy, DiskSpace::InvalidDiskBudget> diskBudgetPolicy(double gigabytes);
// The largest budget the storage slider offers on a volume with this much free space: the largest
// multiple of 5 GB whose budget plus its reserve (at least 10 GB) fits in the whole free gigabytes,
// at least 15 and never above what a policy accepts.
double diskBudgetSliderUpperBoundGB(double freeGB);
// Policy from the stored setting, read afresh on every call: nothing stored gives the 20 GB default,
// a number is checked, anything else is invalid. Never falls back to the default for a bad value.
std::expected<DiskBudgetPolicy, DiskSpace::InvalidDiskBudget> currentDiskBudgetPolicy(const UserDefaults& defaults);

} // namespace mirvo
