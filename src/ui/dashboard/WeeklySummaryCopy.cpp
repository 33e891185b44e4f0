/*
 * Turns a weekly summary's numbers into the card's state and its English texts, with nothing
 * stored between calls. Amounts come in millionths of a currency unit and times in minutes.
 * formatWorkHours() serves both the coverage caption and the accessibility label, so a change of
 * its wording shows in both.
 */
#include "ui/dashboard/WeeklySummaryCopy.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace mirvo::dashboard::WeeklySummaryCopy {

WeeklySummaryCardState classify(const account::WorkerWeeklySummary& summary)
{
    // Both must be exactly 0: earnings of 500000 with no minutes worked go on to the success or
    // sparse choice.
    if (summary.workMinutes == 0 && summary.earningsMicrousd == 0)
        return WeeklySummaryCardState::zero;
    return summary.dataSufficient ? WeeklySummaryCardState::success : WeeklySummaryCardState::sparse;
}

bool showsZeroDemoSummary(std::optional<double> lifetimeEarnings, std::optional<double> todayEarnings,
                          qint64 jobsCompletedToday, qint64 recentCompletedShards, bool hasActiveShards)
{
    // Written as !(v > 0) so that NaN counts as nothing, like an absent, zero or negative amount.
    const auto nothing = [](std::optional<double> v) { return !v || !(*v > 0); };
    return nothing(lifetimeEarnings) && nothing(todayEarnings) && jobsCompletedToday <= 0
           && recentCompletedShards <= 0 && !hasActiveShards;
}

qint64 earnedBesideMicrousd(qint64 week, const QString& currency, std::optional<double> today,
                            std::optional<double> lifetime)
{
    // The two bounds are in US dollars and cannot limit an amount in another currency. An empty
    // code is treated as USD.
    if (!currency.isEmpty() && currency.compare(u"USD"_s, Qt::CaseInsensitive) != 0)
        return week;
    const auto micros = [](std::optional<double> usd) {
        // The clamp keeps the product within 1e18, which fits in 64 bits; llround() has no defined
        // result beyond that.
        return usd && std::isfinite(*usd) ? std::optional(std::llround(std::clamp(*usd, -1e12, 1e12) * 1e6))
                                          : std::optional<long long>();
    };
    if (const auto low = micros(today))
        week = std::max<qint64>(week, *low);
    // The upper bound comes last, so it wins when the two conflict: a week of 4000000 with today
    // 5.00 and lifetime 4.50 goes to 5000000, then to 4500000.
    if (const auto high = micros(lifetime))
        week = std::min<qint64>(week, *high);
    return week;
}

QString formatWorkHours(qint64 minutes)
{
    // The hero's worked time reads the same: "0 min" beside "0 min", never "0 hr".
    if (minutes < 1)
        return u"0 min"_s;
    if (minutes < 60)
        return QString::number(minutes) + u" min"_s;
    const qint64 h = minutes / 60;
    const qint64 r = minutes % 60;
    return r == 0 ? QString(QString::number(h) + u" hr"_s)
                  : QString(QString::number(h) + u" hr "_s + QString::number(r) + u" min"_s);
}

QString formatMicrousd(qint64 microunits, const QString& currency)
{
    // Dividing first keeps the smallest 64-bit value in range: its cents have an absolute value.
    const qint64 cents = microunits / 10000;
    // -1239999 gives -123 cents and so "-$1.23". The sign is kept apart because -5 cents divide to
    // 0 dollars, which would lose it. It is taken from the cents, so -5000 microunits read "$0.00"
    // without a minus.
    const qint64 magnitude = cents < 0 ? -cents : cents;
    const QString sign = cents < 0 ? u"-"_s : QString();
    const QString prefix = currency == "USD"_L1 ? u"$"_s : QString(currency + u' ');
    return sign + prefix + QString::number(magnitude / 100) + u'.'
           + QString::number(magnitude % 100).rightJustified(2, u'0');
}

QString coverageCaption(qint64 observedMinutes, qint64 eligibleMinutes, bool dataSufficient)
{
    const QString observed = formatWorkHours(observedMinutes);
    const QString eligible = formatWorkHours(eligibleMinutes);
    // 10080 is seven days in minutes. From there on, or below 1, the eligible time is left out of
    // the text.
    if (eligibleMinutes >= 1 && eligibleMinutes < 10080) {
        return dataSufficient
                   ? QString(u"Based on "_s + observed + u" observed of "_s + eligible + u" eligible since enrollment."_s)
                   : QString(u"Partial week \u2014 "_s + observed + u" observed of "_s + eligible
                             + u" eligible since enrollment."_s);
    }
    return dataSufficient
               ? QString(u"Based on "_s + observed + u" of host observations this week."_s)
               : QString(u"Partial week so far \u2014 "_s + observed + u" observed. Numbers grow as Mirvo learns."_s);
}

QString peakCaption(const std::optional<QString>& peakId,
                    const QList<account::WorkerWeeklySummary::DaypartBucket>& buckets)
{
    const QString fallback = u"Not enough availability data yet to show when this computer is usually quiet."_s;
    if (!peakId)
        return fallback;
    for (const auto& bucket : buckets) {
        if (bucket.id != *peakId)
            continue;
        // A weight or share that is not a number counts as absent.
        if (!(bucket.weight > 0) || !std::isfinite(bucket.share))
            return fallback;
        // A share of 0.42 reads "42%". The clamp keeps llround() within its range for very large
        // shares.
        const double percent = std::clamp(bucket.share * 100, -1.0e15, 1.0e15);
        return u"Usually available in the "_s + bucket.label.toLower() + u" ("_s
               + QString::number(std::llround(percent)) + u"% of quiet weight)."_s;
    }
    return fallback;
}

QString title(bool dataSufficient)
{
    return dataSufficient ? u"This week"_s : u"Learning your week"_s;
}

QString accessibilityLabel(const account::WorkerWeeklySummary& summary)
{
    return title(summary.dataSufficient) + u". Worked "_s + formatWorkHours(summary.workMinutes) + u". Earned "_s
           + formatMicrousd(summary.earningsMicrousd, summary.currency) + u". "_s + summary.tip.message;
}

} // namespace mirvo::dashboard::WeeklySummaryCopy
