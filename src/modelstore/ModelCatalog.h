#pragma once

#include "domain/ModelIdentifier.h"
#include "modelstore/ModelFiles.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

namespace mirvo {

// The catalog of models the application may download, shipped inside it as "ModelArtifactManifests.json".
namespace ModelCacheRegistry {

// One file of a model. Roles used: "weights"; others (such as "coreml_encoder", which has no use on
// Linux) are carried and ignored.
struct Artifact {
    QString role;
    QUrl url;
    QString filename;
    QString sha256;
    quint64 sizeBytes = 0;
    std::optional<QString> sourceCommit;
    std::optional<QString> quantization;

    bool operator==(const Artifact&) const = default;
};

struct ArtifactManifest {
    qint64 version = 0;
    QList<Artifact> artifacts;

    bool operator==(const ArtifactManifest&) const = default;
};

struct CatalogModel {
    ModelIdentifier identifier;
    ModelCategory category = ModelCategory::transcription;
    ArtifactManifest manifest;

    bool operator==(const CatalogModel&) const = default;
};

// Why a catalog could not be read as a whole.
struct CatalogError {
    QString text;
    QString description() const { return text; }
};

// The whole decoding step: any missing key, wrong type, unknown category, malformed URL or a top-level
// version other than 1 fails the whole catalog.
std::expected<QList<CatalogModel>, CatalogError> catalogModels(const QByteArray& bytes);

// The usable models as ModelSpec values, in catalog order. A model is skipped (and logged) when its manifest
// version is not 1, it has no "weights" artefact, or that artefact cannot be fetched safely (no size,
// no SHA-256, an unsafe name or address); with `refusals`, the last of these says why there.
QList<ModelSpec> modelSpecs(const QList<CatalogModel>& models, QHash<ModelIdentifier, QString>* refusals = nullptr);

inline const QString resourcePath = QStringLiteral(":/mirvo/ModelArtifactManifests.json");

} // namespace ModelCacheRegistry

// A decoded catalog. The shipped one is loaded once, on first use, from any thread.
class ModelCatalog {
public:
    ModelCatalog() = default;
    explicit ModelCatalog(QList<ModelSpec> modelSpecs, QHash<ModelIdentifier, QString> refusals = {})
        : m_specs(std::move(modelSpecs)), m_refusals(std::move(refusals))
    {
    }

    static std::expected<ModelCatalog, ModelCacheRegistry::CatalogError> fromJson(const QByteArray& bytes);

    // The catalog inside the application; empty when it could not be read (see shippedLoadError()).
    static const ModelCatalog& shipped();
    // Why the shipped catalog is unusable, naming the resource; none when it loaded.
    static std::optional<QString> shippedLoadError();
    // Replaces the shipped catalog with the one in `file` for the rest of the process (development
    // runs against a local coordinator). Only before the shipped catalog's first use; a file that
    // cannot be read or decoded is refused and changes nothing.
    static std::expected<void, QString> replaceShipped(const QString& file);

    const QList<ModelSpec>& all() const { return m_specs; }
    // The first ModelSpec with exactly this backend, model and version.
    std::optional<ModelSpec> modelSpec(const ModelIdentifier& id) const;
    // Why the catalog's entry for a model cannot be fetched safely, when it has such an entry.
    std::optional<QString> refusal(const ModelIdentifier& id) const;

private:
    QList<ModelSpec> m_specs;
    QHash<ModelIdentifier, QString> m_refusals;
};

} // namespace mirvo
