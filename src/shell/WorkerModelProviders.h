#pragma once

#include "domain/AnyError.h"
#include "domain/ChipTier.h"
#include "domain/ModelIdentifier.h"
#include "engines/parakeet/ParakeetCache.h"
#include "workerapi/Capabilities.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace mirvo {
class ModelCache;
class ModelCatalog;
class ModelHandler;
struct ModelServingPreferences;
} // namespace mirvo

namespace mirvo::shell {

class HandlerBox;
class ModelServingPreferencesBox;

// Which models this machine offers the coordinator, and how a model's engine is found or loaded: the
// closures one worker build hands to the capability advertiser and the controller. They combine the
// owner's serving preferences, what is on disk and the engines already loaded. Made once per build;
// every operation may be called from any thread.
class WorkerModelProviders {
public:
    using HandlerResult = std::expected<std::shared_ptr<ModelHandler>, AnyError>;
    // Creates an engine for a model folder (Whisper, Parakeet).
    using HandlerFactory = std::function<QCoro::Task<HandlerResult>(QString folder, ChipTier tier)>;

    struct Inputs {
        std::shared_ptr<HandlerBox> handlers;
        std::shared_ptr<ModelServingPreferencesBox> preferences;
        QPointer<ModelCache> modelCache;  // main thread; the loader hops there
        const ModelCatalog* catalog = nullptr; // must outlive the providers
        QString modelRoot;
        std::shared_ptr<const engines::ParakeetCache> parakeet;
        QString quantization; // of the Whisper capability
        HandlerFactory makeWhisper;
        HandlerFactory makeParakeet;
        std::function<ChipTier()> chipTier; // none: this machine's
    };

    explicit WorkerModelProviders(Inputs inputs);

    QList<workerapi::WorkerCapabilities::Capability> capabilities() const;
    QList<ModelIdentifier> installedModels() const;
    std::optional<ModelIdentifier> activeModel() const;
    std::shared_ptr<ModelHandler> lookup(const ModelIdentifier& identifier) const;
    // Loads the model's engine and registers it in the handler box.
    QCoro::Task<std::expected<void, AnyError>> load(ModelIdentifier identifier, std::stop_token stop) const;

    // The serving filter: known identifier and category, identifier only (category unknown), or
    // neither (a backend name only).
    static bool passes(const ModelServingPreferences& preferences, const ModelIdentifier& identifier,
                       std::optional<ModelCategory> category);
    static bool passesBackendOnly(const ModelServingPreferences& preferences, const QString& backend);
    // "backend||model"
    static QString shortKey(const QString& backend, const QString& model);

private:
    bool parakeetWeightsPresent() const;
    QCoro::Task<HandlerResult> loadWhisper(ModelIdentifier identifier, ChipTier tier, std::stop_token stop) const;

    Inputs m_inputs;
    QHash<ModelIdentifier, ModelCategory> m_categoryByIdentifier;
    QHash<QString, ModelIdentifier> m_identifierByShortKey;
};

} // namespace mirvo::shell
