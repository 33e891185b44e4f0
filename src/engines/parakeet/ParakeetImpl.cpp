#include "engines/parakeet/ParakeetImpl.h"

#include "engines/InferenceSupport.h"
#include "platform/Log.h"

#include <QtConcurrentRun>

MIRVO_LOG_CATEGORY(lcParakeetImpl, "ParakeetImpl")

namespace mirvo::engines {

using namespace Qt::StringLiterals;

std::expected<std::shared_ptr<ParakeetImpl>, ModelError> ParakeetImpl::create(const QString& modelDirectory)
{
    return create(modelDirectory, Options{});
}

std::expected<std::shared_ptr<ParakeetImpl>, ModelError> ParakeetImpl::create(const QString& modelDirectory,
                                                                              Options options)
{
    if (!options.package)
        options.package = LiveParakeetPackage::shared();
    if (!options.package->modelsExist(modelDirectory)) {
        qCCritical(lcParakeetImpl).noquote() << u"Parakeet weights missing at %1"_s.arg(modelDirectory);
        return std::unexpected(ModelError::modelNotInstalled());
    }
    return startActor(new ParakeetImpl(modelDirectory, std::move(options)), u"computer.mirvo.ParakeetImpl"_s);
}

ParakeetImpl::ParakeetImpl(QString modelDirectory, Options options)
    : m_modelDirectory(std::move(modelDirectory))
    , m_package(std::move(options.package))
    , m_threads(std::move(options.threads))
    , m_inferenceThread(std::make_unique<SerialThread>(u"computer.mirvo.parakeet.inference"_s))
{
}

ParakeetImpl::~ParakeetImpl()
{
    // A transcription still on the inference thread finishes before the recogniser can go.
    m_inferenceThread.reset();
}

std::vector<float> ParakeetImpl::paddedForRecognizer(const std::vector<float>& samples)
{
    std::vector<float> padded = samples;
    if (padded.size() < minimumSamples)
        padded.resize(minimumSamples, 0.f);
    return padded;
}

QCoro::Task<std::expected<QString, AnyError>> ParakeetImpl::transcribe(std::shared_ptr<const std::vector<float>> pcm,
                                                                       std::stop_token stop)
{
    // Held for the whole call, so the recogniser outlives every transcription in progress.
    auto self = shared_from_this();
    auto result = co_await awaitFuture(startOn(this, [self, pcm, stop] { return self->transcribeHere(pcm, stop); }));
    if (!result)
        co_return std::unexpected(TranscriptionCancelled{});
    co_return std::move(*result);
}

void ParakeetImpl::preload()
{
    // The load holds the engine until it ends, like a transcription waiting for it would.
    startOn(this, [self = shared_from_this()]() -> QCoro::Task<bool> {
        const LoadResult loaded = co_await self->recognizer();
        co_return bool(loaded);
    });
}

QCoro::Task<ParakeetImpl::LoadResult> ParakeetImpl::recognizer()
{
    // A copy: a coroutine's co_return of a member moves from it, which would drop the loaded recogniser
    // and load it again for the next shard.
    if (m_managerCache)
        co_return LoadResult(m_managerCache);
    if (!m_managerLoadTask) {
        ++m_loadGeneration;
        m_managerLoadTask = QtConcurrent::run([package = m_package, folder = m_modelDirectory] {
            return package->load(folder);
        });
    }
    const quint64 generation = m_loadGeneration;
    std::optional<LoadResult> loaded = co_await awaitFuture(*m_managerLoadTask);
    if (!loaded)
        loaded = LoadResult(std::unexpect, ParakeetError::loadFailed(m_modelDirectory));
    // Whoever resumes first records the outcome; a failed load leaves nothing, so the next call
    // starts afresh.
    if (m_managerLoadTask && m_loadGeneration == generation) {
        m_managerLoadTask.reset();
        if (*loaded)
            m_managerCache = **loaded;
    }
    co_return std::move(*loaded);
}

QCoro::Task<std::expected<QString, AnyError>> ParakeetImpl::transcribeHere(std::shared_ptr<const std::vector<float>> pcm,
                                                                           std::stop_token stop)
{
    LoadResult loaded = co_await recognizer();
    if (!loaded)
        co_return std::unexpected(std::move(loaded.error()));

    const int threads = m_threads ? m_threads() : 0;
    if (!m_warmDecoder || m_warmDecoder->recognizer != *loaded)
        m_warmDecoder = std::make_shared<WarmDecoder>(WarmDecoder{*loaded, nullptr});
    // Transcriptions run one at a time on the inference thread, so they share one state without a lock.
    auto job = [warm = m_warmDecoder, pcm, threads, stop]() -> std::expected<QString, AnyError> {
        if (stop.stop_requested())
            return std::unexpected(TranscriptionCancelled{});
        if (!warm->state) {
            auto state = warm->recognizer->makeDecoderState();
            if (!state)
                return std::unexpected(std::move(state.error()));
            warm->state = std::move(*state);
        }
        const std::vector<float> samples = paddedForRecognizer(pcm ? *pcm : std::vector<float>{});
        auto text = warm->recognizer->transcribe(samples, *warm->state, threads, stop);
        // A state left mid-computation is not trusted with the next shard.
        if (!text)
            warm->state.reset();
        return text;
    };
    auto result = co_await awaitFuture(m_inferenceThread->run(std::move(job)));
    if (!result)
        co_return std::unexpected(TranscriptionCancelled{});
    co_return std::move(*result);
}

} // namespace mirvo::engines
