/*
 * Checks the arithmetic that decides whether another shard fits in memory, the gate built on it,
 * and the parsing of a process's footprint from status text. A budget adds its reserve, the larger
 * of measured footprint and baseline plus model, and a size per shard, then compares the sum with
 * a ceiling. The gate gets footprint, ceiling and budget from probe functions, so the tests
 * replace them with lambdas. Absent or NaN input must not admit work. The last test leaves the
 * fixtures and measures the running process.
 */
#include "platform/ProcessFootprint.h"
#include "sensing/MemoryAdmission.h"
#include "TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

#include <sys/mman.h>

using mirvo::MemoryAdmissionGate;
using mirvo::MemoryAdmissionProbes;
using mirvo::MemoryBudget;
using mirvo::MemoryGatedReason;

namespace MIRVO_TEST_UNIT {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double GB = 1073741824.0;

} // namespace

namespace MIRVO_TEST_UNIT {

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot it is named after. Columns are fetched by name, so addColumn and QFETCH must agree in
// name and type.
class MemoryAdmissionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void canAdmit_data()
    {
        QTest::addColumn<MemoryBudget>("budget");
        QTest::addColumn<double>("used");
        QTest::addColumn<double>("ceiling");
        // The rows write 0ll because Qt Test checks each streamed value against the column type; a
        // plain 0 is an int and would stop the run with an assertion.
        QTest::addColumn<qint64>("inFlight");
        QTest::addColumn<qint64>("additional");
        QTest::addColumn<bool>("admits");

        const MemoryBudget away = MemoryBudget::away;
        // The process counts as at least baseline + model (7.5) even when it measures less.
        QTest::newRow("first shard: 1.5 + 1.5 + 7.5 = 10.5") << away << 2.0 << 12.0 << 0ll << 1ll << true;
        // 1.5 reserve + 7.5 floor + 2 x 1.5 for shards is 12.0, and a sum equal to the ceiling
        // still fits. A third shard makes it 13.5.
        QTest::newRow("second shard reaches the ceiling exactly") << away << 2.0 << 12.0 << 1ll << 1ll << true;
        QTest::newRow("third shard is over") << away << 2.0 << 12.0 << 2ll << 1ll << false;
        // 9.0 is above the 7.5 floor and replaces it: 1.5 + 9.0 + 1.5 = 12.0.
        QTest::newRow("footprint above the floor counts as measured") << away << 9.0 << 12.0 << 0ll << 1ll << true;
        QTest::newRow("a little more footprint holds") << away << 9.01 << 12.0 << 0ll << 1ll << false;
        QTest::newRow("in use keeps a bigger reserve") << MemoryBudget::inUse << 2.0 << 12.0 << 1ll << 1ll << false;
        QTest::newRow("no shard: reserve + floor fits") << away << 2.0 << 9.0 << 0ll << 0ll << true;
        QTest::newRow("no shard: just under") << away << 2.0 << 8.99 << 0ll << 0ll << false;
        // Taken as they are, -5 shards would lower the sum by 7.5 and hide a shortage. Both counts
        // become zero, which leaves exactly 9.0.
        QTest::newRow("negative counts are zero") << away << 2.0 << 9.0 << -3ll << -2ll << true;
        QTest::newRow("NaN ceiling") << away << 2.0 << notANumber << 0ll << 0ll << false;
        // std::max keeps its first argument when a comparison with NaN is false, so a NaN
        // footprint could quietly turn into the 7.5 floor and be admitted under 100. This row
        // rules that out.
        QTest::newRow("NaN footprint") << away << notANumber << 100.0 << 0ll << 0ll << false;
        QTest::newRow("NaN in the budget") << MemoryBudget{1.5, notANumber, 1.5, 1.5} << 2.0 << 100.0 << 0ll << 1ll << false;
        QTest::newRow("infinite ceiling") << away << 2.0 << inf << 1000ll << 1000ll << true;
    }
    void canAdmit()
    {
        QFETCH(MemoryBudget, budget);
        QFETCH(double, used);
        QFETCH(double, ceiling);
        QFETCH(qint64, inFlight);
        QFETCH(qint64, additional);
        QFETCH(bool, admits);
        QCOMPARE(budget.canAdmit(used, ceiling, inFlight, additional), admits);

        // The gate applies exactly this rule.
        const MemoryAdmissionGate gate(MemoryAdmissionProbes{[=] { return std::optional(used); },
                                                             [=] { return ceiling; }, [=] { return budget; }});
        // ignoreMessage has to come before the call that logs, and Qt Test fails the test if the
        // message never arrives. So this also checks that a hold is logged at info level.
        if (!admits)
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^MemoryAdmissionGate: hold")));
        const auto held = gate.check(inFlight, additional);
        QCOMPARE(held.has_value(), !admits);
        // The NaN rows pass the comparisons below because QCOMPARE, unlike ==, treats two NaN
        // doubles as equal.
        if (held) {
            // The reason carries the measured footprint, not the projected requirement.
            QCOMPARE(held->usedGB, used);
            QCOMPARE(held->ceilingGB, ceiling);
        }
    }

    // The count is the ceiling minus reserve and footprint, divided by the shard size, rounded
    // down, less the shards already running. With a ceiling of 13.5 that is (13.5 - 1.5 - 7.5) /
    // 1.5 = 3, and two running shards leave 1.
    void admissibleCount_data()
    {
        QTest::addColumn<MemoryBudget>("budget");
        QTest::addColumn<double>("used");
        QTest::addColumn<double>("ceiling");
        QTest::addColumn<qint64>("inFlight");
        QTest::addColumn<qint64>("count");

        const MemoryBudget away = MemoryBudget::away;
        QTest::newRow("room 3.0 fits two") << away << 2.0 << 12.0 << 0ll << 2ll;
        QTest::newRow("room 4.5 fits three") << away << 2.0 << 13.5 << 0ll << 3ll;
        QTest::newRow("running shards take their share") << away << 2.0 << 13.5 << 2ll << 1ll;
        QTest::newRow("negative running counts as none") << away << 2.0 << 12.0 << -4ll << 2ll;
        QTest::newRow("no room") << away << 2.0 << 9.0 << 0ll << 0ll;
        QTest::newRow("over the ceiling never goes negative") << away << 20.0 << 12.0 << 0ll << 0ll;
        // Dividing the room by a zero shard size would give infinity, which must not be mistaken
        // for unlimited room.
        QTest::newRow("no per-shard size") << MemoryBudget{1.5, 6, 0, 1.5} << 2.0 << 12.0 << 0ll << 0ll;
        QTest::newRow("NaN ceiling") << away << 2.0 << notANumber << 0ll << 0ll;
        QTest::newRow("NaN footprint") << away << notANumber << 12.0 << 0ll << 0ll;
        QTest::newRow("NaN in the budget") << MemoryBudget{1.5, notANumber, 1.5, 1.5} << 2.0 << 100.0 << 0ll << 0ll;
        // Converting a double outside the range of qint64 is undefined behaviour, so infinity and
        // 1e300 have to be caught before any cast and give the largest count.
        QTest::newRow("infinite ceiling saturates") << away << 2.0 << inf << 0ll
                                                    << std::numeric_limits<qint64>::max();
        QTest::newRow("absurd ceiling saturates") << away << 2.0 << 1e300 << 0ll << std::numeric_limits<qint64>::max();
    }
    void admissibleCount()
    {
        QFETCH(MemoryBudget, budget);
        QFETCH(double, used);
        QFETCH(double, ceiling);
        QFETCH(qint64, inFlight);
        QFETCH(qint64, count);
        QCOMPARE(budget.admissibleCount(used, ceiling, inFlight), count);
    }

    // Case does not matter, but the label must match as a whole. Whatever is not recognised, such
    // as q5_0 or a label with a leading space, gets the largest figure, so an unknown label cannot
    // make a model look small.
    void quantizationFootprint_data()
    {
        QTest::addColumn<std::optional<QString>>("label");
        QTest::addColumn<double>("gb");
        QTest::newRow("none") << std::optional<QString>() << 12.0;
        QTest::newRow("empty") << std::optional<QString>(QString()) << 12.0;
        QTest::newRow("Q4_0 in capitals") << std::optional<QString>(QStringLiteral("Q4_0")) << 3.0;
        QTest::newRow("4bit") << std::optional<QString>(QStringLiteral("4bit")) << 3.0;
        QTest::newRow("int4") << std::optional<QString>(QStringLiteral("int4")) << 3.0;
        QTest::newRow("INT8 in capitals") << std::optional<QString>(QStringLiteral("INT8")) << 6.0;
        QTest::newRow("q8") << std::optional<QString>(QStringLiteral("q8")) << 6.0;
        QTest::newRow("8bit") << std::optional<QString>(QStringLiteral("8bit")) << 6.0;
        QTest::newRow("fp16") << std::optional<QString>(QStringLiteral("fp16")) << 12.0;
        QTest::newRow("q5_0 is not a known label") << std::optional<QString>(QStringLiteral("q5_0")) << 12.0;
        QTest::newRow("not trimmed") << std::optional<QString>(QStringLiteral(" 4bit")) << 12.0;
    }
    void quantizationFootprint()
    {
        QFETCH(std::optional<QString>, label);
        QFETCH(double, gb);
        QCOMPARE(MemoryBudget::modelFootprintForQuantization(label), gb);
    }

    void presets()
    {
        // The four numbers are baseline, model, size per shard and reserve. Passing true raises
        // the reserve from 1.5 to 2.5, and the label sets the model size.
        QCOMPARE(MemoryBudget::forMode(false, QStringLiteral("q8_0")), (MemoryBudget{1.5, 6, 1.5, 1.5}));
        QCOMPARE(MemoryBudget::forMode(true, std::nullopt), (MemoryBudget{1.5, 12, 1.5, 2.5}));
        QCOMPARE(MemoryBudget::bootstrapForLightestTranscriptionModel(true),
                 (MemoryBudget{1.5, 1.2109375, 0.1953125, 2.5}));
        QCOMPARE(MemoryBudget::bootstrapForLightestTranscriptionModel(false).safetyReserveGB, 1.5);
        // 1.5 + 6 + 1.5 = 9.0 without shards; two shards add 3.0, and a negative count adds
        // nothing.
        QCOMPARE(MemoryBudget::away.fixedOverheadGB(), 9.0);
        QCOMPARE(MemoryBudget::away.projectedUsageGB(2), 12.0);
        QCOMPARE(MemoryBudget::away.projectedUsageGB(-2), 9.0);
    }

    void gateHoldsWithTheMeasuredFootprint()
    {
        // The lambdas capture calls and ceiling by reference, so both must outlive the gate, and a
        // later change to ceiling reaches the next check.
        QStringList calls;
        double ceiling = 12;
        MemoryAdmissionProbes probes{[&] {
                                         calls << QStringLiteral("used");
                                         return std::optional(2.0);
                                     },
                                     [&] {
                                         calls << QStringLiteral("ceiling");
                                         return ceiling;
                                     },
                                     [&] {
                                         calls << QStringLiteral("budget");
                                         return MemoryBudget::away;
                                     }};
        const MemoryAdmissionGate gate(probes);

        QTest::ignoreMessage(QtInfoMsg, "MemoryAdmissionGate: hold \u2014 Mirvo RAM budget exhausted (2.0 / 12.0 GB)");
        const auto held = gate.check(2, 1);
        QVERIFY(held);
        QCOMPARE(*held, (MemoryGatedReason{2.0, 12.0}));
        // Headroom is ceiling minus measured footprint, 12.0 - 2.0. It can be large during a hold,
        // because the reserve, the floor and the shards that caused the hold are not in it.
        QCOMPARE(held->headroomGB(), 10.0);
        QVERIFY(!held->isProbeFailure());
        QCOMPARE(held->description(), QStringLiteral("Mirvo RAM budget exhausted (2.0 / 12.0 GB)"));
        QCOMPARE(calls, (QStringList{QStringLiteral("ceiling"), QStringLiteral("budget"), QStringLiteral("used")}));

        // Every check reads the probes afresh.
        ceiling = 13.5;
        // Three shards need 1.5 + 7.5 + 4.5 = 13.5, so the raised ceiling is just enough.
        QCOMPARE(gate.check(2, 1), std::nullopt);
    }

    // With a ceiling of 1e9 and no shards requested, nothing but the absent footprint can cause
    // this hold.
    void unmeasurableFootprintFailsClosed()
    {
        const MemoryAdmissionGate gate(MemoryAdmissionProbes{[] { return std::optional<double>(); },
                                                             [] { return 1e9; }, [] { return MemoryBudget::away; }});
        QTest::ignoreMessage(QtCriticalMsg, "MemoryAdmissionGate: hold \u2014 RAM probe unavailable, failing closed");
        const auto held = gate.check(0, 0);
        QVERIFY(held);
        QVERIFY(held->isProbeFailure());
        QVERIFY(std::isnan(held->usedGB));
        QCOMPARE(held->ceilingGB, 1e9);
        QVERIFY(std::isnan(held->headroomGB()));
        QCOMPARE(held->description(), QStringLiteral("RAM probe unavailable \u2014 holding admission"));
    }

    void descriptionRounding()
    {
        QCOMPARE((MemoryGatedReason{7.96, 8.04}).description(),
                 QStringLiteral("Mirvo RAM budget exhausted (8.0 / 8.0 GB)"));
        // 11.25 is an exact tie in binary and goes to the even digit; rounding halves up would
        // print 11.3.
        QCOMPARE((MemoryGatedReason{11.25, 16}).description(),
                 QStringLiteral("Mirvo RAM budget exhausted (11.2 / 16.0 GB)"));
    }

    void footprintParsing_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<std::optional<quint64>>("bytes");
        const QByteArray head = "Name:\tmirvo\nVmRSS:\t  900000 kB\nRssAnon:\t  300000 kB\nRssFile:\t  600000 kB\n";
        // 600000 kB of the resident size are file pages, so (300000 + 12000) x 1024 = 319488000
        // bytes are expected.
        QTest::newRow("anonymous plus swap, file pages left out")
            << head + "VmSwap:\t   12000 kB\n" << std::optional<quint64>((300000ull + 12000ull) * 1024);
        QTest::newRow("no swap in use") << head + "VmSwap:\t       0 kB\n" << std::optional<quint64>(300000ull * 1024);
        // The part that was found would understate the footprint, so a missing line gives no value
        // at all.
        QTest::newRow("swap line missing") << head << std::optional<quint64>();
        QTest::newRow("anonymous line missing") << QByteArray("VmSwap:\t 0 kB\n") << std::optional<quint64>();
        QTest::newRow("unknown unit") << QByteArray("RssAnon:\t 5 MB\nVmSwap:\t 0 kB\n") << std::optional<quint64>();
        QTest::newRow("garbage") << QByteArray("RssAnon:\t lots kB\nVmSwap:\t 0 kB\n") << std::optional<quint64>();
        QTest::newRow("a longer key is another key")
            << QByteArray("RssAnonX:\t 5 kB\nVmSwap:\t 0 kB\n") << std::optional<quint64>();
        // The number fits in 64 bits, but multiplied by 1024 it does not, and a wrapped product
        // would pass for a real size.
        QTest::newRow("overflow") << QByteArray("RssAnon:\t 18446744073709551615 kB\nVmSwap:\t 0 kB\n")
                                  << std::optional<quint64>();
        QTest::newRow("empty") << QByteArray() << std::optional<quint64>();
    }
    void footprintParsing()
    {
        QFETCH(QByteArray, status);
        QFETCH(std::optional<quint64>, bytes);
        QCOMPARE(mirvo::parseAnonymousFootprintBytes(std::string_view(status.constData(), status.size())), bytes);

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("status")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(status);
        file.close();
        QCOMPARE(mirvo::readAnonymousFootprintBytes(file.fileName()), bytes);
    }

    void missingStatusFileIsUnreadable()
    {
        QCOMPARE(mirvo::readAnonymousFootprintBytes(QStringLiteral("/nonexistent/status")), std::nullopt);
    }

    // On the running process: touched heap counts, a touched file mapping does not.
    void measuresThisProcess()
    {
        const auto before = mirvo::readAnonymousFootprintBytes();
        QVERIFY(before);
        const auto gb = MemoryAdmissionProbes::mirvoProcessUsedGB();
        QVERIFY(gb && *gb > 0);

        constexpr std::size_t size = 64u << 20;
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("weights.bin")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(qint64(size)));
        // The pages stay file-backed because they are only read; writing to a private mapping
        // would create anonymous copies and spoil the check.
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.handle(), 0);
        QVERIFY(mapped != MAP_FAILED);
        // volatile keeps the compiler from dropping the reads, which are what brings the pages
        // into memory.
        volatile unsigned long sum = 0;
        for (std::size_t at = 0; at < size; at += 4096)
            sum = sum + static_cast<const unsigned char*>(mapped)[at];
        const auto afterMapping = mirvo::readAnonymousFootprintBytes();
        QVERIFY(afterMapping);
        // The 16 MiB allowance covers unrelated allocations, yet stays well below the 64 MiB that
        // would show if file pages counted.
        QVERIFY2(*afterMapping < *before + (16u << 20),
                 qPrintable(QStringLiteral("%1 → %2").arg(*before).arg(*afterMapping)));
        ::munmap(mapped, size);

        std::vector<char> heap(size);
        // Volatile writes, one a page: the compiler may not move them past the reading below, as it
        // may a memset of memory nothing else has seen.
        volatile char* pages = heap.data();
        for (std::size_t at = 0; at < size; at += 4096)
            pages[at] = 1;
        const auto afterHeap = mirvo::readAnonymousFootprintBytes();
        QVERIFY(afterHeap);
        // At least 60 of the 64 MiB must show up; the slack allows for memory released elsewhere
        // in the meantime.
        QVERIFY2(*afterHeap >= *afterMapping + size - (4u << 20),
                 qPrintable(QStringLiteral("%1 → %2").arg(*afterMapping).arg(*afterHeap)));
        QVERIFY(MemoryAdmissionProbes::mirvoProcessUsedGB().value_or(0) >= double(size) / GB);
        // The last loop step wrote at size - 4096. The sum is 0 because resize fills the new file
        // with zeros.
        QVERIFY(heap[size - 4096] == 1 && sum == 0);
    }
};

} // namespace MIRVO_TEST_UNIT

// A Q_OBJECT class defined in a .cpp file needs its moc output included after the class.
MIRVO_TEST_MAIN(MemoryAdmissionTest)
#include "tst_memoryadmission.moc"
