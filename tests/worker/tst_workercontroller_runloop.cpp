/*
 * Runs a WorkerController inside a Harness whose clock, HTTP client and machine conditions the
 * tests control, and checks when its loop polls, waits, pauses, wakes, starts and stops. A typical
 * test queues poll answers or sets a condition, starts the controller, then steps the loop with
 * passWait(n) and compares the recorded waits, events and HTTP calls. The controller works on its
 * own thread, so a test first uses a QTRY check to see the loop reach a known wait or call, and
 * only then changes conditions or compares exact counts. Log lines reach the tests through a
 * message handler and a shared list guarded by logMutex. Some cases bypass the loop and drive
 * single steps through the Probe.
 */
#include "tst_workercontroller_support.h"

#include "TestCoordinator.h"
#include "WorkerProtocol.h"

#include "modelstore/DiskBudget.h"
#include "modelstore/ModelFiles.h"
#include "modelstore/ModelsInUse.h"
#include "worker/CredentialLifecycleGate.h"
#include "workerapi/WorkerHTTPClient.h"
#include "TestMain.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace mirvo;
using namespace mirvo::worker;
using namespace mirvo::worker::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Probe = WorkerControllerTestProbe;
using Op = FakeWorkerHTTPClient::Operation;
using Event = WorkerControllerEvent;

// The controller's log lines, collected from whatever thread writes them.
std::mutex logMutex;
// Guarded by logMutex; init() empties it, so the counts belong to one test function or one data
// row.
QStringList logLines;
// The handler that was active before collectLog. It stays null until qInstallMessageHandler has
// returned, and a message may arrive in between, so collectLog tests it before calling.
QtMessageHandler previousHandler = nullptr;

// Keeps the controller's own messages and hands every message on to the previous handler, so the
// normal test output still appears.
void collectLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The category pointer may be null, so it is tested before QByteArrayView compares the text
    // rather than the address.
    if (context.category && QByteArrayView(context.category) == "computer.mirvo.WorkerController") {
        std::lock_guard lock(logMutex);
        logLines.append(message);
    }
    // The lock's scope has ended by now, so the previous handler runs without logMutex held and
    // cannot block other threads that are logging.
    if (previousHandler)
        previousHandler(type, context, message);
}

// Counts lines containing the fragment, not occurrences: a line that holds it twice adds one.
// Matching a fragment lets a test ignore values that follow it, as with the open-ended
// "(code=disk_space_insufficient".
int logCount(const QString& fragment)
{
    std::lock_guard lock(logMutex);
    int count = 0;
    for (const QString& line : std::as_const(logLines))
        count += line.contains(fragment) ? 1 : 0;
    return count;
}

// Builds a poll answer carrying a shard limit. Zero and no value differ here: suggesting(0) is an
// explicit limit of none, while std::nullopt gives no suggestion at all.
workerapi::PollBatchOutcome suggesting(std::optional<qint64> maxShards, QList<workerapi::ShardClaim> items = {})
{
    workerapi::PollBatchOutcome o = outcome(std::move(items));
    o.suggestedMaxShards = maxShards;
    return o;
}

// Only the etag varies between recommendations, so a test that sees one announced again knows the
// etag alone made the difference.
workerapi::ModelRecommendation recommendation(const QString& etag)
{
    workerapi::ModelRecommendation r;
    r.etag = etag;
    r.validUntil = QStringLiteral("2027-01-01T00:00:00Z");
    r.reason = QStringLiteral("faster");
    return r;
}

} // namespace

namespace MIRVO_TEST_UNIT {

// Each slot builds its own Harness, so controller state does not pass from one test to the next;
// the log list is the exception and is cleared in init(). Slots ending in _data supply the rows
// for the slot of the same name.
class WorkerControllerRunLoopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Installed once for the whole run. The returned handler is kept because collectLog must
    // forward to it.
    void initTestCase() { previousHandler = qInstallMessageHandler(collectLog); }
    // Qt Test calls this before every test function and again before every data row, which is what
    // lets the tests compare log counts with exact numbers.
    void init()
    {
        std::lock_guard lock(logMutex);
        logLines.clear();
    }

    // Traces the intervals around a claim. Poll 1 is empty and waits 30; poll 2 claims s1 and is
    // followed by poll 3 without a wait; polls 3, 4 and 5 are empty and wait 5 each; poll 6 is
    // back to 30. That makes six polls, five waits and five idle events.
    void waitSequenceAfterStart()
    {
        WorkerControllerConfig config = testConfig();
        config.maxConcurrentJobs = 4; // the claim's attempt leaves room for the next polls
        Harness h(config);
        h.http->queuePollBatch(outcome({}));
        h.http->queuePollBatch(outcome({claim(QStringLiteral("s1"))}));
        QCoro::waitFor(h.c().start());

        for (int n = 1; n <= 4; ++n)
            QVERIFY(h.passWait(n));
        // The loop now rests in its fifth wait, which nobody passes, so the counts below cannot
        // change while they are compared.
        QTRY_COMPARE(h.waits().size(), 5);
        QCOMPARE(h.waits(), (QList<double>{30, 5, 5, 5, 30}));
        QCOMPARE(h.http->calls(Op::pollBatch), 6);
        QCOMPARE(h.eventsOf<Event::Claimed>().size(), 1);
        QCOMPARE(h.eventsOf<Event::Idle>().size(), 5);
    }

    // The reason is the text carried by the event, the fragment is what the log says. The two disk
    // rows share one reason and differ only in the logged code, so the log is what tells them
    // apart.
    void pauseAndResume_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("logFragment");
        QTest::newRow("ineligible") << "ineligible" << "ineligible" << "Work paused: this computer is not available for work now";
        QTest::newRow("disk") << "disk" << "disk_space_insufficient" << "Work paused: not enough free disk space (code=disk_space_insufficient";
        QTest::newRow("disk budget unreadable") << "budget" << "disk_space_insufficient"
                                                << "Work paused: not enough free disk space (code=disk_space_invalid_budget";
        QTest::newRow("low power") << "lowPower" << "low power mode enabled" << "Work paused: low power mode enabled";
        QTest::newRow("thermal") << "thermal" << "thermal pressure serious" << "Work paused: thermal pressure serious";
    }
    // Holds the loop back for three rounds by one condition, then lifts it. However many rounds
    // the hold lasts, it must be announced once and its end once.
    void pauseAndResume()
    {
        QFETCH(QString, condition);
        QFETCH(QString, reason);
        QFETCH(QString, logFragment);
        Harness h;
        // Switches the row's condition on or off. Both budget branches are needed: switching off
        // removes the stored value instead of writing another, so the policy finds no setting
        // again.
        const auto hold = [&](bool on) {
            if (condition == u"ineligible")
                h.eligible = !on;
            else if (condition == u"disk")
                h.freeBytes = on ? 0 : quint64(1) << 40;
            else if (condition == u"budget" && on)
                h.defaults->setDouble(DiskBudgetPolicy::defaultsKey, 1); // below the smallest budget
            else if (condition == u"budget")
                h.defaults->remove(DiskBudgetPolicy::defaultsKey);
            else if (condition == u"lowPower")
                h.lowPower = on;
            else
                h.thermal = on ? ThermalState::Serious : ThermalState::Nominal;
        };
        hold(true);
        QCoro::waitFor(h.c().start());
        QVERIFY(h.passWait(1));
        QVERIFY(h.passWait(2));
        // The third wait being recorded proves that the third round has already looked at the
        // condition. Lifting the hold earlier could let that round poll and leave only two held
        // waits.
        QTRY_COMPARE(h.waits().size(), 3);
        hold(false);
        QVERIFY(h.passWait(3));
        QTRY_COMPARE(h.http->calls(Op::pollBatch), 1);

        // Only the first three waits are compared, because the wait after the successful poll may
        // or may not be recorded by now.
        QCOMPARE(h.waits().mid(0, 3), (QList<double>{5, 5, 5}));
        const auto paused = h.eventsOf<Event::Paused>();
        QCOMPARE(paused.size(), 1);
        QCOMPARE(paused.first().reason, reason);
        QCOMPARE(h.eventsOf<Event::Resumed>().size(), 1);
        QCOMPARE(logCount(logFragment), 1);
        QCOMPARE(logCount(QStringLiteral("Work resumed")), 1);
        // Paused, then resumed, then the poll's idle.
        const QStringList names = h.eventNames();
        QVERIFY2(names.indexOf(u"paused"_s) < names.indexOf(u"resumed"_s), qPrintable(names.join(u',')));
    }

    // The disk gate evicts with the application's one in-use set: folders held by a loaded handler and
    // the folders of the controller's own active models stay, however old their last use. The set may
    // go before the controller, whose end comes later on its own thread.
    void diskGateLeavesModelsInUse()
    {
        std::optional<ModelsInUse> inUse(std::in_place);
        Harness h(testConfig(), [&inUse](WorkerController::Dependencies& d) { d.modelsInUse = &*inUse; });
        // The set knows models by identifier but protects folders, so it needs this resolver to
        // turn an active model into its path under the harness's model root.
        inUse->setFolderResolver([root = h.modelRoot()](const ModelIdentifier& id) {
            return QStringList{ModelFiles::modelDirectory(root, id)};
        });
        const QString active = ModelFiles::modelDirectory(h.modelRoot(), whisperModel(u"b"_s));
        const QString held = h.modelRoot() + u"/parakeet-tdt-0.6b-v2"_s;
        const QString unused = ModelFiles::modelDirectory(h.modelRoot(), whisperModel(u"old"_s));
        for (const QString& folder : {active, held, unused}) {
            QVERIFY(QDir().mkpath(folder));
            ModelFiles::touchLastUse(folder, QDateTime::currentDateTimeUtc().addDays(-3));
        }
        QCoro::waitFor(h.c().recordActiveModelIdentifier(whisperModel(u"b"_s)));
        {
            // The hold lasts until the end of this block, so the eviction must happen, and be
            // checked, inside it.
            const ModelsInUse::Hold hold = inUse->hold(held);
            // Dated back once more after the hold is taken, so that a recent last use cannot be
            // what keeps the folder.
            ModelFiles::touchLastUse(held, QDateTime::currentDateTimeUtc().addDays(-3));
            h.freeBytes = 0; // never enough: eviction takes everything it may
            QCoro::waitFor(h.c().start());
            // The first recorded wait means the disk gate has finished its round, so the folders
            // can be examined without racing the eviction.
            QTRY_COMPARE(h.waits().size(), 1);
            QVERIFY(!QFileInfo::exists(unused));
            QVERIFY(QFileInfo::exists(active));
            QVERIFY(QFileInfo::exists(held));
        }
        QCoro::waitFor(h.c().recordModelUnavailable(whisperModel(u"b"_s)));
        // Empty for two reasons at once: the hold ended with the block above, and the active model
        // was just reported unavailable. Either one surviving would leave a folder here.
        QCOMPARE(inUse->protectedFolders(), QSet<QString>());

        QCoro::waitFor(h.c().recordActiveModelIdentifier(whisperModel(u"b"_s)));
        QCOMPARE(inUse->protectedFolders(), QSet<QString>{QDir::cleanPath(active)});
        // Declared before the harness, the set would normally outlive it. The reset reverses that
        // while a model is still recorded as active, so the controller's end has to cope with the
        // set being gone.
        inUse.reset();
    }

    // Goes from too little disk space straight to low power mode without a working round in
    // between. The new reason needs its own pause event, yet the whole stretch ends with a single
    // resume.
    void changedPauseReasonIsAnnouncedAgain()
    {
        Harness h;
        h.freeBytes = 0;
        QCoro::waitFor(h.c().start());
        // Conditions change only while the loop waits.
        QTRY_COMPARE(h.waits().size(), 1);
        h.freeBytes = quint64(1) << 40;
        h.lowPower = true;
        QVERIFY(h.passWait(1));
        // A second round under low power, which must not repeat the announcement: the list of
        // reasons below has two entries for three held rounds.
        QVERIFY(h.passWait(2));
        QTRY_COMPARE(h.waits().size(), 3);
        h.lowPower = false;
        QVERIFY(h.passWait(3));
        QTRY_COMPARE(h.http->calls(Op::pollBatch), 1);

        QStringList reasons;
        for (const auto& paused : h.eventsOf<Event::Paused>())
            reasons.append(paused.reason);
        QCOMPARE(reasons, (QStringList{u"disk_space_insufficient"_s, u"low power mode enabled"_s}));
        QCOMPARE(h.eventsOf<Event::Resumed>().size(), 1);
    }

    // Unlike a pause, the memory hold reports every round. Three rounds with an unreadable probe
    // and one at 20 GB give four gated events, of which three are logged as probe failures; at 2
    // GB one cleared event follows and the loop polls.
    void ramHoldAndClearing()
    {
        Harness h;
        h.usedGB = std::nan(""); // the probe cannot read: fail closed
        QCoro::waitFor(h.c().start());
        QVERIFY(h.passWait(1));
        QVERIFY(h.passWait(2));
        QTRY_COMPARE(h.waits().size(), 3);
        h.usedGB = 20; // readable, over the ceiling
        QVERIFY(h.passWait(3));
        QTRY_COMPARE(h.waits().size(), 4);
        h.usedGB = 2;
        QVERIFY(h.passWait(4));
        QTRY_COMPARE(h.http->calls(Op::pollBatch), 1);

        const auto gated = h.eventsOf<Event::RamGated>();
        QCOMPARE(gated.size(), 4);
        QVERIFY(gated.first().reason.isProbeFailure());
        QCOMPARE(gated.last().reason.usedGB, 20.0);
        QCOMPARE(h.eventsOf<Event::RamCleared>().size(), 1);
        QCOMPARE(h.waits().mid(0, 4), (QList<double>{5, 5, 5, 5}));
        QCOMPARE(logCount(QStringLiteral("ram-gated — RAM probe unavailable")), 3);
        QCOMPARE(logCount(QStringLiteral("ram gate cleared")), 1);
        // The hold emits no pause: resumption is not announced.
        QCOMPARE(h.eventsOf<Event::Paused>().size(), 0);
        QCOMPARE(h.eventsOf<Event::Resumed>().size(), 0);
    }

    // The wait for capacity ends as soon as a slot frees (a shard settles or ends), not when its
    // interval runs out; the clock never moves here.
    void freedSlotWakesTheLoop()
    {
        Harness h;
        h.loadHandler(WorkerController::defaultModelIdentifier());
        h.holdMaterialiser(); // attempts stay in flight until a test ends them
        h.http->queuePollBatch(outcome({claim(u"a"_s)}));
        h.http->queuePollBatch(outcome({claim(u"b"_s)}));
        QCoro::waitFor(h.c().start());
        QTRY_COMPARE(h.waits().size(), 1); // no capacity
        QCOMPARE(Probe::inFlightKeys(h.c()), QStringList{u"a"_s});

        Probe::settle(h.c(), u"a"_s);
        QTRY_COMPARE(h.http->calls(Op::pollBatch), 2);
        QTRY_COMPARE(h.waits().size(), 2);
        // Settling frees the slot but does not end the attempt: a is still listed as in flight
        // beside b, so the number of keys may exceed the number of occupied slots.
        QCOMPARE(Probe::inFlightKeys(h.c()), (QStringList{u"a"_s, u"b"_s}));

        Probe::endAttempt(h.c(), u"b"_s); // a running shard that ends frees its slot too
        QTRY_COMPARE(h.http->calls(Op::pollBatch), 3);
        QCOMPARE(h.waits().mid(0, 2), (QList<double>{5, 5})); // neither ran out: the clock never moved
        QCOMPARE(h.eventsOf<Event::Claimed>().size(), 2);

        // Both attempts run to their end (the stub handler fails them) before the harness goes.
        h.releaseMaterialiser();
        QTRY_COMPARE(h.http->calls(Op::submitFail), 2);
        QTRY_VERIFY(Probe::inFlightKeys(h.c()).isEmpty());
    }

    // A loop held back by eligibility polls as soon as it is told eligibility returned, long before its
    // recheck interval; the clock never moves here.
    void eligibilityChangeWakesTheLoop()
    {
        WorkerControllerConfig config = testConfig();
        // An hour is far beyond what a QTRY check waits, so a later poll can only come from the
        // notice.
        config.eligibilityRecheckInterval = 3600;
        Harness h(config);
        h.eligible = false;
        QCoro::waitFor(h.c().start());
        QTRY_COMPARE(h.waits().size(), 1);
        // A change that leaves it ineligible only lets it look again.
        h.c().eligibilityChanged();
        QTRY_COMPARE(h.waits().size(), 2);
        QCOMPARE(h.http->calls(Op::pollBatch), 0);

        h.eligible = true;
        h.c().eligibilityChanged();
        QTRY_COMPARE(h.http->calls(Op::pollBatch), 1);
        QCOMPARE(h.waits().mid(0, 2), (QList<double>{3600, 3600}));
        QCOMPARE(h.eventsOf<Event::Resumed>().size(), 1);
    }

    // Held back, it polls for urgent work only and waits on an empty answer; eligibility returning ends
    // that wait too, so work resumes with the schedule rather than at the next poll.
    void eligibilityChangeEndsTheUrgentPollWait()
    {
        WorkerControllerConfig config = testConfig();
        // Both intervals are an hour, so whichever the loop picks after an empty answer, it cannot
        // explain the second poll.
        config.pollInterval = 3600;
        config.fastRepollInterval = 3600;
        Harness h(config);
        h.eligible = false;
        h.canClaimUrgent = true;
        QCoro::waitFor(h.c().start());
        QTRY_COMPARE(h.waits().size(), 1);
        QCOMPARE(h.http->calls(Op::pollBatch), 1);
        QVERIFY(h.http->pollCalls().front().urgentOnly);

        h.eligible = true;
        h.c().eligibilityChanged();
        QTRY_COMPARE(h.http->calls(Op::pollBatch), 2);
        QVERIFY(!h.http->pollCalls().back().urgentOnly);
        QCOMPARE(h.waits().first(), 3600.0);
        QCOMPARE(h.eventsOf<Event::Resumed>().size(), 1);
    }

    // At the shard limit the memory gate is not asked: no shard would be admitted, so there is no
    // shortage to report. Settling shards hold no working set.
    void memoryGateCountsOnlyWorkingShards()
    {
        // One shard's working set fits beside the process; a second does not.
        Harness h(testConfig(), [](WorkerController::Dependencies& d) {
            d.shardsInFlightSetting = [] { return std::optional<qint64>(2); };
            d.memoryGate = MemoryAdmissionGate(MemoryAdmissionProbes{
                [] { return std::optional<double>(2); }, [] { return 8.0; }, [] { return MemoryBudget{1, 1, 3, 1}; }});
        });
        h.loadHandler(WorkerController::defaultModelIdentifier());
        h.holdMaterialiser();
        h.http->queuePollBatch(outcome({claim(u"a"_s)}));
        QCoro::waitFor(h.c().start());
        QTRY_COMPARE(h.eventsOf<Event::RamGated>().size(), 1); // a runs: no room for a second
        QCOMPARE(h.http->calls(Op::pollBatch), 1);

        Probe::settle(h.c(), u"a"_s);
        QTRY_COMPARE(h.http->calls(Op::pollBatch), 2);
        QCOMPARE(h.eventsOf<Event::RamGated>().size(), 1);
        QCOMPARE(h.eventsOf<Event::RamCleared>().size(), 1);
        QCOMPARE(Probe::resolvedMax(h.c()), 2); // the owner's setting stands in for the configuration

        h.releaseMaterialiser();
        // Releasing the materialiser lets the held attempt run on and fail. The test waits for
        // that and for the in-flight list to empty, so no attempt is left running when the harness
        // goes.
        QTRY_VERIFY(h.http->calls(Op::submitFail) >= 1);
        QTRY_VERIFY(Probe::inFlightKeys(h.c()).isEmpty());
    }

    // In observe mode a memory shortage is counted but does not stop the poll. Rounds 1 and 2 both
    // poll at 20 GB and raise the count to 2; the answer to poll 2 has no mode, so round 3 is
    // gated.
    void observedMemoryHoldDoesNotHold()
    {
        Harness h;
        workerapi::CoordinatorStrategySuggestion observe;
        observe.admissionMode = workerapi::AdmissionMode::Observe;
        // Set before the start, because the first round meets the memory gate before any poll
        // answer could bring the mode.
        h.holder->set(observe);
        // Every poll repeats the observe mode, as the hint lasts only while repeated.
        workerapi::PollBatchOutcome answer = outcome({});
        answer.strategySuggestion = observe;
        h.http->queuePollBatch(answer);
        h.usedGB = 20;
        QCoro::waitFor(h.c().start());
        QTRY_COMPARE(h.http->calls(Op::pollBatch), 1);
        QCOMPARE(h.eventsOf<Event::RamGated>().size(), 0);
        QCOMPARE(Probe::observedHoldCount(h.c()), 1);
        QVERIFY(h.passWait(1));
        QTRY_COMPARE(h.http->calls(Op::pollBatch), 2);
        QCOMPARE(Probe::observedHoldCount(h.c()), 2);
        // The second answer dropped the mode: enforcement is back.
        QVERIFY(h.passWait(2));
        QTRY_COMPARE(h.eventsOf<Event::RamGated>().size(), 1);
    }

    // A rate limit waits for the longer of the 30 second interval and the server's retry: 10 gives
    // 30, 90 gives 90, none gives 30. Maintenance mentions its 600 in the text but still waits 30.
    void pollErrorWaits_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<double>("wait");
        QTest::addColumn<QString>("errorText"); // empty: no error event
        QTest::newRow("rate limited, short retry") << "rate10" << 30.0 << "Worker poll rate-limited; retrying in 10s";
        QTest::newRow("rate limited, long retry") << "rate90" << 90.0 << "Worker poll rate-limited; retrying in 90s";
        QTest::newRow("rate limited, no retry") << "rate" << 30.0 << "Worker poll rate-limited";
        QTest::newRow("maintenance ignores its retry") << "maintenance600" << 30.0
                                                       << "Coordinator in maintenance mode; retrying in 600s";
        QTest::newRow("update requested") << "update" << 30.0 << QString();
        QTest::newRow("server error") << "http500" << 30.0 << "HTTP 500: boom";
    }
    // Fails the first poll with the row's error, then checks the wait, the event and the snapshot,
    // and that the loop polls again afterwards.
    void pollErrorWaits()
    {
        using workerapi::WorkerHTTPError;
        QFETCH(QString, error);
        QFETCH(double, wait);
        QFETCH(QString, errorText);
        // Data rows name the error by a key because the columns hold plain strings and numbers.
        // The lookup uses at(), so a row with an unknown key throws instead of testing a default.
        const std::map<QString, WorkerHTTPError> answers{
            {u"rate10"_s, WorkerHTTPError::rateLimited(10)},
            {u"rate90"_s, WorkerHTTPError::rateLimited(90)},
            {u"rate"_s, WorkerHTTPError::rateLimited(std::nullopt)},
            {u"maintenance600"_s, WorkerHTTPError::maintenanceMode(600)},
            {u"update"_s, WorkerHTTPError::operatorAppUpdateRequested()},
            {u"http500"_s, WorkerHTTPError::httpError(500, u"boom"_s)},
        };
        Harness h;
        h.http->queuePollBatch(std::unexpected(workerapi::WorkerAPIError(answers.at(error))));
        QCoro::waitFor(h.c().start());
        QTRY_COMPARE(h.waits().size(), 1);
        QCOMPARE(h.waits().first(), wait);

        const auto errors = h.eventsOf<Event::ErrorOccurred>();
        const auto snapshot = QCoro::waitFor(h.c().snapshot());
        // An update request is not an error: it has its own event and leaves lastError unset, so
        // the snapshot shows no failure.
        if (errorText.isEmpty()) {
            QCOMPARE(errors.size(), 0);
            QCOMPARE(h.eventsOf<Event::AppUpdateRequested>().size(), 1);
            QVERIFY(!snapshot.lastError);
        } else {
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.first().description, errorText);
            QCOMPARE(snapshot.lastError.value_or(QString()), errorText);
        }
        // The loop goes on after the wait.
        QVERIFY(h.passWait(1));
        QTRY_COMPARE(h.http->calls(Op::pollBatch), 2);
    }

    // Repeats the long retry case over real HTTP, so that the path from the server's answer
    // through WorkerHTTPClient to the loop's wait is covered too.
    void coordinatorRetryAfterIsHonoured()
    {
        mirvo::test::TestCoordinator coordinator;
        mirvo::test::WorkerProtocol::install(coordinator);
        // One rate-limited answer is scripted. The second poll gets the coordinator's usual
        // answer, hence the waits of 90 and then 30.
        coordinator.script(QString::fromLatin1(mirvo::test::WorkerProtocol::pollPath),
                           mirvo::test::Script::respond(mirvo::test::WorkerProtocol::rateLimited("90")));
        Harness h(testConfig(), [&](WorkerController::Dependencies& d) {
            // Replaces the harness's fake client, so polls must be counted at the coordinator and
            // not through h.http.
            d.http = std::make_shared<workerapi::WorkerHTTPClient>(coordinator.baseUrl(), u"test-worker-token"_s,
                                                                   u"test-worker"_s);
        });
        QCoro::waitFor(h.c().start());
        QVERIFY(h.passWait(1));
        QTRY_COMPARE(h.waits().size(), 2);
        QCOMPARE(h.waits(), (QList<double>{90, 30}));
        QCOMPARE(coordinator.count(QString::fromLatin1(mirvo::test::WorkerProtocol::pollPath)), 2);
        const auto errors = h.eventsOf<Event::ErrorOccurred>();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().description, u"Worker poll rate-limited; retrying in 90s"_s);
    }

    // The first poll asks for 1, as no suggestion has arrived yet. Its answer suggests 3, which
    // holds for polls 2 to 6; poll 7 asks for 1 again because no later answer renewed it.
    void suggestedMaximumExpiresAfterFivePolls()
    {
        Harness h;
        h.http->queuePollBatch(suggesting(3));
        QCoro::waitFor(h.c().start());
        // The first poll needs no wait, so passing six waits gives seven polls.
        for (int n = 1; n <= 6; ++n)
            QVERIFY(h.passWait(n));
        QTRY_COMPARE(h.http->calls(Op::pollBatch), 7);
        QList<qint64> asked;
        for (const auto& call : h.http->pollCalls())
            asked.append(call.maxShards);
        QCOMPARE(asked, (QList<qint64>{1, 3, 3, 3, 3, 3, 1}));
    }

    // Feeds answers straight to a controller that was never started, so no poll of its own can
    // alter the holder between steps. Thread limit, version and footprint accumulate across
    // answers, while pool size and admission mode last only as long as the latest answer repeats
    // them.
    void strategyMergeAndClearing()
    {
        using S = workerapi::CoordinatorStrategySuggestion;
        Harness h;
        const auto pollWith = [&](std::optional<S> suggestion) {
            workerapi::PollBatchOutcome o = outcome({});
            o.strategySuggestion = suggestion;
            Probe::handleOutcome(h.c(), o, true);
            return h.holder->current();
        };
        S first;
        first.threadLimit = 4;
        first.strategyVersion = 7;
        first.inferencePoolSize = 2;
        first.admissionMode = workerapi::AdmissionMode::Observe;
        // The first suggestion is stored unchanged, since there is nothing yet to merge it with.
        QCOMPARE(pollWith(first), first);

        S footprint;
        footprint.modelFootprintGB = 3;
        S merged;
        merged.threadLimit = 4;
        merged.strategyVersion = 7;
        merged.modelFootprintGB = 3;
        QCOMPARE(pollWith(footprint), merged); // pool size and mode came only from the first

        S pool;
        pool.inferencePoolSize = 3;
        pool.admissionMode = workerapi::AdmissionMode::Enforce;
        S withPool = merged;
        withPool.inferencePoolSize = 3;
        withPool.admissionMode = workerapi::AdmissionMode::Enforce;
        QCOMPARE(pollWith(pool), withPool);

        QCOMPARE(pollWith(std::nullopt), merged); // cleared by a poll without hints
        QCOMPARE(pollWith(std::nullopt), merged);
    }

    // With a suggested maximum of 0 the loop keeps polling at its normal interval, but asks for no
    // shards. Should an answer still carry a claim or a model recommendation, both are dropped:
    // neither an event nor a reserve entry results, and the poll counts as idle.
    void capacityZeroPollTakesOnlyHints()
    {
        Harness h;
        h.http->queuePollBatch(suggesting(0));
        workerapi::PollBatchOutcome ignored = suggesting(0, {claim(QStringLiteral("s1"))});
        ignored.modelRecommendation = recommendation(QStringLiteral("e1"));
        h.http->queuePollBatch(ignored);
        QCoro::waitFor(h.c().start());
        QVERIFY(h.passWait(1));
        QVERIFY(h.passWait(2));
        QTRY_COMPARE(h.waits().size(), 3);

        const auto calls = h.http->pollCalls();
        QCOMPARE(calls.at(1).maxShards, 0);
        QCOMPARE(calls.at(2).maxShards, 0);
        QCOMPARE(h.waits(), (QList<double>{30, 30, 30})); // no capacity waits in between
        QCOMPARE(h.eventsOf<Event::Claimed>().size(), 0);
        QCOMPARE(h.eventsOf<Event::ModelRecommendation>().size(), 0);
        QCOMPARE(h.eventsOf<Event::Idle>().size(), 3);
        QCOMPARE(Probe::reserveOrder(h.c()), QStringList());
        QCOMPARE(QCoro::waitFor(h.c().snapshot()).targetShardCount, std::optional<qint64>(0));
    }

    // Only the last announced etag is remembered, not all earlier ones. The sequence a, a, b, a
    // therefore announces a, b, a: the direct repeat is silent, the return to a is not.
    void modelRecommendationOncePerEtag()
    {
        Harness h;
        for (const QString& etag : {u"a"_s, u"a"_s, u"b"_s, u"a"_s}) {
            workerapi::PollBatchOutcome o = outcome({});
            o.modelRecommendation = recommendation(etag);
            Probe::handleOutcome(h.c(), o, true);
        }
        QStringList emitted;
        for (const auto& event : h.eventsOf<Event::ModelRecommendation>())
            emitted.append(event.recommendation.etag);
        QCOMPARE(emitted, (QStringList{u"a"_s, u"b"_s, u"a"_s}));
    }

    // Claims that arrive too late to be worked on must be handed back, or the coordinator would go
    // on counting them as taken. Each goes back as a retryable worker_shutdown failure and never
    // shows as claimed.
    void pollAnswerAfterStopBeganReturnsItsClaims()
    {
        Harness h;
        // Held before the start, so that the very first poll is already parked when the stop
        // begins.
        h.http->hold(Op::pollBatch);
        h.http->queuePollBatch(outcome({claim(QStringLiteral("s1")), claim(QStringLiteral("s2"))}));
        QCoro::waitFor(h.c().start());
        QTRY_COMPARE(h.http->waiting(Op::pollBatch), 1);
        // The answer arrives only after the stop has begun.
        Probe::beginStopAfter(h.c(), [&] { h.http->release(Op::pollBatch); });

        QTRY_COMPARE(h.http->failCalls().size(), size_t(2));
        const auto fails = h.http->failCalls();
        QCOMPARE(fails.at(0).jobId, u"job-s1"_s);
        QCOMPARE(fails.at(0).shardId.value_or(QString()), u"s1"_s);
        QCOMPARE(fails.at(1).jobId, u"job-s2"_s);
        for (const auto& fail : fails) {
            QCOMPARE(fail.reason.code, u"worker_shutdown"_s);
            QVERIFY(fail.reason.isRetryable);
        }
        QCOMPARE(h.eventsOf<Event::Claimed>().size(), 0);
        QCOMPARE(Probe::reserveOrder(h.c()), QStringList());
    }

    // Two starts are created before either is awaited, and a third follows once the loop runs.
    // Together they may give one started event, one log line and one poll.
    void overlappingStartsRunOneLoop()
    {
        Harness h;
        auto first = h.c().start();
        auto second = h.c().start();
        QCoro::waitFor(std::move(first));
        QCoro::waitFor(std::move(second));
        QCoro::waitFor(h.c().start());
        QTRY_COMPARE(h.waits().size(), 1);
        QCOMPARE(h.eventsOf<Event::Started>().size(), 1);
        QCOMPARE(h.http->calls(Op::pollBatch), 1);
        QVERIFY(QCoro::waitFor(h.c().snapshot()).isRunning);
        QCOMPARE(logCount(QStringLiteral("WorkerController.start build_identity=1.0+1")), 1);
    }

    // Stopping while a terminal request is open returns early and reports nothing yet. A start
    // made in that gap has to wait until the stop completes, so the events read started, stopped,
    // started.
    void startWaitsForADeferredStop()
    {
        Harness h;
        QCoro::waitFor(h.c().start());
        QTRY_COMPARE(h.waits().size(), 1);
        const WorkerTerminalRequestID onTheWire{u"s1"_s, 0};
        Probe::beginTerminalRequest(h.c(), onTheWire);
        QCoro::waitFor(h.c().stop(WorkerStopReason::configRebuild)); // deferred: a result is on the wire
        QCOMPARE(h.eventsOf<Event::Stopped>().size(), 0);

        bool started = false;
        // Controller and flag are passed as arguments, not captured: the lambda object is a
        // temporary that is gone after this statement, while the coroutine is still suspended and
        // keeps using them.
        auto starting = [](WorkerController& c, bool& done) -> QCoro::Task<void> {
            co_await c.start();
            done = true;
        }(h.c(), started);
        // Gives a start that failed to wait enough time to show itself before the flag is checked.
        QTest::qWait(100);
        QVERIFY(!started);
        QCOMPARE(h.eventsOf<Event::Started>().size(), 1);

        Probe::finishTerminalRequest(h.c(), onTheWire, WorkerTerminalRequestOutcome::accepted);
        QTRY_VERIFY(started);
        const QStringList names = h.eventNames();
        QCOMPARE(names.count(u"started"_s), 2);
        QVERIFY2(names.lastIndexOf(u"stopped"_s) < names.lastIndexOf(u"started"_s), qPrintable(names.join(u',')));
        QVERIFY(QCoro::waitFor(h.c().snapshot()).isRunning);
    }

    // The second stop must neither return the reserved shard again nor add an event, and the
    // reason reported is that of the first stop, manual, not appQuit.
    void overlappingStopsReportOnce()
    {
        Harness h;
        h.eligible = false; // the claim stays reserved
        QCoro::waitFor(h.c().start());
        QTRY_COMPARE(h.waits().size(), 1);
        Probe::handleOutcome(h.c(), outcome({claim(u"r"_s)}), true);
        // Parks the first stop in the middle of returning its reserved shard, so the second one
        // really overlaps it.
        h.http->hold(Op::submitFail);

        auto first = h.c().stop(WorkerStopReason::manual);
        auto second = h.c().stop(WorkerStopReason::appQuit);
        QTRY_COMPARE(h.http->waiting(Op::submitFail), 1);
        QTest::qWait(50); // the second stop waits its turn instead of reporting again
        QCOMPARE(h.http->calls(Op::submitFail), 1);
        h.http->release(Op::submitFail);
        QCoro::waitFor(std::move(first));
        QCoro::waitFor(std::move(second));

        const auto fails = h.http->failCalls();
        QCOMPARE(fails.size(), size_t(1));
        QCOMPARE(fails.front().reason.message, u"worker stopped while shard was staged in reserve"_s);
        const auto stopped = h.eventsOf<Event::Stopped>();
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(stopped.first().reason, WorkerStopReason::manual);
    }

    // An urgent-only poll asks for the one free slot and ignores the reserve target. Being limited
    // to urgent work still counts as paused, and is announced once over both polls.
    void urgentOnlyPassSizesDirectlyAndLeavesTheReserve()
    {
        WorkerControllerConfig config = testConfig();
        config.reserveWorkTargetSeconds = 600; // reserve sizing would ask for more
        Harness h(config);
        h.eligible = false;
        h.canClaimUrgent = true;
        QCoro::waitFor(h.c().start());
        QVERIFY(h.passWait(1));
        QTRY_COMPARE(h.http->calls(Op::pollBatch), 2);
        for (const auto& call : h.http->pollCalls()) {
            QVERIFY(call.urgentOnly);
            QCOMPARE(call.maxShards, 1);
        }
        QCOMPARE(h.eventsOf<Event::Paused>().size(), 1);
        QCOMPARE(logCount(QStringLiteral("Work paused: this computer is not available for work now")), 1);
    }

    // The provider must be called on the main thread. The test itself runs there, and waitFor
    // keeps its event loop turning, so the call can be delivered while the result is awaited.
    void defaultMetadataReadsTheRuntimePercentOnTheMainThread()
    {
        // Starts false, so a provider that was never called fails the check as well as one called
        // on another thread.
        std::atomic<bool> onMainThread{false};
        Harness h(testConfig(), [&](WorkerController::Dependencies& d) {
            d.runtimeEffectivePercentProvider = [&]() -> std::optional<qint64> {
                onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
                return 37;
            };
        });
        const auto metadata = QCoro::waitFor(Probe::performanceMetadata(h.c()));
        QVERIFY(onMainThread);
        QCOMPARE(metadata.effectivePercent, std::optional<qint64>(37));
    }

    // Each refused start reports its own error, so two starts give two; neither begins a run or
    // polls.
    void rejectedCredentialNeverStarts()
    {
        const QString fingerprint(64, u'a');
        Harness h(testConfig(), [&](WorkerController::Dependencies& d) {
            // The fingerprint and its rejection record have to match and must both be in place
            // before the controller exists, which is why they are set in the dependency callback.
            static_cast<FakeWorkerHTTPClient&>(*d.http).setFingerprint(fingerprint);
            d.defaults->setBool(WorkerCredentialLifecycleGate::rejectionRecordKey(fingerprint), true);
        });
        QCoro::waitFor(h.c().start());
        QCoro::waitFor(h.c().start());

        const auto errors = h.eventsOf<Event::ErrorOccurred>();
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors.first().description, u"Worker credential was revoked or is no longer valid"_s);
        QCOMPARE(h.eventsOf<Event::Started>().size(), 0);
        const auto snapshot = QCoro::waitFor(h.c().snapshot());
        QVERIFY(!snapshot.isRunning);
        QCOMPARE(snapshot.lastError.value_or(QString()), u"Worker credential was revoked or is no longer valid"_s);
        QCOMPARE(h.http->calls(Op::pollBatch), 0);
    }

    // The credential is rejected while the loop waits after its first poll. On waking, the loop
    // must notice this before polling, so the poll count stays at 1 and the run ends with
    // authProblem.
    void credentialRejectedDuringTheRunStopsBeforeThePoll()
    {
        Harness h;
        QCoro::waitFor(h.c().start());
        QTRY_COMPARE(h.waits().size(), 1);
        Probe::rejectCredential(h.c());
        QVERIFY(h.passWait(1));

        QTRY_COMPARE(h.eventsOf<Event::Stopped>().size(), 1);
        QCOMPARE(h.eventsOf<Event::Stopped>().first().reason, WorkerStopReason::authProblem);
        QTRY_COMPARE(h.eventsOf<Event::ErrorOccurred>().size(), 1);
        QCOMPARE(h.eventsOf<Event::ErrorOccurred>().first().description,
                 u"Worker credential was revoked or is no longer valid"_s);
        QCOMPARE(h.http->calls(Op::pollBatch), 1);
        QTRY_VERIFY(!QCoro::waitFor(h.c().snapshot()).isRunning);
        // The loop is over; a stop finds nothing more to do and says nothing.
        QCoro::waitFor(h.c().stop(WorkerStopReason::manual));
        QCOMPARE(h.eventsOf<Event::Stopped>().size(), 1);
        QCOMPARE(h.http->calls(Op::pollBatch), 1);
    }

    // Only a file that is both old and named as a staged shard is swept. The fresh shard and the
    // old file with another name each fail one of the two conditions and stay.
    void startSweepsStaleStagedAudio()
    {
        Harness h;
        const QDir dir(h.staging.path());
        const auto make = [&](const QString& name, qint64 ageSeconds) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
            file.flush(); // a later flush would stamp the time anew
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds),
                                     QFileDevice::FileModificationTime));
        };
        make(QStringLiteral("mirvo-shard-old.wav"), 7 * 3600);
        make(QStringLiteral("mirvo-shard-fresh.wav"), 60);
        make(QStringLiteral("keep-old.wav"), 7 * 3600);
        QCoro::waitFor(h.c().start());

        QVERIFY(!dir.exists(QStringLiteral("mirvo-shard-old.wav")));
        QVERIFY(dir.exists(QStringLiteral("mirvo-shard-fresh.wav")));
        QVERIFY(dir.exists(QStringLiteral("keep-old.wav")));
        QCOMPARE(logCount(QStringLiteral("WorkerController.start swept stale_shards=1")), 1);
    }

    // Sends 100 numbered events and reads them back one by one. Comparing the whole list finds a
    // lost, doubled or swapped event alike.
    void eventsFromTheControllerThreadArriveInOrder()
    {
        Harness h;
        QList<Event> sent;
        for (int n = 0; n < 100; ++n)
            sent.append(Event::ErrorOccurred{QString::number(n)});
        Probe::emitEvents(h.c(), sent);
        QList<Event> received;
        while (received.size() < sent.size()) {
            auto event = QCoro::waitFor(h.c().events()->receive());
            // An empty result would mean the stream gave no event; leaving here avoids
            // dereferencing it below.
            QVERIFY(event);
            received.append(*event);
        }
        QCOMPARE(received, sent);
    }
};

} // namespace MIRVO_TEST_UNIT

// The class is declared in this source file, so the moc output included after this line is needed
// for its Q_OBJECT code to be compiled and linked.
MIRVO_TEST_MAIN(WorkerControllerRunLoopTest)
#include "tst_workercontroller_runloop.moc"
