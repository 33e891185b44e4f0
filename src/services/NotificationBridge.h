#pragma once

#include "platform/Clock.h"
#include "services/NotificationCenter.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {

class NotificationEventLog;
class UserDefaults;

// The paused reminder's buttons, which the shell routes to the pause controls.
inline constexpr std::array<QLatin1StringView, 3> notificationPauseActionIdentifiers{
    QLatin1StringView("pause-1h"), QLatin1StringView("pause-4h"), QLatin1StringView("resume-now")};

// Where a permission request came from; its label in log lines is "Settings toggle".
enum class NotificationAuthorizationSource { settingsToggle };

// The one front of local notifications: per-kind preferences, permission, the requests themselves and a
// log line for every attempt (NotificationEventLog). Callers fire and forget; nothing fails towards them.
// Main thread.
class NotificationBridge : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView payoutKey{"notify.payout"};
    static constexpr QLatin1StringView offlineKey{"notify.offline"};
    static constexpr QLatin1StringView dailyKey{"notify.daily"};
    static constexpr QLatin1StringView pausedKey{"notify.paused"};
    static constexpr QLatin1StringView dailyHourKey{"notify.dailyHour"};
    static constexpr QLatin1StringView dailyMinuteKey{"notify.dailyMinute"};
    static constexpr QLatin1StringView dailySummaryID{"daily-summary"};
    static constexpr QLatin1StringView pausedReminderID{"paused-reminder"};
    static constexpr qint64 pausedReminderInterval = 43200;
    static constexpr Milliseconds testFireDelay{500};

    // Registers the categories with the centre at once.
    NotificationBridge(std::shared_ptr<NotificationCentering> center, UserDefaults& defaults, NotificationEventLog& log,
                       Clock* clock = nullptr, QObject* parent = nullptr);
    ~NotificationBridge() override;

    void sendPayoutIssued(double amount, const QString& method, std::optional<bool> preferenceEnabled = {});
    void sendWorkerOffline(int minutes, std::optional<bool> preferenceEnabled = {});
    void scheduleDailySummary(double today, int activeMinutes, int jobsCompleted,
                              std::optional<bool> preferenceEnabled = {}, std::optional<int> deliveryHour = {},
                              std::optional<int> deliveryMinute = {});
    void schedulePausedReminder(std::optional<bool> preferenceEnabled = {});
    void cancelPausedReminder();
    void cancelDailySummary();
    // The owner closed the last window on a desktop with no tray host: Mirvo keeps working, and this is
    // how to bring it back. Not a kind the owner turns off: it is the only word of where Mirvo went, so
    // `done` hears whether a notification service took it (false: say it some other way).
    // `body` says what Mirvo is doing meanwhile and how to bring it back.
    void sendKeepsWorkingNotice(const QString& body, std::function<void(bool posted)> done = {});
    static constexpr QLatin1StringView keepsWorkingTitle{"Mirvo keeps working"};

    QCoro::Task<NotificationAuthorizationStatus> currentAuthorizationStatus();
    void requestAuthorization();
    // Asks for permission (once, however many ask at the same time); with it, sends the test notification
    // after half a second. Then calls back with the answer.
    void requestAuthorizationAndTestFire(std::function<void(bool granted)> onConfirmationReady);

    // Whether notifications may be sent now, asking when nobody has yet.
    QCoro::Task<bool> ensureAuthorizationIfNeeded(NotificationAuthorizationSource source);

    // "$4.82 · 3h 37m · 14 jobs"
    static QString summaryBody(double today, int activeMinutes, int jobsCompleted);
    static QList<NotificationCategory> categories();
    // Ends when every task this bridge started has finished (tests).
    bool isIdle() const { return m_running == 0; }
    const std::shared_ptr<NotificationCentering>& center() const { return m_center; }

private:
    enum class Permission { skip, check, checkAndReplace };

    // Hands the request to the centre in a task of its own: with `check`, only while permission holds
    // (logging "aborted-unauthorized" otherwise); `checkAndReplace` also drops the pending one first.
    // `done`, when given, hears whether the centre took the notification.
    void hand(NotificationRequest request, Permission permission, std::function<void(bool)> done = {});
    void post(const QString& id, const QString& title, const QString& body, std::optional<QString> category,
              bool preferenceOn, std::function<void(bool)> done = {});
    void logAttempt(const QString& id, const QString& title, QLatin1StringView outcome);
    QFuture<void> logDeliveryError(const QString& id, const QString& title, const QString& error);
    bool preference(QLatin1StringView key, std::optional<bool> given) const;
    int dailyHourPreference() const;
    int dailyMinutePreference() const;
    void track(QCoro::Task<> task);
    Clock& clock() const;

    std::shared_ptr<NotificationCentering> m_center;
    UserDefaults& m_defaults;
    NotificationEventLog& m_log;
    Clock* m_clock;
    std::optional<QFuture<bool>> m_pendingAuthRequest;
    int m_running = 0;
};

// The centre for this run: the desktop's when this is the application itself, else one that never
// notifies (test programs, tools).
std::shared_ptr<NotificationCentering> defaultNotificationCenter();
// True when the running executable is the application ("mirvo").
bool isRunningAsApplication();

// The developer tools' test notifications.
struct DevNotificationEntry {
    QString id;
    QString name;
    QString description;
    QString buttonLabel;
    std::function<void(NotificationBridge&)> trigger;  // does nothing outside the application
};

namespace DevNotificationCatalog {
QList<DevNotificationEntry> entries();
}

} // namespace mirvo
