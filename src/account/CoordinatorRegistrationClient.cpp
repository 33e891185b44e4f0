/*
 * Makes the coordinator calls that register a worker, fetch an account session, save a contact
 * e-mail and rename a worker. Each public method hands copies of the options and arguments to a
 * coroutine, which builds the address, adds the headers, sends the request and turns the answer
 * into a result or a typed error. Before a status is interpreted, the answer must pass
 * notTheCoordinators, since a portal's 200 or 403 says nothing about the worker. Registration
 * needs one call more: it fetches the published legal versions first and writes them into the
 * request.
 */
#include "account/CoordinatorRegistrationClient.h"

#include "config/WorkerBuildIdentity.h"
#include "domain/ReplyOrigin.h"
#include "domain/TransportSecurity.h"
#include "platform/Log.h"
#include "workerapi/WireJson.h"

#include <QHttpHeaders>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

MIRVO_LOG_CATEGORY(lcCoordinatorRegistration, "CoordinatorRegistration")

namespace mirvo::account {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Error = CoordinatorRegistrationError;
using workerapi::HTTPAnswer;

namespace {

// A function set in the options replaces the build's own version. When the result is none, the
// callers leave out the X-Worker-Version header.
std::optional<QString> workerVersionOf(const CoordinatorRegistrationOptions& options)
{
    return options.workerVersion ? options.workerVersion() : WorkerBuildIdentity::current().coarseVersion;
}

// Shows the observer a copy of the request without its credential headers, while the request that
// is sent keeps them. A new header that carries a secret must be added to the removals here. The
// body is handed over unchanged.
void observe(const CoordinatorRegistrationOptions& options, const QNetworkRequest& request, const QByteArray& body)
{
    if (!options.requestObserver)
        return;
    QNetworkRequest shown = request;
    QHttpHeaders headers = shown.headers();
    headers.removeAll("Authorization");
    headers.removeAll("X-Enrollment-Token");
    shown.setHeaders(headers);
    options.requestObserver(shown, body);
}

// Redirects are followed only within the same origin, so the credential headers that callers add
// are not carried to another host.
QNetworkRequest jsonRequest(const QUrl& url, bool withBody)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (withBody)
        request.setRawHeader("Content-Type", workerapi::jsonContentType);
    request.setRawHeader("Accept", workerapi::jsonContentType);
    return request;
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

bool isServerError(int status)
{
    return status >= 500 && status <= 599;
}

// {"error": text?, "detail": text?}; none for anything else, a wrong type in either included.
struct ErrorBody {
    std::optional<QString> error;
    std::optional<QString> detail;
};

// One wrong type discards both texts: {"error":"x","detail":[]} gives none, not "x". An object
// with neither key is still a readable body, with both members none.
std::optional<ErrorBody> readErrorBody(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    ErrorBody out;
    for (auto [key, into] : {std::pair{"error"_L1, &out.error}, std::pair{"detail"_L1, &out.detail}}) {
        const QJsonValue v = document.object().value(key);
        if (v.isUndefined() || v.isNull())
            continue;
        if (!v.isString())
            return std::nullopt;
        *into = v.toString();
    }
    return out;
}

// The error body's "error" text, else its "detail" text.
std::optional<QString> errorMessage(const QByteArray& body)
{
    const auto read = readErrorBody(body);
    if (!read)
        return std::nullopt;
    // Presence decides, not content: an empty "error" text is returned and "detail" is not
    // consulted.
    return read->error ? read->error : read->detail;
}

// The header is passed on as text and not parsed, because HTTP allows both a number of seconds and
// a date in it.
std::optional<QString> retryAfterOf(const HTTPAnswer& answer)
{
    const auto raw = answer.header("Retry-After");
    return raw ? std::optional(QString::fromUtf8(*raw)) : std::nullopt;
}

QString setupFailedText(int status)
{
    return u"Mirvo setup failed with HTTP %1. Try again in a moment."_s.arg(status);
}

// Something in front of the coordinator answered for it (a portal's sign-in page, a proxy's error): nothing
// the coordinator decides was said, so the answer is read as the coordinator not reached.
bool notTheCoordinators(const HTTPAnswer& answer, const QUrl& url)
{
    // An answer without a Content-Type is judged with an empty one, together with its status and
    // body.
    const ReplyOrigin::Judgement whose = ReplyOrigin::judge(
        ReplyOrigin::Service::accountAPI, answer.status, answer.header("Content-Type").value_or(QByteArray()), answer.body);
    if (!whose.isPath())
        return false;
    qCDebug(lcCoordinatorRegistration, "Not the coordinator's answer from %s: %s", qUtf8Printable(url.path()),
            qUtf8Printable(whose.why));
    return true;
}

} // namespace

CoordinatorRegistrationClient::CoordinatorRegistrationClient(Options options)
    : m_options(std::move(options))
{
}

// Builds the address of a call, or none when the coordinator's address is malformed, has no host
// or uses a transport that is not accepted. Every call here goes through this check before it puts
// a credential in a header.
std::optional<QUrl> CoordinatorRegistrationClient::clientURL(const QString& coordinatorURL,
                                                              std::initializer_list<QStringView> segments)
{
    const QUrl base(coordinatorURL.trimmed(), QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty())
        return std::nullopt;
    // The answers carry credentials: https, or http on this computer.
    if (!isHttpsOrLoopbackHttp(base))
        return std::nullopt;
    // The base's own path comes first, so a coordinator can live below a prefix: the path /pool
    // with the segments api and v1 gives the parts /pool, api, v1.
    QStringList parts{base.path(QUrl::FullyEncoded)};
    for (QStringView segment : segments)
        parts.append(segment.toString());
    QUrl url = base;
    // The parts are already percent-encoded. TolerantMode keeps their escapes, whereas setPath's
    // default mode would encode the percent sign again and turn %20 into %2520.
    url.setPath(CoordinatorAPI::joinPaths(parts), QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// ---- Register ----------------------------------------------------------------------------------------

QCoro::Task<CoordinatorRegistrationClient::Result<WorkerRegistrationResponse>>
CoordinatorRegistrationClient::registerWorker(QString coordinatorURL, std::optional<QString> enrollmentToken,
                                              WorkerRegistrationRequest request, std::stop_token stop) const
{
    // The options are copied and the arguments moved into the coroutine, so a call that is still
    // waiting reads its own values and not this object's members. The other public methods do the
    // same.
    return doRegister(m_options, std::move(coordinatorURL), std::move(enrollmentToken), std::move(request),
                      std::move(stop));
}

// The address is checked before anything is sent, and the legal versions are fetched before the
// body is built. A failure in either step ends the call without a registration request.
QCoro::Task<CoordinatorRegistrationClient::Result<WorkerRegistrationResponse>>
CoordinatorRegistrationClient::doRegister(Options options, QString coordinatorURL,
                                          std::optional<QString> enrollmentToken, WorkerRegistrationRequest request,
                                          std::stop_token stop)
{
    const auto url = clientURL(coordinatorURL, {u"api", u"v1", u"workers", u"register"});
    if (!url)
        co_return std::unexpected(Error::make(Error::Kind::invalidCoordinatorURL));

    QNetworkRequest http = jsonRequest(*url, true);
    http.setRawHeader("X-Legal-Acceptance-Channel", QByteArray(legalAcceptanceChannel.data(),
                                                                legalAcceptanceChannel.size()));
    if (const auto version = workerVersionOf(options))
        http.setRawHeader("X-Worker-Version", version->toUtf8());
    // An invitation made only of spaces counts as none. The flag is used again below, where it
    // decides what a 401 or 403 means.
    const QString invitation = enrollmentToken.value_or(QString()).trimmed();
    const bool invited = !invitation.isEmpty();
    if (invited)
        http.setRawHeader("X-Enrollment-Token", invitation.toUtf8());

    // The same text was parsed with the same trimming and mode in clientURL, so it is known to be
    // valid here.
    const QUrl base(coordinatorURL.trimmed(), QUrl::StrictMode);
    // Without the published versions there is nothing to accept, so any failure of this call ends
    // the registration as coordinatorUnavailable.
    const auto legal = co_await CoordinatorAPI::fetchPublic<LegalVersions>(u"/api/v1/legal/versions"_s, base,
                                                                           options.session, stop);
    if (!legal)
        co_return std::unexpected(Error::make(Error::Kind::coordinatorUnavailable));

    // Whatever versions the caller had, the ones just published are the ones accepted.
    request.workerAgreementVersion = legal->workerAgreementVersion;
    request.privacyPolicyVersion = legal->privacyPolicyVersion;
    // Must follow the two assignments above, or the body would carry the caller's versions. The
    // observer and the network get the same bytes.
    const QByteArray body = workerapi::wire::compact(request.toJson());
    observe(options, http, body);

    const auto answer = co_await sendThrough(options.session, http, "POST", body, 15s, stop);
    // The missing answer is tested first because the second check dereferences it. A cancelled
    // request also ends here with the unreachable text; only the session fetch reports
    // cancellation separately.
    if (!answer || notTheCoordinators(*answer, *url))
        co_return std::unexpected(Error::networkFailure(Error::unreachableText()));
    const int status = answer->status;
    if (isSuccess(status)) {
        auto response = wire::readBody<WorkerRegistrationResponse>(answer->body);
        if (!response)
            co_return std::unexpected(Error::networkFailure(Error::invalidResponseText()));
        // A credential that could never authenticate is no registration: nothing of it is kept.
        if (!WorkerRegistrationResponse::isUsableWorkerToken(response->workerToken)
            || (response->accountSessionToken
                && !WorkerRegistrationResponse::isUsableWorkerToken(*response->accountSessionToken)))
            co_return std::unexpected(Error::networkFailure(Error::invalidResponseText()));
        co_return std::move(*response);
    }
    // The message is examined before the invitation. A 403 saying "Worker is already registered"
    // asks for the existing token even if an invitation was sent; without such a phrase it means a
    // bad invitation when one was sent, and a missing one otherwise.
    if (status == 401 || status == 403) {
        const std::optional<QString> message = errorMessage(answer->body);
        if (message) {
            for (const auto phrase : {"existing token"_L1, "already registered"_L1, "rotate"_L1})
                if (message->contains(phrase, Qt::CaseInsensitive))
                    co_return std::unexpected(Error::make(Error::Kind::existingWorkerTokenRequired));
        }
        co_return std::unexpected(
            Error::make(invited ? Error::Kind::invalidInvitation : Error::Kind::invitationRequired));
    }
    if (status == 429)
        co_return std::unexpected(Error::rateLimited(retryAfterOf(*answer)));
    if (isServerError(status))
        co_return std::unexpected(Error::make(Error::Kind::coordinatorUnavailable));
    // Only the "error" text is shown here, unlike with errorMessage: a 422 with just a "detail"
    // gives the general text with its status.
    const auto read = readErrorBody(answer->body);
    co_return std::unexpected(Error::httpError(read && read->error ? *read->error : setupFailedText(status)));
}

// ---- Account session ---------------------------------------------------------------------------------

QCoro::Task<AccountSessionFetchResult> CoordinatorRegistrationClient::fetchAccountSession(QString coordinatorURL,
                                                                                          QString workerID,
                                                                                          QString workerToken,
                                                                                          std::stop_token stop) const
{
    return doFetchAccountSession(m_options, std::move(coordinatorURL), std::move(workerID), std::move(workerToken),
                                 std::move(stop));
}

// Trades the worker's id and token for an account session. Every outcome, success included, is a
// kind of the one result type, so callers can tell a worker without an account from a passing
// failure.
QCoro::Task<AccountSessionFetchResult> CoordinatorRegistrationClient::doFetchAccountSession(
    Options options, QString coordinatorURL, QString workerID, QString workerToken, std::stop_token stop)
{
    using Kind = AccountSessionFetchResult::Kind;
    const auto url = clientURL(coordinatorURL, {u"api", u"v1", u"accounts", u"session", u"worker"});
    if (!url)
        co_return AccountSessionFetchResult::make(Kind::invalidCoordinatorURL);

    // The POST has an empty body, so no Content-Type is set.
    QNetworkRequest http = jsonRequest(*url, false);
    http.setRawHeader("Authorization", "Bearer " + workerToken.toUtf8());
    http.setRawHeader("X-Worker-ID", workerID.toUtf8());
    const auto answer = co_await sendThrough(options.session, http, "POST", QByteArray(), 10s, stop);
    if (!answer) {
        // A stop asked for by the caller is kept apart from a network failure, so that it need not
        // be shown as one.
        if (answer.error().reason == workerapi::NetworkFailure::Reason::Cancelled)
            co_return AccountSessionFetchResult::make(Kind::cancelled);
        co_return AccountSessionFetchResult::make(Kind::networkFailure, Error::unreachableText());
    }
    if (notTheCoordinators(*answer, *url))
        co_return AccountSessionFetchResult::make(Kind::networkFailure, Error::unreachableText());
    const int status = answer->status;
    if (isSuccess(status)) {
        // A body that does not read is a decodeFailure; one that reads but holds an unusable token
        // is an invalidResponse.
        auto session = wire::readBody<AccountSessionResponse>(answer->body);
        if (!session)
            co_return AccountSessionFetchResult::make(Kind::decodeFailure);
        // The session goes into an Authorization header and the keyring: the worker token's rule.
        if (!WorkerRegistrationResponse::isUsableWorkerToken(session->accountSessionToken))
            co_return AccountSessionFetchResult::make(Kind::invalidResponse, Error::invalidResponseText());
        co_return AccountSessionFetchResult::authenticatedWith(std::move(*session));
    }
    // A 404 is grouped with the refusals: for this call all three mean that no account session is
    // to be had for the worker.
    if (status == 401 || status == 403 || status == 404)
        co_return AccountSessionFetchResult::make(Kind::noAccount);
    if (status == 429)
        co_return AccountSessionFetchResult::rateLimitedAfter(retryAfterOf(*answer));
    if (isServerError(status))
        co_return AccountSessionFetchResult::make(Kind::coordinatorUnavailable);
    // What remains is neither success, refusal, rate limit nor server error, for example a 400;
    // the text names the status.
    co_return AccountSessionFetchResult::make(Kind::httpError, setupFailedText(status));
}

// ---- Contact e-mail ----------------------------------------------------------------------------------

QCoro::Task<CoordinatorRegistrationClient::Result<AccountContactEmailResponse>>
CoordinatorRegistrationClient::saveContactEmail(QString coordinatorURL, QString email, QString accountSessionToken,
                                                std::stop_token stop) const
{
    return doSaveContactEmail(m_options, std::move(coordinatorURL), std::move(email), std::move(accountSessionToken),
                              std::move(stop));
}

// Saves the address under the account session's token, not the worker's, so fetchAccountSession or
// a registration that returned a session has to come first.
QCoro::Task<CoordinatorRegistrationClient::Result<AccountContactEmailResponse>>
CoordinatorRegistrationClient::doSaveContactEmail(Options options, QString coordinatorURL, QString email,
                                                  QString accountSessionToken, std::stop_token stop)
{
    const auto url = clientURL(coordinatorURL, {u"api", u"v1", u"accounts", u"contact-email"});
    if (!url)
        co_return std::unexpected(Error::make(Error::Kind::invalidCoordinatorURL));
    QNetworkRequest http = jsonRequest(*url, true);
    http.setRawHeader("Authorization", "Bearer " + accountSessionToken.toUtf8());
    const QByteArray body = workerapi::wire::compact(QJsonObject{{u"email"_s, email}});
    observe(options, http, body);

    const auto answer = co_await sendThrough(options.session, http, "PUT", body, 15s, stop);
    // Here the failure's own description is passed on, so a missing answer and one from something
    // in between are handled apart, as only the first has such a description.
    if (!answer)
        co_return std::unexpected(Error::networkFailure(answer.error().description));
    if (notTheCoordinators(*answer, *url))
        co_return std::unexpected(Error::networkFailure(Error::unreachableText()));
    if (isSuccess(answer->status)) {
        auto saved = wire::readBody<AccountContactEmailResponse>(answer->body);
        // The reader's message is kept, while registration replaces it with a fixed text.
        if (!saved)
            co_return std::unexpected(Error::networkFailure(saved.error().message()));
        co_return std::move(*saved);
    }
    // Every status outside 2xx ends here, 429 and 5xx included: this call has no separate rate
    // limit or unavailable case. The coordinator's own words come first, the fixed sentence only
    // when the body has none.
    co_return std::unexpected(Error::httpError(errorMessage(answer->body).value_or(
        u"Mirvo couldn't save the contact email. Check the address and try again."_s)));
}

// ---- Display name ------------------------------------------------------------------------------------

QCoro::Task<CoordinatorRegistrationClient::Result<void>> CoordinatorRegistrationClient::updateWorkerDisplayName(
    QString coordinatorURL, QString workerID, QString workerToken, QString displayName, std::stop_token stop) const
{
    return doUpdateWorkerDisplayName(m_options, std::move(coordinatorURL), std::move(workerID), std::move(workerToken),
                                     std::move(displayName), std::move(stop));
}

// Renames the worker that the id and token headers identify; the path says only "me", so the body
// carries nothing but the new name.
QCoro::Task<CoordinatorRegistrationClient::Result<void>> CoordinatorRegistrationClient::doUpdateWorkerDisplayName(
    Options options, QString coordinatorURL, QString workerID, QString workerToken, QString displayName,
    std::stop_token stop)
{
    const auto url = clientURL(coordinatorURL, {u"api", u"v1", u"workers", u"me", u"display-name"});
    if (!url)
        co_return std::unexpected(Error::make(Error::Kind::invalidCoordinatorURL));
    QNetworkRequest http = jsonRequest(*url, true);
    http.setRawHeader("Authorization", "Bearer " + workerToken.toUtf8());
    http.setRawHeader("X-Worker-ID", workerID.toUtf8());
    if (const auto version = workerVersionOf(options))
        http.setRawHeader("X-Worker-Version", version->toUtf8());
    const QByteArray body = workerapi::wire::compact(QJsonObject{{u"display_name"_s, displayName}});
    observe(options, http, body);

    const auto answer = co_await sendThrough(options.session, http, "PUT", body, 15s, stop);
    if (!answer || notTheCoordinators(*answer, *url))
        co_return std::unexpected(Error::networkFailure(Error::unreachableText()));
    const int status = answer->status;
    // The status alone decides success; the answer's body is not read, so an empty one is fine.
    if (isSuccess(status))
        co_return Result<void>{};
    if (status == 429)
        co_return std::unexpected(Error::rateLimited(retryAfterOf(*answer)));
    if (isServerError(status))
        co_return std::unexpected(Error::make(Error::Kind::coordinatorUnavailable));
    // A 401 or 403 also arrives here and is reported as an httpError with the coordinator's
    // message, without the token cases that registration distinguishes.
    co_return std::unexpected(
        Error::httpError(errorMessage(answer->body).value_or(u"Mirvo couldn't save the worker name. Try again."_s)));
}

} // namespace mirvo::account
