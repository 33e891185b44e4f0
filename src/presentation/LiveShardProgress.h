#pragma once

#include <QString>

#include <optional>

namespace mirvo::presentation {

// One shard that the demo data shows running.
struct LiveShardProgress {
    std::optional<QString> shardID;  // empty between jobs
    std::optional<QString> jobID;
    QString jobType;
    QString modelName;
    std::optional<double> elapsedSeconds;
    std::optional<double> expectedSeconds;
    bool isAudioReady = false;
    bool operator==(const LiveShardProgress&) const = default;
};

} // namespace mirvo::presentation
