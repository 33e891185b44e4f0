/*
 * Keeps the last known legal status, the progress and error of an acceptance, and the key of the
 * last dashboard request. An arriving status goes through applyStatus, which passes it to the
 * setters and reports whether its versions still need showing. Every setter returns early on an
 * equal value, so applying the same status twice emits nothing the second time.
 */
#include "account/LegalModel.h"

namespace mirvo::account {

LegalModel::LegalModel(QObject* parent)
    : QObject(parent)
{
}

void LegalModel::setAcceptanceStatus(std::optional<WorkerLegalAcceptanceStatus> status)
{
    if (m_status == status)
        return;
    m_status = std::move(status);
    // One signal serves requiresAcceptance and both URLs, as all three are read from m_status. It
    // follows the store, so a directly connected slot reads the new status.
    Q_EMIT acceptanceStatusChanged();
}

QUrl LegalModel::workerAgreementURL() const
{
    return m_status ? m_status->workerAgreementURL : QUrl();
}

QUrl LegalModel::privacyPolicyURL() const
{
    return m_status ? m_status->privacyPolicyURL : QUrl();
}

void LegalModel::setAcceptingVersions(bool accepting)
{
    if (m_accepting == accepting)
        return;
    m_accepting = accepting;
    Q_EMIT isAcceptingVersionsChanged();
}

void LegalModel::setAcceptanceErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT acceptanceErrorMessageChanged();
}

void LegalModel::setDashboardRequestKey(std::optional<QString> key)
{
    if (m_dashboardRequestKey == key)
        return;
    m_dashboardRequestKey = std::move(key);
    Q_EMIT dashboardRequestKeyChanged();
}

QString LegalModel::requestKey(const WorkerLegalAcceptanceStatus& status)
{
    return status.workerAgreementVersion + u'|' + status.privacyPolicyVersion;
}

bool LegalModel::applyStatus(const WorkerLegalAcceptanceStatus& status)
{
    setAcceptanceStatus(status);
    setAcceptanceErrorMessage(std::nullopt);
    if (!status.requiresAcceptance) {
        // Dropping the key makes a later demand for the same versions count as new.
        setDashboardRequestKey(std::nullopt);
        return false;
    }
    const QString key = requestKey(status);
    // Versions "3" and "5" give "3|5": the first such status returns true, a repeat returns false.
    if (m_dashboardRequestKey == key)
        return false;
    setDashboardRequestKey(key);
    return true;
}

void LegalModel::clear()
{
    setAcceptanceStatus(std::nullopt);
    setAcceptingVersions(false);
    setAcceptanceErrorMessage(std::nullopt);
    setDashboardRequestKey(std::nullopt);
}

QVariant LegalModel::acceptanceErrorMessageValue() const
{
    // An invalid QVariant reaches QML as undefined.
    return m_errorMessage ? QVariant(*m_errorMessage) : QVariant();
}

QVariant LegalModel::dashboardRequestKeyValue() const
{
    return m_dashboardRequestKey ? QVariant(*m_dashboardRequestKey) : QVariant();
}

} // namespace mirvo::account
