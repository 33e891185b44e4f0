/*
 * Derives CPU and RAM ceilings, with recommended values, from a machine's memory and chip tier,
 * and words the hints shown beside them. forMachine() does the arithmetic, screenshot() adjusts
 * its result, and the RAM hint reads the held-back figure stored there.
 */
#include "onboarding/ScheduleLimits.h"

#include "domain/ScheduleGrid.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace mirvo {

namespace {

QString wholeNumber(double value)
{
    return std::isfinite(value) ? QString::number(qint64(std::trunc(value))) : u"0"_s;
}

} // namespace

ScheduleLimits ScheduleLimits::forMachine(double ramGB, ChipTier tier)
{
    // Must precede the plan, which is built from the corrected figure; 0 GB ends with a limit of 4
    // and nothing held back.
    if (!std::isfinite(ramGB) || ramGB < 0)
        ramGB = 0;
    const ScheduleRAMPlan plan{ramGB};
    const ScheduleResourceDefaults defaults(tier, plan);
    ScheduleLimits limits;
    limits.machineRAMGB = ramGB;
    // The two branches meet at 8 GB, where both give 4; 16 GB gives 12.
    limits.ramCeilingLimit = ramGB > 8 ? ramGB - 4 : 4;
    limits.heldBackGB = ramGB > 8 ? 4 : std::max(ramGB - 4, 0.0);
    limits.recommendedAwayCpu = defaults.recommendedAwayCpuCeiling;
    limits.recommendedInUseCpu = defaults.recommendedInUseCpuCeiling;
    // Rounding may lift a recommendation past a fractional limit (15.5 GB: 12 over 11.5), which the
    // slider could not show and the next look at the card would cut again.
    limits.recommendedAwayRamGB = std::min(plan.recommendedAwayCeilingGB(), limits.ramCeilingLimit);
    limits.recommendedInUseRamGB = std::min(plan.recommendedInUseCeilingGB(), limits.ramCeilingLimit);
    return limits;
}

ScheduleLimits ScheduleLimits::screenshot()
{
    ScheduleLimits limits = forMachine(16, ChipTier::t1);
    // Only the CPU recommendations are replaced; the RAM figures stay those computed for 16 GB.
    limits.recommendedAwayCpu = 70;
    limits.recommendedInUseCpu = 30;
    return limits;
}

QString ScheduleLimits::cpuCapHint(double percent)
{
    return u"Mirvo can use up to "_s + wholeNumber(percent) + u"% CPU and yields to foreground apps."_s;
}

QString ScheduleLimits::ramCapHint(double gigabytes) const
{
    return u"Mirvo can use up to "_s + wholeNumber(gigabytes) + u" GB RAM \u00b7 "_s + wholeNumber(heldBackGB)
        + u" GB held back for the system and other apps."_s;
}

} // namespace mirvo
