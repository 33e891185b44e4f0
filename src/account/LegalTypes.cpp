/*
 * Ties the members of the two legal records to the snake-case JSON keys they travel under, with
 * one table per struct. The status record repeats the four keys of the published versions and adds
 * what the worker accepted, when, and whether that is current.
 */
#include "account/LegalTypes.h"

#include "account/WireRecord.h"

namespace mirvo::account {

using namespace Qt::StringLiterals;
using wire::field;

// An explicit specialization has to be declared before its first use, so keep each table above its
// MIRVO_WIRE_RECORD line.
template <>
struct wire::Fields<LegalVersions> {
    static inline const std::tuple fields{
        field("worker_agreement_version"_L1, &LegalVersions::workerAgreementVersion),
        field("privacy_policy_version"_L1, &LegalVersions::privacyPolicyVersion),
        field("worker_agreement_url"_L1, &LegalVersions::workerAgreementURL),
        field("privacy_policy_url"_L1, &LegalVersions::privacyPolicyURL),
    };
};
MIRVO_WIRE_RECORD(LegalVersions)

template <>
struct wire::Fields<WorkerLegalAcceptanceStatus> {
    using S = WorkerLegalAcceptanceStatus;
    // requires_acceptance has its own key; it is not worked out from the two current flags.
    static inline const std::tuple fields{
        field("worker_agreement_version"_L1, &S::workerAgreementVersion),
        field("privacy_policy_version"_L1, &S::privacyPolicyVersion),
        field("worker_agreement_url"_L1, &S::workerAgreementURL),
        field("privacy_policy_url"_L1, &S::privacyPolicyURL),
        field("accepted_worker_agreement_version"_L1, &S::acceptedWorkerAgreementVersion),
        field("accepted_privacy_policy_version"_L1, &S::acceptedPrivacyPolicyVersion),
        field("worker_agreement_accepted_at"_L1, &S::workerAgreementAcceptedAt),
        field("privacy_policy_accepted_at"_L1, &S::privacyPolicyAcceptedAt),
        field("worker_agreement_current"_L1, &S::workerAgreementCurrent),
        field("privacy_policy_current"_L1, &S::privacyPolicyCurrent),
        field("requires_acceptance"_L1, &S::requiresAcceptance),
    };
};
MIRVO_WIRE_RECORD(WorkerLegalAcceptanceStatus)

} // namespace mirvo::account
