// What the controller uses when the application gives nothing of its own: the idle seconds of the
// default performance metadata, read off the caller's thread and kept for a few seconds.

#include "ManualClock.h"
#include "TestMain.h"

#include "platform/IdleTime.h"
#include "worker/WorkerDefaults.h"

#include <QCoroTask>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <semaphore>

using namespace mirvo;
using namespace mirvo::worker;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

// A desktop whose idle-time answer takes as long as the test says.
class SlowIdleSource final : public IdleTimeSource {
public:
    std::optional<double> idleSeconds() override
    {
        ++calls;
        thread = QThread::currentThread();
        answer.acquire();
        return seconds.load();
    }
    std::atomic<int> calls{0};
    std::atomic<QThread*> thread{nullptr};
    std::atomic<double> seconds{42};
    std::counting_semaphore<16> answer{0};
};

class WorkerDefaultsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void idleSecondsAreReadElsewhereAndKept()
    {
        auto source = std::make_shared<SlowIdleSource>();
        mirvo::test::ManualClock clock;
        IdleSecondsCache cache(source, &clock, 5s);

        // Two readers while the desktop takes its time: one reading, on another thread, and this
        // thread goes on with its events meanwhile.
        std::optional<std::optional<double>> first, second;
        QCoro::connect(cache.idleSeconds(), this, [&](std::optional<double> v) { first = v; });
        QCoro::connect(cache.idleSeconds(), this, [&](std::optional<double> v) { second = v; });
        bool ticked = false;
        QTimer::singleShot(0, this, [&] { ticked = true; });
        QTRY_VERIFY(ticked);
        QTRY_COMPARE(source->calls.load(), 1);
        QVERIFY(source->thread.load() != QThread::currentThread());
        QVERIFY(!first && !second);
        source->answer.release();
        QTRY_VERIFY(first && second);
        QCOMPARE(*first, std::optional<double>(42));
        QCOMPARE(*second, std::optional<double>(42));

        // Within a few seconds the reading stands; after them, the desktop is asked again.
        source->seconds = 7;
        clock.advance(4s);
        QCOMPARE(QCoro::waitFor(cache.idleSeconds()), std::optional<double>(42));
        QCOMPARE(source->calls.load(), 1);
        clock.advance(2s);
        source->answer.release();
        QCOMPARE(QCoro::waitFor(cache.idleSeconds()), std::optional<double>(7));
        QCOMPARE(source->calls.load(), 2);
    }

    // The settle runs its whole delay, unless its token ends it first (a quit with the transcript
    // ready); either way the aggregate is then read (none here: no sampler).
    void settleEndsEarlyWhenStopped()
    {
        mirvo::test::ManualClock clock;
        QObject context;
        const auto aggregator = settledResourceAggregator(&context, [] { return nullptr; }, &clock, 2s);
        const QDateTime now = QDateTime::currentDateTimeUtc();

        bool settled = false;
        QCoro::connect(aggregator(now, now, {}), this, [&](std::optional<ResourceAggregate>) { settled = true; });
        QTest::qWait(20);
        QVERIFY(!settled);
        clock.advance(2s);
        QTRY_VERIFY(settled);

        std::stop_source quit;
        bool cut = false;
        QCoro::connect(aggregator(now, now, quit.get_token()), this,
                       [&](std::optional<ResourceAggregate> aggregate) { cut = !aggregate; });
        QTest::qWait(20);
        QVERIFY(!cut);
        quit.request_stop();
        QTRY_VERIFY(cut);
    }
};

} // namespace

MIRVO_TEST_MAIN(WorkerDefaultsTest)
#include "tst_workerdefaults.moc"
