#pragma once

#include "account/WeeklySummary.h"

#include <QList>
#include <QString>

#include <optional>

namespace mirvo::dashboard {

// What the weekly summary card shows: a summary (the three summary cases share one body), the
// loading placeholder or the failure notice.
enum class WeeklySummaryCardState { success, sparse, zero, loading, unavailable };

// The weekly summary card's texts and its classification of a summary.
namespace WeeklySummaryCopy {

// Nothing worked and nothing earned: zero; otherwise settled data: success; else sparse.
WeeklySummaryCardState classify(const account::WorkerWeeklySummary& summary);
// With demo data: the zero summary while nothing at all has been earned or worked.
bool showsZeroDemoSummary(std::optional<double> lifetimeEarnings, std::optional<double> todayEarnings,
                          qint64 jobsCompletedToday, qint64 recentCompletedShards, bool hasActiveShards);

// The week's earnings (micro-USD) shown beside today's and the lifetime's, which other answers bring at
// other moments: never below today nor above the lifetime. Another currency, or figures not yet known,
// leave it as it is.
qint64 earnedBesideMicrousd(qint64 week, const QString& currency, std::optional<double> today,
                            std::optional<double> lifetime);
// "0 hr", "45 min", "2 hr", "2 hr 15 min".
QString formatWorkHours(qint64 minutes);
// "$4.25", "-$1.23", "EUR 1.50": whole cents, truncated towards zero.
QString formatMicrousd(qint64 microunits, const QString& currency);
QString coverageCaption(qint64 observedMinutes, qint64 eligibleMinutes, bool dataSufficient);
QString peakCaption(const std::optional<QString>& peakId,
                    const QList<account::WorkerWeeklySummary::DaypartBucket>& buckets);
QString title(bool dataSufficient);
// The summary body as one element: "This week. Worked 2 hr. Earned $4.25. <tip>"
QString accessibilityLabel(const account::WorkerWeeklySummary& summary);

} // namespace WeeklySummaryCopy
} // namespace mirvo::dashboard
