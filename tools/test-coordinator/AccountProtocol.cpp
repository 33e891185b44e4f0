#include "AccountProtocol.h"

#include "WorkerCredentials.h"

#include <QDate>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <memory>
#include <tuple>

namespace mirvo::test {

using namespace Qt::StringLiterals;

namespace {

struct AccountProtocolSlot {
    std::unique_ptr<AccountProtocol> protocol;
};

QString pattern(const char* path)
{
    return QString::fromLatin1(path);
}

Response invalidToken()
{
    return Response::json(QJsonObject{{u"detail"_s, u"Invalid token"_s}}, 401);
}

QJsonValue orNull(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QString randomHex()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16);
}

} // namespace

AccountProtocol& AccountProtocol::install(TestCoordinator& coordinator)
{
    return install(coordinator, Options{});
}

AccountProtocol& AccountProtocol::install(TestCoordinator& coordinator, Options options)
{
    auto& slot = coordinator.state<AccountProtocolSlot>();
    if (!slot.protocol)
        slot.protocol = std::make_unique<AccountProtocol>(coordinator, std::move(options));
    return *slot.protocol;
}

AccountProtocol::AccountProtocol(TestCoordinator& coordinator, Options options)
    : m_coordinator(coordinator), m_options(std::move(options))
{
    m_byHour = QJsonObject{{u"hours"_s, [] {
                                QJsonArray hours;
                                for (int h = 0; h < 24; ++h)
                                    hours.append(h >= 9 && h < 18 ? 0.12 : 0.03);
                                return hours;
                            }()}};
    m_topJobs = QJsonArray{
        QJsonObject{{u"job_id"_s, u"job-top-1"_s},
                    {u"job_type"_s, u"transcribe"_s},
                    {u"model_name"_s, u"Whisper large-v3-turbo"_s},
                    {u"model_identifier"_s, u"whisper.cpp/large-v3-turbo"_s},
                    {u"duration_seconds"_s, 42.5},
                    {u"amount_usd"_s, 0.031},
                    {u"completed_at"_s, u"2026-01-05T10:12:00Z"_s},
                    {u"client_display_name"_s, u"Lecture archive"_s},
                    {u"status"_s, u"completed"_s}},
    };
    m_services = QJsonObject{{u"entries"_s, QJsonArray{QJsonObject{
                                                {u"backend"_s, u"whisper.cpp"_s},
                                                {u"model"_s, u"large-v3-turbo"_s},
                                                {u"display_name"_s, u"Whisper large-v3-turbo"_s},
                                                {u"shards_today_count"_s, 12},
                                                {u"shards_7d_count"_s, 80},
                                                {u"earnings_today_usd"_s, 0.42},
                                                {u"earnings_7d_usd"_s, 2.85},
                                                {u"top_partners"_s, QJsonArray{u"Lecture archive"_s}},
                                                {u"last_served_at"_s, u"2026-01-05T10:12:00Z"_s},
                                                {u"hourly_estimate_usd"_s, 0.11},
                                            }}}};
    m_estimate = QJsonObject{
        {u"workerPayoutRatePerHourUsd"_s, 0.3},
        {u"chipHourlyRatesUsd"_s, QJsonObject{{u"M1"_s, 0.19}, {u"M2"_s, 0.24}, {u"M2 Pro"_s, 0.29}}},
        {u"chipRealtimeFactors"_s, QJsonObject{{u"M1"_s, 10}, {u"M2"_s, 12}, {u"M2 Pro"_s, 16}}},
        {u"defaultUtilizationPercent"_s, 50},
        {u"projectionWindowHoursPerDay"_s,
         QJsonObject{{u"idle_hours_per_day"_s, 12}, {u"always_on_hours_per_day"_s, 22}}},
        {u"electricityCostPerHourUsd"_s, 0.003},
        {u"estimateDisclaimer"_s, u"Estimates are not guaranteed income."_s},
        {u"policyVersion"_s, 3},
        {u"publishedAt"_s, u"2026-01-01T00:00:00Z"_s},
        {u"isDefault"_s, false},
    };
    m_latestVersion = QJsonObject{{u"version"_s, u"1.4.3"_s},
                                  {u"min_version"_s, u"1.4.0"_s},
                                  {u"download_url"_s, u"https://mirvo.computer/download"_s},
                                  {u"release_notes"_s, u"Fixes and improvements."_s}};
    setPayoutBalances(1850, 0, 1000, 7);

    constexpr auto service = TestCoordinator::Service::account;
    auto bind = [this](Response (AccountProtocol::*handler)(const RecordedRequest&)) {
        return [this, handler](const RecordedRequest& request) { return (this->*handler)(request); };
    };
    auto served = [this](auto member) {
        return [this, member](const RecordedRequest& request) {
            if (auto w = workerOf(request); !w)
                return std::move(w.error());
            return Response::json(this->*member);
        };
    };

    coordinator.route("GET", pattern(legalVersionsPath), [this](const RecordedRequest&) {
        return Response::json(QJsonObject{{u"worker_agreement_version"_s, m_options.workerAgreementVersion},
                                          {u"privacy_policy_version"_s, m_options.privacyPolicyVersion},
                                          {u"worker_agreement_url"_s, m_options.workerAgreementURL},
                                          {u"privacy_policy_url"_s, m_options.privacyPolicyURL}});
    }, service);
    coordinator.route("GET", pattern(latestVersionPath),
                      [this](const RecordedRequest&) { return Response::json(m_latestVersion); }, service);
    coordinator.route("GET", pattern(earningsEstimatePath),
                      [this](const RecordedRequest&) { return Response::json(m_estimate); }, service);
    coordinator.route("POST", pattern(registerPath), bind(&AccountProtocol::onRegister), service);
    coordinator.route("POST", pattern(sessionPath), bind(&AccountProtocol::onSession), service);
    coordinator.route("PUT", pattern(displayNamePath), bind(&AccountProtocol::onDisplayName), service);
    coordinator.route("GET", pattern(legalAcceptancePath), bind(&AccountProtocol::onLegalAcceptance), service);
    coordinator.route("POST", pattern(legalAcceptancePath), bind(&AccountProtocol::onAccept), service);
    coordinator.route("GET", pattern(dashboardPath), bind(&AccountProtocol::onDashboard), service);
    coordinator.route("GET", pattern(dailyEarningsPath), bind(&AccountProtocol::onDaily), service);
    coordinator.route("GET", pattern(earningsByHourPath), served(&AccountProtocol::m_byHour), service);
    coordinator.route("GET", pattern(earningsSummaryPath), served(&AccountProtocol::m_summary), service);
    coordinator.route("GET", pattern(topJobsPath), served(&AccountProtocol::m_topJobs), service);
    coordinator.route("GET", pattern(servicesSummaryPath), served(&AccountProtocol::m_services), service);
    coordinator.route("GET", pattern(payoutRequestsPath), bind(&AccountProtocol::onPayoutRequests), service);
    coordinator.route("PUT", pattern(payoutPrefsPath), bind(&AccountProtocol::onPayoutPrefs), service);
    coordinator.route("GET", pattern(payoutMethodPath), bind(&AccountProtocol::onPayoutMethod), service);
    coordinator.route("POST", pattern(payoutMethodPath), bind(&AccountProtocol::onSetPayoutMethod), service);
    coordinator.route("PUT", pattern(contactEmailPath), bind(&AccountProtocol::onContactEmail), service);
    coordinator.route("GET", pattern(accountMePath), bind(&AccountProtocol::onAccountMe), service);
    coordinator.route("GET", pattern(machineDisclosurePath), bind(&AccountProtocol::onMachineDisclosure), service);
    coordinator.route("GET", pattern(weeklySummaryPath), bind(&AccountProtocol::onWeeklySummary), service);
}

QString AccountProtocol::now() const
{
    const QDateTime t = m_options.clock ? m_options.clock->now() : QDateTime::currentDateTimeUtc();
    return t.toUTC().toString(Qt::ISODate);
}

// ---- Accounts and workers ---------------------------------------------------------------------------

AccountProtocol::Account& AccountProtocol::addAccount(const QString& accountID, const QString& sessionToken)
{
    Account& account = m_accounts[accountID];
    account.id = accountID;
    account.sessionToken = sessionToken;
    return account;
}

void AccountProtocol::addEnrollmentToken(const QString& token, const QString& accountID)
{
    m_enrollmentTokens[token] = accountID;
}

void AccountProtocol::allowPublicRegistration(std::optional<QString> accountID)
{
    m_options.enrollmentRequired = false;
    m_publicAccountID = std::move(accountID);
}

AccountProtocol::Worker& AccountProtocol::addWorker(const QString& workerID, std::optional<QString> accountID)
{
    Worker& w = m_workers[workerID];
    if (w.id.isEmpty()) {
        w.id = workerID;
        w.acceptedAgreement = m_options.workerAgreementVersion;
        w.acceptedPrivacy = m_options.privacyPolicyVersion;
        w.acceptedAt = now();
    }
    if (accountID)
        w.accountID = std::move(accountID);
    return w;
}

const AccountProtocol::Account* AccountProtocol::account(const QString& accountID) const
{
    const auto it = m_accounts.find(accountID);
    return it == m_accounts.end() ? nullptr : &it->second;
}

const AccountProtocol::Worker* AccountProtocol::worker(const QString& workerID) const
{
    const auto it = m_workers.find(workerID);
    return it == m_workers.end() ? nullptr : &it->second;
}

AccountProtocol::Worker* AccountProtocol::worker(const QString& workerID)
{
    const auto it = m_workers.find(workerID);
    return it == m_workers.end() ? nullptr : &it->second;
}

void AccountProtocol::setLegalVersions(const QString& workerAgreementVersion, const QString& privacyPolicyVersion)
{
    m_options.workerAgreementVersion = workerAgreementVersion;
    m_options.privacyPolicyVersion = privacyPolicyVersion;
}

QString AccountProtocol::publishNewLegalVersions()
{
    QDate next = QDate::currentDate();
    for (const QString& version : {m_options.workerAgreementVersion, m_options.privacyPolicyVersion}) {
        const QDate current = QDate::fromString(version, Qt::ISODate);
        if (current.isValid() && current >= next)
            next = current.addDays(1);
    }
    const QString version = next.toString(Qt::ISODate);
    setLegalVersions(version, version);
    return version;
}

void AccountProtocol::setPayoutBalances(qint64 availableCents, qint64 pendingCents, qint64 minPayoutCents,
                                        qint64 holdDays)
{
    m_balances = QJsonObject{{u"available_cents"_s, availableCents},
                             {u"pending_cents"_s, pendingCents},
                             {u"min_payout_cents"_s, minPayoutCents},
                             {u"hold_days"_s, holdDays}};
}

qint64 AccountProtocol::addPayoutRequest(const QString& workerID, qint64 amountCents, const QString& status)
{
    Worker& w = addWorker(workerID);
    const qint64 id = m_nextPayoutRequestID++;
    const QJsonObject method = w.payoutMethod.value_or(QJsonObject{});
    w.payoutRequests.append(QJsonObject{
        {u"id"_s, id},
        {u"worker_id"_s, workerID},
        {u"amount_cents"_s, amountCents},
        {u"amount_usd"_s, double(amountCents) / 100},
        {u"method"_s, method.value(u"method"_s).toString(u"paypal"_s)},
        {u"recipient"_s, method.value(u"recipient"_s).toString(u"owner@example.com"_s)},
        {u"status"_s, status},
        {u"requested_at"_s, now()},
    });
    return id;
}

std::expected<AccountProtocol::Worker*, Response> AccountProtocol::workerOf(const RecordedRequest& request)
{
    auto id = WorkerCredentials::of(m_coordinator).authorize(request);
    if (!id)
        return std::unexpected(std::move(id.error()));
    // A worker of the worker protocol is known here from its first request.
    return &addWorker(*id);
}

std::expected<AccountProtocol::Account*, Response> AccountProtocol::accountOf(const RecordedRequest& request)
{
    const QByteArray authorization = request.header("Authorization");
    for (auto& [id, account] : m_accounts)
        if (!account.sessionToken.isEmpty() && authorization == "Bearer " + account.sessionToken.toUtf8())
            return &account;
    return std::unexpected(invalidToken());
}

QJsonObject AccountProtocol::legalStatus(const Worker& worker) const
{
    const bool agreementCurrent = worker.acceptedAgreement == m_options.workerAgreementVersion;
    const bool privacyCurrent = worker.acceptedPrivacy == m_options.privacyPolicyVersion;
    return QJsonObject{{u"worker_agreement_version"_s, m_options.workerAgreementVersion},
                       {u"privacy_policy_version"_s, m_options.privacyPolicyVersion},
                       {u"worker_agreement_url"_s, m_options.workerAgreementURL},
                       {u"privacy_policy_url"_s, m_options.privacyPolicyURL},
                       {u"accepted_worker_agreement_version"_s, orNull(worker.acceptedAgreement)},
                       {u"accepted_privacy_policy_version"_s, orNull(worker.acceptedPrivacy)},
                       {u"worker_agreement_accepted_at"_s, orNull(worker.acceptedAt)},
                       {u"privacy_policy_accepted_at"_s, orNull(worker.acceptedAt)},
                       {u"worker_agreement_current"_s, agreementCurrent},
                       {u"privacy_policy_current"_s, privacyCurrent},
                       {u"requires_acceptance"_s, !(agreementCurrent && privacyCurrent)}};
}

// ---- Registration ------------------------------------------------------------------------------------

Response AccountProtocol::onRegister(const RecordedRequest& request)
{
    if (request.header("X-Legal-Acceptance-Channel") != "native-app")
        return registrationError(400, u"X-Legal-Acceptance-Channel is required"_s);
    const QByteArray invitation = request.header("X-Enrollment-Token");
    std::optional<QString> accountID;
    if (!invitation.isEmpty()) {
        const auto it = m_enrollmentTokens.find(QString::fromUtf8(invitation));
        if (it == m_enrollmentTokens.end())
            return registrationError(403, u"invalid or expired invitation"_s);
        accountID = it->second;
    } else if (m_options.enrollmentRequired) {
        return registrationError(401, u"invitation required"_s);
    }

    const QJsonObject body = request.jsonObject();
    const QString workerID = body.value(u"worker_id"_s).toString();
    if (workerID.isEmpty())
        return registrationError(422, u"worker_id is required"_s);
    auto& credentials = WorkerCredentials::of(m_coordinator);
    if (credentials.knows(workerID))
        return registrationError(403, u"worker already registered; rotate its existing token"_s);
    if (body.value(u"worker_agreement_version"_s).toString() != m_options.workerAgreementVersion
        || body.value(u"privacy_policy_version"_s).toString() != m_options.privacyPolicyVersion)
        return registrationError(409, u"legal versions are not current"_s);

    const QString token = u"wt-%1-%2"_s.arg(++m_registrations).arg(randomHex());
    credentials.add(workerID, token);
    // A public registration belongs to an account too; its session is fetched separately.
    std::optional<QString> publicAccount;
    if (!accountID) {
        publicAccount = m_publicAccountID;
        if (!publicAccount) {
            publicAccount = u"acct-public-%1"_s.arg(m_registrations);
            addAccount(*publicAccount, u"session-public-%1-%2"_s.arg(m_registrations).arg(randomHex()));
        }
    }
    Worker& w = addWorker(workerID, accountID ? accountID : publicAccount);
    w.registration = body;
    if (body.value(u"display_name"_s).isString())
        w.displayName = body.value(u"display_name"_s).toString();

    QJsonObject answer{{u"worker_id"_s, workerID},
                       {u"worker_token"_s, token},
                       {u"message"_s, u"Worker registered"_s}};
    if (accountID) {
        answer.insert(u"account_id"_s, *accountID);
        if (const Account* a = account(*accountID))
            answer.insert(u"account_session_token"_s, a->sessionToken);
    }
    return Response::json(answer, 201);
}

Response AccountProtocol::onSession(const RecordedRequest& request)
{
    auto w = workerOf(request);
    if (!w)
        return std::move(w.error());
    const Account* a = (*w)->accountID ? account(*(*w)->accountID) : nullptr;
    if (!a)
        return flatError(404, u"No account for this worker"_s);
    return Response::json(QJsonObject{{u"accountId"_s, a->id}, {u"accountSessionToken"_s, a->sessionToken}});
}

Response AccountProtocol::onDisplayName(const RecordedRequest& request)
{
    auto w = workerOf(request);
    if (!w)
        return std::move(w.error());
    const QJsonValue name = request.jsonObject().value(u"display_name"_s);
    if (!name.isString() || name.toString().trimmed().isEmpty())
        return flatError(422, u"display_name is required"_s, {}, u"display_name"_s);
    (*w)->displayName = name.toString();
    return Response::json(QJsonObject{{u"display_name"_s, name}});
}

// ---- Legal -------------------------------------------------------------------------------------------

Response AccountProtocol::onLegalAcceptance(const RecordedRequest& request)
{
    auto w = workerOf(request);
    if (!w)
        return std::move(w.error());
    return Response::json(legalStatus(**w));
}

Response AccountProtocol::onAccept(const RecordedRequest& request)
{
    auto w = workerOf(request);
    if (!w)
        return std::move(w.error());
    const QJsonObject body = request.jsonObject();
    if (body.value(u"worker_agreement_version"_s).toString() != m_options.workerAgreementVersion
        || body.value(u"privacy_policy_version"_s).toString() != m_options.privacyPolicyVersion)
        return flatError(409, u"Those versions are not current"_s, u"legal_versions_not_current"_s);
    (*w)->acceptedAgreement = m_options.workerAgreementVersion;
    (*w)->acceptedPrivacy = m_options.privacyPolicyVersion;
    (*w)->acceptedAt = now();
    return Response::json(legalStatus(**w));
}

// ---- Dashboard and earnings ------------------------------------------------------------------------

Response AccountProtocol::forAskingWorker(const RecordedRequest& request, QJsonObject record)
{
    auto w = workerOf(request);
    if (!w)
        return std::move(w.error());
    record.insert(u"worker_id"_s, (*w)->id);
    return Response::json(record);
}

Response AccountProtocol::onDashboard(const RecordedRequest& request)
{
    return forAskingWorker(request, m_dashboard);
}

Response AccountProtocol::onWeeklySummary(const RecordedRequest& request)
{
    return forAskingWorker(request, m_weeklySummary);
}

QJsonObject AccountProtocol::defaultWeeklySummary()
{
    QJsonArray buckets;
    for (const auto& [id, label, share] : {std::tuple{"night", "Night", 0.5}, std::tuple{"morning", "Morning", 0.2},
                                           std::tuple{"afternoon", "Afternoon", 0.1},
                                           std::tuple{"evening", "Evening", 0.2}})
        buckets.append(QJsonObject{{u"id"_s, QString::fromLatin1(id)}, {u"label"_s, QString::fromLatin1(label)},
                                   {u"share"_s, share}, {u"weight"_s, share * 100}});
    return QJsonObject{
        {u"worker_id"_s, u""_s},
        {u"window_start"_s, u"2026-03-02 00:00:00"_s},
        {u"window_end"_s, u"2026-03-09 00:00:00"_s},
        {u"window_days"_s, 7},
        {u"eligible_minutes"_s, 10080},
        {u"observed_minutes"_s, 1260},
        {u"work_minutes"_s, 135},
        {u"observation_coverage_ratio"_s, 0.125},
        {u"data_sufficient"_s, true},
        {u"earnings_microusd"_s, 3120000},
        {u"currency"_s, u"USD"_s},
        {u"money_unit"_s, u"microusd"_s},
        {u"availability"_s,
         QJsonObject{{u"timezone"_s, u"UTC"_s}, {u"buckets"_s, buckets}, {u"peak_id"_s, u"night"_s}}},
        {u"tip"_s, QJsonObject{{u"id"_s, u"nights_only"_s}, {u"message"_s, u"Most quiet time is overnight."_s}}},
    };
}

Response AccountProtocol::onDaily(const RecordedRequest& request)
{
    auto w = workerOf(request);
    if (!w)
        return std::move(w.error());
    bool valid = false;
    const qint64 days = request.queryItem(u"days"_s).toLongLong(&valid);
    if (!valid || days < 0 || days >= m_daily.size() || request.queryItem(u"all_time"_s) == "true"_L1)
        return Response::json(m_daily);
    QJsonArray last;
    for (qsizetype i = m_daily.size() - days; i < m_daily.size(); ++i)
        last.append(m_daily.at(i));
    return Response::json(last);
}

// ---- Payouts -----------------------------------------------------------------------------------------

Response AccountProtocol::onPayoutRequests(const RecordedRequest& request)
{
    auto w = workerOf(request);
    if (!w)
        return std::move(w.error());
    const QJsonArray all = (*w)->payoutRequests;
    const qint64 limit = std::clamp<qint64>(request.queryItem(u"limit"_s).toLongLong(), 0, 500);
    const qint64 offset = std::max<qint64>(0, request.queryItem(u"offset"_s).toLongLong());
    QJsonArray page;
    for (qint64 i = offset; i < all.size() && i < offset + limit; ++i)
        page.append(all.at(i));
    QJsonObject body = m_balances;
    body.insert(u"items"_s, page);
    body.insert(u"total"_s, all.size());
    body.insert(u"limit"_s, limit);
    body.insert(u"offset"_s, offset);
    return Response::json(body);
}

Response AccountProtocol::onPayoutPrefs(const RecordedRequest& request)
{
    auto w = workerOf(request);
    if (!w)
        return std::move(w.error());
    if (!(*w)->payoutMethod)
        return payoutSetupRequired();
    const QJsonObject body = request.jsonObject();
    if (!body.value(u"method"_s).isString() || !body.value(u"schedule"_s).isString())
        return flatError(422, u"method and schedule are required"_s);
    (*w)->payoutPrefs = QJsonObject{{u"method"_s, body.value(u"method"_s)},
                                    {u"schedule"_s, body.value(u"schedule"_s)},
                                    {u"updated_at"_s, now()}};
    return Response::json(*(*w)->payoutPrefs);
}

Response AccountProtocol::onPayoutMethod(const RecordedRequest& request)
{
    auto w = workerOf(request);
    if (!w)
        return std::move(w.error());
    if (!(*w)->payoutMethod)
        return Response::bytes("null", "application/json");
    return Response::json(*(*w)->payoutMethod);
}

Response AccountProtocol::onSetPayoutMethod(const RecordedRequest& request)
{
    auto w = workerOf(request);
    if (!w)
        return std::move(w.error());
    const QJsonObject body = request.jsonObject();
    const QString method = body.value(u"method"_s).toString();
    if (method != "paypal"_L1 && method != "venmo"_L1)
        return flatError(422, u"Unsupported payout method"_s, u"unsupported_method"_s, u"method"_s);
    const QString recipient = body.value(u"recipient"_s).toString();
    if (recipient.trimmed().isEmpty())
        return flatError(422, u"A recipient is required"_s, u"invalid_recipient"_s, u"recipient"_s);
    (*w)->payoutMethod = QJsonObject{{u"id"_s, QString(u"pm-"_s + (*w)->id)},
                                     {u"worker_id"_s, (*w)->id},
                                     {u"method"_s, method},
                                     {u"recipient"_s, recipient}};
    return Response::json(*(*w)->payoutMethod);
}

// ---- Account session routes --------------------------------------------------------------------------

Response AccountProtocol::onContactEmail(const RecordedRequest& request)
{
    auto a = accountOf(request);
    if (!a)
        return std::move(a.error());
    const QString email = request.jsonObject().value(u"email"_s).toString();
    if (!email.contains(u'@'))
        return flatError(422, u"Enter a valid email address"_s, u"invalid_email"_s, u"email"_s);
    (*a)->contactEmail = email;
    return Response::json(QJsonObject{{u"email"_s, email}});
}

Response AccountProtocol::onAccountMe(const RecordedRequest& request)
{
    auto a = accountOf(request);
    if (!a)
        return std::move(a.error());
    return Response::json(QJsonObject{{u"accountId"_s, (*a)->id}, {u"uiReviewEntitled"_s, (*a)->uiReviewEntitled}});
}

Response AccountProtocol::onMachineDisclosure(const RecordedRequest& request)
{
    auto a = accountOf(request);
    if (!a)
        return std::move(a.error());
    const Worker* w = worker(request.param(u"worker"_s));
    if (!w || w->accountID != (*a)->id)
        return flatError(404, u"No such worker on this account"_s);
    return Response::json(w->machineDisclosure.value_or(defaultMachineDisclosure(w->id)));
}

// ---- Default records ---------------------------------------------------------------------------------

QJsonObject AccountProtocol::defaultDashboard()
{
    const QJsonObject entry{{u"date"_s, u"2026-01-09"_s},
                            {u"date_label"_s, u"Friday Jan 9"_s},
                            {u"amount_cents"_s, 412},
                            {u"amount_usd"_s, 4.12}};
    return QJsonObject{
        {u"worker_id"_s, QString()},
        {u"worker_state"_s, QJsonObject{{u"status"_s, u"idle"_s},
                                        {u"last_poll_at"_s, u"2026-01-05T11:59:30Z"_s},
                                        {u"last_heartbeat"_s, u"2026-01-05T11:58:00Z"_s}}},
        {u"jobs_completed"_s, QJsonObject{{u"today"_s, 3}, {u"this_week"_s, 21}, {u"all_time"_s, 340}}},
        {u"earnings_usd"_s, QJsonObject{{u"held"_s, 4.12}, {u"available"_s, 18.5}, {u"total"_s, 22.62}}},
        {u"payout_summary"_s, QJsonObject{{u"total_earned_usd"_s, 140.25},
                                          {u"released_usd"_s, 118.13},
                                          {u"disbursed_usd"_s, 100.0},
                                          {u"pending_usd"_s, 18.13},
                                          {u"method"_s, u"paypal"_s},
                                          {u"schedule"_s, u"weekly"_s},
                                          {u"updated_at"_s, u"2026-01-02T09:00:00Z"_s}}},
        {u"payout_history"_s, QJsonArray{QJsonObject{{u"payout_event_id"_s, 981},
                                                     {u"amount_cents"_s, 5000},
                                                     {u"amount_usd"_s, 50.0},
                                                     {u"status"_s, u"sent"_s},
                                                     {u"method"_s, u"paypal"_s},
                                                     {u"created_at"_s, u"2025-12-26T17:00:00Z"_s},
                                                     {u"settled_at"_s, u"2025-12-27T09:00:00Z"_s}}}},
        {u"trust_tier"_s, u"standard"_s},
        {u"quality_score"_s, 0.982},
        {u"reputation_updated_at"_s, u"2026-01-04T00:00:00Z"_s},
        {u"next_release"_s, QJsonObject{{u"hold_until"_s, u"2026-01-09T17:00:00Z"_s},
                                        {u"amount_usd"_s, 4.12},
                                        {u"item_count"_s, 14}}},
        {u"hold_schedule"_s, QJsonArray{QJsonObject{{u"hold_until"_s, u"2026-01-09T17:00:00Z"_s},
                                                    {u"amount_usd"_s, 4.12},
                                                    {u"item_count"_s, 14}}}},
        {u"release_schedule"_s, QJsonArray{QJsonObject{{u"release_date"_s, u"2026-01-09"_s},
                                                       {u"amount_cents"_s, 412},
                                                       {u"amount_usd"_s, 4.12},
                                                       {u"item_count"_s, 14},
                                                       {u"running_available_cents"_s, 2262},
                                                       {u"running_available_usd"_s, 22.62},
                                                       {u"status"_s, u"scheduled"_s}}}},
        {u"activity"_s, QJsonArray{QJsonObject{{u"payout_id"_s, u"p-1001"_s},
                                               {u"job_id"_s, u"job-top-1"_s},
                                               {u"shard_id"_s, u"shard-1"_s},
                                               {u"duration_seconds"_s, 42.5},
                                               {u"payout_usd"_s, 0.031},
                                               {u"status"_s, u"held"_s},
                                               {u"created_at"_s, u"2026-01-05T10:12:00Z"_s},
                                               {u"hold_until"_s, u"2026-01-09T17:00:00Z"_s}}}},
        {u"upcoming_disbursements"_s, QJsonObject{{u"timezone"_s, u"America/Los_Angeles"_s},
                                                  {u"release_hour_local"_s, 9},
                                                  {u"effective_hold_days"_s, 7},
                                                  {u"this_friday"_s, entry},
                                                  {u"next_friday"_s, QJsonObject{{u"date"_s, u"2026-01-16"_s},
                                                                                 {u"date_label"_s, u"Friday Jan 16"_s},
                                                                                 {u"amount_cents"_s, 0},
                                                                                 {u"amount_usd"_s, 0.0}}}}},
    };
}

QJsonArray AccountProtocol::defaultDailyEarnings()
{
    // The 30 days up to 2026-01-05.
    QJsonArray days;
    const QDate last(2026, 1, 5);
    for (int i = 29; i >= 0; --i)
        days.append(QJsonObject{{u"date"_s, last.addDays(-i).toString(Qt::ISODate)},
                                {u"amount_usd"_s, 0.25 + 0.01 * (i % 7)}});
    return days;
}

QJsonObject AccountProtocol::defaultEarningsSummary()
{
    return QJsonObject{{u"today_usd"_s, 0.42},
                       {u"today_active_minutes"_s, 95},
                       {u"today_work_minutes"_s, 61},
                       {u"today_hourly_usd"_s, 0.27},
                       {u"recent_hourly_usd"_s, 0.31},
                       {u"recent_window_minutes"_s, 15},
                       {u"recent_completed_shards"_s, 4},
                       {u"jobs_completed_today"_s, 3},
                       {u"delta_vs_yesterday_usd"_s, -0.08},
                       {u"month_to_date_usd"_s, 1.71},
                       {u"month_projection_usd"_s, 10.6}};
}

QJsonObject AccountProtocol::defaultMachineDisclosure(const QString& workerID)
{
    return QJsonObject{
        {u"workerId"_s, workerID},
        {u"availability"_s, QJsonObject{{u"status"_s, u"populated"_s},
                                        {u"summary"_s, u"Usually available on weekday evenings."_s},
                                        {u"disclaimer"_s, u"A coarse weekly rhythm, not an activity history."_s},
                                        {u"weekdayRhythm"_s, QJsonArray{QJsonObject{{u"weekday"_s, 1},
                                                                                    {u"label"_s, u"Mon"_s},
                                                                                    {u"busyLevel"_s, u"low"_s}},
                                                                        QJsonObject{{u"weekday"_s, 2},
                                                                                    {u"label"_s, u"Tue"_s},
                                                                                    {u"busyLevel"_s, u"high"_s}}}}}},
        {u"batteryProtection"_s, QJsonObject{{u"status"_s, u"empty"_s}, {u"facts"_s, QJsonArray{}}}},
        {u"strategyExperiments"_s, QJsonObject{{u"status"_s, u"empty"_s},
                                               {u"disclaimer"_s, u"Trials never change what you are paid."_s},
                                               {u"items"_s, QJsonArray{}}}},
    };
}

// ---- Ready answers -----------------------------------------------------------------------------------

Response AccountProtocol::flatError(int status, const QString& detail, const QString& code, const QString& field)
{
    QJsonObject body{{u"detail"_s, detail}};
    if (!code.isEmpty())
        body.insert(u"code"_s, code);
    if (!field.isEmpty())
        body.insert(u"field"_s, field);
    return Response::json(body, status);
}

Response AccountProtocol::nestedError(int status, const QString& code, const QString& message,
                                      const QJsonObject& detail)
{
    QJsonObject error{{u"code"_s, code}, {u"message"_s, message}};
    if (!detail.isEmpty())
        error.insert(u"detail"_s, detail);
    return Response::json(QJsonObject{{u"error"_s, error}}, status);
}

Response AccountProtocol::payoutExceedsBalance(qint64 availableCents, qint64 pendingCents, qint64 requestedCents)
{
    return nestedError(422, u"payout_exceeds_available_balance"_s, u"The payout exceeds your available balance"_s,
                       QJsonObject{{u"available_cents"_s, availableCents},
                                   {u"pending_cents"_s, pendingCents},
                                   {u"requested_cents"_s, requestedCents}});
}

Response AccountProtocol::payoutSetupRequired(const QString& requiredSetup)
{
    return Response::json(QJsonObject{{u"detail"_s, u"Add a payout method first"_s},
                                      {u"required_setup"_s, requiredSetup}},
                          400);
}

Response AccountProtocol::payoutCycleConflict()
{
    return flatError(409, u"A payout is already queued for this cycle"_s, u"payout_cycle_conflict"_s);
}

Response AccountProtocol::registrationError(int status, const QString& message)
{
    return Response::json(QJsonObject{{u"error"_s, message}}, status);
}

Response AccountProtocol::rateLimited(const QByteArray& retryAfter)
{
    Response r = Response::json(QJsonObject{{u"error"_s, u"Too many requests"_s}}, 429);
    return retryAfter.isEmpty() ? r : r.withHeader("Retry-After", retryAfter);
}

} // namespace mirvo::test
