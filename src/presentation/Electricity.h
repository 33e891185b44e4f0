#pragma once

// What the work's electricity costs: the rate presets, the stored rate and work CPU, and the power
// and cost arithmetic. Nothing here keeps state.

#include "domain/RawValue.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <utility>

namespace mirvo {
class UserDefaults;
}

namespace mirvo::presentation {

// In the order of the settings page's picker.
enum class ElectricityRatePreset { nationalAverage, california, texas, florida, custom };

inline constexpr double defaultElectricityRatePerKWh = 0.162;
inline constexpr double maximumElectricityRatePerKWh = 2.0;

// US dollars per kWh; none for custom.
std::optional<double> presetRate(ElectricityRatePreset preset);
// "Texas · $0.108/kWh"; custom shows the default rate ("Custom · $0.162/kWh").
QString detailLabel(ElectricityRatePreset preset);
// The picker's segment text: "US avg", "CA", "TX", "FL", "Custom".
QString shortLabel(ElectricityRatePreset preset);
// The first preset whose short label equals `label`.
std::optional<ElectricityRatePreset> presetFromShortLabel(QStringView label);

// A rate as the owner may hold it: not finite is the default, otherwise clamped to 0…2.
double sanitizedElectricityRate(double ratePerKWh);

// The stored electricity settings.
namespace ElectricityCostSettings {

inline constexpr auto rateKey = "electricity.rate.usd_per_kwh";
inline constexpr auto presetKey = "electricity.rate.preset";
inline constexpr auto workCPUPercentKey = "electricity.work_cpu_percent";
inline constexpr double maximumWorkCPUPercent = 10000;

// The stored rate, sanitised; a value that reads as no number counts as not finite. Nothing stored:
// the default.
double loadRate(const UserDefaults& defaults);
// The stored preset when it is one of the raw values exactly; else custom when any rate is stored;
// else the national average.
ElectricityRatePreset loadRatePreset(const UserDefaults& defaults);
// A stored finite value above 0, capped at 10000; otherwise none.
std::optional<double> loadWorkCPUPercent(const UserDefaults& defaults);
// Writes a finite value above 0 (capped at 10000); any other value removes the key.
void storeWorkCPUPercent(double percent, UserDefaults& defaults);
void storeRatePreset(ElectricityRatePreset preset, UserDefaults& defaults);

} // namespace ElectricityCostSettings

namespace PowerMonitor {

// The chip's power envelope in watts, matched on its lower-cased display name; 20 when no known chip
// family matches.
double calibratedEnvelopeWatts(QStringView chipDisplay);
// max(watts, 0) / 1000 × the clamped rate; 0 when either is not finite.
double costPerHourUSD(double watts, double ratePerKWh);
// The hourly cost over `seconds`; 0 unless the duration is finite and above 0.
double costForDurationUSD(double watts, double ratePerKWh, double seconds);
// The electricity cost under each point of an earnings series: cost per dollar earned × the point,
// 0 for points that are not finite and above 0; all zeros when the ratio cannot be formed.
QList<double> estimatedCostSeries(const QList<double>& earnings, double costPerWorkHourUSD,
                                  std::optional<double> grossEarningsPerWorkHourUSD);

} // namespace PowerMonitor

} // namespace mirvo::presentation

template <>
struct mirvo::RawValues<mirvo::presentation::ElectricityRatePreset> {
    using E = mirvo::presentation::ElectricityRatePreset;
    static constexpr std::array table{
        std::pair{E::nationalAverage, QLatin1StringView("national-average")},
        std::pair{E::california, QLatin1StringView("california")},
        std::pair{E::texas, QLatin1StringView("texas")},
        std::pair{E::florida, QLatin1StringView("florida")},
        std::pair{E::custom, QLatin1StringView("custom")},
    };
};
