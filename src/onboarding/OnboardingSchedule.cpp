/*
 * Swaps the weekly grid by copying the model's whole configuration, changing the copy and handing
 * it back through setConfiguration, which notifies the views.
 */
#include "onboarding/OnboardingSchedule.h"

#include "onboarding/OnboardingViewModel.h"

namespace mirvo::onboarding {

bool replaceOnboardingSchedule(OnboardingViewModel& model, const ScheduleGrid& grid)
{
    if (model.configuration().schedule == grid)
        return false;
    OnboardingConfiguration configuration = model.configuration();
    configuration.schedule = grid;
    model.setConfiguration(configuration);
    return true;
}

} // namespace mirvo::onboarding
