#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace mirvo {
class UserDefaults;
struct BatterySettingsDestination;
enum class NotificationAuthorizationStatus;
} // namespace mirvo
namespace mirvo::presentation {
struct MachineDisclosure;
}

namespace mirvo::dashboard {

class DashboardContext;

// Everything the settings page shows and does, over the state model, the user defaults and the
// dashboard's services. Built with the page and dropped with it, so its in-flight flags, messages and
// loaded disclosure start afresh each time. Stored keys are read through on every change of the store.
// Main thread.
class SettingsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(mirvo::dashboard::DashboardContext* context READ context WRITE setContext NOTIFY contextChanged FINAL)
    // Screenshot mode's sheet to show open: "hardware-wear", "machine-disclosure", or empty.
    Q_PROPERTY(QString screenshotSheet READ screenshotSheet NOTIFY contextChanged FINAL)

    // ---- App ----
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY appChanged FINAL)
    Q_PROPERTY(bool launchAtLoginAvailable READ launchAtLoginAvailable NOTIFY appChanged FINAL)
    Q_PROPERTY(QString launchAtLoginHint READ launchAtLoginHint NOTIFY appChanged FINAL)
    Q_PROPERTY(QString launchAtLoginStatusMessage READ launchAtLoginStatusMessage NOTIFY appChanged FINAL)
    Q_PROPERTY(bool showInMenuBar READ showInMenuBar NOTIFY appChanged FINAL)
    Q_PROPERTY(bool showInDock READ showInDock NOTIFY appChanged FINAL)
    Q_PROPERTY(QString taskbarHint READ taskbarHint NOTIFY appChanged FINAL)
    // The taskbar switch as in effect: without a tray host the window is always listed.
    Q_PROPERTY(bool taskbarSwitchOn READ taskbarSwitchOn NOTIFY appChanged FINAL)
    Q_PROPERTY(bool taskbarSwitchEnabled READ trayAvailable NOTIFY appChanged FINAL)
    Q_PROPERTY(QString appCardSub READ appCardSub NOTIFY appChanged FINAL)
    Q_PROPERTY(QString trayHint READ trayHint NOTIFY appChanged FINAL)
    Q_PROPERTY(QString appearanceSelection READ appearanceSelection NOTIFY appChanged FINAL)
    Q_PROPERTY(bool autoUpdates READ autoUpdates NOTIFY appChanged FINAL)
    Q_PROPERTY(bool keepAwakeWhilePluggedIn READ keepAwakeWhilePluggedIn NOTIFY appChanged FINAL)

    // ---- Notifications ----
    Q_PROPERTY(bool notifyPayout READ notifyPayout NOTIFY notificationsChanged FINAL)
    Q_PROPERTY(bool notifyOffline READ notifyOffline NOTIFY notificationsChanged FINAL)
    Q_PROPERTY(bool notifyDailySummary READ notifyDailySummary NOTIFY notificationsChanged FINAL)
    Q_PROPERTY(QString notificationStateSummary READ notificationStateSummary NOTIFY notificationsChanged FINAL)
    Q_PROPERTY(QString dailySummaryTimeText READ dailySummaryTimeText NOTIFY notificationsChanged FINAL)
    Q_PROPERTY(QString notificationTestHint READ notificationTestHint NOTIFY notificationsChanged FINAL)
    Q_PROPERTY(bool notificationTestInFlight READ notificationTestInFlight NOTIFY notificationsChanged FINAL)

    // ---- Earnings ----
    Q_PROPERTY(QString electricityPresetSelection READ electricityPresetSelection NOTIFY electricityChanged FINAL)
    Q_PROPERTY(QStringList electricityPresetOptions READ electricityPresetOptions CONSTANT FINAL)
    Q_PROPERTY(double electricityRate READ electricityRate NOTIFY electricityChanged FINAL)
    Q_PROPERTY(QString selectedElectricityRateDetail READ selectedElectricityRateDetail NOTIFY electricityChanged FINAL)
    Q_PROPERTY(QString workPowerText READ workPowerText NOTIFY electricityChanged FINAL)
    Q_PROPERTY(QString costWhileWorkingText READ costWhileWorkingText NOTIFY electricityChanged FINAL)

    // ---- Privacy ----
    Q_PROPERTY(bool telemetryEnabled READ telemetryEnabled NOTIFY privacyChanged FINAL)
    Q_PROPERTY(bool includeFullDiagnosticBundle READ includeFullDiagnosticBundle NOTIFY privacyChanged FINAL)
    Q_PROPERTY(QString diagnosticHint READ diagnosticHint NOTIFY privacyChanged FINAL)
    Q_PROPERTY(bool diagnosticActionInFlight READ diagnosticActionInFlight NOTIFY privacyChanged FINAL)
    Q_PROPERTY(bool canExportDiagnostics READ canExportDiagnostics NOTIFY contextChanged FINAL)

    // ---- Hardware & wear, and the disclosure sheet ----
    Q_PROPERTY(bool hasBattery READ hasBattery NOTIFY hardwareChanged FINAL)
    Q_PROPERTY(QString runConditionsText READ runConditionsText NOTIFY hardwareChanged FINAL)
    Q_PROPERTY(bool batteryAboveLimit READ batteryAboveLimit NOTIFY hardwareChanged FINAL)
    Q_PROPERTY(QString batteryStatText READ batteryStatText NOTIFY hardwareChanged FINAL)
    Q_PROPERTY(QString memoryStatText READ memoryStatText NOTIFY hardwareChanged FINAL)
    Q_PROPERTY(bool batterySettingsAvailable READ batterySettingsAvailable CONSTANT FINAL)
    Q_PROPERTY(bool machineDisclosureShown READ machineDisclosureShown NOTIFY disclosureChanged FINAL)
    Q_PROPERTY(bool machineDisclosureLoading READ machineDisclosureLoading NOTIFY disclosureChanged FINAL)
    Q_PROPERTY(QString machineDisclosureError READ machineDisclosureError NOTIFY disclosureChanged FINAL)
    // [{ title, body, footnote, rhythm: [{ label, level }], facts: [{ title, detail }],
    //    items: [{ label, active, purpose, timing }] }], empty until a record is loaded.
    Q_PROPERTY(QVariantList machineDisclosureSections READ machineDisclosureSections NOTIFY disclosureChanged FINAL)

    // ---- About and danger zone ----
    // [{ label, value }] for name, model and memory; then version, build, worker ID; then region and user.
    Q_PROPERTY(QVariantList identityRows READ identityRows NOTIFY aboutChanged FINAL)
    Q_PROPERTY(QVariantList identityTailRows READ identityTailRows NOTIFY aboutChanged FINAL)
    Q_PROPERTY(QString appVersion READ appVersion NOTIFY aboutChanged FINAL)
    Q_PROPERTY(QString buildText READ buildText NOTIFY aboutChanged FINAL)
    Q_PROPERTY(QString workerID READ workerID NOTIFY aboutChanged FINAL)
    Q_PROPERTY(QString updateStatusText READ updateStatusText NOTIFY aboutChanged FINAL)
    // "neutral", "accent" or "error".
    Q_PROPERTY(QString updateStatusTone READ updateStatusTone NOTIFY aboutChanged FINAL)
    Q_PROPERTY(bool signOutInFlight READ signOutInFlight NOTIFY aboutChanged FINAL)
    Q_PROPERTY(bool canUninstall READ canUninstall NOTIFY contextChanged FINAL)

    // ---- Developer and design review ----
    Q_PROPERTY(bool developerSectionVisible READ developerSectionVisible NOTIFY developerChanged FINAL)
    Q_PROPERTY(bool demoDataOnNextLaunch READ demoDataOnNextLaunch NOTIFY developerChanged FINAL)
    Q_PROPERTY(bool isDemoSession READ isDemoSession NOTIFY contextChanged FINAL)
    Q_PROPERTY(QString currentSessionLine READ currentSessionLine NOTIFY contextChanged FINAL)
    Q_PROPERTY(bool firstLaunchResetInFlight READ firstLaunchResetInFlight NOTIFY developerChanged FINAL)
    Q_PROPERTY(bool designReviewVisible READ designReviewVisible NOTIFY developerChanged FINAL)
    Q_PROPERTY(bool uiReviewControllerShown READ uiReviewControllerShown NOTIFY developerChanged FINAL)
    Q_PROPERTY(bool designFixturesActive READ designFixturesActive NOTIFY developerChanged FINAL)
    Q_PROPERTY(QString designFixtureSelection READ designFixtureSelection NOTIFY developerChanged FINAL)
    // [{ title, value, section }]: each fixture scenario in its group's order, the section being the
    // group's title; the picker shows one titled section per group.
    Q_PROPERTY(QVariantList designFixtureOptions READ designFixtureOptions CONSTANT FINAL)
    Q_PROPERTY(QObject* uiReviewController READ uiReviewController NOTIFY contextChanged FINAL)

public:
    // The makers' public pages.
    static const QUrl& privacyURL();
    static const QUrl& securityURL();
    static const QUrl& supportURL();

    explicit SettingsPageModel(QObject* parent = nullptr);
    ~SettingsPageModel() override;

    DashboardContext* context() const;
    void setContext(DashboardContext* context);

    bool launchAtLogin() const { return m_launchAtLogin; }
    bool launchAtLoginAvailable() const;
    // What the switch does; where no login reads the profile (a local run), why it stays off.
    QString launchAtLoginHint() const;
    QString launchAtLoginStatusMessage() const { return m_launchAtLoginStatusMessage; }
    bool showInMenuBar() const;
    bool showInDock() const;
    QString appearanceSelection() const;
    QString screenshotSheet() const;
    static constexpr QLatin1StringView screenshotVariantKey{"qel.screenshot.settings.variant"};
    bool autoUpdates() const;
    bool keepAwakeWhilePluggedIn() const;

    bool notifyPayout() const;
    bool notifyOffline() const;
    bool notifyDailySummary() const;
    QString notificationStateSummary() const;
    QString dailySummaryTimeText() const;
    QTime dailySummaryTime() const;
    QString notificationTestHint() const;
    bool notificationTestInFlight() const { return m_notificationTestInFlight; }
    NotificationAuthorizationStatus notificationAuthorizationStatus() const { return m_authorization; }

    QString electricityPresetSelection() const;
    QStringList electricityPresetOptions() const;
    double electricityRate() const;
    QString selectedElectricityRateDetail() const;
    QString workPowerText() const;
    QString costWhileWorkingText() const;

    bool telemetryEnabled() const;
    bool includeFullDiagnosticBundle() const;
    QString diagnosticHint() const;
    bool diagnosticActionInFlight() const { return m_diagnosticActionInFlight; }
    bool canExportDiagnostics() const;

    bool hasBattery() const;
    QString runConditionsText() const;
    QString taskbarHint() const;
    QString trayHint() const;
    bool trayAvailable() const;
    bool taskbarSwitchOn() const;
    QString appCardSub() const;
    bool batteryAboveLimit() const;
    QString batteryStatText() const;
    QString memoryStatText() const;
    bool batterySettingsAvailable() const;
    bool machineDisclosureShown() const { return m_disclosureShown; }
    bool machineDisclosureLoading() const { return m_disclosureLoading; }
    QString machineDisclosureError() const { return m_disclosureError.value_or(QString()); }
    bool hasMachineDisclosure() const { return bool(m_disclosure); }
    QVariantList machineDisclosureSections() const;
    // The sheet's three sections of a record, as machineDisclosureSections gives them.
    static QVariantList disclosureSections(const presentation::MachineDisclosure& disclosure);

    QVariantList identityRows() const;
    QVariantList identityTailRows() const;
    QString appVersion() const;
    QString buildText() const;
    QString workerID() const;
    QString updateStatusText() const;
    QString updateStatusTone() const;
    bool signOutInFlight() const { return m_signOutInFlight; }
    bool canUninstall() const;

    bool developerSectionVisible() const;
    bool demoDataOnNextLaunch() const;
    bool isDemoSession() const;
    QString currentSessionLine() const;
    bool firstLaunchResetInFlight() const { return m_firstLaunchResetInFlight; }
    bool designReviewVisible() const;
    bool uiReviewControllerShown() const;
    bool designFixturesActive() const;
    QString designFixtureSelection() const;
    QVariantList designFixtureOptions() const;
    QObject* uiReviewController() const;

    // ---- What the page's controls ask for (each call is one user action) ----
    Q_INVOKABLE void setLaunchAtLogin(bool on);
    Q_INVOKABLE void setShowInMenuBar(bool on);
    Q_INVOKABLE void setShowInDock(bool on);
    Q_INVOKABLE void setAppearanceSelection(const QString& label);
    Q_INVOKABLE void setAutoUpdates(bool on);
    Q_INVOKABLE void setKeepAwakeWhilePluggedIn(bool on);

    Q_INVOKABLE void setNotifyPayout(bool on);
    Q_INVOKABLE void setNotifyOffline(bool on);
    Q_INVOKABLE void setNotifyDailySummary(bool on);
    // The time field's typed text, when it is submitted or loses focus: a readable time other than the
    // stored one is stored (and the summary rescheduled); anything else stores nothing. Returns what
    // the field shows afterwards.
    Q_INVOKABLE QString commitDailySummaryTime(const QString& typed);
    Q_INVOKABLE void sendTestNotification();
    // Reads the permission again (the dashboard window became active).
    Q_INVOKABLE void refreshNotificationAuthorization();

    Q_INVOKABLE void setElectricityPresetSelection(const QString& label);
    Q_INVOKABLE void setElectricityRate(double rate);

    Q_INVOKABLE void setTelemetryEnabled(bool on);
    Q_INVOKABLE void setIncludeFullDiagnosticBundle(bool on);
    Q_INVOKABLE void exportDiagnosticBundle();
    Q_INVOKABLE void openPublicPage(const QString& which);  // "privacy", "security", "support"
    Q_INVOKABLE QString publicPageHelp(const QString& which) const;

    Q_INVOKABLE void openBatterySettings();
    // "What Mirvo knows": shows the sheet and loads it.
    Q_INVOKABLE void showMachineDisclosure();
    Q_INVOKABLE void closeMachineDisclosure();
    Q_INVOKABLE void loadMachineDisclosure();

    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void copyWorkerID();
    Q_INVOKABLE void copyDiagnostics();
    // Confirmed in the page's alert.
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void uninstall();

    Q_INVOKABLE void setDemoDataOnNextLaunch(bool on);
    Q_INVOKABLE void performFirstLaunchReset();
    Q_INVOKABLE void quitApplication();

    // Tests: the battery settings found at build time (none hides the buttons).
    void setBatterySettingsDestination(std::optional<BatterySettingsDestination> destination);

Q_SIGNALS:
    void contextChanged();
    void appChanged();
    void notificationsChanged();
    void electricityChanged();
    void privacyChanged();
    void hardwareChanged();
    void disclosureChanged();
    void aboutChanged();
    void developerChanged();
    // The reset finished: the page shows its completion alert.
    void firstLaunchResetCompleted();

private:
    // The desktop's 12- or 24-hour clock where it publishes one.
    static std::optional<bool> desktopUses24Hour();

    struct Private;
    UserDefaults* defaults() const;
    void onDefaultsChanged(const QString& key);
    void applySurfaces();
    void setAuthorization(NotificationAuthorizationStatus status);
    void setNotificationKind(QLatin1StringView key, bool on);
    void requestNotificationAuthAndMaybeTestFire();
    void copy(const QString& text);

    std::unique_ptr<Private> d;
    QPointer<DashboardContext> m_context;
    bool m_launchAtLogin = false;
    QString m_launchAtLoginStatusMessage;
    NotificationAuthorizationStatus m_authorization;
    bool m_notificationTestInFlight = false;
    std::optional<QString> m_notificationTestStatusMessage;
    bool m_diagnosticActionInFlight = false;
    std::optional<QString> m_diagnosticStatusMessage;
    bool m_disclosureShown = false;
    bool m_disclosureLoading = false;
    std::optional<QString> m_disclosureError;
    std::shared_ptr<const presentation::MachineDisclosure> m_disclosure;
    quint64 m_disclosureGeneration = 0;
    bool m_signOutInFlight = false;
    bool m_firstLaunchResetInFlight = false;
};

} // namespace mirvo::dashboard
