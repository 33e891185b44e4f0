#pragma once

#include "domain/Environment.h"
#include "domain/RawValue.h"

#include <QColor>
#include <QObject>
#include <QStringList>

#include <array>
#include <optional>

namespace mirvo {

class UserDefaults;

// How the application looks: following the desktop, or forced light or dark.
enum class AppearanceMode { system, light, dark };

template <>
struct RawValues<AppearanceMode> {
    static constexpr std::array table{
        std::pair{AppearanceMode::system, QLatin1StringView("system")},
        std::pair{AppearanceMode::light, QLatin1StringView("light")},
        std::pair{AppearanceMode::dark, QLatin1StringView("dark")},
    };
};

// Tells the tray and the windows that the menu-bar or Dock choice, or the requested colour scheme,
// changed.
class AppearanceSurfacesNotifier : public QObject {
    Q_OBJECT
public:
    static AppearanceSurfacesNotifier& instance();
Q_SIGNALS:
    void appearanceSurfacesDidChange();
    void colorSchemeRequested(Qt::ColorScheme scheme);
};

// The application's own settings kept in the user defaults, as opposed to the worker configuration file.
namespace AppSettings {

inline constexpr QLatin1StringView showInMenuBarKey{"app.showInMenuBar"};
// Set when setup finishes on this profile: what follows setup (the popover's first-run note) is shown only
// then, not on a profile enrolled some other way.
inline constexpr QLatin1StringView setupFinishedKey{"app.setupFinished"};
// The worker name chosen in setup, which the popover and the sidebar show in place of the computer's.
inline constexpr QLatin1StringView workerDisplayNameKey{"worker.displayName"};
inline constexpr QLatin1StringView autoUpdatesKey{"app.autoUpdates"};
inline constexpr QLatin1StringView autoUpdatesMigrationKey{"app.autoUpdates.defaultMigration.v1"};
inline constexpr QLatin1StringView appearanceModeKey{"app.appearanceMode"};
// Where the updater reads whether it checks for updates by itself; mirrors "app.autoUpdates".
inline constexpr QLatin1StringView updaterAutomaticChecksKey{"updater.automaticChecks"};
// The update feed's address (https) instead of the built-in one, and, only in builds that admit demo
// data, the base64 ed25519 key its signatures are checked with.
inline constexpr QLatin1StringView updaterFeedURLKey{"updater.feedURL"};
inline constexpr QLatin1StringView updaterPublicKeyKey{"updater.publicKey"};

inline constexpr QLatin1StringView appearanceSurfacesDidChangeNotification{"computer.mirvo.appearanceSurfacesDidChange"};

// The keys that mark an installation older than the automatic-update setting.
inline constexpr std::array<QLatin1StringView, 20> legacyAppDefaultsKeys{{
    QLatin1StringView("app.showInDock"),
    QLatin1StringView("energy.dashboard.enabled"),
    QLatin1StringView("app.appearanceMode"),
    QLatin1StringView("qel.page"),
    QLatin1StringView("qel.schedule.tab"),
    QLatin1StringView("qel.schedule.runWhileUsing"),
    QLatin1StringView("qel.earnings.range"),
    QLatin1StringView("diagnostics.fullBundle"),
    QLatin1StringView("notify.payout"),
    QLatin1StringView("notify.offline"),
    QLatin1StringView("notify.daily"),
    QLatin1StringView("notify.testFireDone"),
    QLatin1StringView("notify.dailyHour"),
    QLatin1StringView("notify.dailyMinute"),
    QLatin1StringView("MirvoTelemetryEnabled"),
    QLatin1StringView("MirvoInstallID"),
    QLatin1StringView("launchAtLogin.userDecisionRecorded"),
    QLatin1StringView("launchAtLogin.defaultEnableAttempted"),
    QLatin1StringView("MirvoDataMode"),
    QLatin1StringView("developer.machine.enabled"),
}};

// "app.showInMenuBar"; true when absent.
bool showInMenuBar(const UserDefaults& defaults);
// "app.autoUpdates"; true when absent.
bool automaticUpdatesEnabled(const UserDefaults& defaults);
bool hasLegacyAppDefaults(const UserDefaults& defaults);
// Once per store, an existing installation without "app.autoUpdates" gets it off; then, at every launch,
// the effective value is mirrored into updaterAutomaticChecksKey.
void migrateAutomaticUpdatesDefaultIfNeeded(UserDefaults& defaults);

// "app.appearanceMode": "system" follows the desktop (Unknown), "dark" is dark, anything else
// (and absent) light.
Qt::ColorScheme storedColorScheme(const UserDefaults& defaults);
// Applies storedColorScheme to the running application's style hints. Main thread, after the
// QGuiApplication exists.
void applyStoredAppearance(const UserDefaults& defaults);
// Asks the platform for a colour scheme (Unknown: follow the desktop) and remembers it, since some
// platform plugins (offscreen, plain X11) ignore the request; the views' theme honours it either way.
void requestColorScheme(Qt::ColorScheme scheme);
// The scheme last requested in this process; Unknown until then.
Qt::ColorScheme requestedColorScheme();

// Posts appearanceSurfacesDidChange on AppearanceSurfacesNotifier::instance().
void postAppearanceSurfacesDidChange();

// The window background ("mirvo.bg1") for a colour scheme: #1C1A16 when dark, #FBFAF7 otherwise.
QColor windowBackground(Qt::ColorScheme scheme);

} // namespace AppSettings

// The developer-machine switch: the first deciding "--developer-machine" or "--developer-machine=<bool>"
// argument, else MIRVO_DEVELOPER_MACHINE, else "developer.machine.enabled", else the debug default.
// Texts decide when they read "1/true/yes/on" or "0/false/no/off" (trimmed, any case).
namespace DeveloperMachineFlag {
inline constexpr QLatin1StringView argument{"--developer-machine"};
inline constexpr QLatin1StringView environmentVariable{"MIRVO_DEVELOPER_MACHINE"};
inline constexpr QLatin1StringView userDefaultsKey{"developer.machine.enabled"};

bool isEnabled(const QStringList& arguments, const Environment& environment, const UserDefaults& defaults,
               bool debugDefault);
} // namespace DeveloperMachineFlag

// Feature flags are environment variables: "FEATURE_FLAG_" + the flag key in upper snake case.
namespace FeatureFlagRegistry {
inline constexpr QLatin1StringView environmentPrefix{"FEATURE_FLAG_"};
inline constexpr QLatin1StringView workerKillSwitchKey{"mac-app-worker-kill-switch"};
inline constexpr QLatin1StringView uiReviewModeKey{"mac-app-ui-review-mode"};

// "mac-app-worker-kill-switch" -> "FEATURE_FLAG_MAC_APP_WORKER_KILL_SWITCH"; "uiReviewMode" ->
// "UI_REVIEW_MODE"; "v2Beta" -> "V2_BETA"; "URLCache" -> "URLCACHE"; runs of separators collapse.
QString environmentName(const QString& key, const QString& prefix);
// true/1/yes/y/on/enabled and false/0/no/n/off/disabled (trimmed, any case); anything else is none.
std::optional<bool> parseBool(const std::optional<QString>& text);
// The flag's value in the environment; none when unset or unparsable.
std::optional<bool> value(const QString& key, const Environment& environment);
// The worker kill switch is on only when its variable reads as true.
bool workerKillSwitchEngaged(const Environment& environment);
} // namespace FeatureFlagRegistry

} // namespace mirvo
