#pragma once

#include "domain/ScheduleGrid.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class EligibilityGate;
class IdleTimeSource;
class PowerSource;
class UserDefaults;

// What the idle monitor reads from the worker configuration on every tick. The configuration store
// provides it; tests give their own.
class IdleEligibilitySettings {
public:
    virtual ~IdleEligibilitySettings() = default;
    virtual ScheduleGrid scheduleGrid() const = 0;
    // Minutes without input before the machine counts as away.
    virtual double idleMinutes() const = 0;
    // The in-use ceilings; both above 0 lets work run while the owner uses the machine.
    virtual double inUseCpuCeiling() const = 0;
    virtual double inUseRamCeilingGB() const = 0;
    // "always", "idle" or "schedule".
    virtual QString runMode() const = 0;
};

// Receives the owner's wish to keep the machine awake while it is plugged in (the sleep-assertion gate).
class KeepAwakeTarget {
public:
    virtual ~KeepAwakeTarget() = default;
    // Takes the gate's own lock and reconciles its inhibitor; callable from any thread.
    virtual void setKeepAwakeDesired(bool desired) = 0;
};

// Decides every few seconds whether the owner's settings let this machine work now, and writes the
// verdict into the eligibility gate with its reason: the weekly schedule (or a one-hour override of
// it), the power source, idleness and the run mode. The schedule's verdict changes on the hour and at
// the override's end: it is evaluated then too, not only at the next tick. Pauses are not its business.
// Lives on the gate's thread.
class IdleEligibilityMonitor : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultTickInterval{5000};
    static constexpr std::chrono::seconds scheduleOverrideDuration{3600};
    static constexpr QLatin1StringView keepAwakeWhilePluggedInKey{"app.keepAwakeWhilePluggedIn"};

    // The four sensors; any may be replaced.
    struct Probes {
        std::function<bool(const QDateTime&)> isScheduleAllowing;
        // None when the desktop does not say; that counts as not idle.
        std::function<std::optional<double>()> idleSeconds;
        std::function<bool()> isOnACPower;
        std::function<QDateTime()> now;
        // Whether the sensors have been read at all; none: always. Until they have, the gate holds work
        // back with no reason (not yet read is not unreadable, so it is not battery).
        std::function<bool()> hasReadings;

        // The machine's own: the settings' grid in the system time zone (allowing when the settings are
        // gone), the idle-time source, systemIsOnACPower() and the clock.
        static Probes system(std::weak_ptr<const IdleEligibilitySettings> settings,
                             std::shared_ptr<IdleTimeSource> idleTime, const Clock& clock = Clock::system());
    };

    IdleEligibilityMonitor(EligibilityGate& gate, std::shared_ptr<const IdleEligibilitySettings> settings,
                           Probes probes, UserDefaults& defaults, KeepAwakeTarget* keepAwake = nullptr,
                           Clock& clock = Clock::system(), std::chrono::milliseconds tickInterval = defaultTickInterval,
                           QObject* parent = nullptr);
    // Same as stop().
    ~IdleEligibilityMonitor() override;

    // Evaluates at once, then every tick. Does nothing while running.
    void start();
    // Stops ticking and withdraws the keep-awake wish.
    void stop();
    bool isRunning() const { return m_running; }
    // One tick; while the sensors have not been read yet, work waits with no reason given.
    void evaluate();

    // While set and not yet reached, the schedule counts as allowing work; power, idleness and the run
    // mode still apply. The first tick at or after it clears it.
    std::optional<QDateTime> scheduleOverrideUntil() const { return m_scheduleOverrideUntil; }
    void setScheduleOverrideUntil(std::optional<QDateTime> until);
    // The owner's "run outside the schedule": an override for an hour from now, applied at once.
    void overrideScheduleForAnHour();

    // True only when the providing power source is known to be mains; unknown counts as battery, with a
    // warning logged once per process. Callable from any thread.
    static bool systemIsOnACPower();
    static bool isOnACPower(PowerSource& source);
    // Whether the grid allows the local hour of the instant (day 0 = Monday) in the given zone.
    static bool scheduleAllowsClaim(const ScheduleGrid& grid, const QDateTime& at,
                                    const QTimeZone& zone = QTimeZone::systemTimeZone());
    // The start of the next local hour after the instant: where the grid's verdict can next change.
    static QDateTime nextScheduleBoundary(const QDateTime& at, const QTimeZone& zone = QTimeZone::systemTimeZone());

private:
    void arm();
    void armBoundary();

    EligibilityGate& m_gate;
    const std::shared_ptr<const IdleEligibilitySettings> m_settings;
    const Probes m_probes;
    UserDefaults& m_defaults;
    KeepAwakeTarget* const m_keepAwake;
    Clock& m_clock;
    const std::chrono::milliseconds m_tickInterval;
    Clock::Timer m_timer;
    Clock::Timer m_boundaryTimer;
    bool m_running = false;
    std::optional<QDateTime> m_scheduleOverrideUntil;
};

} // namespace mirvo
