#include "sensing/IdleEligibilityMonitor.h"

#include "config/UserDefaults.h"
#include "platform/IdleTime.h"
#include "platform/Log.h"
#include "platform/PowerSource.h"
#include "sensing/EligibilityGate.h"
#include "sensing/GateReasons.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace mirvo {

MIRVO_LOG_CATEGORY(lcIdleMonitor, "IdleEligibilityMonitor")

namespace {

// Not-a-number and negatives count as 0.
double nonNegative(double value)
{
    return std::isnan(value) ? 0.0 : std::max(value, 0.0);
}

} // namespace

IdleEligibilityMonitor::Probes IdleEligibilityMonitor::Probes::system(
    std::weak_ptr<const IdleEligibilitySettings> settings, std::shared_ptr<IdleTimeSource> idleTime, const Clock& clock)
{
    Probes probes;
    probes.isScheduleAllowing = [settings = std::move(settings)](const QDateTime& at) {
        const auto current = settings.lock();
        return current ? scheduleAllowsClaim(current->scheduleGrid(), at) : true;
    };
    probes.idleSeconds = [idleTime = std::move(idleTime)] { return idleTime->idleSeconds(); };
    probes.isOnACPower = [] { return systemIsOnACPower(); };
    probes.now = [&clock] { return clock.now(); };
    return probes;
}

IdleEligibilityMonitor::IdleEligibilityMonitor(EligibilityGate& gate,
                                               std::shared_ptr<const IdleEligibilitySettings> settings, Probes probes,
                                               UserDefaults& defaults, KeepAwakeTarget* keepAwake, Clock& clock,
                                               std::chrono::milliseconds tickInterval, QObject* parent)
    : QObject(parent),
      m_gate(gate),
      m_settings(std::move(settings)),
      m_probes(std::move(probes)),
      m_defaults(defaults),
      m_keepAwake(keepAwake),
      m_clock(clock),
      m_tickInterval(tickInterval)
{
}

IdleEligibilityMonitor::~IdleEligibilityMonitor()
{
    stop();
}

void IdleEligibilityMonitor::start()
{
    if (m_running)
        return;
    m_running = true;
    evaluate();
    arm();
    armBoundary();
}

void IdleEligibilityMonitor::arm()
{
    m_timer = m_clock.callAfter(m_tickInterval, this, [this] {
        if (!m_running)
            return;
        evaluate();
        arm();
    });
}

void IdleEligibilityMonitor::armBoundary()
{
    // Timed from now on each arming, so a timer that fires a moment early only arms a short one.
    const QDateTime now = m_clock.now();
    QDateTime next = nextScheduleBoundary(now);
    if (m_scheduleOverrideUntil && *m_scheduleOverrideUntil > now)
        next = std::min(next, *m_scheduleOverrideUntil);
    const Milliseconds wait{std::max<qint64>(1, now.msecsTo(next))};
    m_boundaryTimer = m_clock.callAfter(wait, this, [this] {
        if (!m_running)
            return;
        evaluate();
        armBoundary();
    });
}

void IdleEligibilityMonitor::stop()
{
    m_timer.cancel();
    m_boundaryTimer.cancel();
    m_running = false;
    if (m_keepAwake)
        m_keepAwake->setKeepAwakeDesired(false);
}

void IdleEligibilityMonitor::setScheduleOverrideUntil(std::optional<QDateTime> until)
{
    m_scheduleOverrideUntil = std::move(until);
    if (m_running)
        armBoundary();
}

void IdleEligibilityMonitor::overrideScheduleForAnHour()
{
    m_scheduleOverrideUntil = m_probes.now().addSecs(scheduleOverrideDuration.count());
    qCInfo(lcIdleMonitor) << "Running outside the schedule until" << m_scheduleOverrideUntil->toString(Qt::ISODate);
    evaluate();
    if (m_running)
        armBoundary();
}

void IdleEligibilityMonitor::evaluate()
{
    // Until the first readings are in, no work, and no reason: their absence says nothing of the power,
    // but a launch on battery must not take a shard while the power source is still being read.
    if (m_probes.hasReadings && !m_probes.hasReadings()) {
        m_gate.holdUntilFirstVerdict();
        return;
    }
    // Every probe is asked on every tick, whatever the verdict.
    const QDateTime t = m_probes.now();
    const bool gridAllows = m_probes.isScheduleAllowing(t);
    if (m_scheduleOverrideUntil && t >= *m_scheduleOverrideUntil)
        m_scheduleOverrideUntil.reset();
    const bool scheduleOK = gridAllows || m_scheduleOverrideUntil.has_value();

    const double threshold = nonNegative(m_settings->idleMinutes()) * 60.0;
    // A desktop that does not say counts as someone at the keyboard.
    const double idle = nonNegative(m_probes.idleSeconds().value_or(0.0));
    const bool idleOK = idle >= threshold;
    const bool onAC = m_probes.isOnACPower();
    const bool inUseAllowed = m_settings->inUseCpuCeiling() > 0 && m_settings->inUseRamCeilingGB() > 0;
    const bool always = m_settings->runMode() == QLatin1StringView("always");

    bool on = false;
    std::optional<QString> reason;
    if (!scheduleOK)
        reason = QString(GateReason::scheduleOff);
    else if (!onAC)
        reason = QString(GateReason::onBattery);
    else if (!always && !idleOK && !inUseAllowed)
        reason = QString(GateReason::waitingForIdle);
    else
        on = true;
    m_gate.setScheduledOn(on, reason);

    // A plugged-in machine with the setting on stays awake even while paused or outside the schedule.
    if (m_keepAwake)
        m_keepAwake->setKeepAwakeDesired(m_defaults.boolValue(QString(keepAwakeWhilePluggedInKey)) && onAC);
}

bool IdleEligibilityMonitor::isOnACPower(PowerSource& source)
{
    static std::atomic<bool> warned{false};
    switch (source.providingSupply()) {
    case PowerSupply::mains: return true;
    case PowerSupply::battery: return false;
    case PowerSupply::unknown: break;
    }
    if (!warned.exchange(true))
        qCCritical(lcIdleMonitor) << "Power source unreadable — assuming battery (fails closed)";
    return false;
}

bool IdleEligibilityMonitor::systemIsOnACPower()
{
    return isOnACPower(*systemPowerSource());
}

QDateTime IdleEligibilityMonitor::nextScheduleBoundary(const QDateTime& at, const QTimeZone& zone)
{
    const QDateTime local = at.toTimeZone(zone.isValid() ? zone : QTimeZone::systemTimeZone());
    if (!local.isValid())
        return at.addSecs(3600);
    // The hour's start, then an hour on: across a change of the clocks too, since that instant is where
    // the next local hour begins.
    const QDateTime hourStart = local.addMSecs(-qint64(local.time().msecsSinceStartOfDay() % 3600000));
    return hourStart.addSecs(3600).toUTC();
}

bool IdleEligibilityMonitor::scheduleAllowsClaim(const ScheduleGrid& grid, const QDateTime& at, const QTimeZone& zone)
{
    const QDateTime local = at.toTimeZone(zone.isValid() ? zone : QTimeZone::systemTimeZone());
    if (!local.isValid())
        return true;
    // QDate counts Monday as 1, the grid counts it as row 0.
    const int day = local.date().dayOfWeek() - 1;
    const int hour = local.time().hour();
    if (day < 0 || day > 6 || hour < 0 || hour > 23)
        return true;
    return grid.isAllowed(day, hour);
}

} // namespace mirvo
