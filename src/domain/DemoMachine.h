#pragma once

#include <QLatin1StringView>

namespace mirvo::DemoMachine {

// The one computer the demo's pictures show, whatever machine draws them: setup, the dashboard and the
// popover name it, count its processor and memory and tell its battery alike, so two machines render
// the same catalogue.
inline constexpr QLatin1StringView name{"maple-laptop"};
inline constexpr QLatin1StringView ownerName{"Alex Rivera"};
inline constexpr QLatin1StringView chip{"AMD Ryzen 7 7840U"};
inline constexpr int cores = 16;
inline constexpr double memoryGB = 16;
// A laptop on mains power, its charge held below the limit the battery advice recommends.
inline constexpr double batteryPercent = 76;
inline constexpr bool onACPower = true;

} // namespace mirvo::DemoMachine
