// The weekly grid editor shared by the schedule page and setup: the half-open hit test over reported
// frames, strokes that commit once and only when the grid changed, the seven-cell fast drag and its
// reverse, a grid from elsewhere during a stroke, presets, toggles and labels rebuilt on a locale change
// and on the desktop's clock format.

#include "TestMain.h"
#include "domain/ScheduleGrid.h"
#include "platform/DesktopClockFormat.h"
#include "ui/dashboard/ScheduleGridPainter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace mirvo;
using namespace Qt::StringLiterals;
using mirvo::dashboard::ScheduleGridPainter;

namespace MIRVO_TEST_UNIT {

// Cells of 10 × 10 with a 2 gap, from (50, 0): the frame of (d, h) is x = 50 + 12 h, y = 12 d.
constexpr double cellSide = 10;
// One cell plus the gap. It has to stay larger than cellSide, or the rows that expect a miss
// between two cells would land in one.
constexpr double pitch = 12;
// The space left of the first column stands for the day labels; a point with x below 50 hits no
// cell.
constexpr double left = 50;

// The middle of a cell, clear of the edges the hit test is strict about. Monday 9 is at x = 50 +
// 108 + 5 = 163, y = 5.
QPointF centre(int day, int hour)
{
    return {left + pitch * hour + cellSide / 2, pitch * day + cellSide / 2};
}

// A painter with all 168 frames reported and a list of the grids it hands to its commit callback.
// The callback captures this, so an Editor has to stay where it was built. The list is declared
// before the painter and therefore outlives it.
struct Editor {
    QList<ScheduleGrid> commits;
    ScheduleGridPainter painter;

    explicit Editor(ScheduleGrid grid = WeeklySchedule::clear(), int axisStep = 6)
        : painter(std::move(grid), axisStep, [this](const ScheduleGrid& g) { commits << g; })
    {
        // The painter knows cells by their reported frames alone. Without this loop paintAt would
        // find nothing and the strokes would stay empty.
        for (int day = 0; day < 7; ++day)
            for (int hour = 0; hour < 24; ++hour)
                painter.reportCellFrame(day, hour, QRectF(left + pitch * hour, pitch * day, cellSide, cellSide));
    }
    // Plays a press, its moves and the release. The painter joins successive points itself, so two
    // points are enough for a fast drag.
    void stroke(const QList<QPointF>& points)
    {
        for (const QPointF& p : points)
            painter.paintAt(p);
        painter.finishStroke();
    }
};

// Lists cells in day-then-hour order whatever way they were painted, so expected lists have to be
// written in that order too.
QList<ScheduleGridCell> allowedCells(const ScheduleGrid& grid)
{
    QList<ScheduleGridCell> cells;
    for (int day = 0; day < 7; ++day)
        for (int hour = 0; hour < 24; ++hour)
            if (grid.isAllowed(day, hour))
                cells << ScheduleGridCell{day, hour};
    return cells;
}

class ScheduleGridTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The index is day * 24 + hour, and -1 means no cell. A cell owns its left and top edges but
    // not its right and bottom ones.
    void hitTestIsHalfOpen_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("index");
        QTest::newRow("top-left corner is in") << QPointF(left, 0) << 0;
        QTest::newRow("just inside the right edge") << QPointF(left + 9.999, 9.999) << 0;
        // The first cell spans x from 50 up to but not including 60. The gap runs from there to
        // 62, where the next cell begins.
        QTest::newRow("right edge is out (gap)") << QPointF(left + 10, 5) << -1;
        QTest::newRow("bottom edge is out (gap)") << QPointF(left + 5, 10) << -1;
        QTest::newRow("next cell's left edge") << QPointF(left + 12, 0) << 1;
        QTest::newRow("day labels") << QPointF(10, 5) << -1;
        QTest::newRow("Sunday 23") << centre(6, 23) << 6 * 24 + 23;
        // Sunday's row ends at y = 82 and this point is at 85, so no row is found below the last
        // one.
        QTest::newRow("below the grid") << QPointF(left + 5, 7 * pitch + 1) << -1;
    }
    void hitTestIsHalfOpen()
    {
        QFETCH(QPointF, point);
        QFETCH(int, index);
        Editor e;
        QCOMPARE(e.painter.cellIndexAt(point), index);
    }

    // The press shows in the grid and in the hour count right away, while the callback waits for
    // the release.
    void clickFlipsOneCellAndCommitsAtRelease()
    {
        Editor e;
        QSignalSpy changed(&e.painter, &ScheduleGridPainter::gridChanged);
        e.painter.paintAt(centre(0, 9));
        QVERIFY(e.painter.grid().isAllowed(0, 9));
        QCOMPARE(e.painter.allowedHours(), 1);
        QCOMPARE(e.painter.hoursLine(), u"1 / 168 hours per week"_s);
        QCOMPARE(e.commits.size(), 0);
        e.painter.finishStroke();
        QCOMPARE(e.commits.size(), 1);
        QCOMPARE(allowedCells(e.commits.last()), (QList<ScheduleGridCell>{{0, 9}}));
        // Press and release together give one signal: the release commits the grid already shown
        // and does not announce it again.
        QCOMPARE(changed.count(), 1);

        // A second click on it takes it back: a new stroke, a new target.
        e.stroke({centre(0, 9)});
        QCOMPARE(e.commits.size(), 2);
        QCOMPARE(e.painter.allowedHours(), 0);
    }

    // A line takes as many steps as the larger of the day and hour distances. The offset from the
    // start is rounded, not the day itself. From Thursday 8 back to Monday 2, the first step is
    // half a day back, rounds to a whole one and lands on day 2, hour 7.
    void fastDragFillsTheLine_data()
    {
        QTest::addColumn<ScheduleGridCell>("from");
        QTest::addColumn<ScheduleGridCell>("to");
        QTest::addColumn<QList<ScheduleGridCell>>("painted");
        // Six steps of one hour and half a day. The day offsets 0, 0.5, 1, 1.5, 2, 2.5, 3 round to
        // 0, 1, 1, 2, 2, 3, 3, which gives the seven cells.
        QTest::newRow("Mon 2 to Thu 8") << ScheduleGridCell{0, 2} << ScheduleGridCell{3, 8}
                                        << QList<ScheduleGridCell>{{0, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}, {3, 7}, {3, 8}};
        // Halves round away from zero, so the reverse stroke takes the other middle cells.
        QTest::newRow("Thu 8 to Mon 2") << ScheduleGridCell{3, 8} << ScheduleGridCell{0, 2}
                                        << QList<ScheduleGridCell>{{0, 2}, {0, 3}, {1, 4}, {1, 5}, {2, 6}, {2, 7}, {3, 8}};
        // Nine steps of a third of a day: no offset falls on a half, so rounding gives 0, 0, 1, 1,
        // 1, 2, 2, 2, 3, 3.
        QTest::newRow("Mon 0 to Thu 9") << ScheduleGridCell{0, 0} << ScheduleGridCell{3, 9}
                                        << QList<ScheduleGridCell>{{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4},
                                                                   {2, 5}, {2, 6}, {2, 7}, {3, 8}, {3, 9}};
    }
    void fastDragFillsTheLine()
    {
        QFETCH(ScheduleGridCell, from);
        QFETCH(ScheduleGridCell, to);
        QFETCH(QList<ScheduleGridCell>, painted);
        Editor e;
        e.stroke({centre(from.day, from.hour), centre(to.day, to.hour)});
        // Cells filled in between do not commit one by one; the whole line is a single write.
        QCOMPARE(e.commits.size(), 1);
        QCOMPARE(allowedCells(e.commits.last()), painted);
    }

    void strokeTargetComesFromItsFirstCell()
    {
        // Start on an allowed cell: everything crossed goes quiet, and going back changes nothing.
        ScheduleGrid grid = WeeklySchedule::clear();
        grid.setAllowed(true, 1, 0);
        // This cell lies between the two points painted below and is touched by neither. It goes
        // quiet only because the line between them is filled.
        grid.setAllowed(true, 1, 3);
        Editor e(grid);
        e.painter.paintAt(centre(1, 0));
        e.painter.paintAt(centre(1, 5));
        QVERIFY(e.painter.isPainting());
        // The first cell is quiet by now. If the target were chosen again here it would flip back
        // to allowed, and the count below would be 1.
        e.painter.paintAt(centre(1, 0));
        e.painter.finishStroke();
        QVERIFY(!e.painter.isPainting());
        QCOMPARE(e.commits.size(), 1);
        QCOMPARE(e.painter.allowedHours(), 0);
    }

    void strokesThatChangeNothingWriteNothing()
    {
        Editor e(WeeklySchedule::allHours());
        // Gaps and labels only.
        e.stroke({QPointF(left + 10.5, 3), QPointF(5, 5)});
        // No cell was touched, so no stroke ever began.
        QVERIFY(!e.painter.isPainting());
        // A press in a gap that then enters cells paints from the first cell touched.
        e.stroke({QPointF(left + 10.5, 3), centre(2, 4), centre(2, 6)});
        QCOMPARE(e.commits.size(), 1);
        // Cells 4, 5 and 6 of Wednesday went quiet: 168 - 3 = 165.
        QCOMPARE(e.painter.allowedHours(), 165);
        // A stroke whose result the grid from elsewhere already holds writes nothing.
        e.painter.paintAt(centre(2, 4));
        e.painter.paintAt(centre(2, 6));
        // The stroke has just turned the three quiet cells back on, so it ends at all hours. The
        // release compares with this newer grid and not with the 165 hours from before the stroke,
        // and finds nothing to write.
        e.painter.setSourceGrid(WeeklySchedule::allHours());
        e.painter.finishStroke();
        QCOMPARE(e.commits.size(), 1);
        QCOMPARE(e.painter.grid(), WeeklySchedule::allHours());

        // With frames not reported yet nothing paints.
        QList<ScheduleGrid> commits;
        // Built without the Editor, so no frames are reported. Its commits go to the local list
        // and not to e's.
        ScheduleGridPainter bare(WeeklySchedule::clear(), 6, [&](const ScheduleGrid& g) { commits << g; });
        bare.paintAt(centre(0, 0));
        bare.finishStroke();
        QVERIFY(commits.isEmpty());
    }

    void gridFromElsewhereDuringAStroke()
    {
        Editor e;
        e.painter.paintAt(centre(0, 0));
        // Shown once the stroke is over, and then replaced by the stroke's result.
        e.painter.setSourceGrid(WeeklySchedule::weekendsOnly());
        // Still the one painted cell; the weekend grid would show 48.
        QCOMPARE(e.painter.allowedHours(), 1);
        e.painter.finishStroke();
        QCOMPARE(e.commits.size(), 1);
        QCOMPARE(allowedCells(e.commits.last()), (QList<ScheduleGridCell>{{0, 0}}));
        // Without a stroke it shows at once and is not written back.
        e.painter.setSourceGrid(WeeklySchedule::nightsOnly());
        // Nights are 14 hours on each of seven days, 98 in all.
        QCOMPARE(e.painter.allowedHours(), 98);
        // A grid set from outside does not come back through the callback, so a store that feeds
        // the painter is not written again with its own value.
        QCOMPARE(e.commits.size(), 1);
    }

    // Presses are preset indexes, applied in order from a full week. A commit is counted only
    // where a press changes the grid, so choosing all hours again writes nothing.
    void presets_data()
    {
        QTest::addColumn<QList<int>>("presses");
        QTest::addColumn<int>("hours");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("commits");
        QTest::newRow("all hours (already)") << QList<int>{0} << 168 << QString() << 0;
        QTest::newRow("nights only") << QList<int>{1} << 98
                                     << u"Only 98 hours are allowed. That may noticeably reduce earnings."_s << 1;
        // Five weekdays of 14 night hours and two full days: 70 + 48 = 118, above the warning's
        // limit.
        QTest::newRow("nights & weekends") << QList<int>{2} << 118 << QString() << 1;
        QTest::newRow("weekends only") << QList<int>{3} << 48
                                       << u"Only 48 hours are allowed. That may noticeably reduce earnings."_s << 1;
        QTest::newRow("clear") << QList<int>{5} << 0
                               << u"No hours are allowed, so Mirvo cannot earn until you add time."_s << 1;
        // Inverting works on the grid left by the press before it, 168 - 98 = 70, and both presses
        // commit.
        QTest::newRow("nights then invert") << QList<int>{1, 4} << 70
                                            << u"Only 70 hours are allowed. That may noticeably reduce earnings."_s << 2;
        // An index past the last preset or below zero is ignored: the grid stays as it is and
        // nothing is committed.
        QTest::newRow("out of range") << QList<int>{6, -1} << 168 << QString() << 0;
    }
    void presets()
    {
        QFETCH(QList<int>, presses);
        QFETCH(int, hours);
        QFETCH(QString, warning);
        QFETCH(int, commits);
        Editor e(WeeklySchedule::allHours());
        for (int index : presses)
            e.painter.applyPreset(index);
        QCOMPARE(e.painter.allowedHours(), hours);
        QCOMPARE(e.painter.warningText(), warning);
        QCOMPARE(e.commits.size(), commits);
    }

    void invertTwiceRestoresAPaintedGrid()
    {
        Editor e;
        e.stroke({centre(0, 2), centre(3, 8)});
        // Left without a release on purpose of the next step: the eighth cell is painted but not
        // yet committed.
        e.painter.paintAt(centre(4, 4));
        // A preset ends the stroke in progress.
        e.painter.applyPreset(4);
        QVERIFY(!e.painter.isPainting());
        const ScheduleGrid once = e.painter.grid();
        // The open stroke's cell is part of what gets inverted, so eight cells are quiet and not
        // seven.
        QCOMPARE(e.painter.allowedHours(), 168 - 8);
        e.painter.applyPreset(4);
        QCOMPARE(allowedCells(e.painter.grid()),
                 (QList<ScheduleGridCell>{{0, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}, {3, 7}, {3, 8}, {4, 4}}));
        // One commit for the first stroke and one for each inversion. The stroke cut short by the
        // preset has none of its own; its cell arrives with the preset's grid.
        QCOMPARE(e.commits.size(), 3);
        QVERIFY(e.commits[1] == once);
    }

    // A toggle is complete in itself: it commits without finishStroke, and a second one on the
    // same cell commits again.
    void toggleCommitsAtOnce()
    {
        Editor e;
        e.painter.toggleCell(2, 11);
        QCOMPARE(e.commits.size(), 1);
        QVERIFY(e.commits.last().isAllowed(2, 11));
        e.painter.toggleCell(2, 11);
        QCOMPARE(e.commits.size(), 2);
        QCOMPARE(e.painter.allowedHours(), 0);
    }

    void labelsFollowTheLocale()
    {
        // The two step widths in use here: a label at each sixth hour or each third. The list
        // keeps 24 entries, blank in between, so an entry's position is its hour.
        Editor page(WeeklySchedule::clear(), 6);
        Editor setup(WeeklySchedule::clear(), 3);
        page.painter.setLocale(u"en_US"_s);
        setup.painter.setLocale(u"en_GB"_s);
        QCOMPARE(page.painter.axisLabels(), (QStringList{u"12a"_s, {}, {}, {}, {}, {}, u"6a"_s, {}, {}, {}, {}, {},
                                                          u"12p"_s, {}, {}, {}, {}, {}, u"6p"_s, {}, {}, {}, {}, {}}));
        QCOMPARE(setup.painter.axisLabels().join(u','),
                 u"00,,,03,,,06,,,09,,,12,,,15,,,18,,,21,,"_s);
        QCOMPARE(page.painter.cellName(0, 9), u"Monday 9 AM"_s);
        QCOMPARE(setup.painter.cellName(0, 9), u"Monday 09:00"_s);

        // The application's locale, read again when the locale changes.
        setup.painter.setLocale(std::nullopt);
        QLocale::setDefault(QLocale(u"en_US"_s));
        QSignalSpy rebuilt(&setup.painter, &ScheduleGridPainter::labelsChanged);
        const int revision = setup.painter.labelsRevision();
        // Setting the default locale sends no event by itself. The painter rebuilds its labels on
        // this one, delivered to the application object.
        QEvent localeChange(QEvent::LocaleChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &localeChange);
        QCOMPARE(rebuilt.count(), 1);
        // The revision has to grow along with the signal, since a reader may compare it instead of
        // listening.
        QVERIFY(setup.painter.labelsRevision() > revision);
        QCOMPARE(setup.painter.axisLabels().first(), u"12a"_s);
        QLocale::setDefault(QLocale(u"en_GB"_s));
        QCoreApplication::sendEvent(QCoreApplication::instance(), &localeChange);
        QCOMPARE(setup.painter.axisLabels().first(), u"00"_s);
        QCOMPARE(setup.painter.accessibilityValue(),
                 u"168 cells, Monday through Sunday, 00:00 through 23:00. Quiet means Mirvo never runs. May run "
                 "means Mirvo can run."_s);
        // The grid is read with its hint: what a cell does.
        QCOMPARE(setup.painter.accessibilityDescription(),
                 setup.painter.accessibilityValue() + u" Each cell toggles whether Mirvo may run during that hour."_s);
    }

    // The desktop's 12- or 24-hour clock, where it publishes one, wins over the locale's, and a change
    // rebuilds the labels.
    void labelsFollowTheDesktopClock()
    {
        // One object for the whole process, so a value left in it would reach the tests that run
        // later.
        DesktopClockFormat& clock = DesktopClockFormat::shared();
        // Built before the first change so that it holds the locale as found. A failing QCOMPARE
        // returns from the function at once, and the guard still puts both settings back.
        const auto restore = qScopeGuard([&clock, before = QLocale()] {
            clock.setHourCycle(std::nullopt);
            QLocale::setDefault(before);
        });
        QLocale::setDefault(QLocale(u"en_US"_s));
        Editor setup(WeeklySchedule::clear(), 3);
        QSignalSpy rebuilt(&setup.painter, &ScheduleGridPainter::labelsChanged);
        QCOMPARE(setup.painter.axisLabels().first(), u"12a"_s);

        clock.setHourCycle(DesktopClockFormat::HourCycle::twentyFourHour);
        // No events are processed in between: the labels are already rebuilt when setHourCycle
        // returns.
        QCOMPARE(rebuilt.count(), 1);
        QCOMPARE(setup.painter.axisLabels().join(u','), u"00,,,03,,,06,,,09,,,12,,,15,,,18,,,21,,"_s);
        QCOMPARE(setup.painter.cellName(0, 21), u"Monday 21:00"_s);
        QVERIFY(setup.painter.accessibilityValue().contains(u"00:00 through 23:00"_s));

        QLocale::setDefault(QLocale(u"de_DE"_s));
        clock.setHourCycle(DesktopClockFormat::HourCycle::twelveHour);
        // Two and not three: the new default locale came without an event, so the clock change
        // alone caused a rebuild.
        QCOMPARE(rebuilt.count(), 2);
        // Hours 12 to 15: with a step of three the noon label is followed by two blanks and then
        // 15:00 as 3p.
        QCOMPARE(setup.painter.axisLabels().mid(12, 4), (QStringList{u"12p"_s, {}, {}, u"3p"_s}));
        QCOMPARE(setup.painter.cellName(6, 0), u"Sunday 12 AM"_s);

        // Nothing published: the locale's own clock again.
        clock.setHourCycle(std::nullopt);
        // Withdrawing the desktop's setting counts as a change too and brings the German 24-hour
        // labels back.
        QCOMPARE(rebuilt.count(), 3);
        QCOMPARE(setup.painter.axisLabels().first(), u"00"_s);
    }
};

} // namespace

MIRVO_TEST_MAIN(ScheduleGridTest)
#include "tst_schedulegrid.moc"
