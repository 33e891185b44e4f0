#pragma once

#include "domain/AnyError.h"
#include "domain/ModelError.h"
#include "domain/ModelHandler.h"
#include "domain/ModelPayloads.h"
#include "domain/RawValue.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

struct whisper_context;
struct whisper_state;

namespace mirvo::engines {

struct WhisperCppAPI;
class SerialThread;

// The encoder path reported for a context, and the hint a caller may give for it.
enum class WhisperEncoderPath { coreML, metal };
enum class WhisperEncoderPreference { coreML, metal };

// What one transcription gives back. Times are seconds, never negative.
struct WhisperTranscription {
    QString text = {};
    std::optional<QString> language = {};
    std::optional<QString> detectedLanguage = {};
    QList<TranscriptResult::Segment> segments = {};

    bool operator==(const WhisperTranscription&) const = default;
};

// whisper.cpp's own failures; always reported wrapped in ModelError::backendCrashed.
class WhisperBackendError {
public:
    static WhisperBackendError inferenceFailed(int status) { return WhisperBackendError(status, false); }
    static WhisperBackendError contextInitFailed() { return WhisperBackendError(std::nullopt, false); }
    static WhisperBackendError stateInitFailed() { return WhisperBackendError(std::nullopt, true); }

    // The whisper_full status of an inference failure; none for weights or a state that could not be made.
    std::optional<int> status() const { return m_status; }
    QString description() const;

private:
    WhisperBackendError(std::optional<int> status, bool state) : m_status(status), m_state(state) {}
    std::optional<int> m_status;
    bool m_state;
};

// The owner's CPU settings that the thread budget follows.
struct WhisperCpuSettings {
    double idleMinutes = 0;       // idleness after which the owner counts as away
    double awayCpuCeiling = 100;  // percent while away
    double inUseCpuCeiling = 100; // percent while the machine is in use
};

// What the engine reads afresh at every transcription. Each function may be called from any thread
// (the settings come from lock-protected copies); an absent function counts as "nothing known".
struct WhisperResourceProviders {
    // The CPU percentage granted at run time; none lets the owner's ceiling apply.
    std::function<std::optional<qint64>()> runtimeEffectivePercent;
    // None: the whole machine (100 % in both modes).
    std::function<WhisperCpuSettings()> cpuSettings;
    // Seconds since the last user input; none (or unknown) counts as not idle.
    std::function<std::optional<double>()> idleSeconds;
    // Processors online; none reads the system.
    std::function<qint64()> activeProcessorCount;
};

// How the thread budget of one call was chosen.
struct WhisperThreadSelection {
    qint64 threads = 1;
    qint64 effectivePercent = 0;
    qint64 userPercent = 0;
    qint64 cpuCount = 1;
    bool away = true;

    bool operator==(const WhisperThreadSelection&) const = default;
};

// One decoded token as the word grouping reads it; times in hundredths of a second.
struct WhisperToken {
    int id = 0;
    QString text = {};
    float p = 0;
    qint64 t0 = 0;
    qint64 t1 = 0;
};

// What the context pool needs of an engine.
class WhisperEngine {
public:
    virtual ~WhisperEngine() = default;
    virtual WhisperEncoderPath resolvedEncoderPath() const = 0;
    // Transcribes 16 kHz mono samples. Fails with ModelError (invalidInput, backendCrashed) or, once
    // `stop` is requested, with TranscriptionCancelled: the running inference is aborted.
    virtual QCoro::Task<std::expected<WhisperTranscription, AnyError>>
    transcribe(std::shared_ptr<const std::vector<float>> pcm, std::optional<QString> language, int sessionConcurrency,
               std::stop_token stop = {}) = 0;
};

using WhisperEncoderPreferenceProvider = std::function<std::optional<WhisperEncoderPreference>()>;

// One weights file loaded into a whisper.cpp context without a state: the read-only part of a model,
// shared by the engines of a pool, each of which runs a state of its own on it. Freed with its last
// holder.
class WhisperWeights {
public:
    // Blocks for the whole load, so call it off the main thread. Fails with
    // ModelError::modelNotInstalled (no file) or backendCrashed (unreadable). No table means the real
    // library.
    static std::expected<std::shared_ptr<const WhisperWeights>, ModelError>
    load(const QString& modelFilePath, const WhisperEncoderPreferenceProvider& preferredEncoder = {},
         std::shared_ptr<const WhisperCppAPI> api = nullptr);
    ~WhisperWeights();
    WhisperWeights(const WhisperWeights&) = delete;
    WhisperWeights& operator=(const WhisperWeights&) = delete;

    whisper_context* context() const { return m_ctx; }
    const std::shared_ptr<const WhisperCppAPI>& api() const { return m_api; }
    QString modelFilePath() const { return m_modelFilePath; }
    WhisperEncoderPath resolvedEncoderPath() const { return m_resolvedEncoderPath; }

private:
    WhisperWeights(whisper_context* ctx, std::shared_ptr<const WhisperCppAPI> api, QString modelFilePath,
                   WhisperEncoderPath resolvedEncoderPath);

    whisper_context* m_ctx;
    std::shared_ptr<const WhisperCppAPI> m_api;
    QString m_modelFilePath;
    WhisperEncoderPath m_resolvedEncoderPath;
};

// One engine of a Whisper model: a whisper.cpp state on shared weights, whose every call runs on the
// engine's own inference thread, so calls on one state never overlap while engines run side by side.
class WhisperImpl final : public WhisperEngine, public ModelImpl {
public:
    static inline const QString defaultModelFilename = QStringLiteral("ggml-large-v3-turbo-q5_0.bin");
    using EncoderPreferenceProvider = WhisperEncoderPreferenceProvider;

    // Loads the weights file and makes an engine on it (WhisperWeights::load's errors).
    static std::expected<std::shared_ptr<WhisperImpl>, ModelError>
    create(const QString& modelFilePath, WhisperResourceProviders resources = {},
           const EncoderPreferenceProvider& preferredEncoder = {}, std::shared_ptr<const WhisperCppAPI> api = nullptr);
    // An engine on weights already loaded: only its state's buffers are allocated. Fails with
    // ModelError::backendCrashed when whisper.cpp makes no state.
    static std::expected<std::shared_ptr<WhisperImpl>, ModelError>
    create(std::shared_ptr<const WhisperWeights> weights, WhisperResourceProviders resources = {});
    // The model-implementation creation: defaultModelFilename in the folder, nothing else known.
    static std::expected<std::shared_ptr<WhisperImpl>, ModelError> createInDirectory(const QString& modelDirectory);

    ~WhisperImpl() override;
    WhisperImpl(const WhisperImpl&) = delete;
    WhisperImpl& operator=(const WhisperImpl&) = delete;

    QString modelFilePath() const { return m_weights->modelFilePath(); }
    WhisperEncoderPath resolvedEncoderPath() const override { return m_weights->resolvedEncoderPath(); }

    QCoro::Task<std::expected<WhisperTranscription, AnyError>>
    transcribe(std::shared_ptr<const std::vector<float>> pcm, std::optional<QString> language, int sessionConcurrency,
               std::stop_token stop = {}) override;
    QCoro::Task<std::expected<WhisperTranscription, AnyError>>
    transcribeForMeasurement(std::shared_ptr<const std::vector<float>> pcm, std::optional<QString> language,
                             int sessionConcurrency, bool emitTokenTimestamps, std::stop_token stop = {});

    // ModelImpl: audio at 16 kHz only, transcribed without a language hint.
    QString displayName() const override;
    bool requiresCPPLink() const override { return true; }
    QCoro::Task<std::expected<ModelOutput, AnyError>> run(ModelInput input) override;

    // The Core ML encoder folder that belongs to a weights file ("…-q5_0.bin" -> "…-encoder.mlmodelc").
    static QString coremlEncoderDirectoryName(const QString& weightsFilename);
    static bool coreMLEncoderPresent(const QString& weightsFilePath);
    static WhisperEncoderPath resolveEncoderPath(std::optional<WhisperEncoderPreference> hint, bool coreMLCompiled,
                                                 bool encoderFolderPresent);

    // percent × cpuCount / 100, rounded halves away from zero, limited to 1 … cpuCount.
    static qint64 threadCount(qint64 cpuPercent, qint64 cpuCount);
    static WhisperThreadSelection selectThreads(const WhisperCpuSettings& settings, std::optional<double> idleSeconds,
                                                std::optional<qint64> runtimeEffectivePercent, qint64 cpuCount);
    // Reads the providers, logs the choice (under the engine's name) and returns the thread budget of
    // the machine. The Parakeet engine takes its threads from the same budget.
    static qint64 currentThreadCount(const WhisperResourceProviders& resources,
                                     QLatin1StringView engine = QLatin1StringView("whisper"));
    // One call's share of the budget when `sessionConcurrency` calls may run at once.
    static qint64 sessionThreads(qint64 budget, int sessionConcurrency, std::optional<int> performanceCores);
    // Performance cores of a hybrid processor, read once per process; none on other processors.
    static std::optional<int> performanceCoreCount();

    // The steps of one transcription; runWhisperFull runs on the inference thread.
    static std::expected<WhisperTranscription, AnyError>
    runWhisperFull(whisper_context* ctx, whisper_state* state, const std::vector<float>& pcm,
                   const std::optional<QString>& language, int threads, bool emitTokenTimestamps,
                   const WhisperCppAPI& api, std::stop_token stop);
    static QList<TranscriptResult::Segment> transcriptSegments(whisper_context* ctx, whisper_state* state,
                                                               int segmentCount, const WhisperCppAPI& api);
    // Joins tokens into words at tokens that begin with white space; special and blank tokens are
    // skipped; a word's probability is the mean of its tokens'.
    static QList<TranscriptResult::Segment::Word> groupedWords(const QList<WhisperToken>& tokens, int firstSpecialId);

private:
    WhisperImpl(std::shared_ptr<const WhisperWeights> weights, whisper_state* state, WhisperResourceProviders resources);

    std::shared_ptr<const WhisperWeights> m_weights;
    whisper_state* m_state;
    std::unique_ptr<SerialThread> m_inferenceThread;
    WhisperResourceProviders m_resources;
};

} // namespace mirvo::engines

namespace mirvo {

template <>
struct RawValues<engines::WhisperEncoderPath> {
    static constexpr std::array table{
        std::pair{engines::WhisperEncoderPath::coreML, QLatin1StringView("coreml")},
        std::pair{engines::WhisperEncoderPath::metal, QLatin1StringView("metal")},
    };
};

template <>
struct RawValues<engines::WhisperEncoderPreference> {
    static constexpr std::array table{
        std::pair{engines::WhisperEncoderPreference::coreML, QLatin1StringView("coreml")},
        std::pair{engines::WhisperEncoderPreference::metal, QLatin1StringView("metal")},
    };
};

} // namespace mirvo
