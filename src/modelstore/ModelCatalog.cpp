/*
 * Turns catalog JSON into model specs and provides the process-wide shipped catalog. Parsing has
 * two stages with different strictness: catalogModels rejects the whole document on a structural
 * error, while modelSpecs drops single unusable entries and keeps the rest. ModelCatalog::fromJson
 * joins the two and stores the accepted specs next to the reasons for refusals. The shipped
 * catalog is loaded on first use and then stays fixed, so a replacement has to be installed before
 * anything asks for it.
 */
#include "modelstore/ModelCatalog.h"

#include "domain/Json.h"
#include "platform/Log.h"

#include <QFile>

#include <atomic>

MIRVO_LOG_CATEGORY(lcCatalog, "ModelCacheRegistry")

namespace mirvo {

using namespace Qt::StringLiterals;

namespace ModelCacheRegistry {

namespace {

template <typename T>
using Result = JsonResult<T>;

// Accepts absolute URLs only. Text such as "models/a.bin" parses as a valid URL but has no scheme,
// so isRelative() rejects it and the error quotes the text.
Result<QUrl> requiredURL(const QJsonObject& object, QLatin1StringView key)
{
    auto text = json::requiredString(object, key);
    if (!text)
        return std::unexpected(text.error());
    QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::unexpected(JsonError{JsonError::Kind::invalidValue, QString(key),
                                         u"not a URL: \"%1\""_s.arg(*text)});
    return url;
}

Result<quint64> requiredSize(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    // An absent key and an explicit null are both reported as missing; a value that is present but
    // unusable is reported as a wrong type below.
    if (v.isUndefined() || v.isNull())
        return std::unexpected(JsonError{JsonError::Kind::missingKey, QString(key), u"required"_s});
    const auto n = json::wholeNumber(v);
    // The sign is tested before the cast, because -1 converted to quint64 would become
    // 18446744073709551615. Zero passes at this stage.
    if (!n || *n < 0)
        return std::unexpected(JsonError{JsonError::Kind::wrongType, QString(key), u"a non-negative whole number"_s});
    return quint64(*n);
}

// Stops at the first field that fails, so an entry with several problems reports only the earliest
// in reading order.
Result<Artifact> readArtifact(const QJsonValue& value)
{
    auto object = json::asObject(value);
    if (!object)
        return std::unexpected(object.error());
    Artifact a;
    auto role = json::requiredString(*object, "role"_L1);
    if (!role)
        return std::unexpected(role.error());
    auto url = requiredURL(*object, "url"_L1);
    if (!url)
        return std::unexpected(url.error());
    auto filename = json::requiredString(*object, "filename"_L1);
    if (!filename)
        return std::unexpected(filename.error());
    auto sha = json::requiredString(*object, "sha256"_L1);
    if (!sha)
        return std::unexpected(sha.error());
    auto size = requiredSize(*object, "size_bytes"_L1);
    if (!size)
        return std::unexpected(size.error());
    // The commit and the quantization may be left out, yet an error from reading either still
    // rejects the artifact.
    auto commit = json::optionalString(*object, "source_commit"_L1);
    if (!commit)
        return std::unexpected(commit.error());
    auto quantization = json::optionalString(*object, "quantization"_L1);
    if (!quantization)
        return std::unexpected(quantization.error());
    // The values are matched by position. Several neighbours are plain strings, so a changed field
    // order in Artifact could still compile and mix them up.
    return Artifact{*role, *url, *filename, *sha, *size, *commit, *quantization};
}

// Builds one catalog entry. Errors from inside the manifest are wrapped with under() on the way
// out, so the message names the enclosing keys as well as the failing one.
Result<CatalogModel> readModel(const QJsonValue& value)
{
    auto object = json::asObject(value);
    if (!object)
        return std::unexpected(object.error());
    auto backend = json::requiredString(*object, "backend"_L1);
    if (!backend)
        return std::unexpected(backend.error());
    auto model = json::requiredString(*object, "model"_L1);
    if (!model)
        return std::unexpected(model.error());
    auto version = json::requiredString(*object, "model_version"_L1);
    if (!version)
        return std::unexpected(version.error());
    auto category = json::requiredEnum<ModelCategory>(*object, "category"_L1);
    if (!category)
        return std::unexpected(category.error());
    auto manifestObject = json::requiredObject(*object, "artifact_manifest"_L1);
    if (!manifestObject)
        return std::unexpected(manifestObject.error());
    auto manifestVersion = json::requiredInt64(*manifestObject, "version"_L1);
    if (!manifestVersion)
        return std::unexpected(manifestVersion.error().under(u"artifact_manifest"_s));
    auto artifactArray = json::requiredArray(*manifestObject, "artifacts"_L1);
    if (!artifactArray)
        return std::unexpected(artifactArray.error().under(u"artifact_manifest"_s));
    auto artifacts = json::arrayOf<Artifact>(*artifactArray, readArtifact);
    // The inner key is added first and the outer one second, because each under() call puts the
    // error one level deeper in the document.
    if (!artifacts)
        return std::unexpected(artifacts.error().under(u"artifacts"_s).under(u"artifact_manifest"_s));
    return CatalogModel{{*backend, *model, *version}, *category, {*manifestVersion, *artifacts}};
}

} // namespace

// All or nothing: an error from reading the models gives no list at all. The version is checked
// before the models are touched.
std::expected<QList<CatalogModel>, CatalogError> catalogModels(const QByteArray& bytes)
{
    auto top = json::parseObject(bytes);
    if (!top)
        return std::unexpected(CatalogError{top.error().message()});
    auto version = json::requiredInt64(*top, "version"_L1);
    if (!version)
        return std::unexpected(CatalogError{version.error().message()});
    // Another version may have another shape: say so rather than name a key it lacks.
    if (*version != 1)
        return std::unexpected(CatalogError{u"Unsupported ModelArtifactManifests.json version %1"_s.arg(*version)});
    auto modelArray = json::requiredArray(*top, "models"_L1);
    if (!modelArray)
        return std::unexpected(CatalogError{modelArray.error().message()});
    auto models = json::arrayOf<CatalogModel>(*modelArray, readModel);
    if (!models)
        return std::unexpected(CatalogError{models.error().under(u"models"_s).message()});
    return *models;
}

// Keeps only the models that can be downloaded. A manifest version other than 1 or a missing
// weights artifact skips the model silently; only a spec that fails specProblem is logged and
// recorded. For one model with manifest version 2, one without weights and one good one, the
// result is a single spec and no refusals.
QList<ModelSpec> modelSpecs(const QList<CatalogModel>& models, QHash<ModelIdentifier, QString>* refusals)
{
    QList<ModelSpec> out;
    for (const auto& model : models) {
        if (model.manifest.version != 1)
            continue;
        // The first artifact with the role "weights" is used; further ones with that role are
        // ignored.
        const auto weights = std::find_if(model.manifest.artifacts.cbegin(), model.manifest.artifacts.cend(),
                                          [](const Artifact& a) { return a.role == "weights"_L1; });
        if (weights == model.manifest.artifacts.cend())
            continue;
        ModelSpec modelSpec{model.identifier,   model.category,  weights->url, weights->filename,
                       weights->sizeBytes, weights->sha256, std::nullopt};
        if (const auto problem = ModelFiles::specProblem(modelSpec)) {
            qCWarning(lcCatalog).noquote() << "catalog entry" << modelKey(model.identifier) << "skipped:" << *problem;
            // refusals may be null when the caller does not want the reasons. For a repeated
            // identifier the last reason replaces the earlier one.
            if (refusals)
                refusals->insert(model.identifier, *problem);
            continue;
        }
        out.append(std::move(modelSpec));
    }
    return out;
}

} // namespace ModelCacheRegistry

// Succeeds even when entries were refused, so a caller that needs to know about them has to ask
// refusal().
std::expected<ModelCatalog, ModelCacheRegistry::CatalogError> ModelCatalog::fromJson(const QByteArray& bytes)
{
    auto models = ModelCacheRegistry::catalogModels(bytes);
    if (!models)
        return std::unexpected(models.error());
    QHash<ModelIdentifier, QString> refusals;
    QList<ModelSpec> specs = ModelCacheRegistry::modelSpecs(*models, &refusals);
    return ModelCatalog(std::move(specs), std::move(refusals));
}

namespace {

// A catalog with the outcome of loading it. When error is set the catalog is empty, so lookups
// find nothing instead of failing.
struct Shipped {
    ModelCatalog catalog;
    std::optional<QString> error;
};

// Set once, before the first use of the shipped catalog.
std::atomic<const Shipped*> g_replacedShipped{nullptr};
// Set on first access and not reset here, so references already handed out cannot be followed by a
// different catalog.
std::atomic<bool> g_shippedUsed{false};

const Shipped& shippedCatalog()
{
    // The flag is raised before the pointer is read, so once any caller has taken a catalog, a
    // later replaceShipped call is turned down.
    g_shippedUsed.store(true);
    if (const Shipped* replaced = g_replacedShipped.load())
        return *replaced;
    // A function-local static: one load, even when first uses race.
    static const Shipped shipped = [] {
        // A failed load is kept like a successful one: the error stays for the life of the process
        // and the file is not read again.
        QFile file(ModelCacheRegistry::resourcePath);
        if (!file.open(QIODevice::ReadOnly))
            return Shipped{{}, u"The model catalog %1 is missing from the application"_s.arg(ModelCacheRegistry::resourcePath)};
        auto catalog = ModelCatalog::fromJson(file.readAll());
        if (!catalog)
            return Shipped{{}, u"The model catalog %1 cannot be read: %2"_s.arg(ModelCacheRegistry::resourcePath,
                                                                              catalog.error().text)};
        return Shipped{std::move(*catalog), std::nullopt};
    }();
    return shipped;
}

} // namespace

const ModelCatalog& ModelCatalog::shipped()
{
    return shippedCatalog().catalog;
}

// Asking for the error loads the catalog too and counts as its first use, so replaceShipped has to
// come before this call.
std::optional<QString> ModelCatalog::shippedLoadError()
{
    return shippedCatalog().error;
}

// Must run before the first call to shipped() or shippedLoadError(). If the file cannot be opened
// or parsed, nothing has been stored yet, so the built-in catalog stays in effect.
std::expected<void, QString> ModelCatalog::replaceShipped(const QString& file)
{
    if (g_shippedUsed.load())
        return std::unexpected(u"The model catalog is already in use"_s);
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return std::unexpected(u"The model catalog %1 cannot be opened: %2"_s.arg(file, input.errorString()));
    auto catalog = ModelCatalog::fromJson(input.readAll());
    if (!catalog)
        return std::unexpected(u"The model catalog %1 cannot be read: %2"_s.arg(file, catalog.error().text));
    // Kept for the life of the process, like the shipped one.
    static std::optional<Shipped> replaced;
    replaced = Shipped{std::move(*catalog), std::nullopt};
    // Published only after the object is completely filled, since readers follow this pointer
    // without a lock.
    g_replacedShipped.store(&*replaced);
    return {};
}

// A linear search that returns a copy; if an identifier occurs twice, the first spec wins.
std::optional<ModelSpec> ModelCatalog::modelSpec(const ModelIdentifier& id) const
{
    for (const auto& s : m_specs) {
        if (s.identifier == id)
            return s;
    }
    return std::nullopt;
}

std::optional<QString> ModelCatalog::refusal(const ModelIdentifier& id) const
{
    const auto it = m_refusals.constFind(id);
    // A model can be refused in one entry and accepted in another with the same identifier. The
    // accepted spec then counts, and no refusal is reported.
    if (it == m_refusals.cend() || modelSpec(id))
        return std::nullopt;
    return *it;
}

} // namespace mirvo
