/*
 * Maps the payout records to their snake-case JSON keys, one table per struct, and gives two of
 * them an identity for lists. A release entry builds its id from its own content, while a
 * disbursement uses the coordinator's event id or a locally drawn UUID. The page of manual
 * requests nests two other records, requests and release entries, which have tables of their own
 * above it.
 */
#include "account/PayoutTypes.h"

#include "account/WireRecord.h"

#include <QUuid>

namespace mirvo::account {

using namespace Qt::StringLiterals;
using wire::field;
using wire::Rule;

template <>
struct wire::Fields<PayoutReleaseScheduleEntry> {
    // Cents and dollars are separate keys, each carried as its own member; neither is computed
    // from the other here. Rule::cents marks the whole-cent members, so a new *Cents member needs
    // it too.
    static inline const std::tuple fields{
        field("release_date"_L1, &PayoutReleaseScheduleEntry::releaseDate),
        field("hold_until"_L1, &PayoutReleaseScheduleEntry::holdUntil),
        field("amount_cents"_L1, &PayoutReleaseScheduleEntry::amountCents, Rule::cents),
        field("amount_usd"_L1, &PayoutReleaseScheduleEntry::amountUSD),
        field("item_count"_L1, &PayoutReleaseScheduleEntry::itemCount),
        field("running_available_cents"_L1, &PayoutReleaseScheduleEntry::runningAvailableCents, Rule::cents),
        field("running_available_usd"_L1, &PayoutReleaseScheduleEntry::runningAvailableUSD),
        field("status"_L1, &PayoutReleaseScheduleEntry::status),
        field("note"_L1, &PayoutReleaseScheduleEntry::note),
    };
};
MIRVO_WIRE_RECORD(PayoutReleaseScheduleEntry)

QString PayoutReleaseScheduleEntry::id() const
{
    // Status "held", 1250 cents and 3 items give "<releaseDate>-held-1250-3". Only these four
    // members count: entries that differ just in note, hold or running balance share an id, and a
    // changed status gives a new one.
    return releaseDate + u'-' + status + u'-' + QString::number(amountCents) + u'-' + QString::number(itemCount);
}

template <>
struct wire::Fields<PayoutDisbursement> {
    // localID has no row, which keeps it off the wire. The event id takes Rule::lenientText
    // because it may come as text or as a number, yet is held as text.
    static inline const std::tuple fields{
        field("payout_event_id"_L1, &PayoutDisbursement::payoutEventId, Rule::lenientText),
        field("amount_cents"_L1, &PayoutDisbursement::amountCents, Rule::cents),
        field("amount_usd"_L1, &PayoutDisbursement::amountUSD),
        field("status"_L1, &PayoutDisbursement::status),
        field("method"_L1, &PayoutDisbursement::method),
        field("created_at"_L1, &PayoutDisbursement::createdAt),
        field("settled_at"_L1, &PayoutDisbursement::settledAt),
    };
};
MIRVO_WIRE_RECORD(PayoutDisbursement)

bool PayoutDisbursement::operator==(const PayoutDisbursement& other) const
{
    // Written out because a defaulted comparison would include localID, which differs between two
    // separately made values, so the same answer decoded twice would never be equal. A new wire
    // member must be added here by hand. Equal values without an event id can still have different
    // id() results.
    return payoutEventId == other.payoutEventId && amountCents == other.amountCents && amountUSD == other.amountUSD
           && status == other.status && method == other.method && createdAt == other.createdAt
           && settledAt == other.settledAt;
}

QString PayoutDisbursement::newLocalID()
{
    // Without braces the text is 32 hex digits and 4 hyphens, 36 characters in all; the default
    // format would add 2.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

template <>
struct wire::Fields<PayoutPreferences> {
    static inline const std::tuple fields{
        field("method"_L1, &PayoutPreferences::method),
        field("schedule"_L1, &PayoutPreferences::schedule),
        field("updated_at"_L1, &PayoutPreferences::updatedAt),
    };
};
MIRVO_WIRE_RECORD(PayoutPreferences)

template <>
struct wire::Fields<WorkerManualPayoutMethod> {
    // The method is an enum whose wire texts, "paypal" and "venmo", stand in the RawValues table
    // of the header. A further method needs both an enumerator and a row there.
    static inline const std::tuple fields{
        field("id"_L1, &WorkerManualPayoutMethod::id),
        field("worker_id"_L1, &WorkerManualPayoutMethod::workerID),
        field("method"_L1, &WorkerManualPayoutMethod::method),
        field("recipient"_L1, &WorkerManualPayoutMethod::recipient),
    };
};
MIRVO_WIRE_RECORD(WorkerManualPayoutMethod)

template <>
struct wire::Fields<ManualPayoutRequest> {
    // Here id and payout_event_id are integers, while PayoutDisbursement holds its event id as
    // text, so matching the two takes a conversion.
    static inline const std::tuple fields{
        field("id"_L1, &ManualPayoutRequest::id),
        field("worker_id"_L1, &ManualPayoutRequest::workerID),
        field("amount_cents"_L1, &ManualPayoutRequest::amountCents, Rule::cents),
        field("amount_usd"_L1, &ManualPayoutRequest::amountUSD),
        field("method"_L1, &ManualPayoutRequest::method),
        field("recipient"_L1, &ManualPayoutRequest::recipient),
        field("status"_L1, &ManualPayoutRequest::status),
        field("requested_at"_L1, &ManualPayoutRequest::requestedAt),
        field("approved_at"_L1, &ManualPayoutRequest::approvedAt),
        field("sent_at"_L1, &ManualPayoutRequest::sentAt),
        field("rejected_at"_L1, &ManualPayoutRequest::rejectedAt),
        field("external_reference"_L1, &ManualPayoutRequest::externalReference),
        field("operator_note"_L1, &ManualPayoutRequest::operatorNote),
        field("settled_by"_L1, &ManualPayoutRequest::settledBy),
        field("payout_event_id"_L1, &ManualPayoutRequest::payoutEventID),
    };
};
MIRVO_WIRE_RECORD(ManualPayoutRequest)

template <>
struct wire::Fields<ManualPayoutRequestListResponse> {
    // Only release_schedule has Rule::orEmpty: missing or null, it becomes an empty list. items
    // has no such rule.
    static inline const std::tuple fields{
        field("items"_L1, &ManualPayoutRequestListResponse::items),
        field("total"_L1, &ManualPayoutRequestListResponse::total),
        field("limit"_L1, &ManualPayoutRequestListResponse::limit),
        field("offset"_L1, &ManualPayoutRequestListResponse::offset),
        field("available_cents"_L1, &ManualPayoutRequestListResponse::availableCents, Rule::cents),
        field("pending_cents"_L1, &ManualPayoutRequestListResponse::pendingCents, Rule::cents),
        field("min_payout_cents"_L1, &ManualPayoutRequestListResponse::minPayoutCents, Rule::cents),
        field("hold_days"_L1, &ManualPayoutRequestListResponse::holdDays),
        field("release_schedule"_L1, &ManualPayoutRequestListResponse::releaseSchedule, Rule::orEmpty),
    };
};
MIRVO_WIRE_RECORD(ManualPayoutRequestListResponse)

} // namespace mirvo::account
