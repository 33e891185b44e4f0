#pragma once

#include "account/LegalTypes.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace mirvo::account {

// What the coordinator last said about the worker's acceptance of the worker agreement and privacy
// policy, and the state of an acceptance the owner started. Main thread only; the state model is its
// only writer. Every property notifies only when its value changes.
class LegalModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool requiresAcceptance READ requiresAcceptance NOTIFY acceptanceStatusChanged FINAL)
    Q_PROPERTY(QUrl workerAgreementURL READ workerAgreementURL NOTIFY acceptanceStatusChanged FINAL)
    Q_PROPERTY(QUrl privacyPolicyURL READ privacyPolicyURL NOTIFY acceptanceStatusChanged FINAL)
    Q_PROPERTY(bool isAcceptingVersions READ isAcceptingVersions NOTIFY isAcceptingVersionsChanged FINAL)
    // Text, or undefined when absent.
    Q_PROPERTY(QVariant acceptanceErrorMessage READ acceptanceErrorMessageValue NOTIFY acceptanceErrorMessageChanged
                   FINAL)
    Q_PROPERTY(QVariant dashboardRequestKey READ dashboardRequestKeyValue NOTIFY dashboardRequestKeyChanged FINAL)

public:
    explicit LegalModel(QObject* parent = nullptr);

    const std::optional<WorkerLegalAcceptanceStatus>& acceptanceStatus() const { return m_status; }
    void setAcceptanceStatus(std::optional<WorkerLegalAcceptanceStatus> status);
    // The status's own verdict; false while no status is known.
    bool requiresAcceptance() const { return m_status && m_status->requiresAcceptance; }
    QUrl workerAgreementURL() const;
    QUrl privacyPolicyURL() const;

    bool isAcceptingVersions() const { return m_accepting; }
    void setAcceptingVersions(bool accepting);

    const std::optional<QString>& acceptanceErrorMessage() const { return m_errorMessage; }
    void setAcceptanceErrorMessage(std::optional<QString> message);

    const std::optional<QString>& dashboardRequestKey() const { return m_dashboardRequestKey; }
    void setDashboardRequestKey(std::optional<QString> key);

    // "<worker agreement version>|<privacy policy version>"
    static QString requestKey(const WorkerLegalAcceptanceStatus& status);

    // A status arrived (from a refresh or an acceptance): stores it, clears the error, and keeps the
    // request key of a status that requires acceptance (none otherwise). True when that key is new,
    // so the dashboard should be brought forward once for these versions.
    bool applyStatus(const WorkerLegalAcceptanceStatus& status);
    // Back to the state of a new model.
    void clear();

Q_SIGNALS:
    void acceptanceStatusChanged();
    void isAcceptingVersionsChanged();
    void acceptanceErrorMessageChanged();
    void dashboardRequestKeyChanged();

private:
    QVariant acceptanceErrorMessageValue() const;
    QVariant dashboardRequestKeyValue() const;

    std::optional<WorkerLegalAcceptanceStatus> m_status;
    bool m_accepting = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_dashboardRequestKey;
};

} // namespace mirvo::account
