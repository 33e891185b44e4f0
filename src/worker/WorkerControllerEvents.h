#pragma once

#include "domain/ModelIdentifier.h"
#include "sensing/MemoryAdmission.h"
#include "sensing/ResourceRecords.h"
#include "worker/WorkerControllerTelemetryTypes.h"
#include "worker/WorkerStopReason.h"
#include "workerapi/ShardClaim.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace mirvo::worker {

// One running shard attempt, as the snapshot shows it.
struct WorkerActiveShard {
    QString id; // the shard key
    QString jobID;
    std::optional<QString> shardID;
    QString jobType;
    ModelIdentifier modelIdentifier;
    double elapsedSeconds = 0; // never negative
    std::optional<double> expectedSeconds;
    bool isAudioReady = false;
    // Not yet at its engine: its audio still downloading or decoding, or waiting for an inference
    // context that other attempts hold.
    bool isWaiting = false;
    // "host:port" of the host its audio comes from.
    QString audioHost;
    std::optional<double> audioSeconds; // the claim's window
    // Its transcript is finished and kept: the coordinator has not accepted it yet, and it is sent again.
    bool isResultKept = false;

    bool operator==(const WorkerActiveShard&) const = default;
};

// What the controller is doing at one moment; built on demand, never stored by the controller.
struct WorkerControllerSnapshot {
    bool isRunning = false;
    std::optional<QString> currentJobID;
    std::optional<QString> currentShardID;
    std::optional<QDateTime> currentShardStartedAt;
    std::optional<double> currentShardExpectedSeconds;
    qint64 inFlightShardCount = 0;
    qint64 readyShardCount = 0;
    qint64 downloadingShardCount = 0;
    qint64 pendingShardCount = 0;
    std::optional<qint64> targetShardCount; // none while not running
    std::optional<qint64> inferenceSlotCapacity;
    std::optional<qint64> inferenceSlotOccupiedCount;
    std::optional<qint64> waitingForInferenceShardCount;
    std::optional<qint64> peakInferenceSlotOccupiedCount;
    std::optional<qint64> inferenceSlotWaitCount;
    std::optional<qint64> inferenceMemoryRefusalCount;
    std::optional<QDateTime> lastHeartbeatAt;
    std::optional<QString> lastError;
    QList<WorkerActiveShard> activeShards; // oldest start first

    // What observers see before the first real snapshot.
    static WorkerControllerSnapshot empty() { return {}; }

    bool operator==(const WorkerControllerSnapshot&) const = default;
};

// One notable happening in the controller. Each case is a struct; `payload` holds exactly one.
struct WorkerControllerEvent {
    using Stage = WorkerControllerStage;

    struct Stopped {
        WorkerStopReason reason = WorkerStopReason::manual;
        bool operator==(const Stopped&) const = default;
    };
    struct Paused {
        QString reason;
        bool operator==(const Paused&) const = default;
    };
    struct Claimed {
        QString jobID;
        std::optional<QString> shardID;
        bool operator==(const Claimed&) const = default;
    };
    struct Heartbeat {
        QString jobID;
        QDateTime at;
        bool operator==(const Heartbeat&) const = default;
    };
    struct ResultSubmitted {
        QString jobID;
        bool operator==(const ResultSubmitted&) const = default;
    };
    struct ShardCompleted {
        QString jobID;
        std::optional<QString> shardID;
        std::optional<double> audioRealtimeFactor;
        bool operator==(const ShardCompleted&) const = default;
    };
    struct FailSubmitted {
        QString jobID;
        QString code;
        bool operator==(const FailSubmitted&) const = default;
    };
    struct ResultDiscarded {
        QString jobID;
        QString reason;
        bool operator==(const ResultDiscarded&) const = default;
    };
    struct ErrorOccurred {
        QString description;
        bool operator==(const ErrorOccurred&) const = default;
    };
    struct RamGated {
        MemoryGatedReason reason;
        bool operator==(const RamGated&) const = default;
    };
    struct StageTiming {
        QString shardID; // the attempt's shard key
        Stage stage = Stage::download;
        double durationSeconds = 0;
        bool operator==(const StageTiming&) const = default;
    };
    struct ResourceStats {
        QString shardID;
        ResourceAggregate stats;
        bool operator==(const ResourceStats&) const = default;
    };
    struct CacheLoaded {
        QString shardID;
        bool hit = false;
        double durationSeconds = 0;
        bool operator==(const CacheLoaded&) const = default;
    };
    struct ModelSwap {
        QString shardID;
        std::optional<ModelIdentifier> from;
        ModelIdentifier to;
        double durationSeconds = 0;
        bool operator==(const ModelSwap&) const = default;
    };
    struct ModelRecommendation {
        workerapi::ModelRecommendation recommendation;
        bool operator==(const ModelRecommendation&) const = default;
    };
    struct Started {
        bool operator==(const Started&) const = default;
    };
    struct Resumed {
        bool operator==(const Resumed&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct RamCleared {
        bool operator==(const RamCleared&) const = default;
    };
    struct AppUpdateRequested {
        bool operator==(const AppUpdateRequested&) const = default;
    };

    using Payload = std::variant<Stopped, Paused, Claimed, Heartbeat, ResultSubmitted, ShardCompleted, FailSubmitted,
                                 ResultDiscarded, ErrorOccurred, RamGated, StageTiming, ResourceStats, CacheLoaded,
                                 ModelSwap, ModelRecommendation, Started, Resumed, Idle, RamCleared,
                                 AppUpdateRequested>;

    Payload payload;

    WorkerControllerEvent() = default;
    template <typename Case>
        requires std::is_constructible_v<Payload, Case&&>
    WorkerControllerEvent(Case&& value) // NOLINT(google-explicit-constructor): events are built from cases
        : payload(std::forward<Case>(value))
    {
    }

    template <typename Case>
    bool is() const
    {
        return std::holds_alternative<Case>(payload);
    }
    template <typename Case>
    const Case* as() const
    {
        return std::get_if<Case>(&payload);
    }

    // The case's name, e.g. "stageTiming", for logs and test output.
    QString name() const;

    bool operator==(const WorkerControllerEvent&) const = default;
};

// The controller's event stream: first in, first out, without limit. Any thread may send; exactly one
// reader receives, on its own thread, which must run an event loop. Sending never blocks or drops.
// Shared, so a reader waiting inside receive() keeps it alive when the controller goes away.
class WorkerEventChannel {
public:
    WorkerEventChannel() = default;
    ~WorkerEventChannel();
    WorkerEventChannel(const WorkerEventChannel&) = delete;
    WorkerEventChannel& operator=(const WorkerEventChannel&) = delete;

    // Ignored once the channel is closed.
    void send(WorkerControllerEvent event);
    // Ends the stream: the reader gets what is buffered, then none.
    void close();
    bool isClosed() const;

    // The next event, resuming on the caller's thread; none once the channel is closed and drained.
    QCoro::Task<std::optional<WorkerControllerEvent>> receive();
    // The next buffered event without waiting.
    std::optional<WorkerControllerEvent> tryReceive();
    qsizetype bufferedCount() const;

private:
    struct Waiter;

    mutable std::mutex m_mutex;
    std::deque<WorkerControllerEvent> m_buffer;
    bool m_closed = false;
    std::shared_ptr<Waiter> m_waiter; // the suspended reader, if any
};

// What the bridge needs of the controller. Every call is made on the bridge's (main) thread and its task
// resumes there; the controller hops to its own thread and back. None of them fails.
class WorkerControllerSource {
public:
    virtual ~WorkerControllerSource() = default;

    // The receiving end of the event stream; the same channel for the controller's whole life.
    virtual std::shared_ptr<WorkerEventChannel> events() const = 0;
    // A picture of the controller built now.
    virtual QCoro::Task<WorkerControllerSnapshot> snapshot() = 0;

    virtual QCoro::Task<void> start() = 0;
    virtual QCoro::Task<void> stop(WorkerStopReason reason) = 0;
    virtual QCoro::Task<void> cancelInFlightWorkForPause() = 0;
    virtual QCoro::Task<void> recordModelLoaded(ModelIdentifier identifier, bool hit, double durationSeconds) = 0;
    virtual QCoro::Task<void> recordModelUnavailable(ModelIdentifier identifier) = 0;
    // Whether this machine may claim work has changed: a run loop waiting to look again does so at
    // once. Any thread; returns at once.
    virtual void eligibilityChanged() {}
};

} // namespace mirvo::worker
