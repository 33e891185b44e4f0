/*
 * Lends Whisper engines to transcriptions, creating them on demand up to a limit and keeping them
 * for reuse. transcribe() moves the call to the pool's own thread, where transcribeHere() acquires
 * an engine, awaits its result, and then releases the engine or, after a backend crash, evicts it.
 * Callers that find neither an engine nor room park in a first-in, first-out queue; a release, an
 * eviction or a failed creation wakes the front one. The idle list, live count and queue rely on
 * that single thread instead of a lock, while the metrics have a mutex so that they can be read
 * from elsewhere.
 */
#include "engines/whisper/WhisperContextPool.h"

#include "domain/ModelError.h"
#include "engines/InferenceSupport.h"
#include "platform/Log.h"
#include "workerapi/StrategySuggestion.h"

#include <QtConcurrentRun>

#include <algorithm>

MIRVO_LOG_CATEGORY(lcWhisperPool, "WhisperContextPool")

namespace mirvo::engines {

using namespace Qt::StringLiterals;

namespace {

QString threeDecimals(double value)
{
    return QString::number(value, 'f', 3);
}

} // namespace

// transcribe() calls shared_from_this(), so the pool must be held by a shared_ptr; it is therefore
// made through here and not directly.
std::shared_ptr<WhisperContextPool> WhisperContextPool::create(Options options)
{
    return startActor(new WhisperContextPool(std::move(options)), u"computer.mirvo.WhisperContextPool"_s);
}

// A limit below 1 is raised to 1, since with 0 each caller would park with nobody to wake it.
// Contexts handed in count as live: with 3 of them and a limit of 4, one more can be created.
WhisperContextPool::WhisperContextPool(Options options)
    : m_makeContext(std::move(options.makeContext))
    , m_memoryAdmission(std::move(options.memoryAdmission))
    , m_admissionMode(std::move(options.admissionMode))
    , m_maxSize(std::max(1, options.maxSize))
    , m_idle(std::move(options.initialContexts))
    , m_liveCount(int(m_idle.size()))
    , m_clock(options.clock ? options.clock : &Clock::system())
{
    m_metrics.configuredMaxSize = m_maxSize;
    m_metrics.liveContextCount = m_liveCount;
}

WhisperContextPool::~WhisperContextPool() = default;

WhisperPoolMetrics WhisperContextPool::metricsSnapshot() const
{
    std::lock_guard lock(m_metricsMutex);
    return m_metrics;
}

// The change runs with the mutex held, so it must be short and must not call metricsSnapshot() or
// updateMetrics(), which take the same mutex.
void WhisperContextPool::updateMetrics(const std::function<void(WhisperPoolMetrics&)>& change)
{
    std::lock_guard lock(m_metricsMutex);
    change(m_metrics);
}

double WhisperContextPool::secondsSince(Clock::MonotonicTime start) const
{
    return std::chrono::duration<double>(m_clock->monotonicNow() - start).count();
}

QCoro::Task<std::expected<WhisperTranscription, AnyError>>
WhisperContextPool::transcribe(std::shared_ptr<const std::vector<float>> pcm, std::optional<QString> language,
                               std::stop_token stop)
{
    // Held for the whole call, so the pool and its engines outlive every transcription in progress.
    auto self = shared_from_this();
    auto result = co_await awaitFuture(startOn(this, [self, pcm, language, stop] {
        return self->transcribeHere(pcm, language, stop);
    }));
    // The outer layer is empty when the future ended without delivering a result; the caller sees
    // that as a cancellation. The inner layer carries the transcription or its own error.
    if (!result)
        co_return std::unexpected(TranscriptionCancelled{});
    co_return std::move(*result);
}

// Once an engine is acquired, inFlight goes up once and comes down once on each way out: success,
// crash or other failure. A failed acquire returns before the count is touched.
QCoro::Task<std::expected<WhisperTranscription, AnyError>>
WhisperContextPool::transcribeHere(std::shared_ptr<const std::vector<float>> pcm, std::optional<QString> language,
                                   std::stop_token stop)
{
    const Clock::MonotonicTime requested = m_clock->monotonicNow();
    auto acquisition = co_await acquire(stop);
    if (!acquisition)
        co_return std::unexpected(std::move(acquisition.error()));
    std::shared_ptr<WhisperEngine> engine = std::move(acquisition->engine);
    const bool parked = acquisition->parked;

    // Covers all of acquire(), including creating a context or sleeping between memory retries,
    // but enters the metrics only for a caller that parked.
    const double wait = secondsSince(requested);
    WhisperPoolMetrics metrics;
    // The copy is taken under the same lock as the change, so the log line below shows figures
    // that belong together.
    updateMetrics([&](WhisperPoolMetrics& m) {
        ++m.inFlight;
        m.peakInFlight = std::max(m.peakInFlight, m.inFlight);
        if (parked) {
            ++m.slotWaitCount;
            m.lastSlotWaitSeconds = wait;
        }
        m.lastEncoderPath = rawString(engine->resolvedEncoderPath());
        metrics = m;
    });
    qCDebug(lcWhisperPool).noquote()
        << u"whisper_pool_acquire wait_seconds=%1 did_wait=%2 in_flight=%3 peak=%4 live=%5 max=%6"_s
               .arg(threeDecimals(wait), boolText(parked))
               .arg(metrics.inFlight)
               .arg(metrics.peakInFlight)
               .arg(metrics.liveContextCount)
               .arg(m_maxSize);

    // Started after the engine is in hand, so the inference time leaves out the queueing.
    const Clock::MonotonicTime started = m_clock->monotonicNow();
    auto result = co_await engine->transcribe(std::move(pcm), std::move(language), m_maxSize, stop);

    if (result) {
        const double inference = secondsSince(started);
        // The count comes down before the engine goes back, so that inFlight does not exceed the
        // engines lent out when the next caller takes this one.
        updateMetrics([&](WhisperPoolMetrics& m) {
            m.lastInferenceSeconds = inference;
            ++m.completedCount;
            --m.inFlight;
            metrics = m;
        });
        release(std::move(engine));
        qCDebug(lcWhisperPool).noquote() << u"whisper_pool_release inference_seconds=%1 completed=%2 in_flight=%3"_s
                                               .arg(threeDecimals(inference))
                                               .arg(metrics.completedCount)
                                               .arg(metrics.inFlight);
        co_return result;
    }

    // Only a backend crash costs the pool its context; other errors return it for reuse.
    const ModelError* modelError = result.error().as<ModelError>();
    if (modelError && modelError->kind() == ModelError::Case::backendCrashed) {
        // The status sits one level down, in the error that the crash wraps. When there is none,
        // lastFailureStatus keeps its earlier value.
        std::optional<int> status;
        if (const auto& underlying = modelError->underlying()) {
            if (const auto* backend = underlying->as<WhisperBackendError>())
                status = backend->status();
        }
        updateMetrics([&](WhisperPoolMetrics& m) {
            --m.inFlight;
            if (status)
                m.lastFailureStatus = status;
        });
        // This reference is dropped before the slot is given up, so the old context can be freed
        // before a waiter starts creating its replacement.
        engine.reset();
        evict();
        metrics = metricsSnapshot();
        qCCritical(lcWhisperPool).noquote() << u"whisper_pool_failure_evicted error=%1 in_flight=%2 live=%3"_s
                                                   .arg(result.error().description())
                                                   .arg(metrics.inFlight)
                                                   .arg(metrics.liveContextCount);
    } else {
        // Invalid input or a cancelled call leaves the context sound: it goes back to the idle list.
        updateMetrics([&](WhisperPoolMetrics& m) {
            --m.inFlight;
            metrics = m;
        });
        release(std::move(engine));
        const QString line =
            u"whisper_pool_failure error=%1 in_flight=%2"_s.arg(result.error().description()).arg(metrics.inFlight);
        if (isCancellation(result.error()))
            qCDebug(lcWhisperPool).noquote() << line;
        else
            qCCritical(lcWhisperPool).noquote() << line;
    }
    co_return result;
}

// Tries an idle engine first, then the size limit, then memory, and only then grows. Each wait
// goes back to the top, because other callers may have changed the idle list or the live count
// meanwhile. With a limit of 2 and both engines lent out, a third caller parks until one is
// released or evicted.
QCoro::Task<std::expected<WhisperContextPool::Acquisition, AnyError>> WhisperContextPool::acquire(std::stop_token stop)
{
    bool parked = false;
    std::chrono::milliseconds retryDelay = firstRefusalRetryDelay;
    while (true) {
        if (stop.stop_requested())
            co_return std::unexpected(TranscriptionCancelled{});

        // Taken from the back, so the engine returned last is used first.
        if (!m_idle.empty()) {
            std::shared_ptr<WhisperEngine> engine = std::move(m_idle.back());
            m_idle.pop_back();
            co_return Acquisition{std::move(engine), parked};
        }

        if (m_liveCount >= m_maxSize) {
            // A wake is a hint and reserves nothing: if another caller takes the engine first,
            // this one finds none and parks again at the back of the queue.
            if (!co_await park(stop))
                co_return std::unexpected(TranscriptionCancelled{});
            parked = true;
            continue;
        }

        // Asked only when the pool would grow; reusing an idle engine needs no admission. Without
        // a check, the size limit alone decides.
        if (m_memoryAdmission && !m_memoryAdmission()) {
            qint64 refusals = 0;
            updateMetrics([&](WhisperPoolMetrics& m) { refusals = ++m.memoryRefusalCount; });
            const workerapi::AdmissionMode mode =
                m_admissionMode ? m_admissionMode() : workerapi::AdmissionMode::Enforce;
            if (mode == workerapi::AdmissionMode::Enforce) {
                // With a live context there is something to wait for: its release or eviction
                // wakes a parked caller, so no timer is needed.
                if (m_liveCount > 0) {
                    qCInfo(lcWhisperPool).noquote()
                        << u"whisper_pool_memory_refusal live=%1 refusals=%2 — waiting for an existing context instead of growing"_s
                               .arg(m_liveCount)
                               .arg(refusals);
                    if (!co_await park(stop))
                        co_return std::unexpected(TranscriptionCancelled{});
                    parked = true;
                    continue;
                }
                // Nothing to wait for: try again later, a little later each time.
                logRefusalWhileEmpty();
                if (!co_await m_clock->sleep(retryDelay, stop))
                    co_return std::unexpected(TranscriptionCancelled{});
                // Starting from a first delay d, the waits are d, 2d, 4d and so on up to the
                // maximum. The delay is local, so each call starts again from d.
                retryDelay = std::min(retryDelay * 2, maxRefusalRetryDelay);
                continue;
            }
            qCInfo(lcWhisperPool).noquote()
                << u"whisper_pool_memory_refusal_observed live=%1 refusals=%2 — observe mode: growing anyway"_s
                       .arg(m_liveCount)
                       .arg(refusals);
        }

        // Reserve the slot before the engine exists, so concurrent callers do not overshoot.
        ++m_liveCount;
        updateMetrics([&](WhisperPoolMetrics& m) { m.liveContextCount = m_liveCount; });
        std::optional<std::expected<std::shared_ptr<WhisperEngine>, AnyError>> created;
        // Runs on Qt's global thread pool, leaving the pool's own thread free to serve other
        // callers while the context is built.
        if (m_makeContext)
            created = co_await awaitFuture(QtConcurrent::run(m_makeContext));
        // Covers a missing factory, a future without a result and an error from the factory. The
        // reserved slot must be given back and a waiter woken: with a limit of 1, a caller that
        // parked during this creation has no release to wait for and would hang.
        if (!created || !*created) {
            --m_liveCount;
            updateMetrics([&](WhisperPoolMetrics& m) { m.liveContextCount = m_liveCount; });
            wakeFirstWaiter();
            if (created)
                co_return std::unexpected(std::move(created->error()));
            co_return std::unexpected(
                ModelError::backendCrashed(AnyError::fromMessage(u"no Whisper context could be created"_s)));
        }
        qCDebug(lcWhisperPool).noquote() << u"whisper_pool_grow live=%1 max=%2"_s.arg(m_liveCount).arg(m_maxSize);
        co_return Acquisition{std::move(**created), parked};
    }
}

// Limits the log to one line per interval across all callers. If one refusal is logged and four
// more follow within the interval, the next one after it is logged with suppressed=4 and the count
// starts again.
void WhisperContextPool::logRefusalWhileEmpty()
{
    const Clock::MonotonicTime now = m_clock->monotonicNow();
    if (m_lastRefusalLog && now - *m_lastRefusalLog < refusalLogInterval) {
        ++m_refusalsSinceLog;
        return;
    }
    const qint64 refusals = metricsSnapshot().memoryRefusalCount;
    QString line =
        u"whisper_pool_memory_refusal live=%1 refusals=%2 — waiting for an existing context instead of growing"_s
            .arg(m_liveCount)
            .arg(refusals);
    if (m_refusalsSinceLog > 0)
        line += u" suppressed=%1"_s.arg(m_refusalsSinceLog);
    qCInfo(lcWhisperPool).noquote() << line;
    m_lastRefusalLog = now;
    m_refusalsSinceLog = 0;
}

// Returns true when woken and false when stopped; neither hands over an engine, so the caller must
// look again.
QCoro::Task<bool> WhisperContextPool::park(std::stop_token stop)
{
    auto waiter = std::make_shared<Waiter>();
    waiter->id = ++m_nextWaiterId;
    waiter->promise.start();
    QFuture<bool> woken = waiter->promise.future();
    // Queued before the stop callback is registered: if the stop has already been requested, the
    // callback runs at once inside emplace, and the cancellation it posts must find the waiter.
    m_waiters.push_back(waiter);

    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (stop.stop_possible()) {
        // May run on any thread; the waiter list is touched only on the pool's own.
        onStop.emplace(stop, std::function<void()>([this, id = waiter->id] {
                           QMetaObject::invokeMethod(this, [this, id] { cancelWaiter(id); }, Qt::QueuedConnection);
                       }));
    }
    const bool wasWoken = (co_await awaitFuture(woken)).value_or(false);
    // The wake is passed on only while an idle engine or a free slot remains. Otherwise the next
    // waiter would find nothing and park again, losing its place at the front.
    if (stop.stop_requested()) {
        // Woken and cancelled at once: hand the wake to the next waiter, or it would be lost.
        if (wasWoken && (!m_idle.empty() || m_liveCount < m_maxSize))
            wakeFirstWaiter();
        co_return false;
    }
    co_return wasWoken;
}

// Goes by id because the call arrives through the event loop, when the waiter may already have
// been woken and removed. An unknown id is ignored, so a promise is not finished twice.
void WhisperContextPool::cancelWaiter(quint64 id)
{
    const auto it = std::ranges::find_if(m_waiters, [id](const auto& waiter) { return waiter->id == id; });
    if (it == m_waiters.end())
        return;
    std::shared_ptr<Waiter> waiter = *it;
    m_waiters.erase(it);
    waiter->promise.addResult(false);
    waiter->promise.finish();
}

void WhisperContextPool::wakeFirstWaiter()
{
    if (m_waiters.empty())
        return;
    std::shared_ptr<Waiter> waiter = std::move(m_waiters.front());
    // Off the list before its promise is finished, so a late cancelWaiter() no longer finds it.
    m_waiters.pop_front();
    waiter->promise.addResult(true);
    waiter->promise.finish();
}

// The engine is put back before the wake, so the woken caller can find it. One engine wakes one
// waiter.
void WhisperContextPool::release(std::shared_ptr<WhisperEngine> engine)
{
    m_idle.push_back(std::move(engine));
    wakeFirstWaiter();
}

// Gives up the slot of a context that is gone. The waiter it wakes finds room under the limit and
// may create a new context, subject to the memory check.
void WhisperContextPool::evict()
{
    m_liveCount = std::max(m_liveCount - 1, 0);
    updateMetrics([&](WhisperPoolMetrics& m) { m.liveContextCount = m_liveCount; });
    wakeFirstWaiter();
}

} // namespace mirvo::engines
