#pragma once

#include "domain/FailReason.h"
#include "sensing/MachineHealth.h"
#include "workerapi/BenchmarkBodies.h"
#include "workerapi/Capabilities.h"
#include "workerapi/HeartbeatTypes.h"
#include "workerapi/ResultBodies.h"
#include "workerapi/ShardClaim.h"
#include "workerapi/WorkerHTTPError.h"

#include <QCoroTask>

#include <expected>
#include <optional>
#include <stop_token>

namespace mirvo::workerapi {

template <class T>
using WorkerResult = std::expected<T, WorkerAPIError>;

// The operations through which the worker uses the coordinator. Every operation can be cancelled
// through its stop token: the request is aborted and the operation ends with a cancelled network error.
// Defaults let a simpler implementation provide only poll, heartbeat, submitResult and submitFail.
class WorkerHTTPClientProtocol {
public:
    virtual ~WorkerHTTPClientProtocol() = default;

    // 1
    virtual QCoro::Task<WorkerResult<std::optional<ShardClaim>>> poll(WorkerCapabilities capabilities,
                                                                      std::stop_token stop = {}) = 0;
    // 2. Default: one poll wrapped into an outcome without hints; maxShards and urgentOnly are ignored.
    virtual QCoro::Task<WorkerResult<PollBatchOutcome>> pollBatch(WorkerCapabilities capabilities, qint64 maxShards,
                                                                  bool urgentOnly, std::stop_token stop = {});
    // 3. Default: one heartbeat per shard in order; the first failure ends the loop and is passed on.
    virtual QCoro::Task<WorkerResult<HeartbeatBatchResponse>> heartbeatBatch(QList<HeartbeatBatchShard> shards,
                                                                             std::stop_token stop = {});
    // 4. Default: 3, dropping the health record.
    virtual QCoro::Task<WorkerResult<HeartbeatBatchResponse>> heartbeatBatch(
        QList<HeartbeatBatchShard> shards, std::optional<MachineHealthSnapshot> machineHealth, std::stop_token stop = {});
    // 5
    virtual QCoro::Task<WorkerResult<void>> heartbeat(QString jobId, std::optional<QString> shardId,
                                                      std::stop_token stop = {}) = 0;
    // 6. Default: 5, dropping the health record.
    virtual QCoro::Task<WorkerResult<void>> heartbeat(QString jobId, std::optional<QString> shardId,
                                                      std::optional<MachineHealthSnapshot> machineHealth,
                                                      std::stop_token stop = {});
    // 7
    virtual QCoro::Task<WorkerResult<void>> submitResult(QString jobId, std::optional<QString> shardId,
                                                         SubmitResultBody body, std::stop_token stop = {}) = 0;
    // 8
    virtual QCoro::Task<WorkerResult<void>> submitFail(QString jobId, std::optional<QString> shardId,
                                                       FailReason reason, std::stop_token stop = {}) = 0;
    // 9. Default: accepted and sent nowhere.
    virtual QCoro::Task<WorkerResult<void>> submitBenchmark(BenchmarkReportBody report, std::stop_token stop = {});
    // 10. Never fails. Default: sent nowhere.
    virtual QCoro::Task<void> postPerfSnapshot(PerfSnapshotBody snapshot, std::stop_token stop = {});
    // 11. 7 with a body encoded earlier (a result kept across a quit), sent as it is and read the same.
    // Default: an encodingError, sending nothing.
    virtual QCoro::Task<WorkerResult<void>> submitEncodedResult(QString jobId, std::optional<QString> shardId,
                                                                QJsonObject body, std::stop_token stop = {});
};

// A client that can name the credential it sends, so a rejection can be remembered per credential.
class WorkerCredentialIdentityProviding {
public:
    virtual ~WorkerCredentialIdentityProviding() = default;
    // SHA-256 of the token, 64 lower-case hexadecimal characters.
    virtual QString workerCredentialFingerprint() const = 0;
};

} // namespace mirvo::workerapi
