/*
 * Supplies the fixed display title and sidebar icon name for a dashboard page, each through its
 * own switch, so a new page needs a case in both.
 */
#include "appstate/DashPage.h"

using namespace Qt::StringLiterals;

namespace mirvo::appstate {

QLatin1StringView title(DashPage page)
{
    switch (page) {
    case DashPage::overview: return "Overview"_L1;
    case DashPage::earnings: return "Earnings"_L1;
    case DashPage::models: return "Models"_L1;
    case DashPage::schedule: return "Schedule & limits"_L1;
    case DashPage::settings: return "Settings"_L1;
    }
    // Reached only by a value outside the enumerators, which then reads as the overview page.
    return "Overview"_L1;
}

QLatin1StringView sidebarIcon(DashPage page)
{
    switch (page) {
    case DashPage::overview: return "overview"_L1;
    case DashPage::earnings: return "chart"_L1;
    case DashPage::models: return "box"_L1;
    case DashPage::schedule: return "sliders"_L1;
    case DashPage::settings: return "gear"_L1;
    }
    return "overview"_L1;
}

} // namespace mirvo::appstate
