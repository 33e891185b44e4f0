/*
 * Reports failed shards to the coordinator, routes uploads through the controller, and shuts the
 * worker down once its credential is rejected. Failure reports pass the credential check first and
 * then go through sendFail, which bounds the request in time and logs the outcome. The check is
 * shared with the benchmark and performance uploads, and a failed check itself runs the terminal
 * stop. That stop sets m_terminalStopReason, which the ordinary stop and its shutdown reports read
 * to know that nothing more is to be sent.
 */
#include "worker/WorkerControllerPrivate.h"

#include "domain/StringUtilities.h"
#include "sensing/SleepAssertionGate.h"
#include "worker/WorkerControllerRequests.h"

namespace mirvo::worker {

namespace {

// Gives an upload that could not be sent the form of an ordinary network error, so callers need no
// separate case for a controller that has gone, a stopped lifetime token or a null client.
workerapi::WorkerAPIError cancelledError()
{
    return workerapi::WorkerHTTPError::network(workerapi::NetworkFailure{
        workerapi::NetworkFailure::Reason::Cancelled, 5 /* OperationCanceledError */,
        QStringLiteral("The request was cancelled.")});
}

} // namespace

// ---- The credential check ------------------------------------------------------------------------------

bool WorkerController::passesCredentialCheck()
{
    // Not a pure query: by the time it returns false, the worker has been stopped and m_inFlight
    // and the queues emptied. Callers must not keep references or iterators into those containers
    // across this call.
    if (!m_credentialLifecycle->isRejected())
        return true;
    stopForRejectedWorkerCredential();
    return false;
}

void WorkerController::stopForRejectedWorkerCredential()
{
    // A rejected gate leads here on each later check, so repeat calls have to end before they
    // touch anything.
    if (m_terminalStopReason)
        return;
    m_isRunning = false;
    m_credentialRejectedAtStart = true;
    m_credentialLifecycle->recordRejection();
    // Set before the event and the cancels below, so a call re-entered from either returns at the
    // guard above.
    m_terminalStopReason = WorkerStopReason::authProblem;
    m_lastErrorDescription = rejectedCredentialText;
    if (!m_didEmitStoppedEvent) {
        m_didEmitStoppedEvent = true;
        emitEvent(WorkerControllerEvent::Stopped{WorkerStopReason::authProblem});
    }
    // The loop's exit clears the handle and the stop reason.
    if (m_runLoopTask)
        m_runLoopTask->cancel();
    if (m_heartbeatTask) {
        m_heartbeatTask->cancel();
        m_heartbeatTask.reset();
    }
    // Nothing is reported for abandoned work: the coordinator no longer accepts this credential.
    for (auto& [key, entry] : m_inFlight) {
        // Marked before the cancel, so the handler finds its ID when it unwinds. The set is left
        // as it is when m_inFlight is cleared below, because nothing here waits for the handlers
        // to end.
        m_terminallySubmittedShardAttempts.insert(entry.terminalRequestID());
        if (entry.watchdogTask)
            entry.watchdogTask->cancel();
        entry.handlerTask.cancel();
    }
    // Claims that never started are dropped without a report, whereas an ordinary stop gives them
    // back one by one.
    m_reserveQueue.clear();
    m_reserveKeys.clear();
    m_pendingClaims.clear();
    m_pendingClaimOrder.clear();
    releasePrefetchedAudio();
    m_reserveDrainedAwaitingRefill = false;
    m_inFlight.clear();
    m_sleepAssertion->resetShardRetains();
    m_shardStates.clear();
    m_currentJobID.reset();
    m_currentShardID.reset();
    m_currentShardStartedAt.reset();
    m_currentShardExpectedSeconds.reset();
}

// Does not check the credential itself; submitFailure, reportFailure and the shutdown reports do
// so before they call.
QCoro::Task<workerapi::WorkerResult<void>> WorkerController::sendFail(QString jobID, std::optional<QString> shardID,
                                                                      FailReason reason, bool routine)
{
    auto http = m_http;
    workerapi::WorkerResult<void> sent = co_await boundedRequest<void>(
        m_clock, this, m_config.coordinatorRequestTimeout, lifetimeToken(),
        [http, jobID, shardID, reason](std::stop_token stop) {
            // The lambda holds copies because jobID, shardID and reason are needed again for the
            // log line after the reply.
            return http->submitFail(jobID, shardID, reason, std::move(stop));
        });
    logGivenBack(jobID, shardID, reason, sent ? std::nullopt : std::optional(describeStatic(sent.error())), routine);
    co_return sent;
}

void WorkerController::logGivenBack(const QString& jobID, const std::optional<QString>& shardID, const FailReason& reason,
                                    const std::optional<QString>& sendError, bool routine)
{
    // The one line of a shard that ends without a result. Work handed back on purpose (a pause, a stop,
    // the watchdog) is routine; a shard that failed on its own may need someone's attention.
    const bool deliberate = reason.code == QLatin1StringView("worker_paused")
        || reason.code == QLatin1StringView("worker_shutdown") || reason.code == QLatin1StringView("handler_timeout");
    // All five values go into one arg call, so a "%1" inside a message stays plain text; chained
    // calls would substitute into it. Without a shard the line begins "shard - of job".
    const QString line = QStringLiteral("shard %1 of job %2 given back: %3 (%4)%5")
                             .arg(logCorrelationSafe(shardID.value_or(QStringLiteral("-"))), logCorrelationSafe(jobID),
                                  reason.code, reason.message,
                                  sendError ? QStringLiteral("; the coordinator did not hear it: ") + *sendError
                                            : QString());
    // Tested first, so a routine worker_shutdown is logged at debug level, while the same code
    // without the flag is logged as info.
    if (routine)
        qCDebug(lcWorkerController).noquote() << line;
    else if (deliberate)
        qCInfo(lcWorkerController).noquote() << line;
    else
        qCWarning(lcWorkerController).noquote() << line;
}

// ---- Failure reports -----------------------------------------------------------------------------------

QCoro::Task<bool> WorkerController::submitFailure(QString jobID, std::optional<QString> shardID, FailReason reason)
{
    // False covers both a rejected credential and a failed send. Unlike reportFailure, a failed
    // send sets no error text and emits no event here.
    if (!passesCredentialCheck())
        co_return false;
    const auto sent = co_await sendFail(std::move(jobID), std::move(shardID), std::move(reason));
    co_return sent.has_value();
}

QCoro::Task<void> WorkerController::reportFailure(QString jobID, std::optional<QString> shardID, FailReason reason,
                                                  bool routine)
{
    if (!passesCredentialCheck()) {
        // Set again because the terminal stop returns early when it has already run, and another
        // error may have replaced the text since.
        m_lastErrorDescription = rejectedCredentialText;
        emitEvent(WorkerControllerEvent::ErrorOccurred{rejectedCredentialText});
        co_return;
    }
    // Kept aside because reason is moved into sendFail before the event needs its code; jobID is
    // copied into that call for the same reason.
    const QString code = reason.code;
    const auto sent = co_await sendFail(jobID, std::move(shardID), std::move(reason), routine);
    if (sent) {
        emitEvent(WorkerControllerEvent::FailSubmitted{jobID, code});
        co_return;
    }
    m_lastErrorDescription = describeStatic(sent.error());
    emitEvent(WorkerControllerEvent::ErrorOccurred{*m_lastErrorDescription});
}

FailReason WorkerController::failureReason(const AnyError& error, const QString& fallbackCode)
{
    // A reason carried by the error itself wins over fallbackCode.
    if (auto own = error.failureReason())
        return *own;
    return FailReason{fallbackCode, describeStatic(error), true};
}

FailReason WorkerController::failureReason(const workerapi::WorkerAPIError& error, const QString& fallbackCode)
{
    if (const auto* rejection = workerapi::asRejection(error))
        return rejection->failureReason();
    return FailReason{fallbackCode, describeStatic(error), true};
}

// ---- Uploads routed through the controller -----------------------------------------------------------

QCoro::Task<void> WorkerController::postIdlePerfSnapshot(workerapi::PerfSnapshotBody body,
                                                         std::shared_ptr<workerapi::WorkerHTTPClientProtocol> client)
{
    auto self = shared_from_this();
    co_await onControllerThread([self, body = std::move(body), client]() -> QCoro::Task<void> {
        const std::stop_token stop = self->lifetimeToken();
        // The token is read again last because the credential check can stop the worker and emit
        // events. With a null client the check is not reached.
        if (stop.stop_requested() || !client || !self->passesCredentialCheck() || stop.stop_requested())
            co_return;
        // The result is dropped: a lost snapshot changes no state here.
        co_await client->postPerfSnapshot(body, stop);
    });
}

WorkerController::BenchmarkUploader
WorkerController::benchmarkUploader(std::shared_ptr<workerapi::WorkerHTTPClientProtocol> client)
{
    // Holds the controller weakly, so a stored uploader does not prolong its life; the client is
    // shared and stays alive with the uploader.
    return [weak = weak_from_this(), client](workerapi::BenchmarkReportBody body) {
        return uploadBenchmark(weak, client, std::move(body));
    };
}

QCoro::Task<std::expected<void, workerapi::WorkerAPIError>>
WorkerController::uploadBenchmark(std::weak_ptr<WorkerController> weak,
                                  std::shared_ptr<workerapi::WorkerHTTPClientProtocol> client,
                                  workerapi::BenchmarkReportBody body)
{
    using Result = std::expected<void, workerapi::WorkerAPIError>;
    // From here the strong reference keeps the controller alive until the upload has ended.
    auto self = weak.lock();
    if (!self)
        co_return Result(std::unexpected(cancelledError()));
    co_return co_await self->onControllerThread<Result>(
        [self, client, body]() { return self->submitBenchmarkHere(body, client); },
        Result(std::unexpected(cancelledError())));
}

QCoro::Task<std::expected<void, workerapi::WorkerAPIError>>
WorkerController::submitBenchmarkHere(workerapi::BenchmarkReportBody body,
                                      std::shared_ptr<workerapi::WorkerHTTPClientProtocol> client)
{
    // Comes before the token and client test, so a rejected credential is returned as such even
    // when the lifetime is over.
    if (!passesCredentialCheck())
        co_return std::unexpected(workerapi::WorkerHTTPError::workerCredentialRejected());
    if (lifetimeToken().stop_requested() || !client)
        co_return std::unexpected(cancelledError());
    co_return co_await boundedRequest<void>(m_clock, this, m_config.coordinatorRequestTimeout, lifetimeToken(),
                                            [client, body](std::stop_token stop) {
                                                return client->submitBenchmark(body, std::move(stop));
                                            });
}

} // namespace mirvo::worker
