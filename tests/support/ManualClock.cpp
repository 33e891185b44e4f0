/*
 * Holds a wall time and a monotonic time that move only on request, and a list of coroutines
 * sleeping until a monotonic deadline. A sleep adds its entry and suspends; advancing marks the
 * due entries and queues their wakes; each coroutine then resumes and removes its own entry. All
 * of it sits in one shared state behind one mutex.
 */
#include "ManualClock.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QTest>

#include <algorithm>

namespace mirvo::test {

ManualClock::ManualClock(QDateTime start)
{
    m_state->now = std::move(start);
    m_state->monotonic = MonotonicTime(std::chrono::hours(1000));
}

QDateTime ManualClock::now() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->now;
}

Clock::MonotonicTime ManualClock::monotonicNow() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->monotonic;
}

QCoro::Task<bool> ManualClock::sleep(Milliseconds duration, std::stop_token token)
{
    // After the suspension the clock itself may be gone, so from here on only this copy is used,
    // never a member.
    const std::shared_ptr<State> state = m_state;
    detail::Waker waker;
    bool woken = false;
    {
        std::lock_guard lock(state->mutex);
        // Recorded before the early returns, so the history also holds sleeps that were already
        // stopped or had no duration.
        state->history.push_back(duration);
        if (token.stop_requested())
            co_return false;
        if (duration <= Milliseconds::zero())
            co_return true;
        // The entry points at locals of this coroutine, which is why it is erased below before
        // they go out of scope.
        state->sleepers.push_back({state->monotonic + duration, &waker, &woken});
    }
    {
        // If the stop came after the check above, the callback runs right here in the constructor,
        // so that stop is not lost.
        std::stop_callback onStop(token, [&waker] { waker.wakeQueued(); });
        co_await qCoro(&waker, &detail::Waker::woken);
    }
    std::lock_guard lock(state->mutex);
    std::erase_if(state->sleepers, [&](const Sleeper& s) { return s.waker == &waker; });
    // A stop wins over the clock: a sleeper whose time has come still returns false if a stop was
    // requested before it resumed.
    co_return woken && !token.stop_requested();
}

void ManualClock::advance(Milliseconds step)
{
    std::lock_guard lock(m_state->mutex);
    m_state->monotonic += step;
    m_state->now = m_state->now.addMSecs(step.count());
    std::vector<Sleeper*> due;
    for (auto& s : m_state->sleepers)
        if (s.deadline <= m_state->monotonic && !*s.woken)
            due.push_back(&s);
    // With sleeps of 300 ms and 100 ms, a step of 500 ms wakes the 100 ms one first. The sort is
    // stable, so equal deadlines wake in the order they began.
    std::stable_sort(due.begin(), due.end(), [](auto* a, auto* b) { return a->deadline < b->deadline; });
    for (auto* s : due) {
        *s->woken = true;
        s->waker->wakeQueued();
    }
}

void ManualClock::setNow(const QDateTime& now)
{
    std::lock_guard lock(m_state->mutex);
    m_state->now = now;
}

int ManualClock::pendingSleeps() const
{
    std::lock_guard lock(m_state->mutex);
    return int(std::count_if(m_state->sleepers.begin(), m_state->sleepers.end(),
                             [](const Sleeper& s) { return !*s.woken; }));
}

int ManualClock::wakingSleeps() const
{
    std::lock_guard lock(m_state->mutex);
    return int(std::count_if(m_state->sleepers.begin(), m_state->sleepers.end(),
                             [](const Sleeper& s) { return *s.woken; }));
}

std::vector<Milliseconds> ManualClock::sleepHistory() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->history;
}

void ManualClock::clearSleepHistory()
{
    std::lock_guard lock(m_state->mutex);
    m_state->history.clear();
}

Milliseconds ManualClock::nextWake() const
{
    std::lock_guard lock(m_state->mutex);
    Milliseconds best{-1};
    for (const auto& s : m_state->sleepers) {
        if (*s.woken)
            continue;
        // After sleeps of 250 ms and 100 ms and a step of 40 ms, 210 and 60 are left, and 60 is
        // returned.
        const auto left = std::chrono::duration_cast<Milliseconds>(s.deadline - m_state->monotonic);
        if (best.count() < 0 || left < best)
            best = left;
    }
    return best;
}

void advanceUntil(const std::function<bool()>& ready, ManualClock& clock)
{
    QDeadlineTimer deadline(std::chrono::minutes(1));
    while (!ready()) {
        if (deadline.hasExpired())
            qFatal("nothing came of a minute of waiting");
        // A woken sleeper resumes first: moving on before it has would run its continuation late.
        if (clock.wakingSleeps() == 0 && clock.pendingSleeps() > 0)
            clock.advance(clock.nextWake());
        QTest::qWait(2);
    }
}

} // namespace mirvo::test
