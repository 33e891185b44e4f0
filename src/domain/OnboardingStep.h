#pragma once

#include <optional>

namespace mirvo {

// The setup window's pages, in the order the owner walks them; the number is the step's identity.
enum class OnboardingStep : int { tradeoff = 0, identity = 1, performance = 2, schedule = 3, storage = 4, permissions = 5, done = 6 };

// None outside 0 to 6.
constexpr std::optional<OnboardingStep> onboardingStep(int raw)
{
    if (raw < int(OnboardingStep::tradeoff) || raw > int(OnboardingStep::done))
        return std::nullopt;
    return OnboardingStep(raw);
}

} // namespace mirvo
