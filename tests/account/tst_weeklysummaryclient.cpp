// The weekly summary request against the test coordinator over loopback, enrolled through a private
// home's config.yaml and the token in gnome-keyring on a private bus.

#include "AccountProtocol.h"
#include "AccountTestSupport.h"
#include "KeyringDaemon.h"
#include "TestCoordinator.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "WorkerCredentials.h"
#include "account/WeeklySummary.h"
#include "config/KeychainStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

using namespace std::chrono_literals;
using namespace mirvo;
using namespace mirvo::account;
using namespace Qt::StringLiterals;
using mirvo::test::AccountProtocol;
using mirvo::test::Response;
using mirvo::test::Script;
using mirvo::test::TestCoordinator;
using mirvo::test::run;

namespace MIRVO_TEST_UNIT {

// The identity shared by the whole class: init() makes it known to the coordinator and enrol()
// writes it to the home, so a plain fetch() is authorized unless a test changes one side.
const QString workerID = u"quiet-falcon-42"_s;
const QString token = u"wk-secret-token"_s;

// "ok", the error's kind, or for the client's own refusals their code and text.
QString outcome(const APIResult<WorkerWeeklySummary>& result)
{
    if (result)
        return u"ok"_s;
    const CoordinatorAPIError& e = result.error();
    // networkError covers several cases, so the specific ones are asked first; the bare text means
    // that none of them applied.
    switch (e.kind()) {
    case CoordinatorAPIError::Kind::unauthorized: return u"unauthorized"_s;
    case CoordinatorAPIError::Kind::decodingError: return u"decodingError"_s;
    case CoordinatorAPIError::Kind::httpError: return u"httpError %1"_s.arg(e.statusCode());
    case CoordinatorAPIError::Kind::networkError:
        if (e.isTimedOut())
            return u"timed out"_s;
        if (e.isCancellation())
            return u"cancelled"_s;
        // Qt's own network error codes are not negative, so a negative one marks a refusal by the
        // client itself. Code and text are printed only for those.
        if (e.networkFailure() && e.networkFailure()->qtError < 0)
            return u"networkError %1 %2"_s.arg(e.networkFailure()->qtError).arg(e.networkFailure()->description);
        return u"networkError"_s;
    default: return u"other"_s;
    }
}

// Returns a new object each time, so decoding() can change one member of an otherwise valid body
// without touching other rows.
QJsonObject summaryObject()
{
    return AccountProtocol::defaultWeeklySummary();
}

// The keyring home is shared by all slots, while a fresh coordinator is made for each slot and
// data row, so requests() counts that row alone and no script is left over. Tokens in the keyring
// do outlive a row, which enrol() allows for.
class WeeklySummaryClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::KeyringHome> m_home;
    std::unique_ptr<TestCoordinator> m_coordinator;
    AccountProtocol* m_account = nullptr;

    // Enrols this home's worker with the coordinator at `url` (the token stored for that text).
    void enrol(const QString& url, bool withToken = true)
    {
        // The token is looked up by the URL text, so configuration and keyring must be given the
        // same string. The old token is deleted first because the keyring outlives the row: with
        // withToken false, one from an earlier row could otherwise be found. The result is
        // ignored, as there may be nothing to delete.
        QVERIFY(test::writeWorkerConfig(workerID, url));
        (void)KeychainStore::deleteWorkerToken(url, workerID);
        if (withToken)
            QVERIFY(KeychainStore::storeWorkerToken(token, url, workerID));
    }

    // Drives the asynchronous fetch to its end. The client is handed neither URL nor token, so it
    // has to take both from what enrol() stored.
    APIResult<WorkerWeeklySummary> fetch(CoordinatorSession session = {}) { return run(WeeklySummaryClient::fetch(session)); }

private Q_SLOTS:
    void initTestCase()
    {
        m_home = std::make_unique<test::KeyringHome>();
        QVERIFY2(m_home->keyring.isRunning(), qPrintable(m_home->keyring.error()));
    }

    void init()
    {
        // Qt Test calls init() before each data row but after the _data slot has built the table,
        // so no row can contain this coordinator's address.
        m_coordinator = std::make_unique<TestCoordinator>();
        QVERIFY(m_coordinator->isListening());
        m_account = &AccountProtocol::install(*m_coordinator);
        // The same pair that enrol() stores, so the bearer token sent is one the coordinator
        // accepts.
        test::WorkerCredentials::of(*m_coordinator).add(workerID, token);
    }

    void cleanup()
    {
        // Removing the file leaves the home without a configuration, which the "no configuration"
        // row relies on; that row never calls enrol().
        m_coordinator.reset();
        QFile::remove(QDir::homePath() + u"/.mirvo/config.yaml"_s);
    }

    void cleanupTestCase() { m_home.reset(); }

    // Nothing leaves the machine unless enrolled, and the token never goes to plain http elsewhere.
    void refusesBeforeSending_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("config");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<QString>("expected");
        const QString notEnrolled = u"networkError -1 Worker not enrolled"_s;
        QTest::newRow("no configuration") << QString() << false << false << notEnrolled;
        // "local" is a marker that the test replaces with the coordinator's address, which is not
        // known while the rows are built.
        QTest::newRow("no token") << u"local"_s << true << false << notEnrolled;
        // Configuration and token are both there, but a URL that cannot be used is reported as not
        // enrolled (-1), unlike the two well-formed URLs below (-2).
        QTest::newRow("not a URL") << u"not a url"_s << true << true << notEnrolled;
        // Plain http is accepted on loopback, as the other tests show, and refused for this host.
        // The next row is on loopback but has the wrong scheme.
        QTest::newRow("http off loopback") << u"http://coordinator.example:8080"_s << true << true
                                           << u"networkError -2 Invalid weekly-summary URL"_s;
        QTest::newRow("ftp") << u"ftp://127.0.0.1:21"_s << true << true
                             << u"networkError -2 Invalid weekly-summary URL"_s;
    }

    void refusesBeforeSending()
    {
        QFETCH(QString, url);
        QFETCH(bool, config);
        QFETCH(bool, withToken);
        QFETCH(QString, expected);
        if (url == "local"_L1)
            url = m_coordinator->baseUrl().toString();
        if (config)
            enrol(url, withToken);
        QCOMPARE(outcome(fetch()), expected);
        // The error text alone would not prove that nothing was sent; for the local coordinator
        // the empty list does.
        QVERIFY(m_coordinator->requests().empty());
    }

    void sendsTheRequestAtTheRootWithThreeHeaders()
    {
        // The configured URL has a path of its own, and the request must still go to exactly
        // WeeklySummaryClient::path: the prefix is replaced, not extended.
        QUrl base = m_coordinator->baseUrl();
        base.setPath(u"/prefix/v2/"_s);
        enrol(base.toString());
        const auto result = fetch();
        QCOMPARE(outcome(result), u"ok"_s);
        QCOMPARE(result->workerId, workerID);
        // No script is set in this test, so these values come from the coordinator's default
        // summary.
        QCOMPARE(result->earningsMicrousd, 3120000);
        QCOMPARE(result->availability.peakId, std::optional(u"night"_s));
        QCOMPARE(result->availability.buckets.size(), 4);

        const auto sent = m_coordinator->requests();
        // Compared before sent[0] is read, and it also rules out a second attempt.
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent[0].method, QByteArray("GET"));
        QCOMPARE(sent[0].path, QString::fromLatin1(WeeklySummaryClient::path));
        QVERIFY(sent[0].query.isEmpty());
        QCOMPARE(sent[0].headers.value("Authorization").toByteArray(), QByteArray(QByteArray("Bearer ") + token.toUtf8()));
        QCOMPARE(sent[0].headers.value("X-Worker-ID").toByteArray(), workerID.toUtf8());
        QCOMPARE(sent[0].headers.value("Accept").toByteArray(), QByteArray("application/json"));
        // Beyond the transport's own headers, exactly those three.
        const QSet<QByteArray> transport{"host", "connection", "accept-encoding", "accept-language", "user-agent"};
        // Collects the names that are not in the transport set. They are lowered because header
        // names ignore case, and sorted below because their order carries no meaning.
        QStringList own;
        for (qsizetype i = 0; i < sent[0].headers.size(); ++i) {
            const QByteArray name = QByteArray(sent[0].headers.nameAt(i).data()).toLower();
            if (!transport.contains(name))
                own.append(QString::fromLatin1(name));
        }
        own.sort();
        QCOMPARE(own, (QStringList{u"accept"_s, u"authorization"_s, u"x-worker-id"_s}));
    }

    void answers_data()
    {
        QTest::addColumn<Script>("step");
        QTest::addColumn<QString>("expected");
        // The status decides before the body: a summary that would decode is still not used with a
        // 401.
        QTest::newRow("401 with a valid summary") << Script::respond(Response::json(summaryObject(), 401))
                                                  << u"unauthorized"_s;
        QTest::newRow("404") << Script::respond(AccountProtocol::flatError(404, u"Not found"_s)) << u"httpError 404"_s;
        QTest::newRow("500, not retried") << Script::status(500) << u"httpError 500"_s;
        // 204 is a success status, so the empty body fails in decoding and not as an httpError.
        QTest::newRow("204 empty") << Script::respond(Response::empty(204)) << u"decodingError"_s;
        QTest::newRow("broken JSON") << Script::brokenJson() << u"decodingError"_s;
        // A portal or a proxy answering for the coordinator: not reached, never "unauthorized".
        QTest::newRow("portal's 401 page")
            << Script::respond(Response::bytes("<!DOCTYPE html><html>Sign in</html>", "text/html", 401))
            << u"networkError"_s;
        // As with the portal page, the answer is not JSON, so its status says nothing about the
        // credential. The 401 with a JSON body in the first row does count as unauthorized.
        QTest::newRow("proxy's 403 text") << Script::respond(Response::bytes("Forbidden by proxy", "text/plain", 403))
                                          << u"networkError"_s;
        QTest::newRow("captive portal") << Script::respond(Response::captivePortal()) << u"networkError"_s;
    }

    void answers()
    {
        QFETCH(Script, step);
        QFETCH(QString, expected);
        enrol(m_coordinator->baseUrl().toString());
        m_coordinator->script(QString::fromLatin1(WeeklySummaryClient::path), step);
        QCOMPARE(outcome(fetch()), expected);
        // Holds for each row, so neither a 500 nor a networkError is followed by another try.
        QCOMPARE(m_coordinator->requests().size(), size_t(1));
    }

    void unknownTokenIsUnauthorized()
    {
        enrol(m_coordinator->baseUrl().toString());
        // Adding the worker again changes its token on the coordinator, so the one in the keyring
        // no longer matches. No script is set: the refusal comes from the coordinator's own check.
        test::WorkerCredentials::of(*m_coordinator).add(workerID, u"another-token"_s);
        QCOMPARE(outcome(fetch()), u"unauthorized"_s);
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("path");  // "key" or "outer.key"
        QTest::addColumn<QJsonValue>("value"); // undefined removes the key
        QTest::addColumn<bool>("decodes");
        // Undefined cannot occur in JSON text, so it can stand for removal and leaves null free as
        // a value to test.
        const QJsonValue removed(QJsonValue::Undefined);
        // The first six rows are what the decoder tolerates: an absent or null peak_id, an empty
        // bucket list, unknown keys at either level, and a negative amount.
        QTest::newRow("no peak_id") << QByteArray("availability.peak_id") << removed << true;
        QTest::newRow("null peak_id") << QByteArray("availability.peak_id") << QJsonValue(QJsonValue::Null) << true;
        QTest::newRow("no buckets at all") << QByteArray("availability.buckets") << QJsonValue(QJsonArray()) << true;
        QTest::newRow("unknown key") << QByteArray("extra") << QJsonValue(u"x"_s) << true;
        QTest::newRow("unknown nested key") << QByteArray("tip.extra") << QJsonValue(1) << true;
        QTest::newRow("negative earnings") << QByteArray("earnings_microusd") << QJsonValue(-1234567) << true;
        // From here on the body must be refused. Nothing is converted to fit: 1 is no bool, "120"
        // is no number, and 120.5 is not rounded.
        QTest::newRow("no tip") << QByteArray("tip") << removed << false;
        QTest::newRow("null currency") << QByteArray("currency") << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("data_sufficient 1") << QByteArray("data_sufficient") << QJsonValue(1) << false;
        QTest::newRow("work_minutes as text") << QByteArray("work_minutes") << QJsonValue(u"120"_s) << false;
        QTest::newRow("work_minutes 120.5") << QByteArray("work_minutes") << QJsonValue(120.5) << false;
        // 1e30 is a whole number, but a signed 64-bit integer ends at about 9.2e18; it must fail
        // and not be clamped or wrapped.
        QTest::newRow("earnings beyond 64 bits") << QByteArray("earnings_microusd") << QJsonValue(1e30) << false;
        // The other members of the bucket are well formed, so only the type of share can be the
        // cause.
        QTest::newRow("share as text") << QByteArray("availability.buckets") << QJsonValue(QJsonArray{QJsonObject{
            {u"id"_s, u"night"_s}, {u"label"_s, u"Night"_s}, {u"share"_s, u"0.5"_s}, {u"weight"_s, 1}}}) << false;
        QTest::newRow("tip not an object") << QByteArray("tip") << QJsonValue(u"Sleep more"_s) << false;
    }

    void decoding()
    {
        QFETCH(QByteArray, path);
        QFETCH(QJsonValue, value);
        QFETCH(bool, decodes);
        QJsonObject body = summaryObject();
        const QList<QByteArray> keys = path.split('.');
        // Takes the object by reference because the same step serves the body itself and an object
        // nested in it.
        const auto put = [&](QJsonObject& object, const QString& key) {
            if (value.isUndefined())
                object.remove(key);
            else
                object.insert(key, value);
        };
        if (keys.size() == 1) {
            put(body, QString::fromLatin1(keys[0]));
        } else {
            // toObject() returns a copy, so the changed object has to be put back or the body
            // would go out untouched. For availability.peak_id, availability is read, peak_id is
            // changed in it, and availability is written again.
            QJsonObject inner = body.value(QString::fromLatin1(keys[0])).toObject();
            put(inner, QString::fromLatin1(keys[1]));
            body.insert(QString::fromLatin1(keys[0]), inner);
        }
        enrol(m_coordinator->baseUrl().toString());
        m_coordinator->script(QString::fromLatin1(WeeklySummaryClient::path), Script::respond(Response::json(body)));
        const auto result = fetch();
        QCOMPARE(outcome(result), decodes ? u"ok"_s : u"decodingError"_s);
        // An absent and a null peak_id must both read as nullopt. The result is tested first
        // because a refused body has no value to look at.
        if (result && path == "availability.peak_id")
            QCOMPARE(result->availability.peakId, std::nullopt);
        if (result && path == "earnings_microusd")
            QCOMPARE(result->earningsMicrousd, qint64(-1234567));
    }

    void timesOutAndCancels()
    {
        enrol(m_coordinator->baseUrl().toString());
        // The answer is due after 10 s, far later than either way of ending the call. The count of
        // 2 matches the two fetches of this test.
        m_coordinator->script(QString::fromLatin1(WeeklySummaryClient::path), Script::delayed(10s), 2);
        CoordinatorSession session;
        // Both limits lie well below the delay, so the first fetch ends after about 300 ms and not
        // with an answer.
        session.limits = workerapi::TransferLimits{300ms, 300ms};
        QCOMPARE(outcome(fetch(session)), u"timed out"_s);

        // The second fetch uses a default session, so the 300 ms limits above play no part and the
        // stop request at 100 ms ends it. The timer can fire only while run() keeps the event loop
        // going.
        std::stop_source stop;
        QTimer::singleShot(100ms, [&] { stop.request_stop(); });
        QCOMPARE(outcome(run(WeeklySummaryClient::fetch({}, stop.get_token()))), u"cancelled"_s);
    }

    // A redirect to another origin is not followed, so the token stays here.
    void neverRedirectedToAnotherOrigin()
    {
        // A second coordinator with the same routes, so a redirect that was followed would find an
        // answer there and leave a trace in its requests(). Both listen at once, so their
        // addresses differ and with them their origins.
        TestCoordinator elsewhere;
        QVERIFY(elsewhere.isListening());
        AccountProtocol::install(elsewhere);
        QUrl target = elsewhere.baseUrl();
        target.setPath(QString::fromLatin1(WeeklySummaryClient::path));
        enrol(m_coordinator->baseUrl().toString());
        m_coordinator->script(QString::fromLatin1(WeeklySummaryClient::path),
                              Script::respond(Response::empty(302).withHeader("Location", target.toEncoded())));
        // The kind of error is left open: what counts is that the 302 is not taken for a summary
        // and that the other coordinator sees no request.
        QVERIFY(!fetch());
        QVERIFY(elsewhere.requests().empty());
    }
};

} // namespace

MIRVO_TEST_MAIN(WeeklySummaryClientTest)
#include "tst_weeklysummaryclient.moc"
