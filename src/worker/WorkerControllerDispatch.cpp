#include "worker/WorkerControllerPrivate.h"

#include "domain/StringUtilities.h"
#include "sensing/SleepAssertionGate.h"
#include "workerapi/CoordinatorReachability.h"

#include <algorithm>

namespace mirvo::worker {

bool WorkerController::isKeyHeld(const QString& key) const
{
    return m_inFlight.contains(key) || m_pendingClaims.contains(key) || m_reserveKeys.contains(key)
        || m_keptResultKeys.contains(key);
}

bool WorkerController::canStartClaimNow(const ModelIdentifier& model) const
{
    if (m_inFlight.empty())
        return true;
    bool sameBackendBusy = false;
    for (const auto& [key, entry] : m_inFlight) {
        if (entry.modelIdentifier == model)
            return true;
        if (entry.modelIdentifier.backend == model.backend)
            sameBackendBusy = true;
    }
    // No backend runs two models at once, and nothing is loaded beside running work.
    if (sameBackendBusy)
        return false;
    return m_handlerLookup(model) != nullptr;
}

bool WorkerController::startClaim(const workerapi::ShardClaim& claim, const QString& key,
                                  const ModelIdentifier& modelIdentifier)
{
    if (!m_isRunning || m_credentialRejectedAtStart)
        return false;
    // Replacing a running attempt would leak its sleep-assertion count and could submit twice.
    if (m_inFlight.contains(key)) {
        qCInfo(lcWorkerController).noquote()
            << QStringLiteral("WorkerController.startClaim: already running job_id=%1 shard_id=%2")
                   .arg(logCorrelationSafe(claim.jobID), logCorrelationSafe(claim.shardID.value_or(QString())));
        return false;
    }
    const qint64 attemptID = m_nextShardAttemptID++;

    QList<QString> running;
    for (const auto& [runningKey, entry] : m_inFlight)
        running.append(runningKey);
    running.append(key);
    // Peaks include the new attempt; the state's poll round trips stay.
    m_shardStates.recordAttemptStart(key, running, admissionModeForAdmittedShard(key));

    const QDateTime startedAt = m_clock->now();
    const std::optional<double> expected = expectedProcessingSeconds(claim);
    m_currentJobID = claim.jobID;
    m_currentShardID = claim.shardID;
    m_currentShardStartedAt = startedAt;
    m_currentShardExpectedSeconds = expected;
    emitEvent(WorkerControllerEvent::Claimed{claim.jobID, claim.shardID});

    // The task starts after this step, so the attempt is fully recorded before its handler runs.
    ControllerTask handlerTask = spawnTask([this, claim, attemptID, key](std::stop_token stop) -> QCoro::Task<void> {
        return runAttempt(claim, attemptID, key, std::move(stop));
    });
    m_inFlight.insert_or_assign(key, InFlightShard{key, attemptID, claim.jobID, claim.shardID, claim.jobType, startedAt,
                                                   m_clock->monotonicNow(), expected, modelIdentifier,
                                                   std::move(handlerTask), std::nullopt, true, false, nullptr,
                                                   workerapi::CoordinatorReachability::hostOf(QUrl(claim.audioURL)),
                                                   audioWindowSeconds(claim)});
    m_sleepAssertion->retainForShard();
    if (!m_heartbeatTask)
        m_heartbeatTask = makeHeartbeatTask();
    return true;
}

QCoro::Task<void> WorkerController::runAttempt(workerapi::ShardClaim claim, qint64 attemptID, QString key,
                                               std::stop_token stop)
{
    co_await handleClaim(std::move(claim), attemptID, std::move(stop));
    co_await removeInFlight(std::move(key), attemptID, true);
}

void WorkerController::queuePendingClaim(const workerapi::ShardClaim& claim, const QString& key)
{
    if (m_pendingClaims.contains(key))
        return;
    m_pendingClaims.insert_or_assign(key, claim);
    m_pendingClaimOrder.append(key);
}

void WorkerController::drainPendingClaims()
{
    while (!m_pendingClaimOrder.isEmpty()) {
        std::optional<QString> chosen;
        for (const QString& key : std::as_const(m_pendingClaimOrder)) {
            const auto pending = m_pendingClaims.find(key);
            if (pending == m_pendingClaims.end())
                continue;
            if (canStartClaimNow(pending->second.modelIdentifier.value_or(defaultModelIdentifier()))) {
                chosen = key;
                break;
            }
        }
        if (!chosen)
            return;
        const workerapi::ShardClaim claim = m_pendingClaims.at(*chosen);
        m_pendingClaims.erase(*chosen);
        m_pendingClaimOrder.removeAll(*chosen);
        startClaim(claim, *chosen, claim.modelIdentifier.value_or(defaultModelIdentifier()));
    }
}

void WorkerController::releaseSleepAssertion(InFlightShard& entry)
{
    if (!entry.holdsSleepAssertion)
        return;
    entry.holdsSleepAssertion = false;
    m_sleepAssertion->releaseForShard();
}

QCoro::Task<void> WorkerController::removeInFlight(QString key, qint64 attemptID, bool clearTerminalSubmission)
{
    const auto found = m_inFlight.find(key);
    if (found == m_inFlight.end()) {
        m_shardStates.remove(key);
        co_return;
    }
    if (found->second.attemptID != attemptID)
        co_return; // a newer attempt of the key keeps its state
    InFlightShard entry = std::move(found->second);
    m_inFlight.erase(found);
    releaseSleepAssertion(entry);
    const WorkerTerminalRequestID id = entry.terminalRequestID();
    m_credentialLifecycle->forgetTerminalRequestOutcome(id);

    if (entry.watchdogTask)
        entry.watchdogTask->cancel();
    if (clearTerminalSubmission)
        m_terminallySubmittedShardAttempts.remove(id);
    m_shardStates.remove(key);
    // An attempt that ended before taking its prefetched audio leaves nobody to use the file.
    if (const auto prefetched = m_prefetchedJobs.find(key); prefetched != m_prefetchedJobs.end()) {
        deleteStagedFile(prefetched->second.inputPath());
        m_prefetchedJobs.erase(prefetched);
    }

    if (m_currentShardID == entry.shardID && !m_inFlight.empty()) {
        const auto earliest = std::min_element(m_inFlight.begin(), m_inFlight.end(), [](const auto& a, const auto& b) {
            return a.second.startedAtMonotonic < b.second.startedAtMonotonic;
        });
        const InFlightShard& next = earliest->second;
        m_currentJobID = next.jobID;
        m_currentShardID = next.shardID;
        m_currentShardStartedAt = next.startedAt;
        m_currentShardExpectedSeconds = next.expectedSeconds;
    } else if (m_inFlight.empty()) {
        m_currentJobID.reset();
        m_currentShardID.reset();
        m_currentShardStartedAt.reset();
        m_currentShardExpectedSeconds.reset();
        if (m_reserveQueue.empty() && m_pendingClaims.empty() && m_heartbeatTask) {
            m_heartbeatTask->cancel();
            m_heartbeatTask.reset();
        }
    }

    wakeQuitWait();
    // A freed slot goes first to parked claims, then to the reserve, and the loop asks for more at once.
    // A stopping controller starts nothing: its stop gives the held claims back.
    if (m_isRunning) {
        drainPendingClaims();
        pumpReserveQueueIntoProcessing();
        prefetchNextReservedAudioIfNeeded();
    }
    wakeRunLoop();
}

void WorkerController::markSettling(const QString& key, qint64 attemptID)
{
    const auto found = m_inFlight.find(key);
    if (found == m_inFlight.end() || found->second.attemptID != attemptID || found->second.settling)
        return;
    found->second.settling = true;
    wakeQuitWait();
    if (m_isRunning) {
        drainPendingClaims();
        pumpReserveQueueIntoProcessing();
        prefetchNextReservedAudioIfNeeded();
    }
    wakeRunLoop();
}

} // namespace mirvo::worker
