#include "worker/WorkerControllerPrivate.h"

#include "sensing/SleepAssertionGate.h"

#include <QDeadlineTimer>
#include <QThread>

#include <mutex>
#include <vector>

namespace mirvo::worker {

namespace {

using namespace Qt::StringLiterals;

const QString shutdownCode = u"worker_shutdown"_s;

} // namespace

QCoro::Task<void> WorkerController::stop(WorkerStopReason reason)
{
    auto self = shared_from_this();
    co_await onControllerThread([self, reason] { return self->stopHere(reason); });
}

QCoro::Task<void> WorkerController::stopHere(WorkerStopReason reason)
{
    // A second stop waits for the first, then finds nothing running.
    LifecycleTurn turn = co_await takeLifecycleTurn();
    if (!m_isRunning && !m_runLoopTask)
        co_return;
    if (m_terminalStopReason) {
        // The stop for a rejected credential is winding down: only its loop is left to end.
        if (m_runLoopTask) {
            const ControllerTask loop = *m_runLoopTask;
            co_await loop.waitUntilFinished();
        }
        co_return;
    }

    m_isRunning = false;
    m_quitting = reason == WorkerStopReason::appQuit;
    if (m_runLoopTask)
        m_runLoopTask->cancel();
    if (m_keptResultsTask) {
        m_keptResultsTask->cancel();
        m_keptResultsTask.reset();
    }

    // Attempts whose engine still runs are given back; each is marked first, so its cancelled handler
    // neither submits nor reports afterwards. An attempt whose handler is done (its transcript only
    // settles its resource record) submits it, on every stop: finished work is never thrown away. At a
    // quit every attempt is cancelled and waited for instead: one that comes back before its engine
    // lets go submits its transcript; one that fails is reported as stopped.
    const bool quitting = reason == WorkerStopReason::appQuit;
    QList<ShutdownFailure> failures;
    QList<WorkerTerminalRequestID> givenBack;
    const QSet<WorkerTerminalRequestID> onTheWire = m_credentialLifecycle->terminalRequestsInFlight();
    for (auto& [key, entry] : m_inFlight) {
        if (entry.watchdogTask)
            entry.watchdogTask->cancel();
        // Cancelling ends a running inference, or a settle at once.
        entry.handlerTask.cancel();
        const WorkerTerminalRequestID id = entry.terminalRequestID();
        if (m_terminallySubmittedShardAttempts.contains(id))
            continue; // its own report, a timeout or a pause owns it
        if (onTheWire.contains(id))
            continue; // decided below, once admission closes
        if (quitting || entry.handlerReturned()) {
            // One still running may yet return its transcript; if it fails, it was stopped.
            if (!entry.handlerReturned())
                m_quitCancelledAttempts.insert(id);
            continue;
        }
        m_terminallySubmittedShardAttempts.insert(id);
        givenBack.append(id);
        failures.append(ShutdownFailure{entry.jobID, entry.shardID, u"worker stopped while job was in flight"_s});
    }
    if (!m_inFlight.empty()) {
        // Every cancelled attempt ends before the stop goes on, within the bound: its engine lets go, it
        // makes its own report (or its transcript reaches the wire), and nothing of it runs on unseen.
        // A task cancelled before it ran ends without its attempt saying so.
        for (const auto& [key, entry] : m_inFlight) {
            [](ControllerTask task, std::weak_ptr<WorkerController> weak) -> QCoro::Task<void> {
                co_await task.waitUntilFinished();
                if (const auto self = weak.lock())
                    self->wakeQuitWait();
            }(entry.handlerTask, weak_from_this());
        }
        co_await waitForAttemptsBeforeStop();
        m_quitCancelledAttempts.clear();
        if (m_terminalStopReason) {
            // A credential rejection meanwhile stopped the worker itself, reporting nothing.
            if (m_runLoopTask) {
                const ControllerTask loop = *m_runLoopTask;
                co_await loop.waitUntilFinished();
            }
            co_return;
        }
    }
    if (m_heartbeatTask) {
        m_heartbeatTask->cancel();
        m_heartbeatTask.reset();
    }
    const QSet<WorkerTerminalRequestID> known = m_credentialLifecycle->closeTerminalRequestAdmission();

    QList<DeferredShutdownCandidate> candidates;
    for (const auto& [key, entry] : m_inFlight) {
        const WorkerTerminalRequestID id = entry.terminalRequestID();
        if (givenBack.contains(id) || m_terminallySubmittedShardAttempts.contains(id))
            continue;
        // A finished transcript that did not reach the wire in time is given back like the rest.
        m_terminallySubmittedShardAttempts.insert(id);
        if (known.contains(id))
            candidates.append(DeferredShutdownCandidate{
                id, ShutdownFailure{entry.jobID, entry.shardID, u"worker stopped while result submission did not complete"_s}});
        else
            failures.append(ShutdownFailure{entry.jobID, entry.shardID, u"worker stopped while job was in flight"_s});
    }
    for (const auto& claim : m_reserveQueue)
        failures.append(ShutdownFailure{claim.jobID, claim.shardID, u"worker stopped while shard was staged in reserve"_s});
    for (const QString& key : std::as_const(m_pendingClaimOrder)) {
        if (const auto claim = m_pendingClaims.find(key); claim != m_pendingClaims.end())
            failures.append(ShutdownFailure{claim->second.jobID, claim->second.shardID,
                                            u"worker stopped while shard was waiting for a model swap"_s});
    }

    if (known.isEmpty())
        co_await submitWorkerShutdownFailures(failures);

    // What ran past the bound still ends on this thread; a quit waits for it against its own cap.
    m_attemptsOutlivingStop.clear();
    for (const auto& [key, entry] : m_inFlight) {
        if (!entry.handlerTask.isFinished())
            m_attemptsOutlivingStop.append(entry.handlerTask);
    }
    m_reserveQueue.clear();
    m_reserveKeys.clear();
    releasePrefetchedAudio();
    m_reserveDrainedAwaitingRefill = false;
    m_leaseStarvedSinceLastSubmit = false;
    m_leaseStarvedCount = 0;
    m_inFlight.clear();
    m_sleepAssertion->resetShardRetains();
    m_shardStates.clear();
    m_pendingClaims.clear();
    m_pendingClaimOrder.clear();
    m_currentJobID.reset();
    m_currentShardID.reset();
    m_currentShardStartedAt.reset();
    m_currentShardExpectedSeconds.reset();

    if (m_runLoopTask) {
        const ControllerTask loop = *m_runLoopTask;
        co_await loop.waitUntilFinished();
        m_runLoopTask.reset();
    }

    if (!known.isEmpty()) {
        // Results on the wire decide whether their shards are given back; the stop finishes when
        // they have settled.
        m_deferredPublicStopPending = true;
        m_deferredPublicStopTask = spawnTask(
            [weak = weak_from_this(), gate = m_credentialLifecycle, reason, failures, candidates](std::stop_token) {
                return runDeferredPublicStop(weak, gate, reason, failures, candidates);
            },
            false);
        co_return;
    }
    if (m_credentialLifecycle->isRejected()) {
        stopForRejectedWorkerCredential();
        co_return;
    }
    if (!m_didEmitStoppedEvent) {
        m_didEmitStoppedEvent = true;
        emitEvent(WorkerControllerEvent::Stopped{m_terminalStopReason.value_or(reason)});
    }
}

bool WorkerController::attemptsReadyForStop() const
{
    const QSet<WorkerTerminalRequestID> onTheWire = m_credentialLifecycle->terminalRequestsInFlight();
    for (const auto& [key, entry] : m_inFlight) {
        // Ended, or cancelled before it ran: nothing more comes of it.
        if (entry.handlerTask.isFinished())
            continue;
        // A result on the wire runs to its end; the deferred stop waits for its answer.
        if (onTheWire.contains(entry.terminalRequestID()))
            continue;
        return false;
    }
    return true;
}

QCoro::Task<void> WorkerController::waitForAttemptsBeforeStop()
{
    // Woken when an attempt's result goes on the wire, or its task ends.
    const Clock::MonotonicTime start = m_clock->monotonicNow();
    while (!attemptsReadyForStop()) {
        const double remaining =
            m_config.quitAttemptWaitSeconds - std::chrono::duration<double>(m_clock->monotonicNow() - start).count();
        if (remaining <= 0) {
            qCWarning(lcWorkerController).noquote()
                << u"WorkerController.stop: attempts still running after %1 s"_s.arg(m_config.quitAttemptWaitSeconds);
            co_return;
        }
        std::stop_source wake;
        m_quitWaitWake = wake;
        co_await sleepFor(remaining, wake.get_token());
        m_quitWaitWake.reset();
    }
}

FailReason WorkerController::stoppedReasonOr(const WorkerTerminalRequestID& id, FailReason reason)
{
    if (!m_quitCancelledAttempts.remove(id))
        return reason;
    return FailReason{shutdownCode, u"worker stopped while job was in flight"_s, true};
}

void WorkerController::wakeQuitWait()
{
    if (m_quitWaitWake)
        m_quitWaitWake->request_stop();
}

QCoro::Task<void> WorkerController::runDeferredPublicStop(std::weak_ptr<WorkerController> weak,
                                                          std::shared_ptr<WorkerCredentialLifecycleGate> gate,
                                                          WorkerStopReason reason, QList<ShutdownFailure> failures,
                                                          QList<DeferredShutdownCandidate> candidates)
{
    const WorkerTerminalRequestOutcomes outcomes = co_await gate->waitForTerminalRequestOutcomes();
    auto self = weak.lock();
    if (!self)
        co_return;
    for (const auto& candidate : candidates) {
        const auto outcome = outcomes.constFind(candidate.id);
        if (outcome != outcomes.constEnd() && *outcome == WorkerTerminalRequestOutcome::notAccepted)
            failures.append(candidate.failure);
    }
    co_await self->finishDeferredPublicStop(reason, std::move(failures), gate->isRejected());
    self->m_deferredPublicStopPending = false;
}

QCoro::Task<void> WorkerController::finishDeferredPublicStop(WorkerStopReason reason, QList<ShutdownFailure> failures,
                                                             bool credentialRejected)
{
    if (credentialRejected) {
        stopForRejectedWorkerCredential();
        co_return;
    }
    co_await submitWorkerShutdownFailures(std::move(failures));
    if (!m_didEmitStoppedEvent) {
        m_didEmitStoppedEvent = true;
        emitEvent(WorkerControllerEvent::Stopped{m_terminalStopReason.value_or(reason)});
    }
}

QCoro::Task<void> WorkerController::submitWorkerShutdownFailures(QList<ShutdownFailure> failures)
{
    for (const auto& failure : failures) {
        // A credential rejection meanwhile ends the reports.
        if (m_terminalStopReason || !passesCredentialCheck())
            co_return;
        const auto sent = co_await sendFail(failure.jobID, failure.shardID, FailReason{shutdownCode, failure.message, true});
        if (sent)
            emitEvent(WorkerControllerEvent::FailSubmitted{failure.jobID, shutdownCode});
    }
}

QCoro::Task<void> WorkerController::awaitDeferredPublicStop()
{
    auto self = shared_from_this();
    co_await onControllerThread([self]() -> QCoro::Task<void> {
        if (!self->m_deferredPublicStopPending || !self->m_deferredPublicStopTask)
            co_return;
        const ControllerTask deferred = *self->m_deferredPublicStopTask;
        co_await deferred.waitUntilFinished();
    });
}

QCoro::Task<void> WorkerController::awaitStoppedAttempts()
{
    auto self = shared_from_this();
    co_await onControllerThread([self]() -> QCoro::Task<void> {
        while (!self->m_attemptsOutlivingStop.isEmpty()) {
            const ControllerTask task = self->m_attemptsOutlivingStop.takeFirst();
            co_await task.waitUntilFinished();
        }
    });
}

void WorkerController::parkForExit(std::chrono::milliseconds bound)
{
    Q_ASSERT(QThread::currentThread() != thread());
    // Never released: deleting the controller would cancel, from another thread, the waits of tasks
    // that belong to its own.
    static std::mutex parkedMutex;
    static auto* parked = new std::vector<std::shared_ptr<WorkerController>>();
    {
        std::lock_guard lock(parkedMutex);
        parked->push_back(shared_from_this());
    }
    QThread* own = thread();
    own->quit();
    if (!own->wait(QDeadlineTimer(bound)))
        qCWarning(lcWorkerController).noquote() << u"WorkerController.parkForExit: its thread is still busy"_s;
}

QCoro::Task<bool> WorkerController::stopIfIdleForHeadlessUpgrade()
{
    auto self = shared_from_this();
    co_return co_await onControllerThread<bool>([self] { return self->stopIfIdleForHeadlessUpgradeHere(); }, false);
}

QCoro::Task<bool> WorkerController::stopIfIdleForHeadlessUpgradeHere()
{
    if (m_terminalStopReason || !m_inFlight.empty() || !m_reserveQueue.empty() || !m_pendingClaims.empty()
        || m_currentJobID)
        co_return false;
    if (!m_isRunning && !m_runLoopTask)
        co_return true;
    co_await stopHere(WorkerStopReason::manual);
    co_return true;
}

} // namespace mirvo::worker
