/*
 * Follows a timed pause from the date kept in the defaults to the moment it ends: loading it,
 * restoring or clearing it at launch, waiting in bounded steps, consuming the expiry and letting
 * go of the gate's pause handle. The model holds the end both in memory and in the defaults, and
 * its resume task compares that end with a clock. Tests that wait use ManualClock. Advancing it
 * only makes a sleep due, and the event loop has to run before the task goes on, hence
 * settleUntil, the QTRY_ macros and qWait between steps.
 */
#include "ManualClock.h"
#include "TestEnvironment.h"

#include "config/UserDefaults.h"
#include "sensing/EligibilityGate.h"
#include "sensing/GateReasons.h"
#include "sensing/PauseControlModel.h"
#include "TestMain.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace std::chrono_literals;
using mirvo::EligibilityGate;
using mirvo::PauseControlModel;
using mirvo::UserDefaults;
using mirvo::test::ManualClock;

namespace MIRVO_TEST_UNIT {

namespace GateReason = mirvo::GateReason;

const QString currentKey = QString(PauseControlModel::pausedUntilKey);
const QString legacyKey = QString(PauseControlModel::legacyPausedUntilKey);

// Fixed in UTC, so the expected instants do not depend on the time zone of the machine.
QDateTime utc(int y, int m, int d, int h, int min, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), QTimeZone::UTC);
}

// Runs queued work until the condition holds; ManualClock wake-ups need no real waiting.
template <typename Condition>
bool settleUntil(Condition condition)
{
    // The limit turns a condition that never comes true into a failed check instead of an endless
    // loop.
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        QCoreApplication::processEvents();
    }
    // Checks once more, since the last round of events may be what made it true.
    return condition();
}

} // namespace

namespace MIRVO_TEST_UNIT {

class PauseControlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsTheStoredEnd()
    {
        const QDateTime now = utc(2026, 1, 5, 12, 0);
        const QDateTime inTwoHours = now.addSecs(7200);
        {
            // Only the older key: read, and moved to the current key at launch.
            auto defaults = UserDefaults::inMemory();
            // The constructor reads the defaults, so they have to be filled before the model
            // exists.
            defaults->setDate(legacyKey, inTwoHours);
            PauseControlModel model(*defaults);
            QCOMPARE(model.pausedUntil(), inTwoHours);
            // Loading alone leaves the keys as they are; the move belongs to
            // restoreTimedPauseAtLaunch.
            QVERIFY(defaults->contains(legacyKey));
            QVERIFY(!defaults->contains(currentKey));
            QCOMPARE(model.restoreTimedPauseAtLaunch(now), inTwoHours);
            QCOMPARE(defaults->date(currentKey), inTwoHours);
            QVERIFY(!defaults->contains(legacyKey));
        }
        {
            auto defaults = UserDefaults::inMemory();
            defaults->setDate(currentKey, inTwoHours);
            // The older key ends sooner, yet the current key wins.
            defaults->setDate(legacyKey, now.addSecs(60));
            QCOMPARE(PauseControlModel(*defaults).pausedUntil(), inTwoHours);
        }
        {
            // Values that are not dates count as absent, and nothing is removed while loading.
            auto defaults = UserDefaults::inMemory();
            // Both entries name the right moment, but as a number and as text, and neither is
            // converted to a date.
            defaults->setDouble(currentKey, double(inTwoHours.toSecsSinceEpoch()));
            defaults->setString(legacyKey, inTwoHours.toString(Qt::ISODate));
            PauseControlModel model(*defaults);
            QCOMPARE(model.pausedUntil(), std::nullopt);
            QVERIFY(defaults->contains(currentKey) && defaults->contains(legacyKey));
            QCOMPARE(model.restoreTimedPauseAtLaunch(now), std::nullopt);
        }
    }

    void restoreAtLaunch()
    {
        const QDateTime end = utc(2026, 1, 5, 13, 0);
        auto defaults = UserDefaults::inMemory();
        defaults->setDate(currentKey, end);
        defaults->setDate(legacyKey, end);
        PauseControlModel model(*defaults);
        QCOMPARE(model.restoreTimedPauseAtLaunch(end.addSecs(-1)), end);

        // Exactly at the end: cleared, never restored.
        QSignalSpy changed(&model, &PauseControlModel::pausedUntilChanged);
        // The spy was attached after the first restore, so its single signal belongs to this
        // clearing.
        QCOMPARE(model.restoreTimedPauseAtLaunch(end), std::nullopt);
        QCOMPARE(model.pausedUntil(), std::nullopt);
        QVERIFY(!defaults->contains(currentKey) && !defaults->contains(legacyKey));
        QCOMPARE(changed.count(), 1);
    }

    // consumeExpiredTimedPause returns true once for an expired pause and clears the date in
    // memory and in the defaults along with it. Before the end, or with no pause, it returns false
    // and changes nothing, so a caller can resume on true without doing it twice.
    void consumeExpired()
    {
        const QDateTime end = utc(2026, 1, 5, 13, 0);
        auto defaults = UserDefaults::inMemory();
        PauseControlModel model(*defaults);
        QVERIFY(!model.consumeExpiredTimedPause(end));
        model.persistPausedUntilDate(end);
        QVERIFY(!model.consumeExpiredTimedPause(end.addSecs(-1)));
        QCOMPARE(model.pausedUntil(), end);
        QVERIFY(defaults->contains(currentKey));
        QVERIFY(model.consumeExpiredTimedPause(end));
        QCOMPARE(model.pausedUntil(), std::nullopt);
        QVERIFY(!defaults->contains(currentKey));
        QVERIFY(!model.consumeExpiredTimedPause(end));
    }

    // A pause two months long survives a restart and ends at its stored end, waiting in short chunks.
    void pauseOfSixtyDaysAcrossARestart()
    {
        mirvo::test::TestEnvironment env;
        // A real file, because the second half of the test has to read back what the first half
        // wrote.
        const QString path = env.configHome() + QStringLiteral("/Mirvo/defaults.json");
        ManualClock clock(utc(2026, 1, 5, 12, 0));
        const QDateTime end = clock.now().addDays(60);
        {
            // Leaving this block destroys the first model and its defaults, as a restart would.
            auto defaults = UserDefaults::open(path);
            PauseControlModel model(*defaults, clock);
            model.persistPausedUntilDate(end);
        }

        auto defaults = UserDefaults::open(path);
        QVERIFY(!defaults->loadError());
        // The third argument caps each wait at 24 hours, which splits the sixty days into sixty
        // waits.
        PauseControlModel model(*defaults, clock, 24h);
        QCOMPARE(model.pausedUntil(), end);
        const auto restored = model.restoreTimedPauseAtLaunch(clock.now());
        QCOMPARE(restored, end);

        int expired = 0;
        model.scheduleTimedPauseResumeTask(*restored, clock.now(), [&] {
            ++expired;
            // A failing QVERIFY only leaves the lambda here, but the failure is still recorded for
            // the test.
            QVERIFY(model.consumeExpiredTimedPause(clock.now()));
        });
        QVERIFY(model.hasResumeTimer());
        // Covers fifty-nine of the sixty waits. Each must be a full 24 hours, and none may run the
        // callback.
        for (int day = 1; day < 60; ++day) {
            QCOMPARE(clock.nextWake(), std::chrono::milliseconds(24h));
            clock.advance(24h);
            // The next advance must not come before the task is asleep again, or there would be no
            // sleep for it to end.
            QVERIFY(settleUntil([&] { return clock.pendingSleeps() == 1; }));
        }
        QCOMPARE(expired, 0);
        QCOMPARE(model.pausedUntil(), end);
        clock.advance(24h);
        QTRY_COMPARE(expired, 1);
        QCOMPARE(clock.now(), end);
        QCOMPARE(model.pausedUntil(), std::nullopt);
        QVERIFY(!model.hasResumeTimer());
        const auto waits = clock.sleepHistory();
        QVERIFY(std::ranges::all_of(waits, [](auto w) { return w <= 24h; }));
        // Opened afresh, so this shows that the clearing reached the disk and a later launch will
        // not find the pause.
        QVERIFY(!UserDefaults::open(path)->contains(currentKey));
    }

    // Monotonic waits stop while the machine sleeps; the wall clock decides when the pause ends.
    void resumesOnTimeAfterTheMachineSlept()
    {
        ManualClock clock(utc(2026, 1, 5, 12, 0));
        auto defaults = UserDefaults::inMemory();
        PauseControlModel model(*defaults, clock);
        const QDateTime end = clock.now().addSecs(4 * 3600);
        model.persistPausedUntilDate(end);
        bool expired = false;
        model.scheduleTimedPauseResumeTask(end, clock.now(), [&] { expired = true; });

        clock.advance(30s);
        // Moves the wall clock alone and leaves the pending sleep as it was, so the passed end is
        // noticed only once that sleep is over.
        clock.setNow(end.addSecs(3600)); // slept through the end
        QTest::qWait(10);
        QVERIFY(!expired);
        clock.advance(PauseControlModel::defaultResumeCheckInterval);
        QTRY_VERIFY(expired);
        // The pause lasts four hours, yet no single wait exceeds the check interval. That bounds
        // how late the end is noticed after the machine wakes.
        QVERIFY(std::ranges::all_of(clock.sleepHistory(),
                                    [](auto w) { return w <= PauseControlModel::defaultResumeCheckInterval; }));
    }

    void resumeTaskRunsLaterAndIsReplaced()
    {
        ManualClock clock(utc(2026, 1, 5, 12, 0));
        auto defaults = UserDefaults::inMemory();
        PauseControlModel model(*defaults, clock);

        // An end already past runs soon, but never inside the call.
        int pastRuns = 0;
        // A callback run inside the call would come too early for a caller that still has steps to
        // do, such as taking the gate's pause after scheduling.
        model.scheduleTimedPauseResumeTask(clock.now().addSecs(-5), clock.now(), [&] { ++pastRuns; });
        QCOMPARE(pastRuns, 0);
        QTRY_COMPARE(pastRuns, 1);
        QVERIFY(!model.hasResumeTimer());

        // A second task cancels the first, also one already due.
        int first = 0, second = 0;
        model.scheduleTimedPauseResumeTask(clock.now().addSecs(-1), clock.now(), [&] { ++first; });
        // No events have run since the first task was set, so it is due but has not started when
        // this one replaces it.
        model.scheduleTimedPauseResumeTask(clock.now().addSecs(10), clock.now(), [&] { ++second; });
        clock.advance(10s);
        QTRY_COMPARE(second, 1);
        QCOMPARE(first, 0);

        // Clearing the timed state stops a pending task.
        int cleared = 0;
        model.persistPausedUntilDate(clock.now().addSecs(60));
        model.scheduleTimedPauseResumeTask(clock.now().addSecs(60), clock.now(), [&] { ++cleared; });
        model.clearTimedPauseState();
        QVERIFY(!model.hasResumeTimer());
        // Goes well past the 60 seconds and then lets events run, so a callback left behind would
        // get its chance to show.
        clock.advance(2min);
        QTest::qWait(20);
        QCOMPARE(cleared, 0);
    }

    void subcopy_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QString>("expected");

        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QLocale de(QLocale::German, QLocale::Germany);
        // English (United States) puts a narrow no-break space before the day period.
        QTest::newRow("afternoon, en_US") << us << QByteArray("Europe/Berlin") << utc(2026, 1, 5, 14, 45)
                                          << QStringLiteral("Work is stopped until 3:45\u202FPM");
        // 14:45 UTC is 15:45 in Berlin in January; the locale decides whether that reads as 3:45
        // PM or 15:45.
        QTest::newRow("afternoon, de_DE") << de << QByteArray("Europe/Berlin") << utc(2026, 1, 5, 14, 45)
                                          << QStringLiteral("Work is stopped until 15:45");
        // New York is five hours behind UTC in January, which gives 9:45.
        QTest::newRow("local, not UTC") << us << QByteArray("America/New_York") << utc(2026, 1, 5, 14, 45)
                                        << QStringLiteral("Work is stopped until 9:45\u202FAM");
        // Sixty days later is 6 March, still before summer time starts, so the local hour stays
        // the same.
        QTest::newRow("60 days ahead shows the time only")
            << de << QByteArray("Europe/Berlin") << utc(2026, 1, 5, 14, 45).addDays(60)
            << QStringLiteral("Work is stopped until 15:45");
    }

    void subcopy()
    {
        QFETCH(QLocale, locale);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, end);
        QFETCH(QString, expected);

        auto defaults = UserDefaults::inMemory();
        PauseControlModel model(*defaults);
        // Without a stored end the pause is open and the text names no time, whatever the locale
        // and zone.
        QCOMPARE(model.manualPauseSubcopy(locale, QTimeZone(zone)), QStringLiteral("Work is stopped until you resume."));
        model.persistPausedUntilDate(end);
        QCOMPARE(model.manualPauseSubcopy(locale, QTimeZone(zone)), expected);
    }

    void tomorrowMidnight_data()
    {
        QTest::addColumn<QDateTime>("after");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("expected");

        const QTimeZone berlin("Europe/Berlin");
        // The result is only one minute away: it is the next local midnight, not a day from now.
        QTest::newRow("new year") << QDateTime(QDate(2026, 12, 31), QTime(23, 59), berlin) << QByteArray("Europe/Berlin")
                                  << QDateTime(QDate(2027, 1, 1), QTime(0, 0), berlin);
        // 23:30 UTC on the 5th is already 00:30 on the 6th in Berlin, so tomorrow starts on the
        // 7th.
        QTest::newRow("the local day, not the UTC day")
            << utc(2026, 1, 5, 23, 30) << QByteArray("Europe/Berlin") << QDateTime(QDate(2026, 1, 7), QTime(0, 0), berlin);
        // The clocks go forward at 02:00 on 29 March, after the midnight looked for. That midnight
        // is still one hour ahead of UTC, hence 23:00 on the 28th and not 22:00.
        QTest::newRow("over a clock change") << QDateTime(QDate(2026, 3, 28), QTime(12, 0), berlin)
                                             << QByteArray("Europe/Berlin") << utc(2026, 3, 28, 23, 0);
    }

    void tomorrowMidnight()
    {
        QFETCH(QDateTime, after);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, expected);
        QCOMPARE(PauseControlModel::tomorrowMidnightResumeDate(after, QTimeZone(zone)).toUTC(), expected.toUTC());
    }

    // The application model's pause, timed pause, expiry and resume, against a real gate.
    void drivesTheGatePause()
    {
        ManualClock clock(utc(2026, 1, 5, 12, 0));
        auto defaults = UserDefaults::inMemory();
        // Declared before the model, so the gate outlives any handle the model holds.
        EligibilityGate gate(true);
        PauseControlModel model(*defaults, clock);
        QSignalSpy pausedChanged(&model, &PauseControlModel::isManuallyPausedChanged);

        const QDateTime end = clock.now().addSecs(3600);
        bool resumed = false;
        model.persistPausedUntilDate(end);
        model.scheduleTimedPauseResumeTask(end, clock.now(), [&] {
            // consumeExpiredTimedPause stands first because it clears the stored date. With the
            // order reversed, the date would stay behind whenever the manual flag was off.
            if (model.consumeExpiredTimedPause(clock.now()) && model.isManuallyPaused()) {
                model.markResumed();
                resumed = true;
            }
        });
        model.replaceManualPauseHandle(gate.pause(QString(GateReason::manualTimedPause)));
        model.setManuallyPaused(true);
        QVERIFY(model.isPausedUntilDate());
        QCOMPARE(gate.reason(), QString(GateReason::manualTimedPause));

        // Resetting the controls keeps the timed state and its timer.
        model.resetManualPauseFlagAndHandle();
        QVERIFY(gate.isEligible());
        QCOMPARE(model.pausedUntil(), end);
        QVERIFY(model.hasResumeTimer());

        model.replaceManualPauseHandle(gate.pause(QString(GateReason::manualTimedPause)));
        model.setManuallyPaused(true);
        // Swapping the handle releases the old entry.
        model.replaceManualPauseHandle(gate.pause(QString(GateReason::manualPause)));
        // The argument is evaluated before the call, so the new pause exists before the old handle
        // is released and the gate is paused throughout the swap.
        QCOMPARE(gate.pauseReasons(), QStringList{QString(GateReason::manualPause)});

        for (int i = 0; i < 60; ++i) {
            clock.advance(1min);
            // After the sixtieth minute no new sleep starts, so resumed has to end the wait as
            // well.
            QVERIFY(settleUntil([&] { return clock.pendingSleeps() == 1 || resumed; }));
        }
        QTRY_VERIFY(resumed);
        QVERIFY(!model.isManuallyPaused());
        QVERIFY(!model.holdsPauseHandle());
        QCOMPARE(model.pausedUntil(), std::nullopt);
        QVERIFY(gate.isEligible());
        QVERIFY(gate.pauseReasons().isEmpty());
        // Four changes: set, reset, set again, and cleared by markResumed.
        QCOMPARE(pausedChanged.count(), 4);

        // replaceManualPauseHandle(nullptr) lets go and holds nothing.
        model.replaceManualPauseHandle(gate.pause(QString(GateReason::manualPause)));
        model.replaceManualPauseHandle(nullptr);
        QVERIFY(!model.holdsPauseHandle());
        QVERIFY(gate.isEligible());
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(PauseControlTest)
#include "tst_pausecontrol.moc"
