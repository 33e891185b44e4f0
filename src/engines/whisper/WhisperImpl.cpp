/*
 * Runs whisper.cpp: loads the weights, gives each engine its own state and inference thread, and
 * turns the library's results into text, segments and words. A transcription checks its input,
 * picks a thread count from the current CPU settings, and queues a job on the engine's thread,
 * where the parameters are filled in, the library is called and its results are read back from the
 * state. Engines share the weights by reference count, and a state is freed before its hold on
 * them ends. The rest are rules without engine state, such as choosing the encoder path, dividing
 * threads among sessions and joining tokens into words.
 */
#include "engines/whisper/WhisperImpl.h"

#include "domain/ClaimedJob.h"
#include "domain/ModelIdentifier.h"
#include "engines/InferenceSupport.h"
#include "engines/whisper/WhisperCppAPI.h"
#include "platform/Log.h"
#include "platform/ProcessorInfo.h"
#include "workerapi/ThreadCount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <limits>

MIRVO_LOG_CATEGORY(lcWhisperImpl, "WhisperImpl")

namespace mirvo::engines {

using namespace Qt::StringLiterals;

namespace {

constexpr int kSampleRate = 16000;

// The library counts time in hundredths of a second: 150 becomes 1.5. A negative time, such as -1,
// becomes 0.
double centisecondsToSeconds(qint64 value)
{
    return std::max(0.0, double(value) / 100.0);
}

// What whisper.cpp did for one shard, counted from its own callbacks: the windows it encoded, its
// decoding passes (each window's first and every temperature fallback) and the tokens its decoders
// sampled. The state keeps these counts without handing them out, and a benchmark that compares the
// worker with the tool must know whether both did the same work.
struct DecodingWork {
    int encodes = 0;
    int passes = 0;
    qint64 sampled = 0;
    bool passStarted = false;
};

// Returning true lets the encoder go on; false would end the inference. Clearing the flag makes
// the first empty decoder of the new window count as a new pass.
bool countEncode(whisper_context*, whisper_state*, void* data)
{
    auto* work = static_cast<DecodingWork*>(data);
    ++work->encodes;
    work->passStarted = false;
    return true;
}

// Called for every decoder at every step; a pass's decoders all start with no tokens.
void countSample(whisper_context*, whisper_state*, const whisper_token_data*, int tokens, float*, void* data)
{
    auto* work = static_cast<DecodingWork*>(data);
    ++work->sampled;
    // With two decoders, the first step calls this twice with 0 tokens and counts one pass; the
    // next step has 1 token and clears the flag. A temperature fallback starts again from 0 tokens
    // and so counts a second pass.
    if (tokens > 0)
        work->passStarted = false;
    else if (!work->passStarted) {
        ++work->passes;
        work->passStarted = true;
    }
}

} // namespace

// The status is looked at first, then the state flag; with neither set, the context could not be
// made.
QString WhisperBackendError::description() const
{
    if (m_status)
        return u"whisper_full returned non-zero status "_s + QString::number(*m_status);
    if (m_state)
        return u"whisper_init_state returned NULL (no memory for the inference buffers)"_s;
    return u"whisper_init_from_file_with_params returned NULL (model file unreadable or incompatible format)"_s;
}

WhisperWeights::WhisperWeights(whisper_context* ctx, std::shared_ptr<const WhisperCppAPI> api, QString modelFilePath,
                               WhisperEncoderPath resolvedEncoderPath)
    : m_ctx(ctx), m_api(std::move(api)), m_modelFilePath(std::move(modelFilePath)),
      m_resolvedEncoderPath(resolvedEncoderPath)
{
}

// Runs when the last owner lets go. Each engine holds a reference until after it has freed its
// state, so no state of an engine outlives the context it was made on.
WhisperWeights::~WhisperWeights()
{
    m_api->free(m_ctx);
}

std::expected<std::shared_ptr<const WhisperWeights>, ModelError>
WhisperWeights::load(const QString& modelFilePath, const WhisperEncoderPreferenceProvider& preferredEncoder,
                     std::shared_ptr<const WhisperCppAPI> api)
{
    // The default table is a static object, so the shared pointer gets a deleter that does
    // nothing.
    if (!api)
        api = std::shared_ptr<const WhisperCppAPI>(&WhisperCppAPI::live(), [](const WhisperCppAPI*) {});
    if (!QFileInfo(modelFilePath).isFile()) {
        qCCritical(lcWhisperImpl).noquote() << u"Model file missing at %1"_s.arg(modelFilePath);
        return std::unexpected(ModelError::modelNotInstalled());
    }

    // A missing function and one that answers with nothing mean the same: no preference.
    const std::optional<WhisperEncoderPreference> hint = preferredEncoder ? preferredEncoder() : std::nullopt;
    bool coreMLCompiled = false;
    // Spaces are removed first, so "COREML = 1" and "COREML=1" both match. Without any text the
    // answer stays no.
    if (const char* info = api->printSystemInfo())
        coreMLCompiled = QString::fromUtf8(info).remove(u' ').contains(u"COREML=1"_s);
    const bool encoderFolderPresent = WhisperImpl::coreMLEncoderPresent(modelFilePath);
    const WhisperEncoderPath path = WhisperImpl::resolveEncoderPath(hint, coreMLCompiled, encoderFolderPresent);

    whisper_context_params params = api->contextDefaultParams();
    // A request, not a demand: the library uses the CPU when it finds no GPU.
    params.use_gpu = true;
    params.flash_attn = false;

    // Says what runs here; the encoder path above is only the value the coordinator reads.
    qCDebug(lcWhisperImpl).noquote() << u"whisper.cpp weights on %1 for %2"_s.arg(inferenceDeviceText(),
                                                                                   QFileInfo(modelFilePath).fileName());

    // Encodes the path the way the file system expects. The temporary bytes live until the call
    // returns, which is as long as the pointer is needed.
    whisper_context* ctx = api->initFromFile(QFile::encodeName(modelFilePath).constData(), params);
    if (!ctx) {
        qCCritical(lcWhisperImpl).noquote()
            << u"whisper_init_from_file_with_params returned NULL for %1"_s.arg(modelFilePath);
        return std::unexpected(ModelError::backendCrashed(WhisperBackendError::contextInitFailed()));
    }
    // From here the object owns the context and frees it through the same table that made it.
    return std::shared_ptr<const WhisperWeights>(new WhisperWeights(ctx, std::move(api), modelFilePath, path));
}

// Takes over the state, which the destructor frees. The engine gets a thread of its own, because a
// state holds the buffers and results of one inference and must not be used by two at once.
WhisperImpl::WhisperImpl(std::shared_ptr<const WhisperWeights> weights, whisper_state* state,
                         WhisperResourceProviders resources)
    : m_weights(std::move(weights))
    , m_state(state)
    , m_inferenceThread(std::make_unique<SerialThread>(u"computer.mirvo.whisper.inference"_s))
    , m_resources(std::move(resources))
{
}

WhisperImpl::~WhisperImpl()
{
    // Let a call still on the inference thread finish before its state goes; the weights go with
    // their last engine.
    m_inferenceThread.reset();
    // The weights member is still alive in the destructor's body, so the state goes while its
    // context exists.
    m_weights->api()->freeState(m_state);
}

// Loads weights for this engine alone. To share them between engines, load them once and use the
// overload that takes them.
std::expected<std::shared_ptr<WhisperImpl>, ModelError>
WhisperImpl::create(const QString& modelFilePath, WhisperResourceProviders resources,
                    const EncoderPreferenceProvider& preferredEncoder, std::shared_ptr<const WhisperCppAPI> api)
{
    auto weights = WhisperWeights::load(modelFilePath, preferredEncoder, std::move(api));
    if (!weights)
        return std::unexpected(std::move(weights.error()));
    return create(std::move(*weights), std::move(resources));
}

std::expected<std::shared_ptr<WhisperImpl>, ModelError>
WhisperImpl::create(std::shared_ptr<const WhisperWeights> weights, WhisperResourceProviders resources)
{
    // This is where the memory for one more engine is taken. On failure there is no state to free,
    // and the reference to the weights simply goes.
    whisper_state* state = weights->api()->initState(weights->context());
    if (!state) {
        qCCritical(lcWhisperImpl).noquote() << u"whisper_init_state returned NULL for %1"_s.arg(weights->modelFilePath());
        return std::unexpected(ModelError::backendCrashed(WhisperBackendError::stateInitFailed()));
    }
    return std::shared_ptr<WhisperImpl>(new WhisperImpl(std::move(weights), state, std::move(resources)));
}

std::expected<std::shared_ptr<WhisperImpl>, ModelError> WhisperImpl::createInDirectory(const QString& modelDirectory)
{
    return create(QDir(modelDirectory).filePath(defaultModelFilename));
}

QString WhisperImpl::displayName() const
{
    return QString(whisperBackendIdentifier);
}

QCoro::Task<std::expected<WhisperTranscription, AnyError>>
WhisperImpl::transcribe(std::shared_ptr<const std::vector<float>> pcm, std::optional<QString> language,
                        int sessionConcurrency, std::stop_token stop)
{
    // The ordinary path is the measuring one with token timestamps switched on, so both run the
    // same code.
    co_return co_await transcribeForMeasurement(std::move(pcm), std::move(language), sessionConcurrency, true,
                                                std::move(stop));
}

QCoro::Task<std::expected<WhisperTranscription, AnyError>>
WhisperImpl::transcribeForMeasurement(std::shared_ptr<const std::vector<float>> pcm, std::optional<QString> language,
                                      int sessionConcurrency, bool emitTokenTimestamps, std::stop_token stop)
{
    // Bad input is turned away before a thread count is chosen or the engine's thread is used.
    if (!pcm || pcm->empty())
        co_return std::unexpected(ModelError::invalidInput(u"empty PCM input"_s));
    // The library takes the sample count as an int, so a longer buffer would overflow the cast in
    // runWhisperFull(). At 16 kHz the limit is about 37 hours of audio.
    if (pcm->size() > size_t(std::numeric_limits<int>::max()))
        co_return std::unexpected(ModelError::invalidInput(u"PCM input longer than 2147483647 samples"_s));

    const std::optional<QString> hint = ClaimedJob::normalizedLanguageHint(language);
    // Worked out anew for every call, so a changed CPU setting takes effect at the next
    // transcription and not in the middle of a running one.
    const qint64 threads = sessionThreads(currentThreadCount(m_resources), sessionConcurrency, performanceCoreCount());

    // The state stays valid for the job: the destructor waits for the inference thread.
    auto job = [weights = m_weights, state = m_state, pcm, hint, threads = int(threads), emitTokenTimestamps, stop] {
        // The job may have waited behind another on this thread, so a stop that came meanwhile
        // ends it before the library is called.
        if (stop.stop_requested())
            return std::expected<WhisperTranscription, AnyError>(std::unexpect, TranscriptionCancelled{});
        return runWhisperFull(weights->context(), state, *pcm, hint, threads, emitTokenTimestamps, *weights->api(),
                              stop);
    };
    std::optional<std::expected<WhisperTranscription, AnyError>> result =
        co_await awaitFuture(m_inferenceThread->run(std::move(job)));
    // No result at all means the job was dropped by the inference thread, which the caller sees as
    // a cancellation.
    if (!result)
        co_return std::unexpected(TranscriptionCancelled{});
    co_return std::move(*result);
}

// The general model interface: accepts only audio, gives no language hint and no stop token, and
// claims the whole thread budget as a single session.
QCoro::Task<std::expected<ModelOutput, AnyError>> WhisperImpl::run(ModelInput input)
{
    const ModelInput::Audio* audio = input.asAudio();
    if (!audio)
        co_return std::unexpected(ModelError::invalidInput(u"WhisperImpl requires .audio input"_s));
    // Nothing is resampled here, so audio at 44100 Hz, for instance, is refused.
    if (audio->sampleRate != kSampleRate)
        co_return std::unexpected(
            ModelError::invalidInput(u"WhisperImpl requires 16 kHz input, got "_s + QString::number(audio->sampleRate)));
    if (!audio->samples)
        co_return std::unexpected(ModelError::invalidInput(u"PCM buffer has no float channel data"_s));

    auto transcription = co_await transcribe(audio->samples, std::nullopt, 1);
    if (!transcription)
        co_return std::unexpected(std::move(transcription.error()));
    TranscriptResult result{.text = transcription->text,
                            .language = transcription->language,
                            .detectedLanguage = transcription->detectedLanguage,
                            .segments = transcription->segments};
    co_return ModelOutput::transcript(std::move(result));
}

QString WhisperImpl::coremlEncoderDirectoryName(const QString& weightsFilename)
{
    // "ggml-large-v3-turbo-q5_0.bin" loses its extension, then "-q5_0", and gives
    // "ggml-large-v3-turbo-encoder.mlmodelc". For "ggml-base.bin" the part after the last dash is
    // "base", which is no quantisation suffix, so the result is "ggml-base-encoder.mlmodelc".
    QString stem = weightsFilename;
    if (const qsizetype dot = stem.lastIndexOf(u'.'); dot >= 0)
        stem.truncate(dot);
    if (const qsizetype dash = stem.lastIndexOf(u'-'); dash >= 0) {
        const QStringView suffix = QStringView(stem).sliced(dash + 1);
        // A quantisation suffix such as "q5_0" belongs to the weights, not to the encoder.
        if (suffix.size() > 1 && suffix.front() == u'q' && suffix.at(1).isNumber())
            stem.truncate(dash);
    }
    return stem + u"-encoder.mlmodelc"_s;
}

// The encoder is looked for next to the weights and must be a folder; a plain file of that name
// does not count.
bool WhisperImpl::coreMLEncoderPresent(const QString& weightsFilePath)
{
    const QFileInfo weights(weightsFilePath);
    return QFileInfo(weights.dir().filePath(coremlEncoderDirectoryName(weights.fileName()))).isDir();
}

WhisperEncoderPath WhisperImpl::resolveEncoderPath(std::optional<WhisperEncoderPreference> hint, bool coreMLCompiled,
                                                   bool encoderFolderPresent)
{
    // Core ML needs both the library support and the folder. The hint can only rule it out: no
    // hint compares unequal to metal and so leaves the choice to the other two.
    if (hint == WhisperEncoderPreference::metal || !coreMLCompiled || !encoderFolderPresent)
        return WhisperEncoderPath::metal;
    return WhisperEncoderPath::coreML;
}

qint64 WhisperImpl::threadCount(qint64 cpuPercent, qint64 cpuCount)
{
    return workerapi::threadLimitFromCpuCeiling(double(cpuPercent), cpuCount);
}

WhisperThreadSelection WhisperImpl::selectThreads(const WhisperCpuSettings& settings, std::optional<double> idleSeconds,
                                                  std::optional<qint64> runtimeEffectivePercent, qint64 cpuCount)
{
    WhisperThreadSelection selection;
    // Zero or negative minutes give a threshold of 0, which counts as away at once. With 5 minutes
    // the threshold is 300 seconds: idle for 300 is away, idle for 299 is in use. An unknown idle
    // time does not make it away by itself.
    const double threshold = std::max(0.0, settings.idleMinutes) * 60.0;
    // An in-use ceiling of 0 is the pause on activity: Mirvo works only once the owner is away, so a
    // shard that runs is an away shard, whatever an idle reading taken before the resume says.
    selection.away = !(threshold > 0) || !(settings.inUseCpuCeiling > 0) || (idleSeconds && threshold <= *idleSeconds);
    const double ceiling = selection.away ? settings.awayCpuCeiling : settings.inUseCpuCeiling;
    // A ceiling that cannot be turned into an integer counts as 100 percent.
    selection.userPercent = workerapi::roundedToInteger(ceiling).value_or(100);
    // A share granted at run time replaces the user's ceiling, even when it is higher; the user's
    // value is kept for the log.
    selection.effectivePercent = runtimeEffectivePercent.value_or(selection.userPercent);
    selection.cpuCount = std::max<qint64>(1, cpuCount);
    selection.threads = threadCount(selection.effectivePercent, selection.cpuCount);
    return selection;
}

qint64 WhisperImpl::currentThreadCount(const WhisperResourceProviders& resources, QLatin1StringView engine)
{
    // Each provider may be missing: settings then take their defaults, the idle time and the
    // run-time share are unknown, and the processor count is read from the machine.
    const WhisperCpuSettings settings = resources.cpuSettings ? resources.cpuSettings() : WhisperCpuSettings{};
    const std::optional<double> idle = resources.idleSeconds ? resources.idleSeconds() : std::nullopt;
    const std::optional<qint64> runtime =
        resources.runtimeEffectivePercent ? resources.runtimeEffectivePercent() : std::nullopt;
    const qint64 cpus =
        resources.activeProcessorCount ? resources.activeProcessorCount() : workerapi::activeProcessorCount();
    const WhisperThreadSelection selection = selectThreads(settings, idle, runtime, cpus);

    // The nonce ties the two lines of one choice together.
    const QString nonce = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    qCDebug(lcWhisperImpl).noquote()
        << u"%1_thread_select nonce=%2 threads=%3 effective_percent=%4 user_percent=%5"_s.arg(engine, nonce)
               .arg(selection.threads)
               .arg(selection.effectivePercent)
               .arg(selection.userPercent);
    qCDebug(lcWhisperImpl).noquote() << u"%1_thread_select nonce=%2 cpu_count=%3 resource_mode=%4"_s.arg(engine, nonce)
                                           .arg(selection.cpuCount)
                                           .arg(selection.away ? u"away"_s : u"in_use"_s);
    return selection.threads;
}

// Divides the thread budget among the sessions running at once and keeps each within its part of
// the performance cores, never below 1. A budget of 8 for 3 sessions gives 8 / 3 = 2 threads each;
// with 4 performance cores the part is 4 / 3 = 1, so each gets 1.
qint64 WhisperImpl::sessionThreads(qint64 budget, int sessionConcurrency, std::optional<int> performanceCores)
{
    const qint64 sessions = std::max(1, sessionConcurrency);
    const qint64 share = std::max<qint64>(1, budget / sessions);
    if (performanceCores && *performanceCores >= 1)
        return std::min(share, std::max<qint64>(1, *performanceCores / sessions));
    return share;
}

std::optional<int> WhisperImpl::performanceCoreCount()
{
    // Read once per process and then reused. A processor without a core split, or with a count
    // that makes no sense, gives nothing, and sessionThreads() then applies no core limit.
    static const std::optional<int> count = [] -> std::optional<int> {
        LinuxProcessorInfo processor;
        const std::optional<CoreSplit> split = processor.coreSplit();
        if (!split)
            return std::nullopt;
        const int performance = int(split->performance.size());
        if (performance <= 0 || performance > processor.logicalCpuCount())
            return std::nullopt;
        return performance;
    }();
    return count;
}

// One whole inference, run on the engine's thread: sets the parameters, calls the library, then
// reads the results out of the state. They must be read before the next job, which overwrites them
// in the same state.
std::expected<WhisperTranscription, AnyError>
WhisperImpl::runWhisperFull(whisper_context* ctx, whisper_state* state, const std::vector<float>& pcm,
                            const std::optional<QString>& language, int threads, bool emitTokenTimestamps,
                            const WhisperCppAPI& api, std::stop_token stop)
{
    whisper_full_params params = api.fullDefaultParams();
    params.n_threads = threads;
    params.translate = false;
    params.no_timestamps = false;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.token_timestamps = emitTokenTimestamps;
    // The parameters only point at this text, so it must live in this function until the library
    // call has returned.
    const QByteArray languageText = language ? language->toUtf8() : QByteArray();
    // No hint leaves the language to the library's detection.
    params.language = language ? languageText.constData() : nullptr;
    // A cancelled or timed-out shard ends the inference at the next step of the computation.
    if (stop.stop_possible()) {
        // The callback gets the address of this function's own copy of the token, which outlives
        // the call below. A token that can never be stopped needs no callback.
        params.abort_callback = abortRequested;
        params.abort_callback_user_data = &stop;
    }

    // Counted only where the debug line below is read.
    DecodingWork work;
    // Read once, so the callbacks and the summary line agree even if the log level changes during
    // the inference.
    const bool countWork = lcWhisperImpl().isDebugEnabled();
    if (countWork) {
        params.encoder_begin_callback = countEncode;
        params.encoder_begin_callback_user_data = &work;
        // The hook exists to alter the logits, but countSample leaves them untouched, so counting
        // does not change the transcript.
        params.logits_filter_callback = countSample;
        params.logits_filter_callback_user_data = &work;
    }

    int status = 0;
    {
        const LibraryCallScope scope(stop);
        status = api.full(ctx, state, params, pcm.data(), int(pcm.size()));
    }
    // Checked before the status, because an aborted call may also return an error code. A stop
    // that arrives just as the inference finishes discards its result too.
    if (stop.stop_requested()) {
        qCDebug(lcWhisperImpl).noquote() << u"whisper_full_aborted status=%1"_s.arg(status);
        return std::unexpected(TranscriptionCancelled{});
    }
    if (status != 0) {
        qCCritical(lcWhisperImpl).noquote() << u"whisper_full failed with status %1"_s.arg(status);
        return std::unexpected(ModelError::backendCrashed(WhisperBackendError::inferenceFailed(status)));
    }

    const int segmentCount = api.segmentCount(state);
    // Segments are joined without a separator, since whisper.cpp's text brings its own leading
    // spaces where they belong. Only the ends of the whole text are trimmed.
    QString text;
    for (int i = 0; i < segmentCount; ++i) {
        if (const char* segment = api.segmentText(state, i))
            text += QString::fromUtf8(segment);
    }

    if (countWork) {
        // Counts the tokens of the final segments, special ones included, which groupedWords()
        // leaves out. The sampled count can be higher, as it also covers passes and decoders whose
        // output was thrown away.
        qint64 tokens = 0;
        for (int i = 0; i < segmentCount; ++i)
            tokens += api.tokenCount(state, i);
        qCDebug(lcWhisperImpl).noquote()
            << u"whisper_full_work tokens=%1 segments=%2 encodes=%3 passes=%4 sampled=%5 threads=%6"_s.arg(tokens)
                   .arg(segmentCount)
                   .arg(work.encodes)
                   .arg(work.passes)
                   .arg(work.sampled)
                   .arg(threads);
    }

    WhisperTranscription result;
    result.text = text.trimmed();
    result.segments = transcriptSegments(ctx, state, segmentCount, api);
    const int languageId = api.languageID(state);
    // A negative id means no language is known, and the field stays empty.
    if (languageId >= 0) {
        if (const char* code = api.languageString(languageId))
            result.detectedLanguage = QString::fromUtf8(code);
    }
    // The caller's hint is returned as given; the detected code fills in only when there was none.
    result.language = language ? language : result.detectedLanguage;
    return result;
}

QList<TranscriptResult::Segment> WhisperImpl::transcriptSegments(whisper_context* ctx, whisper_state* state,
                                                                 int segmentCount, const WhisperCppAPI& api)
{
    QList<TranscriptResult::Segment> segments;
    if (segmentCount < 1)
        return segments;
    const int firstSpecialId = api.tokenBeg(ctx);
    for (int i = 0; i < segmentCount; ++i) {
        const char* text = api.segmentText(state, i);
        // A segment without text is left out along with its words, so the list can be shorter than
        // segmentCount.
        if (!text)
            continue;
        QList<WhisperToken> tokens;
        const int tokenCount = api.tokenCount(state, i);
        for (int t = 0; t < tokenCount; ++t) {
            const whisper_token_data data = api.tokenData(state, i, t);
            const char* tokenText = api.tokenText(ctx, state, i, t);
            tokens.append(WhisperToken{.id = data.id,
                                       .text = tokenText ? QString::fromUtf8(tokenText) : QString(),
                                       .p = data.p,
                                       .t0 = data.t0,
                                       .t1 = data.t1});
        }
        segments.append(TranscriptResult::Segment{.startSeconds = centisecondsToSeconds(api.segmentStart(state, i)),
                                                  .endSeconds = centisecondsToSeconds(api.segmentEnd(state, i)),
                                                  .text = QString::fromUtf8(text).trimmed(),
                                                  .words = groupedWords(tokens, firstSpecialId)});
    }
    return segments;
}

// Joins tokens into words: a token that begins with a space opens a new word, others extend the
// current one. " Hel", "lo", "," and " world" give "Hello," and "world".
QList<TranscriptResult::Segment::Word> WhisperImpl::groupedWords(const QList<WhisperToken>& tokens, int firstSpecialId)
{
    QList<TranscriptResult::Segment::Word> words;
    QString text;
    double start = 0;
    double end = 0;
    int count = 0;
    double probabilitySum = 0;

    // Closes the current word and resets the sums for the next. It divides by count, so it may
    // only be called with at least one token collected; both callers check that.
    auto finish = [&] {
        words.append(TranscriptResult::Segment::Word{
            .word = text.trimmed(), .start = start, .end = std::max(start, end), .probability = probabilitySum / count});
        text.clear();
        count = 0;
        probabilitySum = 0;
    };

    for (const WhisperToken& token : tokens) {
        const QString trimmed = token.text.trimmed();
        // Blank and special tokens, timestamps among them, neither extend a word nor end one, and
        // their times and probabilities are not counted.
        if (trimmed.isEmpty() || token.id >= firstSpecialId)
            continue;
        // Looks at the untrimmed text, as trimming removes the very space that marks a new word.
        // The text cannot be empty here, since its trimmed form is not.
        if (count > 0 && token.text.front().isSpace())
            finish();
        const double t0 = centisecondsToSeconds(token.t0);
        const double t1 = centisecondsToSeconds(token.t1);
        if (count == 0) {
            text = trimmed;
            start = t0;
            end = std::max(start, t1);
        } else {
            text += trimmed;
            // The end never moves back: after a token ending at 1.2 seconds, one ending at 1.1
            // leaves the word's end at 1.2.
            end = std::max({start, end, t1});
        }
        ++count;
        // finish() turns the sum into the mean: tokens with 0.9 and 0.7 give the word 0.8.
        probabilitySum += token.p;
    }
    // The last word has no following token to close it.
    if (count > 0)
        finish();
    return words;
}

} // namespace mirvo::engines
