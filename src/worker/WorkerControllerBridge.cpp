/*
 * Mirrors a worker controller into a QObject, so that its state, recent events and stage timings
 * can be followed through change signals. A coroutine loop takes events from the controller's
 * channel one at a time; each is recorded, applied to the RAM pause on the eligibility gate,
 * followed by a fresh snapshot, and then passed to the handlers. Commands such as start and stop
 * go straight to the controller and pull a snapshot themselves. Coroutines hold the bridge through
 * a QPointer and the controller through a shared_ptr, because the bridge may be destroyed while
 * they are suspended.
 */
#include "worker/WorkerControllerBridge.h"

#include "platform/Clock.h"
#include "sensing/GateReasons.h"

namespace mirvo::worker {

using Event = WorkerControllerEvent;

// The controller must not be null, while the gate is optional and a null clock falls back to the
// system clock. Without a gate, RAM events are still recorded but pause nothing.
WorkerControllerBridge::WorkerControllerBridge(std::shared_ptr<WorkerControllerSource> controller,
                                               EligibilityGate* eligibilityGate,
                                               ModelRecommendationHandler modelRecommendationHandler, Clock* clock,
                                               QObject* parent)
    : QObject(parent)
    , m_controller(std::move(controller))
    , m_eligibilityGate(eligibilityGate)
    , m_hasEligibilityGate(eligibilityGate != nullptr)
    , m_modelRecommendationHandler(std::move(modelRecommendationHandler))
    , m_clock(clock ? clock : &Clock::system())
{
    Q_ASSERT(m_controller);
    if (eligibilityGate) {
        // A run loop waiting out its recheck interval looks again as soon as work may be claimed again.
        const auto wake = [this] { m_controller->eligibilityChanged(); };
        connect(eligibilityGate, &EligibilityGate::isEligibleChanged, this, wake);
        connect(eligibilityGate, &EligibilityGate::pauseEntriesChanged, this, wake);
    }
    m_observing = true;
    // Queued so that the constructor returns before any event is handled, which gives the owner
    // time to connect to the signals. Qt drops the call if the bridge is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            observeEvents(QPointer(this), m_controller->events());
            refreshFrom(QPointer(this), m_controller);
        },
        Qt::QueuedConnection);
}

WorkerControllerBridge::~WorkerControllerBridge() = default;

void WorkerControllerBridge::setSnapshot(WorkerControllerSnapshot snapshot)
{
    if (snapshot == m_snapshot)
        return;
    m_snapshot = std::move(snapshot);
    // Latches: once a snapshot has shown the worker running, later stopped snapshots leave it
    // true.
    m_hasStarted = m_hasStarted || m_snapshot.isRunning;
    Q_EMIT snapshotChanged();
}

void WorkerControllerBridge::setRecentEvents(QList<WorkerControllerEvent> events)
{
    if (events == m_recentEvents)
        return;
    m_recentEvents = std::move(events);
    Q_EMIT recentEventsChanged();
}

void WorkerControllerBridge::setRecentStageTimings(QList<StageTimingRecord> timings)
{
    // Unlike the other setters, this one signals even when the list is unchanged.
    m_recentStageTimings = std::move(timings);
    Q_EMIT recentStageTimingsChanged();
}

void WorkerControllerBridge::setObserving(bool observing)
{
    if (observing == m_observing)
        return;
    m_observing = observing;
    Q_EMIT observingChanged();
}

// Holds the bridge weakly: once it is gone, the next event ends the loop unhandled.
QCoro::Task<void> WorkerControllerBridge::observeEvents(QPointer<WorkerControllerBridge> self,
                                                        std::shared_ptr<WorkerEventChannel> channel)
{
    while (true) {
        // An empty optional means the channel has ended, which also ends the loop.
        std::optional<Event> event = co_await channel->receive();
        if (!event || !self)
            break;
        // The next event waits until this one, snapshot refresh included, is done.
        co_await apply(self, std::move(*event));
    }
    if (self)
        self->setObserving(false);
}

QCoro::Task<void> WorkerControllerBridge::apply(QPointer<WorkerControllerBridge> self, WorkerControllerEvent event)
{
    self->record(event);
    if (!self)
        co_return; // a callback let the bridge go
    self->applyRamGate(event);
    // This copy keeps the controller alive across the suspension even if the bridge goes.
    std::shared_ptr<WorkerControllerSource> controller = self->m_controller;
    WorkerControllerSnapshot snapshot = co_await controller->snapshot();
    if (!self)
        co_return;
    // The snapshot is stored before the handlers run, so they see state fetched after the event.
    self->setSnapshot(std::move(snapshot));
    self->passOn(event);
}

QCoro::Task<void> WorkerControllerBridge::refreshFrom(QPointer<WorkerControllerBridge> self,
                                                      std::shared_ptr<WorkerControllerSource> controller)
{
    WorkerControllerSnapshot snapshot = co_await controller->snapshot();
    if (self)
        self->setSnapshot(std::move(snapshot));
}

void WorkerControllerBridge::record(const WorkerControllerEvent& event)
{
    m_recentEvents.append(event);
    // Drops the oldest entries: at one over the limit, only index 0 goes. A longer list given to
    // setRecentEvents is cut back here on the next event.
    if (m_recentEvents.size() > maxRecentEvents)
        m_recentEvents.remove(0, m_recentEvents.size() - maxRecentEvents);
    Q_EMIT recentEventsChanged();

    if (const auto* timing = event.as<Event::StageTiming>()) {
        // The time stored is when the bridge recorded the timing, not when the stage ran.
        m_recentStageTimings.append({timing->shardID, timing->stage, timing->durationSeconds, m_clock->now()});
        if (m_recentStageTimings.size() > maxRecentStageTimings)
            m_recentStageTimings.remove(0, m_recentStageTimings.size() - maxRecentStageTimings);
        Q_EMIT recentStageTimingsChanged();
    }
    if (const auto* completed = event.as<Event::ShardCompleted>()) {
        // Runs before the snapshot refresh, whereas m_onShardCompleted runs after it.
        if (completed->audioRealtimeFactor && m_onRealtimeFactorSample)
            m_onRealtimeFactorSample(*completed->audioRealtimeFactor);
    }
}

void WorkerControllerBridge::applyRamGate(const WorkerControllerEvent& event)
{
    if (!m_hasEligibilityGate)
        return;
    if (event.is<Event::RamGated>()) {
        // One handle covers repeated gating: RamGated, RamGated, RamCleared gives one pause and
        // one release.
        if (m_ramGatePauseHandle || !m_eligibilityGate)
            return;
        m_ramGatePauseHandle = m_eligibilityGate->pause(QString(GateReason::ramBudgetExhausted));
        Q_EMIT ramPauseChanged();
        return;
    }
    // Other events, such as StageTiming or ShardCompleted, leave the pause in place.
    const bool releases = event.is<Event::Stopped>() || event.is<Event::Paused>() || event.is<Event::ErrorOccurred>()
        || event.is<Event::Resumed>() || event.is<Event::Idle>() || event.is<Event::RamCleared>();
    if (releases)
        releaseRamPause();
}

void WorkerControllerBridge::releaseRamPause()
{
    // Many releasing events arrive with no pause held; they end here without a signal.
    if (!m_ramGatePauseHandle)
        return;
    m_ramGatePauseHandle->release();
    m_ramGatePauseHandle.reset();
    Q_EMIT ramPauseChanged();
}

void WorkerControllerBridge::passOn(const WorkerControllerEvent& event)
{
    if (const auto* recommendation = event.as<Event::ModelRecommendation>()) {
        if (m_modelRecommendationHandler)
            m_modelRecommendationHandler(recommendation->recommendation);
    } else if (event.is<Event::AppUpdateRequested>()) {
        if (m_onAppUpdateRequested)
            m_onAppUpdateRequested();
    } else if (event.is<Event::ShardCompleted>()) {
        if (m_onShardCompleted)
            m_onShardCompleted();
    }
}

QCoro::Task<void> WorkerControllerBridge::start()
{
    QPointer self(this);
    std::shared_ptr<WorkerControllerSource> controller = m_controller;
    co_await controller->start();
    co_await refreshFrom(self, controller);
}

// Doesn't lift a RAM pause itself; that happens when a releasing event such as Stopped comes
// through the channel.
QCoro::Task<void> WorkerControllerBridge::stop(WorkerStopReason reason)
{
    QPointer self(this);
    std::shared_ptr<WorkerControllerSource> controller = m_controller;
    co_await controller->stop(reason);
    co_await refreshFrom(self, controller);
}

QCoro::Task<void> WorkerControllerBridge::cancelInFlightWorkForPause()
{
    QPointer self(this);
    std::shared_ptr<WorkerControllerSource> controller = m_controller;
    co_await controller->cancelInFlightWorkForPause();
    co_await refreshFrom(self, controller);
}

QCoro::Task<void> WorkerControllerBridge::refresh()
{
    co_await refreshFrom(QPointer(this), m_controller);
}

// Takes no snapshot afterwards, so any change it causes shows up with the next event or refresh.
QCoro::Task<void> WorkerControllerBridge::recordModelLoaded(ModelIdentifier identifier, bool hit, double durationSeconds)
{
    std::shared_ptr<WorkerControllerSource> controller = m_controller;
    co_await controller->recordModelLoaded(std::move(identifier), hit, durationSeconds);
}

QCoro::Task<void> WorkerControllerBridge::recordModelUnavailable(ModelIdentifier identifier)
{
    std::shared_ptr<WorkerControllerSource> controller = m_controller;
    co_await controller->recordModelUnavailable(std::move(identifier));
}

} // namespace mirvo::worker
