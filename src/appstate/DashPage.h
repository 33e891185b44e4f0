#pragma once

#include "domain/RawValue.h"

#include <QLatin1StringView>

namespace mirvo::appstate {

// The dashboard's pages, in sidebar order. The raw value is what "qel.page" stores and what setup
// names when it finishes; other parts ask for a page through the state model.
enum class DashPage { overview, earnings, models, schedule, settings };

// The page's display name ("Schedule & limits" for the schedule page).
QLatin1StringView title(DashPage page);
// The name of the line icon its sidebar row draws.
QLatin1StringView sidebarIcon(DashPage page);

} // namespace mirvo::appstate

namespace mirvo {
template <>
struct RawValues<appstate::DashPage> {
    using P = appstate::DashPage;
    static constexpr std::array table{
        std::pair{P::overview, QLatin1StringView("overview")}, std::pair{P::earnings, QLatin1StringView("earnings")},
        std::pair{P::models, QLatin1StringView("models")},     std::pair{P::schedule, QLatin1StringView("schedule")},
        std::pair{P::settings, QLatin1StringView("settings")},
    };
};
} // namespace mirvo
