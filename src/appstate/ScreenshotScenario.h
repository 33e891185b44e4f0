#pragma once

#include "appstate/DashPage.h"
#include "domain/OnboardingStep.h"

#include <QString>

#include <functional>
#include <optional>

namespace mirvo::appstate {

class AppModel;

// A named, repeatable state of the interface: the surface to look at and the action that puts the
// state model into what that surface should show. The design fixtures, the review mode and the
// screenshot capture apply them; a catalogue of them lives with the design tooling.
struct ScreenshotScenario {
    // A page of the setup window, a page of the dashboard, or the tray popover.
    class Surface {
    public:
        enum class Kind { onboarding, dashboard, popover };

        static Surface onboarding(OnboardingStep step) { return Surface(Kind::onboarding, step, {}); }
        static Surface dashboard(DashPage page) { return Surface(Kind::dashboard, {}, page); }
        static Surface popover() { return Surface(Kind::popover, {}, {}); }

        Kind kind() const { return m_kind; }
        std::optional<OnboardingStep> onboardingStep() const
        {
            return m_kind == Kind::onboarding ? std::optional(m_step) : std::nullopt;
        }
        std::optional<DashPage> dashboardPage() const
        {
            return m_kind == Kind::dashboard ? std::optional(m_page) : std::nullopt;
        }

        // Same case and, for the first two, the same page.
        bool operator==(const Surface&) const = default;

    private:
        Surface(Kind kind, OnboardingStep step, DashPage page) : m_kind(kind), m_step(step), m_page(page) {}
        Kind m_kind;
        OnboardingStep m_step;
        DashPage m_page;
    };

    QString id;
    Surface surface = Surface::popover();
    QString description;
    // Runs on the main thread; writes only the state model and the scenario's own user defaults.
    std::function<void(AppModel&)> apply;
};

} // namespace mirvo::appstate
