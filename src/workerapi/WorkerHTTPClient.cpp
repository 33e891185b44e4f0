#include "workerapi/WorkerHTTPClient.h"

#include "domain/ReplyOrigin.h"
#include "domain/StringUtilities.h"
#include "domain/TransportSecurity.h"
#include "platform/Log.h"
#include "workerapi/CoordinatorReachability.h"
#include "workerapi/HTTPTransport.h"
#include "workerapi/WireJson.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <algorithm>

MIRVO_LOG_CATEGORY(lcWorkerHTTP, "WorkerHTTPClient")

namespace mirvo::workerapi {

using namespace Qt::StringLiterals;

WorkerHTTPClient::WorkerHTTPClient(QUrl baseURL, QString token, QString workerID, Options options)
    : m_baseURL(std::move(baseURL))
    , m_token(std::move(token))
    , m_workerID(std::move(workerID))
    , m_options(std::move(options))
{
}

WorkerHTTPClient::WorkerHTTPClient(QUrl baseURL, QString token, QString workerID)
    : WorkerHTTPClient(std::move(baseURL), std::move(token), std::move(workerID), Options{})
{
}

WorkerHTTPClient::~WorkerHTTPClient() = default;

QNetworkAccessManager& WorkerHTTPClient::manager()
{
    return m_options.network ? *m_options.network : m_managers.forCurrentThread();
}

QString WorkerHTTPClient::workerCredentialFingerprint() const
{
    return QString::fromLatin1(QCryptographicHash::hash(m_token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString WorkerHTTPClient::encodeIdentifier(const QString& id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

std::expected<QString, WorkerHTTPError> WorkerHTTPClient::jobPath(const QString& jobId,
                                                                  const std::optional<QString>& shardId,
                                                                  QStringView suffix)
{
    QString path = "/api/v1/jobs/"_L1 + encodeIdentifier(jobId) + suffix;
    if (shardId)
        path += "?shard_id="_L1 + encodeIdentifier(*shardId);
    if (isDotSegment(jobId) || (shardId && isDotSegment(*shardId))) {
        qCCritical(lcWorkerHTTP, "refused %s: a job or shard id is \".\" or \"..\"", qUtf8Printable(path));
        return std::unexpected(WorkerHTTPError::invalidURL(path));
    }
    return path;
}

std::expected<QNetworkRequest, WorkerHTTPError> WorkerHTTPClient::makeRequest(const QString& path) const
{
    const QUrl relative(path, QUrl::StrictMode);
    if (!relative.isValid())
        return std::unexpected(WorkerHTTPError::invalidURL(path));
    const QUrl url = m_baseURL.resolved(relative);
    if (!url.isValid() || url.host().isEmpty())
        return std::unexpected(WorkerHTTPError::invalidURL(path));
    if (!isHttpsOrLoopbackHttp(url)) {
        const QString base = m_baseURL.toString(QUrl::RemoveUserInfo);
        qCCritical(lcWorkerHTTP, "refused %s: the token goes only to https or loopback http, not to %s",
                   qUtf8Printable(path), qUtf8Printable(base));
        return std::unexpected(WorkerHTTPError::insecureBaseURL(base));
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    request.setRawHeader("X-Worker-ID", m_workerID.toUtf8());
    request.setRawHeader("Accept", jsonContentType);
    if (m_options.workerVersion)
        request.setRawHeader("X-Worker-Version", m_options.workerVersion->toUtf8());
    // Byte counts of bodies stay what was sent and received.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

QCoro::Task<std::expected<WorkerHTTPClient::Answer, WorkerHTTPError>> WorkerHTTPClient::perform(
    QNetworkRequest request, QByteArray method, std::optional<QByteArray> body, QString path, std::stop_token stop)
{
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(jsonContentType));
    const std::shared_ptr<CoordinatorReachability> reachability = m_options.reachability;
    const std::optional<QDateTime> sentAt = reachability ? std::optional(reachability->now()) : std::nullopt;
    auto answer = co_await exchange(manager(), std::move(request), std::move(method), std::move(body),
                                    {m_options.timeouts.transfer, m_options.timeouts.total}, stop);
    if (!answer) {
        // A request we cancelled ourselves (a quit, a stop) is no fault; an unreachable coordinator is
        // an expected condition, said once by the reachability record.
        if (answer.error().reason == NetworkFailure::Reason::Cancelled)
            qCDebug(lcWorkerHTTP, "request cancelled %s", qUtf8Printable(path));
        else if (answer.error().reason == NetworkFailure::Reason::TooLarge)
            qCCritical(lcWorkerHTTP, "network error %s: %s", qUtf8Printable(path),
                       qUtf8Printable(answer.error().description));
        else
            qCDebug(lcWorkerHTTP, "network error %s: %s", qUtf8Printable(path),
                    qUtf8Printable(answer.error().description));
        if (reachability)
            reachability->noteFailure(m_baseURL, answer.error(), sentAt);
        co_return std::unexpected(WorkerHTTPError::network(std::move(answer.error())));
    }
    const QString route = routeOf(path);
    const ReplyOrigin::Judgement whose = ReplyOrigin::judge(
        ReplyOrigin::Service::workerAPI, answer->status, answer->header("Content-Type").value_or(QByteArray()), answer->body);
    if (whose.isPath()) {
        // Something in front of the coordinator answered for it (a captive portal, a proxy while the
        // coordinator restarts): the coordinator was not reached on this route, so nothing it decides
        // was said.
        qCDebug(lcWorkerHTTP, "not the coordinator's answer from %s: %s", qUtf8Printable(path),
                qUtf8Printable(whose.why));
        if (reachability)
            reachability->noteUnreachable(m_baseURL, whose.why, sentAt, route);
        co_return std::unexpected(WorkerHTTPError::network(NetworkFailure{NetworkFailure::Reason::Transport, 0, whose.why}));
    }
    // A bare status is read for what it says, but shows no one in particular answered it.
    if (reachability && whose.isOwn())
        reachability->noteAnswer(m_baseURL, route);
    co_return std::move(*answer);
}

QString WorkerHTTPClient::routeOf(const QString& path)
{
    // A job's requests share their route whatever the job: "/api/v1/jobs/{job}/result".
    QStringList segments = path.section(u'?', 0, 0).split(u'/');
    if (segments.size() == 6 && segments[1] == "api"_L1 && segments[2] == "v1"_L1 && segments[3] == "jobs"_L1
        && segments[4] != "heartbeat"_L1)
        segments[4] = u"{job}"_s;
    return segments.join(u'/');
}

WorkerResult<void> WorkerHTTPClient::checkStatus(const Answer& answer, const QString& path) const
{
    if (answer.status == 401) {
        qCCritical(lcWorkerHTTP, "401 from %s — token rejected", qUtf8Printable(path));
        return std::unexpected(WorkerHTTPError::unauthorized());
    }
    if (answer.status >= 200 && answer.status <= 299)
        return {};
    if (auto rejection = decodeCoordinatorRejection(answer.status, answer.body)) {
        qCCritical(lcWorkerHTTP, "coordinator rejection %s from %s", qUtf8Printable(rejection->code),
                   qUtf8Printable(path));
        return std::unexpected(std::move(*rejection));
    }
    qCCritical(lcWorkerHTTP, "HTTP %ld from %s", long(answer.status), qUtf8Printable(path));
    return std::unexpected(WorkerHTTPError::httpError(answer.status, decodeDetailText(answer.body)));
}

// ---- Polling ---------------------------------------------------------------------------------------

void WorkerHTTPClient::addPollHeaders(QNetworkRequest& request, const WorkerCapabilities& capabilities) const
{
    request.setRawHeader("X-Worker-Capabilities", wire::compact(capabilities.toJson()));
    if (m_options.machineHealth) {
        // No record (the sampler could not run here) leaves the header out; the poll goes ahead.
        if (const std::optional<MachineHealthSnapshot> health = m_options.machineHealth())
            request.setRawHeader("X-Worker-Machine-Health", health->encode());
    }
}

std::optional<WorkerAPIError> WorkerHTTPClient::pollStatusError(const Answer& answer, const QString& path) const
{
    switch (answer.status) {
    case 409: {
        const auto gate = json::parseObject(answer.body).and_then(
            [](const QJsonObject& o) { return VersionGateBody::fromJson(o); });
        const VersionGateBody body = gate.value_or(VersionGateBody{});
        if (body.reason == "operator_app_update_requested"_L1)
            return WorkerHTTPError::operatorAppUpdateRequested();
        return WorkerHTTPError::versionTooOld(body.minVersion, body.downloadURL);
    }
    case 429:
    case 503: {
        const auto raw = answer.header("Retry-After");
        const std::optional<qint64> seconds = raw ? parseHeaderInteger(*raw) : std::nullopt;
        return answer.status == 429 ? WorkerHTTPError::rateLimited(seconds) : WorkerHTTPError::maintenanceMode(seconds);
    }
    default:
        break;
    }
    if (auto checked = checkStatus(answer, path); !checked)
        return checked.error();
    return std::nullopt;
}

QCoro::Task<WorkerResult<std::optional<ShardClaim>>> WorkerHTTPClient::poll(WorkerCapabilities capabilities,
                                                                            std::stop_token stop)
{
    const QString path = u"/api/v1/workers/poll"_s;
    auto request = makeRequest(path);
    if (!request)
        co_return std::unexpected(request.error());
    addPollHeaders(*request, capabilities);
    auto answer = co_await perform(std::move(*request), "GET", std::nullopt, path, stop);
    if (!answer)
        co_return std::unexpected(answer.error());
    if (answer->status == 204)
        co_return std::optional<ShardClaim>{};
    if (auto error = pollStatusError(*answer, path))
        co_return std::unexpected(std::move(*error));

    const auto parsed = json::parseObject(answer->body);
    const auto single = parsed.and_then([](const QJsonObject& o) { return ShardClaim::fromJson(o); });
    if (single)
        co_return std::optional<ShardClaim>(*single);
    if (const auto batch = parsed.and_then([](const QJsonObject& o) { return PollBatchBody::fromJson(o); })) {
        if (batch->items.isEmpty())
            co_return std::optional<ShardClaim>{};
        co_return std::optional<ShardClaim>(batch->items.first());
    }
    const QString description = single.error().message();
    qCCritical(lcWorkerHTTP, "poll decode failed: %s", qUtf8Printable(description));
    co_return std::unexpected(WorkerHTTPError::decodingError(description));
}

QCoro::Task<WorkerResult<PollBatchOutcome>> WorkerHTTPClient::pollBatch(WorkerCapabilities capabilities,
                                                                       qint64 maxShards, bool urgentOnly,
                                                                       std::stop_token stop)
{
    const qint64 count = std::clamp<qint64>(maxShards, 0, maxShardsPerPoll);
    QString path = "/api/v1/workers/poll?max_shards="_L1 + QString::number(count);
    if (urgentOnly)
        path += "&urgent_only=1"_L1;
    auto request = makeRequest(path);
    if (!request)
        co_return std::unexpected(request.error());
    addPollHeaders(*request, capabilities);
    auto answer = co_await perform(std::move(*request), "GET", std::nullopt, path, stop);
    if (!answer)
        co_return std::unexpected(answer.error());

    PollBatchOutcome outcome;
    if (const auto raw = answer->header("X-Suggested-Max-Shards")) {
        // A negative count is no suggestion at all.
        if (const auto n = parseHeaderInteger(*raw); n && *n >= 0)
            outcome.suggestedMaxShards = n;
    }
    outcome.strategySuggestion = CoordinatorStrategySuggestion::parse(
        [&answer](const QByteArray& name) { return answer->header(name); });

    if (answer->status == 204)
        co_return outcome;
    if (auto error = pollStatusError(*answer, path))
        co_return std::unexpected(std::move(*error));

    const auto parsed = json::parseObject(answer->body);
    auto asBatch = [&]() -> bool {
        const auto batch = parsed.and_then([](const QJsonObject& o) { return PollBatchBody::fromJson(o); });
        if (!batch)
            return false;
        outcome.items = batch->items;
        outcome.modelRecommendation = batch->modelRecommendation;
        return true;
    };
    if (count > 1 && asBatch())
        co_return outcome;
    const auto single = parsed.and_then([](const QJsonObject& o) { return ShardClaim::fromJson(o); });
    if (single) {
        outcome.items = {*single};
        outcome.modelRecommendation = single->modelRecommendation;
        co_return outcome;
    }
    if (asBatch())
        co_return outcome;
    const QString description = single.error().message();
    qCCritical(lcWorkerHTTP, "pollBatch decode failed: %s", qUtf8Printable(description));
    co_return std::unexpected(WorkerHTTPError::decodingError(description));
}

// ---- Heartbeats -------------------------------------------------------------------------------------

QCoro::Task<WorkerResult<void>> WorkerHTTPClient::heartbeat(QString jobId, std::optional<QString> shardId,
                                                            std::stop_token stop)
{
    co_return co_await heartbeat(std::move(jobId), std::move(shardId), std::nullopt, stop);
}

QCoro::Task<WorkerResult<void>> WorkerHTTPClient::heartbeat(QString jobId, std::optional<QString> shardId,
                                                            std::optional<MachineHealthSnapshot> machineHealth,
                                                            std::stop_token stop)
{
    const auto checkedPath = jobPath(jobId, shardId, u"/heartbeat");
    if (!checkedPath)
        co_return std::unexpected(checkedPath.error());
    const QString& path = *checkedPath;
    auto request = makeRequest(path);
    if (!request)
        co_return std::unexpected(request.error());
    request->setHeader(QNetworkRequest::ContentTypeHeader, jsonContentType);
    std::optional<QByteArray> body;
    if (machineHealth)
        body = machineHealth->encode();
    auto answer = co_await perform(std::move(*request), "POST", std::move(body), path, stop);
    if (!answer)
        co_return std::unexpected(answer.error());
    if (answer->status == 404)
        co_return std::unexpected(WorkerHTTPError::notFoundOrNotOwned());
    co_return checkStatus(*answer, path);
}

QCoro::Task<WorkerResult<HeartbeatBatchResponse>> WorkerHTTPClient::heartbeatBatch(QList<HeartbeatBatchShard> shards,
                                                                                   std::stop_token stop)
{
    co_return co_await heartbeatBatch(std::move(shards), std::nullopt, stop);
}

QCoro::Task<WorkerResult<HeartbeatBatchResponse>> WorkerHTTPClient::heartbeatBatch(
    QList<HeartbeatBatchShard> shards, std::optional<MachineHealthSnapshot> machineHealth, std::stop_token stop)
{
    if (shards.isEmpty())
        co_return HeartbeatBatchResponse{};
    const QString path = u"/api/v1/jobs/heartbeat/batch"_s;
    auto request = makeRequest(path);
    if (!request)
        co_return std::unexpected(request.error());
    QJsonArray list;
    for (const auto& shard : shards)
        list.append(shard.toJson());
    QJsonObject body{{u"shards"_s, list}};
    if (machineHealth)
        body.insert(u"machine_health"_s, machineHealth->toJsonObject());
    auto answer = co_await perform(std::move(*request), "POST", wire::compact(body), path, stop);
    if (!answer)
        co_return std::unexpected(answer.error());
    if (answer->status == 404)
        co_return std::unexpected(WorkerHTTPError::notFoundOrNotOwned());
    if (auto checked = checkStatus(*answer, path); !checked)
        co_return std::unexpected(checked.error());
    auto response = json::parseObject(answer->body).and_then([](const QJsonObject& o) {
        return HeartbeatBatchResponse::fromJson(o);
    });
    if (!response) {
        const QString description = response.error().message();
        qCCritical(lcWorkerHTTP, "heartbeatBatch decode failed: %s", qUtf8Printable(description));
        co_return std::unexpected(WorkerHTTPError::decodingError(description));
    }
    co_return std::move(*response);
}

// ---- Results and failures --------------------------------------------------------------------------

namespace {

// A not-found or not-owned code of the coordinator's, bare or naming what it did not find
// ("not_found", "shard_not_owned").
bool isForgottenClaimCode(const QString& code)
{
    for (const QLatin1StringView word : {"not_found"_L1, "not_owned"_L1}) {
        if (code == word || code.endsWith(u'_' + word))
            return true;
    }
    return false;
}

// The coordinator's word that the claim was cancelled ("cancelled", "shard_cancelled"); any other code
// on a 409 is a rejection of the result, reported as such.
bool isCancellationCode(const QString& code)
{
    return code == "cancelled"_L1 || code.endsWith("_cancelled"_L1);
}

CoordinatorRejectionError legacyResultSubmitRejection(int statusCode, const QByteArray& body)
{
    const bool clientError = statusCode >= 400 && statusCode <= 499;
    // A 404 or 409 that does not carry the coordinator's word (a proxy's page, an empty body, a route
    // not mounted yet) decides nothing about the claim: the result is worth sending again.
    const bool unattributed = statusCode == 404 || statusCode == 409;
    const QString code = (statusCode == 408 || statusCode == 429 || !clientError || unattributed)
        ? resultSubmitFailedCode
        : u"coordinator_result_submit_rejected"_s;
    CoordinatorRejectionError rejection{statusCode, code,
                                        QStringLiteral("Coordinator rejected result (HTTP %1)").arg(statusCode), {}};
    const auto envelope = json::parseObject(body);
    if (!envelope)
        return rejection;
    const QJsonValue detail = envelope->value("detail"_L1);
    if (detail.isUndefined() || detail.isNull())
        return rejection;
    if (detail.isString() && !detail.toString().trimmed().isEmpty()) {
        rejection.message = outsideTextExcerpt(detail.toString().trimmed());
        return rejection;
    }
    if (auto value = AnyJSONValue::fromJson(detail))
        rejection.detail = std::move(*value);
    return rejection;
}

} // namespace

QCoro::Task<WorkerResult<void>> WorkerHTTPClient::submitResult(QString jobId, std::optional<QString> shardId,
                                                               SubmitResultBody body, std::stop_token stop)
{
    const auto encoded = body.toJson();
    if (!encoded)
        co_return std::unexpected(WorkerHTTPError::encodingError(encoded.error().message));
    co_return co_await submitEncodedResult(std::move(jobId), std::move(shardId), *encoded, std::move(stop));
}

QCoro::Task<WorkerResult<void>> WorkerHTTPClient::submitEncodedResult(QString jobId, std::optional<QString> shardId,
                                                                      QJsonObject body, std::stop_token stop)
{
    const auto checkedPath = jobPath(jobId, shardId, u"/result");
    if (!checkedPath)
        co_return std::unexpected(checkedPath.error());
    const QString& path = *checkedPath;
    auto request = makeRequest(path);
    if (!request)
        co_return std::unexpected(request.error());
    auto answer = co_await perform(std::move(*request), "POST", wire::compact(body), path, stop);
    if (!answer) {
        if (answer.error().kind() == WorkerHTTPError::Kind::network)
            co_return std::unexpected(CoordinatorRejectionError{0, resultSubmitFailedCode,
                                                                u"Coordinator result submission failed."_s, {}});
        co_return std::unexpected(answer.error());
    }
    const int status = answer->status;
    if (status >= 200 && status <= 299)
        co_return WorkerResult<void>{};
    if (status == 401) {
        qCCritical(lcWorkerHTTP, "401 from %s — token rejected", qUtf8Printable(path));
        co_return std::unexpected(workerCredentialUnauthorizedError(answer->body));
    }
    std::optional<CoordinatorRejectionError> rejection = decodeCoordinatorRejection(status, answer->body);
    // Only the coordinator's own word ends a claim: a 410, its not-found or not-owned code on a 404, or
    // its cancellation code on a 409. That is expected, and the caller says it once. A 2xx got here only
    // as the coordinator's own answer (see perform).
    if (status == 410 || (status == 404 && rejection && isForgottenClaimCode(rejection->code))) {
        qCDebug(lcWorkerHTTP, "result refused at %s: the coordinator holds no such claim (HTTP %d %s)",
                qUtf8Printable(path), status, rejection ? qUtf8Printable(rejection->code) : "");
        co_return std::unexpected(WorkerHTTPError::notFoundOrNotOwned());
    }
    if (status == 409 && rejection && isCancellationCode(rejection->code)) {
        qCDebug(lcWorkerHTTP, "result refused at %s: the claim was cancelled (%s)", qUtf8Printable(path),
                qUtf8Printable(rejection->code));
        co_return std::unexpected(WorkerHTTPError::jobCancelled());
    }
    if (rejection) {
        qCCritical(lcWorkerHTTP, "coordinator rejection %s from %s", qUtf8Printable(rejection->code),
                   qUtf8Printable(path));
        co_return std::unexpected(std::move(*rejection));
    }
    co_return std::unexpected(legacyResultSubmitRejection(status, answer->body));
}

QCoro::Task<WorkerResult<void>> WorkerHTTPClient::submitFail(QString jobId, std::optional<QString> shardId,
                                                             FailReason reason, std::stop_token stop)
{
    const auto checkedPath = jobPath(jobId, shardId, u"/fail");
    if (!checkedPath)
        co_return std::unexpected(checkedPath.error());
    const QString& path = *checkedPath;
    auto request = makeRequest(path);
    if (!request)
        co_return std::unexpected(request.error());
    const QJsonObject body{{u"error"_s, reason.wireString()}};
    auto answer = co_await perform(std::move(*request), "POST", wire::compact(body), path, stop);
    if (!answer)
        co_return std::unexpected(answer.error());
    if (answer->status == 404)
        co_return std::unexpected(WorkerHTTPError::notFoundOrNotOwned());
    co_return checkStatus(*answer, path);
}

// ---- Benchmark and performance snapshot --------------------------------------------------------------

QCoro::Task<WorkerResult<void>> WorkerHTTPClient::submitBenchmark(BenchmarkReportBody report, std::stop_token stop)
{
    const QString path = u"/api/v1/workers/me/benchmarks"_s;
    auto request = makeRequest(path);
    if (!request)
        co_return std::unexpected(request.error());
    const auto encoded = report.toJson();
    if (!encoded)
        co_return std::unexpected(WorkerHTTPError::encodingError(encoded.error().message));
    auto answer = co_await perform(std::move(*request), "POST", wire::compact(*encoded), path, stop);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return checkStatus(*answer, path);
}

QCoro::Task<void> WorkerHTTPClient::postPerfSnapshot(PerfSnapshotBody snapshot, std::stop_token stop)
{
    const QString path = u"/api/v1/workers/perf-snapshot"_s;
    auto request = makeRequest(path);
    if (!request)
        co_return;
    const auto encoded = snapshot.toJson();
    if (!encoded)
        co_return;
    auto answer = co_await perform(std::move(*request), "POST", wire::compact(*encoded), path, stop);
    if (answer && answer->status == 429)
        qCDebug(lcWorkerHTTP, "postPerfSnapshot: rate-limited (429) — will retry in ~5 min");
}

} // namespace mirvo::workerapi
