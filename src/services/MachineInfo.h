#pragma once

#include "sensing/MachineHealth.h"

#include <QString>

#include <optional>

namespace mirvo {

// The machine card the state model shows and the diagnostics bundle describes.
struct MachineInfo {
    QString name;          // the computer's name
    QString modelDisplay;  // e.g. "ThinkPad X1 Carbon"
    QString chipDisplay;   // e.g. "Intel Core i7-8650U"
    int totalCores = 0;
    double totalRAM_GB = 0;
    QString region;
    QString workerID;
    QString appVersion;
    QString buildNumber;
    QString signedInAs;
    std::optional<BatteryCharge> batteryCharge;

    bool operator==(const MachineInfo&) const = default;
};

} // namespace mirvo
