#include "benchmark/BenchmarkRunner.h"

#include "benchmark/BenchmarkScoring.h"
#include "config/WorkerBuildIdentity.h"
#include "domain/AppResourceBundle.h"
#include "domain/HardwareModelIdentifier.h"
#include "platform/Clock.h"
#include "platform/HardwareInfo.h"
#include "platform/IdleTime.h"
#include "platform/Log.h"
#include "platform/PowerSource.h"
#include "platform/ProcessTable.h"
#include "sensing/IdleEligibilityMonitor.h"
#include "workerapi/WorkerHTTPClientProtocol.h"

#include <QSysInfo>
#include <QUuid>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

MIRVO_LOG_CATEGORY(lcBenchmark, "BenchmarkRunner")

namespace mirvo::benchmark {

using namespace Qt::StringLiterals;
using workerapi::AnyJSONValue;
using workerapi::BenchmarkReportBody;
using workerapi::BenchmarkResultBody;

struct BenchmarkRunner::State {
    BenchmarkStore store;
    QString workerID;
    UploadOperation upload;
    Options options;

    Clock& clock() const { return options.clock ? *options.clock : Clock::system(); }
    std::optional<qint64> probeByteCount() const
    {
        return options.networkProbeDownload ? std::optional(options.networkProbeByteCount) : std::nullopt;
    }
};

namespace {

using State = BenchmarkRunner::State;
using Attempt = std::expected<std::optional<QDateTime>, AnyError>;

constexpr double bytesPerMB = 1024.0 * 1024.0;

std::optional<quint64> processResidentBytes()
{
    static LinuxProcessTable processes;
    return processes.residentBytes(int(::getpid()));
}

void logBenchmarkSkipped(const BenchmarkRunner::Preconditions& preconditions)
{
    qCDebug(lcBenchmark, "benchmark skipped ac_power=%s idle=%s thermal=%s",
            preconditions.isOnACPower ? "true" : "false", preconditions.isIdle ? "true" : "false",
            qUtf8Printable(thermalStateText(preconditions.thermalState)));
}

std::optional<QDateTime> storedUploadDate(const State& state)
{
    const auto stored = state.store.load();
    return stored ? stored->uploadedAt : std::nullopt;
}

// The report was accepted once the operation returns; only then is the state marked uploaded.
QCoro::Task<Attempt> upload(std::shared_ptr<const State> state, BenchmarkReportBody report, QString fingerprint)
{
    const qsizetype resultCount = report.results.size();
    auto sent = co_await state->upload(report);
    if (!sent)
        co_return std::unexpected(sent.error());
    const QDateTime uploadedAt = state->clock().now();
    if (auto saved = state->store.save({std::move(fingerprint), std::move(report), uploadedAt}); !saved)
        co_return std::unexpected(AnyError::fromMessage(saved.error()));
    // Routine, and nothing an owner acts on: the terminal keeps it for whoever asks for the detail.
    qCDebug(lcBenchmark, "benchmark upload succeeded results=%lld", static_cast<long long>(resultCount));
    co_return std::optional<QDateTime>(uploadedAt);
}

QCoro::Task<BenchmarkResult> runOnce(std::shared_ptr<const State> state, BenchmarkTarget target, BenchmarkClip clip,
                                     QDateTime measuredAt, qint64 slot, std::stop_token stop)
{
    auto resident = [&state]() -> std::optional<double> {
        const auto bytes = state->options.residentMemoryBytes ? state->options.residentMemoryBytes()
                                                              : processResidentBytes();
        if (!bytes || *bytes == 0)
            return std::nullopt;
        return double(*bytes) / bytesPerMB;
    };

    const std::optional<double> before = resident();
    Clock& clock = state->clock();
    const Clock::MonotonicTime started = clock.monotonicNow();
    ClaimedJob job(u"benchmark-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), std::nullopt,
                   target.category(), target.identifier(), clip.inputPath, std::nullopt, std::nullopt, measuredAt,
                   std::nullopt);
    // The load is paid once per target.
    const std::optional<double> loadSeconds = slot == 0 ? target.loadSeconds() : std::nullopt;
    const std::optional<double> swapSeconds = slot == 0 ? target.swapSeconds() : std::nullopt;

    auto outcome = co_await target.handle(std::move(job), {}, slot, stop);
    const double wall = std::chrono::duration<double>(clock.monotonicNow() - started).count();
    const std::optional<double> after = resident();

    const double beforeMB = before.value_or(0);
    const double peak = std::max(beforeMB, after.value_or(0));
    BenchmarkResult result;
    result.modelIdentifier = target.identifier();
    result.implName = target.implName();
    result.configuration = target.configuration();
    result.wallTimeSeconds = wall;
    result.peakMemoryMB = peak;
    if (before) {
        result.baselineMemoryMB = beforeMB;
        result.memoryDeltaMB = peak - beforeMB;
    }
    result.loadSeconds = loadSeconds;
    result.swapSeconds = swapSeconds;
    result.measuredAt = measuredAt;
    if (outcome) {
        result.transcriptPreview = BenchmarkScoring::transcriptPreview(outcome->output());
        result.quality = BenchmarkScoring::quality(outcome->output(), clip.referenceOutputPath);
    } else {
        const QString description = outcome.error().description();
        qCCritical(lcBenchmark, "benchmark failed model=%s error=%s", qUtf8Printable(target.identifier().model),
                   qUtf8Printable(description));
        result.quality = 0;
        result.error = description;
    }
    result.audioSeconds = clip.durationSeconds ? *clip.durationSeconds
                                               : BenchmarkScoring::audioDurationSeconds(clip.inputPath).value_or(0);
    co_return result;
}

QCoro::Task<void> runIntoList(std::shared_ptr<const State> state, BenchmarkTarget target, BenchmarkClip clip,
                              QDateTime measuredAt, qint64 slot, std::stop_token stop,
                              std::shared_ptr<QList<BenchmarkResult>> finished)
{
    BenchmarkResult result = co_await runOnce(std::move(state), std::move(target), std::move(clip),
                                              std::move(measuredAt), slot, std::move(stop));
    finished->append(std::move(result));
}

// One run per slot; the slots of a sweep run at once and are listed in the order they finish.
QCoro::Task<QList<BenchmarkResult>> runConfigured(std::shared_ptr<const State> state, BenchmarkTarget target,
                                                  BenchmarkClip clip, QDateTime measuredAt, std::stop_token stop)
{
    const qint64 concurrency = target.configuration().concurrency();
    if (concurrency < 2)
        co_return QList<BenchmarkResult>{co_await runOnce(state, target, clip, measuredAt, 0, stop)};

    auto finished = std::make_shared<QList<BenchmarkResult>>();
    std::vector<QCoro::Task<void>> slots;
    slots.reserve(size_t(concurrency));
    for (qint64 slot = 0; slot < concurrency; ++slot)
        slots.push_back(runIntoList(state, target, clip, measuredAt, slot, stop, finished));
    for (auto& slot : slots)
        co_await slot;
    QList<BenchmarkResult> results = *finished;
    co_return results;
}

QCoro::Task<Attempt> attempt(std::shared_ptr<const State> state, QList<BenchmarkTarget> targets, std::stop_token stop)
{
    const std::optional<qint64> probeBytes = state->probeByteCount();
    if (!probeBytes && targets.isEmpty())
        co_return storedUploadDate(*state);

    const QString fingerprint = BenchmarkRunner::fingerprint(targets, state->workerID, probeBytes,
                                                             state->options.hardware);
    if (auto stored = state->store.load(); stored && stored->fingerprint == fingerprint) {
        if (stored->uploadedAt)
            co_return stored->uploadedAt;
        // Measured before but never accepted: send the same report again, measure nothing.
        co_return co_await upload(state, std::move(stored->report), fingerprint);
    }

    std::optional<BenchmarkClip> clip;
    if (!targets.isEmpty()) {
        auto found = BenchmarkRunner::defaultClip(state->options.resourceRoots);
        if (!found)
            co_return std::unexpected(AnyError(found.error()));
        clip = std::move(*found);
    }

    const QDateTime measuredAt = state->clock().now();
    const BenchmarkRunner::Preconditions preconditions =
        state->options.preconditions ? state->options.preconditions() : BenchmarkRunner::livePreconditions();
    if (!preconditions.isEligible()) {
        logBenchmarkSkipped(preconditions);
        co_return storedUploadDate(*state);
    }
    if (stop.stop_requested())
        co_return std::unexpected(AnyError(BenchmarkCancelled{}));

    QList<BenchmarkResultBody> results;
    qint64 expected = probeBytes ? 2 : 0;
    for (const BenchmarkTarget& target : targets)
        expected += std::max<qint64>(1, target.configuration().concurrency());
    results.reserve(expected);
    for (const BenchmarkTarget& target : targets) {
        const QList<BenchmarkResult> runs = co_await runConfigured(state, target, *clip, measuredAt, stop);
        for (const BenchmarkResult& run : runs)
            results.append(BenchmarkScoring::body(run));
    }
    if (probeBytes)
        results.append(co_await BenchmarkNetworkProbe::runAll(*state->options.networkProbeDownload, measuredAt,
                                                              *probeBytes, state->options.clock));
    // A stopped handler's "result" is no measurement; keep nothing of this attempt.
    if (stop.stop_requested())
        co_return std::unexpected(AnyError(BenchmarkCancelled{}));

    BenchmarkReportBody report;
    report.createdAt = measuredAt.toUTC().toString(Qt::ISODateWithMs);
    report.machine = state->options.hardware ? BenchmarkScoring::machinePayload(*state->options.hardware)
                                             : BenchmarkScoring::machinePayload();
    report.environment = BenchmarkRunner::environmentPayload(targets, clip, preconditions, results, probeBytes);
    report.results = std::move(results);

    if (auto saved = state->store.save({fingerprint, report, std::nullopt}); !saved)
        co_return std::unexpected(AnyError::fromMessage(saved.error()));
    co_return co_await upload(state, std::move(report), fingerprint);
}

} // namespace

bool BenchmarkRunner::Preconditions::isEligible() const
{
    return isOnACPower && isIdle && (thermalState == ThermalState::Nominal || thermalState == ThermalState::Unknown);
}

AnyJSONValue::Object BenchmarkRunner::Preconditions::payload() const
{
    return {{u"ac_power"_s, AnyJSONValue::boolean(isOnACPower)},
            {u"idle"_s, AnyJSONValue::boolean(isIdle)},
            {u"thermal_state"_s, AnyJSONValue::string(thermalStateText(thermalState))}};
}

BenchmarkRunner::BenchmarkRunner(BenchmarkStore store, QString workerID, UploadOperation upload, Options options)
    : m_state(std::make_shared<const State>(
          State{std::move(store), std::move(workerID), std::move(upload), std::move(options)}))
{
}

BenchmarkRunner::BenchmarkRunner(BenchmarkStore store, QString workerID, UploadOperation upload)
    : BenchmarkRunner(std::move(store), std::move(workerID), std::move(upload), Options())
{
}

BenchmarkRunner::BenchmarkRunner(BenchmarkStore store, std::shared_ptr<workerapi::WorkerHTTPClientProtocol> http,
                                 QString workerID, Options options)
    : BenchmarkRunner(
          std::move(store), std::move(workerID),
          [http](BenchmarkReportBody report) -> QCoro::Task<std::expected<void, AnyError>> {
              auto sent = co_await http->submitBenchmark(std::move(report));
              if (!sent)
                  co_return std::unexpected(AnyError(BenchmarkUploadFailed{sent.error()}));
              co_return {};
          },
          std::move(options))
{
}

std::optional<std::optional<QDateTime>> BenchmarkRunner::answerWithoutTargets() const
{
    const auto stored = m_state->store.load();
    // A report measured before but not yet accepted is sent again, eligible or not; its fingerprint
    // needs the targets.
    if (stored && !stored->uploadedAt)
        return std::nullopt;
    const Preconditions preconditions =
        m_state->options.preconditions ? m_state->options.preconditions() : livePreconditions();
    if (preconditions.isEligible())
        return std::nullopt;
    logBenchmarkSkipped(preconditions);
    return stored ? stored->uploadedAt : std::nullopt;
}

QCoro::Task<std::expected<std::optional<QDateTime>, AnyError>> BenchmarkRunner::runAndUploadIfNeeded(
    QList<BenchmarkTarget> targets, std::stop_token stop)
{
    // The attempt holds the state itself, so it may outlive this runner.
    return attempt(m_state, std::move(targets), std::move(stop));
}

BenchmarkRunner::Preconditions BenchmarkRunner::preconditionsFrom(PowerSource& power, IdleTimeSource& idle,
                                                                  ThermalStateReader& thermal)
{
    // Unknown idle time blocks: the benchmark must not compete with someone at the keyboard.
    const std::optional<double> idleSeconds = idle.idleSeconds();
    return Preconditions{IdleEligibilityMonitor::isOnACPower(power),
                         idleSeconds.has_value() && *idleSeconds >= idleSecondsRequired, thermal.thermalState()};
}

BenchmarkRunner::Preconditions BenchmarkRunner::livePreconditions()
{
    LinuxThermalStateReader thermal;
    return preconditionsFrom(*systemPowerSource(), *systemIdleTimeSource(), thermal);
}

QString BenchmarkRunner::fingerprint(const QList<BenchmarkTarget>& targets, const QString& workerID,
                                     std::optional<qint64> networkProbeByteCount, const HardwareInfo* hardware)
{
    const HardwareInfo& machine = hardware ? *hardware : HardwareInfo::system();
    const QString model = HardwareModelIdentifier::readSysctlString(u"hw.model", machine);
    const QString brand = HardwareModelIdentifier::readSysctlString(u"machdep.cpu.brand_string", machine);
    const QString chip = HardwareModelIdentifier::describe(model, brand).chip.value_or(u"unknown"_s);

    QStringList components;
    for (const BenchmarkTarget& target : targets) {
        const ModelIdentifier& id = target.identifier();
        components << QStringList{id.backend, id.model, id.version, target.installedVersion().value_or(u"unknown"_s),
                                  "handlers="_L1 + QString::number(target.parallelHandlerCount()),
                                  target.configuration().fingerprintComponent()}
                          .join(u':');
    }
    components.sort();

    QStringList parts{"worker="_L1 + workerID, "chip="_L1 + model + u':' + chip, "models="_L1 + components.join(u'|')};
    if (networkProbeByteCount)
        parts << BenchmarkNetworkProbe::fingerprintComponent(*networkProbeByteCount);
    return parts.join(u';');
}

std::expected<BenchmarkClip, ModelError> BenchmarkRunner::defaultClip(const std::optional<QStringList>& roots)
{
    const QStringList searched = roots.value_or(AppResourceBundle::searchRoots());
    const auto audio = AppResourceBundle::url(u"hello_world"_s, u"wav"_s, u"Benchmark"_s, searched);
    if (!audio)
        return std::unexpected(ModelError::invalidInput(u"benchmark clip missing from app resources"_s));
    return BenchmarkClip{u"hello_world_v1"_s, ModelCategory::transcription, *audio,
                         AppResourceBundle::url(u"hello_world"_s, u"txt"_s, u"Benchmark"_s, searched),
                         BenchmarkScoring::audioDurationSeconds(*audio)};
}

AnyJSONValue::Object BenchmarkRunner::environmentPayload(const QList<BenchmarkTarget>& targets,
                                                         const std::optional<BenchmarkClip>& clip,
                                                         const Preconditions& preconditions,
                                                         const QList<BenchmarkResultBody>& results,
                                                         std::optional<qint64> networkProbeByteCount)
{
    AnyJSONValue::Object environment{
        {u"normalization_version"_s, AnyJSONValue::number(double(normalizationVersion))},
        {u"worker_runtime"_s, AnyJSONValue::string(QString(workerRuntime))},
        {u"app_version"_s, AnyJSONValue::string(WorkerBuildIdentity::appVersion())},
        {u"macos_version"_s, AnyJSONValue::string(QSysInfo::prettyProductName())},
        {u"benchmark_model_count"_s, AnyJSONValue::number(double(targets.size()))},
        {u"benchmark_result_count"_s, AnyJSONValue::number(double(results.size()))},
        {u"benchmark_preconditions"_s, AnyJSONValue::object(preconditions.payload())},
        {u"phase0_version"_s, AnyJSONValue::number(double(phase0Version))},
    };
    if (clip)
        environment[u"clip_id"_s] = AnyJSONValue::string(clip->id);
    if (networkProbeByteCount)
        environment[u"network_probe_bytes"_s] = AnyJSONValue::number(double(*networkProbeByteCount));
    if (auto summary = BenchmarkNetworkProbe::environmentSummary(results))
        environment[u"network_probe"_s] = AnyJSONValue::object(std::move(*summary));
    return environment;
}

} // namespace mirvo::benchmark
