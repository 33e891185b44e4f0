/*
 * Prices the electricity behind the work: a chip name gives watts, watts and a rate give dollars
 * per hour, and an hourly cost is spread over a duration or an earnings series. The rate, preset
 * and work CPU percentage live in UserDefaults; loading bounds or replaces unusable values but
 * does not write the result back. Labels and costs share the same default and maximum rates.
 */
#include "presentation/Electricity.h"

#include "config/UserDefaults.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mirvo::presentation {

using namespace Qt::StringLiterals;

std::optional<double> presetRate(ElectricityRatePreset preset)
{
    switch (preset) {
    case ElectricityRatePreset::nationalAverage:
        return defaultElectricityRatePerKWh;
    case ElectricityRatePreset::california:
        return 0.329;
    case ElectricityRatePreset::texas:
        return 0.108;
    case ElectricityRatePreset::florida:
        return 0.145;
    // Custom has no rate of its own, so the caller picks the fallback.
    case ElectricityRatePreset::custom:
        break;
    }
    return std::nullopt;
}

QString detailLabel(ElectricityRatePreset preset)
{
    QString name;
    switch (preset) {
    case ElectricityRatePreset::nationalAverage:
        name = u"National average"_s;
        break;
    case ElectricityRatePreset::california:
        name = u"California"_s;
        break;
    case ElectricityRatePreset::texas:
        name = u"Texas"_s;
        break;
    case ElectricityRatePreset::florida:
        name = u"Florida"_s;
        break;
    case ElectricityRatePreset::custom:
        name = u"Custom"_s;
        break;
    }
    // asprintf formats in the C locale: a point, whatever the owner's locale.
    return name + u" \u00B7 "_s + QString::asprintf("$%.3f/kWh", presetRate(preset).value_or(defaultElectricityRatePerKWh));
}

QString shortLabel(ElectricityRatePreset preset)
{
    switch (preset) {
    case ElectricityRatePreset::nationalAverage:
        return u"US avg"_s;
    case ElectricityRatePreset::california:
        return u"CA"_s;
    case ElectricityRatePreset::texas:
        return u"TX"_s;
    case ElectricityRatePreset::florida:
        return u"FL"_s;
    case ElectricityRatePreset::custom:
        return u"Custom"_s;
    }
    return {};
}

std::optional<ElectricityRatePreset> presetFromShortLabel(QStringView label)
{
    for (ElectricityRatePreset preset : allCases<ElectricityRatePreset>()) {
        if (shortLabel(preset) == label)
            return preset;
    }
    return std::nullopt;
}

double sanitizedElectricityRate(double ratePerKWh)
{
    // Tested before the clamp because NaN compares false with both bounds and would pass through
    // std::clamp unchanged. Infinity also becomes the default here rather than the maximum, while
    // 3.5 becomes 2 and -1 becomes 0.
    if (!std::isfinite(ratePerKWh))
        return defaultElectricityRatePerKWh;
    return std::clamp(ratePerKWh, 0.0, maximumElectricityRatePerKWh);
}

namespace ElectricityCostSettings {

double loadRate(const UserDefaults& defaults)
{
    // Nothing stored, or a value that reads as no number (a word, a list): the default, as for a
    // value that is not finite, never a free 0.
    const auto rate = defaults.number(QString::fromLatin1(rateKey));
    return rate ? sanitizedElectricityRate(*rate) : defaultElectricityRatePerKWh;
}

ElectricityRatePreset loadRatePreset(const UserDefaults& defaults)
{
    // Text that matches no raw value falls through to the rate check, as if no preset were stored.
    if (const auto text = defaults.string(QString::fromLatin1(presetKey))) {
        if (const auto preset = fromRawValue<ElectricityRatePreset>(*text))
            return *preset;
    }
    // Only the key's presence counts: a stored rate that reads as no number still gives custom
    // here, while loadRate returns the default for it.
    if (defaults.contains(QString::fromLatin1(rateKey)))
        return ElectricityRatePreset::custom;
    return ElectricityRatePreset::nationalAverage;
}

std::optional<double> loadWorkCPUPercent(const UserDefaults& defaults)
{
    const auto value = defaults.number(QString::fromLatin1(workCPUPercentKey));
    if (!value || !std::isfinite(*value) || *value <= 0)
        return std::nullopt;
    return std::min(*value, maximumWorkCPUPercent);
}

void storeWorkCPUPercent(double percent, UserDefaults& defaults)
{
    const QString key = QString::fromLatin1(workCPUPercentKey);
    // Infinity is not capped but removes the key, as zero, negatives and NaN do; the next
    // loadWorkCPUPercent then returns none.
    if (std::isfinite(percent) && percent > 0)
        defaults.setDouble(key, std::min(percent, maximumWorkCPUPercent));
    else
        defaults.remove(key);
}

// Writes the preset's raw text only. The rate key is untouched, so loadRate goes on returning what
// that key holds.
void storeRatePreset(ElectricityRatePreset preset, UserDefaults& defaults)
{
    defaults.setString(QString::fromLatin1(presetKey), rawString(preset));
}

} // namespace ElectricityCostSettings

namespace PowerMonitor {

namespace {

// The text must be lower case, since it is searched for case-sensitively in a lower-cased name.
struct Envelope {
    QLatin1StringView text;
    double watts;
};

// Newest generation first, and within one the longer names before the bare one, so "apple m3 max"
// finds 65 W rather than the 15 W of "m3".
constexpr std::array envelopes{
    Envelope{"m4 ultra"_L1, 120}, Envelope{"m4 max"_L1, 75},  Envelope{"m4 pro"_L1, 40}, Envelope{"m4"_L1, 15},
    Envelope{"m3 ultra"_L1, 115}, Envelope{"m3 max"_L1, 65},  Envelope{"m3 pro"_L1, 35}, Envelope{"m3"_L1, 15},
    Envelope{"m2 ultra"_L1, 110}, Envelope{"m2 max"_L1, 60},  Envelope{"m2 pro"_L1, 35}, Envelope{"m2"_L1, 12},
    Envelope{"m1 ultra"_L1, 100}, Envelope{"m1 max"_L1, 60},  Envelope{"m1 pro"_L1, 30}, Envelope{"m1"_L1, 10},
};
constexpr double defaultEnvelopeWatts = 20;

} // namespace

double calibratedEnvelopeWatts(QStringView chipDisplay)
{
    const QString name = chipDisplay.toString().toLower();
    // The first hit wins, so the table's order decides: "Apple M2 Pro" passes the m4 and m3 rows
    // and stops at "m2 pro" with 35 W, before "m2" could give 12.
    for (const Envelope& envelope : envelopes) {
        if (name.contains(envelope.text))
            return envelope.watts;
    }
    return defaultEnvelopeWatts;
}

double costPerHourUSD(double watts, double ratePerKWh)
{
    // A rate that is not finite costs nothing here, unlike in sanitizedElectricityRate, which puts
    // the default in its place.
    if (!std::isfinite(watts) || !std::isfinite(ratePerKWh))
        return 0;
    // Watts become kilowatts, which over one hour equal kWh: 65 W at 0.162 is 0.065 × 0.162, about
    // 0.0105 dollars.
    return std::max(watts, 0.0) / 1000.0 * std::clamp(ratePerKWh, 0.0, maximumElectricityRatePerKWh);
}

double costForDurationUSD(double watts, double ratePerKWh, double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    return seconds / 3600.0 * costPerHourUSD(watts, ratePerKWh);
}

QList<double> estimatedCostSeries(const QList<double>& earnings, double costPerWorkHourUSD,
                                  std::optional<double> grossEarningsPerWorkHourUSD)
{
    // Sized like the input and filled with zeros, so cost and earnings share indices and skipped
    // points need no write.
    QList<double> out(earnings.size(), 0.0);
    // The optional is tested before it is read, and earnings per hour must be above 0 because they
    // are the divisor. A cost of 0 is accepted.
    if (!grossEarningsPerWorkHourUSD || !std::isfinite(*grossEarningsPerWorkHourUSD) || *grossEarningsPerWorkHourUSD <= 0
        || !std::isfinite(costPerWorkHourUSD) || costPerWorkHourUSD < 0)
        return out;
    // The hours cancel out, leaving cost per dollar earned: 0.01 an hour against 0.50 an hour is
    // 0.02, so a point of 3 dollars carries 0.06.
    const double costPerDollar = costPerWorkHourUSD / *grossEarningsPerWorkHourUSD;
    for (qsizetype i = 0; i < earnings.size(); ++i) {
        const double e = earnings[i];
        if (std::isfinite(e) && e > 0)
            out[i] = costPerDollar * e;
    }
    return out;
}

} // namespace PowerMonitor

} // namespace mirvo::presentation
