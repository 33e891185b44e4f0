// The configuration store over real files in a private home, with a manual clock for the debounce.

#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "config/YamlLineEditor.h"
#include "domain/ModelIdentifier.h"

#include "ManualClock.h"
#include "TestEnvironment.h"
#include "YamlCheck.h"
#include "TestMain.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace mirvo;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace MIRVO_TEST_UNIT {

// The machine most tests assume. With it the store's defaults are an away CPU ceiling of 70 and an
// away RAM ceiling capped at 12.
const WorkerConfigStore::Machine mac16{ChipTier::t1, 16};

// Worked out on each call because the home folder is looked up at run time. A constant would be
// fixed before init() has set up the test's own home.
QString configPath()
{
    return QDir::homePath() + u"/.mirvo/config.yaml"_s;
}

// Creates the folder if needed and replaces the file. Line ends are written as given, since the
// file is not opened in text mode. A failed open ends this helper, not the calling test.
void writeFile(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// Keeps \r\n as it is in the file. A file that cannot be opened gives an empty string, so a check
// for some expected line then fails.
QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The smallest file the tests treat as that of an enrolled worker. It ends with a line feed, so
// tests can append sections directly.
const QString enrolled = u"coordinator_url: https://c.example\nworker_id: w1\n"_s;

// Lets queued work (coroutines resumed through the event loop) run.
void settle()
{
    // Several rounds, because a resumed coroutine can queue further work. It does not wait for
    // time to pass; only m_clock moves the debounce.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

namespace MIRVO_TEST_UNIT {

// Each test writes a file, builds a store, edits it and then looks at the file or at a second
// store built from it. Saves happen in two ways: by moving the manual clock over the 500 ms
// debounce and letting the event loop run, or at once through flush().
class TestWorkerConfigStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after each test function, and for each row of a
    // table, so no file passes from one row to the next.
    void init();
    void cleanup();

    void loadTable_data();
    void loadTable();
    void hostileValuesNeverBreakTheFile();
    void settersKeepTheAllowedValuesOnly();
    void payoutValuesAreCheckedWhole_data();
    void payoutValuesAreCheckedWhole();
    void unreadableFileIsNeverWritten_data();
    void unreadableFileIsNeverWritten();
    void linkedFileStaysALink();
    void defaultsFollowTheMachine();
    void debounceCoalescesABurst();
    void equalAssignmentNotifiesNobodyButStillSaves();
    void saveKeepsUnknownLinesByteForByte();
    void saveNeverPassesTheReadLimit_data();
    void saveNeverPassesTheReadLimit();
    void everyLineEndReadsAndIsKept_data();
    void everyLineEndReadsAndIsKept();
    void saveWritesIntegersAndReconcilesInUseCeilings();
    void noFileKeepsEditsDirtyAndMergesOnceTheFileAppears();
    void demoModeNeverTouchesTheFile();
    void olderFileIsMigratedOnceAndEditsAreSaved();
    void reloadDuringPendingSaveKeepsTheEdit();
    void cancelPendingSaveForgetsEdits();

private:
    // Tests hold the store in a local variable, so it is gone before cleanup() resets the defaults
    // it was built with. A further call gives an independent store, which tests use to see what
    // the file really says.
    std::unique_ptr<WorkerConfigStore> makeStore(WorkerConfigStore::Machine machine = mac16)
    {
        return std::make_unique<WorkerConfigStore>(*m_defaults, m_clock, machine);
    }

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<UserDefaults> m_defaults;
    // Not replaced by init(), so its time runs on from test to test. Tests therefore move it by
    // amounts and do not rely on an absolute time.
    test::ManualClock m_clock;
};

// The environment comes first, because the paths used afterwards are looked up in the home it
// provides.
void TestWorkerConfigStore::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    m_defaults = UserDefaults::inMemory();
}

// Takes down in the reverse order of init().
void TestWorkerConfigStore::cleanup()
{
    m_defaults.reset();
    m_env.reset();
}

void TestWorkerConfigStore::loadTable_data()
{
    QTest::addColumn<QString>("yaml");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");
    // Tells whether loading alone must leave a save pending, because the values in the file were
    // brought in line with each other.
    QTest::addColumn<bool>("rewritesAtOnce");

    // Has in-use ceilings but no pause_on_activity, so the store must work out the switch from the
    // ceilings: both above 0 means it goes on working.
    const QString legacyInUse = enrolled + u"resource_policy:\n  in_use_cpu_ceiling_pct: 40\n  in_use_ram_ceiling_gb: 8\n"_s;
    QTest::newRow("identity only: defaults") << enrolled << "batchDepth" << QVariant(2) << false;
    QTest::newRow("no switch, both in-use > 0: works while in use")
        << legacyInUse << "pauseOnActivity" << QVariant(false) << true;
    QTest::newRow("no switch, ceilings kept") << legacyInUse << "inUseCpuCeiling" << QVariant(40.0) << true;
    // One ceiling at 0 is enough to count as paused, and a paused store holds 0 for both, so the
    // 40 for the CPU is dropped too.
    QTest::newRow("no switch, RAM 0: paused")
        << QString(enrolled + u"resource_policy:\n  in_use_cpu_ceiling_pct: 40\n  in_use_ram_ceiling_gb: 0\n"_s)
        << "inUseCpuCeiling" << QVariant(0.0) << true;
    // Here the switch is given and wins over the ceiling: "yes" reads as true and the 30 becomes
    // 0.
    QTest::newRow("switch on zeroes ceilings")
        << QString(enrolled + u"idle_detection:\n  pause_on_activity: yes\nresource_policy:\n  in_use_cpu_ceiling_pct: 30\n"_s)
        << "inUseCpuCeiling" << QVariant(0.0) << true;
    // Numbers outside 1 to 8 move to the nearer end, 0 to 1 and 12 to 8, while text that is no
    // number gives the default 2. None of these repairs causes a save.
    QTest::newRow("max_shards 0") << QString(enrolled + u"polling:\n  max_shards: 0\n"_s) << "batchDepth" << QVariant(1)
                                  << false;
    QTest::newRow("max_shards 12") << QString(enrolled + u"polling:\n  max_shards: 12\n"_s) << "batchDepth"
                                   << QVariant(8) << false;
    QTest::newRow("max_shards text") << QString(enrolled + u"polling:\n  max_shards: many\n"_s) << "batchDepth"
                                     << QVariant(2) << false;
    // Capitals are accepted when loading and the value is held in small letters. The setters are
    // stricter and refuse them.
    QTest::newRow("run_mode Always") << QString(enrolled + u"run_schedule:\n  run_mode: 'Always'\n"_s) << "runMode"
                                     << QVariant(u"always"_s) << false;
    QTest::newRow("run_mode unknown") << QString(enrolled + u"run_schedule:\n  run_mode: sometimes\n"_s) << "runMode"
                                      << QVariant(u"idle"_s) << false;
    // Cut to the cap of the 16 GB machine, which is 12.
    QTest::newRow("away RAM above cap") << QString(enrolled + u"resource_policy:\n  away_ram_ceiling_gb: 20\n"_s)
                                        << "awayRamCeilingGB" << QVariant(12.0) << false;
    // "nan" can be parsed as a floating-point number, but no comparison with it holds, so it has
    // to be caught before a range check.
    QTest::newRow("idle minutes nan") << QString(enrolled + u"idle_detection:\n  min_idle_minutes: nan\n"_s)
                                      << "idleMinutes" << QVariant(3.0) << false;
    QTest::newRow("payout pair") << QString(enrolled + u"payout_method: paypal\n"_s) << "payoutMethod"
                                 << QVariant(u"paypal"_s) << false;
    QTest::newRow("serving mode in capitals") << QString(enrolled + u"model_preferences:\n  serving_mode: Manual\n"_s)
                                              << "modelServingMode" << QVariant(u"manual"_s) << false;
    QTest::newRow("serving mode unknown") << QString(enrolled + u"model_preferences:\n  serving_mode: '*auto'\n"_s)
                                          << "modelServingMode" << QVariant(u"auto"_s) << false;
    QTest::newRow("payout method not a word") << QString(enrolled + u"payout_method: 'ach: x'\n"_s) << "payoutMethod"
                                              << QVariant(u"ach"_s) << false;
}

void TestWorkerConfigStore::loadTable()
{
    QFETCH(QString, yaml);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    QFETCH(bool, rewritesAtOnce);

    writeFile(configPath(), yaml);
    auto store = makeStore();
    // Read by name through the property system, so one table can cover properties of different
    // types.
    QCOMPARE(store->property(property.toLatin1().constData()), expected);
    QCOMPARE(store->hasPendingSave(), rewritesAtOnce);
    if (rewritesAtOnce) {
        // Can be created after the store, because a pending save does not run until the clock is
        // moved.
        QSignalSpy saved(store.get(), &WorkerConfigStore::saved);
        m_clock.advance(500ms);
        // The save resumes through the event loop, so the count is polled instead of checked at
        // once.
        QTRY_COMPARE(saved.count(), 1);
        const bool paused = store->pauseOnActivity();
        QVERIFY(readFile(configPath()).contains(paused ? u"  pause_on_activity: true\n"_s : u"  pause_on_activity: false\n"_s));
        // A finished save leaves no field marked as edited.
        QCOMPARE(store->dirtyFields(), QSet<QString>());
    }
}

// Checks the written file with a second YAML parser, since reading it back with the store alone
// could hide a quoting mistake that both its sides share.
void TestWorkerConfigStore::hostileValuesNeverBreakTheFile()
{
    MIRVO_REQUIRE_PYYAML(python);
    const QStringList method{u"payout_method"_s};
    const QStringList schedule{u"payout_schedule"_s};
    const QStringList mode{u"model_preferences"_s, u"serving_mode"_s};
    // What the owner appended to a sound file, the key, and the value the store keeps and writes.
    const struct {
        // The text is appended to the enrolled file. The key is given as a path from the top
        // level, and the last field is the value expected in the store and in the file.
        const char* edit;
        QStringList key;
        const char* kept;
    } rows[] = {
        {"payout_method: 'ach: x'\n", method, "ach"},
        {"payout_schedule: \"[weekly\"\n", schedule, "weekly"},
        {"model_preferences:\n  serving_mode: '*auto'\n", mode, "auto"},
        {"payout_method: '{ach'\n", method, "ach"},
        {"payout_method: '&ach'\n", method, "ach"},
        {"payout_method: '!ach'\n", method, "ach"},
        {"payout_schedule: '@weekly'\n", schedule, "weekly"},
        {"payout_schedule: '%weekly'\n", schedule, "weekly"},
        {"payout_method: '- ach'\n", method, "ach"},
        {"payout_method: '|'\n", method, "ach"},
        {"payout_method: 'ach, wire'\n", method, "ach"},
        // Words the coordinator may use, which a parser reads as something else when left plain.
        {"payout_method: 'yes'\n", method, "yes"},
        {"payout_method: 'null'\n", method, "null"},
        {"payout_schedule: \"30\"\n", schedule, "30"},
        {"payout_schedule: '2025-01-31'\n", schedule, "2025-01-31"},
    };
    // Holds a copy of each row's result, because the next row overwrites config.yaml. The copies
    // are named by the count so far, starting with 0.yaml.
    QTemporaryDir results;
    QList<test::YamlCase> cases;
    for (const auto& row : rows) {
        const QString kept = QString::fromLatin1(row.kept);
        // Shown when a check fails, to tell which row of the loop it was.
        const QByteArray context = row.edit;
        writeFile(configPath(), enrolled + QString::fromLatin1(row.edit));
        auto store = makeStore();
        const char* property = row.key == method ? "payoutMethod" : row.key == schedule ? "payoutSchedule" : "modelServingMode";
        QVERIFY2(store->property(property) == QVariant(kept), context.constData());

        // One unrelated edit rewrites every key the store owns.
        store->setIdleMinutes(7);
        // Saves at once, without moving the clock.
        store->flush();
        auto again = makeStore();
        QVERIFY2(again->property(property) == QVariant(kept), context.constData());

        const QString copy = results.filePath(QString::number(cases.size()) + u".yaml"_s);
        QVERIFY(QFile::copy(configPath(), copy));
        // The kept value is expected as text, so a plain yes, null, 30 or date that the parser
        // turned into another type would fail. The 7 is expected as a number.
        cases.append({copy, {{row.key, kept}, {{u"idle_detection"_s, u"min_idle_minutes"_s}, 7}, {{u"worker_id"_s}, u"w1"_s}}, {}});
    }
    // The copies are checked in one go after the loop.
    const QString failures = test::yamlFailures(python, cases);
    QVERIFY2(failures.isEmpty(), qPrintable(failures));
}

void TestWorkerConfigStore::settersKeepTheAllowedValuesOnly()
{
    // Sets a method other than the default, so the check below can tell a kept value from a reset
    // one.
    writeFile(configPath(), QString(enrolled + u"payout_method: paypal\n"_s));
    auto store = makeStore();
    QSignalSpy method(store.get(), &WorkerConfigStore::payoutMethodChanged);
    QSignalSpy mode(store.get(), &WorkerConfigStore::modelServingModeChanged);
    const QRegularExpression kept(u"kept (payoutMethod|payoutSchedule|modelServingMode)"_s);
    // Each call accepts one message, and an expected message that does not come fails the test.
    // Four refused calls follow, so there must be exactly four warnings.
    for (int i = 0; i < 4; ++i)
        QTest::ignoreMessage(QtWarningMsg, kept);
    store->setPayoutMethod(u"ach: x"_s);
    store->setPayoutSchedule(u"[weekly"_s);
    store->setModelServingMode(u"*auto"_s);
    // A lone surrogate is half a character and has no valid UTF-8 form, so it could not be written
    // to the file unchanged.
    store->setPayoutMethod(u"wire"_s + QChar(0xD800));
    QCOMPARE(store->payoutMethod(), u"paypal"_s);
    QCOMPARE(store->payoutSchedule(), u"weekly"_s);
    QCOMPARE(store->modelServingMode(), u"auto"_s);
    QCOMPARE(method.count(), 0);
    QCOMPARE(mode.count(), 0);
    // A refused value must not even mark the field as edited, or the next save would be started
    // for nothing.
    QCOMPARE(store->dirtyFields(), QSet<QString>());
    QVERIFY(!store->hasPendingSave());

    store->setPayoutMethod(u"us_bank-2"_s);
    QCOMPARE(store->payoutMethod(), u"us_bank-2"_s);
    QCOMPARE(store->dirtyFields(), QSet<QString>{u"payoutMethod"_s});
}

void TestWorkerConfigStore::payoutValuesAreCheckedWhole_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("word") << u"us_bank-2"_s << true;
    // This row and the next fix the greatest length: 32 characters pass, 33 do not.
    QTest::newRow("32 characters") << QString(32, u'a') << true;
    QTest::newRow("33 characters") << QString(33, u'a') << false;
    // A regular expression that ends in $ also matches before a final line feed, so this value
    // would slip through a check that is not tied to the very end.
    QTest::newRow("final line feed") << u"paypal\n"_s << false;
    QTest::newRow("final carriage return") << u"paypal\r"_s << false;
    QTest::newRow("final crlf") << u"paypal\r\n"_s << false;
    QTest::newRow("leading line feed") << u"\npaypal"_s << false;
    QTest::newRow("line separator") << (u"paypal"_s + QChar(0x2028)) << false;
    QTest::newRow("final blank") << u"paypal "_s << false;
    // A dash is allowed inside the word, as in us_bank-2, but not as its first character.
    QTest::newRow("leading dash") << u"-paypal"_s << false;
    QTest::newRow("capitals") << u"PayPal"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TestWorkerConfigStore::payoutValuesAreCheckedWhole()
{
    QFETCH(QString, value);
    QFETCH(bool, allowed);
    QCOMPARE(WorkerConfigStore::isAllowedPayoutValue(value), allowed);

    // What the store holds is what the file gets.
    writeFile(configPath(), enrolled);
    auto store = makeStore();
    // Expected only for refused values, as an expected warning that does not come would fail the
    // row.
    if (!allowed)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"kept payoutMethod"_s));
    store->setPayoutMethod(value);
    // Gives flush() something to save even when the payout value was refused, so the file is
    // rewritten in both cases.
    store->setIdleMinutes(7);
    store->flush();
    QCOMPARE(store->payoutMethod(), allowed ? value : u"ach"_s);
    // The new store has read the file, so this compares the saved value with the one in memory.
    QCOMPARE(makeStore()->payoutMethod(), store->payoutMethod());
}

void TestWorkerConfigStore::unreadableFileIsNeverWritten_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray sound = QString(enrolled + u"idle_detection:\n  min_idle_minutes: 9\n"_s).toUtf8();
    // The comment line alone has more than 1024 * 1024 bytes, so the file is over the limit
    // although its first lines are sound.
    QTest::newRow("larger than 1 MiB") << QByteArray(sound + "# " + QByteArray(1024 * 1024, 'x') + "\n");
    QTest::newRow("one byte not UTF-8") << QByteArray(sound + "note: '\xff'\n");
}

void TestWorkerConfigStore::unreadableFileIsNeverWritten()
{
    QFETCH(QByteArray, bytes);
    // Written as raw bytes, since writeFile() takes text and would encode the single byte 0xff as
    // valid UTF-8.
    QDir().mkpath(QFileInfo(configPath()).absolutePath());
    QFile f(configPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();

    // Must come before the store is built, because building it reads the file and gives the
    // warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"config file .* is not read"_s));
    auto store = makeStore();
    QCOMPARE(store->idleMinutes(), 3.0); // the defaults, not the file's 9
    // Said once: the reads of the edit and the save that follow find the file as it was.
    QTest::failOnWarning(QRegularExpression(u"config file .* is not read"_s));
    store->setIdleMinutes(5);
    store->flush();
    QFile after(configPath());
    QVERIFY(after.open(QIODevice::ReadOnly));
    // Compares bytes; converting to text first could make different invalid bytes look the same.
    QVERIFY(after.readAll() == bytes);
    // Shows that neither a temporary file nor the identity file was made beside the refused file.
    QCOMPARE(QDir(QFileInfo(configPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"config.yaml"_s});
}

void TestWorkerConfigStore::linkedFileStaysALink()
{
    const QString target = QDir::homePath() + u"/dotfiles/mirvo.yaml"_s;
    writeFile(target, enrolled);
    QDir().mkpath(QFileInfo(configPath()).absolutePath());
    // The target is relative and is resolved from the folder of the link, ~/.mirvo, which is why
    // it starts with "../".
    QVERIFY(QFile::link(u"../dotfiles/mirvo.yaml"_s, configPath()));
    auto store = makeStore();
    store->setIdleMinutes(9);
    store->flush();
    // A save that renames a new file over this path would replace the link with a plain file and
    // leave the owner's real file unchanged.
    QVERIFY(QFileInfo(configPath()).isSymLink());
    QVERIFY(readFile(target).contains(u"  min_idle_minutes: 9\n"_s));
    QVERIFY(readFile(target).startsWith(enrolled));
    QCOMPARE(makeStore()->idleMinutes(), 9.0);
}

// No file exists for the first two stores, so they show the plain defaults: 8 GB gives 4, 64 GB
// gives 60, and the CPU ceiling grows with the chip tier.
void TestWorkerConfigStore::defaultsFollowTheMachine()
{
    auto small = makeStore({ChipTier::t1, 8});
    QCOMPARE(small->awayRamCeilingGB(), 4.0);
    QCOMPARE(small->awayCpuCeiling(), 70.0);
    auto big = makeStore({ChipTier::t4, 64});
    QCOMPARE(big->awayRamCeilingGB(), 60.0);
    QCOMPARE(big->awayCpuCeiling(), 95.0);
    // The same cap also limits a value from the file: 20 becomes 4 on the 8 GB machine.
    writeFile(configPath(), QString(enrolled + u"resource_policy:\n  away_ram_ceiling_gb: 20\n"_s));
    QCOMPARE(makeStore({ChipTier::t1, 8})->awayRamCeilingGB(), 4.0);
}

void TestWorkerConfigStore::debounceCoalescesABurst()
{
    writeFile(configPath(), enrolled);
    auto store = makeStore();
    QSignalSpy saved(store.get(), &WorkerConfigStore::saved);
    store->setIdleMinutes(5);
    m_clock.advance(300ms);
    settle();
    store->setAwayCpuCeiling(60);
    // Now 799 ms after the first edit but 499 ms after the second. No save yet means that the
    // second edit started the wait again.
    m_clock.advance(499ms);
    settle();
    QCOMPARE(saved.count(), 0);
    // Completes 500 ms since the last edit, and one save carries both values.
    m_clock.advance(1ms);
    QTRY_COMPARE(saved.count(), 1);
    QVERIFY(!store->hasPendingSave());
    const QString text = readFile(configPath());
    QVERIFY(text.contains(u"  min_idle_minutes: 5\n"_s));
    QVERIFY(text.contains(u"  away_cpu_ceiling_pct: 60\n"_s));
    // Long enough for another debounce to run out, which shows that no second save was left
    // waiting.
    m_clock.advance(2s);
    settle();
    QCOMPARE(saved.count(), 1);
}

void TestWorkerConfigStore::equalAssignmentNotifiesNobodyButStillSaves()
{
    writeFile(configPath(), enrolled);
    auto store = makeStore();
    int budget = 0, prefs = 0;
    store->addComputeBudgetObserver([&] { ++budget; });
    store->addModelPrefsObserver([&] { ++prefs; });
    QSignalSpy changed(store.get(), &WorkerConfigStore::idleMinutesChanged);

    // 3 is already the default. The change signal stays silent, but the field is marked, saved and
    // told to the budget observer, so an owner's choice reaches the file even when it equals the
    // default.
    store->setIdleMinutes(3);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(store->dirtyFields(), QSet<QString>{u"idleMinutes"_s});
    QVERIFY(store->hasPendingSave());
    QCOMPARE(budget, 1);

    store->setIdleMinutes(4);
    QCOMPARE(changed.count(), 1);

    // Batch depth: equal does nothing at all; out of range is stored clamped.
    store->cancelPendingConfigSave();
    budget = 0;
    store->setBatchDepth(2);
    QCOMPARE(store->dirtyFields(), QSet<QString>());
    QCOMPARE(budget, 0);
    store->setBatchDepth(0);
    QCOMPARE(store->batchDepth(), 1);
    QCOMPARE(store->dirtyFields(), QSet<QString>{u"batchDepth"_s});
    // Both calls come from the single assignment of 0, stored as 1, since the count was still 0
    // after the equal one. An observer must therefore cope with being told twice about one edit.
    QCOMPARE(budget, 2);

    store->setModelServingMode(u"manual"_s);
    QCOMPARE(prefs, 1);
    QVERIFY(store->modelServingPreferences().manual);
    // A mode outside the allowed ones keeps the one set.
    store->setModelServingMode(u"MANUAL"_s);
    QCOMPARE(store->modelServingMode(), u"manual"_s);
    QCOMPARE(prefs, 1);
    store->setModelServingMode(u"auto"_s);
    QVERIFY(!store->modelServingPreferences().manual);
    // Schedule changes tell the budget observers nothing.
    budget = 0;
    store->setPauseOnMeeting(false);
    QCOMPARE(budget, 0);
}

// Uses \r\n, comments, unknown keys at the top level and within a known section, and a nested
// section, so that a save which rebuilt the file from known settings would be noticed.
void TestWorkerConfigStore::saveKeepsUnknownLinesByteForByte()
{
    const QString original =
        u"# Mirvo worker\r\ncoordinator_url: https://c.example\r\nworker_id: w1\r\n"
        "worker_token_keychain:\r\n  service: 'Mirvo Worker (c.example)'\r\n  account: w1\r\n"
        "handlers:\r\n  transcribe:\r\n    quantization: q5_0\r\n"
        "idle_detection:\r\n  min_idle_minutes: 3\r\n  custom_thing: [1, 2]\r\n"
        "permissions:\r\n  background: true\r\nunknown_top: \"x\"\r\n"_s;
    writeFile(configPath(), original);
    auto store = makeStore();
    store->setIdleMinutes(9);
    store->flush();
    const QString after = readFile(configPath());
    // The text ends with a line end, so the last piece is empty; the check below lets it pass for
    // that reason.
    const QStringList kept = original.split(u"\r\n"_s);
    for (const QString& line : kept) {
        // The one line that is meant to change.
        if (!line.contains(u"min_idle_minutes"_s))
            QVERIFY2(after.contains(line + u"\r\n"_s) || line.isEmpty(), qPrintable(line));
    }
    QVERIFY(after.contains(u"  min_idle_minutes: 9\r\n"_s));
    QCOMPARE(YamlLineEditor::extractTranscribeQuantization(store->currentYAMLForRuntimeReads()), u"q5_0"_s);
    // The identity file follows the save.
    QVERIFY(QFile::exists(QDir::homePath() + u"/.mirvo/worker-identity.json"_s));
}

void TestWorkerConfigStore::everyLineEndReadsAndIsKept_data()
{
    QTest::addColumn<QString>("lineEnd");
    QTest::newRow("lf") << u"\n"_s;
    QTest::newRow("crlf") << u"\r\n"_s;
    QTest::newRow("lone cr") << u"\r"_s;
}

void TestWorkerConfigStore::everyLineEndReadsAndIsKept()
{
    QFETCH(QString, lineEnd);
    // The empty last entry makes join() end the text with a line end. The 9 and paypal differ from
    // the defaults, so reading them back proves that the lines were split properly.
    const QStringList owners{u"# the owner's notes"_s, u"coordinator_url: https://c.example"_s, u"worker_id: w1"_s,
                             u"payout_method: paypal"_s, u"idle_detection:"_s, u"  min_idle_minutes: 9"_s,
                             u"  custom_thing: [1, 2]"_s, u"other_section:"_s, u"  keep: true # mine"_s, QString()};
    writeFile(configPath(), owners.join(lineEnd));
    auto store = makeStore();
    QCOMPARE(store->idleMinutes(), 9.0);
    QCOMPARE(store->payoutMethod(), u"paypal"_s);

    // max_shards is not in the file yet, so this save has to add lines, and they must take the
    // line end already in use.
    store->setBatchDepth(4);
    store->flush();
    const QString after = readFile(configPath());
    // With the file's own line end removed, any \r or \n still there came from a different one. In
    // the \r\n row this finds a single \n.
    QVERIFY2(!QString(after).remove(lineEnd).contains(u'\r') && !QString(after).remove(lineEnd).contains(u'\n'),
             qPrintable(after));
    const QStringList lines = after.split(lineEnd);
    for (const QString& line : owners)
        QVERIFY2(lines.contains(line), qPrintable(line));
    QVERIFY(lines.contains(u"  max_shards: 4"_s));
    QCOMPARE(makeStore()->batchDepth(), 4);
}

void TestWorkerConfigStore::saveNeverPassesTheReadLimit_data()
{
    // The number of bytes the existing file stays below 1 MiB.
    QTest::addColumn<qsizetype>("room");
    QTest::addColumn<bool>("saved");
    QTest::newRow("no room") << qsizetype(0) << false;
    QTest::newRow("less room than the new lines") << qsizetype(100) << false;
    QTest::newRow("room enough") << qsizetype(8192) << true;
}

void TestWorkerConfigStore::saveNeverPassesTheReadLimit()
{
    QFETCH(qsizetype, room);
    QFETCH(bool, saved);
    const QByteArray head = enrolled.toUtf8() + "# ";
    // Fills the file to 1 MiB minus room exactly: the head is 51 bytes, so room 100 gives 1048424
    // times 'x' and one line feed, 1048476 bytes together.
    const QByteArray before = head + QByteArray(1024 * 1024 - room - head.size() - 1, 'x') + '\n';
    QDir().mkpath(QFileInfo(configPath()).absolutePath());
    QFile f(configPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(before);
    f.close();

    auto store = makeStore();
    // The refused save is reported as a critical message, unlike refused values, which give a
    // warning.
    if (!saved)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"save failed: .*larger than 1 MiB"_s));
    store->setBatchDepth(4);
    store->flush();
    // After a refused save a new store still finds no max_shards in the file and answers with the
    // default 2.
    QCOMPARE(makeStore()->batchDepth(), saved ? 4 : 2);
    if (!saved)
        QCOMPARE(QFile(configPath()).size(), before.size());
    // No temporary file is left; the identity file follows a save only.
    QCOMPARE(QDir(QFileInfo(configPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), saved ? 2 : 1);
}

void TestWorkerConfigStore::saveWritesIntegersAndReconcilesInUseCeilings()
{
    writeFile(configPath(), enrolled);
    auto store = makeStore();
    int budget = 0;
    // The file holds whole numbers and the fraction is cut, not rounded: 2.9 is written as 2 and
    // 7.5 as 7.
    store->setIdleMinutes(2.9);
    store->setAwayRamCeilingGB(7.5);
    // Sets the switch and both ceilings in one call, so the ceilings are above 0 when pausing is
    // turned on again below.
    store->setRunWhileUsing(true, 30, 6);
    QCOMPARE(store->pauseOnActivity(), false);
    QCOMPARE(store->inUseCpuCeiling(), 30.0);
    // Added after the first edits, so they are not counted.
    store->addComputeBudgetObserver([&] { ++budget; });
    // Pausing on activity again in the file only (as a page would with the switch) and saving.
    store->setPauseOnActivity(true);
    store->flush();
    const QString text = readFile(configPath());
    QVERIFY(text.contains(u"  min_idle_minutes: 2\n"_s));
    QVERIFY(text.contains(u"  away_ram_ceiling_gb: 7\n"_s));
    QVERIFY(text.contains(u"  in_use_cpu_ceiling_pct: 0\n"_s));
    QVERIFY(text.contains(u"  in_use_ram_ceiling_gb: 0\n"_s));
    QVERIFY(text.contains(u"  run_mode: 'idle'\n"_s));
    // The save brings the values in memory in line as well, so the running store agrees with the
    // file it has just written.
    QCOMPARE(store->inUseCpuCeiling(), 0.0);
    QCOMPARE(store->inUseRamCeilingGB(), 0.0);
    QCOMPARE(store->dirtyFields(), QSet<QString>());
    // Turning the switch and saving the changed ceilings tell the observer once together.
    QCOMPARE(budget, 1);

    // A reload that changes settings tells no observer.
    writeFile(configPath(), QString(enrolled + u"resource_policy:\n  away_cpu_ceiling_pct: 41\n"_s));
    store->reload();
    QCOMPARE(store->awayCpuCeiling(), 41.0);
    QCOMPARE(budget, 1);
}

void TestWorkerConfigStore::noFileKeepsEditsDirtyAndMergesOnceTheFileAppears()
{
    // There is no file at all at this point, and a save must not create one.
    auto store = makeStore();
    store->setIdleMinutes(7);
    m_clock.advance(500ms);
    settle();
    QVERIFY(!QFile::exists(configPath()));
    // The edit stays marked although its debounce has run out, so it can be written later.
    QCOMPARE(store->dirtyFields(), QSet<QString>{u"idleMinutes"_s});

    writeFile(configPath(), QString(enrolled + u"resource_policy:\n  away_cpu_ceiling_pct: 44\n"_s));
    // This edit makes the store take in the file that has appeared. Fields without an edit come
    // from the file, while the marked idle minutes win over it.
    store->setPauseOnMeeting(false);
    QCOMPARE(store->awayCpuCeiling(), 44.0);  // from the file
    QCOMPARE(store->idleMinutes(), 7.0);      // the owner's
    store->flush();
    const QString text = readFile(configPath());
    QVERIFY(text.contains(u"  min_idle_minutes: 7\n"_s));
    QVERIFY(text.contains(u"  away_cpu_ceiling_pct: 44\n"_s));
    QVERIFY(text.contains(u"  pause_on_meeting: false\n"_s));
}

void TestWorkerConfigStore::demoModeNeverTouchesTheFile()
{
    writeFile(configPath(), enrolled);
    auto store = makeStore();
    // In this mode an edit changes the value in memory without marking it, so there is nothing to
    // save when the clock runs out.
    store->setSessionDataMode(DataMode::dummy);
    store->setIdleMinutes(12);
    m_clock.advance(500ms);
    settle();
    QCOMPARE(readFile(configPath()), enrolled);
    QCOMPARE(store->dirtyFields(), QSet<QString>());
    QCOMPARE(store->idleMinutes(), 12.0);
}

void TestWorkerConfigStore::olderFileIsMigratedOnceAndEditsAreSaved()
{
    const QString legacyPath = QDir::homePath() + u"/.mirvo-compute/config.yaml"_s;
    const QString legacy = QString(enrolled + u"# older\nidle_detection:\n  min_idle_minutes: 6\n"_s);
    writeFile(legacyPath, legacy);
    // Building the store copies the older file to the new place, with its comment and its bytes
    // unchanged.
    auto store = makeStore();
    QCOMPARE(store->idleMinutes(), 6.0);
    QCOMPARE(readFile(configPath()), legacy);
    // Neither the group nor others may read the copy.
    QCOMPARE(QFileInfo(configPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    store->setIdleMinutes(8);
    store->flush();
    QVERIFY(readFile(configPath()).contains(u"  min_idle_minutes: 8\n"_s));
    QCOMPARE(readFile(legacyPath), legacy);  // the old file is kept as it was
}

void TestWorkerConfigStore::reloadDuringPendingSaveKeepsTheEdit()
{
    writeFile(configPath(), enrolled);
    auto store = makeStore();
    store->setAwayCpuCeiling(55);
    m_clock.advance(200ms);
    settle();
    // Only 200 ms have passed, so the debounce has not written anything. The new line in the file
    // shows that the reload saves the pending edit before it reads.
    store->reload();
    QCOMPARE(store->awayCpuCeiling(), 55.0);
    QVERIFY(readFile(configPath()).contains(u"  away_cpu_ceiling_pct: 55\n"_s));

    // Without a file the edit cannot be written yet, and the reload must still not drop it.
    QFile::remove(configPath());
    store->setIdleMinutes(11);
    store->reload();
    QCOMPARE(store->idleMinutes(), 11.0);
    // The 55 was saved earlier and is no longer an edit, so it went with the removed file and the
    // default 70 returns. The unsaved 11 is kept.
    QCOMPARE(store->awayCpuCeiling(), 70.0);
    QVERIFY(store->dirtyFields().contains(u"idleMinutes"_s));
}

void TestWorkerConfigStore::cancelPendingSaveForgetsEdits()
{
    writeFile(configPath(), enrolled);
    auto store = makeStore();
    store->setIdleMinutes(9);
    store->cancelPendingConfigSave();
    // Twice the debounce, so a save that was still waiting would have run.
    m_clock.advance(1s);
    settle();
    QCOMPARE(readFile(configPath()), enrolled);
    // With the mark gone the reload no longer protects the 9, and the file without this key gives
    // the default 3.
    store->reload();
    QCOMPARE(store->idleMinutes(), 3.0);
}

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(TestWorkerConfigStore)
#include "tst_workerconfigstore.moc"
