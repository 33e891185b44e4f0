#pragma once

#include "domain/AnyError.h"
#include "domain/ModelError.h"
#include "engines/parakeet/ParakeetPackage.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace mirvo::engines {

class SerialThread;

// The name under which the Parakeet engine reports the work it did.
inline constexpr QLatin1StringView parakeetImplementationName{"parakeet-ggml"};

// One Parakeet engine bound to one weights folder. It loads its recogniser on preload() or the first
// transcription (callers arriving meanwhile share that load; a failed load is tried again by the next
// call), keeps it for its life, and runs its transcriptions one at a time on its own inference thread,
// all with one decoder state (made on the first, made afresh after a transcription that failed or was
// stopped).
//
// An actor: the recogniser and the load in progress live on its own thread.
class ParakeetImpl final : public QObject, public std::enable_shared_from_this<ParakeetImpl> {
    Q_OBJECT

public:
    struct Options {
        std::shared_ptr<ParakeetPackage> package; // none: libparakeet
        // Threads for one transcription, asked at each call; none (or 0) leaves it to the library.
        std::function<int()> threads;
    };

    // Short audio is padded with silence to this many samples (5 s) before it reaches the recogniser,
    // which transcribes shorter input poorly.
    static constexpr size_t minimumSamples = 80000;

    // Fails with ModelError::modelNotInstalled when the folder holds no weights.
    static std::expected<std::shared_ptr<ParakeetImpl>, ModelError> create(const QString& modelDirectory,
                                                                           Options options);
    static std::expected<std::shared_ptr<ParakeetImpl>, ModelError> create(const QString& modelDirectory);
    ~ParakeetImpl() override;

    QString modelDirectory() const { return m_modelDirectory; }

    // From any thread that runs an event loop. The text comes back as the recogniser gives it. A stop
    // ends a running transcription early (TranscriptionCancelled); a load already under way finishes
    // and is kept.
    QCoro::Task<std::expected<QString, AnyError>> transcribe(std::shared_ptr<const std::vector<float>> pcm,
                                                             std::stop_token stop = {});

    // Starts loading the recogniser now, so the first transcription finds it loaded or under way (its
    // audio decodes meanwhile). A failed load leaves nothing: the next transcription tries again.
    void preload();

    static std::vector<float> paddedForRecognizer(const std::vector<float>& samples);

private:
    using LoadResult = std::expected<std::shared_ptr<ParakeetRecognizer>, AnyError>;

    ParakeetImpl(QString modelDirectory, Options options);
    QCoro::Task<std::expected<QString, AnyError>> transcribeHere(std::shared_ptr<const std::vector<float>> pcm,
                                                                 std::stop_token stop);
    QCoro::Task<LoadResult> recognizer();

    // The recogniser with the decoder state its transcriptions share; touched on the inference thread
    // only. The state goes before the recogniser it belongs to.
    struct WarmDecoder {
        std::shared_ptr<ParakeetRecognizer> recognizer;
        std::unique_ptr<ParakeetDecoderState> state;
    };

    QString m_modelDirectory;
    std::shared_ptr<ParakeetPackage> m_package;
    std::function<int()> m_threads;
    std::shared_ptr<ParakeetRecognizer> m_managerCache;
    std::shared_ptr<WarmDecoder> m_warmDecoder;
    std::optional<QFuture<LoadResult>> m_managerLoadTask;
    quint64 m_loadGeneration = 0;
    std::unique_ptr<SerialThread> m_inferenceThread;
};

} // namespace mirvo::engines
