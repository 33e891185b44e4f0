/*
 * Exercises the settings store against real files in temporary folders and against an in-memory
 * store. Most file tests follow one path: a store sets a value, the file is read back as raw bytes
 * or JSON, or a second store is opened on the same path to see what really reached the disk.
 * Failures are provoked through the operating system, with a file size limit, folder and file
 * permissions, and a child process killed while writing. For that last case the test program
 * starts itself again, and runTests() sends the child to hammer() instead of the test object.
 */
#include "config/UserDefaults.h"

#include "TestEnvironment.h"
#include "TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <limits>
#include <sys/resource.h>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

// Makes writes past `bytes` fail (EFBIG) while alive: a full disk in the middle of a write, even for root.
class FileSizeLimit {
public:
    // Lowers the soft limit only. The hard limit stays as it was, because a process without
    // privileges could not raise it again in the destructor.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // The default action of SIGXFSZ ends the process. With the signal ignored, the oversized
        // write returns an error that the store can report.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_previous.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        // Restored after the limit, so that no write can meet the low limit with the default
        // action back in place.
        std::signal(SIGXFSZ, m_handler);
    }

private:
    // Both limits as found by the constructor; the destructor puts them back unchanged.
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
};

// Whether the file system refuses this process a write into a read-only folder (root is never refused).
bool permissionsEnforced(const QString& readOnlyFolder)
{
    // Tries a real write instead of looking at the user id, so the answer also holds for other
    // ways of being exempt from permissions.
    QFile probe(readOnlyFolder + QStringLiteral("/probe"));
    if (probe.open(QIODevice::WriteOnly)) {
        // Opening has already created an empty file. It must go, or it would turn up when the
        // folder is listed.
        probe.remove();
        return false;
    }
    return true;
}

// A file that cannot be opened gives the same empty result as an empty file, so callers compare
// with content they know is not empty.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content. A failed QVERIFY returns from this helper alone and the calling test
// runs on, though it is already marked as failed.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A payload of n copies of one letter, so a reader can tell a whole value from a torn one.
QString payload(int round)
{
    // Round 0 gives 'a', round 25 gives 'z' and round 26 gives 'a' again, so neighbouring rounds
    // differ in every character.
    return QString(200000, QChar(0x61 + round % 26));
}

// Child mode: rewrite the store as fast as possible until killed, reporting each finished write.
int hammer(const QString& path)
{
    // Runs before a QCoreApplication exists, since runTests() branches off first.
    auto store = UserDefaults::open(path);
    for (int round = 0;; ++round) {
        store->setString(u"big"_s, payload(round));
        // Exit code 2 ends the output early, so the parent counts too few lines and fails instead
        // of waiting for good.
        if (store->lastWriteError())
            return 2;
        store->setInteger(u"round"_s, round);
        std::printf("%d\n", round);
        // Standard output is a pipe here and would be buffered in blocks; without the flush the
        // parent would see the rounds late.
        std::fflush(stdout);
    }
}

} // namespace

namespace MIRVO_TEST_UNIT {

// Qt Test runs the private slots in order of declaration. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per row.
class TestUserDefaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTripThroughFile_data()
    {
        QTest::addColumn<UserDefaults::Value>("value");
        // Turns each literal into the variant type first. The column is declared with that type,
        // and Qt Test refuses a cell of another type such as a plain bool.
        const auto v = [](UserDefaults::Value x) { return x; };
        QTest::newRow("true") << v(true);
        QTest::newRow("false") << v(false);
        // 9223372036854775807 does not fit a double exactly; stored as a JSON number read through
        // double it would come back changed.
        QTest::newRow("int64 max") << v(std::numeric_limits<qint64>::max());
        QTest::newRow("int64 min") << v(std::numeric_limits<qint64>::min());
        QTest::newRow("zero integer") << v(qint64(0));
        // The sum is 0.30000000000000004, which needs 17 significant digits to come back as the
        // same double.
        QTest::newRow("double") << v(0.1 + 0.2);
        // JSON does not tell 3.0 from 3, so the type has to be stored next to the value.
        QTest::newRow("whole double stays double") << v(3.0);
        // JSON has no number for infinity, so these two rows need a form of their own in the file.
        QTest::newRow("infinity") << v(std::numeric_limits<double>::infinity());
        QTest::newRow("-infinity") << v(-std::numeric_limits<double>::infinity());
        QTest::newRow("text") << v(u"Grüße \"quoted\" / \n line"_s);
        QTest::newRow("empty text") << v(QString());
        QTest::newRow("one-element list") << v(QStringList{u"only"_s});
        QTest::newRow("empty list") << v(QStringList{});
        QTest::newRow("list") << v(QStringList{u"a"_s, QString(), u"c"_s});
        QTest::newRow("date") << v(QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 589), QTimeZone::UTC));
        // QDateTime compares instants: 09:26:53.589 one hour ahead of UTC equals 08:26:53.589 UTC,
        // whichever zone comes back.
        QTest::newRow("date in another zone") << v(QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 589), QTimeZone::fromSecondsAheadOfUtc(3600)));
        // The length 10 is given because the data starts with a zero byte, where a constructor
        // without a length would stop.
        QTest::newRow("data") << v(QByteArray("\x00\x01\xff binary", 10));
        QTest::newRow("empty data") << v(QByteArray());
    }
    void roundTripThroughFile()
    {
        QFETCH(UserDefaults::Value, value);
        QTemporaryDir dir;
        // The folder "sub" does not exist yet, so the first write also has to create it.
        const QString path = dir.filePath(u"sub/defaults.json"_s);
        {
            // The inner scope destroys the writing store first, so the second one can get the
            // value from the file alone.
            auto store = UserDefaults::open(path);
            store->set(u"key"_s, value);
            QVERIFY(!store->lastWriteError());
        }
        auto reopened = UserDefaults::open(path);
        QVERIFY(!reopened->loadError());
        const auto back = reopened->object(u"key"_s);
        QVERIFY(back);
        // Compared before the value, so that a double 3.0 coming back as integer 3 shows up as a
        // change of type.
        QCOMPARE(back->index(), value.index());  // the type survives
        QVERIFY(*back == value);
    }

    // Kept out of the round-trip table because NaN is unequal to itself, and the comparison there
    // would fail even for a perfect copy.
    void nanSurvives()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"d.json"_s);
        UserDefaults::open(path)->setDouble(u"x"_s, std::numeric_limits<double>::quiet_NaN());
        QVERIFY(std::isnan(UserDefaults::open(path)->doubleValue(u"x"_s)));
    }

    void fileIsPrivateAndReadable()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"defaults.json"_s);
        auto store = UserDefaults::open(path);
        store->setBool(u"app.showInMenuBar"_s, false);
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        const QJsonObject values = QJsonDocument::fromJson(readAll(path)).object().value(u"values"_s).toObject();
        // The dot in the key does not nest: it is one name under "values", whose entry holds the
        // value under its type name. An absent entry would give an undefined QJsonValue, which
        // differs from false.
        QCOMPARE(values.value(u"app.showInMenuBar"_s).toObject().value(u"bool"_s), QJsonValue(false));
    }

    // Each row gives one stored value and what the lenient readers make of it. Fractions are cut
    // towards zero, so 2.9 reads as 2 and -2.9 as -2.
    void coercions_data()
    {
        QTest::addColumn<UserDefaults::Value>("value");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<qint64>("asInteger");
        QTest::addColumn<double>("asDouble");
        QTest::addColumn<bool>("isNumber");
        const auto v = [](UserDefaults::Value x) { return x; };
        QTest::newRow("true") << v(true) << true << qint64(1) << 1.0 << true;
        QTest::newRow("integer 7") << v(qint64(7)) << true << qint64(7) << 7.0 << true;
        QTest::newRow("double 2.9") << v(2.9) << true << qint64(2) << 2.9 << true;
        QTest::newRow("double -2.9") << v(-2.9) << true << qint64(-2) << -2.9 << true;
        // 1e300 lies far above the largest qint64, about 9.22e18. Converting it directly is
        // undefined in C++, so the integer reader has to stop at the limit.
        QTest::newRow("huge double clamps") << v(1e300) << true << std::numeric_limits<qint64>::max() << 1e300 << true;
        QTest::newRow("nan reads as 0") << v(std::numeric_limits<double>::quiet_NaN()) << false << qint64(0)
                                        << std::numeric_limits<double>::quiet_NaN() << true;
        // Surrounding blanks and capitals do not matter for the word, but it counts as true
        // without being a number.
        QTest::newRow("text YES") << v(u" YES "_s) << true << qint64(0) << 0.0 << false;
        QTest::newRow("text 12") << v(u"12"_s) << true << qint64(12) << 12.0 << true;
        QTest::newRow("text 0") << v(u"0"_s) << false << qint64(0) << 0.0 << true;
        QTest::newRow("text word") << v(u"maybe"_s) << false << qint64(0) << 0.0 << false;
        // A list is not reduced to its one element, though the text "1" alone would read as a
        // number.
        QTest::newRow("list") << v(QStringList{u"1"_s}) << false << qint64(0) << 0.0 << false;
    }
    void coercions()
    {
        QFETCH(UserDefaults::Value, value);
        QFETCH(bool, asBool);
        QFETCH(qint64, asInteger);
        QFETCH(double, asDouble);
        QFETCH(bool, isNumber);
        auto store = UserDefaults::inMemory();
        store->set(u"k"_s, value);
        QCOMPARE(store->boolValue(u"k"_s), asBool);
        QCOMPARE(store->integerValue(u"k"_s), asInteger);
        if (std::isnan(asDouble))
            QVERIFY(std::isnan(store->doubleValue(u"k"_s)));
        else
            QCOMPARE(store->doubleValue(u"k"_s), asDouble);
        // number() tells a value that reads as no number from 0.
        QCOMPARE(store->number(u"k"_s).has_value(), isNumber);
        // Typed readers answer only for their own type.
        QCOMPARE(store->string(u"k"_s).has_value(), std::holds_alternative<QString>(value));
        QCOMPARE(store->stringList(u"k"_s).has_value(), std::holds_alternative<QStringList>(value));
    }

    void absentKeys()
    {
        auto store = UserDefaults::inMemory();
        // boolValue() gives false both for an absent key and for a stored false; contains() is
        // what tells them apart, as the end of this test shows.
        QVERIFY(!store->contains(u"x"_s));
        QCOMPARE(store->boolValue(u"x"_s), false);
        QCOMPARE(store->integerValue(u"x"_s), 0);
        QCOMPARE(store->string(u"x"_s), std::nullopt);
        QCOMPARE(store->date(u"x"_s), std::nullopt);
        QVERIFY(store->path().isEmpty());
        store->setBool(u"x"_s, false);  // in memory: nothing to write
        QVERIFY(!store->lastWriteError());
        QVERIFY(store->contains(u"x"_s));
    }

    void changeNotifications()
    {
        auto store = UserDefaults::inMemory();
        QSignalSpy spy(store.get(), &UserDefaults::valueChanged);
        store->setInteger(u"a"_s, 1);
        store->setInteger(u"a"_s, 1);  // same value: silent
        store->setDouble(u"a"_s, 1.0); // same number, other type: a change
        store->setString(u"b"_s, u"x"_s);
        store->remove(u"a"_s);
        store->remove(u"a"_s);  // already gone: silent
        // Six calls, four signals: the integer, the double, the text and the first removal. The
        // key is the first argument, so index 2 is "b" and index 3 the removal of "a".
        QCOMPARE(spy.size(), 4);
        QCOMPARE(spy.at(0).at(0).toString(), u"a"_s);
        QCOMPARE(spy.at(2).at(0).toString(), u"b"_s);
        QCOMPARE(spy.at(3).at(0).toString(), u"a"_s);
    }

    void removalPersists()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"d.json"_s);
        auto store = UserDefaults::open(path);
        store->setBool(u"keep"_s, true);
        store->setBool(u"drop"_s, true);
        store->remove(u"drop"_s);
        QCOMPARE(UserDefaults::open(path)->keys(), QStringList{u"keep"_s});
    }

    void damagedFileIsSetAsideNotLost()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"defaults.json"_s);
        // Cut off after a key, as a write that stopped halfway would leave it.
        writeAll(path, "{ \"values\": { \"a\": ");
        auto store = UserDefaults::open(path);
        QVERIFY(store->loadError());
        QCOMPARE(store->loadError()->kind, UserDefaultsError::Kind::malformed);
        QVERIFY(store->loadError()->message().contains(path));
        QVERIFY(store->keys().isEmpty());
        // The end of the name is matched by a wildcard, since it is chosen when the file is set
        // aside.
        const QStringList aside = QDir(dir.path()).entryList({u"defaults.json.corrupt-*"_s});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(dir.filePath(aside.first())), "{ \"values\": { \"a\": "_ba);

        // Writing afterwards makes a fresh file and leaves the damaged copy alone.
        store->setBool(u"b"_s, true);
        QVERIFY(!store->lastWriteError());
        QVERIFY(UserDefaults::open(path)->boolValue(u"b"_s));
        QCOMPARE(QDir(dir.path()).entryList({u"defaults.json.corrupt-*"_s}).size(), 1);
    }

    void entriesOfUnknownFormKeptVerbatim()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"defaults.json"_s);
        // Three kinds of entry: one that can be read, one with an unknown type name, and one whose
        // type is known but whose value does not fit it.
        writeAll(path, R"({"format":2,"values":{"known":{"bool":true},"future":{"color":"teal"},"bad":{"integer":"x"}}})");
        auto store = UserDefaults::open(path);
        QVERIFY(!store->loadError());
        QVERIFY(store->boolValue(u"known"_s));
        // The key counts as present although no value can be given for it, so a caller must not
        // take contains() as a promise that object() has a result.
        QVERIFY(store->contains(u"future"_s));
        QCOMPARE(store->object(u"future"_s), std::nullopt);
        store->setInteger(u"bad"_s, 5);  // our own value replaces the unreadable one
        store->setBool(u"other"_s, true);

        const QJsonObject values = QJsonDocument::fromJson(readAll(path)).object().value(u"values"_s).toObject();
        QCOMPARE(values.value(u"future"_s).toObject().value(u"color"_s).toString(), u"teal"_s);
        QCOMPARE(UserDefaults::open(path)->integerValue(u"bad"_s), 5);
    }

    void diskFullMidWriteKeepsPreviousFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"defaults.json"_s);
        auto store = UserDefaults::open(path);
        store->setString(u"name"_s, u"before"_s);
        const QByteArray before = readAll(path);
        // Makes sure the small file fits well below the 4096 bytes allowed next, so that the
        // failure comes from the 20000 characters.
        QVERIFY(before.size() < 2048);

        {
            // The block ends the limit before the checks, which write files again themselves.
            FileSizeLimit limit(4096);
            store->setString(u"name"_s, QString(20000, QLatin1Char('x')));
        }
        const auto failed = store->lastWriteError();
        QVERIFY(failed);
        QCOMPARE(failed->kind, UserDefaultsError::Kind::writeFailed);
        QCOMPARE(readAll(path), before);
        // Hidden files are listed too, so a temporary file left by the failed write would be
        // found.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"defaults.json"_s});
        QCOMPARE(UserDefaults::open(path)->string(u"name"_s), std::optional(u"before"_s));

        // The running store keeps the new value and saves it with the next successful write.
        QCOMPARE(store->string(u"name"_s)->size(), 20000);
        store->setBool(u"x"_s, true);
        QVERIFY(!store->lastWriteError());
        QCOMPARE(UserDefaults::open(path)->string(u"name"_s)->size(), 20000);
    }

    void readOnlyFolderKeepsPreviousFile()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"cfg"_s);
        const QString path = folder + u"/defaults.json"_s;
        auto store = UserDefaults::open(path);
        store->setString(u"name"_s, u"before"_s);
        const QByteArray before = readAll(path);

        // Taking away the write right on the folder stops new files from being created in it,
        // while the existing file stays readable.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (!permissionsEnforced(folder)) {
            // Given back before skipping too, or the temporary folder could not be removed.
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("this user may write into read-only folders");
        }
        store->setString(u"name"_s, u"after"_s);
        const auto failed = store->lastWriteError();
        // Comes before the checks because a failing one leaves the function at once.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QVERIFY(failed);
        QCOMPARE(failed->kind, UserDefaultsError::Kind::writeFailed);
        QVERIFY(failed->message().contains(path));
        QCOMPARE(readAll(path), before);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"defaults.json"_s});
        // The running store still answers with the new value, and the next write saves it.
        QCOMPARE(store->string(u"name"_s), std::optional(u"after"_s));
        store->setBool(u"x"_s, true);
        QVERIFY(!store->lastWriteError());
        QCOMPARE(UserDefaults::open(path)->string(u"name"_s), std::optional(u"after"_s));
    }

    void unreadableFileIsNeverReplaced()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"defaults.json"_s);
        writeAll(path, R"({"values":{"precious":{"bool":true}}})");
        // The file can be written but not read, so a store that just overwrote it would succeed
        // and lose the entry.
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        if (QFile probe(path); probe.open(QIODevice::ReadOnly))
            QSKIP("this user may read unreadable files");
        auto store = UserDefaults::open(path);
        QCOMPARE(store->loadError()->kind, UserDefaultsError::Kind::unreadable);
        store->setBool(u"x"_s, true);
        QVERIFY(store->lastWriteError());
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(UserDefaults::open(path)->boolValue(u"precious"_s));
    }

    void leftoverTempFileOfACrashedWriteIsHarmless()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"defaults.json"_s);
        UserDefaults::open(path)->setString(u"name"_s, u"saved"_s);
        writeAll(dir.filePath(u".defaults.json.tmp-crashed"_s), "{\"values\":{\"name\":{\"te");
        // The half-written file sits beside the real one under another name, and opening must
        // ignore its content.
        QCOMPARE(UserDefaults::open(path)->string(u"name"_s), std::optional(u"saved"_s));
    }

    void killedWriterLeavesAWholeFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"defaults.json"_s);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), test::selfArguments({u"--hammer"_s, path}));
        QVERIFY(child.waitForStarted());
        // Let it finish a few writes, then kill it without warning, most likely in the middle of one.
        QByteArray out;
        // Ends at five finished rounds, or when ten seconds pass without output or the child has
        // ended; the check below tells these apart.
        while (out.count('\n') < 5 && child.waitForReadyRead(10000))
            out += child.readAllStandardOutput();
        QVERIFY2(out.count('\n') >= 5, out.constData());
        child.kill();
        // The child must be gone before the file is opened, or it could still replace it during
        // the checks.
        QVERIFY(child.waitForFinished());

        auto store = UserDefaults::open(path);
        QVERIFY2(!store->loadError(), qPrintable(store->loadError() ? store->loadError()->message() : QString()));
        const auto big = store->string(u"big"_s);
        QVERIFY(big);
        QCOMPARE(big->size(), 200000);
        // A mix of two rounds would have the right length but not one letter: 120000 of 'c' and
        // 80000 of 'd' would count 120000.
        QCOMPARE(big->count(big->front()), 200000);
    }

    void standardPathFollowsXdgConfigHome()
    {
        // Must exist before the path is asked for, since the path is expected inside its
        // configuration folder.
        test::TestEnvironment env;
        QCOMPARE(UserDefaults::standardPath(), env.configHome() + u"/Mirvo/defaults.json"_s);
    }
};

} // namespace MIRVO_TEST_UNIT

namespace MIRVO_TEST_UNIT {

// A child started by a test runs the helper its arguments name; otherwise the tests run.
int runTests(int argc, char** argv)
{
    // Needs exactly the flag and the path after the program name; other arguments go on to Qt
    // Test.
    if (argc == 3 && qstrcmp(argv[1], "--hammer") == 0)
        return hammer(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestUserDefaults test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_ENTRY(runTests)

#include "tst_userdefaults.moc"
