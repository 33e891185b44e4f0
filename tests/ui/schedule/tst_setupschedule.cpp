// Setup's schedule step: presets and strokes on the setup model's grid (written only when it changes),
// the low-hours warning at 99/100, and the hour labels of the 12- and 24-hour clock.

#include "OnboardingTestSupport.h"
#include "TestMain.h"
#include "ui/dashboard/ScheduleGridPainter.h"
#include "ui/onboarding/SetupScheduleModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using mirvo::dashboard::ScheduleGridPainter;

namespace MIRVO_TEST_UNIT {

// A replay model on the schedule step, with a 1 × 1 frame per cell, so cell (d, h) sits at (h, d).
struct ScheduleStep {
    // Members are destroyed in reverse order: step goes before the model it points at, and the
    // model before the defaults and clock it was built over.
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<OnboardingViewModel> model;
    SetupScheduleModel step;

    ScheduleStep()
    {
        model = std::make_unique<OnboardingViewModel>(replayDependencies(clock, *defaults));
        model->jumpToStep(OnboardingStep::schedule);
        step.setViewModel(model.get());
        // No window lays anything out here, so the frames are reported by hand; paintAt needs them
        // to turn a point into a cell.
        for (int day = 0; day < 7; ++day)
            for (int hour = 0; hour < 24; ++hour)
                grid().reportCellFrame(day, hour, QRectF(hour, day, 1, 1));
    }
    ScheduleGridPainter& grid() { return *step.grid(); }
    const ScheduleGrid& schedule() const { return model->configuration().schedule; }
    void setSchedule(const ScheduleGrid& grid)
    {
        OnboardingConfiguration configuration = model->configuration();
        configuration.schedule = grid;
        model->setConfiguration(configuration);
    }
    void stroke(std::initializer_list<QPointF> points)
    {
        for (const QPointF& p : points)
            grid().paintAt(p);
        grid().finishStroke();
    }
};

// Centre of a cell, half a unit from its edges. The arguments are day first but the point is hour
// first: cell(2, 12) is (12.5, 2.5).
QPointF cell(int day, int hour)
{
    return {hour + 0.5, day + 0.5};
}

class SetupScheduleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void presets_data()
    {
        QTest::addColumn<QList<int>>("presses");
        QTest::addColumn<int>("hours");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<int>("writes");
        QTest::newRow("opens on all hours") << QList<int>{} << 168 << false << 0;
        // The grid opens with all 168 hours, so preset 0 gives an equal grid and
        // configurationChanged stays silent.
        QTest::newRow("all hours again writes nothing") << QList<int>{0} << 168 << false << 0;
        QTest::newRow("clear") << QList<int>{5} << 0 << true << 1;
        // 98 is 7 × 14 hours, under the limit of 100, so it warns; the next row adds the other 10
        // hours of two weekend days, 98 + 20 = 118, and does not.
        QTest::newRow("nights only") << QList<int>{1} << 98 << true << 1;
        QTest::newRow("nights & weekends") << QList<int>{2} << 118 << false << 1;
        QTest::newRow("weekends only") << QList<int>{3} << 48 << true << 1;
        QTest::newRow("nights only, invert") << QList<int>{1, 4} << 70 << true << 2;
        // The totals go 0, 168, 0: every press changes the grid, so there are three writes
        // although the last grid equals the first.
        QTest::newRow("clear, invert twice") << QList<int>{5, 4, 4} << 0 << true << 3;
    }
    void presets()
    {
        QFETCH(QList<int>, presses);
        QFETCH(int, hours);
        QFETCH(bool, warning);
        QFETCH(int, writes);
        ScheduleStep s;
        // Attached once the step is built, so the writes counted are those of the presses.
        QSignalSpy changed(s.model.get(), &OnboardingViewModel::configurationChanged);
        for (int index : presses)
            s.grid().applyPreset(index);
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(s.schedule()), hours);
        QCOMPARE(s.grid().hoursLine(), u"%1 / 168 hours per week"_s.arg(hours));
        QCOMPARE(!s.grid().warningText().isEmpty(), warning);
        QCOMPARE(changed.count(), writes);
    }

    void invertTwiceKeepsPaintedCells()
    {
        ScheduleStep s;
        s.grid().applyPreset(1);
        // Two points on a diagonal paint three cells, as the stroke fills in (1, 11) between them:
        // 98 + 3 = 101 hours.
        s.stroke({cell(0, 10), cell(2, 12)});
        // A copy, so the last check compares cell by cell; equal totals alone could hide moved
        // hours.
        const ScheduleGrid painted = s.schedule();
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(painted), 101);
        s.grid().applyPreset(4);
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(s.schedule()), 67);
        s.grid().applyPreset(4);
        QCOMPARE(s.schedule(), painted);
    }

    void paintingAcrossTheBoundary()
    {
        ScheduleStep s;
        ScheduleGrid hundred = WeeklySchedule::clear();
        // Fills days 0 to 3 (96 hours) and hours 0 to 3 of day 4, which leaves day 6 empty for the
        // drag at the end.
        for (int i = 0; i < 100; ++i)
            hundred.setAllowed(true, i / 24, i % 24);
        s.setSchedule(hundred);
        QCOMPARE(s.grid().allowedHours(), 100);
        QVERIFY(s.grid().warningText().isEmpty());
        QSignalSpy changed(s.model.get(), &OnboardingViewModel::configurationChanged);

        // One cell off: 99, with the warning; on again: 100, without.
        s.stroke({cell(0, 0)});
        // The state of the first cell decides what a stroke does: (0, 0) was on, so it goes off,
        // and the same stroke again turns it on.
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(s.schedule()), 99);
        QCOMPARE(s.grid().warningText(), u"Only 99 hours are allowed. That may noticeably reduce earnings."_s);
        s.stroke({cell(0, 0)});
        QVERIFY(s.grid().warningText().isEmpty());
        QCOMPARE(changed.count(), 2);

        // A stroke off every cell, and a press in the header row, write nothing.
        s.stroke({QPointF(-3, 0.5), QPointF(30, 2.5), QPointF(5.5, -1)});
        // The first two points lie left and right of the grid, and the cells on the line between
        // them stay untouched.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(s.schedule(), hundred);

        // A drag is written once, at its release.
        s.grid().paintAt(cell(6, 0));
        s.grid().paintAt(cell(6, 23));
        QCOMPARE(changed.count(), 2);
        s.grid().finishStroke();
        QCOMPARE(changed.count(), 3);
        // Day 6 was empty, so the stroke allows cells; the 22 hours between its two points are
        // filled in and 100 + 24 = 124.
        QCOMPARE(WeeklySchedule::allowedHoursPerWeek(s.schedule()), 124);
    }

    void leavingAndComingBackShowsTheGrid()
    {
        ScheduleStep s;
        s.grid().applyPreset(3);
        // A second step model over the same setup model starts from the stored grid: two weekend
        // days of 24 hours are 48.
        SetupScheduleModel again;
        again.setViewModel(s.model.get());
        QCOMPARE(again.grid()->allowedHours(), 48);
    }

    void labels_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("axis");
        QTest::addColumn<QString>("cell");
        // One entry per hour, joined by commas: hours 0, 3, 6 and so on have text and the two
        // after each are empty, hence the two commas at the end.
        QTest::newRow("en_US") << u"en_US"_s << u"12a,,,3a,,,6a,,,9a,,,12p,,,3p,,,6p,,,9p,,"_s << u"Monday 9 AM"_s;
        QTest::newRow("en_GB") << u"en_GB"_s << u"00,,,03,,,06,,,09,,,12,,,15,,,18,,,21,,"_s << u"Monday 09:00"_s;
    }
    void labels()
    {
        QFETCH(QString, locale);
        QFETCH(QString, axis);
        QFETCH(QString, cell);
        ScheduleStep s;
        s.grid().setLocale(locale);
        QCOMPARE(s.grid().axisLabels().join(u','), axis);
        QCOMPARE(s.grid().cellName(0, 9), cell);
    }
};

} // namespace

MIRVO_TEST_MAIN(SetupScheduleTest)
#include "tst_setupschedule.moc"
