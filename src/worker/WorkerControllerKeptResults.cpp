#include "worker/WorkerControllerPrivate.h"

#include "domain/StringUtilities.h"
#include "platform/AtomicFile.h"
#include "worker/WorkerControllerRequests.h"
#include "workerapi/CoordinatorReachability.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace mirvo::worker {

namespace {

using namespace Qt::StringLiterals;

// One result a quit kept: {"job_id", "shard_id"?, "held_until", "body"}.
struct KeptResult {
    QString jobID;
    std::optional<QString> shardID;
    QDateTime heldUntil;
    QJsonObject body;

    QJsonObject toJson() const
    {
        QJsonObject o{{u"job_id"_s, jobID},
                      {u"held_until"_s, heldUntil.toUTC().toString(Qt::ISODateWithMs)},
                      {u"body"_s, body}};
        if (shardID)
            o.insert(u"shard_id"_s, *shardID);
        return o;
    }

    static std::optional<KeptResult> fromJson(const QJsonValue& value)
    {
        const QJsonObject o = value.toObject();
        KeptResult kept;
        kept.jobID = o.value(u"job_id"_s).toString();
        if (o.value(u"shard_id"_s).isString())
            kept.shardID = o.value(u"shard_id"_s).toString();
        kept.heldUntil = QDateTime::fromString(o.value(u"held_until"_s).toString(), Qt::ISODateWithMs);
        kept.body = o.value(u"body"_s).toObject();
        if (kept.jobID.isEmpty() || !kept.heldUntil.isValid() || kept.body.isEmpty())
            return std::nullopt;
        return kept;
    }

    QString key() const { return shardID.value_or(jobID); }
    QString name() const
    {
        return u"shard %1 of job %2"_s.arg(logCorrelationSafe(shardID.value_or(u"-"_s)), logCorrelationSafe(jobID));
    }
};

QList<KeptResult> readKept(const QString& path)
{
    QFile file(path);
    QList<KeptResult> kept;
    if (!file.open(QIODevice::ReadOnly))
        return kept;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(4 * 1024 * 1024));
    const QJsonArray results = document.object().value(u"results"_s).toArray();
    for (const QJsonValue& value : results) {
        if (auto one = KeptResult::fromJson(value))
            kept.append(std::move(*one));
        else
            qCWarning(lcWorkerController).noquote() << u"a finished result kept in %1 cannot be read; it is left out"_s.arg(path);
    }
    return kept;
}

bool writeKept(const QString& path, const QList<KeptResult>& kept)
{
    if (kept.isEmpty())
        return QFile::remove(path) || !QFile::exists(path);
    QJsonArray results;
    for (const KeptResult& one : kept)
        results.append(one.toJson());
    const auto written =
        writeFileAtomically(path, QJsonDocument(QJsonObject{{u"results"_s, results}}).toJson(QJsonDocument::Compact));
    if (!written)
        qCWarning(lcWorkerController).noquote() << u"cannot keep finished results in %1: %2"_s.arg(path, written.error());
    return written.has_value();
}

// As a kept result's resend during a run: the first wait, then doubling, capped.
constexpr double firstWaitSeconds = 4;
constexpr double longestWaitSeconds = 60;

} // namespace

bool WorkerController::workerSideIsOut() const
{
    return m_reachability && m_reachability->unreachableSince().has_value();
}

void WorkerController::wakeKeptResults()
{
    m_keptResultWake.request_stop();
    m_keptResultWake = std::stop_source();
}

bool WorkerController::keepResultOnDisk(const QString& jobID, const std::optional<QString>& shardID,
                                        const QJsonObject& body, const std::optional<QDateTime>& heldUntil)
{
    if (m_keptResultsFile.isEmpty() || !heldUntil || *heldUntil <= m_clock->now())
        return false;
    QList<KeptResult> kept = readKept(m_keptResultsFile);
    const KeptResult one{jobID, shardID, *heldUntil, body};
    kept.removeIf([&](const KeptResult& other) { return other.jobID == jobID && other.key() == one.key(); });
    kept.append(one);
    if (!writeKept(m_keptResultsFile, kept))
        return false;
    qCInfo(lcWorkerController).noquote()
        << u"%1: the coordinator did not hear its finished result; kept on disk and sent at the next start while its claim lives (until %2)"_s
               .arg(one.name(), heldUntil->toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s));
    return true;
}

QCoro::Task<void> WorkerController::sendResultsKeptOnDisk(std::stop_token stop)
{
    // Each result leaves the file as soon as it is decided; one a quit of this run keeps meanwhile stays.
    const auto forget = [this](const KeptResult& one) {
        QList<KeptResult> latest = readKept(m_keptResultsFile);
        latest.removeIf([&](const KeptResult& other) { return other.jobID == one.jobID && other.key() == one.key(); });
        writeKept(m_keptResultsFile, latest);
    };
    double wait = firstWaitSeconds;
    while (!stop.stop_requested() && m_isRunning) {
        bool undecided = false;
        for (const KeptResult& one : readKept(m_keptResultsFile)) {
            if (stop.stop_requested() || !m_isRunning)
                co_return;
            if (one.heldUntil <= m_clock->now()) {
                qCInfo(lcWorkerController).noquote()
                    << u"%1: its claim ran out while its result was kept; the result was dropped"_s.arg(one.name());
                forget(one);
                continue;
            }
            if (!passesCredentialCheck())
                co_return;
            auto http = m_http;
            const auto sent = co_await boundedRequest<void>(
                m_clock, this, m_config.coordinatorRequestTimeout, lifetimeToken(), [http, one](std::stop_token token) {
                    return http->submitEncodedResult(one.jobID, one.shardID, one.body, std::move(token));
                });
            if (sent) {
                qCInfo(lcWorkerController).noquote() << u"%1: result kept from the last run accepted"_s.arg(one.name());
                emitEvent(WorkerControllerEvent::ResultSubmitted{one.jobID});
                forget(one);
                continue;
            }
            if (claimIsGone(sent.error())) {
                qCInfo(lcWorkerController).noquote()
                    << u"the coordinator no longer holds %1; its result was dropped"_s.arg(one.name());
                emitEvent(WorkerControllerEvent::ResultDiscarded{one.jobID, describeStatic(sent.error())});
                forget(one);
                continue;
            }
            const auto* httpError = workerapi::asHTTPError(sent.error());
            if (httpError && httpError->kind() == workerapi::WorkerHTTPError::Kind::workerCredentialRejected) {
                stopForRejectedWorkerCredential();
                co_return;
            }
            if (httpError && httpError->isCancellation())
                co_return;
            const auto* rejection = workerapi::asRejection(sent.error());
            if ((rejection && rejection->failureReason().isRetryable)
                || (httpError && httpError->kind() == workerapi::WorkerHTTPError::Kind::network)) {
                undecided = true;
                continue;
            }
            qCWarning(lcWorkerController).noquote() << u"%1: the coordinator refused the result kept from the last run: %2"_s.arg(
                one.name(), describeStatic(sent.error()));
            forget(one);
        }
        if (!undecided)
            co_return;
        std::stop_source either;
        const std::stop_callback onStop(stop, [&either] { either.request_stop(); });
        const std::stop_callback onWake(m_keptResultWake.get_token(), [&either] { either.request_stop(); });
        co_await sleepFor(wait, either.get_token());
        wait = std::min(wait * 2, longestWaitSeconds);
    }
}

} // namespace mirvo::worker
