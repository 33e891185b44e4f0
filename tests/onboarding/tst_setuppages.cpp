/*
 * Runs the word drum, the identity page and the performance page on a clock that moves only when a
 * test moves it, so waits and animations can be checked to the millisecond. The drum tests use a
 * small fixture that hands each chosen word back as the selection; the page tests put a real setup
 * model behind the page and compare what the page shows with what the model holds. A timed check
 * has to start its action first and then call pass, which both advances the clock and runs the
 * event loop that the timers' callbacks need.
 */
#include "OnboardingTestSupport.h"
#include "TestMain.h"

#include "config/OnboardingConfiguration.h"
#include "onboarding/IdentityStepState.h"
#include "onboarding/OnboardingViewModel.h"
#include "onboarding/PerformanceStepState.h"
#include "onboarding/WorkerIDDrum.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <numeric>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// The order matters: tests name rows by index, so amber is 0 and eager is 4, and a position is
// read modulo five. Position 6 is therefore brisk again, one lap on.
const QStringList fiveWords{u"amber"_s, u"brisk"_s, u"calm"_s, u"dusky"_s, u"eager"_s};

// Moves the clock on a millisecond at a time, letting each woken timer run.
void pass(ManualClock& clock, int milliseconds)
{
    // One large advance would carry the clock past later deadlines before a callback had run to
    // set them. Single steps let a callback start its next wait at the right time, which chained
    // timers such as the spin's steps depend on.
    for (int i = 0; i < milliseconds; ++i) {
        clock.advance(Milliseconds(1));
        // A woken timer resumes through its thread's queue, then runs its callback.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }
}

// A drum on screen over the five words at `selection`, whose chosen words come back as its selection
// the way the identity page feeds them back.
struct Drum {
    // Declared before the drum that is given it, so it is destroyed after the drum.
    ManualClock clock;
    WorkerIDDrum drum;
    // Collects each reported word in order, so a test can tell a word that was reported twice from
    // one reported once.
    QStringList chosen;

    // The words go in before the selection, and appear() comes last, so the drum comes up already
    // standing on the selected row: "brisk" gives position 1.0.
    explicit Drum(const QString& selection, int slot = 0)
    {
        drum.setClock(clock);
        drum.setWords(fiveWords);
        drum.setSelection(selection);
        drum.setSlotIndex(slot);
        drum.appear();
        QObject::connect(&drum, &WorkerIDDrum::wordChosen, &drum, [this](const QString& word) {
            chosen << word;
            // Closes the loop that the page normally closes: the drum reports a word, and its
            // owner sets the selection. Without this the drum's selection would stay on the old
            // word after a scroll or a key.
            drum.setSelection(word);
        });
    }
};

// The defaults, t2 with 16 GB, are what the expected numbers in fieldsEditTheConfiguration rest
// on: 80 % CPU and 12 GB away, 6 GB in use. Changing them here breaks those checks.
OnboardingDependencies modelDeps(ManualClock& clock, UserDefaults& defaults, ChipTier tier = ChipTier::t2,
                                 double ramGB = 16)
{
    OnboardingDependencies d = replayDependencies(clock, defaults);
    d.machine->chipTier = tier;
    // 1073741824 is 2^30, so 16 gives 17179869184 bytes. The product is taken as a double first,
    // which also allows fractions of a gigabyte.
    d.machine->physicalMemoryBytes = quint64(ramGB * 1073741824.0);
    return d;
}

// Qt Test runs a slot once for each row of the slot with the same name and the suffix _data, so
// the two must be renamed together.
class SetupPagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- The drum -----------------------------------------------------------------------------------------

    void nearestVirtualIndex_data()
    {
        // The expected value is the whole number nearest to the position that equals the index
        // modulo the word count. The drum rolls to that number, so it takes the shorter way round
        // instead of crossing the whole list.
        QTest::addColumn<double>("position");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("expected");
        QTest::newRow("already there") << 2.0 << 2 << 2.0;
        QTest::newRow("one ahead") << 2.0 << 3 << 3.0;
        // Row 0 is also row 5: going back to 0 takes four rows, going on to 5 takes one.
        QTest::newRow("short way round, forward") << 4.0 << 0 << 5.0;
        QTest::newRow("short way round, back") << 0.0 << 4 << -1.0;
        // With five words, index 1 stands at 11 and 16 around position 12. 11 is one row away and
        // 16 is four, so the lap is kept and the drum goes back one row.
        QTest::newRow("a later lap") << 12.0 << 1 << 11.0;
        QTest::newRow("negative position") << -3.0 << 1 << -4.0;
        QTest::newRow("fraction") << 2.4 << 4 << 4.0;
        // Ten words: from 0 to 5 is 5 either way; the tie goes behind.
        QTest::newRow("tie behind and ahead, n = 10") << 0.0 << 5 << -5.0;
    }
    void nearestVirtualIndex()
    {
        QFETCH(double, position);
        QFETCH(int, index);
        // The word count is read from the row's name, so a new row for ten words must have "n =
        // 10" in its tag; otherwise it is run with five.
        const int count = QByteArray(QTest::currentDataTag()).contains("n = 10") ? 10 : 5;
        QTEST(WorkerIDDrum::nearestVirtualIndex(position, index, count), "expected");
    }

    void roundsHalvesAwayAndWraps_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<QString>("centre");
        // 2.5 becomes 3, which is dusky. Below zero the half goes the other way, so -0.5 becomes
        // -1, and -1 modulo five is 4, the last word.
        QTest::newRow("2.5 rounds up") << 2.5 << u"dusky"_s;
        QTest::newRow("-0.5 rounds down, wraps to the last") << -0.5 << u"eager"_s;
        QTest::newRow("a lap ahead") << 6.0 << u"brisk"_s;
        // Infinity has no nearest row, so the drum falls back to the first word.
        QTest::newRow("not finite") << qInf() << u"amber"_s;
    }
    void roundsHalvesAwayAndWraps()
    {
        Drum d(u"amber"_s);
        QFETCH(double, position);
        QTEST(d.drum.wordAt(position, 0), "centre");
        // The second argument counts rows from the centre. One row above amber wraps to the end of
        // the list.
        QCOMPARE(d.drum.wordAt(0, -1), u"eager"_s);
        QCOMPARE(d.drum.wordAt(0, 2), u"calm"_s);
        // The nearest row to 2.25 is 2, so the row after it lies (2 - 2.25 + 1) × 28 = 21 from the
        // centre, 28 being the height of a row.
        QCOMPARE(WorkerIDDrum::rowOffset(2.25, 1), (2 - 2.25 + 1) * 28);
    }

    void keysWrapTheShortWay_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("to");
        QTest::addColumn<double>("position");
        // The position is checked before it is folded back: 5.0 is amber one lap on, one row down
        // from eager at 4.0. A target of 0.0 would roll back through the entire list.
        QTest::newRow("down from the last") << u"eager"_s << 1 << u"amber"_s << 5.0;
        QTest::newRow("up from the first") << u"amber"_s << -1 << u"eager"_s << -1.0;
        // A selection that is not in the list counts as row 0, so one step down lands on row 1.
        QTest::newRow("unknown selection steps from the first") << u"zzz"_s << 1 << u"brisk"_s << 1.0;
    }
    void keysWrapTheShortWay()
    {
        QFETCH(QString, from);
        QFETCH(int, step);
        Drum d(from);
        d.drum.moveSelection(step);
        QTEST(d.chosen.value(0), "to");
        QCOMPARE(d.chosen.size(), 1);
        // One row in the short direction, eased; then folded back into the list's range.
        QTEST(d.drum.rollPosition(), "position");
        QCOMPARE(d.drum.motion(), WorkerIDDrum::Motion::ease);
        // After 220 ms the ease is over and the position is folded into 0 to 4, for example from
        // 5.0 to 0.0. The motion must be a jump by then, or the fold would be seen as a roll
        // through the list.
        pass(d.clock, 220);
        QCOMPARE(d.drum.rollPosition(), double(fiveWords.indexOf(d.chosen.value(0))));
        QCOMPARE(d.drum.motion(), WorkerIDDrum::Motion::jump);
    }

    void scrollMovesThenSnapsAfterQuiet()
    {
        Drum d(u"amber"_s);
        QSignalSpy focus(&d.drum, &WorkerIDDrum::focusReleased);
        // Negative distances move towards later words. 56 is two rows of 28, and only the word
        // that ends up in the centre is reported, not the brisk passed on the way.
        d.drum.scroll(-56);
        QCOMPARE(d.drum.rollPosition(), 2.0);
        QCOMPARE(d.chosen, QStringList{u"calm"_s});
        QVERIFY(d.drum.isUserInteracting());
        QCOMPARE(focus.size(), 1);

        // A part row; the snap waits for 0.12 s without events, each event restarting the wait.
        d.drum.scroll(-14 - 1);
        // Fifteen more is 2 + 15/28, about 2.54, so the nearest row is already 3 although the drum
        // has not snapped to it.
        QCOMPARE(d.drum.centerWord(), u"dusky"_s);
        pass(d.clock, 100);
        d.drum.scroll(-2);
        // By now 219 ms have passed since the first part scroll but only 119 since the last one.
        // The snap must still be waiting; the next millisecond completes the 120.
        pass(d.clock, 119);
        QVERIFY(d.drum.rollPosition() != 3.0);
        pass(d.clock, 1);
        QCOMPARE(d.drum.rollPosition(), 3.0);
        QCOMPARE(d.drum.motion(), WorkerIDDrum::Motion::ease);
        QCOMPARE(d.drum.motionMs(), 160);
        QVERIFY(d.drum.isUserInteracting());
        // The snap itself takes 160 ms, and the drum counts as in use while it runs, so the check
        // comes after a longer wait.
        pass(d.clock, 190);
        QVERIFY(!d.drum.isUserInteracting());
        // Dusky was reported when it reached the centre. Snapping onto the same word must not
        // report it a second time.
        QCOMPARE(d.chosen, (QStringList{u"calm"_s, u"dusky"_s}));
        QCOMPARE(d.drum.selection(), u"dusky"_s);
    }

    void disabledDrumTakesNoInput()
    {
        Drum d(u"brisk"_s);
        QSignalSpy focus(&d.drum, &WorkerIDDrum::focusReleased);
        d.drum.setDisabled(true);
        // Disabling gives up the focus by itself, before any input arrives.
        QCOMPARE(focus.size(), 1);
        d.drum.scroll(-28);
        d.drum.dragChanged(-28);
        d.drum.dragEnded();
        d.drum.moveSelection(1);
        d.drum.select(u"calm"_s);
        QVERIFY(d.chosen.isEmpty());
        QCOMPARE(d.drum.rollPosition(), 1.0);
    }

    void dragBetweenRowsSettlesOnTheNearer()
    {
        Drum d(u"brisk"_s);
        d.drum.dragChanged(-10);  // a third of a row onwards
        // Ten of 28 is less than half a row, so brisk is still the centre word and nothing has
        // been reported yet.
        QCOMPARE(d.drum.rollPosition(), 1 + 10 / 28.0);
        d.drum.dragChanged(-20);
        QCOMPARE(d.chosen, QStringList{u"calm"_s});
        d.drum.dragEnded();
        // Ending a drag settles at once; unlike a scroll, it does not wait for 120 ms of quiet.
        QCOMPARE(d.drum.rollPosition(), 2.0);
        QCOMPARE(d.drum.motionMs(), 160);
        // Dragging down brings the previous word.
        pass(d.clock, 190);
        d.drum.dragChanged(28);
        d.drum.dragEnded();
        QCOMPARE(d.chosen.last(), u"brisk"_s);
    }

    void spinsItsStepsThenSettles_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<int>("steps");
        QTest::addColumn<double>("sum");
        // Later slots take more steps and longer in all, so the drums come to rest one after
        // another, the feature drum last.
        QTest::newRow("adjective") << 0 << 24 << 0.390083;
        QTest::newRow("color") << 1 << 33 << 0.623071;
        QTest::newRow("feature") << 2 << 42 << 0.904063;
    }
    void spinsItsStepsThenSettles()
    {
        QFETCH(int, slot);
        QFETCH(int, steps);
        const auto intervals = WorkerIDDrum::spinIntervals(slot);
        QCOMPARE(int(intervals.size()), steps);
        QFETCH(double, sum);
        QVERIFY(qAbs(std::accumulate(intervals.begin(), intervals.end(), 0.0) - sum) < 1e-6);
        // The intervals fit base × (1 + (i / steps)²) for i = 1 … steps, so the last is twice the
        // base and the spin slows down. For slot 0 the base is 0.012 s: 0.012 × (24 + 8.5069)
        // gives the 0.390083 in the table.
        QVERIFY(qAbs(intervals.back() - 2 * intervals.front() * steps * steps / (steps * steps + 1.0)) < 1e-9);

        Drum d(u"brisk"_s, slot);
        // The trigger and the new word in one update: the drum spins from where it stands.
        d.drum.setSpinTrigger(1);
        d.drum.setSelection(u"dusky"_s);
        // The start is put off to the event loop, so that the trigger and the new selection can
        // arrive in either order within one update. Until then the drum must not move, not even to
        // the new word.
        QCOMPARE(d.drum.rollPosition(), 1.0);
        QCoreApplication::processEvents();
        QVERIFY(d.drum.isSpinning());
        QCOMPARE(d.drum.rollPosition(), 2.0);
        QCOMPARE(d.drum.motion(), WorkerIDDrum::Motion::linear);
        // At the end the position is folded back to 3.0, which hides how far the drum rolled. The
        // highest value has to be caught on the way.
        double highest = d.drum.rollPosition();
        QObject::connect(&d.drum, &WorkerIDDrum::rollPositionChanged, &d.drum,
                         [&] { highest = std::max(highest, d.drum.rollPosition()); });
        // The longest spin takes about 904 ms; the rest leaves room for the drum to settle.
        pass(d.clock, 1200);
        QVERIFY(!d.drum.isSpinning());
        // It passed at least its steps before settling, on the new word, in the list's range.
        QVERIFY2(highest >= 1 + steps, qPrintable(QString::number(highest)));
        QCOMPARE(d.drum.rollPosition(), 3.0);
        QCOMPARE(d.drum.centerWord(), u"dusky"_s);
        // A spin shows a word that its owner has already set. Reporting it as chosen would send it
        // back as if the user had picked it.
        QVERIFY(d.chosen.isEmpty());
    }

    void spinTriggerRaisedBeforeAppearingIsIgnored()
    {
        ManualClock clock;
        WorkerIDDrum drum;
        drum.setClock(clock);
        drum.setWords(fiveWords);
        drum.setSelection(u"calm"_s);
        // The value present when the drum appears is the starting point, and only a later change
        // starts a spin. A page that is opened again would otherwise spin on its own.
        drum.setSpinTrigger(4);
        drum.appear();
        QCoreApplication::processEvents();
        QVERIFY(!drum.isSpinning());
        QCOMPARE(drum.rollPosition(), 2.0);
    }

    void wheelDelta_data()
    {
        QTest::addColumn<QPointF>("pixel");
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<double>("delta");
        // Qt reports 120 angle units for one notch of an ordinary wheel. That is worth one row of
        // 28, so 60 units give 14.
        QTest::newRow("one notch up") << QPointF() << QPoint(0, 120) << 28.0;
        QTest::newRow("half a notch down") << QPointF() << QPoint(0, -60) << -14.0;
        QTest::newRow("a touchpad's pixels win") << QPointF(0, -7) << QPoint(0, -120) << -7.0;
    }
    void wheelDelta()
    {
        QFETCH(QPointF, pixel);
        QFETCH(QPoint, angle);
        QTEST(WorkerIDDrum::wheelDelta(pixel, angle), "delta");
    }

    // ---- The identity page ----------------------------------------------------------------------------------

    void spinGateHoldsUntilTheLastDrumSettles()
    {
        // This is the feature drum's 0.904063 s plus 0.33 s, which keeps the page locked until the
        // slowest drum has settled.
        QVERIFY(qAbs(IdentityStepState::spinResetDelay() - 1.234063) < 1e-6);
        ManualClock clock;
        auto defaults = UserDefaults::inMemory();
        OnboardingDependencies deps = modelDeps(clock, *defaults);
        quint32 draw = 0;
        // A counter in place of chance: successive draws run 1, 2, 3 and so on, so each spin gives
        // other words and the result is repeatable.
        deps.randomBelow = [&draw](quint32 bound) { return ++draw % bound; };
        OnboardingViewModel model(std::move(deps));
        IdentityStepState page;
        page.setClock(clock);
        page.setModelObject(&model);

        const QString first = model.workerID();
        page.spinAgain();
        const QString spun = model.workerID();
        QVERIFY(spun != first);
        QCOMPARE(page.spinRequestID(), 1);
        QVERIFY(page.isSpinAnimating() && page.drumsDisabled() && !page.canSpin());
        // A second press during the animation must change neither the ID nor the request number;
        // the drums would otherwise be sent to new words in mid-spin.
        page.spinAgain();
        QCOMPARE(model.workerID(), spun);
        QCOMPARE(page.spinRequestID(), 1);

        // The delay is 1234.063 ms, so the page is still locked at 1234 and free at 1235.
        pass(clock, 1234);
        QVERIFY(page.isSpinAnimating());
        pass(clock, 1);
        QVERIFY(!page.isSpinAnimating());
        QVERIFY(page.canSpin());
        page.spinAgain();
        QCOMPARE(page.spinRequestID(), 2);
        QVERIFY(model.workerID() != spun);
    }

    void identityRules()
    {
        ManualClock clock;
        auto defaults = UserDefaults::inMemory();
        OnboardingViewModel model(modelDeps(clock, *defaults));
        IdentityStepState page;
        page.setClock(clock);
        QStringList copied;
        page.setCopier([&copied](const QString& text) { copied << text; });
        page.setModelObject(&model);

        // A drum's word outside its list changes nothing; one inside replaces its slot.
        const QStringList words = model.workerIDWords();
        page.chooseWord(1, u"not-a-color"_s);
        QCOMPARE(model.workerIDWords(), words);
        // Takes the word after the current one, or the first word when the current one is the
        // last, so the choice differs from what is there now.
        const QString other = page.slotWords(1).value(page.slotWords(1).indexOf(words.at(1)) + 1,
                                                      page.slotWords(1).value(0));
        page.chooseWord(1, other);
        QCOMPARE(page.slotSelection(1), other);
        QCOMPARE(page.slotSelection(0), words.at(0));

        page.copyWorkerID();
        QCOMPARE(copied, QStringList{model.workerID()});
        QCOMPARE(page.workerIDAccessibleName(), u"Worker ID "_s + model.workerID());
        QCOMPARE(page.slotTitle(2), u"Feature"_s);

        // The validators' lines, and the recovery button's title from the model's choice.
        QVERIFY(page.workerIDMessage().isEmpty());
        model.applyWorkerID(u"Bad ID!"_s);
        QVERIFY(!page.workerIDMessage().isEmpty());
        QVERIFY(page.recoveryTitle().isEmpty());
        // A valid ID is put back first, so the recovery title that follows comes from the
        // registration error and not from the bad ID.
        model.applyWorkerID(words.join(u'-'));
        model.handleRegistrationError(
            account::CoordinatorRegistrationError::make(account::CoordinatorRegistrationError::Kind::existingWorkerTokenRequired));
        QCOMPARE(page.recoveryTitle(), u"Generate Fresh ID and Retry"_s);
    }

    // ---- The performance page -------------------------------------------------------------------------------

    void limitsByMemoryAndTier_data()
    {
        QTest::addColumn<double>("ram");
        QTest::addColumn<int>("tier");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("reserve");
        QTest::addColumn<double>("awayCpu");
        QTest::addColumn<double>("inUseCpu");
        QTest::addColumn<double>("awayRam");
        QTest::addColumn<double>("inUseRam");
        // The maximum is the memory less 4 GB but at least 4, and the reserve is what remains. 6
        // GB gives 4 and 2, 16 GB gives 12 and 4. In-use RAM fits three eighths of the memory as a
        // whole number: 6 GB gives 2.25, so 2.
        QTest::newRow("6 GB t1") << 6.0 << 0 << 4.0 << 2.0 << 70.0 << 30.0 << 4.0 << 2.0;
        QTest::newRow("8 GB t2") << 8.0 << 1 << 4.0 << 4.0 << 80.0 << 45.0 << 4.0 << 3.0;
        QTest::newRow("16 GB t2") << 16.0 << 1 << 12.0 << 4.0 << 80.0 << 45.0 << 12.0 << 6.0;
        QTest::newRow("32 GB t3") << 32.0 << 2 << 28.0 << 4.0 << 90.0 << 60.0 << 28.0 << 12.0;
        QTest::newRow("64 GB t4") << 64.0 << 3 << 60.0 << 4.0 << 95.0 << 70.0 << 60.0 << 24.0;
        // The same tier as the first row, yet 80 and 40 instead of 70 and 30: the CPU
        // recommendation depends on the memory as well as on the tier.
        QTest::newRow("64 GB t1") << 64.0 << 0 << 60.0 << 4.0 << 80.0 << 40.0 << 60.0 << 24.0;
        // The floor of 4 GB is above the machine's 3, so the difference would be -1; the reserve
        // stops at 0.
        QTest::newRow("3 GB (below the reserve)") << 3.0 << 0 << 4.0 << 0.0 << 70.0 << 30.0 << 4.0 << 1.0;
    }
    void limitsByMemoryAndTier()
    {
        QFETCH(double, ram);
        QFETCH(int, tier);
        const PerformanceLimits limits = PerformanceLimits::of(ChipTier(tier), ram);
        QTEST(limits.ramMaximum, "maximum");
        QTEST(limits.ramReserve, "reserve");
        QTEST(limits.recommendedAwayCpu, "awayCpu");
        QTEST(limits.recommendedInUseCpu, "inUseCpu");
        QTEST(limits.recommendedAwayRam, "awayRam");
        QTEST(limits.recommendedInUseRam, "inUseRam");
        QFETCH(double, reserve);
        QCOMPARE(limits.ramCapHint(7.9), u"Mirvo can use up to 7 GB RAM \u00b7 %1 GB held back for the system and other apps."_s
                                             .arg(int(reserve)));
    }

    void texts()
    {
        // Fractions are cut off, not rounded, so the hint does not promise more than the cap: 79.6
        // is shown as 79.
        QCOMPARE(PerformanceLimits::cpuCapHint(79.6), u"Mirvo can use up to 79% CPU and yields to foreground apps."_s);
        // NaN and the infinities have no whole number, and converting them to an integer is
        // undefined in C++, so a dash stands in for them.
        QCOMPARE(PerformanceLimits::wholeNumber(qQNaN()), u"\u2014"_s);
        QCOMPARE(PerformanceLimits::wholeNumber(-qInf()), u"\u2014"_s);
        QCOMPARE(PerformanceLimits::wholeNumber(-2.7), u"-2"_s);
        QCOMPARE(PerformanceLimits::cpuCapHint(qInf()), u"Mirvo can use up to \u2014% CPU and yields to foreground apps."_s);
    }

    void fieldsEditTheConfiguration()
    {
        ManualClock clock;
        auto defaults = UserDefaults::inMemory();
        OnboardingViewModel model(modelDeps(clock, *defaults));
        PerformanceStepState page;
        page.setModelObject(&model);

        // Setup starts from the recommendations: every field is at its badge, away-only, 3 minutes.
        for (const QVariantMap& field : {page.awayCpu(), page.awayRam(), page.inUseCpu(), page.inUseRam()})
            QVERIFY2(field.value(u"isRecommended"_s).toBool(), qPrintable(field.value(u"valueText"_s).toString()));
        QCOMPARE(page.idleDelayMinutes(), 3);
        QVERIFY(page.pauseOnMeeting() && page.pauseOnHeavyApp() && !page.runsWhileInUse());
        QCOMPARE(page.awayRam().value(u"max"_s).toDouble(), 12.0);
        QCOMPARE(page.inUseCpu().value(u"max"_s).toDouble(), 95.0);

        // A RAM move rounds, stays within 0 … M and leaves the preset; a CPU move makes it custom.
        const auto preset = model.configuration().preset;
        // 40 is above this machine's maximum of 16 - 4 = 12 GB and is cut to it.
        page.setFieldValue(u"awayRam"_s, 40);
        QCOMPARE(model.configuration().awayRamCeilingGB, 12.0);
        page.setFieldValue(u"inUseRam"_s, 0);
        QCOMPARE(model.configuration().inUseRamCeilingGB, 0.0);
        QCOMPARE(model.configuration().preset, preset);
        const QVariantMap inUseRam = page.inUseRam();
        QCOMPARE(inUseRam.value(u"isRecommended"_s).toBool(), false);
        QCOMPARE(inUseRam.value(u"resetLabel"_s).toString(), u"RESET TO 6 GB"_s);
        QCOMPARE(inUseRam.value(u"valueText"_s).toString(), u"0 GB"_s);
        // 0.4 rounds to 0, which is a valid cap and not a sign for "unset".
        page.setFieldValue(u"awayCpu"_s, 0.4);
        QCOMPARE(model.configuration().idleCpuCapPercent, 0);
        QCOMPARE(model.configuration().preset, OnboardingPerformancePreset::custom);
        QCOMPARE(page.awayCpu().value(u"resetLabel"_s).toString(), u"RESET TO 80%"_s);
        page.setFieldValue(u"awayCpu"_s, qQNaN());
        QCOMPARE(model.configuration().idleCpuCapPercent, 0);

        page.resetField(u"awayCpu"_s);
        page.resetField(u"inUseRam"_s);
        QCOMPARE(model.configuration().idleCpuCapPercent, 80);
        QCOMPARE(model.configuration().inUseRamCeilingGB, 6.0);
        QVERIFY(page.awayCpu().value(u"isRecommended"_s).toBool());

        // A stored delay the picker does not offer shows as 3 minutes and stays until a choice.
        OnboardingConfiguration configuration = model.configuration();
        configuration.minIdleMinutes = 2;
        model.setConfiguration(configuration);
        QCOMPARE(page.idleDelayMinutes(), 3);
        QCOMPARE(model.configuration().minIdleMinutes, 2);
        // 7 is not on offer either, so the call is ignored and the stored 2 survives; 10 is on
        // offer and replaces it.
        page.setIdleDelayMinutes(7);
        QCOMPARE(model.configuration().minIdleMinutes, 2);
        page.setIdleDelayMinutes(10);
        QCOMPARE(model.configuration().minIdleMinutes, 10);

        // The switch is the opposite of the stored setting: running while in use means not pausing
        // on activity.
        page.setRunsWhileInUse(true);
        QVERIFY(!model.configuration().pauseOnActivity);
        page.setPauseOnMeeting(false);
        QVERIFY(!model.configuration().pauseOnMeeting);
    }
};

} // namespace

// The test class is declared in a source file, so its moc output has to be included after it;
// without that include the class has no meta-object to link against.
MIRVO_TEST_MAIN(SetupPagesTest)
#include "tst_setuppages.moc"
