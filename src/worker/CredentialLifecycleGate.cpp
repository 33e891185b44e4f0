/*
 * Follows each terminal request from admission to outcome under one mutex and keeps a credential
 * rejection both in memory and in the defaults store. beginTerminalRequest() puts an id into the
 * in-flight set and finishTerminalRequest() moves it to the outcome map; when the set runs empty,
 * or on a rejection, the suspended waiters each get a copy of that map. Once admission is closed
 * the in-flight set can only shrink, so closing comes before waiting, and reopening clears the
 * outcomes for the next run. The mutex is not recursive: resumeWaitersLocked() expects its caller
 * to hold it already.
 */
#include "worker/CredentialLifecycleGate.h"

#include "config/UserDefaults.h"
#include "platform/Clock.h"

#include <QCoroSignal>

namespace mirvo::worker {

using namespace Qt::StringLiterals;

QString WorkerTerminalRequestAdmissionClosed::description() const
{
    return u"terminal request admission closed"_s;
}

// A suspended caller of waitForTerminalRequestOutcomes(). Guarded by the gate's lock.
struct WorkerCredentialLifecycleGate::Waiter {
    detail::Waker* waker = nullptr; // on the waiting thread; null once that caller is gone
    std::optional<WorkerTerminalRequestOutcomes> result;
};

WorkerCredentialLifecycleGate::WorkerCredentialLifecycleGate(std::optional<QString> credentialFingerprint,
                                                             UserDefaults* defaults)
    : m_fingerprint(std::move(credentialFingerprint))
    , m_defaults(defaults)
{
    // No lock here: no other thread can know the object before its constructor has ended.
    m_rejected = isPersistedCredentialRejection(m_fingerprint, m_defaults ? *m_defaults : UserDefaults::standard());
}

WorkerCredentialLifecycleGate::~WorkerCredentialLifecycleGate() = default;

QString WorkerCredentialLifecycleGate::rejectionRecordKey(const QString& fingerprint)
{
    return u"mirvo.worker.credential-rejected."_s + fingerprint;
}

bool WorkerCredentialLifecycleGate::isPersistedCredentialRejection(const std::optional<QString>& fingerprint,
                                                                   UserDefaults& defaults)
{
    if (!fingerprint)
        return false;
    return defaults.boolValue(rejectionRecordKey(*fingerprint));
}

void WorkerCredentialLifecycleGate::persistCredentialRejection() const
{
    // Without a fingerprint the rejection lives in m_rejected alone and ends with this object.
    if (!m_fingerprint)
        return;
    UserDefaults& defaults = m_defaults ? *m_defaults : UserDefaults::standard();
    defaults.setBool(rejectionRecordKey(*m_fingerprint), true);
}

bool WorkerCredentialLifecycleGate::isRejected() const
{
    std::lock_guard lock(m_mutex);
    return m_rejected;
}

void WorkerCredentialLifecycleGate::resumeWaitersLocked()
{
    for (const auto& waiter : m_terminalWaiters) {
        // A copy per waiter, so a later finish or the clear() on reopening cannot change what that
        // waiter returns.
        waiter->result = m_terminalRequestOutcomes;
        // The waker sits in the waiting coroutine's frame. Registration clears this pointer under
        // the same lock, so a non-null one still points to a living waker.
        if (waiter->waker)
            waiter->waker->wakeQueued();
    }
    m_terminalWaiters.clear();
}

void WorkerCredentialLifecycleGate::recordRejection()
{
    {
        std::lock_guard lock(m_mutex);
        m_rejected = true;
        // Requests still on the wire are not waited for: with two begun and one finished, waiters
        // get a map of one entry.
        resumeWaitersLocked();
    }
    // Written outside the lock: the store notifies its listeners.
    persistCredentialRejection();
}

WorkerTerminalRequestAdmission WorkerCredentialLifecycleGate::beginTerminalRequest(const WorkerTerminalRequestID& id)
{
    std::lock_guard lock(m_mutex);
    if (m_rejected)
        return WorkerTerminalRequestAdmission::credentialRejected;
    if (m_terminalRequestAdmissionClosed)
        return WorkerTerminalRequestAdmission::admissionClosed;
    // A set holds an id once, so one finish ends it even if it was begun twice.
    m_terminalRequestsInFlight.insert(id);
    return WorkerTerminalRequestAdmission::admitted;
}

void WorkerCredentialLifecycleGate::finishTerminalRequest(const WorkerTerminalRequestID& id,
                                                          WorkerTerminalRequestOutcome outcome)
{
    const bool rejection = outcome == WorkerTerminalRequestOutcome::credentialRejected;
    {
        std::lock_guard lock(m_mutex);
        if (rejection)
            m_rejected = true;
        // Goes in before the waiters are resumed, so their copy includes this request. With A and
        // B in flight, A's finish resumes nobody; B's empties the set and hands out both outcomes.
        m_terminalRequestOutcomes.insert(id, outcome);
        m_terminalRequestsInFlight.remove(id);
        if (m_rejected || m_terminalRequestsInFlight.isEmpty())
            resumeWaitersLocked();
    }
    // Written outside the lock: the store notifies its listeners.
    if (rejection)
        persistCredentialRejection();
}

QCoro::Task<WorkerTerminalRequestOutcomes> WorkerCredentialLifecycleGate::waitForTerminalRequestOutcomes()
{
    // Declared before `registration`, hence destroyed after it: the pointer to it is cleared while
    // it still exists.
    detail::Waker waker;
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(m_mutex);
        // Tested and registered under one lock; otherwise the last finish could fall in between
        // and this caller would never be woken.
        if (m_rejected || m_terminalRequestsInFlight.isEmpty())
            co_return WorkerTerminalRequestOutcomes(m_terminalRequestOutcomes); // a copy: co_return moves from lvalues
        waiter->waker = &waker;
        m_terminalWaiters.push_back(waiter);
    }
    // Leaves the list and disarms the waker before it goes, also when the task is destroyed while waiting.
    struct Registration {
        WorkerCredentialLifecycleGate* gate;
        std::shared_ptr<Waiter> waiter;
        ~Registration()
        {
            std::lock_guard lock(gate->m_mutex);
            waiter->waker = nullptr;
            // Finds nothing when resumeWaitersLocked() has already emptied the list, which is the
            // normal end.
            std::erase(gate->m_terminalWaiters, waiter);
        }
    } registration{this, waiter};
    // A wake is only a hint; the result under the lock decides. The lock's scope closes before
    // co_await, as finishTerminalRequest() needs the mutex, and before ~Registration, which locks
    // it again.
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (waiter->result) {
                WorkerTerminalRequestOutcomes result = *waiter->result;
                co_return result;
            }
        }
        co_await qCoro(&waker, &detail::Waker::woken);
    }
}

QSet<WorkerTerminalRequestID> WorkerCredentialLifecycleGate::closeTerminalRequestAdmission()
{
    std::lock_guard lock(m_mutex);
    m_terminalRequestAdmissionClosed = true;
    // In flight {A} with outcomes {B} gives {A, B}; an id found in both appears once.
    QSet<WorkerTerminalRequestID> known = m_terminalRequestsInFlight;
    for (auto it = m_terminalRequestOutcomes.cbegin(); it != m_terminalRequestOutcomes.cend(); ++it)
        known.insert(it.key());
    return known;
}

bool WorkerCredentialLifecycleGate::reopenTerminalRequestAdmission()
{
    std::lock_guard lock(m_mutex);
    // After a rejection the outcomes and the closed flag stay as they are.
    if (m_rejected)
        return false;
    m_terminalRequestOutcomes.clear();
    m_terminalRequestAdmissionClosed = false;
    return true;
}

void WorkerCredentialLifecycleGate::forgetTerminalRequestOutcome(const WorkerTerminalRequestID& id)
{
    std::lock_guard lock(m_mutex);
    if (!m_terminalRequestAdmissionClosed)
        m_terminalRequestOutcomes.remove(id);
}

bool WorkerCredentialLifecycleGate::isTerminalRequestAdmissionClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_terminalRequestAdmissionClosed;
}

QSet<WorkerTerminalRequestID> WorkerCredentialLifecycleGate::terminalRequestsInFlight() const
{
    std::lock_guard lock(m_mutex);
    return m_terminalRequestsInFlight;
}

WorkerTerminalRequestOutcomes WorkerCredentialLifecycleGate::terminalRequestOutcomes() const
{
    std::lock_guard lock(m_mutex);
    return m_terminalRequestOutcomes;
}

qsizetype WorkerCredentialLifecycleGate::waiterCount() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_terminalWaiters.size());
}

} // namespace mirvo::worker
