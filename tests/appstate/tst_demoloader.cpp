// Loading the demo data into a demo-mode state model: the figures every page shows, what a second load
// keeps, and that neither a load nor a demo refresh reaches the coordinator, the keyring or config.yaml.

#include "AppStateTestSupport.h"
#include "KeyringDaemon.h"
#include "TestCoordinator.h"
#include "TestMain.h"
#include "appstate/AppModel.h"
#include "config/KeychainStore.h"
#include "presentation/EarningsModel.h"
#include "presentation/ResourcePresentationModel.h"

#include <QDirIterator>
#include <QSignalSpy>

using namespace mirvo;
using namespace mirvo::appstate;
using namespace mirvo::presentation;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using test::DemoModel;

// A snapshot no provider makes, to tell a kept entry from a rebuilt one.
EarningsRangeSnapshot marker(double amount)
{
    EarningsRangeSnapshot snapshot;
    snapshot.daily = {amount};
    snapshot.hourly = QList<double>(24, 0.0);
    return snapshot;
}

class TestDemoLoader : public QObject {
    Q_OBJECT

    std::unique_ptr<test::KeyringHome> m_home;
    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    void initTestCase()
    {
        m_home = std::make_unique<test::KeyringHome>();
        QVERIFY2(m_home->keyring.isRunning(), qPrintable(m_home->keyring.error()));
    }
    void cleanupTestCase() { m_home.reset(); }
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        QVERIFY(KeychainStore::deleteAll());
    }
    void cleanup() { m_env.reset(); }

    void fillsAnEarningMachine()
    {
        DemoModel d;
        d.model->applyStatus(WorkerStatusPresentation::forStage(PopoverStage::pausedByUser));
        QVERIFY(d.model->lastAppliedPresentation().has_value());
        d.demo.load(*d.model);

        QCOMPARE(d.model->phase(), AppPhase::enrolled);
        QCOMPARE(d.model->statusStage(), PopoverStage::earning);
        QCOMPARE(d.model->status(), WorkerStatus::earning);
        QCOMPARE(d.model->statusLabel(), u"Earning"_s);
        QCOMPARE(d.model->statusSub(), u"Preview data \u00B7 processing queued audio"_s);
        QCOMPARE(d.model->statusTooltip(), u"Mirvo \u00B7 Demo data"_s);
        QVERIFY(!d.model->lastAppliedPresentation().has_value());

        // Who the machine is changes; what it is stays.
        const MachineInfo& machine = d.model->machine();
        QCOMPARE(machine.workerID, u"worker-demo-001"_s);
        QCOMPARE(machine.signedInAs, u"Demo Worker"_s);
        QCOMPARE(machine.name, u"Test machine"_s);
        QCOMPARE(machine.chipDisplay, u"Test chip"_s);
        QCOMPARE(machine.totalCores, 8);

        // The summary's figures, with its jobs over the dashboard's.
        const EarningsModel& e = d.earnings();
        QCOMPARE(e.todayEarnings(), 2.10);
        QCOMPARE(e.deltaVsYesterday(), -0.75);
        QCOMPARE(e.monthEarnings(), 42.59);
        QCOMPARE(e.monthProjection(), 63.89);
        QCOMPARE(e.hourlyEstimate(), 0.49);
        QVERIFY(e.hourlyEstimateUsesRecentWindow());
        QCOMPARE(e.hourlyEstimateWindowMinutes(), 15);
        QCOMPARE(e.activeMinutesToday(), 282);
        QCOMPARE(e.jobsCompletedToday(), 13);
        QCOMPARE(e.recentCompletedShards(), 3);
        QCOMPARE(e.lifetimeEarnings(), 411.28);
        // The ledger's balances on the demo's day: what is payable now was earned this month.
        const presentation::DummyDataProvider::Balances money = d.provider().balances();
        QCOMPARE(e.heldBalance(), double(money.heldCents) / 100);
        QCOMPARE(e.availableBalance(), double(money.availableCents) / 100);
        QVERIFY(e.availableBalance().value_or(0) > 0);
        QVERIFY(e.availableBalance().value_or(0) <= e.monthEarnings().value_or(0));

        // The account records where the coordinator's would go.
        const account::WorkerDashboard dashboard = d.provider().dashboard(u"worker-demo-001"_s);
        QCOMPARE(e.payoutHistory(), dashboard.payoutHistory);
        QCOMPARE(e.payoutReleaseSchedule(),
                 dashboard.releaseSchedule.value_or(QList<account::PayoutReleaseScheduleEntry>{}));
        QCOMPARE(e.recentActivity(), dashboard.activity);
        QCOMPARE(e.topJobs(), d.provider().latestJobs(6));
        QCOMPARE(e.servicesSummary(), d.provider().servicesSummary());
        QCOMPARE(e.earningsEstimate(), d.provider().earningsEstimate(u"Test chip"_s));

        // Every range, the month's series for the chart and the month as the visible range.
        QCOMPARE(e.earningsRangeSnapshots().size(), 5);
        for (EarningsRange range : allCases<EarningsRange>())
            QCOMPARE(e.earningsRangeSnapshots().value(range), d.provider().earningsSnapshot(range));
        const EarningsRangeSnapshot month = d.provider().earningsSnapshot(EarningsRange::month);
        QCOMPARE(e.earningsLast30(), month.daily);
        QCOMPARE(e.earningsLast30Rows(), month.dailyRows);
        QCOMPARE(e.earningsHourly(), month.hourly);
        QCOMPARE(e.earningsVisibleRange(), EarningsRange::month);

        // Resource histories and the live percentages they end on.
        const ResourcePresentationModel& r = d.resources();
        QCOMPARE(r.cpuMirvoHistory().size(), 60);
        QCOMPARE(r.cpuMirvoHistory().mid(0, 5), (QList<double>{32, 34, 33, 34, 33}));
        QCOMPARE(r.cpuMirvoHistory().last(), 16.0);
        QCOMPARE(r.cpuOtherHistory().last(), 11.0);
        QCOMPARE(r.ramMirvoHistory().last(), 8.0);
        QCOMPARE(r.ramOtherHistory().last(), 14.0);
        QCOMPARE(r.liveCpuMirvoPercent(), 16.0);
        QCOMPARE(r.liveCpuOtherPercent(), 11.0);
        QCOMPARE(r.liveRamMirvoPercent(), 8.0);
        QCOMPARE(r.liveRamOtherPercent(), 14.0);

        // An update on offer, a refresh at the demo's present, and no daily summary in a demo.
        QVERIFY(d.model->latestAppVersion().has_value());
        QCOMPARE(d.model->latestAppVersion()->version, u"1.4.3"_s);
        QCOMPARE(d.model->latestAppVersion()->minVersion, u"1.4.0"_s);
        QVERIFY(QUrl(d.model->latestAppVersion()->downloadURL).isValid());
        QCOMPARE(d.model->latestAppVersion()->releaseNotes, u"Dummy data session for design review."_s);
        QCOMPARE(d.model->lastRefreshAt(), d.provider().referenceDate());
        QVERIFY(!d.model->isDataStale());
        QVERIFY(d.s.center->removed.contains(u"daily-summary"_s));
    }

    // A second load puts back whatever changed since the first and leaves a demo machine card alone.
    void loadingTwiceEqualsLoadingOnce()
    {
        DemoModel d;
        d.demo.load(*d.model);
        const QVariantMap once = test::observableState(*d.model);

        d.earnings().setTodayEarnings(99);
        d.earnings().setAvailableBalance(0);
        d.earnings().setTopJobs({});
        d.earnings().setEarningsVisibleRange(EarningsRange::week);
        d.resources().setCpuMirvoHistory({1, 2, 3});
        d.resources().setLiveRamOtherPercent(std::nullopt);
        d.model->setStatusLabel(u"Paused"_s);
        d.model->setLatestAppVersion(std::nullopt);
        QVERIFY(test::observableState(*d.model) != once);

        QSignalSpy machineChanges(d.model.get(), &AppModel::machineChanged);
        d.demo.load(*d.model);
        QCOMPARE(machineChanges.count(), 0);
        const QVariantMap twice = test::observableState(*d.model);
        for (auto [key, value] : once.asKeyValueRange())
            QVERIFY2(twice.value(key) == value, qPrintable(key));
        QCOMPARE(twice, once);
    }

    // The picked range's snapshot is fresh; other ranges already held stay.
    void keepsHeldSnapshotsAndShowsThePickedRange()
    {
        DemoModel d;
        d.earnings().setEarningsRange(EarningsRange::quarter);
        d.earnings().setEarningsRangeSnapshots({{EarningsRange::day, marker(1)},
                                                {EarningsRange::month, marker(2)},
                                                {EarningsRange::quarter, marker(3)}});
        d.demo.load(*d.model);

        const EarningsModel::RangeSnapshots& snapshots = d.earnings().earningsRangeSnapshots();
        QCOMPARE(snapshots.size(), 5);
        QCOMPARE(snapshots.value(EarningsRange::day), marker(1));
        for (EarningsRange range :
             {EarningsRange::week, EarningsRange::month, EarningsRange::quarter, EarningsRange::all})
            QCOMPARE(snapshots.value(range), d.provider().earningsSnapshot(range));
        QCOMPARE(d.earnings().earningsRange(), EarningsRange::quarter);
        QCOMPARE(d.earnings().earningsVisibleRange(), EarningsRange::quarter);
        QCOMPARE(d.earnings().earningsLast30(), d.provider().earningsSnapshot(EarningsRange::month).daily);
    }

    // The state model loads once per run at its first demo refresh, and nothing asks the coordinator or
    // writes the owner's credentials or configuration, even with a coordinator client at hand.
    void demoRefreshLoadsOnceAndReachesNothing()
    {
        test::TestCoordinator coordinator;
        const QUrl base = coordinator.baseUrl();
        DemoModel d([&](AppModel::Options& o) {
            o.coordinatorAPIFactory = [base] {
                return std::optional(account::CoordinatorAPI(base, u"secret-1"_s, u"wk-1"_s));
            };
        });
        QVERIFY(!d.model->dummyDataLoaded());

        test::drive(d.model->refreshFromAPI(), d.s.clock);
        QVERIFY(d.model->dummyDataLoaded());
        QCOMPARE(d.earnings().todayEarnings(), 2.10);
        QCOMPARE(d.model->machine().workerID, u"worker-demo-001"_s);

        d.earnings().setTodayEarnings(7);
        test::drive(d.model->refreshFromAPI(), d.s.clock);
        test::drive(d.model->refreshFromAPIIfStale(0), d.s.clock);
        QCOMPARE(d.earnings().todayEarnings(), 7.0);

        QCOMPARE(coordinator.requests().size(), std::size_t(0));
        for (QLatin1StringView account : {KeychainStore::accountIDAccount, KeychainStore::accountSessionTokenAccount,
                                          KeychainStore::workerTokenAccount, KeychainStore::workerIDAccount}) {
            const auto item = KeychainStore::lookup(QString(KeychainStore::appService), QString(account));
            QVERIFY(item.has_value());
            QVERIFY2(!item->has_value(), account.data());
        }
        for (const QString& worker : {u"wk-1"_s, u"worker-demo-001"_s}) {
            const auto token = KeychainStore::workerTokenLookup(base.toString(), worker);
            QVERIFY(token.has_value());
            QVERIFY(!token->has_value());
        }
        QDirIterator files(m_env->root(), {u"config.yaml"_s}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
    }
};

} // namespace

MIRVO_TEST_MAIN(TestDemoLoader)
#include "tst_demoloader.moc"
