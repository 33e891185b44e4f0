#pragma once

#include "domain/ChipTier.h"

#include <QString>

namespace mirvo {

// The CPU and RAM ceilings a machine may set and the ones recommended for it, shared by the setup's
// performance step and the dashboard's limits card. RAM figures are GB (2^30 bytes).
struct ScheduleLimits {
    double machineRAMGB = 0;
    double ramCeilingLimit = 4;     // the RAM sliders' upper end
    double heldBackGB = 0;          // memory left to the system, named in the RAM hint
    double recommendedAwayCpu = 0;  // percent
    double recommendedInUseCpu = 0;
    double recommendedAwayRamGB = 0;
    double recommendedInUseRamGB = 0;

    static ScheduleLimits forMachine(double ramGB, ChipTier tier);
    // The fixed figures screenshots show: a 16 GB machine recommending 70 % away and 30 % in use.
    static ScheduleLimits screenshot();

    // Whole numbers are cut toward zero.
    static QString cpuCapHint(double percent);
    QString ramCapHint(double gigabytes) const;

    bool operator==(const ScheduleLimits&) const = default;
};

} // namespace mirvo
