#include "sensing/SleepAssertionGate.h"

#include "platform/IdleSleepInhibitor.h"

#include <algorithm>

namespace mirvo {

SleepAssertionGate::SleepAssertionGate(std::shared_ptr<IdleSleepInhibitor> inhibitor)
    : m_inhibitor(inhibitor ? std::move(inhibitor) : std::make_shared<LogindIdleSleepInhibitor>())
{
}

SleepAssertionGate::~SleepAssertionGate()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    std::optional<std::uint32_t> id;
    {
        std::lock_guard lock(m_mutex);
        id = std::exchange(m_assertionID, std::nullopt);
    }
    if (id)
        m_inhibitor->releaseAssertion(*id);
}

SleepAssertionGate& SleepAssertionGate::shared()
{
    static SleepAssertionGate gate;
    return gate;
}

void SleepAssertionGate::retainForShard()
{
    std::unique_lock lock(m_mutex);
    ++m_shardRetainCount;
    reconcile(lock);
}

void SleepAssertionGate::releaseForShard()
{
    std::unique_lock lock(m_mutex);
    m_shardRetainCount = std::max(0, m_shardRetainCount - 1);
    reconcile(lock);
}

void SleepAssertionGate::resetShardRetains()
{
    std::unique_lock lock(m_mutex);
    m_shardRetainCount = 0;
    reconcile(lock);
}

void SleepAssertionGate::setKeepAwakeDesired(bool desired)
{
    std::unique_lock lock(m_mutex);
    m_keepAwakeDesired = desired;
    reconcile(lock);
}

int SleepAssertionGate::shardRetainCount() const
{
    std::lock_guard lock(m_mutex);
    return m_shardRetainCount;
}

bool SleepAssertionGate::keepAwakeDesired() const
{
    std::lock_guard lock(m_mutex);
    return m_keepAwakeDesired;
}

bool SleepAssertionGate::isAssertionHeld() const
{
    std::lock_guard lock(m_mutex);
    return m_assertionID.has_value();
}

bool SleepAssertionGate::waitUntilSettled(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_settled.wait_for(lock, timeout, [this] { return !m_reconciling && !m_changed; });
}

void SleepAssertionGate::reconcile(std::unique_lock<std::mutex>& lock)
{
    m_changed = true;
    if (m_stopping)
        return;
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    (void)lock;
    m_wake.notify_one();
}

void SleepAssertionGate::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_changed; });
        if (m_stopping)
            return;
        m_reconciling = true;
        while (m_changed && !m_stopping) {
            m_changed = false;
            const bool wanted = m_shardRetainCount > 0 || m_keepAwakeDesired;
            if (wanted && !m_assertionID) {
                lock.unlock();
                const std::optional<std::uint32_t> id = m_inhibitor->createAssertion(QString(assertionReason));
                lock.lock();
                // A refusal leaves none; the next change tries again.
                m_assertionID = id;
            } else if (!wanted && m_assertionID) {
                const std::uint32_t id = *std::exchange(m_assertionID, std::nullopt);
                lock.unlock();
                m_inhibitor->releaseAssertion(id);
                lock.lock();
            }
        }
        m_reconciling = false;
        m_settled.notify_all();
    }
}

} // namespace mirvo
