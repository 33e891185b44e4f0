/*
 * Backs a settings page: its getters read stored preferences, machine facts and services through
 * the dashboard context, and its setters write back and emit the change signal of the card
 * concerned. setContext does the wiring, and without a context the getters give fixed fallbacks
 * while most actions do nothing. Stored keys are also watched, so a change made elsewhere reaches
 * the page through onDefaultsChanged. Work that waits, such as permission reads, exports, the
 * disclosure and sign-out, runs in free coroutines that hold the page by QPointer and report
 * through a callback. In-flight flags, or a generation number for the disclosure, keep overlapping
 * runs apart.
 */
#include "ui/dashboard/SettingsPageModel.h"

#include "account/CoordinatorAPI.h"
#include "appstate/AppModel.h"
#include "config/AppSettings.h"
#include "config/KeychainStore.h"
#include "platform/DesktopClockFormat.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigFile.h"
#include "config/WorkerConfigStore.h"
#include "domain/Environment.h"
#include "domain/TransportSecurity.h"
#include "onboarding/LoginItemPermissionHandler.h"
#include "onboarding/OnboardingPageCopy.h"
#include "platform/BatterySettingsDestination.h"
#include "platform/LoginItemManager.h"
#include "presentation/Electricity.h"
#include "presentation/DummyDataProvider.h"
#include "presentation/MachineDisclosure.h"
#include "presentation/ResourcePresentationModel.h"
#include "services/DiagnosticBundle.h"
#include "services/NotificationBridge.h"
#include "services/ProductAnalytics.h"
#include "services/TelemetryManager.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/SettingsPageCopy.h"
#include "ui/tooling/DesignFixtures.h"
#include "ui/tooling/UIReviewMode.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace mirvo::dashboard {

using namespace Qt::StringLiterals;
namespace SettingsCopy = SettingsPageCopy;

namespace {

// The "app." and "notify." prefixes matter: onDefaultsChanged picks the signal to emit by them.
// The keys name stored values, so renaming one loses the choice a user has already made.
constexpr QLatin1StringView showInDockKey{"app.showInDock"};
constexpr QLatin1StringView keepAwakeKey{"app.keepAwakeWhilePluggedIn"};
constexpr QLatin1StringView testFireDoneKey{"notify.testFireDone"};
constexpr QLatin1StringView fullBundleKey{"diagnostics.fullBundle"};
// This key has neither prefix, so onDefaultsChanged has to compare it by its full name.
constexpr QLatin1StringView dataModeKey{"MirvoDataMode"};
constexpr QLatin1StringView accountSessionTokenAccount{"account_session_token"};
// 8 PM on the 24-hour clock, used until an hour is stored.
constexpr int defaultDailyHour = 20;

// Tells a key that was never stored from one stored as false, which lets a setting start as on.
bool storedBool(const UserDefaults& defaults, QLatin1StringView key, bool absent)
{
    return defaults.contains(key) ? defaults.boolValue(key) : absent;
}

// A missing or unknown stored value reads "Light"; an empty optional equals neither string tested
// here.
QString appearanceLabel(const std::optional<QString>& stored)
{
    if (stored == u"system"_s)
        return u"Auto"_s;
    if (stored == u"dark"_s)
        return u"Dark"_s;
    return u"Light"_s;
}

// The inverse of appearanceLabel. A label outside the three gives nothing, and
// setAppearanceSelection then leaves the stored value alone.
std::optional<QString> appearanceValue(const QString& label)
{
    if (label == u"Auto"_s)
        return u"system"_s;
    if (label == u"Light"_s)
        return u"light"_s;
    if (label == u"Dark"_s)
        return u"dark"_s;
    return std::nullopt;
}

QUrl fixedURL(const char* text)
{
    const QUrl url(QString::fromLatin1(text), QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() ? url : QUrl(u"file:///"_s);
}

// The row shape shared by identityRows and identityTailRows; the two map keys are what a view
// reads by name.
QVariantMap labelled(const QString& label, const QString& value)
{
    return {{u"label"_s, label}, {u"value"_s, value}};
}

QString busyLevelName(presentation::AvailabilityWeekdayRhythm::BusyLevel level)
{
    return QString(rawValue(level));
}

} // namespace

struct SettingsPageModel::Private {
    // Looked up once when the page model is built; setBatterySettingsDestination can replace it.
    std::optional<BatterySettingsDestination> battery = BatterySettingsDestination::find();
    // Built on the model of the current context, so setContext drops it before wiring a new one.
    std::unique_ptr<tooling::UIReviewModeController> review;
    // Kept as a handle so that setContext can cut just this connection to the stored settings.
    QMetaObject::Connection defaultsConnection;
    // Set on the first uninstall and not cleared again by this class, so one page model starts at
    // most one.
    bool uninstallStarted = false;
};

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The two functions below work the same way.
const QUrl& SettingsPageModel::privacyURL()
{
    static const QUrl url = fixedURL("https://mirvo.computer/privacy");
    return url;
}

const QUrl& SettingsPageModel::securityURL()
{
    static const QUrl url = fixedURL("https://mirvo.computer/security");
    return url;
}

const QUrl& SettingsPageModel::supportURL()
{
    static const QUrl url = fixedURL("https://mirvo.computer/support");
    return url;
}

// Starts without a context, and with the permission taken as not yet asked until
// refreshNotificationAuthorization has read the real one. The clock connection does not depend on
// the context, so setContext leaves it in place.
SettingsPageModel::SettingsPageModel(QObject* parent)
    : QObject(parent), d(std::make_unique<Private>()), m_authorization(NotificationAuthorizationStatus::notDetermined)
{
    // The daily summary's time follows the desktop's clock format.
    connect(&DesktopClockFormat::shared(), &DesktopClockFormat::hourCycleChanged, this,
            &SettingsPageModel::notificationsChanged);
}

// Gives nothing when the desktop states no hour cycle; the time functions then follow the locale's
// own.
std::optional<bool> SettingsPageModel::desktopUses24Hour()
{
    const auto cycle = DesktopClockFormat::shared().hourCycle();
    return cycle ? std::optional(*cycle == DesktopClockFormat::HourCycle::twentyFourHour) : std::nullopt;
}

// Defined here because the unique_ptr needs the complete Private to destroy it, and the type is
// completed in this source file.
SettingsPageModel::~SettingsPageModel() = default;

DashboardContext* SettingsPageModel::context() const
{
    return m_context;
}

// Moves the page to another context, or to none. The old connections are cut, the new ones made
// and the state that is cached here read, and only then are the change signals sent, so a view
// that reacts to one reads the new context. Setting the same context again does nothing.
void SettingsPageModel::setContext(DashboardContext* context)
{
    if (context == m_context)
        return;
    if (m_context) {
        // Signals of the old context must not reach the page once it shows another one. The three
        // disconnects below cut whatever those objects have connected to this page, so a new
        // connection to one of them needs no handle of its own.
        disconnect(d->defaultsConnection);
        m_context->model().disconnect(this);
        m_context->model().resourcePresentation().disconnect(this);
        m_context->model().configStore().disconnect(this);
    }
    m_context = context;
    d->review.reset();
    if (context) {
        appstate::AppModel& model = context->model();
        // Queued, so the handler runs from the event loop after the code that wrote the key has
        // returned. A setter that writes two keys has then stored both before the page hears of
        // either through this path.
        d->defaultsConnection = connect(&model.userDefaults(), &UserDefaults::valueChanged, this,
                                        &SettingsPageModel::onDefaultsChanged, Qt::QueuedConnection);
        // Machine facts feed two cards: the identity rows and version on one, battery and memory
        // on the other.
        connect(&model, &appstate::AppModel::machineChanged, this, [this] {
            Q_EMIT aboutChanged();
            Q_EMIT hardwareChanged();
        });
        connect(&model, &appstate::AppModel::updateCheckStatusChanged, this, &SettingsPageModel::aboutChanged);
        for (auto signal : {&appstate::AppModel::isUIReviewModeAvailableChanged,
                            &appstate::AppModel::designFixturesActiveChanged,
                            &appstate::AppModel::activeUIReviewScenarioIDChanged})
            connect(&model, signal, this, &SettingsPageModel::developerChanged);
        // These four settings are the ones waitsForIdle decides by, so a change to one can alter
        // the run-conditions sentence on the hardware card.
        for (auto signal : {&WorkerConfigStore::runModeChanged, &WorkerConfigStore::idleMinutesChanged,
                            &WorkerConfigStore::inUseCpuCeilingChanged, &WorkerConfigStore::inUseRamCeilingGBChanged})
            connect(&model.configStore(), signal, this, &SettingsPageModel::hardwareChanged);
        const auto& resources = model.resourcePresentation();
        for (auto signal : {&presentation::ResourcePresentationModel::electricityRatePerKWhChanged,
                            &presentation::ResourcePresentationModel::electricityRatePresetChanged,
                            &presentation::ResourcePresentationModel::mirvoWorkPowerDrawEstimateChanged})
            connect(&resources, signal, this, &SettingsPageModel::electricityChanged);
        // Memory use comes from the same resource object as the electricity figures but belongs to
        // the hardware card, hence a second loop.
        for (auto signal : {&presentation::ResourcePresentationModel::mirvoRamGBChanged,
                            &presentation::ResourcePresentationModel::otherRamGBChanged})
            connect(&resources, signal, this, &SettingsPageModel::hardwareChanged);
        // The one query of the login service while the page is built.
        LoginItemControlling* loginItems = context->services().settings.loginItems;
        // Cached because later reads use the member; after this, setLaunchAtLogin is what updates
        // it. A missing or unavailable service counts as off.
        m_launchAtLogin = loginItems && loginItems->isAvailable() && loginItems->isEnabled();
        // The controller is made when either tool is in use at this moment;
        // uiReviewControllerShown applies the narrower rule for showing it.
        if (model.isUIReviewModeAvailable() || model.designFixturesActive())
            d->review = std::make_unique<tooling::UIReviewModeController>(model);
    }
    // Sent for a null context too, so that bindings fall back to the values used without one. The
    // loop announces each card because any of their values may differ under the new context.
    Q_EMIT contextChanged();
    for (auto signal : {&SettingsPageModel::appChanged, &SettingsPageModel::notificationsChanged,
                        &SettingsPageModel::electricityChanged, &SettingsPageModel::privacyChanged,
                        &SettingsPageModel::hardwareChanged, &SettingsPageModel::aboutChanged,
                        &SettingsPageModel::developerChanged})
        Q_EMIT(this->*signal)();
    // Comes last: the answer may arrive later, and setAuthorization announces it if it differs
    // from what is shown.
    if (context)
        refreshNotificationAuthorization();
}

// Null exactly when there is no context, so a setter that has checked this may use m_context
// without a second test.
UserDefaults* SettingsPageModel::defaults() const
{
    return m_context ? &m_context->model().userDefaults() : nullptr;
}

// Maps a changed key to the card that shows it: "app.showInDock" leads to appChanged,
// "notify.testFireDone" to notificationsChanged. Keys that match no branch are ignored, so a new
// setting outside the two prefixes needs a branch here to refresh the page when it is changed
// elsewhere.
void SettingsPageModel::onDefaultsChanged(const QString& key)
{
    if (key.startsWith(u"app."_s))
        Q_EMIT appChanged();
    else if (key.startsWith(u"notify."_s))
        Q_EMIT notificationsChanged();
    else if (key == TelemetryManager::enabledKey || key == fullBundleKey)
        Q_EMIT privacyChanged();
    else if (key == dataModeKey || key == DeveloperMachineFlag::userDefaultsKey)
        Q_EMIT developerChanged();
}

// ---- App --------------------------------------------------------------------------------------------------

bool SettingsPageModel::launchAtLoginAvailable() const
{
    return m_context && m_context->services().settings.loginItems
           && m_context->services().settings.loginItems->isAvailable();
}

// The unavailable text needs a login service that is present and says it cannot work; with no
// service at all the general hint is shown.
QString SettingsPageModel::launchAtLoginHint() const
{
    const LoginItemControlling* loginItems = m_context ? m_context->services().settings.loginItems : nullptr;
    if (loginItems && !loginItems->isAvailable())
        return onboarding::loginItemUnavailableHint();
    return u"Off until you turn it on. Enable so Mirvo can earn when your computer is idle. You can change this any "
           "time here or in the startup applications of your system settings."_s;
}

// Without a context the tray icon counts as shown, while the taskbar entry below counts as hidden.
bool SettingsPageModel::showInMenuBar() const
{
    return defaults() ? AppSettings::showInMenuBar(*defaults()) : true;
}

bool SettingsPageModel::showInDock() const
{
    return defaults() && defaults()->boolValue(showInDockKey);
}

// Empty outside screenshot mode, and also when no variant is stored.
QString SettingsPageModel::screenshotSheet() const
{
    if (!m_context || !m_context->model().screenshotMode())
        return {};
    return m_context->model().userDefaults().string(QString(screenshotVariantKey)).value_or(QString());
}

QString SettingsPageModel::appearanceSelection() const
{
    return appearanceLabel(defaults() ? defaults()->string(AppSettings::appearanceModeKey) : std::nullopt);
}

bool SettingsPageModel::autoUpdates() const
{
    return defaults() ? AppSettings::automaticUpdatesEnabled(*defaults()) : true;
}

bool SettingsPageModel::keepAwakeWhilePluggedIn() const
{
    return defaults() && defaults()->boolValue(keepAwakeKey);
}

// Asks for a change only when it differs from the cached state. A login service implies a context,
// so the settings can be dereferenced here.
void SettingsPageModel::setLaunchAtLogin(bool on)
{
    LoginItemControlling* loginItems = m_context ? m_context->services().settings.loginItems : nullptr;
    if (!loginItems || !loginItems->isAvailable() || on == m_launchAtLogin)
        return;
    // One request per click; a refusal shows the state the autostart entry is really in.
    const auto update = onboarding::LoginItemPermissionHandler::applyUserToggle(on, *defaults(), *loginItems);
    // Takes the state from the answer, not from `on`, so a refused change puts the switch back.
    m_launchAtLogin = update.isEnabled;
    // Replaced on each toggle, which clears an earlier message once a change brings none.
    m_launchAtLoginStatusMessage = update.message.value_or(QString());
    Q_EMIT appChanged();
}

// Keeps at least one way to reach Mirvo. Switching the tray icon off while the taskbar entry is
// off too switches the taskbar entry on.
void SettingsPageModel::setShowInMenuBar(bool on)
{
    if (!defaults() || on == showInMenuBar())
        return;
    bool dock = showInDock();
    if (!on && !dock)
        dock = true;
    // Both keys are written before applySurfaces, which reads the taskbar choice back from the
    // stored settings.
    defaults()->setBool(AppSettings::showInMenuBarKey, on);
    defaults()->setBool(showInDockKey, dock);
    applySurfaces();
}

// The mirror of setShowInMenuBar: hiding the taskbar entry while the tray icon is hidden brings
// the tray icon back. Hiding it is turned down altogether when there is no tray to bring it back
// in.
void SettingsPageModel::setShowInDock(bool on)
{
    if (!defaults() || on == showInDock())
        return;
    // A context that supplies no tray check counts as having a tray, the same rule as in
    // trayAvailable().
    const bool trayAvailable = !m_context->services().settings.trayAvailable
        || m_context->services().settings.trayAvailable();
    // Without a tray host the taskbar entry is the last way back to the application.
    if (!on && !trayAvailable) {
        // Nothing was stored, but the signal makes a view that already moved its switch read the
        // value again.
        Q_EMIT appChanged();
        return;
    }
    bool menuBar = showInMenuBar();
    if (!on && !menuBar)
        menuBar = true;
    defaults()->setBool(AppSettings::showInMenuBarKey, menuBar);
    defaults()->setBool(showInDockKey, on);
    applySurfaces();
}

// Needs a context and the new values already stored. The window side is told first, then the
// listeners to the appearance surfaces, then the page.
void SettingsPageModel::applySurfaces()
{
    if (const auto& set = m_context->services().settings.setShowsTaskbarEntry)
        set(showInDock());
    AppSettings::postAppearanceSurfacesDidChange();
    Q_EMIT appChanged();
}

void SettingsPageModel::setAppearanceSelection(const QString& label)
{
    const auto value = appearanceValue(label);
    // An absent value differs from "light", so choosing Light for the first time stores it
    // although the label already read "Light".
    if (!defaults() || !value || defaults()->string(AppSettings::appearanceModeKey) == value)
        return;
    defaults()->setString(AppSettings::appearanceModeKey, *value);
    // Works from the stored settings it is handed, so the write has to come first.
    AppSettings::applyStoredAppearance(*defaults());
    Q_EMIT appChanged();
}

void SettingsPageModel::setAutoUpdates(bool on)
{
    if (!defaults() || on == autoUpdates())
        return;
    // The second key is derived by reading the preference back through AppSettings, so it must be
    // written after the first. The callback below may be empty and is then skipped.
    defaults()->setBool(AppSettings::autoUpdatesKey, on);
    defaults()->setBool(AppSettings::updaterAutomaticChecksKey, AppSettings::automaticUpdatesEnabled(*defaults()));
    if (const auto& changed = m_context->model().onAutomaticUpdatesPreferenceChanged())
        changed();
    Q_EMIT appChanged();
}

void SettingsPageModel::setKeepAwakeWhilePluggedIn(bool on)
{
    if (!defaults() || on == keepAwakeWhilePluggedIn())
        return;
    defaults()->setBool(keepAwakeKey, on);
    Q_EMIT appChanged();
}

// ---- Notifications ----------------------------------------------------------------------------------------

bool SettingsPageModel::notifyPayout() const
{
    // The kinds of notification count as on until the user switches them off, and also while there
    // is no context.
    return !defaults() || storedBool(*defaults(), NotificationBridge::payoutKey, true);
}

bool SettingsPageModel::notifyOffline() const
{
    return !defaults() || storedBool(*defaults(), NotificationBridge::offlineKey, true);
}

bool SettingsPageModel::notifyDailySummary() const
{
    return !defaults() || storedBool(*defaults(), NotificationBridge::dailyKey, true);
}

// Stored numbers are clamped, so an hour of 27 becomes 23 and a minute of 75 becomes 59. The
// result is a valid time, which spares the formatting functions an empty text.
QTime SettingsPageModel::dailySummaryTime() const
{
    if (!defaults())
        return QTime(defaultDailyHour, 0);
    // Asks whether the hour exists instead of testing for 0, because 0 is a real choice: midnight.
    const auto hour = defaults()->contains(NotificationBridge::dailyHourKey)
        ? defaults()->integerValue(NotificationBridge::dailyHourKey) : defaultDailyHour;
    const auto minute = defaults()->integerValue(NotificationBridge::dailyMinuteKey);
    return QTime(int(std::clamp<qint64>(hour, 0, 23)), int(std::clamp<qint64>(minute, 0, 59)));
}

// Uses the application's default locale together with the desktop's clock format, as do the two
// functions that show and read the summary time. They have to agree, or a time shown in the field
// might not be read back as the same time.
QString SettingsPageModel::notificationStateSummary() const
{
    return SettingsCopy::permissionLine(m_authorization, notifyDailySummary(), dailySummaryTime(), QLocale(),
                                        desktopUses24Hour());
}

QString SettingsPageModel::dailySummaryTimeText() const
{
    return SettingsCopy::localizedTime(dailySummaryTime(), QLocale(), "j:mm", desktopUses24Hour());
}

// Once a test has been started its progress or outcome takes the place of the standing hint.
QString SettingsPageModel::notificationTestHint() const
{
    return m_notificationTestStatusMessage.value_or(QString(SettingsCopy::testHint));
}

void SettingsPageModel::setNotifyPayout(bool on)
{
    setNotificationKind(NotificationBridge::payoutKey, on);
}

void SettingsPageModel::setNotifyOffline(bool on)
{
    setNotificationKind(NotificationBridge::offlineKey, on);
}

void SettingsPageModel::setNotifyDailySummary(bool on)
{
    setNotificationKind(NotificationBridge::dailyKey, on);
}

// A kind switched on asks for permission (the first time with the test notification); switching one
// off asks nothing. Only the daily summary is rescheduled.
void SettingsPageModel::setNotificationKind(QLatin1StringView key, bool on)
{
    // An absent key reads as on, so switching on a kind that was never stored ends here and asks
    // for no permission.
    if (!defaults() || on == storedBool(*defaults(), key, true))
        return;
    defaults()->setBool(key, on);
    if (on)
        requestNotificationAuthAndMaybeTestFire();
    // Switching the summary on and switching it off both change what is scheduled.
    if (key == NotificationBridge::dailyKey)
        m_context->model().refreshNotificationSchedules();
    Q_EMIT notificationsChanged();
}

// Returns the text the field should show afterwards. After a valid entry that is the new time in
// the locale's form; after anything unreadable it is the stored time, so a wrong entry undoes
// itself. "7:05" on a 24-hour clock stores hour 7 and minute 5.
QString SettingsPageModel::commitDailySummaryTime(const QString& typed)
{
    const auto time = SettingsCopy::parseTime(typed, QLocale(), desktopUses24Hour());
    // Leaving the field with the time it showed stores nothing.
    if (defaults() && time && *time != dailySummaryTime()) {
        defaults()->setInteger(NotificationBridge::dailyHourKey, time->hour());
        defaults()->setInteger(NotificationBridge::dailyMinuteKey, time->minute());
        // While the summary is off the new time is just stored; switching the summary on later
        // reschedules it through setNotificationKind.
        if (notifyDailySummary())
            m_context->model().refreshNotificationSchedules();
        Q_EMIT notificationsChanged();
    }
    return dailySummaryTimeText();
}

// Silent when nothing changed, so a repeated read does not refresh the card.
void SettingsPageModel::setAuthorization(NotificationAuthorizationStatus status)
{
    if (status == m_authorization)
        return;
    m_authorization = status;
    Q_EMIT notificationsChanged();
}

namespace {

// Asks the bridge for the current permission and passes it on if the page still exists. The
// parameters are taken by value because a coroutine keeps its own copies of them while suspended;
// a reference could outlive what it points to. The callback is a parameter for the same reason:
// captures of a lambda coroutine would go with the lambda object.
QCoro::Task<> readAuthorization(QPointer<SettingsPageModel> self, NotificationBridge* bridge,
                                std::function<void(SettingsPageModel&, NotificationAuthorizationStatus)> then)
{
    const NotificationAuthorizationStatus status = co_await bridge->currentAuthorizationStatus();
    if (self)
        then(*self, status);
}

} // namespace

// Called at the end of setContext and free to be called again; it does nothing without a
// notification bridge.
void SettingsPageModel::refreshNotificationAuthorization()
{
    NotificationBridge* bridge = m_context ? m_context->services().settings.notifications : nullptr;
    if (!bridge)
        return;
    // The task object ends with this scope, but a QCoro task that is still waiting carries on
    // without it. The other `running` and `reading` variables in these methods rely on the same
    // rule.
    auto reading = readAuthorization(this, bridge, [](SettingsPageModel& page, NotificationAuthorizationStatus status) {
        page.setAuthorization(status);
    });
}

// Relies on its caller to have checked for a context. The first granted request comes with a
// sample notification; once the stored flag says that has happened, later calls ask for permission
// and no more.
void SettingsPageModel::requestNotificationAuthAndMaybeTestFire()
{
    NotificationBridge* bridge = m_context->services().settings.notifications;
    if (!bridge)
        return;
    if (defaults()->boolValue(testFireDoneKey)) {
        bridge->requestAuthorization();
        return;
    }
    QPointer<SettingsPageModel> self(this);
    bridge->requestAuthorizationAndTestFire([self, bridge](bool granted) {
        if (!self)
            return;
        // The flag is set on a grant alone, so after a refusal the next kind switched on tries the
        // sample again.
        if (granted)
            self->defaults()->setBool(testFireDoneKey, true);
        // The callback brings just a yes or no, so the exact status is read afterwards for the
        // permission line.
        auto reading = readAuthorization(self, bridge, [](SettingsPageModel& page, NotificationAuthorizationStatus s) {
            page.setAuthorization(s);
        });
    });
}

// Runs one test at a time: the flag is raised here and lowered in `finish`, which each path must
// reach for the button to work again. In between, the hint reads that permission is being
// requested.
void SettingsPageModel::sendTestNotification()
{
    if (m_notificationTestInFlight || !m_context)
        return;
    m_notificationTestInFlight = true;
    m_notificationTestStatusMessage = QString(SettingsCopy::testRequesting);
    Q_EMIT notificationsChanged();
    NotificationBridge* bridge = m_context->services().settings.notifications;
    // Captures nothing and gets the page as an argument, so copies of it can wait in callbacks
    // without holding a pointer to the page.
    const auto finish = [](SettingsPageModel& page, bool granted, NotificationAuthorizationStatus status) {
        // Written directly and not through setAuthorization, so the single signal at the end
        // covers the status, the message and the flag together.
        page.m_authorization = status;
        if (granted)
            page.defaults()->setBool(testFireDoneKey, true);
        // A grant decides the text by itself. Without one, the status separates a desktop that has
        // no notification service from a user who refused.
        page.m_notificationTestStatusMessage = QString(granted ? SettingsCopy::testSent
                                                       : status == NotificationAuthorizationStatus::unavailable
                                                           ? SettingsCopy::testNoService
                                                           : SettingsCopy::testDenied);
        page.m_notificationTestInFlight = false;
        Q_EMIT page.notificationsChanged();
    };
    if (!bridge) {
        // With no bridge to ask, the outcome is shown as a refusal, through the same steps as a
        // real one.
        finish(*this, false, NotificationAuthorizationStatus::denied);
        return;
    }
    QPointer<SettingsPageModel> self(this);
    bridge->requestAuthorizationAndTestFire([self, bridge, finish](bool granted) {
        if (!self)
            return;
        // Reading the status again is what lets `finish` tell unavailable from denied, since
        // `granted` is false for both.
        auto reading = readAuthorization(self, bridge, [granted, finish](SettingsPageModel& page,
                                                                        NotificationAuthorizationStatus status) {
            finish(page, granted, status);
        });
    });
}

// ---- Earnings ---------------------------------------------------------------------------------------------

QString SettingsPageModel::electricityPresetSelection() const
{
    return m_context ? presentation::shortLabel(m_context->model().resourcePresentation().electricityRatePreset())
                     : QString();
}

// Built from the table of presets, in its order, so a preset added there appears here too. The
// short labels double as the values that setElectricityPresetSelection turns back into presets.
QStringList SettingsPageModel::electricityPresetOptions() const
{
    QStringList labels;
    for (const auto& [preset, raw] : RawValues<presentation::ElectricityRatePreset>::table)
        labels << presentation::shortLabel(preset);
    return labels;
}

// Without a context this is the default rate, so the field still shows a number.
double SettingsPageModel::electricityRate() const
{
    return m_context ? m_context->model().resourcePresentation().electricityRatePerKWh()
                     : presentation::defaultElectricityRatePerKWh;
}

QString SettingsPageModel::selectedElectricityRateDetail() const
{
    if (!m_context)
        return {};
    const auto preset = m_context->model().resourcePresentation().electricityRatePreset();
    // A named preset has its own description; a custom rate is written out after sanitizing, with
    // three decimals, so 0.17 reads "$0.170/kWh".
    if (preset != presentation::ElectricityRatePreset::custom)
        return presentation::detailLabel(preset);
    return u"Custom · "_s
        + QString::asprintf("$%.3f/kWh", presentation::sanitizedElectricityRate(electricityRate()));
}

// Uses the same estimate of watts as costWhileWorkingText, so the power and the cost shown side by
// side belong together.
QString SettingsPageModel::workPowerText() const
{
    return m_context
        ? SettingsCopy::workPowerText(m_context->model().resourcePresentation().mirvoWorkPowerDrawEstimate().estimatedWatts)
        : QString();
}

QString SettingsPageModel::costWhileWorkingText() const
{
    return m_context ? SettingsCopy::costPerHourText(
                           m_context->model().resourcePresentation().mirvoWorkPowerDrawEstimate().estimatedWatts,
                           electricityRate())
                     : QString();
}

// Ignores a label that names no preset. No signal is sent here or in setElectricityRate: the
// resource model's own signals, connected in setContext, bring the change back to the page.
void SettingsPageModel::setElectricityPresetSelection(const QString& label)
{
    if (!m_context)
        return;
    if (const auto preset = presentation::presetFromShortLabel(label))
        m_context->model().resourcePresentation().setElectricityRatePreset(*preset);
}

void SettingsPageModel::setElectricityRate(double rate)
{
    if (m_context)
        m_context->model().resourcePresentation().setElectricityRatePerKWh(rate);
}

// ---- Privacy ----------------------------------------------------------------------------------------------

bool SettingsPageModel::telemetryEnabled() const
{
    // On until switched off, like the notification kinds; the full bundle below follows the same
    // rule.
    return !defaults() || storedBool(*defaults(), TelemetryManager::enabledKey, true);
}

bool SettingsPageModel::includeFullDiagnosticBundle() const
{
    return !defaults() || storedBool(*defaults(), fullBundleKey, true);
}

QString SettingsPageModel::diagnosticHint() const
{
    return m_diagnosticStatusMessage.value_or(QString(SettingsCopy::exportHint));
}

// Either way of asking for a destination will do, and runDiagnosticExport relies on at least one
// being there.
bool SettingsPageModel::canExportDiagnostics() const
{
    return m_context
        && (m_context->services().settings.diagnosticsSaveLocation || m_context->services().saveLocation);
}

void SettingsPageModel::setTelemetryEnabled(bool on)
{
    if (!defaults() || on == telemetryEnabled())
        return;
    // The choice is stored before the analytics service is told, and it is stored even when there
    // is no such service.
    defaults()->setBool(TelemetryManager::enabledKey, on);
    if (PostHogAnalytics* analytics = m_context->services().settings.analytics)
        analytics->applyTelemetryPreference(on, PostHogAnalyticsConfiguration::current());
    Q_EMIT privacyChanged();
}

void SettingsPageModel::setIncludeFullDiagnosticBundle(bool on)
{
    if (!defaults() || on == includeFullDiagnosticBundle())
        return;
    defaults()->setBool(fullBundleKey, on);
    Q_EMIT privacyChanged();
}

namespace {

// Prepares the bundle, asks where to put it, copies it there and reports one message through
// `finish`. The page and the context are checked again after each wait, since either may be gone
// by then. On the paths where both still exist `finish` is called once, which is what lowers the
// in-flight flag.
QCoro::Task<> runDiagnosticExport(QPointer<SettingsPageModel> self, QPointer<DashboardContext> context,
                                  DiagnosticBundleMode mode,
                                  std::function<void(SettingsPageModel&, QString)> finish)
{
    // A QCoro task starts running at the call, so this first use of the context happens before
    // exportDiagnosticBundle returns, while the pointer it checked still holds.
    auto prepared = co_await context->model().prepareDiagnosticBundle(mode);
    if (!self || !context)
        co_return;
    if (!prepared) {
        finish(*self, prepared.error().errorDescription());
        co_return;
    }
    const DiagnosticBundleResult result = *prepared;
    const auto& services = context->services();
    // The settings page's own way of asking wins over the general one, which also needs a file
    // filter.
    const QString destination = co_await (services.settings.diagnosticsSaveLocation
                                              ? services.settings.diagnosticsSaveLocation(result.filename)
                                              : services.saveLocation(result.filename, u"Zip archives (*.zip)"_s));
    if (!self || !context) {
        // The prepared zip is a working copy, so it is deleted when no one is left to save it.
        QFile::remove(result.zipPath);
        co_return;
    }
    // An empty destination means the user cancelled, which is reported as an outcome of its own
    // and not as an error.
    if (destination.isEmpty()) {
        QFile::remove(result.zipPath);
        finish(*self, QString(SettingsPageCopy::exportCanceled));
        co_return;
    }
    // The working copy may be deleted only after the export has read it; it goes whether the
    // export succeeded or failed.
    const auto exported = DiagnosticBundleExporter::exportTo(result, destination);
    QFile::remove(result.zipPath);
    // The name comes from the path the exporter reports, and the size from the prepared bundle.
    finish(*self, exported ? SettingsPageCopy::diagnosticExportStatus(result.sizeBytes, QFileInfo(*exported).fileName())
                           : exported.error().errorDescription());
}

} // namespace

// A second click during an export does nothing. The status line changes at once to a "preparing"
// text, which names the full export when that is chosen, and is replaced by the outcome.
void SettingsPageModel::exportDiagnosticBundle()
{
    if (m_diagnosticActionInFlight || !canExportDiagnostics())
        return;
    m_diagnosticActionInFlight = true;
    // Read once: switching the bundle size meanwhile changes only the next export.
    const bool full = includeFullDiagnosticBundle();
    m_diagnosticStatusMessage = QString(full ? SettingsCopy::preparingFull : SettingsCopy::preparingTail);
    Q_EMIT privacyChanged();
    // The mode is passed by value, so the running export keeps the choice it began with.
    auto running = runDiagnosticExport(this, m_context, full ? DiagnosticBundleMode::full : DiagnosticBundleMode::tail,
                                       [](SettingsPageModel& page, QString message) {
                                           // The message and the flag change together before the
                                           // one signal, so a view does not see the outcome while
                                           // the button is still blocked.
                                           page.m_diagnosticStatusMessage = std::move(message);
                                           page.m_diagnosticActionInFlight = false;
                                           Q_EMIT page.privacyChanged();
                                       });
}

void SettingsPageModel::openPublicPage(const QString& which)
{
    // Any name other than "security" or "support" leads to the privacy page; publicPageHelp
    // chooses in the same way, so the help text names the page that opens.
    const QUrl url = which == u"security"_s ? securityURL() : which == u"support"_s ? supportURL() : privacyURL();
    // A context that supplies its own way of opening links gets the URL as it is; the scheme is
    // checked just for the desktop.
    if (m_context && m_context->services().settings.openURL)
        m_context->services().settings.openURL(url);
    else if (url.scheme() == u"https"_s)
        QDesktopServices::openUrl(url);
}

QString SettingsPageModel::publicPageHelp(const QString& which) const
{
    const QUrl& url = which == u"security"_s ? securityURL() : which == u"support"_s ? supportURL() : privacyURL();
    return u"Opens "_s + url.toString();
}

// ---- Hardware and the disclosure -------------------------------------------------------------------------

bool SettingsPageModel::hasBattery() const
{
    return m_context && m_context->model().machine().batteryCharge.has_value();
}

// Unknown counts as available: no context, or no way to ask, gives true.
bool SettingsPageModel::trayAvailable() const
{
    return !m_context || !m_context->services().settings.trayAvailable
        || m_context->services().settings.trayAvailable();
}

QString SettingsPageModel::trayHint() const
{
    return SettingsCopy::trayHint(trayAvailable());
}

QString SettingsPageModel::taskbarHint() const
{
    return SettingsCopy::taskbarHint(trayAvailable());
}

// Shows what is in effect rather than the stored choice alone, by also taking into account whether
// there is a tray.
bool SettingsPageModel::taskbarSwitchOn() const
{
    return onboarding::taskbarEntryShown(showInDock(), trayAvailable());
}

QString SettingsPageModel::appCardSub() const
{
    // Setup's open-at-login sentence, without its "off until you turn it on" (the switch says that here);
    // none where the switch stays off (a local run), whose row says why.
    if (!launchAtLoginAvailable() && m_context && m_context->services().settings.loginItems)
        return u"How Mirvo starts, shows and updates on this computer."_s;
    return trayAvailable() ? u"Optional. Keep Mirvo open at sign-in so the tray worker is ready after restarts."_s
                           : u"Optional. Start Mirvo at sign-in so it keeps working after restarts."_s;
}

QString SettingsPageModel::runConditionsText() const
{
    // Before a context is set the text names both conditions, which promises the least.
    if (!m_context)
        return SettingsCopy::runConditionsText(true, true);
    const WorkerConfigStore& store = m_context->model().configStore();
    // The sentence is worked out from the settings at each read; setContext connects the signals
    // that tell a view to read it again.
    return SettingsCopy::runConditionsText(hasBattery(),
                                           SettingsCopy::waitsForIdle(store.runMode(), store.idleMinutes(),
                                                                      store.inUseCpuCeiling(), store.inUseRamCeilingGB()));
}

bool SettingsPageModel::batteryAboveLimit() const
{
    // hasBattery() guards the dereference: a machine without a battery has no charge to compare.
    return hasBattery() && SettingsCopy::batteryAboveLimit(*m_context->model().machine().batteryCharge);
}

QString SettingsPageModel::batteryStatText() const
{
    return SettingsCopy::batteryStatText(m_context ? m_context->model().machine().batteryCharge : std::nullopt);
}

// Both figures read 0.0 GB until there is a context.
QString SettingsPageModel::memoryStatText() const
{
    if (!m_context)
        return SettingsCopy::memoryStatText(0, 0);
    const auto& resources = m_context->model().resourcePresentation();
    return SettingsCopy::memoryStatText(resources.mirvoRamGB(), resources.otherRamGB());
}

bool SettingsPageModel::batterySettingsAvailable() const
{
    return d->battery.has_value();
}

// Replaces the destination found at construction; an empty one makes openBatterySettings do
// nothing. No signal follows, so it is meant to be called before a view reads
// batterySettingsAvailable.
void SettingsPageModel::setBatterySettingsDestination(std::optional<BatterySettingsDestination> destination)
{
    d->battery = std::move(destination);
}

void SettingsPageModel::openBatterySettings()
{
    if (d->battery)
        d->battery->open();
}

// Marks the sheet as shown before loading, so it is open while the load runs. Each opening loads
// afresh.
void SettingsPageModel::showMachineDisclosure()
{
    m_disclosureShown = true;
    Q_EMIT disclosureChanged();
    loadMachineDisclosure();
}

// Just hides the sheet. A load still running goes on, and its outcome is kept for the page.
void SettingsPageModel::closeMachineDisclosure()
{
    m_disclosureShown = false;
    Q_EMIT disclosureChanged();
}

namespace {

using DisclosureResult = std::expected<presentation::MachineDisclosure, QString>;

// Turns the coordinator's answer into either a disclosure or a sentence to show, so `finish` deals
// with one type for failures found here and those found before the request. The URL, token and
// worker ID are the coroutine's own copies and are moved into the request.
QCoro::Task<> fetchDisclosure(QPointer<SettingsPageModel> self, QUrl base, QString token, QString workerID,
                              std::function<void(SettingsPageModel&, DisclosureResult)> finish)
{
    auto fetched = co_await account::CoordinatorAPI::fetchMachineDisclosure<presentation::MachineDisclosure>(
        std::move(base), std::move(token), std::move(workerID));
    if (!self)
        co_return;
    if (fetched)
        finish(*self, std::move(*fetched));
    else
        finish(*self, std::unexpected(SettingsPageCopy::disclosureErrorText(fetched.error())));
}

// The coordinator the disclosure may be asked of: https, or http on a loopback host.
std::optional<QUrl> disclosureCoordinator(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    const QUrl url(text->trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !isHttpsOrLoopbackHttp(url))
        return std::nullopt;
    return url;
}

} // namespace

// Loads the disclosure, or the reason it cannot be shown. The checks run in a fixed order (demo
// data, session token, worker ID, coordinator), and the first that fails decides the message, so a
// signed-out user is asked to sign in before anything else is mentioned. Each way out after the
// first check for a context goes through `finish`, which ends the loading state.
void SettingsPageModel::loadMachineDisclosure()
{
    if (!m_context)
        return;
    // Each load takes the next number. If load 1 is still waiting when load 2 starts, the member
    // is 2; load 1 then compares 1 with 2 and leaves the loading state and the result to load 2.
    const quint64 generation = ++m_disclosureGeneration;
    m_disclosureLoading = true;
    // The old error goes at once, while an earlier disclosure stays until the new outcome is
    // known.
    m_disclosureError.reset();
    Q_EMIT disclosureChanged();

    // Only the latest load writes its outcome.
    const auto finish = [generation](SettingsPageModel& page, DisclosureResult result) {
        if (generation != page.m_disclosureGeneration)
            return;
        if (result) {
            // Replaced as a whole by an immutable object, so a new load does not alter one that is
            // already held elsewhere.
            page.m_disclosure = std::make_shared<const presentation::MachineDisclosure>(std::move(*result));
            page.m_disclosureError.reset();
        } else {
            // A failure also drops the earlier disclosure, so old content is not shown along with
            // an error.
            page.m_disclosure.reset();
            page.m_disclosureError = std::move(result.error());
        }
        page.m_disclosureLoading = false;
        Q_EMIT page.disclosureChanged();
    };
    // Demo data asks no coordinator: the demo worker's own disclosure.
    if (m_context->model().isDemo())
        return finish(*this, presentation::DummyDataProvider::shared().machineDisclosure(
                                 m_context->model().machine().workerID));
    const auto& services = m_context->services().settings;
    // A token supplied by the context's services is used in place of the stored one, even when it
    // is empty; the keychain is read when no such service is given.
    const std::optional<QString> token = services.accountSessionToken
        ? services.accountSessionToken() : KeychainStore::read(accountSessionTokenAccount);
    if (!token || token->isEmpty())
        return finish(*this, std::unexpected(QString(SettingsCopy::disclosureSignIn)));
    const QString workerID = m_context->model().machine().workerID;
    if (workerID.isEmpty())
        return finish(*this, std::unexpected(QString(SettingsCopy::disclosureNoWorker)));
    std::optional<QString> urlText;
    // The same order as for the token: the service first, then the worker's config file. If
    // neither gives an address, `urlText` stays empty and the next check turns it down.
    if (services.coordinatorURL)
        urlText = services.coordinatorURL();
    else if (const auto config = WorkerConfig::load())
        urlText = config->coordinatorURL;
    const auto base = disclosureCoordinator(urlText);
    if (!base)
        return finish(*this, std::unexpected(QString(SettingsCopy::disclosureNoCoordinator)));
    auto running = fetchDisclosure(this, *base, *token, workerID, finish);
}

// Empty until a load has succeeded.
QVariantList SettingsPageModel::machineDisclosureSections() const
{
    return m_disclosure ? disclosureSections(*m_disclosure) : QVariantList();
}

// Flattens a disclosure into maps that a view can read by key, using nothing but its argument. The
// sections come in a fixed order: availability, battery protection, strategy trials. Each has a
// title and a body; the other keys differ from section to section.
QVariantList SettingsPageModel::disclosureSections(const presentation::MachineDisclosure& disclosure)
{
    namespace MDP = presentation::MachineDisclosurePresentation;
    const auto& availability = disclosure.availability;
    const auto& battery = disclosure.batteryProtection;
    const auto& trials = disclosure.strategyExperiments;

    QVariantList rhythm;
    // The weekday list is filled when the availability is populated and is otherwise left empty,
    // though its key is still there.
    if (availability.status == presentation::AvailabilityDisclosure::Status::populated)
        for (const auto& entry : availability.weekdayRhythm)
            rhythm << QVariantMap{{u"label"_s, entry.label}, {u"level"_s, busyLevelName(entry.busyLevel)}};
    QVariantList facts;
    for (const auto& fact : battery.facts)
        facts << QVariantMap{{u"title"_s, fact.title}, {u"detail"_s, fact.detail}};
    QVariantList items;
    for (const auto& item : trials.items) {
        // Whatever is not active is labelled as recent; the flag goes along so a view need not
        // compare the label.
        const bool active = item.state == presentation::StrategyExperimentsDisclosure::Item::State::active;
        items << QVariantMap{{u"label"_s, active ? u"Active trial"_s : u"Recent trial"_s},
                             {u"active"_s, active},
                             {u"purpose"_s, item.purpose},
                             {u"timing"_s, item.timing}};
    }
    // The battery section has no "footnote" key, unlike the other two, so a view must allow for
    // its absence.
    return {
        QVariantMap{{u"title"_s, MDP::availabilityTitle(availability)},
                    {u"body"_s, MDP::availabilityBody(availability)},
                    {u"footnote"_s, availability.disclaimer},
                    {u"rhythm"_s, rhythm}},
        QVariantMap{{u"title"_s, MDP::batteryProtectionTitle(battery)},
                    {u"body"_s, MDP::batteryProtectionBody(battery)},
                    {u"facts"_s, facts}},
        QVariantMap{{u"title"_s, MDP::strategyExperimentsTitle(trials)},
                    {u"body"_s, MDP::strategyExperimentsBody(trials)},
                    {u"footnote"_s, trials.disclaimer},
                    {u"items"_s, items}},
    };
}

// ---- About and danger zone --------------------------------------------------------------------------------

QVariantList SettingsPageModel::identityRows() const
{
    if (!m_context)
        return {};
    const MachineInfo& machine = m_context->model().machine();
    // Not-a-number, infinite and negative sizes become 0, since converting them to a whole number
    // would be undefined or meaningless.
    const double ram = std::isfinite(machine.totalRAM_GB) && machine.totalRAM_GB > 0 ? machine.totalRAM_GB : 0;
    return {labelled(u"Computer name"_s, machine.name), labelled(u"Model"_s, machine.modelDisplay),
            labelled(u"Memory"_s, QString::number(qint64(std::floor(std::min(ram, 1e12)))) + u" GB"_s)};
}

QVariantList SettingsPageModel::identityTailRows() const
{
    if (!m_context)
        return {};
    const MachineInfo& machine = m_context->model().machine();
    return {labelled(u"Region"_s, machine.region), labelled(u"System user"_s, machine.signedInAs)};
}

QString SettingsPageModel::appVersion() const
{
    return m_context ? m_context->model().machine().appVersion : QString();
}

QString SettingsPageModel::buildText() const
{
    return m_context ? u"build "_s + m_context->model().machine().buildNumber : QString();
}

QString SettingsPageModel::workerID() const
{
    return m_context ? m_context->model().machine().workerID : QString();
}

// Reads the status held by the application model; its change signal is connected to aboutChanged
// in setContext.
QString SettingsPageModel::updateStatusText() const
{
    return m_context ? SettingsCopy::updateStatusText(m_context->model().updateCheckStatus()) : QString();
}

// Gives the line's tone as a word: "accent" for an available update, "error" for a failed check
// and "neutral" for the rest, including while a check runs.
QString SettingsPageModel::updateStatusTone() const
{
    if (!m_context)
        return u"neutral"_s;
    switch (m_context->model().updateCheckStatus().kind) {
    case appstate::UpdateCheckStatus::Kind::updateAvailable:
        return u"accent"_s;
    case appstate::UpdateCheckStatus::Kind::error:
        return u"error"_s;
    default:
        return u"neutral"_s;
    }
}

// True when the context supplies a way to uninstall; uninstall() checks the same condition again
// before it acts.
bool SettingsPageModel::canUninstall() const
{
    return m_context && bool(m_context->services().settings.uninstall);
}

// Hands over to the application model's request, if one is set. What comes of it shows through the
// update status, not through a result here.
void SettingsPageModel::checkForUpdates()
{
    if (!m_context)
        return;
    if (const auto& request = m_context->model().requestInstallUpdate())
        request();
}

// A copy service supplied by the context takes the place of the system clipboard.
void SettingsPageModel::copy(const QString& text)
{
    if (m_context && m_context->services().settings.copyText)
        m_context->services().settings.copyText(text);
    else if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

void SettingsPageModel::copyWorkerID()
{
    copy(workerID());
}

void SettingsPageModel::copyDiagnostics()
{
    if (m_context)
        copy(m_context->model().diagnosticsSummary());
}

namespace {

// Waits for the sign-out and then tells the page, if it still exists. The context is used just
// once, before the first wait, so it needs no second check.
QCoro::Task<> runSignOut(QPointer<SettingsPageModel> self, QPointer<DashboardContext> context,
                         std::function<void(SettingsPageModel&)> done)
{
    co_await context->model().signOut();
    if (self)
        done(*self);
}

} // namespace

void SettingsPageModel::signOut()
{
    // A second confirmation while one runs does nothing.
    if (!m_context || m_signOutInFlight)
        return;
    // Raised before the coroutine starts, because a task may finish before the call returns;
    // raising it afterwards would leave it set for good.
    m_signOutInFlight = true;
    Q_EMIT aboutChanged();
    auto running = runSignOut(this, m_context, [](SettingsPageModel& page) {
        page.m_signOutInFlight = false;
        Q_EMIT page.aboutChanged();
    });
}

void SettingsPageModel::uninstall()
{
    if (!canUninstall() || d->uninstallStarted)
        return;
    // Set before the call, so a second request that arrives while the first runs is turned away.
    d->uninstallStarted = true;
    m_context->services().settings.uninstall();
}

// ---- Developer and design review -------------------------------------------------------------------------

bool SettingsPageModel::developerSectionVisible() const
{
    // Worked out afresh at each read from the command line, the environment and the stored
    // settings.
    return defaults()
        && DeveloperMachineFlag::isEnabled(QCoreApplication::arguments(), currentEnvironment(), *defaults(), false);
}

bool SettingsPageModel::demoDataOnNextLaunch() const
{
    // Spaces and letter case do not matter, so " Dummy " counts as well. An absent value or any
    // other word means real data.
    const auto stored = defaults() ? defaults()->string(dataModeKey) : std::nullopt;
    return stored && stored->trimmed().toLower() == u"dummy"_s;
}

// What this run uses, which can differ from demoDataOnNextLaunch() until the application is
// restarted.
bool SettingsPageModel::isDemoSession() const
{
    return m_context && m_context->model().isDemo();
}

QString SettingsPageModel::currentSessionLine() const
{
    return u"Current session: "_s + (isDemoSession() ? u"dummy"_s : u"real"_s)
        + u". Restart the app to apply changes."_s;
}

// Stores the choice for the next start and leaves the running session as it is. With nothing
// stored, switching off changes nothing, as real data is already the default.
void SettingsPageModel::setDemoDataOnNextLaunch(bool on)
{
    if (!defaults() || on == demoDataOnNextLaunch())
        return;
    defaults()->setString(dataModeKey, on ? u"dummy"_s : u"real"_s);
    Q_EMIT developerChanged();
}

namespace {

// Passes on whether the reset worked; the reason for a failure is not handed to the page.
QCoro::Task<> runFirstLaunchReset(QPointer<SettingsPageModel> self, QPointer<DashboardContext> context,
                                  std::function<void(SettingsPageModel&, bool)> done)
{
    const auto reset = co_await context->model().resetToFirstLaunchState(context->model().userDefaults());
    if (self)
        done(*self, reset.has_value());
}

} // namespace

// Allowed in a demo session alone, so a session with real data cannot be reset from here. One
// reset runs at a time.
void SettingsPageModel::performFirstLaunchReset()
{
    if (!isDemoSession() || m_firstLaunchResetInFlight)
        return;
    m_firstLaunchResetInFlight = true;
    Q_EMIT developerChanged();
    auto running = runFirstLaunchReset(this, m_context, [](SettingsPageModel& page, bool succeeded) {
        // The flag is lowered and announced before completion is signalled, so whoever reacts to
        // firstLaunchResetCompleted finds the page no longer busy.
        page.m_firstLaunchResetInFlight = false;
        Q_EMIT page.developerChanged();
        if (succeeded)
            Q_EMIT page.firstLaunchResetCompleted();
    });
}

void SettingsPageModel::quitApplication()
{
    if (m_context && m_context->services().quit)
        m_context->services().quit();
}

// Shown for either tool; uiReviewControllerShown then decides whether the review controls appear
// within it.
bool SettingsPageModel::designReviewVisible() const
{
    return m_context && (m_context->model().isUIReviewModeAvailable() || m_context->model().designFixturesActive());
}

bool SettingsPageModel::uiReviewControllerShown() const
{
    // Active fixtures hide the controls even when review mode is available. The test of d->review
    // covers a mode that became available after setContext had decided whether to build the
    // controller.
    return m_context && d->review && m_context->model().isUIReviewModeAvailable()
        && !m_context->model().designFixturesActive();
}

bool SettingsPageModel::designFixturesActive() const
{
    return m_context && m_context->model().designFixturesActive();
}

// Falls back to the first scenario when none is active, and to an empty string when the list is
// empty.
QString SettingsPageModel::designFixtureSelection() const
{
    if (m_context && m_context->model().activeUIReviewScenarioID())
        return *m_context->model().activeUIReviewScenarioID();
    return tooling::DesignFixtures::scenarioIDs().value(0);
}

// Flattens the groups into one list in their given order. Each option carries its group's title as
// "section", and the two leading spaces set its own title in from that heading.
QVariantList SettingsPageModel::designFixtureOptions() const
{
    QVariantList options;
    for (const auto& group : tooling::DesignFixtures::scenarioGroups())
        for (const auto& row : group.rows)
            options << QVariantMap{{u"title"_s, QString(u"  "_s + row.displayName)},
                                   {u"value"_s, row.scenarioID},
                                   {u"section"_s, group.title}};
    return options;
}

// Null when setContext built no controller. Private keeps ownership and setContext destroys the
// object, so a pointer taken here must not be kept past contextChanged.
QObject* SettingsPageModel::uiReviewController() const
{
    return d->review.get();
}

} // namespace mirvo::dashboard
