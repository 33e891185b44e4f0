#pragma once

#include "domain/AnyError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace mirvo {
class DiskSpaceGuard;
class ModelCatalog;
} // namespace mirvo

namespace mirvo::engines {

// Failures of the speech package beneath the Parakeet engine.
class ParakeetError {
public:
    enum class Kind { loadFailed, decoderStateFailed, transcriptionFailed, downloadFailed };

    static ParakeetError loadFailed(QString path) { return ParakeetError(Kind::loadFailed, std::move(path)); }
    static ParakeetError decoderStateFailed() { return ParakeetError(Kind::decoderStateFailed, {}); }
    static ParakeetError transcriptionFailed(int status)
    {
        ParakeetError error(Kind::transcriptionFailed, {});
        error.m_status = status;
        return error;
    }
    static ParakeetError downloadFailed(QString reason) { return ParakeetError(Kind::downloadFailed, std::move(reason)); }

    Kind kind() const { return m_kind; }
    std::optional<int> status() const { return m_status; }
    QString description() const;

private:
    ParakeetError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    QString m_detail;
    std::optional<int> m_status;
};

// The working state of a transcription; used by one transcription at a time, and may serve the next.
class ParakeetDecoderState {
public:
    virtual ~ParakeetDecoderState() = default;
};

// A loaded Parakeet model.
class ParakeetRecognizer {
public:
    virtual ~ParakeetRecognizer() = default;
    virtual std::expected<std::unique_ptr<ParakeetDecoderState>, AnyError> makeDecoderState() = 0;
    // Transcribes 16 kHz mono samples; `threads` of 0 leaves the count to the library. Once `stop` is
    // requested the computation ends early with TranscriptionCancelled.
    virtual std::expected<QString, AnyError> transcribe(const std::vector<float>& samples, ParakeetDecoderState& state,
                                                        int threads, std::stop_token stop) = 0;
};

// Where the weights come from: the catalog's address, size and SHA-256 (lower-case hex).
struct ParakeetWeightsSource {
    QUrl url = {};
    quint64 sizeBytes = 0;
    QByteArray sha256 = {};
};

// The catalog's entry for the Parakeet weights, or why there is none that may be downloaded (the
// catalog refuses an entry without a published digest: a third party's unverified file is never
// installed).
std::expected<ParakeetWeightsSource, QString> parakeetWeightsSource(const ModelCatalog& catalog);

// The speech package the Parakeet engine stands on: whether a folder holds the weights, loading them,
// and fetching them.
class ParakeetPackage {
public:
    // The weights file inside a weights folder.
    static inline const QString weightsFileName = QStringLiteral("ggml-parakeet-tdt-0.6b-v2-q5_0.bin");

    virtual ~ParakeetPackage() = default;
    // True when the folder holds weights that can be loaded.
    virtual bool modelsExist(const QString& folder) const = 0;
    // Why the weights cannot be downloaded; none when they can.
    virtual std::optional<QString> downloadUnavailableReason() const { return std::nullopt; }
    // Blocks for the whole load; call it off the caller's thread.
    virtual std::expected<std::shared_ptr<ParakeetRecognizer>, AnyError> load(const QString& folder) const = 0;
    // Fetches the weights into the folder; `progress` gets the completed fraction.
    virtual QCoro::Task<std::expected<void, AnyError>> download(QString folder, std::function<void(double)> progress,
                                                                std::stop_token stop) = 0;
};

// libparakeet. The weights file is only ever complete: a download is written beside it (resumed across
// attempts, within the disk budget) and renamed into place once its size and SHA-256 match the source.
// Weights an owner placed in the folder by hand are taken when they pass the file check.
class LiveParakeetPackage final : public ParakeetPackage {
public:
    // Without a source nothing is downloaded; the reason says why. The guard decides the room a download
    // may take; none: the disk budget of the standard settings.
    explicit LiveParakeetPackage(std::expected<ParakeetWeightsSource, QString> source =
                                     std::unexpected(QStringLiteral("no download source is configured")),
                                 const DiskSpaceGuard* guard = nullptr);

    bool modelsExist(const QString& folder) const override { return !weightsProblem(folder); }
    // Why the folder's weights file cannot be used: missing, not a regular file, not a ggml model file, or
    // (when the source names one) not of the published size. None when it can.
    std::optional<QString> weightsProblem(const QString& folder) const;
    std::optional<QString> downloadUnavailableReason() const override;
    std::expected<std::shared_ptr<ParakeetRecognizer>, AnyError> load(const QString& folder) const override;
    QCoro::Task<std::expected<void, AnyError>> download(QString folder, std::function<void(double)> progress,
                                                        std::stop_token stop) override;

    // The package with the shipped catalog's source.
    static std::shared_ptr<ParakeetPackage> shared();

private:
    std::expected<ParakeetWeightsSource, QString> m_source;
    const DiskSpaceGuard* m_guard;
};

} // namespace mirvo::engines
