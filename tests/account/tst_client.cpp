// The account client against the test coordinator over loopback, with a manual clock for its waits.

#include "AccountProtocol.h"
#include "AccountTestSupport.h"
#include "TestCoordinator.h"
#include "TestMain.h"
#include "WorkerProtocol.h"
#include "account/CoordinatorAPI.h"
#include "workerapi/CoordinatorReachability.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTcpServer>

#include <functional>
#include <map>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::account;
using namespace Qt::StringLiterals;
using mirvo::test::AccountProtocol;
using mirvo::test::ManualClock;
using mirvo::test::Response;
using mirvo::test::Script;
using mirvo::test::TestCoordinator;
using mirvo::test::WorkerProtocol;
using mirvo::test::run;

namespace MIRVO_TEST_UNIT {

// Two separate credentials: the client built by the fixture sends the worker token, while the
// static account requests take the session token as an argument. cleanup() searches the log for
// both, so a new credential in these tests belongs in that check too.
const QString token = u"test-worker-token"_s;
const QString workerID = u"test-worker"_s;
const QString sessionToken = u"session-secret-1"_s;

// Flattens an error into one line, so that data tables can state an outcome as a string and a
// failed comparison prints something readable. Only the parts the tests compare are kept; the
// underlying text of a network or decoding error is left out.
QString summary(const CoordinatorAPIError& e)
{
    switch (e.kind()) {
    case CoordinatorAPIError::Kind::httpError:
        // The detail adds its own leading blank, so 503 with "third" gives "httpError 503 third"
        // and 503 without a detail gives "httpError 503". It goes in last, so a percent sign in it
        // is not taken for a place marker.
        return u"httpError %1%2"_s.arg(e.statusCode()).arg(e.detail() ? u" "_s + *e.detail() : QString());
    case CoordinatorAPIError::Kind::payoutExceedsAvailableBalance: return u"payoutExceedsAvailableBalance"_s;
    case CoordinatorAPIError::Kind::payoutPrefsSetupRequired:
        return u"payoutPrefsSetupRequired "_s + e.requiredSetup().value_or(QString());
    case CoordinatorAPIError::Kind::payoutCycleConflict: return u"payoutCycleConflict"_s;
    case CoordinatorAPIError::Kind::encodingError: return u"encodingError"_s;
    case CoordinatorAPIError::Kind::decodingError: return u"decodingError"_s;
    case CoordinatorAPIError::Kind::networkError:
        if (e.isCancellation())
            return u"networkError cancelled"_s;
        if (e.isTimedOut())
            return u"networkError timed out"_s;
        return u"networkError"_s;
    case CoordinatorAPIError::Kind::unauthorized: return u"unauthorized"_s;
    }
    return {};
}

// Drops the value of a successful result: "ok" says that the answer decoded, not what it held.
// Tests that care about the value look at the result itself.
template <class T>
QString summary(const APIResult<T>& result)
{
    return result ? u"ok"_s : summary(result.error());
}

// Hides the result type T behind a string, which lets operations with different answers share one
// function signature in the table. The task is taken by value so that the coroutine's own frame
// keeps it alive while it is suspended.
template <class T>
QCoro::Task<QString> summarized(QCoro::Task<APIResult<T>> pending)
{
    co_return summary(co_await std::move(pending));
}

// One operation of the client, as a table row uses it.
struct Operation {
    // Starts the operation on a client passed by reference. Callers write
    // drive(op.call(client())), where the temporary client lives until the whole expression, and
    // so the call, is done.
    std::function<QCoro::Task<QString>(const CoordinatorAPI&)> call;
    QByteArray method;
    QString path;
    QString query;        // as sent
    QByteArray body;      // compact JSON; empty for none
    // Whether the worker token and the worker id header are expected on the request; operations()
    // expects both to be absent when this is false.
    bool authenticated = true;
};

// The table is built once, on first use, and lives until the process ends, so references into it
// stay valid in the tests. Rows are found by name with at(), which throws on an unknown name. An
// added row is also picked up by operations_data().
const std::map<QString, Operation>& operationTable()
{
    // Queries are written as they appear on the wire, in the order sent, with tz=UTC because
    // init() sets that zone. Bodies must be compact JSON with their keys in alphabetical order,
    // because operations() compares them with text that QJsonDocument prints.
    static const std::map<QString, Operation> table{
        {u"dashboard"_s, {[](const CoordinatorAPI& api) { return summarized(api.dashboard()); }, "GET",
                          u"/api/v1/workers/me/dashboard"_s, {}, {}}},
        {u"legal status"_s, {[](const CoordinatorAPI& api) { return summarized(api.legalAcceptanceStatus()); }, "GET",
                             u"/api/v1/workers/me/legal-acceptance"_s, {}, {}}},
        {u"accept legal versions"_s,
         {[](const CoordinatorAPI& api) {
              return summarized(api.acceptLegalVersions(u"2026-01-01"_s, u"2026-01-01"_s));
          },
          "POST", u"/api/v1/workers/me/legal-acceptance"_s, {},
          R"({"privacy_policy_version":"2026-01-01","worker_agreement_version":"2026-01-01"})"}},
        {u"daily, 7 days"_s, {[](const CoordinatorAPI& api) { return summarized(api.dailyEarnings(7, false)); }, "GET",
                              u"/api/v1/workers/me/earnings/daily"_s, u"days=7&tz=UTC"_s, {}}},
        {u"daily, all time"_s,
         {[](const CoordinatorAPI& api) { return summarized(api.dailyEarnings(std::nullopt, true)); }, "GET",
          u"/api/v1/workers/me/earnings/daily"_s, u"all_time=true&tz=UTC"_s, {}}},
        {u"daily, both"_s, {[](const CoordinatorAPI& api) { return summarized(api.dailyEarnings(30, true)); }, "GET",
                            u"/api/v1/workers/me/earnings/daily"_s, u"days=30&all_time=true&tz=UTC"_s, {}}},
        {u"by hour"_s, {[](const CoordinatorAPI& api) { return summarized(api.earningsByHour(7, false)); }, "GET",
                        u"/api/v1/workers/me/earnings/by-hour"_s, u"days=7&tz=UTC"_s, {}}},
        {u"summary"_s, {[](const CoordinatorAPI& api) { return summarized(api.earningsSummary()); }, "GET",
                        u"/api/v1/workers/me/earnings/summary"_s, u"tz=UTC"_s, {}}},
        {u"top jobs"_s, {[](const CoordinatorAPI& api) { return summarized(api.topJobsThisWeek()); }, "GET",
                         u"/api/v1/workers/me/jobs/top"_s, u"week=true"_s, {}}},
        {u"services"_s, {[](const CoordinatorAPI& api) { return summarized(api.servicesSummary()); }, "GET",
                         u"/api/v1/workers/me/services/summary"_s, {}, {}}},
        {u"estimate"_s, {[](const CoordinatorAPI& api) { return summarized(api.earningsEstimate()); }, "GET",
                         u"/api/v1/earnings-estimate"_s, {}, {}, false}},
        {u"payout prefs"_s,
         {[](const CoordinatorAPI& api) { return summarized(api.putPayoutPrefs(u"paypal"_s, u"weekly"_s)); }, "PUT",
          u"/api/v1/workers/me/payout-prefs"_s, {}, R"({"method":"paypal","schedule":"weekly"})"}},
        {u"payout method"_s, {[](const CoordinatorAPI& api) { return summarized(api.manualPayoutMethod()); }, "GET",
                              u"/api/v1/workers/me/payout-method"_s, {}, {}}},
        {u"set payout method"_s,
         {[](const CoordinatorAPI& api) {
              return summarized(api.upsertManualPayoutMethod(ManualPayoutMethodType::venmo, u"@owner"_s));
          },
          "POST", u"/api/v1/workers/me/payout-method"_s, {}, R"({"method":"venmo","recipient":"@owner"})"}},
        {u"payout requests"_s,
         {[](const CoordinatorAPI& api) { return summarized(api.manualPayoutRequests(50, 0)); }, "GET",
          u"/api/v1/workers/me/payout-requests"_s, u"limit=50&offset=0"_s, {}}},
    };
    return table;
}

// Finds a port that refuses connections: the system picks a free one for a listening server, which
// is then closed. The number has to be read before close(), since a server that is not listening
// reports port 0.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Each test function gets a new coordinator, account data and log capture from init(), while the
// clock and the zone are members that live on and are reset there. A typical test scripts the next
// answers for a path, drives a call to its end, and then compares the outcome, the requests the
// coordinator saw, the waits the clock recorded and the log lines.
class ClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestCoordinator> m_coordinator;
    // Not owned here: it points at what AccountProtocol::install() returned for the current
    // coordinator, and init() sets it again for each test.
    AccountProtocol* m_account = nullptr;
    ManualClock m_clock;
    // Read through a callback and not copied into the client, so a test can change it at any time
    // before the call that asks for the zone.
    QByteArray m_zone = "UTC";
    std::unique_ptr<test::LogCapture> m_log;

    // Builds a client against the test coordinator unless a base URL is given. The options point
    // back at the fixture's clock and zone, so a client must not be used after the fixture is
    // gone. Tests with stalled answers pass a shorter first limit.
    CoordinatorAPI client(QUrl base = {}, workerapi::TransferLimits limits = {30s, 60s})
    {
        CoordinatorAPI::Options options;
        options.clock = &m_clock;
        options.limits = limits;
        options.timeZoneID = [this] { return m_zone; };
        return CoordinatorAPI(base.isEmpty() ? m_coordinator->baseUrl() : base, token, workerID, options);
    }

    // Runs a task to its end together with the clock that the client waits on, so that a retry's
    // wait can pass. The static requests are given no such clock and go through run() instead.
    template <class T>
    T drive(QCoro::Task<T> task)
    {
        return test::drive(std::move(task), m_clock);
    }

    // Queues a step for the next requests to a path; once the queued steps are used up, the normal
    // route answers again. Tests whose path serves both GET and POST may need the coordinator's
    // own script() with a method, as statuses() does.
    void script(const char* path, Script step, int times = 1)
    {
        m_coordinator->script(QString::fromLatin1(path), std::move(step), times);
    }

    // The message texts without their level. m_log->lines() puts the level in front, which is why
    // the tests that look for "debug" use that instead.
    QStringList logLines() const { return m_log->messages(); }

private Q_SLOTS:
    void init()
    {
        m_log = std::make_unique<test::LogCapture>("CoordinatorAPI");
        m_coordinator = std::make_unique<TestCoordinator>();
        QVERIFY(m_coordinator->isListening());
        WorkerProtocol::install(*m_coordinator);
        m_account = &AccountProtocol::install(*m_coordinator);
        m_account->addAccount(u"acct-1"_s, sessionToken);
        // The worker starts with a payout method on file because saving payout preferences depends
        // on one: without it the answer is payoutPrefsSetupRequired, as payoutMethodOnFile()
        // shows, and the "payout prefs" row could not end in "ok".
        m_account->addWorker(workerID, u"acct-1"_s).payoutMethod =
            QJsonObject{{u"id"_s, u"pm-1"_s}, {u"worker_id"_s, workerID}, {u"method"_s, u"paypal"_s},
                        {u"recipient"_s, u"owner@example.com"_s}};
        // The clock outlives a single test. Waits left over from the one before would break the
        // exact comparisons of the sleep history, and a zone left by timeZones() would change the
        // expected queries.
        m_clock.clearSleepHistory();
        m_zone = "UTC";
    }

    // No credential reaches a log line, whatever the test did.
    void cleanup()
    {
        // This has to come before the reset below, which drops the captured lines. It runs after
        // each test function and each data row.
        for (const QString& line : m_log->all()) {
            QVERIFY2(!line.contains(token), qPrintable(line));
            QVERIFY2(!line.contains(sessionToken), qPrintable(line));
        }
        m_log.reset();
        m_coordinator.reset();
    }

    // ---- Transport -------------------------------------------------------------------------------

    void retriesAfterTwoAndFourSeconds()
    {
        // Two failures are queued and the third request reaches the normal route: three requests,
        // with a wait of 2s after the first and 4s after the second.
        script(AccountProtocol::dashboardPath, Script::status(503), 2);
        const auto dashboard = drive(client().dashboard());
        QVERIFY2(dashboard, qPrintable(summary(dashboard)));
        QCOMPARE(dashboard->workerId, workerID);
        QCOMPARE(m_coordinator->count(QString::fromLatin1(AccountProtocol::dashboardPath)), 3);
        QCOMPARE(m_clock.sleepHistory(), (std::vector<Milliseconds>{2s, 4s}));
        // The whole list is compared, so the successful third attempt must not add a line of its
        // own.
        QCOMPARE(logLines(), (QStringList{
                                 u"HTTP 503 from /api/v1/workers/me/dashboard on attempt 1/3; retrying"_s,
                                 u"HTTP 503 from /api/v1/workers/me/dashboard on attempt 2/3; retrying"_s,
                             }));
    }

    void threeFailuresEndWithTheLastAnswer()
    {
        // Each answer carries a different detail, so the outcome shows which one the caller gets.
        // After "first" and "second" the client waits; "third" uses up the last attempt and is
        // returned without another wait.
        for (const char* detail : {"first", "second", "third"})
            script(AccountProtocol::dashboardPath,
                   Script::respond(AccountProtocol::flatError(503, QString::fromLatin1(detail))));
        const auto dashboard = drive(client().dashboard());
        QCOMPARE(summary(dashboard), u"httpError 503 third"_s);
        QCOMPARE(m_clock.sleepHistory(), (std::vector<Milliseconds>{2s, 4s}));
        // The final line has the detail but no attempt number, unlike the lines for attempts that
        // are followed by a retry.
        QCOMPARE(logLines().last(), u"HTTP 503 from /api/v1/workers/me/dashboard: third"_s);
    }

    // Which answers are tried again, how often, and how the call ends.
    void statuses_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<int>>("statuses");  // scripted, in order; then the route answers
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("outcome");

        // The rows separate the statuses that are tried again (500, 502, 503, 504) from those that
        // end the call at once (501, 505, 404, 401). With 500 and 502 queued, the third attempt
        // meets the normal route and succeeds.
        QTest::newRow("GET 500, 502") << u"dashboard"_s << QList<int>{500, 502} << 3 << u"ok"_s;
        QTest::newRow("GET 504 three times") << u"dashboard"_s << QList<int>{504, 504, 504} << 3 << u"httpError 504"_s;
        QTest::newRow("GET 501") << u"dashboard"_s << QList<int>{501} << 1 << u"httpError 501"_s;
        QTest::newRow("GET 505") << u"dashboard"_s << QList<int>{505} << 1 << u"httpError 505"_s;
        QTest::newRow("GET 404") << u"dashboard"_s << QList<int>{404} << 1 << u"httpError 404"_s;
        QTest::newRow("GET 401") << u"dashboard"_s << QList<int>{401} << 1 << u"unauthorized"_s;
        // Each answer is judged afresh: the 503 leads to a second attempt, and the 401 then ends
        // the call although a third attempt was left.
        QTest::newRow("GET 503 then 401") << u"dashboard"_s << QList<int>{503, 401} << 2 << u"unauthorized"_s;
        // The method counts as well as the status. This POST ends with the 503 that a GET or PUT
        // would try again, while the PUT in the next row gets through on its third attempt.
        QTest::newRow("POST 503") << u"accept legal versions"_s << QList<int>{503} << 1 << u"httpError 503"_s;
        QTest::newRow("PUT 503, 503") << u"payout prefs"_s << QList<int>{503, 503} << 3 << u"ok"_s;
        QTest::newRow("public GET 503") << u"estimate"_s << QList<int>{503} << 2 << u"ok"_s;
    }

    void statuses()
    {
        QFETCH(QString, operation);
        QFETCH(QList<int>, statuses);
        QFETCH(int, attempts);
        QFETCH(QString, outcome);

        // Statuses are scripted for the operation's own method, because one path can serve two
        // operations: legal acceptance and payout method each have a GET and a POST.
        const Operation& op = operationTable().at(operation);
        for (int status : statuses)
            m_coordinator->script(op.path, Script::status(status), 1, op.method);
        QCOMPARE(drive(op.call(client())), outcome);
        QCOMPARE(m_coordinator->count(op.path, op.method), attempts);
        // There is one wait between two attempts and none after the last, so three attempts make
        // two waits and a single attempt makes none.
        QCOMPARE(m_clock.sleepHistory().size(), std::size_t(attempts - 1));
    }

    // Dropped and stalled answers are tried again; refused connections are not.
    void transportFailures()
    {
        // The network manager resends an idempotent request once after a drop before any answer.
        script(AccountProtocol::dashboardPath, Script::drop(), 2);
        // Both drops are used up by the client's first attempt: the request itself and the network
        // manager's resend. The client then waits 2s, and its second attempt succeeds. With a
        // single drop the resend would succeed and the client would have nothing to retry.
        QCOMPARE(summary(drive(client().dashboard())), u"ok"_s);
        QCOMPARE(m_clock.sleepHistory(), (std::vector<Milliseconds>{2s}));
        // Detail of a passing outage, for debugging only.
        QVERIFY(m_log->lines().first().startsWith(u"debug Transient network error fetching /api/v1/workers/me/dashboard on attempt 1/3: "_s));

        // The history adds up over the calls of one test, so it is emptied before each case that
        // expects exactly one wait.
        m_clock.clearSleepHistory();
        // Here an answer has begun and breaks off after 10 bytes of its body. That counts as a
        // passing failure too, not as an answer that does not decode.
        script(AccountProtocol::dashboardPath, Script::truncateBody(10));
        QCOMPARE(summary(drive(client().dashboard())), u"ok"_s);
        QCOMPARE(m_clock.sleepHistory(), (std::vector<Milliseconds>{2s}));

        m_clock.clearSleepHistory();
        script(AccountProtocol::dashboardPath, Script::stallBody(10));
        // The first limit is cut from 30s to 300ms, so the stalled answer is given up soon. The
        // second attempt finds no script left and succeeds.
        QCOMPARE(summary(drive(client({}, {300ms, 60s}).dashboard())), u"ok"_s);
        QCOMPARE(m_clock.sleepHistory(), (std::vector<Milliseconds>{2s}));

        m_clock.clearSleepHistory();
        // One drop is enough for a POST, since neither the network manager nor the client sends it
        // again. The call ends with the error and no wait is recorded.
        script(AccountProtocol::legalAcceptancePath, Script::drop(), 1);
        QCOMPARE(drive(operationTable().at(u"accept legal versions"_s).call(client())), u"networkError"_s);
        QVERIFY(m_clock.sleepHistory().empty());

        // Same host with a port nobody listens on. A refused connection ends the call on the first
        // attempt, and its log line starts with "Network error" and not with "Transient network
        // error", which marks attempts that are followed by another.
        QUrl refused = m_coordinator->baseUrl();
        refused.setPort(closedPort());
        QCOMPARE(summary(drive(client(refused).dashboard())), u"networkError"_s);
        QVERIFY(m_clock.sleepHistory().empty());
        QVERIFY(m_log->lines().last().startsWith(u"debug Network error fetching /api/v1/workers/me/dashboard: "_s));
    }

    // A page in front of the coordinator (a captive portal's 200, a proxy's 404 or 502 page, a 2xx with nothing in
    // it) is a failure of the path: no error line, nothing it says taken for the coordinator's word, and one
    // outage of the account API that the coordinator's next answer ends. Answers in the coordinator's JSON, or
    // bare error statuses, are its own.
    void pagesInFrontAreAnOutage_data()
    {
        // What decides is the form of the answer, not its status: a 404 page from a proxy is an
        // outage, while a bare 404 or one in JSON is the coordinator's own. Broken JSON fails to
        // decode, yet it does not count as an outage.
        QTest::addColumn<Script>("step");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("outage");
        QTest::newRow("captive portal's 200") << Script::respond(Response::captivePortal()) << u"networkError"_s
                                              << true;
        QTest::newRow("proxy's 404") << Script::respond(Response::proxyNotFound()) << u"networkError"_s << true;
        QTest::newRow("proxy's 502 page") << Script::respond(Response::text("Bad Gateway", 502)) << u"networkError"_s
                                          << true;
        QTest::newRow("200 with nothing") << Script::respond(Response::empty(200)) << u"networkError"_s << true;
        QTest::newRow("bare 404") << Script::status(404) << u"httpError 404"_s << false;
        QTest::newRow("404 in JSON") << Script::respond(AccountProtocol::flatError(404, u"gone"_s))
                                     << u"httpError 404 gone"_s << false;
        QTest::newRow("broken JSON") << Script::brokenJson() << u"decodingError"_s << false;
    }

    void pagesInFrontAreAnOutage()
    {
        QFETCH(Script, step);
        QFETCH(QString, outcome);
        QFETCH(bool, outage);
        // The client is built by hand here because client() sets no reachability. The test keeps
        // its own share of the object, so it can read the state after each call.
        auto reachability = std::make_shared<workerapi::CoordinatorReachability>(
            workerapi::CoordinatorReachability::Service::account, &m_clock);
        CoordinatorAPI::Options options;
        options.clock = &m_clock;
        options.timeZoneID = [this] { return m_zone; };
        options.reachability = reachability;
        const CoordinatorAPI api(m_coordinator->baseUrl(), token, workerID, options);

        script(AccountProtocol::legalAcceptancePath, step);
        QCOMPARE(summary(drive(api.legalAcceptanceStatus())), outcome);
        QCOMPARE(reachability->unreachableSince().has_value(), outage);
        // An outage is not tried again inside the call: the proxy's 502 page makes one request,
        // although a bare 502 in statuses() leads to another attempt.
        if (outage) {
            QCOMPARE(m_log->said(), QStringList{});
            QCOMPARE(m_coordinator->count(QString::fromLatin1(AccountProtocol::legalAcceptancePath)), 1);
        }
        // The script is used up, so this call gets the normal answer, which must clear the outage.
        // In the rows without an outage it checks that none has appeared.
        QCOMPARE(summary(drive(api.legalAcceptanceStatus())), u"ok"_s);
        QVERIFY(!reachability->unreachableSince());
    }

    // A cancel ends the exchange or the wait, and nothing is tried again.
    void cancelIsFinal()
    {
        // First case, a cancel during the exchange. The coordinator takes the request but holds
        // back the body, and the test waits until the request has arrived; a stop before that
        // could end the call with no request to count.
        script(AccountProtocol::dashboardPath, Script::stallBody(0));
        std::stop_source stop;
        auto pending = client().dashboard(stop.get_token());
        QVERIFY(m_coordinator->waitForRequests(QString::fromLatin1(AccountProtocol::dashboardPath)));
        stop.request_stop();
        QCOMPARE(summary(drive(std::move(pending))), u"networkError cancelled"_s);
        QCOMPARE(m_coordinator->count(QString::fromLatin1(AccountProtocol::dashboardPath)), 1);
        QVERIFY(m_clock.sleepHistory().empty());

        // Second case, a cancel during the wait before a retry. The request log is emptied so that
        // the count starts again at zero, and the 503 sends the call into its wait.
        m_coordinator->clearRequests();
        script(AccountProtocol::dashboardPath, Script::status(503));
        std::stop_source waiting;
        auto retrying = client().dashboard(waiting.get_token());
        // The stop may come only once the client is sleeping on the clock; earlier, it would
        // cancel the exchange and repeat the first case.
        QTRY_COMPARE(m_clock.pendingSleeps(), 1);
        waiting.request_stop();
        // The clock is not moved here, so the task can become ready only because the stop ended
        // the wait. The result is then taken with plain waitFor() and not with drive(), which
        // would bring the clock in.
        QTRY_VERIFY(retrying.isReady());
        QCOMPARE(summary(QCoro::waitFor(std::move(retrying))), u"networkError cancelled"_s);
        QCOMPARE(m_coordinator->count(QString::fromLatin1(AccountProtocol::dashboardPath)), 1);
    }

    // The worker token goes only to https or loopback http, and never follows a redirect elsewhere.
    void tokenRules()
    {
        // Plain http to a host that is not loopback is refused by the client itself. The code -1
        // is no QNetworkReply::NetworkError value, which tells this refusal from a failure that Qt
        // reported.
        const auto remote = drive(client(QUrl(u"http://192.0.2.10:8080"_s)).dashboard());
        QCOMPARE(summary(remote), u"networkError"_s);
        QCOMPARE(remote.error().networkFailure()->qtError, -1);
        QVERIFY(logLines().last().startsWith(u"Refusing to send the worker token"_s));

        // The second coordinator has the same routes, so a redirect that was followed would find a
        // working dashboard there. Its empty request log therefore shows that the client stopped
        // at the redirect, and not merely that the target failed.
        TestCoordinator elsewhere;
        WorkerProtocol::install(elsewhere);
        AccountProtocol::install(elsewhere);
        // 127.0.0.1 and localhost are different origins.
        QUrl other = elsewhere.url(QString::fromLatin1(AccountProtocol::dashboardPath));
        other.setHost(u"localhost"_s);
        // The route refers to the local URL by reference, so it may be called only while this
        // function runs; cleanup() then drops the coordinator that holds it.
        m_coordinator->route("GET", u"/moved-away"_s, [&](const test::RecordedRequest&) {
            return Response::empty(302).withHeader("Location", other.toEncoded());
        });
        m_coordinator->route("GET", u"/moved-here"_s, [&](const test::RecordedRequest&) {
            return Response::empty(302).withHeader(
                "Location", m_coordinator->url(QString::fromLatin1(AccountProtocol::dashboardPath)).toEncoded());
        });
        QCOMPARE(summary(drive(client().request(u"/moved-away"_s, "GET", std::nullopt, true))), u"networkError"_s);
        QCOMPARE(elsewhere.requests().size(), std::size_t(0));
        // A redirect within the same origin is followed, and the request at its target still
        // carries the worker token.
        QCOMPARE(summary(drive(client().request(u"/moved-here"_s, "GET", std::nullopt, true))), u"ok"_s);
        QCOMPARE(m_coordinator->lastRequest(QString::fromLatin1(AccountProtocol::dashboardPath))->header("Authorization"),
                 "Bearer " + token.toUtf8());
    }

    void requestPaths()
    {
        // The bracket of the IPv6 host is never closed, so no URL can be made from the path. The
        // call fails before anything is sent and leaves no log line; the reason is found only in
        // the error's underlying text.
        const auto invalid = drive(client().request(u"http://[::1"_s, "GET", std::nullopt, true));
        QCOMPARE(summary(invalid), u"networkError"_s);
        QCOMPARE(invalid.error().underlying(), u"Invalid URL path: http://[::1"_s);
        QVERIFY(m_coordinator->requests().empty());
        QVERIFY(logLines().isEmpty());

        // An absolute path replaces the base URL's own path.
        QUrl prefixed = m_coordinator->baseUrl();
        // The request goes to the plain dashboard path without "/prefix". The static requests
        // behave differently and keep the prefix, as machineDisclosure() and publicURLs() show.
        prefixed.setPath(u"/prefix/"_s);
        QCOMPARE(summary(drive(client(prefixed).dashboard())), u"ok"_s);
        QCOMPARE(m_coordinator->requests().back().path, QString::fromLatin1(AccountProtocol::dashboardPath));
    }

    // ---- Operations --------------------------------------------------------------------------------

    // Each operation: method, path, query, headers and body as sent, and how often a 503 is tried.
    void operations_data()
    {
        // Only the name goes into the row, and it doubles as the row's label; operations() looks
        // up the rest in the table by that name.
        QTest::addColumn<QString>("operation");
        for (const auto& [name, op] : operationTable())
            QTest::newRow(qPrintable(name)) << name;
    }

    void operations()
    {
        QFETCH(QString, operation);
        const Operation& op = operationTable().at(operation);

        // Three 503 answers are queued for each operation. A GET or PUT uses up all three, while a
        // POST takes one and leaves two behind, which is why the scripts are cleared before the
        // second call. Otherwise that call would meet a 503 as well.
        const int attempts = (op.method == "GET" || op.method == "PUT") ? 3 : 1;
        m_coordinator->script(op.path, Script::status(503), 3, op.method);
        QCOMPARE(drive(op.call(client())), u"httpError 503"_s);
        QCOMPARE(m_coordinator->count(op.path, op.method), attempts);
        m_coordinator->clearScripts();

        m_coordinator->clearRequests();
        QCOMPARE(drive(op.call(client())), u"ok"_s);
        const auto sent = m_coordinator->lastRequest(op.path, op.method);
        QVERIFY(sent);
        // The log was emptied just before the call, so this covers all paths: an operation that
        // made an extra request elsewhere would fail here.
        QCOMPARE(m_coordinator->requests().size(), std::size_t(1));
        QCOMPARE(sent->path, op.path);
        QCOMPARE(sent->query.toString(QUrl::FullyEncoded), op.query);
        QCOMPARE(sent->header("Accept"), "application/json");
        // A header that was not sent is expected to read as an empty byte array, so the public
        // "estimate" row checks that neither the token nor the worker id goes out.
        QCOMPARE(sent->header("Authorization"), op.authenticated ? "Bearer " + token.toUtf8() : QByteArray());
        QCOMPARE(sent->header("X-Worker-ID"), op.authenticated ? workerID.toUtf8() : QByteArray());
        QCOMPARE(sent->header("Content-Type"), op.body.isEmpty() ? QByteArray() : "application/json");
        // The sent body is parsed and printed again before it is compared, so its spacing and key
        // order do not matter. QJsonObject keeps its keys sorted, which puts both sides in the
        // same order.
        if (op.body.isEmpty())
            QVERIFY(sent->body.isEmpty());
        else
            QCOMPARE(QJsonDocument::fromJson(sent->body).toJson(QJsonDocument::Compact), op.body);
    }

    // The time zone: "/" raw, "+" encoded so that it is not read as a blank.
    void timeZones()
    {
        m_zone = "America/New_York";
        QCOMPARE(summary(drive(client().dailyEarnings(7, false))), u"ok"_s);
        auto sent = m_coordinator->lastRequest(QString::fromLatin1(AccountProtocol::dailyEarningsPath));
        QCOMPARE(sent->query.toString(QUrl::FullyEncoded), u"days=7&tz=America/New_York"_s);

        m_zone = "Etc/GMT+5";
        QCOMPARE(summary(drive(client().earningsSummary())), u"ok"_s);
        sent = m_coordinator->lastRequest(QString::fromLatin1(AccountProtocol::earningsSummaryPath));
        QCOMPARE(sent->query.toString(QUrl::FullyEncoded), u"tz=Etc/GMT%2B5"_s);
        // The decoded value must be the zone again, so the encoding is applied exactly once;
        // encoding it twice would give back "Etc/GMT%2B5" here.
        QCOMPARE(sent->queryItem(u"tz"_s), u"Etc/GMT+5"_s);

        m_zone.clear();
        // An empty zone falls back to UTC. This is checked on the path builder alone, without a
        // request, and shows too that leaving out the days and the all-time flag leaves only tz in
        // the query.
        QCOMPARE(CoordinatorAPI::earningsPath(u"/x", std::nullopt, false, m_zone), u"/x?tz=UTC"_s);
    }

    // Two kinds of undecodable answer: text that is not valid JSON, and an empty object that
    // parses but lacks the fields the record needs. Both end as decodingError, and the log line
    // names the operation in its own words.
    void answersThatDoNotDecode()
    {
        script(AccountProtocol::dashboardPath, Script::brokenJson());
        const auto dashboard = drive(client().dashboard());
        QCOMPARE(summary(dashboard), u"decodingError"_s);
        QVERIFY(logLines().last().startsWith(u"Decode error for /api/v1/workers/me/dashboard: "_s));

        script(AccountProtocol::legalAcceptancePath, Script::respond(Response::json(QJsonObject{})));
        QCOMPARE(drive(operationTable().at(u"accept legal versions"_s).call(client())), u"decodingError"_s);
        QVERIFY(logLines().last().startsWith(u"Decode error for legal acceptance response: "_s));

        script(AccountProtocol::payoutPrefsPath, Script::respond(Response::json(QJsonObject{})));
        QCOMPARE(drive(operationTable().at(u"payout prefs"_s).call(client())), u"decodingError"_s);
        QVERIFY(logLines().last().startsWith(u"Decode error for payout-prefs: "_s));

        // A payout method answer that does not decode is returned to the caller without a log
        // line, so the number of lines must stay the same.
        const qsizetype lines = logLines().size();
        script(AccountProtocol::payoutMethodPath, Script::respond(Response::json(QJsonObject{})));
        QCOMPARE(drive(operationTable().at(u"set payout method"_s).call(client())), u"decodingError"_s);
        QCOMPARE(logLines().size(), lines);
    }

    // Follows one worker from no payout method to a stored one. The steps build on each other: the
    // method set in the middle is what the later read and the saved preferences rely on.
    void payoutMethodOnFile()
    {
        m_account->worker(workerID)->payoutMethod.reset();
        auto method = drive(client().manualPayoutMethod());
        // Two levels are checked: the call succeeded, and the optional inside it is empty. No
        // method on file is a valid answer, not an error.
        QVERIFY(method);
        QVERIFY(!*method);

        // An empty body labelled as JSON is a decoding error. In pagesInFrontAreAnOutage() a 200
        // from Response::empty() counts as a network error instead.
        script(AccountProtocol::payoutMethodPath, Script::respond(Response::bytes({}, "application/json")));
        QCOMPARE(summary(drive(client().manualPayoutMethod())), u"decodingError"_s);

        // With no method stored, the preferences are rejected and the error names what has to be
        // set up first. The same call succeeds further down, after the method has been saved.
        QCOMPARE(summary(drive(client().putPayoutPrefs(u"paypal"_s, u"weekly"_s))),
                 u"payoutPrefsSetupRequired payout_method"_s);
        QVERIFY(logLines().contains(u"Payout prefs setup required: payout_method"_s));

        const auto set = drive(client().upsertManualPayoutMethod(ManualPayoutMethodType::paypal, u"me@example.com"_s));
        QVERIFY(set);
        QCOMPARE(set->recipient, u"me@example.com"_s);
        method = drive(client().manualPayoutMethod());
        QCOMPARE(method->value().method, ManualPayoutMethodType::paypal);
        const auto prefs = drive(client().putPayoutPrefs(u"paypal"_s, u"weekly"_s));
        QVERIFY(prefs);
        QCOMPARE(prefs->schedule, u"weekly"_s);

        // The rejection is scripted because a normal request would now succeed. The client turns
        // it into its own error kind; accountSessionRequests() sends the same answer to another
        // request and gets a plain 409.
        script(AccountProtocol::payoutPrefsPath, Script::respond(AccountProtocol::payoutCycleConflict()));
        QCOMPARE(summary(drive(client().putPayoutPrefs(u"paypal"_s, u"monthly"_s))), u"payoutCycleConflict"_s);
        QVERIFY(logLines().last().startsWith(u"Payout prefs cycle conflict: "_s));

        m_account->addPayoutRequest(workerID, 2500, u"requested"_s);
        const auto page = drive(client().manualPayoutRequests(50, 0));
        QVERIFY(page);
        QCOMPARE(page->items.size(), 1);
        QCOMPARE(page->items.first().amountCents, 2500);
    }

    // ---- Static requests ---------------------------------------------------------------------------

    void accountSessionRequests()
    {
        // These requests take the base URL and the session token as arguments, with no client
        // object and no clock from the fixture, so run() is enough to finish them.
        const QUrl base = m_coordinator->baseUrl();
        auto me = run(CoordinatorAPI::fetchAccountMe(base, sessionToken));
        QVERIFY2(me, qPrintable(summary(me)));
        QCOMPARE(me->accountId, u"acct-1"_s);
        const auto sent = m_coordinator->lastRequest(QString::fromLatin1(AccountProtocol::accountMePath));
        QCOMPARE(sent->header("Authorization"), "Bearer " + sessionToken.toUtf8());
        QCOMPARE(sent->header("Accept"), "application/json");
        QVERIFY(sent->header("X-Worker-ID").isEmpty());

        QCOMPARE(summary(run(CoordinatorAPI::fetchAccountMe(base, u"wrong"_s))), u"unauthorized"_s);
        // The answer that putPayoutPrefs() reads as payoutCycleConflict has no special meaning
        // here and stays an httpError with its detail.
        script(AccountProtocol::accountMePath, Script::respond(AccountProtocol::payoutCycleConflict()));
        QCOMPARE(summary(run(CoordinatorAPI::fetchAccountMe(base, sessionToken))),
                 u"httpError 409 A payout is already queued for this cycle"_s);
        // One 503 is queued and it is the outcome: this request is not tried again, unlike a GET
        // made through a client.
        script(AccountProtocol::accountMePath, Script::status(503));
        QCOMPARE(summary(run(CoordinatorAPI::fetchAccountMe(base, sessionToken))), u"httpError 503"_s);

        script(AccountProtocol::accountMePath, Script::stallBody(0));
        CoordinatorAPI::Session quick;
        quick.limits = workerapi::TransferLimits{300ms, 60s};
        QCOMPARE(summary(run(CoordinatorAPI::fetchAccountMe(base, sessionToken, quick))), u"networkError timed out"_s);
        // Five calls made five requests: the success, the wrong token, the 409, the 503 and the
        // timeout. A retry of any of them would raise the count.
        QCOMPARE(m_coordinator->count(QString::fromLatin1(AccountProtocol::accountMePath)), 5);

        // The rule against plain http to another machine holds for the session token as well.
        // Unlike the client's refusal in tokenRules(), this one writes no log line, as the check
        // below confirms.
        QCOMPARE(summary(run(CoordinatorAPI::fetchAccountMe(QUrl(u"http://192.0.2.10"_s), sessionToken))),
                 u"networkError"_s);
        QVERIFY(logLines().isEmpty());
    }

    // The disclosure decodes as whatever record the caller names; the worker id is one path segment.
    void machineDisclosure()
    {
        // The least a caller's record needs here: a static fromJson() that returns either the
        // record or the JSON error. A value that is not an object becomes an empty one through
        // toObject(), so it fails on the missing "workerId".
        struct Document {
            QString workerId;
            static JsonResult<Document> fromJson(const QJsonValue& v)
            {
                auto id = json::requiredString(v.toObject(), "workerId"_L1);
                if (!id)
                    return std::unexpected(id.error());
                return Document{*id};
            }
        };
        const QUrl base = m_coordinator->baseUrl();
        const auto document = run(CoordinatorAPI::fetchMachineDisclosure<Document>(base, sessionToken, workerID));
        QVERIFY2(document, qPrintable(summary(document)));
        QCOMPARE(document->workerId, workerID);

        // The blank and the slash must both be encoded, giving "my%20worker%2F1". A raw slash
        // would split the id into two segments and ask for a different path.
        const QString odd = u"my worker/1"_s;
        m_account->addWorker(odd, u"acct-1"_s);
        QVERIFY(run(CoordinatorAPI::fetchMachineDisclosure<Document>(base, sessionToken, odd)));
        QCOMPARE(m_coordinator->requests().back().path, u"/api/v1/accounts/workers/my%20worker%2F1/machine-disclosure"_s);

        // The base URL's own path is kept in front. The coordinator has no route there, so a 404
        // is expected and the recorded path is what matters.
        QUrl prefixed = base;
        prefixed.setPath(u"/prefix"_s);
        QCOMPARE(summary(run(CoordinatorAPI::fetchMachineDisclosure<Document>(prefixed, sessionToken, workerID))),
                 u"httpError 404"_s);
        QCOMPARE(m_coordinator->requests().back().path,
                 u"/prefix/api/v1/accounts/workers/test-worker/machine-disclosure"_s);

        // As path segments, "." and ".." mean the current and the parent level, and
        // percent-encoding does not change that, because a dot is an unreserved character. Such an
        // id would lead to another path, so it is refused before anything is sent.
        const std::size_t before = m_coordinator->requests().size();
        for (const QString& dots : {u"."_s, u".."_s})
            QCOMPARE(summary(run(CoordinatorAPI::fetchMachineDisclosure<Document>(base, sessionToken, dots))),
                     u"networkError"_s);
        QCOMPARE(m_coordinator->requests().size(), before);
    }

    void publicRequests()
    {
        // The base URL carries a query of its own, which must not reach the request; the check on
        // the sent query below covers this.
        QUrl base = m_coordinator->baseUrl();
        base.setQuery(u"a=1"_s);
        const auto legal = run(CoordinatorAPI::fetchPublic<LegalVersions>(u"/api/v1/legal/versions"_s, base));
        QVERIFY2(legal, qPrintable(summary(legal)));
        QCOMPARE(legal->workerAgreementVersion, u"2026-01-01"_s);
        auto sent = m_coordinator->lastRequest(QString::fromLatin1(AccountProtocol::legalVersionsPath));
        QVERIFY(sent->query.isEmpty());
        QVERIFY(sent->header("Authorization").isEmpty());

        const auto version = run(CoordinatorAPI::fetchPublic<AppVersion>(u"/api/v1/app/latest-version"_s, base));
        QCOMPARE(version->version, u"1.4.3"_s);

        // No credential was sent, so a 401 is not reported as unauthorized but as an ordinary
        // httpError with its detail.
        script(AccountProtocol::latestVersionPath, Script::respond(AccountProtocol::flatError(401, u"no"_s)));
        QCOMPARE(summary(run(CoordinatorAPI::fetchPublic<AppVersion>(u"/api/v1/app/latest-version"_s, base))),
                 u"httpError 401 no"_s);
        script(AccountProtocol::latestVersionPath, Script::brokenJson());
        QCOMPARE(summary(run(CoordinatorAPI::fetchPublic<AppVersion>(u"/api/v1/app/latest-version"_s, base))),
                 u"decodingError"_s);

        // "x" parses as a relative URL with neither scheme nor host, so there is nothing to send
        // to. The error text names the requested path.
        const auto bad = run(CoordinatorAPI::fetchPublic<LegalVersions>(u"/api/v1/legal/versions"_s, QUrl(u"x"_s)));
        QCOMPARE(bad.error().underlying(), u"Invalid base URL for /api/v1/legal/versions"_s);
    }

    void publicURLs_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // Base path and requested path are joined with exactly one slash, and a slash at the end
        // is dropped: "/prefix/" and "api/v1/x/" give "/prefix/api/v1/x". When both are empty, a
        // single "/" remains.
        QTest::newRow("plain") << u"https://api.example"_s << u"/api/v1/x"_s << u"https://api.example/api/v1/x"_s;
        QTest::newRow("prefix kept") << u"https://api.example/prefix/"_s << u"api/v1/x/"_s
                                     << u"https://api.example/prefix/api/v1/x"_s;
        QTest::newRow("query and fragment dropped") << u"https://api.example/p?q=1#f"_s << u"/x"_s
                                                    << u"https://api.example/p/x"_s;
        QTest::newRow("both empty") << u"https://api.example"_s << u""_s << u"https://api.example/"_s;
        // The "%2F" must come through unchanged. Decoded, it would add a path segment; encoded
        // again, it would turn into "%252F".
        QTest::newRow("encoded segment kept") << u"https://api.example"_s << u"/a/b%2Fc"_s
                                              << u"https://api.example/a/b%2Fc"_s;
        QTest::newRow("no host") << u"file:///tmp"_s << u"/x"_s << QString();
    }

    void publicURLs()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const auto url = CoordinatorAPI::publicURL(path, QUrl(base));
        // A base without a host yields no URL, which is compared as an empty string. The fully
        // encoded form is used so that escapes in the path stay visible.
        QCOMPARE(url ? url->toString(QUrl::FullyEncoded) : QString(), expected);
    }
};

} // namespace

// The include below brings in the meta-object code, which a Q_OBJECT class declared in a .cpp file
// needs in the same translation unit.
MIRVO_TEST_MAIN(ClientTest)
#include "tst_client.moc"
