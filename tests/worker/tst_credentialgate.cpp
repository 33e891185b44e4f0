/*
 * Drives a WorkerCredentialLifecycleGate through scripted sequences and checks its answers and
 * state after them. A table row is a list of steps, each a small struct naming one gate operation
 * or one check. The row is replayed against a new gate on a new in-memory store, and it stops at
 * the first step that fails. Waiting is done by coroutines that write their outcomes into slots
 * the later steps inspect. Two further tests work without the table: one follows a rejection from
 * gate to gate through a shared store, the other finishes submissions from a second thread.
 */
#include "config/UserDefaults.h"
#include "worker/CredentialLifecycleGate.h"
#include "TestMain.h"

#include <QTest>
#include <QThread>

#include <map>
#include <thread>
#include <variant>
#include <vector>

using namespace mirvo;
using namespace mirvo::worker;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Admission = WorkerTerminalRequestAdmission;
using Outcome = WorkerTerminalRequestOutcome;
using Outcomes = WorkerTerminalRequestOutcomes;

// A and C share the text and differ in the number, while A and B share the number and differ in
// the text. Rows that use these ids together therefore fail if either half is left out of the
// comparison.
const WorkerTerminalRequestID A{u"shard-a"_s, 1};
const WorkerTerminalRequestID B{u"shard-b"_s, 1};
const WorkerTerminalRequestID C{u"shard-a"_s, 2};

// The rejection record's key is built from this text, so gates given the same fingerprint and the
// same store share one record.
const QString fingerprint = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"_s;

// One operation on the gate and what it must answer.
struct Begin {
    WorkerTerminalRequestID id;
    Admission expect;
};
struct Finish {
    WorkerTerminalRequestID id;
    Outcome outcome;
};
struct Close {
    // Holds running and finished submissions alike, so an id belongs here even when its outcome is
    // already known.
    QSet<WorkerTerminalRequestID> expect;
};
struct Reopen {
    bool expect;
};
struct Forget {
    WorkerTerminalRequestID id;
};
// Starts a waiter under a name.
struct Wait {
    QString name;
};
// A waiter's state: still waiting (nullopt) or resumed with these outcomes.
struct Waiter {
    QString name;
    std::optional<Outcomes> expect;
};
// The gate's whole state.
struct State {
    bool rejected;
    bool closed;
    QSet<WorkerTerminalRequestID> inFlight;
    Outcomes outcomes;
};
using Step = std::variant<Begin, Finish, Close, Reopen, Forget, Wait, Waiter, State>;
using Steps = std::vector<Step>;

// A QCoro task starts running when called and goes on after the returned object is dropped, so
// callers may ignore the result. Both pointers are used after a suspension, so the gate and the
// slot must outlive the wait.
QCoro::Task<> waitInto(WorkerCredentialLifecycleGate* gate, std::optional<Outcomes>* into)
{
    *into = co_await gate->waitForTerminalRequestOutcomes();
}

} // namespace

namespace MIRVO_TEST_UNIT {

class CredentialGateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rules_data();
    void rules();
    void rejectionIsRecordedPerCredential();
    void waiterOnMainThreadResumesWhenAnotherThreadFinishes();
};

// Each row starts from nothing. recordedBefore plants a stored rejection before the gate exists;
// steps then run in order, with State steps placed where a transition matters.
void CredentialGateTest::rules_data()
{
    QTest::addColumn<bool>("recordedBefore");
    QTest::addColumn<Steps>("steps");

    QTest::newRow("a submission is admitted and its outcome kept")
        << false
        << Steps{Begin{A, Admission::admitted}, State{false, false, {A}, {}}, Finish{A, Outcome::accepted},
                 State{false, false, {}, {{A, Outcome::accepted}}}};
    // By the second Finish, A is no longer in flight, yet its outcome is still replaced:
    // notAccepted, then accepted, leaves one entry for A.
    QTest::newRow("finishing twice keeps the later outcome")
        << false
        << Steps{Begin{A, Admission::admitted}, Finish{A, Outcome::notAccepted}, Finish{A, Outcome::accepted},
                 State{false, false, {}, {{A, Outcome::accepted}}}};
    // The refused id leaves no trace: it is neither in flight nor among the outcomes.
    QTest::newRow("closed admission refuses a submission")
        << false
        << Steps{Close{{}}, Begin{A, Admission::admissionClosed}, State{false, true, {}, {}}};
    // Only the flag comes from the store. The outcomes start empty, because the record does not
    // say which submission was rejected.
    QTest::newRow("a recorded rejection refuses from the start")
        << true << Steps{State{true, false, {}, {}}, Begin{A, Admission::credentialRejected}};
    QTest::newRow("rejection wins over closed admission")
        << true << Steps{Close{{}}, Begin{A, Admission::credentialRejected}};
    QTest::newRow("a waiter with nothing in flight gets the outcomes at once")
        << false
        << Steps{Begin{A, Admission::admitted}, Finish{A, Outcome::notAccepted}, Wait{u"w"_s},
                 Waiter{u"w"_s, Outcomes{{A, Outcome::notAccepted}}}};
    // Finishing A leaves B in flight, so both waiters must still be empty at that point. Finishing
    // B empties the set, and each waiter gets the outcomes of both submissions, not just the last.
    QTest::newRow("waiters resume, in order, when the last submission ends")
        << false
        << Steps{Begin{A, Admission::admitted}, Begin{B, Admission::admitted}, Wait{u"w1"_s}, Wait{u"w2"_s},
                 Finish{A, Outcome::accepted}, Waiter{u"w1"_s, std::nullopt}, Waiter{u"w2"_s, std::nullopt},
                 Finish{B, Outcome::notAccepted},
                 Waiter{u"w1"_s, Outcomes{{A, Outcome::accepted}, {B, Outcome::notAccepted}}},
                 Waiter{u"w2"_s, Outcomes{{A, Outcome::accepted}, {B, Outcome::notAccepted}}}};
    // The waiter's result is a snapshot. It holds A alone, because B was still running when the
    // rejection came. B's later outcome joins the gate's own map, but the waiter's copy must not
    // change.
    QTest::newRow("a rejection resumes waiters at once; a later outcome reaches none")
        << false
        << Steps{Begin{A, Admission::admitted}, Begin{B, Admission::admitted}, Wait{u"w"_s},
                 Finish{A, Outcome::credentialRejected}, Waiter{u"w"_s, Outcomes{{A, Outcome::credentialRejected}}},
                 State{true, false, {B}, {{A, Outcome::credentialRejected}}}, Finish{B, Outcome::accepted},
                 Waiter{u"w"_s, Outcomes{{A, Outcome::credentialRejected}}},
                 State{true, false, {}, {{A, Outcome::credentialRejected}, {B, Outcome::accepted}}},
                 Begin{C, Admission::credentialRejected}};
    // A is finished and forgotten, B still runs, C is finished but not forgotten, so closing
    // returns B and C.
    QTest::newRow("close gives running and finished submissions not forgotten")
        << false
        << Steps{Begin{A, Admission::admitted}, Begin{B, Admission::admitted}, Begin{C, Admission::admitted},
                 Finish{A, Outcome::accepted}, Forget{A}, Finish{C, Outcome::notAccepted}, Close{{B, C}}};
    // The order matters: the same Forget made before Close would have dropped A, as the row above
    // shows.
    QTest::newRow("forgetting while closed keeps the outcome")
        << false
        << Steps{Begin{A, Admission::admitted}, Finish{A, Outcome::accepted}, Close{{A}}, Forget{A},
                 State{false, true, {}, {{A, Outcome::accepted}}}};
    QTest::newRow("reopening forgets outcomes and admits again")
        << false
        << Steps{Begin{A, Admission::admitted}, Finish{A, Outcome::notAccepted}, Close{{A}}, Reopen{true},
                 State{false, false, {}, {}}, Begin{B, Admission::admitted}};
    // A is rejected after the close, so an outcome is still recorded while admission is closed.
    // The refused reopening must change nothing: the gate stays closed and keeps A's outcome.
    QTest::newRow("reopening is refused once rejected")
        << false
        << Steps{Begin{A, Admission::admitted}, Close{{A}}, Finish{A, Outcome::credentialRejected}, Reopen{false},
                 State{true, true, {}, {{A, Outcome::credentialRejected}}}};
}

void CredentialGateTest::rules()
{
    QFETCH(bool, recordedBefore);
    QFETCH(Steps, steps);

    // Declared before the gate, which gets only a raw pointer to it, so the store is destroyed
    // after the gate.
    auto defaults = UserDefaults::inMemory();
    if (recordedBefore)
        defaults->setBool(WorkerCredentialLifecycleGate::rejectionRecordKey(fingerprint), true);
    WorkerCredentialLifecycleGate gate(fingerprint, defaults.get());
    // The coroutines write through raw pointers, so each result sits in its own heap slot whose
    // address does not change. An empty slot means that its waiter has not resumed.
    std::map<QString, std::unique_ptr<std::optional<Outcomes>>> waiters;

    int index = 0;
    for (const Step& step : steps) {
        // Step numbers start at 0 within each row and appear in the failure message, since steps
        // of the same kind share one check.
        const QByteArray where = "step " + QByteArray::number(index++);
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                // The branches must be chosen at compile time: each reads fields that the other
                // step types do not have.
                if constexpr (std::is_same_v<S, Begin>) {
                    QVERIFY2(gate.beginTerminalRequest(s.id) == s.expect, where);
                } else if constexpr (std::is_same_v<S, Finish>) {
                    gate.finishTerminalRequest(s.id, s.outcome);
                } else if constexpr (std::is_same_v<S, Close>) {
                    QVERIFY2(gate.closeTerminalRequestAdmission() == s.expect, where);
                } else if constexpr (std::is_same_v<S, Reopen>) {
                    QVERIFY2(gate.reopenTerminalRequestAdmission() == s.expect, where);
                } else if constexpr (std::is_same_v<S, Forget>) {
                    gate.forgetTerminalRequestOutcome(s.id);
                } else if constexpr (std::is_same_v<S, Wait>) {
                    // A waiter name may be used once per row. Using it again would free the slot
                    // that the earlier coroutine may still write to.
                    auto& slot = waiters[s.name] = std::make_unique<std::optional<Outcomes>>();
                    waitInto(&gate, slot.get());
                } else if constexpr (std::is_same_v<S, Waiter>) {
                    // Resumption goes through the event loop; let it run before judging.
                    QCoreApplication::processEvents();
                    // The second pass gives work queued during the first a chance to run too.
                    QCoreApplication::processEvents();
                    // Compares the whole optional, so an expected nullopt demands that the waiter
                    // is still suspended. at() throws if no Wait step used that name.
                    QVERIFY2(*waiters.at(s.name) == s.expect, where);
                } else if constexpr (std::is_same_v<S, State>) {
                    QVERIFY2(gate.isRejected() == s.rejected, where);
                    QVERIFY2(gate.isTerminalRequestAdmissionClosed() == s.closed, where);
                    QVERIFY2(gate.terminalRequestsInFlight() == s.inFlight, where);
                    QVERIFY2(gate.terminalRequestOutcomes() == s.outcomes, where);
                }
            },
            step);
        // A failed QVERIFY2 returns only from the lambda above. Without this check the remaining
        // steps would run on a gate already in the wrong state.
        if (QTest::currentTestFailed())
            return;
    }
    // The gate must count as waiting exactly the waiters whose slot is still empty. One that was
    // resumed but stayed registered would be caught here.
    QCOMPARE(gate.waiterCount(), qsizetype(std::ranges::count_if(waiters, [](const auto& w) { return !*w.second; })));
}

void CredentialGateTest::rejectionIsRecordedPerCredential()
{
    auto defaults = UserDefaults::inMemory();
    // Spelled out instead of taken from rejectionRecordKey(), so that changing the key format
    // fails here. A changed key would no longer find rejections stored under the old one.
    const QString key = u"mirvo.worker.credential-rejected."_s + fingerprint;
    {
        // The inner scope ends this gate's life before the store is read, so the gates built below
        // can learn of the rejection only from the store.
        WorkerCredentialLifecycleGate gate(fingerprint, defaults.get());
        QVERIFY(!gate.isRejected());
        QCOMPARE(gate.beginTerminalRequest(A), Admission::admitted);
        gate.finishTerminalRequest(A, Outcome::notAccepted);
        // notAccepted concerns one submission and writes nothing; only credentialRejected below
        // creates the record.
        QVERIFY(!defaults->contains(key));
        QCOMPARE(gate.beginTerminalRequest(B), Admission::admitted);
        gate.finishTerminalRequest(B, Outcome::credentialRejected);
    }
    QCOMPARE(defaults->object(key), std::optional<UserDefaults::Value>(true));
    QVERIFY(WorkerCredentialLifecycleGate(fingerprint, defaults.get()).isRejected());
    // Same store but another fingerprint, so the record must not apply.
    QVERIFY(!WorkerCredentialLifecycleGate(u"0"_s.repeated(64), defaults.get()).isRejected());

    // Without a fingerprint a rejection holds for this gate only.
    auto untouched = UserDefaults::inMemory();
    WorkerCredentialLifecycleGate anonymous(std::nullopt, untouched.get());
    QCOMPARE(anonymous.beginTerminalRequest(A), Admission::admitted);
    anonymous.finishTerminalRequest(A, Outcome::credentialRejected);
    // Even an explicit request to persist has no key to write under, so the store must stay empty.
    anonymous.persistCredentialRejection();
    QVERIFY(anonymous.isRejected());
    QVERIFY(untouched->keys().isEmpty());
    // This store does hold a rejection for the other fingerprint; asking without one must not
    // match it.
    QVERIFY(!WorkerCredentialLifecycleGate::isPersistedCredentialRejection(std::nullopt, *defaults));
}

void CredentialGateTest::waiterOnMainThreadResumesWhenAnotherThreadFinishes()
{
    auto defaults = UserDefaults::inMemory();
    WorkerCredentialLifecycleGate gate(std::nullopt, defaults.get());
    for (int i = 0; i < 50; ++i)
        QCOMPARE(gate.beginTerminalRequest({u"s"_s, i}), Admission::admitted);

    std::optional<Outcomes> result;
    QThread* resumedOn = nullptr;
    // The lambda captures nothing on purpose. Its closure is a temporary that is gone after this
    // statement, while parameters are copied into the coroutine's frame and survive the
    // suspension.
    [](WorkerCredentialLifecycleGate* g, std::optional<Outcomes>* into, QThread** on) -> QCoro::Task<> {
        *into = co_await g->waitForTerminalRequestOutcomes();
        *on = QThread::currentThread();
    }(&gate, &result, &resumedOn);
    // The task has already run up to its wait, so the waiter is registered before the second
    // thread starts finishing submissions.
    QCOMPARE(gate.waiterCount(), 1);

    std::thread finisher([&gate] {
        for (int i = 0; i < 50; ++i)
            gate.finishTerminalRequest({u"s"_s, i}, Outcome::accepted);
    });
    // Keeps the event loop running while it waits, which the resumption on this thread needs. Once
    // the result is seen, resumedOn is set too, as the coroutine does not suspend between the two
    // writes.
    QTRY_VERIFY(result.has_value());
    finisher.join();
    QCOMPARE(result->size(), 50);
    QCOMPARE(resumedOn, QThread::currentThread());
    QCOMPARE(gate.waiterCount(), 0);
}

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(CredentialGateTest)
#include "tst_credentialgate.moc"
