/*
 * Checks sleeps on the system clock and sleeps and timers on ManualClock, where time moves when a
 * test calls advance. A sleep yields true when its time has passed and false when its stop token
 * ended it. The coroutines write their outcome into locals of the test, and the QTRY macros run
 * the event loop until it appears, so those locals must live until the coroutine is done.
 */
#include "ManualClock.h"
#include "TestMain.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;
using mirvo::Clock;
using mirvo::test::ManualClock;

namespace MIRVO_TEST_UNIT {

class ClockTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void systemSleepElapses()
    {
        bool done = false, result = false;
        auto body = [&]() -> QCoro::Task<> {
            result = co_await Clock::system().sleep(20ms);
            done = true;
        };
        auto task = body(); // the closure must outlive its coroutine
        QTRY_VERIFY(done);
        QVERIFY(result);
    }

    void systemSleepStopsEarly()
    {
        std::stop_source stop;
        // The result starts as the opposite of what is expected, so only the finished sleep can
        // make the check pass.
        bool done = false, result = true;
        const auto start = Clock::system().monotonicNow();
        auto body = [&]() -> QCoro::Task<> {
            // An hour is far beyond the time QTRY_VERIFY waits, so only the stop can end this
            // sleep in time.
            result = co_await Clock::system().sleep(std::chrono::hours(1), stop.get_token());
            done = true;
        };
        auto task = body(); // the closure must outlive its coroutine
        // Stopped from another thread, as a controller's stop would be.
        std::thread([&] { stop.request_stop(); }).join();
        QTRY_VERIFY(done);
        QVERIFY(!result);
        QVERIFY(Clock::system().monotonicNow() - start < 10s);
    }

    void manualSleepersWakeInDeadlineOrder()
    {
        ManualClock clock;
        std::vector<int> order;
        auto sleeper = [&](int id, std::chrono::milliseconds d) -> QCoro::Task<> {
            if (co_await clock.sleep(d))
                order.push_back(id);
        };
        auto a = sleeper(1, 30s);
        auto b = sleeper(2, 5s);
        auto c = sleeper(3, 10s);
        // A QCoro task runs at once up to its first suspension, so all three sleeps are registered
        // without the event loop.
        QCOMPARE(clock.pendingSleeps(), 3);
        QCOMPARE(clock.nextWake(), std::chrono::milliseconds(5s));
        // At 9s only the 5s sleeper is due. The next step reaches 39s and passes both 10s and 30s,
        // which gives the order 2, 3, 1.
        clock.advance(9s);
        QTRY_COMPARE(order.size(), size_t(1));
        clock.advance(30s);
        QTRY_COMPARE(order.size(), size_t(3));
        QCOMPARE(order, (std::vector<int>{2, 3, 1}));
        QCOMPARE(clock.pendingSleeps(), 0);
        // The history keeps the order in which the sleeps were asked for, not the order of waking.
        const std::vector<std::chrono::milliseconds> asked{30s, 5s, 10s};
        QCOMPARE(clock.sleepHistory(), asked);
    }

    void manualSleepCancelledByToken()
    {
        ManualClock clock;
        std::stop_source stop;
        // Empty means still sleeping, which a plain bool could not tell apart from a stopped
        // sleep.
        std::optional<bool> result;
        auto body = [&]() -> QCoro::Task<> { result = co_await clock.sleep(1h, stop.get_token()); };
        auto task = body();
        stop.request_stop();
        QTRY_VERIFY(result.has_value());
        QVERIFY(!*result);
        QCOMPARE(clock.pendingSleeps(), 0);
    }

    void sleeperOutlivesItsClock()
    {
        std::stop_source stop;
        std::optional<bool> result;
        auto clock = std::make_unique<ManualClock>();
        auto body = [&]() -> QCoro::Task<> { result = co_await clock->sleep(1h, stop.get_token()); };
        auto task = body();
        // The clock goes away while a sleep on it is pending; the later stop must still resume the
        // coroutine, with false.
        clock.reset();
        stop.request_stop();
        QTRY_VERIFY(result.has_value());
        QVERIFY(!*result);
    }

    void sleeperOnAnotherThreadWakesThere()
    {
        ManualClock clock;
        QThread worker;
        worker.start();
        QObject context;
        context.moveToThread(&worker);
        // Atomic because the worker thread writes it while this thread polls it.
        std::atomic<QThread*> ranOn{nullptr};
        auto timer = clock.callAfter(5s, &context, [&] { ranOn = QThread::currentThread(); });
        // The sleep has to be pending before time moves, or advance could find nothing to wake.
        QTRY_COMPARE(clock.pendingSleeps(), 1);
        clock.advance(5s);
        QTRY_VERIFY(ranOn.load() != nullptr);
        QCOMPARE(ranOn.load(), &worker);
        // The thread must have finished before its QThread is destroyed at the end of the scope.
        worker.quit();
        worker.wait();
    }

    void cancelledTimerDoesNotFire()
    {
        ManualClock clock;
        int fired = 0;
        {
            auto timer = clock.callAfter(1s, this, [&] { ++fired; });
            QVERIFY(timer.isActive());
        } // dropping the handle cancels it
        // This later timer shows that the advance also went past the 1s deadline of the dropped
        // one.
        auto kept = clock.callAfter(2s, this, [&] { ++fired; });
        clock.advance(3s);
        QTRY_COMPARE(fired, 1);
        // Gives a wrongly kept callback time to arrive before the count is checked again.
        QTest::qWait(10);
        QCOMPARE(fired, 1);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(ClockTest)
#include "tst_clock.moc"
