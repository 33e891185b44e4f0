/*
 * Maps the earnings records to and from JSON and turns an hourly rate per chip into a monthly
 * figure for display. The records use the same table and macro pairs as the dashboard types. For
 * the estimate, monthlyEstimateString calls monthlyEstimate, which has best pick a rate by
 * matching the chip description against the keys of the rate map. conservativeOfflineFallback
 * supplies a built-in EarningsEstimate that goes through the same path.
 */
#include "account/EarningsTypes.h"

#include "account/WireRecord.h"
#include "domain/ChipTier.h"

#include <algorithm>
#include <cmath>

namespace mirvo::account {

using namespace Qt::StringLiterals;
using wire::field;
using wire::Rule;

template <>
struct wire::Fields<EarningsSummary> {
    static inline const std::tuple fields{
        field("today_usd"_L1, &EarningsSummary::todayUSD),
        field("today_active_minutes"_L1, &EarningsSummary::todayActiveMinutes),
        field("today_work_minutes"_L1, &EarningsSummary::todayWorkMinutes),
        field("today_hourly_usd"_L1, &EarningsSummary::todayHourlyUSD),
        field("recent_hourly_usd"_L1, &EarningsSummary::recentHourlyUSD),
        field("recent_window_minutes"_L1, &EarningsSummary::recentWindowMinutes),
        field("recent_completed_shards"_L1, &EarningsSummary::recentCompletedShards),
        field("jobs_completed_today"_L1, &EarningsSummary::jobsCompletedToday),
        field("delta_vs_yesterday_usd"_L1, &EarningsSummary::deltaVsYesterdayUSD),
        field("month_to_date_usd"_L1, &EarningsSummary::monthToDateUSD),
        field("month_projection_usd"_L1, &EarningsSummary::monthProjectionUSD),
    };
};
MIRVO_WIRE_RECORD(EarningsSummary)

template <>
struct wire::Fields<DailyEarning> {
    static inline const std::tuple fields{
        field("date"_L1, &DailyEarning::date),
        field("amount_usd"_L1, &DailyEarning::amountUSD),
    };
};
MIRVO_WIRE_RECORD(DailyEarning)

template <>
struct wire::Fields<EarningsByHour> {
    static inline const std::tuple fields{field("hours"_L1, &EarningsByHour::hours)};
};
MIRVO_WIRE_RECORD(EarningsByHour)

template <>
struct wire::Fields<JobRecord> {
    static inline const std::tuple fields{
        field("job_id"_L1, &JobRecord::jobId),
        field("job_type"_L1, &JobRecord::jobType),
        field("model_name"_L1, &JobRecord::modelName),
        field("model_identifier"_L1, &JobRecord::modelIdentifier),
        field("duration_seconds"_L1, &JobRecord::durationSeconds),
        field("amount_usd"_L1, &JobRecord::amountUSD),
        field("completed_at"_L1, &JobRecord::completedAt),
        field("client_display_name"_L1, &JobRecord::clientDisplayName),
        field("status"_L1, &JobRecord::status),
        field("failure_reason"_L1, &JobRecord::failureReason),
    };
};
MIRVO_WIRE_RECORD(JobRecord)

template <>
struct wire::Fields<EarningsEstimate> {
    // Unlike the other records here, this one has camelCase keys on the wire, so they must not be
    // brought in line with the snake_case ones.
    static inline const std::tuple fields{
        field("workerPayoutRatePerHourUsd"_L1, &EarningsEstimate::workerPayoutRatePerHourUsd),
        field("chipHourlyRatesUsd"_L1, &EarningsEstimate::chipHourlyRatesUsd),
        field("chipRealtimeFactors"_L1, &EarningsEstimate::chipRealtimeFactors),
        field("defaultUtilizationPercent"_L1, &EarningsEstimate::defaultUtilizationPercent),
        field("projectionWindowHoursPerDay"_L1, &EarningsEstimate::projectionWindowHoursPerDay),
        field("electricityCostPerHourUsd"_L1, &EarningsEstimate::electricityCostPerHourUsd),
        field("estimateDisclaimer"_L1, &EarningsEstimate::estimateDisclaimer),
        field("policyVersion"_L1, &EarningsEstimate::policyVersion),
        field("publishedAt"_L1, &EarningsEstimate::publishedAt),
        field("isDefault"_L1, &EarningsEstimate::isDefault),
    };
};
MIRVO_WIRE_RECORD(EarningsEstimate)

const EarningsEstimate& EarningsEstimate::conservativeOfflineFallback()
{
    // Built on the first call and shared by all later ones. C++ makes this initialization
    // thread-safe, and the returned reference stays valid until static objects are destroyed at
    // exit.
    static const EarningsEstimate fallback = [] {
        EarningsEstimate e;
        struct Chip {
            const char* name;
            double rate;
            double factor;
        };
        // Each row is the chip name, its dollars per hour and its realtime factor. The name
        // becomes the key in both maps and is what best looks for in a description, so it must be
        // spelled as whole words of that text.
        static constexpr Chip chips[] = {
            {"M1", 0.19, 10},      {"M1 Pro", 0.22, 14}, {"M1 Max", 0.29, 20}, {"M1 Ultra", 0.38, 28},
            {"M2", 0.24, 12},      {"M2 Pro", 0.29, 16}, {"M2 Max", 0.38, 20}, {"M2 Ultra", 0.53, 32},
            {"M3", 0.29, 14},      {"M3 Pro", 0.34, 18}, {"M3 Max", 0.43, 22}, {"M4", 0.36, 16},
            {"M4 Pro", 0.48, 22},  {"M4 Max", 0.62, 28},
        };
        for (const Chip& chip : chips) {
            e.chipHourlyRatesUsd.insert(QString::fromLatin1(chip.name), chip.rate);
            e.chipRealtimeFactors.insert(QString::fromLatin1(chip.name), chip.factor);
        }
        e.defaultUtilizationPercent = 50;
        // monthlyEstimate looks up "idle_hours_per_day" by this exact text and has its own default
        // of 12, so a misspelt key here would go unnoticed.
        e.projectionWindowHoursPerDay = {{u"idle_hours_per_day"_s, 12}, {u"always_on_hours_per_day"_s, 22}};
        e.electricityCostPerHourUsd = 0.003;
        // The u prefix and the _s suffix apply to all the joined pieces, so this is one QString.
        // Its ~50% has to agree with defaultUtilizationPercent above.
        e.estimateDisclaimer =
            u"Earnings are estimated and depend on your machine, available jobs, and schedule settings. Estimates "
            "use ~50% utilization at current payout rates (launch-conservative) and do not represent guaranteed "
            "income."_s;
        e.isDefault = true;
        return e;
    }();
    return fallback;
}

namespace {

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber();
}

// The key occurs in the text as whole words: nothing alphanumeric right before or after it.
bool containsWords(const QString& text, const QString& key)
{
    // Qt finds an empty string at every position, so without this test an empty key would match an
    // empty text or a gap between two spaces.
    if (key.isEmpty())
        return false;
    // Goes on after an occurrence that is only part of a word. For the key "m1" in "m10 m1",
    // position 0 fails because a 0 follows, and position 4 matches.
    for (qsizetype at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + 1)) {
        const qsizetype end = at + key.size();
        // The tests for the start and end of the text come first so that at() is never called with
        // an index outside it.
        const bool startsWord = at == 0 || !isWordCharacter(text.at(at - 1));
        const bool endsWord = end == text.size() || !isWordCharacter(text.at(end));
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

// The value of the longest chip key found in the description (equal lengths in text order); none
// for a description of anything but an Apple M chip.
std::optional<double> best(const QMap<QString, double>& rates, QStringView chipDescription)
{
    if (!chipTierForBrandString(chipDescription))
        return std::nullopt;
    const QString description = chipDescription.toString().toLower();
    QList<QString> keys = rates.keys();
    // Longest first, because "Apple M2 Pro" contains both "M2" and "M2 Pro" as whole words. In
    // plain map order "M2" would win and give the fallback's 0.24 instead of 0.29.
    std::ranges::stable_sort(keys, [](const QString& a, const QString& b) {
        if (a.size() != b.size())
            return a.size() > b.size();
        return a < b;
    });
    // Case is ignored only for the match; the lookup needs the key as it is stored in the map.
    for (const QString& key : keys)
        if (containsWords(description, key.toLower()))
            return rates.value(key);
    return std::nullopt;
}

} // namespace

// Multiplies the hourly rate by the idle hours per day and 30 days. With the fallback table, a
// description matched to "M4 Max" gives 0.62 * 12 * 30 = 223.2. When best finds nothing, even for
// a chip that is not an Apple M, the "M2" rate is used, or 0.24 if the map lacks that key, so an
// unknown chip still gets a figure.
std::optional<double> EarningsEstimate::monthlyEstimate(QStringView chipDescription) const
{
    const double rate =
        best(chipHourlyRatesUsd, chipDescription).value_or(chipHourlyRatesUsd.value(u"M2"_s, 0.24));
    const double hours = projectionWindowHoursPerDay.value(u"idle_hours_per_day"_s, 12);
    const double monthly = rate * hours * 30;
    // Rates and hours can come from JSON, and a huge product overflows to infinity; such a result
    // becomes no estimate.
    if (!std::isfinite(monthly))
        return std::nullopt;
    return monthly;
}

// Whole dollars from 100 up, cents below: 223.2 becomes "$223" and 86.4 becomes "$86.40". No
// estimate gives no text.
std::optional<QString> EarningsEstimate::monthlyEstimateString(QStringView chipDescription) const
{
    const std::optional<double> monthly = monthlyEstimate(chipDescription);
    if (!monthly)
        return std::nullopt;
    // QString::number always writes C-locale digits.
    if (*monthly >= 100)
        return u"$"_s + QString::number(std::round(*monthly), 'f', 0);
    // The limit is tested before rounding, so 99.999 comes here and reads "$100.00".
    return u"$"_s + QString::number(*monthly, 'f', 2);
}

} // namespace mirvo::account
