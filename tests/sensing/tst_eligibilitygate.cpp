#include "sensing/EligibilityGate.h"
#include "sensing/GateReasons.h"
#include "TestMain.h"

#include <QSignalSpy>
#include <QTest>

#include <latch>
#include <map>
#include <thread>
#include <vector>

using mirvo::EligibilityGate;

namespace MIRVO_TEST_UNIT {

namespace GateReason = mirvo::GateReason;

enum class Op {
    pause,            // key, reason text
    release,          // key, on the gate's thread
    releaseElsewhere, // key, from another thread
    releaseRace,      // key, from several threads at once
    drop,             // key, last reference dropped on the gate's thread
    dropElsewhere,    // key, last reference dropped on another thread
    clear,
    scheduleOn,
    scheduleOff,      // reason text; empty means none given
};

struct Expect {
    bool eligible = true;
    bool urgent = true;
    std::optional<QString> reason;
    QStringList reasons;
};

struct Step {
    Op op;
    QString key;
    QString text;
    Expect expect;
};
using Steps = std::vector<Step>;

Step step(Op op, const QString& key, const QString& text, Expect expect)
{
    return Step{op, key, text, std::move(expect)};
}

const QString manual = QString(GateReason::manualPause);
const QString meeting = QString(GateReason::meetingInProgress);
const QString ram = QString(GateReason::ramBudgetExhausted);

// Lets queued removals reach the gate.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

namespace MIRVO_TEST_UNIT {

class EligibilityGateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sequence_data()
    {
        QTest::addColumn<bool>("initialScheduledOn");
        QTest::addColumn<Steps>("steps");

        const Expect open{true, true, std::nullopt, {}};

        QTest::newRow("blank reason pushes nothing") << true << Steps{
            step(Op::pause, "a", " \n\t ", open),
        };
        QTest::newRow("reason is trimmed") << true << Steps{
            step(Op::pause, "a", "  meeting in progress \n", {false, false, meeting, {meeting}}),
        };
        QTest::newRow("newest reason explains, oldest is the temporary one") << true << Steps{
            step(Op::pause, "a", manual, {false, false, manual, {manual}}),
            step(Op::pause, "b", meeting, {false, false, meeting, {manual, meeting}}),
            step(Op::release, "b", {}, {false, false, manual, {manual}}),
            step(Op::release, "a", {}, open),
        };
        QTest::newRow("double release removes one entry once") << true << Steps{
            step(Op::pause, "a", manual, {false, false, manual, {manual}}),
            step(Op::pause, "b", manual, {false, false, manual, {manual, manual}}),
            step(Op::release, "a", {}, {false, false, manual, {manual}}),
            step(Op::release, "a", {}, {false, false, manual, {manual}}),
            step(Op::releaseElsewhere, "a", {}, {false, false, manual, {manual}}),
        };
        QTest::newRow("release after clear does nothing") << true << Steps{
            step(Op::pause, "a", manual, {false, false, manual, {manual}}),
            step(Op::clear, {}, {}, open),
            step(Op::pause, "b", meeting, {false, false, meeting, {meeting}}),
            step(Op::release, "a", {}, {false, false, meeting, {meeting}}),
            step(Op::drop, "a", {}, {false, false, meeting, {meeting}}),
        };
        QTest::newRow("released on another thread") << true << Steps{
            step(Op::pause, "a", manual, {false, false, manual, {manual}}),
            step(Op::pause, "b", ram, {false, false, ram, {manual, ram}}),
            step(Op::releaseElsewhere, "a", {}, {false, false, ram, {ram}}),
            step(Op::releaseElsewhere, "b", {}, open),
        };
        QTest::newRow("one handle raced by several threads") << true << Steps{
            step(Op::pause, "a", manual, {false, false, manual, {manual}}),
            step(Op::pause, "b", manual, {false, false, manual, {manual, manual}}),
            step(Op::releaseRace, "a", {}, {false, false, manual, {manual}}),
            step(Op::releaseRace, "b", {}, open),
        };
        QTest::newRow("dropped handles") << true << Steps{
            step(Op::pause, "a", manual, {false, false, manual, {manual}}),
            step(Op::pause, "b", meeting, {false, false, meeting, {manual, meeting}}),
            step(Op::drop, "b", {}, {false, false, manual, {manual}}),
            step(Op::dropElsewhere, "a", {}, open),
        };
        QTest::newRow("schedule switch and its reasons") << true << Steps{
            step(Op::scheduleOff, {}, {}, {false, true, QString(GateReason::scheduleOff), {}}),
            step(Op::scheduleOff, {}, QString(GateReason::onBattery), {false, true, QString(GateReason::onBattery), {}}),
            step(Op::scheduleOn, {}, QString(GateReason::onBattery), open),
        };
        QTest::newRow("a pause outranks the schedule") << true << Steps{
            step(Op::scheduleOff, {}, QString(GateReason::waitingForIdle),
                 {false, true, QString(GateReason::waitingForIdle), {}}),
            step(Op::pause, "a", manual, {false, false, manual, {manual}}),
            step(Op::scheduleOn, {}, {}, {false, false, manual, {manual}}),
            step(Op::release, "a", {}, open),
            step(Op::pause, "b", meeting, {false, false, meeting, {meeting}}),
            step(Op::scheduleOff, {}, {}, {false, false, meeting, {meeting}}),
            step(Op::releaseElsewhere, "b", {}, {false, true, QString(GateReason::scheduleOff), {}}),
        };
        QTest::newRow("starts scheduled off without a reason") << false << Steps{
            step(Op::pause, "a", manual, {false, false, manual, {manual}}),
            step(Op::release, "a", {}, {false, true, std::nullopt, {}}),
            step(Op::scheduleOff, {}, QString(GateReason::onBattery), {false, true, QString(GateReason::onBattery), {}}),
            step(Op::scheduleOn, {}, {}, open),
        };
    }

    void sequence()
    {
        QFETCH(bool, initialScheduledOn);
        QFETCH(Steps, steps);

        EligibilityGate gate(initialScheduledOn);
        const auto eligibleReader = gate.eligibilityReader();
        const auto urgentReader = gate.canClaimUrgentReader();
        QCOMPARE(gate.isEligible(), initialScheduledOn);
        QVERIFY(urgentReader());

        std::map<QString, EligibilityGate::PauseHandlePtr> handles;
        int index = 0;
        for (const Step& s : steps) {
            const QByteArray where = "step " + QByteArray::number(index++);
            const QStringList before = gate.pauseReasons();
            switch (s.op) {
            case Op::pause: {
                auto handle = gate.pause(s.text);
                QVERIFY2(bool(handle) == !s.text.trimmed().isEmpty(), where);
                handles[s.key] = std::move(handle);
                break;
            }
            case Op::release:
                handles.at(s.key)->release();
                QVERIFY2(handles.at(s.key)->isReleased(), where);
                break;
            case Op::releaseElsewhere:
                std::thread([h = handles.at(s.key)] { h->release(); }).join();
                // Off the gate's thread the call only posts the removal.
                QCOMPARE(gate.pauseReasons(), before);
                settle();
                break;
            case Op::releaseRace: {
                constexpr int threads = 8;
                std::latch start(threads);
                std::vector<std::thread> racers;
                for (int i = 0; i < threads; ++i)
                    racers.emplace_back([&, h = handles.at(s.key)] {
                        start.arrive_and_wait();
                        h->release();
                    });
                for (auto& t : racers)
                    t.join();
                settle();
                break;
            }
            case Op::drop:
                handles.erase(s.key);
                // Dropping never removes in place, even on the gate's thread.
                QCOMPARE(gate.pauseReasons(), before);
                settle();
                break;
            case Op::dropElsewhere: {
                auto handle = std::move(handles.at(s.key));
                handles.erase(s.key);
                std::thread([h = std::move(handle)]() mutable { h.reset(); }).join();
                settle();
                break;
            }
            case Op::clear:
                gate.clearAllPauses();
                break;
            case Op::scheduleOn:
                gate.setScheduledOn(true, s.text.isEmpty() ? std::nullopt : std::optional(s.text));
                break;
            case Op::scheduleOff:
                gate.setScheduledOn(false, s.text.isEmpty() ? std::nullopt : std::optional(s.text));
                break;
            }

            const Expect& e = s.expect;
            QVERIFY2(gate.isEligible() == e.eligible, where);
            QVERIFY2(gate.currentEligibilitySnapshot() == e.eligible, where);
            QVERIFY2(eligibleReader() == e.eligible, where);
            QVERIFY2(gate.currentCanClaimUrgentSnapshot() == e.urgent, where);
            QVERIFY2(urgentReader() == e.urgent, where);
            QVERIFY2(gate.reason() == e.reason, QByteArray(where + ": " + gate.reason().value_or("none").toUtf8()).constData());
            QVERIFY2(gate.pauseReasons() == e.reasons, where);
            QVERIFY2(gate.isTemporarilyPaused() == !e.reasons.isEmpty(), where);
            QVERIFY2(gate.temporaryPauseReason()
                         == (e.reasons.isEmpty() ? std::nullopt : std::optional(e.reasons.first())),
                     where);
            QVERIFY2(gate.isEligible() == (e.reasons.isEmpty() && gate.isScheduledOn()), where);
            if (gate.isScheduledOn())
                QVERIFY2(!gate.scheduledOffReason(), where);
        }
    }

    void notifiesOnlyRealChanges()
    {
        EligibilityGate gate(true);
        QSignalSpy eligible(&gate, &EligibilityGate::isEligibleChanged);
        QSignalSpy scheduled(&gate, &EligibilityGate::isScheduledOnChanged);
        QSignalSpy offReason(&gate, &EligibilityGate::scheduledOffReasonChanged);
        QSignalSpy entries(&gate, &EligibilityGate::pauseEntriesChanged);

        gate.clearAllPauses();
        gate.setScheduledOn(true);
        QVERIFY(gate.pause(QStringLiteral("  ")) == nullptr);
        QCOMPARE(eligible.count() + scheduled.count() + offReason.count() + entries.count(), 0);

        // The idle monitor writes the same verdict every tick.
        gate.setScheduledOn(false, QString(GateReason::onBattery));
        gate.setScheduledOn(false, QString(GateReason::onBattery));
        QCOMPARE(scheduled.count(), 1);
        QCOMPARE(offReason.count(), 1);
        QCOMPARE(eligible.count(), 1);
        QCOMPARE(eligible.last().at(0).toBool(), false);
        gate.setScheduledOn(false);
        QCOMPARE(offReason.count(), 2);
        QCOMPARE(scheduled.count(), 1);

        // A pause while already ineligible changes the stack, not eligibility.
        auto handle = gate.pause(QString(GateReason::manualPause));
        QCOMPARE(entries.count(), 1);
        QCOMPARE(eligible.count(), 1);
        gate.setScheduledOn(true);
        QCOMPARE(eligible.count(), 1);
        handle->release();
        QCOMPARE(entries.count(), 2);
        QCOMPARE(eligible.count(), 2);
        QCOMPARE(eligible.last().at(0).toBool(), true);
    }

    void observerMayDropHandlesWhileNotified()
    {
        EligibilityGate gate(true);
        auto first = gate.pause(QString(GateReason::manualPause));
        auto second = gate.pause(QString(GateReason::meetingInProgress));
        // A holder that lets go of its own pause when it hears of another change.
        connect(&gate, &EligibilityGate::pauseEntriesChanged, this, [&] {
            second.reset();
            if (first)
                first->release();
        });
        first->release();
        first.reset();
        QCOMPARE(gate.pauseReasons(), QStringList{QString(GateReason::meetingInProgress)});
        QTRY_VERIFY(gate.pauseReasons().isEmpty());
        QVERIFY(gate.isEligible());
    }

    void handlesOutliveTheGate()
    {
        auto gate = std::make_unique<EligibilityGate>(true);
        auto released = gate->pause(QString(GateReason::manualPause));
        auto dropped = gate->pause(QString(GateReason::headlessUpgrade));
        auto elsewhere = gate->pause(QString(GateReason::meetingInProgress));
        const auto reader = gate->canClaimUrgentReader();
        // A removal posted just before the gate goes away must not run on the dead gate.
        std::thread([h = elsewhere] { h->release(); }).join();
        gate.reset();
        released->release();
        dropped.reset();
        std::thread([h = std::move(elsewhere)]() mutable { h.reset(); }).join();
        settle();
        QVERIFY(!reader());
    }

    void readersOnOtherThreadsWhileTheStackChanges()
    {
        EligibilityGate gate(true);
        std::atomic<bool> stop{false};
        std::atomic<int> bad{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 3; ++i)
            readers.emplace_back([&] {
                while (!stop.load()) {
                    const QStringList reasons = gate.pauseReasons();
                    const auto entries = gate.pauseEntries();
                    const auto reason = gate.reason();
                    for (const QString& r : reasons)
                        if (r != QString(GateReason::manualPause) && r != QString(GateReason::ramBudgetExhausted))
                            ++bad;
                    for (const auto& entry : entries)
                        if (entry.id.isNull())
                            ++bad;
                    if (reason && reason->isEmpty())
                        ++bad;
                    (void)gate.currentEligibilitySnapshot();
                    (void)gate.currentCanClaimUrgentSnapshot();
                }
            });
        // Holders on other threads release while the gate's thread pauses and the monitor ticks.
        for (int round = 0; round < 200; ++round) {
            std::vector<EligibilityGate::PauseHandlePtr> held;
            for (int i = 0; i < 5; ++i)
                held.push_back(gate.pause(QString(i % 2 ? GateReason::manualPause : GateReason::ramBudgetExhausted)));
            gate.setScheduledOn(round % 2 == 0, QString(GateReason::waitingForIdle));
            std::thread releaser([h = held] {
                for (const auto& handle : h)
                    handle->release();
            });
            held.clear();
            releaser.join();
            QCoreApplication::processEvents();
        }
        settle();
        stop = true;
        for (auto& t : readers)
            t.join();
        QCOMPARE(bad.load(), 0);
        QVERIFY(gate.pauseReasons().isEmpty());
        QVERIFY(gate.currentCanClaimUrgentSnapshot());
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(EligibilityGateTest)
#include "tst_eligibilitygate.moc"
