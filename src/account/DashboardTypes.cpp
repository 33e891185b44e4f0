/*
 * Ties the JSON keys of the worker dashboard and the activity histogram to the struct members that
 * hold their values. Each record gets a wire::Fields specialization, a tuple of rows pairing a key
 * with a member pointer, and then a MIRVO_WIRE_RECORD line that gives the type the fromJson and
 * toJson its header declares. The small records come first and WorkerDashboard, which is built
 * from them, follows. Nothing is kept here beyond the constant tables.
 */
#include "account/DashboardTypes.h"

#include "account/WireRecord.h"

namespace mirvo::account {

using namespace Qt::StringLiterals;
using wire::field;
using wire::Rule;

using WorkerState = WorkerDashboard::WorkerState;
using JobsCompleted = WorkerDashboard::JobsCompleted;
using EarningsUSD = WorkerDashboard::EarningsUSD;
using PayoutSummary = WorkerDashboard::PayoutSummary;
using ActivityItem = WorkerDashboard::ActivityItem;
using HoldEntry = WorkerDashboard::HoldEntry;
using UpcomingDisbursements = WorkerDashboard::UpcomingDisbursements;
using UpcomingEntry = WorkerDashboard::UpcomingDisbursements::Entry;

// The key is part of the wire format and the member name is not: renaming lastPollAt only means
// changing its pointer here, while changing "last_poll_at" breaks the exchange with the
// coordinator.
template <>
struct wire::Fields<WorkerState> {
    // All three members are optional, so an object without any of them can be held.
    // WorkerDashboard wraps the whole state in an optional as well, which keeps "no state" apart
    // from "empty state".
    static inline const std::tuple fields{
        field("status"_L1, &WorkerState::status),
        field("last_poll_at"_L1, &WorkerState::lastPollAt),
        field("last_heartbeat"_L1, &WorkerState::lastHeartbeat),
    };
};
// Has to stay below the table: C++ requires an explicit specialization to be declared before the
// first use that would instantiate the template.
MIRVO_WIRE_RECORD(WorkerState)

template <>
struct wire::Fields<JobsCompleted> {
    static inline const std::tuple fields{
        field("today"_L1, &JobsCompleted::today),
        field("this_week"_L1, &JobsCompleted::thisWeek),
        field("all_time"_L1, &JobsCompleted::allTime),
    };
};
MIRVO_WIRE_RECORD(JobsCompleted)

template <>
struct wire::Fields<EarningsUSD> {
    static inline const std::tuple fields{
        field("held"_L1, &EarningsUSD::held),
        field("available"_L1, &EarningsUSD::available),
        field("total"_L1, &EarningsUSD::total),
    };
};
MIRVO_WIRE_RECORD(EarningsUSD)

template <>
struct wire::Fields<PayoutSummary> {
    static inline const std::tuple fields{
        field("total_earned_usd"_L1, &PayoutSummary::totalEarnedUSD),
        field("released_usd"_L1, &PayoutSummary::releasedUSD),
        field("disbursed_usd"_L1, &PayoutSummary::disbursedUSD),
        field("pending_usd"_L1, &PayoutSummary::pendingUSD),
        field("method"_L1, &PayoutSummary::method),
        field("schedule"_L1, &PayoutSummary::schedule),
        field("updated_at"_L1, &PayoutSummary::updatedAt),
    };
};
MIRVO_WIRE_RECORD(PayoutSummary)

template <>
struct wire::Fields<ActivityItem> {
    // Only payout_id takes lenientText, because it may arrive as a number while the member and
    // id() deal in QString. The other text rows keep the default rule.
    static inline const std::tuple fields{
        field("payout_id"_L1, &ActivityItem::payoutId, Rule::lenientText),
        field("job_id"_L1, &ActivityItem::jobId),
        field("shard_id"_L1, &ActivityItem::shardId),
        field("duration_seconds"_L1, &ActivityItem::durationSeconds),
        field("payout_usd"_L1, &ActivityItem::payoutUSD),
        field("status"_L1, &ActivityItem::status),
        field("created_at"_L1, &ActivityItem::createdAt),
        field("hold_until"_L1, &ActivityItem::holdUntil),
        field("released_at"_L1, &ActivityItem::releasedAt),
    };
};
MIRVO_WIRE_RECORD(ActivityItem)

template <>
struct wire::Fields<HoldEntry> {
    // WorkerDashboard uses this record twice, for next_release and for the items of hold_schedule,
    // so a change here alters both.
    static inline const std::tuple fields{
        field("hold_until"_L1, &HoldEntry::holdUntil),
        field("amount_usd"_L1, &HoldEntry::amountUSD),
        field("item_count"_L1, &HoldEntry::itemCount),
    };
};
MIRVO_WIRE_RECORD(HoldEntry)

template <>
struct wire::Fields<UpcomingEntry> {
    // The amount travels twice, as whole cents under Rule::cents and as dollars, for example 1250
    // beside 12.5. They are separate rows, and neither is computed from the other here.
    static inline const std::tuple fields{
        field("date"_L1, &UpcomingEntry::date),
        field("date_label"_L1, &UpcomingEntry::dateLabel),
        field("amount_cents"_L1, &UpcomingEntry::amountCents, Rule::cents),
        field("amount_usd"_L1, &UpcomingEntry::amountUSD),
    };
};
MIRVO_WIRE_RECORD(UpcomingEntry)

template <>
struct wire::Fields<UpcomingDisbursements> {
    static inline const std::tuple fields{
        field("timezone"_L1, &UpcomingDisbursements::timezone),
        field("release_hour_local"_L1, &UpcomingDisbursements::releaseHourLocal),
        field("effective_hold_days"_L1, &UpcomingDisbursements::effectiveHoldDays),
        field("this_friday"_L1, &UpcomingDisbursements::thisFriday),
        field("next_friday"_L1, &UpcomingDisbursements::nextFriday),
    };
};
MIRVO_WIRE_RECORD(UpcomingDisbursements)

template <>
struct wire::Fields<WorkerDashboard> {
    // A member added to the struct needs a row here too. The defaulted operator== compares it in
    // any case, so a dashboard with that member set would not equal its own round trip.
    static inline const std::tuple fields{
        field("worker_id"_L1, &WorkerDashboard::workerId),
        field("worker_state"_L1, &WorkerDashboard::workerState),
        field("jobs_completed"_L1, &WorkerDashboard::jobsCompleted),
        field("earnings_usd"_L1, &WorkerDashboard::earningsUSD),
        field("payout_summary"_L1, &WorkerDashboard::payoutSummary),
        field("payout_history"_L1, &WorkerDashboard::payoutHistory),
        field("trust_tier"_L1, &WorkerDashboard::trustTier),
        field("quality_score"_L1, &WorkerDashboard::qualityScore),
        field("reputation_updated_at"_L1, &WorkerDashboard::reputationUpdatedAt),
        field("next_release"_L1, &WorkerDashboard::nextRelease),
        field("hold_schedule"_L1, &WorkerDashboard::holdSchedule),
        field("release_schedule"_L1, &WorkerDashboard::releaseSchedule),
        field("activity"_L1, &WorkerDashboard::activity),
        field("upcoming_disbursements"_L1, &WorkerDashboard::upcomingDisbursements),
    };
};
MIRVO_WIRE_RECORD(WorkerDashboard)

template <>
struct wire::Fields<ActivityHistogramResponse> {
    // The rows do not fix the histogram's shape, so check both sizes before indexing. In the 7 by
    // 24 form, histogram[0][9] is Monday, hour 9.
    static inline const std::tuple fields{
        field("worker_id"_L1, &ActivityHistogramResponse::workerId),
        field("days"_L1, &ActivityHistogramResponse::days),
        field("sample_count"_L1, &ActivityHistogramResponse::sampleCount),
        field("active_minutes_total"_L1, &ActivityHistogramResponse::activeMinutesTotal),
        field("histogram"_L1, &ActivityHistogramResponse::histogram),
    };
};
MIRVO_WIRE_RECORD(ActivityHistogramResponse)

} // namespace mirvo::account
