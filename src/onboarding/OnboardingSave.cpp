/*
 * Finishes setup by storing what registration produced, and shows the done step. It needs the
 * identity set by the connection step, obtains an account session if that identity carries none,
 * and saves the contact email unless this is a re-enrolment. The requests that can wait come first
 * and the local writes follow, ending with the configuration file. A failure before the file is in
 * place sets an error, clears the working flag and leaves the step open for another try.
 */
#include "onboarding/OnboardingViewModel.h"

#include "config/AppSettings.h"
#include "config/KeychainStore.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigWriter.h"
#include "onboarding/OnboardingViewModelPrivate.h"
#include "platform/Clock.h"

using namespace Qt::StringLiterals;
using mirvo::account::AccountSessionFetchResult;

namespace mirvo::onboarding {

QCoro::Task<void> OnboardingViewModel::saveConfiguration()
{
    if (!m_isSessionActive)
        co_return;
    QPointer self(this);
    const quint64 generation = m_sessionGeneration;

    if (!m_registrationResponse) {
        setError(u"Complete the connection step before saving."_s);
        setStep(OnboardingStep::identity);
        co_return;
    }
    // Re-enrolment skips this check and also the request further down that sends the address.
    if (!m_isReEnrollment && !contactEmailIsValid()) {
        setError(u"Enter a valid email address so Mirvo can contact you about this worker and payouts."_s);
        co_return;
    }
    applyAppearanceSurfaceChoices();

    // A replay stores the disk budget and shows the same done step, but writes no keyring items
    // and no config.yaml.
    if (m_isDemoReplay) {
        persistDiskBudget();
        m_summary = OnboardingSummary{m_workerID, m_coordinatorURL, presetDisplayName(m_configuration.preset)};
        m_hasSavedConfiguration = true;
        Q_EMIT summaryChanged();
        Q_EMIT identityStateChanged();
        setStep(OnboardingStep::done);
        co_return;
    }

    setError(std::nullopt);
    setWorking(true);
    // A copy, because the member can change during the waits below, and applySessionFailure clears
    // the identity when the account is gone.
    const auto registration = *m_registrationResponse;
    auto client = d->deps.registrationClient;

    QString accountID;
    QString sessionToken;
    // Both parts are needed. An identity reused during re-enrolment has neither, so it takes the
    // branch that fetches them.
    if (registration.accountID && registration.accountSessionToken) {
        accountID = *registration.accountID;
        sessionToken = *registration.accountSessionToken;
    } else {
        // The local sessionToken is the account's token and hides the method of the same name, so
        // this-> is required to reach the method, whose value governs the running request.
        const auto session = co_await client->fetchAccountSession(m_coordinatorURL, registration.workerID,
                                                                  registration.workerToken, this->sessionToken());
        if (!isCurrent(self, generation))
            co_return;
        if (session.kind != AccountSessionFetchResult::Kind::authenticated) {
            applySessionFailure(session, OnboardingText::couldNotVerifyAccount());
            setWorking(false);
            co_return;
        }
        accountID = session.session->accountID;
        sessionToken = session.session->accountSessionToken;
    }

    if (!m_isReEnrollment) {
        const auto saved =
            co_await client->saveContactEmail(m_coordinatorURL, m_contactEmail.trimmed(), sessionToken, this->sessionToken());
        // Closed meanwhile: nothing is stored for a session that ended.
        if (!isCurrent(self, generation))
            co_return;
        if (!saved) {
            setError(saved.error().description());
            setWorking(false);
            co_return;
        }
        // The address is taken back from the answer, so the page holds what the coordinator
        // returned and not the raw input.
        setContactEmail(saved->email);
    }

    // From here on nothing suspends: the keyring items, the budget and config.yaml are written in one go,
    // config.yaml last so the launch gate reports enrolment only once everything else is in place.
    const auto failed = [this](const QString& what, const QString& detail) {
        // The log names the step that failed, while the owner sees one general text for all of
        // them. The lambda returns void, which is what lets the callers write co_return
        // failed(...) in a single statement.
        qCWarning(lcOnboarding).noquote() << "Saving setup failed at" << what << ":" << detail;
        setError(OnboardingText::credentialsNotSaved());
        setWorking(false);
    };
    auto& keychain = *d->deps.keychain;
    // The token is stored first because the configuration refers to it through tokenRef. If a
    // later write fails, the items already stored remain and the next save writes them again.
    const auto tokenRef = keychain.storeWorkerToken(registration.workerToken, m_coordinatorURL, registration.workerID);
    if (!tokenRef)
        co_return failed(u"the worker token"_s, tokenRef.error().message());
    if (auto written = keychain.write(QString(KeychainStore::appService), QString(KeychainStore::accountIDAccount),
                                      accountID);
        !written)
        co_return failed(u"the account identifier"_s, written.error().message());
    if (auto written = keychain.write(QString(KeychainStore::appService),
                                      QString(KeychainStore::accountSessionTokenAccount), sessionToken);
        !written)
        co_return failed(u"the account session"_s, written.error().message());

    d->deps.flushConfigurationStore();
    persistDiskBudget();

    WorkerConfigWriter writer{m_coordinatorURL, registration.workerID, *tokenRef, m_configuration};
    // The budget chosen during setup replaces whatever m_configuration carries, so the file agrees
    // with the value persistDiskBudget has just stored.
    writer.configuration.diskBudgetGB = m_diskBudgetGB;
    // A writer function supplied through deps takes precedence; without one the real files are
    // written.
    const auto written = d->deps.writeConfiguration
        ? d->deps.writeConfiguration(writer)
        : writer.write(*d->clock, WorkerConfigWriter::identityFileWriter());
    if (!written) {
        // Only a failed identity file is let through, and setup then still counts as saved. Any
        // other kind means config.yaml was not written, so the save stops before the summary and
        // the done step.
        if (written.error().kind != ConfigFileError::Kind::IdentityFile)
            co_return failed(u"config.yaml"_s, written.error().message());
        // config.yaml is in place and the worker runs from it; the identity file is only a record
        // for diagnostics and is written again on the next save.
        qCWarning(lcOnboarding).noquote() << "Setup saved, but the worker identity file was not written:"
                                          << written.error().message();
    }

    m_summary = OnboardingSummary{registration.workerID, m_coordinatorURL, presetDisplayName(m_configuration.preset)};
    m_hasSavedConfiguration = true;
    // Done for a real save and not for a replay, whose name was registered nowhere.
    rememberWorkerName();
    Q_EMIT summaryChanged();
    Q_EMIT identityStateChanged();
    setStep(OnboardingStep::done);
    setWorking(false);
}

} // namespace mirvo::onboarding
