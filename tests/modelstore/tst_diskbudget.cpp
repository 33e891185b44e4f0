/*
 * Checks how a stored disk budget turns into limits on disk use, and when a write of a given size
 * is refused for lack of room. Each test builds a DiskSpaceGuard from in-memory settings and a
 * substitute probe, so the budget and the free bytes come from the test and not from the machine.
 * The stored number becomes a policy of reserve, model cache and audio cache; ensureFreeSpace then
 * weighs the free bytes against the required bytes plus the reserve and answers with success or a
 * typed error. Later cases cover the wording shown to the owner, an unusable budget and a volume
 * that cannot be measured.
 */
#include "StoreFixtures.h"

#include "config/UserDefaults.h"
#include "domain/AnyError.h"
#include "modelstore/DiskBudget.h"
#include "TestMain.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {
constexpr quint64 GiB = DiskSpace::gib;
// Used in two roles: the reserve reported for an unusable budget, and the ceiling at which a sum
// of sizes stops growing.
constexpr quint64 maxBytes = std::numeric_limits<quint64>::max();
} // namespace

namespace MIRVO_TEST_UNIT {

// Qt Test runs the private slots as tests and feeds a slot the rows of the slot with the same name
// plus "_data". The two names, and the column names and types read by QFETCH, must therefore
// change together.
class DiskBudgetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The reserve is a quarter of the budget but at least 5 GiB; the audio cache is a tenth of it
    // but at most 2 GiB. For 10 GiB the quarter is only 2.5 GiB, so the reserve is 5 GiB and the
    // audio cache 1 GiB. For 100 GiB the reserve is 25 GiB and the audio cache stops at 2 GiB.
    void policyFromStoredValue_data()
    {
        QTest::addColumn<std::optional<UserDefaults::Value>>("stored");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint64>("reserve");
        QTest::addColumn<quint64>("modelCache");
        QTest::addColumn<quint64>("audioCache");

        using V = std::optional<UserDefaults::Value>;
        QTest::newRow("nothing stored: 20 GB default") << V() << true << 5 * GiB << 20 * GiB << 2 * GiB;
        QTest::newRow("20") << V(qint64(20)) << true << 5 * GiB << 20 * GiB << 2 * GiB;
        QTest::newRow("5, lowest") << V(5.0) << true << 5 * GiB << 5 * GiB << 536870912ULL;
        QTest::newRow("10") << V(qint64(10)) << true << 5 * GiB << 10 * GiB << 1073741824ULL;
        QTest::newRow("100") << V(100.0) << true << 26843545600ULL << 100 * GiB << 2 * GiB;
        QTest::newRow("4096, highest") << V(4096.0) << true << 1099511627776ULL << 4096 * GiB << 2 * GiB;
        // A fractional budget is cut to whole bytes, so the expected value is computed with the
        // same conversion. A tenth of it is about 1.999 GiB, just under the 2 GiB cap, while its
        // quarter is raised to 5 GiB.
        const auto truncated = quint64(19.99 * double(GiB));
        QTest::newRow("19.99 stays below the 20 GiB step") << V(19.99) << true << 5 * GiB << truncated << truncated / 10;
        // Both bounds are inclusive, and a value just outside them is refused rather than moved to
        // the nearest bound.
        QTest::newRow("4.99") << V(4.99) << false << 0ULL << 0ULL << 0ULL;
        QTest::newRow("4096.01") << V(4096.01) << false << 0ULL << 0ULL << 0ULL;
        QTest::newRow("infinity") << V(std::numeric_limits<double>::infinity()) << false << 0ULL << 0ULL << 0ULL;
        QTest::newRow("NaN") << V(std::nan("")) << false << 0ULL << 0ULL << 0ULL;
        // The type is accepted here; the row fails because 1 lies below the minimum of 5.
        QTest::newRow("true reads as 1") << V(true) << false << 0ULL << 0ULL << 0ULL;
        QTest::newRow("text") << V(u"20"_s) << false << 0ULL << 0ULL << 0ULL;
        QTest::newRow("date") << V(QDateTime::currentDateTimeUtc()) << false << 0ULL << 0ULL << 0ULL;
    }

    void policyFromStoredValue()
    {
        QFETCH(std::optional<UserDefaults::Value>, stored);
        QFETCH(bool, valid);
        auto defaults = UserDefaults::inMemory();
        // An unset key is a case of its own: it yields the default, whereas a stored value that
        // cannot be used yields an error.
        if (stored)
            defaults->set(DiskBudgetPolicy::defaultsKey, *stored);
        const DiskSpaceGuard guard(*defaults, FakeVolume().probe());

        const auto policy = guard.policy();
        QCOMPARE(policy.has_value(), valid);
        if (valid) {
            QFETCH(quint64, reserve);
            QFETCH(quint64, modelCache);
            QFETCH(quint64, audioCache);
            QCOMPARE(policy->reserveBytes, reserve);
            QCOMPARE(policy->modelCacheBytes, modelCache);
            QCOMPARE(policy->audioCacheBytes, audioCache);
            QCOMPARE(guard.minimumFreeBytes(), reserve);
        } else {
            // Never the default: every reserve test must fail.
            QCOMPARE(guard.minimumFreeBytes(), maxBytes);
            QCOMPARE(policy.error().description(),
                     u"code=disk_space_invalid_budget; retryable=false; message=disk budget must be finite and "
                     u"between 5 and 4096 GiB"_s);
            // Text and dates have no numeric reading, so their error carries NaN. A bool is left
            // out of this group because it reads as a number.
            const bool notANumber = stored && !std::holds_alternative<double>(*stored)
                                    && !std::holds_alternative<qint64>(*stored) && !std::holds_alternative<bool>(*stored);
            if (notANumber)
                QVERIFY(std::isnan(policy.error().value));
        }
    }

    // The setting is read afresh at every call.
    void budgetChangeTakesEffectAtOnce()
    {
        auto defaults = UserDefaults::inMemory();
        const DiskSpaceGuard guard(*defaults, FakeVolume().probe());
        QCOMPARE(guard.minimumFreeBytes(), 5 * GiB);
        defaults->setDouble(DiskBudgetPolicy::defaultsKey, 100);
        // A quarter of 100 GiB is 25 GiB, which is 26843545600 bytes. The same guard object gives
        // both answers.
        QCOMPARE(guard.minimumFreeBytes(), 26843545600ULL);
    }

    void freeSpaceTest_data()
    {
        QTest::addColumn<quint64>("free");
        QTest::addColumn<quint64>("required");
        QTest::addColumn<quint64>("reserve");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<quint64>("reportedNeed");

        QTest::newRow("exactly enough") << 150ULL << 100ULL << 50ULL << true << 0ULL;
        QTest::newRow("one byte short") << 149ULL << 100ULL << 50ULL << false << 150ULL;
        // The need is required plus reserve, held at the largest value. Plain unsigned addition
        // would wrap to 9 here and let the request through.
        QTest::newRow("need saturates") << maxBytes - 1 << maxBytes << 10ULL << false << maxBytes;
        // Passing takes free bytes equal to or above the need, so the clamped need can still be
        // met by an equal value.
        QTest::newRow("saturated need met only by the largest value") << maxBytes << maxBytes << 1ULL << true << 0ULL;
    }

    void freeSpaceTest()
    {
        QFETCH(quint64, free);
        QFETCH(quint64, required);
        QFETCH(quint64, reserve);
        QFETCH(bool, passes);
        auto defaults = UserDefaults::inMemory();
        FakeVolume volume;
        volume.free->store(free);
        const DiskSpaceGuard guard(*defaults, volume.probe());
        QTemporaryDir dir;

        const auto result = guard.ensureFreeSpace(dir.path(), required, reserve);
        QCOMPARE(result.has_value(), passes);
        if (!passes) {
            QFETCH(quint64, reportedNeed);
            const auto* shortfall = std::get_if<DiskSpace::InsufficientDiskSpace>(&result.error());
            QVERIFY(shortfall);
            QCOMPARE(shortfall->requiredBytes, reportedNeed);
            QCOMPARE(shortfall->freeBytes, free);
        }
    }

    // A folder not created yet is measured (and reported) at its nearest existing ancestor.
    void shortfallIsReportedAtNearestExistingFolder()
    {
        auto defaults = UserDefaults::inMemory();
        FakeVolume volume;
        // The need is 2 GiB plus a reserve of 0.5 GiB, against 1.5 GiB free. These are the 2.5 and
        // 1.5 in the message below.
        volume.free->store(GiB + GiB / 2);
        const DiskSpaceGuard guard(*defaults, volume.probe());
        QTemporaryDir dir;
        const QString missing = dir.filePath(u"models/whisper-cpp--m--1/weights.bin.partial"_s);

        const auto result = guard.ensureFreeSpace(missing, 2 * GiB, GiB / 2);
        QVERIFY(!result.has_value());
        const auto& shortfall = std::get<DiskSpace::InsufficientDiskSpace>(result.error());
        QCOMPARE(shortfall.path, dir.path());
        // The probe itself must have been asked about the existing folder; a corrected path in the
        // error alone would not show that.
        QCOMPARE(*volume.lastProbedPath, dir.path());
        QCOMPARE(shortfall.description(), u"code=disk_space_insufficient; retryable=false; message=need 2.5 GiB free at "_s
                                              + dir.path() + u", found 1.5 GiB"_s);
        QCOMPARE(existingProbePath(u"/definitely/not/here"_s), u"/"_s);
    }

    // What the owner reads: the reserve kept and the room still missing, rounded up, never "0 MB".
    void shortfallInOwnersWords_data()
    {
        QTest::addColumn<quint64>("free");
        QTest::addColumn<quint64>("required");
        QTest::addColumn<QString>("sizes");
        constexpr quint64 MiB = 1048576;
        // Exactly the reserve is free, so the whole 8 MiB is missing.
        QTest::newRow("a download's size short") << 5 * GiB << 8 * MiB << u"keeps 5 GB free and needs 8 MB more"_s;
        QTest::newRow("one byte short") << 5 * GiB + 8 * MiB - 1 << 8 * MiB << u"keeps 5 GB free and needs 1 MB more"_s;
        // Missing are 5 GiB + 8 MiB - 3 MiB, about 5.005 GiB. Rounding up to one decimal gives
        // 5.1, so freeing the stated amount is enough.
        QTest::newRow("a full disk") << 3 * MiB << 8 * MiB << u"keeps 5 GB free and needs 5.1 GB more"_s;
    }
    void shortfallInOwnersWords()
    {
        QFETCH(quint64, free);
        QFETCH(quint64, required);
        QFETCH(QString, sizes);
        auto defaults = UserDefaults::inMemory();
        FakeVolume volume;
        volume.free->store(free);
        const DiskSpaceGuard guard(*defaults, volume.probe());
        const QString models = QDir::home().filePath(u".local/share/Mirvo/models"_s);
        // Nothing is stored, so the reserve passed in is the 5 GiB that belongs to the default
        // budget.
        const auto result = guard.ensureFreeSpace(models, required, guard.minimumFreeBytes());
        QVERIFY(!result.has_value());
        const auto& shortfall = std::get<DiskSpace::InsufficientDiskSpace>(result.error());
        // The models folder may or may not exist on the machine, so the reported path can be any
        // existing folder from home down to it. The expected text is built from that path, with
        // the home part shortened to "~".
        const QString shown = shortfall.path == QDir::homePath() ? u"~"_s : u'~' + shortfall.path.mid(QDir::homePath().size());
        QCOMPARE(DiskSpace::ownerDescription(AnyError(shortfall)),
                 u"Not enough disk space in %1: Mirvo %2."_s.arg(shown, sizes));
        // Any other error keeps its own words.
        QCOMPARE(DiskSpace::ownerDescription(AnyError::fromMessage(u"Network error"_s)), u"Network error"_s);
    }

    void invalidBudgetFailsEveryTest()
    {
        auto defaults = UserDefaults::inMemory();
        defaults->setString(DiskBudgetPolicy::defaultsKey, u"lots"_s);
        FakeVolume volume;
        volume.free->store(maxBytes);
        const DiskSpaceGuard guard(*defaults, volume.probe());

        // Nothing is required, no reserve is asked for and the volume reports the largest possible
        // free space, so the unusable budget is the one reason left to refuse.
        const auto result = guard.ensureFreeSpace(u"/"_s, 0, 0);
        QVERIFY(!result.has_value());
        QVERIFY(std::holds_alternative<DiskSpace::InvalidDiskBudget>(result.error()));
    }

    void unmeasurableVolumeHasNoFreeSpace()
    {
        auto defaults = UserDefaults::inMemory();
        // An empty optional means the measurement failed. It counts as zero free bytes, so even a
        // single required byte is refused.
        const DiskSpaceGuard guard(*defaults, [](const QString&) { return std::optional<quint64>(); });
        QCOMPARE(guard.freeBytes(u"/"_s), 0ULL);
        QVERIFY(!guard.ensureFreeSpace(u"/"_s, 1, 0).has_value());
        // The real probe measures something on a real folder.
        QVERIFY(DiskSpaceGuard::statvfsFreeBytes(QDir::tempPath()).has_value());
    }
};

} // namespace MIRVO_TEST_UNIT

// The class has Q_OBJECT and is declared in a .cpp, so its moc output has to be included after it.
MIRVO_TEST_MAIN(DiskBudgetTest)
#include "tst_diskbudget.moc"
