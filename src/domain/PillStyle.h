#pragma once

#include "domain/RawValue.h"

namespace mirvo {

// The colour set of a status capsule or dot. The state model picks one for the worker's status; the
// views' colours for each case are in ui/design/DesignRules.h.
enum class PillStyle { earning, idle, info, paused, offline, warn, updating, waiting };

template <>
struct RawValues<PillStyle> {
    static constexpr std::array table{
        std::pair{PillStyle::earning, QLatin1StringView("earning")},
        std::pair{PillStyle::idle, QLatin1StringView("idle")},
        std::pair{PillStyle::info, QLatin1StringView("info")},
        std::pair{PillStyle::paused, QLatin1StringView("paused")},
        std::pair{PillStyle::offline, QLatin1StringView("offline")},
        std::pair{PillStyle::warn, QLatin1StringView("warn")},
        std::pair{PillStyle::updating, QLatin1StringView("updating")},
        std::pair{PillStyle::waiting, QLatin1StringView("waiting")},
    };
};

} // namespace mirvo
