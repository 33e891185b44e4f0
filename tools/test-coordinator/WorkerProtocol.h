#pragma once

#include "TestCoordinator.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace mirvo::test {

// The worker side of the coordinator protocol on a TestCoordinator: polls hand out claims held for the
// time each gives the worker ("timeout_seconds"), heartbeats extend them, results and failures close them (a result sent again with the "submission_id"
// that was accepted is answered as accepted and changes nothing); benchmark reports and performance
// snapshots are kept. Requests must carry a worker's bearer token and id: the worker of the options, or
// any the coordinator's WorkerCredentials hold (a registered one).
//
//   auto& worker = WorkerProtocol::install(coordinator);
//   worker.enqueue(WorkerProtocol::claim("job-1", "shard-1", audioUrl));
//   coordinator.script(WorkerProtocol::pollPath, Script::respond(WorkerProtocol::rateLimited("30")));
//
// It reads requests with its own small JSON rules, independent of the client it serves.
class WorkerProtocol {
public:
    struct Options {
        QString token = QStringLiteral("test-worker-token");
        QString workerID = QStringLiteral("test-worker");
        // The lease of a claim that names no time of its own ("timeout_seconds"); a claim is held for the
        // time it gives the worker, from the claim and again from every heartbeat.
        std::chrono::seconds lease{120};
        // The longest silence between two heartbeats of a claim still being worked on (the worker beats
        // every 30 s).
        std::chrono::seconds heartbeatGap{45};
        Clock* clock = nullptr;          // lease times; none: the system clock
    };

    // Route patterns, for scripts and request lookups.
    static constexpr auto pollPath = "/api/v1/workers/poll";
    static constexpr auto heartbeatPath = "/api/v1/jobs/{job}/heartbeat";
    static constexpr auto heartbeatBatchPath = "/api/v1/jobs/heartbeat/batch";
    static constexpr auto resultPath = "/api/v1/jobs/{job}/result";
    static constexpr auto failPath = "/api/v1/jobs/{job}/fail";
    static constexpr auto benchmarksPath = "/api/v1/workers/me/benchmarks";
    static constexpr auto perfSnapshotPath = "/api/v1/workers/perf-snapshot";
    static constexpr auto networkProbePath = "/api/v1/workers/me/network-probe";

    // Registers the routes; the protocol lives as long as the coordinator.
    static WorkerProtocol& install(TestCoordinator& coordinator, Options options);
    static WorkerProtocol& install(TestCoordinator& coordinator);

    // A claim body as the coordinator sends it; more members can be added to the object.
    static QJsonObject claim(const QString& jobID, const std::optional<QString>& shardID, const QString& audioURL,
                             const QString& jobType = QStringLiteral("transcribe"));

    // ---- Work -------------------------------------------------------------------------------------
    // Queues a claim for the next polls. Urgent work is also handed to polls that ask for urgent only.
    void enqueue(QJsonObject claim, bool urgent = false);
    int queued() const { return int(m_queue.size()); }

    enum class ClaimState { active, completed, failed, expired, cancelled, reassigned };
    struct Claim {
        QString jobID;
        std::optional<QString> shardID;
        QJsonObject body;       // as handed out
        qint64 attempt = 1;
        ClaimState state = ClaimState::active;
        QDateTime claimedAt;
        QDateTime leaseUntil;
        int heartbeats = 0;
        QDateTime lastHeardAt;  // the claim or its latest heartbeat
        // The latest heartbeat of the unbroken run from the claim: one that comes after a silence longer
        // than heartbeatGap (an outage) and those after it leave it where it was.
        QDateTime heardSteadilyUntil;
        QJsonObject result;     // when completed
        int repeatedResults = 0; // the same result sent again after it was accepted
        QString failure;        // the "error" line, when failed
    };
    const std::vector<Claim>& claims() const { return m_claims; }
    const Claim* findClaim(const QString& jobID, const std::optional<QString>& shardID) const;
    // Ends a claim as the coordinator would: a later result gets 409 "shard_cancelled" (cancelled) or
    // 404 "not_owned" (reassigned); heartbeats get 404 / "not_owned". A job or shard it never handed
    // out gets 404 "not_found".
    bool cancel(const QString& jobID, const std::optional<QString>& shardID);
    bool reassign(const QString& jobID, const std::optional<QString>& shardID);
    // Expires leases whose time has passed and puts their work back in the queue, attempt + 1.
    int expireLeases();
    // On: a claim given back with a retryable failure report goes back in the queue, attempt + 1, with
    // the same body (the same audio link), as a coordinator that hands given-back work out again.
    void setReofferRetryable(bool on) { m_reofferRetryable = on; }
    // The active claims and their leases, as a coordinator's database keeps them across its restart; a
    // protocol on the restarted coordinator takes them back with restoreClaims. A claim whose lease ran
    // out meanwhile goes back in the queue, attempt + 1.
    QJsonArray activeClaims() const;
    void restoreClaims(const QJsonArray& claims);
    // The work waiting to be handed out (new, given back, expired), in queue order, kept the same way.
    QJsonArray queuedWork() const;
    void restoreQueue(const QJsonArray& queued);
    // The job and shard of each claim waiting in the queue.
    QList<std::pair<QString, std::optional<QString>>> queuedShards() const;
    // Called after every request that reached the worker routes (a claim may have changed).
    void setClaimsObserver(std::function<void()> observer) { m_claimsObserver = std::move(observer); }
    // Called with each claim whose result was just accepted.
    void setResultObserver(std::function<void(const Claim&)> observer) { m_resultObserver = std::move(observer); }

    // ---- Answers ----------------------------------------------------------------------------------
    // Headers added to every poll answer (size and strategy hints).
    void setPollHeaders(QList<std::pair<QByteArray, QByteArray>> headers) { m_pollHeaders = std::move(headers); }
    // A recommendation sent at the top of every batch answer that carries claims.
    void setModelRecommendation(std::optional<QJsonObject> recommendation) { m_recommendation = std::move(recommendation); }
    // From now on every request gets 401 with this body (the default names a revoked worker), on the
    // account routes too.
    void revokeCredential(QJsonObject body = QJsonObject{
                              {QStringLiteral("detail"), QJsonObject{{QStringLiteral("reason"), QStringLiteral("worker_revoked")}}}});

    // Ready-made special answers, for scripts.
    static Response rateLimited(const QByteArray& retryAfter = {});
    static Response maintenance(const QByteArray& retryAfter = {});
    static Response versionGate(const QString& minVersion, const QString& downloadURL);
    static Response operatorUpdateRequested();
    static Response rejection(int status, const QString& code, const QString& message);

    // ---- Records ----------------------------------------------------------------------------------
    struct Upload {
        QDateTime at;
        QJsonObject body;
    };
    const std::vector<Upload>& benchmarks() const { return m_benchmarks; }
    const std::vector<Upload>& perfSnapshots() const { return m_perfSnapshots; }
    // The last capability and machine-health headers of a poll, parsed; empty before the first.
    const QJsonObject& lastCapabilities() const { return m_lastCapabilities; }
    const QJsonObject& lastMachineHealth() const { return m_lastMachineHealth; }

    explicit WorkerProtocol(TestCoordinator& coordinator, Options options);

private:
    std::optional<Response> authorize(const RecordedRequest& request) const;
    Claim* find(const QString& jobID, const std::optional<QString>& shardID);
    QDateTime now() const;
    // How long a claim is held after it is handed out or heard from.
    qint64 leaseSeconds(const QJsonObject& body) const;
    Response withPollHeaders(Response response) const;

    Response onPoll(const RecordedRequest& request);
    // A heartbeat of an active claim: its lease extended, its unbroken run carried on.
    void heard(Claim& c);
    Response onHeartbeat(const RecordedRequest& request);
    Response onHeartbeatBatch(const RecordedRequest& request);
    Response onResult(const RecordedRequest& request);
    Response onFail(const RecordedRequest& request);

    TestCoordinator& m_coordinator;
    Options m_options;
    struct Queued {
        QJsonObject claim;
        bool urgent = false;
        qint64 attempt = 1;
    };
    std::deque<Queued> m_queue;
    std::vector<Claim> m_claims;
    QList<std::pair<QByteArray, QByteArray>> m_pollHeaders;
    std::optional<QJsonObject> m_recommendation;
    std::function<void(const Claim&)> m_resultObserver;
    std::function<void()> m_claimsObserver;
    bool m_reofferRetryable = false;
    std::vector<Upload> m_benchmarks;
    std::vector<Upload> m_perfSnapshots;
    QJsonObject m_lastCapabilities;
    QJsonObject m_lastMachineHealth;
};

} // namespace mirvo::test
