/*
 * Turns an error answer's status and body, or a failure on this side, into one CoordinatorAPIError
 * value. For an answer, forErrorAnswer decodes the body in its nested or flat form, tries the
 * payout rules of mappedDomainError, falls back to httpError, and last shortens the texts it
 * keeps. The named factories fill just the members that belong to their kind, so the others stay
 * at their defaults and the accessors can be read for any kind. The queries on network failures
 * rest on m_network, which the networkError factories set.
 */
#include "account/CoordinatorAPIError.h"

#include "account/WireRecord.h"

#include "domain/StringUtilities.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace mirvo::account {

using namespace Qt::StringLiterals;

namespace {

// A missing key reads as undefined and an explicit null as null; both count as not given, so
// neither fails a body.
bool absent(const QJsonValue& v)
{
    return v.isUndefined() || v.isNull();
}

// Text, absent, or (for any other type) a failure of the whole body.
bool readText(const QJsonObject& o, QLatin1StringView key, std::optional<QString>& into)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return true;
    if (!v.isString())
        return false;
    into = v.toString();
    return true;
}

// The contract of readText for amounts: absent leaves the target none and succeeds, while a value
// that is no whole number or is out of the cents range fails the whole body.
bool readWhole(const QJsonObject& o, QLatin1StringView key, std::optional<qint64>& into)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return true;
    if (auto whole = json::wholeNumber(v); whole && !wire::centsOutOfRange(*whole)) {
        into = *whole;
        return true;
    }
    return false;
}

// Lenient forms: a wrong type just counts as absent.
std::optional<QString> textOrNone(const QJsonObject& o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? std::optional(v.toString()) : std::nullopt;
}

// Unlike readWhole, an amount that is out of range becomes none here and the rest of the payload
// survives.
std::optional<qint64> wholeOrNone(const QJsonObject& o, QLatin1StringView key)
{
    const auto whole = json::wholeNumber(o.value(key));
    if (whole && wire::centsOutOfRange(*whole))
        return std::nullopt;
    return whole;
}

// Reads the form with an "error" object. Code, field and message are strict: a wrong type in one
// of them drops the payload. "detail" is lenient because it may be either a text or an object with
// further values.
std::optional<CoordinatorAPIErrorPayload> nested(const QJsonObject& top, const QJsonObject& error)
{
    CoordinatorAPIErrorPayload p;
    std::optional<QString> message;
    if (!readText(error, "code"_L1, p.code) || !readText(error, "field"_L1, p.field)
        || !readText(error, "message"_L1, message))
        return std::nullopt;
    p.detail = message;
    // The detail is the first text found in error.message, error.detail and the outer detail. With
    // a null message, an object as error.detail and "x" outside, the result is "x". An empty
    // message is still a text and ends the search.
    if (!p.detail)
        p.detail = textOrNone(error, "detail"_L1);
    if (!p.detail)
        p.detail = textOrNone(top, "detail"_L1);
    const QJsonValue inner = error.value("detail"_L1);
    if (inner.isObject()) {
        const QJsonObject d = inner.toObject();
        // A field named directly under "error" wins over the one inside its detail object.
        if (!p.field)
            p.field = textOrNone(d, "field"_L1);
        // In the nested form the setup step and the amounts come from this inner object alone; the
        // same keys directly under "error" or at the top are not read.
        p.requiredSetup = textOrNone(d, "required_setup"_L1);
        p.availableCents = wholeOrNone(d, "available_cents"_L1);
        p.pendingCents = wholeOrNone(d, "pending_cents"_L1);
        p.requestedCents = wholeOrNone(d, "requested_cents"_L1);
    }
    return p;
}

// Every key is strict here: {"detail":"x","code":7} gives none, and the readable detail is lost
// with it. An object with none of these keys, such as {}, still gives a payload, with all its
// members none.
std::optional<CoordinatorAPIErrorPayload> flat(const QJsonObject& top)
{
    CoordinatorAPIErrorPayload p;
    if (!readText(top, "detail"_L1, p.detail) || !readText(top, "code"_L1, p.code)
        || !readText(top, "field"_L1, p.field) || !readText(top, "required_setup"_L1, p.requiredSetup)
        || !readWhole(top, "available_cents"_L1, p.availableCents)
        || !readWhole(top, "pending_cents"_L1, p.pendingCents)
        || !readWhole(top, "requested_cents"_L1, p.requestedCents))
        return std::nullopt;
    return p;
}

} // namespace

std::optional<CoordinatorAPIErrorPayload> CoordinatorAPIErrorPayload::decode(const QByteArray& body)
{
    if (body.isEmpty())
        return std::nullopt;
    // Malformed JSON yields a null document, which is no object either, so one test covers it
    // together with arrays.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();
    const QJsonValue error = top.value("error"_L1);
    // Only an object selects the nested form. When "error" is a text the flat form is read, which
    // does not look at that key.
    if (error.isObject())
        return nested(top, error.toObject());
    return flat(top);
}

CoordinatorAPIError CoordinatorAPIError::httpError(int statusCode, std::optional<QString> detail,
                                                   std::optional<QString> code, std::optional<QString> field)
{
    CoordinatorAPIError e(Kind::httpError);
    e.m_status = statusCode;
    e.m_payload.detail = std::move(detail);
    e.m_payload.code = std::move(code);
    e.m_payload.field = std::move(field);
    return e;
}

CoordinatorAPIError CoordinatorAPIError::payoutExceedsAvailableBalance(std::optional<qint64> availableCents,
                                                                       std::optional<qint64> pendingCents,
                                                                       std::optional<qint64> requestedCents,
                                                                       std::optional<QString> detail)
{
    CoordinatorAPIError e(Kind::payoutExceedsAvailableBalance);
    e.m_payload.availableCents = availableCents;
    e.m_payload.pendingCents = pendingCents;
    e.m_payload.requestedCents = requestedCents;
    e.m_payload.detail = std::move(detail);
    return e;
}

CoordinatorAPIError CoordinatorAPIError::payoutPrefsSetupRequired(QString requiredSetup, std::optional<QString> detail)
{
    CoordinatorAPIError e(Kind::payoutPrefsSetupRequired);
    e.m_payload.requiredSetup = std::move(requiredSetup);
    e.m_payload.detail = std::move(detail);
    return e;
}

CoordinatorAPIError CoordinatorAPIError::payoutCycleConflict(std::optional<QString> detail)
{
    CoordinatorAPIError e(Kind::payoutCycleConflict);
    e.m_payload.detail = std::move(detail);
    return e;
}

CoordinatorAPIError CoordinatorAPIError::encodingError(QString description)
{
    CoordinatorAPIError e(Kind::encodingError);
    e.m_text = std::move(description);
    return e;
}

CoordinatorAPIError CoordinatorAPIError::decodingError(JsonError error)
{
    CoordinatorAPIError e(Kind::decodingError);
    // The message is copied before the next line moves the error away; swapped, it would be read
    // from a moved-from object.
    e.m_text = error.message();
    e.m_decoding = std::move(error);
    return e;
}

CoordinatorAPIError CoordinatorAPIError::networkError(workerapi::NetworkFailure failure)
{
    CoordinatorAPIError e(Kind::networkError);
    e.m_text = failure.description;
    e.m_network = std::move(failure);
    return e;
}

CoordinatorAPIError CoordinatorAPIError::networkError(QString description)
{
    // The -1 marks a request that the client itself refused; isUnreachable tests for it, so such a
    // failure is not taken for a coordinator that gave no answer.
    return networkError(workerapi::NetworkFailure{workerapi::NetworkFailure::Reason::Transport, -1,
                                                  std::move(description)});
}

CoordinatorAPIError CoordinatorAPIError::unauthorized()
{
    return CoordinatorAPIError(Kind::unauthorized);
}

std::optional<CoordinatorAPIError> CoordinatorAPIError::mappedDomainError(
    int statusCode, const std::optional<CoordinatorAPIErrorPayload>& payload)
{
    if (!payload)
        return std::nullopt;
    // An absent code compares unequal, so it needs no test of its own. As this rule comes first, a
    // 400 with both this code and a required setup is the balance case. Mapped errors do not carry
    // the status: statusCode() stays 0 for them.
    if (payload->code == "payout_exceeds_available_balance"_L1)
        return payoutExceedsAvailableBalance(payload->availableCents, payload->pendingCents, payload->requestedCents,
                                             payload->detail);
    if (statusCode == 400 && payload->requiredSetup)
        return payoutPrefsSetupRequired(*payload->requiredSetup, payload->detail);
    // Compared without the locale's case rules, so a Turkish "I" still matches.
    if (statusCode == 409 && payload->detail
        && payload->detail->contains("already queued for this cycle"_L1, Qt::CaseInsensitive))
        return payoutCycleConflict(payload->detail);
    return std::nullopt;
}

CoordinatorAPIError CoordinatorAPIError::forErrorAnswer(int statusCode, const QByteArray& body)
{
    const auto payload = CoordinatorAPIErrorPayload::decode(body);
    // The rules see the full texts and the shortening comes afterwards, so it cannot cut off the
    // phrase that the 409 rule searches for.
    CoordinatorAPIError error = [&] {
        if (auto mapped = mappedDomainError(statusCode, payload))
            return std::move(*mapped);
        if (!payload)
            return httpError(statusCode, std::nullopt, std::nullopt, std::nullopt);
        // Amounts and the setup step are not carried over when no payout rule applies.
        return httpError(statusCode, payload->detail, payload->code, payload->field);
    }();
    // The coordinator's words reach errors and logs as one bounded line.
    for (std::optional<QString>* text : {&error.m_payload.detail, &error.m_payload.code, &error.m_payload.field,
                                         &error.m_payload.requiredSetup})
        if (*text)
            **text = outsideTextExcerpt(**text);
    return error;
}

// Other kinds have no m_network, so they answer false without a test of the kind.
bool CoordinatorAPIError::isCancellation() const
{
    return m_network && m_network->reason == workerapi::NetworkFailure::Reason::Cancelled;
}

bool CoordinatorAPIError::isTimedOut() const
{
    return m_network && m_network->reason == workerapi::NetworkFailure::Reason::TimedOut;
}

bool CoordinatorAPIError::isUnreachable() const
{
    using Reason = workerapi::NetworkFailure::Reason;
    return m_network && m_network->qtError != -1
        && (m_network->reason == Reason::Transport || m_network->reason == Reason::TimedOut);
}

QString CoordinatorAPIError::description() const
{
    // A missing or empty detail leaves no dangling colon. Status 503 with the detail "busy" gives
    // "HTTP 503 from the coordinator: busy".
    const auto withDetail = [this](QString text) {
        if (m_payload.detail && !m_payload.detail->isEmpty())
            text += u": "_s + *m_payload.detail;
        return text;
    };
    switch (m_kind) {
    case Kind::httpError:
        return withDetail(u"HTTP %1 from the coordinator"_s.arg(m_status));
    case Kind::payoutExceedsAvailableBalance:
        return withDetail(u"The payout exceeds the available balance"_s);
    case Kind::payoutPrefsSetupRequired:
        return withDetail(u"Payout setup required (%1)"_s.arg(m_payload.requiredSetup.value_or(QString())));
    case Kind::payoutCycleConflict:
        return withDetail(u"A payout is already queued for this cycle"_s);
    case Kind::encodingError:
        return u"The request could not be encoded: "_s + m_text;
    case Kind::decodingError:
        return u"The coordinator's answer could not be read: "_s + m_text;
    case Kind::networkError:
        return u"Network error: "_s + m_text;
    case Kind::unauthorized:
        return u"The coordinator rejected the credential."_s;
    }
    // Without a default case the compiler can warn when a new Kind is not handled above; this line
    // only serves values outside the enum.
    return {};
}

} // namespace mirvo::account
