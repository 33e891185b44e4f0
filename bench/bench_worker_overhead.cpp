// The worker's own overhead per shard on loopback: from the poll that hands out a claim to the arrival
// of its result at the coordinator, minus the time the handler spent. The handler here answers at once,
// so what is left is polling, staging the audio, bookkeeping, reading the performance metadata and the
// resource aggregate (the application's defaults: the settings, the desktop's idle time, the real
// sampler), building the bodies and posting.
// Target: under 50 ms per shard.

#include "TestCoordinator.h"
#include "WorkerProtocol.h"

#include "config/UserDefaults.h"
#include "domain/ModelHandler.h"
#include "engines/ShardInput.h"
#include "platform/IdleSleepInhibitor.h"
#include "sensing/ResourceSampler.h"
#include "sensing/SleepAssertionGate.h"
#include "worker/WorkerController.h"
#include "worker/WorkerDefaults.h"
#include "workerapi/WorkerHTTPClient.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <vector>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int shardCount = 60;
constexpr double targetMs = 50;

// Answers every job at once and counts the time it spent.
class InstantHandler final : public ModelHandler {
public:
    InstantHandler() { m_type.identifier = worker::WorkerController::defaultModelIdentifier(); }
    const ModelHandlerType& type() const override { return m_type; }
    QString activeImplName() const override { return u"instant"_s; }
    std::optional<QString> installedVersion() const override { return m_type.identifier.version; }
    std::atomic<qint64> spentNs{0};

protected:
    QCoro::Task<std::expected<JobResult, AnyError>> handleJob(ClaimedJob job, StageObserver observer,
                                                              std::stop_token) override
    {
        QElapsedTimer timer;
        timer.start();
        co_await reportStage(observer, ModelHandlerStage::decode, 0);
        co_await reportStage(observer, ModelHandlerStage::inference, 0);
        TranscriptResult transcript;
        transcript.text = u"a short benchmark transcript"_s;
        JobResult result(job.id(), job.shardID(), ModelOutput::transcript(transcript), u"instant"_s, 0);
        spentNs += timer.nsecsElapsed();
        co_return result;
    }

private:
    ModelHandlerType m_type;
};

QCoro::Task<std::expected<ClaimedJob, AnyError>> materialiseWith(engines::ShardInputMaterialiser* materialiser,
                                                                 workerapi::ShardClaim claim, std::stop_token stop)
{
    auto job = co_await materialiser->materialise(std::move(claim), std::move(stop));
    if (!job)
        co_return std::unexpected(AnyError(job.error()));
    co_return std::move(*job);
}

// Runs the event loop until done() or the timeout, never sleeping between events (a sleeping loop would
// delay the coordinator's answers and count its naps as the worker's overhead).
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
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestCoordinator coordinator;
    WorkerProtocol& protocol = WorkerProtocol::install(coordinator);
    QTemporaryDir folder;
    coordinator.serveBytes(u"/audio/shard.wav"_s, QByteArray(64 * 1024, '\0'), {"audio/wav", true});

    engines::ShardInputMaterialiser::Options staging;
    staging.stagingFolder = folder.filePath(u"staging"_s);
    staging.jobModel = worker::WorkerController::defaultModelIdentifier();
    staging.freeSpace = [](const QString&, quint64) -> std::expected<void, engines::FreeSpaceFailure> { return {}; };
    engines::ShardInputMaterialiser materialiser(staging);
    auto handler = std::make_shared<InstantHandler>();
    auto defaults = UserDefaults::inMemory();
    SleepAssertionGate sleepGate(std::make_shared<NoopIdleSleepInhibitor>());

    worker::WorkerController::Dependencies d;
    d.http = std::make_shared<workerapi::WorkerHTTPClient>(coordinator.baseUrl(), u"test-worker-token"_s,
                                                           u"test-worker"_s);
    d.capabilities = [] { return workerapi::WorkerCapabilities{}; };
    d.handlerLookup = [handler](const ModelIdentifier&) -> std::shared_ptr<ModelHandler> { return handler; };
    d.materialiser = [m = &materialiser](workerapi::ShardClaim claim, std::stop_token stop) {
        return materialiseWith(m, std::move(claim), std::move(stop));
    };
    d.isEligible = [] { return true; };
    d.canClaimUrgent = [] { return false; };
    // Short waits keep the run loop polling; timers far shorter than these starve the thread's queued calls.
    d.config.pollInterval = 0.01;
    d.config.fastRepollInterval = 0.005;
    d.config.eligibilityRecheckInterval = 0.005;
    d.defaults = defaults.get();
    d.sleepAssertion = &sleepGate;
    d.modelRootDirectory = folder.filePath(u"models"_s);
    d.freeSpaceProbe = [](const QString&) { return std::optional<quint64>(quint64(1) << 40); };
    // The application's own: the sampler at its usual interval, and the default performance metadata.
    const auto sampler = ResourceSampler::forThisMachine();
    sampler->start();
    d.resourceAggregator = worker::samplerResourceAggregator(sampler.get());
    auto controller = worker::WorkerController::create(std::move(d));

    // Times of the poll that handed out each shard and of its result's arrival.
    QElapsedTimer clock;
    clock.start();
    std::map<QString, qint64> handedOutNs;
    std::map<QString, qint64> resultNs;
    QString nextShard;
    QObject::connect(&coordinator, &TestCoordinator::requestReceived, &app, [&](const RecordedRequest& request) {
        if (request.path.startsWith(QLatin1StringView(WorkerProtocol::pollPath)) && protocol.queued() > 0)
            handedOutNs[nextShard] = clock.nsecsElapsed();
        else if (request.method == "POST" && request.path.contains(u"/result"_s))
            resultNs[request.queryItem(u"shard_id"_s)] = clock.nsecsElapsed();
    });

    bool started = false;
    QCoro::connect(controller->start(), &app, [&] { started = true; });
    if (!runUntil([&] { return started; }, 10000)) {
        std::fprintf(stderr, "the worker did not start\n");
        return 1;
    }

    std::vector<double> overheadMs;
    std::map<QString, double> stageMs; // "download", "submit": summed over the measured shards
    const auto collectStages = [&](bool count) {
        while (auto event = controller->events()->tryReceive()) {
            if (const auto* timing = event->as<worker::WorkerControllerEvent::StageTiming>(); timing && count)
                stageMs[rawString(timing->stage)] += timing->durationSeconds * 1000;
        }
    };
    for (int i = 0; i < shardCount; ++i) {
        nextShard = u"shard-%1"_s.arg(i);
        QJsonObject claim = WorkerProtocol::claim(u"job-bench"_s, nextShard, coordinator.url(u"/audio/shard.wav"_s).toString());
        claim.insert(u"start_seconds"_s, 0);
        claim.insert(u"end_seconds"_s, 30);
        const qint64 handlerBefore = handler->spentNs;
        protocol.enqueue(claim);
        if (!runUntil([&] { return resultNs.contains(nextShard); }, 10000)) {
            std::fprintf(stderr, "no result for %s (%d polls, %d requests)\n", qPrintable(nextShard),
                         coordinator.count(QString::fromLatin1(WorkerProtocol::pollPath)),
                         int(coordinator.requests().size()));
            while (auto event = controller->events()->tryReceive())
                std::fprintf(stderr, "  event %s\n", qPrintable(event->name()));
            for (const auto& request : coordinator.requests())
                std::fprintf(stderr, "  %s %s\n", request.method.constData(), qPrintable(request.path));
            return 1;
        }
        const double handlerMs = double(handler->spentNs - handlerBefore) / 1e6;
        (void)runUntil([&] { return false; }, 2); // the submit stage's event follows the POST
        collectStages(i > 0);
        overheadMs.push_back(double(resultNs[nextShard] - handedOutNs[nextShard]) / 1e6 - handlerMs);
    }

    bool stopped = false;
    QCoro::connect(controller->stop(worker::WorkerStopReason::appQuit), &app, [&] { stopped = true; });
    (void)runUntil([&] { return stopped; }, 10000);

    // The first shard pays for connection set-up; report it apart.
    const double first = overheadMs.front();
    overheadMs.erase(overheadMs.begin());
    double sum = 0;
    for (double value : overheadMs)
        sum += value;
    const double mean = sum / double(overheadMs.size());
    const double p95 = percentile(overheadMs, 0.95);
    std::printf("worker overhead per shard on loopback (poll to result POST, minus handler time), %zu shards\n",
                overheadMs.size());
    std::printf("  first shard  %8.2f ms\n", first);
    std::printf("  mean         %8.2f ms\n", mean);
    std::printf("  median       %8.2f ms\n", percentile(overheadMs, 0.5));
    std::printf("  p95          %8.2f ms\n", p95);
    std::printf("  max          %8.2f ms\n", *std::max_element(overheadMs.begin(), overheadMs.end()));
    std::printf("  target       %8.2f ms: %s\n", targetMs, p95 < targetMs ? "met" : "NOT MET");
    const double shards = double(overheadMs.size());
    std::printf("  of the mean: staging the audio (materialiser) %.2f ms, building and posting the result %.2f ms, "
                "the rest (poll answer, dispatch) %.2f ms\n",
                stageMs["download"] / shards, stageMs["submit"] / shards,
                mean - (stageMs["download"] + stageMs["submit"]) / shards);
    return 0;
}
