#pragma once

#include "TestCoordinator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <expected>
#include <map>
#include <optional>
#include <vector>

namespace mirvo::test {

// The account, registration and legal side of the coordinator on a TestCoordinator: registrations,
// accounts with their session tokens, the current and accepted legal versions, payout preferences,
// methods and requests, and the records the dashboard and earnings routes serve (valid answers by
// default, each settable). Worker credentials are the coordinator's WorkerCredentials, shared with
// WorkerProtocol: a registered worker's token works on the worker routes, and revoking fails both.
//
//   auto& account = AccountProtocol::install(coordinator);
//   account.addAccount("acct-1", "session-1");
//   account.addEnrollmentToken("invite-1", "acct-1");
//   coordinator.script(AccountProtocol::dashboardPath, Script::respond(AccountProtocol::rateLimited("30")));
//
// Like WorkerProtocol, it reads requests with its own small JSON rules.
class AccountProtocol {
public:
    struct Options {
        QString workerAgreementVersion = QStringLiteral("2026-01-01");
        QString privacyPolicyVersion = QStringLiteral("2026-01-01");
        QString workerAgreementURL = QStringLiteral("https://mirvo.computer/legal/worker-agreement");
        QString privacyPolicyURL = QStringLiteral("https://mirvo.computer/legal/privacy");
        // Registrations without an enrolment token are refused (401 "invitation required").
        bool enrollmentRequired = true;
        Clock* clock = nullptr;  // acceptance and update times; none: the system clock
    };

    // Route patterns, for scripts and request lookups.
    static constexpr auto legalVersionsPath = "/api/v1/legal/versions";
    static constexpr auto latestVersionPath = "/api/v1/app/latest-version";
    static constexpr auto earningsEstimatePath = "/api/v1/earnings-estimate";
    static constexpr auto registerPath = "/api/v1/workers/register";
    static constexpr auto sessionPath = "/api/v1/accounts/session/worker";
    static constexpr auto displayNamePath = "/api/v1/workers/me/display-name";
    static constexpr auto legalAcceptancePath = "/api/v1/workers/me/legal-acceptance";
    static constexpr auto dashboardPath = "/api/v1/workers/me/dashboard";
    static constexpr auto dailyEarningsPath = "/api/v1/workers/me/earnings/daily";
    static constexpr auto earningsByHourPath = "/api/v1/workers/me/earnings/by-hour";
    static constexpr auto earningsSummaryPath = "/api/v1/workers/me/earnings/summary";
    static constexpr auto topJobsPath = "/api/v1/workers/me/jobs/top";
    static constexpr auto servicesSummaryPath = "/api/v1/workers/me/services/summary";
    static constexpr auto payoutRequestsPath = "/api/v1/workers/me/payout-requests";
    static constexpr auto payoutPrefsPath = "/api/v1/workers/me/payout-prefs";
    static constexpr auto payoutMethodPath = "/api/v1/workers/me/payout-method";
    static constexpr auto contactEmailPath = "/api/v1/accounts/contact-email";
    static constexpr auto accountMePath = "/api/v1/accounts/me";
    static constexpr auto machineDisclosurePath = "/api/v1/accounts/workers/{worker}/machine-disclosure";
    static constexpr auto weeklySummaryPath = "/api/v1/workers/me/weekly-summary";

    static AccountProtocol& install(TestCoordinator& coordinator, Options options);
    static AccountProtocol& install(TestCoordinator& coordinator);

    // ---- Accounts and workers -----------------------------------------------------------------------
    struct Account {
        QString id;
        QString sessionToken;
        std::optional<QString> contactEmail;
        bool uiReviewEntitled = false;
    };
    struct Worker {
        QString id;
        std::optional<QString> accountID;
        std::optional<QString> displayName;
        QJsonObject registration;  // the body it registered with
        std::optional<QString> acceptedAgreement;
        std::optional<QString> acceptedPrivacy;
        std::optional<QString> acceptedAt;
        std::optional<QJsonObject> payoutPrefs;
        std::optional<QJsonObject> payoutMethod;
        QJsonArray payoutRequests;
        std::optional<QJsonObject> machineDisclosure;  // none: the default document
    };

    Account& addAccount(const QString& accountID, const QString& sessionToken);
    // Registrations that send this enrolment token join the account.
    void addEnrollmentToken(const QString& token, const QString& accountID);
    // Registrations without an enrolment token are accepted from now on: they join this account, or,
    // without one, each opens an account of its own (which the answer leaves out: the worker fetches
    // its session).
    void allowPublicRegistration(std::optional<QString> accountID = std::nullopt);
    // A worker known to the credentials (say the worker protocol's), kept here too; with an account,
    // linked to it. Its legal acceptance starts as the current versions.
    Worker& addWorker(const QString& workerID, std::optional<QString> accountID = std::nullopt);
    const Account* account(const QString& accountID) const;
    const Worker* worker(const QString& workerID) const;
    Worker* worker(const QString& workerID);

    // ---- Legal ------------------------------------------------------------------------------------
    // Publishes new current versions; workers that accepted older ones then require acceptance.
    void setLegalVersions(const QString& workerAgreementVersion, const QString& privacyPolicyVersion);
    // Publishes new terms (both documents) that every worker must accept again: the day after the later of
    // today and the current versions, as "yyyy-MM-dd". Returns that version.
    QString publishNewLegalVersions();

    // ---- Records served ----------------------------------------------------------------------------
    // The dashboard of every worker ("worker_id" is set to the asking one).
    void setDashboard(QJsonObject dashboard) { m_dashboard = std::move(dashboard); }
    void setDailyEarnings(QJsonArray days) { m_daily = std::move(days); }
    void setEarningsByHour(QJsonObject byHour) { m_byHour = std::move(byHour); }
    void setEarningsSummary(QJsonObject summary) { m_summary = std::move(summary); }
    void setTopJobs(QJsonArray jobs) { m_topJobs = std::move(jobs); }
    void setServicesSummary(QJsonObject summary) { m_services = std::move(summary); }
    void setEarningsEstimate(QJsonObject estimate) { m_estimate = std::move(estimate); }
    void setLatestVersion(QJsonObject version) { m_latestVersion = std::move(version); }
    // The weekly summary of every worker ("worker_id" is set to the asking one).
    void setWeeklySummary(QJsonObject summary) { m_weeklySummary = std::move(summary); }
    // A manual payout request of the worker, to the method on file (PayPal when none); returns its id.
    qint64 addPayoutRequest(const QString& workerID, qint64 amountCents, const QString& status);
    // Balances sent with the payout requests.
    void setPayoutBalances(qint64 availableCents, qint64 pendingCents, qint64 minPayoutCents, qint64 holdDays);

    static QJsonObject defaultDashboard();
    static QJsonArray defaultDailyEarnings();
    static QJsonObject defaultEarningsSummary();
    static QJsonObject defaultMachineDisclosure(const QString& workerID);
    static QJsonObject defaultWeeklySummary();

    // ---- Ready answers ----------------------------------------------------------------------------
    // {"detail", "code"?, "field"?}
    static Response flatError(int status, const QString& detail, const QString& code = {}, const QString& field = {});
    // {"error": {"code", "message", "detail"?: {...}}}
    static Response nestedError(int status, const QString& code, const QString& message,
                                const QJsonObject& detail = {});
    static Response payoutExceedsBalance(qint64 availableCents, qint64 pendingCents, qint64 requestedCents);
    static Response payoutSetupRequired(const QString& requiredSetup = QStringLiteral("payout_method"));
    static Response payoutCycleConflict();
    // {"error": message}, as the registration routes refuse.
    static Response registrationError(int status, const QString& message);
    static Response rateLimited(const QByteArray& retryAfter = {});

    explicit AccountProtocol(TestCoordinator& coordinator, Options options);

private:
    QString now() const;
    QJsonObject legalStatus(const Worker& worker) const;
    // The worker a request's worker credential names; a 401 (or 404 for a worker unknown here) otherwise.
    std::expected<Worker*, Response> workerOf(const RecordedRequest& request);
    std::expected<Account*, Response> accountOf(const RecordedRequest& request);

    // The record with "worker_id" set to the worker the request's credential names.
    Response forAskingWorker(const RecordedRequest& request, QJsonObject record);

    Response onRegister(const RecordedRequest& request);
    Response onSession(const RecordedRequest& request);
    Response onDisplayName(const RecordedRequest& request);
    Response onLegalAcceptance(const RecordedRequest& request);
    Response onAccept(const RecordedRequest& request);
    Response onDashboard(const RecordedRequest& request);
    Response onDaily(const RecordedRequest& request);
    Response onPayoutRequests(const RecordedRequest& request);
    Response onPayoutPrefs(const RecordedRequest& request);
    Response onPayoutMethod(const RecordedRequest& request);
    Response onSetPayoutMethod(const RecordedRequest& request);
    Response onContactEmail(const RecordedRequest& request);
    Response onAccountMe(const RecordedRequest& request);
    Response onMachineDisclosure(const RecordedRequest& request);
    Response onWeeklySummary(const RecordedRequest& request);

    TestCoordinator& m_coordinator;
    Options m_options;
    std::map<QString, Account> m_accounts;
    std::map<QString, QString> m_enrollmentTokens;  // token -> account
    std::map<QString, Worker> m_workers;
    QJsonObject m_dashboard = defaultDashboard();
    QJsonArray m_daily = defaultDailyEarnings();
    QJsonObject m_byHour;
    QJsonObject m_summary = defaultEarningsSummary();
    QJsonArray m_topJobs;
    QJsonObject m_services;
    QJsonObject m_estimate;
    QJsonObject m_latestVersion;
    QJsonObject m_weeklySummary = defaultWeeklySummary();
    QJsonObject m_balances;
    qint64 m_nextPayoutRequestID = 1;
    int m_registrations = 0;
    std::optional<QString> m_publicAccountID;
};

} // namespace mirvo::test
