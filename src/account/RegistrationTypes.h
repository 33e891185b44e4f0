#pragma once

// What setup sends to and gets from the coordinator when it enrols a worker and links it to the
// owner's account.

#include "domain/Json.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo::account {

// The body of POST /api/v1/workers/register. The legal versions are filled in by the client.
struct WorkerRegistrationRequest {
    QString workerID;
    std::optional<QString> displayName;
    std::optional<QString> chip;
    std::optional<qint64> memoryGB;
    std::optional<qint64> diskFreeGB;
    QStringList availableHandlers;  // always written, also when empty
    QStringList availableModels;
    std::optional<QString> buildIdentity;
    std::optional<QString> workerAgreementVersion;
    std::optional<QString> privacyPolicyVersion;

    static JsonResult<WorkerRegistrationRequest> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const WorkerRegistrationRequest&) const = default;
};

// A successful registration. Holds credentials: never log it.
struct WorkerRegistrationResponse {
    QString workerID;
    QString workerToken;
    QString message;  // missing or null: empty
    std::optional<QString> accountID;
    std::optional<QString> accountSessionToken;

    static JsonResult<WorkerRegistrationResponse> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const WorkerRegistrationResponse&) const = default;

    // A token that can go into an Authorization header as it is: 1 to 4,096 visible ASCII characters.
    static constexpr qsizetype maximumWorkerTokenLength = 4096;
    static bool isUsableWorkerToken(const QString& token);
};

// POST /api/v1/accounts/session/worker (camel-case keys).
struct AccountSessionResponse {
    QString accountID;
    QString accountSessionToken;

    static JsonResult<AccountSessionResponse> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const AccountSessionResponse&) const = default;
};

// PUT /api/v1/accounts/contact-email
struct AccountContactEmailResponse {
    QString email;

    static JsonResult<AccountContactEmailResponse> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const AccountContactEmailResponse&) const = default;
};

// A failure of the registration client, each with a text setup may show as it is.
class CoordinatorRegistrationError {
public:
    enum class Kind {
        rateLimited,
        httpError,
        networkFailure,
        invalidCoordinatorURL,
        invitationRequired,
        invalidInvitation,
        existingWorkerTokenRequired,
        coordinatorUnavailable,
    };

    // The Retry-After text as the coordinator wrote it, never parsed.
    static CoordinatorRegistrationError rateLimited(std::optional<QString> retryAfter);
    static CoordinatorRegistrationError httpError(QString message);
    static CoordinatorRegistrationError networkFailure(QString message);
    static CoordinatorRegistrationError make(Kind kind);

    Kind kind() const { return m_kind; }
    const std::optional<QString>& retryAfter() const { return m_retryAfter; }
    const QString& message() const { return m_message; }

    QString errorDescription() const;
    QString description() const { return errorDescription(); }

    bool operator==(const CoordinatorRegistrationError&) const = default;

    // The fixed texts of network failures.
    static QString invalidResponseText();
    static QString unreachableText();

private:
    explicit CoordinatorRegistrationError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::optional<QString> m_retryAfter;
    QString m_message;
};

// How fetching the account session of a worker token ended.
struct AccountSessionFetchResult {
    enum class Kind {
        authenticated,
        networkFailure,        // message: the unreachable text
        rateLimited,           // retryAfter: the raw header, if any
        httpError,             // message: "Mirvo setup failed with HTTP <status>. Try again in a moment."
        noAccount,             // 401, 403 or 404: the token has no account
        invalidResponse,
        decodeFailure,
        invalidCoordinatorURL,
        coordinatorUnavailable,
        cancelled,             // the caller stopped it; no result to act on
    };

    Kind kind = Kind::networkFailure;
    std::optional<AccountSessionResponse> session;  // authenticated
    std::optional<QString> retryAfter;
    QString message;

    static AccountSessionFetchResult make(Kind kind, QString message = {})
    {
        AccountSessionFetchResult r;
        r.kind = kind;
        r.message = std::move(message);
        return r;
    }
    static AccountSessionFetchResult authenticatedWith(AccountSessionResponse session)
    {
        AccountSessionFetchResult r = make(Kind::authenticated);
        r.session = std::move(session);
        return r;
    }
    static AccountSessionFetchResult rateLimitedAfter(std::optional<QString> retryAfter)
    {
        AccountSessionFetchResult r = make(Kind::rateLimited);
        r.retryAfter = std::move(retryAfter);
        return r;
    }

    bool operator==(const AccountSessionFetchResult&) const = default;
};

} // namespace mirvo::account
