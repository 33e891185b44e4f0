#include "worker/WorkerDefaults.h"

#include "engines/InferenceSupport.h"
#include "platform/Clock.h"
#include "platform/IdleTime.h"
#include "sensing/ResourceSampler.h"

#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

namespace mirvo::worker {

struct IdleSecondsCache::State {
    std::shared_ptr<IdleTimeSource> source;
    Clock* clock = nullptr;
    std::chrono::milliseconds maxAge{};
    std::mutex mutex;
    std::optional<double> value;
    std::optional<Clock::MonotonicTime> readAt;
    std::optional<QFuture<std::optional<double>>> reading;
};

IdleSecondsCache::IdleSecondsCache(std::shared_ptr<IdleTimeSource> source, Clock* clock,
                                   std::chrono::milliseconds maxAge)
    : m_state(std::make_shared<State>())
{
    m_state->source = std::move(source);
    m_state->clock = clock ? clock : &Clock::system();
    m_state->maxAge = maxAge;
}

IdleSecondsCache& IdleSecondsCache::system()
{
    static IdleSecondsCache cache(systemIdleTimeSource());
    return cache;
}

QCoro::Task<std::optional<double>> IdleSecondsCache::idleSeconds()
{
    const std::shared_ptr<State> state = m_state;
    QFuture<std::optional<double>> reading;
    {
        std::lock_guard lock(state->mutex);
        if (state->readAt && state->clock->monotonicNow() - *state->readAt < state->maxAge)
            co_return state->value;
        if (!state->reading) {
            state->reading = QtConcurrent::run([state] {
                const std::optional<double> seconds = state->source->idleSeconds();
                std::lock_guard lock(state->mutex);
                state->value = seconds;
                state->readAt = state->clock->monotonicNow();
                state->reading.reset();
                return seconds;
            });
        }
        reading = *state->reading;
    }
    const auto read = co_await engines::awaitFuture(std::move(reading));
    co_return read ? *read : std::nullopt;
}

std::function<QCoro::Task<std::optional<ResourceAggregate>>(QDateTime, QDateTime, std::stop_token)>
settledResourceAggregator(QObject* context, std::function<ResourceSampler*()> sampler, Clock* clock,
                          std::chrono::milliseconds settle)
{
    return [context = QPointer(context), sampler = std::move(sampler), clock, settle](
               QDateTime start, QDateTime end,
               std::stop_token stop) -> QCoro::Task<std::optional<ResourceAggregate>> {
        (void)co_await clock->sleep(settle, std::move(stop));
        if (!context)
            co_return std::nullopt;
        auto aggregate = co_await engines::awaitFuture(engines::startOn(
            context.data(), [context, sampler, start, end]() -> QCoro::Task<std::optional<ResourceAggregate>> {
                ResourceSampler* current = context ? sampler() : nullptr;
                if (!current)
                    co_return std::nullopt;
                co_await current->sampleOnce();
                current = context ? sampler() : nullptr;
                if (!current)
                    co_return std::nullopt;
                co_return current->aggregateSince(start, end);
            }));
        co_return aggregate ? *aggregate : std::nullopt;
    };
}

} // namespace mirvo::worker
