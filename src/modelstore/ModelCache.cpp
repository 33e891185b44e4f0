/*
 * Finds, verifies, downloads and removes model weights under one root folder, and keeps a state
 * for each model it has dealt with. A request goes through ensureCached, which accepts an intact
 * file or makes room on disk and then starts or joins a download. runDownload does the transfer,
 * stores its outcome in a shared flight record, updates the state and wakes the waiting callers.
 * Successful requests also start a separate fetch of the auxiliary archive, whose failure does not
 * affect the weights. Since the work is done in coroutines that can outlast the store, the flight
 * records are reference counted, and a QPointer is tested before members are used again after a
 * download.
 */
#include "modelstore/ModelCache.h"

#include "config/AppSupportDirectories.h"
#include "modelstore/DiskBudget.h"
#include "modelstore/ModelCatalog.h"
#include "modelstore/ZipArchive.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <sys/stat.h>

MIRVO_LOG_CATEGORY(lcModelCache, "ModelCache")

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

bool pathExists(const QString& path)
{
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
    // present. With stat it would look absent, although the name is taken.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

// One running weights download, shared by runDownload and the callers waiting on it. The result is
// written before finished fires and stays readable afterwards, so a caller that arrives late takes
// it without waiting.
struct ModelCache::InFlight {
    ModelsInUse::Hold folder;
    std::optional<std::expected<QString, AnyError>> result;
    std::stop_source stop;
    detail::Waker finished;
};

// The auxiliary counterpart of InFlight. It carries no result because failures are only logged;
// waiters learn just that the attempt is over.
struct ModelCache::AuxFlight {
    ModelsInUse::Hold folder;
    bool done = false;
    detail::Waker finished;
};

ModelCache::ModelCache(Options options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    // Network and guard have no fallback, unlike the clock and the in-use set, which are filled in
    // below so that later code can dereference them unconditionally.
    Q_ASSERT(m_options.network && m_options.guard);
    if (!m_options.clock)
        m_options.clock = &Clock::system();
    if (!m_options.modelsInUse)
        m_options.modelsInUse = &ModelsInUse::shared();
}

// Only asks the downloads to stop and does not wait for them. Each runDownload coroutine owns a
// reference to its flight, so it can still record a result and wake its callers once the store is
// gone.
ModelCache::~ModelCache()
{
    for (const auto& flight : std::as_const(m_inFlight))
        flight->stop.request_stop();
}

QString ModelCache::defaultRootDirectory()
{
    return AppSupportDirectories::modelsDirectory();
}

QDateTime ModelCache::now() const
{
    return m_options.clock->now();
}

// Falling back to the shipped catalog also marks it as used, after which
// ModelCatalog::replaceShipped refuses to swap it.
const ModelCatalog& ModelCache::catalog() const
{
    return m_options.catalog ? *m_options.catalog : ModelCatalog::shipped();
}

std::optional<ModelCache::State> ModelCache::state(const ModelIdentifier& id) const
{
    const auto it = m_state.constFind(id);
    if (it == m_state.cend())
        return std::nullopt;
    return *it;
}

// The table is updated before the signal goes out, so a directly connected slot that calls
// state(id) already sees the new value.
void ModelCache::setState(const ModelIdentifier& id, State state)
{
    m_state.insert(id, state);
    Q_EMIT stateChanged(id, state);
}

QCoro::Task<std::expected<QString, AnyError>> ModelCache::ensureCached(ModelSpec modelSpec, std::stop_token stop)
{
    using Result = std::expected<QString, AnyError>;
    const ModelIdentifier id = modelSpec.identifier;
    // A refused spec ends here, before paths are built from it and before anything on disk is
    // touched.
    if (const auto problem = ModelFiles::specProblem(modelSpec))
        co_return Result(std::unexpected(AnyError(CacheError::refusedSpec(*problem))));

    const QString folder = ModelFiles::modelDirectory(rootDirectory(), id);
    const QString weights = ModelFiles::weightsPath(rootDirectory(), modelSpec);
    // The store may be destroyed while this coroutine is suspended. The strings above live in the
    // coroutine's own frame, but members may be used after the wait only if self is still set.
    QPointer<ModelCache> self(this);

    // While a download for this model is running, the check is skipped and the caller goes on to
    // join that flight.
    if (pathExists(weights) && !m_inFlight.contains(id)) {
        auto valid = co_await ModelFiles::validateFile(weights, modelSpec.expectedSizeBytes, modelSpec.sha256);
        if (!self)
            co_return Result(std::unexpected(AnyError(CacheError::cancelled())));
        if (valid) {
            ModelFiles::touchLastUse(folder, now());
            setState(id, Ready{weights});
            scheduleAuxiliaryFetchIfNeeded(modelSpec);
            co_return weights;
        }
        // A file that could not be read is not known to be corrupt: keep it and report the error.
        if (valid.error().kind() == CacheError::Kind::ioError || valid.error().kind() == CacheError::Kind::fileSystemError)
            co_return Result(std::unexpected(AnyError(valid.error())));
        qCCritical(lcModelCache).noquote() << u"ModelCache.ensureCached: cached file failed integrity check for %1: %2; redownloading"_s
                                                  .arg(id.model, valid.error().description());
        // The partial file and the verification record go too, so that neither data from the old
        // attempt nor an outdated record carries over into the new download.
        QFile::remove(weights);
        QFile::remove(ModelFiles::partialPath(weights));
        ModelFiles::removeVerifiedRecord(weights);
        // Looks at the disk again instead of relying on the return value of QFile::remove. If
        // something still occupies the path, for example a directory, the call fails here instead
        // of starting a download that needs that name.
        if (pathExists(weights))
            co_return Result(std::unexpected(AnyError(CacheError::corruptFileNotRemovable(id.model))));
    }

    // Disk preparation. A budget that cannot be read says nothing about the room needed: fail before
    // evicting anything.
    const auto policy = m_options.guard->policy();
    if (!policy)
        co_return Result(std::unexpected(AnyError(policy.error())));
    const quint64 remaining = ModelFiles::remainingDownloadBytes(rootDirectory(), modelSpec);
    // This model's folder is not held yet at this point, since the hold is taken further down. It
    // is added by hand so that eviction cannot delete the partial file about to be resumed.
    QSet<QString> keep = modelsInUse().protectedFolders();
    keep.insert(folder);
    m_options.guard->evictUnusedModels(rootDirectory(), keep, DiskSpace::addSaturating(remaining, policy->reserveBytes),
                                       now());
    // Eviction reports nothing back here, so this check decides whether there is enough room. Its
    // error is a variant, and the visitor turns whichever alternative it holds into an AnyError.
    if (auto room = m_options.guard->ensureFreeSpace(rootDirectory(), remaining, m_options.guard->minimumFreeBytes());
        !room)
        co_return Result(std::unexpected(std::visit([](const auto& e) { return AnyError(e); }, room.error())));

    std::shared_ptr<InFlight> flight = m_inFlight.value(id);
    // A stop_callback can be neither copied nor moved, so it is emplaced only for the caller that
    // starts the download. It stays registered until this coroutine ends; a caller that joins
    // leaves it empty, and its stop token has no effect on the flight.
    std::optional<std::stop_callback<std::function<void()>>> link;
    if (!flight) {
        // This caller owns the download: stopping it stops the download for everyone.
        flight = std::make_shared<InFlight>();
        // The hold must exist before runDownload starts, because that coroutine evicts again and
        // relies on protectedFolders() to spare this folder.
        flight->folder = modelsInUse().hold(folder);
        m_inFlight.insert(id, flight);
        // If stop was already requested, the callback runs inside this emplace, so the download
        // starts with a token that is already stopped.
        link.emplace(stop, std::function<void()>([flight] { flight->stop.request_stop(); }));
        // QCoro tasks start at once, so this runs up to the first real suspension. When the folder
        // cannot be created or there is no room, the flight is already finished on return.
        runDownload(modelSpec, flight);
    }
    // Waiting without this test could hang forever: finished may have fired already, and a signal
    // sent earlier does not wake a later waiter.
    if (!flight->result)
        co_await qCoro(&flight->finished, &detail::Waker::woken);
    // A copy: co_return of a non-local lvalue would move the shared outcome away from the other callers.
    Result outcome = *flight->result;
    co_return outcome;
}

// Runs detached from the caller that started it, so it reports through the flight and not through
// its return value. The spec and the flight are taken by value to keep them alive across
// suspensions.
QCoro::Task<void> ModelCache::runDownload(ModelSpec modelSpec, std::shared_ptr<InFlight> flight)
{
    const ModelIdentifier id = modelSpec.identifier;
    const QString folder = ModelFiles::modelDirectory(rootDirectory(), id);
    const QString weights = ModelFiles::weightsPath(rootDirectory(), modelSpec);
    QPointer<ModelCache> self(this);

    std::expected<QString, AnyError> result = std::unexpected(AnyError(CacheError::cancelled()));
    std::error_code ec;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), ec);
    if (ec) {
        result = std::unexpected(AnyError(CacheError::fileSystemError(folder, QString::fromStdString(ec.message()))));
    } else {
        // The download holds the folder (see ensureCached): eviction leaves it alone meanwhile.
        auto onProgress = [self, id](quint64 bytes, std::optional<quint64> total) {
            if (self)
                self->setState(id, Downloading{bytes, total});
        };
        // The guard and network outlive the store; a store that goes away stops its downloads.
        const DiskSpaceGuard& guard = *m_options.guard;
        QNetworkAccessManager& network = *m_options.network;
        // Copied into this coroutine's frame, so the transfer does not depend on m_options
        // surviving until it ends.
        const DownloadOptions options = m_options.download;
        const QString root = rootDirectory();

        // Another download may have taken space since the caller checked: prepare again from the
        // partial file's current length.
        const quint64 remaining = ModelFiles::remainingDownloadBytes(root, modelSpec);
        guard.evictUnusedModels(root, modelsInUse().protectedFolders(),
                                DiskSpace::addSaturating(remaining, guard.minimumFreeBytes()), now());
        if (auto room = guard.ensureFreeSpace(root, remaining, guard.minimumFreeBytes()); !room) {
            result = std::unexpected(std::visit([](const auto& e) { return AnyError(e); }, room.error()));
        } else {
            const DownloadTarget target{.source = modelSpec.downloadURL,
                                        .partialPath = ModelFiles::partialPath(weights),
                                        .finalPath = weights,
                                        .expectedSizeBytes = modelSpec.expectedSizeBytes,
                                        .sha256 = modelSpec.sha256};
            auto downloaded = co_await downloadFile(network, guard, target, onProgress, flight->stop.get_token(), options);
            if (downloaded) {
                qCDebug(lcModelCache).noquote() << u"Cached model %1 at %2"_s.arg(id.model, weights);
                result = weights;
            } else {
                result = std::unexpected(downloaded.error());
            }
        }
    }

    // The result has to be stored before setState. A slot reacting to stateChanged may call
    // ensureCached while the flight is still registered; it then finds the result and returns
    // instead of waiting.
    flight->result = result;
    flight->folder.release();
    if (self) {
        if (result) {
            ModelFiles::touchLastUse(folder, now());
            setState(id, Ready{*result});
            scheduleAuxiliaryFetchIfNeeded(modelSpec);
        } else {
            qCWarning(lcModelCache).noquote() << u"Download of %1 failed: %2"_s.arg(id.model, result.error().description());
            setState(id, Failed{result.error()});
        }
        // Removes only its own entry, so a different flight registered under the same id would
        // stay. This happens before the wake-up, so a resumed caller that asks again starts a new
        // attempt instead of receiving the old outcome.
        if (m_inFlight.value(id) == flight)
            m_inFlight.remove(id);
    }
    // Comes last and outside the self check: callers must be woken even when the store no longer
    // exists.
    Q_EMIT flight->finished.woken();
}

QCoro::Task<std::expected<std::pair<QString, ModelCache::CacheLoadResult>, AnyError>> ModelCache::ensureCachedWithTiming(
    ModelSpec modelSpec, std::stop_token stop)
{
    // Taken before the validity check below, so the reported seconds cover that check as well as
    // ensureCached. The monotonic clock keeps changes to the system time out of the figure.
    const auto started = m_options.clock->monotonicNow();
    bool hit = false;
    if (const auto s = state(modelSpec.identifier); s && std::holds_alternative<Ready>(*s)) {
        hit = true;
    } else {
        // The hit has to be settled before ensureCached runs, because that returns the same path
        // whether the file was found or just downloaded.
        const QString weights = ModelFiles::weightsPath(rootDirectory(), modelSpec);
        if (pathExists(weights) && !ModelFiles::specProblem(modelSpec)) {
            const auto valid = co_await ModelFiles::validateFile(weights, modelSpec.expectedSizeBytes, modelSpec.sha256);
            hit = valid.has_value();
        }
    }
    auto path = co_await ensureCached(modelSpec, stop);
    if (!path)
        co_return std::unexpected(path.error());
    const double seconds = std::chrono::duration<double>(m_options.clock->monotonicNow() - started).count();
    co_return std::pair{*path, CacheLoadResult{hit, seconds}};
}

// Compares length only, so a file of the right size with altered content still counts as cached.
// It reads the options and the catalog but not m_state, which is what lets it run off the main
// thread.
bool ModelCache::isCachedSync(const ModelIdentifier& id) const
{
    const auto modelSpec = catalog().modelSpec(id);
    return modelSpec && ModelFiles::fileExistsAndMatchesExpectedSize(ModelFiles::weightsPath(rootDirectory(), *modelSpec),
                                                                modelSpec->expectedSizeBytes);
}

// A Ready state answers without touching the disk; otherwise the file is validated in full. A
// positive answer found that way is not recorded as Ready.
QCoro::Task<bool> ModelCache::isCached(ModelIdentifier id)
{
    if (const auto s = state(id); s && std::holds_alternative<Ready>(*s))
        co_return true;
    co_return (co_await cachedFileURL(id)).has_value();
}

// An unknown model, a missing file and a file that fails validation all give nullopt. Unlike
// ensureCached, it neither deletes a bad file nor changes the state.
QCoro::Task<std::optional<QString>> ModelCache::cachedFileURL(ModelIdentifier id)
{
    const auto modelSpec = catalog().modelSpec(id);
    if (!modelSpec)
        co_return std::nullopt;
    const QString weights = ModelFiles::weightsPath(rootDirectory(), *modelSpec);
    if (!pathExists(weights))
        co_return std::nullopt;
    if (!co_await ModelFiles::validateFile(weights, modelSpec->expectedSizeBytes, modelSpec->sha256))
        co_return std::nullopt;
    co_return weights;
}

std::expected<quint64, CacheError> ModelCache::remove(const ModelIdentifier& id)
{
    const auto modelSpec = catalog().modelSpec(id);
    if (!modelSpec)
        return 0;
    const QString weights = ModelFiles::weightsPath(rootDirectory(), *modelSpec);
    quint64 size = 0;
    if (pathExists(weights)) {
        // The size must be read before the file goes, as it is the return value. If removal fails,
        // the function returns early and leaves the verification record, the partial file and the
        // state untouched.
        size = ModelFiles::partialFileSize(weights);
        if (!QFile::remove(weights))
            return std::unexpected(CacheError::fileSystemError(weights, u"the weights file could not be removed"_s));
    }
    ModelFiles::removeVerifiedRecord(weights);
    QFile::remove(ModelFiles::partialPath(weights));
    setState(id, NotDownloaded{});
    return size;
}

// A model that fails adds nothing to the total: with sizes 100 and 50 removed and a third removal
// failing, the result is 150.
quint64 ModelCache::removeAll()
{
    quint64 total = 0;
    for (const auto& modelSpec : catalog().all()) {
        auto removed = remove(modelSpec.identifier);
        if (removed) {
            total = DiskSpace::addSaturating(total, *removed);
        } else {
            qCCritical(lcModelCache).noquote()
                << u"ModelCache.removeAll: failed to remove %1: %2"_s.arg(modelSpec.identifier.model, removed.error().description());
        }
    }
    return total;
}

void ModelCache::scheduleAuxiliaryFetchIfNeeded(const ModelSpec& modelSpec)
{
    if (!modelSpec.auxiliary)
        return;
    // The task is dropped, so the fetch continues on its own after this returns.
    // ensureAuxiliaryBestEffort takes the spec by value, which keeps it valid when the caller's
    // reference is gone.
    ensureAuxiliaryBestEffort(modelSpec);
}

QCoro::Task<void> ModelCache::ensureAuxiliaryBestEffort(ModelSpec modelSpec)
{
    if (!modelSpec.auxiliary || ModelFiles::specProblem(modelSpec))
        co_return;
    const ModelIdentifier id = modelSpec.identifier;
    const QString folder = ModelFiles::modelDirectory(rootDirectory(), id);
    // Existence alone counts as done; the content is not checked. This relies on
    // fetchAndUnpackAuxiliary giving the folder its final name only after unpacking has succeeded.
    if (pathExists(QDir(folder).filePath(modelSpec.auxiliary->unpackedDirectoryName)))
        co_return;
    if (const auto running = m_inFlightAux.value(id)) {
        if (!running->done)
            co_await qCoro(&running->finished, &detail::Waker::woken);
        co_return;
    }
    auto flight = std::make_shared<AuxFlight>();
    flight->folder = modelsInUse().hold(folder);
    m_inFlightAux.insert(id, flight);
    QPointer<ModelCache> self(this);
    auto fetched = co_await fetchAndUnpackAuxiliary(*modelSpec.auxiliary, folder, *m_options.network, *m_options.guard,
                                                    m_options.download);
    if (fetched) {
        qCInfo(lcModelCache).noquote() << u"Auxiliary artifact ready: %1 — active on next model load"_s.arg(
            modelSpec.auxiliary->unpackedDirectoryName);
    } else {
        qCCritical(lcModelCache).noquote()
            << u"Auxiliary artifact fetch failed (model still runs without it): %1"_s.arg(fetched.error().description());
    }
    // Set before the signal for the same reason as the result of a weights download: a caller that
    // sees done must not wait for a wake-up that has already passed.
    flight->done = true;
    flight->folder.release();
    if (self && m_inFlightAux.value(id) == flight)
        m_inFlightAux.remove(id);
    Q_EMIT flight->finished.woken();
}

QCoro::Task<std::expected<void, AnyError>> fetchAndUnpackAuxiliary(AuxiliaryArtifact artifact, QString modelDirectory,
                                                                   QNetworkAccessManager& network,
                                                                   const DiskSpaceGuard& guard, DownloadOptions options)
{
    using Result = std::expected<void, AnyError>;
    const auto fsError = [](const QString& path, const std::error_code& ec) {
        return Result(std::unexpected(AnyError(CacheError::fileSystemError(path, QString::fromStdString(ec.message())))));
    };
    std::error_code ec;
    std::filesystem::create_directories(QFile::encodeName(modelDirectory).toStdString(), ec);
    if (ec)
        co_return fsError(modelDirectory, ec);

    const QDir folder(modelDirectory);
    const QString zip = folder.filePath(ModelFiles::auxiliaryArchiveName(artifact));
    const DownloadTarget target{.source = artifact.downloadURL,
                                .partialPath = ModelFiles::partialPath(zip),
                                .finalPath = zip,
                                .expectedSizeBytes = artifact.expectedSizeBytes,
                                .sha256 = artifact.sha256};
    // Passes no progress callback and an empty stop token, so this transfer neither updates the
    // model's state nor reacts to a stop request.
    auto downloaded = co_await downloadFile(network, guard, target, {}, {}, options);
    if (!downloaded)
        co_return Result(std::unexpected(downloaded.error()));

    // The random name keeps leftovers of an interrupted attempt from mixing with this one. Placing
    // it inside the model folder lets the final rename stay on one file system.
    const QString temporary = folder.filePath(u".aux-unpack-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Created only after the download has succeeded, so a failed download returns earlier and
    // keeps its partial file. From here on the destructor clears the temporary folder, the archive
    // and its verification record on success and failure alike.
    struct Cleanup {
        QString temporary, zip;
        ~Cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove_all(QFile::encodeName(temporary).toStdString(), ignored);
            QFile::remove(zip);
            QFile::remove(ModelFiles::verifiedRecordPath(zip));
        }
    } cleanup{temporary, zip};

    if (!QDir().mkpath(temporary))
        co_return Result(std::unexpected(AnyError(CacheError::fileSystemError(temporary, u"cannot create the unpack folder"_s))));
    // Unpacking runs on a worker thread to keep the calling thread responsive. The paths are
    // captured by value, and an empty string stands for success.
    const auto unpacked = co_await QtConcurrent::run([zip, temporary] {
        auto r = extractZipArchive(zip, temporary);
        return r ? QString() : r.error().message;
    });
    if (!unpacked.isEmpty())
        co_return Result(std::unexpected(AnyError(CacheError::unpackFailed(1, unpacked))));

    const QString produced = QDir(temporary).filePath(artifact.unpackedDirectoryName);
    if (!pathExists(produced))
        co_return Result(std::unexpected(
            AnyError(CacheError::unpackFailed(0, u"archive did not contain "_s + artifact.unpackedDirectoryName))));
    const QString destination = folder.filePath(artifact.unpackedDirectoryName);
    // A directory cannot be renamed onto one that has content, so an old copy goes first.
    // remove_all does not treat a missing path as an error, which covers the usual first install.
    std::filesystem::remove_all(QFile::encodeName(destination).toStdString(), ec);
    if (ec)
        co_return fsError(destination, ec);
    std::filesystem::rename(QFile::encodeName(produced).toStdString(), QFile::encodeName(destination).toStdString(), ec);
    if (ec)
        co_return fsError(destination, ec);
    qCInfo(lcModelCache).noquote() << u"Unpacked auxiliary artifact at "_s + destination;
    co_return Result{};
}

} // namespace mirvo
