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

// The controller's resource aggregator over a sampler: the sampler's aggregate of the shard, read on the
// sampler's own thread. The sampler must outlive the controller.
std::function<QCoro::Task<std::optional<ResourceAggregate>>(QDateTime, QDateTime)>
samplerResourceAggregator(const ResourceSampler* sampler);

} // namespace mirvo::worker
