/*
 * Turns one claimed job into a transcript: decode the audio, hand the samples to the engine, wrap
 * the text with the time taken. create() comes first and ties together the engine, its early load
 * and the hold on the weights folder. Both stages report their time even when they fail, and
 * failures within a job leave through one lambda that logs them and picks the level. The handler
 * has to be owned by a shared_ptr, since a running job takes a share of it.
 */
#include "engines/parakeet/ParakeetHandler.h"

#include "domain/ModelError.h"
#include "engines/audio/AudioPipeline.h"
#include "engines/HandlerSupport.h"
#include "engines/InferenceSupport.h"
#include "engines/whisper/WhisperImpl.h"
#include "platform/Clock.h"
#include "platform/Log.h"

MIRVO_LOG_CATEGORY(lcParakeetHandler, "ParakeetHandler")

namespace mirvo::engines {

using namespace Qt::StringLiterals;

const ModelHandlerType& ParakeetHandler::handlerType()
{
    // Built once, on the first call, and valid until the program ends, so callers may keep the
    // reference.
    static const ModelHandlerType type{
        .identifier = parakeetEngineFacts.identifier(),
        .category = ModelCategory::transcription,
        .requirements = HardwareRequirements{.minRAMGB = parakeetEngineFacts.minRAMGB,
                                             .minDiskGB = 2,
                                             .chipTiers = {ChipTier::t1, ChipTier::t2, ChipTier::t3, ChipTier::t4}},
        .downloadSizeBytes = parakeetEngineFacts.downloadSizeBytes,
        .create = handlerFactory<ParakeetHandler>(),
    };
    return type;
}

std::function<int()> ParakeetHandler::budgetThreads(WhisperResourceProviders resources)
{
    // Transcriptions run one at a time, so each takes the whole budget.
    return [resources = std::move(resources)] {
        // The count is worked out inside the lambda, not when it is made, so a changed budget
        // applies from the next call without a new handler.
        return int(WhisperImpl::sessionThreads(WhisperImpl::currentThreadCount(resources, QLatin1StringView("parakeet")),
                                               1, WhisperImpl::performanceCoreCount()));
    };
}

// m_folder is declared before m_impl and so destroyed after it: the handler gives up its share of
// the engine before its hold on the weights.
ParakeetHandler::ParakeetHandler(std::shared_ptr<ParakeetImpl> impl, Clock* clock, ModelsInUse::Hold folder)
    : m_folder(std::move(folder)), m_impl(std::move(impl)), m_clock(clock)
{
}

QCoro::Task<std::expected<std::shared_ptr<ParakeetHandler>, AnyError>> ParakeetHandler::create(QString modelDirectory,
                                                                                             ChipTier chipTier)
{
    // Default options leave the engine without a thread function, in which case it passes 0 as the
    // thread count, and with the shared live package.
    co_return co_await create(std::move(modelDirectory), chipTier, Options{});
}

QCoro::Task<std::expected<std::shared_ptr<ParakeetHandler>, AnyError>>
ParakeetHandler::create(QString modelDirectory, ChipTier, Options options)
{
    // The check for weights happens in here, so a folder without them fails before a load starts
    // or a hold is taken.
    auto impl = ParakeetImpl::create(modelDirectory, std::move(options.engine));
    if (!impl)
        co_return std::unexpected(std::move(impl.error()));
    (*impl)->preload();
    // The load has only been started by now. If it fails, create() still succeeds: a transcription
    // waiting on that load gets its error, and a later one loads afresh.
    Clock* clock = options.clock ? options.clock : &Clock::system();
    ModelsInUse::Hold folder =
        (options.modelsInUse ? options.modelsInUse : &ModelsInUse::shared())->hold(modelDirectory);
    // The constructor is private, which rules out make_shared; building the shared_ptr here is
    // also what makes shared_from_this() work in handleJob.
    co_return std::shared_ptr<ParakeetHandler>(new ParakeetHandler(std::move(*impl), clock, std::move(folder)));
}

QString ParakeetHandler::logCorrelationTag(const QString& jobID, const std::optional<QString>& shardID)
{
    return shardLogTag(jobID, shardID);
}

QCoro::Task<std::expected<JobResult, AnyError>> ParakeetHandler::handleJob(ClaimedJob job, StageObserver stageObserver,
                                                                           std::stop_token stop)
{
    // Keeps the engine and its recogniser alive until this call has left them.
    const std::shared_ptr<ParakeetHandler> self = shared_from_this();
    const Clock::MonotonicTime started = m_clock->monotonicNow();
    const QString tag = logCorrelationTag(job.id(), job.shardID());
    qCDebug(lcParakeetHandler).noquote() << u"parakeet_handle_start %1"_s.arg(tag);

    // Captures by reference are sound across the co_awaits because the lambda and what it refers
    // to live in the same coroutine frame. The seconds it logs run from the start of the job, not
    // of the failed stage.
    auto fail = [&](const AnyError& error) {
        const QString line = u"parakeet_handle_failed %1 seconds=%2 error=%3"_s.arg(
            tag, sixDecimals(secondsBetween(started, m_clock->monotonicNow())), error.description());
        // A cancellation is its canceller's to say, and the decoder's own fault its record's (DecoderHealth).
        const auto* decode = error.as<AudioDecodeError>();
        if (isCancellation(error) || (decode && decode->isDecoderFault()))
            qCDebug(lcParakeetHandler).noquote() << line;
        else
            qCCritical(lcParakeetHandler).noquote() << line;
        return std::unexpected(error);
    };

    const Clock::MonotonicTime decodeStarted = m_clock->monotonicNow();
    DecodedAudio decoded = co_await AudioPipeline::decodeTo16kMonoPCM(job.inputPath(), job.audioWindow(), stop);
    // Reported before the result is looked at, so a failed or cancelled decode still has its time
    // recorded.
    co_await reportStage(stageObserver, ModelHandlerStage::decode,
                         secondsBetween(decodeStarted, m_clock->monotonicNow()));
    if (!decoded) {
        // The engine reports a stop as TranscriptionCancelled too, so callers see one error
        // whichever stage was interrupted.
        if (decoded.error().kind() == AudioDecodeError::Kind::cancelled)
            co_return fail(TranscriptionCancelled{});
        co_return fail(AnyError(std::move(decoded.error())));
    }

    // The language hint is not used: the recogniser takes none.
    auto samples = std::make_shared<const std::vector<float>>(std::move(*decoded));
    // This time also covers waiting for a recogniser that is still loading and for earlier
    // transcriptions on the engine's single inference thread, so a first shard can show more than
    // its own computation.
    const Clock::MonotonicTime inferenceStarted = m_clock->monotonicNow();
    auto text = co_await m_impl->transcribe(std::move(samples), stop);
    co_await reportStage(stageObserver, ModelHandlerStage::inference,
                         secondsBetween(inferenceStarted, m_clock->monotonicNow()));
    if (!text)
        co_return fail(text.error());

    // Spans both stages and the observer calls between them: 2 s of decoding and 5 s of inference
    // give at least 7.
    const double wallSeconds = secondsBetween(started, m_clock->monotonicNow());
    // Logged before the transcript is built, because the text is moved out just below and its
    // length would be lost.
    qCDebug(lcParakeetHandler).noquote()
        << u"parakeet_handle_ok %1 seconds=%2 chars=%3"_s.arg(tag, sixDecimals(wallSeconds)).arg(text->size());
    // The engine returns plain text only, so language and segments stay empty.
    TranscriptResult transcript{.text = std::move(*text), .language = {}, .detectedLanguage = {}, .segments = {}};
    co_return JobResult(job.id(), job.shardID(), ModelOutput::transcript(std::move(transcript)),
                        QString(parakeetImplementationName), wallSeconds);
}

} // namespace mirvo::engines
