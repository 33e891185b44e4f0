#include "appstate/DummyDemoData.h"

namespace mirvo::appstate {

QList<DemoDataSource::LiveShard> DummyDemoData::liveShards(double elapsedSeconds) const
{
    QList<LiveShard> shards;
    for (const auto& s : presentation::DummyDataProvider::activeShards(elapsedSeconds))
        shards.append(LiveShard{s.shardID, s.jobID, s.jobType, s.modelName, s.elapsedSeconds, s.expectedSeconds,
                                s.isAudioReady});
    return shards;
}

std::optional<presentation::EarningsRangeSnapshot> DummyDemoData::rangeSnapshot(presentation::EarningsRange range) const
{
    return m_provider.earningsSnapshot(range);
}

} // namespace mirvo::appstate
