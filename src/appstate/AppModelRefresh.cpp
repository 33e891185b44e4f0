// The coordinator refresh: one pass of version, legal status, dashboard and supplemental data; the load
// states the cards show; the review-mode entitlement each loop pass caches.

#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "appstate/AppModelDateParser.h"
#include "appstate/AppModelSupport.h"
#include "appstate/DemoDataSource.h"
#include "config/KeychainStore.h"
#include "config/OnboardingLaunchGate.h"
#include "config/UserDefaults.h"
#include "presentation/EarningsModel.h"
#include "sensing/SilentWorkerNudge.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace mirvo::appstate {

namespace {

// A coordinator that cannot be reached is said once, by the reachability record.
void logSupplementalFailure(const char* path, const account::CoordinatorAPIError& error)
{
    if (error.isUnreachable())
        qCDebug(lcAppModel, "Supplemental dashboard fetch failed for %s: %s", path, qUtf8Printable(error.description()));
    else
        qCCritical(lcAppModel, "Supplemental dashboard fetch failed for %s: %s", path,
                   qUtf8Printable(error.description()));
}

} // namespace

namespace {

double secondsSince1970(const QDateTime& t)
{
    return double(t.toMSecsSinceEpoch()) / 1000.0;
}

// Gives nothing both when no configuration loads and when its address does not parse. Callers
// differ on that: refreshAppVersion falls back to the production address,
// refreshUIReviewEntitlement makes no request.
std::optional<QUrl> configuredCoordinatorURL()
{
    const std::optional<WorkerConfig> config = WorkerConfig::load();
    return config ? OnboardingLaunchGate::parseCoordinatorURL(config->coordinatorURL) : std::nullopt;
}

bool positive(const std::optional<double>& value)
{
    return value && *value > 0;
}

// The since-time and the error text are left out of the map when the state carries none, so a
// reader must test for the key.
QVariantMap loadStateValue(const AppModel::LoadState& state)
{
    QVariantMap out{{u"state"_s, int(state.state())}};
    if (const auto since = state.staleSince())
        out.insert(u"staleSince"_s, *since);
    if (const AnyError* failure = state.failure())
        out.insert(u"error"_s, failure->description());
    return out;
}

} // namespace

QString AppModel::PartialDashboardRefreshError::description() const
{
    return u"Some dashboard data couldn\u2019t be loaded \u2014 showing last-known values."_s;
}

void AppModel::connectRefreshSignals()
{
    const auto fieldsChanged = [this] {
        // Recorded before the signal, so the next notifyStalenessIfChanged compares with what the
        // cards have just been told and does not repeat it.
        m_staleWhenLastTold = isDataStale();
        Q_EMIT loadStatesChanged();
    };
    for (auto signal : {&AppModel::phaseChanged, &AppModel::lastRefreshAtChanged, &AppModel::lastRefreshErrorChanged,
                        &AppModel::currentDateOverrideChanged})
        connect(this, signal, this, fieldsChanged);
    using E = presentation::EarningsModel;
    // These values decide whether loadState sees any data, so a change can move a card between
    // empty and loaded without a refresh field changing.
    for (auto signal : {&E::earningsLast30Changed, &E::todayEarningsChanged, &E::lifetimeEarningsChanged,
                        &E::availableBalanceChanged, &E::heldBalanceChanged})
        connect(m_earnings.get(), signal, this, &AppModel::loadStatesChanged);
    for (auto signal : {&E::earningsRangeSnapshotsChanged, &E::earningsVisibleRangeChanged, &E::earningsRangeChanged,
                        &E::earningsRangeLoadingChanged, &E::earningsLast30RowsChanged, &E::earningsHourlyChanged})
        connect(m_earnings.get(), signal, this, &AppModel::earningsSeriesChanged);
}

// Staleness moves with time alone; the tick and the fields it reads tell the cards.
void AppModel::notifyStalenessIfChanged()
{
    const bool stale = isDataStale();
    if (stale == m_staleWhenLastTold)
        return;
    m_staleWhenLastTold = stale;
    Q_EMIT loadStatesChanged();
}

// ---- One pass ---------------------------------------------------------------------------------------------

QCoro::Task<> AppModel::refreshFromAPI()
{
    // The model can be destroyed while a request is in flight. Members may be touched after a
    // co_await only once this pointer has been checked.
    const QPointer<AppModel> self(this);
    syncEnrollmentState();
    if (isDemo()) {
        // The flag makes the demo load once per session; signing out or resetting clears it, so
        // the next enrolled pass loads again.
        if (m_phase == AppPhase::enrolled && !m_dummyDataLoaded) {
            if (m_demoData)
                m_demoData->load(*this);
            setDummyDataLoaded(true);
        }
        co_return;
    }
    // Comes before the client check, so an application that is not enrolled still learns of the
    // latest version.
    co_await refreshAppVersion();
    if (!self)
        co_return;
    if (!m_api) {
        qCDebug(lcAppModel, "No coordinator API client (worker not enrolled), skipping authenticated refresh");
        co_return;
    }
    // A copy, because signing out during one of the waits below empties m_api while this pass
    // still needs a client.
    const account::CoordinatorAPI api = *m_api;

    // Numbered before the request is sent, so that acceptLegalAnswer can order answers by when
    // they were asked for and not by when they arrive.
    const quint64 legalRequest = nextLegalRequest();
    auto status = co_await api.legalAcceptanceStatus();
    // A dropped answer ends the whole pass and leaves the refresh time and error as they were; the
    // dashboard is not fetched on an outdated verdict.
    if (!self || !acceptLegalAnswer(legalRequest))
        co_return;
    if (!status) {
        if (status.error().kind() == account::CoordinatorAPIError::Kind::unauthorized) {
            qCCritical(lcAppModel, "401 from legal acceptance status \u2014 marking credential problem");
            co_await markAuthenticationProblem();
            co_return;
        }
        // Both facts are read out before the error is moved into the stored one on the way below;
        // afterwards the moved-from error must not be asked.
        const QString description = status.error().description();
        const bool unreachable = status.error().isUnreachable();
        setLastRefreshError(AnyError(std::move(status.error())));
        m_legal->setAcceptanceErrorMessage(
            u"Mirvo could not verify legal acceptance. Check your connection and try again."_s);
        // An unreachable coordinator is said once, by the reachability record.
        if (unreachable)
            qCDebug(lcAppModel, "Legal acceptance status refresh failed: %s", qUtf8Printable(description));
        else
            qCCritical(lcAppModel, "Legal acceptance status refresh failed: %s", qUtf8Printable(description));
        co_return;
    }
    const bool pending = co_await handleLegalAcceptanceStatus(*status);
    if (!self)
        co_return;
    if (pending) {
        // While a new acceptance is pending the dashboard is not fetched.
        setLastRefreshAt(currentDate());
        setLastRefreshError(std::nullopt);
        co_return;
    }

    auto dashboard = co_await api.dashboard();
    if (!self)
        co_return;
    if (!dashboard) {
        const account::CoordinatorAPIError& error = dashboard.error();
        // A refused credential takes its own path and stores no refresh error here;
        // markAuthenticationProblem carries the news instead.
        if (error.kind() == account::CoordinatorAPIError::Kind::unauthorized) {
            qCCritical(lcAppModel, "401 from coordinator \u2014 marking credential problem");
            co_await markAuthenticationProblem();
            co_return;
        }
        if (error.isUnreachable())
            qCDebug(lcAppModel, "API refresh failed: %s. Keeping last-good values.", qUtf8Printable(error.description()));
        else if (error.kind() == account::CoordinatorAPIError::Kind::httpError && error.statusCode() >= 500)
            qCCritical(lcAppModel, "5xx (%d) after CoordinatorAPI retries", error.statusCode());
        else
            qCCritical(lcAppModel, "Network error refreshing from coordinator: %s", qUtf8Printable(error.description()));
        if (!error.isUnreachable())
            qCCritical(lcAppModel, "API refresh failed after retries: %s. Keeping last-good values.",
                       qUtf8Printable(error.description()));
        // The refresh time stays at the last finished pass. Values already shown therefore keep
        // ageing towards stale, and refreshFromAPIIfStale does not mistake this failure for a
        // recent refresh.
        setLastRefreshError(AnyError(error));
        co_return;
    }
    // Applied before the supplemental requests, so balances and payouts are updated even if those
    // requests fail.
    applyDashboard(*dashboard);
    const bool complete = co_await refreshSupplementalDashboardData(api);
    if (!self)
        co_return;
    // Set even when some supplemental requests failed, since the dashboard itself is new. The
    // error stored below is what keeps loadState from calling the result loaded.
    setLastRefreshAt(currentDate());
    if (complete) {
        setLastRefreshError(std::nullopt);
        qCDebug(lcAppModel, "API refresh succeeded");
    } else {
        setLastRefreshError(m_lastSupplementalError ? *m_lastSupplementalError
                                                    : AnyError(PartialDashboardRefreshError{}));
        qCCritical(lcAppModel, "API refresh completed with supplemental endpoint failures; surfacing error state "
                               "instead of leaving load states .loading");
    }
}

// Keeps m_legalAnswerApplied from going backwards. If requests 4 and 5 are out and 5 answers
// first, 5 is recorded and the later answer to 4 is dropped; an answer carrying the recorded
// number itself passes.
bool AppModel::acceptLegalAnswer(quint64 request)
{
    // An answer to a request sent before one already applied would bring back an older verdict.
    if (request < m_legalAnswerApplied) {
        qCInfo(lcAppModel, "Dropped a legal-acceptance answer older than the one applied");
        return false;
    }
    m_legalAnswerApplied = request;
    return true;
}

// A failed fetch changes nothing, so the last known version stays in place and the caller carries
// on with its pass.
QCoro::Task<> AppModel::refreshAppVersion()
{
    const QPointer<AppModel> self(this);
    const QUrl base = configuredCoordinatorURL().value_or(account::CoordinatorAPI::defaultProductionURL());
    auto version = co_await account::CoordinatorAPI::fetchPublic<account::AppVersion>(u"/api/v1/app/latest-version"_s,
                                                                                      base);
    if (self && version)
        setLatestAppVersion(std::move(*version));
}

// Copies the dashboard into the model and the earnings model in one go, with no wait in between,
// so no other coroutine on this thread resumes halfway through its steps.
void AppModel::applyDashboard(const account::WorkerDashboard& dashboard)
{
    setCoordinatorWorkerStatus(dashboard.workerState ? dashboard.workerState->status : std::nullopt);
    setUpcomingDisbursements(dashboard.upcomingDisbursements);
    m_earnings->setHeldBalance(dashboard.earningsUSD.held);
    m_earnings->setAvailableBalance(dashboard.earningsUSD.available);
    m_earnings->setLifetimeEarnings(dashboard.payoutSummary.totalEarnedUSD);
    m_earnings->setPayoutHistory(dashboard.payoutHistory);
    m_earnings->setRecentActivity(dashboard.activity);
    handlePayoutHistoryUpdate(dashboard.payoutHistory);
    // Without a poll time the stored last-seen value and the nudge are both left alone. An empty
    // or unparseable time also keeps the stored value, but the nudge is still re-evaluated against
    // it.
    if (dashboard.workerState && dashboard.workerState->lastPollAt) {
        const QString& lastPoll = *dashboard.workerState->lastPollAt;
        if (!lastPoll.isEmpty()) {
            if (const auto at = AppModelDateParser::parseISO(lastPoll))
                m_defaults.setDouble(SilentWorkerNudge::lastSeenAtKey, secondsSince1970(*at));
        }
        refreshSilentWorkerNudge(m_defaults);
    }
}

// Runs its requests one after another and carries on past a failure, so one failing endpoint does
// not hold back the rest. The result is false if the month, the visible range, the summary or the
// top jobs failed. The client is taken by value so that the coroutine owns it across its waits.
QCoro::Task<bool> AppModel::refreshSupplementalDashboardData(account::CoordinatorAPI api)
{
    using presentation::EarningsRange;
    const QPointer<AppModel> self(this);
    bool ok = true;
    setLastSupplementalError(std::nullopt);
    // Keeps the first failure recorded in a pass: if the summary and the top jobs both fail, the
    // summary's error is the one refreshFromAPI shows. Clearing the old error just above is what
    // lets a new pass record its own.
    auto recordFirst = [this](const account::CoordinatorAPIError& error) {
        if (!m_lastSupplementalError)
            setLastSupplementalError(AnyError(error));
    };

    // The month is loaded whichever range is on screen, because its daily rows feed the derived
    // summary below.
    auto month = co_await loadEarningsSnapshot(api, EarningsRange::month);
    if (!self)
        co_return false;
    if (month) {
        applyEarningsSnapshot(*month, EarningsRange::month, true);
        m_earnings->applyDerivedSummaryFallback(month->dailyRows, currentDate());
    } else {
        ok = false;
    }
    // The visible range needs its own request only when it is not the month, which has just been
    // loaded.
    if (const EarningsRange visible = m_earnings->earningsRange(); visible != EarningsRange::month) {
        auto snapshot = co_await loadEarningsSnapshot(api, visible);
        if (!self)
            co_return false;
        if (snapshot)
            applyEarningsSnapshot(*snapshot, visible, false);
        else
            ok = false;
    }

    auto summary = co_await api.earningsSummary();
    if (!self)
        co_return false;
    if (summary) {
        m_earnings->applySummary(*summary);
    } else {
        logSupplementalFailure("/earnings/summary", summary.error());
        recordFirst(summary.error());
        ok = false;
    }

    auto top = co_await api.topJobsThisWeek();
    if (!self)
        co_return false;
    if (top) {
        m_earnings->setTopJobs(std::move(*top));
    } else {
        logSupplementalFailure("/jobs/top", top.error());
        recordFirst(top.error());
        ok = false;
    }

    // The services summary and the estimate keep their last values silently.
    auto services = co_await api.servicesSummary();
    if (!self)
        co_return false;
    if (services)
        m_earnings->setServicesSummary(std::move(*services));
    else
        logSupplementalFailure("/services/summary", services.error());

    auto estimate = co_await api.earningsEstimate();
    if (!self)
        co_return false;
    if (estimate)
        m_earnings->setEarningsEstimate(std::move(*estimate));
    else
        logSupplementalFailure("/earnings-estimate", estimate.error());
    // Left until after the requests, so the schedules are worked out from the values this pass
    // brought. It runs after partial failures too.
    refreshNotificationSchedules();
    co_return ok;
}

// ---- Staleness and load states ------------------------------------------------------------------------------

bool AppModel::isDataStale() const
{
    if (isDemo())
        return false;
    // With no finished refresh there is no age to measure, so the data counts as stale.
    if (!m_lastRefreshAt)
        return true;
    // Compared in milliseconds and strictly: data exactly staleAfterSeconds old is still fresh. A
    // refresh time ahead of the current date gives a negative age and is also fresh.
    return double(m_lastRefreshAt->msecsTo(currentDate())) > staleAfterSeconds * 1000.0;
}

// The order of the tests is the rule. Demo and enrolment settle the state first, then whether a
// refresh has finished, then age, and only for fresh data do the error and hasData count. A fresh
// pass with a supplemental error thus gives stale with data and error without; a fresh pass with
// no error gives loaded or empty.
AppModel::LoadState AppModel::loadState(bool hasData) const
{
    if (isDemo())
        return LoadState::loaded({});
    if (m_phase != AppPhase::enrolled)
        return LoadState::loading();
    // Before the first finished pass a stored error is shown as such; otherwise the card is still
    // loading.
    if (!m_lastRefreshAt)
        return m_lastRefreshError ? LoadState::error(*m_lastRefreshError) : LoadState::loading();
    if (isDataStale())
        return LoadState::stale({}, *m_lastRefreshAt);
    if (!m_lastRefreshError)
        return hasData ? LoadState::loaded({}) : LoadState::empty();
    // Data is fresh by age here, yet some of it failed to load, so it is shown as stale and not
    // hidden behind the error.
    return hasData ? LoadState::stale({}, *m_lastRefreshAt) : LoadState::error(*m_lastRefreshError);
}

// Data means at least one amount above zero. Thirty days of zeros with no earnings today or over
// the lifetime count as none, which after a fresh, error-free refresh reads as empty.
AppModel::LoadState AppModel::earningsLoadState() const
{
    const auto& last30 = m_earnings->earningsLast30();
    const bool hasData = std::ranges::any_of(last30, [](double v) { return v > 0; }) ||
                         positive(m_earnings->todayEarnings()) || positive(m_earnings->lifetimeEarnings());
    return loadState(hasData);
}

// Either balance above zero is enough; missing, zero and negative amounts count as no data.
AppModel::LoadState AppModel::balanceLoadState() const
{
    return loadState(positive(m_earnings->availableBalance()) || positive(m_earnings->heldBalance()));
}

QVariantMap AppModel::earningsLoadStateValue() const
{
    return loadStateValue(earningsLoadState());
}

QVariantMap AppModel::balanceLoadStateValue() const
{
    return loadStateValue(balanceLoadState());
}

QCoro::Task<> AppModel::refreshFromAPIIfStale(double maxAgeSeconds)
{
    // Skips only when the last finished refresh is younger than the limit: with 60 seconds, an age
    // of 59.9 skips and 60 refreshes. No earlier refresh means one is made.
    if (m_lastRefreshAt && double(m_lastRefreshAt->msecsTo(currentDate())) < maxAgeSeconds * 1000.0)
        co_return;
    co_await refreshFromAPI();
}

QCoro::Task<> AppModel::refreshAfterResult()
{
    // The running flag keeps a burst of results from starting overlapping passes; one that arrives
    // meanwhile is not queued.
    if (isDemo() || m_phase != AppPhase::enrolled || m_resultRefreshRunning)
        co_return;
    // Once today shows both a job and earnings, a result no longer brings a refresh by this route.
    // One job with earnings still at 0 does.
    if (m_earnings->jobsCompletedToday() > 0 && m_earnings->todayEarnings().value_or(0) > 0)
        co_return;
    const QPointer<AppModel> self(this);
    m_resultRefreshRunning = true;
    co_await refreshFromAPIIfStale(resultRefreshMaxAgeSeconds);
    // Reset whether or not the refresh succeeded, otherwise later results would be turned away.
    if (self)
        m_resultRefreshRunning = false;
}

void AppModel::requestRefresh()
{
    // Started and not awaited: a QCoro task runs at once and goes on after its handle is dropped,
    // so the caller returns at the first real wait.
    refreshFromAPI();
}

// ---- Review-mode entitlement ----------------------------------------------------------------------------------

QCoro::Task<> AppModel::refreshUIReviewEntitlement(account::CoordinatorSession session, QDateTime now)
{
    const QPointer<AppModel> self(this);
    // Called on the endings where the model is still alive, because availability also depends on
    // fixtures, flags and the age of the cache, which can change without a new answer.
    const auto finish = [self] {
        if (self)
            self->recomputeUIReviewModeAvailability();
    };
    if (isDemo()) {
        finish();
        co_return;
    }
    const std::optional<QString> accountID = KeychainStore::read(KeychainStore::accountIDAccount);
    const std::optional<QString> sessionToken = KeychainStore::read(KeychainStore::accountSessionTokenAccount);
    const std::optional<QUrl> base = configuredCoordinatorURL();
    // Lacking an account, a session or an address, nothing is fetched and the cached answer is
    // kept for the recomputation to judge.
    if (!accountID || !sessionToken || !base) {
        finish();
        co_return;
    }
    auto me = co_await account::CoordinatorAPI::fetchAccountMe(*base, *sessionToken, session);
    if (!self)
        co_return;
    if (me) {
        // An answer without an account id is taken to be about the stored account.
        const QString resolved = me->accountId.isEmpty() ? *accountID : me->accountId;
        // A different account must not inherit the old answer. If A is stored and the coordinator
        // names B, A's three entries go before B's are written; if both ids are empty, the entries
        // go and nothing replaces them.
        if (resolved != *accountID || resolved.isEmpty()) {
            for (const QString& key : reviewEntitlementKeys())
                m_defaults.remove(key);
        }
        if (!resolved.isEmpty()) {
            m_defaults.setString(entitlementAccountKey, resolved);
            m_defaults.setBool(entitlementEntitledKey, me->uiReviewEntitled);
            // The age of the cached answer is counted from the caller's now, not from the moment
            // the reply arrived.
            m_defaults.setDouble(entitlementFetchedAtKey, secondsSince1970(now));
        }
    } else if (me.error().kind() == account::CoordinatorAPIError::Kind::unauthorized) {
        // A refused session withdraws the cached answer at once, whereas the other failures below
        // leave it usable until it grows too old.
        for (const QString& key : reviewEntitlementKeys())
            m_defaults.remove(key);
    } else {
        qCInfo(lcAppModel, "UI review entitlement fetch failed; using cache if valid: %s",
               qUtf8Printable(me.error().description()));
    }
    finish();
}

} // namespace mirvo::appstate
