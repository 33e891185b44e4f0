#pragma once

#include "ui/dashboard/PerfIntervals.h"

#include <QCoroFwd>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

namespace mirvo {
class LoginItemControlling;
class NotificationBridge;
class PostHogAnalytics;
} // namespace mirvo

namespace mirvo::appstate {
class AppModel;
}
namespace mirvo::account {
class CoordinatorAPIError;
struct WorkerWeeklySummary;
} // namespace mirvo::account

namespace mirvo::dashboard {

struct VolumeInfo;

// The shell's services that dashboard pages reach beyond the state model, set once by whoever builds
// the dashboard (the window controller, capture mode, tests). Each group belongs to the pages that use
// it; an empty function means the service is absent here and the page leaves its control out.
struct DashboardServices {
    // Export: asks the owner where to save a file with this proposed name and name filter; resolves to
    // the chosen path, or an empty text when cancelled. Tests replace it.
    std::function<QFuture<QString>(const QString& proposedName, const QString& nameFilter)> saveLocation;

    // Shell: the application's ordinary quit, so the worker drains first; none: the quit row does nothing.
    std::function<void()> quit;

    // Measurements: sees the "tab-switch" intervals besides the log (tests); none: the log only.
    PerfRecorder perfRecorder;

    // Overview: loads this week's summary for the weekly summary card; empty: the coordinator's own
    // request (WeeklySummaryClient). Tests replace it.
    std::function<QCoro::Task<std::expected<account::WorkerWeeklySummary, account::CoordinatorAPIError>>(
        std::stop_token)>
        weeklySummaryLoader;
    // Models page: the volume that holds the models folder, none when unreadable. Empty: that volume,
    // read. Tests replace it.
    std::function<std::optional<VolumeInfo>()> modelsVolume;
    // Models page: what Mirvo's model files take on disk, in GB, none when unknown. Empty: the model
    // store's folder, measured. Tests replace it.
    std::function<std::optional<double>()> modelsOnDisk;

    // Settings page. Each absent service leaves its control inert (capture mode passes none).
    struct Settings {
        LoginItemControlling* loginItems = nullptr;       // launch at login; none: the switch is off and inert
        NotificationBridge* notifications = nullptr;      // permission, test notification, daily summary
        PostHogAnalytics* analytics = nullptr;            // the telemetry switch's analytics gate
        std::function<bool()> trayAvailable;              // none: a tray host is assumed
        std::function<void(bool)> setShowsTaskbarEntry;   // the dashboard's taskbar entry
        // Where the diagnostics zip goes (a save dialog whose default suffix is "zip"); empty: cancelled.
        std::function<QFuture<QString>(const QString& proposedName)> diagnosticsSaveLocation;
        std::function<void()> uninstall;                  // the whole uninstall; the process quits at its end
        std::function<void(const QString&)> copyText;     // none: the clipboard
        std::function<void(const QUrl&)> openURL;         // none: the desktop's browser
        // The disclosure's credentials; none: the keyring's account session token and config.yaml's URL.
        std::function<std::optional<QString>()> accountSessionToken;
        std::function<std::optional<QString>()> coordinatorURL;
    } settings;
};

// What every dashboard page is given: the state model and the services. Pages' C++ models take it
// through their `context` property.
class DashboardContext : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the dashboard's host")
    Q_PROPERTY(QObject* appModel READ appModelObject CONSTANT FINAL)
    // Whether this desktop has a tray host, as the settings' service reads it; true when none reads it.
    Q_PROPERTY(bool trayAvailable READ trayAvailable NOTIFY trayAvailabilityChanged FINAL)

public:
    DashboardContext(appstate::AppModel& model, DashboardServices services, QObject* parent = nullptr);
    ~DashboardContext() override;

    appstate::AppModel& model() const { return m_model; }
    QObject* appModelObject() const;
    const DashboardServices& services() const { return m_services; }
    bool trayAvailable() const;
    // A tray host came or went: what reads trayAvailable reads it again.
    void noteTrayAvailabilityChanged() { Q_EMIT trayAvailabilityChanged(); }
    DashboardServices& services() { return m_services; }

    // The Models page's collapsible section, kept while the window lives: a revisit finds it as it was.
    bool showsModelsSection() const { return m_showsModelsSection; }
    void setShowsModelsSection(bool shown) { m_showsModelsSection = shown; }

    // What the models folder holds, in bytes, for the Models page: the last walk's figure, kept while the
    // window lives; none before the first walk ends and once the folder is gone.
    std::optional<quint64> modelsOnDiskBytes() const { return m_modelsOnDiskBytes; }
    // Walks `folder` off the main thread (a folder of many files or levels takes seconds), given up after
    // `modelsWalkBudget`, which keeps the last figure; while a walk runs, one more follows it.
    // modelsOnDiskMeasured() tells when a walk has ended.
    void measureModelsOnDisk(const QString& folder);
    static constexpr std::chrono::seconds modelsWalkBudget{10};

Q_SIGNALS:
    void modelsOnDiskMeasured();
    void trayAvailabilityChanged();

private:
    appstate::AppModel& m_model;
    DashboardServices m_services;
    bool m_showsModelsSection = false;
    std::optional<quint64> m_modelsOnDiskBytes;
    bool m_walking = false;
    QString m_walkNext;  // a folder to walk once the running walk ends
};

} // namespace mirvo::dashboard
