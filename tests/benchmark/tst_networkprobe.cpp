// The download-speed probe against the local coordinator: the request it sends, the answers it
// refuses, where the token may go, and the one- and four-stream measurements.

#include "ManualClock.h"
#include "TestCoordinator.h"
#include "WorkerProtocol.h"

#include "benchmark/BenchmarkNetworkProbe.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTest>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::benchmark;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

namespace Probe = BenchmarkNetworkProbe;
using ProbeResult = std::expected<Probe::Sample, NetworkProbeError>;

const QString token = u"test-worker-token"_s;
const QString workerID = u"test-worker"_s;
const QString probePath = QString::fromLatin1(WorkerProtocol::networkProbePath);

} // namespace

namespace MIRVO_TEST_UNIT {

// Drives the probe on three levels: one download against the coordinator, measurements built from
// several downloads, and the arithmetic alone with a fake download on a manual clock.
class NetworkProbeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestCoordinator> m_coordinator;
    // One manager serves the whole class, while the coordinator it talks to is replaced for every
    // test.
    QNetworkAccessManager m_network;

    // An empty base stands for the current coordinator. A base that is merely invalid is not empty
    // and is passed on as it is, which the badURL check relies on.
    ProbeResult download(qint64 bytes, std::optional<QString> version = u"1.2.0+7"_s, QUrl base = {})
    {
        if (base.isEmpty())
            base = m_coordinator->baseUrl();
        return QCoro::waitFor(Probe::downloadSample(base, token, workerID, version, bytes, &m_network));
    }

    // Gives back a callable and starts nothing. A measurement calls it once for each stream.
    Probe::Download liveDownload(qint64 bytes)
    {
        return Probe::makeDownload(m_coordinator->baseUrl(), token, workerID, std::nullopt, bytes, &m_network);
    }

private Q_SLOTS:
    void init()
    {
        m_coordinator = std::make_unique<TestCoordinator>();
        QVERIFY(m_coordinator->isListening());
        WorkerProtocol::install(*m_coordinator);
    }
    void cleanup() { m_coordinator.reset(); }

    // The second row's base has a path and a query of its own. Both must disappear: the request
    // goes to the fixed probe path with size_bytes as its whole query.
    void sendsTheExactRequest_data()
    {
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<std::optional<QString>>("version");
        QTest::newRow("root, with version") << QString() << std::optional<QString>(u"1.2.0+7"_s);
        QTest::newRow("base with a path and query, no version") << u"/coordinator/v2/?region=eu"_s
                                                                << std::optional<QString>();
    }
    void sendsTheExactRequest()
    {
        QFETCH(QString, basePath);
        QFETCH(std::optional<QString>, version);
        const ProbeResult sample = download(4096, version, m_coordinator->url(basePath));
        QVERIFY2(sample, qPrintable(sample ? QString() : sample.error().description()));
        QCOMPARE(sample->bytes, qint64(4096));
        QVERIFY(sample->elapsedSeconds > 0);

        const auto sent = m_coordinator->lastRequest(probePath);
        QVERIFY(sent);
        // One request in all, so the probe sends no trial request and does not repeat a download
        // that worked.
        QCOMPARE(m_coordinator->requests().size(), size_t(1));
        QCOMPARE(sent->method, QByteArray("GET"));
        QCOMPARE(sent->path, probePath);
        QCOMPARE(sent->query.toString(), u"size_bytes=4096"_s);
        QCOMPARE(sent->header("Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(sent->header("X-Worker-ID"), workerID.toUtf8());
        QCOMPARE(sent->header("Accept"), QByteArray("application/octet-stream"));
        // With no version given the header must come out empty here; no substitute value may be
        // sent.
        QCOMPARE(sent->header("X-Worker-Version"), version ? version->toUtf8() : QByteArray());
        QVERIFY(sent->body.isEmpty());
    }

    // Every row answers a request for 1024 bytes and differs from a good answer in status, length
    // or content type. A bad status keeps its own code, the other cases share one.
    void refusesUnexpectedAnswers_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<NetworkProbeError::Kind>("kind");
        QTest::addColumn<int>("code");
        const QByteArray octets = "application/octet-stream";
        const int bad = NetworkProbeError::badServerResponseCode;
        // Length and type are right, so the status alone has to be enough for a refusal.
        QTest::newRow("503") << Response::bytes(QByteArray(1024, 'x'), octets, 503)
                             << NetworkProbeError::Kind::httpStatus << 503;
        QTest::newRow("404 with JSON") << Response::json(QJsonObject{{u"detail"_s, u"no"_s}}, 404)
                                       << NetworkProbeError::Kind::httpStatus << 404;
        QTest::newRow("one byte short") << Response::bytes(QByteArray(1023, 'x'), octets)
                                        << NetworkProbeError::Kind::badServerResponse << bad;
        QTest::newRow("one byte long") << Response::bytes(QByteArray(1025, 'x'), octets)
                                       << NetworkProbeError::Kind::badServerResponse << bad;
        QTest::newRow("text") << Response::bytes(QByteArray(1024, 'x'), "text/plain")
                              << NetworkProbeError::Kind::badServerResponse << bad;
        // Built by hand with an empty header list, because an answer without any content type is
        // wanted.
        QTest::newRow("no type") << Response{200, {}, QByteArray(1024, 'x')}
                                 << NetworkProbeError::Kind::badServerResponse << bad;
    }
    void refusesUnexpectedAnswers()
    {
        QFETCH(Response, answer);
        QFETCH(NetworkProbeError::Kind, kind);
        QFETCH(int, code);
        m_coordinator->script(probePath, Script::respond(answer));
        const ProbeResult sample = download(1024);
        QVERIFY(!sample);
        QCOMPARE(sample.error().kind, kind);
        QCOMPARE(sample.error().code, code);
    }

    // The type is compared without regard to case or parameters, and 203 is accepted just like
    // 200.
    void acceptsTypeParametersAndAny2xx()
    {
        m_coordinator->script(probePath, Script::respond(Response::bytes(QByteArray(64, 'x'),
                                                                         "Application/Octet-Stream; x=1", 203)));
        QCOMPARE(download(64).value().bytes, qint64(64));
    }

    // The 64 KiB that do arrive are already far more than the 1024 bytes asked for, so the probe
    // has all it needs to refuse before the stall begins.
    void stopsReadingPastTheExpectedSize()
    {
        // The answer promises 8 MiB, sends 64 KiB and then stalls: a client that read on would wait
        // for the transfer timeout.
        m_coordinator->script(probePath, Script::stallBody(65536));
        // Replaces the normal route for this test with a full body of 8 MiB, of which the script
        // lets only the first part through.
        m_coordinator->route("GET", probePath, [](const RecordedRequest&) {
            return Response::bytes(QByteArray(8 << 20, 'x'), "application/octet-stream");
        });
        QElapsedTimer timer;
        timer.start();
        const ProbeResult sample = download(1024);
        QVERIFY(!sample);
        QCOMPARE(sample.error().kind, NetworkProbeError::Kind::badServerResponse);
        // The limit is in milliseconds: 20 s separates giving up at the surplus from waiting out
        // the stalled transfer.
        QVERIFY2(timer.elapsed() < 20000, "the probe waited for the rest of the body");
    }

    // The token travels in a request header, so the probe must not send it in clear text to
    // another machine or carry it along to another origin.
    void keepsTheTokenSafe()
    {
        // Clear text to another machine: nothing is sent.
        const ProbeResult insecure = download(64, std::nullopt, QUrl(u"http://192.0.2.1:9/"_s));
        QVERIFY(!insecure);
        QCOMPARE(insecure.error().kind, NetworkProbeError::Kind::insecureURL);
        // Not empty, so download() does not swap in the coordinator's address and the probe has to
        // judge this text itself.
        QCOMPARE(download(64, std::nullopt, QUrl(u"not a url"_s)).error().kind, NetworkProbeError::Kind::badURL);

        // A redirect to another origin is not followed.
        TestCoordinator elsewhere;
        // The second server is fully set up and would answer, so its empty request list shows that
        // the redirect was never followed.
        WorkerProtocol::install(elsewhere);
        const QByteArray target = elsewhere.url(probePath + u"?size_bytes=64"_s).toEncoded();
        m_coordinator->script(probePath, Script::respond(Response::empty(302).withHeader("Location", target)));
        const ProbeResult redirected = download(64);
        QVERIFY(!redirected);
        QCOMPARE(elsewhere.requests().size(), size_t(0));
    }

    // The total is the sum over the streams: 65536 bytes for one and 4 * 65536 = 262144 for four.
    void measuresOneAndFourStreams()
    {
        const Probe::Aggregate one = QCoro::waitFor(Probe::measure(1, liveDownload(65536)));
        QCOMPARE(one.streams, qint64(1));
        QCOMPARE(one.totalBytes, qint64(65536));
        QVERIFY(one.megabitsPerSecond && *one.megabitsPerSecond > 0);
        QCOMPARE(one.error, std::optional<QString>());

        const Probe::Aggregate four = QCoro::waitFor(Probe::measure(4, liveDownload(65536)));
        QCOMPARE(four.streams, qint64(4));
        QCOMPARE(four.totalBytes, qint64(4 * 65536));
        QVERIFY(four.megabitsPerSecond && *four.megabitsPerSecond > 0);
        // One request from the first measurement and four from the second.
        QCOMPARE(m_coordinator->count(probePath), 5);
    }

    // The 503 meets one of the four streams. The bytes of the other three are dropped too, since a
    // rate over part of the streams would not be comparable, and the failed stream's error becomes
    // that of the whole measurement.
    void oneFailedStreamFailsTheMeasurement()
    {
        m_coordinator->script(probePath, Script::status(503));
        QTest::ignoreMessage(QtCriticalMsg, "network probe parallel streams=4 failed: HTTP status 503");
        const Probe::Aggregate four = QCoro::waitFor(Probe::measure(4, liveDownload(4096)));
        QCOMPARE(four.streams, qint64(4));
        QCOMPARE(four.totalBytes, qint64(0));
        QCOMPARE(four.megabitsPerSecond, std::optional<double>());
        QCOMPARE(four.error, std::optional<QString>(u"HTTP status 503"_s));
        QCOMPARE(m_coordinator->count(probePath), 4); // every stream ran to its end
        QVERIFY(four.wallSeconds > 0);
    }

    // The single stream runs first and uses up the one scripted 503, so the four-stream
    // measurement after it gets normal answers. A failure in the first must not keep the second
    // from running.
    void runAllKeepsGoingAfterAFailedSingleStream()
    {
        m_coordinator->script(probePath, Script::status(503));
        QTest::ignoreMessage(QtCriticalMsg, "network probe single-stream failed: HTTP status 503");
        const auto bodies = QCoro::waitFor(Probe::runAll(liveDownload(4096), QDateTime::currentDateTimeUtc(), 4096));
        QCOMPARE(bodies.size(), 2);
        QCOMPARE(bodies[0].error, std::optional<QString>(u"HTTP status 503"_s));
        QCOMPARE(bodies[0].elapsedSeconds, std::optional<double>());
        QCOMPARE(bodies[1].error, std::optional<QString>());
        QCOMPARE(bodies[1].config->at(u"streams"_s).numberValue(), 4.0);
        // 4 * 4096 = 16384 bytes.
        QCOMPARE(bodies[1].config->at(u"total_bytes"_s).numberValue(), 4.0 * 4096);
        QVERIFY(bodies[1].config->contains(u"mbps"_s));
    }

    // 1 MiB is 8388608 bits, and in 0.5 s that makes 16.777216 million bits per second. Four in a
    // row take 2.0 s for four times the bits, so the rate stays the same. Zero streams are raised
    // to one.
    void ratesOnAManualClock_data()
    {
        QTest::addColumn<qint64>("streams");
        QTest::addColumn<qint64>("measured");
        QTest::addColumn<double>("wall");
        QTest::addColumn<double>("mbps");
        // Each download takes 0.5 s of the clock and reports 1 MiB in that time.
        QTest::newRow("0 streams") << qint64(0) << qint64(1) << 0.5 << 16.777216;
        QTest::newRow("1 stream") << qint64(1) << qint64(1) << 0.5 << 16.777216;
        QTest::newRow("4 streams, one after another") << qint64(4) << qint64(4) << 2.0 << 16.777216;
    }
    void ratesOnAManualClock()
    {
        QFETCH(qint64, streams);
        QFETCH(qint64, measured);
        QFETCH(double, wall);
        QFETCH(double, mbps);
        ManualClock clock;
        // The coroutine reaches the clock through the lambda object, not through a copy in its own
        // frame. The callable therefore has to stay alive until the wait below is over.
        Probe::Download fake = [&clock]() -> QCoro::Task<std::expected<Probe::Sample, AnyError>> {
            // Moves the clock at once and never suspends, so the downloads cannot overlap and
            // their times add up.
            clock.advance(500ms);
            co_return Probe::Sample::make(1048576, 0.5);
        };
        // The wall time is taken from this clock, so it is exact and does not depend on how fast
        // the test runs.
        const Probe::Aggregate aggregate = QCoro::waitFor(Probe::measure(streams, fake, &clock));
        QCOMPARE(aggregate.streams, measured);
        QCOMPARE(aggregate.totalBytes, measured * 1048576);
        QCOMPARE(aggregate.wallSeconds, wall);
        QCOMPARE(aggregate.megabitsPerSecond, std::optional<double>(mbps));
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(NetworkProbeTest)
#include "tst_networkprobe.moc"
