/*
 * Puts the libparakeet C library and its weights file behind the package interface: checking a
 * folder, fetching the file, loading it and transcribing. The package holds a download source or
 * the reason there is none, and that one value drives the size check, the download and the refusal
 * text. load() yields a recogniser owning the library's context; the decoder states it makes are
 * passed back into its transcribe(). Failures of the library or a download come out as
 * ParakeetError, a stop as TranscriptionCancelled.
 */
#include "engines/parakeet/ParakeetPackage.h"

#include "config/UserDefaults.h"
#include "engines/InferenceSupport.h"
#include "modelstore/DiskBudget.h"
#include "modelstore/Download.h"
#include "modelstore/ModelCatalog.h"
#include "modelstore/ModelFiles.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QtEndian>

#include <parakeet.h>

#include <limits>
#include <sys/stat.h>

namespace mirvo::engines {

using namespace Qt::StringLiterals;

// Only transcriptionFailed() sets a status, so the fallback of 0 matters just for an error of that
// kind built without one.
QString ParakeetError::description() const
{
    switch (m_kind) {
    case Kind::loadFailed:
        return u"Parakeet model could not be loaded from "_s + m_detail;
    case Kind::decoderStateFailed:
        return u"Parakeet decoder state could not be created"_s;
    case Kind::transcriptionFailed:
        return u"Parakeet transcription failed with status "_s + QString::number(m_status.value_or(0));
    case Kind::downloadFailed:
        return u"Parakeet weights download failed: "_s + m_detail;
    }
    return {};
}

namespace {

// "ggml", as the first four bytes of a model file read little-endian.
constexpr quint32 ggmlFileMagic = 0x67676d6c;

// Owns the library's state and frees it on destruction; the raw pointer is public so that
// LiveRecognizer::transcribe() can reach it.
class LiveDecoderState final : public ParakeetDecoderState {
public:
    explicit LiveDecoderState(parakeet_state* state) : state(state) {}
    ~LiveDecoderState() override { parakeet_free_state(state); }
    parakeet_state* state;
};

// Owns the context for its whole life. The context is loaded without a state, so
// makeDecoderState() must supply one before the first transcription.
class LiveRecognizer final : public ParakeetRecognizer {
public:
    explicit LiveRecognizer(parakeet_context* ctx) : m_ctx(ctx) {}
    ~LiveRecognizer() override { parakeet_free(m_ctx); }

    std::expected<std::unique_ptr<ParakeetDecoderState>, AnyError> makeDecoderState() override
    {
        parakeet_state* state = parakeet_init_state(m_ctx);
        if (!state)
            return std::unexpected(ParakeetError::decoderStateFailed());
        return std::make_unique<LiveDecoderState>(state);
    }

    std::expected<QString, AnyError> transcribe(const std::vector<float>& samples, ParakeetDecoderState& state,
                                                int threads, std::stop_token stop) override
    {
        // The library takes the sample count as an int, so a longer buffer is refused before the
        // cast could change its size. The limit of 2147483647 samples is about 37 hours at 16 kHz;
        // the -1 is set here and does not come from the library.
        if (samples.size() > size_t(std::numeric_limits<int>::max()))
            return std::unexpected(ParakeetError::transcriptionFailed(-1));
        // The cast is unchecked: the state must be one that a LiveRecognizer made, not another
        // ParakeetDecoderState.
        parakeet_state* raw = static_cast<LiveDecoderState&>(state).state;
        parakeet_full_params params = parakeet_full_default_params(PARAKEET_SAMPLING_GREEDY);
        // The state is reused from shard to shard: nothing of the last shard's text may carry over.
        params.no_context = true;
        if (threads > 0)
            params.n_threads = threads;
        // The callback gets the address of the local token, which stays valid because the library
        // call returns before this method does. A token that can never be stopped needs no
        // callback.
        if (stop.stop_possible()) {
            params.abort_callback = abortRequested;
            params.abort_callback_user_data = &stop;
        }
        int status = 0;
        {
            const LibraryCallScope scope(stop);
            status = parakeet_full_with_state(m_ctx, raw, params, samples.data(), int(samples.size()));
        }
        // Asked before the status, so that a run ended by the abort callback counts as cancelled
        // and not as failed. A stop arriving just as the run succeeds also discards the text.
        if (stop.stop_requested())
            return std::unexpected(TranscriptionCancelled{});
        if (status != 0)
            return std::unexpected(ParakeetError::transcriptionFailed(status));
        QString text;
        const int segments = parakeet_full_n_segments_from_state(raw);
        for (int i = 0; i < segments; ++i) {
            // Segments are joined without a separator and a null one is skipped; no segments at
            // all gives an empty text, which is still a success.
            if (const char* segment = parakeet_full_get_segment_text_from_state(raw, i))
                text += QString::fromUtf8(segment);
        }
        return text;
    }

private:
    parakeet_context* m_ctx;
};

} // namespace

std::expected<ParakeetWeightsSource, QString> parakeetWeightsSource(const ModelCatalog& catalog)
{
    const ModelIdentifier id{QString(parakeetBackendIdentifier), u"parakeet-tdt-0.6b-v2"_s, u"1"_s};
    const std::optional<ModelSpec> entry = catalog.modelSpec(id);
    if (!entry) {
        // A refused entry yields no spec, just as an absent one does; asking for the refusal tells
        // the two apart in the message.
        if (const auto refusal = catalog.refusal(id))
            return std::unexpected(u"the model catalog refuses them (%1)"_s.arg(*refusal));
        return std::unexpected(u"no verified download is published for them"_s);
    }
    return ParakeetWeightsSource{entry->downloadURL, entry->expectedSizeBytes, entry->sha256.toLower().toLatin1()};
}

// The guard is kept as a plain pointer, so it must outlive the package and its downloads.
LiveParakeetPackage::LiveParakeetPackage(std::expected<ParakeetWeightsSource, QString> source,
                                         const DiskSpaceGuard* guard)
    : m_source(std::move(source)), m_guard(guard)
{
}

// Built on the first call and shared from then on, so the shipped catalog is consulted once.
std::shared_ptr<ParakeetPackage> LiveParakeetPackage::shared()
{
    static const auto package = std::make_shared<LiveParakeetPackage>(parakeetWeightsSource(ModelCatalog::shipped()));
    return package;
}

// Runs from the cheapest check to the one that opens the file, and the first problem found is the
// one reported. Only four bytes are read, which keeps it quick for large weights.
std::optional<QString> LiveParakeetPackage::weightsProblem(const QString& folder) const
{
    const QString path = QDir(folder).filePath(weightsFileName);
    // Followed through a link: an owner may keep the file elsewhere.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return u"no weights file at "_s + path;
    if (!S_ISREG(st.st_mode))
        return path + u" is not a regular file"_s;
    // Without a source there is no size to compare, and the file goes straight on to the magic
    // check.
    if (m_source && quint64(st.st_size) != m_source->sizeBytes)
        return u"%1 has %2 bytes where the published weights have %3"_s.arg(path).arg(st.st_size).arg(m_source->sizeBytes);
    QFile file(path);
    char magic[4] = {};
    if (!file.open(QIODevice::ReadOnly) || file.read(magic, sizeof magic) != qint64(sizeof magic))
        return path + u" cannot be read"_s;
    // The bytes 6c 6d 67 67 on disk give 0x67676d6c, whatever the byte order of the machine.
    if (qFromLittleEndian<quint32>(magic) != ggmlFileMagic)
        return path + u" is not a ggml model file"_s;
    return std::nullopt;
}

std::optional<QString> LiveParakeetPackage::downloadUnavailableReason() const
{
    if (m_source)
        return std::nullopt;
    return m_source.error();
}

// Does not call weightsProblem() itself: a file the library cannot take shows up as a null context
// and becomes loadFailed with the path.
std::expected<std::shared_ptr<ParakeetRecognizer>, AnyError> LiveParakeetPackage::load(const QString& folder) const
{
    ensureGgmlReady();
    const QString path = QDir(folder).filePath(weightsFileName);
    parakeet_context* ctx =
        parakeet_init_from_file_with_params_no_state(QFile::encodeName(path).constData(), parakeet_context_default_params());
    if (!ctx)
        return std::unexpected(ParakeetError::loadFailed(path));
    return std::make_shared<LiveRecognizer>(ctx);
}

// The arguments are taken by value because the coroutine's frame must keep them across the
// suspension; the package itself must also live until the task ends.
QCoro::Task<std::expected<void, AnyError>> LiveParakeetPackage::download(QString folder,
                                                                         std::function<void(double)> progress,
                                                                         std::stop_token stop)
{
    if (!m_source)
        co_return std::unexpected(ParakeetError::downloadFailed(m_source.error()));
    const ParakeetWeightsSource source = *m_source;
    if (!QDir().mkpath(folder))
        co_return std::unexpected(ParakeetError::downloadFailed(u"cannot create "_s + folder));

    static const DiskSpaceGuard standardGuard(UserDefaults::standard());
    const QString weights = QDir(folder).filePath(weightsFileName);
    const DownloadTarget target{.source = source.url,
                                .partialPath = ModelFiles::partialPath(weights),
                                .finalPath = weights,
                                .expectedSizeBytes = source.sizeBytes,
                                .sha256 = QString::fromLatin1(source.sha256)};
    DownloadProgress report;
    // A size of zero would divide by zero, so no progress is reported then. Otherwise 250 bytes of
    // a published 1000 report 0.25.
    if (progress && source.sizeBytes > 0) {
        report = [progress, size = source.sizeBytes](quint64 bytes, std::optional<quint64>) {
            progress(double(bytes) / double(size));
        };
    }
    // Lives in the coroutine's frame, so it outlasts the transfer awaited below.
    QNetworkAccessManager network;
    auto downloaded = co_await downloadFile(network, m_guard ? *m_guard : standardGuard, target, report, stop);
    // A stop takes precedence over whatever the download returned, success included.
    if (stop.stop_requested())
        co_return std::unexpected(TranscriptionCancelled{});
    if (!downloaded)
        co_return std::unexpected(ParakeetError::downloadFailed(downloaded.error().description()));
    co_return {};
}

} // namespace mirvo::engines
