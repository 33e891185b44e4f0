// The worker's shard cycle as the application runs it, on loopback: the controller with the
// application's intervals and batch depth (2), its memory gate and its resource aggregator (the 2 s settle
// and the real sampler), staging real audio from the test coordinator's endless work. The engine is a
// stand-in that runs as many inferences at once as the application's (two: one per shard in flight), each
// for a fixed 1.27 s (a local run's measured inference), so the figures are the worker's own and not this
// machine's inference speed (bench_engines_vs_cli measures that). Per shard it reports the inference,
// the settle (handler end to the aggregate), the submission, and the gaps in which no inference runs
// while work waits (the engine idle). Everything is counted inside the clock, which stops when the
// coordinator has the last result: inferences and results after it are left out.
// It also reports what the in-flight table held at once: the shards in the handler (audio and
// inference, bounded by the batch depth) and those settling beside them (a finished transcript waiting
// for its resource record or its submission, which holds no engine slot).
// Goal: a median gap under 0.3 s, and never more shards in the handler than the batch depth. Exits 1
// when either is missed (or the run fails).
//
//   bench_worker_overhead [shards]        (default 12)

#include "TestCoordinator.h"
#include "WorkerProtocol.h"

#include "config/UserDefaults.h"
#include "domain/ModelHandler.h"
#include "engines/InferenceSupport.h"
#include "engines/ShardInput.h"
#include "platform/Clock.h"
#include "platform/IdleSleepInhibitor.h"
#include "platform/ProcessFootprint.h"
#include "sensing/MemoryAdmission.h"
#include "sensing/ResourceSampler.h"
#include "sensing/SleepAssertionGate.h"
#include "worker/WorkerController.h"
#include "worker/WorkerDefaults.h"
#include "workerapi/WorkerHTTPClient.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace {

constexpr double goalGapSeconds = 0.3;
// Inferences at once: the application's with batch depth 2 (a Whisper pool of two contexts).
constexpr int engineConcurrency = 2;
// The owner's setting of shards in flight.
constexpr int batchDepth = 2;
// The local run's memory ceiling and the budget the application's mirror gives the lightest model.
constexpr double ceilingGB = 8;
const MemoryBudget appBudget{1.5, MemoryBudget::lightestTranscriptionModelFootprintGB, 1.5, 1.5};

using SteadyClock = std::chrono::steady_clock;

double secondsOf(SteadyClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// When each inference ran and each aggregate was asked for, from any thread; and how many shards the
// handler holds at once (from the start of its job to its transcript), at most.
struct Timeline {
    std::mutex mutex;
    std::vector<std::pair<SteadyClock::time_point, SteadyClock::time_point>> inferences; // start, end
    std::vector<double> settles;
    int handling = 0, peakHandling = 0, handled = 0;

    void jobStarted()
    {
        std::lock_guard lock(mutex);
        peakHandling = std::max(peakHandling, ++handling);
    }
    void jobEnded()
    {
        std::lock_guard lock(mutex);
        --handling;
        ++handled;
    }

    void inference(double seconds)
    {
        const auto end = SteadyClock::now();
        const auto start = end - std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
        std::lock_guard lock(mutex);
        inferences.emplace_back(start, end);
    }
    void settle(double seconds)
    {
        std::lock_guard lock(mutex);
        settles.push_back(seconds);
    }
};

// The engine's stand-in: decodes nothing, runs up to engineConcurrency inferences at once for a fixed time,
// reports its stages as the Whisper handler does, and answers a transcript.
class StandInHandler final : public ModelHandler {
public:
    explicit StandInHandler(Timeline* timeline) : m_timeline(timeline)
    {
        m_type.identifier = worker::WorkerController::defaultModelIdentifier();
        m_engine.setMaxThreadCount(engineConcurrency);
    }
    const ModelHandlerType& type() const override { return m_type; }
    QString activeImplName() const override { return u"stand-in"_s; }
    std::optional<QString> installedVersion() const override { return m_type.identifier.version; }

protected:
    QCoro::Task<std::expected<JobResult, AnyError>> handleJob(ClaimedJob job, StageObserver observer,
                                                              std::stop_token) override
    {
        m_timeline->jobStarted();
        const auto ended = qScopeGuard([this] { m_timeline->jobEnded(); });
        co_await reportStage(observer, ModelHandlerStage::decode, 0.01);
        const auto ran = co_await engines::awaitFuture(QtConcurrent::run(&m_engine, [] {
            std::this_thread::sleep_for(inferenceTime);
            return true;
        }));
        if (!ran)
            co_return std::unexpected(AnyError::fromMessage(u"the stand-in engine went away"_s));
        const double seconds = std::chrono::duration<double>(inferenceTime).count();
        m_timeline->inference(seconds);
        co_await reportStage(observer, ModelHandlerStage::inference, seconds);
        TranscriptResult transcript;
        transcript.text = u"a short benchmark transcript"_s;
        transcript.language = u"en"_s;
        co_return JobResult(job.id(), job.shardID(), ModelOutput::transcript(transcript), u"stand-in"_s, seconds);
    }

private:
    static constexpr std::chrono::milliseconds inferenceTime{1270};
    ModelHandlerType m_type;
    Timeline* m_timeline;
    QThreadPool m_engine;
};

QCoro::Task<std::expected<ClaimedJob, AnyError>> materialiseWith(engines::ShardInputMaterialiser* materialiser,
                                                                 workerapi::ShardClaim claim, std::stop_token stop)
{
    auto job = co_await materialiser->materialise(std::move(claim), std::move(stop));
    if (!job)
        co_return std::unexpected(AnyError(job.error()));
    co_return std::move(*job);
}

// Runs the event loop until done() or the timeout.
bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick; // wakes the loop now and then to look at the time
    tick.start(50);
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

QString fixture(const QString& name)
{
    return QStringLiteral(MIRVO_BENCH_FIXTURES) + u'/' + name;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int shardCount = std::max(3, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 12);

    TestCoordinator coordinator;
    WorkerProtocol& protocol = WorkerProtocol::install(coordinator);
    // The local run's shortest shard: two seconds of speech.
    coordinator.serveFile(u"/audio/speech.wav"_s, fixture(u"speech-16k.wav"_s));
    QTemporaryDir folder;
    const QString models = folder.filePath(u"models"_s);
    QDir().mkpath(models);

    Timeline timeline;
    auto handler = std::make_shared<StandInHandler>(&timeline);

    engines::ShardInputMaterialiser::Options staging;
    staging.stagingFolder = folder.filePath(u"staging"_s);
    staging.jobModel = worker::WorkerController::defaultModelIdentifier();
    staging.freeSpace = [](const QString&, quint64) -> std::expected<void, engines::FreeSpaceFailure> { return {}; };
    engines::ShardInputMaterialiser materialiser(staging);
    auto defaults = UserDefaults::inMemory();
    SleepAssertionGate sleepGate(std::make_shared<NoopIdleSleepInhibitor>());
    const auto sampler = ResourceSampler::forThisMachine();
    sampler->start();

    worker::WorkerController::Dependencies d;
    d.http = std::make_shared<workerapi::WorkerHTTPClient>(coordinator.baseUrl(), u"test-worker-token"_s,
                                                           u"test-worker"_s);
    d.capabilities = [] { return workerapi::WorkerCapabilities{}; };
    d.handlerLookup = [handler](const ModelIdentifier& id) -> std::shared_ptr<ModelHandler> {
        return id == handler->identifier() ? handler : nullptr;
    };
    d.materialiser = [m = &materialiser](workerapi::ShardClaim claim, std::stop_token stop) {
        return materialiseWith(m, std::move(claim), std::move(stop));
    };
    d.isEligible = [] { return true; };
    d.canClaimUrgent = [] { return false; };
    // The application's configuration, batch depth and memory gate.
    d.config = worker::WorkerControllerConfig{};
    d.shardsInFlightSetting = [] { return std::optional<qint64>(batchDepth); };
    d.memoryGate = MemoryAdmissionGate(MemoryAdmissionProbes{
        []() -> std::optional<double> {
            const auto bytes = readAnonymousFootprintBytes();
            return bytes ? std::optional(double(*bytes) / double(1ULL << 30)) : std::nullopt;
        },
        [] { return ceilingGB; }, [] { return appBudget; }});
    d.defaults = defaults.get();
    d.sleepAssertion = &sleepGate;
    d.modelRootDirectory = models;
    d.freeSpaceProbe = [](const QString&) { return std::optional<quint64>(quint64(1) << 40); };
    QObject samplerContext;
    const auto aggregator = worker::settledResourceAggregator(
        &samplerContext, [s = sampler.get()] { return s; }, &Clock::system(), worker::resourceSettleDelay);
    d.resourceAggregator = [aggregator, timelinePtr = &timeline](QDateTime start, QDateTime end,
                                                                  std::stop_token stop) -> QCoro::Task<std::optional<ResourceAggregate>> {
        const auto asked = SteadyClock::now();
        auto aggregate = co_await aggregator(start, end, std::move(stop));
        timelinePtr->settle(secondsOf(SteadyClock::now() - asked));
        co_return aggregate;
    };
    auto controller = worker::WorkerController::create(std::move(d));

    // Endless work: more shards queued than the run takes.
    for (int i = 0; i < shardCount + 4; ++i) {
        QJsonObject claim = WorkerProtocol::claim(u"job-bench"_s, u"shard-%1"_s.arg(i),
                                                  coordinator.url(u"/audio/speech.wav"_s).toString());
        claim.insert(u"start_seconds"_s, 0);
        claim.insert(u"end_seconds"_s, 2);
        claim.insert(u"language"_s, u"en"_s);
        protocol.enqueue(claim);
    }

    std::vector<double> submits;
    // The in-flight table holds the running shards (audio, inference) and those whose transcript waits
    // for its resource record and submission, which hold no engine slot: the peak of each.
    qint64 peakInFlight = 0, peakPending = 0;
    int peakSettling = 0;
    const auto drain = [&] {
        while (auto event = controller->events()->tryReceive()) {
            if (const auto* timing = event->as<worker::WorkerControllerEvent::StageTiming>();
                timing && timing->stage == worker::WorkerControllerStage::submit)
                submits.push_back(timing->durationSeconds);
        }
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        drain();
        QCoro::connect(controller->snapshot(), &app, [&](worker::WorkerControllerSnapshot snapshot) {
            peakInFlight = std::max(peakInFlight, snapshot.inFlightShardCount);
            peakPending = std::max(peakPending, snapshot.pendingShardCount);
        });
        int handled = 0;
        {
            std::lock_guard lock(timeline.mutex);
            handled = timeline.handled;
        }
        peakSettling = std::max(peakSettling, handled - int(coordinator.requests(WorkerProtocol::resultPath, "POST").size()));
    });
    watch.start(100);

    const auto started = SteadyClock::now();
    bool running = false;
    QCoro::connect(controller->start(), &app, [&] { running = true; });
    const auto results = [&] { return int(coordinator.requests(WorkerProtocol::resultPath, "POST").size()); };
    if (!runUntil([&] { return running && results() >= shardCount; }, shardCount * 30000)) {
        std::fprintf(stderr, "only %d of %d results arrived\n", results(), shardCount);
        return 1;
    }
    const auto clockStopped = SteadyClock::now();
    const double elapsed = secondsOf(clockStopped - started);
    const int resultsInClock = results();
    bool stopped = false;
    QCoro::connect(controller->stop(worker::WorkerStopReason::appQuit), &app, [&] { stopped = true; });
    (void)runUntil([&] { return stopped; }, 10000);
    drain();

    std::vector<std::pair<SteadyClock::time_point, SteadyClock::time_point>> inferences;
    std::vector<double> settles;
    int peakHandling = 0;
    {
        std::lock_guard lock(timeline.mutex);
        inferences = timeline.inferences;
        settles = timeline.settles;
        peakHandling = timeline.peakHandling;
    }
    // Inside the clock only: an inference that ended after it is cut at it, one that started after it
    // left out.
    std::erase_if(inferences, [&](const auto& run) { return run.first >= clockStopped; });
    std::ranges::sort(inferences);
    std::vector<double> inferenceSeconds, gaps;
    double busy = 0;
    std::optional<SteadyClock::time_point> busyUntil;
    for (const auto& [start, end] : inferences) {
        if (end <= clockStopped)
            inferenceSeconds.push_back(secondsOf(end - start));
        const auto clipped = std::min(end, clockStopped);
        // The engine is idle from the end of everything that ran before to this start.
        if (busyUntil && start > *busyUntil)
            gaps.push_back(secondsOf(start - *busyUntil));
        const auto from = busyUntil ? std::max(start, *busyUntil) : start;
        if (clipped > from)
            busy += secondsOf(clipped - from);
        busyUntil = busyUntil ? std::max(*busyUntil, clipped) : clipped;
    }
    const double medianGap = percentile(gaps, 0.5);
    std::printf("the application's shard cycle on loopback: %d shards of 2 s of speech, batch depth 2, a 1.27 s "
                "stand-in inference, %d at once\n",
                shardCount, engineConcurrency);
    std::printf("  inference    median %7.3f s\n", percentile(inferenceSeconds, 0.5));
    std::printf("  settle       median %7.3f s   (handler end to resource aggregate)\n", percentile(settles, 0.5));
    std::printf("  submission   median %7.3f s\n", percentile(submits, 0.5));
    std::printf("  gap          median %7.3f s   p90 %.3f s   max %.3f s   (%zu times no inference ran while work "
                "waited)\n",
                medianGap, percentile(gaps, 0.9), gaps.empty() ? 0.0 : *std::ranges::max_element(gaps), gaps.size());
    std::printf("  throughput   %.1f shards/min, engine busy (an inference running) %.0f %% of the clock\n",
                resultsInClock * 60.0 / elapsed, 100.0 * busy / elapsed);
    std::printf("  held at once in flight %lld at most: in the handler %d (batch depth %d), settling %d (transcript "
                "waiting for its resource record or on the wire); claims parked or staged ahead %lld\n",
                static_cast<long long>(peakInFlight), peakHandling, batchDepth, peakSettling,
                static_cast<long long>(peakPending));
    // No gap at all: the engine never idled between inferences.
    const bool met = !inferenceSeconds.empty() && medianGap < goalGapSeconds;
    std::printf("  goal         median gap under %.1f s: %s\n", goalGapSeconds, met ? "met" : "MISSED");
    // The batch depth bounds the shards being worked on; a settling transcript holds no slot.
    const bool withinDepth = peakHandling <= batchDepth;
    if (!withinDepth)
        std::printf("  FAILED       the handler held %d shards at once, beyond the batch depth %d\n", peakHandling,
                    batchDepth);
    return met && withinDepth ? 0 : 1;
}
