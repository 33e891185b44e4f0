#pragma once

#include "account/AccountTypes.h"
#include "account/CoordinatorAPIError.h"
#include "account/DashboardTypes.h"
#include "account/EarningsTypes.h"
#include "account/LegalTypes.h"
#include "account/PayoutTypes.h"
#include "account/WireRecord.h"
#include "workerapi/HTTPTransport.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;
class QNetworkRequest;

namespace mirvo {
class Clock;
}

namespace mirvo::workerapi {
class CoordinatorReachability;
}

namespace mirvo::account {

template <class T>
using APIResult = std::expected<T, CoordinatorAPIError>;

struct CoordinatorAPIOptions {
    Clock* clock = nullptr;  // the waits between attempts; none: the system clock
    workerapi::TransferLimits limits{std::chrono::seconds(15), std::chrono::seconds(30)};
    std::array<std::chrono::milliseconds, 2> retryWaits{std::chrono::seconds(2), std::chrono::seconds(4)};
    // The time zone sent with earnings requests, read on every call; none: the system's.
    std::function<QByteArray()> timeZoneID;
    // A manager to use instead of the client's own; it must live on the thread that calls.
    QNetworkAccessManager* network = nullptr;
    // Where every exchange is noted (the account side's record); none: nowhere.
    std::shared_ptr<workerapi::CoordinatorReachability> reachability;
};

// What the static requests of the account client and the registration client go through.
struct CoordinatorSession {
    // A manager on the calling thread; none: one made for the request.
    QNetworkAccessManager* network = nullptr;
    // None: the request's own time-out without moving bytes, and 30 s in all.
    std::optional<workerapi::TransferLimits> limits;
};

// The enrolled worker's client for the account side of the coordinator: dashboard, earnings, payout
// and legal-acceptance data, with the worker token as bearer credential.
//
// A cheap handle: copies share one immutable state, and every request keeps that state alive, so a
// holder may drop or replace its client while requests run. The network manager is made on the
// first request (per calling thread), so building a client costs nothing.
//
// Transport: GET and PUT are tried three times, after waits of 2 s and 4 s on the clock, on 500, 502,
// 503, 504, our own time-outs and a connection closed mid-answer; everything else is final at once,
// a cancel included. The token goes only to https or loopback http, and never across origins.
class CoordinatorAPI {
public:
    using Options = CoordinatorAPIOptions;
    using Session = CoordinatorSession;

    CoordinatorAPI(QUrl baseURL, QString token, QString workerID, Options options = {});

    // The enrolled worker's client from config.yaml and the keyring; none without a configuration,
    // a coordinator URL that parses (with a scheme and host), or a worker token for it.
    static std::optional<CoordinatorAPI> fromKeychain(Options options = {});
    // The maker's coordinator, unless this run named another (setDefaultProductionURL).
    static QUrl defaultProductionURL();
    // The default coordinator of this run ("--coordinator"); main thread, before the launch.
    static void setDefaultProductionURL(QUrl url);

    const QUrl& baseURL() const;

    // ---- Operations (the worker token and "X-Worker-ID" unless said otherwise) ----------------------
    QCoro::Task<APIResult<WorkerDashboard>> dashboard(std::stop_token stop = {}) const;
    QCoro::Task<APIResult<WorkerLegalAcceptanceStatus>> legalAcceptanceStatus(std::stop_token stop = {}) const;
    // POST, sent once.
    QCoro::Task<APIResult<WorkerLegalAcceptanceStatus>> acceptLegalVersions(QString workerAgreementVersion,
                                                                            QString privacyPolicyVersion,
                                                                            std::stop_token stop = {}) const;
    QCoro::Task<APIResult<QList<DailyEarning>>> dailyEarnings(std::optional<qint64> days, bool allTime,
                                                              std::stop_token stop = {}) const;
    QCoro::Task<APIResult<EarningsByHour>> earningsByHour(std::optional<qint64> days, bool allTime,
                                                          std::stop_token stop = {}) const;
    QCoro::Task<APIResult<EarningsSummary>> earningsSummary(std::stop_token stop = {}) const;
    QCoro::Task<APIResult<QList<JobRecord>>> topJobsThisWeek(std::stop_token stop = {}) const;
    QCoro::Task<APIResult<WorkerServicesSummary>> servicesSummary(std::stop_token stop = {}) const;
    // Without the token or "X-Worker-ID"; still retried like any GET.
    QCoro::Task<APIResult<EarningsEstimate>> earningsEstimate(std::stop_token stop = {}) const;
    QCoro::Task<APIResult<PayoutPreferences>> putPayoutPrefs(QString method, QString schedule,
                                                             std::stop_token stop = {}) const;
    // None when no method is on file (a JSON null answer).
    QCoro::Task<APIResult<std::optional<WorkerManualPayoutMethod>>> manualPayoutMethod(std::stop_token stop = {}) const;
    QCoro::Task<APIResult<WorkerManualPayoutMethod>> upsertManualPayoutMethod(ManualPayoutMethodType method,
                                                                              QString recipient,
                                                                              std::stop_token stop = {}) const;
    QCoro::Task<APIResult<ManualPayoutRequestListResponse>> manualPayoutRequests(qint64 limit, qint64 offset,
                                                                                 std::stop_token stop = {}) const;

    // ---- With the account session token; one exchange each, no retries, no log ---------------------
    static QCoro::Task<APIResult<AccountMeResponse>> fetchAccountMe(QUrl baseURL, QString accountSessionToken,
                                                                    Session session = {}, std::stop_token stop = {});
    // "/api/v1/accounts/workers/<id>/machine-disclosure", the id as one path segment, decoded as any
    // record with T::fromJson. An id of "." or ".." is refused before anything is sent.
    template <class T>
    static QCoro::Task<APIResult<T>> fetchMachineDisclosure(QUrl baseURL, QString accountSessionToken, QString workerId,
                                                            Session session = {}, std::stop_token stop = {})
    {
        co_return decodeQuietly<T>(co_await fetchMachineDisclosureBody(
            std::move(baseURL), std::move(accountSessionToken), std::move(workerId), session, stop));
    }

    // ---- Without any credential ------------------------------------------------------------------
    // One GET of a path on the base URL (whose own path is kept in front); no retries, no special
    // statuses: any error answer is httpError.
    template <class T>
    static QCoro::Task<APIResult<T>> fetchPublic(QString path, QUrl baseURL, Session session = {},
                                                 std::stop_token stop = {})
    {
        co_return decodeQuietly<T>(co_await fetchPublicBody(std::move(path), std::move(baseURL), session, stop));
    }

    // ---- The generic steps -----------------------------------------------------------------------
    // One request on a path (resolved against the base URL, so an absolute path replaces its path)
    // with the retries and error mapping above; the body of a 2xx answer.
    QCoro::Task<APIResult<QByteArray>> request(QString path, QByteArray method, std::optional<QByteArray> body,
                                               bool authenticated, std::stop_token stop = {}) const;
    // A GET through request(), decoded as T (a record, QList of records, or std::optional of one).
    template <class T>
    QCoro::Task<APIResult<T>> get(QString path, bool authenticated = true, std::stop_token stop = {}) const
    {
        return decodedAnswer<T>(request(path, "GET", std::nullopt, authenticated, stop), path, true);
    }

    // The base URL's path, then the given one, joined with single slashes; no query or fragment.
    static std::optional<QUrl> publicURL(const QString& path, const QUrl& baseURL);
    // "/" and the parts without their outer slashes, empty ones left out, joined with "/".
    static QString joinPaths(const QStringList& parts);
    // "<base>?[days=N&][all_time=true&]tz=<zone>"
    static QString earningsPath(QStringView base, std::optional<qint64> days, bool allTime,
                                const QByteArray& timeZoneID);
    // The time zone for "tz": "/" raw, everything else outside letters, digits and "-._~" encoded
    // ("+" as "%2B"); "UTC" when there is none.
    static QString encodeTimeZone(const QByteArray& timeZoneID);

private:
    struct State;

    static QCoro::Task<APIResult<QByteArray>> transport(std::shared_ptr<State> d, QString path, QByteArray method,
                                                        std::optional<QByteArray> body, bool authenticated,
                                                        std::stop_token stop);

    // Awaits an answer and decodes it; a decode failure is logged as "Decode error for <label>: ..."
    // when `log` is set.
    template <class T>
    static QCoro::Task<APIResult<T>> decodedAnswer(QCoro::Task<APIResult<QByteArray>> pending, QString label, bool log)
    {
        auto body = co_await std::move(pending);
        if (!body)
            co_return std::unexpected(std::move(body.error()));
        auto value = wire::readBody<T>(*body);
        if (!value) {
            if (log)
                logDecodeError(label, value.error());
            co_return std::unexpected(CoordinatorAPIError::decodingError(std::move(value.error())));
        }
        co_return std::move(*value);
    }
    template <class T>
    static APIResult<T> decodeQuietly(APIResult<QByteArray> body)
    {
        if (!body)
            return std::unexpected(std::move(body.error()));
        auto value = wire::readBody<T>(*body);
        if (!value)
            return std::unexpected(CoordinatorAPIError::decodingError(std::move(value.error())));
        return std::move(*value);
    }
    static void logDecodeError(const QString& label, const JsonError& error);

    static QCoro::Task<APIResult<QByteArray>> fetchMachineDisclosureBody(QUrl baseURL, QString accountSessionToken,
                                                                         QString workerId, Session session,
                                                                         std::stop_token stop);
    static QCoro::Task<APIResult<QByteArray>> fetchPublicBody(QString path, QUrl baseURL, Session session,
                                                              std::stop_token stop);

    QString earningsPathFor(QStringView base, std::optional<qint64> days, bool allTime) const;

    std::shared_ptr<State> d;
};

// One exchange through a session: its manager, or one made for this exchange.
QCoro::Task<std::expected<workerapi::HTTPAnswer, workerapi::NetworkFailure>> sendThrough(
    CoordinatorAPI::Session session, QNetworkRequest request, QByteArray method, std::optional<QByteArray> body,
    std::chrono::milliseconds idleTimeout, std::stop_token stop);

} // namespace mirvo::account
