#pragma once

// The application's windows and tray as the delegate receives them: the dashboard and setup windows
// with the menu's keys, the taskbar entry the settings ask for, activation reported to the delegate,
// and a desktop without a tray host kept usable (the dashboard is the surface then).

#include "ui/dashboard/DashboardWindowController.h"
#include "ui/onboarding/OnboardingWindowController.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QDBusServiceWatcher;
class QMenu;
class QTimer;
class QWindow;

namespace mirvo {
class PostHogAnalytics;
enum class OnboardingStep;
} // namespace mirvo
namespace mirvo::appstate {
class AppModel;
}
namespace mirvo::shell {
class AppDelegate;
class AppMenu;
class DashboardWindow;
class SetupWindow;
class StatusItem;
} // namespace mirvo::shell
namespace mirvo::tray {
class AboutWindow;
class AlertWindow;
class StatusItemController;
}

namespace mirvo::app {

class LinkOpener;

class AppSurfaces final : public QObject {
    Q_OBJECT

public:
    AppSurfaces(shell::AppDelegate& delegate, PostHogAnalytics& analytics);
    ~AppSurfaces() override;

    // The delegate's seams.
    std::unique_ptr<shell::DashboardWindow> makeDashboard(appstate::AppModel& model);
    std::unique_ptr<shell::SetupWindow> makeSetupWindow(bool demoReplay, OnboardingStep startStep,
                                                        std::function<void()> onFinish, std::function<void()> onClose);
    std::unique_ptr<shell::StatusItem> makeStatusItem(appstate::AppModel& model, shell::DashboardWindow* dashboard);
    void installMenu(shell::AppDelegate& delegate);
    void setShowsTaskbarEntry(bool wanted);
    // Opens a web page in the desktop's browser, or shows it to the owner to copy where nothing can.
    void openURL(const QUrl& url);
    // The alert of a link nothing could open, while it shows.
    tray::AlertWindow* linkAlert() const { return m_linkAlert.get(); }
    tray::AlertWindow* keepsWorkingAlert() const { return m_keepsWorkingAlert.get(); }
    tray::AlertWindow* uninstallAlert() const { return m_uninstallAlert.get(); }

    // What the dashboard and setup windows are given (also read by the seam list).
    dashboard::DashboardWindowController::Options dashboardOptions() const;
    onboarding::OnboardingWindowController::Options setupOptions() const;

    // After the launch sequence: without a tray host an enrolled launch opens the dashboard.
    void didFinishLaunching();

    shell::AppMenu* menu() const { return m_menu.get(); }
    dashboard::DashboardWindowController* dashboardWindow() const;
    onboarding::OnboardingWindowController* setupWindow() const;
    tray::StatusItemController* statusItem() const;
    // A tray host shows Mirvo's icon.
    bool trayShown() const;
    bool dashboardHasTaskbarEntry() const;

    // A window of ours: the menu's keys, the key that opens the menu, and activation.
    void adoptWindow(QWindow* window, bool isDashboard);
    // The dashboard's entry as the setting and the tray ask for it.
    void applyTaskbarEntry();
    // The setup window closed before it finished.
    void setupClosed(bool demoReplay);
    // Setup finished (after the delegate's own hand-off).
    void setupFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The application menu, drawn in the views' colours for the current appearance and following it.
    QMenu* styledMenu();
    void dashboardClosed();
    // The one-time notice in Mirvo's own alert, where no notification service took it.
    void showKeepsWorkingAlert(const QString& body);
    void watchForTrayHost();
    void stopWatchingForTrayHost();
    void trayHostAppeared();

    shell::AppDelegate& m_delegate;
    PostHogAnalytics& m_analytics;
    std::unique_ptr<shell::AppMenu> m_menu;
    std::unique_ptr<tray::AboutWindow> m_about;
    std::unique_ptr<tray::AlertWindow> m_linkAlert;
    std::unique_ptr<tray::AlertWindow> m_keepsWorkingAlert;
    std::unique_ptr<tray::AlertWindow> m_uninstallAlert;
    LinkOpener* m_linkOpener = nullptr;
    bool m_wantsTaskbarEntry = false;
    bool m_activationQueued = false;
    bool m_toldKeepsWorking = false;
    QPointer<QWindow> m_focusWindow;
    QPointer<QWindow> m_dashboardWindow;
    std::unique_ptr<QDBusServiceWatcher> m_trayHostWatcher;
    std::unique_ptr<QTimer> m_x11TrayPoll;
};

} // namespace mirvo::app
