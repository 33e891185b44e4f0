/*
 * Turns a machine's chip tier and memory into slider ranges and recommendations, and carries the
 * performance page's reads and edits to the setup model's configuration. Getters read the model
 * afresh on each call, so the selected tab is the only value the page state stores itself. Edits
 * go through edit(), which changes a copy and hands it back only when it differs. The model's
 * configurationChanged and estimateChanged come back as changed. Without a model, getters give
 * fallbacks and edits do nothing.
 */
#include "onboarding/PerformanceStepState.h"

#include "config/OnboardingConfiguration.h"
#include "domain/ScheduleGrid.h"
#include "onboarding/OnboardingViewModel.h"

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace mirvo::onboarding {

namespace {

using Field = PerformanceLimits::Field;

// The match is exact, case included; for any other name setFieldValue() and resetField() do
// nothing.
std::optional<Field> fieldNamed(const QString& name)
{
    if (name == "awayCpu"_L1)
        return Field::awayCpu;
    if (name == "awayRam"_L1)
        return Field::awayRam;
    if (name == "inUseCpu"_L1)
        return Field::inUseCpu;
    if (name == "inUseRam"_L1)
        return Field::inUseRam;
    return std::nullopt;
}

bool isCpu(Field field)
{
    return field == Field::awayCpu || field == Field::inUseCpu;
}

// Clamps before the conversion to int, so 69.5 gives 70 and 150 gives 100. The value must not be
// NaN, which passes through the clamp and has no defined int; write() filters it out first.
int percentOf(double value)
{
    return int(std::clamp(std::round(value), 0.0, 100.0));
}

} // namespace

// ---- Limits -------------------------------------------------------------------------------------------------

PerformanceLimits PerformanceLimits::of(ChipTier tier, double ramGB)
{
    // A figure that is not finite counts as 0 GB, which still yields a 4 GB maximum with nothing
    // held back.
    const double ram = std::isfinite(ramGB) ? ramGB : 0;
    const ScheduleResourceDefaults defaults(tier, ScheduleRAMPlan{ram});
    PerformanceLimits limits;
    // 16 GB gives a maximum of 12 with 4 held back. At 8 GB and below the maximum stays at 4 and
    // the reserve is what remains above it: 6 GB leaves 2, 3 GB leaves 0.
    limits.ramMaximum = ram > 8 ? ram - 4 : 4;
    limits.ramReserve = ram > 8 ? 4 : std::max(ram - 4, 0.0);
    limits.recommendedAwayCpu = defaults.recommendedAwayCpuCeiling;
    limits.recommendedInUseCpu = defaults.recommendedInUseCpuCeiling;
    // Rounding may lift a recommendation past a fractional maximum (15.5 GB: 12 over 11.5), where no
    // slider reaches and every write is cut back.
    limits.recommendedAwayRam = std::min(std::round(limits.ramMaximum), limits.ramMaximum);
    limits.recommendedInUseRam = std::min(defaults.ramPlan.recommendedInUseCeilingGB(), limits.ramMaximum);
    return limits;
}

double PerformanceLimits::recommended(Field field) const
{
    switch (field) {
    case Field::awayCpu: return recommendedAwayCpu;
    case Field::awayRam: return recommendedAwayRam;
    case Field::inUseCpu: return recommendedInUseCpu;
    case Field::inUseRam: return recommendedInUseRam;
    }
    return 0;
}

double PerformanceLimits::maximum(Field field) const
{
    // Both CPU sliders share 0 … 95, though the in-use recommendation stays at or below 70.
    return isCpu(field) ? 95 : ramMaximum;
}

double PerformanceLimits::read(const OnboardingConfiguration& configuration, Field field)
{
    switch (field) {
    case Field::awayCpu: return configuration.idleCpuCapPercent;
    case Field::awayRam: return configuration.awayRamCeilingGB;
    case Field::inUseCpu: return configuration.activeCpuCapPercent;
    case Field::inUseRam: return configuration.inUseRamCeilingGB;
    }
    return 0;
}

void PerformanceLimits::write(OnboardingConfiguration& configuration, Field field, double v) const
{
    if (!std::isfinite(v))
        return;
    switch (field) {
    case Field::awayCpu:
        configuration.idleCpuCapPercent = percentOf(v);
        configuration.preset = OnboardingPerformancePreset::custom;
        break;
    case Field::inUseCpu:
        configuration.activeCpuCapPercent = percentOf(v);
        configuration.preset = OnboardingPerformancePreset::custom;
        break;
    case Field::awayRam:
        // Rounding comes before the cap, so the result is whole or exactly the maximum: with a
        // maximum of 11.5, 11.4 stores 11 and 11.6 stores 11.5. The other order could store 12.
        configuration.awayRamCeilingGB = std::min(ramMaximum, std::max(std::round(v), 0.0));
        break;
    case Field::inUseRam:
        configuration.inUseRamCeilingGB = std::min(ramMaximum, std::max(std::round(v), 0.0));
        break;
    }
}

// A CPU reset is an ordinary write, so it rounds to a whole percent and makes the preset custom. A
// RAM reset stores the recommendation unrounded, already capped by of(), and leaves the preset
// alone.
void PerformanceLimits::reset(OnboardingConfiguration& configuration, Field field) const
{
    if (isCpu(field)) {
        write(configuration, field, recommended(field));
        return;
    }
    (field == Field::awayRam ? configuration.awayRamCeilingGB : configuration.inUseRamCeilingGB) =
        recommended(field);
}

QString PerformanceLimits::wholeNumber(double value)
{
    if (!std::isfinite(value))
        return u"\u2014"_s;
    // The clamp keeps huge values within qint64, where the conversion is defined. The fraction is
    // dropped, so 11.5 reads 11.
    return QString::number(qint64(std::trunc(std::clamp(value, -1e15, 1e15))));
}

QString PerformanceLimits::cpuCapHint(double percent)
{
    return u"Mirvo can use up to "_s + wholeNumber(percent) + u"% CPU and yields to foreground apps."_s;
}

QString PerformanceLimits::ramCapHint(double gigabytes) const
{
    return u"Mirvo can use up to "_s + wholeNumber(gigabytes) + u" GB RAM \u00b7 "_s + wholeNumber(ramReserve)
           + u" GB held back for the system and other apps."_s;
}

// ---- Page state ---------------------------------------------------------------------------------------------

PerformanceStepState::PerformanceStepState(QObject* parent)
    : SetupPageState({&OnboardingViewModel::configurationChanged, &OnboardingViewModel::estimateChanged}, parent)
{
}

void PerformanceStepState::setSelectedProfile(int profile)
{
    // Clamping first means that 5 selects tab 1, and emits nothing when tab 1 is already open.
    profile = std::clamp(profile, 0, 1);
    if (profile == m_selectedProfile)
        return;
    m_selectedProfile = profile;
    Q_EMIT selectedProfileChanged();
}

QVariantList PerformanceStepState::idleDelayOptions()
{
    QVariantList options;
    for (const OnboardingIdleDelay delay : allOnboardingIdleDelays) {
        const int m = minutes(delay);
        const QString title = m == 0 ? u"Immediately"_s : m == 1 ? u"1 minute"_s : u"%1 minutes"_s.arg(m);
        options << QVariantMap{{u"title"_s, title}, {u"value"_s, m}};
    }
    return options;
}

int PerformanceStepState::idleDelayMinutes() const
{
    if (!model())
        return minutes(OnboardingIdleDelay::threeMinutes);
    return minutes(onboardingIdleDelayFromMinutes(model()->configuration().minIdleMinutes)
                       .value_or(OnboardingIdleDelay::threeMinutes));
}

bool PerformanceStepState::pauseOnMeeting() const
{
    return model() && model()->configuration().pauseOnMeeting;
}

bool PerformanceStepState::pauseOnHeavyApp() const
{
    return model() && model()->configuration().pauseOnHeavyApp;
}

bool PerformanceStepState::runsWhileInUse() const
{
    // The page's switch is the inverse of the stored flag, and setRunsWhileInUse() negates it
    // again on the way back.
    return model() && !model()->configuration().pauseOnActivity;
}

QString PerformanceStepState::estimate() const
{
    const QString text = model() ? model()->estimatedMonthlyEarnings() : QString();
    return text.isEmpty() ? u"\u2014"_s : text;
}

PerformanceLimits PerformanceStepState::limits() const
{
    return model() ? PerformanceLimits::of(model()->chipTier(), model()->physicalRAMGB()) : PerformanceLimits{};
}

// Gathers what one slider shows into one map, empty without a model. isRecommended compares the
// printed whole numbers, not the stored values, so it agrees with the texts on the page: 11 counts
// as recommended when the recommendation is 11.5, since both read 11.
QVariantMap PerformanceStepState::field(PerformanceLimits::Field field) const
{
    if (!model())
        return {};
    const PerformanceLimits l = limits();
    const double value = PerformanceLimits::read(model()->configuration(), field);
    const double recommended = l.recommended(field);
    const bool cpu = isCpu(field);
    const QString unit = cpu ? u"%"_s : u" GB"_s;
    return {
        {u"label"_s, cpu ? u"Up to CPU"_s : u"Up to RAM"_s},
        {u"unit"_s, unit},
        {u"valueText"_s, QString(PerformanceLimits::wholeNumber(value) + unit)},
        {u"value"_s, value},
        {u"min"_s, 0.0},
        {u"max"_s, l.maximum(field)},
        {u"isRecommended"_s, PerformanceLimits::wholeNumber(value) == PerformanceLimits::wholeNumber(recommended)},
        {u"resetLabel"_s, QString(u"RESET TO "_s + PerformanceLimits::wholeNumber(recommended) + unit.toUpper())},
        {u"hint"_s, cpu ? PerformanceLimits::cpuCapHint(value) : l.ramCapHint(value)},
    };
}

// The model gets one complete configuration, and only when change altered something. change runs
// before edit() returns, which is why callers may capture by reference; without a model it is not
// called at all.
template <class Edit>
void PerformanceStepState::edit(Edit&& change)
{
    if (!model())
        return;
    OnboardingConfiguration configuration = model()->configuration();
    change(configuration);
    if (configuration != model()->configuration())
        model()->setConfiguration(configuration);
}

void PerformanceStepState::setIdleDelayMinutes(int value)
{
    if (!onboardingIdleDelayFromMinutes(value))
        return;
    edit([value](OnboardingConfiguration& c) { c.minIdleMinutes = value; });
}

void PerformanceStepState::setPauseOnMeeting(bool on)
{
    edit([on](OnboardingConfiguration& c) { c.pauseOnMeeting = on; });
}

void PerformanceStepState::setPauseOnHeavyApp(bool on)
{
    edit([on](OnboardingConfiguration& c) { c.pauseOnHeavyApp = on; });
}

void PerformanceStepState::setRunsWhileInUse(bool on)
{
    edit([on](OnboardingConfiguration& c) { c.pauseOnActivity = !on; });
}

void PerformanceStepState::setFieldValue(const QString& name, double value)
{
    // limits() runs inside the lambda, after edit() has found a model, so the cap comes from that
    // model's machine and not from the 4 GB default.
    if (const auto f = fieldNamed(name))
        edit([&](OnboardingConfiguration& c) { limits().write(c, *f, value); });
}

void PerformanceStepState::resetField(const QString& name)
{
    if (const auto f = fieldNamed(name))
        edit([&](OnboardingConfiguration& c) { limits().reset(c, *f); });
}

} // namespace mirvo::onboarding
