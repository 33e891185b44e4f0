/*
 * Checks how the application's data folder is located, created and filled from folders with
 * earlier names. Each test, and each data row, gets a fresh temporary folder, which init()
 * installs as the base override and cleanup() takes away again. A test usually plants files with
 * touch(), calls the real AppSupportDirectories functions, then compares the tree on disk and the
 * captured log lines with what it expects. The Qt message handler is shared by the whole process,
 * so a capture lives only inside the test that needs it.
 */
#include "config/AppSupportDirectories.h"

#include "TestEnvironment.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <latch>
#include <thread>
#include <vector>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Collects log lines of one category while alive.
class LogCapture {
public:
    // Drops lines left by an earlier capture, so counts start at zero. The handler does not call
    // the previous one, so messages of other categories are swallowed until the destructor
    // restores it.
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (context.category && qstrcmp(context.category, "computer.mirvo.AppSupportDirectories") == 0)
                s_lines.append(QStringLiteral("%1 %2").arg(type == QtInfoMsg ? u"info"_s : u"error"_s, message));
        });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Static because Qt takes a plain function pointer as handler, so the lambda cannot capture
    // this. Two captures alive at once would share the list.
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// Creates the parent folders first, since opening a file for writing does not. A failed QVERIFY
// marks the test as failed but returns only from this helper; the caller carries on.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// The relative paths of every file under a folder, sorted.
QStringList tree(const QString& folder)
{
    QStringList out;
    QDir dir(folder);
    // Without QDir::Hidden the rows with a ".hidden" file could not show whether it moved or
    // stayed.
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo& info : entries) {
        if (info.isDir()) {
            const QStringList inner = tree(info.filePath());
            // An empty folder has no child line to reveal it, so it is listed itself with a
            // trailing slash. That tells a newly made root, "Mirvo/", from a plain file, "Mirvo".
            if (inner.isEmpty())
                out << info.fileName() + u'/';
            for (const QString& child : inner)
                out << info.fileName() + u'/' + child;
        } else {
            out << info.fileName();
        }
    }
    return out;
}

} // namespace

namespace MIRVO_TEST_UNIT {

class TestAppSupport : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_dir;
    // Looks up m_dir on each call instead of storing a path, so it follows the new folder that
    // init() makes.
    struct Base {
        TestAppSupport* self;
        QString path() const { return self->m_dir->path(); }
        QString filePath(const QString& name) const { return self->m_dir->filePath(name); }
    } m_base{this};

private Q_SLOTS:
    void init()
    {
        // Replacing the old QTemporaryDir also deletes its folder, so nothing leaks from one data
        // row into the next.
        m_dir.emplace();
        AppSupportDirectories::setApplicationSupportDirectoryOverride(m_dir->path());
    }
    void cleanup() { AppSupportDirectories::setApplicationSupportDirectoryOverride(std::nullopt); }

    void migration_data()
    {
        QTest::addColumn<QStringList>("files");   // under the base folder
        QTest::addColumn<QStringList>("after");   // tree of the base folder afterwards
        QTest::addColumn<QStringList>("log");     // start of each log line

        QTest::newRow("root present: nothing moves")
            << QStringList{u"Mirvo/a"_s, u"MirvoCompute/b"_s, u"OvraCompute/c"_s}
            << QStringList{u"Mirvo/a"_s, u"MirvoCompute/b"_s, u"OvraCompute/c"_s} << QStringList{};
        QTest::newRow("compatibility folder moves whole")
            << QStringList{u"MirvoCompute/models/m.bin"_s, u"MirvoCompute/.hidden"_s, u"OvraCompute/c"_s}
            << QStringList{u"Mirvo/.hidden"_s, u"Mirvo/models/m.bin"_s, u"OvraCompute/c"_s}
            << QStringList{u"info Migrated compatibility Application Support directory from"_s};
        // A runtime folder pins MirvoCompute in place, so its children move one by one: bench.json
        // and models go, runtime and the dot file stay.
        QTest::newRow("runtime stays, children move")
            << QStringList{u"MirvoCompute/runtime/state"_s, u"MirvoCompute/models/m.bin"_s, u"MirvoCompute/bench.json"_s,
                           u"MirvoCompute/.hidden"_s, u"OvraCompute/c"_s}
            << QStringList{u"Mirvo/bench.json"_s, u"Mirvo/models/m.bin"_s, u"MirvoCompute/.hidden"_s,
                           u"MirvoCompute/runtime/state"_s, u"OvraCompute/c"_s}
            << QStringList{u"info Migrated compatibility Application Support children from"_s};
        // No child qualifies to move here, so the next older folder is used and OvraCompute/c
        // becomes Mirvo/c.
        QTest::newRow("only runtime and hidden: legacy folder moves")
            << QStringList{u"MirvoCompute/runtime/state"_s, u"MirvoCompute/.hidden"_s, u"OvraCompute/c"_s}
            << QStringList{u"Mirvo/c"_s, u"MirvoCompute/.hidden"_s, u"MirvoCompute/runtime/state"_s}
            << QStringList{u"info Migrated legacy Application Support directory from"_s};
        QTest::newRow("nothing earlier") << QStringList{} << QStringList{u"Mirvo/"_s} << QStringList{};
        // A plain file with the root's name also stops the migration; root() still returns that
        // path and logs nothing.
        QTest::newRow("root is a file") << QStringList{u"Mirvo"_s, u"OvraCompute/c"_s}
                                        << QStringList{u"Mirvo"_s, u"OvraCompute/c"_s} << QStringList{};
    }
    void migration()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, after);
        QFETCH(QStringList, log);
        for (const QString& file : files)
            touch(m_base.filePath(file));

        LogCapture capture;
        const QString root = AppSupportDirectories::root(true);
        QCOMPARE(root, m_base.filePath(u"Mirvo"_s));
        QCOMPARE(tree(m_base.path()), after);
        // Compared before the loop because a mismatch leaves the test here, which keeps the index
        // valid in both lists.
        QCOMPARE(capture.lines().size(), log.size());
        for (qsizetype i = 0; i < log.size(); ++i)
            QVERIFY2(capture.lines()[i].startsWith(log[i]), qPrintable(capture.lines()[i]));

        // Once the root exists the check is a no-op.
        touch(m_base.filePath(u"OvraCompute/late"_s));
        AppSupportDirectories::root(true);
        QVERIFY(QFile::exists(m_base.filePath(u"OvraCompute/late"_s)));
        QCOMPARE(capture.lines().size(), log.size());
    }

    void childrenAlreadyInRootStayBehind()
    {
        touch(m_base.filePath(u"MirvoCompute/runtime/state"_s));
        touch(m_base.filePath(u"MirvoCompute/bench.json"_s));
        touch(m_base.filePath(u"MirvoCompute/models/new.bin"_s));
        const QString root = m_base.filePath(u"Mirvo"_s);
        QVERIFY(QDir().mkpath(root + u"/models"_s));

        // Called directly: the root's existing "models" wins, the other child moves.
        QVERIFY(AppSupportDirectories::migrateCompatibilityChildren(m_base.filePath(u"MirvoCompute"_s), root));
        // The slash after "models" shows that folder is still empty: new.bin was not merged into
        // it.
        QCOMPARE(tree(root), (QStringList{u"bench.json"_s, u"models/"_s}));
        QVERIFY(QFile::exists(m_base.filePath(u"MirvoCompute/models/new.bin"_s)));
    }

    // Threads that ask at once all get the folder after the one migration, never half-moved.
    void concurrentCallersWaitForOneMigration()
    {
        // This file forces the child-by-child route, so 400 separate moves leave a wide window for
        // seeing a partial folder.
        touch(m_base.filePath(u"MirvoCompute/runtime/state"_s));
        QStringList expected;
        for (int i = 0; i < 400; ++i) {
            // Padding to three digits makes name order equal creation order: child-002 sorts
            // before child-010, as entryList() will return them.
            const QString name = u"child-%1"_s.arg(i, 3, 10, QLatin1Char('0'));
            touch(m_base.filePath(u"MirvoCompute/"_s + name));
            expected << name;
        }
        LogCapture capture;
        constexpr int threads = 8;
        // Holds each thread until all eight have arrived, so the calls to root() overlap.
        std::latch start(threads);
        // Sized up front so each thread writes only its own element and no lock is needed.
        std::vector<QStringList> seen(threads);
        std::vector<std::thread> callers;
        for (int t = 0; t < threads; ++t) {
            callers.emplace_back([&, t] {
                start.arrive_and_wait();
                const QString root = AppSupportDirectories::root(true);
                seen[t] = QDir(root).entryList(QDir::Files, QDir::Name);
            });
        }
        for (auto& caller : callers)
            caller.join();
        // Compared after the joins, on the test's own thread, where a failing QCOMPARE can leave
        // the test function.
        for (int t = 0; t < threads; ++t)
            QCOMPARE(seen[t], expected);
        QCOMPARE(capture.lines().size(), 1);
        QVERIFY(capture.lines().first().startsWith(u"info Migrated compatibility"_s));
    }

    void withoutCreatingNothingIsMade()
    {
        QCOMPARE(AppSupportDirectories::root(false), m_base.filePath(u"Mirvo"_s));
        QVERIFY(!QFile::exists(m_base.filePath(u"Mirvo"_s)));
    }

    void defaultFoldersFollowXdg()
    {
        // init() has set the override, which would hide the environment's folders, so it is
        // cleared first.
        AppSupportDirectories::setApplicationSupportDirectoryOverride(std::nullopt);
        test::TestEnvironment env;
        QCOMPARE(AppSupportDirectories::applicationSupportDirectory(), env.dataHome());
        QCOMPARE(AppSupportDirectories::root(true), env.dataHome() + u"/Mirvo"_s);
        QVERIFY(QFileInfo(env.dataHome() + u"/Mirvo"_s).isDir());
        // Logs belong under the state home, not beside the data in the data home.
        QCOMPARE(AppSupportDirectories::logsDirectory(), env.stateHome() + u"/Mirvo/Logs"_s);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(TestAppSupport)
#include "tst_appsupport.moc"
