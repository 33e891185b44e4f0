// The idle monitor's desktop readings and keep-awake calls on a thread of their own: a bus that does not
// answer never holds up the main thread.

#include "TestMain.h"

#include "ManualClock.h"

#include "app/MonitorProbes.h"
#include "config/UserDefaults.h"
#include "sensing/EligibilityGate.h"
#include "sensing/GateReasons.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

struct RecordingKeepAwake final : KeepAwakeTarget {
    std::atomic<int> calls{0};
    std::atomic<bool> desired{false};
    std::atomic<QThread*> thread{nullptr};
    void setKeepAwakeDesired(bool wanted) override
    {
        thread = QThread::currentThread();
        desired = wanted;
        ++calls;
    }
};

// Settings that let a plugged-in machine work once it has been idle for three minutes.
struct IdleSettings final : IdleEligibilitySettings {
    ScheduleGrid scheduleGrid() const override { return {}; }
    double idleMinutes() const override { return 3; }
    double inUseCpuCeiling() const override { return 0; }
    double inUseRamCeilingGB() const override { return 0; }
    QString runMode() const override { return u"idle"_s; }
};

class MonitorProbesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The readings come from another thread, and the monitor's probes read them.
    void readsOffTheMainThread()
    {
        std::atomic<QThread*> readOn{nullptr};
        RecordingKeepAwake keepAwake;
        app::MonitorProbes probes(
            [&] {
                readOn = QThread::currentThread();
                return std::optional(120.0);
            },
            [] { return true; }, keepAwake, std::chrono::milliseconds(50));
        QSignalSpy readings(&probes, &app::MonitorProbes::readingsChanged);
        QTRY_VERIFY(probes.hasReading());
        QVERIFY(readOn.load() != QThread::currentThread());
        QVERIFY(probes.isOnACPower());
        QVERIFY(probes.idleSeconds() >= 120.0);
        QTRY_VERIFY(readings.count() >= 2); // renewed every interval

        IdleEligibilityMonitor::Probes monitorProbes;
        monitorProbes.idleSeconds = [] { return std::optional(0.0); };
        monitorProbes.isOnACPower = [] { return false; };
        probes.apply(monitorProbes);
        QVERIFY(monitorProbes.isOnACPower());
        QVERIFY(monitorProbes.idleSeconds() >= 120.0);
    }

    // While a read hangs, the main thread still gets the last readings at once, and keep-awake calls
    // queue behind it.
    void aHangingReadBlocksNothing()
    {
        QSemaphore release;
        std::atomic<int> reads{0};
        RecordingKeepAwake keepAwake;
        {
            app::MonitorProbes probes(
                [&]() -> std::optional<double> {
                    if (++reads == 2)
                        release.acquire(); // the second read hangs until the test lets it go
                    return 30.0;
                },
                [] { return false; }, keepAwake, std::chrono::milliseconds(20));
            QTRY_COMPARE(reads.load(), 2);
            // Answered from the first reading while the second hangs.
            QVERIFY(probes.idleSeconds() >= 30.0);
            QVERIFY(!probes.isOnACPower());
            probes.setKeepAwakeDesired(true);
            QCOMPARE(keepAwake.calls.load(), 0);
            release.release();
            QTRY_COMPARE(keepAwake.calls.load(), 1);
            QVERIFY(keepAwake.desired);
            QVERIFY(keepAwake.thread.load() != QThread::currentThread());
        }
        // Gone while keeping awake: the wish is withdrawn.
        QVERIFY(!keepAwake.desired);
    }

    // Not yet read is not unreadable: while the first power reading is out no work is taken, with no
    // reason given (never "on battery"), and the first verdict follows that reading.
    void noVerdictBeforeTheFirstReading()
    {
        QSemaphore release;
        std::atomic<bool> first{true};
        RecordingKeepAwake keepAwake;
        app::MonitorProbes probes(
            [] { return std::optional(0.0); },
            [&] {
                if (first.exchange(false))
                    release.acquire();
                return true;
            },
            keepAwake, std::chrono::hours(1));
        test::ManualClock clock;
        auto defaults = UserDefaults::inMemory();
        EligibilityGate gate(true);
        QStringList offReasons;
        connect(&gate, &EligibilityGate::scheduledOffReasonChanged, this,
                [&] { offReasons.append(gate.scheduledOffReason().value_or(u"<none>"_s)); });
        IdleEligibilityMonitor::Probes monitorProbes;
        monitorProbes.isScheduleAllowing = [](const QDateTime&) { return true; };
        monitorProbes.now = [&clock] { return clock.now(); };
        probes.apply(monitorProbes);
        IdleEligibilityMonitor monitor(gate, std::make_shared<IdleSettings>(), std::move(monitorProbes), *defaults,
                                       nullptr, clock);
        probes.evaluateOnFirstReading(monitor);

        monitor.start();
        clock.advance(IdleEligibilityMonitor::defaultTickInterval);
        QCoreApplication::processEvents();
        QVERIFY(!probes.hasReading());
        QVERIFY(!gate.isScheduledOn());
        QVERIFY(!gate.currentEligibilitySnapshot());
        QCOMPARE(gate.reason(), std::nullopt);
        QVERIFY2(offReasons.isEmpty(), qPrintable(offReasons.join(u", "_s)));

        // Plugged in and in use: the verdict comes with the reading, not a tick later.
        release.release();
        QTRY_COMPARE(offReasons, QStringList{QString(GateReason::waitingForIdle)});
        QVERIFY(!gate.isScheduledOn());
    }

    // Unknown idle time stays unknown; no reading yet reads as battery.
    void unknownReadings()
    {
        QSemaphore release;
        std::atomic<bool> first{true};
        RecordingKeepAwake keepAwake;
        app::MonitorProbes probes(
            [&]() -> std::optional<double> {
                if (first.exchange(false))
                    release.acquire();
                return std::nullopt;
            },
            [] { return true; }, keepAwake, std::chrono::milliseconds(20));
        QVERIFY(!probes.hasReading());
        QVERIFY(!probes.isOnACPower());
        QCOMPARE(probes.idleSeconds(), std::nullopt);
        release.release();
        QTRY_VERIFY(probes.hasReading());
        QCOMPARE(probes.idleSeconds(), std::nullopt);
        QVERIFY(probes.isOnACPower());
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(MonitorProbesTest)
#include "tst_monitorprobes.moc"
