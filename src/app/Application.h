#pragma once

// The running application: the one place where production fills every seam of the delegate, the
// dashboard, its settings page and setup. main() parses the arguments, composes, starts and runs the
// event loop; tests/app composes the same thing offscreen on a temporary profile.

#include "shell/LaunchOptions.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>

namespace mirvo {
class NotificationCentering;
class PostHogAnalytics;
class PostHogCaptureClient;
class TelemetryManager;
} // namespace mirvo
namespace mirvo::shell {
class AppDelegate;
class AppMenu;
class QuitSignals;
} // namespace mirvo::shell
namespace mirvo::updates {
class HeadlessUpgradeHandshake;
}
namespace mirvo::capture {
class ScreenshotController;
}
namespace mirvo::dashboard {
class DashboardWindowController;
}
namespace mirvo::onboarding {
class OnboardingWindowController;
}
namespace mirvo::tray {
class StatusItemController;
}

namespace mirvo::app {

class AppSurfaces;
class MonitorProbes;
class LostDisplayWatch;

// One seam of the composition, by name, and how it is filled.
struct Seam {
    enum class Fill {
        empty,    // nothing: a defect in production
        filled,   // the composition gives the real thing
        builtIn,  // left to the component, whose own is the real thing (named in the list)
        notInMode // not part of this kind of run (capture mode's own, or the tray in capture mode)
    };
    QString group; // "launch", "dashboard", "settings", "setup"
    QString name;
    Fill fill = Fill::empty;
    bool operator==(const Seam&) const = default;
};

class Application final : public QObject {
    Q_OBJECT

public:
    struct Options {
        shell::LaunchOptions launch;
        // The process's arguments, program name first (capture mode and the data mode read them).
        QStringList arguments;
        // Where notifications go; none: the desktop's notification server (tests give one on their bus).
        std::shared_ptr<NotificationCentering> notificationCenter;
    };

    // Composes the application with the launch options applied (the default coordinator, a replaced
    // catalogue); nothing runs until start(). An error text when an option cannot be applied.
    static std::expected<std::unique_ptr<Application>, QString> compose(Options options);
    ~Application() override;

    // The launch sequence on the event loop's next turn.
    void start();

    shell::AppDelegate& delegate() const { return *m_delegate; }
    shell::AppMenu* menu() const;
    // The surfaces as the composition made them; none before the launch made them.
    dashboard::DashboardWindowController* dashboardWindow() const;
    onboarding::OnboardingWindowController* setupWindow() const;
    tray::StatusItemController* statusItem() const;
    // Whether the dashboard window has a taskbar entry now (what was asked of the window system).
    bool dashboardHasTaskbarEntry() const;

    // Every seam of the launch, the dashboard, its settings page and setup, by name.
    QList<Seam> seams() const;

private:
    explicit Application(Options options);
    void composeSeams();

    Options m_options;
    std::unique_ptr<TelemetryManager> m_telemetry;
    std::unique_ptr<PostHogCaptureClient> m_analyticsClient;
    std::unique_ptr<PostHogAnalytics> m_analytics;
    // The surfaces outlive the delegate, whose windows report to them.
    std::unique_ptr<AppSurfaces> m_surfaces;
    std::unique_ptr<shell::AppDelegate> m_delegate;
    std::unique_ptr<capture::ScreenshotController> m_screenshot;
    std::unique_ptr<MonitorProbes> m_monitorProbes;
    std::unique_ptr<shell::QuitSignals> m_quitSignals;
    std::unique_ptr<LostDisplayWatch> m_lostDisplay;
    std::unique_ptr<updates::HeadlessUpgradeHandshake> m_headlessUpgrade;
    QList<Seam> m_launchSeams;
};

} // namespace mirvo::app
