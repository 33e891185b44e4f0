// Filling a state model with the demo data: an enrolled machine that is earning, with every page's
// account data, charts and resource histories, written through the same setters as the coordinator's.

#include "account/AccountTypes.h"
#include "appstate/AppModel.h"
#include "appstate/DummyDemoData.h"
#include "domain/RawValue.h"
#include "presentation/EarningsModel.h"
#include "presentation/ResourcePresentationModel.h"

using namespace Qt::StringLiterals;

namespace mirvo::appstate {

namespace {

const QString demoWorkerID = QString(presentation::DummyDataProvider::demoWorkerID);
const QString demoSignedInAs = u"Demo Worker"_s;

std::optional<double> lastValue(const QList<double>& history)
{
    return history.isEmpty() ? std::nullopt : std::optional(history.last());
}

} // namespace

// Loading again overwrites what it sets and leaves the rest, so a second load equals the first except
// for range snapshots the model added in between, which stay.
void DummyDemoData::load(AppModel& model)
{
    using presentation::EarningsRange;
    presentation::EarningsModel& earnings = model.earningsModel();
    presentation::ResourcePresentationModel& resources = model.resourcePresentation();

    const account::WorkerDashboard dashboard = m_provider.dashboard(demoWorkerID);
    const account::EarningsSummary summary = m_provider.earningsSummary();
    const EarningsRange selected = earnings.earningsRange();
    const presentation::EarningsRangeSnapshot month = m_provider.earningsSnapshot(EarningsRange::month);
    const presentation::EarningsRangeSnapshot selectedSnapshot =
        selected == EarningsRange::month ? month : m_provider.earningsSnapshot(selected);
    const presentation::DummyDataProvider::ResourceHistories histories = m_provider.resourceHistories();

    model.setPhase(AppPhase::enrolled);
    model.setStatusStage(PopoverStage::earning);
    model.setStatus(WorkerStatus::earning);
    model.setStatusLabel(u"Earning"_s);
    model.setStatusSub(u"Preview data \u00B7 processing queued audio"_s);
    model.setStatusTooltip(u"Mirvo \u00B7 Demo data"_s);
    model.clearLastAppliedPresentation();

    // The card keeps this machine's own facts; only who it is changes.
    if (model.machine().workerID != demoWorkerID || model.machine().signedInAs != demoSignedInAs) {
        MachineInfo machine = model.machine();
        machine.workerID = demoWorkerID;
        machine.signedInAs = demoSignedInAs;
        model.setMachine(std::move(machine));
    }

    // The balances the ledger gives on the demo's day, as the dashboard record carries them.
    earnings.setAvailableBalance(dashboard.earningsUSD.available);
    earnings.setHeldBalance(dashboard.earningsUSD.held);
    earnings.setLifetimeEarnings(dashboard.payoutSummary.totalEarnedUSD);

    earnings.setJobsCompletedToday(dashboard.jobsCompleted.today);
    earnings.setPayoutHistory(dashboard.payoutHistory);
    earnings.setPayoutReleaseSchedule(dashboard.releaseSchedule.value_or(QList<account::PayoutReleaseScheduleEntry>{}));
    earnings.setRecentActivity(dashboard.activity);

    resources.setCpuMirvoHistory(histories.cpuMirvo);
    resources.setCpuOtherHistory(histories.cpuOther);
    resources.setRamMirvoHistory(histories.ramMirvo);
    resources.setRamOtherHistory(histories.ramOther);

    // The month and the selected range are fresh; the other ranges' snapshots already held, from an
    // earlier load or the model's own range loads, stay.
    presentation::EarningsModel::RangeSnapshots snapshots = earnings.earningsRangeSnapshots();
    snapshots.insert(EarningsRange::month, month);
    snapshots.insert(selected, selectedSnapshot);
    for (EarningsRange range : allCases<EarningsRange>()) {
        if (!snapshots.contains(range))
            snapshots.insert(range, m_provider.earningsSnapshot(range));
    }
    earnings.setEarningsRangeSnapshots(std::move(snapshots));
    earnings.setEarningsLast30Rows(month.dailyRows);
    earnings.setEarningsLast30(month.daily);
    earnings.setEarningsHourly(month.hourly);
    earnings.setEarningsVisibleRange(selected);

    resources.setLiveCpuMirvoPercent(lastValue(histories.cpuMirvo));
    resources.setLiveCpuOtherPercent(lastValue(histories.cpuOther));
    resources.setLiveRamMirvoPercent(lastValue(histories.ramMirvo));
    resources.setLiveRamOtherPercent(lastValue(histories.ramOther));

    // The live feed starts from the ledger's latest jobs, today's newest at the top.
    earnings.setTopJobs(m_provider.latestJobs(6));
    earnings.setServicesSummary(m_provider.servicesSummary());
    earnings.setEarningsEstimate(m_provider.earningsEstimate(model.machine().chipDisplay));

    earnings.applySummary(summary);

    model.setLatestAppVersion(account::AppVersion{
        .version = u"1.4.3"_s,
        .minVersion = u"1.4.0"_s,
        .downloadURL = u"https://mirvo.computer/download/mirvo_1.4.3_amd64.deb"_s,
        .releaseNotes = u"Dummy data session for design review."_s,
    });

    model.setLastRefreshAt(m_provider.referenceDate());
    model.refreshNotificationSchedules();
}

} // namespace mirvo::appstate
