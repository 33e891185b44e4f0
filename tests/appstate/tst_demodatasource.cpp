// The demo provider behind the state model's demo-data seam, alone and inside a demo-mode model.

#include "AppStateTestSupport.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "appstate/AppModel.h"
#include "appstate/DummyDemoData.h"

using namespace mirvo;
using namespace mirvo::appstate;
using namespace mirvo::presentation;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Checks the demo data source first by itself, against the shared provider and an injected one,
// and then as the source a demo-mode model reads from. Both tests ask for running shards at the
// same two session times, 40.5 s and 30.5 s, so the model's rows can be matched with the source's
// own answers.
class TestDemoDataSource : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersFromTheProvider()
    {
        const DummyDemoData demo;
        QCOMPARE(demo.referenceDate(), DummyDataProvider::shared().referenceDate());
        for (EarningsRange range : allCases<EarningsRange>())
            QCOMPARE(demo.rangeSnapshot(range), DummyDataProvider::shared().earningsSnapshot(range));

        // The argument is the session's elapsed time, not a shard's: at 40.5 s the first shard has
        // run for only 4.0 s.
        const QList<DemoDataSource::LiveShard> shards = demo.liveShards(40.5);
        QCOMPARE(shards.size(), 3);
        QCOMPARE(shards[0].shardID, u"shard_demo_live_002"_s);
        QCOMPARE(shards[0].jobID, u"job_demo_live_901"_s);
        QCOMPARE(shards[0].elapsedSeconds, 4.0);
        QCOMPARE(shards[1].modelName, u"Parakeet TDT v2"_s);
        QCOMPARE(shards[2].isAudioReady, false);
        // An empty list is a normal answer, as no shard is running at this point of the
        // simulation.
        QVERIFY(demo.liveShards(30.5).isEmpty());

        // An injected provider is the one answering.
        const QTimeZone zone("Asia/Kathmandu");
        // The date and zone are fixed here, so the first daily row must carry 2026-04-24 whatever
        // the machine's own date and zone are.
        const DummyDemoData friday(DummyDataProvider(DummyDataProvider::shippedSeed,
                                                        QDateTime(QDate(2026, 4, 24), QTime(9, 0), zone), zone));
        QCOMPARE(friday.referenceDate(), QDateTime(QDate(2026, 4, 24), QTime(9, 0), zone));
        QCOMPARE(friday.rangeSnapshot(EarningsRange::day)->dailyRows.first().date, u"2026-04-24"_s);
    }

    // In the dummy data mode the model's clock is the reference date and its running shards the simulation.
    void drivesADemoModel()
    {
        test::TestEnvironment env;
        test::ModelSurroundings s;
        DummyDemoData demo;
        AppModel::Options options = s.options(DataMode::dummy);
        // The options take a plain pointer, so the demo source is declared before the model and
        // outlives it.
        options.demoData = &demo;
        AppModel model(s.gate, s.sampler, std::move(options));
        QCOMPARE(model.currentDate(), DummyDataProvider::shared().referenceDate());

        model.applyStatus(WorkerStatusPresentation::forStage(PopoverStage::earning));
        // Pinning the elapsed time keeps the rows independent of how long the test takes to run.
        model.setDummySessionElapsedOverride(40.5);
        const QList<AppModel::ActiveShard> rows = model.activeShards();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].shardID, u"shard_demo_live_002"_s);
        QCOMPARE(rows[0].elapsedSeconds, 4.0);
        QCOMPARE(rows[1].modelName, u"Parakeet TDT v2"_s);
        QCOMPARE(rows[2].elapsedSeconds, 22.5);

        // The same model now returns no rows, so the list follows the current elapsed time and
        // does not hold on to the three found before.
        model.setDummySessionElapsedOverride(30.5);
        QVERIFY(model.activeShards().isEmpty());
    }
};

} // namespace

// The test class is declared in a .cpp file, so its meta-object code comes from the .moc include
// below; without it the program would not link.
MIRVO_TEST_MAIN(TestDemoDataSource)
#include "tst_demodatasource.moc"
