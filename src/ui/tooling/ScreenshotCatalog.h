#pragma once

#include "appstate/ScreenshotScenario.h"

#include <QLatin1StringView>
#include <QList>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace mirvo::appstate {
class AppModel;
enum class PopoverStage;
enum class WorkerStatus;
struct WorkerStatusPresentation;
} // namespace mirvo::appstate

namespace mirvo::tooling {

// The fixed catalogue of named interface states: setup pages, the tray popover (one per status stage,
// then the hand-picked ones) and the dashboard pages, 95 in all. Scenarios write only the state model
// and a few user defaults; none calls the coordinator, writes credentials or the configuration file,
// or starts the worker. Main thread only; the lists are built once, on first use.
class ScreenshotCatalog {
public:
    // User defaults that exist only for these tools; pages read them only in screenshot mode.
    static constexpr QLatin1StringView onboardingVariantKey{"qel.screenshot.onboarding.variant"};
    static constexpr QLatin1StringView modelsVariantKey{"qel.screenshot.models.variant"};
    static constexpr QLatin1StringView scheduleVariantKey{"qel.screenshot.schedule.variant"};
    static constexpr QLatin1StringView payoutsVariantKey{"qel.screenshot.payouts.variant"};
    static constexpr QLatin1StringView settingsVariantKey{"qel.screenshot.settings.variant"};
    // The section of the dashboard page a scenario's picture starts at ("payouts" on the earnings page).
    static constexpr QLatin1StringView dashboardSectionKey{"qel.screenshot.dashboard.section"};
    // The schedule page's tab, an ordinary setting that some scenarios write.
    static constexpr QLatin1StringView scheduleTabKey{"qel.schedule.tab"};

    // Every scenario: the setup family, then the popover family, then the dashboard family.
    static const QList<appstate::ScreenshotScenario>& all();
    // The first scenario whose id equals `id` exactly (case-sensitive); none otherwise.
    static std::optional<appstate::ScreenshotScenario> named(QStringView id);

    // The 13 setup-window scenarios; they touch only the onboarding variant key.
    static const QList<appstate::ScreenshotScenario>& onboarding();
    // One popover scenario per status stage, in the stages' declaration order (19).
    static const QList<appstate::ScreenshotScenario>& comprehensiveStatusPopover();
    // The status scenarios followed by the 23 fixed popover scenarios (42).
    static const QList<appstate::ScreenshotScenario>& popover();
    // The dashboard pages' scenarios (40).
    static const QList<appstate::ScreenshotScenario>& dashboard();

    // The eight keys the baseline removes, in the order it removes them.
    static QStringList baselineRemovedKeys();
    // Every user-defaults key a scenario writes or removes (ten): the five variant keys, the dashboard
    // section, the schedule tab, the daily notification, the developer-machine switch and the energy
    // dashboard.
    static QStringList userDefaultsKeys();

    // The common first step of every popover, status and dashboard scenario: clears the tools' user
    // defaults, shows the stage's own status presentation with the app's load that goes with it, drops
    // the download record, lets the state model's status rules have their say and hides the update banner.
    static void applyBaseline(appstate::AppModel& model, appstate::PopoverStage stage);
    // Shows a status presentation as it stands, with the app's load that goes with it.
    static void showPresentation(appstate::AppModel& model, const appstate::WorkerStatusPresentation& presentation);
    // The app's own live processor and memory figures for the status: the demo's working load (the
    // last of its histories) while earning, otherwise none of the processor and only its resting memory.
    static constexpr double restingMemoryGB = 0.15;
    static void applyWorkerLoad(appstate::AppModel& model, appstate::WorkerStatus status);
    // The state of a worker that has never earned.
    static void applyTrueEmptyWorker(appstate::AppModel& model);
};

} // namespace mirvo::tooling
