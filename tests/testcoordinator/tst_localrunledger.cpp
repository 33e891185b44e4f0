// The local run's account answers, driven through accepted results on a manual clock and checked
// against each other and against the ledger: sums, worked time and pace, job records, served models,
// check-ins, releases and Friday payouts, all counted in the run's time zone.

#include "HttpTestClient.h"
#include "LocalRun.h"
#include "LocalRunTestOptions.h"
#include "ManualClock.h"
#include "TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cmath>

using namespace mirvo;
using namespace mirvo::test;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

const QList<std::pair<QByteArray, QByteArray>> ledgerHeaders{{"Authorization", "Bearer test-worker-token"},
                                                             {"X-Worker-ID", "test-worker"}};

// Dollars equal to the cent's hundredth, as JSON doubles of sums may differ in the last bits.
bool sameMoney(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

// A local run on a manual clock in a given zone, with a client that asks it.
class Run {
public:
    Run(const QDateTime& start, const QByteArray& zone, std::chrono::seconds hold = std::chrono::minutes(2),
        const QString& ledgerFile = {})
        : clock(start)
    {
        LocalRun::Options options = localRunTestOptions();
        options.ledgerFile = ledgerFile;
        options.clock = &clock;
        options.worker.clock = &clock;
        options.zone = QTimeZone(zone);
        options.hold = hold;
        auto installed = LocalRun::install(coordinator, options);
        if (installed)
            run = *installed;
        else
            error = installed.error();
    }

    QJsonValue get(const QString& pathAndQuery)
    {
        auto call = client.run({"GET", coordinator.url(pathAndQuery), ledgerHeaders});
        status = call->status();
        return QJsonDocument::fromJson(call->body).isArray() ? QJsonValue(QJsonDocument::fromJson(call->body).array())
                                                             : QJsonValue(QJsonDocument::fromJson(call->body).object());
    }
    QJsonObject object(const QString& pathAndQuery) { return get(pathAndQuery).toObject(); }

    QJsonArray poll()
    {
        return get(u"/api/v1/workers/poll?max_shards=16"_s).toObject().value(u"items"_s).toArray();
    }

    int post(const QString& path, const QJsonObject& body)
    {
        auto call = client.run({"POST", coordinator.url(path),
                                ledgerHeaders + QList<std::pair<QByteArray, QByteArray>>{{"Content-Type", "application/json"}},
                                QJsonDocument(body).toJson()});
        return call->status();
    }

    // `wallSeconds`: the handler's own time, as the worker reports it.
    int result(const QJsonObject& claim, const QString& backend, const QString& model,
               std::optional<double> wallSeconds = std::nullopt)
    {
        QJsonObject body{{u"transcript"_s, u"words"_s}, {u"model"_s, model}, {u"backend"_s, backend},
                         {u"language"_s, u"en"_s}};
        if (wallSeconds)
            body.insert(u"performance"_s, QJsonObject{{u"wall_clock_seconds"_s, *wallSeconds}});
        return post(u"/api/v1/jobs/%1/result?shard_id=%2"_s.arg(claim.value(u"job_id"_s).toString(),
                                                                claim.value(u"shard_id"_s).toString()),
                    body);
    }

    ManualClock clock;
    TestCoordinator coordinator;
    LocalRun* run = nullptr;
    QString error;
    Client client;
    int status = 0;
};

double sumOf(const QJsonArray& values, const QString& key = {})
{
    double sum = 0;
    for (const QJsonValue& v : values)
        sum += key.isEmpty() ? v.toDouble() : v.toObject().value(key).toDouble();
    return sum;
}

class LocalRunLedgerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One job's results in a minute and a half: every answer tells the same story, then the hold
    // ends, then Friday pays.
    void answersAgreeThroughHoldAndFriday()
    {
        // Wednesday 16 December, 15:30 in Kolkata (a zone half an hour off whole hours).
        Run r(QDateTime(QDate(2026, 12, 16), QTime(10, 0), QTimeZone::UTC), "Asia/Kolkata");
        QVERIFY2(r.run, qPrintable(r.error));
        const QString tz = u"tz=Asia%2FKolkata"_s;

        const QJsonArray claims = r.poll();
        QCOMPARE(claims.size(), 6);
        const QDateTime polledAt = r.clock.now();
        for (qsizetype i = 0; i < claims.size(); ++i) {
            r.clock.advance(std::chrono::seconds(15));
            const bool whisper = i < 4;
            QCOMPARE(r.result(claims.at(i).toObject(), whisper ? u"whisper-cpp"_s : u"parakeet-tdt"_s,
                              whisper ? u"whisper-large-v3-turbo-q4"_s : u"parakeet-tdt-0.6b-v2"_s),
                     200);
        }
        const QDateTime lastResultAt = r.clock.now();
        r.clock.advance(std::chrono::seconds(10));
        r.post(u"/api/v1/jobs/job_00000001/heartbeat"_s, {});  // the job is done; still a check-in

        const LocalLedger& ledger = r.run->ledger();
        const double lifetime = double(ledger.lifetimeMicros()) / 1e6;
        QCOMPARE(ledger.entries().size(), 6);
        QVERIFY(sameMoney(lifetime, 0.72));  // six minutes at $0.002 a second

        // The sums: today <= week <= lifetime, the same figure wherever it is shown.
        QJsonObject board = r.object(u"/api/v1/workers/me/dashboard"_s);
        QCOMPARE(r.status, 200);
        QJsonObject summary = r.object(u"/api/v1/workers/me/earnings/summary?"_s + tz);
        const QJsonArray daily = r.get(u"/api/v1/workers/me/earnings/daily?days=7&"_s + tz).toArray();
        const QJsonArray hours = r.object(u"/api/v1/workers/me/earnings/by-hour?days=7&"_s + tz).value(u"hours"_s).toArray();
        const QJsonObject weekly = r.object(u"/api/v1/workers/me/weekly-summary"_s);
        const QJsonObject payouts = board.value(u"payout_summary"_s).toObject();
        QVERIFY(sameMoney(payouts.value(u"total_earned_usd"_s).toDouble(), lifetime));
        QVERIFY(sameMoney(summary.value(u"today_usd"_s).toDouble(), lifetime));
        QVERIFY(sameMoney(summary.value(u"month_to_date_usd"_s).toDouble(), lifetime));
        // The month is the hourly pace shown beside it over an average month: the two check by multiplying.
        const double hourly = std::round(summary.value(u"recent_hourly_usd"_s).toDouble() * 100) / 100;
        QVERIFY(hourly > 0);
        QVERIFY(sameMoney(summary.value(u"month_projection_usd"_s).toDouble(), hourly * 730));
        QVERIFY(sameMoney(summary.value(u"delta_vs_yesterday_usd"_s).toDouble(), lifetime));
        QCOMPARE(weekly.value(u"earnings_microusd"_s).toInteger(), ledger.lifetimeMicros());
        QCOMPARE(daily.size(), 7);
        QCOMPARE(daily.last().toObject().value(u"date"_s).toString(), u"2026-12-16"_s);
        QVERIFY(sameMoney(sumOf(daily, u"amount_usd"_s), lifetime));
        QCOMPARE(hours.size(), 24);
        QVERIFY(sameMoney(hours.at(15).toDouble(), lifetime));  // 15:30 local
        QVERIFY(sameMoney(sumOf(hours), lifetime));
        // Jobs are counted as the job records list them: one job of six shards.
        const QJsonObject jobs = board.value(u"jobs_completed"_s).toObject();
        QCOMPARE(jobs.value(u"today"_s).toInt(), 1);
        QCOMPARE(jobs.value(u"this_week"_s).toInt(), 1);
        QCOMPARE(jobs.value(u"all_time"_s).toInt(), 1);
        QCOMPARE(summary.value(u"jobs_completed_today"_s).toInt(), 1);

        // Worked time and pace: a minute and a half from the poll to the last result (a started minute counts).
        QCOMPARE(summary.value(u"today_work_minutes"_s).toInt(), 2);
        QCOMPARE(summary.value(u"today_active_minutes"_s).toInt(), 2);
        QCOMPARE(summary.value(u"today_hourly_usd"_s).toDouble(), std::round(lifetime * 3600 / 90 * 10000) / 10000);
        // All of it lies in the recent window: the recent pace is the same pace per hour of work.
        QCOMPARE(summary.value(u"recent_hourly_usd"_s).toDouble(), summary.value(u"today_hourly_usd"_s).toDouble());
        QCOMPARE(summary.value(u"recent_completed_shards"_s).toInt(), 6);
        QCOMPARE(weekly.value(u"work_minutes"_s).toInt(), 2);
        QVERIFY(weekly.value(u"observed_minutes"_s).toInt() > 0);
        QVERIFY(weekly.value(u"observed_minutes"_s).toInt() <= weekly.value(u"eligible_minutes"_s).toInt());
        QCOMPARE(weekly.value(u"availability"_s).toObject().value(u"timezone"_s).toString(), u"Asia/Kolkata"_s);
        QCOMPARE(weekly.value(u"availability"_s).toObject().value(u"peak_id"_s).toString(), u"afternoon"_s);

        // Check-ins are fresh.
        const QJsonObject state = board.value(u"worker_state"_s).toObject();
        QCOMPARE(QDateTime::fromString(state.value(u"last_poll_at"_s).toString(), Qt::ISODate), polledAt);
        QCOMPARE(QDateTime::fromString(state.value(u"last_heartbeat"_s).toString(), Qt::ISODate), r.clock.now());

        // The job record behind the feed, and the models that served it.
        const QJsonArray top = r.get(u"/api/v1/workers/me/jobs/top?week=true"_s).toArray();
        QCOMPARE(top.size(), 1);
        const QJsonObject job = top.first().toObject();
        QCOMPARE(job.value(u"job_id"_s).toString(), u"job_00000001"_s);
        QCOMPARE(job.value(u"status"_s).toString(), u"completed"_s);
        QCOMPARE(job.value(u"duration_seconds"_s).toDouble(), 360.0);
        QVERIFY(sameMoney(job.value(u"amount_usd"_s).toDouble(), lifetime));
        QCOMPARE(QDateTime::fromString(job.value(u"completed_at"_s).toString(), Qt::ISODate), lastResultAt);
        const QJsonArray services = r.object(u"/api/v1/workers/me/services/summary"_s).value(u"entries"_s).toArray();
        QCOMPARE(services.size(), 2);
        double servedToday = 0;
        for (const QJsonValue& v : services) {
            const QJsonObject s = v.toObject();
            const bool whisper = s.value(u"backend"_s).toString() == "whisper-cpp"_L1;
            QCOMPARE(s.value(u"shards_today_count"_s).toInt(), whisper ? 4 : 2);
            QCOMPARE(s.value(u"shards_7d_count"_s).toInt(), whisper ? 4 : 2);
            QCOMPARE(s.value(u"display_name"_s).toString(), whisper ? u"Whisper large-v3-turbo"_s : u"Parakeet TDT v2"_s);
            QCOMPARE(QDateTime::fromString(s.value(u"last_served_at"_s).toString(), Qt::ISODate),
                     whisper ? polledAt.addSecs(60) : lastResultAt);
            QVERIFY(s.value(u"hourly_estimate_usd"_s).toDouble() > 0);
            servedToday += s.value(u"earnings_today_usd"_s).toDouble();
        }
        QVERIFY(sameMoney(servedToday, lifetime));

        // Everything still held; the coming Friday (18 December, 09:00 in Kolkata) pays it.
        auto balancesAre = [](const QJsonObject& b, double held, double available) {
            const QJsonObject e = b.value(u"earnings_usd"_s).toObject();
            return sameMoney(e.value(u"held"_s).toDouble(), held) && sameMoney(e.value(u"available"_s).toDouble(), available)
                   && sameMoney(e.value(u"total"_s).toDouble(), held + available);
        };
        QVERIFY(balancesAre(board, lifetime, 0));
        QJsonObject upcoming = board.value(u"upcoming_disbursements"_s).toObject();
        QCOMPARE(upcoming.value(u"timezone"_s).toString(), u"Asia/Kolkata"_s);
        QCOMPARE(upcoming.value(u"this_friday"_s).toObject().value(u"date"_s).toString(), u"2026-12-18"_s);
        QCOMPARE(upcoming.value(u"this_friday"_s).toObject().value(u"date_label"_s).toString(), u"Friday Dec 18"_s);
        QCOMPARE(upcoming.value(u"this_friday"_s).toObject().value(u"amount_cents"_s).toInt(), 72);
        QCOMPARE(upcoming.value(u"next_friday"_s).toObject().value(u"date"_s).toString(), u"2026-12-25"_s);
        QCOMPARE(upcoming.value(u"next_friday"_s).toObject().value(u"amount_cents"_s).toInt(), 0);
        QVERIFY(!upcoming.contains(u"effective_hold_days"_s));
        QCOMPARE(board.value(u"activity"_s).toArray().size(), 6);
        QCOMPARE(board.value(u"activity"_s).toArray().first().toObject().value(u"status"_s).toString(), u"held"_s);
        QCOMPARE(board.value(u"hold_schedule"_s).toArray().size() >= 1, true);
        // The schedule lists the releases of held money, each with what is available after it.
        QJsonArray releases = board.value(u"release_schedule"_s).toArray();
        QVERIFY(!releases.isEmpty());
        qint64 releasedCents = 0;
        for (const QJsonValue& release : std::as_const(releases)) {
            releasedCents += release.toObject().value(u"amount_cents"_s).toInteger();
            QCOMPARE(release.toObject().value(u"running_available_cents"_s).toInteger(), releasedCents);
            QCOMPARE(release.toObject().value(u"release_date"_s).toString(), u"2026-12-16"_s);
        }
        QCOMPARE(releasedCents, 72);

        // The hold ends: released, not yet paid.
        r.clock.advance(std::chrono::minutes(3));
        board = r.object(u"/api/v1/workers/me/dashboard"_s);
        QVERIFY(balancesAre(board, 0, lifetime));
        QVERIFY(board.value(u"next_release"_s).isNull());
        QVERIFY(sameMoney(board.value(u"payout_summary"_s).toObject().value(u"released_usd"_s).toDouble(), lifetime));
        QCOMPARE(board.value(u"payout_summary"_s).toObject().value(u"disbursed_usd"_s).toDouble(), 0.0);
        QCOMPARE(board.value(u"activity"_s).toArray().first().toObject().value(u"status"_s).toString(), u"released"_s);
        // Nothing is held, so no release is to come: the available balance says what the Friday pays.
        QVERIFY(board.value(u"release_schedule"_s).toArray().isEmpty());
        QCOMPARE(board.value(u"upcoming_disbursements"_s).toObject().value(u"this_friday"_s).toObject()
                     .value(u"amount_cents"_s).toInt(), 72);
        QJsonObject requests = r.object(u"/api/v1/workers/me/payout-requests?limit=50&offset=0"_s);
        QCOMPARE(requests.value(u"total"_s).toInt(), 0);
        QCOMPARE(requests.value(u"available_cents"_s).toInt(), 72);
        QCOMPARE(requests.value(u"pending_cents"_s).toInt(), 0);

        // The next day: today starts from zero, the week and the lifetime keep it.
        r.clock.setNow(QDateTime(QDate(2026, 12, 17), QTime(12, 0), QTimeZone::UTC));
        summary = r.object(u"/api/v1/workers/me/earnings/summary?"_s + tz);
        QCOMPARE(summary.value(u"today_usd"_s).toDouble(), 0.0);
        QCOMPARE(summary.value(u"today_work_minutes"_s).toInt(), 0);
        QVERIFY(sameMoney(summary.value(u"delta_vs_yesterday_usd"_s).toDouble(), -lifetime));
        // No pace today: the month is what it has earned so far.
        QVERIFY(sameMoney(summary.value(u"month_projection_usd"_s).toDouble(), lifetime));
        QCOMPARE(r.object(u"/api/v1/workers/me/weekly-summary"_s).value(u"earnings_microusd"_s).toInteger(),
                 ledger.lifetimeMicros());
        QCOMPARE(r.object(u"/api/v1/workers/me/dashboard"_s).value(u"jobs_completed"_s).toObject().value(u"today"_s).toInt(), 0);

        // Friday 09:00 in Kolkata has passed: paid in whole cents, never more than was earned.
        r.clock.setNow(QDateTime(QDate(2026, 12, 18), QTime(4, 0), QTimeZone::UTC));
        board = r.object(u"/api/v1/workers/me/dashboard"_s);
        const QJsonArray history = board.value(u"payout_history"_s).toArray();
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().toObject().value(u"amount_cents"_s).toInt(), 72);
        QCOMPARE(history.first().toObject().value(u"status"_s).toString(), u"sent"_s);
        const QJsonObject paid = board.value(u"payout_summary"_s).toObject();
        QCOMPARE(paid.value(u"disbursed_usd"_s).toDouble(), 0.72);
        QVERIFY(paid.value(u"disbursed_usd"_s).toDouble() <= paid.value(u"released_usd"_s).toDouble());
        QVERIFY(sameMoney(board.value(u"earnings_usd"_s).toObject().value(u"available"_s).toDouble(), lifetime - 0.72));
        upcoming = board.value(u"upcoming_disbursements"_s).toObject();
        QCOMPARE(upcoming.value(u"this_friday"_s).toObject().value(u"date"_s).toString(), u"2026-12-25"_s);
        QCOMPARE(upcoming.value(u"this_friday"_s).toObject().value(u"amount_cents"_s).toInt(), 0);
        QVERIFY(board.value(u"release_schedule"_s).toArray().isEmpty());
        requests = r.object(u"/api/v1/workers/me/payout-requests?limit=50&offset=0"_s);
        QCOMPARE(requests.value(u"total"_s).toInt(), 1);
        QCOMPARE(requests.value(u"items"_s).toArray().first().toObject().value(u"amount_cents"_s).toInt(), 72);
        QCOMPARE(requests.value(u"items"_s).toArray().first().toObject().value(u"method"_s).toString(), u"paypal"_s);
    }

    // A job whose shards are partly done is running in the feed; the next job comes first.
    void jobRecordsFollowTheWork()
    {
        Run r(QDateTime(QDate(2026, 12, 16), QTime(10, 0), QTimeZone::UTC), "UTC");
        QVERIFY2(r.run, qPrintable(r.error));
        const QJsonArray first = r.poll();
        for (const QJsonValue& claim : first) {
            r.clock.advance(std::chrono::seconds(5));
            QCOMPARE(r.result(claim.toObject(), u"whisper-cpp"_s, u"whisper-large-v3-turbo-q4"_s), 200);
        }
        const QJsonArray second = r.poll();
        r.clock.advance(std::chrono::seconds(5));
        QCOMPARE(r.result(second.first().toObject(), u"whisper-cpp"_s, u"whisper-large-v3-turbo-q4"_s), 200);

        const QJsonArray top = r.get(u"/api/v1/workers/me/jobs/top?week=true"_s).toArray();
        QCOMPARE(top.size(), 2);
        QCOMPARE(top.at(0).toObject().value(u"job_id"_s).toString(), u"job_00000002"_s);
        QCOMPARE(top.at(0).toObject().value(u"status"_s).toString(), u"running"_s);
        QCOMPARE(top.at(1).toObject().value(u"status"_s).toString(), u"completed"_s);
        QVERIFY(sameMoney(sumOf(top, u"amount_usd"_s), r.run->earnedUsd()));
        QCOMPARE(top.at(1).toObject().value(u"model_identifier"_s).toString(), u"whisper-cpp/whisper-large-v3-turbo-q4"_s);

        // A week later the job records and the week's figures have moved on; the lifetime has not.
        r.clock.advance(std::chrono::days(8));
        QVERIFY(r.get(u"/api/v1/workers/me/jobs/top?week=true"_s).toArray().isEmpty());
        const QJsonObject board = r.object(u"/api/v1/workers/me/dashboard"_s);
        QCOMPARE(board.value(u"jobs_completed"_s).toObject().value(u"this_week"_s).toInt(), 0);
        // The second job is still running: one job done.
        QCOMPARE(board.value(u"jobs_completed"_s).toObject().value(u"all_time"_s).toInt(), 1);
        const QJsonObject service = r.object(u"/api/v1/workers/me/services/summary"_s).value(u"entries"_s).toArray()
                                        .first().toObject();
        QCOMPARE(service.value(u"shards_7d_count"_s).toInt(), 0);
        QVERIFY(service.contains(u"last_served_at"_s));
    }

    // Worked time is one figure on every card: minutes spent only checking in (a worker waiting to be idle)
    // are not work, and today's and the week's agree while all the work is today's.
    void workedTimeIsOneFigure()
    {
        Run r(QDateTime(QDate(2026, 12, 16), QTime(10, 0), QTimeZone::UTC), "UTC");
        QVERIFY2(r.run, qPrintable(r.error));
        for (int i = 0; i < 4; ++i) {
            r.post(u"/api/v1/jobs/none/heartbeat"_s, {});
            r.clock.advance(std::chrono::seconds(50));
        }
        const QJsonArray claims = r.poll();
        r.clock.advance(std::chrono::seconds(40));
        QCOMPARE(r.result(claims.first().toObject(), u"whisper-cpp"_s, u"m"_s), 200);
        r.clock.advance(std::chrono::seconds(20));
        QJsonObject summary = r.object(u"/api/v1/workers/me/earnings/summary"_s);
        QCOMPARE(summary.value(u"today_active_minutes"_s).toInt(), 1);
        QCOMPARE(summary.value(u"today_work_minutes"_s).toInt(), 1);
        QCOMPARE(r.object(u"/api/v1/workers/me/weekly-summary"_s).value(u"work_minutes"_s).toInt(), 1);

        for (qsizetype i = 1; i < claims.size(); ++i) {
            r.clock.advance(std::chrono::seconds(10));
            QCOMPARE(r.result(claims.at(i).toObject(), u"whisper-cpp"_s, u"m"_s), 200);
        }
        summary = r.object(u"/api/v1/workers/me/earnings/summary"_s);
        const int worked = summary.value(u"today_work_minutes"_s).toInt();
        QCOMPARE(worked, 2);  // 110 s from the poll to the last result, a started minute whole
        QCOMPARE(summary.value(u"today_active_minutes"_s).toInt(), worked);
        QCOMPARE(r.object(u"/api/v1/workers/me/weekly-summary"_s).value(u"work_minutes"_s).toInt(), worked);
        // The recent pace is per hour of work too: the minutes of waiting do not thin it out.
        QCOMPARE(summary.value(u"recent_hourly_usd"_s).toDouble(), summary.value(u"today_hourly_usd"_s).toDouble());
    }

    // A transcript finished before a coordinator outage and sent after it: the outage is not work, on the
    // hero's figure or the week's (90 s away made half a minute of work read two minutes).
    void aResultKeptThroughAnOutageCountsItsWorkOnly()
    {
        Run r(QDateTime(QDate(2026, 12, 16), QTime(10, 0), QTimeZone::UTC), "UTC");
        QVERIFY2(r.run, qPrintable(r.error));
        const QJsonArray claims = r.poll();
        QVERIFY(claims.size() >= 2);
        r.clock.advance(std::chrono::seconds(20));
        QCOMPARE(r.post(u"/api/v1/jobs/%1/heartbeat?shard_id=%2"_s.arg(claims.at(1).toObject().value(u"job_id"_s).toString(),
                                                                      claims.at(1).toObject().value(u"shard_id"_s).toString()),
                        {}),
                 200);
        r.clock.advance(std::chrono::seconds(90));
        // Back after the outage, the worker beats for what it holds before it sends the results: those
        // beats are of results kept, not of work.
        const auto beat = [&r](const QJsonObject& claim) {
            return r.post(u"/api/v1/jobs/%1/heartbeat?shard_id=%2"_s.arg(claim.value(u"job_id"_s).toString(),
                                                                          claim.value(u"shard_id"_s).toString()),
                          {});
        };
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(beat(claims.first().toObject()), 200);
            QCOMPARE(beat(claims.at(1).toObject()), 200);
            r.clock.advance(std::chrono::seconds(20));
        }
        QCOMPARE(r.result(claims.first().toObject(), u"whisper-cpp"_s, u"m"_s, 30.0), 200);
        QCOMPARE(r.result(claims.at(1).toObject(), u"whisper-cpp"_s, u"m"_s, 5.0), 200);
        const QJsonObject summary = r.object(u"/api/v1/workers/me/earnings/summary"_s);
        QCOMPARE(summary.value(u"today_work_minutes"_s).toInt(), 1);  // 30 s of work, not 150 s
        QCOMPARE(summary.value(u"today_active_minutes"_s).toInt(), 1);
        QCOMPARE(r.object(u"/api/v1/workers/me/weekly-summary"_s).value(u"work_minutes"_s).toInt(), 1);
        // A result without the handler's time keeps its whole claim.
        const QJsonArray more = r.poll();
        QVERIFY(!more.isEmpty());
        r.clock.advance(std::chrono::seconds(90));
        QCOMPARE(r.result(more.first().toObject(), u"whisper-cpp"_s, u"m"_s), 200);
        QCOMPARE(r.object(u"/api/v1/workers/me/earnings/summary"_s).value(u"today_work_minutes"_s).toInt(), 2);
    }

    // A shard given back for another try (paused, stopped) is offered again at the next poll, with its
    // attempt counted; one given back for good is not.
    void shardsGivenBackAreOfferedAgain()
    {
        Run r(QDateTime(QDate(2026, 12, 16), QTime(10, 0), QTimeZone::UTC), "UTC");
        QVERIFY2(r.run, qPrintable(r.error));
        const QJsonArray claims = r.poll();
        QVERIFY(claims.size() >= 2);
        const auto giveBack = [&r](const QJsonObject& claim, bool retryable) {
            return r.post(u"/api/v1/jobs/%1/fail?shard_id=%2"_s.arg(claim.value(u"job_id"_s).toString(),
                                                                   claim.value(u"shard_id"_s).toString()),
                          QJsonObject{{u"error"_s, u"code=paused; retryable=%1; message=worker paused"_s.arg(
                                                       retryable ? u"true"_s : u"false"_s)}});
        };
        QCOMPARE(giveBack(claims.at(0).toObject(), true), 200);
        QCOMPARE(giveBack(claims.at(1).toObject(), false), 200);
        QJsonObject offered;
        for (const QJsonValue& claim : r.poll()) {
            const QJsonValue shard = claim.toObject().value(u"shard_id"_s);
            QVERIFY(shard != claims.at(1).toObject().value(u"shard_id"_s));
            if (shard == claims.at(0).toObject().value(u"shard_id"_s))
                offered = claim.toObject();
        }
        QVERIFY(!offered.isEmpty());
        QCOMPARE(offered.value(u"attempt"_s).toInt(), claims.at(0).toObject().value(u"attempt"_s).toInt() + 1);
        QCOMPARE(r.result(offered, u"whisper-cpp"_s, u"m"_s), 200);
    }

    // A claim is the worker's for the time it gives ("timeout_seconds", ten minutes), from the claim and
    // again from each heartbeat: through an outage of the worker API longer than two minutes and across
    // the coordinator's restart; after that it goes out again.
    void claimsAreHeldForTheTimeTheyGive()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"ledger.json"_s);
        const QDateTime start(QDate(2026, 12, 16), QTime(10, 0), QTimeZone::UTC);
        const auto shardOf = [](const QJsonValue& claim) { return claim.toObject().value(u"shard_id"_s).toString(); };
        const auto beat = [](Run& r, const QJsonObject& claim) {
            return r.post(u"/api/v1/jobs/%1/heartbeat?shard_id=%2"_s.arg(claim.value(u"job_id"_s).toString(),
                                                                          claim.value(u"shard_id"_s).toString()),
                          {});
        };
        QJsonArray claims;
        {
            Run first(start, "UTC", std::chrono::minutes(2), file);
            QVERIFY2(first.run, qPrintable(first.error));
            claims = first.poll();
            QCOMPARE(claims.size(), 6);
            QCOMPARE(claims.first().toObject().value(u"timeout_seconds"_s).toInt(), 600);
            first.clock.advance(std::chrono::seconds(60));
            QCOMPARE(beat(first, claims.at(0).toObject()), 200);
            // Three minutes and a half without a word from the worker.
            first.clock.advance(std::chrono::seconds(210));
            QCOMPARE(first.result(claims.at(1).toObject(), u"whisper-cpp"_s, u"m"_s), 200);
            // None of the job's shards is handed out again meanwhile.
            for (const QJsonValue& other : first.poll())
                QVERIFY(other.toObject().value(u"job_id"_s).toString() != u"job_00000001"_s);
        }
        // The coordinator is down four minutes and comes back with its claims.
        Run second(start.addSecs(510), "UTC", std::chrono::minutes(2), file);
        QVERIFY2(second.run, qPrintable(second.error));
        QCOMPARE(second.result(claims.at(2).toObject(), u"whisper-cpp"_s, u"m"_s), 200);
        // Ten minutes from the heartbeat for the first, from the claim for the rest.
        second.clock.advance(std::chrono::seconds(120));
        QCOMPARE(second.result(claims.at(0).toObject(), u"whisper-cpp"_s, u"m"_s), 200);
        QCOMPARE(second.result(claims.at(3).toObject(), u"whisper-cpp"_s, u"m"_s), 404);
        QStringList again;
        for (const QJsonValue& claim : second.poll())
            if (claim.toObject().value(u"job_id"_s).toString() == u"job_00000001"_s) {
                again.append(shardOf(claim));
                QCOMPARE(claim.toObject().value(u"attempt"_s).toInt(), 2);
            }
        QCOMPARE(again, (QStringList{shardOf(claims.at(3)), shardOf(claims.at(4)), shardOf(claims.at(5))}));
        QCOMPARE(second.run->creditedResults(), 3);
    }

    // The work still queued when the coordinator stops (never handed out, or given back to be handed
    // out again) goes out after its restart, even for a job none of whose shards was accepted yet.
    void queuedWorkSurvivesARestart()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"ledger.json"_s);
        const QDateTime start(QDate(2026, 12, 16), QTime(10, 0), QTimeZone::UTC);
        QJsonArray claims;
        {
            Run first(start, "UTC", std::chrono::minutes(2), file);
            QVERIFY2(first.run, qPrintable(first.error));
            claims = first.get(u"/api/v1/workers/poll?max_shards=2"_s).toObject().value(u"items"_s).toArray();
            QCOMPARE(claims.size(), 2);
            const QJsonObject back = claims.at(1).toObject();
            QCOMPARE(first.post(u"/api/v1/jobs/%1/fail?shard_id=%2"_s.arg(back.value(u"job_id"_s).toString(),
                                                                          back.value(u"shard_id"_s).toString()),
                                QJsonObject{{u"error"_s, u"code=paused; retryable=true; message=worker paused"_s}}),
                     200);
        }
        Run second(start.addSecs(30), "UTC", std::chrono::minutes(2), file);
        QVERIFY2(second.run, qPrintable(second.error));
        QStringList offered;
        for (const QJsonValue& claim : second.poll()) {
            QCOMPARE(claim.toObject().value(u"job_id"_s).toString(), u"job_00000001"_s);
            offered.append(claim.toObject().value(u"shard_id"_s).toString());
            // Its audio where this coordinator serves it (a restart listens on another port).
            QCOMPARE(QUrl(claim.toObject().value(u"audio_url"_s).toString()).port(), second.coordinator.baseUrl().port());
        }
        // The four never handed out, then the one given back; the first is still the worker's.
        QCOMPARE(offered, (QStringList{u"job_00000001-shard-3"_s, u"job_00000001-shard-4"_s, u"job_00000001-shard-5"_s,
                                       u"job_00000001-shard-6"_s, u"job_00000001-shard-2"_s}));
        QCOMPARE(second.result(claims.at(0).toObject(), u"whisper-cpp"_s, u"m"_s), 200);

        // A claims file of an older run keeps no queue: every job it issued goes out again where no shard
        // of it is accepted or still out.
        QFile old(file + u".claims"_s);
        QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write(R"({"claims":[]})");
        old.close();
        Run third(start.addSecs(60), "UTC", std::chrono::minutes(2), file);
        QVERIFY2(third.run, qPrintable(third.error));
        QStringList reissued;
        for (const QJsonValue& claim : third.poll())
            reissued.append(claim.toObject().value(u"shard_id"_s).toString());
        QCOMPARE(reissued.size(), 5);
        QVERIFY(!reissued.contains(u"job_00000001-shard-1"_s));
        QVERIFY(reissued.contains(u"job_00000001-shard-2"_s));
    }

    // Days and hours are counted in the zone the request names, else the run's.
    void daysAndHoursFollowTheZone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("date");
        QTest::addColumn<int>("hour");
        // A result at 2026-12-16 20:01:30 UTC.
        QTest::newRow("UTC") << QByteArray("UTC") << u"2026-12-16"_s << 20;
        QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata") << u"2026-12-17"_s << 1;
        QTest::newRow("Los Angeles") << QByteArray("America/Los_Angeles") << u"2026-12-16"_s << 12;
        QTest::newRow("Kiritimati") << QByteArray("Pacific/Kiritimati") << u"2026-12-17"_s << 10;
    }

    void daysAndHoursFollowTheZone()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, date);
        QFETCH(int, hour);
        Run r(QDateTime(QDate(2026, 12, 16), QTime(20, 0), QTimeZone::UTC), zone);
        QVERIFY2(r.run, qPrintable(r.error));
        const QJsonArray claims = r.poll();
        r.clock.advance(std::chrono::seconds(90));
        QCOMPARE(r.result(claims.first().toObject(), u"whisper-cpp"_s, u"m"_s), 200);

        const QString tz = u"tz="_s + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(zone)));
        const QJsonArray daily = r.get(u"/api/v1/workers/me/earnings/daily?days=2&"_s + tz).toArray();
        QCOMPARE(daily.last().toObject().value(u"date"_s).toString(), date);
        QVERIFY(daily.last().toObject().value(u"amount_usd"_s).toDouble() > 0);
        const QJsonArray hours = r.object(u"/api/v1/workers/me/earnings/by-hour?days=1&"_s + tz).value(u"hours"_s).toArray();
        QVERIFY(hours.at(hour).toDouble() > 0);
        // Without a zone in the request, the run's own.
        QCOMPARE(r.get(u"/api/v1/workers/me/earnings/daily?days=1"_s).toArray().last().toObject().value(u"date"_s).toString(),
                 date);
        QCOMPARE(r.object(u"/api/v1/workers/me/dashboard"_s).value(u"upcoming_disbursements"_s).toObject()
                     .value(u"timezone"_s).toString(), QString::fromLatin1(zone));
    }

    // The Friday that pays a result: the first 09:00 Friday release at or after its hold ends.
    void fridayOfAResult_data()
    {
        QTest::addColumn<QDateTime>("accepted");
        QTest::addColumn<QDate>("friday");
        const QTimeZone utc = QTimeZone::UTC;
        QTest::newRow("released at the release") << QDateTime(QDate(2026, 12, 18), QTime(8, 58), utc) << QDate(2026, 12, 18);
        QTest::newRow("released after it") << QDateTime(QDate(2026, 12, 18), QTime(8, 59), utc) << QDate(2026, 12, 25);
        QTest::newRow("Saturday") << QDateTime(QDate(2026, 12, 19), QTime(0, 0), utc) << QDate(2026, 12, 25);
        QTest::newRow("Thursday night") << QDateTime(QDate(2026, 12, 17), QTime(23, 59), utc) << QDate(2026, 12, 18);
    }

    void fridayOfAResult()
    {
        QFETCH(QDateTime, accepted);
        QFETCH(QDate, friday);
        LocalLedger::Options options;
        options.zone = QTimeZone::UTC;
        const LocalLedger ledger(options);
        LocalLedger::Entry entry;
        entry.acceptedAt = accepted;
        const QDateTime paid = ledger.paidAt(entry);
        QCOMPARE(paid, QDateTime(friday, QTime(9, 0), QTimeZone::UTC));
    }

    // A run started on the ledger file of an earlier one continues its books: the same answers at the
    // same moment, new job ids, and earnings that keep adding up. A file it cannot read stops the run and
    // is left as it was.
    void ledgerContinuesInItsFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(u"ledger.json"_s);
        const QDateTime start(QDate(2026, 12, 16), QTime(10, 0), QTimeZone::UTC);
        const QStringList paths{u"/api/v1/workers/me/dashboard"_s, u"/api/v1/workers/me/earnings/summary"_s,
                                u"/api/v1/workers/me/weekly-summary"_s, u"/api/v1/workers/me/jobs/top?week=true"_s,
                                u"/api/v1/workers/me/services/summary"_s, u"/api/v1/workers/me/earnings/daily?days=7"_s};
        QList<QJsonValue> before;
        QDateTime stoppedAt;
        qint64 earned = 0;
        {
            Run first(start, "UTC", std::chrono::minutes(2), file);
            QVERIFY2(first.run, qPrintable(first.error));
            // The run stops with the last two shards of its job in hand.
            const QJsonArray claims = first.poll();
            for (qsizetype i = 0; i < 4; ++i) {
                first.clock.advance(std::chrono::seconds(20));
                QCOMPARE(first.result(claims.at(i).toObject(), u"whisper-cpp"_s, u"whisper-large-v3-turbo-q4"_s), 200);
            }
            // Past the ten minutes the last two claims gave the worker.
            first.clock.advance(std::chrono::minutes(11));
            stoppedAt = first.clock.now();
            for (const QString& path : paths)
                before.append(first.get(path));
            // Busy or idle is the moment's, not the books'.
            QJsonObject board = before.first().toObject();
            board.remove(u"worker_state"_s);
            before.first() = board;
            earned = first.run->ledger().lifetimeMicros();
        }
        QVERIFY(earned > 0);

        Run second(stoppedAt, "UTC", std::chrono::minutes(2), file);
        QVERIFY2(second.run, qPrintable(second.error));
        QJsonObject board = second.object(paths.first());
        QCOMPARE(board.value(u"worker_state"_s).toObject().value(u"last_poll_at"_s),
                 QJsonValue(start.toString(Qt::ISODate)));
        board.remove(u"worker_state"_s);
        QCOMPARE(QJsonValue(board), before.first());
        for (qsizetype i = 1; i < paths.size(); ++i)
            QCOMPARE(second.get(paths[i]), before[i]);
        // The unfinished job's shards go out again, then new jobs follow the old ones.
        QJsonArray claims = second.poll();
        QCOMPARE(claims.size(), 2);
        for (const QJsonValue& claim : claims) {
            QCOMPARE(claim.toObject().value(u"job_id"_s).toString(), u"job_00000001"_s);
            second.clock.advance(std::chrono::seconds(20));
            QCOMPARE(second.result(claim.toObject(), u"whisper-cpp"_s, u"whisper-large-v3-turbo-q4"_s), 200);
        }
        QCOMPARE(second.object(u"/api/v1/workers/me/dashboard"_s).value(u"jobs_completed"_s).toObject()
                     .value(u"today"_s).toInt(), 1);
        claims = second.poll();
        QCOMPARE(claims.first().toObject().value(u"job_id"_s).toString(), u"job_00000002"_s);
        QCOMPARE(second.run->ledger().entries().size(), 6);
        QVERIFY(second.run->ledger().lifetimeMicros() > earned);
        const QJsonObject summary = second.object(u"/api/v1/workers/me/earnings/summary"_s);
        QCOMPARE(std::llround(summary.value(u"today_usd"_s).toDouble() * 1e6), second.run->ledger().lifetimeMicros());

        // A damaged file: the run does not start, names the file, and keeps it.
        for (const QByteArray& damaged : {QByteArray("{\"version\": 1, \"entries\": [{\"job_id\": \"j\"}]"),
                                          QByteArray("{\"version\": 1, \"jobs_issued\": 1, \"entries\": [{}]}"),
                                          QByteArray("{\"version\": 9}")}) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(damaged);
            out.close();
            Run broken(stoppedAt, "UTC", std::chrono::minutes(2), file);
            QVERIFY(!broken.run);
            QVERIFY2(broken.error.contains(file), qPrintable(broken.error));
            QFile in(file);
            QVERIFY(in.open(QIODevice::ReadOnly));
            QCOMPARE(in.readAll(), damaged);
        }
    }

    // Answers still need the worker's credential.
    void answersNeedTheWorker()
    {
        Run r(QDateTime(QDate(2026, 12, 16), QTime(10, 0), QTimeZone::UTC), "UTC");
        QVERIFY2(r.run, qPrintable(r.error));
        for (const char* path : {"/api/v1/workers/me/dashboard", "/api/v1/workers/me/earnings/summary",
                                 "/api/v1/workers/me/jobs/top?week=true", "/api/v1/workers/me/weekly-summary"}) {
            auto call = r.client.run({"GET", r.coordinator.url(QString::fromLatin1(path))});
            QCOMPARE(call->status(), 401);
        }
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(LocalRunLedgerTest)
#include "tst_localrunledger.moc"
