#pragma once

// Fakes shared by the shell suites: a model handler that only names its model, and a Parakeet package
// whose weights are one file in the folder and whose download the test paces on a manual clock.

#include "ManualClock.h"

#include "domain/ModelError.h"
#include "domain/ModelHandler.h"
#include "engines/InferenceSupport.h"
#include "engines/parakeet/ParakeetPackage.h"

#include "modelstore/ModelFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <mutex>
#include <vector>

namespace mirvo::test {

// A catalogue entry for these bytes.
inline ModelSpec specFor(const ModelIdentifier& id, const QUrl& url, const QByteArray& content, const QString& filename)
{
    ModelSpec entry;
    entry.identifier = id;
    entry.downloadURL = url;
    entry.filename = filename;
    entry.expectedSizeBytes = quint64(content.size());
    entry.sha256 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    return entry;
}

class NamedHandler final : public ModelHandler {
public:
    explicit NamedHandler(ModelIdentifier identifier) { m_type.identifier = std::move(identifier); }
    const ModelHandlerType& type() const override { return m_type; }
    QString activeImplName() const override { return QStringLiteral("named"); }
    std::optional<QString> installedVersion() const override { return m_type.identifier.version; }

protected:
    QCoro::Task<std::expected<JobResult, AnyError>> handleJob(ClaimedJob, StageObserver, std::stop_token) override
    {
        co_return std::unexpected(AnyError(ModelError::invalidInput(QStringLiteral("not a real engine"))));
    }

private:
    ModelHandlerType m_type;
};

// A recogniser that answers every shard with one word and keeps the thread count each shard was given.
class ThreadRecordingRecognizer final : public engines::ParakeetRecognizer {
public:
    struct NoState final : engines::ParakeetDecoderState {};

    std::expected<std::unique_ptr<engines::ParakeetDecoderState>, AnyError> makeDecoderState() override
    {
        return std::make_unique<NoState>();
    }
    std::expected<QString, AnyError> transcribe(const std::vector<float>&, engines::ParakeetDecoderState&, int threads,
                                                std::stop_token) override
    {
        const std::lock_guard lock(m_mutex);
        m_threads.push_back(threads);
        return QStringLiteral("word");
    }
    std::vector<int> threadsGiven() const
    {
        const std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_threads;
};

class PacedParakeetPackage final : public engines::ParakeetPackage {
public:
    enum class Outcome { weights, noWeights, failure };

    explicit PacedParakeetPackage(ManualClock& clock) : m_clock(clock) {}

    Outcome outcome = Outcome::weights;
    // Set: loading gives this recogniser; none: loading fails.
    std::shared_ptr<ThreadRecordingRecognizer> recognizer;
    // Answered by a stopped download: a cancellation, or (false) another error.
    bool cancelledAsCancellation = true;
    int downloads = 0;

    static void placeWeights(const QString& folder)
    {
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(weightsFileName));
        (void)file.open(QIODevice::WriteOnly);
        file.write("weights");
    }

    bool modelsExist(const QString& folder) const override { return QFile::exists(QDir(folder).filePath(weightsFileName)); }
    std::expected<std::shared_ptr<engines::ParakeetRecognizer>, AnyError> load(const QString&) const override
    {
        if (recognizer)
            return recognizer;
        return std::unexpected(AnyError(ModelError::invalidInput(QStringLiteral("no recognizer here"))));
    }
    // Reports half, waits ten (manual) seconds, then ends as scripted.
    QCoro::Task<std::expected<void, AnyError>> download(QString folder, std::function<void(double)> progress,
                                                        std::stop_token stop) override
    {
        ++downloads;
        const Outcome scripted = outcome;
        const bool asCancellation = cancelledAsCancellation;
        if (progress)
            progress(0.5);
        const bool slept = co_await m_clock.sleep(std::chrono::seconds(10), stop);
        if (!slept) {
            if (asCancellation)
                co_return std::unexpected(AnyError(engines::TranscriptionCancelled{}));
            co_return std::unexpected(AnyError(engines::ParakeetError::downloadFailed(QStringLiteral("connection reset"))));
        }
        if (scripted == Outcome::failure)
            co_return std::unexpected(AnyError(engines::ParakeetError::downloadFailed(QStringLiteral("server said no"))));
        if (scripted == Outcome::weights)
            placeWeights(folder);
        co_return {};
    }

private:
    ManualClock& m_clock;
};

} // namespace mirvo::test
