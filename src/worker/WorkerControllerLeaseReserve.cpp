#include "worker/WorkerControllerPrivate.h"

#include <QFile>

namespace mirvo::worker {

namespace {

// Fetches a reserved claim's audio ahead of time. Holds the controller weakly: a prefetch never keeps
// it alive, and one that finishes after it is gone deletes its own file.
QCoro::Task<void> runPrefetch(std::weak_ptr<WorkerController> weak, WorkerController::Materialiser materialiser,
                              workerapi::ShardClaim claim, QString key, std::stop_token stop,
                              std::function<void(std::shared_ptr<WorkerController>, QString, std::stop_token,
                                                 std::expected<ClaimedJob, AnyError>)> deliver)
{
    std::expected<ClaimedJob, AnyError> job = co_await materialiser(std::move(claim), stop);
    auto self = weak.lock();
    if (!self) {
        if (job)
            QFile::remove(job->inputPath());
        co_return;
    }
    deliver(std::move(self), std::move(key), std::move(stop), std::move(job));
}

} // namespace

void WorkerController::enqueueReserved(const workerapi::ShardClaim& claim, std::optional<double> claimingPollRttMs)
{
    const QString key = claim.key();
    if (isKeyHeld(key))
        return;
    ShardState& state = m_shardStates[key];
    if (claimingPollRttMs)
        state.rttAccumulator.addPoll(*claimingPollRttMs);
    if (!state.admissionMode)
        state.admissionMode = m_admissionModeAtMemoryDecision;
    m_reserveQueue.push_back(claim);
    m_reserveKeys.insert(key);
    // Reserved claims are leases too: keep them alive from the first one on.
    if (!m_heartbeatTask)
        m_heartbeatTask = makeHeartbeatTask();
}

void WorkerController::pumpReserveQueueIntoProcessing()
{
    if (!m_isEligible())
        return;
    const qint64 maximum = resolvedMaxShardsInFlight();
    while (!m_reserveQueue.empty()) {
        if (shardRoom(maximum) <= 0)
            return;
        const workerapi::ShardClaim claim = m_reserveQueue.front();
        m_reserveQueue.pop_front();
        const QString key = claim.key();
        m_reserveKeys.remove(key);
        const ModelIdentifier model = claim.modelIdentifier.value_or(defaultModelIdentifier());
        if (canStartClaimNow(model))
            startClaim(claim, key, model);
        else
            queuePendingClaim(claim, key);
    }
    if (!m_inFlight.empty())
        m_reserveDrainedAwaitingRefill = true;
}

void WorkerController::recordLeaseStarvation()
{
    m_leaseStarvedSinceLastSubmit = true;
    ++m_leaseStarvedCount;
    m_reserveDrainedAwaitingRefill = false;
    qCInfo(lcWorkerController).noquote()
        << QStringLiteral("WorkerController.runLoop: lease starved — reserve drained before refill (count=%1)")
               .arg(m_leaseStarvedCount);
}

void WorkerController::prefetchNextReservedAudioIfNeeded()
{
    if (!m_config.prefetchNextShardAudio || !m_isEligible() || m_inFlight.empty() || m_reserveQueue.empty())
        return;
    const workerapi::ShardClaim& head = m_reserveQueue.front();
    const QString key = head.key();
    if (m_prefetchedJobs.contains(key) || m_prefetchInFlightKeys.contains(key))
        return;
    m_prefetchInFlightKeys.insert(key);
    auto deliver = [](std::shared_ptr<WorkerController> self, QString key, std::stop_token token,
                      std::expected<ClaimedJob, AnyError> job) {
        // A prefetch cancelled and replaced by a newer one for the same key leaves the newer one's
        // bookkeeping alone.
        const auto task = self->m_prefetchTasks.find(key);
        const bool current = task != self->m_prefetchTasks.end() && task->second.token() == token;
        if (current)
            self->clearPrefetchBookkeeping(key);
        if (job)
            self->storePrefetchedJob(key, *job);
        // A failure is dropped: the attempt fetches the audio itself.
    };
    m_prefetchTasks[key] = spawnTask(
        [weak = weak_from_this(), materialiser = m_materialiser, claim = head, key, deliver](std::stop_token stop) {
            return runPrefetch(weak, materialiser, claim, key, std::move(stop), deliver);
        },
        false);
}

void WorkerController::storePrefetchedJob(const QString& key, const ClaimedJob& job)
{
    if (m_reserveKeys.contains(key) && !m_prefetchedJobs.contains(key)) {
        m_prefetchedJobs.insert_or_assign(key, job);
        return;
    }
    // The claim left the reserve meanwhile (its attempt stages its own copy), or a copy is kept already.
    deleteStagedFile(job.inputPath());
}

void WorkerController::clearPrefetchBookkeeping(const QString& key)
{
    m_prefetchInFlightKeys.remove(key);
    m_prefetchTasks.erase(key);
}

void WorkerController::releasePrefetchedAudio()
{
    for (auto& [key, task] : m_prefetchTasks)
        task.cancel();
    m_prefetchTasks.clear();
    for (const auto& [key, job] : m_prefetchedJobs)
        deleteStagedFile(job.inputPath());
    m_prefetchedJobs.clear();
    m_prefetchInFlightKeys.clear();
}

void WorkerController::deleteStagedFile(const QString& path)
{
    // A file that is already gone is no error.
    QFile::remove(path);
}

} // namespace mirvo::worker
