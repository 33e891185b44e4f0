/*
 * Fallback bodies for the worker operations that an implementation may leave out. The batch forms
 * are built on the single ones: a batch poll awaits poll, a batch heartbeat awaits heartbeat shard
 * by shard. The overloads that take a health record forward to those without one. These calls are
 * virtual, so overriding a single form also changes what its fallback batch form does.
 */
#include "workerapi/WorkerHTTPClientProtocol.h"

namespace mirvo::workerapi {

QCoro::Task<WorkerResult<PollBatchOutcome>> WorkerHTTPClientProtocol::pollBatch(WorkerCapabilities capabilities,
                                                                                qint64 /*maxShards*/,
                                                                                bool /*urgentOnly*/,
                                                                                std::stop_token stop)
{
    auto claim = co_await poll(std::move(capabilities), stop);
    if (!claim)
        co_return std::unexpected(claim.error());
    PollBatchOutcome outcome;
    // Three outcomes are kept apart: an error has already returned, an empty claim gives a
    // successful outcome without items, and a claim gives exactly one.
    if (*claim) {
        // Read before the claim is moved into the list on the next line; the other order would
        // read a moved-from object.
        outcome.modelRecommendation = (*claim)->modelRecommendation;
        outcome.items.append(std::move(**claim));
    }
    co_return outcome;
}

QCoro::Task<WorkerResult<HeartbeatBatchResponse>> WorkerHTTPClientProtocol::heartbeatBatch(
    QList<HeartbeatBatchShard> shards, std::stop_token stop)
{
    HeartbeatBatchResponse response;
    // An empty list succeeds with empty results. If the second of three shards fails, the first
    // was already sent but its ok is dropped with the response, and the third is not tried.
    for (const HeartbeatBatchShard& shard : shards) {
        auto sent = co_await heartbeat(shard.jobID, shard.shardID, stop);
        if (!sent)
            co_return std::unexpected(sent.error());
        response.results.append(HeartbeatBatchResult{shard.jobID, shard.shardID, HeartbeatBatchStatus::ok});
    }
    co_return response;
}

QCoro::Task<WorkerResult<HeartbeatBatchResponse>> WorkerHTTPClientProtocol::heartbeatBatch(
    QList<HeartbeatBatchShard> shards, std::optional<MachineHealthSnapshot> /*machineHealth*/, std::stop_token stop)
{
    co_return co_await heartbeatBatch(std::move(shards), stop);
}

QCoro::Task<WorkerResult<void>> WorkerHTTPClientProtocol::heartbeat(QString jobId, std::optional<QString> shardId,
                                                                    std::optional<MachineHealthSnapshot> /*machineHealth*/,
                                                                    std::stop_token stop)
{
    co_return co_await heartbeat(std::move(jobId), std::move(shardId), stop);
}

QCoro::Task<WorkerResult<void>> WorkerHTTPClientProtocol::submitBenchmark(BenchmarkReportBody /*report*/,
                                                                          std::stop_token /*stop*/)
{
    co_return WorkerResult<void>{};
}

QCoro::Task<WorkerResult<void>> WorkerHTTPClientProtocol::submitEncodedResult(QString /*jobId*/,
                                                                              std::optional<QString> /*shardId*/,
                                                                              QJsonObject /*body*/,
                                                                              std::stop_token /*stop*/)
{
    // An error, because success would tell the caller that the result had been delivered.
    co_return std::unexpected(WorkerHTTPError::encodingError(QStringLiteral("an encoded result cannot be sent here")));
}

QCoro::Task<void> WorkerHTTPClientProtocol::postPerfSnapshot(PerfSnapshotBody /*snapshot*/, std::stop_token /*stop*/)
{
    // Makes this body a coroutine; without it no task would be returned.
    co_return;
}

} // namespace mirvo::workerapi
