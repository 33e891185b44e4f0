#pragma once

#include "domain/AnyError.h"
#include "engines/whisper/WhisperImpl.h"
#include "engines/whisper/WhisperPoolMetrics.h"
#include "platform/Clock.h"

#include <QCoroTask>
#include <QObject>
#include <QPromise>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace mirvo::workerapi {
enum class AdmissionMode;
}

namespace mirvo::engines {

// The Whisper engines of one handler. Lends one engine to each transcription: idle engines first (the
// one returned last), else a new one while below the maximum and memory allows, else the caller parks
// until an engine comes back; parked callers are woken oldest first. An engine whose backend crashed
// is dropped.
//
// An actor: its state lives on its own thread and is touched only there; callers on other threads
// reach it through transcribe(), which hops over and back.
class WhisperContextPool final : public QObject, public std::enable_shared_from_this<WhisperContextPool> {
    Q_OBJECT

public:
    // Creates one more engine. Blocks for the whole model load; the pool runs it on a worker thread.
    using ContextFactory = std::function<std::expected<std::shared_ptr<WhisperEngine>, AnyError>()>;

    struct Options {
        int maxSize = 1; // below 1 counts as 1
        ContextFactory makeContext;
        // True when there is memory for one more engine; none always admits.
        std::function<bool()> memoryAdmission;
        // Whether a memory refusal holds work (enforce) or is only counted (observe); none is enforce.
        std::function<workerapi::AdmissionMode()> admissionMode;
        std::vector<std::shared_ptr<WhisperEngine>> initialContexts;
        Clock* clock = nullptr; // none: the system clock
    };

    // While no engine is live and memory refuses growth, the retries wait longer each time, and the
    // refusal is logged at most once per interval.
    static constexpr std::chrono::milliseconds firstRefusalRetryDelay{50};
    static constexpr std::chrono::milliseconds maxRefusalRetryDelay{2000};
    static constexpr std::chrono::milliseconds refusalLogInterval{30000};

    static std::shared_ptr<WhisperContextPool> create(Options options);
    ~WhisperContextPool() override;

    // Transcribes with a lent engine; callable from any thread that runs an event loop. The engine's
    // errors come back unchanged. When `stop` is requested, a parked or retrying caller leaves the
    // pool and a running inference is aborted; both end in TranscriptionCancelled.
    QCoro::Task<std::expected<WhisperTranscription, AnyError>>
    transcribe(std::shared_ptr<const std::vector<float>> pcm, std::optional<QString> language,
               std::stop_token stop = {});

    // Any thread.
    WhisperPoolMetrics metricsSnapshot() const;
    int maxSize() const { return m_maxSize; }

private:
    struct Waiter {
        quint64 id = 0;
        QPromise<bool> promise; // true: woken, false: cancelled
    };
    struct Acquisition {
        std::shared_ptr<WhisperEngine> engine;
        bool parked = false;
    };

    explicit WhisperContextPool(Options options);

    QCoro::Task<std::expected<WhisperTranscription, AnyError>>
    transcribeHere(std::shared_ptr<const std::vector<float>> pcm, std::optional<QString> language,
                   std::stop_token stop);
    QCoro::Task<std::expected<Acquisition, AnyError>> acquire(std::stop_token stop);
    // False when the caller was cancelled instead of woken.
    QCoro::Task<bool> park(std::stop_token stop);
    void cancelWaiter(quint64 id);
    void wakeFirstWaiter();
    void release(std::shared_ptr<WhisperEngine> engine);
    void evict();
    void logRefusalWhileEmpty();
    void updateMetrics(const std::function<void(WhisperPoolMetrics&)>& change);
    double secondsSince(Clock::MonotonicTime start) const;

    ContextFactory m_makeContext;
    std::function<bool()> m_memoryAdmission;
    std::function<workerapi::AdmissionMode()> m_admissionMode;
    const int m_maxSize;
    std::vector<std::shared_ptr<WhisperEngine>> m_idle;
    int m_liveCount;
    std::deque<std::shared_ptr<Waiter>> m_waiters;
    quint64 m_nextWaiterId = 0;
    Clock* m_clock;
    std::optional<Clock::MonotonicTime> m_lastRefusalLog;
    qint64 m_refusalsSinceLog = 0;

    mutable std::mutex m_metricsMutex;
    WhisperPoolMetrics m_metrics;
};

} // namespace mirvo::engines
