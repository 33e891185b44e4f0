#pragma once

// The coordinator's payout records: releases of held earnings, disbursements, preferences, the payout
// method on file and manual payout requests. *Cents members are whole US cents.

#include "domain/Json.h"
#include "domain/RawValue.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace mirvo::account {

// One release of held earnings.
struct PayoutReleaseScheduleEntry {
    QString releaseDate;
    std::optional<QString> holdUntil;
    qint64 amountCents = 0;
    double amountUSD = 0;
    qint64 itemCount = 0;
    qint64 runningAvailableCents = 0;
    double runningAvailableUSD = 0;
    QString status;
    std::optional<QString> note;

    // "<releaseDate>-<status>-<amountCents>-<itemCount>"
    QString id() const;
    static JsonResult<PayoutReleaseScheduleEntry> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const PayoutReleaseScheduleEntry&) const = default;
};

// One payout made or under way; every member may be absent.
struct PayoutDisbursement {
    std::optional<QString> payoutEventId;  // text or a number on the wire
    std::optional<qint64> amountCents;
    std::optional<double> amountUSD;
    std::optional<QString> status;
    std::optional<QString> method;
    std::optional<QString> createdAt;
    std::optional<QString> settledAt;

    // Drawn once when the value is made (copies keep it); never sent.
    QString localID = newLocalID();

    // payoutEventId, else localID: a disbursement without an event id keeps one identity, so lists
    // keep its row in place.
    QString id() const { return payoutEventId.value_or(localID); }

    static JsonResult<PayoutDisbursement> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    // Compares what the coordinator sent, not the local identity.
    bool operator==(const PayoutDisbursement& other) const;
    // A random UUID, 36 characters.
    static QString newLocalID();
};

// Where a manual payout can go.
enum class ManualPayoutMethodType { paypal, venmo };

// The payout preferences as the coordinator stored them (answer of PUT .../payout-prefs).
struct PayoutPreferences {
    QString method;
    QString schedule;
    QString updatedAt;

    static JsonResult<PayoutPreferences> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const PayoutPreferences&) const = default;
};

// The payout method on file.
struct WorkerManualPayoutMethod {
    QString id;
    QString workerID;
    ManualPayoutMethodType method = ManualPayoutMethodType::paypal;
    QString recipient;  // the PayPal address, or the Venmo handle or phone number

    static JsonResult<WorkerManualPayoutMethod> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const WorkerManualPayoutMethod&) const = default;
};

// One manual payout request and its progress.
struct ManualPayoutRequest {
    qint64 id = 0;
    QString workerID;
    qint64 amountCents = 0;
    double amountUSD = 0;
    ManualPayoutMethodType method = ManualPayoutMethodType::paypal;
    QString recipient;
    QString status;
    QString requestedAt;
    std::optional<QString> approvedAt;
    std::optional<QString> sentAt;
    std::optional<QString> rejectedAt;
    std::optional<QString> externalReference;
    std::optional<QString> operatorNote;
    std::optional<QString> settledBy;
    std::optional<qint64> payoutEventID;

    static JsonResult<ManualPayoutRequest> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const ManualPayoutRequest&) const = default;
};

// One page of manual payout requests with the worker's balances.
struct ManualPayoutRequestListResponse {
    QList<ManualPayoutRequest> items;
    qint64 total = 0;
    qint64 limit = 0;
    qint64 offset = 0;
    qint64 availableCents = 0;
    qint64 pendingCents = 0;
    qint64 minPayoutCents = 0;
    qint64 holdDays = 0;
    QList<PayoutReleaseScheduleEntry> releaseSchedule;  // missing or null on the wire: empty

    static JsonResult<ManualPayoutRequestListResponse> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const ManualPayoutRequestListResponse&) const = default;
};

} // namespace mirvo::account

template <>
struct mirvo::RawValues<mirvo::account::ManualPayoutMethodType> {
    static constexpr std::array table{
        std::pair{mirvo::account::ManualPayoutMethodType::paypal, QLatin1StringView("paypal")},
        std::pair{mirvo::account::ManualPayoutMethodType::venmo, QLatin1StringView("venmo")},
    };
};
