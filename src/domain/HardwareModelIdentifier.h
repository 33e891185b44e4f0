#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <span>

namespace mirvo {

class HardwareInfo;
class HostNameSource;

// Turns a hardware model identifier into a marketing family and a chip name for display, diagnostics
// and telemetry, and names the computer.
namespace HardwareModelIdentifier {

struct Row {
    const char* identifier;
    const char* family;
    const char* chip;
};

// The known Apple-silicon models, in their stored order. Keys match exactly (case-sensitive).
std::span<const Row> table();

struct Description {
    std::optional<QString> family;  // e.g. "MacBook Pro"
    std::optional<QString> chip;    // e.g. "M3 Max"
    QString raw;                    // the identifier that was looked up

    bool operator==(const Description&) const = default;
};

// A table row when the identifier is known; otherwise no family and the brand text (without a leading
// "Apple ") as chip, with an error line naming the miss.
Description describe(const QString& raw, const QString& brandString);

// The two hardware names the app asks for: "hw.model" (the hardware model identifier) and
// "machdep.cpu.brand_string" (the processor brand). Any other name, or an unreadable value, is empty.
QString readSysctlString(QStringView name);
QString readSysctlString(QStringView name, const HardwareInfo& hardware);

// The computer's name for display, never empty: the owner's chosen name; else the host name without
// a trailing ".local" (any case), unless that leaves nothing or "localhost"; else "computer".
QString computerName();
QString computerName(const HostNameSource& names);

} // namespace HardwareModelIdentifier
} // namespace mirvo
