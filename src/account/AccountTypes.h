#pragma once

// Small coordinator answers: the signed-in account, the latest application version, and what each
// model the worker runs has served and earned.

#include "domain/Json.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo::account {

// GET /api/v1/accounts/me (camel-case keys).
struct AccountMeResponse {
    QString accountId;  // text or a number on the wire
    bool uiReviewEntitled = false;  // missing or null: false

    static JsonResult<AccountMeResponse> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const AccountMeResponse&) const = default;
};

// GET /api/v1/app/latest-version
struct AppVersion {
    QString version;
    std::optional<QString> minVersion;
    QString downloadURL;  // kept as text, not checked as an address
    std::optional<QString> releaseNotes;

    static JsonResult<AppVersion> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const AppVersion&) const = default;
};

// One model the worker has served.
struct WorkerServiceEntry {
    QString backend;
    QString model;
    QString displayName;
    qint64 shardsTodayCount = 0;
    qint64 shards7dCount = 0;
    double earningsTodayUSD = 0;
    double earnings7dUSD = 0;
    QStringList topPartners;
    std::optional<QString> lastServedAt;
    std::optional<double> hourlyEstimateUSD;

    // "<backend>/<model>"
    QString id() const { return backend + u'/' + model; }
    static JsonResult<WorkerServiceEntry> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const WorkerServiceEntry&) const = default;
};

// GET /api/v1/workers/me/services/summary
struct WorkerServicesSummary {
    QList<WorkerServiceEntry> entries;

    static JsonResult<WorkerServicesSummary> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const WorkerServicesSummary&) const = default;
};

} // namespace mirvo::account
