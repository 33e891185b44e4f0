#pragma once

#include "sensing/IdleEligibilityMonitor.h"

#include <QLatin1StringView>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace mirvo {

class IdleSleepInhibitor;

// The one owner of the assertion that keeps the machine from idle sleep. Running shards hold it (one
// retain each) and so does the owner's keep-awake wish; the assertion exists exactly while either
// does, and there is never more than one.
//
// Callable from any thread, and no caller waits on the inhibitor: a thread of the gate's own brings the
// assertion in line with the state after each change (a hung logind holds only that thread), never
// under the state lock.
class SleepAssertionGate final : public KeepAwakeTarget {
public:
    static constexpr QLatin1StringView assertionReason{"Mirvo is processing work"};

    // No inhibitor: the logind one on the system bus. Tests hand in a fake or a no-op one.
    explicit SleepAssertionGate(std::shared_ptr<IdleSleepInhibitor> inhibitor = nullptr);
    // Releases the assertion if one is held.
    ~SleepAssertionGate() override;
    SleepAssertionGate(const SleepAssertionGate&) = delete;
    SleepAssertionGate& operator=(const SleepAssertionGate&) = delete;

    // The process-wide gate, made on first use.
    static SleepAssertionGate& shared();

    // One per shard the worker starts.
    void retainForShard();
    // One per shard that leaves the worker's in-flight set; never goes below zero.
    void releaseForShard();
    // When the worker stops, for whatever reason.
    void resetShardRetains();
    void setKeepAwakeDesired(bool desired) override;

    int shardRetainCount() const;
    bool keepAwakeDesired() const;
    bool isAssertionHeld() const;
    // Waits until the assertion matches the state (for tests and the end); false when `timeout` passed.
    bool waitUntilSettled(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    // Called with the lock held after a change: wakes the gate's thread.
    void reconcile(std::unique_lock<std::mutex>& lock);
    void run();

    const std::shared_ptr<IdleSleepInhibitor> m_inhibitor;
    mutable std::mutex m_mutex; // guards the fields below
    int m_shardRetainCount = 0;
    bool m_keepAwakeDesired = false;
    std::optional<std::uint32_t> m_assertionID;
    bool m_reconciling = false;
    bool m_changed = false;
    bool m_stopping = false;
    mutable std::condition_variable m_wake;     // the gate's thread: a change, or the end
    mutable std::condition_variable m_settled;  // waiters: the assertion matches the state
    std::thread m_thread;                        // started on the first change
};

} // namespace mirvo
