/*
 * Polls idle time and power source on a worker thread and hands the latest values to callers under
 * a mutex. read() runs on the worker once at the start and then at each timer tick, while the
 * getters only look at what it stored. Keep-awake wishes travel the other way, queued to the
 * worker, and the last one is remembered so that the destructor can withdraw it after the thread
 * has ended.
 */
#include "app/MonitorProbes.h"

#include <QTimer>

namespace mirvo::app {

MonitorProbes::MonitorProbes(std::function<std::optional<double>()> idleSeconds, std::function<bool()> isOnACPower,
                             KeepAwakeTarget& keepAwake, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent)
    , m_readIdleSeconds(std::move(idleSeconds))
    , m_readACPower(std::move(isOnACPower))
    , m_keepAwake(keepAwake)
{
    m_thread.setObjectName(QStringLiteral("monitor-probes"));
    // Has no parent, since an object with one cannot be moved to another thread; the finished
    // connection deletes it instead.
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
    // The timer is made inside the worker's thread because a QTimer can only be started from the
    // thread it lives in.
    QMetaObject::invokeMethod(m_worker, [this, interval] {
        auto* timer = new QTimer(m_worker);
        connect(timer, &QTimer::timeout, m_worker, [this] { read(); });
        timer->start(interval);
        read();
    });
}

MonitorProbes::~MonitorProbes()
{
    m_thread.quit();
    // read() uses the members, so the thread must have ended before they are destroyed.
    m_thread.wait();
    // A wish still queued when the thread ended is withdrawn here.
    bool desired = false;
    {
        std::lock_guard lock(m_mutex);
        desired = m_lastDesired;
    }
    if (desired)
        m_keepAwake.setKeepAwakeDesired(false);
}

void MonitorProbes::read()
{
    // Both probes run before the lock is taken, so a slow one does not hold up the getters.
    const std::optional<double> idle = m_readIdleSeconds ? m_readIdleSeconds() : std::nullopt;
    const bool power = m_readACPower && m_readACPower();
    {
        std::lock_guard lock(m_mutex);
        m_idleSeconds = idle;
        m_readAt = std::chrono::steady_clock::now();
        m_onACPower = power;
    }
    Q_EMIT readingsChanged();
}

std::optional<double> MonitorProbes::idleSeconds() const
{
    std::lock_guard lock(m_mutex);
    if (!m_idleSeconds || !m_readAt)
        return std::nullopt;
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - *m_readAt;
    // An idle time of 40 seconds read 3 seconds ago is given as 43.
    return *m_idleSeconds + since.count();
}

bool MonitorProbes::isOnACPower() const
{
    std::lock_guard lock(m_mutex);
    return m_onACPower;
}

bool MonitorProbes::hasReading() const
{
    std::lock_guard lock(m_mutex);
    return m_readAt.has_value();
}

void MonitorProbes::setKeepAwakeDesired(bool desired)
{
    {
        std::lock_guard lock(m_mutex);
        m_lastDesired = desired;
    }
    QMetaObject::invokeMethod(m_worker, [this, desired] { m_keepAwake.setKeepAwakeDesired(desired); });
}

void MonitorProbes::apply(IdleEligibilityMonitor::Probes& probes)
{
    probes.idleSeconds = [this] { return idleSeconds(); };
    probes.isOnACPower = [this] { return isOnACPower(); };
    probes.hasReadings = [this] { return hasReading(); };
}

void MonitorProbes::evaluateOnFirstReading(IdleEligibilityMonitor& monitor)
{
    // The monitor is the context object, so the lambda runs on the monitor's thread. The first
    // signal uses up the flag even if the monitor is not running then.
    connect(this, &MonitorProbes::readingsChanged, &monitor, [watched = &monitor, first = true]() mutable {
        if (first && watched->isRunning())
            watched->evaluate();
        first = false;
    });
}

} // namespace mirvo::app
