#pragma once

#include "platform/Clock.h"

#include <QTimeZone>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mirvo::test {

// A clock that moves only when the test says so. Sleepers wake through their own thread's event loop,
// so after advance() a test lets events run (QTRY_*, QCoreApplication::processEvents) before asserting.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(12, 0), QTimeZone::UTC));

    QDateTime now() const override;
    MonotonicTime monotonicNow() const override;
    QCoro::Task<bool> sleep(Milliseconds duration, std::stop_token token = {}) override;

    // Moves both clocks forward and wakes every sleeper whose deadline has come, earliest first.
    void advance(Milliseconds step);
    // Moves the wall clock only (a change of the system time); sleepers are not woken.
    void setNow(const QDateTime& now);

    // Sleeps not yet woken, and every duration ever asked for, in order.
    int pendingSleeps() const;
    // Sleeps woken whose coroutines have not yet resumed (their thread has not run the wake yet).
    int wakingSleeps() const;
    std::vector<Milliseconds> sleepHistory() const;
    void clearSleepHistory();
    // The shortest time until a pending sleeper wakes, or -1 ms when none waits.
    Milliseconds nextWake() const;

private:
    struct Sleeper {
        MonotonicTime deadline;
        detail::Waker* waker;
        bool* woken;
    };
    // Shared with every sleeping coroutine, so one woken after the clock is gone touches nothing freed.
    struct State {
        std::mutex mutex;
        QDateTime now;
        MonotonicTime monotonic;
        std::vector<Sleeper> sleepers;
        std::vector<Milliseconds> history;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Runs this thread's events, moving the clock on to each sleep that starts, until ready() holds; a
// minute of real time without that is a test failure (qFatal).
void advanceUntil(const std::function<bool()>& ready, ManualClock& clock);

// Runs a task to its end, moving the clock on to each sleep it starts.
template <class T>
T drive(QCoro::Task<T> task, ManualClock& clock)
{
    advanceUntil([&task] { return task.isReady(); }, clock);
    return QCoro::waitFor(std::move(task));
}

} // namespace mirvo::test
