// The benchmark runner over a temporary state file, uploading through the real worker client to the
// local coordinator: when an attempt measures, re-sends or does nothing, what a report holds, what a
// failed upload or save leaves behind, and one real run of the Whisper handler on the test model.

#include "FakeHandler.h"
#include "ManualClock.h"
#include "TestAudio.h"
#include "TestCoordinator.h"
#include "TestEnvironment.h"
#include "WorkerProtocol.h"

#include "benchmark/BenchmarkRunner.h"
#include "engines/whisper/WhisperHandler.h"
#include "engines/whisper/WhisperImpl.h"
#include "platform/HardwareInfo.h"
#include "workerapi/WorkerHTTPClient.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QLoggingCategory>
#include <QTest>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::benchmark;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Config = BenchmarkConfiguration;
using Kind = BenchmarkConfiguration::Kind;
using Attempt = std::expected<std::optional<QDateTime>, AnyError>;

const QString token = u"test-worker-token"_s;
const QString workerID = u"test-worker"_s;
const QString benchmarksPath = QString::fromLatin1(WorkerProtocol::benchmarksPath);
// Seven words, while the fake handler's transcript in init() has eight, so a word count of 8 in a
// report comes from the transcript and not from this text.
const QString referenceText = u"This is a short test of speech."_s;

// The state file an attempt starts from: no file at all, this fingerprint without an upload time,
// this fingerprint with one, or another fingerprint with one.
enum class Stored { none, pending, uploaded, uploadedElsewhere };

// A file that is missing reads as empty bytes, so "no file before, no file after" compares equal
// in the same way as an unchanged file does.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

namespace MIRVO_TEST_UNIT {

// Each test works on a new temporary folder, clock, handler and coordinator from init(). The state
// file is the only link between attempts, because every call of runner() builds a new runner over
// the same path. What an attempt did is then read from four places: the value it returned, the
// file, the requests the coordinator recorded and the handler's call count.
class BenchmarkRunnerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestCoordinator> m_coordinator;
    std::shared_ptr<workerapi::WorkerHTTPClient> m_http;
    std::unique_ptr<QTemporaryDir> m_dir;
    // The options carry this as a raw pointer, so it has to outlive any runner built from them.
    std::unique_ptr<ManualClock> m_clock;
    FakeHardwareInfo m_hardware;
    // Looked up through the callback in options() at the moment of each call, so a test may change
    // it after the options or a runner exist.
    BenchmarkRunner::Preconditions m_preconditions{true, true, ThermalState::Nominal};
    // Counts calls of the preconditions callback. Zero shows that an attempt reached its answer
    // without asking about power, idleness or heat.
    int m_preconditionReads = 0;
    std::shared_ptr<FakeHandler> m_handler;

    // init() does not create the "state" folder. The first save has to do it, which lets
    // failedSaveSendsNothing() put a file in its place.
    QString statePath() const { return m_dir->filePath(u"state/benchmarks/latest.json"_s); }
    QString resources() const { return m_dir->filePath(u"resources"_s); }
    // A new store each time, so a test reads what is really on disk. It names no fallback
    // location.
    BenchmarkStore store() const { return BenchmarkStore(statePath()); }

    // The defaults for a run without a network probe. The callbacks capture the fixture itself, so
    // the options must not be kept beyond the test.
    BenchmarkRunner::Options options()
    {
        BenchmarkRunner::Options o;
        o.clock = m_clock.get();
        o.preconditions = [this] {
            ++m_preconditionReads;
            return m_preconditions;
        };
        o.resourceRoots = QStringList{resources()};
        o.hardware = &m_hardware;
        // The same figure for every sample: 100 << 20 bytes is 100 MiB, so the baseline and the
        // later value are equal and their difference is 0.
        o.residentMemoryBytes = [] { return std::optional<quint64>(100ULL << 20); };
        return o;
    }

    // Custom options replace the defaults as a whole and are not merged with them. Start from
    // options() and change single fields, as memoryFigures() does.
    BenchmarkRunner runner(std::optional<BenchmarkRunner::Options> custom = std::nullopt)
    {
        return BenchmarkRunner(store(), m_http, workerID, custom ? *custom : options());
    }

    // Refers to the handler init() made, so the handler's call count adds up over all the attempts
    // of one test.
    QList<BenchmarkTarget> targets() const { return {BenchmarkTarget(m_handler, Config::singleStream)}; }

    // Blocks in a nested event loop until the coroutine ends. The runner is taken by value so that
    // it stays alive for the whole wait.
    Attempt attempt(BenchmarkRunner runner, QList<BenchmarkTarget> targets)
    {
        return QCoro::waitFor(runner.runAndUploadIfNeeded(std::move(targets)));
    }

    // Has to use the same targets, worker ID and hardware as runner() does. If they drift apart,
    // the "pending" and "uploaded" rows would store a state that the runner takes for another
    // machine's.
    QString fingerprint() const { return BenchmarkRunner::fingerprint(targets(), workerID, std::nullopt, &m_hardware); }

    // A report no run here could produce: its model is "old", while the fake handler reports
    // "fake-model". A re-sent report can therefore be told from a new measurement. Passing no
    // upload time makes the state pending.
    PersistedBenchmarkState storedState(const QString& fingerprint, std::optional<QDateTime> uploadedAt)
    {
        workerapi::BenchmarkReportBody report;
        report.createdAt = u"2026-01-01T00:00:00.000Z"_s;
        report.results = {workerapi::BenchmarkResultBody{u"old"_s, u"b"_s, u"en"_s, 1, {}, {}, {}, {}, {}, {}, {}, {}}};
        return {fingerprint, report, uploadedAt};
    }

    // Calls install() again only to get at the protocol object and the uploads it has recorded
    // since init(). A body that does not parse makes value() throw, which fails the test.
    QList<workerapi::BenchmarkReportBody> uploaded() const
    {
        QList<workerapi::BenchmarkReportBody> out;
        for (const auto& upload : WorkerProtocol::install(*m_coordinator).benchmarks())
            out << workerapi::BenchmarkReportBody::fromJson(upload.body).value();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The test machines are not in the hardware table; that is expected here, not worth a line each.
        QLoggingCategory::setFilterRules(u"computer.mirvo.HardwareModelIdentifier=false\ncomputer.mirvo.ChipTier=false"_s);
    }

    // Qt Test calls this before every test function and every data row, so no row sees the file,
    // requests or counts of another.
    void init()
    {
        // The coordinator has to be listening before the client is built, because the client is
        // given its base URL once, in the constructor.
        m_coordinator = std::make_unique<TestCoordinator>();
        QVERIFY(m_coordinator->isListening());
        WorkerProtocol::install(*m_coordinator);
        m_http = std::make_shared<workerapi::WorkerHTTPClient>(m_coordinator->baseUrl(), token, workerID);
        m_dir = std::make_unique<QTemporaryDir>();
        // The quarter second matters: the state file keeps whole seconds, so 10:00:00.250 in
        // memory comes back from the file as 10:00:00.000, and a test can tell which of the two it
        // was given.
        m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0, 250), QTimeZone::UTC));
        m_hardware.model = u"Precision 5570"_s;
        m_hardware.brand = u"Intel(R) Core(TM) i7"_s;
        // 16 << 30 bytes, which the report shows as a memory_gb of 16.
        m_hardware.memoryBytes = 16ULL << 30;
        m_preconditions = {true, true, ThermalState::Nominal};
        m_preconditionReads = 0;
        m_handler = std::make_shared<FakeHandler>(u"This is a test of a short speech!"_s);

        // Lays out the clip and its reference text under the folder that options() names as the
        // only resource root. Without the clip an attempt with targets ends in an error, as
        // missingClipStopsEverything() shows.
        QVERIFY(QDir().mkpath(resources() + u"/Benchmark"_s));
        QVERIFY(QFile::copy(fixturesDir() + u"/speech-16k.wav"_s, resources() + u"/Benchmark/hello_world.wav"_s));
        QFile reference(resources() + u"/Benchmark/hello_world.txt"_s);
        QVERIFY(reference.open(QIODevice::WriteOnly));
        // The text reaches the disk when the QFile is destroyed at the end of this function,
        // before the test body starts.
        reference.write(referenceText.toUtf8());
    }
    // Lets go of the client before the server it talks to. The other members are simply replaced
    // by the next init().
    void cleanup()
    {
        m_http.reset();
        m_coordinator.reset();
    }

    // Each row pairs a stored state and an eligibility with everything the attempt may then do.
    // "measures" and "uploads" are separate columns because a pending report is sent without a new
    // measurement.
    void stateMachine_data()
    {
        QTest::addColumn<Stored>("stored");
        QTest::addColumn<bool>("eligible");
        QTest::addColumn<bool>("measures");
        QTest::addColumn<bool>("uploads");
        QTest::addColumn<bool>("readsPreconditions");
        QTest::addColumn<QString>("returned"); // "now", "stored" or "none"
        // What the runner answers before any target is built: "targets" when it needs them.
        QTest::addColumn<QString>("early");
        QTest::newRow("none, eligible") << Stored::none << true << true << true << true << u"now"_s << u"targets"_s;
        QTest::newRow("none, not eligible") << Stored::none << false << false << false << true << u"none"_s << u"none"_s;
        // A pending report needs no measurement, so it goes out even on a hot machine and the
        // preconditions are not asked for.
        QTest::newRow("pending, not eligible")
            << Stored::pending << false << false << true << false << u"now"_s << u"targets"_s;
        // The early answer is still "targets": the fingerprint depends on the targets, so without
        // them the runner cannot know that this upload is the matching one.
        QTest::newRow("uploaded") << Stored::uploaded << true << false << false << false << u"stored"_s << u"targets"_s;
        // With no new measurement possible, the last upload time is returned even though it
        // belongs to another fingerprint. This can be settled without any targets.
        QTest::newRow("other fingerprint, not eligible")
            << Stored::uploadedElsewhere << false << false << false << true << u"stored"_s << u"stored"_s;
        QTest::newRow("other fingerprint, eligible")
            << Stored::uploadedElsewhere << true << true << true << true << u"now"_s << u"targets"_s;
    }
    // Runs one row in two stages. First answerWithoutTargets() has to give the early answer and
    // leave the file alone, then a full attempt is checked against the returned time, the calls,
    // the requests and the file.
    void stateMachine()
    {
        QFETCH(Stored, stored);
        QFETCH(bool, eligible);
        QFETCH(bool, measures);
        QFETCH(bool, uploads);
        QFETCH(bool, readsPreconditions);
        QFETCH(QString, returned);
        QFETCH(QString, early);

        // Has no milliseconds, so it comes back from the state file exactly as it went in.
        const QDateTime storedAt(QDate(2026, 11, 1), QTime(8, 0), QTimeZone::UTC);
        std::optional<PersistedBenchmarkState> before;
        if (stored == Stored::pending)
            before = storedState(fingerprint(), std::nullopt);
        else if (stored == Stored::uploaded)
            before = storedState(fingerprint(), storedAt);
        else if (stored == Stored::uploadedElsewhere)
            before = storedState(u"worker=someone-else"_s, storedAt);
        if (before)
            QVERIFY(store().save(*before));
        const QByteArray fileBefore = readAll(statePath());
        // One failing condition is enough. Power and idle stay true, as the expected message below
        // also says.
        if (!eligible)
            m_preconditions.thermalState = ThermalState::Serious;
        // Catches a mistake in the table itself: a row cannot ask for a measurement on a machine
        // that is not eligible.
        if (!eligible && measures)
            QFAIL("bad row");
        // Each ignoreMessage() covers one message, and the test fails if that message does not
        // come. Two calls therefore demand exactly the two skips.
        if (!eligible && stored != Stored::pending) {
            // Once before the targets, once in the attempt.
            QTest::ignoreMessage(QtDebugMsg, "benchmark skipped ac_power=true idle=true thermal=serious");
            QTest::ignoreMessage(QtDebugMsg, "benchmark skipped ac_power=true idle=true thermal=serious");
        }

        // An optional inside an optional. An empty outer one means "build the targets first"; a
        // filled outer one is the final answer, whose inner value is the last upload time or
        // nothing.
        const auto answered = runner().answerWithoutTargets();
        QCOMPARE(answered.has_value(), early != u"targets"_s);
        if (answered)
            QCOMPARE(*answered, early == u"stored"_s ? std::optional(storedAt) : std::nullopt);
        QCOMPARE(readAll(statePath()), fileBefore);
        // The early answer may have read the preconditions already, and the count checked below is
        // meant for the attempt alone.
        m_preconditionReads = 0;

        const Attempt result = attempt(runner(), targets());
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        const QDateTime now = m_clock->now().addMSecs(-250); // the file keeps whole seconds
        // After an upload the attempt returns the clock's time with its milliseconds,
        // 10:00:00.250, while the file checked further down holds 10:00:00.
        const std::optional<QDateTime> expected = returned == "now"_L1      ? std::optional(m_clock->now())
                                                  : returned == "stored"_L1 ? std::optional(storedAt)
                                                                            : std::nullopt;
        QCOMPARE(*result, expected);
        QCOMPARE(m_handler->calls.load(), measures ? 1 : 0);
        QCOMPARE(m_preconditionReads > 0, readsPreconditions);
        QCOMPARE(uploaded().size(), uploads ? 1 : 0);

        const auto after = store().load();
        // Rows without an upload must leave the file byte for byte as it was, or still absent, and
        // there is no new state to look at.
        if (!uploads) {
            QCOMPARE(readAll(statePath()), fileBefore); // nothing written
            return;
        }
        QVERIFY(after);
        QCOMPARE(after->fingerprint, fingerprint());
        QCOMPARE(after->uploadedAt, std::optional(now));
        QCOMPARE(uploaded().first(), after->report);
        if (!measures)
            QCOMPARE(after->report, before->report); // the stored report, not a new one
    }

    // Follows one successful run into the stored report. The fixture's fixed clock, hardware and
    // memory figures make nearly every field an exact value.
    void reportOfOneRun()
    {
        QVERIFY(attempt(runner(), targets()));
        const workerapi::BenchmarkReportBody report = store().load().value().report;
        // The creation time is kept as text with milliseconds, unlike the upload time in the same
        // file.
        QCOMPARE(report.createdAt, u"2026-12-13T10:00:00.250Z"_s);
        QCOMPARE(report.audioPath, std::optional<QString>());
        QCOMPARE(report.machine.at(u"hw_model"_s).stringValue(), u"Precision 5570"_s);
        QCOMPARE(report.machine.at(u"memory_gb"_s).numberValue(), 16.0);
        QCOMPARE(report.environment.at(u"clip_id"_s).stringValue(), u"hello_world_v1"_s);
        QCOMPARE(report.environment.at(u"worker_runtime"_s).stringValue(), u"mirvo-cpp"_s);
        QCOMPARE(report.environment.at(u"benchmark_result_count"_s).numberValue(), 1.0);
        // The probe's keys are left out altogether when no probe is configured; probeOnly() covers
        // the other case.
        QVERIFY(!report.environment.contains(u"network_probe_bytes"_s));
        QCOMPARE(report.results.size(), 1);
        const auto& body = report.results.first();
        QCOMPARE(body.model, u"fake-model"_s);
        QCOMPARE(body.audioSeconds, 2.0); // read from the clip
        QCOMPARE(body.elapsedSeconds, std::optional<double>(0.0)); // the manual clock stood still
        QCOMPARE(body.transcriptPreview, std::optional<QString>(u"This is a test of a short speech!"_s));
        QCOMPARE(body.wordCount, std::optional<qint64>(8));
        QCOMPARE(body.memoryRSSMB, std::optional<double>(100.0));
        QCOMPARE(body.config->at(u"baseline_rss_mb"_s).numberValue(), 100.0);
        QCOMPARE(body.config->at(u"ram_delta_mb"_s).numberValue(), 0.0);
    }

    // The report is saved before it is sent, so a refused upload costs no second measurement. The
    // test makes three attempts: refused, re-sent and nothing left to do.
    void failedUploadStaysPendingAndResendsTheSameBytes()
    {
        // Refuses a single POST. The second attempt then gets the coordinator's normal answer.
        m_coordinator->script(benchmarksPath, Script::status(503), 1, "POST");
        const Attempt failed = attempt(runner(), targets());
        QVERIFY(!failed);
        // The failure is wrapped in a type of its own, and the HTTP error with its status is found
        // inside.
        const auto* refused = failed.error().as<BenchmarkUploadFailed>();
        QVERIFY(refused);
        QCOMPARE(workerapi::asHTTPError(refused->error)->statusCode(), 503);
        const auto pending = store().load();
        QVERIFY(pending);
        QCOMPARE(pending->uploadedAt, std::optional<QDateTime>());
        QCOMPARE(m_handler->calls.load(), 1);

        // Later, on battery and in another minute: the same report goes out, nothing runs again.
        m_clock->advance(60s);
        // Would rule out a new measurement, but a pending report does not depend on it.
        m_preconditions.isOnACPower = false;
        const Attempt sent = attempt(runner(), targets());
        QVERIFY(sent);
        QCOMPARE(*sent, std::optional(m_clock->now()));
        QCOMPARE(m_handler->calls.load(), 1);
        const auto posts = m_coordinator->requests(benchmarksPath, "POST");
        QCOMPARE(posts.size(), size_t(2));
        // The body holds the creation time, and the clock has moved on by 60 s. Equal bytes
        // therefore mean the stored report was sent and not a rebuilt one.
        QCOMPARE(posts[1].body, posts[0].body);
        QCOMPARE(store().load()->report, pending->report);

        // And once accepted, nothing more: the stored time comes back, in whole seconds.
        QCOMPARE(*attempt(runner(), targets()), std::optional(m_clock->now().addMSecs(-250)));
        // The refused and the accepted POST; the third attempt sent nothing.
        QCOMPARE(m_coordinator->count(benchmarksPath), 2);
    }

    // One target can stand for several handlers that run side by side. Each handler is called once
    // and gives a result of its own, so two targets with one and two handlers give 1 + 2 = 3
    // results.
    void sweepTargetsUseTheirOwnInstances()
    {
        auto first = std::make_shared<FakeHandler>();
        auto second = std::make_shared<FakeHandler>();
        // The last two numbers are the load and swap seconds, which end up in the results' config.
        // The sweep is given 3.0 s for loading and no swap time.
        const QList<BenchmarkTarget> sweep{
            BenchmarkTarget(m_handler, Config::singleStream, 2.0, 0.5),
            *BenchmarkTarget::make({first, second}, Config(Kind::parakeetConcurrencySweep, 2, std::nullopt, std::nullopt),
                                   3.0, std::nullopt)};
        QVERIFY(attempt(runner(), sweep));
        QCOMPARE(m_handler->calls.load(), 1);
        QCOMPARE(first->calls.load(), 1);
        QCOMPARE(second->calls.load(), 1);

        const auto results = store().load().value().report.results;
        QCOMPARE(results.size(), 3);
        QCOMPARE(results[0].config->at(u"kind"_s).stringValue(), u"single_stream"_s);
        QCOMPARE(results[0].config->at(u"load_seconds"_s).numberValue(), 2.0);
        QCOMPARE(results[0].config->at(u"swap_seconds"_s).numberValue(), 0.5);
        // Only the number of results carrying the load time is checked, not which of the two
        // handlers' results has it.
        int loads = 0;
        for (const auto& body : results.mid(1)) {
            QCOMPARE(body.config->at(u"kind"_s).stringValue(), u"parakeet_concurrency_sweep"_s);
            loads += body.config->contains(u"load_seconds"_s) ? 1 : 0;
        }
        QCOMPARE(loads, 1); // paid once per target
    }

    // A model error does not fail the attempt. It becomes a result with an error text and no
    // timing or transcript, and the report is uploaded like any other.
    void failedRunIsAResult()
    {
        m_handler->failure = ModelError::timeout();
        QTest::ignoreMessage(QtCriticalMsg, "benchmark failed model=fake-model error=model timed out");
        QVERIFY(attempt(runner(), targets()));
        // value(0) gives a default-made entry when the list is empty, so a missing upload shows up
        // as a failed comparison and not as a crash.
        const auto body = uploaded().value(0).results.value(0);
        QCOMPARE(body.error, std::optional<QString>(u"model timed out"_s));
        QCOMPARE(body.elapsedSeconds, std::optional<double>());
        QCOMPARE(body.realtimeFactor, std::optional<double>());
        QCOMPARE(body.transcriptPreview, std::optional<QString>());
    }

    // The figure after the run and the baseline before it are independent: a failed first sample
    // drops the baseline and the difference, but the later figure is still reported.
    void memoryFigures()
    {
        auto o = options();
        // Shared, because the callback may be copied and all copies have to use up one list. It
        // needs an entry for every sample the runner takes, here one before and one after the run,
        // since the callback does not check for an empty list.
        auto samples = std::make_shared<std::vector<std::optional<quint64>>>(
            std::vector<std::optional<quint64>>{std::nullopt, 300ULL << 20});
        o.residentMemoryBytes = [samples] {
            auto next = samples->front();
            samples->erase(samples->begin());
            return next;
        };
        QVERIFY(attempt(runner(o), targets()));
        const auto body = uploaded().value(0).results.value(0);
        QCOMPARE(body.memoryRSSMB, std::optional<double>(300.0));
        QVERIFY(!body.config->contains(u"baseline_rss_mb"_s)); // the first sample failed
        QVERIFY(!body.config->contains(u"ram_delta_mb"_s));
    }

    // The clip is looked for before the preconditions. Although the machine is also not idle, the
    // attempt ends in an error and not in a quiet skip.
    void missingClipStopsEverything()
    {
        QDir(resources()).removeRecursively();
        m_preconditions.isIdle = false;
        const Attempt result = attempt(runner(), targets());
        QVERIFY(!result);
        QCOMPARE(result.error().description(), u"invalid model input: benchmark clip missing from app resources"_s);
        QCOMPARE(m_preconditionReads, 0);
        QVERIFY(!QFile::exists(statePath()));
    }

    // The order is save, then send. If the state cannot be written, no report may leave, because
    // nothing on disk would record it.
    void failedSaveSendsNothing()
    {
        QFile blocker(m_dir->filePath(u"state"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should go
        blocker.close();
        QVERIFY(!attempt(runner(), targets()));
        QCOMPARE(m_coordinator->count(benchmarksPath), 0);
    }

    // The stop is requested before the attempt starts, so the handler must not be called and
    // neither a file nor a request may appear.
    void stoppedAttemptKeepsNothing()
    {
        std::stop_source stop;
        stop.request_stop();
        // Does not go through attempt(), which passes no stop token. The temporary runner lives
        // until the end of this whole statement, and so through the wait.
        const Attempt result = QCoro::waitFor(runner().runAndUploadIfNeeded(targets(), stop.get_token()));
        QVERIFY(!result);
        QVERIFY(result.error().as<BenchmarkCancelled>());
        QCOMPARE(m_handler->calls.load(), 0);
        QVERIFY(!QFile::exists(statePath()));
        QCOMPARE(m_coordinator->count(benchmarksPath), 0);
    }

    // With nothing to measure the attempt is a plain read: it returns the last upload time
    // whatever the fingerprint, here "anything", or nothing if there is no file.
    void noTargetsAndNoProbeOnlyReads()
    {
        QCOMPARE(attempt(runner(), {}).value(), std::optional<QDateTime>());
        QVERIFY(!QFile::exists(statePath()));
        const QDateTime storedAt(QDate(2026, 11, 1), QTime(8, 0), QTimeZone::UTC);
        QVERIFY(store().save(storedState(u"anything"_s, storedAt)));
        QCOMPARE(attempt(runner(), {}).value(), std::optional(storedAt));
        QCOMPARE(m_preconditionReads, 0);
        QCOMPARE(m_coordinator->count(benchmarksPath), 0);
    }

    // A network probe is work enough for a report. The models part of the fingerprint is then
    // empty, and the results are the one-stream and the four-stream measurement.
    void probeOnly()
    {
        // Declared before the options so that it outlives the download callback, which is given a
        // raw pointer to it.
        QNetworkAccessManager network;
        auto o = options();
        // The size is given here and again to the download below; keep the two equal.
        o.networkProbeByteCount = 2048;
        o.networkProbeDownload =
            BenchmarkNetworkProbe::makeDownload(m_coordinator->baseUrl(), token, workerID, std::nullopt, 2048, &network);
        QDir(resources()).removeRecursively(); // no clip is needed
        QVERIFY(attempt(runner(o), {}));
        const auto state = store().load().value();
        QCOMPARE(state.fingerprint, u"worker=test-worker;chip=Precision 5570:Intel(R) Core(TM) i7;models=;"
                                    "network_probe=v1:bytes=2048:streams=1,4"_s);
        QCOMPARE(state.report.results.size(), 2);
        // One download for the single stream and four for the parallel ones.
        QCOMPARE(m_coordinator->count(QString::fromLatin1(WorkerProtocol::networkProbePath)), 5);
        const auto& env = state.report.environment;
        QVERIFY(!env.contains(u"clip_id"_s));
        QCOMPARE(env.at(u"network_probe_bytes"_s).numberValue(), 2048.0);
        QCOMPARE(env.at(u"network_probe"_s).objectValue().at(u"by_streams"_s).objectValue().size(), size_t(2));
        QCOMPARE(env.at(u"benchmark_model_count"_s).numberValue(), 0.0);
    }

    // The same path with a real handler, clock and memory reading. Values that depend on the
    // machine are only checked to be above zero or a low floor, the others exactly.
    void realWhisperRun()
    {
        // The handler is given a folder and not a file, so the small test model is copied in under
        // the default file name.
        QTemporaryDir models;
        QVERIFY(QFile::copy(fixturesDir() + u"/whisper-tiny-test.bin"_s,
                            models.filePath(engines::WhisperImpl::defaultModelFilename)));
        engines::WhisperHandler::Options whisper;
        // A fixed thread count from the build, so the run does not take its size from the
        // machine's processors.
        whisper.resources.activeProcessorCount = [] { return qint64(MIRVO_TEST_INFERENCE_THREADS); };
        whisper.maxParallelSessions = 1;
        whisper.memoryAdmission = [] { return true; };
        auto created = QCoro::waitFor(engines::WhisperHandler::create(models.path(), ChipTier::t1, whisper));
        QVERIFY2(created, qPrintable(created ? QString() : created.error().description()));

        auto o = options();
        o.clock = nullptr; // real time, so the run has a duration
        o.residentMemoryBytes = nullptr; // this process, from /proc
        // The 0.75 is a made-up load time. It should come back unchanged as load_seconds, since
        // the runner reports the figure it is given and does not time the loading.
        const BenchmarkTarget target(*created, Config(Kind::whisperPoolSweep, 1, 1, Config::WhisperEncoderPath::automatic),
                                     0.75, std::nullopt);
        const Attempt result = attempt(runner(o), {target});
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        QVERIFY(result->has_value());

        const auto state = store().load().value();
        QCOMPARE(state.report, uploaded().value(0));
        QCOMPARE(state.report.results.size(), 1);
        const auto& body = state.report.results.first();
        QCOMPARE(body.error, std::optional<QString>());
        QCOMPARE(body.backend, u"whisper-cpp"_s);
        QCOMPARE(body.audioSeconds, 2.0);
        // value_or(0) makes a missing figure fail the check in the same way as a zero.
        QVERIFY(body.elapsedSeconds.value_or(0) > 0);
        QVERIFY(body.realtimeFactor.value_or(0) > 0);
        QVERIFY(body.memoryRSSMB.value_or(0) > 1); // a process with a model loaded holds more than 1 MiB
        QCOMPARE(body.config->at(u"whisper_pool_capacity"_s).numberValue(), 1.0);
        QCOMPARE(body.config->at(u"load_seconds"_s).numberValue(), 0.75);
        // The model part is the handler's own name for its model, not something read from the tiny
        // test file. After it come the pool settings, the number of handlers and the kind of run.
        QVERIFY(state.fingerprint.contains(u"whisper-cpp:whisper-large-v3-turbo-q4:1:1:handlers=1:whisper_pool_sweep"_s));
    }
};

} // namespace MIRVO_TEST_UNIT

// The class sits in a .cpp file, so the generated .moc has to be included here; without it the
// meta-object code that Q_OBJECT declares would be missing at link time.
MIRVO_TEST_MAIN(BenchmarkRunnerTest)
#include "tst_benchmarkrunner.moc"
