#include "worker/WorkerControllerPrivate.h"

#include "domain/ModelError.h"
#include "domain/StringUtilities.h"
#include "engines/audio/AudioDecodeError.h"
#include "engines/audio/DecoderHealth.h"
#include "engines/ShardInput.h"
#include "platform/ThermalState.h"
#include "sensing/IdleEligibilityMonitor.h"
#include "worker/WorkerControllerRequests.h"
#include "worker/WorkerResultBodies.h"
#include "workerapi/CoordinatorReachability.h"

#include <QFile>
#include <QThread>

#include <cmath>

namespace mirvo::worker {

namespace {

using namespace Qt::StringLiterals;

const QString alreadyTerminal = u"terminal state already submitted"_s;
const QString stoppedBeforeSubmission = u"worker stopped before result submission"_s;
const QString pausedMessage = u"worker paused while job was in flight"_s;

double secondsSince(Clock* clock, Clock::MonotonicTime start)
{
    return std::chrono::duration<double>(clock->monotonicNow() - start).count();
}

// A result the coordinator may not have heard: no answer, an answer that asks to come back later, or a
// 404 or 409 that is not the coordinator's word (a proxy's page while it restarts). Anything else
// decides it.
bool coordinatorDidNotDecide(const workerapi::WorkerAPIError& error)
{
    if (const auto* rejection = workerapi::asRejection(error)) {
        const int status = rejection->statusCode;
        if ((status == 404 || status == 409) && rejection->code == workerapi::resultSubmitFailedCode)
            return true;
        return status == 0 || status == 408 || status == 429 || status >= 500;
    }
    // The controller's own bound on the request ran out.
    const auto* http = workerapi::asHTTPError(error);
    return http && http->kind() == workerapi::WorkerHTTPError::Kind::network && !http->isCancellation();
}

Milliseconds watchdogMilliseconds(double seconds)
{
    // Whole milliseconds, never below one; the budget is at least 1 ms by construction.
    return Milliseconds(std::max<qint64>(1, qint64(std::min(seconds, 1.0e9) * 1000)));
}

QString thermalStateNow()
{
    // A reader per call: controllers on several threads may ask at once.
    LinuxThermalStateReader reader;
    return thermalStateText(reader.thermalState());
}

// Deletes the staged audio of one attempt on every way out.
class StagedFile {
public:
    explicit StagedFile(QString path) : m_path(std::move(path)) {}
    ~StagedFile() { QFile::remove(m_path); }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

private:
    QString m_path;
};

// Tells the controller that a stage ended. A reported inference settles the race with the watchdog
// before anything else happens.
QCoro::Task<void> reportStage(std::shared_ptr<WorkerController::HandlerCompletionSignal> completion,
                              std::weak_ptr<WorkerController> weak, QString key, ModelHandlerStage stage,
                              double seconds)
{
    if (stage == ModelHandlerStage::inference)
        completion->markInferenceReported();
    if (auto self = weak.lock())
        WorkerController::deliverStageTiming(std::move(self), std::move(key), stage, seconds);
    co_return;
}

// Sleeps out an attempt's budget; a handler that reported its inference stage but has not returned
// gets until the cap and no longer, so a hung inference cannot hold its slot for ever.
QCoro::Task<void> runShardWatchdog(std::weak_ptr<WorkerController> weak, Clock* clock, QString key, qint64 attemptID,
                                   std::shared_ptr<WorkerController::HandlerCompletionSignal> completion,
                                   double budget, double cap, std::stop_token stop)
{
    const Clock::MonotonicTime armedAt = clock->monotonicNow();
    if (!co_await clock->sleep(watchdogMilliseconds(budget), stop))
        co_return;
    double limit = budget;
    if (completion->isReturned())
        co_return;
    if (completion->isInferenceReported() && cap > budget) {
        // The cap counts from arming, however late this task woke from the first sleep.
        const double remaining = cap - secondsSince(clock, armedAt);
        if (remaining > 0 && !co_await clock->sleep(watchdogMilliseconds(remaining), stop))
            co_return;
        if (completion->isReturned())
            co_return;
        limit = cap;
    }
    if (auto self = weak.lock())
        co_await self->shardWatchdogExpired(std::move(key), attemptID, limit);
}

} // namespace

// ---- Completion signal -------------------------------------------------------------------------------

void WorkerController::HandlerCompletionSignal::markInferenceReported()
{
    std::lock_guard lock(mutex);
    inferenceReported = true;
}

void WorkerController::HandlerCompletionSignal::markReturned()
{
    std::lock_guard lock(mutex);
    returned = true;
}

bool WorkerController::HandlerCompletionSignal::isInferenceReported() const
{
    std::lock_guard lock(mutex);
    return inferenceReported;
}

bool WorkerController::HandlerCompletionSignal::isReturned() const
{
    std::lock_guard lock(mutex);
    return returned;
}

void WorkerController::deliverStageTiming(std::shared_ptr<WorkerController> self, QString key,
                                          ModelHandlerStage stage, double seconds)
{
    const WorkerControllerStage controllerStage =
        stage == ModelHandlerStage::inference ? WorkerControllerStage::inference : WorkerControllerStage::decode;
    if (QThread::currentThread() == self->thread()) {
        self->emitStageTiming(key, controllerStage, seconds);
        return;
    }
    WorkerController* controller = self.get();
    QMetaObject::invokeMethod(
        controller,
        [self = std::move(self), key = std::move(key), controllerStage, seconds] {
            self->emitStageTiming(key, controllerStage, seconds);
        },
        Qt::QueuedConnection);
}

// ---- One attempt ---------------------------------------------------------------------------------------

QCoro::Task<void> WorkerController::handleClaim(workerapi::ShardClaim claim, qint64 attemptID, std::stop_token stop)
{
    const QString key = claim.key();
    const WorkerTerminalRequestID terminalID{key, attemptID};

    // Handler choice.
    const ModelIdentifier target = claim.modelIdentifier.value_or(defaultModelIdentifier());
    if (claim.modelIdentifier) {
        const SwapOutcome swap = co_await swapHandlerIfNeeded(target, key, stop);
        if (swap.result == SwapResult::failed) {
            const QString error = swap.error ? swap.error->description() : QString();
            // A load given up for a pause or a stop is not a fault: the shard's own report says why.
            if (!stop.stop_requested())
                qCCritical(lcWorkerController).noquote()
                    << u"handler_swap_failed job_id=%1 shard_id=%2 model=%3 reason=handler_load_failed error=%4"_s.arg(
                           logCorrelationSafe(claim.jobID), logCorrelationSafe(claim.shardID.value_or(u"-"_s)),
                           logCorrelationSafe(target.model), error);
            co_await failBeforeInput(claim, terminalID,
                                     FailReason{u"handler_load_failed"_s,
                                                u"handler load failed for %1: %2"_s.arg(target.model, error), true});
            co_return;
        }
    }
    // The attempt owns the handler jointly with the registry until it ends, so an unload meanwhile
    // never frees an engine this attempt still uses.
    const std::shared_ptr<ModelHandler> handler = m_handlerLookup(target);
    if (!handler) {
        qCInfo(lcWorkerController).noquote() << u"no handler available — failing shard as retryable"_s;
        co_await failBeforeInput(claim, terminalID,
                                 FailReason{u"handler_unavailable"_s, u"no registered handler for model "_s + target.model,
                                            true});
        co_return;
    }

    m_shardStates.adoptCacheObservation(key, m_pendingCacheLoadObservation);

    // Input.
    std::optional<ClaimedJob> job;
    if (const auto prefetched = m_prefetchedJobs.find(key); prefetched != m_prefetchedJobs.end()) {
        job = prefetched->second;
        m_prefetchedJobs.erase(prefetched);
        emitStageTiming(key, WorkerControllerStage::download, 0);
    } else {
        // Its host went down since the claim came: it goes back unfetched, as the claims of that host do.
        if (const auto hold = fetchHold(claim)) {
            co_await failBeforeInput(claim, terminalID, hold->first, true);
            co_return;
        }
        const Clock::MonotonicTime downloadStart = m_clock->monotonicNow();
        const QDateTime downloadSentAt = m_clock->now();
        std::expected<ClaimedJob, AnyError> fetched = co_await m_materialiser(claim, stop);
        emitStageTiming(key, WorkerControllerStage::download, secondsSince(m_clock, downloadStart));
        FailReason reason = fetched ? FailReason{} : failureReason(fetched.error(), u"ingestion_error"_s);
        const bool routine = noteAudioFetch(claim, fetched, downloadSentAt, downloadStart, stop, reason);
        if (!fetched) {
            co_await failBeforeInput(claim, terminalID, std::move(reason), routine);
            co_return;
        }
        job = std::move(*fetched);
    }
    const StagedFile stagedFile(job->inputPath());
    m_shardStates.setAudioReady(key);

    // The handler, under the watchdog.
    const QDateTime handlerStart = m_clock->now();
    const Clock::MonotonicTime handlerStartMonotonic = m_clock->monotonicNow();
    const QString thermalStart = thermalStateNow();
    const workerapi::WorkerPerformanceMetadata metadata = co_await m_performanceMetadataProvider();

    auto completion = std::make_shared<HandlerCompletionSignal>();
    armShardWatchdog(key, attemptID, completion);
    StageObserver observer = [completion, weak = weak_from_this(), key](ModelHandlerStage stage, double seconds) {
        return reportStage(completion, weak, key, stage, seconds);
    };
    // Only a decode begun after an outage opened says the decoder works again.
    const engines::DecoderHealth::DecodeStart decodeStart = m_decoderHealth->decodeStarting();
    // The handler task's token reaches the engine, so a timeout or a stop cancels the inference itself.
    std::expected<JobResult, AnyError> outcome = co_await handler->handle(*job, std::move(observer), stop);
    completion->markReturned();

    disarmShardWatchdog(key, attemptID);
    // The engine is free: the next shard runs while this one settles and submits.
    markSettling(key, attemptID);
    const QDateTime handlerEnd = m_clock->now();
    const double wallClockSeconds = secondsSince(m_clock, handlerStartMonotonic);
    if (!outcome) {
        m_decoderHealth->noteFailed(outcome.error());
        co_await failAfterInput(claim, terminalID, AttemptError(outcome.error()));
        co_return;
    }
    m_decoderHealth->noteDecodeWorked(decodeStart);
    // Its transcript came back after all: it is submitted like any other.
    m_quitCancelledAttempts.remove(terminalID);

    // A cancelled attempt (a quit included) ends its settle at once.
    std::optional<ResourceAggregate> aggregate;
    if (m_resourceAggregator)
        aggregate = co_await m_resourceAggregator(handlerStart, handlerEnd, stop);
    if (m_terminallySubmittedShardAttempts.remove(terminalID)) {
        emitEvent(WorkerControllerEvent::ResultDiscarded{claim.jobID, alreadyTerminal});
        co_return;
    }
    if (aggregate)
        emitEvent(WorkerControllerEvent::ResourceStats{key, *aggregate});

    WorkerResultInputs inputs;
    inputs.claim = claim;
    inputs.handlerModel = handler->identifier().model;
    inputs.backendUsed = outcome->backendUsed();
    inputs.wallClockSeconds = wallClockSeconds;
    inputs.aggregate = aggregate;
    inputs.metadata = metadata;
    inputs.shardState = m_shardStates.copy(key);
    inputs.suggestion = m_lastStrategySuggestion;
    if (const auto entry = m_inFlight.find(key); entry != m_inFlight.end() && entry->second.attemptID == attemptID)
        inputs.inFlightStartedAt = entry->second.startedAt;
    inputs.handlerStartedAt = handlerStart;
    inputs.thermalStateStart = thermalStart;
    inputs.maxShardsConfigured = resolvedMaxShardsInFlight();
    inputs.reserveConfigured = m_config.reserveWorkTargetSeconds.has_value();
    inputs.leaseStarved = m_leaseStarvedSinceLastSubmit;
    inputs.leaseStarvedCount = m_leaseStarvedCount;
    m_leaseStarvedSinceLastSubmit = false;

    const Clock::MonotonicTime submitStart = m_clock->monotonicNow();
    inputs.thermalStateEnd = thermalStateNow();
    std::expected<std::optional<double>, AttemptError> submitted =
        co_await submitResult(std::move(inputs), *outcome, terminalID, stop);
    emitStageTiming(key, WorkerControllerStage::submit, secondsSince(m_clock, submitStart));
    if (!submitted) {
        if (m_resultsKeptOnDisk.remove(terminalID)) {
            disarmShardWatchdog(terminalID.key, terminalID.attemptID);
            m_terminallySubmittedShardAttempts.remove(terminalID);
            emitEvent(WorkerControllerEvent::ResultDiscarded{claim.jobID, u"kept on disk for the next start"_s});
            co_return;
        }
        const auto* refused = std::get_if<workerapi::WorkerAPIError>(&submitted.error());
        if (refused && claimIsGone(*refused)) {
            // Nothing to give back: the coordinator holds no claim for it any more.
            disarmShardWatchdog(terminalID.key, terminalID.attemptID);
            m_terminallySubmittedShardAttempts.remove(terminalID);
            qCInfo(lcWorkerController).noquote()
                << u"the coordinator no longer holds shard %1 of job %2; its result was dropped"_s.arg(
                       logCorrelationSafe(claim.shardID.value_or(u"-"_s)), logCorrelationSafe(claim.jobID));
            emitEvent(WorkerControllerEvent::ResultDiscarded{claim.jobID, describeStatic(*refused)});
            co_return;
        }
        co_await failAfterInput(claim, terminalID, std::move(submitted.error()));
        co_return;
    }
    if (m_terminallySubmittedShardAttempts.remove(terminalID)) {
        emitEvent(WorkerControllerEvent::ResultDiscarded{claim.jobID, alreadyTerminal});
        co_return;
    }
    qCInfo(lcWorkerController).noquote() << u"shard %1 of job %2: result accepted (%3 s)"_s.arg(
        logCorrelationSafe(claim.shardID.value_or(u"-"_s)), logCorrelationSafe(claim.jobID),
        QString::number(wallClockSeconds, 'f', 2));
    emitEvent(WorkerControllerEvent::ResultSubmitted{claim.jobID});
    emitEvent(WorkerControllerEvent::ShardCompleted{claim.jobID, claim.shardID, *submitted});
}

QCoro::Task<std::expected<std::optional<double>, WorkerController::AttemptError>>
WorkerController::submitResult(WorkerResultInputs inputs, JobResult result, WorkerTerminalRequestID terminalID,
                               std::stop_token stop)
{
    using Outcome = std::expected<std::optional<double>, AttemptError>;
    const TranscriptResult* transcript = result.output().asTranscript();
    if (!transcript)
        co_return Outcome(std::unexpected(
            AttemptError(AnyError(ModelError::invalidInput(u"non-transcript output not supported in Phase 1"_s)))));
    inputs.transcript = *transcript;
    inputs.poolMetrics = co_await m_poolMetricsProvider();
    inputs.onACPower = IdleEligibilityMonitor::systemIsOnACPower();
    inputs.lastSubmitRttMs = m_submitRTTState.lastSubmitRttMs;
    // The claim is the worker's for its timeout from when it came in; a result kept past that is dropped.
    const std::optional<QDateTime> heldUntil =
        inputs.inFlightStartedAt ? std::optional(inputs.inFlightStartedAt->addSecs(inputs.claim.timeoutSeconds))
                                 : std::nullopt;
    const workerapi::SubmitResultBody body = buildSubmitResultBody(inputs);
    const std::optional<double> realtimeFactor = body.performance ? body.performance->audioRealtimeFactor : std::nullopt;

    Clock::MonotonicTime requestStart = m_clock->monotonicNow();
    if (m_terminalResultAdmissionBarrier)
        co_await m_terminalResultAdmissionBarrier();
    if (m_terminallySubmittedShardAttempts.contains(terminalID))
        co_return Outcome(std::unexpected(AttemptError(WorkerTerminalRequestAdmissionClosed{})));
    switch (m_credentialLifecycle->beginTerminalRequest(terminalID)) {
    case WorkerTerminalRequestAdmission::credentialRejected:
        stopForRejectedWorkerCredential();
        co_return Outcome(std::unexpected(
            AttemptError(workerapi::WorkerAPIError(workerapi::WorkerHTTPError::workerCredentialRejected()))));
    case WorkerTerminalRequestAdmission::admissionClosed:
        co_return Outcome(std::unexpected(AttemptError(WorkerTerminalRequestAdmissionClosed{})));
    case WorkerTerminalRequestAdmission::admitted:
        break;
    }
    wakeQuitWait();

    // A stop lets a submission on the wire run to its end; only the timeout or the controller's end
    // cut it short. A finished result is the owner's pay: one the coordinator did not hear is kept and
    // sent again, with the same submission id, after growing waits; the attempt has given its engine
    // back already, and the heartbeats keep its claim. The wait ends early when the worker side answers
    // again after an outage, so kept results go before newer ones. A stop during a wait sends it once
    // more at once; when that fails too, a quit keeps it on disk for the next start while its claim
    // lives, and anything else gives it back.
    auto http = m_http;
    const auto send = [&] {
        return boundedRequest<void>(m_clock, this, m_config.coordinatorRequestTimeout, lifetimeToken(),
                                    [http, jobID = result.jobID(), shardID = result.shardID(), body](std::stop_token token) {
                                        return http->submitResult(jobID, shardID, body, std::move(token));
                                    });
    };
    workerapi::WorkerResult<void> sent = co_await send();
    double wait = std::max(m_config.resultRetryInitialSeconds, 0.001);
    bool kept = false;
    bool expired = false;
    while (!sent && coordinatorDidNotDecide(sent.error()) && !stop.stop_requested()
           && !lifetimeToken().stop_requested()) {
        if (!kept) {
            kept = true;
            if (m_reachability)
                m_reachability->noteResultKept();
            if (const auto entry = m_inFlight.find(terminalID.key);
                entry != m_inFlight.end() && entry->second.attemptID == terminalID.attemptID)
                entry->second.resultKept = true;
        }
        // The coordinator's host answers, but the result route gives no word of the coordinator's (a bare
        // 404 or 409, as from a misrouted gateway): not an outage, so said here, once until a result is
        // accepted again.
        if (const auto* answered = workerapi::asRejection(sent.error());
            answered && (answered->statusCode == 404 || answered->statusCode == 409) && !m_resultRouteWarned) {
            m_resultRouteWarned = true;
            qCWarning(lcWorkerController).noquote()
                << u"the coordinator's result route answers HTTP %1 without the coordinator's word; finished results are kept and sent again until their claims run out"_s
                       .arg(answered->statusCode);
        }
        qCDebug(lcWorkerController).noquote() << u"result of shard %1 of job %2 kept; next attempt in %3 s: %4"_s.arg(
            logCorrelationSafe(result.shardID().value_or(u"-"_s)), logCorrelationSafe(result.jobID()),
            formatSeconds(wait), describeStatic(sent.error()));
        std::stop_source either;
        const std::stop_callback onStop(stop, [&either] { either.request_stop(); });
        const std::stop_callback onWake(m_keptResultWake.get_token(), [&either] { either.request_stop(); });
        const bool waited = co_await sleepFor(wait, either.get_token()) || !stop.stop_requested();
        wait = std::min(wait * 2, std::max(m_config.resultRetryMaxSeconds, wait));
        if (heldUntil && m_clock->now() >= *heldUntil) {
            qCInfo(lcWorkerController).noquote()
                << u"shard %1 of job %2: its claim ran out while its result was kept; the result was dropped"_s.arg(
                       logCorrelationSafe(result.shardID().value_or(u"-"_s)), logCorrelationSafe(result.jobID()));
            expired = true;
            break;
        }
        if (lifetimeToken().stop_requested() || m_credentialLifecycle->isRejected())
            break;
        requestStart = m_clock->monotonicNow();
        sent = co_await send();
        if (!waited)
            break; // stopped: that was the last attempt
    }
    if (expired) {
        // Nothing to give back: the claim is over.
        m_credentialLifecycle->finishTerminalRequest(terminalID, WorkerTerminalRequestOutcome::notAccepted);
        co_return Outcome(std::unexpected(AttemptError(WorkerTerminalRequestAdmissionClosed{})));
    }
    if (sent) {
        m_resultRouteWarned = false;
        // The result route takes results again: those kept meanwhile go now, not after their own waits.
        wakeKeptResults();
        m_credentialLifecycle->finishTerminalRequest(terminalID, WorkerTerminalRequestOutcome::accepted);
        m_submitRTTState.lastSubmitRttMs = secondsSince(m_clock, requestStart) * 1000;
        co_return Outcome(realtimeFactor);
    }
    const auto* httpError = workerapi::asHTTPError(sent.error());
    const bool rejected = httpError && httpError->kind() == workerapi::WorkerHTTPError::Kind::workerCredentialRejected;
    if (!rejected && m_quitting && coordinatorDidNotDecide(sent.error())) {
        if (const auto encoded = body.toJson();
            encoded && keepResultOnDisk(result.jobID(), result.shardID(), *encoded, heldUntil)) {
            m_credentialLifecycle->finishTerminalRequest(terminalID, WorkerTerminalRequestOutcome::keptForLater);
            m_resultsKeptOnDisk.insert(terminalID);
            co_return Outcome(std::unexpected(AttemptError(WorkerTerminalRequestAdmissionClosed{})));
        }
    }
    m_credentialLifecycle->finishTerminalRequest(
        terminalID, rejected ? WorkerTerminalRequestOutcome::credentialRejected : WorkerTerminalRequestOutcome::notAccepted);
    if (rejected)
        stopForRejectedWorkerCredential();
    co_return Outcome(std::unexpected(AttemptError(sent.error())));
}

bool WorkerController::noteAudioFetch(const workerapi::ShardClaim& claim,
                                      const std::expected<ClaimedJob, AnyError>& fetched, const QDateTime& sentAt,
                                      Clock::MonotonicTime sentMonotonic, std::stop_token stop, FailReason& reason)
{
    using Answer = AudioHostPolicy::Answer;
    AudioHostPolicy::Fetch fetch{AudioHostPolicy::hostKey(claim.audioURL), claim.key(), claim.audioURL, Answer::other,
                                 {}, sentAt, sentMonotonic, stop.stop_requested()};
    if (fetched) {
        fetch.answer = Answer::served;
    } else if (const auto* failure = fetched.error().as<engines::ClaimMaterialiserError>();
               failure && failure->kind() == engines::ClaimMaterialiserError::Kind::shardFetchFailed) {
        fetch.description = failure->description();
        // No answer, or one that is not the host's own (a proxy's page, text): the path to the host failed.
        // The host's own word is about this shard's link. Anything else (a refused redirect, our own
        // stop) says nothing of the host.
        if (failure->isSourceUnreachable())
            fetch.answer = Answer::pathFailed;
        else if (failure->isHostsOwnAnswer())
            fetch.answer = Answer::refused;
    }
    const AudioHostPolicy::Verdict verdict = m_audioHosts.noteFetch(fetch, reason, m_clock->monotonicNow());
    const QUrl audio(claim.audioURL);
    if (m_audioHostReachability) {
        if (verdict.note == AudioHostPolicy::Verdict::Note::answer)
            m_audioHostReachability->noteAnswer(audio);
        else if (verdict.note == AudioHostPolicy::Verdict::Note::unreachable)
            m_audioHostReachability->noteUnreachable(audio, verdict.description, verdict.sentAt, {}, verdict.requests);
    }
    if (verdict.retryable)
        reason.isRetryable = true;
    // The host is back: the poll that waited with it goes now.
    if (verdict.wakePoll)
        wakeRunLoop();
    if (verdict.linkRefused) {
        // The host's word about one link the coordinator handed out: nothing on this computer to see to.
        const QString times = verdict.linkRefusals > 1 ? u", %1 times lately"_s.arg(verdict.linkRefusals) : QString();
        const QString line = u"shard %1 of job %2: its audio host refused its link (%3%4); given back, and the link is "
                             "not fetched again for %5 s"_s.arg(
                                 logCorrelationSafe(claim.shardID.value_or(u"-"_s)), logCorrelationSafe(claim.jobID),
                                 reason.message, times, formatSeconds(verdict.linkWait));
        if (verdict.linkRefusals == 1)
            qCInfo(lcWorkerController).noquote() << line;
        else
            qCDebug(lcWorkerController).noquote() << line;
    }
    return verdict.routine;
}

bool WorkerController::claimIsGone(const workerapi::WorkerAPIError& error)
{
    // The client gives these only on the coordinator's own word (a 410, its not-found or not-owned code,
    // a cancellation with its code); a bare 404 or 409 keeps the result.
    const auto* http = workerapi::asHTTPError(error);
    return http
        && (http->kind() == workerapi::WorkerHTTPError::Kind::notFoundOrNotOwned
            || http->kind() == workerapi::WorkerHTTPError::Kind::jobCancelled);
}

QCoro::Task<void> WorkerController::failBeforeInput(workerapi::ShardClaim claim, WorkerTerminalRequestID terminalID,
                                                    FailReason reason, bool routine)
{
    // Every terminal report records its attempt first: a watchdog, pause or stop may own it already.
    if (m_terminallySubmittedShardAttempts.remove(terminalID)) {
        emitEvent(WorkerControllerEvent::ResultDiscarded{claim.jobID, alreadyTerminal});
        co_return;
    }
    m_terminallySubmittedShardAttempts.insert(terminalID);
    co_await reportFailure(claim.jobID, claim.shardID, stoppedReasonOr(terminalID, std::move(reason)), routine);
}

QCoro::Task<void> WorkerController::failAfterInput(workerapi::ShardClaim claim, WorkerTerminalRequestID terminalID,
                                                   AttemptError error)
{
    disarmShardWatchdog(terminalID.key, terminalID.attemptID);
    if (m_terminallySubmittedShardAttempts.remove(terminalID)) {
        emitEvent(WorkerControllerEvent::ResultDiscarded{claim.jobID, alreadyTerminal});
        co_return;
    }
    if (std::holds_alternative<WorkerTerminalRequestAdmissionClosed>(error)) {
        emitEvent(WorkerControllerEvent::ResultDiscarded{claim.jobID, stoppedBeforeSubmission});
        co_return;
    }
    FailReason reason;
    bool routine = false;
    if (const auto* apiError = std::get_if<workerapi::WorkerAPIError>(&error)) {
        const auto* httpError = workerapi::asHTTPError(*apiError);
        if (httpError && httpError->kind() == workerapi::WorkerHTTPError::Kind::workerCredentialRejected) {
            stopForRejectedWorkerCredential();
            co_return;
        }
        reason = failureReason(*apiError, u"handler_error"_s);
    } else {
        reason = failureReason(std::get<AnyError>(error), u"handler_error"_s);
        // The decoder's own fault was said once, by its record.
        const auto* decode = std::get<AnyError>(error).as<engines::AudioDecodeError>();
        routine = decode && decode->isDecoderFault();
    }
    m_terminallySubmittedShardAttempts.insert(terminalID);
    co_await reportFailure(claim.jobID, claim.shardID, stoppedReasonOr(terminalID, std::move(reason)), routine);
}

// ---- Model swap ----------------------------------------------------------------------------------------

QCoro::Task<WorkerController::SwapOutcome> WorkerController::swapHandlerIfNeeded(ModelIdentifier target, QString key,
                                                                                std::stop_token stop)
{
    std::optional<ModelIdentifier> from;
    if (const std::shared_ptr<ModelHandler> current = m_handlerLookup(target)) {
        from = current->identifier();
        if (from->backend == target.backend && from->model == target.model)
            co_return SwapOutcome{SwapResult::notNeeded, std::nullopt};
    }
    if (!m_handlerLoader)
        co_return SwapOutcome{SwapResult::unavailable, std::nullopt};
    const Clock::MonotonicTime start = m_clock->monotonicNow();
    std::expected<void, AnyError> loaded = co_await m_handlerLoader(target, stop);
    if (!loaded)
        co_return SwapOutcome{SwapResult::failed, loaded.error()};
    const double seconds = secondsSince(m_clock, start);
    recordActiveModelIdentifierHere(target);
    emitEvent(WorkerControllerEvent::ModelSwap{key, from, target, seconds});
    emitEvent(WorkerControllerEvent::StageTiming{key, WorkerControllerStage::modelSwap, seconds});
    qCInfo(lcWorkerController).noquote() << u"handler swapped from=%1 to=%2 in %3s"_s.arg(
        logCorrelationSafe(from ? from->model : u"none"_s), logCorrelationSafe(target.model),
        QString::number(seconds, 'f', 6));
    co_return SwapOutcome{SwapResult::swapped, std::nullopt};
}

// ---- Watchdog ------------------------------------------------------------------------------------------

double WorkerController::watchdogBudget(std::optional<double> expectedSeconds) const
{
    const double cap = std::max(m_config.shardWatchdogMaxSeconds, 0.001);
    if (expectedSeconds && *expectedSeconds > 0)
        return std::min(cap, std::max(*expectedSeconds * std::max(m_config.shardWatchdogRealtimeMultiplier, 0.001), 0.001));
    return cap;
}

QString WorkerController::formatSeconds(double seconds)
{
    if (std::isfinite(seconds) && seconds == std::floor(seconds) && std::abs(seconds) < 1e15)
        return QString::number(qint64(seconds));
    return QString::number(seconds, 'f', 3);
}

void WorkerController::armShardWatchdog(const QString& key, qint64 attemptID,
                                        std::shared_ptr<HandlerCompletionSignal> completion)
{
    const auto entry = m_inFlight.find(key);
    if (entry == m_inFlight.end() || entry->second.attemptID != attemptID)
        return;
    const double budget = watchdogBudget(entry->second.expectedSeconds);
    const double cap = std::max(m_config.shardWatchdogMaxSeconds, 0.001);
    entry->second.completion = completion;
    entry->second.watchdogTask = spawnTask(
        [weak = weak_from_this(), clock = m_clock, key, attemptID, completion, budget, cap](std::stop_token stop) {
            return runShardWatchdog(weak, clock, key, attemptID, completion, budget, cap, std::move(stop));
        },
        false);
}

void WorkerController::disarmShardWatchdog(const QString& key, qint64 attemptID)
{
    const auto entry = m_inFlight.find(key);
    if (entry == m_inFlight.end() || entry->second.attemptID != attemptID || !entry->second.watchdogTask)
        return;
    entry->second.watchdogTask->cancel();
    entry->second.watchdogTask.reset();
}

QCoro::Task<void> WorkerController::shardWatchdogExpired(QString key, qint64 attemptID, double budget)
{
    const auto entry = m_inFlight.find(key);
    if (entry == m_inFlight.end() || entry->second.attemptID != attemptID)
        co_return;
    const WorkerTerminalRequestID terminalID{key, attemptID};
    if (m_terminallySubmittedShardAttempts.contains(terminalID))
        co_return;
    m_terminallySubmittedShardAttempts.insert(terminalID);
    // Cancelling the handler task stops the engine's inference too.
    entry->second.handlerTask.cancel();
    const QString jobID = entry->second.jobID;
    const std::optional<QString> shardID = entry->second.shardID;
    const FailReason reason{u"handler_timeout"_s,
                            u"handler exceeded shard watchdog budget after "_s + formatSeconds(budget) + u"s"_s, true};
    if (co_await submitFailure(jobID, shardID, reason))
        emitEvent(WorkerControllerEvent::FailSubmitted{jobID, reason.code});
    co_await removeInFlight(key, attemptID, false);
}

// ---- Pause -----------------------------------------------------------------------------------------------

QCoro::Task<void> WorkerController::cancelInFlightWorkForPause()
{
    auto self = shared_from_this();
    co_await onControllerThread([self] { return self->cancelInFlightWorkForPauseHere(); });
}

QCoro::Task<void> WorkerController::cancelInFlightWorkForPauseHere()
{
    QList<ShutdownFailure> pending;
    for (const QString& key : std::as_const(m_pendingClaimOrder)) {
        if (const auto claim = m_pendingClaims.find(key); claim != m_pendingClaims.end())
            pending.append(ShutdownFailure{claim->second.jobID, claim->second.shardID, pausedMessage});
    }
    m_pendingClaims.clear();
    m_pendingClaimOrder.clear();

    QList<ShutdownFailure> reserved;
    for (const auto& claim : m_reserveQueue)
        reserved.append(ShutdownFailure{claim.jobID, claim.shardID, pausedMessage});
    m_reserveQueue.clear();
    m_reserveKeys.clear();
    m_reserveDrainedAwaitingRefill = false;
    releasePrefetchedAudio();

    QList<ShutdownFailure> running;
    QList<WorkerTerminalRequestID> attempts;
    // Only running inference is given back. An attempt whose handler is done (its transcript settling,
    // or its result already on the wire) makes its own final report: the pause neither cancels nor
    // reports it, so finished work is never thrown away and the coordinator never hears two answers.
    const QSet<WorkerTerminalRequestID> submitting = m_credentialLifecycle->terminalRequestsInFlight();
    for (auto& [key, entry] : m_inFlight) {
        const WorkerTerminalRequestID id = entry.terminalRequestID();
        if (entry.handlerReturned() || submitting.contains(id))
            continue;
        if (entry.watchdogTask)
            entry.watchdogTask->cancel();
        entry.handlerTask.cancel();
        attempts.append(id);
        if (!m_terminallySubmittedShardAttempts.contains(id))
            running.append(ShutdownFailure{entry.jobID, entry.shardID, pausedMessage});
    }
    for (const auto& id : attempts) {
        m_terminallySubmittedShardAttempts.insert(id);
        // The entry stays until its handler ends; the idle-sleep hold goes now.
        releaseSleepAssertion(m_inFlight.at(id.key));
    }

    const QString code = u"worker_paused"_s;
    for (const auto& item : running + pending + reserved) {
        if (!passesCredentialCheck())
            continue;
        const auto sent = co_await sendFail(item.jobID, item.shardID, FailReason{code, item.message, true});
        if (sent)
            emitEvent(WorkerControllerEvent::FailSubmitted{item.jobID, code});
    }
}

} // namespace mirvo::worker
