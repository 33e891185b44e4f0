/*
 * Fetches the worker's weekly summary from the coordinator and decodes the JSON answer into a
 * typed record. Field tables, one per record type, drive both reading and writing. A fetch passes
 * through enrollment, URL check, request, a judgement of who answered, HTTP status and decoding;
 * the first step that fails ends it with an error, and no partial summary is returned. Two fixed
 * summaries are built locally, without a request, from one function.
 */
#include "account/WeeklySummary.h"

#include "account/WireRecord.h"
#include "config/OnboardingLaunchGate.h"
#include "domain/ReplyOrigin.h"
#include "domain/TransportSecurity.h"

#include <QNetworkRequest>

namespace mirvo::account {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using wire::field;

using DaypartBucket = WorkerWeeklySummary::DaypartBucket;
using Availability = WorkerWeeklySummary::Availability;
using Tip = WorkerWeeklySummary::Tip;

template <>
struct wire::Fields<DaypartBucket> {
    static inline const std::tuple fields{
        field("id"_L1, &DaypartBucket::id),
        field("label"_L1, &DaypartBucket::label),
        field("share"_L1, &DaypartBucket::share),
        field("weight"_L1, &DaypartBucket::weight),
    };
};
// The table must be defined before this macro, because the fromJson and toJson bodies it expands
// to instantiate readRecord and writeRecord over it.
MIRVO_WIRE_RECORD(DaypartBucket)

template <>
struct wire::Fields<Availability> {
    // Only peakId is optional: a missing or null peak_id leaves it empty, and toJson then omits
    // the key.
    static inline const std::tuple fields{
        field("timezone"_L1, &Availability::timezone),
        field("buckets"_L1, &Availability::buckets),
        field("peak_id"_L1, &Availability::peakId),
    };
};
MIRVO_WIRE_RECORD(Availability)

template <>
struct wire::Fields<Tip> {
    static inline const std::tuple fields{
        field("id"_L1, &Tip::id),
        field("message"_L1, &Tip::message),
    };
};
MIRVO_WIRE_RECORD(Tip)

template <>
struct wire::Fields<WorkerWeeklySummary> {
    // Every member here is required, so an answer without a tip fails as a whole. Reading stops at
    // the first bad field in table order, and that is the key the error names.
    static inline const std::tuple fields{
        field("worker_id"_L1, &WorkerWeeklySummary::workerId),
        field("window_start"_L1, &WorkerWeeklySummary::windowStart),
        field("window_end"_L1, &WorkerWeeklySummary::windowEnd),
        field("window_days"_L1, &WorkerWeeklySummary::windowDays),
        field("eligible_minutes"_L1, &WorkerWeeklySummary::eligibleMinutes),
        field("observed_minutes"_L1, &WorkerWeeklySummary::observedMinutes),
        field("work_minutes"_L1, &WorkerWeeklySummary::workMinutes),
        field("observation_coverage_ratio"_L1, &WorkerWeeklySummary::observationCoverageRatio),
        field("data_sufficient"_L1, &WorkerWeeklySummary::dataSufficient),
        field("earnings_microusd"_L1, &WorkerWeeklySummary::earningsMicrousd),
        field("currency"_L1, &WorkerWeeklySummary::currency),
        field("money_unit"_L1, &WorkerWeeklySummary::moneyUnit),
        field("availability"_L1, &WorkerWeeklySummary::availability),
        field("tip"_L1, &WorkerWeeklySummary::tip),
    };
};
MIRVO_WIRE_RECORD(WorkerWeeklySummary)

namespace WeeklySummaryClient {

namespace {

// Shapes a refusal made before sending like a failed transfer, so callers handle one error kind
// and tell the cases apart by the code.
CoordinatorAPIError refused(int code, QString description)
{
    return CoordinatorAPIError::networkError(
        workerapi::NetworkFailure{workerapi::NetworkFailure::Reason::Transport, code, std::move(description)});
}

WorkerWeeklySummary fixedSummary(bool demo)
{
    WorkerWeeklySummary s;
    s.workerId = u"worker-demo-001"_s;
    s.windowStart = u"2026-07-12 15:00:00"_s;
    s.windowEnd = u"2026-07-19 15:00:00"_s;
    s.windowDays = 7;
    // 7 days of 1440 minutes.
    s.eligibleMinutes = 10080;
    s.observedMinutes = demo ? 840 : 0;
    s.workMinutes = demo ? 120 : 0;
    // 840 observed of 10080 eligible minutes, rounded.
    s.observationCoverageRatio = demo ? 0.0833 : 0;
    s.dataSufficient = demo;
    // 4250000 microusd is 4.25 USD.
    s.earningsMicrousd = demo ? 4250000 : 0;
    s.currency = u"USD"_s;
    s.moneyUnit = u"microusd"_s;
    s.availability.timezone = u"UTC"_s;
    // Shares add up to 1 and weights to 100; each share is its weight divided by 100.
    const std::array<std::tuple<QString, QString, double, double>, 4> dayparts{{
        {u"night"_s, u"Night"_s, 0.45, 45},
        {u"morning"_s, u"Morning"_s, 0.15, 15},
        {u"afternoon"_s, u"Afternoon"_s, 0.1, 10},
        {u"evening"_s, u"Evening"_s, 0.3, 30},
    }};
    // All four buckets are listed in both variants, so the zero summary keeps the same ids, labels
    // and order.
    for (const auto& [id, label, share, weight] : dayparts)
        s.availability.buckets.append({id, label, demo ? share : 0, demo ? weight : 0});
    // The peak names the bucket with the largest share, 0.45. With all shares zero there is no
    // peak, so peakId stays unset.
    if (demo) {
        s.availability.peakId = u"night"_s;
        s.tip = {u"nights_only"_s, u"Most quiet time is overnight."_s};
    } else {
        s.tip = {u"learning"_s,
                 u"Still learning this computer's rhythm. Check back after Mirvo has observed a bit more of your week."_s};
    }
    return s;
}

} // namespace

QCoro::Task<APIResult<WorkerWeeklySummary>> fetch(CoordinatorSession session, std::stop_token stop)
{
    OnboardingLaunchGate::LaunchState state = OnboardingLaunchGate::launchState();
    // The kind alone does not prove that enrollment holds a value, so both are tested before the
    // dereference below.
    if (state.kind != OnboardingLaunchGate::LaunchState::Kind::enrolled || !state.enrollment)
        co_return std::unexpected(refused(notEnrolledCode, u"Worker not enrolled"_s));
    const OnboardingLaunchGate::Enrollment& enrolled = *state.enrollment;

    // An absolute path: any path of the base URL is replaced, its scheme, host and port stay.
    const QUrl url = enrolled.baseURL.resolved(QUrl(QString::fromLatin1(path)));
    // Checked before the token is put on any request.
    if (!url.isValid() || url.host().isEmpty() || !isHttpsOrLoopbackHttp(url))
        co_return std::unexpected(refused(invalidURLCode, u"Invalid weekly-summary URL"_s));

    QNetworkRequest request(url);
    // Qt's default policy would also follow redirects to other hosts.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + enrolled.token.toUtf8());
    request.setRawHeader("X-Worker-ID", enrolled.config.workerID.toUtf8());
    request.setRawHeader("Accept", workerapi::jsonContentType);
    // The session is this coroutine's own copy, so filling in the limits does not change the
    // caller's.
    if (!session.limits)
        session.limits = workerapi::TransferLimits{timeout, timeout};

    auto answer = co_await sendThrough(session, std::move(request), "GET", std::nullopt, timeout, std::move(stop));
    if (!answer)
        co_return std::unexpected(CoordinatorAPIError::networkError(std::move(answer.error())));
    // A portal's or a proxy's page (a 401 or 403 among them) is no word of the coordinator's: it was not reached.
    const ReplyOrigin::Judgement whose = ReplyOrigin::judge(
        ReplyOrigin::Service::accountAPI, answer->status, answer->header("Content-Type").value_or(QByteArray()),
        answer->body);
    // This has to precede the status checks: otherwise a portal's 401 would be reported as
    // unauthorized.
    if (whose.isPath())
        co_return std::unexpected(CoordinatorAPIError::networkError(
            workerapi::NetworkFailure{workerapi::NetworkFailure::Reason::Transport, 0, whose.why}));
    if (answer->status == 401)
        co_return std::unexpected(CoordinatorAPIError::unauthorized());
    // A 403 from the coordinator ends here, with its status kept. A 204 passes, but its empty body
    // then fails as a decoding error.
    if (answer->status < 200 || answer->status > 299)
        co_return std::unexpected(CoordinatorAPIError::httpError(answer->status, std::nullopt, std::nullopt,
                                                                 std::nullopt));
    auto summary = wire::readBody<WorkerWeeklySummary>(answer->body);
    if (!summary)
        co_return std::unexpected(CoordinatorAPIError::decodingError(std::move(summary.error())));
    co_return std::move(*summary);
}

// Built on the first call and kept until the process exits, so callers may hold the reference.
const WorkerWeeklySummary& demoSummary()
{
    static const WorkerWeeklySummary summary = fixedSummary(true);
    return summary;
}

const WorkerWeeklySummary& zeroSummary()
{
    static const WorkerWeeklySummary summary = fixedSummary(false);
    return summary;
}

} // namespace WeeklySummaryClient
} // namespace mirvo::account
