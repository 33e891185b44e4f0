// The handler registry, the serving-preference holder and the download-rate tracker.

#include "shell/HandlerBox.h"
#include "shell/ModelDownloadTelemetry.h"

#include "domain/ModelHandler.h"
#include "engines/whisper/WhisperHandler.h"

namespace mirvo::shell {

// Keeps model handlers, serving preferences and download rates. Handlers are held one per backend
// under a mutex: writing one replaces its backend's entry and makes it current, while a read also
// compares the full identifier, so asking for another model of the same backend gives null. The
// preferences holder passes copies under its own mutex. The rate tracker takes no lock and turns
// successive byte counts into a smoothed speed per model.
std::shared_ptr<ModelHandler> HandlerBox::read(const ModelIdentifier& identifier) const
{
    std::lock_guard lock(m_mutex);
    const auto handler = m_handlersByKey.value(identifier.backend);
    return handler && handler->identifier() == identifier ? handler : nullptr;
}

// A null handler empties the registry and clears the current key.
void HandlerBox::write(std::shared_ptr<ModelHandler> handler)
{
    // Both holders are declared before the lock because locals are destroyed in reverse order: the
    // mutex is freed first, then the old handlers.
    std::shared_ptr<ModelHandler> released;
    QHash<QString, std::shared_ptr<ModelHandler>> releasedAll;
    std::lock_guard lock(m_mutex);
    if (!handler) {
        // Released after the lock: a handler's last owner unloads its engines here.
        releasedAll.swap(m_handlersByKey);
        m_currentKey.reset();
        return;
    }
    // The key is copied out first, since the next line moves the handler away.
    const QString key = handler->identifier().backend;
    released = std::exchange(m_handlersByKey[key], std::move(handler));
    m_currentKey = key;
}

std::shared_ptr<ModelHandler> HandlerBox::current() const
{
    std::lock_guard lock(m_mutex);
    return m_currentKey ? m_handlersByKey.value(*m_currentKey) : nullptr;
}

QCoro::Task<std::optional<engines::WhisperPoolMetrics>> HandlerBox::whisperPoolMetrics() const
{
    std::shared_ptr<engines::WhisperHandler> whisper;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& handler : m_handlersByKey) {
            if ((whisper = std::dynamic_pointer_cast<engines::WhisperHandler>(handler)))
                break;
        }
    }
    // The shared pointer keeps the handler alive, so its metrics are read without holding the
    // registry's lock.
    if (!whisper)
        co_return std::nullopt;
    co_return whisper->poolMetrics();
}

std::optional<QString> HandlerBox::currentKey() const
{
    std::lock_guard lock(m_mutex);
    return m_currentKey;
}

qsizetype HandlerBox::size() const
{
    std::lock_guard lock(m_mutex);
    return m_handlersByKey.size();
}

ModelServingPreferences ModelServingPreferencesBox::value() const
{
    std::lock_guard lock(m_mutex);
    return m_value;
}

void ModelServingPreferencesBox::setValue(ModelServingPreferences value)
{
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
}

ModelDownloadTelemetrySnapshot ModelDownloadTelemetryTracker::update(const ModelIdentifier& identifier, quint64 bytes,
                                                                     const QDateTime& now)
{
    const auto fresh = [&] {
        ModelDownloadTelemetrySnapshot snapshot;
        if (bytes > 0)
            snapshot.resumedFromBytes = bytes;
        snapshot.lastBytes = bytes;
        snapshot.lastUpdatedAt = now;
        return snapshot;
    };
    auto found = m_perIdentifier.find(identifier);
    // A count below the last one means the download began again, so the old speed is discarded.
    if (found == m_perIdentifier.end() || bytes < found->lastBytes)
        return m_perIdentifier[identifier] = fresh();

    ModelDownloadTelemetrySnapshot& entry = *found;
    const quint64 delta = bytes - entry.lastBytes;
    const double dt = double(entry.lastUpdatedAt.msecsTo(now)) / 1000.0;
    // Too short an interval changes nothing, so its bytes count towards the next sample. Going
    // from 1,000 to 5,000 bytes in 2 s gives a sample of 2,000 bytes per second, if 2 s exceeds
    // the minimum.
    if (delta > 0 && dt > minimumSampleSeconds) {
        const double sample = double(delta) / dt;
        entry.bytesPerSecond =
            entry.bytesPerSecond ? smoothing * sample + (1 - smoothing) * *entry.bytesPerSecond : sample;
        entry.lastBytes = bytes;
        entry.lastUpdatedAt = now;
    } else if (dt > staleRebaseSeconds) {
        // Moving the base forward keeps a long stall from dragging down the next sample; the last
        // speed stays.
        entry.lastBytes = bytes;
        entry.lastUpdatedAt = now;
    }
    return entry;
}

std::optional<ModelDownloadTelemetrySnapshot>
ModelDownloadTelemetryTracker::snapshot(const ModelIdentifier& identifier) const
{
    const auto found = m_perIdentifier.constFind(identifier);
    if (found == m_perIdentifier.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace mirvo::shell
