/*
 * Serves the worker routes from two containers: a queue of work waiting and a list of claims
 * handed out. A poll moves work from the queue to the list as an active claim; a result, a
 * failure, a lapsed lease, a cancellation or a reassignment then changes the claim's state, but
 * the claim stays in the list as a record. Work that lapses, or fails in a retryable way when that
 * is switched on, is queued again with a higher attempt. The queue and the active claims can be
 * written to JSON and read back into another instance.
 */
#include "WorkerProtocol.h"

#include "WorkerCredentials.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <memory>

namespace mirvo::test {

using namespace Qt::StringLiterals;

namespace {

// WorkerProtocol can't be built without a coordinator and options, so the coordinator's state
// holds this pointer and install fills it.
struct WorkerProtocolSlot {
    std::unique_ptr<WorkerProtocol> protocol;
};

Response ok()
{
    return Response::json(QJsonObject{{u"ok"_s, true}});
}

// No claim at all for the job and shard, or one that is no longer this worker's to end.
Response notFound(const WorkerProtocol::Claim* claim)
{
    return claim ? WorkerProtocol::rejection(404, u"not_owned"_s, u"Claim no longer held by this worker"_s)
                 : WorkerProtocol::rejection(404, u"not_found"_s, u"Job not found for this worker"_s);
}

// No "shard_id" and an empty one are different: find compares optionals, so "?shard_id=" does not
// match a claim made without a shard.
std::optional<QString> shardOf(const RecordedRequest& request)
{
    if (!request.query.hasQueryItem(u"shard_id"_s))
        return std::nullopt;
    return request.queryItem(u"shard_id"_s);
}

} // namespace

WorkerProtocol& WorkerProtocol::install(TestCoordinator& coordinator)
{
    return install(coordinator, Options{});
}

WorkerProtocol& WorkerProtocol::install(TestCoordinator& coordinator, Options options)
{
    auto& slot = coordinator.state<WorkerProtocolSlot>();
    // Only the first install builds the protocol and registers its routes; a later call returns
    // the same object and ignores its options.
    if (!slot.protocol)
        slot.protocol = std::make_unique<WorkerProtocol>(coordinator, std::move(options));
    return *slot.protocol;
}

WorkerProtocol::WorkerProtocol(TestCoordinator& coordinator, Options options)
    : m_coordinator(coordinator), m_options(std::move(options))
{
    WorkerCredentials::of(coordinator).add(m_options.workerID, m_options.token);
    constexpr auto service = TestCoordinator::Service::worker;
    // Wraps a handler for the claim routes. Leases are expired before the handler runs, so a
    // heartbeat or result that arrives too late finds its claim expired, and a poll can hand out
    // work that lapsed just now. The observer runs after the handler and sees its changes. A
    // refused request stops before both.
    auto guarded = [this](Response (WorkerProtocol::*handler)(const RecordedRequest&)) {
        return [this, handler](const RecordedRequest& request) {
            if (auto refusal = authorize(request))
                return *refusal;
            expireLeases();
            Response response = (this->*handler)(request);
            if (m_claimsObserver)
                m_claimsObserver();
            return response;
        };
    };
    // Holds a reference to one of the member vectors, which stays valid because the protocol is
    // kept behind a pointer and does not move. These uploads touch no claim, so they neither
    // expire leases nor call the observer.
    auto record = [this](std::vector<Upload>& into, int status) {
        return [this, &into, status](const RecordedRequest& request) {
            if (auto refusal = authorize(request))
                return *refusal;
            into.push_back(Upload{now(), request.jsonObject()});
            return status == 204 ? Response::empty(204) : Response::json(QJsonObject{{u"ok"_s, true}}, status);
        };
    };
    coordinator.route("GET", QString::fromLatin1(pollPath), guarded(&WorkerProtocol::onPoll), service);
    coordinator.route("POST", QString::fromLatin1(heartbeatPath), guarded(&WorkerProtocol::onHeartbeat), service);
    coordinator.route("POST", QString::fromLatin1(heartbeatBatchPath), guarded(&WorkerProtocol::onHeartbeatBatch), service);
    coordinator.route("POST", QString::fromLatin1(resultPath), guarded(&WorkerProtocol::onResult), service);
    coordinator.route("POST", QString::fromLatin1(failPath), guarded(&WorkerProtocol::onFail), service);
    coordinator.route("POST", QString::fromLatin1(benchmarksPath), record(m_benchmarks, 201), service);
    coordinator.route("POST", QString::fromLatin1(perfSnapshotPath), record(m_perfSnapshots, 204), service);
    coordinator.route("GET", QString::fromLatin1(networkProbePath), [this](const RecordedRequest& request) {
        if (auto refusal = authorize(request))
            return *refusal;
        bool valid = false;
        // "size_bytes" is what workers send; "bytes" is kept for older callers.
        const QString key = request.query.hasQueryItem(u"size_bytes"_s) ? u"size_bytes"_s : u"bytes"_s;
        const qint64 asked = request.queryItem(key).toLongLong(&valid);
        // Limits the answer to 64 MiB: a request for 100000000 bytes gets 67108864, and a negative
        // one gets none. A missing or unreadable size gives 1 MiB.
        const qint64 size = valid ? std::clamp<qint64>(asked, 0, 64 << 20) : (1 << 20);
        return Response::bytes(QByteArray(size, 'x'), "application/octet-stream");
    }, service);
}

QJsonObject WorkerProtocol::claim(const QString& jobID, const std::optional<QString>& shardID, const QString& audioURL,
                                  const QString& jobType)
{
    QJsonObject o{{u"job_id"_s, jobID},
                  {u"job_type"_s, jobType},
                  {u"audio_url"_s, audioURL},
                  {u"input_config"_s, QJsonObject{}},
                  {u"timeout_seconds"_s, 600},
                  {u"api_version"_s, u"1"_s}};
    if (shardID)
        o.insert(u"shard_id"_s, *shardID);
    return o;
}

qint64 WorkerProtocol::leaseSeconds(const QJsonObject& body) const
{
    // Accepts 1 second to 7 days and drops fractions: 90.7 holds the claim for 90 s. A missing
    // value, 0 or 604801 falls back to the lease of the options. Bodies made by claim() carry 600,
    // so the fallback doesn't apply to them unless that member is changed.
    const QJsonValue given = body.value(u"timeout_seconds"_s);
    if (given.isDouble() && given.toDouble() >= 1 && given.toDouble() <= 7 * 24 * 3600)
        return qint64(given.toDouble());
    return m_options.lease.count();
}

QDateTime WorkerProtocol::now() const
{
    return m_options.clock ? m_options.clock->now() : QDateTime::currentDateTimeUtc();
}

// The result is the refusal to send; nullopt means the request may go on. The worker's id is
// dropped here, as claims don't record who holds them.
std::optional<Response> WorkerProtocol::authorize(const RecordedRequest& request) const
{
    auto worker = WorkerCredentials::of(m_coordinator).authorize(request);
    if (!worker)
        return std::move(worker.error());
    return std::nullopt;
}

void WorkerProtocol::enqueue(QJsonObject claim, bool urgent)
{
    m_queue.push_back(Queued{std::move(claim), urgent, 1});
}

WorkerProtocol::Claim* WorkerProtocol::find(const QString& jobID, const std::optional<QString>& shardID)
{
    // The latest claim for the job and shard: an expired one may have been handed out again.
    for (auto it = m_claims.rbegin(); it != m_claims.rend(); ++it)
        if (it->jobID == jobID && it->shardID == shardID)
            return &*it;
    return nullptr;
}

const WorkerProtocol::Claim* WorkerProtocol::findClaim(const QString& jobID, const std::optional<QString>& shardID) const
{
    // The cast only lets both lookups share one search: find changes nothing, and the pointer is
    // const again for the caller.
    return const_cast<WorkerProtocol*>(this)->find(jobID, shardID);
}

bool WorkerProtocol::cancel(const QString& jobID, const std::optional<QString>& shardID)
{
    // Only an active claim can be cancelled, so one that was completed, failed or expired keeps
    // its state and the call returns false. The work is not queued again; a test that wants it
    // handed out once more has to enqueue it.
    Claim* c = find(jobID, shardID);
    if (!c || c->state != ClaimState::active)
        return false;
    c->state = ClaimState::cancelled;
    return true;
}

bool WorkerProtocol::reassign(const QString& jobID, const std::optional<QString>& shardID)
{
    Claim* c = find(jobID, shardID);
    if (!c || c->state != ClaimState::active)
        return false;
    c->state = ClaimState::reassigned;
    return true;
}

int WorkerProtocol::expireLeases()
{
    const QDateTime t = now();
    int expired = 0;
    for (Claim& c : m_claims) {
        // A lease that ends exactly now counts as expired. The state change keeps the claim from
        // being queued twice by the next call. Its work goes to the back of the queue as not
        // urgent, because a claim doesn't remember urgency, so polls for urgent work only will
        // pass over it.
        if (c.state == ClaimState::active && c.leaseUntil <= t) {
            c.state = ClaimState::expired;
            m_queue.push_back(Queued{c.body, false, c.attempt + 1});
            ++expired;
        }
    }
    return expired;
}

QJsonArray WorkerProtocol::activeClaims() const
{
    QJsonArray out;
    for (const Claim& c : m_claims) {
        if (c.state != ClaimState::active)
            continue;
        // Heartbeat counts and times are not written, only what is needed to carry on the lease.
        out.append(QJsonObject{{u"body"_s, c.body},
                               {u"attempt"_s, c.attempt},
                               {u"claimed_at"_s, c.claimedAt.toUTC().toString(Qt::ISODateWithMs)},
                               {u"lease_until"_s, c.leaseUntil.toUTC().toString(Qt::ISODateWithMs)}});
    }
    return out;
}

void WorkerProtocol::restoreClaims(const QJsonArray& claims)
{
    for (const QJsonValue& value : claims) {
        const QJsonObject o = value.toObject();
        const QJsonObject body = o.value(u"body"_s).toObject();
        Claim c;
        c.jobID = body.value(u"job_id"_s).toString();
        if (body.value(u"shard_id"_s).isString())
            c.shardID = body.value(u"shard_id"_s).toString();
        c.body = body;
        c.attempt = o.value(u"attempt"_s).toInteger(1);
        c.claimedAt = QDateTime::fromString(o.value(u"claimed_at"_s).toString(), Qt::ISODateWithMs);
        c.leaseUntil = QDateTime::fromString(o.value(u"lease_until"_s).toString(), Qt::ISODateWithMs);
        // With no saved heartbeats, the run starts over from the time of the claim.
        c.lastHeardAt = c.claimedAt;
        c.heardSteadilyUntil = c.claimedAt;
        // Leaves out entries without a job id or a readable lease time, and those whose job and
        // shard already have a claim here in any state. This has to come before the lease check
        // below, or a claim already known could be queued as well.
        if (c.jobID.isEmpty() || !c.leaseUntil.isValid() || find(c.jobID, c.shardID))
            continue;
        // A lease that ran out while the coordinator was down leaves the shard to be handed out again.
        if (c.leaseUntil <= now()) {
            m_queue.push_back(Queued{c.body, false, c.attempt + 1});
            continue;
        }
        m_claims.push_back(std::move(c));
    }
}

QJsonArray WorkerProtocol::queuedWork() const
{
    QJsonArray out;
    for (const Queued& q : m_queue)
        out.append(QJsonObject{{u"body"_s, q.claim}, {u"urgent"_s, q.urgent}, {u"attempt"_s, q.attempt}});
    return out;
}

void WorkerProtocol::restoreQueue(const QJsonArray& queued)
{
    for (const QJsonValue& value : queued) {
        const QJsonObject o = value.toObject();
        const QJsonObject body = o.value(u"body"_s).toObject();
        if (body.value(u"job_id"_s).toString().isEmpty())
            continue;
        // Entries are added behind work already queued. An attempt that is missing or below 1
        // becomes 1.
        m_queue.push_back(Queued{body, o.value(u"urgent"_s).toBool(), std::max<qint64>(1, o.value(u"attempt"_s).toInteger(1))});
    }
}

QList<std::pair<QString, std::optional<QString>>> WorkerProtocol::queuedShards() const
{
    QList<std::pair<QString, std::optional<QString>>> out;
    for (const Queued& q : m_queue) {
        const QJsonValue shard = q.claim.value(u"shard_id"_s);
        out.append({q.claim.value(u"job_id"_s).toString(), shard.isString() ? std::optional(shard.toString()) : std::nullopt});
    }
    return out;
}

void WorkerProtocol::revokeCredential(QJsonObject body)
{
    WorkerCredentials::of(m_coordinator).revoke(std::move(body));
}

Response WorkerProtocol::withPollHeaders(Response response) const
{
    for (const auto& [name, value] : m_pollHeaders)
        response = response.withHeader(name, value);
    return response;
}

Response WorkerProtocol::onPoll(const RecordedRequest& request)
{
    m_lastCapabilities = QJsonDocument::fromJson(request.header("X-Worker-Capabilities")).object();
    m_lastMachineHealth = QJsonDocument::fromJson(request.header("X-Worker-Machine-Health")).object();

    const bool batch = request.query.hasQueryItem(u"max_shards"_s);
    // At most 16 claims for each poll: max_shards=50 gives 16. A value that is not a number reads
    // as 0, which takes nothing from the queue and ends in a 204.
    const qint64 wanted = batch ? std::clamp<qint64>(request.queryItem(u"max_shards"_s).toLongLong(), 0, 16) : 1;
    const bool urgentOnly = request.queryItem(u"urgent_only"_s) == "1"_L1;

    QJsonArray items;
    for (auto it = m_queue.begin(); it != m_queue.end() && items.size() < wanted;) {
        // Work that is not urgent is stepped over and keeps its place for a later poll.
        if (urgentOnly && !it->urgent) {
            ++it;
            continue;
        }
        // The attempt goes only into the copy that is sent; the claim keeps the body as it was
        // queued. Work enqueued once goes out with attempt 1 and, after its lease lapses, with
        // attempt 2, from the same stored body.
        QJsonObject body = it->claim;
        body.insert(u"attempt"_s, it->attempt);
        Claim c;
        c.jobID = body.value(u"job_id"_s).toString();
        if (body.value(u"shard_id"_s).isString())
            c.shardID = body.value(u"shard_id"_s).toString();
        c.body = it->claim;
        c.attempt = it->attempt;
        c.claimedAt = now();
        c.leaseUntil = c.claimedAt.addSecs(leaseSeconds(c.body));
        c.lastHeardAt = c.claimedAt;
        c.heardSteadilyUntil = c.claimedAt;
        m_claims.push_back(c);
        items.append(body);
        it = m_queue.erase(it);
    }
    if (items.isEmpty())
        return withPollHeaders(Response::empty(204));
    // A poll without max_shards gets the bare claim object; one with it gets an "items" array,
    // even for a single claim.
    if (!batch)
        return withPollHeaders(Response::json(items.first().toObject()));
    QJsonObject body{{u"items"_s, items}, {u"api_version"_s, u"1"_s}};
    if (m_recommendation)
        body.insert(u"model_recommendation"_s, *m_recommendation);
    return withPollHeaders(Response::json(body));
}

void WorkerProtocol::heard(Claim& c)
{
    const QDateTime at = now();
    ++c.heartbeats;
    // The run grows only while its end is also the last time heard, so one long silence ends it
    // for good. With a gap of 45 s and beats at 30, 100 and 130 s, the first moves it to 30; the
    // second comes after 70 s and leaves it there; the third finds 30 and 100 unequal and leaves
    // it too. The test needs the previous lastHeardAt, so that is updated afterwards.
    if (c.heardSteadilyUntil == c.lastHeardAt && c.lastHeardAt.secsTo(at) <= m_options.heartbeatGap.count())
        c.heardSteadilyUntil = at;
    c.lastHeardAt = at;
    // A heartbeat can lengthen a lease but not shorten it.
    c.leaseUntil = std::max(c.leaseUntil, at.addSecs(leaseSeconds(c.body)));
}

Response WorkerProtocol::onHeartbeat(const RecordedRequest& request)
{
    Claim* c = find(request.param(u"job"_s), shardOf(request));
    if (!c || c->state != ClaimState::active)
        return notFound(c);
    heard(*c);
    return ok();
}

Response WorkerProtocol::onHeartbeatBatch(const RecordedRequest& request)
{
    const QJsonObject body = request.jsonObject();
    if (!body.value(u"shards"_s).isArray())
        return rejection(422, u"invalid_body"_s, u"\"shards\" must be an array"_s);
    QJsonArray results;
    // Each entry gets its own status, in the order sent, so a lost claim doesn't keep the others
    // in the batch from being extended.
    for (const QJsonValue& v : body.value(u"shards"_s).toArray()) {
        const QJsonObject entry = v.toObject();
        const QString job = entry.value(u"job_id"_s).toString();
        const QString shard = entry.value(u"shard_id"_s).toString();
        Claim* c = find(job, shard);
        QString status;
        if (!c)
            status = u"not_found"_s;
        else if (c->state != ClaimState::active)
            status = u"not_owned"_s;
        else {
            status = u"ok"_s;
            heard(*c);
        }
        results.append(QJsonObject{{u"job_id"_s, job}, {u"shard_id"_s, shard}, {u"status"_s, status}});
    }
    return Response::json(QJsonObject{{u"results"_s, results}});
}

Response WorkerProtocol::onResult(const RecordedRequest& request)
{
    Claim* c = find(request.param(u"job"_s), shardOf(request));
    // Checked first, since the general check further down would answer a cancelled claim with 404
    // "not_owned".
    if (c && c->state == ClaimState::cancelled)
        return rejection(409, u"shard_cancelled"_s, u"Shard cancelled"_s);
    const QJsonObject body = request.jsonObject();
    // A worker that did not hear the answer sends the same result again: it was accepted all the same.
    const QJsonValue submission = body.value(u"submission_id"_s);
    // Has to come before the check for an active claim, which would refuse a completed one. The id
    // must be a string: two results without one would otherwise compare equal and pass as a
    // repeat. A completed claim sent a different id gets 404.
    if (c && c->state == ClaimState::completed && submission.isString()
        && c->result.value(u"submission_id"_s) == submission) {
        ++c->repeatedResults;
        return Response::json(QJsonObject{{u"ok"_s, true}, {u"already_accepted"_s, true}});
    }
    if (!c || c->state != ClaimState::active)
        return notFound(c);
    // A refused body leaves the claim active, so a corrected result can still be sent while the
    // lease lasts. Empty strings are accepted.
    if (!body.value(u"transcript"_s).isString() || !body.value(u"model"_s).isString()
        || !body.value(u"backend"_s).isString() || !body.value(u"language"_s).isString())
        return rejection(422, u"invalid_result"_s, u"transcript, language, model and backend are required"_s);
    // State and result are set before the observer is called, so it sees the finished claim.
    c->state = ClaimState::completed;
    c->result = body;
    if (m_resultObserver)
        m_resultObserver(*c);
    return ok();
}

Response WorkerProtocol::onFail(const RecordedRequest& request)
{
    Claim* c = find(request.param(u"job"_s), shardOf(request));
    if (!c || c->state != ClaimState::active)
        return notFound(c);
    const QJsonValue error = request.jsonObject().value(u"error"_s);
    if (!error.isString())
        return rejection(422, u"invalid_failure"_s, u"\"error\" must be a string"_s);
    // The marker is matched literally, both semicolons included: "x; retryable=true; y" queues the
    // work again, while a line that ends in "; retryable=true" does not.
    c->state = ClaimState::failed;
    c->failure = error.toString();
    // The same work, with the same audio link, for the next poll.
    if (m_reofferRetryable && c->failure.contains(u"; retryable=true;"_s))
        m_queue.push_back(Queued{c->body, false, c->attempt + 1});
    return ok();
}

Response WorkerProtocol::rateLimited(const QByteArray& retryAfter)
{
    Response r = Response::json(QJsonObject{{u"detail"_s, u"Too many polls"_s}}, 429);
    // Without a value the header is left out rather than sent empty.
    return retryAfter.isEmpty() ? r : r.withHeader("Retry-After", retryAfter);
}

Response WorkerProtocol::maintenance(const QByteArray& retryAfter)
{
    Response r = Response::json(QJsonObject{{u"detail"_s, u"Maintenance"_s}}, 503);
    return retryAfter.isEmpty() ? r : r.withHeader("Retry-After", retryAfter);
}

Response WorkerProtocol::versionGate(const QString& minVersion, const QString& downloadURL)
{
    // Shares status 409 with a cancelled shard; the top-level "reason" tells them apart, as
    // rejection() puts its code inside "error".
    return Response::json(QJsonObject{{u"reason"_s, u"version_too_old"_s},
                                      {u"min_version"_s, minVersion},
                                      {u"download_url"_s, downloadURL}},
                          409);
}

Response WorkerProtocol::operatorUpdateRequested()
{
    return Response::json(QJsonObject{{u"reason"_s, u"operator_app_update_requested"_s}}, 409);
}

Response WorkerProtocol::rejection(int status, const QString& code, const QString& message)
{
    return Response::json(QJsonObject{{u"error"_s, QJsonObject{{u"code"_s, code}, {u"message"_s, message}}}}, status);
}

} // namespace mirvo::test
