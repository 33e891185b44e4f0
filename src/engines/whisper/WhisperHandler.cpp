/*
 * Turns a model folder into a pool of Whisper engines and each claimed job into a transcript.
 * Creation checks the weights file, takes a hold on the folder, sizes the pool, loads the weights
 * once on a worker thread and builds a first engine, which the pool starts with; the pool makes
 * later engines from the same weights through a factory. A job is decoded to 16 kHz mono samples,
 * transcribed by a lent engine and wrapped as a result, with each stage timed and reported.
 * Failures after the job has started pass through one helper that picks the log level.
 */
#include "engines/whisper/WhisperHandler.h"

#include "domain/ModelError.h"
#include "engines/audio/AudioPipeline.h"
#include "engines/HandlerSupport.h"
#include "engines/InferenceSupport.h"
#include "platform/Clock.h"
#include "platform/HardwareInfo.h"
#include "platform/HostStatistics.h"
#include "platform/Log.h"
#include "workerapi/StrategySuggestion.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrentRun>

#include <algorithm>
#include <cmath>

MIRVO_LOG_CATEGORY(lcWhisperHandler, "WhisperHandler")

namespace mirvo::engines {

using namespace Qt::StringLiterals;

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

} // namespace

const ModelHandlerType& WhisperHandler::handlerType()
{
    // Built on first use and shared by every handler, so type() can return a reference that
    // outlives the handler it was asked of.
    static const ModelHandlerType type{
        .identifier = whisperEngineFacts.identifier(),
        .category = ModelCategory::transcription,
        .requirements = HardwareRequirements{.minRAMGB = whisperEngineFacts.minRAMGB,
                                             .minDiskGB = 2,
                                             .chipTiers = {ChipTier::t1, ChipTier::t2, ChipTier::t3, ChipTier::t4}},
        .downloadSizeBytes = whisperEngineFacts.downloadSizeBytes,
        .create = handlerFactory<WhisperHandler>(),
    };
    return type;
}

WhisperHandler::WhisperHandler(int poolSize, std::shared_ptr<WhisperContextPool> pool, Clock* clock,
                               ModelsInUse::Hold folder)
    : m_folder(std::move(folder)), m_poolSize(poolSize), m_pool(std::move(pool)), m_clock(clock)
{
}

QString WhisperHandler::activeImplName() const
{
    return QString(whisperBackendIdentifier);
}

QCoro::Task<std::expected<std::shared_ptr<WhisperHandler>, AnyError>>
WhisperHandler::create(QString modelDirectory, ChipTier chipTier, Options options)
{
    const QString weights = QDir(modelDirectory).filePath(WhisperImpl::defaultModelFilename);
    if (!QFileInfo(weights).isFile()) {
        qCCritical(lcWhisperHandler).noquote() << u"Whisper weights missing at %1"_s.arg(weights);
        co_return std::unexpected(ModelError::modelNotInstalled());
    }
    // Held from the start of the load: loading is a use.
    ModelsInUse::Hold folder =
        (options.modelsInUse ? options.modelsInUse : &ModelsInUse::shared())->hold(modelDirectory);

    const std::optional<qint64> runtimePercent =
        options.resources.runtimeEffectivePercent ? options.resources.runtimeEffectivePercent() : std::nullopt;
    // Only a missing function falls back to reading the machine. A function that answers with
    // nothing is taken at its word: the memory counts as unknown, and unless a pin decides, the
    // pool gets one engine.
    const std::optional<quint64> memory = options.installedMemoryBytes ? options.installedMemoryBytes()
                                                                       : HardwareInfo::system().installedMemoryBytes();
    const int poolSize = poolSizeFor(options.maxParallelSessions, runtimePercent, memory, chipTier);

    // The weights are loaded once, off the caller's thread; every engine of the pool is a state of its
    // own on them, so a slot more costs its inference buffers, not another copy of the model.
    auto loaded = co_await awaitFuture(QtConcurrent::run(
        [weights, preferredEncoder = options.preferredEncoder, api = options.api] {
            // Runs on a worker thread, and so does the encoder preference function that load()
            // calls.
            return WhisperWeights::load(weights, preferredEncoder, api);
        }));
    // Two layers of failure: the outer one is empty when the task was dropped without a result,
    // the inner one carries the error of the load itself. The outer must be checked before it is
    // dereferenced.
    if (!loaded)
        co_return std::unexpected(ModelError::backendCrashed(AnyError::fromMessage(u"weights load was dropped"_s)));
    if (!*loaded)
        co_return std::unexpected(std::move(loaded->error()));
    // The factory keeps its own reference to the weights and copies it into each engine, so it can
    // be called again and again, and the weights stay loaded as long as the factory or an engine
    // lives.
    WhisperContextPool::ContextFactory makeEngine =
        [shared = std::move(**loaded),
         resources = options.resources]() -> std::expected<std::shared_ptr<WhisperEngine>, AnyError> {
        auto engine = WhisperImpl::create(shared, resources);
        if (!engine)
            return std::unexpected(std::move(engine.error()));
        return std::shared_ptr<WhisperEngine>(std::move(*engine));
    };
    // The first engine is built before the pool exists, so a machine without room for even one set
    // of inference buffers fails the creation and not the first job. The task gets a copy of the
    // factory; the original is moved into the pool below.
    auto first = co_await awaitFuture(QtConcurrent::run(makeEngine));
    if (!first)
        co_return std::unexpected(ModelError::backendCrashed(AnyError::fromMessage(u"engine creation was dropped"_s)));
    if (!*first)
        co_return std::unexpected(std::move(first->error()));

    std::function<bool()> memoryAdmission = options.memoryAdmission;
    if (!memoryAdmission) {
        // Takes a fresh reading at every call, since available memory changes while the pool runs.
        memoryAdmission = [] {
            LinuxHostStatistics host;
            return memoryAdmitsAnotherContext(host);
        };
    }
    Clock* clock = options.clock ? options.clock : &Clock::system();
    auto pool = WhisperContextPool::create({.maxSize = poolSize,
                                            .makeContext = std::move(makeEngine),
                                            .memoryAdmission = std::move(memoryAdmission),
                                            .admissionMode = options.admissionMode,
                                            .initialContexts = {std::move(**first)},
                                            .clock = clock});

    // Every handler logs this (the benchmark's too): detail for whoever looks into the engine.
    qCDebug(lcWhisperHandler).noquote()
        << u"WhisperHandler ready chip_tier=%1 pool_size=%2 runs_on=whisper.cpp/%3"_s.arg(rawString(chipTier))
               .arg(poolSize)
               .arg(inferenceDeviceText());
    // The constructor is private, so std::make_shared cannot reach it. The folder hold moves in
    // here; on the earlier error returns it ends with this coroutine.
    co_return std::shared_ptr<WhisperHandler>(new WhisperHandler(poolSize, std::move(pool), clock, std::move(folder)));
}

QCoro::Task<std::expected<std::shared_ptr<WhisperHandler>, AnyError>> WhisperHandler::create(QString modelDirectory,
                                                                                           ChipTier chipTier)
{
    co_return co_await create(std::move(modelDirectory), chipTier, Options{});
}

QString WhisperHandler::logCorrelationTag(const QString& jobID, const std::optional<QString>& shardID)
{
    return shardLogTag(jobID, shardID);
}

int WhisperHandler::poolSizeCap(ChipTier tier)
{
    switch (tier) {
    case ChipTier::t1:
        return 2;
    case ChipTier::t2:
        return 3;
    case ChipTier::t3:
        return 4;
    case ChipTier::t4:
        return 6;
    }
    // Reached only by a value outside the enumeration, which gets the smallest cap.
    return 2;
}

int WhisperHandler::poolSizeFor(std::optional<qint64> maxParallelSessions, std::optional<qint64> runtimeEffectivePercent,
                                std::optional<quint64> installedMemoryBytes, ChipTier chipTier)
{
    // A pin skips the tier cap as well as the memory rule: 8 gives 8 engines even on t1, 0 gives 1
    // and 40 gives 16.
    if (maxParallelSessions)
        return int(std::clamp<qint64>(*maxParallelSessions, 1, maxPinnedPoolSize));
    if (runtimeEffectivePercent && *runtimeEffectivePercent <= 24)
        return 1;
    const double memoryGiB = double(installedMemoryBytes.value_or(0)) / kGiB;
    // Truncated, so only a full 4 GiB step counts: 15 GiB gives (15 - 4) / 4 = 2.75, hence 2. 24
    // GiB gives 5, which t2 cuts to 3 and t4 leaves alone. Unknown memory or 4 GiB and less gives
    // 0, which the clamp below lifts to 1.
    const auto perMemory = qint64(std::trunc(std::max(memoryGiB - 4.0, 0.0) * 0.25));
    return int(std::clamp<qint64>(perMemory, 1, poolSizeCap(chipTier)));
}

bool WhisperHandler::memoryAdmitsAnotherContext(HostStatistics& host)
{
    const std::optional<MemoryInfo> memory = host.memory();
    if (!memory)
        return true;
    return double(memory->availableBytes) >= 4.0 * kGiB;
}

QCoro::Task<std::expected<JobResult, AnyError>> WhisperHandler::handleJob(ClaimedJob job, StageObserver stageObserver,
                                                                          std::stop_token stop)
{
    // Keeps the pool and its engines alive until this call has left them, even if the owner lets go.
    const std::shared_ptr<WhisperHandler> self = shared_from_this();
    // The start of the wall time in the result, which therefore covers decoding, the stage reports
    // and any wait for an engine.
    const Clock::MonotonicTime started = m_clock->monotonicNow();
    const QString tag = logCorrelationTag(job.id(), job.shardID());
    qCDebug(lcWhisperHandler).noquote() << u"whisper_handle_start %1"_s.arg(tag);

    // Logs the failure with the time spent so far and hands the error back ready for co_return. It
    // captures by reference, which holds because it is only called while this coroutine's locals
    // are alive.
    auto fail = [&](const AnyError& error) {
        const QString line = u"whisper_handle_failed %1 seconds=%2 error=%3"_s.arg(
            tag, sixDecimals(secondsBetween(started, m_clock->monotonicNow())), error.description());
        // A cancellation is its canceller's to say, and the decoder's own fault its record's (DecoderHealth).
        const auto* decode = error.as<AudioDecodeError>();
        if (isCancellation(error) || (decode && decode->isDecoderFault()))
            qCDebug(lcWhisperHandler).noquote() << line;
        else
            qCCritical(lcWhisperHandler).noquote() << line;
        return std::unexpected(error);
    };

    const Clock::MonotonicTime decodeStarted = m_clock->monotonicNow();
    DecodedAudio decoded = co_await AudioPipeline::decodeTo16kMonoPCM(job.inputPath(), job.audioWindow(), stop);
    // Reported before the outcome is looked at, so a failed decode has its time reported too.
    co_await reportStage(stageObserver, ModelHandlerStage::decode,
                         secondsBetween(decodeStarted, m_clock->monotonicNow()));
    if (!decoded) {
        // Turned into the error the pool uses for a stop, so a cancelled job ends the same way in
        // either stage.
        if (decoded.error().kind() == AudioDecodeError::Kind::cancelled)
            co_return fail(TranscriptionCancelled{});
        co_return fail(AnyError(std::move(decoded.error())));
    }

    // Shared and const, so the samples can travel to the engine's thread without a copy and stay
    // alive until the last user lets go.
    auto samples = std::make_shared<const std::vector<float>>(std::move(*decoded));
    // The time reported as inference includes any wait for a free engine in the pool.
    const Clock::MonotonicTime inferenceStarted = m_clock->monotonicNow();
    auto transcription = co_await m_pool->transcribe(std::move(samples), job.language(), stop);
    co_await reportStage(stageObserver, ModelHandlerStage::inference,
                         secondsBetween(inferenceStarted, m_clock->monotonicNow()));
    if (!transcription)
        co_return fail(transcription.error());

    const double wallSeconds = secondsBetween(started, m_clock->monotonicNow());
    // Must come before the moves below, which empty the text whose length is logged.
    qCDebug(lcWhisperHandler).noquote() << u"whisper_handle_ok %1 seconds=%2 chars=%3"_s
                                              .arg(tag, sixDecimals(wallSeconds))
                                              .arg(transcription->text.size());
    TranscriptResult transcript{.text = std::move(transcription->text),
                                .language = std::move(transcription->language),
                                .detectedLanguage = std::move(transcription->detectedLanguage),
                                .segments = std::move(transcription->segments)};
    co_return JobResult(job.id(), job.shardID(), ModelOutput::transcript(std::move(transcript)),
                        QString(whisperBackendIdentifier), wallSeconds);
}

} // namespace mirvo::engines
