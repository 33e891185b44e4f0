// Setup's registration client against the test coordinator.

#include "AccountProtocol.h"
#include "AccountTestSupport.h"
#include "TestCoordinator.h"
#include "TestMain.h"
#include "WorkerProtocol.h"
#include "account/CoordinatorRegistrationClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkRequest>

using namespace mirvo;
using namespace mirvo::account;
using namespace Qt::StringLiterals;
using mirvo::test::AccountProtocol;
using mirvo::test::Response;
using mirvo::test::run;
using mirvo::test::Script;
using mirvo::test::TestCoordinator;
using mirvo::test::WorkerProtocol;

namespace MIRVO_TEST_UNIT {

using Kind = CoordinatorRegistrationError::Kind;

// init() ties both values to acct-1: registering with the invitation is expected to hand back this
// session token.
const QString invitation = u"invite-1"_s;
const QString sessionToken = u"session-secret-1"_s;

QString summary(const CoordinatorRegistrationError& e)
{
    // Indexed by the numeric value of the kind, so the order here has to follow the enum. A kind
    // added or moved there needs the same change here, or the expected texts name the wrong
    // failure.
    static const char* kinds[] = {"rateLimited",      "httpError",         "networkFailure",
                                  "invalidCoordinatorURL", "invitationRequired", "invalidInvitation",
                                  "existingWorkerTokenRequired", "coordinatorUnavailable"};
    return QString::fromLatin1(kinds[int(e.kind())]) + u": "_s + e.errorDescription();
}

// Any success becomes "ok" whatever T is, so tests that care about the value look at it
// separately. A failure goes on to the overload above.
template <class T>
QString summary(const std::expected<T, CoordinatorRegistrationError>& result)
{
    return result ? u"ok"_s : summary(result.error());
}

// Joins the kind with whichever parts are present: "authenticated acct-1" for a session,
// "rateLimited after 12" for a wait, "httpError: ..." for a message. An unexpected extra part
// therefore also fails a comparison. The table follows the order of the enum, as above.
QString summary(const AccountSessionFetchResult& r)
{
    static const char* kinds[] = {"authenticated", "networkFailure", "rateLimited", "httpError",
                                  "noAccount", "invalidResponse", "decodeFailure", "invalidCoordinatorURL",
                                  "coordinatorUnavailable", "cancelled"};
    QString s = QString::fromLatin1(kinds[int(r.kind)]);
    if (r.session)
        s += u" "_s + r.session->accountID;
    if (r.retryAfter)
        s += u" after "_s + *r.retryAfter;
    if (!r.message.isEmpty())
        s += u": "_s + r.message;
    return s;
}

// A valid request in which the optional fields are left unset, so that registerRequest() can check
// how they are sent.
WorkerRegistrationRequest registration(const QString& workerID = u"new-worker"_s)
{
    WorkerRegistrationRequest r;
    r.workerID = workerID;
    r.displayName = u"Quiet Falcon"_s;
    r.chip = u"AMD Ryzen 7 7840U"_s;
    r.memoryGB = 32;
    r.availableHandlers = {u"whisper.cpp"_s};
    r.availableModels = {};
    // Deliberately not the published versions: the client has to replace both with what it reads
    // from the coordinator before it registers.
    r.workerAgreementVersion = u"stale"_s;
    r.privacyPolicyVersion = u"stale"_s;
    return r;
}

// Each test runs the real client over HTTP against a local coordinator. That server answers by its
// own protocol unless a test scripts a reply for a path first, and the results are compared as
// text through summary().
class RegistrationTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestCoordinator> m_coordinator;
    AccountProtocol* m_account = nullptr;
    // What the request observer was given, in order. The tests use it to check that credentials
    // are withheld from the observer and that requests without a body are not reported.
    QList<std::pair<QNetworkRequest, QByteArray>> m_observed;

    // Makes a new client for each call, so no state in a client object can link two steps of a
    // test. The observer captures this, so the fixture has to outlive the request.
    CoordinatorRegistrationClient client()
    {
        CoordinatorRegistrationClient::Options options;
        options.workerVersion = [] { return std::optional(u"1.4.0"_s); };
        options.requestObserver = [this](const QNetworkRequest& request, const QByteArray& body) {
            m_observed.append({request, body});
        };
        return CoordinatorRegistrationClient(options);
    }

    QString base() const { return m_coordinator->baseUrl().toString(); }

    // With the default count the step serves one request, after which the path goes back to the
    // coordinator's own answer. registerWithoutLegalVersions() relies on this to queue one failure
    // after another.
    void script(const char* path, Script step, int times = 1)
    {
        m_coordinator->script(QString::fromLatin1(path), std::move(step), times);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and, for data-driven ones, before each row, so
    // every row gets a fresh server. The order matters: the protocols need the coordinator, and
    // the enrollment token names an account that has to exist. The observations are cleared
    // because the fixture object itself is reused.
    void init()
    {
        m_coordinator = std::make_unique<TestCoordinator>();
        QVERIFY(m_coordinator->isListening());
        WorkerProtocol::install(*m_coordinator);
        m_account = &AccountProtocol::install(*m_coordinator);
        m_account->addAccount(u"acct-1"_s, sessionToken);
        m_account->addEnrollmentToken(invitation, u"acct-1"_s);
        m_observed.clear();
    }

    // Takes the scripted steps and request counts away with the server. init() sets m_account
    // again before the next test uses it.
    void cleanup() { m_coordinator.reset(); }

    // ---- Register --------------------------------------------------------------------------------

    void registerAnswers_data()
    {
        QTest::addColumn<QString>("enrollmentToken");
        QTest::addColumn<std::optional<Response>>("answer");  // none: the coordinator's own
        QTest::addColumn<QString>("expected");

        // Labels even an empty body as JSON. That sets these rows apart from the portal and proxy
        // rows below, where the same status codes come with another content type and mean
        // something else.
        auto error = [](int status, const char* json) {
            return std::optional(Response::bytes(QByteArray(json), "application/json", status));
        };
        const std::optional<Response> own;
        QTest::newRow("registered") << invitation << own << u"ok"_s;
        QTest::newRow("unknown invitation") << u"nope"_s << own
                                            << u"invalidInvitation: That invitation code is invalid or expired. Try "
                                               "again with a fresh code."_s;
        // The missing code is not caught locally: registerAnswers() still expects one register
        // request, and the refusal is then worded for someone who gave no invitation.
        QTest::newRow("no invitation") << QString() << own
                                       << u"invitationRequired: Mirvo couldn't finish registration right now. Try "
                                          "again in a moment."_s;
        // The message is optional in a successful answer, but the worker token is not, as the next
        // row shows. A 200 without it is reported as a networkFailure with its own wording.
        QTest::newRow("2xx without message") << invitation
                                             << error(200, R"({"worker_id":"new-worker","worker_token":"t"})") << u"ok"_s;
        QTest::newRow("2xx without token") << invitation << error(200, R"({"worker_id":"new-worker","message":"hi"})")
                                           << u"networkFailure: Mirvo received an invalid response from the service."_s;
        // The refusal is recognised by its text, ignoring case, and this comes before the question
        // of whether an invitation was given. The next row shows that a 403 and the "detail" field
        // count as well.
        QTest::newRow("rotate, any case") << invitation << error(401, R"({"error":"Please ROTATE the token"})")
                                          << u"existingWorkerTokenRequired: This computer is already registered. Use "
                                             "the existing worker credential to rotate it instead of retrying public "
                                             "setup."_s;
        QTest::newRow("existing token in detail") << invitation << error(403, R"({"detail":"An existing token is needed"})")
                                                  << u"existingWorkerTokenRequired: This computer is already "
                                                     "registered. Use the existing worker credential to rotate it "
                                                     "instead of retrying public setup."_s;
        // With no hint of an existing token in the text, the result depends on what the user
        // entered: a code was given, so the code is blamed. The next row sends the same answer to
        // a code of spaces, which counts as none.
        QTest::newRow("unrelated 401, invited") << invitation << error(401, R"({"error":"nope"})")
                                                << u"invalidInvitation: That invitation code is invalid or expired. "
                                                   "Try again with a fresh code."_s;
        QTest::newRow("unrelated 401, blank invitation") << u"   "_s << error(401, R"({"error":"nope"})")
                                                         << u"invitationRequired: Mirvo couldn't finish registration "
                                                            "right now. Try again in a moment."_s;
        QTest::newRow("403 without body") << QString() << error(403, "")
                                          << u"invitationRequired: Mirvo couldn't finish registration right now. Try "
                                             "again in a moment."_s;
        // Only a text "detail" is searched. "rotate" inside an object is ignored, so this falls
        // back to the invitation error.
        QTest::newRow("403 with an object detail") << invitation << error(403, R"({"detail":{"reason":"rotate"}})")
                                                   << u"invalidInvitation: That invitation code is invalid or "
                                                      "expired. Try again with a fresh code."_s;
        // Outside 401 and 403 a "detail" is not shown to the user, and the general sentence with
        // the status is used. The 422 row shows that an "error" text is passed on as it is.
        QTest::newRow("409 with detail only") << invitation << error(409, R"({"detail":"taken"})")
                                              << u"httpError: Mirvo setup failed with HTTP 409. Try again in a "
                                                 "moment."_s;
        QTest::newRow("422 with error") << invitation << error(422, R"({"error":"worker_id is invalid"})")
                                        << u"httpError: worker_id is invalid"_s;
        QTest::newRow("429 after 30") << invitation << std::optional(AccountProtocol::rateLimited("30"))
                                      << u"rateLimited: Too many registration attempts. Try again in 30 seconds."_s;
        QTest::newRow("429 without a wait") << invitation << std::optional(AccountProtocol::rateLimited())
                                            << u"rateLimited: Too many registration attempts. Try again later."_s;
        // An empty header has to count as a missing one, or the message would read "Try again in
        // seconds."
        QTest::newRow("429 with an empty wait")
            << invitation << std::optional(AccountProtocol::rateLimited().withHeader("Retry-After", ""))
            << u"rateLimited: Too many registration attempts. Try again later."_s;
        // A portal or a proxy answering for the coordinator: it was not reached, whatever the status.
        const QString unreached = u"networkFailure: Mirvo could not reach the service. Check your internet connection "
                                  "and try again."_s;
        // The page a captive network might return in place of the coordinator's answer. Read as a
        // refusal by the coordinator, it would tell the user that a good invitation is invalid.
        const QByteArray signIn = "<!DOCTYPE html><html><body>Sign in to the network</body></html>";
        QTest::newRow("portal's 401 page") << invitation << std::optional(Response::bytes(signIn, "text/html", 401))
                                           << unreached;
        // The content type carries a charset here, so a comparison with the bare type would miss
        // it.
        QTest::newRow("portal's 403 page, no invitation")
            << QString() << std::optional(Response::bytes(signIn, "text/html; charset=utf-8", 403)) << unreached;
        QTest::newRow("proxy's 403 text") << invitation
                                          << std::optional(Response::bytes("Access denied by proxy", "text/plain", 403))
                                          << unreached;
        // Even a success status does not help: without this rule the page would be reported as an
        // invalid response instead of a connection problem.
        QTest::newRow("portal's 200 page") << invitation << std::optional(Response::bytes(signIn, "text/html", 200))
                                           << unreached;
        // A server failure has its own kind and wording, apart from both httpError and the
        // unreachable case above.
        QTest::newRow("503") << invitation << error(503, "")
                             << u"coordinatorUnavailable: Mirvo couldn't reach the service right now. Wait a moment "
                                "and try again."_s;
    }

    void registerAnswers()
    {
        QFETCH(QString, enrollmentToken);
        QFETCH(std::optional<Response>, answer);
        QFETCH(QString, expected);
        // Only the register path is scripted. The legal versions still come from the coordinator,
        // so every row gets as far as the register request.
        if (answer)
            script(AccountProtocol::registerPath, Script::respond(*answer));
        const auto result = run(client().registerWorker(base(), enrollmentToken, registration()));
        QCOMPARE(summary(result), expected);
        // Exactly one attempt, also after a 429, a 503 or a portal page: the client does not retry
        // by itself.
        QCOMPARE(m_coordinator->count(QString::fromLatin1(AccountProtocol::registerPath)), 1);
    }

    // What goes out: headers, the versions just published, and what the observer sees.
    void registerRequest()
    {
        // Spaces, a trailing slash and a line break surround the values, as after a careless
        // paste. The exact header check below shows that the invitation was trimmed before it was
        // sent.
        const auto result = run(client().registerWorker(u"  "_s + base() + u"/\n"_s, u"  "_s + invitation + u" "_s,
                                                        registration()));
        QVERIFY2(result, qPrintable(summary(result)));
        QCOMPARE(result->workerID, u"new-worker"_s);
        QCOMPARE(result->accountID, std::optional(u"acct-1"_s));
        QCOMPARE(result->accountSessionToken, std::optional(sessionToken));
        QVERIFY(!result->workerToken.isEmpty());

        const auto sent = m_coordinator->lastRequest(QString::fromLatin1(AccountProtocol::registerPath));
        QCOMPARE(sent->header("X-Legal-Acceptance-Channel"), "native-app");
        QCOMPARE(sent->header("X-Worker-Version"), "1.4.0");
        QCOMPARE(sent->header("X-Enrollment-Token"), invitation.toUtf8());
        QCOMPARE(sent->header("Content-Type"), "application/json");
        QCOMPARE(sent->header("Accept"), "application/json");
        const QJsonObject body = sent->jsonObject();
        // The request held "stale" for both fields, so these values can only have come from the
        // versions read beforehand.
        QCOMPARE(body.value("worker_agreement_version"_L1).toString(), u"2026-01-01"_s);
        QCOMPARE(body.value("privacy_policy_version"_L1).toString(), u"2026-01-01"_s);
        // An empty list has to go out as []. A missing key would yield an undefined value and fail
        // this comparison.
        QCOMPARE(body.value("available_models"_L1), QJsonValue(QJsonArray{}));
        QCOMPARE(body.value("memory_gb"_L1).toInt(), 32);
        // Optional fields that were not set are left out entirely; a null would still count as
        // contained.
        QVERIFY(!body.contains("disk_free_gb"_L1));
        QVERIFY(!body.contains("build_identity"_L1));
        // The legal versions were read first, without credentials.
        const auto legal = m_coordinator->lastRequest(QString::fromLatin1(AccountProtocol::legalVersionsPath));
        QVERIFY(legal->sequence < sent->sequence);
        QVERIFY(legal->header("X-Enrollment-Token").isEmpty());

        // Two requests went out, but the one for the legal versions has no body and is not
        // observed.
        QCOMPARE(m_observed.size(), 1);
        const QNetworkRequest& observed = m_observed.first().first;
        // The real request carried the invitation, as checked above, but the observer's copy must
        // not, while the body has to match what was sent byte for byte.
        QVERIFY(!observed.hasRawHeader("X-Enrollment-Token"));
        QCOMPARE(observed.rawHeader("X-Legal-Acceptance-Channel"), "native-app");
        QCOMPARE(m_observed.first().second, sent->body);

        // The token works on the worker routes at once.
        QVERIFY(m_account->worker(u"new-worker"_s));
        // The worker ID is now taken, so repeating the same registration has to ask for the
        // existing credential and not blame the invitation.
        QCOMPARE(run(client().registerWorker(base(), invitation, registration())).error().kind(),
                 Kind::existingWorkerTokenRequired);
    }

    // Registration states which versions were accepted, so it must not go ahead when they cannot
    // be read.
    void registerWithoutLegalVersions()
    {
        script(AccountProtocol::legalVersionsPath, Script::status(503));
        QCOMPARE(run(client().registerWorker(base(), invitation, registration())).error().kind(),
                 Kind::coordinatorUnavailable);
        // Valid JSON with a 200, but without versions in it, has to stop registration just like
        // the 503 before.
        script(AccountProtocol::legalVersionsPath, Script::respond(Response::json(QJsonObject{})));
        QCOMPARE(run(client().registerWorker(base(), invitation, registration())).error().kind(),
                 Kind::coordinatorUnavailable);
        // Neither attempt got as far as the register request, so no invitation was sent and
        // nothing was observed.
        QCOMPARE(m_coordinator->count(QString::fromLatin1(AccountProtocol::registerPath)), 0);
        QVERIFY(m_observed.isEmpty());

        // Both scripted failures for the legal versions are used up, so that step succeeds now and
        // it is the register connection that breaks.
        script(AccountProtocol::registerPath, Script::drop());
        QCOMPARE(summary(run(client().registerWorker(base(), invitation, registration()))),
                 u"networkFailure: Mirvo could not reach the service. Check your internet connection and try again."_s);
    }

    // Coordinator URLs: trimmed; https, or http on this computer; their path kept, their query too.
    void coordinatorURLs_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");  // the register URL, or empty for invalidCoordinatorURL
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("not a URL") << u"not a url"_s << QString();
        QTest::newRow("no host") << u"https://"_s << QString();
        QTest::newRow("another scheme") << u"ftp://api.example"_s << QString();
        QTest::newRow("http elsewhere") << u"http://api.example"_s << QString();
        QTest::newRow("https") << u"https://api.example"_s << u"https://api.example/api/v1/workers/register"_s;
        QTest::newRow("spaces and a line break") << u" https://api.example/ \n"_s
                                                 << u"https://api.example/api/v1/workers/register"_s;
        // The API path goes between the base path and the query: /base/ becomes
        // /base/api/v1/workers/register, without a double slash, and ?team=7 stays at the end.
        QTest::newRow("a path and a query") << u"https://api.example/base/?team=7"_s
                                            << u"https://api.example/base/api/v1/workers/register?team=7"_s;
        // Plain http passes for this computer alone, by name or by IPv6 address; the same scheme
        // with another host is refused above.
        QTest::newRow("loopback http") << u"http://localhost:8080"_s << u"http://localhost:8080/api/v1/workers/register"_s;
        QTest::newRow("loopback v6") << u"http://[::1]:8080"_s << u"http://[::1]:8080/api/v1/workers/register"_s;
    }

    void coordinatorURLs()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        // Only builds the URL, so the api.example rows never touch the network. A refused URL
        // gives an empty optional, which is compared as an empty string.
        const auto built = CoordinatorRegistrationClient::clientURL(url, {u"api", u"v1", u"workers", u"register"});
        QCOMPARE(built ? built->toString(QUrl::FullyEncoded) : QString(), expected);
        if (expected.isEmpty()) {
            // Four client calls that take a URL are tried with each bad one, since each has to
            // report it through its own result type. The empty request list then shows that they
            // gave up before sending anything.
            QCOMPARE(run(client().registerWorker(url, invitation, registration())).error().kind(),
                     Kind::invalidCoordinatorURL);
            QCOMPARE(run(client().fetchAccountSession(url, u"w"_s, u"t"_s)).kind,
                     AccountSessionFetchResult::Kind::invalidCoordinatorURL);
            QCOMPARE(run(client().saveContactEmail(url, u"a@b.c"_s, sessionToken)).error().kind(),
                     Kind::invalidCoordinatorURL);
            QCOMPARE(run(client().updateWorkerDisplayName(url, u"w"_s, u"t"_s, u"n"_s)).error().kind(),
                     Kind::invalidCoordinatorURL);
            QVERIFY(m_coordinator->requests().empty());
        }
    }

    // The query of the configured URL goes along with the registration, but not with the reading
    // of the legal versions that comes before it.
    void queryStaysOnClientRequests()
    {
        QUrl url = m_coordinator->baseUrl();
        url.setQuery(u"team=7"_s);
        QVERIFY(run(client().registerWorker(url.toString(), invitation, registration())));
        QCOMPARE(m_coordinator->lastRequest(QString::fromLatin1(AccountProtocol::registerPath))->queryItem(u"team"_s),
                 u"7"_s);
        QVERIFY(m_coordinator->lastRequest(QString::fromLatin1(AccountProtocol::legalVersionsPath))->query.isEmpty());
    }

    // ---- Account session, contact e-mail, display name ------------------------------------------------

    void accountSession()
    {
        // Registers first, because the session lookup needs a worker that belongs to an account,
        // and its token is issued only here.
        const auto registered = run(client().registerWorker(base(), invitation, registration()));
        QVERIFY(registered);
        const QString id = registered->workerID;
        const QString token = registered->workerToken;

        QCOMPARE(summary(run(client().fetchAccountSession(base(), id, token))), u"authenticated acct-1"_s);
        const auto sent = m_coordinator->lastRequest(QString::fromLatin1(AccountProtocol::sessionPath));
        QCOMPARE(sent->header("Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(sent->header("X-Worker-ID"), id.toUtf8());
        QVERIFY(sent->body.isEmpty());
        QCOMPARE(m_observed.size(), 1);  // only the registration carried a body

        // The worker protocol's worker has no account.
        QCOMPARE(summary(run(client().fetchAccountSession(base(), u"test-worker"_s, u"test-worker-token"_s))),
                 u"noAccount"_s);
        // A wrong token gives the same result as a worker without an account, so a caller cannot
        // tell the two apart by the kind.
        QCOMPARE(summary(run(client().fetchAccountSession(base(), id, u"wrong"_s))), u"noAccount"_s);

        // Scripts one answer and makes one call, so each comparison below uses up its own answer
        // and leaves none for the next.
        auto answer = [&](Response response) {
            script(AccountProtocol::sessionPath, Script::respond(std::move(response)));
            return summary(run(client().fetchAccountSession(base(), id, token)));
        };
        QCOMPARE(answer(Response::empty(403)), u"noAccount"_s);
        // A portal's page is no word of the coordinator's: not reached, not "no account".
        for (const int status : {401, 403})
            QCOMPARE(answer(Response::bytes("<html><body>Sign in</body></html>", "text/html", status)),
                     u"networkFailure: Mirvo could not reach the service. Check your internet connection and try again."_s);
        // Well-formed JSON whose only field is "accountId" does not make a session. It is a
        // decodeFailure, kept apart from a page that is not JSON at all.
        QCOMPARE(answer(Response::json(QJsonObject{{u"accountId"_s, u"a"_s}})), u"decodeFailure"_s);
        // The wait is returned as a separate value here, whereas registration works it into the
        // message.
        QCOMPARE(answer(AccountProtocol::rateLimited("12")), u"rateLimited after 12"_s);
        QCOMPARE(answer(Response::empty(502)), u"coordinatorUnavailable"_s);
        QCOMPARE(answer(Response::empty(418)),
                 u"httpError: Mirvo setup failed with HTTP 418. Try again in a moment."_s);

        script(AccountProtocol::sessionPath, Script::drop());
        QCOMPARE(summary(run(client().fetchAccountSession(base(), id, token))),
                 u"networkFailure: Mirvo could not reach the service. Check your internet connection and try again."_s);

        // The answer has to hang, or the fetch could finish before the stop is requested and the
        // result would not be "cancelled".
        script(AccountProtocol::sessionPath, Script::stallBody(0));
        // Earlier calls in this test are already counted on this path, so the wait has to be for
        // one more than now.
        const int before = m_coordinator->count(QString::fromLatin1(AccountProtocol::sessionPath));
        std::stop_source stop;
        // The temporary client is gone at the end of this statement, so the pending work has to
        // hold what it needs by itself. It also has to start at once, because the next line waits
        // for the request before run() is called.
        auto pending = client().fetchAccountSession(base(), id, token, stop.get_token());
        QVERIFY(m_coordinator->waitForRequests(QString::fromLatin1(AccountProtocol::sessionPath), before + 1));
        // Requested only after the coordinator has seen the request, so this cancels one in flight
        // and not one that was never sent.
        stop.request_stop();
        QCOMPARE(summary(run(std::move(pending))), u"cancelled"_s);
    }

    // This call acts for the account, not for a worker: it authorises with the session token and
    // carries neither the worker ID nor the worker version.
    void contactEmail()
    {
        const auto saved = run(client().saveContactEmail(base(), u"owner@example.com"_s, sessionToken));
        QVERIFY2(saved, qPrintable(summary(saved)));
        QCOMPARE(saved->email, u"owner@example.com"_s);
        QCOMPARE(m_account->account(u"acct-1"_s)->contactEmail, std::optional(u"owner@example.com"_s));
        const auto sent = m_coordinator->lastRequest(QString::fromLatin1(AccountProtocol::contactEmailPath));
        QCOMPARE(sent->method, "PUT");
        QCOMPARE(sent->header("Authorization"), "Bearer " + sessionToken.toUtf8());
        QVERIFY(sent->header("X-Worker-ID").isEmpty());
        QVERIFY(sent->header("X-Worker-Version").isEmpty());
        QCOMPARE(sent->jsonObject(), (QJsonObject{{u"email"_s, u"owner@example.com"_s}}));
        QCOMPARE(m_observed.size(), 1);
        // As with the invitation, the credential is removed from what the observer sees.
        QVERIFY(!m_observed.first().first.hasRawHeader("Authorization"));

        // Used when the answer offers no text of its own. The 503 below ends here, as an
        // httpError, where registration would report coordinatorUnavailable.
        const QString fallback = u"httpError: Mirvo couldn't save the contact email. Check the address and try again."_s;
        QCOMPARE(summary(run(client().saveContactEmail(base(), u"nope"_s, sessionToken))),
                 u"httpError: Enter a valid email address"_s);
        QCOMPARE(summary(run(client().saveContactEmail(base(), u"a@b.c"_s, u"wrong"_s))),
                 u"httpError: Invalid token"_s);
        // A 429 has no kind of its own in this call: it stays an httpError with the answer's text,
        // and the wait of 30 is not shown.
        script(AccountProtocol::contactEmailPath, Script::respond(AccountProtocol::rateLimited("30")));
        QCOMPARE(summary(run(client().saveContactEmail(base(), u"a@b.c"_s, sessionToken))),
                 u"httpError: Too many requests"_s);
        script(AccountProtocol::contactEmailPath, Script::status(503));
        QCOMPARE(summary(run(client().saveContactEmail(base(), u"a@b.c"_s, sessionToken))), fallback);
        // A 200 without the saved address is not taken as success. Only the kind is checked here,
        // not the wording.
        script(AccountProtocol::contactEmailPath, Script::respond(Response::json(QJsonObject{})));
        QVERIFY(summary(run(client().saveContactEmail(base(), u"a@b.c"_s, sessionToken))).startsWith(u"networkFailure: "_s));
    }

    // Unlike the contact e-mail, this call uses the worker's own token and sends both the worker
    // ID and the version.
    void displayName()
    {
        const QString id = u"test-worker"_s;
        const QString token = u"test-worker-token"_s;
        QCOMPARE(summary(run(client().updateWorkerDisplayName(base(), id, token, u"Quiet Falcon"_s))), u"ok"_s);
        QCOMPARE(m_account->worker(id)->displayName, std::optional(u"Quiet Falcon"_s));
        const auto sent = m_coordinator->lastRequest(QString::fromLatin1(AccountProtocol::displayNamePath));
        QCOMPARE(sent->method, "PUT");
        QCOMPARE(sent->header("Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(sent->header("X-Worker-ID"), id.toUtf8());
        QCOMPARE(sent->header("X-Worker-Version"), "1.4.0");
        QCOMPARE(sent->jsonObject(), (QJsonObject{{u"display_name"_s, u"Quiet Falcon"_s}}));

        QCOMPARE(summary(run(client().updateWorkerDisplayName(base(), id, token, u" "_s))),
                 u"httpError: display_name is required"_s);
        auto answer = [&](Response response) {
            script(AccountProtocol::displayNamePath, Script::respond(std::move(response)));
            return summary(run(client().updateWorkerDisplayName(base(), id, token, u"N"_s)));
        };
        QCOMPARE(answer(AccountProtocol::flatError(409, u"taken"_s)), u"httpError: taken"_s);
        // An empty 400 has no text to show, so the sentence for this call is used. The 409 before
        // it shows that a given text wins.
        QCOMPARE(answer(Response::empty(400)), u"httpError: Mirvo couldn't save the worker name. Try again."_s);
        // Here a 429 does get the rateLimited kind, unlike in saveContactEmail(), and it shares
        // the wording used for registration.
        QCOMPARE(answer(AccountProtocol::rateLimited("5")),
                 u"rateLimited: Too many registration attempts. Try again in 5 seconds."_s);
        // A bare 500 counts as the service being down, as do 502 and 503 in the tests above, so
        // the user is told to wait and not that the name was refused.
        QCOMPARE(answer(Response::empty(500)),
                 u"coordinatorUnavailable: Mirvo couldn't reach the service right now. Wait a moment and try again."_s);
    }
};

} // namespace

MIRVO_TEST_MAIN(RegistrationTest)
#include "tst_registration.moc"
