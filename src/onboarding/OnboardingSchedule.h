#pragma once

namespace mirvo {
class ScheduleGrid;
}

namespace mirvo::onboarding {

class OnboardingViewModel;

// The schedule step's one edit: replaces the setup's weekly grid in memory, and only when it differs,
// so that painting over cells that already hold the value notifies nobody.
bool replaceOnboardingSchedule(OnboardingViewModel& model, const ScheduleGrid& grid);

} // namespace mirvo::onboarding
