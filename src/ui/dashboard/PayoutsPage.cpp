/*
 * Holds the payouts panel's state and runs the coroutines that load it, save a payment method and
 * export the history. appear() starts a run, one immediate refresh plus a poll loop, and
 * disappear() ends it; the run's token from m_tasks tells waiting requests to give up. Answers
 * land in the member fields, changed() tells the view, and the getters derive their texts through
 * the payouts functions. m_generation numbers the refreshes, so figures from one that a newer
 * refresh or a save has overtaken are dropped. After a wait, a coroutine has to check that the
 * page still exists before it touches a member.
 */
#include "ui/dashboard/PayoutsPage.h"

#include "account/CoordinatorAPI.h"
#include "appstate/AppModel.h"
#include "config/UserDefaults.h"
#include "domain/RawValue.h"
#include "platform/Clock.h"
#include "presentation/EarningsModel.h"
#include "services/CSVExporter.h"
#include "ui/dashboard/PayoutRules.h"

#include <QCoroFuture>

#include <algorithm>
#include <cmath>
#include <QLoggingCategory>
#include <QPointer>

Q_DECLARE_LOGGING_CATEGORY(lcPayoutsPage)

using namespace Qt::StringLiterals;

namespace mirvo::dashboard {

using account::ManualPayoutMethodType;

namespace {

QString centsText(qint64 cents)
{
    return QString::asprintf("%.2f", double(cents) / 100.0);
}

constexpr QLatin1StringView payoutsVariantKey{"qel.screenshot.payouts.variant"};

} // namespace

PayoutsPage::PayoutsPage(appstate::AppModel& model, DashboardServices services, ManualPayoutMethodType initialMethod,
                         QObject* parent)
    : QObject(parent), m_model(model), m_services(std::move(services)), m_selectedMethod(initialMethod)
{
    connect(&model, &appstate::AppModel::machineChanged, this, &PayoutsPage::onMachineChanged);
    connect(&model.earningsModel(), &presentation::EarningsModel::payoutHistoryChanged, this,
            &PayoutsPage::historyChanged);
    connect(&model, &appstate::AppModel::upcomingDisbursementsChanged, this, &PayoutsPage::footnoteChanged);
    // The Fridays the coordinator names are the columns' days too.
    connect(&model, &appstate::AppModel::upcomingDisbursementsChanged, this, &PayoutsPage::changed);
}

PayoutsPage::~PayoutsPage()
{
    // The coroutines hold copies of the token, which can outlive the page, so they still see the
    // stop after it is gone.
    if (m_tasks.stop_possible())
        m_tasks.request_stop();
}

// ---- Lifecycle ---------------------------------------------------------------------------------------

void PayoutsPage::appear()
{
    if (m_tasks.stop_possible() && !m_tasks.stop_requested())
        return;
    start();
}

void PayoutsPage::disappear()
{
    // Stop before replacing the source: the old tokens belong to it and could not be stopped
    // through m_tasks afterwards. The replacement has no stop state, so stop_possible() is false,
    // which is how the other methods tell that no run is on.
    if (m_tasks.stop_possible())
        m_tasks.request_stop();
    m_tasks = std::stop_source(std::nostopstate);
    m_polling = false;
}

void PayoutsPage::start()
{
    disappear();
    m_tasks = std::stop_source();
    m_workerKey = m_model.machine().workerID;
    // Neither task is awaited; QCoro starts a task at once and lets it run on when the returned
    // object is dropped. The refresh is needed here because poll() sleeps before its first one.
    refresh(true, m_tasks.get_token());
    poll(m_tasks.get_token());
}

// Does nothing while no run is on; the next start() reads the worker afresh.
void PayoutsPage::onMachineChanged()
{
    // Only another worker restarts the load and the poll; the data mode is fixed for the run.
    if (m_tasks.stop_possible() && m_model.machine().workerID != m_workerKey)
        start();
}

QCoro::Task<> PayoutsPage::poll(std::stop_token stop)
{
    if (m_model.isDemo() || stop.stop_requested())
        co_return;
    const QPointer<PayoutsPage> self(this);
    Clock& clock = m_model.clock();
    m_polling = true;
    for (;;) {
        // A sleep cut short means the panel went: no refresh after it.
        const bool slept = co_await clock.sleep(pollInterval, stop);
        if (!slept || stop.stop_requested() || !self)
            co_return;
        // Awaited, so the next interval begins when this refresh has ended and the loop does not
        // have two under way.
        co_await refresh(false, stop);
        if (stop.stop_requested() || !self)
            co_return;
    }
}

// ---- Refresh -----------------------------------------------------------------------------------------

QCoro::Task<> PayoutsPage::refreshData(bool showBusy)
{
    std::stop_token stop = m_tasks.stop_possible() ? m_tasks.get_token() : std::stop_token();
    co_await refresh(showBusy, stop);
}

void PayoutsPage::retry()
{
    refreshData(true);
}

QCoro::Task<> PayoutsPage::refresh(bool showBusy, std::stop_token stop)
{
    const QPointer<PayoutsPage> self(this);
    // If refresh 4 is waiting and a retry becomes 5, the answer to 4 no longer matches
    // m_generation and is ignored.
    const quint64 generation = ++m_generation;
    if (showBusy) {
        m_isLoading = true;
        Q_EMIT changed();
    }
    if (m_model.isDemo()) {
        // An empty schedule makes fridayColumns() show the plain available and pending balances.
        m_releaseSchedule.clear();
        applyDemoFigures();
        m_refreshNotice.reset();
        m_bannerError.reset();
        m_lastSuccessfulRefreshAt = m_model.currentDate();
        m_balanceRefreshFailed = false;
        finishRefresh();
        co_return;
    }
    const std::optional<account::CoordinatorAPI> api = m_model.makeCoordinatorAPI();
    if (!api) {
        m_refreshNotice = QString(unavailableNotice);
        finishRefresh();
        co_return;
    }

    const auto method = co_await api->manualPayoutMethod(stop);
    // The token is this coroutine's own copy and can be read whatever became of the page; members
    // may be used only once self is known to be alive.
    if (stop.stop_requested() || !self)
        co_return;
    // There are two levels here: a failed request leaves the method as it is, while a successful
    // one may still hold no method, which applyPaymentMethod takes as none on file.
    if (method && generation == m_generation)
        applyPaymentMethod(*method);

    const auto balances = co_await api->manualPayoutRequests(50, 0, stop);
    // An overtaken refresh leaves without finishRefresh(); the busy state is then for the newer
    // one to end.
    if (stop.stop_requested() || !self || generation != m_generation)
        co_return;
    if (balances) {
        m_availableCents = balances->availableCents;
        m_pendingCents = balances->pendingCents;
        m_releaseSchedule = balances->releaseSchedule;
        // Fresh balances count as a success even when the method request failed, but the notice
        // then stays up.
        m_refreshNotice = method ? std::nullopt : std::optional<QString>(QString(syncingNotice));
        m_lastSuccessfulRefreshAt = m_model.currentDate();
        m_balanceRefreshFailed = false;
    } else {
        // The old figures and the time of the last success are kept, so showsStaleFooter() can
        // tell that they are out of date.
        m_refreshNotice = QString(syncingNotice);
        m_balanceRefreshFailed = true;
    }
    finishRefresh();
}

void PayoutsPage::finishRefresh()
{
    m_isLoading = false;
    // Set after a failure too: it says that a first attempt has ended, not that it brought data.
    m_initialLoadComplete = true;
    Q_EMIT changed();
}

void PayoutsPage::applyPaymentMethod(const std::optional<account::WorkerManualPayoutMethod>& method)
{
    if (!method) {
        m_methodOnFile = false;
        Q_EMIT changed();
        return;
    }
    m_selectedMethod = method->method;
    m_methodOnFile = true;
    m_model.userDefaults().setBool(QString(promptKey), false);
    // Only a blank field is filled, so a poll does not overwrite what the user is typing.
    if (m_recipient.trimmed().isEmpty())
        m_recipient = method->recipient;
    Q_EMIT changed();
}

namespace {

// Whole cents of a demo balance; an absent, negative or non-finite one counts as none.
qint64 demoCents(std::optional<double> dollars)
{
    if (!dollars || !std::isfinite(*dollars) || !(*dollars > 0))
        return 0;
    // Rounded because 19.99 * 100 comes out just below 1999 in binary and would be cut to 1998.
    // The cap of 1e12 dollars keeps the cents, at most 1e14, well inside qint64.
    return std::llround(std::min(*dollars, 1e12) * 100);
}

} // namespace

void PayoutsPage::applyDemoFigures()
{
    QString variant;
    if (m_model.screenshotMode())
        variant = m_model.userDefaults().string(QString(payoutsVariantKey)).value_or(QString());
    if (variant == u"no-method"_s) {
        m_availableCents = 0;
        m_pendingCents = 0;
        m_methodOnFile = false;
        m_recipient.clear();
        return;
    }
    // The demo balances the rest of the dashboard shows, whatever the history's latest request says: what
    // is released now and what is on hold.
    const presentation::EarningsModel& earnings = m_model.earningsModel();
    m_availableCents = demoCents(earnings.availableBalance());
    m_pendingCents = demoCents(earnings.heldBalance());
    m_methodOnFile = true;
    if (m_recipient.isEmpty())
        m_recipient = demoRecipient;
}

// ---- Payment method card -------------------------------------------------------------------------------

void PayoutsPage::pickMethod(const QString& rawMethod)
{
    const std::optional<ManualPayoutMethodType> method = fromRawValue<ManualPayoutMethodType>(rawMethod);
    if (!method || *method == m_selectedMethod)
        return;
    m_selectedMethod = *method;
    m_recipientError.reset();
    if (!m_recipient.trimmed().isEmpty())
        validateRecipient();
    Q_EMIT changed();
}

void PayoutsPage::editRecipient(const QString& text)
{
    // Ends the echo when the view writes back the text it has just read.
    if (text == m_recipient)
        return;
    m_recipient = text;
    // Once a message shows, it follows every keystroke.
    if (m_recipientError)
        validateRecipient();
    Q_EMIT changed();
}

void PayoutsPage::recipientFocusLost()
{
    if (m_recipient.trimmed().isEmpty())
        return;
    validateRecipient();
    Q_EMIT changed();
}

void PayoutsPage::validateRecipient()
{
    m_recipientError = payouts::recipientError(m_selectedMethod, m_recipient);
}

void PayoutsPage::save()
{
    saveMethod();
}

QCoro::Task<> PayoutsPage::saveMethod()
{
    const QPointer<PayoutsPage> self(this);
    m_bannerSuccess.reset();
    m_bannerError.reset();
    // A copy taken before the wait: later edits change neither what is sent nor what the success
    // banner names.
    const QString trimmed = m_recipient.trimmed();
    if (trimmed.isEmpty()) {
        m_bannerError = u"Enter a PayPal email or Venmo handle first."_s;
        Q_EMIT changed();
        co_return;
    }
    if (!payouts::isRecipientValid(m_selectedMethod, trimmed)) {
        validateRecipient();
        m_bannerError = m_selectedMethod == ManualPayoutMethodType::venmo ? QString(payouts::venmoMessage)
                                                                          : payouts::payPalMessage();
        Q_EMIT changed();
        co_return;
    }
    // Demo data never reaches the coordinator: the save succeeds here.
    const std::optional<account::CoordinatorAPI> api =
        m_model.isDemo() ? std::nullopt : m_model.makeCoordinatorAPI();
    if (!api && !m_model.isDemo()) {
        m_bannerError = u"No coordinator API client is available."_s;
        Q_EMIT changed();
        co_return;
    }
    m_isSubmitting = true;
    Q_EMIT changed();

    const ManualPayoutMethodType method = m_selectedMethod;
    const std::stop_token stop = m_tasks.stop_possible() ? m_tasks.get_token() : std::stop_token();
    // Starts as a success, so demo mode, which has no api, carries on as if the save had been
    // accepted.
    account::APIResult<account::WorkerManualPayoutMethod> saved = account::WorkerManualPayoutMethod{};
    if (api)
        saved = co_await api->upsertManualPayoutMethod(method, trimmed, stop);
    if (!self || stop.stop_requested())
        co_return;
    if (!saved) {
        const account::CoordinatorAPIError& error = saved.error();
        // An HTTP error has a status and perhaps a detail to show; the other kinds get one fixed
        // text.
        m_bannerError = error.kind() == account::CoordinatorAPIError::Kind::httpError
            ? payouts::coordinatorHTTPError(error.statusCode(), error.detail())
            : u"Couldn't save your payment method. Please retry."_s;
        m_isSubmitting = false;
        Q_EMIT changed();
        co_return;
    }
    // What any refresh begun before now read is older than this save.
    ++m_generation;
    m_methodOnFile = true;
    m_model.userDefaults().setBool(QString(promptKey), false);
    m_bannerSuccess = u"Payment method saved: "_s + payouts::methodDisplayName(method) + u" to "_s + trimmed
        + u". Friday payouts go here."_s;
    Q_EMIT changed();
    // Takes the next generation and shows no loading state; the button stays on "Saving..." while
    // it runs.
    co_await refresh(false, stop);
    if (!self || stop.stop_requested())
        co_return;
    m_isSubmitting = false;
    Q_EMIT changed();
}

// ---- Export ------------------------------------------------------------------------------------------------

void PayoutsPage::exportHistory()
{
    exportPayoutsCSV();
}

QCoro::Task<> PayoutsPage::exportPayoutsCSV()
{
    if (m_model.earningsModel().payoutHistory().isEmpty() || !m_services.saveLocation)
        co_return;
    const QPointer<PayoutsPage> self(this);
    const QString name = payouts::exportFileName(m_model.machine().workerID, payouts::dateStamp(m_model.currentDate()));
    const QString path = co_await m_services.saveLocation(name, u"CSV files (*.csv)"_s);
    if (!self || path.isEmpty())
        co_return;
    // The list as it is now, not as it was when the button was pressed.
    const auto written = CSVExporter::writePayouts(m_model.earningsModel().payoutHistory(), path);
    // A success clears the message of an earlier failure; the cause of a new one goes to the log
    // alone.
    m_exportError = written ? QString() : u"Couldn't save the CSV file."_s;
    if (!written)
        qCWarning(lcPayoutsPage, "Payout history export failed: %s", qUtf8Printable(written.error()));
    Q_EMIT changed();
}

// ---- Derived values ------------------------------------------------------------------------------------

QString PayoutsPage::firstFridayLabel() const
{
    return payouts::comingFridays(m_model.currentDate(), m_model.upcomingDisbursements()).first.label;
}

QString PayoutsPage::secondFridayLabel() const
{
    return payouts::comingFridays(m_model.currentDate(), m_model.upcomingDisbursements()).second.label;
}

std::pair<payouts::FridayColumn, payouts::FridayColumn> PayoutsPage::fridayColumns() const
{
    // One reading of the clock serves both today and the Fridays, so they cannot fall on different
    // sides of midnight. The columns are worked out anew on each call, so they follow the day
    // without a refresh.
    const QDateTime now = m_model.currentDate();
    return payouts::fridayColumns(m_releaseSchedule, m_availableCents, m_pendingCents, now.toLocalTime().date(),
                                  payouts::comingFridays(now, m_model.upcomingDisbursements()));
}

QString PayoutsPage::firstAmount() const
{
    return centsText(fridayColumns().first.cents);
}

QString PayoutsPage::secondAmount() const
{
    return centsText(fridayColumns().second.cents);
}

QString PayoutsPage::firstCaption() const
{
    return fridayColumns().first.caption;
}

QString PayoutsPage::secondCaption() const
{
    return fridayColumns().second.caption;
}

bool PayoutsPage::showsStaleFooter() const
{
    // The footer needs old figures to speak of: balances of 1250 and 0 after an earlier success
    // show it, while 0 and 0, or a failure before the first success, do not.
    return m_balanceRefreshFailed && !(m_availableCents == 0 && m_pendingCents == 0)
        && m_lastSuccessfulRefreshAt.has_value();
}

QString PayoutsPage::selectedMethodText() const
{
    return rawString(m_selectedMethod);
}

QString PayoutsPage::recipientPlaceholder() const
{
    return payouts::recipientPlaceholder(m_selectedMethod);
}

bool PayoutsPage::canSave() const
{
    return !m_isSubmitting && payouts::isRecipientValid(m_selectedMethod, m_recipient);
}

QString PayoutsPage::saveButtonText() const
{
    if (m_isSubmitting)
        return u"Saving..."_s;
    return m_methodOnFile ? u"Update method"_s : u"Save method"_s;
}

QVariantList PayoutsPage::historyRows() const
{
    QVariantList rows;
    for (const account::PayoutDisbursement& payout : m_model.earningsModel().payoutHistory()) {
        // A missing method or reference shows a dash but an empty one stays empty, whereas
        // displayDate() gives a dash for both. pillStyle goes out as a plain int.
        rows.append(QVariantMap{
            {u"id"_s, payout.id()},
            {u"date"_s, payouts::displayDate(payout.createdAt)},
            {u"method"_s, payout.method.value_or(u"—"_s)},
            {u"reference"_s, payout.payoutEventId.value_or(u"—"_s)},
            {u"settled"_s, payouts::displayDate(payout.settledAt)},
            {u"amount"_s, payouts::amountText(payout)},
            {u"status"_s, payouts::statusLabel(payout.status)},
            {u"pillStyle"_s, int(payouts::statusPillStyle(payout.status))},
        });
    }
    return rows;
}

QString PayoutsPage::footnote() const
{
    const auto& upcoming = m_model.upcomingDisbursements();
    // With no upcoming disbursements from the coordinator the hold is passed on as unknown, so no
    // number of days is claimed.
    return payouts::footnote(upcoming ? upcoming->effectiveHoldDays : std::nullopt);
}

bool PayoutsPage::exportEnabled() const
{
    // Needs both an export route and at least one row; exportPayoutsCSV() tests the history again
    // when it runs.
    return exportAvailable() && !m_model.earningsModel().payoutHistory().isEmpty();
}

QString PayoutsPage::exportHelp() const
{
    return m_model.earningsModel().payoutHistory().isEmpty() ? u"No data available yet"_s
                                                             : u"Export payout history (.csv)"_s;
}

} // namespace mirvo::dashboard
