/*
 * Plays scripted steps against a ModelDownloadQueue and compares the exact sequence of its
 * callbacks, then walks the gate for recommended models through one long story and checks the
 * motive rules. The queue's functions write into a single log, so the order of publishing the
 * waiting list and asking for a start is part of what a scenario expects. A table row supplies the
 * script, the log and the final state, and a small interpreter in the test turns steps into calls.
 * The gate checks build on the state left by earlier ones, so their order matters.
 */
#include "modelstore/ModelDownloadQueue.h"
#include "modelstore/RecommendedModelDownloadGate.h"
#include "TestMain.h"

#include <QTest>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

const ModelIdentifier A{u"whisper-cpp"_s, u"a"_s, u"1"_s};
const ModelIdentifier B{u"whisper-cpp"_s, u"b"_s, u"1"_s};
const ModelIdentifier C{u"parakeet-tdt"_s, u"c"_s, u"1"_s};

// A queue whose three functions record every call; the test decides what startDownload answers.
struct RecordingQueue {
    ModelDownloadQueue queue;
    QStringList calls;
    QSet<QString> refuse;
    bool inFlight = false;

    // The functions capture this, so the object has to stay where it was built: a copy's queue
    // would still log into the original.
    RecordingQueue()
    {
        // Logged before answering, so a refused start leaves an entry too.
        queue.startDownload = [this](const ModelIdentifier& id) {
            calls << u"start "_s + id.model;
            return !refuse.contains(id.model);
        };
        queue.isDownloadInFlight = [this] { return inFlight; };
        // The whole list is logged on a change, which makes a new order visible, such as [a,b]
        // turning into [b,a].
        queue.onPendingChange = [this](const QList<ModelIdentifier>& pending) {
            QStringList names;
            for (const auto& id : pending)
                names << id.model;
            calls << u"pending ["_s + names.join(u',') + u']';
        };
    }
};

} // namespace

namespace MIRVO_TEST_UNIT {

class DownloadQueueTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void queueScenarios_data()
    {
        QTest::addColumn<QString>("script");  // steps: "+a" enqueue, "-a" cancel, "=a" finish, "!" reset,
                                               // "r:a" refuse a from now on, "f" in flight, "i" idle
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("state");  // "active|pending"

        // One accepted model publishes twice: [a] when it joins, then [] when it is taken out, and
        // both come before startDownload is asked.
        QTest::newRow("enqueue into an idle queue")
            << u"+a"_s << QStringList{u"pending [a]"_s, u"pending []"_s, u"start a"_s} << u"a|"_s;
        QTest::newRow("enqueue of the active one changes nothing")
            << u"+a +a"_s << QStringList{u"pending [a]"_s, u"pending []"_s, u"start a"_s} << u"a|"_s;
        QTest::newRow("enqueue of a waiting one changes nothing")
            << u"+a +b +b"_s << QStringList{u"pending [a]"_s, u"pending []"_s, u"start a"_s, u"pending [b]"_s} << u"a|b"_s;
        // Both join while a download is in flight. Finishing the unknown x then pumps: a is taken
        // out, refused and put at the back, giving [b,a]; b goes the same way, giving [a,b]. The
        // pump has to stop there, since offering a again would go round without end.
        QTest::newRow("both refused: each offered once, order kept")
            << u"r:a r:b f +a +b i =x"_s
            << QStringList{u"pending [a]"_s, u"pending [a,b]"_s, u"pending [b]"_s, u"start a"_s, u"pending [b,a]"_s,
                           u"pending [a]"_s, u"start b"_s, u"pending [a,b]"_s}
            << u"|a,b"_s;
        // The accepted b ends the pump, and a keeps waiting although it was first in line.
        QTest::newRow("first refused, second accepted")
            << u"r:a f +a +b i =x"_s
            << QStringList{u"pending [a]"_s, u"pending [a,b]"_s, u"pending [b]"_s, u"start a"_s, u"pending [b,a]"_s,
                           u"pending [a]"_s, u"start b"_s}
            << u"b|a"_s;
        QTest::newRow("a download in flight holds the queue")
            << u"f +a"_s << QStringList{u"pending [a]"_s} << u"|a"_s;
        QTest::newRow("finishing the active one starts the next")
            << u"+a +b =a"_s
            << QStringList{u"pending [a]"_s, u"pending []"_s, u"start a"_s, u"pending [b]"_s, u"pending []"_s, u"start b"_s}
            << u"b|"_s;
        // The second [b] comes from the cancel, which publishes the unchanged waiting list before
        // b is taken out; finishing, in the row above, goes straight to [].
        QTest::newRow("cancel of the active one starts the next at once")
            << u"+a +b -a"_s
            << QStringList{u"pending [a]"_s, u"pending []"_s, u"start a"_s, u"pending [b]"_s, u"pending [b]"_s,
                           u"pending []"_s, u"start b"_s}
            << u"b|"_s;
        QTest::newRow("cancel of an unknown one calls nothing") << u"-a"_s << QStringList{} << u"|"_s;
        // Step i just flips the flag that the queue reads through isDownloadInFlight. Nothing
        // tells the queue about it, so a starts at =x.
        QTest::newRow("finish of an unknown one only pumps") << u"f +a i =x"_s
                                                             << QStringList{u"pending [a]"_s, u"pending []"_s, u"start a"_s}
                                                             << u"a|"_s;
        QTest::newRow("reset on an idle queue calls nothing") << u"!"_s << QStringList{} << u"|"_s;
        QTest::newRow("reset clears and publishes, starts nothing")
            << u"+a +b !"_s
            << QStringList{u"pending [a]"_s, u"pending []"_s, u"start a"_s, u"pending [b]"_s, u"pending []"_s} << u"|"_s;
    }

    void queueScenarios()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, calls);
        QFETCH(QString, state);
        RecordingQueue q;
        // Scripts name just the model; the other two fields are fixed, so equal names give equal
        // identifiers.
        const auto id = [](QStringView name) { return ModelIdentifier{u"whisper-cpp"_s, name.toString(), u"1"_s}; };
        for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
            if (step.startsWith(u"r:"_s))
                q.refuse.insert(step.mid(2));
            else if (step == u"f"_s)
                q.inFlight = true;
            else if (step == u"i"_s)
                q.inFlight = false;
            else if (step == u"!"_s)
                q.queue.reset();
            else if (step.startsWith(u'+'))
                q.queue.enqueue(id(QStringView(step).mid(1)));
            else if (step.startsWith(u'-'))
                q.queue.cancel(id(QStringView(step).mid(1)));
            else if (step.startsWith(u'='))
                q.queue.finish(id(QStringView(step).mid(1)));
        }
        QCOMPARE(q.calls, calls);
        QStringList pending;
        for (const auto& p : q.queue.pending())
            pending << p.model;
        // With nothing active the default identifier contributes an empty name: a waiting a reads
        // "|a", an active one "a|".
        QCOMPARE(QString(q.queue.active().value_or(ModelIdentifier{}).model + u'|' + pending.join(u',')), state);
    }

    void enqueueAnswers()
    {
        RecordingQueue q;
        // In flight keeps A waiting, so the second enqueue is turned down as a duplicate of a
        // waiting entry, not of the active one.
        q.inFlight = true;
        QVERIFY(q.queue.enqueue(A));
        QVERIFY(!q.queue.enqueue(A));
        // A queue without functions keeps everything waiting.
        ModelDownloadQueue bare;
        QVERIFY(bare.enqueue(B));
        QCOMPARE(bare.pending(), QList<ModelIdentifier>{B});
        QVERIFY(!bare.active());
    }

    void gateDecisions()
    {
        using D = RecommendedModelDownloadDecision;
        RecommendedModelDownloadGate gate;

        // Busy: deferred, repeats are duplicates, released once when idle.
        QCOMPARE(gate.noteRecommendation(A, true, false, false), D::deferUntilIdle);
        QCOMPARE(gate.noteRecommendation(A, true, false, false), D::ignoreDuplicate);
        // A was deferred by the first flag alone; here the last flag alone is enough.
        QCOMPARE(gate.noteRecommendation(B, false, false, true), D::deferUntilIdle);
        QCOMPARE(gate.deferred(), (QList<ModelIdentifier>{A, B}));
        // Either flag by itself blocks the release. With both false the front entry, A, leaves the
        // list and counts as started.
        QCOMPARE(gate.takeNextIfReady(false, true), std::nullopt);
        QCOMPARE(gate.takeNextIfReady(true, false), std::nullopt);
        QCOMPARE(gate.takeNextIfReady(false, false), A);
        QCOMPARE(gate.deferred(), QList<ModelIdentifier>{B});
        QVERIFY(gate.isStarted(A));

        // Started and still downloading: duplicate. Nothing in flight and no outcome: start again.
        QCOMPARE(gate.noteRecommendation(A, false, false, true), D::ignoreDuplicate);
        QCOMPARE(gate.noteRecommendation(A, false, false, false), D::startNow);

        // Installed wins, even over a deferred entry.
        QCOMPARE(gate.noteRecommendation(B, true, true, true), D::ignoreAlreadyInstalled);
        QVERIFY(gate.deferred().isEmpty());
        QVERIFY(!gate.isTracked(B));  // only accepted: not tracked

        // Failure with requeue goes to the back of the deferred list; without it, forgotten.
        QCOMPARE(gate.noteRecommendation(C, false, false, false), D::startNow);
        // Both models are started at this point, so the two failures differ in the requeue flag
        // alone.
        gate.noteFailed(A, true);
        gate.noteFailed(C, false);
        QCOMPARE(gate.deferred(), QList<ModelIdentifier>{A});
        QVERIFY(!gate.isTracked(C));
        // C was forgotten, so it is judged as new. It then stays deferred until the reset at the
        // end.
        QCOMPARE(gate.noteRecommendation(C, true, false, false), D::deferUntilIdle);

        // Success of a download the gate never started changes nothing.
        const RecommendedModelDownloadGate before = gate;
        gate.noteSucceeded(ModelIdentifier{u"whisper-cpp"_s, u"by-hand"_s, u"1"_s});
        QVERIFY(gate == before);
        // A is merely deferred here, after its failure, and success clears it from that list as
        // well.
        gate.noteSucceeded(A);
        QVERIFY(!gate.isTracked(A));
        // Done, recommended again while not installed: decided afresh.
        QCOMPARE(gate.noteRecommendation(A, false, false, false), D::startNow);

        gate.cancel(A);
        QVERIFY(!gate.isTracked(A));
        // C is still deferred, so the reset has something to clear.
        gate.reset();
        QVERIFY(gate == RecommendedModelDownloadGate());
    }

    void motives()
    {
        QCOMPARE(fromRawValue<ModelDownloadMotive>(u"demand"_s), ModelDownloadMotive::demand);
        // Raw values are matched with their case.
        QCOMPARE(fromRawValue<ModelDownloadMotive>(u"Demand"_s), std::nullopt);
        QCOMPARE(decideActiveModelPromotion(ModelDownloadMotive::demand), ActiveModelPromotion::mayBecomeActive);
        QCOMPARE(decideActiveModelPromotion(ModelDownloadMotive::recommended), ActiveModelPromotion::leaveUnchanged);
        QCOMPARE(decideActiveModelPromotion(ModelDownloadMotive::user), ActiveModelPromotion::leaveUnchanged);
    }
};

} // namespace MIRVO_TEST_UNIT

// The Q_OBJECT class is defined in a source file, so its moc output has to be included after it,
// or the meta object would be missing at link time.
MIRVO_TEST_MAIN(DownloadQueueTest)
#include "tst_downloadqueue.moc"
