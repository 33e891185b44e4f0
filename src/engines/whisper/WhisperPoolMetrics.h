#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace mirvo::engines {

// Running counters of one pool, copied into each shard's performance record.
struct WhisperPoolMetrics {
    qint64 configuredMaxSize = 1;
    qint64 liveContextCount = 0;   // engines of the pool, including one being created
    qint64 inFlight = 0;           // transcriptions holding an engine
    qint64 peakInFlight = 0;
    qint64 slotWaitCount = 0;      // transcriptions that had to park at least once
    double lastSlotWaitSeconds = 0;
    double lastInferenceSeconds = 0; // of the latest successful call
    qint64 memoryRefusalCount = 0;
    std::optional<int> lastFailureStatus = {}; // whisper_full status of the latest failure that had one
    qint64 completedCount = 0;
    std::optional<QString> lastEncoderPath = {};

    bool operator==(const WhisperPoolMetrics&) const = default;
};

} // namespace mirvo::engines
