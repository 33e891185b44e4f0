/*
 * Turns app events into local notifications and asks the owner for permission to show them.
 * Immediate notices pass through post(), which logs the attempt and stops at a preference that is
 * off; the two scheduled ones do that step themselves, since switching them off must also withdraw
 * what is pending. Both ways end in hand(), which runs the permission check and the centre's add()
 * in a coroutine counted by track(). Such a coroutine may outlive the bridge, so it shares
 * ownership of the centre and looks at a QPointer after an await before touching the bridge.
 */
#include "services/NotificationBridge.h"

#include "config/UserDefaults.h"
#include "services/NotificationEventLog.h"
#include "services/SystemNotificationCenter.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QUuid>

#include <algorithm>

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

const QString authSource = uR"(source="Settings toggle")"_s;

// Gives one-off notices an identifier of their own, so that a second payout does not replace the
// first.
QString freshUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Every other status, a permission not yet asked for included, counts as no.
bool mayPost(NotificationAuthorizationStatus status)
{
    return status == NotificationAuthorizationStatus::authorized
           || status == NotificationAuthorizationStatus::provisional;
}

} // namespace

// The centre is used at once and must not be null. Defaults and log are kept by reference, so both
// have to outlive the bridge; a null clock means the system clock.
NotificationBridge::NotificationBridge(std::shared_ptr<NotificationCentering> center, UserDefaults& defaults,
                                       NotificationEventLog& log, Clock* clock, QObject* parent)
    : QObject(parent), m_center(std::move(center)), m_defaults(defaults), m_log(log), m_clock(clock)
{
    m_center->setNotificationCategories(categories());
}

// Running tasks are not cancelled here; they find their QPointer empty when they resume.
NotificationBridge::~NotificationBridge() = default;

Clock& NotificationBridge::clock() const
{
    return m_clock ? *m_clock : Clock::system();
}

// The category identifiers must match the ones given to post() and hand() below, or a notification
// loses its buttons.
QList<NotificationCategory> NotificationBridge::categories()
{
    return {
        NotificationCategory{u"worker-offline"_s, {{u"diagnose"_s, u"Diagnose"_s, true}}},
        NotificationCategory{u"paused-reminder"_s,
                             {{u"resume-now"_s, u"Resume now"_s, true},
                              {u"pause-1h"_s, u"Pause 1 hour"_s, false},
                              {u"pause-4h"_s, u"Pause 4 hours"_s, false}}},
    };
}

QString NotificationBridge::summaryBody(double today, int activeMinutes, int jobsCompleted)
{
    // A negative count is taken as zero. For example, 217 minutes give 217 / 60 = 3 and 217 % 60 =
    // 37, shown as "3h 37m".
    const int minutes = std::max(activeMinutes, 0);
    return u"$%1 · %2h %3m · %4 jobs"_s.arg(QString::number(today, 'f', 2)).arg(minutes / 60).arg(minutes % 60).arg(
        jobsCompleted);
}

// The caller's value wins over the stored one, and a key never stored counts as on, so
// notifications are opt-out.
bool NotificationBridge::preference(QLatin1StringView key, std::optional<bool> given) const
{
    if (given)
        return *given;
    return !m_defaults.contains(key) || m_defaults.boolValue(key);
}

// Clamped while still 64 bits wide, because narrowing a huge stored number to int first could turn
// it into a plausible hour. The bounds lie one outside the valid range; scheduleDailySummary()
// does the final clamp, so a stored 99 becomes 24 here and 23 there.
int NotificationBridge::dailyHourPreference() const
{
    return m_defaults.contains(dailyHourKey) ? int(std::clamp<qint64>(m_defaults.integerValue(dailyHourKey), -1, 24))
                                             : 20;
}

// Same scheme as the hour: a stored 75 becomes 60 here and 59 when the summary is scheduled.
int NotificationBridge::dailyMinutePreference() const
{
    return m_defaults.contains(dailyMinuteKey)
               ? int(std::clamp<qint64>(m_defaults.integerValue(dailyMinuteKey), -1, 60))
               : 0;
}

void NotificationBridge::logAttempt(const QString& id, const QString& title, QLatin1StringView outcome)
{
    m_log.append(uR"(send-attempt id=%1 title="%2" outcome=%3)"_s.arg(id, title, outcome));
}

// The three values go into one arg() call, which fills all markers in a single pass; a "%1" inside
// the error text therefore stays as it is.
QFuture<void> NotificationBridge::logDeliveryError(const QString& id, const QString& title, const QString& error)
{
    return m_log.append(uR"(send-attempt id=%1 title="%2" outcome=delivery-error error="%3")"_s.arg(id, title, error));
}

// Counts a task until it ends, which is what isIdle() reads. QCoro tasks start at once, so the
// task may already be finished on arrival; the count then rises and falls within this call.
void NotificationBridge::track(QCoro::Task<> task)
{
    ++m_running;
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // while captures would die with the lambda object before the coroutine resumes. The other
    // coroutine lambdas here follow the same rule.
    auto wrapper = [](QPointer<NotificationBridge> self, QCoro::Task<> task) -> QCoro::Task<> {
        co_await std::move(task);
        if (self)
            --self->m_running;
    }(QPointer<NotificationBridge>(this), std::move(task));
    // Dropping the task object does not stop the coroutine; QCoro lets it run to its end.
    Q_UNUSED(wrapper);
}

// The attempt is logged before permission is known, so "would-have-fired" only says that the
// preference allowed it. A muted notice answers done(false) before this call returns.
void NotificationBridge::post(const QString& id, const QString& title, const QString& body,
                              std::optional<QString> category, bool preferenceOn, std::function<void(bool)> done)
{
    logAttempt(id, title, preferenceOn ? "would-have-fired"_L1 : "muted-by-pref"_L1);
    if (!preferenceOn) {
        if (done)
            done(false);
        return;
    }
    hand(NotificationRequest{id, title, body, std::move(category), std::nullopt}, Permission::check, std::move(done));
}

void NotificationBridge::hand(NotificationRequest request, Permission permission, std::function<void(bool)> done)
{
    track([](NotificationBridge* self, std::shared_ptr<NotificationCentering> center, NotificationRequest request,
             Permission permission, std::function<void(bool)> done) -> QCoro::Task<> {
        QPointer<NotificationBridge> alive(self);
        // Captures by reference are fine here, as both variables live in the coroutine's frame.
        // Once the bridge is gone nobody is told, since the callback may rely on objects that went
        // with it.
        const auto tell = [&done, &alive](bool posted) {
            if (done && alive)
                done(posted);
        };
        if (permission != Permission::skip) {
            const auto status = co_await center->authorizationStatus();
            if (!alive)
                co_return;
            if (!mayPost(status)) {
                self->logAttempt(request.identifier, request.title, "aborted-unauthorized"_L1);
                tell(false);
                co_return;
            }
            // Withdrawn only after permission is confirmed, so a refused attempt leaves the
            // pending request alone.
            if (permission == Permission::checkAndReplace)
                center->removePendingNotificationRequests({request.identifier});
        }
        // With Permission::skip nothing suspends before this point, so the centre gets the request
        // before hand() returns.
        const auto added = co_await center->add(request);
        if (!added && alive)
            self->logDeliveryError(request.identifier, request.title, added.error().description);
        tell(added.has_value());
    }(this, m_center, std::move(request), permission, std::move(done)));
}

void NotificationBridge::sendPayoutIssued(double amount, const QString& method, std::optional<bool> preferenceEnabled)
{
    post(u"payout-"_s + freshUUID(), u"Payout issued"_s,
         u"$%1 released to %2."_s.arg(QString::number(amount, 'f', 2), method), std::nullopt,
         preference(payoutKey, preferenceEnabled));
}

// The preference is passed as on, so only missing permission or a delivery error makes the answer
// false. The fixed identifier keeps repeated notices under one entry.
void NotificationBridge::sendKeepsWorkingNotice(const QString& body, std::function<void(bool posted)> done)
{
    post(u"keeps-working"_s, QString(keepsWorkingTitle), body, std::nullopt, true, std::move(done));
}

void NotificationBridge::sendWorkerOffline(int minutes, std::optional<bool> preferenceEnabled)
{
    post(u"offline-"_s + freshUUID(), u"Worker offline"_s,
         u"This computer has been offline or unplugged for %1 minutes. Check power and network to resume earning."_s
             .arg(minutes),
         u"worker-offline"_s, preference(offlineKey, preferenceEnabled));
}

// Each call reschedules under one fixed identifier, so new totals take the place of the old. A
// muted preference or a day without earnings also withdraws a summary scheduled earlier, which
// would otherwise go out with stale figures.
void NotificationBridge::scheduleDailySummary(double today, int activeMinutes, int jobsCompleted,
                                              std::optional<bool> preferenceEnabled, std::optional<int> deliveryHour,
                                              std::optional<int> deliveryMinute)
{
    const QString id(dailySummaryID);
    const QString title = u"Daily summary"_s;
    const bool on = preference(dailyKey, preferenceEnabled);
    const QString body = summaryBody(today, activeMinutes, jobsCompleted);
    logAttempt(id, title, on ? "would-have-fired"_L1 : "muted-by-pref"_L1);
    if (!on) {
        m_center->removePendingNotificationRequests({id});
        return;
    }
    // Not a number counts as nothing earned: a day without earnings leaves no summary scheduled.
    if (!(today > 0)) {
        logAttempt(id, title, "suppressed-no-earnings"_L1);
        m_center->removePendingNotificationRequests({id});
        return;
    }
    // An explicit hour or minute wins over the stored preference, and both sources are brought
    // into range here.
    const int hour = std::clamp(deliveryHour.value_or(dailyHourPreference()), 0, 23);
    const int minute = std::clamp(deliveryMinute.value_or(dailyMinutePreference()), 0, 59);
    // A request with the same identifier replaces the pending one; no permission is read first.
    hand(NotificationRequest{id, title, body, std::nullopt, NotificationTrigger::daily(hour, minute)}, Permission::skip);
}

// Calling this again restarts the interval: hand() drops the pending reminder and adds a new one.
// With the preference off, a reminder scheduled earlier is withdrawn too.
void NotificationBridge::schedulePausedReminder(std::optional<bool> preferenceEnabled)
{
    const QString id(pausedReminderID);
    const QString title = u"Mirvo is paused"_s;
    const bool on = preference(pausedKey, preferenceEnabled);
    logAttempt(id, title, on ? "would-have-fired"_L1 : "muted-by-pref"_L1);
    if (!on) {
        m_center->removePendingNotificationRequests({id});
        return;
    }
    hand(NotificationRequest{id, title,
                             u"Mirvo is open but paused — resume it whenever you're ready to start earning again."_s,
                             u"paused-reminder"_s, NotificationTrigger::every(pausedReminderInterval)},
         Permission::checkAndReplace);
}

void NotificationBridge::cancelPausedReminder()
{
    m_center->removePendingNotificationRequests({QString(pausedReminderID)});
}

void NotificationBridge::cancelDailySummary()
{
    m_center->removePendingNotificationRequests({QString(dailySummaryID)});
}

QCoro::Task<NotificationAuthorizationStatus> NotificationBridge::currentAuthorizationStatus()
{
    return m_center->authorizationStatus();
}

// Reads the current status each time and prompts only when it is notDetermined. The answer is
// false if the bridge disappears during that first read.
QCoro::Task<bool> NotificationBridge::ensureAuthorizationIfNeeded(NotificationAuthorizationSource)
{
    QPointer<NotificationBridge> alive(this);
    std::shared_ptr<NotificationCentering> center = m_center;
    const auto status = co_await center->authorizationStatus();
    if (!alive)
        co_return false;
    switch (status) {
    case NotificationAuthorizationStatus::authorized:
    case NotificationAuthorizationStatus::provisional:
        co_return true;
    case NotificationAuthorizationStatus::denied:
        // Only the system's settings undo a denial; the owner is never asked again from here.
        co_await m_log.append(u"notification-auth %1 status=denied outcome=abort-no-reprompt"_s.arg(authSource));
        co_return false;
    case NotificationAuthorizationStatus::unavailable:
        co_await m_log.append(u"notification-auth %1 status=unavailable outcome=abort-no-service"_s.arg(authSource));
        co_return false;
    case NotificationAuthorizationStatus::notDetermined:
        break;
    case NotificationAuthorizationStatus::ephemeral:
        co_await m_log.append(u"notification-auth %1 status=unknown outcome=abort"_s.arg(authSource));
        co_return false;
    }

    // Callers that come while a request is out share its answer: one prompt.
    if (m_pendingAuthRequest)
        co_return co_await QFuture<bool>(*m_pendingAuthRequest);

    // The future is stored before the next await; a caller arriving during the log write would
    // otherwise open a second prompt.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    m_pendingAuthRequest = promise->future();
    // Taken as a reference to the log itself, since the bridge may be gone when the prompt is
    // answered and m_log could then not be reached through it.
    NotificationEventLog& log = m_log;
    co_await log.append(u"requestAuthorization %1"_s.arg(authSource));
    const auto answer = co_await center->requestAuthorization();
    bool granted = false;
    if (answer) {
        granted = *answer;
        co_await log.logAuthorization(granted, std::nullopt);
        if (!granted)
            co_await log.append(u"notification-auth %1 status=not-determined outcome=denied-abort"_s.arg(authSource));
    } else {
        co_await log.logAuthorization(false, answer.error().description);
        co_await log.append(u"notification-auth %1 status=not-determined outcome=error-abort"_s.arg(authSource));
    }
    // Reached after an error as well, with false, so that callers sharing the request are never
    // left waiting.
    promise->addResult(granted);
    promise->finish();
    if (alive)
        m_pendingAuthRequest.reset();
    co_return granted;
}

void NotificationBridge::requestAuthorization()
{
    track([](NotificationBridge* self) -> QCoro::Task<> {
        co_await self->ensureAuthorizationIfNeeded(NotificationAuthorizationSource::settingsToggle);
    }(this));
}

// The callback hears the permission answer, not whether the test notification was delivered. A
// refusal is reported without the delay, and a bridge destroyed meanwhile reports nothing.
void NotificationBridge::requestAuthorizationAndTestFire(std::function<void(bool)> onConfirmationReady)
{
    track([](NotificationBridge* self, std::function<void(bool)> done) -> QCoro::Task<> {
        QPointer<NotificationBridge> alive(self);
        const bool granted =
            co_await self->ensureAuthorizationIfNeeded(NotificationAuthorizationSource::settingsToggle);
        if (!alive)
            co_return;
        if (granted) {
            co_await self->clock().sleep(testFireDelay);
            if (!alive)
                co_return;
            // post() starts a task of its own, which reads the permission again, so the callback
            // below can run before the notice is handed over.
            self->post(u"test-notification-"_s + freshUUID(), u"Mirvo notifications are on"_s,
                       u"Test delivered. Payouts, worker status, and daily summaries can now reach this computer."_s,
                       std::nullopt, true);
        }
        if (done)
            done(granted);
    }(this, std::move(onConfirmationReady)));
}

// The name must match exactly, so a test program called "mirvo-tests" does not count. Without an
// application object the answer is false.
bool isRunningAsApplication()
{
    return QCoreApplication::instance()
           && QFileInfo(QCoreApplication::applicationFilePath()).fileName() == "mirvo"_L1;
}

std::shared_ptr<NotificationCentering> defaultNotificationCenter()
{
    if (isRunningAsApplication())
        return std::make_shared<SystemNotificationCenter>();
    return std::make_shared<NoopNotificationCenter>();
}

namespace DevNotificationCatalog {

QList<DevNotificationEntry> entries()
{
    // The check runs when the button is pressed, not when the list is built. The action is moved
    // into the returned function, which therefore stays valid after entries() returns.
    auto onlyInTheApplication = [](std::function<void(NotificationBridge&)> action) {
        return [action = std::move(action)](NotificationBridge& bridge) {
            if (isRunningAsApplication())
                action(bridge);
        };
    };
    // Each action passes true as the preference, so these entries work even for kinds the owner
    // has muted; permission still applies.
    return {
        {u"payout-issued"_s, u"Payout issued"_s, u"$12.40 sent to PayPal"_s, u"Fire"_s,
         onlyInTheApplication([](NotificationBridge& b) { b.sendPayoutIssued(12.4, u"PayPal"_s, true); })},
        {u"worker-offline"_s, u"Worker offline > 10 min"_s, u"Worker hasn't checked in for 12 minutes."_s, u"Fire"_s,
         onlyInTheApplication([](NotificationBridge& b) { b.sendWorkerOffline(12, true); })},
        {u"paused-reminder"_s, u"Paused reminder (12h)"_s,
         u"Schedules the repeating \"Mirvo is open but paused\" reminder. Won't fire instantly — the system delivers "
         u"it after the 12h interval while a pause is active."_s,
         u"Schedule"_s, onlyInTheApplication([](NotificationBridge& b) { b.schedulePausedReminder(true); })},
        {u"daily-summary"_s, u"Daily earnings summary"_s,
         u"Schedules the 10pm recurring summary with sample totals. Won't fire instantly — the system will deliver "
         u"it at the next 22:00 boundary."_s,
         u"Schedule"_s,
         onlyInTheApplication([](NotificationBridge& b) { b.scheduleDailySummary(4.82, 217, 14, true); })},
    };
}

} // namespace DevNotificationCatalog

} // namespace mirvo
