#pragma once

#include "appstate/DemoDataSource.h"
#include "presentation/DummyDataProvider.h"

namespace mirvo::appstate {

// The demo provider behind the state model's demo-data seam: its reference date is the model's clock,
// its simulated shards the model's running shards, its snapshots the chart ranges. Filling a model
// (`load`) is the loader's, in DemoDataLoader.cpp.
class DummyDemoData final : public DemoDataSource {
public:
    explicit DummyDemoData(presentation::DummyDataProvider provider = presentation::DummyDataProvider::shared())
        : m_provider(std::move(provider))
    {
    }

    const presentation::DummyDataProvider& provider() const { return m_provider; }

    QDateTime referenceDate() const override { return m_provider.referenceDate(); }
    QList<LiveShard> liveShards(double elapsedSeconds) const override;
    std::optional<presentation::EarningsRangeSnapshot> rangeSnapshot(presentation::EarningsRange range) const override;
    void load(AppModel& model) override;

private:
    presentation::DummyDataProvider m_provider;
};

} // namespace mirvo::appstate
