#pragma once

#include "domain/ModelIdentifier.h"

#include <QDateTime>
#include <QHash>

#include <optional>

namespace mirvo::shell {

// Where one download resumed and how fast it runs, for the download row.
struct ModelDownloadTelemetrySnapshot {
    std::optional<quint64> resumedFromBytes; // first seen above 0 bytes
    quint64 lastBytes = 0;
    QDateTime lastUpdatedAt;
    std::optional<double> bytesPerSecond; // smoothed; none until the first sample

    bool operator==(const ModelDownloadTelemetrySnapshot&) const = default;
};

// Per-model bookkeeping of download progress. Main thread.
class ModelDownloadTelemetryTracker {
public:
    // Samples closer together than this are not rated (bursts of progress events).
    static constexpr double minimumSampleSeconds = 0.25;
    // A stalled download is re-based after this long, so the next sample measures the recent past.
    static constexpr double staleRebaseSeconds = 1.5;
    static constexpr double smoothing = 0.3; // weight of the new sample

    ModelDownloadTelemetrySnapshot update(const ModelIdentifier& identifier, quint64 bytes, const QDateTime& now);
    std::optional<ModelDownloadTelemetrySnapshot> snapshot(const ModelIdentifier& identifier) const;
    // The download ended (ready, failed or removed): the next one is seen afresh, with its own resume
    // point.
    void forget(const ModelIdentifier& identifier) { m_perIdentifier.remove(identifier); }

private:
    QHash<ModelIdentifier, ModelDownloadTelemetrySnapshot> m_perIdentifier;
};

} // namespace mirvo::shell
