// A start with thousands of finished results kept from an earlier run (a long outage, or a damaged file read
// entry by entry), on loopback: the controller with the application's configuration against the test
// coordinator, which still holds every claim. It reports how long after the start new work was claimed and
// its result accepted, how long every kept result took to be accepted, and how often each was sent.
// Goal: new work claimed within a minute of the start, every living kept result sent exactly once, none whose
// claim ran out sent at all, and the file gone at the end. Exits 1 on a miss.
//
//   bench_kept_results [kept=10000]

#include "TestCoordinator.h"
#include "WorkerProtocol.h"

#include "config/UserDefaults.h"
#include "domain/ModelHandler.h"
#include "engines/ShardInput.h"
#include "platform/Clock.h"
#include "platform/IdleSleepInhibitor.h"
#include "sensing/SleepAssertionGate.h"
#include "worker/WorkerController.h"
#include "workerapi/WorkerHTTPClient.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <optional>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace {

// Only the time at which new work is claimed is held to this limit. The acceptance times are
// printed, and bound the verdict only through the far longer wait in main.
constexpr double goalSeconds = 60;

// The engine's stand-in: answers a transcript at once.
class StandInHandler final : public ModelHandler {
public:
    // The default model's identifier is also what the staging options name as the job's model, and
    // the lookup in main compares against it. Were the three to differ, the new shard would find
    // no handler.
    StandInHandler() { m_type.identifier = worker::WorkerController::defaultModelIdentifier(); }
    const ModelHandlerType& type() const override { return m_type; }
    QString activeImplName() const override { return u"stand-in"_s; }
    std::optional<QString> installedVersion() const override { return m_type.identifier.version; }

protected:
    // Awaits nothing and ignores both the observer and the stop token, so the measured times hold
    // the controller's and the protocol's work, with no inference in them.
    QCoro::Task<std::expected<JobResult, AnyError>> handleJob(ClaimedJob job, StageObserver, std::stop_token) override
    {
        TranscriptResult transcript;
        transcript.text = u"new work"_s;
        transcript.language = u"en"_s;
        co_return JobResult(job.id(), job.shardID(), ModelOutput::transcript(transcript), u"stand-in"_s, 0.1);
    }

private:
    ModelHandlerType m_type;
};

// Fits the materialiser's own error type to the AnyError the controller's dependency returns.
// Pointer and claim come by value because a coroutine keeps its parameters in its frame: a
// reference could dangle once it suspends.
QCoro::Task<std::expected<ClaimedJob, AnyError>> materialiseWith(engines::ShardInputMaterialiser* materialiser,
                                                                 workerapi::ShardClaim claim, std::stop_token stop)
{
    auto job = co_await materialiser->materialise(std::move(claim), std::move(stop));
    if (!job)
        co_return std::unexpected(AnyError(job.error()));
    co_return std::move(*job);
}

// Drives this thread's event loop until the condition holds, and returns false on timeout. The
// condition is tested before the clock, so one that already holds succeeds whatever the limit. The
// limit is looked at only between batches of events, so a long handler can overrun it.
bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Wakes the blocking wait below every 50 ms. Without it a quiet loop would sleep on, and
    // neither the condition nor the timeout would be tested.
    QTimer tick;
    tick.start(50);
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is no number parses as 0 and, like a negative count, becomes 1. Entry 0 is always
    // a living one, so the living count is never zero and the wait for kept results cannot be met
    // before one is accepted.
    const int keptCount = std::max(1, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000);

    TestCoordinator coordinator;
    WorkerProtocol& protocol = WorkerProtocol::install(coordinator);
    coordinator.serveFile(u"/audio/speech.wav"_s, QStringLiteral(MIRVO_BENCH_FIXTURES) + u"/speech-16k.wav"_s);
    QTemporaryDir folder;
    const QString models = folder.filePath(u"models"_s);
    QDir().mkpath(models);
    const QString keptFile = folder.filePath(u"kept-results.json"_s);
    const auto claimBody = [&](const QString& job, const QString& shard) {
        QJsonObject claim = WorkerProtocol::claim(job, shard, coordinator.url(u"/audio/speech.wav"_s).toString());
        claim.insert(u"start_seconds"_s, 0);
        claim.insert(u"end_seconds"_s, 2);
        return claim;
    };

    // One in a thousand has a claim that ran out meanwhile; each transcript is a minute of speech's words.
    const QString words = QString(u"a few words of a kept transcript "_s).repeated(30);
    // Two views of the same past: the first array becomes the controller's file, the second the
    // claims the coordinator still knows.
    QJsonArray results, held;
    int living = 0;
    // A day ahead outlasts the longest run, so no living claim can run out midway. File and
    // coordinator get the same time.
    const QString heldUntil = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODateWithMs);
    for (int i = 0; i < keptCount; ++i) {
        const QString shard = u"shard-%1"_s.arg(i);
        // Picks entries 7, 1007, 2007 and so on: with 10000 kept, ten have run out and 9990 live.
        // A run of seven or fewer has none. The count after the run repeats this rule, so change
        // both together.
        const bool ranOut = i % 1000 == 7;
        const QJsonObject body{{u"transcript"_s, words}, {u"language"_s, u"en"_s}, {u"model"_s, u"m"_s},
                               {u"backend"_s, u"whisper-cpp"_s}, {u"submission_id"_s, QString(u"sub-"_s + shard)}};
        results.append(QJsonObject{{u"job_id"_s, u"job-kept"_s}, {u"shard_id"_s, shard},
                                   {u"held_until"_s, ranOut ? u"2020-01-01T00:00:00.000Z"_s : heldUntil},
                                   {u"body"_s, body}});
        // The coordinator is not given a claim that ran out; it stands only in the file.
        if (ranOut)
            continue;
        ++living;
        held.append(QJsonObject{{u"body"_s, claimBody(u"job-kept"_s, shard)}, {u"attempt"_s, 1},
                                {u"claimed_at"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                                {u"lease_until"_s, heldUntil}});
    }
    {
        // The enclosing block closes the file, which flushes it, before the controller is given
        // its path.
        QFile file(keptFile);
        const QByteArray text = QJsonDocument(QJsonObject{{u"results"_s, results}}).toJson(QJsonDocument::Compact);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return 1;
        std::printf("a kept-results file of %d entries (%d living), %.1f MiB\n", keptCount, living,
                    double(text.size()) / 1048576.0);
    }
    protocol.restoreClaims(held);
    // A job name of its own tells the new work from the kept results in the polls and counts
    // below.
    protocol.enqueue(claimBody(u"job-new"_s, u"shard-new"_s));

    auto handler = std::make_shared<StandInHandler>();
    engines::ShardInputMaterialiser::Options staging;
    staging.stagingFolder = folder.filePath(u"staging"_s);
    staging.jobModel = worker::WorkerController::defaultModelIdentifier();
    // Staging never refuses for lack of space, and the controller's own probe below reports 1 TiB,
    // so the machine's disk has no say in the result.
    staging.freeSpace = [](const QString&, quint64) -> std::expected<void, engines::FreeSpaceFailure> { return {}; };
    // The controller gets this, the defaults and the sleep gate as plain pointers. They are
    // declared before it, so they are destroyed after it.
    engines::ShardInputMaterialiser materialiser(staging);
    auto defaults = UserDefaults::inMemory();
    SleepAssertionGate sleepGate(std::make_shared<NoopIdleSleepInhibitor>());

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
    d.config = worker::WorkerControllerConfig{};
    d.keptResultsFile = keptFile;
    d.defaults = defaults.get();
    d.sleepAssertion = &sleepGate;
    d.modelRootDirectory = models;
    d.freeSpaceProbe = [](const QString&) { return std::optional<quint64>(quint64(1) << 40); };
    d.resourceAggregator = [](QDateTime, QDateTime, std::stop_token) -> QCoro::Task<std::optional<ResourceAggregate>> {
        co_return std::nullopt;
    };
    auto controller = worker::WorkerController::create(std::move(d));

    QElapsedTimer clock;
    std::optional<double> newClaimed, newAccepted, keptDone;
    const auto posts = [&] { return coordinator.requests(WorkerProtocol::resultPath, "POST"); };
    // Counts completed claims on the coordinator's side, so a result sent twice still counts once
    // here. Repeats show up only in the tally of requests.
    const auto keptAccepted = [&] {
        int n = 0;
        for (const auto& claim : protocol.claims())
            n += claim.jobID == u"job-kept"_s && claim.state == WorkerProtocol::ClaimState::completed;
        return n;
    };
    QTimer watch;
    // Each mark is set once, at the first poll that sees it, so a time can be late by the 20 ms
    // interval, or more when the loop is busy. The poll runs on the main thread from within
    // runUntil and needs no lock.
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        const double now = double(clock.elapsed()) / 1000.0;
        if (!newClaimed && protocol.findClaim(u"job-new"_s, u"shard-new"_s))
            newClaimed = now;
        if (!newAccepted && protocol.findClaim(u"job-new"_s, u"shard-new"_s)
            && protocol.findClaim(u"job-new"_s, u"shard-new"_s)->state == WorkerProtocol::ClaimState::completed)
            newAccepted = now;
        if (!keptDone && keptAccepted() == living)
            keptDone = now;
    });
    watch.start(20);
    clock.start();
    bool started = false;
    QCoro::connect(controller->start(), &app, [&] { started = true; });
    // Ten minutes, far beyond the goal, so a slow run still gets its figures printed. On a timeout
    // the marks not reached print as "never" and the run is a miss.
    const bool finished = runUntil([&] { return started && newAccepted && keptDone; }, 600'000);
    bool stopped = false;
    // The tally waits for the stop, or for 30 s, so results posted while stopping are counted too.
    QCoro::connect(controller->stop(worker::WorkerStopReason::appQuit), &app, [&] { stopped = true; });
    (void)runUntil([&] { return stopped; }, 30000);

    // Posts per kept shard. A shard never sent has no entry here, and shows only as a sent-once
    // count below the living count.
    QHash<QString, int> sent;
    for (const auto& request : posts())
        if (request.param(u"job"_s) == u"job-kept"_s)
            ++sent[request.queryItem(u"shard_id"_s)];
    int once = 0, twice = 0, ranOutSent = 0;
    for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
        // Drops the six characters of "shard-": "shard-1007" gives 1007, whose remainder 7 marks
        // it as one that ran out.
        const int index = it.key().mid(6).toInt();
        if (index % 1000 == 7)
            ++ranOutSent;
        else if (it.value() == 1)
            ++once;
        else
            ++twice;
    }
    const auto show = [](const std::optional<double>& s) {
        return s ? QString::number(*s, 'f', 1) + u" s"_s : u"never"_s;
    };
    std::printf("  new work claimed after          %s\n", qPrintable(show(newClaimed)));
    std::printf("  new work's result accepted after %s\n", qPrintable(show(newAccepted)));
    std::printf("  every kept result accepted after %s (%d of %d)\n", qPrintable(show(keptDone)), keptAccepted(),
                living);
    std::printf("  kept results sent once %d, more than once %d, sent though their claim ran out %d\n", once, twice,
                ranOutSent);
    const bool fileGone = !QFile::exists(keptFile);
    std::printf("  the kept-results file %s\n", fileGone ? "is gone" : "is still there");
    // With 10000 kept, this needs 9990 shards sent exactly once. The optional is tested before it
    // is read, since new work may never have been claimed.
    const bool met = finished && newClaimed && *newClaimed < goalSeconds && once == living && twice == 0
        && ranOutSent == 0 && fileGone;
    std::printf("  goal         new work within %.0f s, each living result sent once: %s\n", goalSeconds,
                met ? "met" : "MISSED");
    return met ? 0 : 1;
}
