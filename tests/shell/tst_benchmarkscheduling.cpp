// Benchmark scheduling: one run at a time with one follow-up for the requests made meanwhile, a
// cancelled run that must not touch its successor's slot, demo runs, missing prerequisites; and the
// targets a run measures.

#include "LogCapture.h"
#include "ManualClock.h"
#include "TestMain.h"
#include "benchmark/BenchmarkRunner.h"
#include "shell/BenchmarkScheduling.h"
#include "shell/BenchmarkTargetBuilder.h"
#include "shell/ShellTask.h"

#include <QCoroTimer>
#include <QPointer>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::shell;
using namespace Qt::StringLiterals;
using benchmark::BenchmarkConfiguration;

namespace MIRVO_TEST_UNIT {

using RunResult = BenchmarkScheduleHooks::RunResult;

// Runs that end only when the test says so.
struct Runs {
    // One run held open: stop is the token the scheduler handed over, and finish delivers the
    // result the test chooses. finish writes into a local of the waiting coroutine, so call it
    // only while that run is still waiting.
    struct Pending {
        std::stop_token stop;
        std::function<void(RunResult)> finish;
    };
    // In order of starting, so started[0] is the first run. The list shares each entry with its
    // coroutine.
    QList<std::shared_ptr<Pending>> started;
    QList<QDateTime> published;
    // The hooks read these three fields when they are called, so a test can change them between
    // two requests.
    bool demo = false;
    std::optional<QString> missing;
    std::optional<QDateTime> stored;

    // Each hook points back to this object. The tests declare Runs before Owner so that it
    // outlives the slot.
    BenchmarkScheduleHooks hooks()
    {
        return BenchmarkScheduleHooks{
            .isDemo = [this] { return demo; },
            .missingPrerequisite = [this] { return missing; },
            .storedUploadAt = [this] { return stored; },
            .publishUploadAt = [this](const QDateTime& at) { published << at; },
            .prepareRun = [this]() -> BenchmarkScheduleHooks::Run {
                // A QCoro task runs at once up to its first co_await, so a started run is in the
                // list before the scheduling call returns. Members are touched only before that
                // wait; afterwards the body uses nothing but locals in its own frame and does not
                // depend on the closure still being there.
                return [this](std::stop_token stop) -> QCoro::Task<RunResult> {
                    auto pending = std::make_shared<Pending>();
                    pending->stop = stop;
                    started << pending;
                    std::optional<RunResult> result;
                    pending->finish = [&](RunResult r) { result = std::move(r); };
                    // The stop token is deliberately not looked at: a cancelled run goes on
                    // waiting until finish is called, which lets a test end it late. The sleep
                    // needs the event loop, so a result is noticed only once the test spins it, as
                    // QTRY_COMPARE does.
                    while (!result)
                        co_await QCoro::sleepFor(1ms);
                    co_return std::move(*result);
                };
            },
        };
    }
};

// What a test owner of the slot looks like: the delegate keeps both fields.
struct Owner : QObject {
    ShellTask slot;
    bool needsReschedule = false;
    // The slot and the flag are passed as this object's own fields, so the tests read the
    // scheduler's changes straight from them. The hooks are built anew for each request.
    void schedule(Runs& runs) { scheduleBenchmarkRun(this, slot, needsReschedule, runs.hooks()); }
};

// Carries only an identity, which is what the target checks read back.
class FakeHandler final : public ModelHandler {
public:
    explicit FakeHandler(const ModelIdentifier& id) { m_type.identifier = id; }
    const ModelHandlerType& type() const override { return m_type; }
    QString activeImplName() const override { return u"fake"_s; }
    std::optional<QString> installedVersion() const override { return u"1"_s; }

protected:
    // No test here runs a job; one that did would get this error, not a made-up result.
    QCoro::Task<std::expected<JobResult, AnyError>> handleJob(ClaimedJob, StageObserver, std::stop_token) override
    {
        co_return std::unexpected(AnyError::fromMessage(u"not here"_s));
    }

private:
    ModelHandlerType m_type;
};

// The first two parts joined by a colon give the key used in loadAndSwap, as in
// "parakeet-tdt:parakeet-tdt-0.6b-v2". The second part alone opens each row of the targets table.
const ModelIdentifier whisper{u"whisper-cpp"_s, u"whisper-large-v3-turbo-q4"_s, u"1"_s};
const ModelIdentifier parakeet{u"parakeet-tdt"_s, u"parakeet-tdt-0.6b-v2"_s, u"1"_s};

class BenchmarkSchedulingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestsWhileRunningFoldIntoOneFollowUp()
    {
        Runs runs;
        Owner owner;
        runs.stored = QDateTime(QDate(2026, 1, 1), QTime(9, 0), QTimeZone::UTC);
        owner.schedule(runs);
        QCOMPARE(runs.started.size(), 1);
        QCOMPARE(runs.published, QList<QDateTime>{*runs.stored});
        // Two more requests during the run only raise the flag. Three requests therefore lead to
        // two runs in all, not three.
        owner.schedule(runs);
        owner.schedule(runs);
        QVERIFY(owner.needsReschedule);
        QCOMPARE(runs.started.size(), 1);

        const QDateTime uploaded(QDate(2026, 1, 2), QTime(9, 0), QTimeZone::UTC);
        runs.started[0]->finish(std::optional(uploaded));
        QTRY_COMPARE(runs.started.size(), 2);
        QVERIFY(!owner.needsReschedule);
        QVERIFY(owner.slot.isRunning());
        // The run's upload time, then the stored one again as the follow-up starts.
        QCOMPARE(runs.published, (QList<QDateTime>{*runs.stored, uploaded, *runs.stored}));

        // No upload time: nothing published; no follow-up was asked for.
        runs.started[1]->finish(std::optional<QDateTime>());
        QTRY_VERIFY(!owner.slot.isRunning());
        QCOMPARE(runs.published.size(), 3);
        QCOMPARE(runs.started.size(), 2);
    }

    // A teardown cancels the running benchmark and forgets it; a new worker schedules a fresh run. The
    // cancelled run ends later and must leave the fresh run's slot (and its follow-up) alone.
    void aCancelledRunLeavesItsSuccessorAlone()
    {
        Runs runs;
        Owner owner;
        owner.schedule(runs);
        // Cancel while the slot still names the old run; after the assignment the owner can no
        // longer reach it.
        owner.slot.cancel();
        owner.slot = ShellTask();
        owner.needsReschedule = false;

        // The first run is still waiting, since the fake ignores its stop token, so two runs are
        // alive from here on.
        owner.schedule(runs);
        QCOMPARE(runs.started.size(), 2);
        owner.schedule(runs); // asks for a follow-up of the fresh run
        QVERIFY(owner.needsReschedule);

        // Capturing starts only now, so the lines compared below come from how the two runs end.
        test::LogCapture log("AppDelegate");
        runs.started[0]->finish(std::unexpected(AnyError(benchmark::BenchmarkCancelled{})));
        // Nothing is expected to change, so there is no condition to poll for. The fixed wait
        // gives the old run, which polls every millisecond, time to end and do any harm it could.
        QTest::qWait(20);
        QVERIFY(owner.slot.isRunning());
        // Stop tokens are equal when they share one stop state, so this shows that the slot holds
        // the second run and not merely some running task.
        QCOMPARE(owner.slot.token(), runs.started[1]->stop);
        QVERIFY(owner.needsReschedule);
        QCOMPARE(runs.started.size(), 2);
        QVERIFY(log.lines().isEmpty()); // a cancellation passes silently

        // Unlike a cancellation, a failure is logged, yet the follow-up asked for earlier still
        // starts as the third run.
        runs.started[1]->finish(std::unexpected(AnyError::fromMessage(u"upload refused"_s)));
        QTRY_COMPARE(runs.started.size(), 3);
        QCOMPARE(log.lines(), QStringList{u"error benchmark upload failed: upload refused"_s});
    }

    void nothingStarts_data()
    {
        // Demo mode stays silent, while a missing prerequisite is logged with its reason.
        QTest::addColumn<bool>("demo");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("demo data") << true << QString() << QStringList();
        QTest::newRow("no client") << false << u"no worker HTTP client yet"_s
                                   << QStringList{u"info scheduleBenchmarkUpload: no worker HTTP client yet"_s};
        QTest::newRow("no controller") << false << u"no worker controller yet"_s
                                       << QStringList{u"info scheduleBenchmarkUpload: no worker controller yet"_s};
    }
    void nothingStarts()
    {
        QFETCH(bool, demo);
        QFETCH(QString, missing);
        QFETCH(QStringList, log);
        Runs runs;
        runs.demo = demo;
        if (!missing.isEmpty())
            runs.missing = missing;
        // With a stored time at hand, an empty published list shows that the request ended before
        // publishing, not that there was nothing to publish.
        runs.stored = QDateTime::currentDateTimeUtc();
        Owner owner;
        test::LogCapture capture("AppDelegate");
        owner.schedule(runs);
        // A run would have started within the call itself, so checking without a wait is enough.
        QVERIFY(runs.started.isEmpty());
        QVERIFY(runs.published.isEmpty());
        QVERIFY(!owner.slot.isRunning());
        QVERIFY(!owner.needsReschedule);
        QCOMPARE(capture.lines(), log);
    }

    void loadAndSwap_data()
    {
        QTest::addColumn<qint64>("level");
        QTest::addColumn<std::optional<QString>>("previous");
        QTest::addColumn<std::optional<double>>("load");
        QTest::addColumn<std::optional<double>>("swap");
        // The measured 2.5 seconds count as load when nothing ran before and as swap when another
        // model did. They are dropped when the same model ran before or the level is 2.
        const QString p = u"parakeet-tdt:parakeet-tdt-0.6b-v2"_s;
        QTest::newRow("1, nothing before") << qint64(1) << std::optional<QString>() << std::optional(2.5)
                                           << std::optional<double>();
        QTest::newRow("1, after whisper") << qint64(1) << std::optional(u"whisper-cpp:w"_s)
                                          << std::optional<double>() << std::optional(2.5);
        QTest::newRow("1, after itself") << qint64(1) << std::optional(p) << std::optional<double>()
                                         << std::optional<double>();
        QTest::newRow("2") << qint64(2) << std::optional<QString>() << std::optional<double>()
                           << std::optional<double>();
    }
    void loadAndSwap()
    {
        QFETCH(qint64, level);
        QFETCH(std::optional<QString>, previous);
        QFETCH(std::optional<double>, load);
        QFETCH(std::optional<double>, swap);
        QCOMPARE(parakeetLoadSwap(level, previous, u"parakeet-tdt:parakeet-tdt-0.6b-v2"_s, 2.5),
                 (BenchmarkLoadSwap{load, swap}));
    }

    void targets_data()
    {
        QTest::addColumn<bool>("whisperCached");
        QTest::addColumn<bool>("parakeetInstalled");
        // For example "whisper-large-v3-turbo-q4:1:4:1:-" means concurrency 1, a pool of 4, one
        // handler and no time recorded. Parakeet has no pool, hence its "-". The last field is L
        // for a load time and S for a swap time.
        QTest::addColumn<QStringList>("shape"); // model:kind:concurrency:pool:handlers:load:swap
        QTest::newRow("whisper only") << true << false
                                      << QStringList{u"whisper-large-v3-turbo-q4:1:1:1:L"_s,
                                                     u"whisper-large-v3-turbo-q4:1:2:1:-"_s,
                                                     u"whisper-large-v3-turbo-q4:1:4:1:-"_s};
        QTest::newRow("parakeet only") << false << true
                                       << QStringList{u"parakeet-tdt-0.6b-v2:1:-:1:L"_s,
                                                      u"parakeet-tdt-0.6b-v2:2:-:2:-"_s};
        // Parakeet now follows whisper, so its first target has S where the parakeet-only row has
        // L.
        QTest::newRow("both") << true << true
                              << QStringList{u"whisper-large-v3-turbo-q4:1:1:1:L"_s,
                                             u"whisper-large-v3-turbo-q4:1:2:1:-"_s,
                                             u"whisper-large-v3-turbo-q4:1:4:1:-"_s,
                                             u"parakeet-tdt-0.6b-v2:1:-:1:S"_s,
                                             u"parakeet-tdt-0.6b-v2:2:-:2:-"_s};
        QTest::newRow("listed but not downloaded") << false << false << QStringList();
    }
    void targets()
    {
        QFETCH(bool, whisperCached);
        QFETCH(bool, parakeetInstalled);
        QFETCH(QStringList, shape);
        // This clock is moved only by the fake loaders below, so the measured seconds can be
        // compared exactly.
        test::ManualClock clock;
        QList<qint64> poolSizes;
        int parakeets = 0;
        BenchmarkTargetSources sources{
            .chipTier = ChipTier::t2,
            .whisperModelDirectory = [&]() -> QCoro::Task<std::expected<std::optional<QString>, AnyError>> {
                co_return whisperCached ? std::optional(u"/models/whisper"_s) : std::nullopt;
            },
            .makeWhisper = [&](QString dir, ChipTier tier, qint64 capacity)
                -> QCoro::Task<BenchmarkTargetSources::HandlerResult> {
                // QCOMPARE leaves the function with a plain return when it fails, which a
                // coroutine does not allow. The inner lambda gives it an ordinary void function; a
                // failure is recorded, but the loader carries on.
                [&] {
                    QCOMPARE(dir, u"/models/whisper"_s);
                    QCOMPARE(tier, ChipTier::t2);
                }();
                poolSizes << capacity;
                clock.advance(1500ms); // the load takes a second and a half
                co_return std::make_shared<FakeHandler>(whisper);
            },
            .parakeetDirectory = [&] { return parakeetInstalled ? std::optional(u"/p"_s) : std::nullopt; },
            .makeParakeet = [&](QString, ChipTier) -> QCoro::Task<BenchmarkTargetSources::HandlerResult> {
                ++parakeets;
                clock.advance(250ms);
                co_return std::make_shared<FakeHandler>(parakeet);
            },
            .clock = &clock,
        };
        // waitFor runs an event loop until the task is done, so the locals the sources capture by
        // reference stay alive throughout.
        auto targets = QCoro::waitFor(makeBenchmarkTargets(std::move(sources)));
        QVERIFY(targets);
        QStringList got;
        for (const auto& t : *targets) {
            const auto& c = t.configuration();
            QString times = u"-"_s;
            if (t.loadSeconds())
                times = u"L"_s;
            // Checked after the load time, so a target with both would show S.
            if (t.swapSeconds())
                times = u"S"_s;
            got << u"%1:%2:%3:%4:%5"_s.arg(t.identifier().model)
                       .arg(c.concurrency())
                       .arg(c.whisperPoolCapacity() ? QString::number(*c.whisperPoolCapacity()) : u"-"_s)
                       .arg(t.parallelHandlerCount())
                       .arg(times);
            if (c.kind() == BenchmarkConfiguration::Kind::whisperPoolSweep)
                QCOMPARE(c.whisperEncoderPath(), std::optional(BenchmarkConfiguration::WhisperEncoderPath::automatic));
        }
        QCOMPARE(got, shape);
        if (whisperCached) {
            // Each whisper target loads a handler of its own, with the pool size it measures. The
            // first load moved the clock by 1500 ms, hence 1.5 seconds.
            QCOMPARE(poolSizes, (QList<qint64>{1, 2, 4}));
            QCOMPARE(targets->first().loadSeconds(), std::optional(1.5));
        }
        if (parakeetInstalled) {
            // One handler for concurrency 1 and two for concurrency 2 make three.
            QCOMPARE(parakeets, 3);
            // With whisper present, its three targets fill indexes 0 to 2 and parakeet begins at
            // 3. The same 250 ms is then found as swap time; without whisper it is load time at
            // index 0.
            const auto& first = (*targets)[whisperCached ? 3 : 0];
            QCOMPARE(whisperCached ? first.swapSeconds() : first.loadSeconds(), std::optional(0.25));
        }
    }

    // Parakeet could be built here, yet one failing whisper handler turns the whole result into
    // its error instead of a shorter list. The error text must arrive unchanged.
    void aFailedHandlerEndsTheBuilding()
    {
        BenchmarkTargetSources sources{
            .whisperModelDirectory = []() -> QCoro::Task<std::expected<std::optional<QString>, AnyError>> {
                co_return std::optional(u"/w"_s);
            },
            .makeWhisper = [](QString, ChipTier, qint64) -> QCoro::Task<BenchmarkTargetSources::HandlerResult> {
                co_return std::unexpected(AnyError::fromMessage(u"weights damaged"_s));
            },
            .parakeetDirectory = [] { return std::optional(u"/p"_s); },
            .makeParakeet = [](QString, ChipTier) -> QCoro::Task<BenchmarkTargetSources::HandlerResult> {
                co_return std::make_shared<FakeHandler>(parakeet);
            },
        };
        auto targets = QCoro::waitFor(makeBenchmarkTargets(std::move(sources)));
        QVERIFY(!targets);
        QCOMPARE(targets.error().description(), u"weights damaged"_s);
    }
};

} // namespace

MIRVO_TEST_MAIN(BenchmarkSchedulingTest)
#include "tst_benchmarkscheduling.moc"
