#pragma once

// The worker agreement and privacy policy: the versions the coordinator publishes and what this worker
// has accepted of them.

#include "domain/Json.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace mirvo::account {

// GET /api/v1/legal/versions
struct LegalVersions {
    QString workerAgreementVersion;
    QString privacyPolicyVersion;
    QUrl workerAgreementURL;
    QUrl privacyPolicyURL;

    static JsonResult<LegalVersions> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const LegalVersions&) const = default;
};

// GET and POST /api/v1/workers/me/legal-acceptance
struct WorkerLegalAcceptanceStatus {
    QString workerAgreementVersion;
    QString privacyPolicyVersion;
    QUrl workerAgreementURL;
    QUrl privacyPolicyURL;
    std::optional<QString> acceptedWorkerAgreementVersion;
    std::optional<QString> acceptedPrivacyPolicyVersion;
    std::optional<QString> workerAgreementAcceptedAt;
    std::optional<QString> privacyPolicyAcceptedAt;
    bool workerAgreementCurrent = false;
    bool privacyPolicyCurrent = false;
    // The coordinator's own verdict, taken as sent.
    bool requiresAcceptance = false;

    static JsonResult<WorkerLegalAcceptanceStatus> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const WorkerLegalAcceptanceStatus&) const = default;
};

} // namespace mirvo::account
