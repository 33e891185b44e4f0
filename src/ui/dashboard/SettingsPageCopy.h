#pragma once

// The settings page's texts that follow a rule: permission line, times of day, hardware tiles, the
// export outcome, disclosure failures and the update line. Pure; main thread or any.

#include <QString>
#include <QTime>

#include <optional>

class QLocale;

namespace mirvo {
struct BatteryCharge;
enum class NotificationAuthorizationStatus;
} // namespace mirvo
namespace mirvo::account {
class CoordinatorAPIError;
}
namespace mirvo::appstate {
struct UpdateCheckStatus;
}

namespace mirvo::dashboard::SettingsPageCopy {

// "System permission: allowed" and its kin; "No notification service on this desktop" where none answers.
QString permissionText(NotificationAuthorizationStatus status);
// The permission text, then ". Daily summary: off." or ". Daily summary: scheduled for 8:00 PM." (the
// locale's "jmm" form, with no-break spaces made plain). `uses24Hour`, where given, is the desktop's clock,
// which wins over the locale's in this and the two below.
QString permissionLine(NotificationAuthorizationStatus status, bool dailySummaryOn, QTime time, const QLocale& locale,
                       std::optional<bool> uses24Hour = std::nullopt);

// A time of day in the locale's form for a skeleton ("j:mm", "jmm"): its own hour cycle, two-digit
// minutes. Reckoned on the clock alone, so no date's daylight-saving gap can move it.
QString localizedTime(QTime time, const QLocale& locale, const char* skeleton = "j:mm",
                      std::optional<bool> uses24Hour = std::nullopt);
// Typed text read leniently as a time of day in the locale's form, or else as 24-hour "H:mm"; spaces
// and line breaks around it are ignored. None for anything else.
std::optional<QTime> parseTime(QStringView text, const QLocale& locale, std::optional<bool> uses24Hour = std::nullopt);

inline constexpr double batteryLimitPercent = 80;
// Above 80 % (80 itself is not) while on external power; charging plays no part.
bool batteryAboveLimit(const BatteryCharge& charge);
// "Battery 82% · plugged in · charging", or "Battery --" without a battery.
QString batteryStatText(const std::optional<BatteryCharge>& charge);
// "Mirvo 1.2 GB · other 7.9 GB"; negative or not-a-number figures read 0.0.
QString memoryStatText(double mirvoGB, double otherGB);
// The "Show in taskbar" hint: where Mirvo lives when its taskbar entry is off, which without a tray host
// is the dashboard window.
QString taskbarHint(bool trayAvailable);
QString trayHint(bool trayAvailable);
// When Mirvo works, as the settings in force say: "Mirvo runs only while plugged in and idle." where a
// battery can stop it and it waits for the computer to be idle; fewer conditions, fewer words.
QString runConditionsText(bool hasBattery, bool waitsForIdle);
// Whether the settings make Mirvo wait for idle time: not "always", no use-time ceilings, a wait above 0.
bool waitsForIdle(const QString& runMode, double idleMinutes, double inUseCpuCeiling, double inUseRamCeilingGB);

// "Exported 1.2 MB to mirvo-diagnostics.zip."
QString diagnosticExportStatus(qint64 sizeBytes, const QString& filename);

// What a failed disclosure request shows (the coordinator's own detail is kept as plain text).
QString disclosureErrorText(const account::CoordinatorAPIError& error);

// The update line under the About card's buttons; empty while idle.
QString updateStatusText(const appstate::UpdateCheckStatus& status);

// "%.1f W", "$%.4f/hr": never localized, always a full stop.
QString workPowerText(double watts);
QString costPerHourText(double watts, double ratePerKWh);

// The fixed texts the page model hands out (UTF-16 where they hold more than ASCII).
inline constexpr QStringView testRequesting{u"Requesting system permission…"};
inline constexpr QLatin1StringView testSent{"Test notification sent. Check the notification list if no banner appeared."};
inline constexpr QLatin1StringView testDenied{
    "System notification permission is denied. Enable Mirvo in system settings > Notifications, then try again."};
inline constexpr QLatin1StringView testNoService{
    "No notification service answers on this desktop, so nothing was sent. Start one, then try again."};
inline constexpr QLatin1StringView testHint{"Requests system permission if needed, then sends a sample notification."};
inline constexpr QLatin1StringView exportHint{"Exports a sanitized zip with logs, config, health state, and computer details."};
inline constexpr QLatin1StringView exportCanceled{"Diagnostic export canceled."};
inline constexpr QStringView preparingFull{u"Preparing full diagnostic export…"};
inline constexpr QStringView preparingTail{u"Preparing diagnostic export…"};
inline constexpr QLatin1StringView disclosureSignIn{"Sign in on this computer to view what Mirvo knows about it."};
inline constexpr QLatin1StringView disclosureNoWorker{"This computer does not have a worker identity yet."};
inline constexpr QLatin1StringView disclosureNoCoordinator{
    "Mirvo can't confirm which coordinator this computer is enrolled with, so its disclosure is unavailable."};

} // namespace mirvo::dashboard::SettingsPageCopy
