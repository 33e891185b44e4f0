/*
 * Exercises a scriptable HTTP server for tests over real loopback sockets, checking both what it
 * answers and what it records. A typical test builds a coordinator, registers routes or served
 * content, queues scripts that alter the next matching answers, sends requests through a client,
 * then inspects the reply and the request log. Scripts act ahead of routes and are used up, so the
 * order in which they are queued and requests are sent matters. Tests about delays and paced
 * bodies inject a manual clock, so server time moves only when the test advances it, while client
 * timeouts run in real time. The last tests start the standalone executable and talk to it as a
 * separate process.
 */
#include "HttpTestClient.h"
#include "ManualClock.h"
#include "TestCoordinator.h"
#include "TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;
using mirvo::test::Call;
using mirvo::test::Client;
using mirvo::test::ManualClock;
using mirvo::test::Request;
using mirvo::test::RecordedRequest;
using mirvo::test::Response;
using mirvo::test::Script;
using mirvo::test::ServeOptions;
using mirvo::test::TestCoordinator;

namespace MIRVO_TEST_UNIT {

// Fills the buffer with A to Z repeated, so a slice taken from a wrong offset shows up unless it
// is off by a multiple of 26. Index 10 holds K, so bytes 10 to 19 read KLMNOPQRST.
QByteArray sequenceBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('A' + i % 26);
    return data;
}

// Creates the parent folders first, so callers can pass nested paths. The file is closed when the
// local object goes out of scope, so its content can be served as soon as this returns true. A
// failed open or a short write gives false.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Sends bytes as they are, for requests a well-behaved client would not make, and returns the
// answer once its head and announced body are in.
QByteArray rawExchange(const QUrl& base, const QByteArray& request)
{
    QTcpSocket socket;
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    socket.connectToHost(base.host(), quint16(base.port()));
    // The socket is still connecting here. Qt buffers the bytes and sends them once the connection
    // is up, so no separate wait is needed.
    socket.write(request);
    // Waiting this way keeps the event loop running, which the readyRead handler above needs in
    // order to collect the answer.
    const bool complete = QTest::qWaitFor(
        [&] {
            // Until the blank line has arrived the head may be cut off in the middle of a header,
            // so the length is not looked for yet.
            const qsizetype headEnd = answer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return false;
            // Lower-casing makes the header match in any spelling and keeps byte positions
            // unchanged, so the index also fits the original bytes. The 16 skips the header name,
            // colon and space. With no such header the length counts as 0 and the head alone is
            // enough.
            const qsizetype lengthAt = answer.toLower().indexOf("content-length: ");
            const qsizetype length = lengthAt < 0 ? 0 : answer.mid(lengthAt + 16).split('\r').first().toLongLong();
            // The 4 is the blank line itself. With the head ending at 80 and an announced length
            // of 3, the answer is complete at 87 bytes.
            return answer.size() >= headEnd + 4 + length;
        },
        10000);
    // A timeout discards partial data and returns an empty array, which fails the caller's check
    // on the status line.
    return complete ? answer : QByteArray();
}

} // namespace

namespace MIRVO_TEST_UNIT {

// Qt Test runs each private slot as a test and calls it once for every row of the slot with the
// same name plus _data, if there is one. The class has no fields, so tests pass nothing to each
// other and can be run singly.
class TestCoordinatorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listensOnLoopback()
    {
        TestCoordinator coordinator;
        QVERIFY2(coordinator.isListening(), qPrintable(coordinator.errorString()));
        QCOMPARE(coordinator.baseUrl().host(), QStringLiteral("127.0.0.1"));
        QVERIFY(coordinator.baseUrl().port() > 0);
        // The encoded forms are compared so that %2F has to survive. Turned into a plain slash, it
        // would name a path with one more segment.
        QCOMPARE(coordinator.url("/a/b%2Fc?x=1").toEncoded(), coordinator.baseUrl().toEncoded() + "/a/b%2Fc?x=1");

        // A taken port is reported, not fatal.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot listen on port"));
        // The first coordinator is still alive and holds the port, so this one must fail to
        // listen. The warning has to be announced before this line, because it is raised while the
        // object is being built, and Qt Test fails the test if it never comes.
        TestCoordinator clash(TestCoordinator::Options{quint16(coordinator.baseUrl().port()), nullptr});
        QVERIFY(!clash.isListening());
        QVERIFY(!clash.errorString().isEmpty());
    }

    // The body column is compared only for status 200, so the empty bodies in the 404 and 405 rows
    // are placeholders, not expectations. In the HEAD row the empty body is checked.
    void routeDispatch_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("literal") << QByteArray("GET") << "/api/ping" << 200 << QByteArray("pong");
        QTest::newRow("GET route answers HEAD") << QByteArray("HEAD") << "/api/ping" << 200 << QByteArray();
        QTest::newRow("capture, encoded slash is one segment")
            << QByteArray("POST") << "/api/jobs/a%2Fb/complete" << 200 << QByteArray("done a/b");
        // The empty segment between the two slashes does not satisfy the capture, so no route
        // matches and the answer is 404.
        QTest::newRow("capture must not be empty")
            << QByteArray("POST") << "/api/jobs//complete" << 404 << QByteArray();
        // 405 rather than 404, because the path matches a route that exists for another method.
        QTest::newRow("wrong method") << QByteArray("GET") << "/api/jobs/x/complete" << 405 << QByteArray();
        QTest::newRow("any method") << QByteArray("DELETE") << "/any" << 200 << QByteArray("any DELETE");
        QTest::newRow("prefix, deep") << QByteArray("GET") << "/tree/a/b" << 200 << QByteArray("tree /tree/a/b");
        // The wildcard pattern also matches its own root without a trailing slash, while the next
        // row shows that a longer name with the same beginning does not match.
        QTest::newRow("prefix, nothing below") << QByteArray("GET") << "/tree" << 200 << QByteArray("tree /tree");
        QTest::newRow("prefix is by segment") << QByteArray("GET") << "/treetop" << 404 << QByteArray();
        QTest::newRow("unknown") << QByteArray("GET") << "/api/nothing" << 404 << QByteArray();
        QTest::newRow("trailing slash is another path") << QByteArray("GET") << "/api/ping/" << 404 << QByteArray();
    }

    // Registers the same four routes for every row, so each row also shows that the other routes
    // do not take its request.
    void routeDispatch()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        TestCoordinator coordinator;
        coordinator.route("GET", "/api/ping", [](const RecordedRequest&) { return Response::text("pong"); });
        coordinator.route("POST", "/api/jobs/{id}/complete",
                          [](const RecordedRequest& r) { return Response::text("done " + r.param("id").toUtf8()); });
        // An empty method makes the route answer any method. The handler echoes the one it
        // received, so the row can tell that DELETE got through.
        coordinator.route({}, "/any", [](const RecordedRequest& r) { return Response::text("any " + r.method); });
        coordinator.route("GET", "/tree/*",
                          [](const RecordedRequest& r) { return Response::text("tree " + r.path.toUtf8()); });

        Client client;
        auto call = client.run({method, coordinator.url(path)});
        QVERIFY(call->finished);
        QCOMPARE(call->status(), status);
        if (status == 200)
            QCOMPARE(call->body, body);
        // HEAD sends no body but still announces the length GET would have, here the 4 bytes of
        // pong.
        if (method == "HEAD")
            QCOMPARE(call->header("Content-Length"), QByteArray("4"));
        // Counts across all paths, so rows ending in 404 or 405 must be logged as well, and a
        // request sent twice would show.
        QCOMPARE(coordinator.count(QStringLiteral("/*")), 1);
    }

    // Covers how routes take precedence: a later registration wins where both match, and
    // registering an identical method and pattern again puts that route on top.
    void routesKeepStateAndLaterOnesWin()
    {
        // Serves as the key for the stored state. The coordinator hands back the same object for
        // this type on each call and creates it with hits at 0 on first use.
        struct Counter {
            int hits = 0;
        };
        TestCoordinator coordinator;
        // A protocol module's route keeps its state in the coordinator.
        coordinator.route("POST", "/api/heartbeat", [&coordinator](const RecordedRequest&) {
            const int hits = ++coordinator.state<Counter>().hits;
            return Response::json(QJsonObject{{"hits", hits}});
        });
        Client client;
        client.run({"POST", coordinator.url("/api/heartbeat")});
        auto second = client.run({"POST", coordinator.url("/api/heartbeat")});
        // The value 2 shows that the second request found the counter the first one had raised,
        // not a fresh one.
        QCOMPARE(QJsonDocument::fromJson(second->body).object().value("hits").toInt(), 2);
        QCOMPARE(second->header("Content-Type"), QByteArray("application/json"));

        // A test's own route overrides the module's, and only for what it matches.
        coordinator.route("POST", "/api/{name}", [](const RecordedRequest& r) {
            return Response::text("override " + r.param("name").toUtf8(), 202);
        });
        auto overridden = client.run({"POST", coordinator.url("/api/heartbeat")});
        QCOMPARE(overridden->status(), 202);
        QCOMPARE(overridden->body, QByteArray("override heartbeat"));
        // Still 2, because the override answered alone and the earlier handler, which would have
        // raised the counter, did not run.
        QCOMPARE(coordinator.state<Counter>().hits, 2);

        // Registering the same method and pattern again replaces, so the module's route is back on top.
        coordinator.route("POST", "/api/heartbeat", [](const RecordedRequest&) { return Response::empty(204); });
        QCOMPARE(client.run({"POST", coordinator.url("/api/heartbeat")})->status(), 204);
    }

    void recordsEveryRequest()
    {
        ManualClock clock;
        TestCoordinator coordinator(TestCoordinator::Options{0, &clock});
        coordinator.route("POST", "/api/jobs/{id}/complete",
                          [](const RecordedRequest&) { return Response::empty(204); });
        // The spy counts only signals emitted after it is created, so it has to exist before the
        // first request.
        QSignalSpy received(&coordinator, &TestCoordinator::requestReceived);

        Client client;
        client.run({"POST", coordinator.url("/api/jobs/j%2F1/complete?a=1&b=x%26y"),
                    {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}},
                    R"({"text":"hello"})"});
        // Moves the coordinator's time between the two requests, so their recorded times differ by
        // exactly 5 seconds however long the test really takes.
        clock.advance(5s);
        client.run({"GET", coordinator.url("/unknown")});

        QCOMPARE(received.count(), 2);
        QCOMPARE(coordinator.requests().size(), size_t(2));
        // Copied, so the checks further down do not depend on the log keeping its entry in place.
        const RecordedRequest first = coordinator.requests().front();
        QCOMPARE(first.sequence, quint64(1));
        QCOMPARE(first.method, QByteArray("POST"));
        // The recorded path keeps its escapes while the captured parameter is decoded, so the same
        // segment reads j%2F1 here and j/1 in the next check.
        QCOMPARE(first.path, QStringLiteral("/api/jobs/j%2F1/complete"));
        QCOMPARE(first.param("id"), QStringLiteral("j/1"));
        QCOMPARE(first.queryItem("a"), QStringLiteral("1"));
        // The query is split before it is decoded. Decoding first would turn x%26y into x&y and
        // cut the value at the ampersand.
        QCOMPARE(first.queryItem("b"), QStringLiteral("x&y"));
        // Sent as Authorization and looked up in lower case, so header lookup must ignore case.
        QCOMPARE(first.header("authorization"), QByteArray("Bearer secret"));
        QCOMPARE(first.body, QByteArray(R"({"text":"hello"})"));
        QCOMPARE(first.jsonObject().value("text").toString(), QStringLiteral("hello"));
        // The manual clock starts at this fixed moment, and recorded times come from it instead of
        // the system clock.
        QCOMPARE(first.receivedAt, QDateTime(QDate(2026, 1, 5), QTime(12, 0), QTimeZone::UTC));
        QCOMPARE(received.first().first().value<RecordedRequest>().path, first.path);

        // Unanswered paths are recorded too.
        const RecordedRequest second = coordinator.requests().back();
        QCOMPARE(second.sequence, quint64(2));
        QCOMPARE(second.path, QStringLiteral("/unknown"));
        QCOMPARE(second.receivedAt, first.receivedAt.addSecs(5));

        QCOMPARE(coordinator.count("/api/jobs/{id}/complete"), 1);
        // The path matches, but the optional method argument narrows the count to GET, and the
        // request was a POST.
        QCOMPARE(coordinator.count("/api/jobs/{id}/complete", "GET"), 0);
        QCOMPARE(coordinator.count("/api/*", "POST"), 1);
        QCOMPARE(coordinator.lastRequest("/unknown")->method, QByteArray("GET"));
        // With no match the result tests as false, so callers must check it before dereferencing
        // it as the line above does.
        QVERIFY(!coordinator.lastRequest("/never"));
        coordinator.clearRequests();
        QCOMPARE(coordinator.count("/*"), 0);
    }

    // No routes are registered, since waiting depends on the request being recorded and not on how
    // it is answered.
    void waitsForRequests()
    {
        TestCoordinator coordinator;
        Client client;
        // start returns without waiting for the answer, so both requests are under way when the
        // first wait begins. run would finish each one first.
        auto a = client.start({"POST", coordinator.url("/api/a")});
        auto b = client.start({"POST", coordinator.url("/api/b")});
        QVERIFY(coordinator.waitForRequests("/api/*", 2));
        // This request has already been recorded, so the wait counts past requests too. Without a
        // count it asks for one.
        QVERIFY(coordinator.waitForRequests("/api/a"));
        // Only one request ever goes to this path, so waiting for two must give up after the 100
        // ms and return false.
        QVERIFY(!coordinator.waitForRequests("/api/a", 2, 100ms));
        QVERIFY(!coordinator.waitForRequests("/api/a", 1, 100ms, "GET"));
    }

    // For each request the oldest script that matches both path and method is used and removed.
    // Routes answer only when no script fits.
    void scriptsAreConsumedInOrder()
    {
        TestCoordinator coordinator;
        coordinator.route({}, "/api/jobs/*", [](const RecordedRequest&) { return Response::text("route"); });
        coordinator.script("/api/jobs/*", Script::status(503, "busy"));
        coordinator.script("/api/jobs/*", Script::respond(Response::json(QJsonObject{{"fixed", true}}, 201)
                                                              .withHeader("X-Suggested-Thread-Limit", "4")));
        // The 2 lets this script serve two requests, and the method keeps it away from the GETs
        // that follow on the same path.
        coordinator.script("/api/jobs/claim", Script::status(429), 2, "POST");
        // Counts uses and not queue entries: 1 for the 503, 1 for the 201 and 2 for the 429.
        QCOMPARE(coordinator.pendingScripts(), 4);

        Client client;
        auto first = client.run({"GET", coordinator.url("/api/jobs/1")});
        QCOMPARE(first->status(), 503);
        QCOMPARE(first->body, QByteArray("busy"));
        auto second = client.run({"GET", coordinator.url("/api/jobs/2")});
        QCOMPARE(second->status(), 201);
        QCOMPARE(second->header("X-Suggested-Thread-Limit"), QByteArray("4"));
        QCOMPARE(second->body, QByteArray(R"({"fixed":true})"));
        // The queue is empty: the route answers again.
        QCOMPARE(client.run({"GET", coordinator.url("/api/jobs/claim")})->body, QByteArray("route"));
        // A POST-only script is left for POSTs, then used up.
        QCOMPARE(client.run({"POST", coordinator.url("/api/jobs/claim")})->status(), 429);
        QCOMPARE(client.run({"POST", coordinator.url("/api/jobs/claim")})->status(), 429);
        // Both uses of the 429 are spent, so the third POST falls through to the route and gets
        // 200.
        QCOMPARE(client.run({"POST", coordinator.url("/api/jobs/claim")})->status(), 200);
        QCOMPARE(coordinator.pendingScripts(), 0);

        // Three uses are queued and then cleared, so a 500 in the next answer would mean that some
        // had survived.
        coordinator.script("/api/jobs/*", Script::status(500), 3);
        coordinator.clearScripts();
        QCOMPARE(client.run({"GET", coordinator.url("/api/jobs/1")})->status(), 200);
    }

    // The fault lies purely in the content: transport, status and content type all look normal, so
    // only a client that checks the parse result notices it.
    void brokenJsonReachesTheClient()
    {
        TestCoordinator coordinator;
        coordinator.script("/api/claim", Script::brokenJson());
        Client client;
        auto call = client.run({"POST", coordinator.url("/api/claim")});
        QCOMPARE(call->error(), QNetworkReply::NoError);
        QCOMPARE(call->status(), 200);
        QCOMPARE(call->header("Content-Type"), QByteArray("application/json"));
        QJsonParseError error;
        QJsonDocument::fromJson(call->body, &error);
        // An empty body would fail to parse as well, so it is ruled out before the parse error is
        // taken as proof.
        QVERIFY(!call->body.isEmpty());
        QVERIFY(error.error != QJsonParseError::NoError);
    }

    // A delayed script holds back the answer, not the handling: the request is logged and the
    // route has run before any clock time passes.
    void delayFollowsTheClock()
    {
        ManualClock clock;
        TestCoordinator coordinator(TestCoordinator::Options{0, &clock});
        int handled = 0;
        coordinator.route("GET", "/api/slow", [&](const RecordedRequest&) {
            ++handled;
            return Response::text("late");
        });
        coordinator.script("/api/slow", Script::delayed(30s));

        Client client;
        auto call = client.start({"GET", coordinator.url("/api/slow")});
        QVERIFY(coordinator.waitForRequests("/api/slow"));
        QCOMPARE(handled, 1);  // the route ran on arrival; only the answer waits
        // A short real wait gives an answer sent too early the chance to arrive. Without it the
        // next check could pass merely because nothing had been processed yet.
        QTest::qWait(50);
        QVERIFY(!call->finished);
        QCOMPARE(coordinator.activeExchanges(), 1);

        // 29 of the 30 seconds must not release the answer. The single second that follows reaches
        // the limit exactly.
        clock.advance(29s);
        QTest::qWait(50);
        QVERIFY(!call->finished);
        clock.advance(1s);
        QTRY_VERIFY(call->finished);
        QCOMPARE(call->status(), 200);
        QCOMPARE(call->body, QByteArray("late"));
        // The client can finish slightly before the coordinator has put the exchange away, so this
        // is polled and not checked once.
        QTRY_COMPARE(coordinator.activeExchanges(), 0);
    }

    void clientTimeoutEndsADelayedAnswer()
    {
        TestCoordinator coordinator;
        coordinator.route("GET", "/api/slow", [](const RecordedRequest&) { return Response::text("late"); });
        // Far longer than the client's timeout, so the client has to be the one that ends the
        // exchange.
        coordinator.script("/api/slow", Script::delayed(1h));

        Client client;
        auto call = client.run({"GET", coordinator.url("/api/slow"), {}, {}, 200ms});
        QVERIFY(call->finished);
        QCOMPARE(call->error(), QNetworkReply::TimeoutError);
        // The client hanging up must end the exchange at once, long before the hour of delay is
        // over.
        QTRY_COMPARE(coordinator.activeExchanges(), 0);
        // The coordinator is not left waiting on the dead exchange.
        QCOMPARE(client.run({"GET", coordinator.url("/api/slow")})->body, QByteArray("late"));
    }

    // Qt's network stack resends a GET when the connection closes before any answer, but not a
    // POST, since repeating one could act twice. So one drop is hidden from a GET caller, and two
    // are needed to make it fail.
    void droppedConnection_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("drops");
        QTest::addColumn<bool>("clientFails");
        QTest::addColumn<int>("requestsSeen");

        QTest::newRow("POST fails at once") << QByteArray("POST") << 1 << true << 1;
        QTest::newRow("GET is resent after one drop") << QByteArray("GET") << 1 << false << 2;
        QTest::newRow("GET fails after two drops") << QByteArray("GET") << 2 << true << 2;
    }

    void droppedConnection()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, drops);
        QFETCH(bool, clientFails);
        QFETCH(int, requestsSeen);

        TestCoordinator coordinator;
        coordinator.route({}, "/api/claim", [](const RecordedRequest&) { return Response::text("claimed"); });
        coordinator.script("/api/claim", Script::drop(), drops);

        Client client;
        auto call = client.run({method, coordinator.url("/api/claim")});
        QVERIFY(call->finished);
        if (clientFails) {
            QCOMPARE(call->error(), QNetworkReply::RemoteHostClosedError);
            // No response head ever arrived, so there is no HTTP status and the client reports 0.
            QCOMPARE(call->status(), 0);
        } else {
            QCOMPARE(call->error(), QNetworkReply::NoError);
            QCOMPARE(call->body, QByteArray("claimed"));
        }
        // Counts what reached the coordinator, so the resend shows up here even when the caller
        // sees a single successful call.
        QCOMPARE(coordinator.count("/api/claim"), requestsSeen);
        QTRY_COMPARE(coordinator.activeExchanges(), 0);
    }

    void truncatedBodyEndsInAnError()
    {
        TestCoordinator coordinator;
        const QByteArray data = sequenceBytes(1000);
        // All 1000 bytes are announced in the head but only 100 are sent before the connection
        // closes, so the client can detect the loss from Content-Length.
        coordinator.serveBytes("/models/a.bin", data);
        coordinator.script("/models/*", Script::truncateBody(100));

        Client client;
        auto call = client.run({"GET", coordinator.url("/models/a.bin")});
        // Qt may end a reply whose close raced its last bytes without an error; the short body shows the cut.
        QVERIFY2(call->error() == QNetworkReply::RemoteHostClosedError || call->error() == QNetworkReply::NoError,
                 qPrintable(call->reply->errorString()));
        QCOMPARE(call->status(), 200);
        QCOMPARE(call->header("Content-Length"), QByteArray("1000"));
        QCOMPARE(call->body, data.left(100));
    }

    // Unlike a truncated body, the connection stays open after the last byte sent, so nothing but
    // the client's own timeout can end the call.
    void stalledBodyHitsTheClientTimeout()
    {
        TestCoordinator coordinator;
        coordinator.route("GET", "/audio/s.wav", [](const RecordedRequest&) { return Response::text("0123456789"); });
        coordinator.script("/audio/s.wav", Script::stallBody(4));

        Client client;
        auto call = client.start({"GET", coordinator.url("/audio/s.wav"), {}, {}, 300ms});
        // The body can be read while the call is still running, which lets the test see the 4
        // bytes arrive before the timeout strikes.
        QTRY_COMPARE(call->body, QByteArray("0123"));
        QVERIFY(!call->finished);
        QTRY_VERIFY(call->finished);
        QCOMPARE(call->error(), QNetworkReply::TimeoutError);
        QCOMPARE(call->body, QByteArray("0123"));
        QTRY_COMPARE(coordinator.activeExchanges(), 0);
    }

    // The 12 bytes go out in pieces of 5: hello at once, a space and worl after one second, and d!
    // after two. Each clock step must release exactly one piece.
    void trickledBodyFollowsTheClock()
    {
        ManualClock clock;
        TestCoordinator coordinator(TestCoordinator::Options{0, &clock});
        coordinator.serveBytes("/audio/t.wav", "hello world!");
        coordinator.script("/audio/t.wav", Script::trickleBody(5, 1s));

        Client client;
        auto call = client.start({"GET", coordinator.url("/audio/t.wav")});
        QTRY_COMPARE(call->body, QByteArray("hello"));
        clock.advance(1s);
        QTRY_COMPARE(call->body, QByteArray("hello worl"));
        QVERIFY(!call->finished);
        clock.advance(1s);
        QTRY_VERIFY(call->finished);
        QCOMPARE(call->error(), QNetworkReply::NoError);
        QCOMPARE(call->body, QByteArray("hello world!"));
        // The connection stays usable after a paced answer.
        QCOMPARE(client.run({"GET", coordinator.url("/audio/t.wav")})->body, QByteArray("hello world!"));
    }

    // One script carries a delay, a fixed answer and a drop together. The delay passes first, then
    // the connection closes, so the client never sees the 500.
    void faultsCombineWithADelayAndAFixedAnswer()
    {
        ManualClock clock;
        TestCoordinator coordinator(TestCoordinator::Options{0, &clock});
        int handled = 0;
        coordinator.route("POST", "/api/complete", [&](const RecordedRequest&) {
            ++handled;
            return Response::empty(204);
        });
        // A fixed answer keeps the route from running: the request never "reached" the service.
        coordinator.script("/api/complete", Script::drop().after(2s).with(Response::empty(500)));

        Client client;
        auto call = client.start({"POST", coordinator.url("/api/complete")});
        // The request is recorded on arrival even though its answer is delayed and the route is
        // skipped.
        QVERIFY(coordinator.waitForRequests("/api/complete"));
        QTest::qWait(50);
        QVERIFY(!call->finished);
        clock.advance(2s);
        QTRY_VERIFY(call->finished);
        QCOMPARE(call->error(), QNetworkReply::RemoteHostClosedError);
        QCOMPARE(handled, 0);
    }

    // Destroys the coordinator while one answer is stuck in its body and another has not begun.
    // Both clients must get an error instead of waiting for ever.
    void shutdownMidAnswerIsSafe()
    {
        // Held by pointer so that the test can destroy it while the client and its calls live on.
        auto coordinator = std::make_unique<TestCoordinator>();
        coordinator->serveBytes("/models/b.bin", sequenceBytes(64));
        coordinator->script("/models/b.bin", Script::stallBody(10));
        coordinator->script("/models/b.bin", Script::delayed(1h));

        Client client;
        auto stalled = client.start({"GET", coordinator->url("/models/b.bin")});
        auto delayed = client.start({"GET", coordinator->url("/models/b.bin")});
        QTRY_COMPARE(stalled->body.size(), 10);
        // Both exchanges must be open before the reset, or the test would only cover closing an
        // idle server.
        QTRY_COMPARE(coordinator->activeExchanges(), 2);
        coordinator.reset();
        QTRY_VERIFY(stalled->finished);
        QTRY_VERIFY(delayed->finished);
        QVERIFY(stalled->error() != QNetworkReply::NoError);
        QVERIFY(delayed->error() != QNetworkReply::NoError);
    }

    // Builds every range case twice, once served from memory and once from a file, so both sources
    // must give the same answers. Ranges are inclusive at both ends, so bytes 10 to 19 of 100 are
    // 10 bytes.
    void rangeServing_data()
    {
        QTest::addColumn<bool>("fromFile");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<bool>("honourRange");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<int>("first");  // expected body: data.mid(first, length)
        QTest::addColumn<int>("length");

        for (const bool fromFile : {false, true}) {
            const char* source = fromFile ? "file" : "bytes";
            // Starts a row and fills its first column, so the values streamed by each caller begin
            // with the method.
            auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s: %s", source, name) << fromFile;
            };
            row("whole") << QByteArray("GET") << QByteArray() << true << 200 << QByteArray() << 0 << 100;
            row("a-b") << QByteArray("GET") << QByteArray("bytes=10-19") << true << 206 << QByteArray("bytes 10-19/100")
                       << 10 << 10;
            row("a-a") << QByteArray("GET") << QByteArray("bytes=0-0") << true << 206 << QByteArray("bytes 0-0/100")
                       << 0 << 1;
            row("a-") << QByteArray("GET") << QByteArray("bytes=90-") << true << 206 << QByteArray("bytes 90-99/100")
                      << 90 << 10;
            row("-n") << QByteArray("GET") << QByteArray("bytes=-5") << true << 206 << QByteArray("bytes 95-99/100")
                      << 95 << 5;
            // An end beyond the data is pulled back to the last byte: 95-500 of 100 bytes becomes
            // 95-99, which is 5 bytes.
            row("end past the size") << QByteArray("GET") << QByteArray("bytes=95-500") << true << 206
                                     << QByteArray("bytes 95-99/100") << 95 << 5;
            // Asking for the last 500 of 100 bytes gives them all, yet the answer is still 206
            // with a Content-Range.
            row("suffix longer than the body") << QByteArray("GET") << QByteArray("bytes=-500") << true << 206
                                               << QByteArray("bytes 0-99/100") << 0 << 100;
            // The last valid offset is 99, so a start of 100 selects nothing. The 416 answer has
            // an empty body and gives the full size for the client to correct itself.
            row("start at the size") << QByteArray("GET") << QByteArray("bytes=100-") << true << 416
                                     << QByteArray("bytes */100") << 0 << 0;
            row("empty suffix") << QByteArray("GET") << QByteArray("bytes=-0") << true << 416
                                << QByteArray("bytes */100") << 0 << 0;
            // A reversed range is invalid rather than out of reach, so the header is ignored and
            // the whole body sent with 200 instead of 416.
            row("reversed, ignored") << QByteArray("GET") << QByteArray("bytes=20-10") << true << 200 << QByteArray()
                                     << 0 << 100;
            row("several ranges, ignored") << QByteArray("GET") << QByteArray("bytes=0-1,5-6") << true << 200
                                           << QByteArray() << 0 << 100;
            row("other unit, ignored") << QByteArray("GET") << QByteArray("items=0-5") << true << 200 << QByteArray()
                                       << 0 << 100;
            // With range support turned off, a valid header is ignored, as a server without that
            // feature would do. The test then also expects no Accept-Ranges header.
            row("ignore Range") << QByteArray("GET") << QByteArray("bytes=10-19") << false << 200 << QByteArray() << 0
                                << 100;
            row("HEAD whole") << QByteArray("HEAD") << QByteArray() << true << 200 << QByteArray() << 0 << 100;
            // For HEAD the length column is checked against Content-Length only, since the body
            // has to stay empty.
            row("HEAD a-b") << QByteArray("HEAD") << QByteArray("bytes=10-19") << true << 206
                            << QByteArray("bytes 10-19/100") << 10 << 10;
        }
    }

    void rangeServing()
    {
        QFETCH(bool, fromFile);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, range);
        QFETCH(bool, honourRange);
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(int, first);
        QFETCH(int, length);

        const QByteArray data = sequenceBytes(100);
        QTemporaryDir dir;
        TestCoordinator coordinator;
        const ServeOptions options{"application/octet-stream", honourRange};
        if (fromFile) {
            QVERIFY(writeFile(dir.filePath("m.bin"), data));
            coordinator.serveFile("/models/m.bin", dir.filePath("m.bin"), options);
        } else {
            coordinator.serveBytes("/models/m.bin", data, options);
        }

        Client client;
        Request request{method, coordinator.url("/models/m.bin")};
        // The row without a range must send no Range header at all, because an empty one would be
        // a different case.
        if (!range.isEmpty())
            request.headers.append({"Range", range});
        auto call = client.run(request);
        // Qt reports 4xx answers as reply errors, so the absence of an error is demanded only
        // below 400.
        QCOMPARE(call->error() == QNetworkReply::NoError || status >= 400, true);
        QCOMPARE(call->status(), status);
        QCOMPARE(call->header("Content-Range"), contentRange);
        QCOMPARE(call->header("Accept-Ranges"), honourRange ? QByteArray("bytes") : QByteArray());
        QCOMPARE(call->header("Content-Length"), QByteArray::number(length));
        // For 416 rows the length is 0, so the same slice expression also demands an empty body.
        QCOMPARE(call->body, method == "HEAD" ? QByteArray() : data.mid(first, length));
    }

    // Cuts a download of several megabytes and resumes it with a Range request, then checks that
    // the two parts join into the original file.
    void largeFilesStream()
    {
        QTemporaryDir dir;
        QByteArray data(8 * 1024 * 1024 + 123, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        QVERIFY(writeFile(dir.filePath("big.bin"), data));
        TestCoordinator coordinator;
        coordinator.serveFile("/models/big.bin", dir.filePath("big.bin"));
        // The cut falls one byte past 5 MiB, at 5242881, so it does not line up with a round block
        // size.
        coordinator.script("/models/big.bin", Script::truncateBody(5 * 1024 * 1024 + 1));

        Client client;
        auto whole = client.run({"GET", coordinator.url("/models/big.bin")});
        QCOMPARE(whole->error(), QNetworkReply::RemoteHostClosedError);
        QCOMPARE(whole->body.size(), 5 * 1024 * 1024 + 1);
        QVERIFY(whole->body == data.left(whole->body.size()));

        // Resuming where the cut left off gives the rest.
        auto rest = client.run({"GET", coordinator.url("/models/big.bin"),
                                {{"Range", "bytes=" + QByteArray::number(whole->body.size()) + "-"}}});
        // The script was spent on the first request, so this one is served uncut: the remaining
        // 3145850 of 8388731 bytes.
        QCOMPARE(rest->status(), 206);
        QCOMPARE(QCryptographicHash::hash(QByteArray(whole->body + rest->body), QCryptographicHash::Sha256),
                 QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    }

    // Targets are written as they go over the wire, escapes included. The rows that try to leave
    // the folder expect the same 404 as a missing file, so the status does not reveal that the
    // outside file exists.
    void folderServing_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("file") << QByteArray("/files/top.txt") << 200 << QByteArray("top");
        QTest::newRow("nested, encoded name") << QByteArray("/files/a/b%20c.wav") << 200 << QByteArray("nested");
        QTest::newRow("missing") << QByteArray("/files/none.txt") << 404 << QByteArray();
        QTest::newRow("a folder") << QByteArray("/files/a") << 404 << QByteArray();
        QTest::newRow("dot-dot") << QByteArray("/files/../outside.txt") << 404 << QByteArray();
        QTest::newRow("encoded dot-dot") << QByteArray("/files/%2E%2E/outside.txt") << 404 << QByteArray();
        QTest::newRow("symlink out") << QByteArray("/files/link.txt") << 404 << QByteArray();
    }

    void folderServing()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("served/top.txt"), "top"));
        QVERIFY(writeFile(dir.filePath("served/a/b c.wav"), "nested"));
        QVERIFY(writeFile(dir.filePath("outside.txt"), "secret"));
        // The link's name lies within the served folder but its target does not, so the served
        // path has to be judged after links are resolved.
        QVERIFY(QFile::link(dir.filePath("outside.txt"), dir.filePath("served/link.txt")));
        TestCoordinator coordinator;
        coordinator.serveFolder("/files/", dir.filePath("served"));

        // Raw, so that no client tidies the path first.
        const QByteArray answer =
            rawExchange(coordinator.baseUrl(), "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY2(answer.startsWith(QByteArray("HTTP/1.1 " + QByteArray::number(status))), answer.constData());
        // Checked for every row: whatever the status, the content of the outside file must not
        // appear anywhere in the answer.
        QVERIFY(!answer.contains("secret"));
        if (status == 200)
            QVERIFY(answer.endsWith(QByteArray("\r\n\r\n" + body)));
    }

    void executableServesAFolder()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("hello.txt"), "hello from disk"));
        QTcpServer probe;  // a port that is free now
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        // Closing the probe frees the port for the process started below, which is told to use
        // exactly that number.
        probe.close();

        QProcess process;
        // Keeps log output on the error channel apart from standard output, whose first line is
        // read below as the base URL.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(MIRVO_TEST_COORDINATOR_EXE),
                      {"--port", QString::number(port), "--files", dir.path()});
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        // The printed line doubles as the ready signal: requests are sent right after it, so the
        // process must be listening by then.
        QVERIFY(QTest::qWaitFor([&] { return process.canReadLine(); }, 10000));
        const QUrl base(QString::fromUtf8(process.readLine().trimmed()));
        QCOMPARE(base, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));

        Client client;
        // Offset 11 in the file's text is the d of disk, so the open range returns the last 4
        // bytes.
        auto call = client.run({"GET", QUrl(base.toString() + "/files/hello.txt"), {{"Range", "bytes=11-"}}});
        QCOMPARE(call->status(), 206);
        QCOMPARE(call->body, QByteArray("disk"));
        QCOMPARE(client.run({"GET", QUrl(base.toString() + "/files/none.txt")})->status(), 404);
        // The account routes, with the worker of the options in the local account.
        QCOMPARE(client.run({"GET", QUrl(base.toString() + "/api/v1/legal/versions")})->status(), 200);
        auto session = client.run({"POST", QUrl(base.toString() + "/api/v1/accounts/session/worker"),
                                   {{"Authorization", "Bearer test-worker-token"}, {"X-Worker-ID", "test-worker"}}});
        QCOMPARE(session->status(), 200);
        QCOMPARE(QJsonDocument::fromJson(session->body).object().value("accountId").toString(), "local-account");

        // New legal terms by hand: each ask publishes later versions than the last.
        const auto versions = [&] { return client.run({"GET", QUrl(base.toString() + "/api/v1/legal/versions")})->body; };
        QByteArray published = versions();
        // Two rounds are needed to show that each ask moves on from the previous one. A single
        // change could not tell this from a one-time switch.
        for (int i = 0; i < 2; ++i) {
            auto asked = client.run({"POST", QUrl(base.toString() + "/test/legal-terms")});
            QCOMPARE(asked->status(), 200);
            QVERIFY2(asked->body.startsWith("new legal terms "), asked->body.constData());
            // The fixed text before the version is 16 characters long. What follows, without the
            // line end, must appear among the versions now published.
            QVERIFY(versions().contains(asked->body.mid(16).trimmed()));
            QVERIFY(versions() != published);
            published = versions();
        }

        // The server runs until it is stopped, so it is killed and waited for. This keeps the
        // process object from being destroyed while its child still runs.
        process.kill();
        QVERIFY(process.waitForFinished());
    }

    // --help names the test endpoints an owner trying the product can use.
    void executableHelpNamesItsTestEndpoints()
    {
        QProcess process;
        process.start(QStringLiteral(MIRVO_TEST_COORDINATOR_EXE), {"--help"});
        QVERIFY(process.waitForFinished());
        const QByteArray help = process.readAllStandardOutput();
        // Each name is also the failure message, so a failing run says which one is absent from
        // the help text.
        for (const char* named : {"/test/outage", "/test/legal-terms", "FEATURE_FLAG_MAC_APP_WORKER_KILL_SWITCH"})
            QVERIFY2(help.contains(named), named);
    }

    // A folder that does not exist must stop the program with exit code 2. Standard output stays
    // empty, so a caller waiting for the base URL there cannot mistake an error for it.
    void executableRejectsBadArguments()
    {
        QProcess process;
        process.start(QStringLiteral(MIRVO_TEST_COORDINATOR_EXE), {"--files", "/nonexistent/folder"});
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }
};

} // namespace MIRVO_TEST_UNIT

// The moc output is included at the end because a class with Q_OBJECT defined in a source file
// must be complete before its generated code is compiled.
MIRVO_TEST_MAIN(TestCoordinatorTest)
#include "tst_testcoordinator.moc"
