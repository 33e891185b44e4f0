// The benchmark state file: where it is read from, how it is written, and what a damaged file does.

#include "TestEnvironment.h"

#include "benchmark/BenchmarkStore.h"
#include "config/AppSupportDirectories.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace mirvo;
using namespace mirvo::benchmark;
using namespace mirvo::test;
using namespace Qt::StringLiterals;
using workerapi::AnyJSONValue;

namespace MIRVO_TEST_UNIT {

// A state with something in every part that is hard to store: fractions, nested objects and text
// beyond ASCII. Without a second argument it is pending.
PersistedBenchmarkState state(const QString& fingerprint, std::optional<QDateTime> uploadedAt = std::nullopt)
{
    workerapi::BenchmarkResultBody result;
    result.model = u"m"_s;
    result.backend = u"b"_s;
    result.language = u"en"_s;
    // 2.5 and 0.75 are exact in binary, so a state read back can be compared with the original for
    // equality.
    result.audioSeconds = 2.5;
    result.elapsedSeconds = 0.75;
    result.config = AnyJSONValue::Object{{u"kind"_s, AnyJSONValue::string(u"single_stream"_s)},
                                         {u"concurrency"_s, AnyJSONValue::number(1)}};
    result.transcriptPreview = u"héllo wörld"_s;
    workerapi::BenchmarkReportBody report;
    report.createdAt = u"2026-03-01T09:15:02.417Z"_s;
    report.machine = {{u"chip"_s, AnyJSONValue::string(u"x"_s)}, {u"memory_gb"_s, AnyJSONValue::number(16)}};
    // Listed out of alphabetical order, so the sorted order checked in savesAtomicallyAndStably()
    // does not merely repeat this one.
    report.environment = {{u"worker_runtime"_s, AnyJSONValue::string(u"mirvo-cpp"_s)},
                          {u"benchmark_preconditions"_s, AnyJSONValue::object({{u"idle"_s, AnyJSONValue::boolean(true)}})}};
    report.results = {result};
    return {fingerprint, report, uploadedAt};
}

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the missing folders first. A failure ends the whole program, because a QVERIFY in a
// helper would only leave the helper and let the test go on.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

namespace MIRVO_TEST_UNIT {

// Tests the store on two locations in one temporary folder: the current path, which is read first
// and is the only one written, and a legacy path used as a fallback for reading.
class BenchmarkStoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString current() const { return m_dir.filePath(u"Mirvo/benchmarks/latest.json"_s); }
    QString legacy() const { return m_dir.filePath(u"MirvoCompute/benchmarks/latest.json"_s); }

private Q_SLOTS:
    // The temporary folder is one object for the whole class, so it is emptied before each test
    // and row. removeRecursively() deletes the folder itself too, which is why it is made again.
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    // Each row puts bytes at none, one or both of the locations and names the state that should be
    // found. A file that cannot be used counts as absent, so the search moves on to the next.
    void readsTheFirstUsableLocation_data()
    {
        QTest::addColumn<QByteArray>("atCurrent"); // "-" for no file
        QTest::addColumn<QByteArray>("atLegacy");
        QTest::addColumn<QString>("found");        // the fingerprint, empty for none
        const QByteArray none("-");
        const QByteArray currentState = *state(u"current"_s).encode();
        const QByteArray legacyState = *state(u"legacy"_s).encode();
        QTest::newRow("nothing anywhere") << none << none << QString();
        QTest::newRow("both valid") << currentState << legacyState << u"current"_s;
        // Cut off in the middle of a key, as a write that was interrupted might leave it.
        QTest::newRow("damaged current") << QByteArray("{\"fingerprint\": \"x\", \"rep") << legacyState << u"legacy"_s;
        // Valid JSON is not enough; without a report the state is unusable.
        QTest::newRow("current without report") << QByteArray(R"({"fingerprint":"x"})") << legacyState << u"legacy"_s;
        QTest::newRow("only legacy") << none << legacyState << u"legacy"_s;
        // Takes the valid current state and changes only the upload time, so whatever the row
        // shows is due to that one field.
        auto uploadedAt = [&currentState](const QString& text) {
            QJsonObject o = QJsonDocument::fromJson(currentState).object();
            o.insert(u"uploadedAt"_s, text);
            return QJsonDocument(o).toJson();
        };
        QTest::newRow("whole-second upload time") << uploadedAt(u"2026-03-01T09:16:40Z"_s) << none << u"current"_s;
        // A fraction of a second makes the whole file unusable, not just the field, so the legacy
        // state is found.
        QTest::newRow("fractional upload time") << uploadedAt(u"2026-03-01T09:16:40.250Z"_s) << legacyState
                                                << u"legacy"_s;
        // Nothing at the legacy location this time, so a bad date leaves no state at all.
        QTest::newRow("upload time not a date") << uploadedAt(u"yesterday"_s) << none << QString();
    }
    void readsTheFirstUsableLocation()
    {
        QFETCH(QByteArray, atCurrent);
        QFETCH(QByteArray, atLegacy);
        QFETCH(QString, found);
        // "-" leaves the file out entirely, which is not the same as writing an empty one.
        if (atCurrent != "-")
            write(current(), atCurrent);
        if (atLegacy != "-")
            write(legacy(), atLegacy);
        const auto loaded = BenchmarkStore(current(), {legacy()}).load();
        QCOMPARE(loaded ? loaded->fingerprint : QString(), found);
    }

    // Saving the same state twice has to give the same bytes, which depends on a fixed key order
    // and layout.
    void savesAtomicallyAndStably()
    {
        const BenchmarkStore store(current(), {legacy()});
        const PersistedBenchmarkState pending = state(u"fp"_s);
        QVERIFY(store.save(pending)); // creates the missing folders
        const QByteArray first = read(current());
        // A pending state leaves the key out and does not write a null.
        QVERIFY(!first.contains("uploadedAt"));
        QCOMPARE(store.load(), pending);
        QVERIFY(store.save(pending));
        QCOMPARE(read(current()), first); // byte for byte
        // Masks out the read rights of the group and of others; nothing may remain, so only the
        // owner can read the file.
        QCOMPARE(QFile::permissions(current()) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

        // Pretty-printed, keys sorted at every level.
        QVERIFY(first.contains("\n    \"fingerprint\": \"fp\",\n"));
        QVERIFY(first.indexOf("\"created_at\"") < first.indexOf("\"environment\""));
        QVERIFY(first.indexOf("\"benchmark_preconditions\"") < first.indexOf("\"worker_runtime\""));
        QVERIFY(!QFile::exists(legacy())); // the old location is never written
    }

    // The fraction is cut off, not rounded: 40.750 s becomes 40, where rounding would give 41.
    void uploadTimeKeepsWholeSeconds()
    {
        const BenchmarkStore store(current());
        const QDateTime at(QDate(2026, 3, 1), QTime(9, 16, 40, 750), QTimeZone::UTC);
        QVERIFY(store.save(state(u"fp"_s, at)));
        QVERIFY(read(current()).contains("\"uploadedAt\": \"2026-03-01T09:16:40Z\""));
        QCOMPARE(store.load()->uploadedAt, std::optional(at.addMSecs(-750)));
    }

    // Two ways for a save to fail: a value JSON cannot hold, and a path that cannot be created. In
    // the first, the earlier file has to survive untouched.
    void failedSaveKeepsTheOldFile()
    {
        const BenchmarkStore store(current());
        QVERIFY(store.save(state(u"old"_s)));
        const QByteArray before = read(current());

        PersistedBenchmarkState broken = state(u"new"_s);
        broken.report.results[0].audioSeconds = qInf(); // cannot be written as JSON
        QVERIFY(!store.save(broken));
        QCOMPARE(read(current()), before);
        // Hidden files are listed as well, so a temporary file left behind by the failed save
        // would show up here.
        QCOMPARE(QDir(QFileInfo(current()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"latest.json"_s});

        // A file where the folder should be.
        write(m_dir.filePath(u"blocked"_s), "x");
        // "blocked" is a plain file, so no folder can be made beneath it.
        QVERIFY(!BenchmarkStore(m_dir.filePath(u"blocked/benchmarks/latest.json"_s)).save(state(u"x"_s)));
    }

    // Points the application's support folder at the temporary one and checks the two default
    // paths below it.
    void defaultLocations()
    {
        TestEnvironment env;
        AppSupportDirectories::setApplicationSupportDirectoryOverride(m_dir.path());
        QCOMPARE(BenchmarkStore::defaultURL(), m_dir.filePath(u"Mirvo/benchmarks/latest.json"_s));
        // init() left the temporary folder empty, so this folder was made by the calls above.
        QVERIFY(QFileInfo(m_dir.filePath(u"Mirvo"_s)).isDir());
        QCOMPARE(BenchmarkStore::defaultFallbackURLs(), QStringList{legacy()});
        // The override is static and outlives this test, so it is taken back for whatever runs
        // later in this process.
        AppSupportDirectories::setApplicationSupportDirectoryOverride(std::nullopt);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(BenchmarkStoreTest)
#include "tst_benchmarkstore.moc"
