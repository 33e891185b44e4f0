/*
 * Pins down the weekly grid of allowed hours, the presets and drag painting that change it, and
 * the RAM and CPU ceilings suggested for a machine. A grid is 7 rows of 24 cells addressed as
 * (day, hour), both from 0; its constructor brings other shapes into that form, filling gaps from
 * the recommended grid. Many checks count allowed hours out of 168 and then probe single cells at
 * the edges, because a count alone would not notice a block of hours that had shifted.
 */
#include "domain/ScheduleGrid.h"
#include "platform/HardwareInfo.h"
#include "TestMain.h"

#include <QTest>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

class TestSchedule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void normalisation()
    {
        QCOMPARE(ScheduleGrid(ScheduleGrid::Rows{}), ScheduleGrid::recommended());
        // 128 of 168 hours leaves 40 blocked, which fits eight hours, 9 to 16, on days 0 to 4. The
        // four cells below probe the edges of that block.
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(ScheduleGrid::recommended()), 128);
        QVERIFY(!ScheduleGrid::recommended().isAllowed(0, 9));
        QVERIFY(!ScheduleGrid::recommended().isAllowed(4, 16));
        QVERIFY(ScheduleGrid::recommended().isAllowed(4, 17));
        QVERIFY(ScheduleGrid::recommended().isAllowed(5, 12));

        // 9 rows of 30 cells: the first 7 rows and their first 24 cells survive.
        const ScheduleGrid big(ScheduleGrid::Rows(9, QList<bool>(30, false)));
        QCOMPARE(big.weeklyGrid.size(), 7);
        for (const auto& row : big.weeklyGrid)
            QCOMPARE(row.size(), 24);
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(big), 0);

        // A short row keeps its hours and takes the rest from the default.
        const ScheduleGrid shortRow(ScheduleGrid::Rows{QList<bool>(12, false)});
        QVERIFY(!shortRow.isAllowed(0, 3));     // given
        QVERIFY(shortRow.isAllowed(0, 20));     // default
        QVERIFY(shortRow.isAllowed(6, 12));     // missing row: default
    }

    // Writing to weeklyGrid directly bypasses the constructor, so a short row can exist. Reading a
    // cell it lacks must give an answer, and setting one must neither grow the row nor fail.
    void unnormalisedRowIsToleratedButNotWritten()
    {
        ScheduleGrid grid = WeeklySchedule::clear();
        grid.weeklyGrid[2] = QList<bool>(12, false);
        // The cleared grid was blocked throughout, so this true does not come from the row, which
        // ends at hour 11.
        QVERIFY(grid.isAllowed(2, 20));
        grid.setAllowed(false, 2, 20);
        QVERIFY(grid.isAllowed(2, 20));
        QCOMPARE(grid.weeklyGrid[2].size(), 12);
        // A day of -1 or 7 and an hour of 24 lie just outside the grid and must be survived; the
        // valid call after them still takes effect in the short row.
        grid.setAllowed(true, -1, 0);
        grid.setAllowed(true, 7, 0);
        grid.setAllowed(true, 0, 24);
        grid.setAllowed(true, 2, 3);
        QVERIFY(grid.isAllowed(2, 3));
    }

    void presets_data()
    {
        QTest::addColumn<WeeklySchedulePreset>("preset");
        QTest::addColumn<int>("hours");
        QTest::newRow("allHours") << WeeklySchedulePreset::allHours << 168;
        // Fourteen hours a day, 0 to 7 and 18 to 23, over seven days: 7 * 14 = 98.
        QTest::newRow("nightsOnly") << WeeklySchedulePreset::nightsOnly << 98;
        // Five days of 14 night hours plus two full days: 70 + 48 = 118.
        QTest::newRow("nightsAndWeekends") << WeeklySchedulePreset::nightsAndWeekends << 118;
        QTest::newRow("weekendsOnly") << WeeklySchedulePreset::weekendsOnly << 48;
        // Inverting depends on the grid passed in, here the recommended one: 168 - 128 = 40.
        QTest::newRow("invert of recommended") << WeeklySchedulePreset::invert << 40;
        QTest::newRow("clear") << WeeklySchedulePreset::clear << 0;
    }
    void presets()
    {
        QFETCH(WeeklySchedulePreset, preset);
        QFETCH(int, hours);
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(WeeklySchedule::grid(preset, ScheduleGrid::recommended())), hours);
        QCOMPARE(fromRawValue<WeeklySchedulePreset>(rawValue(preset)), preset);
    }

    void presetDetails()
    {
        const ScheduleGrid nights = WeeklySchedule::nightsOnly();
        // Hour 7 is the last allowed in the morning and 18 the first in the evening, and day 6
        // keeps the same blocked hours as day 0.
        QVERIFY(nights.isAllowed(0, 7));
        QVERIFY(nights.isAllowed(0, 18));
        QVERIFY(!nights.isAllowed(0, 8));
        QVERIFY(!nights.isAllowed(6, 17));
        QVERIFY(WeeklySchedule::nightsAndWeekends().isAllowed(6, 12));
        QVERIFY(!WeeklySchedule::weekendsOnly().isAllowed(4, 23));
        QCOMPARE(fromRawValue<WeeklySchedulePreset>(u"AllHours"), std::nullopt);
    }

    void invertTwiceIsIdentity()
    {
        for (const ScheduleGrid& g : {ScheduleGrid::recommended(), WeeklySchedule::nightsOnly(), WeeklySchedule::clear()})
            QCOMPARE(WeeklySchedule::inverted(WeeklySchedule::inverted(g)), g);

        // A cell missing from the input is filled from the default before flipping.
        ScheduleGrid partial = WeeklySchedule::clear();
        // Day 6 is now missing, so its noon is taken as allowed from the default and flips to
        // blocked. Day 5 is present and blocked, so its noon flips to allowed.
        partial.weeklyGrid.removeLast();
        QVERIFY(!WeeklySchedule::inverted(partial).isAllowed(6, 12));
        QVERIFY(WeeklySchedule::inverted(partial).isAllowed(5, 12));
    }

    void paintDiagonalLine()
    {
        ScheduleGrid grid = WeeklySchedule::allHours();
        ScheduleGridPaintSession session;
        session.paint({0, 0}, grid);
        // The first cell fixes the target for the whole drag as the opposite of its own state: it
        // was allowed, so the drag blocks.
        QCOMPARE(session.targetAllowed, std::optional(false));
        session.paint({2, 6}, grid);

        // The jump from (0, 0) to (2, 6) is filled with one cell per hour, the day being hour / 3
        // rounded: hour 1 gives 0.33, so day 0, hour 2 gives 0.67, so day 1, and hour 5 gives
        // 1.67, so day 2.
        const QSet<ScheduleGridCell> expected{{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}};
        QCOMPARE(session.paintedCells, expected);
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(grid), 168 - 7);
        for (const auto& cell : expected)
            QVERIFY(!grid.isAllowed(cell.day, cell.hour));
        QCOMPARE(session.lastCell, std::optional(ScheduleGridCell{2, 6}));

        // Someone else re-allows (1, 3); the drag passing over it again leaves it alone.
        grid.setAllowed(true, 1, 3);
        // The way back runs over cells already in paintedCells, and the session paints a cell
        // once.
        session.paint({1, 3}, grid);
        QVERIFY(grid.isAllowed(1, 3));
        QVERIFY(!grid.isAllowed(2, 5));
    }

    void paintStartingOnBlockedCellAllows()
    {
        ScheduleGrid grid = WeeklySchedule::clear();
        ScheduleGridPaintSession session;
        session.paint({3, 10}, grid);
        session.paint({3, 10}, grid);  // same cell again: no toggle back
        session.paint({3, 13}, grid);
        // Hours 10 to 13 of day 3, with 11 and 12 filled in between the two reported positions.
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(grid), 4);
        QVERIFY(grid.isAllowed(3, 12));
    }

    // The in-use figures fit three eighths of RAM, rounded: 18 * 0.375 = 6.75 gives 7. The away
    // figures fit RAM less 4, rounded and held at 4 or more: 8.5 gives 4.5, so 5, while 4 stays at
    // 4 instead of dropping to 0.
    void ramPlan_data()
    {
        QTest::addColumn<double>("ram");
        QTest::addColumn<double>("inUse");
        QTest::addColumn<double>("away");
        QTest::newRow("4") << 4.0 << 2.0 << 4.0;
        QTest::newRow("8") << 8.0 << 3.0 << 4.0;
        QTest::newRow("16") << 16.0 << 6.0 << 12.0;
        QTest::newRow("18") << 18.0 << 7.0 << 14.0;
        QTest::newRow("24") << 24.0 << 9.0 << 20.0;
        QTest::newRow("36 (13.5 rounds up)") << 36.0 << 14.0 << 32.0;
        QTest::newRow("64") << 64.0 << 24.0 << 60.0;
        QTest::newRow("128") << 128.0 << 48.0 << 124.0;
        QTest::newRow("8.5") << 8.5 << 3.0 << 5.0;
    }
    void ramPlan()
    {
        QFETCH(double, ram);
        QFETCH(double, inUse);
        QFETCH(double, away);
        const ScheduleRAMPlan plan{ram};
        QCOMPARE(plan.recommendedInUseCeilingGB(), inUse);
        QCOMPARE(plan.recommendedAwayCeilingGB(), away);
    }

    void ramPlanFromHardware()
    {
        // A GB here is 2^30 bytes: 17179869184 / 1073741824 = 16.
        QCOMPARE(ScheduleRAMPlan::fromPhysicalMemoryBytes(17179869184ull).machineRAMGB, 16.0);
        FakeHardwareInfo hardware;
        hardware.memoryBytes = 34359738368ull;
        QCOMPARE(ScheduleRAMPlan::of(hardware).machineRAMGB, 32.0);
        hardware.memoryBytes.reset();
        // Has to be registered before the call that logs, and the test fails if the warning does
        // not arrive.
        QTest::ignoreMessage(QtWarningMsg, "Installed memory is unreadable; recommending the smallest RAM ceilings");
        QCOMPARE(ScheduleRAMPlan::of(hardware).machineRAMGB, 0.0);
        // Reads the machine running the test, so its installed memory must be readable there.
        QVERIFY(ScheduleRAMPlan::current().machineRAMGB > 0);
    }

    // Within a tier the figures move in steps of 5: down at 16 GB or less, up at 64 GB or more.
    // For t2 that gives 80, 85 and 90 away; 16 and 16.5 show that the lower limit includes 16
    // itself.
    void resourceDefaults_data()
    {
        QTest::addColumn<ChipTier>("tier");
        QTest::addColumn<double>("ram");
        QTest::addColumn<double>("away");
        QTest::addColumn<double>("inUse");
        QTest::newRow("t1 8") << ChipTier::t1 << 8.0 << 70.0 << 30.0;
        QTest::newRow("t1 32") << ChipTier::t1 << 32.0 << 75.0 << 35.0;
        QTest::newRow("t1 64") << ChipTier::t1 << 64.0 << 80.0 << 40.0;
        QTest::newRow("t2 exactly 16") << ChipTier::t2 << 16.0 << 80.0 << 45.0;
        QTest::newRow("t2 16.5") << ChipTier::t2 << 16.5 << 85.0 << 50.0;
        QTest::newRow("t2 exactly 64") << ChipTier::t2 << 64.0 << 90.0 << 55.0;
        QTest::newRow("t3 16") << ChipTier::t3 << 16.0 << 85.0 << 55.0;
        QTest::newRow("t3 96") << ChipTier::t3 << 96.0 << 95.0 << 65.0;
        QTest::newRow("t4 16") << ChipTier::t4 << 16.0 << 90.0 << 65.0;
        QTest::newRow("t4 48") << ChipTier::t4 << 48.0 << 95.0 << 70.0;
        // Same as at 48 GB: the step up for large memory would give 100 and 75, but the ceilings
        // stop at 95 and 70.
        QTest::newRow("t4 192 held by clamps") << ChipTier::t4 << 192.0 << 95.0 << 70.0;
    }
    void resourceDefaults()
    {
        QFETCH(ChipTier, tier);
        QFETCH(double, ram);
        QFETCH(double, away);
        QFETCH(double, inUse);
        const ScheduleResourceDefaults defaults(tier, ScheduleRAMPlan{ram});
        QCOMPARE(defaults.recommendedAwayCpuCeiling, away);
        QCOMPARE(defaults.recommendedInUseCpuCeiling, inUse);
        QCOMPARE(defaults.ramPlan.machineRAMGB, ram);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(TestSchedule)
#include "tst_schedule.moc"
