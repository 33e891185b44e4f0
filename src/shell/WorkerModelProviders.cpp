/*
 * Joins the model catalog, the files on disk and the owner's serving preferences into the answers
 * a worker build gives about its models. The constructor fills two lookup tables, and the query
 * methods read preferences, disk and the handler box afresh at each call. capabilities() and
 * installedModels() put their candidates through the same passes() filter, and activeModel()
 * decides which capability goes first. load() chooses an engine factory by backend and, on
 * success, writes the engine to the handler box, where activeModel() and lookup() find it.
 */
#include "shell/WorkerModelProviders.h"

#include "domain/ModelError.h"
#include "domain/ModelHandler.h"
#include "engines/InferenceSupport.h"
#include "modelstore/ModelCache.h"
#include "modelstore/ModelCatalog.h"
#include "modelstore/ModelServingPreferences.h"
#include "shell/AppDelegate.h"
#include "shell/HandlerBox.h"

#include <QFileInfo>

namespace mirvo::shell {

using namespace Qt::StringLiterals;

WorkerModelProviders::WorkerModelProviders(Inputs inputs)
    : m_inputs(std::move(inputs))
{
    // Both tables are filled only here. The const methods read them without a lock, which holds
    // only as long as nothing writes to them later.
    for (const ModelSpec& entry : m_inputs.catalog->all()) {
        m_categoryByIdentifier.insert(entry.identifier, entry.category);
        m_identifierByShortKey.insert(shortKey(entry.identifier.backend, entry.identifier.model), entry.identifier);
    }
    // Parakeet gets its category by hand, after the catalog, so this entry replaces one with the
    // same identifier. Without it the Parakeet candidate could be judged by its backend name
    // alone.
    const ModelIdentifier parakeet = AppDelegate::parakeetIdentifier();
    m_categoryByIdentifier.insert(parakeet, ModelCategory::transcription);
    m_identifierByShortKey.insert(shortKey(parakeet.backend, parakeet.model), parakeet);
}

QString WorkerModelProviders::shortKey(const QString& backend, const QString& model)
{
    // Nothing but backend and model goes into the key, so two identifiers that agree on both share
    // one entry in the table, and the one inserted last stays.
    return backend + "||"_L1 + model;
}

bool WorkerModelProviders::passes(const ModelServingPreferences& preferences, const ModelIdentifier& identifier,
                                  std::optional<ModelCategory> category)
{
    return category ? preferences.allowsModelIdentifier(identifier, *category)
                    : preferences.allowsModelIdentifier(identifier);
}

bool WorkerModelProviders::passesBackendOnly(const ModelServingPreferences& preferences, const QString& backend)
{
    // With no identifier to look up, automatic mode lets any backend through. In another mode only
    // a transcription backend passes, and only while allowTranscription is on.
    return preferences.mode == ModelServingMode::automatic
        || (preferences.allowTranscription && isTranscriptionBackend(backend));
}

bool WorkerModelProviders::parakeetWeightsPresent() const
{
    // Asked afresh at every poll: a folder deleted meanwhile is noticed at once.
    return m_inputs.parakeet->isInstalled();
}

QList<workerapi::WorkerCapabilities::Capability> WorkerModelProviders::capabilities() const
{
    using Capability = workerapi::WorkerCapabilities::Capability;
    // One copy of the preferences judges the whole list, so a change made meanwhile counts from
    // the next call on.
    const ModelServingPreferences preferences = m_inputs.preferences->value();
    const ModelIdentifier whisper = AppDelegate::defaultWhisperIdentifier();
    // The default Whisper model is always offered first: the warm-up fetches it before the first claim.
    QList<Capability> candidates{{whisper.backend, whisper.model, true, m_inputs.quantization}};
    if (parakeetWeightsPresent()) {
        const ModelIdentifier parakeet = AppDelegate::parakeetIdentifier();
        candidates.append({parakeet.backend, parakeet.model, true, std::nullopt});
    }

    QList<Capability> kept;
    for (const Capability& candidate : std::as_const(candidates)) {
        // A candidate found in the table is judged by its full identifier, with its category if
        // known. One that is not, such as a default Whisper model the catalog doesn't list, is
        // judged by its backend alone.
        const auto identifier = m_identifierByShortKey.constFind(shortKey(candidate.backend, candidate.model));
        const bool allowed = identifier == m_identifierByShortKey.constEnd()
            ? passesBackendOnly(preferences, candidate.backend)
            : passes(preferences, *identifier,
                     m_categoryByIdentifier.contains(*identifier)
                         ? std::optional(m_categoryByIdentifier.value(*identifier))
                         : std::nullopt);
        if (allowed)
            kept.append(candidate);
    }

    // The loaded model moves to the front and the rest keep their order: [whisper, parakeet] with
    // Parakeet active becomes [parakeet, whisper]. If the filter dropped the active model, nothing
    // matches and the order stays.
    if (const auto active = activeModel()) {
        const QString activeKey = shortKey(active->backend, active->model);
        std::stable_partition(kept.begin(), kept.end(), [&](const Capability& capability) {
            return shortKey(capability.backend, capability.model) == activeKey;
        });
    }
    return kept;
}

QList<ModelIdentifier> WorkerModelProviders::installedModels() const
{
    const ModelServingPreferences preferences = m_inputs.preferences->value();
    QList<ModelIdentifier> installed;
    for (const ModelSpec& entry : m_inputs.catalog->all()) {
        // The size must match too, so a file cut short does not count as installed.
        if (ModelFiles::fileExistsAndMatchesExpectedSize(ModelFiles::weightsPath(m_inputs.modelRoot, entry),
                                                         entry.expectedSizeBytes))
            installed.append(entry.identifier);
    }
    if (parakeetWeightsPresent())
        installed.append(AppDelegate::parakeetIdentifier());

    QList<ModelIdentifier> kept;
    for (const ModelIdentifier& identifier : std::as_const(installed)) {
        const auto category = m_categoryByIdentifier.constFind(identifier);
        if (passes(preferences, identifier,
                   category == m_categoryByIdentifier.constEnd() ? std::nullopt : std::optional(*category)))
            kept.append(identifier);
    }
    return kept;
}

std::optional<ModelIdentifier> WorkerModelProviders::activeModel() const
{
    // The handler is taken from the box once, so the identifier and the disk check concern the
    // same engine even if load() writes another meanwhile.
    const auto handler = m_inputs.handlers->current();
    if (!handler)
        return std::nullopt;
    const ModelIdentifier identifier = handler->identifier();
    if (identifier == AppDelegate::parakeetIdentifier())
        return parakeetWeightsPresent() ? std::optional(identifier) : std::nullopt;
    // A loaded engine counts as active only while its weights are on disk. One whose identifier
    // the catalog doesn't know is not reported either.
    const auto entry = m_inputs.catalog->modelSpec(identifier);
    const bool cached = entry
        && ModelFiles::fileExistsAndMatchesExpectedSize(ModelFiles::weightsPath(m_inputs.modelRoot, *entry),
                                                        entry->expectedSizeBytes);
    return cached ? std::optional(identifier) : std::nullopt;
}

std::shared_ptr<ModelHandler> WorkerModelProviders::lookup(const ModelIdentifier& identifier) const
{
    return m_inputs.handlers->read(identifier);
}

// The parameters are taken by value because the coroutine still needs them after it suspends. The
// provider must outlive the task as well: m_inputs is read again after the await.
QCoro::Task<WorkerModelProviders::HandlerResult>
WorkerModelProviders::loadWhisper(ModelIdentifier identifier, ChipTier tier, std::stop_token stop) const
{
    const auto entry = m_inputs.catalog->modelSpec(identifier);
    if (!entry)
        co_return std::unexpected(
            ModelError::invalidInput(u"handlerLoader: no ModelSpec registered for whisper identifier "_s + identifier.model));
    // The model store lives on the main thread.
    QPointer<ModelCache> cache = m_inputs.modelCache;
    if (!cache)
        co_return std::unexpected(ModelError::modelNotInstalled());
    auto cached = co_await engines::awaitFuture(engines::startOn(
        cache.data(), [cache, entry = *entry, stop]() -> QCoro::Task<std::expected<QString, AnyError>> {
            // Checked again on the cache's own thread, since the cache may have gone between the
            // first check and this start.
            if (!cache)
                co_return std::unexpected(AnyError(ModelError::modelNotInstalled()));
            co_return co_await cache->ensureCached(entry, stop);
        }));
    // There are two layers of result: without the outer one no answer came back, which is reported
    // as not installed, while the inner one carries ensureCached()'s own error.
    if (!cached)
        co_return std::unexpected(ModelError::modelNotInstalled());
    if (!*cached)
        co_return std::unexpected(cached->error());
    // The cache answers with a file path but the factory wants its folder: "/models/a/weights.bin"
    // becomes "/models/a".
    co_return co_await m_inputs.makeWhisper(QFileInfo(**cached).absolutePath(), tier);
}

QCoro::Task<std::expected<void, AnyError>> WorkerModelProviders::load(ModelIdentifier identifier,
                                                                      std::stop_token stop) const
{
    const ChipTier tier = m_inputs.chipTier ? m_inputs.chipTier() : currentChipTier();
    // Starts as an error because a default-made result would be a success holding a null handler.
    HandlerResult created = std::unexpected(AnyError(ModelError::modelNotInstalled()));
    if (identifier.backend == whisperBackendIdentifier) {
        created = co_await loadWhisper(identifier, tier, stop);
    } else if (identifier.backend == parakeetBackendIdentifier) {
        // Any Parakeet model name or version loads the one Parakeet engine.
        if (!parakeetWeightsPresent())
            co_return std::unexpected(ModelError::invalidInput(
                u"handlerLoader: Parakeet weights not installed — cannot swap to "_s + identifier.model));
        created = co_await m_inputs.makeParakeet(m_inputs.parakeet->directory(), tier);
    } else {
        co_return std::unexpected(ModelError::invalidInput(u"handlerLoader: unknown backend '"_s + identifier.backend
                                                           + u"' for model "_s + identifier.model));
    }
    if (!created)
        co_return std::unexpected(created.error());
    // Reached only with a created engine, so a failed load leaves the box as it was.
    m_inputs.handlers->write(*created);
    co_return {};
}

} // namespace mirvo::shell
