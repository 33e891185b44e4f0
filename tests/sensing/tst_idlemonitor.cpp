/*
 * Checks how the idle monitor turns schedule, power, idle time and settings into the gate's
 * scheduled state and its reason. Fake probes and settings supply the inputs, and a manual clock
 * drives the ticks, the hour boundaries and the end of an override without real waiting. Some
 * tests call evaluate once and read the gate; others start the monitor, advance the clock and run
 * the event loop until the wake-up has been handled. The static helpers for weekday, hour, next
 * boundary and power are tested directly with fixed times and zones.
 */
#include "ManualClock.h"

#include "config/UserDefaults.h"
#include "platform/IdleTime.h"
#include "platform/PowerSource.h"
#include "sensing/EligibilityGate.h"
#include "sensing/GateReasons.h"
#include "sensing/IdleEligibilityMonitor.h"
#include "TestMain.h"

#include <QTest>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

using namespace std::chrono_literals;
using mirvo::EligibilityGate;
using mirvo::IdleEligibilityMonitor;
using mirvo::ScheduleGrid;
using mirvo::UserDefaults;
using mirvo::test::ManualClock;

namespace MIRVO_TEST_UNIT {

namespace GateReason = mirvo::GateReason;

// The fields are public so that a test can change them through its shared pointer at any time.
// With the defaults the grid allows every hour, and both in-use ceilings at 0 mean no work while
// the user is active.
struct FakeSettings final : mirvo::IdleEligibilitySettings {
    ScheduleGrid grid = mirvo::WeeklySchedule::allHours();
    double minutes = 3;
    double cpu = 0;
    double ramGB = 0;
    QString mode = QStringLiteral("idle");

    ScheduleGrid scheduleGrid() const override { return grid; }
    double idleMinutes() const override { return minutes; }
    double inUseCpuCeiling() const override { return cpu; }
    double inUseRamCeilingGB() const override { return ramGB; }
    QString runMode() const override { return mode; }
};

struct FakeKeepAwake final : mirvo::KeepAwakeTarget {
    // Empty until the monitor first writes, which tells "never told" apart from "told false".
    std::optional<bool> desired;
    int writes = 0;
    void setKeepAwakeDesired(bool value) override
    {
        desired = value;
        ++writes;
    }
};

// Probes that answer what the test sets and count their calls.
struct FakeProbes {
    bool gridAllows = true;
    std::optional<double> idle = 0.0;
    bool onAC = true;
    // Must be set before the monitor evaluates, since the now probe dereferences it.
    ManualClock* clock = nullptr;
    int scheduleCalls = 0, idleCalls = 0, powerCalls = 0, nowCalls = 0;

    // The probes capture this, so the FakeProbes object must outlive the monitor and must not
    // move. In return, changes to its fields take effect at the next evaluation.
    IdleEligibilityMonitor::Probes probes()
    {
        IdleEligibilityMonitor::Probes p;
        // The time passed in is ignored; a test that needs a real schedule replaces this probe.
        p.isScheduleAllowing = [this](const QDateTime&) {
            ++scheduleCalls;
            return gridAllows;
        };
        p.idleSeconds = [this] {
            ++idleCalls;
            return idle;
        };
        p.isOnACPower = [this] {
            ++powerCalls;
            return onAC;
        };
        p.now = [this] {
            ++nowCalls;
            return clock->now();
        };
        return p;
    }
};

// A grid that allows exactly one cell.
ScheduleGrid onlyCell(int day, int hour)
{
    // Days count from Monday as 0 to Sunday as 6, as the rows of weekdayAndHour show.
    ScheduleGrid grid = mirvo::WeeklySchedule::clear();
    grid.setAllowed(true, day, hour);
    return grid;
}

QDateTime utc(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone::UTC);
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Runs queued work until the condition holds; ManualClock wake-ups need no real waiting.
template <typename Condition>
bool settleUntil(Condition condition)
{
    // The limit on rounds makes a condition that never holds a failed check rather than a hang.
    // The condition is asked once more after the last round, so the effect of that round still
    // counts.
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        QCoreApplication::processEvents();
    }
    return condition();
}

} // namespace

namespace MIRVO_TEST_UNIT {

class IdleMonitorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A fixed zone for the tests that read the system's.
        qputenv("TZ", "Europe/Berlin");
        // The C library keeps the zone it has read; this call makes it take up the changed
        // variable.
        tzset();
    }

    // The rows also fix the order of the rules: schedule first, then power, then idleness. When
    // several fail at once, the gate shows the first of them.
    void decision_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("gridAllows");
        QTest::addColumn<bool>("onAC");
        QTest::addColumn<double>("idleSeconds"); // NaN from the probe; -1 for "the desktop does not say"
        QTest::addColumn<double>("idleMinutes");
        QTest::addColumn<double>("cpuCeiling");
        QTest::addColumn<double>("ramCeiling");
        QTest::addColumn<QString>("reason"); // empty: scheduled on

        const QString off = QString(GateReason::scheduleOff);
        const QString battery = QString(GateReason::onBattery);
        const QString waiting = QString(GateReason::waitingForIdle);

        QTest::newRow("always, active user") << "always" << true << true << 0.0 << 5.0 << 0.0 << 0.0 << "";
        // The always mode drops only the wait for idleness; schedule and power still apply.
        QTest::newRow("always, outside grid") << "always" << false << true << 900.0 << 5.0 << 0.0 << 0.0 << off;
        QTest::newRow("always, on battery") << "always" << true << false << 900.0 << 5.0 << 0.0 << 0.0 << battery;
        // Both rules fail here, and the schedule is the one reported.
        QTest::newRow("always, battery outside grid") << "always" << false << false << 0.0 << 5.0 << 0.0 << 0.0 << off;
        // Five minutes are 300 s, so 240 s is too short. The next row sits exactly on the limit,
        // which counts as idle.
        QTest::newRow("idle 4 of 5 minutes") << "idle" << true << true << 240.0 << 5.0 << 0.0 << 0.0 << waiting;
        QTest::newRow("idle 5 of 5 minutes") << "idle" << true << true << 300.0 << 5.0 << 0.0 << 0.0 << "";
        // Work beside an active user needs both ceilings above 0. The two rows below set one of
        // them to 0 each, and either is enough to go back to waiting.
        QTest::newRow("in use allowed") << "idle" << true << true << 0.0 << 5.0 << 50.0 << 8.0 << "";
        QTest::newRow("in use, RAM ceiling 0") << "idle" << true << true << 0.0 << 5.0 << 50.0 << 0.0 << waiting;
        QTest::newRow("in use, CPU ceiling 0") << "idle" << true << true << 0.0 << 5.0 << 0.0 << 8.0 << waiting;
        QTest::newRow("schedule mode is idle mode, short") << "schedule" << true << true << 240.0 << 5.0 << 0.0 << 0.0 << waiting;
        QTest::newRow("schedule mode is idle mode, long") << "schedule" << true << true << 300.0 << 5.0 << 0.0 << 0.0 << "";
        QTest::newRow("run mode is case-sensitive") << "Always" << true << true << 0.0 << 5.0 << 0.0 << 0.0 << waiting;
        QTest::newRow("unknown mode is idle mode") << "sometimes" << true << true << 0.0 << 5.0 << 0.0 << 0.0 << waiting;
        // Long idleness and open ceilings do not help on battery.
        QTest::newRow("idle, on battery") << "idle" << true << false << 900.0 << 5.0 << 50.0 << 8.0 << battery;
        QTest::newRow("idle, battery outside grid") << "idle" << false << false << 900.0 << 5.0 << 0.0 << 0.0 << off;
        // A negative threshold behaves like 0, so even a user active right now counts as idle long
        // enough.
        QTest::newRow("negative idle minutes") << "idle" << true << true << 0.0 << -4.0 << 0.0 << 0.0 << "";
        QTest::newRow("NaN idle minutes") << "idle" << true << true << 0.0 << notANumber << 0.0 << 0.0 << "";
        // Every comparison with NaN is false, so the test must be whether the idle time reaches
        // the threshold; asking whether it is below would let NaN through as idle.
        QTest::newRow("NaN idle seconds") << "idle" << true << true << notANumber << 1.0 << 0.0 << 0.0 << waiting;
        QTest::newRow("unknown idleness is not idle") << "idle" << true << true << -1.0 << 1.0 << 0.0 << 0.0 << waiting;
        // With a threshold of 0 there is nothing to wait for, so not knowing the idle time does no
        // harm. In the row above, with one minute, it does.
        QTest::newRow("unknown idleness, no threshold") << "idle" << true << true << -1.0 << 0.0 << 0.0 << 0.0 << "";
    }

    void decision()
    {
        QFETCH(QString, mode);
        QFETCH(bool, gridAllows);
        QFETCH(bool, onAC);
        QFETCH(double, idleSeconds);
        QFETCH(double, idleMinutes);
        QFETCH(double, cpuCeiling);
        QFETCH(double, ramCeiling);
        QFETCH(QString, reason);

        ManualClock clock;
        auto settings = std::make_shared<FakeSettings>();
        settings->mode = mode;
        settings->minutes = idleMinutes;
        settings->cpu = cpuCeiling;
        settings->ramGB = ramCeiling;
        FakeProbes fake;
        fake.clock = &clock;
        fake.gridAllows = gridAllows;
        fake.onAC = onAC;
        // Only the exact marker becomes "unknown". NaN never equals -1, so it goes through to the
        // monitor as a value.
        fake.idle = idleSeconds == -1.0 ? std::nullopt : std::optional(idleSeconds);
        auto defaults = UserDefaults::inMemory();
        EligibilityGate gate(true);
        auto pause = gate.pause(QString(GateReason::manualPause)); // pauses are not the monitor's business
        // The tick and hour wake-ups belong to start, which is not called here, so the call counts
        // below come from the single evaluate.
        IdleEligibilityMonitor monitor(gate, settings, fake.probes(), *defaults, nullptr, clock);

        monitor.evaluate();

        QCOMPARE(gate.isScheduledOn(), reason.isEmpty());
        QCOMPARE(gate.scheduledOffReason(), reason.isEmpty() ? std::nullopt : std::optional(reason));
        // The verdict must neither remove the pause nor add one of its own.
        QCOMPARE(gate.pauseReasons(), QStringList{QString(GateReason::manualPause)});
        pause->release();
        // Read after the release, so that the pause cannot stand in front of the monitor's own
        // reason.
        QCOMPARE(gate.reason(), reason.isEmpty() ? std::nullopt : std::optional(reason));
        QCOMPARE(gate.currentEligibilitySnapshot(), reason.isEmpty());
        // Every probe on every tick, whatever the verdict.
        QCOMPARE(fake.scheduleCalls, 1);
        QCOMPARE(fake.idleCalls, 1);
        QCOMPARE(fake.powerCalls, 1);
        QCOMPARE(fake.nowCalls, 1);
    }

    void runOutsideScheduleForAnHour()
    {
        ManualClock clock(utc(2026, 1, 6, 13, 0)); // 14:00 in Berlin
        auto settings = std::make_shared<FakeSettings>();
        settings->mode = QStringLiteral("always");
        FakeProbes fake;
        fake.clock = &clock;
        fake.gridAllows = false;
        auto defaults = UserDefaults::inMemory();
        EligibilityGate gate(true);
        IdleEligibilityMonitor monitor(gate, settings, fake.probes(), *defaults, nullptr, clock);
        monitor.start();
        // No tick has passed yet, so this reason comes from the evaluation that start makes
        // itself.
        QCOMPARE(gate.reason(), QString(GateReason::scheduleOff));

        monitor.overrideScheduleForAnHour();
        // One hour from the clock's 13:00 UTC, not the end of a schedule hour.
        QCOMPARE(monitor.scheduleOverrideUntil(), utc(2026, 1, 6, 14, 0));
        // Takes effect within the call; neither an event nor a tick is needed.
        QVERIFY(gate.isScheduledOn());

        // Advances by one interval and waits until an evaluation has read the time. More than one
        // is accepted, because on the full hour the boundary wake-up can fall together with the
        // tick.
        const auto tick = [&] {
            const int before = fake.nowCalls;
            clock.advance(IdleEligibilityMonitor::defaultTickInterval);
            QVERIFY(settleUntil([&] { return fake.nowCalls >= before + 1; }));
        };

        // The override lifts only the schedule.
        fake.onAC = false;
        // The schedule is still overridden at this point, so battery is the only rule left to
        // object.
        tick();
        QCOMPARE(gate.reason(), QString(GateReason::onBattery));
        fake.onAC = true;

        while (clock.now() < utc(2026, 1, 6, 13, 10))
            tick();
        QVERIFY(gate.isScheduledOn());

        // The last tick before 15:00 still runs; the one at 15:00 ends the override.
        while (clock.now() < utc(2026, 1, 6, 14, 0).addSecs(-5))
            tick();
        // The loop has stopped at the first tick from 13:59:55 UTC on. The clock check below
        // requires the next one to land exactly on 14:00, so this test depends on the length of
        // the default tick interval.
        QVERIFY(gate.isScheduledOn());
        QVERIFY(monitor.scheduleOverrideUntil());
        tick();
        QCOMPARE(clock.now(), utc(2026, 1, 6, 14, 0));
        // The end is exclusive: at 14:00:00 itself the override no longer holds and has been
        // cleared.
        QVERIFY(!monitor.scheduleOverrideUntil());
        QCOMPARE(gate.reason(), QString(GateReason::scheduleOff));

        // With the grid allowing again nothing is left over from the override.
        fake.gridAllows = true;
        monitor.evaluate();
        QVERIFY(gate.isScheduledOn());
    }

    // The verdict turns when the schedule's hour does, and when the override ends, however far off the
    // next tick is.
    void scheduleTurnsAtTheHour()
    {
        ManualClock clock(utc(2026, 1, 6, 12, 59).addSecs(58)); // Tuesday 13:59:58 in Berlin
        auto settings = std::make_shared<FakeSettings>();
        settings->mode = QStringLiteral("always");
        FakeProbes fake;
        fake.clock = &clock;
        IdleEligibilityMonitor::Probes probes = fake.probes();
        // Puts the real schedule check in place of the fixed answer, with only Tuesday 14:00 to
        // 15:00 allowed. It reads the zone set in initTestCase.
        probes.isScheduleAllowing = [](const QDateTime& at) {
            return IdleEligibilityMonitor::scheduleAllowsClaim(onlyCell(1, 14), at);
        };
        auto defaults = UserDefaults::inMemory();
        EligibilityGate gate(true);
        // With ten minutes between ticks, a change within two seconds of the start can only come
        // from the wake-up set for the hour.
        IdleEligibilityMonitor monitor(gate, settings, probes, *defaults, nullptr, clock, std::chrono::minutes(10));
        monitor.start();
        QCOMPARE(gate.reason(), QString(GateReason::scheduleOff));
        // For checks that nothing has changed there is no condition to wait for, so a fixed number
        // of rounds handles whatever is queued.
        const auto settled = [] {
            for (int i = 0; i < 50; ++i)
                QCoreApplication::processEvents();
        };

        // One millisecond before 14:00 in Berlin; turning early would be as wrong as turning late.
        clock.advance(1999ms);
        settled();
        QVERIFY(!gate.isScheduledOn());
        clock.advance(1ms); // 14:00:00
        QVERIFY(settleUntil([&] { return gate.isScheduledOn(); }));

        // Up to 14:59:59.999, past several ticks, none of which may end the allowed hour.
        clock.advance(59min + 59s + 999ms);
        settled();
        QVERIFY(gate.isScheduledOn());
        clock.advance(1ms); // 15:00:00
        QVERIFY(settleUntil([&] { return gate.reason() == QString(GateReason::scheduleOff); }));

        // An hour outside the schedule, from 15:20 to 16:20: it ends on the minute, between two ticks.
        clock.advance(20min);
        // The clock stands at 15:20 in Berlin, so the override ends at 16:20, which is not an hour
        // boundary and needs a wake-up of its own.
        monitor.overrideScheduleForAnHour();
        QVERIFY(gate.isScheduledOn());
        clock.advance(59min + 59s);
        settled();
        QVERIFY(gate.isScheduledOn());
        clock.advance(1s);
        QVERIFY(settleUntil([&] { return gate.reason() == QString(GateReason::scheduleOff); }));
        QVERIFY(!monitor.scheduleOverrideUntil());
    }

    void nextScheduleBoundary_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("next");
        QTest::newRow("mid-hour") << utc(2026, 1, 6, 12, 59).addSecs(58) << QByteArray("Europe/Berlin") << utc(2026, 1, 6, 13, 0);
        // The result lies strictly after the given time. Returning the same instant would leave
        // the monitor with a sleep of zero length.
        QTest::newRow("on the hour") << utc(2026, 1, 6, 13, 0) << QByteArray("Europe/Berlin") << utc(2026, 1, 6, 14, 0);
        // 18:45 UTC is 00:15 in India, and 01:00 there is 19:30 UTC. Rounding up in UTC would give
        // 19:00, half an hour too early.
        QTest::newRow("half-hour offset") << utc(2026, 1, 9, 18, 45) << QByteArray("Asia/Kolkata") << utc(2026, 1, 9, 19, 30);
        // 18:00 UTC is 23:45 in Nepal, at an offset of 5:45, so local midnight is only 15 minutes
        // away although UTC stands on a full hour.
        QTest::newRow("quarter-hour offset") << utc(2026, 1, 9, 18, 0) << QByteArray("Asia/Kathmandu") << utc(2026, 1, 9, 18, 15);
        // 01:30 winter time; the clocks go from 02:00 to 03:00 summer time at 01:00 UTC, where the next hour begins.
        QTest::newRow("after the spring change") << utc(2026, 3, 29, 0, 30) << QByteArray("Europe/Berlin") << utc(2026, 3, 29, 1, 0);
        // 02:10 winter time, in the 02:00 hour that comes twice (the clocks go back at 01:00 UTC).
        QTest::newRow("the repeated autumn hour") << utc(2026, 10, 25, 1, 10) << QByteArray("Europe/Berlin") << utc(2026, 10, 25, 2, 0);
    }

    void nextScheduleBoundary()
    {
        QFETCH(QDateTime, at);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, next);
        const QTimeZone tz(zone);
        // The zone data may be absent on a machine; failing here keeps that from looking like a
        // wrong boundary.
        QVERIFY(tz.isValid());
        QCOMPARE(IdleEligibilityMonitor::nextScheduleBoundary(at, tz), next);
    }

    void startsOnceAndStops()
    {
        ManualClock clock;
        auto settings = std::make_shared<FakeSettings>();
        FakeProbes fake;
        fake.clock = &clock;
        auto defaults = UserDefaults::inMemory();
        EligibilityGate gate(true);
        IdleEligibilityMonitor monitor(gate, settings, fake.probes(), *defaults, nullptr, clock);

        monitor.start();
        // The second start must be ignored: the counts below allow for one evaluation and one pair
        // of sleeps.
        monitor.start();
        QVERIFY(monitor.isRunning());
        QCOMPARE(fake.nowCalls, 1);
        QCOMPARE(clock.pendingSleeps(), 2); // the tick and the next hour
        clock.advance(IdleEligibilityMonitor::defaultTickInterval);
        // Waits for the tick to be handled before the clock moves again, so each advance meets a
        // sleep that has already been set up.
        QTRY_COMPARE(fake.nowCalls, 2);
        clock.advance(IdleEligibilityMonitor::defaultTickInterval);
        QTRY_COMPARE(fake.nowCalls, 3);

        monitor.stop();
        QVERIFY(!monitor.isRunning());
        clock.advance(1min);
        // Gives a wake-up that survived the stop real time to show itself.
        QTest::qWait(20);
        QCOMPARE(fake.nowCalls, 3);

        // Stopping is not final; a new start evaluates at once, as the first one did.
        monitor.start();
        QCOMPARE(fake.nowCalls, 4);
    }

    void keepAwakeWhilePluggedIn()
    {
        ManualClock clock;
        auto settings = std::make_shared<FakeSettings>();
        FakeProbes fake;
        fake.clock = &clock;
        auto defaults = UserDefaults::inMemory();
        // Declared before the monitor, which keeps a pointer to it and writes to it once more when
        // destroyed.
        FakeKeepAwake keepAwake;
        EligibilityGate gate(true);
        // Held by pointer so that the test can destroy the monitor early and look at the target
        // afterwards.
        auto monitor = std::make_unique<IdleEligibilityMonitor>(gate, settings, fake.probes(), *defaults, &keepAwake, clock);

        monitor->evaluate();
        QCOMPARE(keepAwake.desired, false); // the setting is off when unset

        // The monitor reads this setting at each evaluation, so no restart is needed for it to
        // take effect.
        defaults->setBool(QString(IdleEligibilityMonitor::keepAwakeWhilePluggedInKey), true);
        auto pause = gate.pause(QString(GateReason::manualPause));
        fake.gridAllows = false;
        monitor->evaluate();
        QCOMPARE(keepAwake.desired, true); // paused and outside the schedule, but plugged in

        fake.onAC = false;
        monitor->evaluate();
        // The setting is still on; losing mains power alone withdraws the request.
        QCOMPARE(keepAwake.desired, false);

        fake.onAC = true;
        monitor->start();
        QCOMPARE(keepAwake.desired, true);
        monitor->stop();
        // Nothing evaluates after a stop, so the request has to be withdrawn here or the machine
        // would be kept awake for good.
        QCOMPARE(keepAwake.desired, false);

        monitor->start();
        QCOMPARE(keepAwake.desired, true);
        monitor.reset();
        // Destroying a running monitor withdraws the request as well, without a stop before it.
        QCOMPARE(keepAwake.desired, false);
    }

    void weekdayAndHour_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("hour");

        // Berlin is one hour ahead in winter: 22:30 UTC is 23:30, still Sunday.
        QTest::newRow("Sunday 23:30") << utc(2026, 1, 11, 22, 30) << QByteArray("Europe/Berlin") << 6 << 23;
        QTest::newRow("Monday 00:10") << utc(2026, 1, 11, 23, 10) << QByteArray("Europe/Berlin") << 0 << 0;
        // In summer the offset is two hours, so 22:10 UTC on Sunday is already Monday.
        QTest::newRow("Monday 00:10 in summer time") << utc(2026, 7, 5, 22, 10) << QByteArray("Europe/Berlin") << 0 << 0;
        // 02:00 is skipped that night; 01:00 UTC is 03:00 local time, so the cell for 2 is never
        // reached.
        QTest::newRow("first hour after the spring change")
            << utc(2026, 3, 29, 1, 0) << QByteArray("Europe/Berlin") << 6 << 3;
        // Eight hours behind UTC, Tuesday 07:59 falls back to Monday 23:59, so the weekday has to
        // come from local time too.
        QTest::newRow("Monday 23:59 west of UTC") << utc(2026, 1, 6, 7, 59) << QByteArray("America/Los_Angeles") << 0 << 23;
        QTest::newRow("Saturday 00:00 at a half-hour offset") << utc(2026, 1, 9, 18, 30) << QByteArray("Asia/Kolkata") << 5 << 0;
        QTest::newRow("Wednesday noon in UTC") << utc(2026, 1, 7, 12, 0) << QByteArray("UTC") << 2 << 12;
    }

    void weekdayAndHour()
    {
        QFETCH(QDateTime, at);
        QFETCH(QByteArray, zone);
        QFETCH(int, day);
        QFETCH(int, hour);

        const QTimeZone tz(zone);
        QVERIFY(tz.isValid());
        QVERIFY(IdleEligibilityMonitor::scheduleAllowsClaim(onlyCell(day, hour), at, tz));
        // The neighbouring hour and day must be refused, or a check that allows everything would
        // pass. The remainders wrap hour 23 to 0 and Sunday to Monday.
        QVERIFY(!IdleEligibilityMonitor::scheduleAllowsClaim(onlyCell(day, (hour + 1) % 24), at, tz));
        QVERIFY(!IdleEligibilityMonitor::scheduleAllowsClaim(onlyCell((day + 1) % 7, hour), at, tz));
    }

    void systemProbesReadTheSettingsInTheCurrentZone()
    {
        // 22:30 UTC on Sunday is Monday 00:30 in the zone set for this test; only Monday 00:00 is allowed.
        ManualClock clock(utc(2026, 1, 11, 23, 30));
        auto settings = std::make_shared<FakeSettings>();
        // Berlin is one hour ahead of UTC in January, so the clock's Sunday 23:30 is Monday 00:30
        // and falls into this cell. Read in UTC, it would be the wrong day and hour.
        settings->grid = onlyCell(0, 0);
        settings->mode = QStringLiteral("always");
        auto idle = std::make_shared<mirvo::FakeIdleTimeSource>(std::nullopt);
        auto probes = IdleEligibilityMonitor::Probes::system(settings, idle, clock);
        QCOMPARE(probes.now(), clock.now());
        QVERIFY(probes.isScheduleAllowing(clock.now()));
        // An hour later it is 01:30, outside the only allowed cell.
        QVERIFY(!probes.isScheduleAllowing(clock.now().addSecs(3600)));
        QCOMPARE(probes.idleSeconds(), std::nullopt);
        // The probe asks the source at each call, so it sees the new value without being rebuilt.
        idle->set(12.5);
        QCOMPARE(probes.idleSeconds(), 12.5);

        // Settings that are gone no longer hold work back.
        std::weak_ptr<FakeSettings> weak = settings;
        settings.reset();
        // Shows that the probes hold the settings only weakly; a strong reference in one of them
        // would keep the object alive.
        QVERIFY(weak.expired());
        // The same time was refused above while the settings existed.
        QVERIFY(probes.isScheduleAllowing(clock.now().addSecs(3600)));
    }

    void unknownPowerIsBatteryAndWarnsOnce()
    {
        // A Qt message handler is a plain function pointer, so the lambda may not capture
        // anything; a static is how it reaches the counter.
        static int warnings = 0;
        warnings = 0;
        const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString&) {
            // Only critical messages of this category count, so unrelated output cannot disturb
            // the total.
            if (type == QtCriticalMsg && QByteArray(context.category) == "computer.mirvo.IdleEligibilityMonitor")
                ++warnings;
        });
        mirvo::FakePowerSource source(mirvo::PowerSupply::unknown);
        // Unknown counts as battery, the cautious answer. Three reads in a row must yield a single
        // message, as the monitor asks on every tick.
        QVERIFY(!IdleEligibilityMonitor::isOnACPower(source));
        QVERIFY(!IdleEligibilityMonitor::isOnACPower(source));
        QVERIFY(!IdleEligibilityMonitor::isOnACPower(source));
        source.supply = mirvo::PowerSupply::battery;
        QVERIFY(!IdleEligibilityMonitor::isOnACPower(source));
        source.supply = mirvo::PowerSupply::mains;
        QVERIFY(IdleEligibilityMonitor::isOnACPower(source));
        // Put back before the last comparison, so that its failure is reported through the usual
        // handler.
        qInstallMessageHandler(previous);
        QCOMPARE(warnings, 1);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(IdleMonitorTest)
#include "tst_idlemonitor.moc"
