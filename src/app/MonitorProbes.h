#pragma once

// The idle monitor's readings of the desktop's services (idle time, power source) and its keep-awake
// calls, on a thread of their own: a slow bus delays a verdict, never the views. The monitor reads the
// last readings, which a tick of the thread renews.

#include "sensing/IdleEligibilityMonitor.h"

#include <QObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

class QElapsedTimer;

namespace mirvo::app {

class MonitorProbes final : public QObject, public KeepAwakeTarget {
    Q_OBJECT

public:
    MonitorProbes(std::function<std::optional<double>()> idleSeconds, std::function<bool()> isOnACPower,
                  KeepAwakeTarget& keepAwake, std::chrono::milliseconds interval, QObject* parent = nullptr);
    ~MonitorProbes() override;

    // The last reading of idle time, grown by the time since it was read; none while unknown.
    std::optional<double> idleSeconds() const;
    // The last reading of the power source; battery until the first, which the monitor never judges by
    // (apply() tells it whether a reading is in).
    bool isOnACPower() const;
    bool hasReading() const;
    // Passed on to the target on the thread, in order.
    void setKeepAwakeDesired(bool desired) override;

    // The probes over these readings, in place of the ones given.
    void apply(IdleEligibilityMonitor::Probes& probes);
    // The monitor's first verdict as soon as the first readings are in, not a tick later.
    void evaluateOnFirstReading(IdleEligibilityMonitor& monitor);

Q_SIGNALS:
    // A reading arrived (on the thread that made this object).
    void readingsChanged();

private:
    void read();

    std::function<std::optional<double>()> m_readIdleSeconds;
    std::function<bool()> m_readACPower;
    KeepAwakeTarget& m_keepAwake;
    QThread m_thread;
    QObject* m_worker = nullptr; // lives on m_thread
    mutable std::mutex m_mutex;
    std::optional<double> m_idleSeconds;
    std::optional<std::chrono::steady_clock::time_point> m_readAt;
    bool m_onACPower = false;
    bool m_lastDesired = false;
};

} // namespace mirvo::app
