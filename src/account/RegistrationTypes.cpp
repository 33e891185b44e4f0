/*
 * Maps the registration and account session records to their JSON keys, checks whether a worker
 * token can be used, and turns registration failures into text for the owner. An error is built by
 * one of the static factories, which set its kind and the one detail that kind carries.
 * errorDescription later picks the sentence from the kind and, for some kinds, that detail.
 */
#include "account/RegistrationTypes.h"

#include "account/WireRecord.h"

#include <algorithm>

namespace mirvo::account {

using namespace Qt::StringLiterals;
using wire::field;
using wire::Rule;

template <>
struct wire::Fields<WorkerRegistrationRequest> {
    using R = WorkerRegistrationRequest;
    static inline const std::tuple fields{
        field("worker_id"_L1, &R::workerID),
        field("display_name"_L1, &R::displayName),
        field("chip"_L1, &R::chip),
        field("memory_gb"_L1, &R::memoryGB),
        field("disk_free_gb"_L1, &R::diskFreeGB),
        field("available_handlers"_L1, &R::availableHandlers),
        field("available_models"_L1, &R::availableModels),
        field("build_identity"_L1, &R::buildIdentity),
        field("worker_agreement_version"_L1, &R::workerAgreementVersion),
        field("privacy_policy_version"_L1, &R::privacyPolicyVersion),
    };
};
MIRVO_WIRE_RECORD(WorkerRegistrationRequest)

template <>
struct wire::Fields<WorkerRegistrationResponse> {
    using R = WorkerRegistrationResponse;
    // Only message may be missing or null without harm, becoming empty. The table sets no
    // usability rule for worker_token; isUsableWorkerToken is a separate step.
    static inline const std::tuple fields{
        field("worker_id"_L1, &R::workerID),
        field("worker_token"_L1, &R::workerToken),
        field("message"_L1, &R::message, Rule::orEmpty),
        field("account_id"_L1, &R::accountID),
        field("account_session_token"_L1, &R::accountSessionToken),
    };
};
MIRVO_WIRE_RECORD(WorkerRegistrationResponse)

bool WorkerRegistrationResponse::isUsableWorkerToken(const QString& token)
{
    // The empty check is needed because all_of is true for an empty range. Exactly 4096 characters
    // still pass.
    if (token.isEmpty() || token.size() > maximumWorkerTokenLength)
        return false;
    // Accepts '!' (0x21) to '~' (0x7e). Space, line breaks and other control characters, DEL and
    // everything beyond ASCII fail, so a token cannot split or end a header line: "ab c" is
    // refused at the space.
    return std::ranges::all_of(token, [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

template <>
struct wire::Fields<AccountSessionResponse> {
    // These keys are camel case, unlike account_id and account_session_token in the registration
    // answer, though they name the same things.
    static inline const std::tuple fields{
        field("accountId"_L1, &AccountSessionResponse::accountID),
        field("accountSessionToken"_L1, &AccountSessionResponse::accountSessionToken),
    };
};
MIRVO_WIRE_RECORD(AccountSessionResponse)

template <>
struct wire::Fields<AccountContactEmailResponse> {
    static inline const std::tuple fields{field("email"_L1, &AccountContactEmailResponse::email)};
};
MIRVO_WIRE_RECORD(AccountContactEmailResponse)

CoordinatorRegistrationError CoordinatorRegistrationError::rateLimited(std::optional<QString> retryAfter)
{
    CoordinatorRegistrationError e(Kind::rateLimited);
    e.m_retryAfter = std::move(retryAfter);
    return e;
}

CoordinatorRegistrationError CoordinatorRegistrationError::httpError(QString message)
{
    CoordinatorRegistrationError e(Kind::httpError);
    e.m_message = std::move(message);
    return e;
}

CoordinatorRegistrationError CoordinatorRegistrationError::networkFailure(QString message)
{
    CoordinatorRegistrationError e(Kind::networkFailure);
    e.m_message = std::move(message);
    return e;
}

CoordinatorRegistrationError CoordinatorRegistrationError::make(Kind kind)
{
    // Meant for kinds without a detail: httpError or networkFailure made this way would have an
    // empty description.
    return CoordinatorRegistrationError(kind);
}

QString CoordinatorRegistrationError::invalidResponseText()
{
    return u"Mirvo received an invalid response from the service."_s;
}

QString CoordinatorRegistrationError::unreachableText()
{
    return u"Mirvo could not reach the service. Check your internet connection and try again."_s;
}

QString CoordinatorRegistrationError::errorDescription() const
{
    // There is no default label, so compilers that check enum switches can point out a Kind
    // without a text.
    switch (m_kind) {
    case Kind::rateLimited:
        // A retryAfter of "30" gives "Try again in 30 seconds."; an absent or empty one falls
        // through to the text without a time.
        if (m_retryAfter && !m_retryAfter->isEmpty())
            return u"Too many registration attempts. Try again in "_s + *m_retryAfter + u" seconds."_s;
        return u"Too many registration attempts. Try again later."_s;
    case Kind::httpError:
    case Kind::networkFailure:
        // Shown as given, so whoever builds the error must pass a sentence fit for the owner.
        return m_message;
    case Kind::invalidCoordinatorURL:
        return u"Enter a valid URL."_s;
    case Kind::invitationRequired:
        return u"Mirvo couldn't finish registration right now. Try again in a moment."_s;
    case Kind::invalidInvitation:
        return u"That invitation code is invalid or expired. Try again with a fresh code."_s;
    case Kind::existingWorkerTokenRequired:
        return u"This computer is already registered. Use the existing worker credential to rotate it instead of "
               "retrying public setup."_s;
    case Kind::coordinatorUnavailable:
        return u"Mirvo couldn't reach the service right now. Wait a moment and try again."_s;
    }
    // Reached only by a value outside the enumerators; it gives every path a return.
    return {};
}

} // namespace mirvo::account
