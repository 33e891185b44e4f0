/*
 * Drives EarningLoopDemoController through claim, transcribe and paid, and checks its phase, its
 * stored flags and the analytics it reports. Each behaviour test builds its own Demo, so the
 * clock, the in-memory defaults and the event list start out fresh. Time moves when a test calls
 * pass(), which advances the manual clock and then runs the event loop so that the controller can
 * react before the next comparison. The analytics sink appends to the same Demo's list, which
 * makes the order and number of reports checkable. The final test compares the fixed texts of each
 * phase and needs no controller.
 */
#include "ManualClock.h"
#include "TestMain.h"

#include "config/UserDefaults.h"
#include "onboarding/EarningLoopDemonstration.h"

#include <QSignalSpy>
#include <QTest>

using namespace mirvo;
using namespace mirvo::onboarding;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Phase = EarningLoopDemoPhase;
using Result = EarningLoopDemo::CompletionResult;

// The wait used unless a test passes its own. The literal times in aPressRestartsTheWait are
// worked out from these 1100 ms and have to change with it.
constexpr Milliseconds step{1100};

// A controller on a manual clock whose sink records "started" and "completed:<result>".
struct Demo {
    // Members are destroyed in reverse order, so the controller goes first, while the clock,
    // defaults and event list it was given still exist. Keep the controller last.
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    QStringList events;
    std::unique_ptr<EarningLoopDemoController> controller;

    explicit Demo(bool autoAdvance = true, Milliseconds after = step)
    {
        EarningLoopDemoController::Options o;
        o.autoAdvance = autoAdvance;
        o.autoAdvanceAfter = after;
        o.clock = &clock;
        // The sink captures this, so a Demo must stay where it was built. A failed QCOMPARE in
        // here records the failure and leaves the lambda before the event is appended.
        o.analyticsSink = [this](const EarningLoopDemoAnalyticsEvent& event, const QHash<QString, QString>& props) {
            QString line = event.kind == EarningLoopDemoAnalyticsEvent::Kind::started ? u"started"_s : u"completed"_s;
            if (props.contains(u"completion_result"_s))
                line += u':' + props.value(u"completion_result"_s);
            QCOMPARE(props.value(u"demo_kind"_s), u"earning_loop"_s);
            QCOMPARE(props.value(u"entry_point"_s), u"onboarding_done"_s);
            events << line;
        };
        controller = std::make_unique<EarningLoopDemoController>(*defaults, std::move(o));
    }
    // Moving the clock is not enough, because the controller's reaction may be queued. The second
    // turn of the event loop picks up work that the first one queued.
    void pass(Milliseconds time)
    {
        clock.advance(time);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // True only when both keys are set, so a completion that stored one of them does not pass.
    bool flagsWritten() const
    {
        return defaults->boolValue(EarningLoopDemoController::completedKey)
            && defaults->boolValue(EarningLoopDemoController::pendingPopoverHandoffKey);
    }
};

class TestEarningLoopDemo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsThroughItsPhasesOnTheClock()
    {
        Demo d;
        QCOMPARE(d.controller->primaryCTA(), u"Next"_s);
        d.controller->start();
        QCOMPARE(d.controller->phase(), Phase::claim);
        QVERIFY(d.controller->isActive());
        // Tests the boundary from both sides: after 1099 ms the phase is still claim, and the 1 ms
        // that follows reaches 1100 and moves it to transcribe.
        d.pass(step - Milliseconds(1));
        QCOMPARE(d.controller->phase(), Phase::claim);
        d.pass(Milliseconds(1));
        QCOMPARE(d.controller->phase(), Phase::transcribe);
        d.pass(step);
        QCOMPARE(d.controller->phase(), Phase::paid);
        QCOMPARE(d.controller->primaryCTA(), u"See status in tray"_s);
        // Paid waits for the owner.
        d.pass(step * 10);
        QCOMPARE(d.controller->phase(), Phase::paid);
        // Shows that paid has no sleep left on the clock, rather than one longer than the ten
        // steps just passed.
        QCOMPARE(d.clock.pendingSleeps(), 0);
        // A second start (the view shown again) changes nothing and reports nothing.
        d.controller->start();
        QCOMPARE(d.controller->phase(), Phase::paid);
        QCOMPARE(d.events, QStringList{u"started"_s});
    }

    void aPressRestartsTheWait()
    {
        Demo d;
        d.controller->start();
        d.pass(Milliseconds(1000));
        // Pressed at 1000 ms, so the new deadline is 1000 + 1100 = 2100 ms. The two waits below
        // stop at 1500 ms, past the old deadline, and at exactly 2100 ms.
        d.controller->advance();
        QCOMPARE(d.controller->phase(), Phase::transcribe);
        // The old deadline (1.1 s from the start) passes without a move.
        d.pass(Milliseconds(500));
        QCOMPARE(d.controller->phase(), Phase::transcribe);
        d.pass(Milliseconds(600));
        QCOMPARE(d.controller->phase(), Phase::paid);
    }

    void advanceOnlyWhileRunning()
    {
        Demo d(false);
        d.controller->advance();
        QCOMPARE(d.controller->phase(), Phase::claim);
        QVERIFY(!d.controller->isActive());
        d.controller->start();
        d.pass(step * 3);
        QCOMPARE(d.controller->phase(), Phase::claim); // no timer without autoAdvance
        d.controller->advance();
        d.controller->advance();
        QVERIFY(d.controller->isInLastPhase());
        // The two presses above already reached paid, so this third one checks that advancing from
        // the last phase has no effect.
        d.controller->advance();
        QCOMPARE(d.controller->phase(), Phase::paid);
    }

    void zeroWaitReachesPaidTurnByTurn()
    {
        Demo d(true, Milliseconds(0));
        d.controller->start();
        QCOMPARE(d.controller->phase(), Phase::claim);
        // The manual clock is never advanced here. QTRY_COMPARE keeps running the event loop until
        // the phase matches, which is enough for waits of zero.
        QTRY_COMPARE(d.controller->phase(), Phase::paid);
    }

    void completion_data()
    {
        QTest::addColumn<int>("advances");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("event");
        // Zero advances leave the run on claim, while two take it through transcribe to paid. Enum
        // values travel as int because the columns are declared that way.
        QTest::newRow("skipped during claim") << 0 << int(Result::skipped) << u"completed:skipped"_s;
        QTest::newRow("finished on paid") << 2 << int(Result::completed) << u"completed:completed"_s;
    }
    void completion()
    {
        QFETCH(int, advances);
        QFETCH(int, result);
        QFETCH(QString, event);
        Demo d;
        d.controller->start();
        for (int i = 0; i < advances; ++i)
            d.controller->advance();
        d.controller->complete(Result(result));
        QVERIFY(d.controller->isFinished());
        QVERIFY(!d.controller->isActive());
        // Holds for the skipped row too: completing from claim jumps straight to paid.
        QCOMPARE(d.controller->phase(), Phase::paid);
        QVERIFY(d.flagsWritten());
        QCOMPARE(d.events, (QStringList{u"started"_s, event}));
        // Once only, and no timer left behind.
        d.controller->complete(Result::completed);
        d.pass(step * 3);
        QCOMPARE(d.events.size(), 2);
        QCOMPARE(d.clock.pendingSleeps(), 0);
    }

    void completesWithoutStart()
    {
        Demo d;
        // Completion does not depend on a start: the flags are written and the result is reported,
        // with no started event before it.
        d.controller->complete(Result::skipped);
        QVERIFY(d.controller->isFinished());
        QVERIFY(d.flagsWritten());
        QCOMPARE(d.events, QStringList{u"completed:skipped"_s});
        d.controller->start(); // a finished demonstration never runs again
        QVERIFY(!d.controller->isActive());
    }

    void cancelStopsForGood()
    {
        Demo d;
        d.controller->start();
        d.pass(step);
        QCOMPARE(d.controller->phase(), Phase::transcribe);
        d.controller->cancel();
        QVERIFY(d.controller->isCancelled());
        QVERIFY(!d.controller->isActive());
        // Attached after cancel(), so the count covers just the calls that follow and must stay at
        // zero.
        QSignalSpy changes(d.controller.get(), &EarningLoopDemoController::changed);
        d.pass(step * 3);
        d.controller->start();
        d.controller->advance();
        d.controller->complete(Result::completed);
        QCOMPARE(d.controller->phase(), Phase::transcribe);
        QVERIFY(!d.controller->isFinished());
        QCOMPARE(changes.count(), 0);
        // Asks whether the key exists, because reading it as a bool could not tell an unwritten
        // flag from one stored as false.
        QVERIFY(!d.defaults->contains(EarningLoopDemoController::completedKey));
        QVERIFY(!d.defaults->contains(EarningLoopDemoController::pendingPopoverHandoffKey));
        QCOMPARE(d.events, QStringList{u"started"_s});
    }

    void aDroppedControllerTakesItsTimer()
    {
        Demo d;
        d.controller->start();
        // Destroys the controller while its first wait is still pending. That sleep must be
        // withdrawn from the clock, or advancing past it would resume code of a dead object.
        d.controller.reset();
        d.pass(step * 3); // nothing to crash into
        QCOMPARE(d.clock.pendingSleeps(), 0);
    }

    void texts_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("body");
        QTest::newRow("claim") << int(Phase::claim) << u"DEMO · claimed demo-sample-shard"_s
                               << u"When your computer is eligible, Mirvo claims a short audio shard from the "
                                  "coordinator. DEMO — no real claim is made here."_s;
        QTest::newRow("transcribe") << int(Phase::transcribe)
                                    << u"DEMO · transcribed Sample clip (not customer audio)"_s
                                    << u"The worker runs speech-to-text on device using installed models. DEMO uses "
                                       "sample clip (not customer audio), never customer audio."_s;
        QTest::newRow("paid") << int(Phase::paid) << u"DEMO sample credit · $0.04"_s
                              << u"Completed paid shards credit your balance after validation. DEMO sample credit "
                                 "· $0.04 is illustrative only — not a real payment."_s;
    }
    void texts()
    {
        QFETCH(int, phase);
        // QTEST compares the value with the named column of the current row, so the expected texts
        // need no QFETCH.
        QTEST(EarningLoopDemoText::outcomeLabel(Phase(phase)), "outcome");
        QTEST(EarningLoopDemoText::body(Phase(phase)), "body");
    }
};

} // namespace

MIRVO_TEST_MAIN(TestEarningLoopDemo)
#include "tst_earningloopdemo.moc"
