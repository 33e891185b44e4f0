/*
 * Maps the JSON keys of four coordinator answers to the struct members that hold them. Each table
 * pairs a key with a member pointer, and the macro line after it names the same record for the
 * wire layer. AccountMeResponse has camel-case keys and the other three have snake-case ones, so a
 * key must be changed to match the coordinator, not the member name.
 */
#include "account/AccountTypes.h"

#include "account/WireRecord.h"

namespace mirvo::account {

using namespace Qt::StringLiterals;
using wire::field;
using wire::Rule;

template <>
struct wire::Fields<AccountMeResponse> {
    static inline const std::tuple fields{
        field("accountId"_L1, &AccountMeResponse::accountId, Rule::lenientText),
        field("uiReviewEntitled"_L1, &AccountMeResponse::uiReviewEntitled, Rule::orEmpty),
    };
};
MIRVO_WIRE_RECORD(AccountMeResponse)

template <>
struct wire::Fields<AppVersion> {
    static inline const std::tuple fields{
        field("version"_L1, &AppVersion::version),
        field("min_version"_L1, &AppVersion::minVersion),
        field("download_url"_L1, &AppVersion::downloadURL),
        field("release_notes"_L1, &AppVersion::releaseNotes),
    };
};
MIRVO_WIRE_RECORD(AppVersion)

template <>
struct wire::Fields<WorkerServiceEntry> {
    static inline const std::tuple fields{
        field("backend"_L1, &WorkerServiceEntry::backend),
        field("model"_L1, &WorkerServiceEntry::model),
        field("display_name"_L1, &WorkerServiceEntry::displayName),
        field("shards_today_count"_L1, &WorkerServiceEntry::shardsTodayCount),
        field("shards_7d_count"_L1, &WorkerServiceEntry::shards7dCount),
        field("earnings_today_usd"_L1, &WorkerServiceEntry::earningsTodayUSD),
        field("earnings_7d_usd"_L1, &WorkerServiceEntry::earnings7dUSD),
        field("top_partners"_L1, &WorkerServiceEntry::topPartners),
        field("last_served_at"_L1, &WorkerServiceEntry::lastServedAt),
        field("hourly_estimate_usd"_L1, &WorkerServiceEntry::hourlyEstimateUSD),
    };
};
MIRVO_WIRE_RECORD(WorkerServiceEntry)

template <>
struct wire::Fields<WorkerServicesSummary> {
    // The list holds WorkerServiceEntry records, so the entry's table stays above this one: a
    // template specialization must be declared before the first use that would instantiate it.
    static inline const std::tuple fields{field("entries"_L1, &WorkerServicesSummary::entries)};
};
MIRVO_WIRE_RECORD(WorkerServicesSummary)

} // namespace mirvo::account
