/*
 * Builds a real model store on disk and checks which entries evictUnusedModels removes, when it
 * stops and how many bytes it reports. Tree mixes old candidates with entries that must stay: too
 * recent, in use, hidden, linked or not a model. Its free() derives the simulated free space from
 * the blocks still allocated under the root, so the probe given to the guard rises as entries
 * disappear. Ages are counted back from one fixed moment that is also passed to the guard.
 */
#include "StoreFixtures.h"

#include "modelstore/DiskBudget.h"
#include "modelstore/ModelFiles.h"
#include "platform/DiskUsage.h"
#include "TestMain.h"

#include <QTemporaryDir>

#include <filesystem>
#include <limits>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Test files are whole pages long, so that their length and their allocated blocks can agree.
constexpr quint64 page = 4096;
constexpr quint64 startFree = 1000 * page;
// A fixed UTC time keeps the one-second boundary below independent of the machine's clock and time
// zone.
const QDateTime now = QDateTime(QDate(2026, 5, 10), QTime(12, 0), QTimeZone::UTC);
const ModelIdentifier active{u"whisper-cpp"_s, u"active"_s, u"1"_s};

// Counts what the disk really holds: st_blocks is in units of 512 bytes, so 5 full pages are 40
// blocks or 20480 bytes. With lstat a link is seen as a link and fails S_ISREG, so its target adds
// nothing.
quint64 allocatedUnder(const QString& path)
{
    quint64 total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(QFile::encodeName(path).toStdString())) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total += quint64(st.st_blocks) * 512;
    }
    return total;
}

// A model store root whose volume gains exactly the space that eviction frees.
struct Tree {
    QTemporaryDir dir;
    QTemporaryDir outside;
    QString root = dir.filePath(u"models"_s);
    quint64 initialAllocated = 0;

    // Without secondsAgo the folder gets no last-use marker. The folder's own date is set last,
    // because creating a file inside would renew it.
    void folder(const QString& name, quint64 pages, std::optional<qint64> secondsAgo, std::optional<qint64> folderSecondsAgo = {})
    {
        const QString path = QDir(root).filePath(name);
        QVERIFY(writeBytes(QDir(path).filePath(u"weights.bin"_s), patternBytes(qsizetype(pages * page))));
        if (secondsAgo)
            ModelFiles::touchLastUse(path, now.addSecs(-*secondsAgo));
        if (folderSecondsAgo)
            setModified(path, now.addSecs(-*folderSecondsAgo));
    }
    void file(const QString& name, quint64 pages, qint64 secondsAgo)
    {
        const QString path = QDir(root).filePath(name);
        QVERIFY(writeBytes(path, patternBytes(qsizetype(pages * page))));
        setModified(path, now.addSecs(-secondsAgo));
    }
    // The candidates run from five days old down to one, in an order that differs from their
    // names. The entries in use are ten days old, so protection alone can keep them.
    void build()
    {
        constexpr qint64 day = 86400;
        file(u"loose.GGUF"_s, 5, 5 * day);                              // no marker: its own date, oldest
        folder(u"unmarked"_s, 6, std::nullopt, 4 * day);                 // never marked: the folder's date
        // Going by the folder's date, this one would be too recent to remove; the marker has to
        // win.
        folder(u"old-a"_s, 10, 3 * day, 0);                              // marked; the folder itself is new
        folder(u"old-b"_s, 12, 2 * day);
        folder(u"old-c"_s, 14, day);                                     // exactly one day: a candidate
        folder(u"recent"_s, 3, day - 1);                                 // one second short: stays
        folder(ModelFiles::modelDirectoryName(active), 8, 10 * day);     // in use: protected
        folder(u"parakeet-tdt-0.6b-v2"_s, 7, 10 * day);                 // in use, protected by a path of another spelling
        file(u"notes.txt"_s, 2, 10 * day);                               // not a model file
        folder(u".hidden"_s, 2, 10 * day);
        QVERIFY(QDir().mkpath(outside.filePath(u"elsewhere"_s)));
        QVERIFY(writeBytes(outside.filePath(u"elsewhere/w.bin"_s), patternBytes(4 * page)));
        // A link to a folder outside the root: neither the link nor its target may go.
        QVERIFY(QFile::link(outside.filePath(u"elsewhere"_s), QDir(root).filePath(u"link-out"_s)));
        // Taken once everything is written, since free() counts any later growth as lost space.
        initialAllocated = allocatedUnder(root);
    }
    // The in-use folders, as callers may spell them.
    QSet<QString> protectedFolders() const
    {
        // The second path holds "/./" and a trailing slash, so comparing plain strings would miss
        // the folder.
        return {ModelFiles::modelDirectory(root, active), root + u"/./parakeet-tdt-0.6b-v2/"_s};
    }
    // Once the 5 pages of loose.GGUF are gone, this answers 1005 pages instead of 1000.
    quint64 free() const { return startFree + (initialAllocated - allocatedUnder(root)); }
    QStringList entries() const
    {
        // Hidden entries are listed too, so the loss of .hidden would be noticed. The result is
        // sorted by name.
        auto list = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        return list;
    }
};

} // namespace

namespace MIRVO_TEST_UNIT {

class EvictionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void evicts_data()
    {
        QTest::addColumn<quint64>("bytesNeeded");
        QTest::addColumn<bool>("validBudget");
        // Listed by name, as entries() gives them, not in the order of removal.
        QTest::addColumn<QStringList>("removed");

        const quint64 all = std::numeric_limits<quint64>::max();
        // A need equal to the free space is already met; one byte more, in the next row, costs a
        // whole entry.
        QTest::newRow("enough free: nothing listed or removed") << startFree << true << QStringList{};
        QTest::newRow("the oldest alone is enough") << startFree + 1 << true << QStringList{u"loose.GGUF"_s};
        // 5 + 6 + 10 = 21 pages, or 86016 bytes, are met exactly by the three oldest, so old-b
        // stays.
        QTest::newRow("oldest first until enough")
            << startFree + (5 + 6 + 10) * page << true << QStringList{u"loose.GGUF"_s, u"old-a"_s, u"unmarked"_s};
        QTest::newRow("a need never met takes every candidate")
            << all << true << QStringList{u"loose.GGUF"_s, u"old-a"_s, u"old-b"_s, u"old-c"_s, u"unmarked"_s};
        QTest::newRow("an unreadable budget evicts nothing") << all << false << QStringList{};
    }

    void evicts()
    {
        QFETCH(quint64, bytesNeeded);
        QFETCH(bool, validBudget);
        QFETCH(QStringList, removed);
        Tree tree;
        tree.build();
        const QStringList before = tree.entries();
        auto defaults = UserDefaults::inMemory();
        // The value is not a number, so no budget can be read from it.
        if (!validBudget)
            defaults->setString(DiskBudgetPolicy::defaultsKey, u"twenty"_s);
        int probes = 0;
        const DiskSpaceGuard guard(*defaults, [&](const QString&) {
            ++probes;
            return std::optional<quint64>(tree.free());
        });

        const quint64 freed = guard.evictUnusedModels(tree.root, tree.protectedFolders(), bytesNeeded, now);

        QStringList gone;
        for (const QString& name : before) {
            if (!tree.entries().contains(name))
                gone << name;
        }
        QCOMPARE(gone, removed);
        // These repeat the page counts in Tree::build(), and the two must change together.
        const QMap<QString, quint64> pages{{u"loose.GGUF"_s, 5}, {u"unmarked"_s, 6}, {u"old-a"_s, 10},
                                           {u"old-b"_s, 12}, {u"old-c"_s, 14}};
        quint64 expectedFreed = 0;
        for (const QString& name : removed)
            expectedFreed += pages.value(name) * page;
        QCOMPARE(freed, expectedFreed);
        // What the link points to is never touched.
        QVERIFY(QFileInfo::exists(tree.outside.filePath(u"elsewhere/w.bin"_s)));
        // The budget is judged before the disk is even probed.
        if (!validBudget)
            QCOMPARE(probes, 0);
    }

    // Stops measuring and removing as soon as the need is met.
    void measuresAfterEachRemoval()
    {
        Tree tree;
        tree.build();
        auto defaults = UserDefaults::inMemory();
        const DiskSpaceGuard guard(*defaults, [&](const QString&) { return std::optional<quint64>(tree.free()); });
        // loose.GGUF supplies exactly the 5 missing pages, so unmarked, the next oldest, survives.
        QCOMPARE(guard.evictUnusedModels(tree.root, tree.protectedFolders(), startFree + 5 * page, now), 5 * page);
        QVERIFY(tree.entries().contains(u"unmarked"_s));
        // A missing root lists nothing and removes nothing.
        QCOMPARE(guard.evictUnusedModels(tree.dir.filePath(u"nowhere"_s), {}, std::numeric_limits<quint64>::max(), now),
                 0ULL);
    }

    // What eviction frees is told in the one size every screen gives a folder: a sparse file by its
    // length, hidden entries left out.
    void measuresAFolderAsTheScreensDo()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(u"models"_s);
        const QString old = QDir(root).filePath(u"old"_s);
        QVERIFY(QDir().mkpath(old + u"/.partial"_s));
        QFile sparse(old + u"/weights.bin"_s);
        // Resizing an empty file sets its length to 64 pages, or 262144 bytes, without writing
        // data, so counting blocks would give a smaller figure.
        QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(64 * page)));
        sparse.close();
        // Counting these hidden pages would make the size 67 pages instead of 64.
        QVERIFY(writeBytes(old + u"/.partial/part"_s, patternBytes(qsizetype(3 * page))));
        ModelFiles::touchLastUse(old, now.addSecs(-2 * 86400));
        const std::optional<quint64> measured = folderSizeBytes(old);
        QCOMPARE(measured, std::optional(64 * page));

        auto defaults = UserDefaults::inMemory();
        // A probe stuck at zero leaves the need unmet, and shows that the reported bytes come from
        // the folder's size and not from a gain in free space.
        const DiskSpaceGuard guard(*defaults, [](const QString&) { return std::optional<quint64>(0); });
        QCOMPARE(guard.evictUnusedModels(root, {}, std::numeric_limits<quint64>::max(), now), *measured);
        QVERIFY(!QFileInfo::exists(old));
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(EvictionTest)
#include "tst_eviction.moc"
