#pragma once

#include "worker/WorkerControllerTelemetryTypes.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mirvo {
class UserDefaults;
}

namespace mirvo::worker {

// keptForLater: a finished result kept on disk at a quit, to be sent at the next start; not given back.
enum class WorkerTerminalRequestOutcome { accepted, credentialRejected, notAccepted, keptForLater };
// The gate's answer to a terminal request that wants to begin.
enum class WorkerTerminalRequestAdmission { admitted, credentialRejected, admissionClosed };

// A stop closed terminal-request admission, or the attempt is already terminal.
struct WorkerTerminalRequestAdmissionClosed {
    QString description() const;
    bool operator==(const WorkerTerminalRequestAdmissionClosed&) const = default;
};

using WorkerTerminalRequestOutcomes = QHash<WorkerTerminalRequestID, WorkerTerminalRequestOutcome>;

// Whether the coordinator has rejected the worker credential for good, and the bracket around every
// result submission, so that a stop can close admission, wait for submissions on the wire and learn
// how each ended. One per controller; safe from any thread. Each rule runs whole under one lock, so no
// other operation interleaves with it. Waiters need the gate alive: the controller holds it shared.
class WorkerCredentialLifecycleGate {
public:
    // Starts rejected when a rejection of this credential was recorded before; without a fingerprint
    // nothing is read or written. `defaults` must outlive the gate; null uses the standard store.
    explicit WorkerCredentialLifecycleGate(std::optional<QString> credentialFingerprint = std::nullopt,
                                           UserDefaults* defaults = nullptr);
    ~WorkerCredentialLifecycleGate();
    WorkerCredentialLifecycleGate(const WorkerCredentialLifecycleGate&) = delete;
    WorkerCredentialLifecycleGate& operator=(const WorkerCredentialLifecycleGate&) = delete;

    // "mirvo.worker.credential-rejected." followed by the fingerprint.
    static QString rejectionRecordKey(const QString& fingerprint);
    // False without a fingerprint or record.
    static bool isPersistedCredentialRejection(const std::optional<QString>& fingerprint, UserDefaults& defaults);

    const std::optional<QString>& credentialFingerprint() const { return m_fingerprint; }

    // Once true, never false again.
    bool isRejected() const;
    // Marks the credential rejected for good (resuming every waiter) and writes the record.
    void recordRejection();
    // Writes the rejection record when the fingerprint is known; never removes it or writes false.
    // finishTerminalRequest() writes it itself on a rejection.
    void persistCredentialRejection() const;

    // A rejection wins over closed admission.
    WorkerTerminalRequestAdmission beginTerminalRequest(const WorkerTerminalRequestID& id);
    // Records the outcome; resumes every waiter when nothing is left in flight or the credential is now
    // rejected. A rejection also writes the record.
    void finishTerminalRequest(const WorkerTerminalRequestID& id, WorkerTerminalRequestOutcome outcome);
    // At once when rejected or nothing is in flight; otherwise when that becomes so. No time limit, and
    // destroying the waiting task does not disturb the others. Resumes on the caller's thread, which
    // must run an event loop.
    QCoro::Task<WorkerTerminalRequestOutcomes> waitForTerminalRequestOutcomes();
    // Closes admission; gives every request in flight or finished and not forgotten.
    QSet<WorkerTerminalRequestID> closeTerminalRequestAdmission();
    // Refused (false) once rejected; otherwise forgets all outcomes and opens admission.
    bool reopenTerminalRequestAdmission();
    // Only while admission is open: a stop in progress still needs the outcome.
    void forgetTerminalRequestOutcome(const WorkerTerminalRequestID& id);

    // For diagnostics and tests.
    bool isTerminalRequestAdmissionClosed() const;
    QSet<WorkerTerminalRequestID> terminalRequestsInFlight() const;
    WorkerTerminalRequestOutcomes terminalRequestOutcomes() const;
    qsizetype waiterCount() const;

private:
    struct Waiter;
    // Every waiter, in arrival order, gets the outcomes as they stand.
    void resumeWaitersLocked();

    const std::optional<QString> m_fingerprint;
    UserDefaults* const m_defaults;

    mutable std::mutex m_mutex;
    bool m_rejected = false;
    bool m_terminalRequestAdmissionClosed = false;
    QSet<WorkerTerminalRequestID> m_terminalRequestsInFlight;
    WorkerTerminalRequestOutcomes m_terminalRequestOutcomes;
    std::vector<std::shared_ptr<Waiter>> m_terminalWaiters; // arrival order
};

} // namespace mirvo::worker
