/*
 * Drives a worker controller's claim intake by hand and checks where each claim ends up: running,
 * parked until its model can run, or held in reserve. Poll results enter through handleOutcome,
 * where true marks a full pass and false an urgent-only one. endAttempt, settle and pump then free
 * slots and move waiting claims forward. The tests read the resulting key lists through the probe,
 * and the events, sleep holds and staged files through the harness. Eligibility, the clock and the
 * materialiser are switches on that harness, so a test has to set them before the call they should
 * affect.
 */
#include "tst_workercontroller_support.h"
#include "TestMain.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QTest>

using namespace mirvo;
using namespace mirvo::worker;
using namespace mirvo::worker::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Probe = WorkerControllerTestProbe;
using Event = WorkerControllerEvent;

// Changes only the job maximum, so a test's slot count is visible where it builds its controller
// and all other settings stay those of testConfig.
WorkerControllerConfig withMaximum(qint64 maximum)
{
    WorkerControllerConfig config = testConfig();
    config.maxConcurrentJobs = maximum;
    return config;
}

// A controller that counts as running without its run loop, so the tests drive intake themselves.
struct Running {
    // The flag is set as soon as the harness member exists, because startClaim refuses every claim
    // while the controller is not running.
    explicit Running(WorkerControllerConfig config = testConfig()) : h(config) { Probe::setRunning(h.c(), true); }
    Harness h;
    WorkerController& c() { return h.c(); }
};

// Lists the shards in the order their Claimed events were recorded. An event without a shard ID
// adds an empty string, so it makes a comparison fail instead of vanishing from the list.
QStringList claimedShards(Harness& h)
{
    QStringList shards;
    for (const auto& event : h.eventsOf<Event::Claimed>())
        shards.append(event.shardID.value_or(QString()));
    return shards;
}

} // namespace

namespace MIRVO_TEST_UNIT {

// Qt Test runs each private slot as one test, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test builds its own harness, so no state passes from one to the
// next.
class WorkerControllerIntakeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- Reserve -----------------------------------------------------------------------------------

    void reserveIsFirstInFirstOutWithinTheMaximum()
    {
        Running r(withMaximum(2));
        // Two slots take a and b in arrival order, and the full pass puts the surplus c and d in
        // reserve.
        Probe::handleOutcome(r.c(), outcome({claim(u"a"_s), claim(u"b"_s), claim(u"c"_s), claim(u"d"_s)}), true);
        QCOMPARE(Probe::startOrder(r.c()), (QStringList{u"a"_s, u"b"_s}));
        QCOMPARE(Probe::reserveOrder(r.c()), (QStringList{u"c"_s, u"d"_s}));

        // Ending an attempt also pumps the reserve: the freed slot goes to c, the oldest reserved
        // claim, without a separate pump call.
        Probe::endAttempt(r.c(), u"a"_s);
        QCOMPARE(Probe::startOrder(r.c()), (QStringList{u"b"_s, u"c"_s}));
        QCOMPARE(Probe::reserveOrder(r.c()), (QStringList{u"d"_s}));
        // Claimed is emitted when a claim starts, not when it is reserved, so d is missing here.
        QCOMPARE(claimedShards(r.h), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        QVERIFY(Probe::hasHeartbeatTask(r.c()));
    }

    // A key can be held in three places: in flight, parked or reserved. A later poll that brings
    // it again must change none of them, or the same shard would be worked on twice.
    void heldKeysAreNotTakenAgain()
    {
        Running r(withMaximum(2));
        r.h.loadHandler(whisperModel(u"w"_s));
        // a runs, p waits for its model, b is reserved.
        Probe::startClaim(r.c(), claim(u"a"_s, whisperModel(u"w"_s)));
        // The last two arguments are the poll's round trips and their time in milliseconds: one
        // trip of 10 ms here, one of 20 ms in the next poll.
        Probe::handleOutcome(r.c(), outcome({claim(u"p"_s, whisperModel(u"other"_s)), claim(u"b"_s)}), true, 1, 10);
        QCOMPARE(Probe::pendingOrder(r.c()), (QStringList{u"p"_s}));
        QCOMPARE(Probe::reserveOrder(r.c()), (QStringList{u"b"_s}));

        // One poll repeats a key from each of the three places and also names b twice, which
        // covers duplicates within a single outcome.
        Probe::handleOutcome(r.c(), outcome({claim(u"a"_s), claim(u"p"_s), claim(u"b"_s), claim(u"b"_s)}), true, 1, 20);
        QCOMPARE(Probe::inFlightKeys(r.c()), (QStringList{u"a"_s}));
        QCOMPARE(Probe::pendingOrder(r.c()), (QStringList{u"p"_s}));
        QCOMPARE(Probe::reserveOrder(r.c()), (QStringList{u"b"_s}));
        // The reserved claim keeps the round trip of the poll that brought it, once.
        QCOMPARE(Probe::shardState(r.c(), u"b"_s)->rttAccumulator.pollCount, 1);
        // Had the second poll been added to the reserved claim, the sum would be 30 and the count
        // 2.
        QCOMPARE(Probe::shardState(r.c(), u"b"_s)->rttAccumulator.pollSumMs, 10.0);
        // The running one saw both polls.
        QCOMPARE(Probe::shardState(r.c(), u"a"_s)->rttAccumulator.pollCount, 2);
        QCOMPARE(claimedShards(r.h), (QStringList{u"a"_s}));
    }

    void urgentClaimForAHeldKeyIsSkipped()
    {
        Running r(withMaximum(4));
        Probe::startClaim(r.c(), claim(u"a"_s));
        Probe::handleOutcome(r.c(), outcome({claim(u"b"_s)}), true);
        // The attempt ID is kept because the key lists alone could not tell an untouched attempt
        // from one that was replaced under the same key.
        const auto firstAttempt = Probe::attemptID(r.c(), u"a"_s);
        r.h.canClaimUrgent = true;
        Probe::handleOutcome(r.c(), outcome({claim(u"a"_s), claim(u"b"_s), claim(u"c"_s)}), false);

        QCOMPARE(Probe::attemptID(r.c(), u"a"_s), firstAttempt);
        QCOMPARE(Probe::startOrder(r.c()), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        QCOMPARE(claimedShards(r.h), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        // One sleep hold per running attempt: a, b and c make three. A repeated start of a or b
        // would show up here as an extra hold.
        QCOMPARE(r.h.sleepGate.shardRetainCount(), 3);
        // Starting a key that runs is refused outright.
        QVERIFY(!Probe::startClaim(r.c(), claim(u"a"_s)));
        QCOMPARE(r.h.sleepGate.shardRetainCount(), 3);
    }

    // An urgent-only pass ignores the maximum: with one slot already taken by a, "same" still
    // starts because its model is the running one. "other" needs a different whisper model, so it
    // is parked, and nothing goes to the reserve.
    void urgentPassStartsOrParksWithoutTheReserve()
    {
        Running r(withMaximum(1));
        Probe::startClaim(r.c(), claim(u"a"_s, whisperModel(u"w"_s)));
        Probe::handleOutcome(r.c(),
                             outcome({claim(u"same"_s, whisperModel(u"w"_s)), claim(u"other"_s, whisperModel(u"x"_s))}),
                             false);
        QCOMPARE(Probe::startOrder(r.c()), (QStringList{u"a"_s, u"same"_s}));
        QCOMPARE(Probe::pendingOrder(r.c()), (QStringList{u"other"_s}));
        QCOMPARE(Probe::reserveOrder(r.c()), QStringList());
    }

    void nothingIsPumpedWhileIneligible()
    {
        Running r(withMaximum(1));
        Probe::handleOutcome(r.c(), outcome({claim(u"a"_s), claim(u"b"_s)}), true);
        // From here the pump that follows an ended attempt must leave b where it is, although the
        // only slot becomes free.
        r.h.eligible = false;
        Probe::endAttempt(r.c(), u"a"_s);
        QCOMPARE(Probe::inFlightKeys(r.c()), QStringList());
        QCOMPARE(Probe::reserveOrder(r.c()), (QStringList{u"b"_s}));
        // Reserved work is still a lease: the heartbeats go on.
        QVERIFY(Probe::hasHeartbeatTask(r.c()));

        r.h.eligible = true;
        // No attempt is ending at this point to trigger a pump, so the test calls it directly.
        Probe::pump(r.c());
        QCOMPARE(Probe::inFlightKeys(r.c()), (QStringList{u"b"_s}));
    }

    // A parked claim uses up a slot although nothing runs for it. With a maximum of 2, one running
    // and one parked claim fill it, so y stays in reserve even though its model w is the one in
    // use.
    void pumpCountsParkedClaimsAgainstTheMaximum()
    {
        Running r(withMaximum(2));
        Probe::startClaim(r.c(), claim(u"a"_s, whisperModel(u"w"_s)));
        // x waits for its model and holds the second slot; y stays reserved.
        Probe::handleOutcome(r.c(), outcome({claim(u"x"_s, whisperModel(u"x"_s)), claim(u"y"_s, whisperModel(u"w"_s))}),
                             true);
        QCOMPARE(Probe::inFlightKeys(r.c()), (QStringList{u"a"_s}));
        QCOMPARE(Probe::pendingOrder(r.c()), (QStringList{u"x"_s}));
        QCOMPARE(Probe::reserveOrder(r.c()), (QStringList{u"y"_s}));
    }

    // A shard whose handler returned gives its slot to the next claim while it settles and submits;
    // settling shards beyond the running ones are bounded.
    void settlingShardsFreeTheirSlot()
    {
        Running r(withMaximum(2));
        QList<workerapi::ShardClaim> claims;
        for (int n = 0; n < 14; ++n)
            claims.append(claim(u"s%1"_s.arg(n)));
        // Fourteen claims on two slots leave twelve in reserve, enough to refill every slot that
        // settling frees below.
        Probe::handleOutcome(r.c(), outcome(claims), true);
        QCOMPARE(Probe::startOrder(r.c()), (QStringList{u"s0"_s, u"s1"_s}));
        QCOMPARE(Probe::leaseCapacity(r.c(), false), 0);

        // Settling keeps s0 in flight but no longer counts it against the two slots, so s2 starts
        // and three shards are in flight.
        Probe::settle(r.c(), u"s0"_s);
        QCOMPARE(Probe::startOrder(r.c()), (QStringList{u"s0"_s, u"s1"_s, u"s2"_s}));
        // A second settle of the same shard must not free another slot, or s3 would start here and
        // the count would be four.
        Probe::settle(r.c(), u"s0"_s); // once only
        QCOMPARE(Probe::inFlightKeys(r.c()).size(), 3);

        // Every started shard settles at once: the settling ones reach their bound.
        for (int n = 1; n < 14; ++n)
            Probe::settle(r.c(), u"s%1"_s.arg(n));
        // The limit applies to all shards in flight, settling or not: the two slots plus
        // maxSettlingShards. The loop above runs past it, so its last calls name keys that are
        // still reserved and start nothing.
        const qint64 bound = 2 + WorkerControllerConfig::maxSettlingShards;
        QCOMPARE(Probe::inFlightKeys(r.c()).size(), bound);
        QCOMPARE(Probe::reserveOrder(r.c()).size(), 14 - bound);
        QCOMPARE(Probe::leaseCapacity(r.c(), false), 0);
        // A settled shard that ends makes room again.
        Probe::endAttempt(r.c(), u"s0"_s);
        // Ending s0 takes one shard out and lets one reserved claim in, so the total stays at the
        // bound while the reserve shrinks by one.
        QCOMPARE(Probe::inFlightKeys(r.c()).size(), bound);
        QCOMPARE(Probe::reserveOrder(r.c()).size(), 14 - bound - 1);
    }

    // ---- Dispatch ----------------------------------------------------------------------------------

    void oneModelPerBackend_data()
    {
        // "running" means that a shard on whisper model w is already in flight. "starts" false
        // means the new claim is parked, not refused.
        QTest::addColumn<bool>("running");
        QTest::addColumn<ModelIdentifier>("model");
        QTest::addColumn<bool>("parakeetLoaded");
        QTest::addColumn<bool>("starts");
        // With nothing in flight a claim starts even if no handler for its model is loaded.
        QTest::newRow("nothing runs, any model") << false << parakeetModel() << false << true;
        QTest::newRow("same whisper model") << true << whisperModel(u"w"_s) << false << true;
        QTest::newRow("other whisper model") << true << whisperModel(u"x"_s) << false << false;
        // The version is part of a model's identity, so w in version 2 is a different model from
        // the w that runs and has to wait.
        QTest::newRow("same model, other version") << true
                                                   << ModelIdentifier{QString(whisperBackendIdentifier), u"w"_s, u"2"_s}
                                                   << false << false;
        // A second backend may run beside the first only if its handler is already loaded. The
        // same claim starts in the first row, where nothing else runs.
        QTest::newRow("parakeet not loaded") << true << parakeetModel() << false << false;
        QTest::newRow("parakeet loaded") << true << parakeetModel() << true << true;
    }
    void oneModelPerBackend()
    {
        QFETCH(bool, running);
        QFETCH(ModelIdentifier, model);
        QFETCH(bool, parakeetLoaded);
        QFETCH(bool, starts);
        // Four slots for at most two claims, so a claim that does not start is held back by its
        // model and not by the maximum.
        Running r(withMaximum(4));
        if (parakeetLoaded)
            r.h.loadHandler(parakeetModel());
        if (running)
            Probe::startClaim(r.c(), claim(u"run"_s, whisperModel(u"w"_s)));
        Probe::handleOutcome(r.c(), outcome({claim(u"new"_s, model)}), true);
        // The two checks together require the claim to be in exactly one place, so it can be
        // neither lost nor both started and parked.
        QCOMPARE(Probe::inFlightKeys(r.c()).contains(u"new"_s), starts);
        QCOMPARE(Probe::pendingOrder(r.c()).contains(u"new"_s), !starts);
    }

    void parkedClaimsDrainInArrivalOrderBeforeTheReserve()
    {
        // Eight slots keep the reserve out of this first half; only the models decide what waits.
        Running r(withMaximum(8));
        Probe::startClaim(r.c(), claim(u"r"_s, whisperModel(u"a"_s)));
        Probe::handleOutcome(r.c(),
                             outcome({claim(u"b1"_s, whisperModel(u"b"_s)), claim(u"p"_s, parakeetModel()),
                                      claim(u"b2"_s, whisperModel(u"b"_s)), claim(u"a2"_s, whisperModel(u"a"_s))}),
                             true);
        // a2 arrived last but overtakes the parked claims, because its model a is already in use.
        QCOMPARE(Probe::startOrder(r.c()), (QStringList{u"r"_s, u"a2"_s}));
        QCOMPARE(Probe::pendingOrder(r.c()), (QStringList{u"b1"_s, u"p"_s, u"b2"_s}));

        Probe::endAttempt(r.c(), u"r"_s); // model a still runs in a2
        QCOMPARE(Probe::pendingOrder(r.c()), (QStringList{u"b1"_s, u"p"_s, u"b2"_s}));
        // With a2 gone nothing runs any more, so the head of the parked list may bring in its own
        // model. The drain then walks on past p instead of stopping there, which is how b2 gets to
        // start.
        Probe::endAttempt(r.c(), u"a2"_s);
        // b1 first; p still needs a handler beside running work; b2 joins b1's model.
        QCOMPARE(Probe::startOrder(r.c()), (QStringList{u"b1"_s, u"b2"_s}));
        QCOMPARE(Probe::pendingOrder(r.c()), (QStringList{u"p"_s}));

        // A freed slot goes to a parked claim before the reserve is pumped.
        Running s(withMaximum(2));
        Probe::startClaim(s.c(), claim(u"r"_s, whisperModel(u"a"_s)));
        // b1 is parked and fills the second slot, so c is reserved although its model a is running
        // and could take it.
        Probe::handleOutcome(s.c(), outcome({claim(u"b1"_s, whisperModel(u"b"_s)), claim(u"c"_s, whisperModel(u"a"_s))}),
                             true);
        QCOMPARE(Probe::pendingOrder(s.c()), (QStringList{u"b1"_s}));
        QCOMPARE(Probe::reserveOrder(s.c()), (QStringList{u"c"_s}));
        // The order decides the result. b1 starts first and brings in model b, and c is pumped
        // after it and has to be parked. Pumping the reserve first would start c on model a and
        // keep b1 waiting.
        Probe::endAttempt(s.c(), u"r"_s);
        QCOMPARE(Probe::startOrder(s.c()), (QStringList{u"b1"_s}));
        QCOMPARE(Probe::pendingOrder(s.c()), (QStringList{u"c"_s}));
    }

    // x cannot start beside r, since both are whisper claims with different models, so the first
    // urgent pass parks it. The second pass has to find it there, or one shard would later be
    // started from two entries.
    void parkingAKeyTwiceKeepsOneEntry()
    {
        Running r(withMaximum(4));
        Probe::startClaim(r.c(), claim(u"r"_s, whisperModel(u"a"_s)));
        r.h.canClaimUrgent = true;
        Probe::handleOutcome(r.c(), outcome({claim(u"x"_s, whisperModel(u"b"_s))}), false);
        Probe::handleOutcome(r.c(), outcome({claim(u"x"_s, whisperModel(u"b"_s))}), false);
        QCOMPARE(Probe::pendingOrder(r.c()), (QStringList{u"x"_s}));
    }

    // Uses the bare harness, which never sets the running flag. The refusal must come before any
    // side effect: no event, no in-flight entry and no sleep hold that nobody would release.
    void startsOnlyWhileRunning()
    {
        Harness h;
        QVERIFY(!Probe::startClaim(h.c(), claim(u"a"_s)));
        QCOMPARE(h.eventsOf<Event::Claimed>().size(), 0);
        QCOMPARE(Probe::inFlightKeys(h.c()), QStringList());
        QCOMPARE(h.sleepGate.shardRetainCount(), 0);
    }

    void expectedSeconds_data()
    {
        QTest::addColumn<std::optional<double>>("start");
        QTest::addColumn<std::optional<double>>("end");
        QTest::addColumn<std::optional<double>>("expected");
        // The estimate is not simply proportional to the window: 30 seconds of audio give 10,
        // while 2 seconds give 1, more than the 0.67 the same ratio would yield.
        QTest::newRow("two seconds") << std::optional(10.0) << std::optional(12.0) << std::optional(1.0);
        QTest::newRow("thirty seconds") << std::optional(0.0) << std::optional(30.0) << std::optional(10.0);
        QTest::newRow("no end") << std::optional(0.0) << std::optional<double>() << std::optional<double>();
        // A window without a positive length gives no estimate at all, so a snapshot never shows
        // zero or negative expected seconds for it.
        QTest::newRow("empty window") << std::optional(5.0) << std::optional(5.0) << std::optional<double>();
        QTest::newRow("reversed window") << std::optional(9.0) << std::optional(5.0) << std::optional<double>();
    }
    void expectedSeconds()
    {
        QFETCH(std::optional<double>, start);
        QFETCH(std::optional<double>, end);
        QFETCH(std::optional<double>, expected);
        Running r;
        Probe::startClaim(r.c(), claim(u"a"_s, std::nullopt, start, end));
        const auto snapshot = QCoro::waitFor(r.c().snapshot());
        QCOMPARE(snapshot.currentShardExpectedSeconds, expected);
        // value(0) yields a default entry if the list is empty, so a missing shard fails the
        // comparison in the rows with an estimate instead of reading out of range.
        QCOMPARE(snapshot.activeShards.value(0).expectedSeconds, expected);
        // The window itself goes with the shard, for an estimate from the shards that finished.
        QCOMPARE(snapshot.activeShards.value(0).audioSeconds,
                 expected ? std::optional(*end - *start) : std::optional<double>());
    }

    void currentShardFollowsRunningAttempts()
    {
        Running r(withMaximum(4));
        Probe::startClaim(r.c(), claim(u"a"_s));
        // The clock moves between the two starts so that b is clearly the newer one. The current
        // shard is the one started last, and it falls back to a when b ends.
        r.h.clock.advance(1s);
        Probe::startClaim(r.c(), claim(u"b"_s));
        QCOMPARE(Probe::currentShardID(r.c()).value_or(QString()), u"b"_s);
        Probe::endAttempt(r.c(), u"b"_s);
        QCOMPARE(Probe::currentShardID(r.c()).value_or(QString()), u"a"_s);

        // The last attempt ends with a claim still reserved: the heartbeats stay.
        r.h.eligible = false;
        Probe::handleOutcome(r.c(), outcome({claim(u"c"_s)}), true);
        Probe::endAttempt(r.c(), u"a"_s);
        QVERIFY(!Probe::currentShardID(r.c()));
        QVERIFY(Probe::hasHeartbeatTask(r.c()));
        // Nothing held any more: they stop.
        r.h.eligible = true;
        Probe::pump(r.c());
        Probe::endAttempt(r.c(), u"c"_s);
        QVERIFY(!Probe::hasHeartbeatTask(r.c()));
    }

    // An attempt can report its end after the same key has been started again. The attempt ID
    // tells the two apart, so a late end must not remove the newer attempt's state or its sleep
    // hold.
    void staleEndLeavesTheNewerAttemptAndTheSleepCount()
    {
        Running r(withMaximum(2));
        Probe::startClaim(r.c(), claim(u"a"_s));
        const qint64 first = *Probe::attemptID(r.c(), u"a"_s);
        Probe::endAttempt(r.c(), u"a"_s);
        QCOMPARE(r.h.sleepGate.shardRetainCount(), 0);
        Probe::startClaim(r.c(), claim(u"a"_s));
        const qint64 second = *Probe::attemptID(r.c(), u"a"_s);
        QVERIFY(second > first);

        // Ending by the first ID is ignored, because the key now belongs to the second attempt.
        Probe::endAttempt(r.c(), u"a"_s, first);
        QCOMPARE(Probe::attemptID(r.c(), u"a"_s), second);
        QVERIFY(Probe::shardState(r.c(), u"a"_s));
        QCOMPARE(r.h.sleepGate.shardRetainCount(), 1);

        Probe::endAttempt(r.c(), u"a"_s, second);
        // A repeated end must not release the hold a second time, so the count stays at zero.
        Probe::endAttempt(r.c(), u"a"_s, second);
        QCOMPARE(r.h.sleepGate.shardRetainCount(), 0);
        QVERIFY(!Probe::shardState(r.c(), u"a"_s));
    }

    // ---- Lease sizing ------------------------------------------------------------------------------

    void resolvedMaximum_data()
    {
        QTest::addColumn<std::optional<qint64>>("suggested");
        QTest::addColumn<std::optional<qint64>>("override");
        QTest::addColumn<qint64>("configured");
        QTest::addColumn<qint64>("expected");
        using O = std::optional<qint64>;
        // The coordinator's suggestion comes first, limited by a local override and by 16. Without
        // a suggestion the override replaces the configured value, which is why 4 with an override
        // of 0 gives 1.
        QTest::newRow("suggestion capped at 16") << O(40) << O() << qint64(1) << qint64(16);
        // Zero means different things by source: from the coordinator it stands and stops new
        // work, while a local zero is raised to one.
        QTest::newRow("coordinator asks for none") << O(0) << O() << qint64(1) << qint64(0);
        QTest::newRow("local zero still runs one") << O() << O() << qint64(0) << qint64(1);
        QTest::newRow("local override zero still runs one") << O() << O(0) << qint64(4) << qint64(1);
        QTest::newRow("override caps suggestion") << O(8) << O(3) << qint64(1) << qint64(3);
        QTest::newRow("local value capped at 16") << O() << O() << qint64(20) << qint64(16);
    }
    void resolvedMaximum()
    {
        QFETCH(std::optional<qint64>, suggested);
        QFETCH(std::optional<qint64>, override);
        QFETCH(qint64, configured);
        QFETCH(qint64, expected);
        WorkerControllerConfig config = withMaximum(configured);
        config.maxShardsInFlightOverride = override;
        Running r(config);
        Probe::setSuggestedMax(r.c(), suggested);
        QCOMPARE(Probe::resolvedMax(r.c()), expected);
        // The snapshot has to report the same resolved figure, not the configured one.
        QCOMPARE(QCoro::waitFor(r.c().snapshot()).targetShardCount, std::optional<qint64>(expected));
    }

    void reserveCapacity_data()
    {
        QTest::addColumn<QList<double>>("windows"); // reserved claims' window lengths; 0: no window
        QTest::addColumn<std::optional<qint64>>("reserveMax");
        QTest::addColumn<bool>("urgentOnly");
        QTest::addColumn<qint64>("expected");
        using O = std::optional<qint64>;
        QTest::newRow("above the watermark") << QList<double>{70} << O() << false << qint64(0);
        // The figures fit 60 seconds of default work per shard. Against a target of 120, a reserve
        // of 50 lacks 70, which rounds up to two shards; an empty reserve also gives two, and one
        // windowless claim leaves room for one.
        QTest::newRow("below: two shards of default work") << QList<double>{50} << O() << false << qint64(2);
        QTest::newRow("windowless claims count default work") << QList<double>{0} << O() << false << qint64(1);
        // The claim already in reserve counts against the ceiling of one, so nothing more is asked
        // for although 70 seconds are lacking.
        QTest::newRow("ceiling leaves no room") << QList<double>{50} << O(1) << false << qint64(0);
        // Nothing runs here and the maximum is one, so an urgent poll asks for that one slot and
        // disregards the work in reserve.
        QTest::newRow("urgent polls size directly") << QList<double>{50} << O() << true << qint64(1);
        QTest::newRow("empty reserve") << QList<double>{} << O() << false << qint64(2);
    }
    void reserveCapacity()
    {
        QFETCH(QList<double>, windows);
        QFETCH(std::optional<qint64>, reserveMax);
        QFETCH(bool, urgentOnly);
        QFETCH(qint64, expected);
        WorkerControllerConfig config = withMaximum(1);
        config.reserveWorkTargetSeconds = 120;
        config.reserveMaxShards = reserveMax;
        Running r(config);
        r.h.eligible = false; // keep reserved claims reserved
        QList<workerapi::ShardClaim> claims;
        // The index serves as the key, which keeps the claims distinct; equal keys would be
        // dropped as already held. A length of 0 builds a claim with no start and end.
        for (int n = 0; n < windows.size(); ++n) {
            const double length = windows.at(n);
            claims.append(length > 0 ? claim(QString::number(n), std::nullopt, 0.0, length) : claim(QString::number(n)));
        }
        Probe::handleOutcome(r.c(), outcome(claims), true);
        QCOMPARE(Probe::leaseCapacity(r.c(), urgentOnly), expected);
    }

    // Starvation means that a full pass brings nothing while the reserve is empty. It is counted
    // once per dry spell, so repeated empty polls do not inflate the number.
    void leaseStarvationCountsOnlyWhileTheReserveRunsDry()
    {
        WorkerControllerConfig config = withMaximum(1);
        config.reserveWorkTargetSeconds = 120;
        Running r(config);
        Probe::handleOutcome(r.c(), outcome({claim(u"a"_s)}), true); // runs at once; the reserve is dry
        Probe::handleOutcome(r.c(), outcome({}), false);                // an urgent-only pass does not count
        QCOMPARE(Probe::leaseStarvedCount(r.c()), 0);
        Probe::handleOutcome(r.c(), outcome({}), true);
        QCOMPARE(Probe::leaseStarvedCount(r.c()), 1);
        Probe::handleOutcome(r.c(), outcome({}), true); // counted once until the next pump
        QCOMPARE(Probe::leaseStarvedCount(r.c()), 1);
        // The pump has nothing to start, but it arms the count again, so the next empty full pass
        // raises it to 2.
        Probe::pump(r.c());
        Probe::handleOutcome(r.c(), outcome({}), true);
        QCOMPARE(Probe::leaseStarvedCount(r.c()), 2);
    }

    // ---- Prefetch ----------------------------------------------------------------------------------

    void prefetchStagesOnlyTheHeadAndKeepsIt()
    {
        Running r(withMaximum(1));
        Probe::handleOutcome(r.c(), outcome({claim(u"a"_s), claim(u"b"_s), claim(u"c"_s)}), true);
        // Prefetching runs asynchronously, so the test polls for the result instead of reading it
        // at once.
        QTRY_COMPARE(Probe::prefetchedKeys(r.c()), (QStringList{u"b"_s}));
        // One call in total: c is in reserve as well, but only the head is fetched ahead.
        QCOMPARE(r.h.materialiseCalls(), 1);
        // The path is read now because the entry is gone by the time the test checks that the file
        // was deleted.
        const QString staged = Probe::prefetchedPath(r.c(), u"b"_s);
        QVERIFY(QFileInfo::exists(staged));

        // b leaves the reserve for its attempt, which takes the staged copy; c is next.
        Probe::endAttempt(r.c(), u"a"_s);
        QCOMPARE(Probe::inFlightKeys(r.c()), (QStringList{u"b"_s}));
        QTRY_COMPARE(Probe::prefetchedKeys(r.c()), (QStringList{u"b"_s, u"c"_s}));
        QVERIFY(QFileInfo::exists(staged));
        QCOMPARE(r.h.stagedFiles().size(), 2);

        // b's attempt ends without having used its copy: nobody else will.
        Probe::endAttempt(r.c(), u"b"_s);
        QCOMPARE(Probe::prefetchedKeys(r.c()), (QStringList{u"c"_s}));
        QVERIFY(!QFileInfo::exists(staged));
    }

    void noPrefetchWhenOffOrNothingRuns()
    {
        WorkerControllerConfig off = withMaximum(1);
        off.prefetchNextShardAudio = false;
        Running r(off);
        Probe::handleOutcome(r.c(), outcome({claim(u"a"_s), claim(u"b"_s)}), true);
        // An absence can only be checked after giving the event loop time, so that a prefetch
        // started by mistake would have made its call.
        QTest::qWait(50);
        QCOMPARE(r.h.materialiseCalls(), 0);

        Running idle(withMaximum(1));
        idle.h.eligible = false;
        Probe::handleOutcome(idle.c(), outcome({claim(u"a"_s)}), true); // reserved, nothing runs
        // Eligibility is restored so that it cannot be the reason for the missing prefetch.
        // Calling prefetch directly avoids a pump, which would start a.
        idle.h.eligible = true;
        Probe::prefetch(idle.c());
        QTest::qWait(50);
        QCOMPARE(idle.h.materialiseCalls(), 0);
    }

    void prefetchFinishingAfterItsClaimStartedDeletesItsFile()
    {
        Running r(withMaximum(1));
        // Holding the materialiser keeps b's fetch open, so the test can start b while its audio
        // is still on the way.
        r.h.holdMaterialiser();
        Probe::handleOutcome(r.c(), outcome({claim(u"a"_s), claim(u"b"_s)}), true);
        QTRY_COMPARE(r.h.materialiseCalls(), 1);
        Probe::endAttempt(r.c(), u"a"_s); // b starts before its audio arrived
        QCOMPARE(Probe::inFlightKeys(r.c()), (QStringList{u"b"_s}));
        r.h.releaseMaterialiser();
        // Wait for the fetch to finish before looking at the results: the key list and the folder
        // could be empty beforehand merely because nothing had arrived yet.
        QTRY_COMPARE(Probe::prefetchesRunning(r.c()), 0);
        QCOMPARE(Probe::prefetchedKeys(r.c()), QStringList());
        QTRY_COMPARE(r.h.stagedFiles(), QStringList());
    }

    void releasingPrefetchedAudioCancelsAndDeletes()
    {
        Running r(withMaximum(1));
        Probe::handleOutcome(r.c(), outcome({claim(u"a"_s), claim(u"b"_s), claim(u"c"_s)}), true);
        QTRY_COMPARE(Probe::prefetchedKeys(r.c()), (QStringList{u"b"_s}));
        const QString staged = Probe::prefetchedPath(r.c(), u"b"_s);
        // The hold is set only after b's copy is staged, so the release below meets both cases at
        // once: a finished copy and a fetch still under way.
        r.h.holdMaterialiser();
        Probe::endAttempt(r.c(), u"a"_s); // b runs; c's audio is on its way
        QTRY_COMPARE(r.h.materialiseCalls(), 2);

        Probe::releasePrefetchedAudio(r.c());
        // This must hold at once, while the materialiser is still held, so the release cannot be
        // waiting for the fetch to complete.
        QCOMPARE(Probe::prefetchesRunning(r.c()), 0);
        QCOMPARE(Probe::prefetchedKeys(r.c()), QStringList());
        QVERIFY(!QFileInfo::exists(staged));
    }

    void releasedControllerLeavesNoStagedAudioAndNoSleepHold()
    {
        auto r = std::make_unique<Running>(withMaximum(1));
        Probe::handleOutcome(r->c(), outcome({claim(u"a"_s), claim(u"b"_s)}), true);
        QTRY_COMPARE(Probe::prefetchedKeys(r->c()), (QStringList{u"b"_s}));
        const QString folder = r->h.staging.path();
        QCOMPARE(r->h.stagedFiles().size(), 1);
        QCOMPARE(r->h.sleepGate.shardRetainCount(), 1);
        // Only the controller is destroyed. The harness lives on with its sleep gate and staging
        // folder, so what the controller left behind can still be examined.
        r->h.controller.reset(); // without a stop
        QTRY_COMPARE(QDir(folder).entryList({u"mirvo-shard-*"_s}, QDir::Files), QStringList());
        QCOMPARE(r->h.sleepGate.shardRetainCount(), 0);
    }

    // ---- Snapshot and models -----------------------------------------------------------------------

    void snapshotOfAControllerThatNeverStarted()
    {
        // The callback replaces the metrics provider with fixed values, all different except for
        // the two maxima, so most mix-ups between snapshot fields would show.
        Harness h(testConfig(), [](WorkerController::Dependencies& d) {
            d.poolMetricsProvider = []() -> QCoro::Task<std::optional<engines::WhisperPoolMetrics>> {
                engines::WhisperPoolMetrics metrics;
                metrics.configuredMaxSize = 2;
                metrics.inFlight = 1;
                metrics.peakInFlight = 2;
                metrics.slotWaitCount = 3;
                metrics.memoryRefusalCount = 4;
                co_return metrics;
            };
        });
        const auto snapshot = QCoro::waitFor(h.c().snapshot());
        QVERIFY(!snapshot.isRunning);
        QVERIFY(!snapshot.targetShardCount);
        QCOMPARE(snapshot.inFlightShardCount, 0);
        QCOMPARE(snapshot.pendingShardCount, 0);
        QVERIFY(snapshot.activeShards.isEmpty());
        QCOMPARE(snapshot.inferenceSlotCapacity, std::optional<qint64>(2));
        QCOMPARE(snapshot.inferenceSlotOccupiedCount, std::optional<qint64>(1));
        // One context is in use while no shard is in flight, so a plain difference would give -1.
        QCOMPARE(snapshot.waitingForInferenceShardCount, std::optional<qint64>(0)); // never below zero
        QCOMPARE(snapshot.peakInferenceSlotOccupiedCount, std::optional<qint64>(2));
        QCOMPARE(snapshot.inferenceSlotWaitCount, std::optional<qint64>(3));
        QCOMPARE(snapshot.inferenceMemoryRefusalCount, std::optional<qint64>(4));
    }

    void snapshotCountsAndOrdersRunningShards()
    {
        Harness h(withMaximum(8), [](WorkerController::Dependencies& d) {
            d.poolMetricsProvider = []() -> QCoro::Task<std::optional<engines::WhisperPoolMetrics>> {
                engines::WhisperPoolMetrics metrics;
                metrics.inFlight = 2;
                co_return metrics;
            };
        });
        Probe::setRunning(h.c(), true);
        // The keys start in reverse alphabetical order, one second apart, so the order checked
        // below can only come from the start times and not from sorting by name.
        for (const QString& key : {u"d"_s, u"c"_s, u"b"_s, u"a"_s}) {
            Probe::startClaim(h.c(), claim(key));
            h.clock.advance(1s);
        }
        for (const QString& key : {u"d"_s, u"c"_s, u"b"_s})
            Probe::setAudioReady(h.c(), key);
        // d, c and b are decoded: the two contexts in use are the oldest's, b waits for one.
        for (const QString& key : {u"d"_s, u"c"_s, u"b"_s})
            Probe::setStageDone(h.c(), key, WorkerControllerStage::decode);
        // Keeps r in reserve although seven slots or fewer would be taken; the snapshot's pending
        // count includes such reserved claims.
        h.eligible = false;
        Probe::handleOutcome(h.c(), outcome({claim(u"r"_s)}), true);

        const auto snapshot = QCoro::waitFor(h.c().snapshot());
        QCOMPARE(snapshot.inFlightShardCount, 4);
        QCOMPARE(snapshot.readyShardCount, 3);
        QCOMPARE(snapshot.downloadingShardCount, 1);
        // Three shards have finished decoding and two contexts are in use, which leaves one
        // waiting. a does not count here, because its audio is not ready.
        QCOMPARE(snapshot.waitingForInferenceShardCount, std::optional<qint64>(1));
        QCOMPARE(snapshot.pendingShardCount, 1);
        QCOMPARE(snapshot.targetShardCount, std::optional<qint64>(8));
        QStringList order;
        QList<double> elapsed;
        QList<bool> waiting;
        for (const auto& shard : snapshot.activeShards) {
            order.append(shard.id);
            elapsed.append(shard.elapsedSeconds);
            waiting.append(shard.isWaiting);
        }
        QCOMPARE(order, (QStringList{u"d"_s, u"c"_s, u"b"_s, u"a"_s}));
        QCOMPARE(elapsed, (QList<double>{4, 3, 2, 1}));
        // a is still downloading.
        QCOMPARE(waiting, (QList<bool>{false, false, true, true}));
        QVERIFY(!snapshot.activeShards.last().isAudioReady);
        // Each names the host its audio comes from, which the status matches against that host's record.
        QCOMPARE(snapshot.activeShards.last().audioHost, u"127.0.0.1:9"_s);
        QCOMPARE(snapshot.currentShardID.value_or(QString()), u"a"_s);
    }

    // Recording a model replaces the earlier one of the same backend, so c displaces b while the
    // parakeet entry stays. The record with an empty model name adds nothing to the list.
    void activeModelsKeepOnePerBackend()
    {
        Harness h;
        QCoro::waitFor(h.c().recordActiveModelIdentifier(whisperModel(u"b"_s)));
        QCoro::waitFor(h.c().recordActiveModelIdentifier(parakeetModel(u"a"_s)));
        QCoro::waitFor(h.c().recordActiveModelIdentifier(whisperModel(u"c"_s)));
        QCoro::waitFor(h.c().recordActiveModelIdentifier(ModelIdentifier{u"other"_s, QString(), u"1"_s}));
        QCOMPARE(QCoro::waitFor(h.c().loadedModelIdentifiers()), (QStringList{u"a"_s, u"c"_s}));
        // Marking one model unavailable clears its own backend's entry only, so c remains.
        QCoro::waitFor(h.c().recordModelUnavailable(parakeetModel(u"a"_s)));
        QCOMPARE(QCoro::waitFor(h.c().loadedModelIdentifiers()), (QStringList{u"c"_s}));
    }
};

} // namespace MIRVO_TEST_UNIT

// The test class is declared with Q_OBJECT in a source file, so the generated moc code has to be
// included below, after the class definition.
MIRVO_TEST_MAIN(WorkerControllerIntakeTest)
#include "tst_workercontroller_intake.moc"
