/*
 * Drives the worker's HTTP client against a coordinator that runs in the test process, and checks
 * both the requests as they arrive and how the answers are read. A test scripts an answer or an
 * outage for a path, runs one client call to its end on the event loop, and compares the outcome,
 * often folded into a one-line summary, with the captured log lines. Table-driven tests pair a
 * _data slot with the slot that reads its rows. A second group of tests follows the outage record
 * that clients share, or calls it directly with a hand-moved clock, so that spans of seconds and
 * minutes are exact.
 */
#include "LogCapture.h"
#include "ManualClock.h"
#include "TestCoordinator.h"
#include "WorkerProtocol.h"
#include "workerapi/CoordinatorReachability.h"
#include "workerapi/WorkerHTTPClient.h"
#include "TestMain.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QThread>
#include <QTest>

#include <atomic>
#include <thread>
#include <limits>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::workerapi;
using namespace Qt::StringLiterals;
using mirvo::test::Response;
using mirvo::test::Script;
using mirvo::test::TestCoordinator;
using mirvo::test::WorkerProtocol;

namespace MIRVO_TEST_UNIT {

// The fixture's coordinator accepts this token without being told of it; a client with another
// token gets "unauthorized", as the end of claimsLeasesAndRevocation shows. A change here has to
// match what WorkerProtocol accepts by default.
const QString token = u"test-worker-token"_s;
const QString workerID = u"test-worker"_s;

// Blocks until the coroutine ends, but keeps an event loop turning meanwhile. The coordinator
// answers from this same thread, so a plain blocking wait would stop it from ever replying. Timers
// started before the call fire during it too, which stopAbortsARequest depends on.
template <class T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Built anew on each call, so a test can compare the header that was sent with a second, equal
// value instead of sharing one object with the client.
WorkerCapabilities capabilities()
{
    WorkerCapabilities c;
    c.capabilities = {{u"whisper.cpp"_s, u"large-v3-turbo"_s, true, u"q5_0"_s}};
    c.chipTier = u"T2"_s;
    c.ramGB = 16;
    c.computeThreadLimit = 4;
    return c;
}

// The 900 idle seconds do not travel as a number: the poll header carries them as
// "user_in_use":false. The exact header text in pollSendsTheWorkerHeaders depends on these three
// values, so a change here has to be made there too.
const MachineHealthSnapshot health = [] {
    MachineHealthSnapshot h;
    h.batteryOnAC = true;
    h.loadAverage1m = 1.5;
    h.userIdleSeconds = 900;
    return h;
}();

QJsonObject claimJson(const QString& job, const QString& shard)
{
    return WorkerProtocol::claim(job, shard, u"https://audio.example/"_s + job + u".wav"_s);
}

// Compact form puts no line breaks or padding into the body, so raw line breaks cannot come from
// the formatting; those inside strings are escaped as JSON requires.
QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// One line per outcome, so that tables can name what they expect.
QString summarize(const WorkerResult<void>& result)
{
    // Success is settled first, then the coordinator's own rejection, then the client's HTTP
    // errors. A rejection is spelled out with status, code, message and retry flag, so a table row
    // pins all four; a detail is appended only when there is one, as compact JSON.
    if (result)
        return u"ok"_s;
    if (const auto* rejection = asRejection(result.error())) {
        return u"rejection %1 %2 '%3' retryable=%4%5"_s.arg(rejection->statusCode)
            .arg(rejection->code, rejection->message, rejection->failureReason().isRetryable ? u"yes"_s : u"no"_s,
                 rejection->detail ? u" detail="_s + rejection->detail->compactDescription() : QString());
    }
    // Relies on an error being an HTTP error whenever it is not a rejection: the pointer is
    // dereferenced without a test. A third kind of error would need a branch of its own before
    // this line.
    const WorkerHTTPError& e = *asHTTPError(result.error());
    switch (e.kind()) {
    case WorkerHTTPError::Kind::network: return u"network"_s;
    case WorkerHTTPError::Kind::unauthorized: return u"unauthorized"_s;
    case WorkerHTTPError::Kind::workerCredentialRejected: return u"revoked"_s;
    case WorkerHTTPError::Kind::notFoundOrNotOwned: return u"not found"_s;
    case WorkerHTTPError::Kind::jobCancelled: return u"job cancelled"_s;
    case WorkerHTTPError::Kind::decodingError: return u"decoding"_s;
    // The remaining kinds carry data that the tables want to see, such as a status, a wait or a
    // minimum version, so their full description is used: "HTTP 500: busy". The short names above
    // hide texts that vary with the platform or the parser.
    default: return e.errorDescription();
    }
}

// Moves the error into a void result so that one switch serves all result types. The value of a
// successful result is dropped: callers that care about it must look at it themselves.
template <class T>
QString summarizeError(const WorkerResult<T>& result)
{
    if (result)
        return u"ok"_s;
    return summarize(WorkerResult<void>(std::unexpected(result.error())));
}

} // namespace

namespace MIRVO_TEST_UNIT {

// Qt Test calls init() and cleanup() around every test function and every row of a table, so no
// row sees requests, claims or scripted answers left by another. Only the slots in the "private
// Q_SLOTS" section are run as tests; the helpers above it are not.
class ClientTest : public QObject {
    Q_OBJECT

private:
    // Owns the server for one test. Clients hold only its URL, so a client must not be used after
    // cleanup() has destroyed it.
    std::unique_ptr<TestCoordinator> m_coordinator;
    // Borrowed: it points at the protocol that was installed into m_coordinator and is valid only
    // as long as that coordinator lives.
    WorkerProtocol* m_worker = nullptr;

    // Fills in a version and a health source only where the test gave none, so a test that sets
    // its own keeps it. For the same reason this helper cannot build a client with no version, no
    // health source or an empty base URL: an empty one is replaced by the fixture's address. Tests
    // of those cases construct WorkerHTTPClient directly.
    std::unique_ptr<WorkerHTTPClient> client(WorkerHTTPClient::Options options = {}, QUrl base = {})
    {
        if (!options.workerVersion)
            options.workerVersion = u"1.4.0 (812)"_s;
        if (!options.machineHealth)
            options.machineHealth = [] { return std::optional(health); };
        return std::make_unique<WorkerHTTPClient>(base.isEmpty() ? m_coordinator->baseUrl() : base, token, workerID,
                                                  std::move(options));
    }

    // Puts an answer in front of the installed protocol for the given number of requests to the
    // path. Once they are used up the protocol answers again, which the tests use to go back to
    // normal behaviour without any reset.
    void script(const char* path, Response response, int times = 1)
    {
        m_coordinator->script(QString::fromLatin1(path), Script::respond(std::move(response)), times);
    }

private Q_SLOTS:
    void init()
    {
        // The protocol is installed after the check that the server listens: when QVERIFY fails it
        // returns from init(), and Qt Test then skips the test function instead of running it
        // without a server.
        m_coordinator = std::make_unique<TestCoordinator>();
        QVERIFY(m_coordinator->isListening());
        m_worker = &WorkerProtocol::install(*m_coordinator);
    }
    void cleanup()
    {
        // Cleared before the coordinator goes, so the borrowed pointer never refers to a destroyed
        // object.
        m_worker = nullptr;
        m_coordinator.reset();
    }

    // ---- Requests as sent ---------------------------------------------------------------------------

    void pollSendsTheWorkerHeaders()
    {
        // The capabilities are compared as parsed JSON, so the order of keys in that header is
        // free. The health header is compared byte for byte, which also fixes its key order and
        // shows that nothing else from the snapshot is sent.
        auto c = client();
        QVERIFY(run(c->pollBatch(capabilities(), 5, false)));
        const auto request = m_coordinator->lastRequest(QString::fromLatin1(WorkerProtocol::pollPath));
        QVERIFY(request);
        QCOMPARE(request->method, QByteArray("GET"));
        QCOMPARE(request->query.toString(), u"max_shards=5"_s);
        QCOMPARE(request->header("Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(request->header("X-Worker-ID"), workerID.toUtf8());
        QCOMPARE(request->header("Accept"), QByteArray("application/json"));
        QCOMPARE(request->header("X-Worker-Version"), QByteArray("1.4.0 (812)"));
        QCOMPARE(request->header("Accept-Encoding"), QByteArray("identity"));
        QCOMPARE(QJsonDocument::fromJson(request->header("X-Worker-Capabilities")).object(), capabilities().toJson());
        QCOMPARE(request->header("X-Worker-Machine-Health"), QByteArray(R"({"battery_on_ac":true,"load_average_1m":1.5,"user_in_use":false})"));
        // Reads the same two headers once more through the coordinator's own parsing, so both ends
        // are known to agree on the names and not just on the bytes.
        QCOMPARE(m_worker->lastMachineHealth(), health.toJsonObject());
        QCOMPARE(m_worker->lastCapabilities().value(u"chip_tier"_s).toString(), u"T2"_s);
    }

    void withoutVersionOrHealthTheHeadersAreLeftOut()
    {
        // Constructed directly because client() would supply a version. The heartbeat names a job
        // that was never claimed, so it fails as not found, but the request has still been sent
        // and its headers can be examined.
        WorkerHTTPClient bare(m_coordinator->baseUrl(), token, workerID);
        QVERIFY(run(bare.heartbeat(u"j"_s, std::nullopt)).error() == WorkerAPIError(WorkerHTTPError::notFoundOrNotOwned()));
        QVERIFY(m_coordinator->requests().back().header("X-Worker-Version").isEmpty());

        // No record (the sampler refused to run here) leaves the header out; the poll still goes.
        WorkerHTTPClient::Options options;
        // A source that is set but yields nothing differs from no source at all: client() leaves
        // it in place, and the client has to ask it and then do without the header.
        options.machineHealth = [] { return std::optional<MachineHealthSnapshot>(); };
        auto c = client(options);
        QVERIFY(run(c->poll(capabilities())));
        const auto request = m_coordinator->lastRequest(QString::fromLatin1(WorkerProtocol::pollPath));
        QVERIFY(!request->headers.contains("X-Worker-Machine-Health"));
        QVERIFY(request->headers.contains("X-Worker-Capabilities"));
    }

    void pollQuery_data()
    {
        QTest::addColumn<qint64>("wanted");
        QTest::addColumn<bool>("urgent");
        QTest::addColumn<QString>("query");
        // The wanted count is brought into the range 0 to 16 before it is sent: -3 becomes 0 and
        // 40 becomes 16, while 2 stays 2. The urgent parameter appears only when asked for, never
        // as urgent_only=0.
        QTest::newRow("negative") << qint64(-3) << false << u"max_shards=0"_s;
        QTest::newRow("above 16") << qint64(40) << false << u"max_shards=16"_s;
        QTest::newRow("urgent only") << qint64(2) << true << u"max_shards=2&urgent_only=1"_s;
    }
    // Comparing the whole query string, not single parameters, also catches an extra parameter and
    // a change of order.
    void pollQuery()
    {
        QFETCH(qint64, wanted);
        QFETCH(bool, urgent);
        QFETCH(QString, query);
        auto c = client();
        QVERIFY(run(c->pollBatch(capabilities(), wanted, urgent)));
        QCOMPARE(m_coordinator->lastRequest(QString::fromLatin1(WorkerProtocol::pollPath))->query.toString(), query);
    }

    // ---- Batch poll answers -------------------------------------------------------------------------

    void pollBatchAnswers_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<qint64>("wanted");
        QTest::addColumn<QString>("expected");

        // This claim carries a recommendation of its own, with etag e1. It lets the rows tell a
        // recommendation found inside a claim from one given beside the items.
        const QByteArray claim = R"({"job_id":"j1","job_type":"t","audio_url":"u","shard_id":"s1",)"
                                 R"("model_recommendation":{"etag":"e1","valid_until":"v","action":"install_parakeet","reason":"r"}})";
        // Has no shard_id and no recommendation, yet must be readable: both are optional in a
        // claim.
        const QByteArray claim2 = R"({"job_id":"j2","job_type":"t","audio_url":"u"})";
        // Lacks audio_url, which a claim must have. Used next to a good claim it shows that one
        // unreadable item fails the whole batch, so the good claim is not returned either.
        const QByteArray badClaim = R"({"job_id":"j3","job_type":"t"})";
        auto json = [](const QByteArray& body, int status = 200) { return Response::bytes(body, "application/json", status); };

        // The size hint is read as a whole number or not at all. "3" and "+3" both give 3, while
        // "3a", "2.5" and "-1" are ignored without failing the poll: the summary then simply has
        // no "max=" part.
        QTest::newRow("204 with a size hint") << Response::empty(204).withHeader("X-Suggested-Max-Shards", "3") << qint64(4) << u"items=0 max=3"_s;
        QTest::newRow("size hint with plus") << Response::empty(204).withHeader("X-Suggested-Max-Shards", "+3") << qint64(4) << u"items=0 max=3"_s;
        QTest::newRow("size hint with letters") << Response::empty(204).withHeader("X-Suggested-Max-Shards", "3a") << qint64(4) << u"items=0"_s;
        QTest::newRow("size hint fraction") << Response::empty(204).withHeader("X-Suggested-Max-Shards", "2.5") << qint64(4) << u"items=0"_s;
        QTest::newRow("size hint negative") << Response::empty(204).withHeader("X-Suggested-Max-Shards", "-1") << qint64(4) << u"items=0"_s;
        // Advice on threads and admission comes in headers, so it can accompany an answer that has
        // no work and no body.
        QTest::newRow("204 with strategy") << Response::empty(204).withHeader("X-Suggested-Thread-Limit", "2").withHeader("X-Admission-Mode", "observe")
                                           << qint64(4) << u"items=0 threads=2 mode=observe"_s;
        // Asking for five does not oblige the coordinator to send a list. A bare claim is taken as
        // a batch of one, and the recommendation inside it, e1, becomes that of the whole outcome.
        QTest::newRow("single claim for five") << json(claim) << qint64(5) << u"items=1 first=j1 rec=e1"_s;
        QTest::newRow("202 read like 200") << json(claim, 202) << qint64(5) << u"items=1 first=j1 rec=e1"_s;
        // Two recommendations compete here: e9 beside the items and e1 inside the second claim.
        // The outer one wins. The order of the items is kept, so the first is j2.
        QTest::newRow("batch of two")
            << json(R"({"items":[)" + claim2 + "," + claim + R"(],"model_recommendation":{"etag":"e9","valid_until":"v","action":"keep_current","reason":"r"}})")
            << qint64(5) << u"items=2 first=j2 rec=e9"_s;
        // The shape of the body decides how it is read, not the count that was asked for: a list
        // is accepted even when one shard was wanted.
        QTest::newRow("batch body for one shard") << json(R"({"items":[)" + claim2 + "]}") << qint64(1) << u"items=1 first=j2"_s;
        QTest::newRow("batch with a bad claim") << json(R"({"items":[)" + claim2 + "," + badClaim + "]}") << qint64(5) << u"decoding"_s;
        // A 200 promises JSON. With an empty body or a web page it cannot have come from the
        // coordinator itself, so it counts as a failure of the network and not as "no work"; a 204
        // is the way to say that.
        QTest::newRow("200 without body") << Response::empty(200) << qint64(5) << u"network"_s;
        QTest::newRow("200 portal page") << Response::captivePortal() << qint64(5) << u"network"_s;
        // On a poll a 409 means that the worker must be updated. An empty body still means so,
        // only without a version to name, whereas a body that is not JSON at all is put down to
        // something in between.
        QTest::newRow("409 empty") << Response::empty(409) << qint64(5) << u"Worker version too old"_s;
        QTest::newRow("409 not json") << Response::text("<html>", 409) << qint64(5) << u"network"_s;
        QTest::newRow("404 proxy page") << Response::proxyNotFound() << qint64(5) << u"network"_s;
        // A reason of the wrong type spoils the details but not the meaning: the error is still
        // the version gate, yet the "2.0" that stands beside the bad reason is not shown.
        QTest::newRow("409 reason not text") << json(R"({"reason":5,"min_version":"2.0"})", 409) << qint64(5) << u"Worker version too old"_s;
        QTest::newRow("409 version gate") << WorkerProtocol::versionGate(u"2.0"_s, u"https://dl"_s) << qint64(5)
                                          << u"Worker version too old; minimum required version is 2.0 url=https://dl"_s;
        // The reason text selects the error here: a min_version is present, but the operator's
        // request takes precedence and the version is not mentioned.
        QTest::newRow("409 operator") << json(R"({"reason":"operator_app_update_requested","min_version":"2.0"})", 409) << qint64(5)
                                      << u"App update requested by operator"_s;
        // The wait is taken from a number of seconds only. "30" gives 30 s, a date gives the same
        // error with no wait, and 86400 is cut to 3600, so a large value cannot keep a worker idle
        // for more than an hour on that account.
        QTest::newRow("429 seconds") << WorkerProtocol::rateLimited("30") << qint64(5) << u"Worker poll rate-limited; retrying in 30s"_s;
        QTest::newRow("429 date") << WorkerProtocol::rateLimited("Wed, 21 Oct 2026 07:28:00 GMT") << qint64(5) << u"Worker poll rate-limited"_s;
        QTest::newRow("429 none") << WorkerProtocol::rateLimited() << qint64(5) << u"Worker poll rate-limited"_s;
        QTest::newRow("429 a day, clamped") << WorkerProtocol::rateLimited("86400") << qint64(5) << u"Worker poll rate-limited; retrying in 3600s"_s;
        QTest::newRow("503 seconds") << WorkerProtocol::maintenance("120") << qint64(5) << u"Coordinator in maintenance mode; retrying in 120s"_s;
        // Although the body names a revocation, a poll reports a plain "unauthorized". Among the
        // calls tested here it is the result submission that tells the two apart; see
        // resultAndFailureAnswers_data.
        QTest::newRow("401 never the revocation") << json(R"({"detail":{"reason":"worker_revoked"}})", 401) << qint64(5) << u"unauthorized"_s;
        QTest::newRow("500 detail") << json(R"({"detail":"overloaded"})", 500) << qint64(5) << u"HTTP 500: overloaded"_s;
        // A rejection needs a code that is not blank. With " " the error object is not accepted as
        // one, and the answer falls back to its bare status.
        QTest::newRow("500 blank rejection") << json(R"({"error":{"code":" ","message":"x"}})", 500) << qint64(5) << u"HTTP 500"_s;
        // Only a text detail is shown after the status. An object is left out, so the description
        // ends at "HTTP 500".
        QTest::newRow("500 object detail") << json(R"({"detail":{"a":1}})", 500) << qint64(5) << u"HTTP 500"_s;
        QTest::newRow("403 plain") << Response::empty(403) << qint64(5) << u"HTTP 403"_s;
        QTest::newRow("422 rejection") << WorkerProtocol::rejection(422, u"bad_worker"_s, u"nope"_s) << qint64(5)
                                       << u"rejection 422 bad_worker 'nope' retryable=no"_s;
    }
    void pollBatchAnswers()
    {
        QFETCH(Response, answer);
        QFETCH(qint64, wanted);
        QFETCH(QString, expected);
        script(WorkerProtocol::pollPath, answer);
        auto c = client();
        // Must exist before the call, since it collects lines from here on. Naming the category
        // keeps lines of other parts, such as the outage record, out of the counts.
        test::LogCapture log("WorkerHTTPClient");
        const auto outcome = run(c->pollBatch(capabilities(), wanted, false));
        QString got;
        // Parts are appended in a fixed order and only when present. The exact comparison at the
        // end therefore also proves absence: "items=0" says that there was no size hint, no
        // strategy and no recommendation.
        if (outcome) {
            got = u"items=%1"_s.arg(outcome->items.size());
            if (!outcome->items.isEmpty())
                got += u" first="_s + outcome->items.first().jobID;
            if (outcome->suggestedMaxShards)
                got += u" max=%1"_s.arg(*outcome->suggestedMaxShards);
            if (outcome->strategySuggestion) {
                // A strategy without a thread limit would show as threads=-1, which cannot be
                // mistaken for a limit that was sent.
                got += u" threads=%1"_s.arg(outcome->strategySuggestion->threadLimit.value_or(-1));
                if (outcome->strategySuggestion->admissionMode)
                    got += u" mode="_s + toWireString(*outcome->strategySuggestion->admissionMode);
            }
            if (outcome->modelRecommendation)
                got += u" rec="_s + outcome->modelRecommendation->etag;
        } else {
            got = summarizeError(outcome);
            if (const auto* e = asHTTPError(outcome.error()); e && e->downloadURL())
                got += u" url="_s + *e->downloadURL();
        }
        QCOMPARE(got, expected);
        // An unreadable body must leave one line in the log naming the call, because the error
        // returned to the caller is reduced to "decoding" here and its cause would otherwise go
        // unseen.
        if (expected == "decoding"_L1)
            QCOMPARE(log.count(u"error pollBatch decode failed: "_s), 1);
    }

    void singlePollAnswers_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("expected");
        auto json = [](const QByteArray& body, int status = 200) { return Response::bytes(body, "application/json", status); };
        const QByteArray claim = R"({"job_id":"j1","job_type":"t","audio_url":"u"})";
        const QByteArray claim2 = R"({"job_id":"j2","job_type":"t","audio_url":"u"})";
        QTest::newRow("no work") << Response::empty(204) << u"none"_s;
        QTest::newRow("claim") << json(claim) << u"j1"_s;
        // The single poll accepts a list as well. An empty one is the same as no work, and from a
        // longer one it gives the first item, j2 in the next row.
        QTest::newRow("empty batch") << json(R"({"items":[]})") << u"none"_s;
        QTest::newRow("batch of two gives the first") << json(R"({"items":[)" + claim2 + "," + claim + "]}") << u"j2"_s;
        QTest::newRow("garbage") << json("{\"items\": 3}") << u"decoding"_s;
        QTest::newRow("503") << WorkerProtocol::maintenance("5") << u"Coordinator in maintenance mode; retrying in 5s"_s;
    }
    void singlePollAnswers()
    {
        QFETCH(Response, answer);
        QFETCH(QString, expected);
        script(WorkerProtocol::pollPath, answer);
        auto c = client();
        test::LogCapture log("WorkerHTTPClient");
        const auto claim = run(c->poll(capabilities()));
        // Two layers are unwrapped: the outer says whether the poll succeeded, the inner whether
        // there was a claim. No work is a success with an empty inner value, not an error.
        const QString got = !claim ? summarizeError(claim) : (*claim ? (*claim)->jobID : u"none"_s);
        QCOMPARE(got, expected);
        QCOMPARE(log.count(u"error poll decode failed: "_s), expected == "decoding"_L1 ? 1 : 0);
        // The single poll sends no max_shards at all, in contrast to pollBatch, which sends it
        // even when it is 0.
        QVERIFY(m_coordinator->lastRequest(QString::fromLatin1(WorkerProtocol::pollPath))->query.isEmpty());
    }

    // ---- Heartbeats ---------------------------------------------------------------------------------

    void singleHeartbeat()
    {
        // The claim has to be enqueued and then handed out by a poll before a heartbeat can
        // succeed: the coordinator accepts heartbeats only for what this worker holds.
        m_worker->enqueue(claimJson(u"j1"_s, u"s1"_s));
        auto c = client();
        QVERIFY(run(c->pollBatch(capabilities(), 1, false)));

        QVERIFY(run(c->heartbeat(u"j1"_s, u"s1"_s)));
        auto request = m_coordinator->requests().back();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, u"/api/v1/jobs/j1/heartbeat"_s);
        QCOMPARE(request.query.toString(), u"shard_id=s1"_s);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Without a health snapshot the body is empty, not "{}", although the content type is
        // still JSON. With one, the body is exactly the encoded snapshot.
        QVERIFY(request.body.isEmpty());

        QVERIFY(run(c->heartbeat(u"j1"_s, u"s1"_s, health)));
        QCOMPARE(m_coordinator->requests().back().body, health.encode());
        // Both calls are counted, which shows that the snapshot is optional for renewing the
        // claim.
        QCOMPARE(m_worker->findClaim(u"j1"_s, u"s1"_s)->heartbeats, 2);

        // For a heartbeat a bare 404 is the coordinator's word that the claim is gone, while a 404
        // with a proxy's page is a network failure. Taking the second for the first would make a
        // worker drop work that it still holds. Likewise a 200 counts only with JSON in it.
        const std::vector<std::pair<Response, QString>> answers{
            {Response::text("anything", 200), u"network"_s},
            {Response::json(QJsonObject{{u"ok"_s, true}}), u"ok"_s},
            {Response::proxyNotFound(), u"network"_s},
            {Response::empty(404), u"not found"_s},
            {Response::bytes(R"({"detail":{"reason":"worker_revoked"}})", "application/json", 401), u"unauthorized"_s},
            {Response::bytes(R"({"detail":"busy"})", "application/json", 500), u"HTTP 500: busy"_s},
        };
        for (const auto& [answer, expected] : answers) {
            // The script lasts for one request, so each turn of the loop meets just its own
            // answer.
            script(WorkerProtocol::heartbeatPath, answer);
            QCOMPARE(summarize(run(c->heartbeat(u"j1"_s, u"s1"_s))), expected);
        }
    }

    void batchHeartbeat()
    {
        auto c = client();
        // With nothing to report the call succeeds at once and sends no request, so callers need
        // no check for an empty list.
        QVERIFY(run(c->heartbeatBatch({}))->results.isEmpty());
        QCOMPARE(m_coordinator->requests().size(), size_t(0));

        m_worker->enqueue(claimJson(u"j1"_s, u"s1"_s));
        QVERIFY(run(c->pollBatch(capabilities(), 1, false)));
        // Only s1 was handed out. The request as a whole succeeds and the trouble with s2 appears
        // in its own entry, so callers must look at each status and not only at the result. The
        // entries are in the order asked.
        const auto response = run(c->heartbeatBatch({{u"j1"_s, u"s1"_s}, {u"j1"_s, u"s2"_s}}));
        QVERIFY(response);
        QCOMPARE(response->results.size(), 2);
        QCOMPARE(response->results[0].status, HeartbeatBatchStatus::ok);
        QCOMPARE(response->results[1].status, HeartbeatBatchStatus::notFound);
        // The exact bytes show that machine_health is left out when no snapshot is given, rather
        // than sent as null.
        QCOMPARE(m_coordinator->requests().back().body,
                 QByteArray(R"({"shards":[{"job_id":"j1","shard_id":"s1"},{"job_id":"j1","shard_id":"s2"}]})"));

        QVERIFY(run(c->heartbeatBatch({{u"j1"_s, u"s1"_s}}, health)));
        QCOMPARE(m_coordinator->requests().back().jsonObject().value(u"machine_health"_s).toObject(), health.toJsonObject());

        // The last two rows are well-formed JSON but not a usable answer: one entry lacks its
        // job_id, the other body has no results. Both fail the whole call as unreadable instead of
        // yielding a partial list.
        const std::vector<std::pair<Response, QString>> answers{
            {Response::empty(404), u"not found"_s},
            {Response::proxyNotFound(), u"network"_s},
            {Response::captivePortal(), u"network"_s},
            {Response::bytes(R"({"detail":{"reason":"worker_revoked"}})", "application/json", 401), u"unauthorized"_s},
            {Response::bytes(R"({"detail":"busy"})", "application/json", 500), u"HTTP 500: busy"_s},
            {Response::bytes(R"({"results":[{"shard_id":"s1","status":"expired"}]})", "application/json", 200), u"decoding"_s},
            {Response::bytes(R"({})", "application/json", 200), u"decoding"_s},
        };
        for (const auto& [answer, expected] : answers) {
            script(WorkerProtocol::heartbeatBatchPath, answer);
            // Created inside the loop so that each answer starts from an empty log; otherwise the
            // count for one decoding row would include the row before it.
            test::LogCapture log("WorkerHTTPClient");
            QCOMPARE(summarizeError(run(c->heartbeatBatch({{u"j1"_s, u"s1"_s}}))), expected);
            QCOMPARE(log.count(u"error heartbeatBatch decode failed: "_s), expected == "decoding"_L1 ? 1 : 0);
        }
    }

    // ---- Results and failures: one answer, read two ways --------------------------------------------

    void resultAndFailureAnswers_data()
    {
        // The two text columns give the outcome of the same answer for submitResult and for
        // submitFail. They differ on purpose in many rows: a result is finished work that must
        // survive a doubtful answer, so it is turned into a rejection that carries a retry flag,
        // while a failure report keeps the plain error.
        QTest::addColumn<std::optional<Response>>("answer"); // none: the connection drops
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("failure");
        auto json = [](const QByteArray& body, int status) { return std::optional(Response::bytes(body, "application/json", status)); };
        const auto cancelledRejection = std::optional(WorkerProtocol::rejection(409, u"shard_cancelled"_s, u"Shard cancelled"_s));

        // With no HTTP status to report, the rejection for the result carries status 0. It is
        // marked retryable, which tells the caller to keep the result and send it again.
        QTest::newRow("no answer") << std::optional<Response>()
                                   << u"rejection 0 coordinator_result_submit_failed 'Coordinator result submission failed.' retryable=yes"_s
                                   << u"network"_s;
        // Accepted only on the coordinator's own answer: its JSON, or no content by status (204). A page
        // or nothing at all under a 2xx (a captive portal, a proxy, a same-origin redirect to a sign-in
        // page) is a failure of the path: kept and sent again as when there is no answer.
        const QString pathFailure =
            u"rejection 0 coordinator_result_submit_failed 'Coordinator result submission failed.' retryable=yes"_s;
        QTest::newRow("200 json") << json(R"({"ok":true})", 200) << u"ok"_s << u"ok"_s;
        QTest::newRow("201 json") << json(R"({"id":"r1"})", 201) << u"ok"_s << u"ok"_s;
        QTest::newRow("204") << std::optional(Response::empty(204)) << u"ok"_s << u"ok"_s;
        QTest::newRow("200 portal page") << std::optional(Response::captivePortal()) << pathFailure << u"network"_s;
        QTest::newRow("200 empty") << std::optional(Response::empty(200)) << pathFailure << u"network"_s;
        QTest::newRow("201 text") << std::optional(Response::text("created", 201)) << pathFailure << u"network"_s;
        QTest::newRow("200 json array") << json(R"([1])", 200) << pathFailure << u"network"_s;
        // The redirect stays on the same origin, so it is followed and ends on the page that the
        // test serves at that path. The HTML found there, not the 303, is what makes this a path
        // failure.
        QTest::newRow("redirect to a portal page")
            << std::optional(Response::empty(303).withHeader("Location", "/portal/sign-in")) << pathFailure << u"network"_s;
        // Only the result submission reads the reason in a 401. For it a revoked credential is
        // distinct from a token that is merely not accepted, as the next row shows.
        QTest::newRow("401 revoked") << json(R"({"detail":{"reason":"worker_revoked"}})", 401) << u"revoked"_s << u"unauthorized"_s;
        QTest::newRow("401 plain") << json(R"({"detail":"Invalid token"})", 401) << u"unauthorized"_s << u"unauthorized"_s;
        // Only the coordinator's own word ends a claim: its not-found or not-owned code on a 404, a 410,
        // its code on a 409. Any other 404 or 409 (a proxy's page, an empty body, a route not mounted yet)
        // is a result the coordinator did not decide on, retryable like a 5xx.
        QTest::newRow("404 not_found") << std::optional(WorkerProtocol::rejection(404, u"not_found"_s, u"No job"_s))
                                       << u"not found"_s << u"not found"_s;
        QTest::newRow("404 shard_not_owned") << std::optional(WorkerProtocol::rejection(404, u"shard_not_owned"_s, u"Not yours"_s))
                                             << u"not found"_s << u"not found"_s;
        // A code of the coordinator's that is neither not_found nor shard_not_owned is passed on
        // as it stands, and is final. The failure report does not look at the code and says "not
        // found" for this 404 too.
        QTest::newRow("404 other code") << std::optional(WorkerProtocol::rejection(404, u"gone"_s, u"Gone"_s))
                                        << u"rejection 404 gone 'Gone' retryable=no"_s << u"not found"_s;
        QTest::newRow("404 plain") << std::optional(Response::empty(404))
                                   << u"rejection 404 coordinator_result_submit_failed 'Coordinator rejected result (HTTP 404)' retryable=yes"_s
                                   << u"not found"_s;
        QTest::newRow("404 proxy page") << std::optional(Response::proxyNotFound()) << pathFailure << u"network"_s;
        QTest::newRow("404 route not mounted") << json(R"({"detail":"Not Found"})", 404)
                                               << u"rejection 404 coordinator_result_submit_failed 'Not Found' retryable=yes"_s
                                               << u"not found"_s;
        // A 410 ends the claim even with an empty body when a result is submitted, unlike the
        // empty 404 above, which is retryable. The failure report keeps the bare status.
        QTest::newRow("410 plain") << std::optional(Response::empty(410)) << u"not found"_s << u"HTTP 410"_s;
        QTest::newRow("410 rejection") << std::optional(WorkerProtocol::rejection(410, u"shard_gone"_s, u"Gone"_s))
                                       << u"not found"_s << u"rejection 410 shard_gone 'Gone' retryable=no"_s;
        QTest::newRow("409 rejection") << cancelledRejection << u"job cancelled"_s
                                       << u"rejection 409 shard_cancelled 'Shard cancelled' retryable=no"_s;
        QTest::newRow("409 plain") << std::optional(Response::empty(409))
                                   << u"rejection 409 coordinator_result_submit_failed 'Coordinator rejected result (HTTP 409)' retryable=yes"_s
                                   << u"HTTP 409"_s;
        QTest::newRow("409 other code") << std::optional(WorkerProtocol::rejection(409, u"result_conflict"_s, u"Conflict"_s))
                                        << u"rejection 409 result_conflict 'Conflict' retryable=no"_s
                                        << u"rejection 409 result_conflict 'Conflict' retryable=no"_s;
        QTest::newRow("409 proxy page") << std::optional(Response::text("<html>conflict</html>", 409)) << pathFailure
                                        << u"network"_s;
        // The result path trims the detail to make its message, whereas the plain error shows it
        // as received, spaces included. A 400 or 422 here gives the code ending in "_rejected" and
        // is not retried; a 429 or 5xx gives the one ending in "_failed" and is.
        QTest::newRow("422 detail text") << json(R"({"detail":"  transcript too short "})", 422)
                                         << u"rejection 422 coordinator_result_submit_rejected 'transcript too short' retryable=no"_s
                                         << u"HTTP 422:   transcript too short "_s;
        QTest::newRow("503 html") << std::optional(Response::text("<html>down</html>", 503)) << pathFailure << u"network"_s;
        // A detail that is not text cannot serve as the message, so a general sentence with the
        // status takes its place, and the object itself is kept beside it as the detail.
        QTest::newRow("400 object detail") << json(R"({"detail":{"field":"segments"}})", 400)
                                           << u"rejection 400 coordinator_result_submit_rejected 'Coordinator rejected result (HTTP 400)' retryable=no detail={\"field\":\"segments\"}"_s
                                           << u"HTTP 400"_s;
        // A detail of blanks would make an empty message once trimmed, so the general sentence is
        // used and the blanks are kept as detail in quotes. In the plain error they appear
        // untrimmed: "HTTP 429: " followed by the three spaces.
        QTest::newRow("429 blank detail") << json(R"({"detail":"   "})", 429)
                                          << u"rejection 429 coordinator_result_submit_failed 'Coordinator rejected result (HTTP 429)' retryable=yes detail=\"   \""_s
                                          << u"HTTP 429:    "_s;
        QTest::newRow("500 db down") << json(R"({"detail":"db down"})", 500)
                                     << u"rejection 500 coordinator_result_submit_failed 'db down' retryable=yes"_s << u"HTTP 500: db down"_s;
    }
    void resultAndFailureAnswers()
    {
        QFETCH(std::optional<Response>, answer);
        QFETCH(QString, result);
        QFETCH(QString, failure);
        // An empty column value stands for a connection that is closed without an answer. The same
        // step goes to both paths, so one row describes one behaviour of the coordinator seen by
        // two calls.
        const Script step = answer ? Script::respond(*answer) : Script::drop();
        m_coordinator->script(QString::fromLatin1(WorkerProtocol::resultPath), step);
        m_coordinator->script(QString::fromLatin1(WorkerProtocol::failPath), step);
        // Needed only by the redirect row; the other rows never request this path.
        m_coordinator->route("GET", u"/portal/sign-in"_s, [](const auto&) { return Response::captivePortal(); });
        auto c = client();
        SubmitResultBody body{u"hello"_s, u"en"_s, {}, u"m"_s, u"b"_s, {}, {}, {}, {}, {}, {}};

        test::LogCapture log("WorkerHTTPClient");
        QCOMPARE(summarize(run(c->submitResult(u"j1"_s, u"s1"_s, body))), result);
        // A claim the coordinator no longer holds is expected: no error line of the client's says so.
        const bool claimGone = result == u"not found"_s || result == u"job cancelled"_s;
        // Outcomes that the caller deals with by dropping the claim or by sending again must not
        // look like faults in the log. A rejection that ends in "_rejected" is not covered by this
        // check.
        if (claimGone || result.contains(u"coordinator_result_submit_failed"_s))
            QVERIFY2(log.lines().filter(QRegularExpression(u"^error "_s)).isEmpty(), qPrintable(log.lines().join(u'\n')));
        // The second call shares the log capture with the first, so the counts below cover both
        // submissions.
        QCOMPARE(summarize(run(c->submitFail(u"j1"_s, u"s1"_s, FailReason{u"handler_error"_s, u"boom"_s, false}))), failure);
        // A coordinator that cannot be reached is no error of the request: the outage is said once.
        QCOMPARE(log.count(u"error network error "_s), 0);
        // Each of the two submissions logs its 401 once, hence 2. A dropped connection has no
        // status to look at, so it is tested for first.
        const bool unauthorized = answer && answer->status == 401;
        QCOMPARE(log.count(u"error 401 from "_s), unauthorized ? 2 : 0);
    }

    void submissionsAsSent()
    {
        // Ids with a space, a slash, "&" and "=" would break a URL that was put together as plain
        // text. The second claim is used for the failure report, since the first is completed by
        // its result.
        m_worker->enqueue(claimJson(u"j 1"_s, u"a/b&c=d"_s));
        m_worker->enqueue(claimJson(u"j2"_s, u"s2"_s));
        auto c = client();
        const auto outcome = run(c->pollBatch(capabilities(), 2, false));
        QCOMPARE(outcome->items.size(), 2);

        SubmitResultBody body{u"hello there"_s, u"en"_s, {}, u"m"_s, u"b"_s, 1, u"x"_s, {}, 2, {}, {}};
        QVERIFY(run(c->submitResult(u"j 1"_s, u"a/b&c=d"_s, body)));
        const auto sent = m_coordinator->requests().back();
        // The recorded path is still percent-encoded, so the space shows as %20, while the route
        // parameter below it comes back decoded. In the query the whole "a/b&c=d" has to return as
        // one value.
        QCOMPARE(sent.path, u"/api/v1/jobs/j%201/result"_s);
        QCOMPARE(sent.param(u"job"_s), u"j 1"_s);
        QCOMPARE(sent.queryItem(u"shard_id"_s), u"a/b&c=d"_s);
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.jsonObject(), *body.toJson());
        QCOMPARE(m_worker->findClaim(u"j 1"_s, u"a/b&c=d"_s)->state, WorkerProtocol::ClaimState::completed);

        // The message contains text that looks like another field. It is written last and
        // unchanged, so the real flag, retryable=false, always comes before anything that the
        // message may hold.
        const FailReason reason{u"handler_error"_s, u"a; retryable=true"_s, false};
        QVERIFY(run(c->submitFail(u"j2"_s, u"s2"_s, reason)));
        QCOMPARE(m_coordinator->requests().back().body,
                 QByteArray(R"({"error":"code=handler_error; retryable=false; message=a; retryable=true"})"));
        QCOMPARE(m_worker->findClaim(u"j2"_s, u"s2"_s)->state, WorkerProtocol::ClaimState::failed);

        // A result that cannot be written is not sent.
        body.segments = {TranscriptResult::Segment{std::numeric_limits<double>::quiet_NaN(), 1, u"x"_s, {}}};
        const size_t before = m_coordinator->requests().size();
        const auto unsent = run(c->submitResult(u"j2"_s, u"s2"_s, body));
        QCOMPARE(asHTTPError(unsent.error())->kind(), WorkerHTTPError::Kind::encodingError);
        QCOMPARE(m_coordinator->requests().size(), before);
    }

    // ---- Benchmark and performance snapshot ---------------------------------------------------------

    void benchmarkUpload()
    {
        auto c = client();
        BenchmarkReportBody report{u"2026-01-05T12:00:00.000Z"_s, {}, {{u"chip"_s, AnyJSONValue::string(u"x"_s)}}, {}, {}};
        // The coordinator keeps the body it received, and comparing it with the report's own JSON
        // shows that nothing is lost or added on the way.
        QVERIFY(run(c->submitBenchmark(report)));
        QCOMPARE(m_worker->benchmarks().size(), size_t(1));
        QCOMPARE(m_worker->benchmarks().front().body, *report.toJson());
        QCOMPARE(m_coordinator->requests().back().path, u"/api/v1/workers/me/benchmarks"_s);

        // A refused upload gives the caller an error but no special reading: the revocation reason
        // is not looked at, and a 507 keeps its status and text.
        script(WorkerProtocol::benchmarksPath, Response::bytes(R"({"detail":{"reason":"worker_revoked"}})", "application/json", 401));
        QCOMPARE(summarize(run(c->submitBenchmark(report))), u"unauthorized"_s);
        script(WorkerProtocol::benchmarksPath, Response::bytes(R"({"detail":"full"})", "application/json", 507));
        QCOMPARE(summarize(run(c->submitBenchmark(report))), u"HTTP 507: full"_s);
    }

    void perfSnapshotNeverFails()
    {
        auto c = client();
        PerfSnapshotBody snapshot;
        snapshot.capturedAt = u"2026-01-05T12:00:00Z"_s;
        snapshot.workerMode = u"away"_s;
        // The call gives back nothing, so a caller cannot react to a failure. What can be checked
        // is whether the coordinator received the snapshot and what the log says.
        run(c->postPerfSnapshot(snapshot));
        QCOMPARE(m_worker->perfSnapshots().size(), size_t(1));
        QCOMPARE(m_worker->perfSnapshots().front().body.value(u"worker_mode"_s).toString(), u"away"_s);

        // Refused snapshots leave no trace in the client's log, except that a 429 is noted at
        // debug level. Snapshots are sent again and again, so louder lines would pile up.
        for (int status : {500, 401, 429}) {
            script(WorkerProtocol::perfSnapshotPath, Response::empty(status));
            test::LogCapture log("WorkerHTTPClient");
            run(c->postPerfSnapshot(snapshot));
            QCOMPARE(log.lines(), status == 429 ? QStringList{u"debug postPerfSnapshot: rate-limited (429) — will retry in ~5 min"_s}
                                                : QStringList{});
        }
        // Infinity cannot be written as JSON, as with NaN in a transcript. Here too nothing is
        // sent, but the call ends quietly instead of giving an error.
        snapshot.idleCpuPct = std::numeric_limits<double>::infinity();
        const size_t before = m_coordinator->requests().size();
        run(c->postPerfSnapshot(snapshot));
        QCOMPARE(m_coordinator->requests().size(), before);
    }

    // ---- Transport ----------------------------------------------------------------------------------

    void transportFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        // Connections that break are reported as "transport", those that stay open but do not
        // finish as "timed out". Both come out as the same kind of error and differ only in the
        // recorded reason.
        QTest::newRow("refused") << u"refused"_s << u"transport"_s;
        QTest::newRow("dropped") << u"dropped"_s << u"transport"_s;
        QTest::newRow("cut mid-body") << u"truncated"_s << u"transport"_s;
        QTest::newRow("stalled body") << u"stalled"_s << u"timed out"_s;
        QTest::newRow("slow body") << u"slow"_s << u"timed out"_s;
    }
    void transportFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        WorkerHTTPClient::Options options;
        // Long enough that a starved test process does not mistake a slow close for a timeout.
        options.timeouts = {2000ms, 6000ms};
        QUrl base = m_coordinator->baseUrl();
        // The padding makes the body more than 4,000 bytes long, so the scripts that stop at 100
        // stop well inside it and the one that trickles has plenty left to send when the time runs
        // out.
        const QByteArray body = compact(QJsonObject{
            {u"results"_s, QJsonArray{QJsonObject{{u"shard_id"_s, u"s1"_s}, {u"status"_s, u"ok"_s}}}},
            {u"padding"_s, QString(4000, u'x')}});
        const QString path = QString::fromLatin1(WorkerProtocol::heartbeatBatchPath);
        if (fault == "refused"_L1) {
            // Listening for a moment makes the system pick a free port; closing the server again
            // leaves a port where nobody answers, so the connection is refused at once.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            base.setPort(probe.serverPort());
            probe.close();
        } else if (fault == "dropped"_L1) {
            m_coordinator->script(path, Script::drop());
        } else if (fault == "truncated"_L1) {
            m_coordinator->script(path, Script::truncateBody(100).with(Response::bytes(body, "application/json", 200)));
        } else if (fault == "stalled"_L1) {
            m_coordinator->script(path, Script::stallBody(100).with(Response::bytes(body, "application/json", 200)));
        } else {
            // Bytes keep coming, so the transfer timeout never fires; the total one does.
            m_coordinator->script(path, Script::trickleBody(20, 100ms).with(Response::bytes(body, "application/json", 200)));
        }
        // Shared between the client and the test: the client notes its failures in it, and the
        // test reads the same object afterwards.
        auto reachability = std::make_shared<CoordinatorReachability>(CoordinatorReachability::Service::worker);
        options.reachability = reachability;
        auto c = client(options, base);
        test::LogCapture log;
        QElapsedTimer timer;
        timer.start();
        const auto result = run(c->heartbeatBatch({{u"j"_s, u"s1"_s}}));
        // A generous bound that only tells "ended by a time-out" from "hung". The longer of the
        // two limits is 6 s, so 30 s leaves room for a slow machine.
        QVERIFY(timer.elapsed() < 30000);
        QVERIFY(!result);
        const WorkerHTTPError* error = asHTTPError(result.error());
        QVERIFY(error);
        QCOMPARE(error->kind(), WorkerHTTPError::Kind::network);
        const auto expectedReason = reason == "timed out"_L1 ? NetworkFailure::Reason::TimedOut : NetworkFailure::Reason::Transport;
        QCOMPARE(error->networkFailure()->reason, expectedReason);
        QVERIFY(!error->errorDescription().isEmpty());
        // No error line: the record says it once an outage is confirmed, and one failure is no outage yet.
        QVERIFY(reachability->unreachableSince());
        QCOMPARE(log.count(u"error "_s), 0);
        QCOMPARE(log.count(u"warning "_s), 0);
    }

    // An outage is one warning when it is confirmed and one info line when the coordinator answers
    // again, whatever failed in between; the record clears at the first answer of any status.
    void outageIsSaidOnce()
    {
        // The record keeps a pointer to this clock, so the clock is declared first and is
        // destroyed last. Time stands still unless the test moves it.
        test::ManualClock clock;
        auto reachability = std::make_shared<CoordinatorReachability>(CoordinatorReachability::Service::worker, &clock);
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        QUrl refused = m_coordinator->baseUrl();
        refused.setPort(probe.serverPort());
        probe.close();
        WorkerHTTPClient::Options options;
        options.reachability = reachability;
        // Two clients are built on one record: this one reaches a dead port, the later one the
        // real server. To the record they are the same service, so an answer to the second ends
        // the outage that the first ran into.
        auto down = client(options, refused);

        test::LogCapture log;
        QVERIFY(!run(down->heartbeat(u"j"_s, u"s"_s)));
        // Traced from the first failure at 0 s: another at 29 s is still short of the 30 s that
        // make the service count as unreachable, and one second later the limit is met with no
        // further request. The third failure comes at 100 s.
        clock.advance(29s);
        QVERIFY(!run(down->pollBatch(capabilities(), 1, false)));
        QVERIFY(!reachability->isUnreachable(clock.now()));
        clock.advance(1s);
        QVERIFY(reachability->isUnreachable(clock.now()));
        clock.advance(70s);
        QVERIFY(!run(down->submitFail(u"j"_s, u"s"_s, FailReason{u"c"_s, u"m"_s, true})));

        // Counted into the outage that is under way, and then reported in the line that ends it as
        // "1 finished result was kept for submission".
        reachability->noteResultKept();
        m_coordinator->script(QString::fromLatin1(WorkerProtocol::heartbeatPath),
                              Script::status(503, R"({"detail":"down for maintenance"})"));
        auto up = client(options);
        // The heartbeat itself fails, yet the record clears: a 503 with the coordinator's JSON
        // proves that it can be reached, whatever it says.
        QVERIFY(!run(up->heartbeat(u"j"_s, u"s"_s)));
        QVERIFY(!reachability->unreachableSince());
        QVERIFY(run(up->pollBatch(capabilities(), 1, false)));

        const QStringList said = log.said();
        // The lines are the warning, the recovery and the error for the 503. The length is 1 min
        // 40 s without a range, because the last failed request and the answer both fall at 100 s;
        // the three failures are the heartbeat, the poll and the failure report.
        QCOMPARE(said.size(), 3);
        QVERIFY2(said[0].startsWith(u"warning cannot reach the coordinator's worker API at 127.0.0.1:%1; retrying"_s.arg(
                     refused.port())),
                 qPrintable(said[0]));
        QVERIFY2(said[1].startsWith(u"info reached the coordinator's worker API at 127.0.0.1:%1 again after 1 min 40 s (3 requests failed); 1 finished result was kept for submission"_s.arg(m_coordinator->baseUrl().port())),
                 qPrintable(said[1]));
        // The 503 above is an answer; nothing is said of it here.
        QCOMPARE(said[2].left(6), u"error "_s);
    }

    // A bare status (no body) is read for what it says, a heartbeat's 404 as "not found", but it shows no
    // more than that something answered with that status: during an outage, a bare 404 on a heartbeat
    // or a gateway's bare 502 neither ends it nor says the coordinator is back. Its own JSON does.
    void bareStatusesEndNoOutage()
    {
        test::ManualClock clock;
        auto reachability = std::make_shared<CoordinatorReachability>(CoordinatorReachability::Service::worker, &clock);
        WorkerHTTPClient::Options options;
        options.reachability = reachability;
        auto c = client(options);
        // Limited to the outage record, because the calls below also fail with statuses that the
        // client may log for itself.
        test::LogCapture log("CoordinatorReachability");
        m_coordinator->setOutage(TestCoordinator::Service::worker, TestCoordinator::Outage::refuse);
        // The second poll is sent 5 s after the first one failed, and a failure of a later request
        // confirms the outage without waiting for the 30 s to pass.
        QCOMPARE(summarizeError(run(c->pollBatch(capabilities(), 1, false))), u"network"_s);
        clock.advance(5s);
        QCOMPARE(summarizeError(run(c->pollBatch(capabilities(), 1, false))), u"network"_s);
        QVERIFY(reachability->isOutageConfirmed());

        m_coordinator->setOutage(TestCoordinator::Service::worker, TestCoordinator::Outage::none);
        clock.advance(5s);
        // Each call still reports the status to its caller as usual; only the record refuses to
        // take it as a sign of life.
        script(WorkerProtocol::heartbeatPath, Response::empty(404));
        QCOMPARE(summarize(run(c->heartbeat(u"j1"_s, u"s1"_s))), u"not found"_s);
        script(WorkerProtocol::heartbeatBatchPath, Response::empty(502));
        QCOMPARE(summarizeError(run(c->heartbeatBatch({{u"j1"_s, u"s1"_s}}))), u"HTTP 502"_s);
        QVERIFY(reachability->isOutageConfirmed());
        QVERIFY(reachability->unreachableSince());
        QCOMPARE(log.said().filter(u"reached"_s), QStringList());

        // The protocol answers this poll itself, and that single answer both clears the record and
        // writes the one recovery line.
        QVERIFY(run(c->pollBatch(capabilities(), 1, false)));
        QVERIFY(!reachability->isOutageConfirmed());
        QCOMPARE(log.said().filter(u"info reached the coordinator's worker API"_s).size(), 1);
    }

    // A page in front of the coordinator (a captive portal's 200, a proxy's 404) on every route is an
    // outage as a refused connection is: confirmed by a second request, one warning, no error line per
    // request, one info line when the coordinator answers again. Nothing it says is taken for the
    // coordinator's word.
    void pagesInFrontAreAnOutage_data()
    {
        QTest::addColumn<QString>("outage");
        QTest::newRow("captive portal") << u"portal"_s;
        QTest::newRow("proxy 404") << u"proxy404"_s;
    }
    void pagesInFrontAreAnOutage()
    {
        QFETCH(QString, outage);
        test::ManualClock clock;
        auto reachability = std::make_shared<CoordinatorReachability>(CoordinatorReachability::Service::worker, &clock);
        WorkerHTTPClient::Options options;
        options.reachability = reachability;
        auto c = client(options);
        // The claim is taken before the outage starts, so that the state checked further down is
        // that of a claim which the worker really holds.
        m_worker->enqueue(claimJson(u"j1"_s, u"s1"_s));
        QVERIFY(run(c->pollBatch(capabilities(), 1, false)));

        // Maps the name in the table to an outage; the value is dereferenced directly, so a row
        // must use a name that outageNamed knows.
        m_coordinator->setOutage(TestCoordinator::Service::worker, *TestCoordinator::outageNamed(outage));
        test::LogCapture log;
        QCOMPARE(summarizeError(run(c->pollBatch(capabilities(), 1, false))), u"network"_s);
        QVERIFY(!reachability->isOutageConfirmed());
        clock.advance(5s);
        // A different call than the first, which shows that the outage belongs to the service and
        // not to one route.
        QCOMPARE(summarizeError(run(c->heartbeatBatch({{u"j1"_s, u"s1"_s}}))), u"network"_s);
        QVERIFY(reachability->isOutageConfirmed());
        clock.advance(30s);
        QVERIFY(reachability->isUnreachable(clock.now()));
        SubmitResultBody body{u"hello"_s, u"en"_s, {}, u"m"_s, u"b"_s, {}, {}, {}, {}, {}, {}};
        // The submitted result comes back as a rejection, as in the path-failure rows of
        // resultAndFailureAnswers_data, while the failure report gives the plain network error.
        QVERIFY(asRejection(run(c->submitResult(u"j1"_s, u"s1"_s, body)).error()));
        QCOMPARE(summarize(run(c->submitFail(u"j1"_s, u"s1"_s, FailReason{u"c"_s, u"m"_s, true}))), u"network"_s);
        QCOMPARE(summarizeError(run(c->pollBatch(capabilities(), 1, false))), u"network"_s);
        // Neither submission reached the protocol behind the page, so the claim is neither
        // completed nor failed.
        QCOMPARE(m_worker->findClaim(u"j1"_s, u"s1"_s)->state, WorkerProtocol::ClaimState::active);

        m_coordinator->setOutage(TestCoordinator::Service::worker, TestCoordinator::Outage::none);
        QVERIFY(run(c->pollBatch(capabilities(), 1, false)));
        const QStringList said = log.said();
        // Five requests failed, but there are just two lines. The warning also has to say that
        // something answered which was not the coordinator, since that points to a different cause
        // than a dead connection.
        QCOMPARE(said.size(), 2);
        QVERIFY2(said[0].startsWith(u"warning cannot reach the coordinator's worker API at "_s)
                     && said[0].contains(u"not the coordinator's answer"_s),
                 qPrintable(said[0]));
        QVERIFY2(said[1].startsWith(u"info reached the coordinator's worker API at "_s), qPrintable(said[1]));
    }

    // A request that hung until its time-out counts from when it was sent, never from before the last
    // answer: a coordinator that stopped answering a minute ago is offline as soon as that is known.
    void unreachableSinceTheRequestWent()
    {
        test::ManualClock clock;
        CoordinatorReachability reachability(CoordinatorReachability::Service::worker, &clock);
        // Only a label here: the record is called directly and no connection is made.
        const QUrl coordinator(u"http://127.0.0.1:9"_s);
        const NetworkFailure timedOut{NetworkFailure::Reason::TimedOut, 0, u"The request timed out."_s};
        const QDateTime sent = clock.now();
        clock.advance(60s);
        // The failure becomes known at 60 s but counts from the sending at 0 s. The outage is
        // therefore already older than 30 s, and the service is unreachable at the first report.
        reachability.noteFailure(coordinator, timedOut, sent);
        QCOMPARE(reachability.unreachableSince(), std::optional(sent));
        QVERIFY(reachability.isUnreachable(clock.now()));

        // A request sent before the last answer says nothing of the service now.
        reachability.noteAnswer(coordinator);
        // The answer came at 60 s and the request had been sent at 0 s, so its failure at 70 s is
        // ignored: it describes a time that the answer has already overtaken.
        clock.advance(10s);
        reachability.noteFailure(coordinator, timedOut, sent);
        QVERIFY(!reachability.unreachableSince());
        QVERIFY(!reachability.isUnreachable(clock.now()));
        // A cancel says nothing.
        reachability.noteAnswer(coordinator);
        // Cancelling is the worker's own doing. Counting it would make every stop look like an
        // outage.
        reachability.noteFailure(coordinator, {NetworkFailure::Reason::Cancelled, 5, u"cancelled"_s}, sent);
        QVERIFY(!reachability.unreachableSince());
    }

    // A blip (one failed request, answered within the window) stays at debug; a result kept while the
    // coordinator answered (a 503 is an answer) belongs to no outage and is not counted into the next one.
    void blipsAndResultsKeptOutsideAnOutage()
    {
        test::ManualClock clock;
        CoordinatorReachability record(CoordinatorReachability::Service::worker, &clock);
        const QUrl at(u"http://127.0.0.1:9"_s);
        test::LogCapture log;
        // First round: a failure at 0 s and an answer at 10 s. No second failure and no 30 s have
        // gone by, so nothing is confirmed and no line above debug is written. The result kept
        // after it falls outside any outage.
        record.noteUnreachable(at, u"refused"_s);
        clock.advance(10s);
        record.noteAnswer(at);
        record.noteResultKept();
        QVERIFY(!record.isOutageConfirmed());
        // Second round: failures at 10 s and 15 s confirm the outage, and the answer comes at 20
        // s. The failure of the first round does not count towards it.
        record.noteUnreachable(at, u"refused"_s);
        QVERIFY(!record.isOutageConfirmed());
        clock.advance(5s);
        record.noteUnreachable(at, u"refused"_s);
        QVERIFY(record.isOutageConfirmed());
        clock.advance(5s);
        record.noteAnswer(at);

        const QStringList said = log.said();
        // The range runs from the last answer at 10 s to the last failure at 15 s and to the new
        // answer at 20 s: 5 s to 10 s. Two failures are counted, not three, and the kept result
        // from before does not appear.
        QCOMPARE(said, (QStringList{
                           u"warning cannot reach the coordinator's worker API at 127.0.0.1:9; retrying (refused)"_s,
                           u"info reached the coordinator's worker API at 127.0.0.1:9 again after 5 s to 10 s (2 requests failed); no finished result was waiting"_s,
                       }));
    }

    // Each audio host has an outage of its own: another host's answers neither end it nor hide it, and
    // a second host that goes down is said too.
    void eachAudioHostOnItsOwn()
    {
        test::ManualClock clock;
        CoordinatorReachability record(CoordinatorReachability::Service::audioHost, &clock);
        const QUrl a(u"http://127.0.0.1:9/a.wav"_s);
        const QUrl b(u"http://127.0.0.1:10/b.wav"_s);
        test::LogCapture log;
        // Host a fails at 0 s and again at 2 s, with an answer from b in between. If hosts shared
        // one state, that answer would clear the first failure and a would not be confirmed.
        record.noteUnreachable(a, u"refused"_s);
        clock.advance(2s);
        record.noteAnswer(b);
        record.noteUnreachable(a, u"refused"_s);
        QVERIFY(record.isOutageConfirmed());
        QCOMPARE(record.unreachableHosts(), QStringList{u"127.0.0.1:9"_s});
        clock.advance(2s);
        // Host b fails at 4 s and 6 s, after it had answered at 2 s. Then a answers, which takes
        // only a off the list and leaves b as the single unreachable host.
        record.noteUnreachable(b, u"timed out"_s);
        clock.advance(2s);
        record.noteUnreachable(b, u"timed out"_s);
        record.noteAnswer(a);
        QCOMPARE(record.unreachableHosts(), QStringList{u"127.0.0.1:10"_s});
        QCOMPARE(record.unreachableHost(), u"127.0.0.1:10"_s);

        const QStringList said = log.said();
        // An audio host gets another wording than the coordinator's APIs, because its outage has
        // other consequences: shards are returned, and the host is tried again later.
        const QString next = u"its shards go back to the coordinator unfetched, and it is tried again after growing waits"_s;
        // Host a failed at 0 s and 2 s and answered at 6 s, hence "2 s to 6 s". There is no
        // recovery line for b, as it is still down at the end.
        QCOMPARE(said, (QStringList{
                           u"warning cannot reach the audio host at 127.0.0.1:9; %1 (refused)"_s.arg(next),
                           u"warning cannot reach the audio host at 127.0.0.1:10; %1 (timed out)"_s.arg(next),
                           u"info reached the audio host at 127.0.0.1:9 again after 2 s to 6 s (2 downloads failed)"_s,
                       }));
    }

    // A hung service answers again while requests sent during its outage still wait for their
    // time-outs: their failures come after the answer, but say nothing of the service now. One outage
    // is one warning and one info line. Its length runs from the last answer before it to somewhere
    // between the last request that failed (sent at 85 s) and the answer: both ends are said.
    void lateFailuresOfAnEndedOutage()
    {
        test::ManualClock clock;
        CoordinatorReachability record(CoordinatorReachability::Service::account, &clock);
        const QUrl at(u"http://127.0.0.1:9"_s);
        const NetworkFailure timedOut{NetworkFailure::Reason::TimedOut, 0, u"The request timed out."_s};
        test::LogCapture log;
        record.noteAnswer(at);
        const QDateTime start = clock.now();
        // Requests go out every 10 s from 5 s on, each timing out after 30 s.
        QList<QDateTime> sent;
        // Gives sending times of 5 s, 15 s and so on up to 115 s. Indexes 0 to 8 fail before the
        // answer, 9 to 11 after it.
        for (int i = 0; i < 12; ++i)
            sent.append(start.addSecs(5 + 10 * i));
        // At 35 s the request sent at 5 s has been waiting for 30 s, so this one failure is enough
        // to confirm the outage.
        clock.advance(35s);
        record.noteFailure(at, timedOut, sent[0]);
        QVERIFY(record.isOutageConfirmed());
        for (int i = 1; i < 9; ++i) {
            clock.advance(10s);
            record.noteFailure(at, timedOut, sent[i]);
        }
        // Back at 120 s: two minutes since the last answer before the outage, and out at 85 s still.
        clock.advance(5s);
        record.noteAnswer(at);
        // The last failure before the answer is that of index 8, sent at 85 s: hence 1 min 25 s at
        // least, and 2 min at most, as the answer came at 120 s. The requests counted are indexes
        // 0 to 8, nine in all.
        const QStringList oneOutage{
            u"warning cannot reach the coordinator's account API at 127.0.0.1:9; retrying (The request timed out.)"_s,
            u"info reached the coordinator's account API at 127.0.0.1:9 again after 1 min 25 s to 2 min (9 requests failed)"_s,
        };
        QCOMPARE(log.said(), oneOutage);
        // These were sent at 95 s, 105 s and 115 s, all before the answer at 120 s, though their
        // failures are noted at 130 s and later. They must neither open a new outage nor add a
        // line.
        for (int i = 9; i < 12; ++i) {
            clock.advance(10s);
            record.noteFailure(at, timedOut, sent[i]);
            QVERIFY(!record.unreachableSince());
        }
        // Even with a limit of zero seconds the service does not count as unreachable, so the late
        // failures left no start time behind at all.
        QVERIFY(!record.isUnreachable(clock.now(), 0));
        QCOMPARE(log.said(), oneOutage);
        // A request sent after the answer counts again.
        record.noteFailure(at, timedOut, clock.now());
        QCOMPARE(record.unreachableSince(), std::optional(clock.now()));
    }

    // An outage is confirmed by a failure older than the window, or by the failure of a request sent
    // after the first failure; requests in flight together (a poll and a heartbeat) fail together in
    // one blip. Times in seconds from the first request's sending.
    void confirmation_data()
    {
        QTest::addColumn<int>("firstFailed");
        QTest::addColumn<int>("secondSent"); // -1: no second request
        QTest::addColumn<int>("secondFailed");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("one refused request") << 0 << -1 << 0 << false;
        // The failure is noted 40 s after the sending. That is past the 30 s window, so one
        // request is enough.
        QTest::newRow("one hung request older than the window") << 40 << -1 << 0 << true;
        QTest::newRow("two in flight, one blip") << 2 << 1 << 2 << false;
        // The second request was sent at 1 s, before the first failed at 2 s, so it is no fresh
        // attempt. By 20 s the window has not passed either; in the next row, at 31 s, it has, and
        // the outage is confirmed by age alone.
        QTest::newRow("two in flight, the second failing later") << 2 << 1 << 20 << false;
        QTest::newRow("two in flight, the second failing past the window") << 2 << 1 << 31 << true;
        QTest::newRow("the second sent after the first failed") << 2 << 3 << 4 << true;
        // Sending at the very moment of the first failure counts as after it: the comparison
        // includes equality.
        QTest::newRow("the second sent as the first failed") << 2 << 2 << 2 << true;
    }
    void confirmation()
    {
        QFETCH(int, firstFailed);
        QFETCH(int, secondSent);
        QFETCH(int, secondFailed);
        QFETCH(bool, confirmed);
        test::ManualClock clock;
        CoordinatorReachability record(CoordinatorReachability::Service::worker, &clock);
        const QUrl at(u"http://127.0.0.1:9"_s);
        const NetworkFailure refused{NetworkFailure::Reason::Transport, 0, u"Connection refused"_s};
        const QDateTime start = clock.now();
        test::LogCapture log;
        // The clock stands at the moment of failure when noteFailure is called, and the sending
        // time is passed separately. Both matter: one gives the age, the other tells whether the
        // request was a new attempt.
        clock.advance(std::chrono::seconds(firstFailed));
        record.noteFailure(at, refused, start);
        if (secondSent >= 0) {
            // Moves on by the difference, since the clock already stands at firstFailed: with 2
            // and 31 it advances by 29. Rows must not let the second request fail before the
            // first.
            clock.advance(std::chrono::seconds(secondFailed - firstFailed));
            record.noteFailure(at, refused, start.addSecs(secondSent));
        }
        QCOMPARE(record.isOutageConfirmed(), confirmed);
        // The warning is written at the confirmation and once only, so its count follows the flag.
        QCOMPARE(log.count(u"warning "_s), confirmed ? 1 : 0);
    }

    // The worker's stop must not wait on a hung request.
    void stopAbortsARequest()
    {
        m_coordinator->script(QString::fromLatin1(WorkerProtocol::pollPath), Script::respond(Response::empty(204)).after(30s));
        auto c = client();
        std::stop_source stop;
        // The stop is requested from another thread, as the client must cope with that.
        // request_stop runs the registered callbacks on that thread, and this one waits in join()
        // meanwhile, so a callback that waited for this event loop would never return.
        QTimer::singleShot(200ms, [&stop] { std::thread([&stop] { stop.request_stop(); }).join(); });
        QElapsedTimer timer;
        timer.start();
        const auto result = run(c->pollBatch(capabilities(), 2, false, stop.get_token()));
        QVERIFY(timer.elapsed() < 20000); // the answer would come after 30 s
        // A stop has to be recognisable as such, so that callers do not treat it as a network
        // fault.
        QVERIFY(asHTTPError(result.error())->isCancellation());

        // Already stopped: nothing is sent.
        const int polls = m_coordinator->count(QString::fromLatin1(WorkerProtocol::pollPath));
        // The token has been triggered by the first part and stays so. The unchanged count shows
        // that the client looks at it before sending.
        QVERIFY(asHTTPError(run(c->poll(capabilities(), stop.get_token())).error())->isCancellation());
        QCOMPARE(m_coordinator->count(QString::fromLatin1(WorkerProtocol::pollPath)), polls);
    }

    // Built on one thread, used on the worker's own: each thread gets its own network manager.
    void usedFromAnotherThread()
    {
        m_worker->enqueue(claimJson(u"j1"_s, u"s1"_s));
        auto c = client();
        QVERIFY(run(c->pollBatch(capabilities(), 1, false))); // a manager on this thread too

        QThread thread;
        // Exists only to have its calls run on the new thread: invokeMethod delivers to the thread
        // that an object lives in. It is moved before the thread starts, while nothing else uses
        // it.
        QObject context;
        context.moveToThread(&thread);
        thread.start();
        std::atomic<bool> done{false};
        WorkerResult<void> result;
        // The coroutine reaches the captured variables through this lambda object, so the lambda
        // has to stay alive until the coroutine has ended. The same goes for the variables it
        // refers to.
        auto body = [&]() -> QCoro::Task<> {
            result = co_await c->heartbeat(u"j1"_s, u"s1"_s, health);
            // Set after the result is stored. The waiting thread reads the result only once it has
            // seen this flag, so the two threads never touch it at the same time.
            done = true;
        };
        std::optional<QCoro::Task<>> task;
        // Blocks only until the coroutine first waits for the network, not until it ends. After
        // that this thread is free again to serve the coordinator.
        QMetaObject::invokeMethod(&context, [&] { task.emplace(body()); }, Qt::BlockingQueuedConnection);
        QTRY_VERIFY(done.load()); // the coordinator answers from this thread's event loop
        QVERIFY(result);
        // The task was created on the other thread and is destroyed there too, before its event
        // loop is told to quit; a call queued after that would not be carried out.
        QMetaObject::invokeMethod(&context, [&] { task.reset(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        QVERIFY(thread.wait(5000));
        QCOMPARE(m_worker->findClaim(u"j1"_s, u"s1"_s)->heartbeats, 1);
        QVERIFY(run(c->heartbeat(u"j1"_s, u"s1"_s))); // still fine here after the thread ended
    }

    // ---- Where the token may go ---------------------------------------------------------------------

    void tokenOnlyOverSafeTransport_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("allowed");
        // Plain http is allowed for loopback only, by address or by the name localhost. A private
        // network address is treated like any remote one, and another scheme is refused even on
        // loopback.
        QTest::newRow("https") << u"https://coordinator.example"_s << true;
        QTest::newRow("http loopback v4") << u"http://127.0.0.1:8080"_s << true;
        QTest::newRow("http localhost") << u"http://localhost:8080"_s << true;
        QTest::newRow("http loopback v6") << u"http://[::1]:8080"_s << true;
        QTest::newRow("http remote") << u"http://coordinator.example"_s << false;
        QTest::newRow("http private address") << u"http://10.0.0.1"_s << false;
        QTest::newRow("other scheme") << u"ftp://127.0.0.1"_s << false;
    }
    void tokenOnlyOverSafeTransport()
    {
        QFETCH(QString, base);
        QFETCH(bool, allowed);
        WorkerHTTPClient c(QUrl(base), token, workerID);
        // Builds the request without sending it, so the rows with outside hosts need no network.
        const auto request = c.makeRequest(u"/api/v1/workers/poll"_s);
        QCOMPARE(bool(request), allowed);
        if (!allowed) {
            QCOMPARE(request.error().kind(), WorkerHTTPError::Kind::insecureBaseURL);
            // The refusal is about protecting the token, so its message must not contain it
            // either: such texts end up in logs.
            QVERIFY(!request.error().errorDescription().contains(token));
        }
    }

    void insecureBaseSendsNothing()
    {
        WorkerHTTPClient c(QUrl(u"http://coordinator.invalid"_s), token, workerID);
        test::LogCapture log("WorkerHTTPClient");
        // The call fails before a connection is tried, and one log line names the route and the
        // host so that a wrong setting can be found.
        const auto result = run(c.submitFail(u"j"_s, std::nullopt, FailReason{u"c"_s, u"m"_s, false}));
        QCOMPARE(asHTTPError(result.error())->kind(), WorkerHTTPError::Kind::insecureBaseURL);
        QCOMPARE(log.lines(), QStringList{u"error refused /api/v1/jobs/j/fail: the token goes only to https or loopback http, "
                                          "not to http://coordinator.invalid"_s});
        // An empty base URL is a different fault from an insecure one and has its own kind. It is
        // passed directly because client() would replace it.
        WorkerHTTPClient noBase(QUrl(), token, workerID);
        QCOMPARE(asHTTPError(run(noBase.poll(capabilities())).error())->kind(), WorkerHTTPError::Kind::invalidURL);
    }

    // ---- Identifiers as the coordinator receives them -------------------------------------------------

    // The segment after "/api/v1/jobs/" must come back as the job id, whatever it holds; dot segments
    // would be walked up by URL resolution, so nothing is sent for them at all.
    void identifiersArriveWhole_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<std::optional<QString>>("shard");
        QTest::addColumn<bool>("sent");
        const std::optional<QString> none;
        // Each character that could end a path segment or a query value appears here. The job id
        // has to arrive as one segment and the shard as one value.
        QTest::newRow("separators") << u"j/1?x#y"_s << std::optional(u"a/b&c=d+e#f"_s) << true;
        // Only "." and ".." have a meaning in a path. Three dots, or a dot with other text, are
        // ordinary names and must not be refused.
        QTest::newRow("dots that are no segment") << u"..."_s << std::optional(u".a"_s) << true;
        // The slash is encoded, so ".." does not stand alone as a segment and URL resolution
        // leaves it be.
        QTest::newRow("dot segment inside") << u"a/.."_s << std::optional(u"../b"_s) << true;
        // The percent sign is part of the id and needs encoding itself: %2E%2E has to be sent as
        // %252E%252E. Decoded once it gives the id again; sent as it stands, it would arrive as
        // two dots.
        QTest::newRow("encoded dots") << u"%2E%2E"_s << std::optional(u"%2e"_s) << true;
        // The query value would arrive whole, but a claim naming ".." is refused as a whole.
        QTest::newRow("shard ..") << u"j"_s << std::optional(u".."_s) << false;
        QTest::newRow("job ..") << u".."_s << none << false;
        QTest::newRow("job .") << u"."_s << std::optional(u"s"_s) << false;
        QTest::newRow("job .. with shard") << u".."_s << std::optional(u"s"_s) << false;
        QTest::newRow("shard .") << u"j"_s << std::optional(u"."_s) << false;
    }
    void identifiersArriveWhole()
    {
        QFETCH(QString, job);
        QFETCH(std::optional<QString>, shard);
        QFETCH(bool, sent);
        auto c = client();
        const SubmitResultBody body{u"hello"_s, u"en"_s, {}, u"m"_s, u"b"_s, {}, {}, {}, {}, {}, {}};
        // The three calls that put a job id in the path run through the same checks. The suffix is
        // kept with each so that a failure message says which one it was.
        const std::pair<QString, std::function<WorkerResult<void>()>> operations[] = {
            {u"/result"_s, [&] { return run(c->submitResult(job, shard, body)); }},
            {u"/fail"_s, [&] { return run(c->submitFail(job, shard, FailReason{u"c"_s, u"m"_s, false})); }},
            {u"/heartbeat"_s, [&] { return run(c->heartbeat(job, shard)); }},
        };
        for (const auto& [suffix, operation] : operations) {
            m_coordinator->clearRequests();
            // When the request is sent, its outcome is not looked at: no such claim was handed
            // out, and the test is about how the ids arrive.
            const WorkerResult<void> result = operation();
            if (!sent) {
                QVERIFY2(!result && asHTTPError(result.error())->kind() == WorkerHTTPError::Kind::invalidURL, qPrintable(suffix));
                QCOMPARE(m_coordinator->requests().size(), size_t(0));
                continue;
            }
            QCOMPARE(m_coordinator->requests().size(), size_t(1));
            const auto& received = m_coordinator->requests().front();
            const QString prefix = u"/api/v1/jobs/"_s;
            QVERIFY2(received.path.startsWith(prefix) && received.path.endsWith(suffix), qPrintable(received.path));
            // Cuts off the prefix and the suffix from the encoded path. For the job "a/.." and the
            // heartbeat call the remainder should hold no raw slash and decode to "a/..".
            const QString segment = received.path.mid(prefix.size(), received.path.size() - prefix.size() - suffix.size());
            QVERIFY2(!segment.contains(u'/'), qPrintable(received.path));
            QCOMPARE(QUrl::fromPercentEncoding(segment.toUtf8()), job);
            // An absent shard must leave the parameter out altogether, not send it empty.
            QCOMPARE(received.query.hasQueryItem(u"shard_id"_s), shard.has_value());
            if (shard)
                QCOMPARE(received.queryItem(u"shard_id"_s), *shard);
        }
    }

    void claimsNamingADotSegmentAreRefused_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("shard");
        QTest::addColumn<QString>("key");
        QTest::newRow("job ..") << u".."_s << u"s1"_s << u"job_id"_s;
        QTest::newRow("job .") << u"."_s << u"s1"_s << u"job_id"_s;
        QTest::newRow("shard ..") << u"j1"_s << u".."_s << u"shard_id"_s;
    }
    void claimsNamingADotSegmentAreRefused()
    {
        QFETCH(QString, job);
        QFETCH(QString, shard);
        QFETCH(QString, key);
        const QJsonObject bad = claimJson(job, shard);
        // The scripted answers are used in order: the bare claim for poll, then the list for
        // pollBatch, in which a good claim stands before the bad one.
        script(WorkerProtocol::pollPath, Response::json(bad));
        script(WorkerProtocol::pollPath, Response::json(QJsonObject{{u"items"_s, QJsonArray{claimJson(u"j2"_s, u"s2"_s), bad}}}));
        auto c = client();
        const auto single = run(c->poll(capabilities()));
        QCOMPARE(asHTTPError(single.error())->kind(), WorkerHTTPError::Kind::decodingError);
        // The description has to name the offending key, so that the log shows whether the job or
        // the shard was at fault.
        QVERIFY2(single.error().index() == 0 && describe(single.error()).contains(key), qPrintable(describe(single.error())));
        const auto batch = run(c->pollBatch(capabilities(), 2, false));
        QCOMPARE(asHTTPError(batch.error())->kind(), WorkerHTTPError::Kind::decodingError);
        QCOMPARE(m_coordinator->requests().size(), size_t(2)); // the polls, nothing after them
    }

    // ---- Bounded answers ------------------------------------------------------------------------------

    void oversizedAnswersAreCutOff_data()
    {
        QTest::addColumn<qint64>("padding");
        QTest::addColumn<bool>("accepted");
        const qint64 limit = maxAnswerBytes;
        // Leaves 1,024 bytes for the rest of the claim around the padding, so the whole body stays
        // below the limit. In the next row the padding alone is already one byte too long. A claim
        // with many more fields could push the first row over.
        QTest::newRow("just under the limit") << limit - 1024 << true;
        QTest::newRow("just over the limit") << limit + 1 << false;
        QTest::newRow("20 MiB") << qint64(20) * 1024 * 1024 << false;
    }
    void oversizedAnswersAreCutOff()
    {
        QFETCH(qint64, padding);
        QFETCH(bool, accepted);
        QJsonObject claim = claimJson(u"j1"_s, u"s1"_s);
        // The padding sits in a field of a valid claim, so size is the only thing that can make
        // the answer fail.
        claim.insert(u"input_config"_s, QJsonObject{{u"padding"_s, QString(padding, u'x')}});
        script(WorkerProtocol::pollPath, Response::json(claim));
        auto c = client();
        test::LogCapture log("WorkerHTTPClient");
        const auto result = run(c->poll(capabilities()));
        QCOMPARE(bool(result), accepted);
        if (accepted) {
            QCOMPARE(result->value().jobID, u"j1"_s);
            return;
        }
        const WorkerHTTPError* error = asHTTPError(result.error());
        QCOMPARE(error->kind(), WorkerHTTPError::Kind::network);
        // Has a reason of its own, apart from "transport" and "timed out", although the kind of
        // error is the same. The log gets exactly one line, with the limit as text.
        QCOMPARE(error->networkFailure()->reason, NetworkFailure::Reason::TooLarge);
        QCOMPARE(error->errorDescription(), u"The coordinator's answer is larger than 4 MiB."_s);
        QCOMPARE(log.lines(), QStringList{u"error network error /api/v1/workers/poll: The coordinator's answer is larger than 4 MiB."_s});
    }

    // Outside text reaches errors and logs as one bounded line.
    void coordinatorTextIsOneBoundedLine_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // Large, yet within the answer limit: this is about what the client makes of the text.
        const QString detail = u"boom\n"_s + QString(3 * 1024 * 1024, u'.') + u"\ntoken=abc"_s;
        QTest::newRow("detail") << compact(QJsonObject{{u"detail"_s, detail}}) << 500;
        QTest::newRow("rejection message")
            << compact(QJsonObject{{u"error"_s, QJsonObject{{u"code"_s, u"bad\nthing"_s}, {u"message"_s, detail}}}}) << 422;
        QTest::newRow("rejection detail")
            << compact(QJsonObject{{u"error"_s, QJsonObject{{u"code"_s, u"bad"_s}, {u"message"_s, u"m"_s},
                                                            {u"detail"_s, QJsonObject{{u"trace"_s, detail}}}}}})
            << 422;
    }
    void coordinatorTextIsOneBoundedLine()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        m_coordinator->script(QString::fromLatin1(WorkerProtocol::failPath), Script::respond(Response::bytes(body, "application/json", status)));
        auto c = client();
        test::LogCapture log("WorkerHTTPClient");
        const auto result = run(c->submitFail(u"j1"_s, u"s1"_s, FailReason{u"c"_s, u"m"_s, false}));
        QVERIFY(!result);
        // Gathers the places where such text can surface: the description, the reason string made
        // from a rejection, and the log lines.
        QStringList texts{describe(result.error())};
        if (const auto* rejection = asRejection(result.error()))
            texts << rejection->failureReason().wireString();
        texts << log.lines();
        for (const QString& text : std::as_const(texts)) {
            QVERIFY2(text.size() < 1000, qPrintable(text.left(2000)));
            QVERIFY2(!text.contains(u'\n') && !text.contains(u'\r'), qPrintable(text));
            QVERIFY2(!text.contains(u"token=abc"_s), qPrintable(text));
        }
        // The start of the text must survive. Without this check, dropping the coordinator's words
        // altogether would pass the three tests above.
        QVERIFY(texts.join(u"\n"_s).contains(u"boom"_s));
    }

    void redirectToAnotherOriginIsNotFollowed()
    {
        // A second server on a port of its own is another origin, even on the same machine. It
        // answers any GET with a valid "no work", so a client that followed the redirect would
        // succeed and be noticed.
        TestCoordinator other;
        other.route("GET", u"/*"_s, [](const auto&) { return Response::empty(204); });
        script(WorkerProtocol::pollPath, Response::empty(307).withHeader("Location", other.url(u"/api/v1/workers/poll"_s).toEncoded()));
        auto c = client();
        const auto result = run(c->poll(capabilities()));
        QVERIFY(!result);
        QCOMPARE(other.requests().size(), size_t(0));

        // The same origin is fine.
        script(WorkerProtocol::pollPath, Response::empty(307).withHeader("Location", "/api/v1/workers/poll?again=1"));
        // The script was good for one answer, so the redirected request meets the protocol itself
        // and succeeds. It is the last one recorded for this path, which shows that the token goes
        // along within the same origin.
        QVERIFY(run(c->poll(capabilities())));
        QCOMPARE(m_coordinator->lastRequest(QString::fromLatin1(WorkerProtocol::pollPath))->header("Authorization"),
                 "Bearer " + token.toUtf8());
    }

    void pathReplacesTheBasePath()
    {
        QUrl base = m_coordinator->baseUrl();
        // Routes are absolute paths, so a path in the base URL is replaced and not extended.
        // baseURL() still gives back what was passed in.
        base.setPath(u"/base/"_s);
        auto c = client({}, base);
        (void)run(c->submitFail(u"j1"_s, std::nullopt, FailReason{u"c"_s, u"m"_s, false}));
        QCOMPARE(m_coordinator->requests().back().path, u"/api/v1/jobs/j1/fail"_s);
        QCOMPARE(c->baseURL(), base);
    }

    void fingerprint()
    {
        auto c = client();
        const QString f = c->workerCredentialFingerprint();
        QCOMPARE(f.size(), 64);
        QVERIFY(QRegularExpression(u"^[0-9a-f]{64}$"_s).match(f).hasMatch());
        // The fingerprint is the SHA-256 of the token's UTF-8 bytes in lower-case hex, hence 64
        // digits. It needs no base URL, and one more character in the token changes it.
        QCOMPARE(f, u"%1"_s.arg(QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex())));
        QVERIFY(WorkerHTTPClient(QUrl(), token + u"x"_s, workerID).workerCredentialFingerprint() != f);
    }

    // ---- The coordinator's own bookkeeping, as the worker meets it ----------------------------------

    void claimsLeasesAndRevocation()
    {
        test::ManualClock clock;
        // A server of its own, because the lease times need a manual clock and the fixture's
        // protocol is installed without one. The clock is declared first so that it outlives the
        // protocol that points to it.
        TestCoordinator coordinator;
        WorkerProtocol::Options options;
        options.clock = &clock;
        auto& worker = WorkerProtocol::install(coordinator, options);
        // Each claim is held for the minute it gives, from the claim and from each heartbeat.
        const auto minute = [](QJsonObject claim) {
            claim.insert(u"timeout_seconds"_s, 60);
            return claim;
        };
        worker.enqueue(minute(claimJson(u"j1"_s, u"s1"_s)));
        worker.enqueue(minute(claimJson(u"j2"_s, u"s2"_s)), /*urgent*/ true);
        WorkerHTTPClient c(coordinator.baseUrl(), token, workerID);

        // An urgent poll gets j2 alone, although four were asked for and j1 was queued earlier.
        // The next, ordinary poll gets only j1, because j2 is already handed out.
        auto urgent = run(c.pollBatch(capabilities(), 4, true));
        QCOMPARE(urgent->items.size(), 1);
        QCOMPARE(urgent->items[0].jobID, u"j2"_s);
        QCOMPARE(urgent->items[0].attempt, std::optional<qint64>(1));

        auto rest = run(c.pollBatch(capabilities(), 4, false));
        QCOMPARE(rest->items.size(), 1);
        QCOMPARE(rest->items[0].jobID, u"j1"_s);

        // A heartbeat keeps j1; j2's lease runs out and it comes back as a second attempt.
        clock.advance(40s);
        QVERIFY(run(c.heartbeat(u"j1"_s, u"s1"_s)));
        clock.advance(30s);
        const auto batch = run(c.heartbeatBatch({{u"j1"_s, u"s1"_s}, {u"j2"_s, u"s2"_s}}));
        QCOMPARE(batch->results[0].status, HeartbeatBatchStatus::ok);
        QCOMPARE(batch->results[1].status, HeartbeatBatchStatus::notOwned);
        auto again = run(c.pollBatch(capabilities(), 4, false));
        QCOMPARE(again->items.size(), 1);
        QCOMPARE(again->items[0].attempt, std::optional<qint64>(2));

        SubmitResultBody body{u"t"_s, u"en"_s, {}, u"m"_s, u"b"_s, {}, {}, {}, {}, {}, {}};
        // Cancelled while the second attempt is held, so the submission gets the answer for a
        // cancelled job and not the one for a claim that is gone.
        QVERIFY(worker.cancel(u"j2"_s, u"s2"_s));
        QCOMPARE(summarize(run(c.submitResult(u"j2"_s, u"s2"_s, body))), u"job cancelled"_s);
        // A job it never handed out, and a claim whose lease ran out: the coordinator says it holds none.
        QCOMPARE(summarize(run(c.submitResult(u"j9"_s, u"s9"_s, body))), u"not found"_s);
        // Moves the clock to 131 s, one second past the end of j1's lease as extended at 70 s.
        clock.advance(61s);
        QCOMPARE(summarize(run(c.submitResult(u"j1"_s, u"s1"_s, body))), u"not found"_s);
        QCOMPARE(worker.findClaim(u"j1"_s, u"s1"_s)->state, WorkerProtocol::ClaimState::expired);

        // The same refusal is read in two ways: the result submission recognises the revocation,
        // the poll reports a plain "unauthorized".
        worker.revokeCredential();
        QCOMPARE(summarize(run(c.submitResult(u"j1"_s, u"s1"_s, body))), u"revoked"_s);
        QCOMPARE(summarizeError(run(c.poll(capabilities()))), u"unauthorized"_s);

        // A token that was never valid is not a revoked one, so here even the result submission
        // says only "unauthorized".
        TestCoordinator fresh;
        WorkerProtocol::install(fresh);
        WorkerHTTPClient wrongToken(fresh.baseUrl(), u"other-token"_s, workerID);
        QCOMPARE(summarize(run(wrongToken.submitResult(u"j"_s, std::nullopt, body))), u"unauthorized"_s);
    }
};

} // namespace MIRVO_TEST_UNIT

// The class with Q_OBJECT is defined in this source file, so the code that moc generates for it
// has to be included here, after the class, or the test slots would have no meta-object to be
// found through.
MIRVO_TEST_MAIN(ClientTest)
#include "tst_client.moc"
