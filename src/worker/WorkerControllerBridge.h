#pragma once

#include "sensing/EligibilityGate.h"
#include "worker/WorkerControllerEvents.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace mirvo {
class Clock;
}

namespace mirvo::worker {

// Mirrors the worker controller on the main thread: reads its event stream one event at a time, keeps
// the latest snapshot (refreshed after every event) and short histories, passes selected events on
// through callbacks, and holds the "ram budget exhausted" pause on the eligibility gate while the
// controller's memory admission holds work back. Main thread only; nothing here fails.
class WorkerControllerBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY snapshotChanged)
    Q_PROPERTY(bool hasActiveJob READ hasActiveJob NOTIFY snapshotChanged)

public:
    struct StageTimingRecord {
        QString shardID;
        WorkerControllerStage stage = WorkerControllerStage::download;
        double seconds = 0;
        QDateTime at; // when the bridge handled the event
        bool operator==(const StageTimingRecord&) const = default;
    };
    using ModelRecommendationHandler = std::function<void(const workerapi::ModelRecommendation&)>;

    static constexpr qsizetype maxRecentEvents = 200;
    static constexpr qsizetype maxRecentStageTimings = 100;

    // Holds the controller for its whole life, and tells it of every change of the gate's eligibility
    // and pauses. Without an eligibility gate no RAM pause is ever placed.
    // Observation and a first snapshot refresh start on the next turn of the event loop, so callbacks
    // set right after construction see every event. `clock` (the system clock when null) stamps the
    // stage timings and must outlive the bridge.
    explicit WorkerControllerBridge(std::shared_ptr<WorkerControllerSource> controller,
                                    EligibilityGate* eligibilityGate = nullptr,
                                    ModelRecommendationHandler modelRecommendationHandler = {},
                                    Clock* clock = nullptr, QObject* parent = nullptr);
    // A RAM pause still held is given back by its handle.
    ~WorkerControllerBridge() override;

    const std::shared_ptr<WorkerControllerSource>& controller() const { return m_controller; }

    const WorkerControllerSnapshot& snapshot() const { return m_snapshot; }
    // Observers hear only of a different value.
    void setSnapshot(WorkerControllerSnapshot snapshot);
    bool isRunning() const { return m_snapshot.isRunning; }
    // Whether the controller has been seen running: until then it is being got ready (its model loads).
    bool hasStarted() const { return m_hasStarted; }
    bool hasActiveJob() const { return m_snapshot.currentJobID.has_value(); }

    // Oldest first, at most maxRecentEvents.
    const QList<WorkerControllerEvent>& recentEvents() const { return m_recentEvents; }
    void setRecentEvents(QList<WorkerControllerEvent> events); // silent when equal
    // Oldest first, at most maxRecentStageTimings.
    const QList<StageTimingRecord>& recentStageTimings() const { return m_recentStageTimings; }
    void setRecentStageTimings(QList<StageTimingRecord> timings); // always notifies

    void setOnRealtimeFactorSample(std::function<void(double)> callback) { m_onRealtimeFactorSample = std::move(callback); }
    void setOnShardCompleted(std::function<void()> callback) { m_onShardCompleted = std::move(callback); }
    void setOnAppUpdateRequested(std::function<void()> callback) { m_onAppUpdateRequested = std::move(callback); }

    bool isRamPauseHeld() const { return m_ramGatePauseHandle != nullptr; }
    // Gives back the RAM pause, the only pause the worker itself holds; at a stop or rebuild, every
    // other pause stays with its owner.
    void releaseRamPause();
    // Whether the event stream is still read.
    bool isObserving() const { return m_observing; }

    // Forward to the controller; the first four then refresh the snapshot.
    QCoro::Task<void> start();
    QCoro::Task<void> stop(WorkerStopReason reason);
    QCoro::Task<void> cancelInFlightWorkForPause();
    QCoro::Task<void> refresh();
    QCoro::Task<void> recordModelLoaded(ModelIdentifier identifier, bool hit, double durationSeconds);
    QCoro::Task<void> recordModelUnavailable(ModelIdentifier identifier);

Q_SIGNALS:
    void snapshotChanged();
    void recentEventsChanged();
    void recentStageTimingsChanged();
    void ramPauseChanged();
    void observingChanged();

private:
    static QCoro::Task<void> observeEvents(QPointer<WorkerControllerBridge> self,
                                           std::shared_ptr<WorkerEventChannel> channel);
    static QCoro::Task<void> apply(QPointer<WorkerControllerBridge> self, WorkerControllerEvent event);
    static QCoro::Task<void> refreshFrom(QPointer<WorkerControllerBridge> self,
                                         std::shared_ptr<WorkerControllerSource> controller);
    void record(const WorkerControllerEvent& event);
    void applyRamGate(const WorkerControllerEvent& event);
    void passOn(const WorkerControllerEvent& event);
    void setObserving(bool observing);

    const std::shared_ptr<WorkerControllerSource> m_controller;
    const QPointer<EligibilityGate> m_eligibilityGate;
    const bool m_hasEligibilityGate;
    const ModelRecommendationHandler m_modelRecommendationHandler;
    Clock* const m_clock;

    WorkerControllerSnapshot m_snapshot;
    QList<WorkerControllerEvent> m_recentEvents;
    QList<StageTimingRecord> m_recentStageTimings;
    std::function<void(double)> m_onRealtimeFactorSample;
    std::function<void()> m_onShardCompleted;
    std::function<void()> m_onAppUpdateRequested;
    EligibilityGate::PauseHandlePtr m_ramGatePauseHandle;
    bool m_observing = false;
    bool m_hasStarted = false;
};

} // namespace mirvo::worker
