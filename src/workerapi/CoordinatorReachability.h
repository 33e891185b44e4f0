#pragma once

// Whether one service of the network has been heard from lately: the coordinator's worker side, its
// account side, or the host that serves shard audio. Each is judged on its own, so an answer of one
// never ends another's outage. Every client notes each exchange in its service's record: an HTTP
// answer (whatever its status) means the service was reached; a transport failure (refused, dropped,
// timed out) means it was not. A cancelled request says nothing either way.
//
// A blip (one failed request, answered again within the offline window) stays at debug. An outage is
// confirmed by the failure of a second request, one sent after the first failure (requests in flight
// together fail together in one blip), or by a failure older than the window: it is logged once then
// (a warning) and once when it ends (an info line with how long it lasted, from the last answer before
// it, and what was kept meanwhile). A request sent before the service's last answer says nothing of
// the service now: its late failure opens no outage. The status reads the worker side's record to say
// "offline".
//
// A page on one route (a portal or proxy answering for the result route alone, while the others answer)
// is that route's failure: the outage it opens lasts until a route that answered with pages answers
// itself, and answers on the other routes meanwhile neither end it nor make the service read as offline.
// A page is judged against the last answer of its own route.
//
// The audio host's record keeps one record per host ("host:port"): an answer of one host never ends
// another's outage, and each host's outage is said on its own. Its questions are asked of them all.
//
// Thread-safe: clients note from any thread.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace mirvo {
class Clock;
}

namespace mirvo::workerapi {

struct NetworkFailure;

class CoordinatorReachability {
public:
    enum class Service { worker, account, audioHost };

    // How long every request may fail for transport reasons before the status says offline.
    static constexpr double offlineAfterSeconds = 30;

    explicit CoordinatorReachability(Service service, Clock* clock = nullptr);

    Service service() const { return m_service; }
    // The record's time, for a client to say when a request went out.
    QDateTime now() const;
    // `route`: the route that answered (see WorkerHTTPClient::routeOf); empty when routes are not kept.
    void noteAnswer(const QUrl& address, const QString& route = {});
    // A request sent at `sentAt` (now when not given) got no answer: the service has not been reached
    // since then (a request that hung for a minute counts a minute). One sent before the last answer
    // is ignored.
    // `route`: an answer came on that route, but not the service's own (a page): the outage lasts until
    // that route answers. Empty: no answer at all (refused, dropped, timed out).
    // `requests`: how many requests this failure stands for (at least 1); two or more confirm the outage.
    void noteUnreachable(const QUrl& address, const QString& description, std::optional<QDateTime> sentAt = {},
                         const QString& route = {}, int requests = 1);
    // How an exchange without an answer ended: a cancel says nothing, an answer too large to read
    // still came from the service, anything else is a transport failure.
    void noteFailure(const QUrl& address, const NetworkFailure& failure, std::optional<QDateTime> sentAt = {});
    // A finished result that could not be submitted and is kept for a later attempt; counted into the
    // current outage's closing line, and only while there is one.
    void noteResultKept();

    // The first failure since the last answer on any route; none while the service answers.
    std::optional<QDateTime> unreachableSince() const;
    // The same for the audio host at `address` alone.
    std::optional<QDateTime> unreachableSince(const QUrl& address) const;
    // True when requests have failed for transport reasons, with no answer, for `seconds` by `now`.
    bool isUnreachable(const QDateTime& now, double seconds = offlineAfterSeconds) const;
    // True from the outage's warning until the next answer (of any audio host: while one of them).
    bool isOutageConfirmed() const;
    // "host:port" of the last address that failed (an audio host whose outage is confirmed, if any);
    // empty while the service answers.
    QString unreachableHost() const;
    // The audio hosts ("host:port") whose outage is confirmed; for the other services, the one host
    // while its outage is.
    QStringList unreachableHosts() const;

    // "1 min 40 s", "12 s", "2 h 5 min".
    static QString formatDuration(double seconds);
    static QString hostOf(const QUrl& url);

private:
    struct OneHost {};
    CoordinatorReachability(Service service, Clock* clock, OneHost);
    QString serviceName() const;
    // The record of the audio host at `address`, made on first use.
    std::shared_ptr<CoordinatorReachability> hostRecord(const QUrl& address);
    std::vector<std::shared_ptr<CoordinatorReachability>> hostRecords() const;

    const Service m_service;
    // The audio host's records, by "host:port"; empty for the other services and in a host's own record.
    const bool m_perHost;
    std::map<QString, std::shared_ptr<CoordinatorReachability>> m_hosts;
    Clock* m_clock;
    mutable std::mutex m_mutex;
    // The first failure since the last answer on any route.
    std::optional<QDateTime> m_unreachableSince;
    std::optional<QDateTime> m_lastAnswerAt;
    // The last answer of each route that answered.
    std::map<QString, QDateTime> m_routeAnsweredAt;
    // The current outage's start (the first failed request's send), and the routes that answered it with
    // pages: it ends when one of them answers itself.
    std::optional<QDateTime> m_outageSince;
    std::set<QString> m_pagedRoutes;
    // Another route answered while the outage went on.
    bool m_answeredInOutage = false;
    // The current outage's first noted failure, and the last answer before it (none when the service
    // never answered).
    std::optional<QDateTime> m_firstFailureAt;
    std::optional<QDateTime> m_answeredBefore;
    // When the latest failed request of the outage went out: the service was still out then. It came
    // back somewhere between that and the next answer.
    std::optional<QDateTime> m_lastFailedSentAt;
    QString m_unreachableHost;
    bool m_confirmed = false;
    int m_failedRequests = 0;
    int m_resultsKept = 0;
};

// The records of one composed application, one per service; the composition makes them and hands
// each to the clients of its service and to the state model.
struct ServiceReachability {
    std::shared_ptr<CoordinatorReachability> worker;
    std::shared_ptr<CoordinatorReachability> account;
    std::shared_ptr<CoordinatorReachability> audioHost;

    static ServiceReachability make(Clock* clock = nullptr);
};

} // namespace mirvo::workerapi
