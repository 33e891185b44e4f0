#pragma once

#include "benchmark/BenchmarkNetworkProbe.h"
#include "benchmark/BenchmarkStore.h"
#include "benchmark/BenchmarkTargets.h"
#include "benchmark/BenchmarkTypes.h"
#include "domain/AnyError.h"
#include "domain/ModelError.h"
#include "platform/ThermalState.h"
#include "workerapi/BenchmarkBodies.h"
#include "workerapi/WorkerHTTPError.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace mirvo {
class Clock;
class HardwareInfo;
class IdleTimeSource;
class PowerSource;
} // namespace mirvo

namespace mirvo::workerapi {
class WorkerHTTPClientProtocol;
}

namespace mirvo::benchmark {

// Measures every installed handler on the reference clip once per machine fingerprint, adds the
// download-speed probe, keeps the report in the benchmark store and uploads it. Per fingerprint the
// state goes none -> pending (saved, not yet accepted) -> uploaded; an attempt measures only in the
// "none" state and only on mains power, idle and not thermally pressed.
//
// An attempt runs on the calling thread's event loop; its bookkeeping never runs concurrently with
// itself. Runs of one target in a concurrency sweep overlap only while they await their handlers.
class BenchmarkRunner {
public:
    // What an attempt requires of the machine, sampled once per attempt.
    struct Preconditions {
        bool isOnACPower = false;
        bool isIdle = false;
        ThermalState thermalState = ThermalState::Unknown;

        // On mains, idle, and thermally nominal; a machine without thermal sensors (unknown) qualifies.
        bool isEligible() const;
        // "ac_power", "idle", "thermal_state".
        workerapi::AnyJSONValue::Object payload() const;
        bool operator==(const Preconditions&) const = default;
    };

    // Sends one report; safe to call from any thread.
    using UploadOperation = std::function<QCoro::Task<std::expected<void, AnyError>>(workerapi::BenchmarkReportBody)>;

    struct Options {
        Clock* clock = nullptr;                      // none: the system clock
        std::function<Preconditions()> preconditions; // none: livePreconditions()
        std::optional<BenchmarkNetworkProbe::Download> networkProbeDownload; // none: no probe
        qint64 networkProbeByteCount = BenchmarkNetworkProbe::defaultByteCount;
        std::function<std::optional<quint64>()> residentMemoryBytes; // none: this process's resident size
        std::optional<QStringList> resourceRoots;    // where the clip is looked up; none: the app's
        const HardwareInfo* hardware = nullptr;       // none: this machine
    };

    static constexpr double idleSecondsRequired = 60.0;
    // Names this implementation in every report's environment; never changes.
    static constexpr QLatin1StringView workerRuntime{"mirvo-cpp"};
    static constexpr qint64 normalizationVersion = 2;
    static constexpr qint64 phase0Version = 1;

    BenchmarkRunner(BenchmarkStore store, QString workerID, UploadOperation upload, Options options);
    BenchmarkRunner(BenchmarkStore store, QString workerID, UploadOperation upload);
    // Uploads through the client's submitBenchmark; the client must outlive the runner's attempts.
    BenchmarkRunner(BenchmarkStore store, std::shared_ptr<workerapi::WorkerHTTPClientProtocol> http, QString workerID,
                    Options options);

    // One attempt: returns the upload time of this fingerprint's report (or, when the machine is not
    // eligible, of whatever state is stored), or none. A failed run is a result, not an error; errors
    // are a missing clip, a failed save, a failed upload, and a stop.
    QCoro::Task<std::expected<std::optional<QDateTime>, AnyError>> runAndUploadIfNeeded(QList<BenchmarkTarget> targets,
                                                                                        std::stop_token stop = {});

    // The attempt's answer when it can be given before any target is built: the machine may not be
    // measured now and no measured report waits for its upload, so the attempt would return the stored
    // upload time (logged as a skip). None: the attempt needs its targets. Building a target loads a
    // model's weights, which a launch that cannot measure must not pay for.
    std::optional<std::optional<QDateTime>> answerWithoutTargets() const;

    static Preconditions livePreconditions();
    static Preconditions preconditionsFrom(PowerSource& power, IdleTimeSource& idle, ThermalStateReader& thermal);

    // "worker=<id>;chip=<hw model>:<chip or unknown>;models=<sorted target components>[;<probe>]".
    static QString fingerprint(const QList<BenchmarkTarget>& targets, const QString& workerID,
                               std::optional<qint64> networkProbeByteCount, const HardwareInfo* hardware = nullptr);
    // "Benchmark/hello_world.wav" (and its ".txt" when there) among the resources.
    static std::expected<BenchmarkClip, ModelError> defaultClip(const std::optional<QStringList>& roots = std::nullopt);
    static workerapi::AnyJSONValue::Object environmentPayload(const QList<BenchmarkTarget>& targets,
                                                              const std::optional<BenchmarkClip>& clip,
                                                              const Preconditions& preconditions,
                                                              const QList<workerapi::BenchmarkResultBody>& results,
                                                              std::optional<qint64> networkProbeByteCount);

    struct State;

private:
    std::shared_ptr<const State> m_state;
};

// The coordinator client's refusal of a report, kept whole for callers that look at it.
struct BenchmarkUploadFailed {
    workerapi::WorkerAPIError error;
    QString description() const { return workerapi::describe(error); }
};

// An attempt that was stopped before it finished; nothing was saved or sent after the stop.
struct BenchmarkCancelled {
    QString description() const { return QStringLiteral("benchmark cancelled"); }
};

} // namespace mirvo::benchmark
