/*
 * Reports the worker's held claims to the coordinator at a fixed interval, and also records model
 * loads and stage timings and builds performance metadata. Each turn of the loop sleeps, takes a
 * fresh snapshot of the claims, and sends those with a shard as one batch; claims without a shard,
 * and all targets after a batch that failed other than by cancellation, go one request at a time.
 * Successes update the last heartbeat time, failures the last error, and both emit an event. The
 * loop ends when it is stopped, the controller is gone or no claim is left.
 */
#include "worker/WorkerControllerPrivate.h"

#include "config/WorkerConfigStore.h"
#include "config/YamlLineEditor.h"
#include "domain/HardwareModelIdentifier.h"
#include "domain/StringUtilities.h"
#include "platform/HardwareInfo.h"
#include "sensing/MachineHealth.h"
#include "worker/WorkerControllerRequests.h"
#include "worker/WorkerDefaults.h"
#include "workerapi/Capabilities.h"
#include "workerapi/ThreadCount.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSysInfo>
#include <QThread>

#include <cmath>

namespace mirvo::worker {

namespace {

using namespace Qt::StringLiterals;

std::optional<MachineHealthSnapshot> sampleMachineHealth()
{
    // Created on the first call and shared by all later ones, so batch and individual heartbeats
    // read from the same sampler.
    static const std::shared_ptr<MachineHealthSampler> sampler = MachineHealthSampler::system();
    return sampler->sample();
}

// An error that is not an HTTP error counts as no cancellation, so callers report it.
bool isCancellation(const workerapi::WorkerAPIError& error)
{
    const auto* http = workerapi::asHTTPError(error);
    return http && http->isCancellation();
}

// The loop of the heartbeat task. Holds the controller weakly: heartbeats never keep it alive.
QCoro::Task<void> runHeartbeatLoop(std::weak_ptr<WorkerController> weak, WorkerController::SleepProvider sleep,
                                   double interval, std::stop_token stop)
{
    // The sleep comes first, so a new task sends its first heartbeat one full interval after it
    // starts.
    while (!stop.stop_requested()) {
        co_await sleep(interval, stop); // a stopped sleep is seen below
        if (stop.stop_requested())
            co_return;
        // Locked only after the sleep and released at the end of each turn, so the controller can
        // be destroyed while the loop waits.
        auto self = weak.lock();
        if (!self)
            co_return;
        if (!co_await self->heartbeatCycle(stop))
            co_return;
    }
}

} // namespace

ControllerTask WorkerController::makeHeartbeatTask()
{
    return spawnTask(
        [weak = weak_from_this(), sleep = m_sleepProvider, interval = m_config.heartbeatInterval](std::stop_token stop) {
            // The loop is a plain function taking its arguments by value, so its coroutine frame
            // owns them and does not depend on this lambda's captures. The interval is read once,
            // when the task is made.
            return runHeartbeatLoop(weak, sleep, interval, std::move(stop));
        },
        false);
}

// Returns false when there is nothing to report, which ends the loop; a failed heartbeat still
// returns true, so the next interval tries again.
QCoro::Task<bool> WorkerController::heartbeatCycle(std::stop_token stop)
{
    const QList<HeartbeatTarget> targets = heartbeatTargetsSnapshot();
    if (targets.isEmpty()) {
        // Ending by itself, the task gives up its handle, so the next claim starts a new one.
        if (m_heartbeatTask && m_heartbeatTask->token() == stop)
            m_heartbeatTask.reset();
        co_return false;
    }
    co_await sendHeartbeatBatch(targets, stop);
    co_return true;
}

// Lists each claim once, keyed by its shard ID or, without one, its job ID. The first sighting
// wins, so a shard found both in flight and in the reserve queue gives one target. In-flight
// claims come first, then pending ones in claim order, then the reserve.
QList<WorkerController::HeartbeatTarget> WorkerController::heartbeatTargetsSnapshot() const
{
    QList<HeartbeatTarget> targets;
    QSet<QString> seen;
    const auto add = [&](const QString& jobID, const std::optional<QString>& shardID) {
        const QString key = shardID.value_or(jobID);
        if (seen.contains(key))
            return;
        seen.insert(key);
        targets.append(HeartbeatTarget{jobID, shardID});
    };
    for (const auto& [key, entry] : m_inFlight)
        add(entry.jobID, entry.shardID);
    for (const QString& key : m_pendingClaimOrder) {
        // The order list may still name a claim that has left the map; such a key is skipped.
        if (const auto claim = m_pendingClaims.find(key); claim != m_pendingClaims.end())
            add(claim->second.jobID, claim->second.shardID);
    }
    // Parked claims missing from the order list are covered all the same.
    for (const auto& [key, claim] : m_pendingClaims)
        add(claim.jobID, claim.shardID);
    for (const auto& claim : m_reserveQueue)
        add(claim.jobID, claim.shardID);
    return targets;
}

// Takes the targets by value because the list must outlive the suspensions. With shards s1 and s2
// and one job without a shard, it sends a batch of two and then one single heartbeat; if the batch
// fails, all three are sent singly.
QCoro::Task<void> WorkerController::sendHeartbeatBatch(QList<HeartbeatTarget> targets, std::stop_token stop)
{
    QList<workerapi::HeartbeatBatchShard> shards;
    QList<HeartbeatTarget> jobs;
    for (const auto& target : targets) {
        if (target.shardID)
            shards.append(workerapi::HeartbeatBatchShard{target.jobID, *target.shardID});
        else
            jobs.append(target);
    }
    if (shards.isEmpty()) {
        if (!jobs.isEmpty())
            co_await heartbeatIndividually(jobs, stop);
        co_return;
    }

    const std::optional<MachineHealthSnapshot> health = sampleMachineHealth();
    // Starts as a rejected credential, so when the check below fails no request is made and the
    // error path runs.
    workerapi::WorkerResult<workerapi::HeartbeatBatchResponse> answer =
        std::unexpected(workerapi::WorkerHTTPError::workerCredentialRejected());
    // Read before the request, since an answer may itself end the outage. Only a change from out
    // to answering wakes the kept results, cutting short their wait between tries.
    const bool wasOut = workerSideIsOut();
    if (passesCredentialCheck()) {
        // The request holds its own copy of the client pointer, whatever happens to the member
        // during the wait.
        auto http = m_http;
        answer = co_await boundedRequest<workerapi::HeartbeatBatchResponse>(
            m_clock, this, m_config.coordinatorRequestTimeout, stop, [http, shards, health](std::stop_token token) {
                return http->heartbeatBatch(shards, health, std::move(token));
            });
    }
    if (answer && wasOut)
        wakeKeptResults();
    if (answer) {
        recordHeartbeatBatch(*answer, shards);
        if (!jobs.isEmpty())
            co_await heartbeatIndividually(jobs, stop);
        co_return;
    }
    // A cancelled request is no failure: no error is recorded and no single heartbeats follow.
    if (isCancellation(answer.error()))
        co_return;
    m_lastErrorDescription = describeStatic(answer.error());
    emitEvent(WorkerControllerEvent::ErrorOccurred{*m_lastErrorDescription});
    // Goes over all targets, not just those without a shard, because the failed batch confirmed
    // none of them.
    co_await heartbeatIndividually(targets, stop);
}

// An answered batch can still reject single shards, so each result is judged by its own status. A
// rejection is reported and the remaining results are still handled.
void WorkerController::recordHeartbeatBatch(const workerapi::HeartbeatBatchResponse& answer,
                                            const QList<workerapi::HeartbeatBatchShard>& sent)
{
    QHash<QString, QString> jobByShard;
    for (const auto& shard : sent)
        jobByShard.insert(shard.shardID, shard.jobID);
    for (const auto& result : answer.results) {
        if (!workerapi::isAccepted(result.status)) {
            m_lastErrorDescription =
                QStringLiteral("Heartbeat rejected for shard %1: %2").arg(result.shardID, workerapi::rawValue(result.status));
            emitEvent(WorkerControllerEvent::ErrorOccurred{*m_lastErrorDescription});
            continue;
        }
        // The job ID in the answer wins, then the one the shard was sent with. If neither is
        // known, there is no event and the last heartbeat time stays as it was.
        std::optional<QString> jobID = result.jobID;
        if (!jobID && jobByShard.contains(result.shardID))
            jobID = jobByShard.value(result.shardID);
        if (!jobID)
            continue;
        const QDateTime at = m_clock->now();
        m_lastHeartbeatAt = at;
        emitEvent(WorkerControllerEvent::Heartbeat{*jobID, at});
    }
}

// Sends one request after another. A failure is reported and the next target still gets its turn,
// while a cancellation ends the whole round.
QCoro::Task<void> WorkerController::heartbeatIndividually(QList<HeartbeatTarget> targets, std::stop_token stop)
{
    for (const auto& target : targets) {
        workerapi::WorkerResult<void> sent = std::unexpected(workerapi::WorkerHTTPError::workerCredentialRejected());
        if (passesCredentialCheck()) {
            // Sampled anew for each target, as earlier requests may have taken up to their
            // timeout.
            const std::optional<MachineHealthSnapshot> health = sampleMachineHealth();
            auto http = m_http;
            sent = co_await boundedRequest<void>(m_clock, this, m_config.coordinatorRequestTimeout, stop,
                                                 [http, target, health](std::stop_token token) {
                                                     return http->heartbeat(target.jobID, target.shardID, health,
                                                                            std::move(token));
                                                 });
        }
        if (sent) {
            const QDateTime at = m_clock->now();
            m_lastHeartbeatAt = at;
            emitEvent(WorkerControllerEvent::Heartbeat{target.jobID, at});
            continue;
        }
        if (isCancellation(sent.error()))
            co_return;
        m_lastErrorDescription = describeStatic(sent.error());
        emitEvent(WorkerControllerEvent::ErrorOccurred{*m_lastErrorDescription});
    }
}

// ---- Stage telemetry -----------------------------------------------------------------------------------

QCoro::Task<void> WorkerController::recordModelLoaded(ModelIdentifier identifier, bool hit, double durationSeconds)
{
    // The strong reference keeps the controller alive until the recording has run on its own
    // thread.
    auto self = shared_from_this();
    co_await onControllerThread([self, identifier, hit, durationSeconds]() -> QCoro::Task<void> {
        self->recordModelLoadedHere(identifier, hit, durationSeconds);
        co_return;
    });
}

void WorkerController::recordModelLoadedHere(const ModelIdentifier& identifier, bool hit, double durationSeconds)
{
    qCInfo(lcWorkerController).noquote() << QStringLiteral("model_loaded model=%1 hit=%2 seconds=%3")
                                                .arg(logCorrelationSafe(identifier.model), hit ? u"true"_s : u"false"_s)
                                                .arg(durationSeconds, 0, 'f', 6);
    recordActiveModelIdentifierHere(identifier);
    // There is one slot, so another load overwrites an observation still waiting here.
    m_pendingCacheLoadObservation = ShardCacheObservation{hit, durationSeconds};
}

void WorkerController::emitStageTiming(const QString& shardKey, WorkerControllerStage stage, double seconds)
{
    qCDebug(lcWorkerController).noquote() << QStringLiteral("stage_timing shard=%1 stage=%2 seconds=%3")
                                                .arg(logCorrelationSafe(shardKey), rawString(stage))
                                                .arg(seconds, 0, 'f', 6);
    // Stored before the event goes out, so a listener can already find the timing in the shard's
    // state.
    m_shardStates.addStageTiming(shardKey, stage, seconds);
    emitEvent(WorkerControllerEvent::StageTiming{shardKey, stage, seconds});
}

// ---- Default performance metadata ----------------------------------------------------------------------

workerapi::WorkerPerformanceMetadata
WorkerController::performanceMetadataFrom(const PerformanceFacts& facts, std::optional<qint64> runtimeEffectivePercent)
{
    // Minutes become seconds, and a negative setting counts as zero.
    const double threshold = std::max(facts.idleMinutes, 0.0) * 60;
    // An unknown idle time becomes zero here, but the test below also requires a known value, so
    // it does not count as away even with a zero threshold.
    const double idle = std::max(facts.secondsSinceLastInput.value_or(0.0), 0.0);
    // A zero in-use ceiling (the pause on activity) never budgets a shard: Mirvo runs only while away.
    const bool away = !(facts.inUseCpuCeiling > 0) || (facts.secondsSinceLastInput && idle >= threshold);
    const qint64 ceiling = qint64(std::round(away ? facts.awayCpuCeiling : facts.inUseCpuCeiling));
    // A runtime percentage replaces the ceiling for the thread limit and the effective percentage;
    // the user percentage still reports the ceiling.
    const qint64 effective = runtimeEffectivePercent.value_or(ceiling);
    const qint64 cpu = std::max<qint64>(facts.activeProcessors, 1);
    // Rounded, then held between one and the processor count. With 8 processors, 30 percent gives
    // 2.4 and so 2 threads, 5 percent gives 0.4 and is raised to 1, and 150 percent gives 12 and
    // is cut to 8.
    const qint64 threads =
        std::max<qint64>(1, std::min<qint64>(cpu, qint64(std::round(double(effective) * double(cpu) / 100.0))));

    workerapi::WorkerPerformanceMetadata metadata;
    metadata.chip = facts.chip;
    metadata.memoryGB = facts.memoryGB;
    metadata.appVersion = facts.appVersion;
    metadata.macosVersion = facts.osVersion;
    metadata.quantization = facts.quantization.value_or(QStringLiteral("q5_0"));
    metadata.resourcePresetPercent = effective;
    metadata.userPercent = ceiling;
    metadata.effectivePercent = effective;
    metadata.threadLimit = threads;
    metadata.resourceMode = away ? QStringLiteral("away") : QStringLiteral("in_use");
    metadata.cpuCountTotal = cpu;
    return metadata;
}

QCoro::Task<workerapi::WorkerPerformanceMetadata>
WorkerController::defaultPerformanceMetadata(std::optional<qint64> runtimeEffectivePercent)
{
    PerformanceFacts facts;
    // The settings store lives on the main thread.
    const auto readSettings = [](PerformanceFacts& out) {
        const WorkerConfigStore& store = WorkerConfigStore::shared();
        out.idleMinutes = store.idleMinutes();
        out.awayCpuCeiling = store.awayCpuCeiling();
        out.inUseCpuCeiling = store.inUseCpuCeiling();
        out.quantization = YamlLineEditor::extractTranscribeQuantization(store.currentYAMLForRuntimeReads());
    };
    // On another thread the read is queued to the main thread and awaited; on the main thread it
    // runs directly. Without an application object the settings keep their defaults.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() != QThread::currentThread()) {
        // A QPromise can only be moved, so shared ownership lets the queued lambda be copied and
        // keeps the promise alive until it runs.
        auto promise = std::make_shared<QPromise<PerformanceFacts>>();
        QFuture<PerformanceFacts> future = promise->future();
        promise->start();
        QMetaObject::invokeMethod(
            app,
            [promise, readSettings] {
                // Filled separately, so the main thread does not write into the coroutine's own
                // facts.
                PerformanceFacts read;
                readSettings(read);
                promise->addResult(read);
                promise->finish();
            },
            Qt::QueuedConnection);
        // This replaces the whole structure, so the facts gathered below must be set after it.
        // Without a result the defaults stay.
        if (auto read = co_await engines::awaitFuture(future))
            facts = *read;
    } else if (app) {
        readSettings(facts);
    }
    facts.secondsSinceLastInput = co_await IdleSecondsCache::system().idleSeconds();
    facts.activeProcessors = workerapi::activeProcessorCount();
    const HardwareInfo& hardware = HardwareInfo::system();
    facts.chip = HardwareModelIdentifier::describe(hardware.hardwareModel(), hardware.processorBrand()).chip;
    facts.memoryGB = workerapi::CapabilityAdvertiser::physicalRAMGB();
    if (const QString version = QCoreApplication::applicationVersion(); !version.isEmpty())
        facts.appVersion = version;
    facts.osVersion = QSysInfo::productVersion();
    co_return performanceMetadataFrom(facts, runtimeEffectivePercent);
}

} // namespace mirvo::worker
