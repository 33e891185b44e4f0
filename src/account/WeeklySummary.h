#pragma once

#include "account/CoordinatorAPI.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <stop_token>

namespace mirvo::account {

// The coordinator's summary of the worker's current week.
struct WorkerWeeklySummary {
    struct DaypartBucket {
        QString id;
        QString label;
        double share = 0;   // of the week's quiet weight, 0 to 1
        double weight = 0;  // 0 when nothing was observed

        static JsonResult<DaypartBucket> fromJson(const QJsonValue& value);
        QJsonObject toJson() const;
        bool operator==(const DaypartBucket&) const = default;
    };
    struct Availability {
        QString timezone;
        QList<DaypartBucket> buckets;
        std::optional<QString> peakId;

        static JsonResult<Availability> fromJson(const QJsonValue& value);
        QJsonObject toJson() const;
        bool operator==(const Availability&) const = default;
    };
    struct Tip {
        QString id;
        QString message;

        static JsonResult<Tip> fromJson(const QJsonValue& value);
        QJsonObject toJson() const;
        bool operator==(const Tip&) const = default;
    };

    QString workerId;
    QString windowStart;  // as sent, never parsed
    QString windowEnd;
    qint64 windowDays = 0;
    qint64 eligibleMinutes = 0;
    qint64 observedMinutes = 0;
    qint64 workMinutes = 0;
    double observationCoverageRatio = 0;
    bool dataSufficient = false;
    qint64 earningsMicrousd = 0;  // signed
    QString currency;
    QString moneyUnit;
    Availability availability;
    Tip tip;

    static JsonResult<WorkerWeeklySummary> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const WorkerWeeklySummary&) const = default;
};

// The one request of the weekly summary card. It builds the request itself from config.yaml and the
// keyring on every call and keeps nothing between calls.
namespace WeeklySummaryClient {

inline constexpr auto path = "/api/v1/workers/me/weekly-summary";
inline constexpr std::chrono::seconds timeout{60};
// The networkError codes of the client's own refusals (NetworkFailure::qtError).
inline constexpr int notEnrolledCode = -1;
inline constexpr int invalidURLCode = -2;

// Sends nothing unless enrolled, and the token only to https or loopback http, never redirected to
// another origin. The session's limits replace the 60 s timeout (tests).
QCoro::Task<APIResult<WorkerWeeklySummary>> fetch(CoordinatorSession session = {}, std::stop_token stop = {});

// The fixed summaries shown with demo data.
const WorkerWeeklySummary& demoSummary();
const WorkerWeeklySummary& zeroSummary();

} // namespace WeeklySummaryClient
} // namespace mirvo::account
