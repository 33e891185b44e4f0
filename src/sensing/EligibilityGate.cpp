/*
 * Decides whether work may run by combining a list of pauses with one scheduled on/off flag: the
 * gate is open only with no pauses and the schedule on. Each change edits that state under
 * m_mutex, lets recomputeLocked derive the result and refresh two shared snapshots, then emits
 * signals through notify once the lock is dropped, so observers can call back into the gate. A
 * pause lasts until its handle is released or dropped, or until clearAllPauses. Handles reach the
 * gate through a shared Link that the gate empties on destruction, so a handle may outlive it.
 */
#include "sensing/EligibilityGate.h"

#include "sensing/GateReasons.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace mirvo {

// What a handle holds instead of the gate: the gate while it lives, null after. The lock keeps the gate
// from finishing its destruction while a handle posts to it from another thread.
struct EligibilityGate::Link {
    std::mutex mutex;
    EligibilityGate* gate = nullptr;
};

// --- PauseHandle

EligibilityGate::PauseHandle::PauseHandle(std::weak_ptr<Link> link, QUuid entryId)
    : m_link(std::move(link)), m_entryId(entryId)
{
}

EligibilityGate::PauseHandle::~PauseHandle()
{
    // Dropping never removes the entry in place: the last reference may go away in the middle of one
    // of the gate's own notifications.
    if (!m_released.exchange(true))
        giveBack(false);
}

void EligibilityGate::PauseHandle::release()
{
    // The flag is shared with the destructor, so an entry is given back once however often release
    // is called and whether or not the handle is dropped afterwards.
    if (m_released.exchange(true))
        return;
    giveBack(true);
}

void EligibilityGate::PauseHandle::giveBack(bool allowSynchronous)
{
    const std::shared_ptr<Link> link = m_link.lock();
    if (!link)
        return;
    EligibilityGate* gate = nullptr;
    {
        std::lock_guard lock(link->mutex);
        if (!link->gate)
            return;
        if (!allowSynchronous || link->gate->thread() != QThread::currentThread()) {
            // The gate is the context: a gate destroyed before the call runs drops it.
            EligibilityGate* target = link->gate;
            // The id is copied into the call because the handle may be gone by the time the gate's
            // event loop runs it.
            QMetaObject::invokeMethod(
                target, [target, id = m_entryId] { target->releaseEntry(id); }, Qt::QueuedConnection);
            return;
        }
        gate = link->gate;
    }
    // On the gate's own thread the gate cannot go away under us; the lock is not held while observers run.
    gate->releaseEntry(m_entryId);
}

// --- EligibilityGate

EligibilityGate::EligibilityGate(bool initialIsScheduledOn, QObject* parent)
    : QObject(parent),
      m_link(std::make_shared<Link>()),
      m_eligibilitySnapshot(std::make_shared<EligibilitySnapshot>(initialIsScheduledOn)),
      m_canClaimUrgentSnapshot(std::make_shared<EligibilitySnapshot>(true)),
      m_isEligible(initialIsScheduledOn),
      m_isScheduledOn(initialIsScheduledOn)
{
    m_link->gate = this;
}

EligibilityGate::~EligibilityGate()
{
    // Waits for a handle that is posting under this lock; a handle that locks later finds null and
    // does nothing.
    std::lock_guard lock(m_link->mutex);
    m_link->gate = nullptr;
}

// Reasons need not be unique: each call adds its own entry under a fresh id, so two pauses for the
// same reason need two releases. A blank reason adds nothing and returns null.
EligibilityGate::PauseHandlePtr EligibilityGate::pause(const QString& reason)
{
    const QString trimmed = reason.trimmed();
    if (trimmed.isEmpty())
        return nullptr;
    const QUuid id = QUuid::createUuid();
    Changes changes;
    {
        std::lock_guard lock(m_mutex);
        m_entries.append(PauseEntry{id, trimmed});
        changes.entries = true;
        recomputeLocked(changes);
    }
    notify(changes);
    return PauseHandlePtr(new PauseHandle(m_link, id));
}

void EligibilityGate::releaseEntry(const QUuid& id)
{
    Changes changes;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                     [&](const PauseEntry& entry) { return entry.id == id; });
        // The entry may already be gone, for instance when clearAllPauses ran while its handle was
        // still held; the late release then changes nothing and emits nothing.
        if (it == m_entries.end())
            return;
        m_entries.erase(it);
        changes.entries = true;
        recomputeLocked(changes);
    }
    notify(changes);
}

void EligibilityGate::clearAllPauses()
{
    Changes changes;
    {
        std::lock_guard lock(m_mutex);
        if (m_entries.isEmpty())
            return;
        m_entries.clear();
        changes.entries = true;
        recomputeLocked(changes);
    }
    notify(changes);
}

void EligibilityGate::setScheduledOn(bool on, const std::optional<QString>& reason)
{
    Changes changes;
    {
        std::lock_guard lock(m_mutex);
        changes.scheduledOn = m_isScheduledOn != on;
        m_isScheduledOn = on;
        // The off reason exists only while the schedule is off, so turning it on discards any
        // reason passed in.
        std::optional<QString> offReason;
        if (!on)
            offReason = reason.value_or(QString(GateReason::scheduleOff));
        changes.offReason = m_scheduledOffReason != offReason;
        m_scheduledOffReason = std::move(offReason);
        recomputeLocked(changes);
    }
    notify(changes);
}

// Closes the gate like a schedule that is off, but without a reason: with no pauses, reason() is
// empty although isEligible() is false. The next setScheduledOn replaces this state.
void EligibilityGate::holdUntilFirstVerdict()
{
    Changes changes;
    {
        std::lock_guard lock(m_mutex);
        changes.scheduledOn = m_isScheduledOn;
        m_isScheduledOn = false;
        changes.offReason = m_scheduledOffReason.has_value();
        m_scheduledOffReason.reset();
        recomputeLocked(changes);
    }
    notify(changes);
}

// The caller must hold m_mutex, and must have edited the entries or the flag first.
void EligibilityGate::recomputeLocked(Changes& changes)
{
    const bool noPauses = m_entries.isEmpty();
    const bool eligible = noPauses && m_isScheduledOn;
    changes.eligible = m_isEligible != eligible;
    changes.eligibleValue = eligible;
    changes.scheduledOnValue = m_isScheduledOn;
    m_isEligible = eligible;
    m_eligibilitySnapshot->setValue(eligible);
    // Urgent claims ignore the schedule: with it off and no pauses, eligible is false while this
    // is true.
    m_canClaimUrgentSnapshot->setValue(noPauses);
}

// Call without m_mutex held. The values sent are those captured under the lock, so another thread
// may have changed the gate since.
void EligibilityGate::notify(const Changes& changes)
{
    if (changes.entries)
        Q_EMIT pauseEntriesChanged();
    if (changes.scheduledOn)
        Q_EMIT isScheduledOnChanged(changes.scheduledOnValue);
    if (changes.offReason)
        Q_EMIT scheduledOffReasonChanged();
    if (changes.eligible)
        Q_EMIT isEligibleChanged(changes.eligibleValue);
}

bool EligibilityGate::isEligible() const
{
    std::lock_guard lock(m_mutex);
    return m_isEligible;
}

bool EligibilityGate::isScheduledOn() const
{
    std::lock_guard lock(m_mutex);
    return m_isScheduledOn;
}

// Pauses outrank the schedule, and the newest one wins: after pausing for A and then B this gives
// B, while temporaryPauseReason gives A.
std::optional<QString> EligibilityGate::reason() const
{
    std::lock_guard lock(m_mutex);
    if (!m_entries.isEmpty())
        return m_entries.last().reason;
    if (m_isScheduledOn)
        return std::nullopt;
    return m_scheduledOffReason;
}

std::optional<QString> EligibilityGate::scheduledOffReason() const
{
    std::lock_guard lock(m_mutex);
    return m_scheduledOffReason;
}

QStringList EligibilityGate::pauseReasons() const
{
    std::lock_guard lock(m_mutex);
    QStringList reasons;
    reasons.reserve(m_entries.size());
    for (const PauseEntry& entry : m_entries)
        reasons.append(entry.reason);
    return reasons;
}

QList<EligibilityGate::PauseEntry> EligibilityGate::pauseEntries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

std::optional<QString> EligibilityGate::temporaryPauseReason() const
{
    std::lock_guard lock(m_mutex);
    if (m_entries.isEmpty())
        return std::nullopt;
    return m_entries.first().reason;
}

bool EligibilityGate::isTemporarilyPaused() const
{
    std::lock_guard lock(m_mutex);
    return !m_entries.isEmpty();
}

// The returned function shares ownership of the snapshot and never touches the gate, so it can be
// called without m_mutex and after the gate is destroyed, when it keeps giving the last value.
std::function<bool()> EligibilityGate::eligibilityReader() const
{
    return [snapshot = m_eligibilitySnapshot] { return snapshot->value(); };
}

std::function<bool()> EligibilityGate::canClaimUrgentReader() const
{
    return [snapshot = m_canClaimUrgentSnapshot] { return snapshot->value(); };
}

} // namespace mirvo
