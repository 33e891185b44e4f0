#pragma once

#include "domain/EngineFacts.h"
#include "domain/ModelHandler.h"
#include "engines/whisper/WhisperContextPool.h"
#include "engines/whisper/WhisperImpl.h"
#include "modelstore/ModelsInUse.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mirvo {
class Clock;
class HostStatistics;
} // namespace mirvo

namespace mirvo::engines {

// The handler of the Whisper model: loads the weights into a pool of Whisper engines and turns one
// claimed shard into a transcript (decode to 16 kHz mono, transcribe with a pooled engine), reporting
// the time of each stage.
//
// Running calls share ownership of the handler, so dropping it (a model swap, a stop) never frees an
// engine that a cancelled inference is still leaving.
class WhisperHandler final : public ModelHandler, public std::enable_shared_from_this<WhisperHandler> {
public:
    static inline const QString modelName = QString(whisperEngineFacts.model);
    static inline const QString version = QString(whisperEngineFacts.version);

    struct Options {
        // Read by every engine at each transcription (thread budget); the runtime percentage is also
        // read once at creation to size the pool.
        WhisperResourceProviders resources;
        // Pins the pool size (clamped to 1 … 16).
        std::optional<qint64> maxParallelSessions;
        // Asked once per engine, when it is created.
        WhisperImpl::EncoderPreferenceProvider preferredEncoder;
        // Asked at each memory refusal; none is enforce.
        std::function<workerapi::AdmissionMode()> admissionMode;
        // Whether memory allows one more engine; none reads the machine (see memoryAdmitsAnotherContext).
        std::function<bool()> memoryAdmission;
        // Installed memory, which sizes the pool; none reads the machine.
        std::function<std::optional<quint64>()> installedMemoryBytes;
        // whisper.cpp; none is the real library.
        std::shared_ptr<const WhisperCppAPI> api;
        Clock* clock = nullptr;
        // Where the handler holds its model folder while it lives; none: the shared set.
        ModelsInUse* modelsInUse = nullptr;
    };

    static const ModelHandlerType& handlerType();

    // Loads the first engine (on a worker thread) and builds the pool around it. Fails with
    // ModelError::modelNotInstalled when the folder lacks the weights, or with the engine's error.
    static QCoro::Task<std::expected<std::shared_ptr<WhisperHandler>, AnyError>>
    create(QString modelDirectory, ChipTier chipTier, Options options);
    static QCoro::Task<std::expected<std::shared_ptr<WhisperHandler>, AnyError>> create(QString modelDirectory,
                                                                                      ChipTier chipTier);

    const ModelHandlerType& type() const override { return handlerType(); }
    QString activeImplName() const override;
    std::optional<QString> installedVersion() const override { return version; }

    int poolSize() const { return m_poolSize; }
    // Any thread.
    WhisperPoolMetrics poolMetrics() const { return m_pool->metricsSnapshot(); }

    // "job_id=<id> shard_id=<id or ->", both in their log-safe form.
    static QString logCorrelationTag(const QString& jobID, const std::optional<QString>& shardID);

    static constexpr qint64 maxPinnedPoolSize = 16;
    static int poolSizeCap(ChipTier tier);
    // A pin wins; a granted CPU share of 24 % or less gives 1; otherwise one engine per 4 GiB above
    // the first 4 GiB, at least 1 and at most the tier's cap.
    static int poolSizeFor(std::optional<qint64> maxParallelSessions, std::optional<qint64> runtimeEffectivePercent,
                           std::optional<quint64> installedMemoryBytes, ChipTier chipTier);
    // Admits another engine while at least 4 GiB are available (or when memory cannot be read).
    static bool memoryAdmitsAnotherContext(HostStatistics& host);

protected:
    QCoro::Task<std::expected<JobResult, AnyError>> handleJob(ClaimedJob job, StageObserver stageObserver,
                                                              std::stop_token stop) override;

private:
    WhisperHandler(int poolSize, std::shared_ptr<WhisperContextPool> pool, Clock* clock, ModelsInUse::Hold folder);

    // Eviction leaves the weights alone while the handler has them loaded.
    ModelsInUse::Hold m_folder;
    int m_poolSize;
    std::shared_ptr<WhisperContextPool> m_pool;
    Clock* m_clock;
};

} // namespace mirvo::engines
