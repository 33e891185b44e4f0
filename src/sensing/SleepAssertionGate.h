#pragma once

#include "sensing/IdleEligibilityMonitor.h"

#include <QLatin1StringView>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace mirvo {

class IdleSleepInhibitor;

// The one owner of the assertion that keeps the machine from idle sleep. Running shards hold it (one
// retain each) and so does the owner's keep-awake wish; the assertion exists exactly while either
// does, and there is never more than one.
//
// Callable from any thread. The inhibitor is never called under the state lock: one caller at a time
// brings the assertion in line with the state, and a caller that finds that work already going on
// leaves its change to it, so nobody waits on another's bus call.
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

private:
    // Called with the lock held after a change; may unlock around inhibitor calls.
    void reconcile(std::unique_lock<std::mutex>& lock);

    const std::shared_ptr<IdleSleepInhibitor> m_inhibitor;
    mutable std::mutex m_mutex; // guards the fields below
    int m_shardRetainCount = 0;
    bool m_keepAwakeDesired = false;
    std::optional<std::uint32_t> m_assertionID;
    bool m_reconciling = false;
    bool m_changed = false;
};

} // namespace mirvo
