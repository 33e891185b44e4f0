#pragma once
// What the composition suites share: each case runs again in a child process of its own (the
// application's stores, keyring and session bus are per process). The parent makes the profile (a
// private home, session bus and keyring, UPower on a private system bus), and where asked the X server
// and a tray host; the child serves a local run's coordinator, composes the application as main() does,
// and checks.

#include "TestCoordinator.h"

#include "app/Application.h"
#include "FakeNotificationServer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QQuickItem;
class QQuickWindow;

namespace mirvo {
class NotificationCentering;
namespace shell {
class AppDelegate;
}
} // namespace mirvo

namespace mirvo::test {

class CompositionCase {
public:
    static constexpr int launchWaitMs = 60000;

    // Whether this process is a case's child.
    static bool inChild();
    // A visible item under `root` that shows `text` exactly.
    static bool showsText(QQuickItem* root, const QString& text);
    static QQuickWindow* findVisibleWindow(const QString& title);

protected:
    // What the child's desktop is like beyond the defaults.
    struct Desktop {
        bool notificationServer = true;
        // hostnamed, UPower, the power profiles, logind and the idle sources take every call and never answer.
        bool hungServices = false;
        // The child runs in mount and user namespaces of its own, so it may mount a small file system.
        bool privateMounts = false;
    };

    // Runs the current case again in a child process on a fresh profile; true when it passed there. On
    // X11 the desktop has a StatusNotifierItem host unless `trayHost` is false.
    bool runInChild(bool x11 = false, bool trayHost = true) { return runInChild(x11, trayHost, Desktop()); }
    bool runInChild(bool x11, bool trayHost, Desktop desktop);

    // In the child: a local run's coordinator, and this profile enrolled with it when asked.
    void serveCoordinator(bool enrolled);
    // Composes the application as main() does with these arguments, and runs its launch.
    void launch(QStringList extra = {}, std::shared_ptr<NotificationCentering> notificationCenter = {});
    // After each case: quits as the application does, so the worker's drain ends its inference before
    // the teardown.
    void finish();

    shell::AppDelegate& delegate() const;
    QQuickWindow* dashboardWindow() const;

    // In the child: the coordinator and the composed application.
    std::unique_ptr<TestCoordinator> m_coordinator;
    std::unique_ptr<app::Application> m_app;
    // The notifications the last child sent to the desktop's notification server.
    QList<FakeNotificationServer::Notification> m_childNotifications;
};

} // namespace mirvo::test
