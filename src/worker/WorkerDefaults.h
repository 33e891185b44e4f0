#pragma once

// What the worker controller uses when the application gives nothing of its own: the idle seconds of
// the default performance metadata, and the resource aggregator over the application's sampler.

#include "sensing/ResourceRecords.h"

#include <QCoroTask>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace mirvo {
class Clock;
class IdleTimeSource;
class ResourceSampler;
} // namespace mirvo

namespace mirvo::worker {

// Seconds since the last input, read on a worker thread and kept for a few seconds. The desktop answers
// over D-Bus (each source may take half a second), and the controller asks for every shard: its own
// thread never waits for the bus, and a burst of shards costs one reading. Any thread that runs an event
// loop; callers that arrive during a reading share it.
class IdleSecondsCache {
public:
    static constexpr std::chrono::milliseconds defaultMaxAge{5000};

    // Clock none: the system clock.
    explicit IdleSecondsCache(std::shared_ptr<IdleTimeSource> source, Clock* clock = nullptr,
                              std::chrono::milliseconds maxAge = defaultMaxAge);

    QCoro::Task<std::optional<double>> idleSeconds();

    // The desktop's sources (GNOME idle monitor, ScreenSaver, X11).
    static IdleSecondsCache& system();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// How long the application's resource aggregator waits for a shard's last sampler ticks.
inline constexpr std::chrono::milliseconds resourceSettleDelay{2000};

// The application's resource aggregator: waits `settle` after the shard (so its last ticks land; a
// wait stopped through the token ends at once and still aggregates), then on the context's thread takes
// one more sample and returns the sampler's aggregate of the shard. None once the context or its sampler
// (asked on the context's thread each time) is gone.
std::function<QCoro::Task<std::optional<ResourceAggregate>>(QDateTime, QDateTime, std::stop_token)>
settledResourceAggregator(QObject* context, std::function<ResourceSampler*()> sampler, Clock* clock,
                          std::chrono::milliseconds settle);

} // namespace mirvo::worker
