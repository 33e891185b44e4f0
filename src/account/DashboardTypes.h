#pragma once

// The worker's standing as the coordinator describes it (GET /api/v1/workers/me/dashboard), and the
// activity histogram.

#include "account/PayoutTypes.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace mirvo::account {

struct WorkerDashboard {
    // The coordinator's view of the worker; an empty object is a valid state.
    struct WorkerState {
        std::optional<QString> status;  // "busy" (any case, trimmed): the coordinator sees the worker busy
        std::optional<QString> lastPollAt;
        std::optional<QString> lastHeartbeat;

        static JsonResult<WorkerState> fromJson(const QJsonValue& value);
        QJsonObject toJson() const;
        bool operator==(const WorkerState&) const = default;
    };

    struct JobsCompleted {
        qint64 today = 0;
        qint64 thisWeek = 0;
        qint64 allTime = 0;

        static JsonResult<JobsCompleted> fromJson(const QJsonValue& value);
        QJsonObject toJson() const;
        bool operator==(const JobsCompleted&) const = default;
    };

    // Dollars.
    struct EarningsUSD {
        double held = 0;
        double available = 0;
        double total = 0;

        static JsonResult<EarningsUSD> fromJson(const QJsonValue& value);
        QJsonObject toJson() const;
        bool operator==(const EarningsUSD&) const = default;
    };

    struct PayoutSummary {
        double totalEarnedUSD = 0;
        double releasedUSD = 0;
        double disbursedUSD = 0;
        double pendingUSD = 0;
        std::optional<QString> method;
        std::optional<QString> schedule;
        std::optional<QString> updatedAt;

        static JsonResult<PayoutSummary> fromJson(const QJsonValue& value);
        QJsonObject toJson() const;
        bool operator==(const PayoutSummary&) const = default;
    };

    // One piece of work and its pay.
    struct ActivityItem {
        QString payoutId;  // text or a number on the wire
        QString jobId;
        std::optional<QString> shardId;
        std::optional<double> durationSeconds;
        double payoutUSD = 0;
        QString status;  // "held", "released", "estimated" ...
        QString createdAt;
        std::optional<QString> holdUntil;
        std::optional<QString> releasedAt;

        const QString& id() const { return payoutId; }
        static JsonResult<ActivityItem> fromJson(const QJsonValue& value);
        QJsonObject toJson() const;
        bool operator==(const ActivityItem&) const = default;
    };

    // Earnings held until one release time.
    struct HoldEntry {
        QString holdUntil;
        double amountUSD = 0;
        qint64 itemCount = 0;

        static JsonResult<HoldEntry> fromJson(const QJsonValue& value);
        QJsonObject toJson() const;
        bool operator==(const HoldEntry&) const = default;
    };

    struct UpcomingDisbursements {
        struct Entry {
            QString date;       // "yyyy-MM-dd"
            QString dateLabel;  // ready-made display text
            qint64 amountCents = 0;
            double amountUSD = 0;

            static JsonResult<Entry> fromJson(const QJsonValue& value);
            QJsonObject toJson() const;
            bool operator==(const Entry&) const = default;
        };

        QString timezone;  // IANA identifier the days are counted in
        qint64 releaseHourLocal = 0;
        std::optional<qint64> effectiveHoldDays;
        Entry thisFriday;
        Entry nextFriday;

        static JsonResult<UpcomingDisbursements> fromJson(const QJsonValue& value);
        QJsonObject toJson() const;
        bool operator==(const UpcomingDisbursements&) const = default;
    };

    QString workerId;
    std::optional<WorkerState> workerState;
    JobsCompleted jobsCompleted;
    EarningsUSD earningsUSD;
    PayoutSummary payoutSummary;
    QList<PayoutDisbursement> payoutHistory;
    QString trustTier;
    std::optional<double> qualityScore;
    std::optional<QString> reputationUpdatedAt;
    std::optional<HoldEntry> nextRelease;
    QList<HoldEntry> holdSchedule;
    std::optional<QList<PayoutReleaseScheduleEntry>> releaseSchedule;
    QList<ActivityItem> activity;
    std::optional<UpcomingDisbursements> upcomingDisbursements;

    static JsonResult<WorkerDashboard> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const WorkerDashboard&) const = default;
};

// Active minutes by weekday and hour. Taken as any list of integer lists; the shape the application
// itself makes is 7 rows, Monday first, of 24 hours.
struct ActivityHistogramResponse {
    QString workerId;
    qint64 days = 0;
    qint64 sampleCount = 0;
    qint64 activeMinutesTotal = 0;
    QList<QList<qint64>> histogram;

    static JsonResult<ActivityHistogramResponse> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const ActivityHistogramResponse&) const = default;
};

} // namespace mirvo::account
