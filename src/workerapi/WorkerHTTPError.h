#pragma once

#include "domain/FailReason.h"
#include "workerapi/AnyJSONValue.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace mirvo::workerapi {

// A transport failure: no HTTP answer arrived (refused, dropped, timed out, cancelled, TLS, redirect).
struct NetworkFailure {
    enum class Reason { Transport, TimedOut, Cancelled, TooLarge };
    Reason reason = Reason::Transport;
    int qtError = 0;        // QNetworkReply::NetworkError
    QString description;    // for people
    bool operator==(const NetworkFailure&) const = default;
};

// The client's own errors; every value has a fixed English description.
class WorkerHTTPError {
public:
    enum class Kind {
        rateLimited,
        maintenanceMode,
        versionTooOld,
        httpError,
        invalidURL,
        encodingError,
        decodingError,
        network,
        unauthorized,
        workerCredentialRejected,
        operatorAppUpdateRequested,
        jobCancelled,
        notFoundOrNotOwned,
        // The base URL would carry the token in clear text to another machine.
        insecureBaseURL,
    };

    static WorkerHTTPError rateLimited(std::optional<qint64> retryAfterSeconds);
    static WorkerHTTPError maintenanceMode(std::optional<qint64> retryAfterSeconds);
    static WorkerHTTPError versionTooOld(std::optional<QString> minVersion, std::optional<QString> downloadURL);
    static WorkerHTTPError httpError(int statusCode, std::optional<QString> detail);
    static WorkerHTTPError invalidURL(QString path);
    static WorkerHTTPError encodingError(QString underlying);
    static WorkerHTTPError decodingError(QString underlying);
    static WorkerHTTPError network(NetworkFailure failure);
    static WorkerHTTPError unauthorized() { return WorkerHTTPError(Kind::unauthorized); }
    static WorkerHTTPError workerCredentialRejected() { return WorkerHTTPError(Kind::workerCredentialRejected); }
    static WorkerHTTPError operatorAppUpdateRequested() { return WorkerHTTPError(Kind::operatorAppUpdateRequested); }
    static WorkerHTTPError jobCancelled() { return WorkerHTTPError(Kind::jobCancelled); }
    static WorkerHTTPError notFoundOrNotOwned() { return WorkerHTTPError(Kind::notFoundOrNotOwned); }
    static WorkerHTTPError insecureBaseURL(QString url);

    Kind kind() const { return m_kind; }
    // rateLimited, maintenanceMode: at most one hour, never negative.
    std::optional<qint64> retryAfterSeconds() const { return m_seconds; }
    const std::optional<QString>& minVersion() const { return m_text; }
    const std::optional<QString>& downloadURL() const { return m_text2; }
    int statusCode() const { return m_status; }
    const std::optional<QString>& detail() const { return m_text; }
    // invalidURL: the path; insecureBaseURL: the URL; encoding/decoding: the underlying description.
    QString text() const { return m_text.value_or(QString()); }
    const std::optional<NetworkFailure>& networkFailure() const { return m_network; }
    bool isCancellation() const
    {
        return m_network && m_network->reason == NetworkFailure::Reason::Cancelled;
    }

    QString errorDescription() const;
    QString description() const { return errorDescription(); }

    bool operator==(const WorkerHTTPError&) const = default;

private:
    explicit WorkerHTTPError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::optional<qint64> m_seconds;
    std::optional<QString> m_text;
    std::optional<QString> m_text2;
    int m_status = 0;
    std::optional<NetworkFailure> m_network;
};

// A structured rejection by the coordinator, with the report a shard it ends should send.
struct CoordinatorRejectionError {
    int statusCode = 0; // 0 when no answer arrived
    QString code;
    QString message;
    std::optional<AnyJSONValue> detail;

    QString errorDescription() const;
    QString description() const { return errorDescription(); }
    FailReason failureReason() const;

    bool operator==(const CoordinatorRejectionError&) const = default;
};

// The code of a result the coordinator did not take and did not decide on: no answer, 408, 429, 5xx,
// or a 404 or 409 without the coordinator's word. Such a result is worth sending again.
inline const QString resultSubmitFailedCode = QStringLiteral("coordinator_result_submit_failed");

// Every failure of a worker request.
using WorkerAPIError = std::variant<WorkerHTTPError, CoordinatorRejectionError>;

QString describe(const WorkerAPIError& error);
// The HTTP error when it is one.
const WorkerHTTPError* asHTTPError(const WorkerAPIError& error);
const CoordinatorRejectionError* asRejection(const WorkerAPIError& error);

// Longest wait the coordinator can ask of us through a seconds value.
inline constexpr qint64 maxCoordinatorWaitSeconds = 3600;
// Clamps a coordinator's seconds value to 0...maxCoordinatorWaitSeconds.
std::optional<qint64> clampedWaitSeconds(std::optional<qint64> seconds);

// Reads a structured rejection ({"error": {"code", "message", "detail"?}}) from an answer's body;
// none when the envelope is unreadable or its code or message is blank.
std::optional<CoordinatorRejectionError> decodeCoordinatorRejection(int statusCode, const QByteArray& body);
// The text of {"detail": "<text>"}; none otherwise.
std::optional<QString> decodeDetailText(const QByteArray& body);
// Tells a revoked or expired credential from a plain 401 by the answer's body.
WorkerHTTPError workerCredentialUnauthorizedError(const QByteArray& body);

} // namespace mirvo::workerapi
