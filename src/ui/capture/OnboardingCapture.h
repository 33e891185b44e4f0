#pragma once

#include "domain/OnboardingStep.h"
#include "ui/OffscreenRenderer.h"

#include <QString>

#include <memory>

namespace mirvo::onboarding {
class OnboardingViewModel;
}

namespace mirvo::capture {

// The setup window as capture mode shows it: a first run at one step on settings in memory, with the
// demo's Worker ID and a fixed machine, and no keyring, login item, network or file of the owner's. A
// variant of the catalogue dresses it ("connect": the identity step's other Worker ID; "nightsAndWeekends",
// "weekendsOnly", "custom": that schedule painted on the steps that show one). Main thread.
class OnboardingCapture {
public:
    static constexpr QLatin1StringView connectWorkerID{"mirvo-connect-computer"};
    static constexpr QLatin1StringView coordinatorURL{"https://api.mirvo.computer"};

    explicit OnboardingCapture(OnboardingStep step, const QString& variant = {});
    ~OnboardingCapture();

    onboarding::OnboardingViewModel& model();
    // The 880-wide host view, as tall as its page needs to show whole (660 when it fits the window).
    RenderRequest request(Qt::ColorScheme appearance);
    RenderResult render(Qt::ColorScheme appearance);

private:
    struct Parts;
    std::unique_ptr<Parts> d;
};

} // namespace mirvo::capture
