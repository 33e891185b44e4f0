#pragma once

#include "domain/Json.h"
#include "workerapi/WorkerHTTPError.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace mirvo::account {

// An error answer's body as the account client reads it (flat, or nested under "error"); never sent
// or stored.
struct CoordinatorAPIErrorPayload {
    std::optional<QString> detail;
    std::optional<QString> code;
    std::optional<QString> field;
    std::optional<QString> requiredSetup;
    std::optional<qint64> availableCents;
    std::optional<qint64> pendingCents;
    std::optional<qint64> requestedCents;

    // None for an empty body or one that does not read; never fails.
    static std::optional<CoordinatorAPIErrorPayload> decode(const QByteArray& body);

    bool operator==(const CoordinatorAPIErrorPayload&) const = default;
};

// Every failure of an account-side coordinator call. It has no texts for people: callers word their
// own from the case; description() is for logs.
class CoordinatorAPIError {
public:
    enum class Kind {
        httpError,                     // an error answer no other case claims
        payoutExceedsAvailableBalance, // code "payout_exceeds_available_balance"
        payoutPrefsSetupRequired,      // 400 naming a setup step still required
        payoutCycleConflict,           // 409 "already queued for this cycle"
        encodingError,
        decodingError,
        networkError,                  // no answer, or the request could not be built or may not be sent
        unauthorized,                  // 401: the coordinator rejected the credential
    };

    static CoordinatorAPIError httpError(int statusCode, std::optional<QString> detail, std::optional<QString> code,
                                         std::optional<QString> field);
    static CoordinatorAPIError payoutExceedsAvailableBalance(std::optional<qint64> availableCents,
                                                             std::optional<qint64> pendingCents,
                                                             std::optional<qint64> requestedCents,
                                                             std::optional<QString> detail);
    static CoordinatorAPIError payoutPrefsSetupRequired(QString requiredSetup, std::optional<QString> detail);
    static CoordinatorAPIError payoutCycleConflict(std::optional<QString> detail);
    static CoordinatorAPIError encodingError(QString description);
    static CoordinatorAPIError decodingError(JsonError error);
    static CoordinatorAPIError networkError(workerapi::NetworkFailure failure);
    // A request the client refused to build or send; reads as a transport failure of ours.
    static CoordinatorAPIError networkError(QString description);
    static CoordinatorAPIError unauthorized();

    // The payout rules of an error answer, in order: the balance code (any status), 400 with a
    // required setup, 409 naming the queued cycle. None when no payload or no rule applies.
    static std::optional<CoordinatorAPIError> mappedDomainError(
        int statusCode, const std::optional<CoordinatorAPIErrorPayload>& payload);

    // The error of an answer outside 2xx (but 401): a payout case when a rule applies, else httpError
    // with the body's detail, code and field.
    static CoordinatorAPIError forErrorAnswer(int statusCode, const QByteArray& body);

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_status; }  // httpError
    const std::optional<QString>& detail() const { return m_payload.detail; }
    const std::optional<QString>& code() const { return m_payload.code; }
    const std::optional<QString>& field() const { return m_payload.field; }
    const std::optional<QString>& requiredSetup() const { return m_payload.requiredSetup; }
    const std::optional<qint64>& availableCents() const { return m_payload.availableCents; }
    const std::optional<qint64>& pendingCents() const { return m_payload.pendingCents; }
    const std::optional<qint64>& requestedCents() const { return m_payload.requestedCents; }
    const std::optional<JsonError>& decoding() const { return m_decoding; }
    // networkError: what went wrong on the way; qtError -1 for a request the client refused itself.
    const std::optional<workerapi::NetworkFailure>& networkFailure() const { return m_network; }
    // encodingError, networkError: the underlying description.
    const QString& underlying() const { return m_text; }

    bool isCancellation() const;
    bool isTimedOut() const;
    // No answer came: refused, dropped or timed out (not cancelled, not refused by the client).
    bool isUnreachable() const;

    // One English line for logs and AnyError.
    QString description() const;

    bool operator==(const CoordinatorAPIError&) const = default;

private:
    explicit CoordinatorAPIError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    int m_status = 0;
    CoordinatorAPIErrorPayload m_payload;
    std::optional<JsonError> m_decoding;
    std::optional<workerapi::NetworkFailure> m_network;
    QString m_text;
};

} // namespace mirvo::account
