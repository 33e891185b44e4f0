/*
 * Keeps the resource readings, electricity settings and cooling tip state that the interface
 * shows, and derives further figures from them. A setter cleans its input where needed, stores it
 * and signals a change; if a derived figure depends on it, updateDerived then recomputes the whole
 * set and signals the figures that differ. Operations that write several inputs hold a Batch,
 * which puts this off until the last one is in. The plain setters touch only the model, while the
 * operations that record a choice or a sample also write it to the user defaults, from which the
 * constructor starts.
 */
#include "presentation/ResourcePresentationModel.h"

#include "config/UserDefaults.h"
#include "presentation/PropertyValues.h"
#include "sensing/ResourceRecords.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <vector>

namespace mirvo::presentation {

using detail::assign;
using detail::optionalValue;
using detail::sameValue;

namespace {

// The fallback work CPU averages at most this many recent minutes.
constexpr qsizetype fallbackCPUMinutes = 15;
// Minutes at or below this share count as idle in that average.
constexpr double idleCPUPercent = 0.05;
// The last second a QDateTime written as seconds since 1970 need hold (end of year 9999).
constexpr double latestStoredSeconds = 253402300799.0;

// At least one core, so a count of 0 or less cannot turn the per-core figures into 0 or negative
// numbers.
int sanitizedCores(int cores)
{
    return std::max(cores, 1);
}

// NaN, infinity and negative sizes become 0, which makes the derived gigabyte figures 0 instead of
// spreading the bad value.
double sanitizedMemory(double gigabytes)
{
    return std::isfinite(gigabytes) && gigabytes > 0 ? gigabytes : 0;
}

// An unknown state is shown as nominal. The constructor and the setter both pass through here, so
// the held level is not Unknown.
ThermalState shownThermalLevel(ThermalState state)
{
    return state == ThermalState::Unknown ? ThermalState::Nominal : state;
}

QList<double> toList(const std::vector<double>& values)
{
    return QList<double>(values.begin(), values.end());
}

// A live reading of 0 is still a reading and wins over the history. The last history entry is the
// newest one, and 0 is the answer when there is neither.
double liveOrLast(std::optional<double> live, const QList<double>& history)
{
    if (live)
        return *live;
    return history.isEmpty() ? 0.0 : history.last();
}

// Unlike liveOrLast, an empty history gives no value here, so "no reading" stays distinct from a
// reading of 0.
std::optional<double> lastEntry(const QList<double>& history)
{
    if (history.isEmpty())
        return std::nullopt;
    return history.last();
}

// Keeps the length, so entries still line up with the source history. Negative entries become 0; a
// NaN stays NaN, because std::max returns its first argument when the comparison fails. With 8
// cores, a machine share of 25 becomes 200 percent of one core.
QList<double> scaled(const QList<double>& history, double factor)
{
    QList<double> out;
    out.reserve(history.size());
    for (double value : history)
        out.append(std::max(value, 0.0) * factor);
    return out;
}

} // namespace

// Puts off updateDerived while several inputs are written. The inputs' own signals still go out at
// once, so a slot that runs during a batch finds the derived figures as they were before it.
class ResourcePresentationModel::Batch {
public:
    explicit Batch(ResourcePresentationModel* model) : m_model(model) { ++m_model->m_batchDepth; }
    // Batches may nest: the depth is a count, and only the outermost one, which brings it back to
    // 0, recomputes.
    ~Batch()
    {
        if (--m_model->m_batchDepth == 0)
            m_model->updateDerived();
    }
    // A copy would lower the depth a second time without having raised it.
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    ResourcePresentationModel* m_model;
};

// The thermal reader is asked once, here, and not at all with dummy data or when it is null; later
// levels arrive through setThermalLevel.
ResourcePresentationModel::ResourcePresentationModel(UserDefaults& defaults, bool isDummyDataMode, int totalCores,
                                                     double totalRAM_GB, QString chipDisplay,
                                                     ThermalStateReader* thermal, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_totalCores(sanitizedCores(totalCores)),
      m_totalRAM_GB(sanitizedMemory(totalRAM_GB)),
      m_chipDisplay(std::move(chipDisplay)),
      m_thermalLevel(isDummyDataMode || !thermal ? ThermalState::Nominal : shownThermalLevel(thermal->thermalState())),
      m_coolingTipDismissedUntil(persistedCoolingTipDismissedUntilDate(defaults)),
      m_electricityRatePerKWh(ElectricityCostSettings::loadRate(defaults)),
      m_electricityRatePreset(ElectricityCostSettings::loadRatePreset(defaults)),
      m_energyDashboardEnabled(defaults.boolValue(QString::fromLatin1(energyDashboardEnabledKey))),
      m_electricityWorkCPUPercent(ElectricityCostSettings::loadWorkCPUPercent(defaults))
{
    // Runs in the body, once all the inputs are initialised, and assigns directly: nothing can be
    // connected yet, so there is nobody to signal.
    m_derived = computeDerived();
}

ResourcePresentationModel::~ResourcePresentationModel() = default;

// ---- Stored properties ------------------------------------------------------------------------------

void ResourcePresentationModel::setTotalCores(int cores)
{
    // The cleaned value is what gets compared, so setting 0 while 1 is held is no change.
    assign(this, m_totalCores, sanitizedCores(cores), &ResourcePresentationModel::totalCoresChanged);
    updateDerived();
}

void ResourcePresentationModel::setTotalRAM_GB(double gigabytes)
{
    assign(this, m_totalRAM_GB, sanitizedMemory(gigabytes), &ResourcePresentationModel::totalRAM_GBChanged);
    updateDerived();
}

// The chip text is more than a label: computeDerived looks up the power envelope by it.
void ResourcePresentationModel::setChipDisplay(QString chip)
{
    assign(this, m_chipDisplay, std::move(chip), &ResourcePresentationModel::chipDisplayChanged);
    updateDerived();
}

// A history with a NaN in it counts as changed on each write, since the comparison goes element by
// element and NaN differs from itself.
void ResourcePresentationModel::setCpuMirvoHistory(QList<double> history)
{
    assign(this, m_cpuMirvoHistory, std::move(history), &ResourcePresentationModel::cpuMirvoHistoryChanged);
    updateDerived();
}

void ResourcePresentationModel::setCpuOtherHistory(QList<double> history)
{
    assign(this, m_cpuOtherHistory, std::move(history), &ResourcePresentationModel::cpuOtherHistoryChanged);
    updateDerived();
}

void ResourcePresentationModel::setRamMirvoHistory(QList<double> history)
{
    assign(this, m_ramMirvoHistory, std::move(history), &ResourcePresentationModel::ramMirvoHistoryChanged);
    updateDerived();
}

void ResourcePresentationModel::setRamOtherHistory(QList<double> history)
{
    assign(this, m_ramOtherHistory, std::move(history), &ResourcePresentationModel::ramOtherHistoryChanged);
    updateDerived();
}

// Passing no value sends the derived percentage back to the last history entry.
void ResourcePresentationModel::setLiveCpuMirvoPercent(std::optional<double> percent)
{
    assign(this, m_liveCpuMirvoPercent, percent, &ResourcePresentationModel::liveCpuMirvoPercentChanged);
    updateDerived();
}

void ResourcePresentationModel::setLiveCpuOtherPercent(std::optional<double> percent)
{
    assign(this, m_liveCpuOtherPercent, percent, &ResourcePresentationModel::liveCpuOtherPercentChanged);
    updateDerived();
}

// In percent of one core, so it may exceed 100. It matters to the derived figures only when no
// recent minute was busy.
void ResourcePresentationModel::setLiveCpuMirvoProcessPercent(std::optional<double> percent)
{
    assign(this, m_liveCpuMirvoProcessPercent, percent, &ResourcePresentationModel::liveCpuMirvoProcessPercentChanged);
    updateDerived();
}

// No derived figure reads this value, so there is nothing to recompute. The same holds for the
// fan, thermal and electricity rate setters; an input that computeDerived starts to read needs the
// updateDerived call.
void ResourcePresentationModel::setLiveCpuOtherProcessPercent(std::optional<double> percent)
{
    assign(this, m_liveCpuOtherProcessPercent, percent, &ResourcePresentationModel::liveCpuOtherProcessPercentChanged);
}

void ResourcePresentationModel::setLiveRamMirvoPercent(std::optional<double> percent)
{
    assign(this, m_liveRamMirvoPercent, percent, &ResourcePresentationModel::liveRamMirvoPercentChanged);
    updateDerived();
}

void ResourcePresentationModel::setLiveRamOtherPercent(std::optional<double> percent)
{
    assign(this, m_liveRamOtherPercent, percent, &ResourcePresentationModel::liveRamOtherPercentChanged);
    updateDerived();
}

void ResourcePresentationModel::setLiveFanRPM(std::optional<QList<double>> rpm)
{
    assign(this, m_liveFanRPM, std::move(rpm), &ResourcePresentationModel::liveFanRPMChanged);
}

void ResourcePresentationModel::setThermalLevel(ThermalState level)
{
    assign(this, m_thermalLevel, shownThermalLevel(level), &ResourcePresentationModel::thermalLevelChanged);
}

void ResourcePresentationModel::setThermalThrottleResidencyLastHour(std::optional<double> fraction)
{
    assign(this, m_thermalThrottleResidencyLastHour, fraction,
           &ResourcePresentationModel::thermalThrottleResidencyLastHourChanged);
}

void ResourcePresentationModel::setThermalStepDownAdjustmentCount(int count)
{
    assign(this, m_thermalStepDownAdjustmentCount, count,
           &ResourcePresentationModel::thermalStepDownAdjustmentCountChanged);
}

void ResourcePresentationModel::setEnergyDashboardEnabled(bool enabled)
{
    assign(this, m_energyDashboardEnabled, enabled, &ResourcePresentationModel::energyDashboardEnabledChanged);
}

// Changes the model only. The refresh from the defaults relies on this to take a rate over without
// writing it back.
void ResourcePresentationModel::setElectricityRate(double rate)
{
    assign(this, m_electricityRatePerKWh, rate, &ResourcePresentationModel::electricityRatePerKWhChanged);
}

void ResourcePresentationModel::setElectricityRatePresetValue(ElectricityRatePreset preset)
{
    assign(this, m_electricityRatePreset, preset, &ResourcePresentationModel::electricityRatePresetChanged);
}

// Once a value is held here, it replaces the fallback CPU figure in the power estimate.
void ResourcePresentationModel::setElectricityWorkCPUPercent(std::optional<double> percent)
{
    assign(this, m_electricityWorkCPUPercent, percent, &ResourcePresentationModel::electricityWorkCPUPercentChanged);
    updateDerived();
}

// ---- Derived values ---------------------------------------------------------------------------------

ResourcePresentationModel::Derived ResourcePresentationModel::computeDerived() const
{
    Derived d;
    d.mirvoMachineCpuPercent = liveOrLast(m_liveCpuMirvoPercent, m_cpuMirvoHistory);
    d.otherMachineCpuPercent = liveOrLast(m_liveCpuOtherPercent, m_cpuOtherHistory);
    d.mirvoRamPercent = liveOrLast(m_liveRamMirvoPercent, m_ramMirvoHistory);
    // Percent of the total memory turned into gigabytes: 25 percent of 16 GB is 4 GB.
    d.mirvoRamGB = d.mirvoRamPercent / 100.0 * m_totalRAM_GB;
    d.otherRamGB = liveOrLast(m_liveRamOtherPercent, m_ramOtherHistory) / 100.0 * m_totalRAM_GB;
    d.cpuMirvoProcessHistory = scaled(m_cpuMirvoHistory, m_totalCores);
    d.ramMirvoGBHistory = scaled(m_ramMirvoHistory, m_totalRAM_GB / 100.0);
    d.ramOtherGBHistory = scaled(m_ramOtherHistory, m_totalRAM_GB / 100.0);

    // While no work CPU is recorded: the recent busy minutes, else the live reading, else the share
    // of the whole machine in percent of one core.
    double busySum = 0;
    // Counted apart from the window's length, because idle minutes are left out of both sum and
    // count: minutes of 0, 100 and 200 average 150, not 100.
    int busyMinutes = 0;
    const auto& process = d.cpuMirvoProcessHistory;
    // Starts 15 entries before the end: index 5 for 20 entries. The size is signed, so a history
    // of 10 gives -5, which is raised to 0.
    for (qsizetype i = std::max<qsizetype>(process.size() - fallbackCPUMinutes, 0); i < process.size(); ++i) {
        // A single NaN or infinite minute would otherwise spoil the whole sum.
        if (std::isfinite(process[i]) && process[i] > idleCPUPercent) {
            busySum += process[i];
            ++busyMinutes;
        }
    }
    // The test also keeps the division away from a count of 0. In the last branch, 10 percent of a
    // machine with 8 cores counts as 80 percent of one core.
    if (busyMinutes > 0)
        d.electricityCostCPUProcessPercent = busySum / busyMinutes;
    else if (m_liveCpuMirvoProcessPercent)
        d.electricityCostCPUProcessPercent = *m_liveCpuMirvoProcessPercent;
    else
        d.electricityCostCPUProcessPercent = d.mirvoMachineCpuPercent * m_totalCores;

    // The chip's envelope scaled by the share of a fully busy machine that the work uses.
    const double workCPU = m_electricityWorkCPUPercent.value_or(d.electricityCostCPUProcessPercent);
    const double envelope = PowerMonitor::calibratedEnvelopeWatts(m_chipDisplay);
    // A fully busy machine in percent of one core, 800 for 8 cores; the lower bound of one core
    // keeps the divisor above 0.
    const double busyMachine = std::max(m_totalCores, 1) * 100.0;
    // Clamping does not remove NaN, hence the finite test first. Work of 200 percent on 8 cores
    // gives 0.25, so an envelope of 40 W would yield an estimate of 10 W.
    const double fraction = std::isfinite(workCPU) ? std::clamp(workCPU, 0.0, busyMachine) / busyMachine : 0.0;
    d.mirvoWorkPowerDrawEstimate = PowerDrawEstimate{m_chipDisplay, envelope * fraction, envelope};
    return d;
}

// Setters call this even if their value did not change; figures that come out equal emit nothing.
void ResourcePresentationModel::updateDerived()
{
    if (m_batchDepth > 0)
        return;
    Derived next = computeDerived();
    // Stores a figure before signalling it, so the slot reads the new one. Figures further down
    // the list still hold their previous values at that moment.
    auto update = [this](auto& current, auto& value, void (ResourcePresentationModel::*changed)()) {
        if (sameValue(current, value))
            return;
        current = std::move(value);
        Q_EMIT(this->*changed)();
    };
    using M = ResourcePresentationModel;
    update(m_derived.mirvoMachineCpuPercent, next.mirvoMachineCpuPercent, &M::mirvoMachineCpuPercentChanged);
    update(m_derived.otherMachineCpuPercent, next.otherMachineCpuPercent, &M::otherMachineCpuPercentChanged);
    update(m_derived.mirvoRamPercent, next.mirvoRamPercent, &M::mirvoRamPercentChanged);
    update(m_derived.mirvoRamGB, next.mirvoRamGB, &M::mirvoRamGBChanged);
    update(m_derived.otherRamGB, next.otherRamGB, &M::otherRamGBChanged);
    update(m_derived.cpuMirvoProcessHistory, next.cpuMirvoProcessHistory, &M::cpuMirvoProcessHistoryChanged);
    update(m_derived.ramMirvoGBHistory, next.ramMirvoGBHistory, &M::ramMirvoGBHistoryChanged);
    update(m_derived.ramOtherGBHistory, next.ramOtherGBHistory, &M::ramOtherGBHistoryChanged);
    update(m_derived.electricityCostCPUProcessPercent, next.electricityCostCPUProcessPercent,
           &M::electricityCostCPUProcessPercentChanged);
    update(m_derived.mirvoWorkPowerDrawEstimate, next.mirvoWorkPowerDrawEstimate, &M::mirvoWorkPowerDrawEstimateChanged);
}

// ---- Operations -------------------------------------------------------------------------------------

void ResourcePresentationModel::applySamplerSnapshot(const ResourceHistorySnapshot& snapshot)
{
    // The batch needs a name: an unnamed temporary would end with this statement and the setters
    // below would each recompute.
    const Batch batch(this);
    // Live readings are written even when absent, so a value the sampler no longer reports does
    // not linger. The histories below are treated differently.
    setLiveCpuMirvoPercent(snapshot.latestCpuMirvo);
    setLiveCpuOtherPercent(snapshot.latestCpuOther);
    setLiveCpuMirvoProcessPercent(snapshot.latestCpuMirvoProcess);
    setLiveCpuOtherProcessPercent(snapshot.latestCpuOtherProcess);
    setLiveRamMirvoPercent(snapshot.latestRamMirvo);
    setLiveRamOtherPercent(snapshot.latestRamOther);
    setLiveFanRPM(snapshot.latestFanRPM ? std::optional(toList(*snapshot.latestFanRPM)) : std::nullopt);
    setThermalThrottleResidencyLastHour(snapshot.thermalThrottleResidencyLastHour);
    setThermalStepDownAdjustmentCount(snapshot.thermalStepDownAdjustmentCount);
    // An empty history is kept as it was; an equal one is no change.
    if (!snapshot.cpuMirvo.empty())
        setCpuMirvoHistory(toList(snapshot.cpuMirvo));
    if (!snapshot.cpuOther.empty())
        setCpuOtherHistory(toList(snapshot.cpuOther));
    if (!snapshot.ramMirvo.empty())
        setRamMirvoHistory(toList(snapshot.ramMirvo));
    if (!snapshot.ramOther.empty())
        setRamOtherHistory(toList(snapshot.ramOther));
}

// Clears the histories through their setters, since applying an empty snapshot would keep them.
// Machine size, thermal level, electricity settings and the tip's dismissal are left alone.
void ResourcePresentationModel::resetLiveResourceState()
{
    const Batch batch(this);
    setCpuMirvoHistory({});
    setCpuOtherHistory({});
    setRamMirvoHistory({});
    setRamOtherHistory({});
    setLiveCpuMirvoPercent(std::nullopt);
    setLiveCpuOtherPercent(std::nullopt);
    setLiveCpuMirvoProcessPercent(std::nullopt);
    setLiveCpuOtherProcessPercent(std::nullopt);
    setLiveRamMirvoPercent(std::nullopt);
    setLiveRamOtherPercent(std::nullopt);
    setLiveFanRPM(std::nullopt);
    setThermalThrottleResidencyLastHour(std::nullopt);
    setThermalStepDownAdjustmentCount(0);
}

// Without the batch, the gigabyte and power figures would pass through mixtures of the old and the
// new machine.
void ResourcePresentationModel::syncMachineMetrics(int totalCores, double totalRAM_GB, QString chipDisplay)
{
    const Batch batch(this);
    setTotalCores(totalCores);
    setTotalRAM_GB(totalRAM_GB);
    setChipDisplay(std::move(chipDisplay));
}

// Makes the live readings agree with the end of the histories, so call it after those are set. An
// empty history clears its reading, and the two process percentages are not touched.
void ResourcePresentationModel::pinDummyLivePercentsFromHistory()
{
    const Batch batch(this);
    setLiveCpuMirvoPercent(lastEntry(m_cpuMirvoHistory));
    setLiveCpuOtherPercent(lastEntry(m_cpuOtherHistory));
    setLiveRamMirvoPercent(lastEntry(m_ramMirvoHistory));
    setLiveRamOtherPercent(lastEntry(m_ramOtherHistory));
}

void ResourcePresentationModel::recordElectricityWorkCPUPercentIfNeeded(double percent, bool shouldRecord)
{
    if (!shouldRecord || !std::isfinite(percent) || percent <= 0)
        return;
    // The cap comes before the smoothing, so one extreme sample weighs no more than the maximum
    // does. A sample exactly at the minimum is still recorded.
    const double sample = std::min(percent, ElectricityCostSettings::maximumWorkCPUPercent);
    if (sample < minimumWorkCPUPercent)
        return;
    // A moving average: the first sample is taken whole, later ones count for a quarter. With 100
    // held, a sample of 200 gives 125.
    const double smoothed = m_electricityWorkCPUPercent ? 0.25 * sample + 0.75 * *m_electricityWorkCPUPercent : sample;
    setElectricityWorkCPUPercent(smoothed);
    // The smoothed value is stored, not the sample, so the average carries on from there when a
    // new model loads it.
    ElectricityCostSettings::storeWorkCPUPercent(smoothed, m_defaults);
}

// Entering a rate by hand always selects the custom preset, even if the number equals a preset's
// rate. The model and the defaults both get the sanitised rate.
void ResourcePresentationModel::setElectricityRatePerKWh(double ratePerKWh)
{
    const double rate = sanitizedElectricityRate(ratePerKWh);
    setElectricityRate(rate);
    setElectricityRatePresetValue(ElectricityRatePreset::custom);
    m_defaults.setDouble(QString::fromLatin1(ElectricityCostSettings::rateKey), rate);
    ElectricityCostSettings::storeRatePreset(ElectricityRatePreset::custom, m_defaults);
}

void ResourcePresentationModel::setElectricityRatePreset(ElectricityRatePreset preset)
{
    setElectricityRatePresetValue(preset);
    ElectricityCostSettings::storeRatePreset(preset, m_defaults);
    // A preset without a rate of its own leaves the current rate in place, in the model and in the
    // defaults.
    if (const auto rate = presetRate(preset)) {
        setElectricityRate(*rate);
        m_defaults.setDouble(QString::fromLatin1(ElectricityCostSettings::rateKey), *rate);
    }
}

// Takes over what the defaults hold now, for when they were written by something other than this
// model. Equal values emit nothing.
void ResourcePresentationModel::refreshElectricityRateFromDefaults()
{
    setElectricityRate(ElectricityCostSettings::loadRate(m_defaults));
    setElectricityRatePresetValue(ElectricityCostSettings::loadRatePreset(m_defaults));
}

void ResourcePresentationModel::refreshEnergyDashboardEnabledFromDefaults()
{
    setEnergyDashboardEnabled(m_defaults.boolValue(QString::fromLatin1(energyDashboardEnabledKey)));
}

// The dismissal ends at its exact time, as only a later one hides the tip. After that, a residency
// of 0.31 with 2 adjustments shows it; 0.3, a single adjustment or an absent residency does not.
bool ResourcePresentationModel::shouldShowCoolingPerformanceTip(const QDateTime& now) const
{
    if (m_coolingTipDismissedUntil && *m_coolingTipDismissedUntil > now)
        return false;
    // Both thresholds are strict.
    return m_thermalThrottleResidencyLastHour && *m_thermalThrottleResidencyLastHour > 0.3
        && m_thermalStepDownAdjustmentCount > 1;
}

void ResourcePresentationModel::dismissCoolingPerformanceTip(const QDateTime& now)
{
    // Adding seconds to an invalid time gives another invalid time, which must reach neither the
    // model nor the defaults.
    if (!now.isValid())
        return;
    const QDateTime until = now.addSecs(coolingTipDismissalSeconds);
    assign(this, m_coolingTipDismissedUntil, std::optional(until),
           &ResourcePresentationModel::coolingPerformanceTipDismissedUntilChanged);
    // Seconds since 1970 with the milliseconds as a fraction, the form that
    // persistedCoolingTipDismissedUntilDate reads back.
    m_defaults.setDouble(QString::fromLatin1(coolingTipDismissedUntilKey), double(until.toMSecsSinceEpoch()) / 1000.0);
}

// A missing, non-finite or non-positive number means that no dismissal is stored.
std::optional<QDateTime> ResourcePresentationModel::persistedCoolingTipDismissedUntilDate(const UserDefaults& defaults)
{
    const auto seconds = defaults.number(QString::fromLatin1(coolingTipDismissedUntilKey));
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0)
        return std::nullopt;
    // The cap keeps the product below at about 2.5e14 milliseconds, well inside 64 bits, however
    // large the stored number is.
    const double bounded = std::min(*seconds, latestStoredSeconds);
    // Rounding restores the whole millisecond that the division by 1000 may have left slightly
    // off. Dates compare as instants, so UTC here works with a local time passed as now.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(bounded * 1000.0)), QTimeZone::UTC);
}

QString ResourcePresentationModel::formattedMachinePercent(double percent)
{
    // NaN, infinity and negative values read as "0.0".
    const double value = std::isfinite(percent) && percent > 0 ? percent : 0.0;
    // The test is on the unrounded value, so 0.96 reads "1.0" while 1 reads "1".
    if (value < 1)
        return QString::asprintf("%.1f", value);
    // Rounded first: "%.0f" alone rounds halves to even (12.5 would read "12").
    return QString::asprintf("%.0f", std::round(value));
}

// ---- What QML reads ---------------------------------------------------------------------------------

QVariant ResourcePresentationModel::liveCpuMirvoPercentValue() const { return optionalValue(m_liveCpuMirvoPercent); }
// An absent reading reaches QML as undefined and not as 0, so bindings can tell "not measured"
// from "idle".
QVariant ResourcePresentationModel::liveCpuOtherPercentValue() const { return optionalValue(m_liveCpuOtherPercent); }
QVariant ResourcePresentationModel::liveCpuMirvoProcessPercentValue() const
{
    return optionalValue(m_liveCpuMirvoProcessPercent);
}
QVariant ResourcePresentationModel::liveCpuOtherProcessPercentValue() const
{
    return optionalValue(m_liveCpuOtherProcessPercent);
}
QVariant ResourcePresentationModel::liveRamMirvoPercentValue() const { return optionalValue(m_liveRamMirvoPercent); }
QVariant ResourcePresentationModel::liveRamOtherPercentValue() const { return optionalValue(m_liveRamOtherPercent); }
QVariant ResourcePresentationModel::liveFanRPMValue() const { return optionalValue(m_liveFanRPM); }
QString ResourcePresentationModel::thermalLevelText() const { return thermalStateText(m_thermalLevel); }
QVariant ResourcePresentationModel::thermalThrottleResidencyLastHourValue() const
{
    return optionalValue(m_thermalThrottleResidencyLastHour);
}
// Holds the last dismissal even once it has passed; whether it still counts is decided in
// shouldShowCoolingPerformanceTip.
QVariant ResourcePresentationModel::coolingPerformanceTipDismissedUntilValue() const
{
    return optionalValue(m_coolingTipDismissedUntil);
}
QString ResourcePresentationModel::electricityRatePresetText() const { return rawString(m_electricityRatePreset); }
QVariant ResourcePresentationModel::electricityWorkCPUPercentValue() const
{
    return optionalValue(m_electricityWorkCPUPercent);
}

} // namespace mirvo::presentation
