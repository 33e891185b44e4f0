/*
 * Checks how coordinator hints travel from response headers to the limits a worker applies, along
 * with the thread-count helpers and the holder that shares a suggestion between threads. Header
 * text is parsed into an optional suggestion, a newer suggestion can be merged onto the previous
 * one, and effectiveStrategy() then combines it with the local fallback, which acts as a ceiling.
 * Most cases are rows of a _data slot that the slot of the same name runs one by one. The affinity
 * test changes the calling thread's processor mask and must put it back before it compares
 * anything.
 */
#include "workerapi/StrategySuggestion.h"
#include "workerapi/ThreadCount.h"
#include "TestMain.h"

#include <QTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <sched.h>
#include <thread>

using namespace mirvo::workerapi;

namespace MIRVO_TEST_UNIT {

using S = CoordinatorStrategySuggestion;
using Headers = QList<std::pair<QByteArray, QByteArray>>;
using OptS = std::optional<S>;

// Stands in for a network reply: the parser asks for a header by name and gets the first match,
// compared without regard to case as HTTP requires. A missing header is nullopt, which differs
// from a header with an empty value.
std::optional<S> parse(const Headers& headers)
{
    return S::parse([&headers](const QByteArray& name) -> std::optional<QByteArray> {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return std::nullopt;
    });
}

S withThreads(qint64 n)
{
    S s;
    s.threadLimit = n;
    return s;
}

} // namespace

namespace MIRVO_TEST_UNIT {

class StrategyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsesHints_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<OptS>("expected");

        // An empty OptS means no suggestion at all. Rows whose headers are all unusable expect the
        // same, not a suggestion with empty fields.
        QTest::newRow("no headers") << Headers{} << OptS{};
        QTest::newRow("thread limit only") << Headers{{"X-Suggested-Thread-Limit", "4"}} << OptS{withThreads(4)};
        QTest::newRow("name in any case, plus sign") << Headers{{"x-suggested-thread-limit", "+4"}} << OptS{withThreads(4)};
        // Each value fails for its own reason: a leading space, a fraction where an integer is
        // needed, a decimal comma, an unknown word. "Metal" is refused here although the enum has
        // a Metal value, while the admission mode is accepted in capitals further down.
        QTest::newRow("all unreadable")
            << Headers{{"X-Suggested-Thread-Limit", " 4"},
                       {"X-Strategy-Version", "2.0"},
                       {"X-Suggested-Inference-Pool", "two"},
                       {"X-Suggested-Footprint-GB", "6,5"},
                       {"X-Suggested-Per-Shard-WS-GB", " 1.5"},
                       {"X-Preferred-Whisper-Encoder", "Metal"},
                       {"X-Admission-Mode", "maybe"}}
            << OptS{};
        // The coordinator can only lower limits: a negative or non-finite number means nothing.
        QTest::newRow("negative and non-finite count as absent")
            << Headers{{"X-Suggested-Thread-Limit", "-2"},
                       {"X-Suggested-Footprint-GB", "inf"},
                       {"X-Suggested-Per-Shard-WS-GB", "nan"},
                       {"X-Strategy-Version", "-1"},
                       {"X-Suggested-Inference-Pool", "-3"}}
            << OptS{};
        // One more than the largest qint64, 9223372036854775807. It must count as absent, not wrap
        // round or be clamped.
        QTest::newRow("overflowing integer") << Headers{{"X-Suggested-Thread-Limit", "9223372036854775808"}} << OptS{};
        // The joined text is not an integer as a whole, so neither 4 nor 5 is picked.
        QTest::newRow("repeated header joined by Qt") << Headers{{"X-Suggested-Thread-Limit", "4, 5"}} << OptS{};

        S full;
        // Zero survives parsing; raising it to one thread is left to effectiveStrategy().
        full.threadLimit = 0;
        full.modelFootprintGB = 10.0;
        full.perShardWorkingSetGB = 0.5;
        full.strategyVersion = 9223372036854775807LL;
        full.preferredWhisperEncoder = S::WhisperEncoderPreference::CoreML;
        full.inferencePoolSize = 2;
        full.admissionMode = AdmissionMode::Observe;
        // Exponent and hexadecimal notation are both readable: 1e1 is 10.0 and 0x1p-1 is 1 × 2^-1
        // = 0.5. The version is the largest qint64, the last value before the overflow row above.
        QTest::newRow("every hint")
            << Headers{{"X-Suggested-Thread-Limit", "0"},
                       {"X-Suggested-Footprint-GB", "1e1"},
                       {"X-Suggested-Per-Shard-WS-GB", "0x1p-1"},
                       {"X-Strategy-Version", "9223372036854775807"},
                       {"X-Preferred-Whisper-Encoder", "coreml"},
                       {"X-Suggested-Inference-Pool", "2"},
                       {"X-Admission-Mode", "OBSERVE"}}
            << OptS{full};
    }
    void parsesHints()
    {
        QFETCH(Headers, headers);
        QFETCH(OptS, expected);
        QVERIFY(parse(headers) == expected);
    }

    void headerNumbers()
    {
        // The smallest qint64 has no positive counterpart, so a parser that negates at the end
        // would overflow on it. Negative numbers are readable at this level; the suggestion parser
        // is what discards them.
        QCOMPARE(parseHeaderInteger("-9223372036854775808"), std::optional<qint64>(std::numeric_limits<qint64>::min()));
        QCOMPARE(parseHeaderInteger("-"), std::nullopt);
        QCOMPARE(parseHeaderInteger(""), std::nullopt);
        // The whole text has to be a number, so even a trailing space makes it unreadable.
        QCOMPARE(parseHeaderInteger("12 "), std::nullopt);
        QCOMPARE(parseHeaderDouble("6.5"), std::optional<double>(6.5));
        QCOMPARE(parseHeaderDouble("6.5x"), std::nullopt);
        QCOMPARE(parseHeaderDouble(""), std::nullopt);
    }

    void merge()
    {
        S previous;
        previous.threadLimit = 4;
        previous.inferencePoolSize = 2;
        previous.admissionMode = AdmissionMode::Observe;
        previous.preferredWhisperEncoder = S::WhisperEncoderPreference::Metal;
        S newer;
        newer.modelFootprintGB = 5;
        newer.threadLimit = 3;

        // The newer thread limit 3 replaces 4, and the encoder preference is carried over because
        // the newer suggestion has none. Pool size and admission mode are not carried over:
        // previous sets both, yet they stay empty here.
        S expected;
        expected.threadLimit = 3;
        expected.modelFootprintGB = 5;
        expected.preferredWhisperEncoder = S::WhisperEncoderPreference::Metal;
        QVERIFY(newer.mergedOnto(previous) == expected);
        QVERIFY(newer.mergedOnto(std::nullopt) == newer);
    }

    void effective_data()
    {
        QTest::addColumn<OptS>("suggestion");
        QTest::addColumn<LocalStrategyFallback>("fallback");
        QTest::addColumn<EffectiveStrategy>("expected");
        // In order: threads, model footprint, per-shard working set and shard count.
        // EffectiveStrategy adds the strategy version as a fifth value.
        const LocalStrategyFallback local{6, 6.0, 1.5, 2};
        const double nan = std::numeric_limits<double>::quiet_NaN();

        QTest::newRow("no suggestion") << OptS{} << local << EffectiveStrategy{6, 6.0, 1.5, 2, {}};
        QTest::newRow("zero threads become one") << OptS{withThreads(0)} << local << EffectiveStrategy{1, 6.0, 1.5, 2, {}};
        QTest::newRow("never above the local ceiling") << OptS{withThreads(12)} << local << EffectiveStrategy{6, 6.0, 1.5, 2, {}};
        // The two memory figures are decided separately: a footprint of 8 loses to the local 6.0,
        // while a working set of 1.0 beats the local 1.5. The version is passed through as it is.
        S memory;
        memory.modelFootprintGB = 8;
        memory.perShardWorkingSetGB = 1.0;
        memory.strategyVersion = 7;
        QTest::newRow("smaller memory wins") << OptS{memory} << local << EffectiveStrategy{6, 6.0, 1.0, 2, 7};
        memory.modelFootprintGB = 3;
        QTest::newRow("smaller suggested footprint") << OptS{memory} << local << EffectiveStrategy{6, 3.0, 1.0, 2, 7};
        QTest::newRow("shards at least one") << OptS{} << LocalStrategyFallback{6, 6.0, 1.5, 0}
                                             << EffectiveStrategy{6, 6.0, 1.5, 1, {}};
        // Checked directly while the table is being built, not as a row. Both 4 < NaN and NaN < 4
        // are false, so the result depends on which side the comparison falls back to.
        S any;
        any.modelFootprintGB = 4;
        const auto result = effectiveStrategy(any, LocalStrategyFallback{6, nan, 1.5, 1});
        QCOMPARE(result.modelFootprintGB, 4.0); // unordered: the suggestion wins
    }
    void effective()
    {
        QFETCH(OptS, suggestion);
        QFETCH(LocalStrategyFallback, fallback);
        QFETCH(EffectiveStrategy, expected);
        QVERIFY(effectiveStrategy(suggestion, fallback) == expected);
    }

    // The expected value is percent × cpus / 100, rounded to the nearest whole number with halves
    // going up, then kept between 1 and the processor count.
    void threadsFromCeiling_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<qint64>("cpus");
        QTest::addColumn<qint64>("threads");
        QTest::newRow("half of ten") << 50.0 << qint64(10) << qint64(5);
        // 55% of 10 is 5.5, which gives 6. The last row, 62.5% of 10, is 6.25 and also gives 6, so
        // fractions below a half are dropped.
        QTest::newRow("5.5 rounds up") << 55.0 << qint64(10) << qint64(6);
        QTest::newRow("0.5 rounds up to one") << 25.0 << qint64(2) << qint64(1);
        QTest::newRow("zero percent") << 0.0 << qint64(8) << qint64(1);
        QTest::newRow("above 100") << 150.0 << qint64(8) << qint64(8);
        QTest::newRow("negative") << -20.0 << qint64(8) << qint64(1);
        QTest::newRow("no processors counts as one") << 100.0 << qint64(0) << qint64(1);
        // NaN fails every ordered comparison, so clamping alone would not catch it; it is treated
        // as no ceiling.
        QTest::newRow("NaN counts as 100") << std::numeric_limits<double>::quiet_NaN() << qint64(8) << qint64(8);
        QTest::newRow("62.5 of 10") << 62.5 << qint64(10) << qint64(6);
    }
    void threadsFromCeiling()
    {
        QFETCH(double, percent);
        QFETCH(qint64, cpus);
        QFETCH(qint64, threads);
        QCOMPARE(threadLimitFromCpuCeiling(percent, cpus), threads);
    }

    // The processors this process may run on, not all the machine's.
    void activeProcessorsFollowTheAffinity()
    {
        cpu_set_t all;
        CPU_ZERO(&all);
        QCOMPARE(::sched_getaffinity(0, sizeof all, &all), 0);
        QCOMPARE(activeProcessorCount(), qint64(CPU_COUNT(&all)));
        // Processor 0 may lie outside the allowed set, for example in a container, so the lowest
        // permitted one is searched for. The loop ends because a running thread has at least one.
        int first = 0;
        while (!CPU_ISSET(first, &all))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        QCOMPARE(::sched_setaffinity(0, sizeof one, &one), 0);
        // Kept in a variable so the mask can be restored before the comparison. A failing QCOMPARE
        // returns at once and would leave the later tests pinned to one processor.
        const qint64 restricted = activeProcessorCount();
        QCOMPARE(::sched_setaffinity(0, sizeof all, &all), 0);
        QCOMPARE(restricted, qint64(1));
    }

    // With both values present the lower one counts, but not below one thread; with one missing,
    // the other decides.
    void effectiveThreadLimitRule()
    {
        QCOMPARE(effectiveThreadLimit(6, 0), std::optional<qint64>(1));
        QCOMPARE(effectiveThreadLimit(6, 4), std::optional<qint64>(4));
        QCOMPARE(effectiveThreadLimit(std::nullopt, 3), std::optional<qint64>(3));
        QCOMPARE(effectiveThreadLimit(6, std::nullopt), std::optional<qint64>(6));
    }

    // Readers never see a suggestion that mixes two writes: every field of a written suggestion
    // carries the same number. Run under the sanitizer build as well.
    void holderIsSafeUnderConcurrentUse()
    {
        // The doubles can be compared exactly, since whole numbers of this size have an exact
        // double representation.
        auto uniform = [](qint64 n) {
            S s;
            s.threadLimit = n;
            s.strategyVersion = n;
            s.inferencePoolSize = n;
            s.modelFootprintGB = double(n);
            s.perShardWorkingSetGB = double(n);
            return s;
        };
        StrategySuggestionHolder holder(uniform(0));
        std::atomic<bool> done{false};
        std::atomic<int> torn{0};
        std::atomic<int> reads{0};
        std::atomic<int> started{0};
        std::vector<std::thread> readers;
        // The number of readers must match the count the writer waits for below; with fewer, it
        // would wait forever.
        for (int r = 0; r < 3; ++r)
            readers.emplace_back([&] {
                ++started;
                while (!done.load()) {
                    // One copy is taken and checked as a whole. Reading the holder again for each
                    // field would mix writes even with a correct holder.
                    const auto s = holder.current();
                    ++reads;
                    // An empty holder is a valid state, since every hundredth write clears it, and
                    // it has no fields to compare.
                    if (!s)
                        continue;
                    const qint64 n = *s->threadLimit;
                    if (s->strategyVersion != n || s->inferencePoolSize != n || s->modelFootprintGB != double(n)
                        || s->perShardWorkingSetGB != double(n))
                        ++torn;
                }
            });
        std::thread writer([&] {
            // Writes must overlap the reads, so wait until every reader runs.
            while (started.load() < 3)
                std::this_thread::yield();
            // 20000 is a multiple of 100, so the final write is a clearing one, which the last
            // check relies on.
            for (qint64 n = 1; n <= 20000; ++n)
                holder.set(n % 100 == 0 ? std::nullopt : std::optional<S>(uniform(n)));
            // Set after the last write; the readers loop until they see it.
            done = true;
        });
        // The threads are joined before the first QCOMPARE, because an early return with a
        // joinable std::thread would end the program.
        writer.join();
        for (auto& t : readers)
            t.join();
        QCOMPARE(torn.load(), 0);
        QVERIFY(reads.load() > 0);
        QVERIFY(!holder.current()); // the last write cleared it
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(StrategyTest)
#include "tst_strategy.moc"
