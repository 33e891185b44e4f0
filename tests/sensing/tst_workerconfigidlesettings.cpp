// The idle monitor reads the owner's settings straight from the configuration store.

#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "sensing/WorkerConfigIdleSettings.h"

#include "ManualClock.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

class TestWorkerConfigIdleSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Goes through three stages: values read from the file, changes made through the store while
    // the settings object exists, and defaults once the store is gone.
    void followsTheStoreAndOutlivesIt()
    {
        test::TestEnvironment env;
        QDir().mkpath(QDir::homePath() + u"/.mirvo"_s);
        QFile f(QDir::homePath() + u"/.mirvo/config.yaml"_s);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The minutes and the run mode differ from the defaults checked at the end (7 against 3,
        // "schedule" against "idle"), so the two stages can't be confused.
        f.write("coordinator_url: x\nworker_id: w\nidle_detection:\n  min_idle_minutes: 7\n  pause_on_activity: false\n"
                "resource_policy:\n  in_use_cpu_ceiling_pct: 25\n  in_use_ram_ceiling_gb: 4\n"
                "run_schedule:\n  run_mode: schedule\n");
        // Closing flushes the buffered text, so the store built below finds the whole file.
        f.close();

        auto defaults = UserDefaults::inMemory();
        test::ManualClock clock;
        // Held by pointer so that it can be destroyed in mid-test while the settings object lives
        // on.
        auto store = std::make_unique<WorkerConfigStore>(*defaults, clock, WorkerConfigStore::Machine{ChipTier::t1, 16});
        const auto settings = std::make_shared<WorkerConfigIdleSettings>(*store);
        QCOMPARE(settings->idleMinutes(), 7.0);
        QCOMPARE(settings->inUseCpuCeiling(), 25.0);
        QCOMPARE(settings->inUseRamCeilingGB(), 4.0);
        QCOMPARE(settings->runMode(), u"schedule"_s);

        ScheduleGrid grid = ScheduleGrid::recommended();
        // Flipping the cell makes the grid differ from the recommended one, whatever that cell
        // held.
        grid.setAllowed(!grid.isAllowed(0, 10), 0, 10);
        store->setScheduleGrid(grid);
        store->setIdleMinutes(1);
        QCOMPARE(settings->scheduleGrid(), grid);
        QCOMPARE(settings->idleMinutes(), 1.0);

        // From here the settings must give defaults, not the last values seen: 3 minutes, not 1.
        store.reset();
        QCOMPARE(settings->idleMinutes(), 3.0);
        QCOMPARE(settings->runMode(), u"idle"_s);
        QCOMPARE(settings->scheduleGrid(), ScheduleGrid::recommended());
    }
};

} // namespace MIRVO_TEST_UNIT

// Placed before the .moc include, which supplies the meta-object of the class above.
MIRVO_TEST_MAIN(TestWorkerConfigIdleSettings)
#include "tst_workerconfigidlesettings.moc"
