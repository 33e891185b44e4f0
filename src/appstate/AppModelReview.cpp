#include "appstate/AppModel.h"

namespace mirvo::appstate {

void AppModel::recomputeUIReviewModeAvailability(std::optional<bool> designFixturesActiveOverride)
{
    // Review availability arrives with the review-mode work.
    Q_UNUSED(designFixturesActiveOverride);
}

} // namespace mirvo::appstate
