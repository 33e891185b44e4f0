/*
 * Builds the errors of the worker's requests, words them for people and reads them out of the
 * coordinator's answers. An error body is read in one of three ways: as an envelope with an
 * "error" object, as a plain "detail" text, or as a statement about the worker's credential. The
 * first gives a CoordinatorRejectionError, the last a WorkerHTTPError; WorkerAPIError holds
 * either, and describe words whichever is there. Waiting times are clamped and outside text is
 * shortened when the error is built, except for a rejection's detail, which is shortened only when
 * failureReason uses it.
 */
#include "workerapi/WorkerHTTPError.h"

#include "domain/StringUtilities.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace mirvo::workerapi {

WorkerHTTPError WorkerHTTPError::rateLimited(std::optional<qint64> retryAfterSeconds)
{
    WorkerHTTPError e(Kind::rateLimited);
    e.m_seconds = clampedWaitSeconds(retryAfterSeconds);
    return e;
}

WorkerHTTPError WorkerHTTPError::maintenanceMode(std::optional<qint64> retryAfterSeconds)
{
    WorkerHTTPError e(Kind::maintenanceMode);
    e.m_seconds = clampedWaitSeconds(retryAfterSeconds);
    return e;
}

WorkerHTTPError WorkerHTTPError::versionTooOld(std::optional<QString> minVersion, std::optional<QString> downloadURL)
{
    // Both come from the coordinator, so errors and logs carry a bounded line of each.
    WorkerHTTPError e(Kind::versionTooOld);
    // transform leaves an absent value absent, so errorDescription can still choose the wording
    // without a version. The download URL in m_text2 does not appear in that wording.
    e.m_text = minVersion.transform([](const QString& t) { return outsideTextExcerpt(t); });
    e.m_text2 = downloadURL.transform([](const QString& t) { return outsideTextExcerpt(t); });
    return e;
}

WorkerHTTPError WorkerHTTPError::httpError(int statusCode, std::optional<QString> detail)
{
    WorkerHTTPError e(Kind::httpError);
    e.m_status = statusCode;
    e.m_text = detail.transform([](const QString& t) { return outsideTextExcerpt(t); });
    return e;
}

WorkerHTTPError WorkerHTTPError::invalidURL(QString path)
{
    WorkerHTTPError e(Kind::invalidURL);
    // Stored at full length, as in encodingError and insecureBaseURL, so a caller that passes text
    // from outside has to shorten it first.
    e.m_text = std::move(path);
    return e;
}

WorkerHTTPError WorkerHTTPError::encodingError(QString underlying)
{
    WorkerHTTPError e(Kind::encodingError);
    e.m_text = std::move(underlying);
    return e;
}

WorkerHTTPError WorkerHTTPError::decodingError(QString underlying)
{
    // A decoding error may quote the answer.
    WorkerHTTPError e(Kind::decodingError);
    e.m_text = outsideTextExcerpt(underlying);
    return e;
}

WorkerHTTPError WorkerHTTPError::network(NetworkFailure failure)
{
    WorkerHTTPError e(Kind::network);
    e.m_network = std::move(failure);
    return e;
}

WorkerHTTPError WorkerHTTPError::insecureBaseURL(QString url)
{
    WorkerHTTPError e(Kind::insecureBaseURL);
    e.m_text = std::move(url);
    return e;
}

QString WorkerHTTPError::errorDescription() const
{
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // kind without a text. The return after the switch covers values outside the enum.
    switch (m_kind) {
    case Kind::rateLimited:
        // Tests whether a wait is present, not whether it is above zero: a wait of 0 reads
        // "retrying in 0s".
        return m_seconds ? QStringLiteral("Worker poll rate-limited; retrying in %1s").arg(*m_seconds)
                         : QStringLiteral("Worker poll rate-limited");
    case Kind::maintenanceMode:
        return m_seconds ? QStringLiteral("Coordinator in maintenance mode; retrying in %1s").arg(*m_seconds)
                         : QStringLiteral("Coordinator in maintenance mode");
    case Kind::versionTooOld:
        return m_text && !m_text->isEmpty()
            ? QStringLiteral("Worker version too old; minimum required version is ") + *m_text
            : QStringLiteral("Worker version too old");
    case Kind::httpError:
        // Empty text counts as absent, so no colon is left dangling. The text is filled in last
        // because a "%1" inside it would otherwise be replaced by the status. For example, 503
        // with "busy" gives "HTTP 503: busy".
        return m_text && !m_text->isEmpty() ? QStringLiteral("HTTP %1: %2").arg(m_status).arg(*m_text)
                                            : QStringLiteral("HTTP %1").arg(m_status);
    case Kind::invalidURL:
        return QStringLiteral("Invalid coordinator URL path: ") + text();
    case Kind::encodingError:
    case Kind::decodingError:
        return text();
    case Kind::network:
        return m_network ? m_network->description : QString();
    case Kind::unauthorized:
        return QStringLiteral("Worker token rejected by coordinator");
    case Kind::workerCredentialRejected:
        return QStringLiteral("Worker credential was revoked or is no longer valid");
    case Kind::operatorAppUpdateRequested:
        return QStringLiteral("App update requested by operator");
    case Kind::jobCancelled:
        return QStringLiteral("Job was cancelled before result submission");
    case Kind::notFoundOrNotOwned:
        return QStringLiteral("Job no longer belongs to this worker");
    case Kind::insecureBaseURL:
        return QStringLiteral("Coordinator URL must use https (plain http only on a loopback address): ") + text();
    }
    return {};
}

QString CoordinatorRejectionError::errorDescription() const
{
    // The status takes %1 first; the two-argument arg then fills %2 and %3 in one pass, so a "%3"
    // inside the code is not replaced by the message.
    return QStringLiteral("Coordinator rejected request (HTTP %1, %2): %3").arg(statusCode).arg(code, message);
}

FailReason CoordinatorRejectionError::failureReason() const
{
    QString text = message;
    // The detail is still at its full length here, so it is shortened before it joins the reason.
    if (detail)
        text += QStringLiteral(" detail=") + outsideTextExcerpt(detail->compactDescription());
    const bool clientError = statusCode >= 400 && statusCode <= 499;
    // A 4xx answer is final except for 408, 429 and the code resultSubmitFailedCode; any other
    // status is retryable. So 422 with another code gives false, while 503 gives true.
    const bool retryable = statusCode == 408 || statusCode == 429 || !clientError || code == resultSubmitFailedCode;
    return FailReason{code, text, retryable};
}

QString describe(const WorkerAPIError& error)
{
    return std::visit([](const auto& e) { return e.errorDescription(); }, error);
}

// The pointer refers into the given error and is null when it holds the other alternative. It must
// not outlive that error, so don't keep one taken from a temporary.
const WorkerHTTPError* asHTTPError(const WorkerAPIError& error)
{
    return std::get_if<WorkerHTTPError>(&error);
}

const CoordinatorRejectionError* asRejection(const WorkerAPIError& error)
{
    return std::get_if<CoordinatorRejectionError>(&error);
}

std::optional<qint64> clampedWaitSeconds(std::optional<qint64> seconds)
{
    if (!seconds)
        return std::nullopt;
    // Absent stays absent, which differs from a wait of zero. A negative wait such as -5 becomes
    // 0, and one above maxCoordinatorWaitSeconds becomes that maximum.
    return std::clamp<qint64>(*seconds, 0, maxCoordinatorWaitSeconds);
}

// All or nothing: nullopt means that the body is not a complete rejection, and the caller has to
// read it another way.
std::optional<CoordinatorRejectionError> decodeCoordinatorRejection(int statusCode, const QByteArray& body)
{
    const auto envelope = json::parseObject(body);
    if (!envelope)
        return std::nullopt;
    const auto error = json::requiredObject(*envelope, QLatin1StringView("error"));
    if (!error)
        return std::nullopt;
    const auto code = json::requiredString(*error, QLatin1StringView("code"));
    const auto message = json::requiredString(*error, QLatin1StringView("message"));
    if (!code || !message)
        return std::nullopt;
    std::optional<AnyJSONValue> detail;
    const QJsonValue rawDetail = error->value(QLatin1StringView("detail"));
    // A missing detail and a null one both count as none, but a detail that cannot be read
    // discards the whole rejection.
    if (!rawDetail.isUndefined() && !rawDetail.isNull()) {
        auto read = AnyJSONValue::fromJson(rawDetail);
        if (!read)
            return std::nullopt;
        detail = std::move(*read);
    }
    // Trimmed before the emptiness check, so a code or message made only of spaces does not pass
    // as a rejection.
    const QString trimmedCode = code->trimmed();
    const QString trimmedMessage = message->trimmed();
    if (trimmedCode.isEmpty() || trimmedMessage.isEmpty())
        return std::nullopt;
    return CoordinatorRejectionError{statusCode, outsideTextExcerpt(trimmedCode), outsideTextExcerpt(trimmedMessage),
                                     std::move(detail)};
}

std::optional<QString> decodeDetailText(const QByteArray& body)
{
    const auto object = json::parseObject(body);
    if (!object)
        return std::nullopt;
    const auto detail = json::optionalString(*object, QLatin1StringView("detail"));
    // Two layers are flattened: the outer tells whether the read succeeded, the inner whether
    // there was a text. Either one missing gives nullopt.
    return detail ? *detail : std::nullopt;
}

// Falls back to the plain unauthorized error; only a recognised reason in the body turns it into
// workerCredentialRejected. A body that is not a JSON object therefore never counts as a revoked
// credential.
WorkerHTTPError workerCredentialUnauthorizedError(const QByteArray& body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return WorkerHTTPError::unauthorized();
    const QJsonObject top = document.object();

    // The reason may stand in "detail", as a text or inside an object, or at the top level. All
    // the places are collected, since one match is enough and their order does not matter. Values
    // that are not strings are skipped.
    QStringList candidates;
    auto addString = [&](const QJsonObject& object, QLatin1StringView key) {
        const QJsonValue v = object.value(key);
        if (v.isString())
            candidates << v.toString();
    };
    const QJsonValue detail = top.value(QLatin1StringView("detail"));
    if (detail.isObject()) {
        addString(detail.toObject(), QLatin1StringView("reason"));
        addString(detail.toObject(), QLatin1StringView("code"));
    } else if (detail.isString()) {
        candidates << detail.toString();
    }
    addString(top, QLatin1StringView("reason"));
    addString(top, QLatin1StringView("code"));

    // Entries must be lower case with underscores, the form candidates are brought to below; an
    // entry written otherwise would never match.
    static const QStringList revoked{
        QStringLiteral("token_expired"),          QStringLiteral("invalid_worker_credentials"),
        QStringLiteral("worker_credentials_revoked"), QStringLiteral("worker_token_revoked"),
        QStringLiteral("worker_revoked"),
    };
    for (const QString& candidate : std::as_const(candidates)) {
        // Trimming comes first, or outer spaces would turn into underscores. " Worker-Token
        // Revoked " becomes "worker_token_revoked" and matches. The whole text must match, so
        // "token expired today" does not.
        QString normalised = candidate.trimmed().toLower();
        normalised.replace(QLatin1Char('-'), QLatin1Char('_')).replace(QLatin1Char(' '), QLatin1Char('_'));
        if (revoked.contains(normalised))
            return WorkerHTTPError::workerCredentialRejected();
    }
    return WorkerHTTPError::unauthorized();
}

} // namespace mirvo::workerapi
