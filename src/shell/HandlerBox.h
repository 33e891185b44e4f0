#pragma once

#include "domain/ModelIdentifier.h"
#include "engines/whisper/WhisperPoolMetrics.h"
#include "modelstore/ModelServingPreferences.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace mirvo {
class ModelHandler;
}

namespace mirvo::shell {

// The loaded model handlers, at most one per backend, shared between the main thread (warm-up, quit)
// and the worker's threads (lookup, loading, pool metrics). Every access takes the lock.
class HandlerBox {
public:
    // The handler stored under the identifier's backend, only when it is that very model and version.
    std::shared_ptr<ModelHandler> read(const ModelIdentifier& identifier) const;
    // Stores the handler under its backend and makes that backend current; none empties the box.
    void write(std::shared_ptr<ModelHandler> handler);
    // The handler stored under the current key; none when the box is empty.
    std::shared_ptr<ModelHandler> current() const;
    // The Whisper pool's figures, when a Whisper handler is loaded (read outside the lock).
    QCoro::Task<std::optional<engines::WhisperPoolMetrics>> whisperPoolMetrics() const;

    std::optional<QString> currentKey() const;
    qsizetype size() const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, std::shared_ptr<ModelHandler>> m_handlersByKey;
    std::optional<QString> m_currentKey;
};

// The owner's model-serving preferences, replaced on the main thread and read from the loader's threads.
class ModelServingPreferencesBox {
public:
    explicit ModelServingPreferencesBox(ModelServingPreferences value) : m_value(std::move(value)) {}

    ModelServingPreferences value() const;
    void setValue(ModelServingPreferences value);

private:
    mutable std::mutex m_mutex;
    ModelServingPreferences m_value;
};

} // namespace mirvo::shell
