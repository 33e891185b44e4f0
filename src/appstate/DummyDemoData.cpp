/*
 * Forwards shard and range requests to the demo provider; the shards come from a static call,
 * independent of the held m_provider.
 */
#include "appstate/DummyDemoData.h"

namespace mirvo::appstate {

QList<DemoDataSource::LiveShard> DummyDemoData::liveShards(double elapsedSeconds) const
{
    return presentation::DummyDataProvider::activeShards(elapsedSeconds);
}

std::optional<presentation::EarningsRangeSnapshot> DummyDemoData::rangeSnapshot(presentation::EarningsRange range) const
{
    return m_provider.earningsSnapshot(range);
}

} // namespace mirvo::appstate
