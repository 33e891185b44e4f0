#include "workerapi/CoordinatorReachability.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "workerapi/WorkerHTTPError.h"

#include <algorithm>
#include <cmath>

MIRVO_LOG_CATEGORY(lcReachability, "CoordinatorReachability")

namespace mirvo::workerapi {

using namespace Qt::StringLiterals;

QString CoordinatorReachability::hostOf(const QUrl& url)
{
    const QString host = url.host();
    return url.port() >= 0 ? host + u':' + QString::number(url.port()) : host;
}

namespace {

// Audio hosts remembered at most; those that answer go first.
constexpr std::size_t maxAudioHosts = 64;

} // namespace

CoordinatorReachability::CoordinatorReachability(Service service, Clock* clock)
    : m_service(service)
    , m_perHost(service == Service::audioHost)
    , m_clock(clock ? clock : &Clock::system())
{
}

CoordinatorReachability::CoordinatorReachability(Service service, Clock* clock, OneHost)
    : m_service(service)
    , m_perHost(false)
    , m_clock(clock)
{
}

std::shared_ptr<CoordinatorReachability> CoordinatorReachability::hostRecord(const QUrl& address)
{
    const QString host = hostOf(address);
    std::lock_guard lock(m_mutex);
    auto& record = m_hosts[host];
    if (!record)
        record.reset(new CoordinatorReachability(m_service, m_clock, OneHost{}));
    if (m_hosts.size() > maxAudioHosts)
        std::erase_if(m_hosts, [&](const auto& entry) { return entry.first != host && !entry.second->unreachableSince(); });
    return record;
}

std::vector<std::shared_ptr<CoordinatorReachability>> CoordinatorReachability::hostRecords() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<CoordinatorReachability>> records;
    for (const auto& [host, record] : m_hosts)
        records.push_back(record);
    return records;
}

ServiceReachability ServiceReachability::make(Clock* clock)
{
    using Service = CoordinatorReachability::Service;
    return {std::make_shared<CoordinatorReachability>(Service::worker, clock),
            std::make_shared<CoordinatorReachability>(Service::account, clock),
            std::make_shared<CoordinatorReachability>(Service::audioHost, clock)};
}

QString CoordinatorReachability::serviceName() const
{
    switch (m_service) {
    case Service::worker: return u"the coordinator's worker API"_s;
    case Service::account: return u"the coordinator's account API"_s;
    case Service::audioHost: return u"the audio host"_s;
    }
    return u"the coordinator"_s;
}

QDateTime CoordinatorReachability::now() const
{
    return m_clock->now();
}

void CoordinatorReachability::noteAnswer(const QUrl& address, const QString& route)
{
    if (m_perHost) {
        hostRecord(address)->noteAnswer(address, route);
        return;
    }
    std::optional<QDateTime> since;
    std::optional<QDateTime> stillOutAt;
    int failed = 0;
    int kept = 0;
    bool confirmed = false;
    const QDateTime at = m_clock->now();
    {
        std::lock_guard lock(m_mutex);
        m_lastAnswerAt = at;
        if (!route.isEmpty())
            m_routeAnsweredAt[route] = at;
        m_unreachableSince.reset();
        if (!m_outageSince)
            return;
        // Pages on a route are that route's outage: it lasts until a route that answered with pages
        // answers itself, whatever the others say meanwhile.
        if (!m_pagedRoutes.empty() && !m_pagedRoutes.contains(route)) {
            m_answeredInOutage = true;
            qCDebug(lcReachability).noquote() << u"%1 at %2 answers on %3, not yet on %4"_s.arg(
                serviceName(), hostOf(address), route, *m_pagedRoutes.begin());
            return;
        }
        // The service went quiet after its last answer; the first failure only tells when that was noticed.
        since = m_answeredBefore.value_or(*m_outageSince);
        stillOutAt = m_lastFailedSentAt;
        failed = m_failedRequests;
        kept = m_resultsKept;
        confirmed = m_confirmed;
        m_outageSince.reset();
        m_pagedRoutes.clear();
        m_answeredInOutage = false;
        m_firstFailureAt.reset();
        m_answeredBefore.reset();
        m_lastFailedSentAt.reset();
        m_unreachableHost.clear();
        m_confirmed = false;
        m_failedRequests = 0;
        m_resultsKept = 0;
    }
    const double seconds = std::max<qint64>(0, since->msecsTo(at)) / 1000.0;
    // The service came back between the last failed try and this answer: both ends are said when they
    // differ, so a long wait between tries does not read as a long outage.
    const double atLeast = stillOutAt ? std::clamp<qint64>(since->msecsTo(*stillOutAt), 0, qint64(seconds * 1000)) / 1000.0
                                      : seconds;
    const QString length = formatDuration(atLeast) == formatDuration(seconds)
        ? formatDuration(seconds)
        : u"%1 to %2"_s.arg(formatDuration(atLeast), formatDuration(seconds));
    if (!confirmed) {
        qCDebug(lcReachability).noquote()
            << u"%1 at %2 answered again after %3"_s.arg(serviceName(), hostOf(address), formatDuration(seconds));
        return;
    }
    const QString what = m_service == Service::audioHost ? u"downloads"_s : u"requests"_s;
    QString line = u"reached %1 at %2 again after %3 (%4 %5 failed)"_s.arg(
        serviceName(), hostOf(address), length, QString::number(failed), what);
    if (m_service == Service::worker)
        line += kept == 0 ? u"; no finished result was waiting"_s
                : kept == 1
                    ? u"; 1 finished result was kept for submission"_s
                    : u"; %1 finished results were kept for submission"_s.arg(kept);
    qCInfo(lcReachability).noquote() << line;
}

void CoordinatorReachability::noteUnreachable(const QUrl& address, const QString& description,
                                              std::optional<QDateTime> sentAt, const QString& route, int requests)
{
    if (m_perHost) {
        hostRecord(address)->noteUnreachable(address, description, sentAt, route, requests);
        return;
    }
    const QDateTime at = m_clock->now();
    const QDateTime sent = sentAt && *sentAt < at ? *sentAt : at;
    {
        std::lock_guard lock(m_mutex);
        // The service answered after this request went out: its late failure (a time-out of a request
        // sent during an outage that has ended) says nothing of the service now. A page says nothing of
        // the service, only of its route: it is judged against that route's last answer.
        std::optional<QDateTime> answered = m_lastAnswerAt;
        if (!route.isEmpty()) {
            const auto found = m_routeAnsweredAt.find(route);
            answered = found == m_routeAnsweredAt.end() ? std::nullopt : std::optional(found->second);
        }
        if (answered && sent < *answered) {
            qCDebug(lcReachability).noquote()
                << u"%1 at %2 did not answer a request sent before its last answer (%3)"_s.arg(
                       serviceName(), hostOf(address), description);
            return;
        }
        m_failedRequests += std::max(requests, 1);
        m_unreachableHost = hostOf(address);
        if (!m_lastFailedSentAt || sent > *m_lastFailedSentAt)
            m_lastFailedSentAt = sent;
        if (!route.isEmpty())
            m_pagedRoutes.insert(route);
        // A request in flight when the first failure came failed in the same blip; only one sent after it
        // tells that the service is still out.
        const bool secondFailure = (m_firstFailureAt && sent >= *m_firstFailureAt) || requests >= 2;
        if (!m_outageSince) {
            m_outageSince = sent;
            m_firstFailureAt = at;
            m_answeredBefore = m_lastAnswerAt;
            m_answeredInOutage = false;
        }
        // A page on a route while other routes have answered during the outage is that route's failure,
        // not the service's silence.
        if (!m_unreachableSince && !(!route.isEmpty() && m_answeredInOutage))
            m_unreachableSince = sent;
        const bool windowPassed = m_outageSince->msecsTo(at) >= qint64(offlineAfterSeconds * 1000);
        if (m_confirmed || (!secondFailure && !windowPassed)) {
            qCDebug(lcReachability).noquote()
                << u"%1 at %2 did not answer (%3)"_s.arg(serviceName(), hostOf(address), description);
            return;
        }
        m_confirmed = true;
    }
    const QString next = m_service == Service::audioHost
        ? u"its shards go back to the coordinator unfetched, and it is tried again after growing waits"_s
        : u"retrying"_s;
    qCWarning(lcReachability).noquote()
        << u"cannot reach %1 at %2; %3 (%4)"_s.arg(serviceName(), hostOf(address), next, description);
}

void CoordinatorReachability::noteFailure(const QUrl& address, const NetworkFailure& failure,
                                          std::optional<QDateTime> sentAt)
{
    switch (failure.reason) {
    case NetworkFailure::Reason::Cancelled:
        return;
    case NetworkFailure::Reason::TooLarge:
        noteAnswer(address);
        return;
    case NetworkFailure::Reason::Transport:
    case NetworkFailure::Reason::TimedOut:
        noteUnreachable(address, failure.description, sentAt);
        return;
    }
}

void CoordinatorReachability::noteResultKept()
{
    std::lock_guard lock(m_mutex);
    if (m_outageSince)
        ++m_resultsKept;
}

std::optional<QDateTime> CoordinatorReachability::unreachableSince() const
{
    if (m_perHost) {
        std::optional<QDateTime> earliest;
        for (const auto& record : hostRecords()) {
            if (const auto since = record->unreachableSince(); since && (!earliest || *since < *earliest))
                earliest = since;
        }
        return earliest;
    }
    std::lock_guard lock(m_mutex);
    return m_unreachableSince;
}

std::optional<QDateTime> CoordinatorReachability::unreachableSince(const QUrl& address) const
{
    if (!m_perHost)
        return unreachableSince();
    std::lock_guard lock(m_mutex);
    const auto found = m_hosts.find(hostOf(address));
    return found == m_hosts.end() ? std::nullopt : found->second->unreachableSince();
}

bool CoordinatorReachability::isUnreachable(const QDateTime& now, double seconds) const
{
    const std::optional<QDateTime> since = unreachableSince();
    return since && since->msecsTo(now) >= qint64(seconds * 1000);
}

bool CoordinatorReachability::isOutageConfirmed() const
{
    if (m_perHost)
        return std::ranges::any_of(hostRecords(), [](const auto& record) { return record->isOutageConfirmed(); });
    std::lock_guard lock(m_mutex);
    return m_confirmed;
}

QString CoordinatorReachability::unreachableHost() const
{
    if (m_perHost) {
        QString failing;
        for (const auto& record : hostRecords()) {
            if (record->isOutageConfirmed())
                return record->unreachableHost();
            if (failing.isEmpty())
                failing = record->unreachableHost();
        }
        return failing;
    }
    std::lock_guard lock(m_mutex);
    return m_unreachableHost;
}

QStringList CoordinatorReachability::unreachableHosts() const
{
    QStringList hosts;
    if (m_perHost) {
        for (const auto& record : hostRecords())
            hosts += record->unreachableHosts();
        return hosts;
    }
    std::lock_guard lock(m_mutex);
    if (m_confirmed)
        hosts.append(m_unreachableHost);
    return hosts;
}

QString CoordinatorReachability::formatDuration(double seconds)
{
    const qint64 total = std::isfinite(seconds) ? std::max<qint64>(0, std::llround(seconds)) : 0;
    const qint64 hours = total / 3600;
    const qint64 minutes = total % 3600 / 60;
    const qint64 rest = total % 60;
    if (hours > 0)
        return minutes > 0 ? u"%1 h %2 min"_s.arg(hours).arg(minutes) : u"%1 h"_s.arg(hours);
    if (minutes > 0)
        return rest > 0 ? u"%1 min %2 s"_s.arg(minutes).arg(rest) : u"%1 min"_s.arg(minutes);
    return u"%1 s"_s.arg(rest);
}

} // namespace mirvo::workerapi
