#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace mirvo {

// The desktop's power settings, where the owner sets a battery charge limit. Each known desktop has a
// fixed settings command; the first one found in PATH is the destination. Nothing outside steers it.
struct BatterySettingsDestination {
    QString program;   // absolute path found in PATH
    QStringList arguments;

    // Looks up the known commands in this PATH (the process's own when empty); none when no desktop's
    // power settings are installed, and the buttons that open them hide.
    static std::optional<BatterySettingsDestination> find(const QString& path = {});
    // Starts the settings detached; false when the program could not be started.
    bool open() const;
    // Starts a destination; tests replace it to see what would be started.
    static std::function<bool(const BatterySettingsDestination&)>& launcher();
};

} // namespace mirvo
