#pragma once

#include "presentation/EarningsRange.h"
#include "presentation/LiveShardProgress.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace mirvo::appstate {

class AppModel;

// The demonstration data that the state model shows in the dummy data mode: a fixed "now", the shards
// that seem to run at a moment of the demo session, the earnings ranges, and the loader that fills a
// model. The demo-scenarios tooling provides the real one; tests use a fixed fake.
class DemoDataSource {
public:
    using LiveShard = presentation::LiveShardProgress;

    virtual ~DemoDataSource() = default;

    // The demo's present; the state model's clock in the dummy data mode.
    virtual QDateTime referenceDate() const = 0;
    // The shards running `elapsedSeconds` into the demo session.
    virtual QList<LiveShard> liveShards(double elapsedSeconds) const = 0;
    virtual std::optional<presentation::EarningsRangeSnapshot> rangeSnapshot(presentation::EarningsRange range) const = 0;
    // Fills the model through its ordinary setters.
    virtual void load(AppModel& model) = 0;
};

} // namespace mirvo::appstate
