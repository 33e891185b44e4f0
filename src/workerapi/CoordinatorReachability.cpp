#include "workerapi/CoordinatorReachability.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "workerapi/WorkerHTTPError.h"

#include <cmath>

MIRVO_LOG_CATEGORY(lcReachability, "CoordinatorReachability")

namespace mirvo::workerapi {

using namespace Qt::StringLiterals;

namespace {

QString hostOf(const QUrl& url)
{
    const QString host = url.host();
    return url.port() >= 0 ? host + u':' + QString::number(url.port()) : host;
}

} // namespace

CoordinatorReachability::CoordinatorReachability(Clock* clock)
    : m_clock(clock ? clock : &Clock::system())
{
}

const std::shared_ptr<CoordinatorReachability>& CoordinatorReachability::shared()
{
    static const auto record = std::make_shared<CoordinatorReachability>();
    return record;
}

QDateTime CoordinatorReachability::now() const
{
    return m_clock->now();
}

void CoordinatorReachability::noteAnswer(const QUrl& coordinator)
{
    std::optional<QDateTime> since;
    int failed = 0;
    int kept = 0;
    const QDateTime at = m_clock->now();
    {
        std::lock_guard lock(m_mutex);
        m_lastAnswerAt = at;
        if (!m_unreachableSince)
            return;
        since = m_unreachableSince;
        failed = m_failedRequests;
        kept = m_resultsKept;
        m_unreachableSince.reset();
        m_failedRequests = 0;
        m_resultsKept = 0;
    }
    const double seconds = std::max<qint64>(0, since->msecsTo(at)) / 1000.0;
    const QString keptText = kept == 0 ? u"no finished result was waiting"_s
                             : kept == 1
                                 ? u"1 finished result was kept for submission"_s
                                 : u"%1 finished results were kept for submission"_s.arg(kept);
    qCInfo(lcReachability).noquote() << u"reached the coordinator at %1 again after %2 (%3 requests failed); %4"_s.arg(
        hostOf(coordinator), formatDuration(seconds), QString::number(failed), keptText);
}

void CoordinatorReachability::noteUnreachable(const QUrl& coordinator, const QString& description,
                                              std::optional<QDateTime> sentAt)
{
    const QDateTime at = m_clock->now();
    {
        std::lock_guard lock(m_mutex);
        ++m_failedRequests;
        if (m_unreachableSince)
            return;
        QDateTime since = sentAt && *sentAt < at ? *sentAt : at;
        if (m_lastAnswerAt && *m_lastAnswerAt > since)
            since = *m_lastAnswerAt;
        m_unreachableSince = since;
    }
    qCWarning(lcReachability).noquote()
        << u"cannot reach the coordinator at %1; retrying (%2)"_s.arg(hostOf(coordinator), description);
}

void CoordinatorReachability::noteFailure(const QUrl& coordinator, const NetworkFailure& failure,
                                          std::optional<QDateTime> sentAt)
{
    switch (failure.reason) {
    case NetworkFailure::Reason::Cancelled:
        return;
    case NetworkFailure::Reason::TooLarge:
        noteAnswer(coordinator);
        return;
    case NetworkFailure::Reason::Transport:
    case NetworkFailure::Reason::TimedOut:
        noteUnreachable(coordinator, failure.description, sentAt);
        return;
    }
}

void CoordinatorReachability::noteResultKept()
{
    std::lock_guard lock(m_mutex);
    ++m_resultsKept;
}

std::optional<QDateTime> CoordinatorReachability::unreachableSince() const
{
    std::lock_guard lock(m_mutex);
    return m_unreachableSince;
}

bool CoordinatorReachability::isUnreachable(const QDateTime& now, double seconds) const
{
    const std::optional<QDateTime> since = unreachableSince();
    return since && since->msecsTo(now) >= qint64(seconds * 1000);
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
