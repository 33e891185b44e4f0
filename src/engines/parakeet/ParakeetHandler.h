#pragma once

#include "domain/EngineFacts.h"
#include "domain/ModelHandler.h"
#include "engines/parakeet/ParakeetImpl.h"
#include "modelstore/ModelsInUse.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mirvo {
class Clock;
}

namespace mirvo::engines {

struct WhisperResourceProviders;

// The handler of the Parakeet model: decodes a shard's audio to 16 kHz mono and transcribes it with
// its Parakeet engine, reporting the time of each stage. The engine starts loading its recogniser when
// the handler is made, so a first shard's audio decodes while it loads. Running calls share ownership
// of the handler, like the Whisper handler's.
class ParakeetHandler final : public ModelHandler, public std::enable_shared_from_this<ParakeetHandler> {
public:
    static inline const QString modelName = QString(parakeetEngineFacts.model);
    static inline const QString version = QString(parakeetEngineFacts.version);

    struct Options {
        ParakeetImpl::Options engine;
        Clock* clock = nullptr;
        // Where the handler holds its weights folder while it lives; none: the shared set.
        ModelsInUse* modelsInUse = nullptr;
    };

    static const ModelHandlerType& handlerType();

    // Threads for each transcription from the owner's budget, as the Whisper engines take theirs: the
    // processors allowed and the resource mode's CPU ceiling, read afresh at every shard.
    static std::function<int()> budgetThreads(WhisperResourceProviders resources);

    // Fails with ModelError::modelNotInstalled when the folder holds no weights. The chip tier is not
    // used.
    static QCoro::Task<std::expected<std::shared_ptr<ParakeetHandler>, AnyError>>
    create(QString modelDirectory, ChipTier chipTier, Options options);
    static QCoro::Task<std::expected<std::shared_ptr<ParakeetHandler>, AnyError>> create(QString modelDirectory,
                                                                                       ChipTier chipTier);

    const ModelHandlerType& type() const override { return handlerType(); }
    QString activeImplName() const override { return QString(parakeetImplementationName); }
    std::optional<QString> installedVersion() const override { return version; }

    // "job_id=<id> shard_id=<id or ->", both in their log-safe form.
    static QString logCorrelationTag(const QString& jobID, const std::optional<QString>& shardID);

protected:
    QCoro::Task<std::expected<JobResult, AnyError>> handleJob(ClaimedJob job, StageObserver stageObserver,
                                                              std::stop_token stop) override;

private:
    ParakeetHandler(std::shared_ptr<ParakeetImpl> impl, Clock* clock, ModelsInUse::Hold folder);

    // Eviction leaves the weights alone while the handler has them.
    ModelsInUse::Hold m_folder;
    std::shared_ptr<ParakeetImpl> m_impl;
    Clock* m_clock;
};

} // namespace mirvo::engines
