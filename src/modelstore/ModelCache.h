#pragma once

#include "domain/AnyError.h"
#include "domain/ModelIdentifier.h"
#include "modelstore/Download.h"
#include "modelstore/ModelFiles.h"
#include "modelstore/ModelsInUse.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

class QNetworkAccessManager;

namespace mirvo {

class Clock;
class DiskSpaceGuard;
class ModelCatalog;

// The one owner of the model files on disk: answers whether a model's weights are present and intact,
// makes them present (verifying an existing file, or downloading it resumably), publishes a per-model
// state, keeps last-use markers for eviction, and removes models on request. Lives on one thread (the
// main thread); hashing runs on worker threads.
class ModelCache : public QObject {
    Q_OBJECT

public:
    struct Downloading {
        quint64 bytesDownloaded = 0;  // the whole file so far, resumed part included
        std::optional<quint64> totalBytes;
    };
    struct Ready {
        QString filePath;
    };
    struct Failed {
        AnyError error;
    };
    struct NotDownloaded {};
    using State = std::variant<Downloading, Ready, Failed, NotDownloaded>;

    struct CacheLoadResult {
        bool hit = false;          // the weights were already valid when the call began
        double loadSeconds = 0;    // wall time of the whole call
        bool operator==(const CacheLoadResult&) const = default;
    };

    struct Options {
        QString rootDirectory = defaultRootDirectory();
        QNetworkAccessManager* network = nullptr;  // required; shared with the rest of the process
        const DiskSpaceGuard* guard = nullptr;     // required
        const ModelCatalog* catalog = nullptr;     // none: the shipped catalog
        Clock* clock = nullptr;                    // none: the system clock
        ModelsInUse* modelsInUse = nullptr;        // what eviction leaves alone; none: the shared set
        DownloadOptions download;
    };

    // The network manager, guard and catalog must outlive the store.
    explicit ModelCache(Options options, QObject* parent = nullptr);
    ~ModelCache() override;

    // "<application folder>/models"; not created here.
    static QString defaultRootDirectory();

    const QString& rootDirectory() const { return m_options.rootDirectory; }

    // The path of the verified weights file: an existing file that passes the checks, or a fresh
    // download. Concurrent calls for one model share one download; stopping the caller that started
    // it cancels it (for every caller), stopping a caller that joined only stops nothing.
    QCoro::Task<std::expected<QString, AnyError>> ensureCached(ModelSpec modelSpec, std::stop_token stop = {});
    QCoro::Task<std::expected<std::pair<QString, CacheLoadResult>, AnyError>> ensureCachedWithTiming(
        ModelSpec modelSpec, std::stop_token stop = {});

    // Full check (ready, or the file passes validation); catalog models only.
    QCoro::Task<bool> isCached(ModelIdentifier id);
    // Existence and size only; touches no store state, so any thread may call it.
    bool isCachedSync(const ModelIdentifier& id) const;
    // The weights file when it exists and passes validation.
    QCoro::Task<std::optional<QString>> cachedFileURL(ModelIdentifier id);

    // Deletes the weights and any partial download of a catalog model and records notDownloaded. Returns
    // the weights file's size; 0 (and no state change) for a model the catalog does not know.
    std::expected<quint64, CacheError> remove(const ModelIdentifier& id);
    // remove() for every catalog model; failures are logged and skipped.
    quint64 removeAll();

    const QHash<ModelIdentifier, State>& state() const { return m_state; }
    std::optional<State> state(const ModelIdentifier& id) const;

    bool isDownloading(const ModelIdentifier& id) const { return m_inFlight.contains(id); }
    // Running downloads and auxiliary fetches hold their model's folder here; every eviction of the
    // store leaves this set's folders alone.
    ModelsInUse& modelsInUse() const { return *m_options.modelsInUse; }

    // Fetches and unpacks the model's auxiliary artefact when it is missing; failures are only logged.
    QCoro::Task<void> ensureAuxiliaryBestEffort(ModelSpec modelSpec);

Q_SIGNALS:
    // Every change of a model's state, in order; also when the new state equals the old one.
    void stateChanged(const mirvo::ModelIdentifier& id, const mirvo::ModelCache::State& state);

private:
    struct InFlight;
    struct AuxFlight;

    QDateTime now() const;
    void setState(const ModelIdentifier& id, State state);
    const ModelCatalog& catalog() const;
    QCoro::Task<void> runDownload(ModelSpec modelSpec, std::shared_ptr<InFlight> flight);
    void scheduleAuxiliaryFetchIfNeeded(const ModelSpec& modelSpec);

    Options m_options;
    QHash<ModelIdentifier, State> m_state;
    QHash<ModelIdentifier, std::shared_ptr<InFlight>> m_inFlight;
    QHash<ModelIdentifier, std::shared_ptr<AuxFlight>> m_inFlightAux;
};

// Downloads the artefact's zip file into the model folder, unpacks it into a temporary folder there and
// moves the one folder it must contain into place. The zip file and the temporary folder are removed on
// every way out; a partial download stays for the next attempt.
QCoro::Task<std::expected<void, AnyError>> fetchAndUnpackAuxiliary(AuxiliaryArtifact artifact, QString modelDirectory,
                                                                   QNetworkAccessManager& network,
                                                                   const DiskSpaceGuard& guard,
                                                                   DownloadOptions options = {});

} // namespace mirvo

Q_DECLARE_METATYPE(mirvo::ModelCache::State)
