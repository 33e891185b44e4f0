#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace mirvo {

// One truth value behind its own lock, read by the worker's threads while the gate writes it.
class EligibilitySnapshot {
public:
    explicit EligibilitySnapshot(bool value) : m_value(value) {}
    bool value() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void setValue(bool value)
    {
        std::lock_guard lock(m_mutex);
        m_value = value;
    }

private:
    mutable std::mutex m_mutex;
    bool m_value;
};

// The single switch that says whether this machine may claim new work. It combines a stack of pause
// entries (one per party that wants work stopped, each held through a PauseHandle) with the idle
// monitor's scheduled-on verdict.
//
// Mutators belong to the gate's own (main) thread and notify from there, only on real changes. Every
// reader is safe from any thread: the state sits behind a lock and readers get copies. The worker
// reads only the two snapshots, each behind its own lock.
class EligibilityGate : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEligible READ isEligible NOTIFY isEligibleChanged)
    Q_PROPERTY(bool isScheduledOn READ isScheduledOn NOTIFY isScheduledOnChanged)

    struct Link;

public:
    struct PauseEntry {
        QUuid id;
        QString reason;
        bool operator==(const PauseEntry&) const = default;
    };

    // The token of one pause entry. Releasing it, or dropping its last reference, removes exactly its
    // own entry, once, whichever threads race to do it. It does not keep the gate alive.
    class PauseHandle {
    public:
        PauseHandle(const PauseHandle&) = delete;
        PauseHandle& operator=(const PauseHandle&) = delete;
        // An unreleased handle gives its entry back on the gate's next turn.
        ~PauseHandle();

        // On the gate's thread the entry is gone when this returns; from any other thread the removal
        // is posted to the gate's thread. Later calls do nothing.
        void release();
        bool isReleased() const { return m_released.load(); }
        QUuid entryId() const { return m_entryId; }

    private:
        friend class EligibilityGate;
        PauseHandle(std::weak_ptr<Link> link, QUuid entryId);
        void giveBack(bool allowSynchronous);

        std::weak_ptr<Link> m_link;
        const QUuid m_entryId;
        std::atomic<bool> m_released{false};
    };
    using PauseHandlePtr = std::shared_ptr<PauseHandle>;

    explicit EligibilityGate(bool initialIsScheduledOn = true, QObject* parent = nullptr);
    ~EligibilityGate() override;

    // Pushes an entry with the trimmed reason and returns its handle; a blank reason pushes nothing and
    // returns null. Gate thread only.
    [[nodiscard]] PauseHandlePtr pause(const QString& reason);
    // Empties the stack; handles of cleared entries stay harmless. Gate thread only.
    void clearAllPauses();
    // The idle monitor's verdict; off without a reason means "schedule off". Gate thread only.
    void setScheduledOn(bool on, const std::optional<QString>& reason = std::nullopt);
    // Off until the idle monitor's first verdict, giving no reason: it has nothing to say yet. Gate thread only.
    void holdUntilFirstVerdict();

    // Readers, safe from any thread.
    bool isEligible() const;
    bool isScheduledOn() const;
    // Why the gate holds work back: the newest pause entry's reason, else the scheduled-off reason while
    // the schedule switch is off, else none.
    std::optional<QString> reason() const;
    std::optional<QString> scheduledOffReason() const;
    // Reasons of all entries, oldest first.
    QStringList pauseReasons() const;
    QList<PauseEntry> pauseEntries() const;
    // The oldest entry's reason.
    std::optional<QString> temporaryPauseReason() const;
    bool isTemporarilyPaused() const;

    // What the worker reads whenever it considers claiming: no pause entry and the schedule switch on;
    // and, for urgent work (which ignores schedule, power and idleness), no pause entry.
    bool currentEligibilitySnapshot() const { return m_eligibilitySnapshot->value(); }
    bool currentCanClaimUrgentSnapshot() const { return m_canClaimUrgentSnapshot->value(); }
    // The same reads as closures for the worker controller; they keep their snapshot alive.
    std::function<bool()> eligibilityReader() const;
    std::function<bool()> canClaimUrgentReader() const;

Q_SIGNALS:
    void isEligibleChanged(bool eligible);
    void isScheduledOnChanged(bool scheduledOn);
    void scheduledOffReasonChanged();
    // An entry was pushed or removed, or the stack was cleared.
    void pauseEntriesChanged();

private:
    struct Changes {
        bool entries = false;
        bool scheduledOn = false;
        bool offReason = false;
        bool eligible = false;
        bool scheduledOnValue = false;
        bool eligibleValue = false;
    };
    void releaseEntry(const QUuid& id);
    // With the state lock held: recomputes isEligible and the snapshots.
    void recomputeLocked(Changes& changes);
    void notify(const Changes& changes);

    std::shared_ptr<Link> m_link;
    const std::shared_ptr<EligibilitySnapshot> m_eligibilitySnapshot;
    const std::shared_ptr<EligibilitySnapshot> m_canClaimUrgentSnapshot;

    mutable std::mutex m_mutex; // guards the fields below
    bool m_isEligible;
    bool m_isScheduledOn;
    std::optional<QString> m_scheduledOffReason;
    QList<PauseEntry> m_entries; // oldest first
};

} // namespace mirvo
