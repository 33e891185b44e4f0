// The schedule page's rules over a real state model and store: the pause card and its presets at a
// fixed clock, the limits tabs and sliders by machine memory, the switch for work while in use, the
// heatmap writing the store, and screenshot mode editing only its own copy.

#include "SchedulePageTestSupport.h"
#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "TestMain.h"
#include "sensing/PauseControlModel.h"
#include "ui/dashboard/ScheduleGridPainter.h"
#include "ui/dashboard/TimedPausePreset.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace mirvo;
using namespace mirvo::dashboard;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Drives the schedule page's model against an application model, defaults and a configuration
// store held by a fixture that a test builds locally, so no state passes from one row to the next.
// A test first arranges the store, the defaults or the clock, then opens the page, because opening
// loads the grid, picks the tab and brings memory ceilings within the machine's limit. It then
// acts through the page, its slider fields or its grid, and reads the outcome back from the store
// or the pause control as well as from the page's texts. Signal spies are attached after the setup
// they should not count. The dates are fixed UTC instants, so expected times do not depend on the
// machine's own zone.
QDateTime utc(QDate date, QTime time)
{
    return QDateTime(date, time, QTimeZone::UTC);
}

class SchedulePageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Collects ids and titles in one pass, so equal positions belong to the same preset and the
    // order is pinned too. The ids are the strings the other tests pass to applyPausePreset, so
    // renaming one breaks those calls as well.
    void presetList()
    {
        QStringList ids, titles;
        for (const TimedPausePreset& p : TimedPausePreset::popoverPresets())
            ids << p.id, titles << p.title;
        QCOMPARE(ids, (QStringList{u"1h"_s, u"4h"_s, u"tomorrow"_s, u"indefinite"_s}));
        QCOMPARE(titles, (QStringList{u"1 hour"_s, u"4 hours"_s, u"Until tomorrow"_s, u"Indefinitely"_s}));
    }

    // Each row gives a start and the exact end expected. Both "tomorrow" rows in UTC end at the
    // same midnight, one after a single minute (from 23:59) and the other after almost a full day
    // (from 00:00:01), so the end is a calendar date and not a span of hours. The rows without
    // enrolment expect an invalid date, which the test reads as no pause at all.
    void presetsAtAFixedClock_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("enrolled");
        QTest::addColumn<QDateTime>("until");  // invalid: no timed pause
        const QDate day(2026, 1, 7);
        QTest::newRow("1 hour") << u"1h"_s << QByteArray("UTC") << utc(day, QTime(10, 15, 30)) << true
                                << utc(day, QTime(11, 15, 30));
        QTest::newRow("4 hours") << u"4h"_s << QByteArray("UTC") << utc(day, QTime(10, 15, 30)) << true
                                 << utc(day, QTime(14, 15, 30));
        QTest::newRow("tomorrow at 23:59") << u"tomorrow"_s << QByteArray("UTC") << utc(day, QTime(23, 59)) << true
                                           << utc(day.addDays(1), QTime(0, 0));
        QTest::newRow("tomorrow at 00:00:01") << u"tomorrow"_s << QByteArray("UTC") << utc(day, QTime(0, 0, 1))
                                              << true << utc(day.addDays(1), QTime(0, 0));
        // A 23-hour day in Berlin still ends at the next local midnight.
        const QTimeZone berlin("Europe/Berlin");
        // Clocks in Berlin jump from 02:00 to 03:00 on this date, so only 22 hours pass between
        // 01:00 and the next midnight. Counting 23 hours from 01:00, as on an ordinary day, would
        // end the pause at 01:00 on the 30th.
        QTest::newRow("tomorrow on a short day")
            << u"tomorrow"_s << QByteArray("Europe/Berlin") << QDateTime(QDate(2026, 3, 29), QTime(1, 0), berlin)
            << true << QDateTime(QDate(2026, 3, 30), QTime(0, 0), berlin);
        QTest::newRow("tomorrow, not enrolled") << u"tomorrow"_s << QByteArray("UTC") << utc(day, QTime(12, 0))
                                                << false << QDateTime();
        QTest::newRow("1 hour, not enrolled") << u"1h"_s << QByteArray("UTC") << utc(day, QTime(12, 0)) << false
                                              << QDateTime();
    }
    // The override is set before the page opens and the zone before the preset is applied, since
    // the end of "tomorrow" depends on both. The preset is applied even when the actions are
    // disabled: the model itself has to refuse it, not just the button.
    void presetsAtAFixedClock()
    {
        QFETCH(QString, preset);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, now);
        QFETCH(bool, enrolled);
        QFETCH(QDateTime, until);
        SchedulePageFixture f;
        f.model->setCurrentDateOverride(now);
        if (!enrolled)
            f.model->setPhase(appstate::AppPhase::notEnrolled);
        SchedulePageModel& page = f.open();
        page.setZone(QTimeZone(zone));
        QCOMPARE(page.pauseActionsEnabled(), enrolled);
        page.applyPausePreset(preset);
        const std::optional<QDateTime> paused = f.model->pauseControl().pausedUntil();
        // Presence is compared before the value, so a missing pause fails here and the optional is
        // read only when it holds a date. The manual flag has to agree with it: a refused preset
        // must not leave an open-ended pause behind.
        QCOMPARE(paused.has_value(), until.isValid());
        if (paused)
            QCOMPARE(*paused, until);
        QCOMPARE(f.model->pauseControl().isManuallyPaused(), until.isValid());
    }

    // Builds the preset by hand, because the listed ones hold no such lengths. Not-a-number needs
    // its own case: each ordered comparison with it is false, so a guard written as "seconds <= 0"
    // would let it through. The manual flag is checked after all three, so none of them may leave
    // a pause, timed or open-ended.
    void durationPresetsOfNothingDoNothing()
    {
        SchedulePageFixture f;
        for (double seconds : {0.0, -60.0, std::numeric_limits<double>::quiet_NaN()})
            TimedPausePreset{u"x"_s, u"x"_s, TimedPausePreset::Kind::duration, seconds}.apply(*f.model, QTimeZone::UTC);
        QVERIFY(!f.model->pauseControl().isManuallyPaused());
    }

    // An open page turns "tomorrow" into "today" at midnight by itself.
    void timedPauseFollowsMidnight()
    {
        SchedulePageFixture f;
        // Moves the store's clock here instead of using the fixed date override, because time has
        // to pass while the page is open. One hour from 23:30 ends at 00:30 on the next day, hence
        // "tomorrow" in the first title.
        f.s.clock.setNow(utc(QDate(2026, 1, 7), QTime(23, 30)));
        SchedulePageModel& page = f.open();
        page.applyPausePreset(u"1h"_s);
        QCOMPARE(page.pauseTitle(), u"Resumes tomorrow at 00:30"_s);
        QSignalSpy changed(&page, &SchedulePageModel::changed);
        // Goes to 23:59, still the same day. Events are processed before counting, so a change
        // that was merely queued would show up here instead of passing unnoticed.
        f.s.clock.advance(std::chrono::minutes(29));
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 0);
        // Goes to 00:01, past midnight but before the pause ends at 00:30. The change may arrive
        // through the event loop, so the check waits for it; no call on the page prompts it.
        f.s.clock.advance(std::chrono::minutes(2));
        QTRY_VERIFY(changed.count() > 0);
        QCOMPARE(page.pauseTitle(), u"Resumes today at 00:30"_s);
    }

    // Walks one page through running, timed and open-ended pauses, resuming between them so that
    // each starts from "running". With the clock held at 14:00 UTC, one hour ends at 15:00 today,
    // while "tomorrow" ends at 00:00 and has to name the next day.
    void pauseCardFollowsThePause()
    {
        SchedulePageFixture f;
        f.model->setCurrentDateOverride(utc(QDate(2026, 1, 7), QTime(14, 0)));
        SchedulePageModel& page = f.open();
        QSignalSpy changed(&page, &SchedulePageModel::changed);
        QCOMPARE(page.pauseRow(), u"running"_s);
        QCOMPARE(page.pauseTitle(), u"Mirvo is running normally."_s);
        QCOMPARE(page.pauseDetail(), u"Pausing stops work immediately."_s);

        page.applyPausePreset(u"1h"_s);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(page.pauseRow(), u"timed"_s);
        QCOMPARE(page.pauseTitle(), u"Resumes today at 15:00"_s);
        QCOMPARE(page.pauseDetail(), u"Work is stopped. It resumes automatically."_s);
        page.resumeNow();
        QCOMPARE(page.pauseRow(), u"running"_s);

        page.applyPausePreset(u"tomorrow"_s);
        QCOMPARE(page.pauseTitle(), u"Resumes tomorrow at 00:00"_s);
        page.resumeNow();

        page.applyPausePreset(u"indefinite"_s);
        QCOMPARE(page.pauseRow(), u"indefinite"_s);
        QCOMPARE(page.pauseTitle(), u"Paused indefinitely"_s);
        QCOMPARE(page.pauseDetail(), u"Work is stopped until you resume."_s);

        // New terms wait: the pause still shows as it is, and the resume waits for the terms.
        account::WorkerLegalAcceptanceStatus terms;
        terms.workerAgreementVersion = u"2"_s;
        terms.privacyPolicyVersion = u"2"_s;
        terms.requiresAcceptance = true;
        // The same status is applied twice, with only the acceptance flag changed, so the
        // difference in behaviour comes from that flag. The first resumeNow has to leave the pause
        // alone, and once the terms are settled the page needs a fresh call: the refused one is
        // not remembered.
        f.model->legalModel().applyStatus(terms);
        QVERIFY(!page.pauseActionsEnabled());
        QCOMPARE(page.pauseRow(), u"indefinite"_s);
        QCOMPARE(page.pauseTitle(), u"Paused indefinitely"_s);
        page.resumeNow();
        QCOMPARE(page.pauseRow(), u"indefinite"_s);
        terms.requiresAcceptance = false;
        f.model->legalModel().applyStatus(terms);
        QVERIFY(page.pauseActionsEnabled());
        page.resumeNow();
        QCOMPARE(page.pauseRow(), u"running"_s);

        // Not enrolled: the presets are off and no open-ended pause is shown.
        f.model->setPhase(appstate::AppPhase::notEnrolled);
        QVERIFY(!page.pauseActionsEnabled());
        QCOMPARE(page.pauseRow(), u"running"_s);
    }

    // Stored text is matched exactly, including case: "Using" is not "using" and falls back to
    // "away", as a missing value does.
    void tabs_data()
    {
        QTest::addColumn<QString>("stored");  // empty: none
        QTest::addColumn<QString>("tab");
        QTest::newRow("fresh") << QString() << u"away"_s;
        QTest::newRow("using") << u"using"_s << u"using"_s;
        QTest::newRow("away") << u"away"_s << u"away"_s;
        QTest::newRow("anything else") << u"Using"_s << u"away"_s;
    }
    // The defaults hold the choice and the page follows them in both directions. The spy is
    // created after selectTab, so its single count belongs to the outside write alone and a second
    // notification for the same write would fail the test.
    void tabs()
    {
        QFETCH(QString, stored);
        QFETCH(QString, tab);
        SchedulePageFixture f;
        if (!stored.isEmpty())
            f.s.defaults->setString(SchedulePageModel::tabKey, stored);
        SchedulePageModel& page = f.open();
        QCOMPARE(page.tab(), tab);
        page.selectTab(u"using"_s);
        QCOMPARE(f.s.defaults->string(SchedulePageModel::tabKey), u"using"_s);
        QCOMPARE(page.tab(), u"using"_s);
        // Written elsewhere, read here.
        QSignalSpy changed(&page, &SchedulePageModel::changed);
        f.s.defaults->setString(SchedulePageModel::tabKey, u"away"_s);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(page.tab(), u"away"_s);
    }

    // The maximum is the machine's memory less 4 GB. The in-use recommendations fit three eighths
    // of the memory, rounded: 16 gives 6, 64 gives 24, and 15.5 gives 5.8, shown as 6. On 15.5 GB
    // the away recommendation is 11, which really leaves 4.5 GB, and the hint states 4.
    void limitsByMemory_data()
    {
        QTest::addColumn<double>("ramGB");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<QString>("awayRamReset");
        QTest::addColumn<QString>("inUseRamReset");
        QTest::addColumn<QString>("ramHint");  // for the away ceiling once reset
        QTest::newRow("8 GB") << 8.0 << 4.0 << u"RESET TO 4 GB"_s << u"RESET TO 3 GB"_s
                              << u"Mirvo can use up to 4 GB RAM \u00b7 4 GB held back for the system and other apps."_s;
        QTest::newRow("16 GB") << 16.0 << 12.0 << u"RESET TO 12 GB"_s << u"RESET TO 6 GB"_s
                               << u"Mirvo can use up to 12 GB RAM \u00b7 4 GB held back for the system and other apps."_s;
        QTest::newRow("64 GB") << 64.0 << 60.0 << u"RESET TO 60 GB"_s << u"RESET TO 24 GB"_s
                               << u"Mirvo can use up to 60 GB RAM \u00b7 4 GB held back for the system and other apps."_s;
        // Rounding would recommend 12 over a limit of 11.5: the recommendation stays within the limit.
        QTest::newRow("15.5 GB") << 15.5 << 11.5 << u"RESET TO 11 GB"_s << u"RESET TO 6 GB"_s
                                 << u"Mirvo can use up to 11 GB RAM \u00b7 4 GB held back for the system and other apps."_s;
    }
    void limitsByMemory()
    {
        QFETCH(double, ramGB);
        QFETCH(double, maximum);
        QFETCH(QString, awayRamReset);
        QFETCH(QString, inUseRamReset);
        QFETCH(QString, ramHint);
        SchedulePageFixture f(ramGB);
        // Starts both ceilings at 1 GB, which is no row's recommendation, so the reset below has a
        // value to change.
        f.s.config.setAwayRamCeilingGB(1);
        f.s.config.setInUseRamCeilingGB(1);
        SchedulePageModel& page = f.open();
        ScheduleSliderField& awayRam = *page.awayRamField();
        QCOMPARE(awayRam.maximum(), maximum);
        QCOMPARE(page.inUseRamField()->maximum(), maximum);
        QCOMPARE(awayRam.resetText(), awayRamReset);
        QCOMPARE(page.inUseRamField()->resetText(), inUseRamReset);
        awayRam.reset();
        QVERIFY(awayRam.isRecommended());
        QCOMPARE(awayRam.hint(), ramHint);
        QVERIFY(f.s.config.awayRamCeilingGB() <= maximum);
    }

    // Opening the page is enough to lower a ceiling; no slider is touched. On 16 GB the limit is
    // 12, so 20 becomes 12 while 10 is already inside and stays. Both are read from the store,
    // which shows that the correction reaches the configuration and not just the slider.
    void ramCeilingsAboveTheLimitComeDownWhenShown()
    {
        SchedulePageFixture f(16);
        f.s.config.setAwayRamCeilingGB(20);
        f.s.config.setInUseRamCeilingGB(10);
        f.settle();
        f.open();
        QCOMPARE(f.s.config.awayRamCeilingGB(), 12.0);
        QCOMPARE(f.s.config.inUseRamCeilingGB(), 10.0);
        QVERIFY(f.s.config.hasPendingSave());
    }

    void slidersAndTheirBadges()
    {
        SchedulePageFixture f(16);
        f.s.config.setIdleMinutes(3);
        // Puts a value in the store that no slider could produce, before the page opens, to see
        // what the field makes of it.
        f.s.config.setAwayCpuCeiling(std::numeric_limits<double>::quiet_NaN());
        SchedulePageModel& page = f.open();
        ScheduleSliderField& idle = *page.idleField();
        QCOMPARE(idle.heading(), u"IDLE FOR AT LEAST"_s);
        QVERIFY(idle.isRecommended());
        QCOMPARE(idle.valueText(), u"3 min"_s);
        idle.move(10);
        QCOMPARE(f.s.config.idleMinutes(), 10.0);
        QVERIFY(!idle.isRecommended());
        QCOMPARE(idle.resetText(), u"RESET TO 3 MIN"_s);
        idle.reset();
        QCOMPARE(f.s.config.idleMinutes(), 3.0);

        // A ceiling that is not a number shows as its recommendation.
        ScheduleSliderField& cpu = *page.awayCpuField();
        QCOMPARE(cpu.value(), 70.0);
        QCOMPARE(cpu.valueText(), u"70%"_s);
        QCOMPARE(cpu.hint(), u"Mirvo can use up to 70% CPU and yields to foreground apps."_s);
        // Figures are cut toward zero.
        cpu.move(69.6);
        QCOMPARE(cpu.valueText(), u"69%"_s);
        QCOMPARE(cpu.resetText(), u"RESET TO 70%"_s);
        // A move beyond the range is held at its upper end, so 500 is stored as 95.
        cpu.move(500);
        QCOMPARE(f.s.config.awayCpuCeiling(), 95.0);
    }

    // The page's switch and the store's pauseOnActivity are opposites: working while in use means
    // not pausing on activity. A ceiling of 0 stands for off, so switching on replaces zeros with
    // the recommendations, here 30% and 6 GB.
    void workWhileInUse()
    {
        SchedulePageFixture f(16);
        f.s.config.setRunWhileUsing(false, 0, 0);
        SchedulePageModel& page = f.open();
        QVERIFY(!page.runWhileUsing());
        page.setRunWhileUsing(true);
        QVERIFY(!f.s.config.pauseOnActivity());
        QCOMPARE(f.s.config.inUseCpuCeiling(), 30.0);
        QCOMPARE(f.s.config.inUseRamCeilingGB(), 6.0);
        QVERIFY(page.inUseCpuField()->isRecommended());
        page.inUseCpuField()->move(45);
        // Ceilings above 0 keep their values when switched on again.
        page.setRunWhileUsing(false);
        QCOMPARE(f.s.config.inUseCpuCeiling(), 0.0);
        page.inUseCpuField()->move(45);
        page.setRunWhileUsing(true);
        QCOMPARE(f.s.config.inUseCpuCeiling(), 45.0);
        QVERIFY(page.runWhileUsing());
    }

    void heatmapWritesTheStoreOncePerGesture()
    {
        SchedulePageFixture f;
        f.s.config.setScheduleGrid(ScheduleGrid::recommended());
        f.settle();
        SchedulePageModel& page = f.open();
        // Attached after the grid is stored and the page opened, so the count starts at zero and
        // covers the preset alone. Writing cell by cell would raise it once for each changed hour.
        QSignalSpy stored(&f.s.config, &WorkerConfigStore::scheduleGridChanged);
        ScheduleGridPainter& grid = *page.grid();
        QCOMPARE(grid.allowedHours(), 128);
        grid.applyPreset(1);
        QCOMPARE(stored.count(), 1);
        QCOMPARE(f.s.config.scheduleGrid(), WeeklySchedule::nightsOnly());
        // Elsewhere, with no stroke: shown at once.
        f.s.config.setScheduleGrid(WeeklySchedule::weekendsOnly());
        QCOMPARE(grid.allowedHours(), 48);
        // Day 0 is Monday, which a weekends-only grid leaves quiet, so toggling hour 9 turns it
        // on. This also shows that the page edits the grid just written elsewhere and not the
        // preset it held before.
        grid.toggleCell(0, 9);
        QCOMPARE(f.s.config.scheduleGrid().isAllowed(0, 9), true);
    }

    // Another worker's grid is loaded afresh, even mid-stroke, where a change of the store alone waits
    // for the stroke's end; the same worker again loads nothing.
    void heatmapReloadsForAnotherWorker()
    {
        SchedulePageFixture f;
        f.s.config.setScheduleGrid(ScheduleGrid::recommended());
        SchedulePageModel& page = f.open();
        ScheduleGridPainter& grid = *page.grid();
        // The painter finds a cell from the frames reported to it, so the frame has to come before
        // the stroke. The point (5, 5) lies in the middle of the 10 by 10 frame of Monday's hour
        // 0. That hour was allowed, so the stroke turns it off and 128 falls to 127.
        grid.reportCellFrame(0, 0, QRectF(0, 0, 10, 10));
        grid.paintAt(QPointF(5, 5));
        QVERIFY(grid.isPainting());
        f.s.config.setScheduleGrid(WeeklySchedule::weekendsOnly());
        QCOMPARE(grid.allowedHours(), 127);

        MachineInfo machine = f.model->machine();
        f.model->setMachine(machine);
        QCOMPARE(grid.allowedHours(), 127);
        machine.workerID = u"wk_other"_s;
        f.model->setMachine(machine);
        QCOMPARE(grid.allowedHours(), 48);
        // Ending the stroke after the reload must write nothing from it. Otherwise the first
        // worker's 127 hours would overwrite the grid of 48 that now belongs to the other one.
        grid.finishStroke();
        QCOMPARE(f.s.config.scheduleGrid(), WeeklySchedule::weekendsOnly());
    }

    // In capture mode the reload reads the variant again, and with it the tab.
    void capturedHeatmapReloadsTheVariant()
    {
        SchedulePageFixture f(16, true);
        SchedulePageModel& page = f.open();
        QCOMPARE(page.grid()->allowedHours(), 128);
        QCOMPARE(page.tab(), u"away"_s);
        // Writing the variant alone leaves the grid as it was. It takes effect when the worker
        // changes, and then moves the grid from 128 to 84 hours and the tab to "using" together.
        f.s.defaults->setString(SchedulePageModel::screenshotVariantKey, u"custom"_s);
        QCOMPARE(page.grid()->allowedHours(), 128);
        QSignalSpy changed(&page, &SchedulePageModel::changed);
        MachineInfo machine = f.model->machine();
        machine.workerID = u"wk_other"_s;
        f.model->setMachine(machine);
        QCOMPARE(page.grid()->allowedHours(), 84);
        QCOMPARE(page.tab(), u"using"_s);
        QVERIFY(changed.count() > 0);
    }

    void screenshotModeEditsItsOwnCopy_data()
    {
        QTest::addColumn<QString>("variant");  // empty: none
        QTest::addColumn<QString>("tab");
        QTest::addColumn<int>("hours");
        QTest::newRow("no variant") << QString() << u"away"_s << 128;
        QTest::newRow("custom") << u"custom"_s << u"using"_s << 84;
        QTest::newRow("other") << u"plain"_s << u"away"_s << 128;
    }
    void screenshotModeEditsItsOwnCopy()
    {
        QFETCH(QString, variant);
        QFETCH(QString, tab);
        QFETCH(int, hours);
        SchedulePageFixture f(32, true);
        // Stores values unlike any the page should show: 55% where it must say 80%, and an empty
        // week where it must count 84 or 128. A page that read the store would be caught by the
        // first comparisons.
        f.s.config.setAwayCpuCeiling(55);
        f.s.config.setScheduleGrid(WeeklySchedule::clear());
        f.s.config.saveNow();
        if (!variant.isEmpty())
            f.s.defaults->setString(SchedulePageModel::screenshotVariantKey, variant);
        // Keeps the file's exact bytes after an explicit save. The check for content matters, as
        // two empty reads would compare equal at the end and prove nothing.
        const QByteArray before = f.home.config();
        QVERIFY(!before.isEmpty());

        SchedulePageModel& page = f.open();
        QVERIFY(page.editsCopy());
        QCOMPARE(page.tab(), tab);
        QCOMPARE(page.grid()->allowedHours(), hours);
        // The capture machine's plan, as setup's pictures recommend it.
        QCOMPARE(page.awayCpuField()->valueText(), u"80%"_s);
        // The fixture has 32 GB, whose limit would be 28. The 12 GB shown therefore comes from the
        // capture plan and not from the fixture's machine.
        QCOMPARE(page.awayRamField()->valueText(), u"12 GB"_s);
        QCOMPARE(page.inUseCpuField()->valueText(), u"45%"_s);
        QCOMPARE(page.inUseRamField()->valueText(), u"6 GB"_s);
        QCOMPARE(page.idleField()->valueText(), u"3 min"_s);
        QVERIFY(page.awayCpuField()->isRecommended());
        QVERIFY(page.inUseCpuField()->isRecommended());

        // Edits stay in the page.
        page.awayCpuField()->move(20);
        page.grid()->applyPreset(0);
        page.setRunWhileUsing(false);
        page.setPauseOnMeeting(false);
        QCOMPARE(page.awayCpuField()->valueText(), u"20%"_s);
        QCOMPARE(page.grid()->allowedHours(), 168);
        // Gives a delayed write its chance to happen before the store and the file are compared.
        // Checked earlier, a save still waiting could be missed.
        f.settle();
        QCOMPARE(f.s.config.awayCpuCeiling(), 55.0);
        QCOMPARE(f.s.config.scheduleGrid(), WeeklySchedule::clear());
        QVERIFY(f.s.config.pauseOnMeeting());
        QVERIFY(f.s.config.dirtyFields().isEmpty());
        QCOMPARE(f.home.config(), before);
    }

    // The rows fit a twentieth of the card's width, held between 32 and 56: 1000 gives 50, while
    // 500 would give 25 and is raised to 32, and 1400 would give 70 and is cut to 56. A width of
    // 0, before layout, gives 40 instead of the lower bound.
    void dayLabelColumn_data()
    {
        QTest::addColumn<double>("cardWidth");
        QTest::addColumn<double>("width");
        QTest::newRow("unknown") << 0.0 << 40.0;
        QTest::newRow("500") << 500.0 << 32.0;
        QTest::newRow("1000") << 1000.0 << 50.0;
        QTest::newRow("1400") << 1400.0 << 56.0;
    }
    void dayLabelColumn()
    {
        QFETCH(double, cardWidth);
        QFETCH(double, width);
        QCOMPARE(SchedulePageModel::heatmapDayLabelWidth(cardWidth), width);
    }
};

} // namespace

MIRVO_TEST_MAIN(SchedulePageTest)
#include "tst_schedulepage.moc"
