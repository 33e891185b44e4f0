#pragma once

// The coordinator's earnings answers. Money in *USD members is US dollars; dates and timestamps stay
// the text the coordinator sent.

#include "domain/Json.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace mirvo::account {

// GET /api/v1/workers/me/earnings/summary
struct EarningsSummary {
    double todayUSD = 0;
    qint64 todayActiveMinutes = 0;
    std::optional<qint64> todayWorkMinutes;
    double todayHourlyUSD = 0;
    std::optional<double> recentHourlyUSD;
    std::optional<qint64> recentWindowMinutes;
    std::optional<qint64> recentCompletedShards;
    qint64 jobsCompletedToday = 0;
    double deltaVsYesterdayUSD = 0;
    double monthToDateUSD = 0;
    double monthProjectionUSD = 0;

    static JsonResult<EarningsSummary> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const EarningsSummary&) const = default;
};

// One day of GET /api/v1/workers/me/earnings/daily (a top-level array).
struct DailyEarning {
    QString date;
    double amountUSD = 0;

    const QString& id() const { return date; }
    static JsonResult<DailyEarning> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const DailyEarning&) const = default;
};

// GET /api/v1/workers/me/earnings/by-hour: dollars per hour-of-day bucket, at whatever length it came.
struct EarningsByHour {
    QList<double> hours;

    static JsonResult<EarningsByHour> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const EarningsByHour&) const = default;
};

// One job of GET /api/v1/workers/me/jobs/top?week=true (a top-level array).
struct JobRecord {
    QString jobId;
    std::optional<QString> jobType;
    std::optional<QString> modelName;
    std::optional<QString> modelIdentifier;
    double durationSeconds = 0;
    double amountUSD = 0;
    std::optional<QString> completedAt;
    std::optional<QString> clientDisplayName;
    std::optional<QString> status;
    std::optional<QString> failureReason;

    const QString& id() const { return jobId; }
    static JsonResult<JobRecord> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const JobRecord&) const = default;
};

// The published earnings-estimate policy, GET /api/v1/earnings-estimate (camel-case keys).
struct EarningsEstimate {
    std::optional<double> workerPayoutRatePerHourUsd;
    QMap<QString, double> chipHourlyRatesUsd;
    QMap<QString, double> chipRealtimeFactors;
    qint64 defaultUtilizationPercent = 0;
    QMap<QString, double> projectionWindowHoursPerDay;
    double electricityCostPerHourUsd = 0;
    QString estimateDisclaimer;
    std::optional<qint64> policyVersion;
    std::optional<QString> publishedAt;
    bool isDefault = false;

    // The built-in policy, for when no published one is at hand.
    static const EarningsEstimate& conservativeOfflineFallback();

    // Estimated dollars a month for a processor description such as "Apple M2 Pro": the best-matching
    // chip's hourly rate (else the M2 rate, else 0.24) times the idle hours a day (else 12) times 30.
    // Only Apple M chip descriptions match a chip key, and a key matches whole words only, so
    // "Intel Core m3" and "Apple M10" take the fallback rate. None when the policy's numbers give
    // no finite value.
    std::optional<double> monthlyEstimate(QStringView chipDescription) const;
    // "$223" from 100 up (halves away from zero), else "$79.20"; point decimals in every locale.
    std::optional<QString> monthlyEstimateString(QStringView chipDescription) const;

    static JsonResult<EarningsEstimate> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const EarningsEstimate&) const = default;
};

} // namespace mirvo::account
