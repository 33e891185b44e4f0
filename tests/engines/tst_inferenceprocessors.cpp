// Which processors an inference thread is bound to: the rule, then real threads bound and let go.

#include "engines/InferenceProcessors.h"
#include "TestMain.h"

#include <QTest>

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>

using namespace mirvo::engines;

namespace MIRVO_TEST_UNIT {

using Cpus = std::vector<int>;
using MaybeCpus = std::optional<Cpus>;

// The processors the calling thread may run on.
Cpus threadProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    Cpus cpus;
    if (::pthread_getaffinity_np(::pthread_self(), sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

// The processors this process may use.
Cpus processProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    Cpus cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

class InferenceProcessorsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freeProcessorsRule_data()
    {
        QTest::addColumn<Cpus>("allowed");
        QTest::addColumn<Cpus>("held");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("sessions");
        QTest::addColumn<MaybeCpus>("expected");
        // Two one-thread sessions on two processors, as a worker given two runs them.
        QTest::newRow("first session") << Cpus{6, 7} << Cpus{} << 1 << 2 << MaybeCpus(Cpus{6});
        QTest::newRow("second session") << Cpus{6, 7} << Cpus{6} << 1 << 2 << MaybeCpus(Cpus{7});
        QTest::newRow("a third finds none free") << Cpus{6, 7} << Cpus{6, 7} << 1 << 2 << MaybeCpus();
        // The free ones in the order given, skipping those held.
        QTest::newRow("two threads past one held") << Cpus{0, 1, 2, 3} << Cpus{1} << 2 << 2 << MaybeCpus(Cpus{0, 2});
        QTest::newRow("too few free") << Cpus{0, 1, 2, 3} << Cpus{0, 1, 2} << 2 << 2 << MaybeCpus();
        // Threads fewer than the processors: the scheduler keeps the room to use a free one.
        QTest::newRow("room left") << Cpus{0, 1, 2, 3, 4, 5, 6, 7} << Cpus{} << 3 << 2 << MaybeCpus();
        QTest::newRow("one session of all") << Cpus{0, 1, 2, 3} << Cpus{} << 4 << 1 << MaybeCpus(Cpus{0, 1, 2, 3});
        QTest::newRow("no threads") << Cpus{0, 1} << Cpus{} << 0 << 2 << MaybeCpus();
    }
    void freeProcessorsRule()
    {
        QFETCH(Cpus, allowed);
        QFETCH(Cpus, held);
        QFETCH(int, threads);
        QFETCH(int, sessions);
        QFETCH(MaybeCpus, expected);
        QCOMPARE(freeProcessors(allowed, held, threads, sessions), expected);
    }

    // Threads, one per processor this process may use, each bound to one of its own; one that ends lets its
    // processor go to the next, and one that finds none free runs wherever the process may.
    void threadsBoundApartAndLetGo()
    {
        const Cpus all = processProcessors();
        const int sessions = int(all.size());
        std::vector<Cpus> bound(all.size()), running(all.size());
        std::atomic<size_t> ready = 0;
        std::mutex gate;
        gate.lock();
        std::vector<std::thread> threads;
        for (size_t i = 0; i < all.size(); ++i) {
            threads.emplace_back([&, i] {
                bound[i] = bindInferenceThread(1, sessions).value_or(Cpus{});
                running[i] = threadProcessors();
                ++ready;
                // Held until every one is bound, so none lets its processor go early.
                const std::lock_guard wait(gate);
            });
        }
        QTRY_COMPARE(ready.load(), all.size());
        Cpus taken;
        for (size_t i = 0; i < all.size(); ++i) {
            QCOMPARE(bound[i].size(), size_t(1));
            QCOMPARE(running[i], bound[i]);
            taken.push_back(bound[i].front());
        }
        std::ranges::sort(taken);
        QCOMPARE(taken, all);

        // All held: one more runs unbound.
        MaybeCpus extraBound;
        Cpus extra;
        std::thread([&] {
            extraBound = bindInferenceThread(1, sessions);
            extra = threadProcessors();
        }).join();
        QCOMPARE(extraBound, MaybeCpus());
        QCOMPARE(extra, all);

        gate.unlock();
        for (std::thread& thread : threads)
            thread.join();
        // Their processors went with them.
        Cpus again;
        std::thread([&] { again = bindInferenceThread(1, sessions).value_or(Cpus{}); }).join();
        QCOMPARE(again, Cpus{all.front()});
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(InferenceProcessorsTest)
#include "tst_inferenceprocessors.moc"
