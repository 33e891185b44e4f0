#pragma once

#include "domain/AnyError.h"
#include "domain/ClaimedJob.h"
#include "engines/whisper/WhisperPoolMetrics.h"
#include "sensing/MemoryAdmission.h"
#include "sensing/ResourceRecords.h"
#include "sensing/SystemAdmission.h"
#include "worker/WorkerControllerConfig.h"
#include "workerapi/WorkerHTTPError.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// Declared only: whoever fills in a closure or an interface includes what it uses.
namespace mirvo {
class Clock;
class ModelHandler;
class ModelsInUse;
class SleepAssertionGate;
class UserDefaults;
struct ModelIdentifier;
} // namespace mirvo

namespace mirvo::engines {
class DecoderHealth;
} // namespace mirvo::engines

namespace mirvo::workerapi {
class CoordinatorReachability;
class StrategySuggestionHolder;
class WorkerHTTPClientProtocol;
struct BenchmarkReportBody;
struct ShardClaim;
struct WorkerCapabilities;
struct WorkerPerformanceMetadata;
} // namespace mirvo::workerapi

namespace mirvo::worker {

// What the worker controller is built from (WorkerController::Dependencies): its collaborators, as
// closures and interfaces. Every closure may be called from any thread.
struct WorkerControllerDependencies {
    using HandlerLookup = std::function<std::shared_ptr<ModelHandler>(const ModelIdentifier&)>;
    // Loads and registers the handler of a model, so that a following lookup finds it.
    using HandlerLoader = std::function<QCoro::Task<std::expected<void, AnyError>>(ModelIdentifier, std::stop_token)>;
    // Stages a claim's audio; the caller owns (and deletes) the job's input file.
    using Materialiser =
        std::function<QCoro::Task<std::expected<ClaimedJob, AnyError>>(workerapi::ShardClaim, std::stop_token)>;
    // The token cuts the settle short (the attempt was cancelled or the app quits).
    using ResourceAggregator =
        std::function<QCoro::Task<std::optional<ResourceAggregate>>(QDateTime, QDateTime, std::stop_token)>;
    using PoolMetricsProvider = std::function<QCoro::Task<std::optional<engines::WhisperPoolMetrics>>()>;
    using PerformanceMetadataProvider = std::function<QCoro::Task<workerapi::WorkerPerformanceMetadata>()>;
    // Waits the seconds (negative or NaN: none); false when stopped first.
    using SleepProvider = std::function<QCoro::Task<bool>(double seconds, std::stop_token)>;
    using BenchmarkUploader =
        std::function<QCoro::Task<std::expected<void, workerapi::WorkerAPIError>>(workerapi::BenchmarkReportBody)>;

    std::shared_ptr<workerapi::WorkerHTTPClientProtocol> http; // required
    std::function<workerapi::WorkerCapabilities()> capabilities; // sent with every poll; required
    HandlerLookup handlerLookup;                                 // required
    Materialiser materialiser;                                   // required
    std::function<bool()> isEligible;                            // required; cheap
    std::function<bool()> canClaimUrgent;                        // required; cheap
    // Why the computer is not available for work, in the owner's words, for the log; none: not said.
    std::function<QString()> whyIneligible;
    std::optional<MemoryAdmissionGate> memoryGate;               // none: no memory gate
    std::optional<SystemAdmissionGate> systemAdmissionGate;      // none: no system gate
    std::shared_ptr<workerapi::StrategySuggestionHolder> strategyHolder; // none: a private one
    WorkerControllerConfig config;
    // The owner's shards-in-flight setting, read on every pass; it stands in for the configuration's
    // override, so a change applies without a rebuild. None: the configuration's override.
    std::function<std::optional<qint64>()> shardsInFlightSetting;
    SleepProvider sleepProvider;           // none: the clock's sleep
    Clock* clock = nullptr;                // none: the system clock
    std::optional<QString> buildIdentity;  // none: this build's identity
    QString stagingSweepDirectory;         // empty: no sweep
    ResourceAggregator resourceAggregator; // none: no performance record
    PoolMetricsProvider poolMetricsProvider; // none: no pool figures
    std::function<std::optional<qint64>()> runtimeEffectivePercentProvider; // main thread only
    PerformanceMetadataProvider performanceMetadataProvider; // none: the default metadata
    HandlerLoader handlerLoader;           // none: model swaps unavailable
    UserDefaults* defaults = nullptr;      // rejection record and disk budget; none: the standard store
    SleepAssertionGate* sleepAssertion = nullptr; // none: the process-wide gate
    QString modelRootDirectory;            // disk gate; empty: the model store's root
    std::function<std::optional<quint64>(const QString&)> freeSpaceProbe; // none: statvfs
    ModelsInUse* modelsInUse = nullptr;    // what eviction leaves alone, may go first; none: the shared set
    // The worker side's record, told of each finished result kept for a later submission; none: nowhere.
    std::shared_ptr<workerapi::CoordinatorReachability> reachability;
    // The audio host's record: the claim loop waits while it has an outage; the materialiser notes into
    // it. None: no wait beyond the backoff of the downloads themselves.
    std::shared_ptr<workerapi::CoordinatorReachability> audioHostReachability;
    // Where finished results the coordinator did not hear are kept across a quit, to be sent at the next
    // start while their claims live; empty: such a result is given back at a quit.
    QString keptResultsFile;
    // Whether the audio decoder works: while it does not, nothing is claimed and a decode is tried again after
    // growing waits. None: the application's record.
    engines::DecoderHealth* decoderHealth = nullptr;
};

} // namespace mirvo::worker
