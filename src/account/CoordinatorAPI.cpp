/*
 * Sends the account-side HTTP requests to the coordinator and turns each outcome into a body or a
 * CoordinatorAPIError. The worker's operations build a path or JSON body and go through request()
 * to transport(), which checks the URL, adds the credentials, retries, and judges who answered
 * before it reads the status. The static fetches build their URL with publicURL() and make a
 * single exchange through sendThrough(), with neither retries nor reachability notes. Decoding
 * follows in the header's templates once a body has come back. Copies of a client share one State,
 * while the default coordinator URL is shared by the whole process.
 */
#include "account/CoordinatorAPI.h"

#include "workerapi/CoordinatorReachability.h"

#include "config/OnboardingLaunchGate.h"
#include "domain/ReplyOrigin.h"
#include "domain/StaticURL.h"
#include "domain/StringUtilities.h"
#include "domain/TransportSecurity.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "workerapi/CoordinatorReachability.h"
#include "workerapi/WireJson.h"
#include "workerapi/WorkerHTTPClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimeZone>

MIRVO_LOG_CATEGORY(lcCoordinatorAPI, "CoordinatorAPI")

namespace mirvo::account {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using workerapi::NetworkFailure;

struct CoordinatorAPI::State {
    QUrl baseURL;
    QString token;
    QString workerID;
    Options options;
    // Used only when the options name no manager of their own.
    workerapi::ThreadNetworkManagers managers;

    // Called again for each attempt, so the choice of manager is made on the thread the retry loop
    // is running on at that moment.
    QNetworkAccessManager& manager() { return options.network ? *options.network : managers.forCurrentThread(); }
    Clock& clock() const { return options.clock ? *options.clock : Clock::system(); }
};

namespace {

// Counts all attempts, not just the repeats: three attempts have at most two waits between them,
// one for each entry of retryWaits.
constexpr int attemptsForIdempotent = 3;

// Our time-outs, and a connection closed before the whole answer arrived.
bool isRetryable(const NetworkFailure& failure)
{
    // This reason is enough by itself; the Qt error code is not looked at.
    if (failure.reason == NetworkFailure::Reason::TimedOut)
        return true;
    // Other transport errors are final. A refused connection or a host name that is not found, for
    // example, goes back to the caller after the first attempt.
    return failure.reason == NetworkFailure::Reason::Transport
           && (failure.qtError == QNetworkReply::RemoteHostClosedError
               || failure.qtError == QNetworkReply::TimeoutError);
}

bool isRetryableStatus(int status)
{
    // Only these four count as passing trouble. A 501 or a 429, for example, is reported at once.
    return status == 500 || status == 502 || status == 503 || status == 504;
}

// A request with the account session token: "Accept" and "Authorization" only.
QNetworkRequest sessionRequest(const QUrl& url, const QString& accountSessionToken)
{
    QNetworkRequest request(url);
    // Qt follows a redirect only to the same scheme, host and port, so the bearer token set below
    // is not carried to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Accept", workerapi::jsonContentType);
    request.setRawHeader("Authorization", "Bearer " + accountSessionToken.toUtf8());
    return request;
}

// Makes an httpError of any status it is given. A body that does not decode as an error payload
// still gives an error with the status, only without detail, code and field. transport() uses
// forErrorAnswer() instead, which can also yield the payout kinds.
CoordinatorAPIError errorAnswer(const workerapi::HTTPAnswer& answer)
{
    const auto payload = CoordinatorAPIErrorPayload::decode(answer.body);
    return CoordinatorAPIError::httpError(answer.status, payload ? payload->detail : std::nullopt,
                                          payload ? payload->code : std::nullopt,
                                          payload ? payload->field : std::nullopt);
}

} // namespace

QCoro::Task<std::expected<workerapi::HTTPAnswer, NetworkFailure>> sendThrough(CoordinatorAPI::Session session,
                                                                              QNetworkRequest request,
                                                                              QByteArray method,
                                                                              std::optional<QByteArray> body,
                                                                              std::chrono::milliseconds idleTimeout,
                                                                              std::stop_token stop)
{
    // Lives in the coroutine frame, so a manager made here outlasts the exchange that uses it and
    // is destroyed when the coroutine ends.
    std::unique_ptr<QNetworkAccessManager> own;
    QNetworkAccessManager* manager = session.network;
    if (!manager) {
        own = std::make_unique<QNetworkAccessManager>();
        own->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        // With automatic deletion Qt would delete a reply soon after it finished; this leaves the
        // reply's lifetime to the code that reads it.
        own->setAutoDeleteReplies(false);
        manager = own.get();
    }
    // Limits in the session replace both values together. Without them the caller's idle time-out
    // applies with 30 s in all, so fetchAccountMe gets 10 s without moving bytes and 30 s
    // altogether.
    const workerapi::TransferLimits limits = session.limits.value_or(workerapi::TransferLimits{idleTimeout, 30s});
    // The exchange is awaited here rather than handed back as a task, because returning early
    // would destroy the manager made above while the request still needs it.
    co_return co_await workerapi::exchange(*manager, std::move(request), std::move(method), std::move(body), limits,
                                           stop);
}

// Takes the values as they are and checks nothing; a base URL that cannot be used shows up as a
// networkError on each request.
CoordinatorAPI::CoordinatorAPI(QUrl baseURL, QString token, QString workerID, Options options)
    : d(std::make_shared<State>())
{
    d->baseURL = std::move(baseURL);
    d->token = std::move(token);
    d->workerID = std::move(workerID);
    d->options = std::move(options);
}

std::optional<CoordinatorAPI> CoordinatorAPI::fromKeychain(Options options)
{
    OnboardingLaunchGate::LaunchState state = OnboardingLaunchGate::launchState();
    if (!state.enrollment)
        return std::nullopt;
    // The parts are moved out of the local launch state, which is not used again afterwards.
    OnboardingLaunchGate::Enrollment& enrolled = *state.enrollment;
    return CoordinatorAPI(std::move(enrolled.baseURL), std::move(enrolled.token), std::move(enrolled.config.workerID),
                          std::move(options));
}

namespace {
// Holds the one URL that the getter and the setter below share. The language guards the first
// initialisation against concurrent calls but not a later assignment, which is why the setter has
// to run before other threads read it.
QUrl& defaultCoordinatorURL()
{
    static QUrl url = StaticURL::url(u"https://api.mirvo.computer"_s);
    return url;
}
} // namespace

// Returns a copy, so a URL already handed out does not change when the default is set later.
// Clients that exist keep their own base URL too.
QUrl CoordinatorAPI::defaultProductionURL()
{
    return defaultCoordinatorURL();
}

void CoordinatorAPI::setDefaultProductionURL(QUrl url)
{
    defaultCoordinatorURL() = std::move(url);
}

// The reference points into the shared State and stays valid only while some copy of the client,
// or a running request, holds that State.
const QUrl& CoordinatorAPI::baseURL() const
{
    return d->baseURL;
}

// An ordinary function, so that the decoding templates in the header can log without seeing this
// file's log category.
void CoordinatorAPI::logDecodeError(const QString& label, const JsonError& error)
{
    qCCritical(lcCoordinatorAPI, "Decode error for %s: %s", qUtf8Printable(label), qUtf8Printable(error.message()));
}

// ---- Transport --------------------------------------------------------------------------------------

QCoro::Task<APIResult<QByteArray>> CoordinatorAPI::request(QString path, QByteArray method,
                                                           std::optional<QByteArray> body, bool authenticated,
                                                           std::stop_token stop) const
{
    // Not a coroutine itself: it hands transport() its own shared_ptr to the State, so the running
    // request never touches this object again.
    return transport(d, std::move(path), std::move(method), std::move(body), authenticated, std::move(stop));
}

// Static, with its parameters by value, because it goes on after the caller's expression has
// ended. The URL is checked once, then the loop makes one exchange per round and either returns or
// waits and goes round again.
QCoro::Task<APIResult<QByteArray>> CoordinatorAPI::transport(std::shared_ptr<State> d, QString path, QByteArray method,
                                                             std::optional<QByteArray> body, bool authenticated,
                                                             std::stop_token stop)
{
    // Strict parsing refuses a path with a raw space, for example, instead of repairing it, and an
    // empty path is not valid either. Callers must therefore encode what they put into a query, as
    // encodeTimeZone() does.
    const QUrl relative(path, QUrl::StrictMode);
    const QUrl url = relative.isValid() ? d->baseURL.resolved(relative) : QUrl();
    // A base URL without a host would still resolve to something, so the host is checked
    // separately.
    if (!url.isValid() || url.host().isEmpty())
        co_return std::unexpected(CoordinatorAPIError::networkError(u"Invalid URL path: "_s + path));
    // Tests the resolved URL, the one really used, and does so before the token is put into any
    // header. Requests without credentials skip this test.
    if (authenticated && !isHttpsOrLoopbackHttp(url)) {
        qCCritical(lcCoordinatorAPI, "Refusing to send the worker token for %s over %s to %s", qUtf8Printable(path),
                   qUtf8Printable(url.scheme()), qUtf8Printable(url.host()));
        co_return std::unexpected(CoordinatorAPIError::networkError(
            u"The worker token goes only over https, or http on this computer."_s));
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (authenticated) {
        // The token and the worker id go together: a request without authentication carries
        // neither.
        request.setRawHeader("Authorization", "Bearer " + d->token.toUtf8());
        request.setRawHeader("X-Worker-ID", d->workerID.toUtf8());
    }
    request.setRawHeader("Accept", workerapi::jsonContentType);
    if (body)
        request.setRawHeader("Content-Type", workerapi::jsonContentType);

    // Serves only to choose the number of attempts; the exchange gets the method as it was given.
    const QByteArray verb = method.toUpper();
    // A POST is sent once. After a time-out nobody knows whether the coordinator acted on it, and
    // a second one could act twice.
    const int allowed = (verb == "GET" || verb == "PUT") ? attemptsForIdempotent : 1;
    Clock& clock = d->clock();
    // The loop has no end condition because it goes round only while attempt < allowed, and every
    // other way through returns. The index of the wait is attempt - 1, held to the last entry:
    // attempt 1 takes index 0, attempt 2 index 1, and attempt 3 would be index 2 but stays at 1, a
    // value that is not used since no wait follows the last attempt.
    for (int attempt = 1;; ++attempt) {
        // 2 s after the first attempt, 4 s after the second.
        const auto wait = d->options.retryWaits[std::min<std::size_t>(attempt - 1, d->options.retryWaits.size() - 1)];
        const auto& reachability = d->options.reachability;
        // Read from the record's own clock before sending, and again for each attempt, so that the
        // notes below carry the time the request went out rather than the time it failed.
        const std::optional<QDateTime> sentAt = reachability ? std::optional(reachability->now()) : std::nullopt;
        // Request, method and body are copied, not moved, since a later attempt sends them again.
        auto answer = co_await workerapi::exchange(d->manager(), request, method, body, d->options.limits, stop);
        if (!answer) {
            // Noted for each failed attempt, including those about to be retried and those that
            // were cancelled.
            const NetworkFailure& failure = answer.error();
            // An unreachable coordinator is an expected condition, said once by the reachability record.
            if (reachability)
                reachability->noteFailure(d->baseURL, failure, sentAt);
            // A cancel never passes this test, because isRetryable() accepts only time-outs and
            // transport failures.
            if (isRetryable(failure) && attempt < allowed) {
                qCDebug(lcCoordinatorAPI, "Transient network error fetching %s on attempt %ld/%ld: %s",
                        qUtf8Printable(path), long(attempt), long(allowed), qUtf8Printable(failure.description));
                // A false result means the wait was cut short by the stop token. No exchange was
                // running then to report it, so the cancellation is built here, and the caller
                // sees that instead of the earlier failure.
                if (!co_await clock.sleep(wait, stop))
                    co_return std::unexpected(CoordinatorAPIError::networkError(NetworkFailure{
                        NetworkFailure::Reason::Cancelled, QNetworkReply::OperationCanceledError,
                        u"The request was cancelled."_s}));
                continue;
            }
            // A request we cancelled ourselves (a quit, a sign-out) is no fault.
            if (failure.reason == NetworkFailure::Reason::Cancelled)
                qCDebug(lcCoordinatorAPI, "Request cancelled: %s", qUtf8Printable(path));
            else if (failure.reason == NetworkFailure::Reason::TooLarge)
                qCCritical(lcCoordinatorAPI, "Network error fetching %s: %s", qUtf8Printable(path),
                           qUtf8Printable(failure.description));
            else
                qCDebug(lcCoordinatorAPI, "Network error fetching %s: %s", qUtf8Printable(path),
                        qUtf8Printable(failure.description));
            // Once the attempts are used up, the caller gets the failure of the last one.
            co_return std::unexpected(CoordinatorAPIError::networkError(failure));
        }
        // The record gets the path without its query:
        // "/api/v1/workers/me/earnings/daily?days=7&tz=UTC" becomes
        // "/api/v1/workers/me/earnings/daily", the same for every range and zone.
        const QString route = path.section(u'?', 0, 0);
        // Judged before the status is read. Otherwise a 401 from something in between would pass
        // for a rejected token, and a 200 with a foreign page would go on to the decoder.
        const ReplyOrigin::Judgement whose = ReplyOrigin::judge(
            ReplyOrigin::Service::accountAPI, answer->status, answer->header("Content-Type").value_or(QByteArray()),
            answer->body);
        // Final at once, whatever the status: even a 503 is not retried when it is judged not to
        // be the coordinator's.
        if (whose.isPath()) {
            // Something in front of the coordinator answered for it: the coordinator was not reached, so
            // nothing it decides was said. An outage, said once by the reachability record.
            qCDebug(lcCoordinatorAPI, "Not the coordinator's answer from %s: %s", qUtf8Printable(path),
                    qUtf8Printable(whose.why));
            if (reachability)
                reachability->noteUnreachable(d->baseURL, whose.why, sentAt, route);
            // Reported as a transport failure, with 0 as the Qt code because the HTTP exchange
            // itself went through.
            co_return std::unexpected(CoordinatorAPIError::networkError(
                NetworkFailure{NetworkFailure::Reason::Transport, 0, whose.why}));
        }
        // A bare status is read for what it says, but shows no one in particular answered it.
        if (reachability && whose.isOwn())
            reachability->noteAnswer(d->baseURL, route);

        const int status = answer->status;
        // Stands ahead of the general error mapping so that callers get a kind of its own for a
        // rejected token. It is not retried, and the body is not decoded.
        if (status == 401) {
            qCCritical(lcCoordinatorAPI, "401 from %s — token rejected", qUtf8Printable(path));
            co_return std::unexpected(CoordinatorAPIError::unauthorized());
        }
        // A 503 on the third GET, or on the first and only POST, does not enter here and is mapped
        // to an error below like other statuses.
        if (isRetryableStatus(status) && attempt < allowed) {
            qCCritical(lcCoordinatorAPI, "HTTP %ld from %s on attempt %ld/%ld; retrying", long(status),
                       qUtf8Printable(path), long(attempt), long(allowed));
            // A stop during this wait replaces the HTTP error: the caller sees a cancellation, not
            // the 503 that led to the wait.
            if (!co_await clock.sleep(wait, stop))
                co_return std::unexpected(CoordinatorAPIError::networkError(NetworkFailure{
                    NetworkFailure::Reason::Cancelled, QNetworkReply::OperationCanceledError,
                    u"The request was cancelled."_s}));
            continue;
        }
        // An empty body, as with a 204, also counts as success here; whether it can be read is
        // settled by the decoding step.
        if (status >= 200 && status <= 299)
            co_return std::move(answer->body);

        // What is left is neither 2xx nor 401, and has no attempts to spare or is not worth
        // repeating. A 3xx that was not followed ends here too.
        CoordinatorAPIError error = CoordinatorAPIError::forErrorAnswer(status, answer->body);
        // The switch only chooses what to log. The error goes back unchanged in each case, and
        // kinds without a case of their own are returned without a log line.
        switch (error.kind()) {
        case CoordinatorAPIError::Kind::payoutPrefsSetupRequired:
            qCCritical(lcCoordinatorAPI, "Payout prefs setup required: %s",
                       qUtf8Printable(error.requiredSetup().value_or(QString())));
            break;
        case CoordinatorAPIError::Kind::payoutCycleConflict:
            qCCritical(lcCoordinatorAPI, "Payout prefs cycle conflict: %s",
                       qUtf8Printable(error.detail().value_or(QString())));
            break;
        case CoordinatorAPIError::Kind::httpError:
            // An empty detail is treated like a missing one, so that the log line does not end in
            // a bare colon.
            if (error.detail() && !error.detail()->isEmpty())
                qCCritical(lcCoordinatorAPI, "HTTP %ld from %s: %s", long(status), qUtf8Printable(path),
                           qUtf8Printable(*error.detail()));
            else
                qCCritical(lcCoordinatorAPI, "HTTP %ld from %s", long(status), qUtf8Printable(path));
            break;
        default:
            break;
        }
        co_return std::unexpected(std::move(error));
    }
}

// ---- Paths ------------------------------------------------------------------------------------------

std::optional<QUrl> CoordinatorAPI::publicURL(const QString& path, const QUrl& baseURL)
{
    if (!baseURL.isValid() || baseURL.host().isEmpty())
        return std::nullopt;
    QUrl url = baseURL;
    // A null string removes the query together with its "?"; an empty but non-null one would leave
    // the "?" behind.
    url.setQuery(QString());
    url.setFragment(QString());
    // Adds to the base path where transport() replaces it: "/base/" and "/api/v1/x" give
    // "/base/api/v1/x". The base path is taken encoded and parsed tolerantly, so a "%2F" stays
    // "%2F" and does not become "%252F". A "?" in the path is encoded as part of the path, so a
    // query cannot be passed this way.
    url.setPath(joinPaths({baseURL.path(QUrl::FullyEncoded), path}), QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// For example "/base/", "" and "//api/v1/" give "/base/api/v1". With no parts, or only slashes,
// the result is "/". Double slashes inside a part are kept.
QString CoordinatorAPI::joinPaths(const QStringList& parts)
{
    QStringList kept;
    for (const QString& part : parts) {
        // A view is trimmed, so the text is copied only for the parts that are kept. A part made
        // only of slashes shrinks to nothing, which ends both loops.
        QStringView trimmed(part);
        while (trimmed.startsWith(u'/'))
            trimmed = trimmed.sliced(1);
        while (trimmed.endsWith(u'/'))
            trimmed.chop(1);
        if (!trimmed.isEmpty())
            kept.append(trimmed.toString());
    }
    return u"/"_s + kept.join(u'/');
}

QString CoordinatorAPI::encodeTimeZone(const QByteArray& timeZoneID)
{
    if (timeZoneID.isEmpty())
        return u"UTC"_s;
    // "Etc/GMT+5" becomes "Etc/GMT%2B5". Left raw, the plus could be read as a space in a query.
    // The encoded text is plain ASCII, so Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(timeZoneID), "/"));
}

// With 7 days, no all-time flag and "Europe/Berlin" the query is "days=7&tz=Europe/Berlin". Days
// and the all-time flag are independent, so both are sent when both are given.
QString CoordinatorAPI::earningsPath(QStringView base, std::optional<qint64> days, bool allTime,
                                     const QByteArray& timeZoneID)
{
    QStringList items;
    if (days)
        items.append(u"days="_s + QString::number(*days));
    if (allTime)
        items.append(u"all_time=true"_s);
    // Added unconditionally, so there is always something after the "?".
    items.append(u"tz="_s + encodeTimeZone(timeZoneID));
    return base.toString() + u'?' + items.join(u'&');
}

QString CoordinatorAPI::earningsPathFor(QStringView base, std::optional<qint64> days, bool allTime) const
{
    // Asked for on each call, so a changed zone takes effect with the next request. A callback
    // that returns nothing leads to "UTC" through encodeTimeZone(), not to the system zone.
    const QByteArray zone = d->options.timeZoneID ? d->options.timeZoneID() : QTimeZone::systemTimeZoneId();
    return earningsPath(base, days, allTime, zone);
}

// ---- Operations -------------------------------------------------------------------------------------

QCoro::Task<APIResult<WorkerDashboard>> CoordinatorAPI::dashboard(std::stop_token stop) const
{
    // get() uses the path as the label too, so a decode failure is logged under it.
    return get<WorkerDashboard>(u"/api/v1/workers/me/dashboard"_s, true, std::move(stop));
}

QCoro::Task<APIResult<WorkerLegalAcceptanceStatus>> CoordinatorAPI::legalAcceptanceStatus(std::stop_token stop) const
{
    return get<WorkerLegalAcceptanceStatus>(u"/api/v1/workers/me/legal-acceptance"_s, true, std::move(stop));
}

QCoro::Task<APIResult<WorkerLegalAcceptanceStatus>> CoordinatorAPI::acceptLegalVersions(QString workerAgreementVersion,
                                                                                        QString privacyPolicyVersion,
                                                                                        std::stop_token stop) const
{
    const QJsonObject body{{u"worker_agreement_version"_s, workerAgreementVersion},
                           {u"privacy_policy_version"_s, privacyPolicyVersion}};
    // The same path as legalAcceptanceStatus(), but as a POST. After a time-out the caller can ask
    // for the status to learn whether the acceptance was recorded.
    return decodedAnswer<WorkerLegalAcceptanceStatus>(
        request(u"/api/v1/workers/me/legal-acceptance"_s, "POST", workerapi::wire::compact(body), true,
                std::move(stop)),
        u"legal acceptance response"_s, true);
}

QCoro::Task<APIResult<QList<DailyEarning>>> CoordinatorAPI::dailyEarnings(std::optional<qint64> days, bool allTime,
                                                                          std::stop_token stop) const
{
    return get<QList<DailyEarning>>(earningsPathFor(u"/api/v1/workers/me/earnings/daily", days, allTime), true,
                                    std::move(stop));
}

QCoro::Task<APIResult<EarningsByHour>> CoordinatorAPI::earningsByHour(std::optional<qint64> days, bool allTime,
                                                                      std::stop_token stop) const
{
    return get<EarningsByHour>(earningsPathFor(u"/api/v1/workers/me/earnings/by-hour", days, allTime), true,
                               std::move(stop));
}

QCoro::Task<APIResult<EarningsSummary>> CoordinatorAPI::earningsSummary(std::stop_token stop) const
{
    // Chooses the zone in the same way as earningsPathFor(); a change to one belongs in the other,
    // or the summary and the daily figures would use different days.
    const QByteArray zone = d->options.timeZoneID ? d->options.timeZoneID() : QTimeZone::systemTimeZoneId();
    return get<EarningsSummary>(u"/api/v1/workers/me/earnings/summary?tz="_s + encodeTimeZone(zone), true,
                                std::move(stop));
}

QCoro::Task<APIResult<QList<JobRecord>>> CoordinatorAPI::topJobsThisWeek(std::stop_token stop) const
{
    return get<QList<JobRecord>>(u"/api/v1/workers/me/jobs/top?week=true"_s, true, std::move(stop));
}

QCoro::Task<APIResult<WorkerServicesSummary>> CoordinatorAPI::servicesSummary(std::stop_token stop) const
{
    return get<WorkerServicesSummary>(u"/api/v1/workers/me/services/summary"_s, true, std::move(stop));
}

QCoro::Task<APIResult<EarningsEstimate>> CoordinatorAPI::earningsEstimate(std::stop_token stop) const
{
    // The false leaves out the credentials, and with them the https test in transport().
    return get<EarningsEstimate>(u"/api/v1/earnings-estimate"_s, false, std::move(stop));
}

QCoro::Task<APIResult<PayoutPreferences>> CoordinatorAPI::putPayoutPrefs(QString method, QString schedule,
                                                                         std::stop_token stop) const
{
    const QJsonObject body{{u"method"_s, method}, {u"schedule"_s, schedule}};
    // Being a PUT, this may reach the coordinator up to three times, with the same method and
    // schedule each time.
    return decodedAnswer<PayoutPreferences>(
        request(u"/api/v1/workers/me/payout-prefs"_s, "PUT", workerapi::wire::compact(body), true, std::move(stop)),
        u"payout-prefs"_s, true);
}

QCoro::Task<APIResult<std::optional<WorkerManualPayoutMethod>>> CoordinatorAPI::manualPayoutMethod(
    std::stop_token stop) const
{
    // The result has two layers: the outer one tells whether the request failed, the inner one
    // whether a method exists. Callers have to check both before they use the value.
    return get<std::optional<WorkerManualPayoutMethod>>(u"/api/v1/workers/me/payout-method"_s, true, std::move(stop));
}

QCoro::Task<APIResult<WorkerManualPayoutMethod>> CoordinatorAPI::upsertManualPayoutMethod(ManualPayoutMethodType method,
                                                                                          QString recipient,
                                                                                          std::stop_token stop) const
{
    const QJsonObject body{{u"method"_s, rawString(method)}, {u"recipient"_s, recipient}};
    // With logging off a decode failure still reaches the caller as an error, and the label is
    // never read, so it can stay empty.
    return decodedAnswer<WorkerManualPayoutMethod>(
        request(u"/api/v1/workers/me/payout-method"_s, "POST", workerapi::wire::compact(body), true, std::move(stop)),
        {}, false);
}

QCoro::Task<APIResult<ManualPayoutRequestListResponse>> CoordinatorAPI::manualPayoutRequests(qint64 limit,
                                                                                             qint64 offset,
                                                                                             std::stop_token stop) const
{
    // Both values are numbers, so the first substitution cannot bring in a new placeholder for the
    // second.
    const QString path = u"/api/v1/workers/me/payout-requests?limit=%1&offset=%2"_s.arg(limit).arg(offset);
    return get<ManualPayoutRequestListResponse>(path, true, std::move(stop));
}

// ---- Static requests --------------------------------------------------------------------------------

namespace {

// Shared by the fetches that use the account session token. The label only appears in the error
// text; the path alone decides where the request goes.
QCoro::Task<APIResult<QByteArray>> sessionGet(QUrl baseURL, QString accountSessionToken, QString path,
                                              QString label, std::chrono::milliseconds idle,
                                              CoordinatorAPI::Session session, std::stop_token stop)
{
    const std::optional<QUrl> url = CoordinatorAPI::publicURL(path, baseURL);
    if (!url)
        co_return std::unexpected(CoordinatorAPIError::networkError(u"Invalid base URL for "_s + label));
    // Checked before sessionRequest() puts the token into a header.
    if (!isHttpsOrLoopbackHttp(*url))
        co_return std::unexpected(CoordinatorAPIError::networkError(
            u"The account session goes only over https, or http on this computer."_s));
    auto answer = co_await sendThrough(session, sessionRequest(*url, accountSessionToken), "GET", std::nullopt, idle,
                                       stop);
    if (!answer)
        co_return std::unexpected(CoordinatorAPIError::networkError(std::move(answer.error())));
    // Kept apart from the other error answers, so a session that is no longer accepted can be told
    // from a general failure.
    if (answer->status == 401)
        co_return std::unexpected(CoordinatorAPIError::unauthorized());
    if (answer->status < 200 || answer->status > 299)
        co_return std::unexpected(errorAnswer(*answer));
    co_return std::move(answer->body);
}

} // namespace

QCoro::Task<APIResult<AccountMeResponse>> CoordinatorAPI::fetchAccountMe(QUrl baseURL, QString accountSessionToken,
                                                                         Session session, std::stop_token stop)
{
    const QString path = u"/api/v1/accounts/me"_s;
    // The path also serves as the label. A failure from the fetch passes through decodeQuietly()
    // unchanged, and only a body is decoded.
    co_return decodeQuietly<AccountMeResponse>(
        co_await sessionGet(std::move(baseURL), std::move(accountSessionToken), path, path, 10s, session, stop));
}

QCoro::Task<APIResult<QByteArray>> CoordinatorAPI::fetchMachineDisclosureBody(QUrl baseURL, QString accountSessionToken,
                                                                              QString workerId, Session session,
                                                                              std::stop_token stop)
{
    // QUrl would turn an encoded "." or ".." back into a dot segment and drop it.
    if (workerId == "."_L1 || workerId == ".."_L1)
        co_return std::unexpected(CoordinatorAPIError::networkError(u"Invalid worker id: "_s + workerId));
    // The id is encoded before it is joined in, and publicURL() leaves percent sequences as they
    // stand, so the id remains a single segment.
    const QString path = u"/api/v1/accounts/workers/"_s + workerapi::WorkerHTTPClient::encodeIdentifier(workerId)
                         + u"/machine-disclosure"_s;
    co_return co_await sessionGet(std::move(baseURL), std::move(accountSessionToken), path, u"machine-disclosure"_s,
                                  15s, session, stop);
}

// Sends no credential, so there is no https test, and a 401 is an httpError like any other status
// outside 200 to 299.
QCoro::Task<APIResult<QByteArray>> CoordinatorAPI::fetchPublicBody(QString path, QUrl baseURL, Session session,
                                                                   std::stop_token stop)
{
    const std::optional<QUrl> url = publicURL(path, baseURL);
    if (!url)
        co_return std::unexpected(CoordinatorAPIError::networkError(u"Invalid base URL for "_s + path));
    QNetworkRequest request(*url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Accept", workerapi::jsonContentType);
    auto answer = co_await sendThrough(session, std::move(request), "GET", std::nullopt, 10s, stop);
    if (!answer)
        co_return std::unexpected(CoordinatorAPIError::networkError(std::move(answer.error())));
    if (answer->status < 200 || answer->status > 299)
        co_return std::unexpected(errorAnswer(*answer));
    co_return std::move(answer->body);
}

} // namespace mirvo::account
