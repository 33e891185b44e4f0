#pragma once

#include "workerapi/HTTPTransport.h"
#include "workerapi/WorkerHTTPClientProtocol.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace mirvo::workerapi {

class CoordinatorReachability;

// The worker's only channel to the worker side of the coordinator. Its settings are fixed when it is
// built; it never retries or waits on its own: what to do after a failure is the caller's decision.
//
// The token goes only to an https base URL, or to http on a loopback address, and no redirect takes
// it to another origin. Every request has a transfer timeout (no bytes moving) and a total timeout,
// and ends early, aborted, when its stop token is stopped.
//
// Requests run on the calling thread's event loop; the client keeps one network manager per thread it
// is called from, so it may be built on one thread and used on another. It must outlive its requests.
class WorkerHTTPClient final : public WorkerHTTPClientProtocol, public WorkerCredentialIdentityProviding {
public:
    struct Timeouts {
        std::chrono::milliseconds transfer{std::chrono::seconds(60)};
        std::chrono::milliseconds total{std::chrono::seconds(120)};
    };
    // The machine-health record sampled afresh for every poll (off the main thread); none leaves the
    // header out.
    using MachineHealthProvider = std::function<std::optional<MachineHealthSnapshot>()>;

    struct Options {
        std::optional<QString> workerVersion;
        MachineHealthProvider machineHealth;
        Timeouts timeouts;
        // A manager to use instead of the client's own; it must live on the thread that calls.
        QNetworkAccessManager* network = nullptr;
        // Where every exchange is noted (the worker side's record); none: nowhere.
        std::shared_ptr<CoordinatorReachability> reachability;
    };

    WorkerHTTPClient(QUrl baseURL, QString token, QString workerID, Options options);
    WorkerHTTPClient(QUrl baseURL, QString token, QString workerID);
    ~WorkerHTTPClient() override;
    WorkerHTTPClient(const WorkerHTTPClient&) = delete;
    WorkerHTTPClient& operator=(const WorkerHTTPClient&) = delete;

    const QUrl& baseURL() const { return m_baseURL; }
    QString workerCredentialFingerprint() const override;

    QCoro::Task<WorkerResult<std::optional<ShardClaim>>> poll(WorkerCapabilities capabilities,
                                                              std::stop_token stop = {}) override;
    QCoro::Task<WorkerResult<PollBatchOutcome>> pollBatch(WorkerCapabilities capabilities, qint64 maxShards,
                                                          bool urgentOnly, std::stop_token stop = {}) override;
    QCoro::Task<WorkerResult<HeartbeatBatchResponse>> heartbeatBatch(QList<HeartbeatBatchShard> shards,
                                                                     std::stop_token stop = {}) override;
    QCoro::Task<WorkerResult<HeartbeatBatchResponse>> heartbeatBatch(QList<HeartbeatBatchShard> shards,
                                                                     std::optional<MachineHealthSnapshot> machineHealth,
                                                                     std::stop_token stop = {}) override;
    QCoro::Task<WorkerResult<void>> heartbeat(QString jobId, std::optional<QString> shardId,
                                              std::stop_token stop = {}) override;
    QCoro::Task<WorkerResult<void>> heartbeat(QString jobId, std::optional<QString> shardId,
                                              std::optional<MachineHealthSnapshot> machineHealth,
                                              std::stop_token stop = {}) override;
    QCoro::Task<WorkerResult<void>> submitResult(QString jobId, std::optional<QString> shardId, SubmitResultBody body,
                                                 std::stop_token stop = {}) override;
    QCoro::Task<WorkerResult<void>> submitEncodedResult(QString jobId, std::optional<QString> shardId, QJsonObject body,
                                                        std::stop_token stop = {}) override;
    QCoro::Task<WorkerResult<void>> submitFail(QString jobId, std::optional<QString> shardId, FailReason reason,
                                               std::stop_token stop = {}) override;
    QCoro::Task<WorkerResult<void>> submitBenchmark(BenchmarkReportBody report, std::stop_token stop = {}) override;
    QCoro::Task<void> postPerfSnapshot(PerfSnapshotBody snapshot, std::stop_token stop = {}) override;

    // The largest count a batch poll asks for.
    static constexpr qint64 maxShardsPerPoll = 16;

    // An identifier as one path segment or query value: everything but ASCII letters, digits and
    // "-._~" is percent-encoded.
    static QString encodeIdentifier(const QString& id);
    // "/api/v1/jobs/<job><suffix>[?shard_id=<shard>]", both ids encoded; an invalidURL error, before
    // anything is sent, for an id that is a dot segment (see isDotSegment).
    static std::expected<QString, WorkerHTTPError> jobPath(const QString& jobId, const std::optional<QString>& shardId,
                                                           QStringView suffix);
    // The request for a path on the coordinator with the worker's headers; fails before anything is
    // sent when the path forms no URL or the URL would carry the token in clear to another machine.
    std::expected<QNetworkRequest, WorkerHTTPError> makeRequest(const QString& path) const;
    // The route of a path, as its reachability is kept: the path without its query, a job's identifier
    // as "{job}". An answer that is not the coordinator's own (see ReplyOrigin) is a failure of the path
    // to the coordinator on its route, and its outage lasts until that route answers itself.
    static QString routeOf(const QString& path);

private:
    using Answer = HTTPAnswer;

    QCoro::Task<std::expected<Answer, WorkerHTTPError>> perform(QNetworkRequest request, QByteArray method,
                                                                std::optional<QByteArray> body, QString path,
                                                                std::stop_token stop);
    WorkerResult<void> checkStatus(const Answer& answer, const QString& path) const;
    void addPollHeaders(QNetworkRequest& request, const WorkerCapabilities& capabilities) const;
    // Statuses a poll reads itself; nullopt to go on reading the body.
    std::optional<WorkerAPIError> pollStatusError(const Answer& answer, const QString& path) const;
    QNetworkAccessManager& manager();

    QUrl m_baseURL;
    QString m_token;
    QString m_workerID;
    Options m_options;

    ThreadNetworkManagers m_managers;
};

} // namespace mirvo::workerapi
