#include "app/AppSurfaces.h"

#include "app/TaskbarEntry.h"
#include "appstate/AppModel.h"
#include "config/AppSettings.h"
#include "config/KeychainStore.h"
#include "domain/OnboardingStep.h"
#include "platform/BuildConfig.h"
#include "platform/Log.h"
#include "platform/LoginItemManager.h"
#include "services/NotificationBridge.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenu.h"
#include "shell/ShellSurfaces.h"
#include "ui/tooling/DemoDataTools.h"
#include "ui/tray/AboutWindow.h"
#include "ui/tray/StatusItemController.h"
#include "updates/AppWiring.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFuture>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QQuickView>
#include <QQuickWindow>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>

#include <utility>

using namespace Qt::StringLiterals;

MIRVO_LOG_CATEGORY(lcAppSurfaces, "AppSurfaces")

namespace mirvo::app {

namespace {

// The desktop's tray host (StatusNotifierItem).
constexpr QLatin1StringView trayHostService{"org.kde.StatusNotifierWatcher"};
// Marks a window whose keys and activation are wired.
constexpr char adoptedProperty[] = "mirvoAdopted";

// The uninstall, once per process, after the caller confirmed it; the process quits at its end.
void uninstallOnce(shell::AppDelegate& delegate)
{
    static bool started = false;
    if (started)
        return;
    started = true;
    auto showAlert = [](const QString& message, const QString& informativeText) {
        QMessageBox alert(QMessageBox::Warning, u"Mirvo"_s, message, QMessageBox::Ok);
        alert.setInformativeText(informativeText);
        alert.exec();
    };
    auto running = updates::Uninstaller::uninstall(updates::uninstallCollaborators(delegate, showAlert), {});
}

// The menu's uninstall: asks first.
void confirmAndUninstall(shell::AppDelegate& delegate)
{
    QMessageBox confirm(QMessageBox::Warning, u"Uninstall Mirvo?"_s,
                        u"Mirvo will sign out, delete its settings, models, logs and keyring items from this "
                        "computer, move its installation to the trash and quit."_s,
                        QMessageBox::Cancel);
    const QPushButton* uninstall = confirm.addButton(u"Uninstall"_s, QMessageBox::DestructiveRole);
    confirm.setDefaultButton(QMessageBox::Cancel);
    confirm.exec();
    if (confirm.clickedButton() == uninstall)
        uninstallOnce(delegate);
}

// Where the diagnostics zip goes: a save dialog whose default suffix is "zip", so a name typed without
// one is checked against the final file before it is overwritten. Empty when cancelled.
QFuture<QString> askDiagnosticsDestination(const QString& proposedName)
{
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    auto* dialog = new QFileDialog(nullptr, u"Export diagnostics"_s, QDir::home().filePath(proposedName),
                                   u"Zip archives (*.zip)"_s);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(u"zip"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [promise, dialog](int result) {
        promise->addResult(result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString());
        promise->finish();
    });
    dialog->open();
    return promise->future();
}

bool trayHostExists()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void copyToClipboard(const QString& text)
{
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

// The dashboard window as the delegate holds it: the controller, with the window's keys and taskbar
// entry wired at each show (the controller builds its window at the first).
class AppDashboardWindow final : public shell::DashboardWindow {
public:
    AppDashboardWindow(AppSurfaces& surfaces, std::unique_ptr<dashboard::DashboardWindowController> controller)
        : m_surfaces(surfaces), m_controller(std::move(controller))
    {
    }
    void show() override
    {
        m_controller->show();
        m_surfaces.adoptWindow(m_controller->window(), true);
    }
    bool isVisible() const override { return m_controller->isVisible(); }
    void closeWindow() override { m_controller->closeWindow(); }
    dashboard::DashboardWindowController* controller() const { return m_controller.get(); }

private:
    AppSurfaces& m_surfaces;
    std::unique_ptr<dashboard::DashboardWindowController> m_controller;
};

// The setup window as the delegate holds it.
class AppSetupWindow final : public shell::SetupWindow {
public:
    AppSetupWindow(AppSurfaces& surfaces, std::unique_ptr<onboarding::OnboardingWindowController> controller)
        : m_surfaces(surfaces), m_controller(std::move(controller))
    {
    }
    void show() override
    {
        m_controller->show();
        m_surfaces.adoptWindow(m_controller->window(), false);
    }
    bool isVisible() const override { return m_controller->isVisible(); }
    void closeWindow() override
    {
        // The controller tells a finished setup from an abandoned one by this flag.
        m_controller->finishConsumedByAppDelegate = finishConsumedByAppDelegate;
        m_controller->closeWindow();
    }
    bool didAbandonOnClose() const override { return m_controller->didAbandonOnClose(); }
    onboarding::OnboardingWindowController* controller() const { return m_controller.get(); }

private:
    AppSurfaces& m_surfaces;
    std::unique_ptr<onboarding::OnboardingWindowController> m_controller;
};

// The demo tools' replay of setup: a setup window in demonstration mode that closes when it finishes.
class SetupReplay final : public tooling::ReplayWindow {
public:
    SetupReplay(OnboardingStep start, onboarding::OnboardingWindowController::Options options)
    {
        m_window = std::make_unique<onboarding::OnboardingWindowController>(
            true, start,
            [this] { QMetaObject::invokeMethod(m_window.get(), [this] { close(); }, Qt::QueuedConnection); }, [] {},
            std::move(options));
        m_window->show();
    }
    void close() override { m_window->closeWindow(); }

private:
    std::unique_ptr<onboarding::OnboardingWindowController> m_window;
};

} // namespace

AppSurfaces::AppSurfaces(shell::AppDelegate& delegate, PostHogAnalytics& analytics)
    : m_delegate(delegate), m_analytics(analytics)
{
    // Every activation of the application (on desktops that do not report it, a window of ours taking
    // the focus after none had it).
    // A window destroyed while it had the focus leaves the state active with no window focused, so the
    // state alone would miss the next activation. Both signals may fire for one activation: one call.
    auto becameActive = [this] {
        if (std::exchange(m_activationQueued, true))
            return;
        QTimer::singleShot(0, this, [this] {
            m_activationQueued = false;
            m_delegate.applicationDidBecomeActive();
        });
    };
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [becameActive](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            becameActive();
    });
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this, becameActive](QWindow* window) {
        // Tracked by pointer: a destroyed window clears the focus without a signal.
        const bool hadFocus = !m_focusWindow.isNull();
        m_focusWindow = window;
        if (window && !hadFocus)
            becameActive();
    });
    // The owner hid or showed the tray icon: the dashboard's entry follows once the icon has.
    connect(&AppearanceSurfacesNotifier::instance(), &AppearanceSurfacesNotifier::appearanceSurfacesDidChange, this,
            &AppSurfaces::applyTaskbarEntry, Qt::QueuedConnection);
}

AppSurfaces::~AppSurfaces() = default;

dashboard::DashboardWindowController::Options AppSurfaces::dashboardOptions() const
{
    shell::AppDelegate& delegate = m_delegate;
    PostHogAnalytics& analytics = m_analytics;
    auto* self = const_cast<AppSurfaces*>(this);
    static SystemLoginItemController loginItems;

    dashboard::DashboardWindowController::Options options;
    // The dashboard's quit is the menu's, so the worker drains first.
    options.services.quit = [&delegate] { delegate.requestQuit(); };
    dashboard::DashboardServices::Settings& settings = options.services.settings;
    settings.loginItems = &loginItems;
    // Made by the launch, before the dashboard is first made.
    settings.notifications = delegate.notificationBridge.get();
    settings.analytics = &analytics;
    settings.trayAvailable = trayHostExists;
    settings.setShowsTaskbarEntry = [self](bool wanted) { self->setShowsTaskbarEntry(wanted); };
    settings.diagnosticsSaveLocation = askDiagnosticsDestination;
    settings.uninstall = [&delegate] { uninstallOnce(delegate); };
    settings.copyText = copyToClipboard;
    // Public pages open in the desktop's browser, https only.
    settings.openURL = [](const QUrl& url) {
        if (url.scheme() == u"https"_s)
            QDesktopServices::openUrl(url);
    };
    // The disclosure's credentials: the keyring's account session and config.yaml's coordinator.
    settings.accountSessionToken = [] { return KeychainStore::read(QString(KeychainStore::accountSessionTokenAccount)); };
    settings.coordinatorURL = []() -> std::optional<QString> {
        if (const auto config = WorkerConfig::load())
            return config->coordinatorURL;
        return std::nullopt;
    };
    options.makeDemoTools = [self, &delegate, &analytics](QObject* parent) -> QObject* {
        if (!delegate.model)
            return nullptr;
        auto tools = tooling::DemoDataToolsController::applicationOptions(
            *delegate.model, delegate.notificationBridge.get(), [&delegate] { delegate.requestQuit(); },
            [self](OnboardingStep start) { return std::make_unique<SetupReplay>(start, self->setupOptions()); });
        return new tooling::DemoDataToolsController(std::move(tools), parent);
    };
    return options;
}

onboarding::OnboardingWindowController::Options AppSurfaces::setupOptions() const
{
    onboarding::OnboardingWindowController::Options options;
    options.analytics = &m_analytics;
    options.trayAvailable = trayHostExists;
    return options;
}

std::unique_ptr<shell::DashboardWindow> AppSurfaces::makeDashboard(appstate::AppModel& model)
{
    return std::make_unique<AppDashboardWindow>(
        *this, std::make_unique<dashboard::DashboardWindowController>(model, dashboardOptions()));
}

std::unique_ptr<shell::SetupWindow> AppSurfaces::makeSetupWindow(bool demoReplay, OnboardingStep startStep,
                                                                 std::function<void()> onFinish,
                                                                 std::function<void()> onClose)
{
    QPointer<AppSurfaces> self(this);
    auto closed = [self, onClose = std::move(onClose), demoReplay] {
        if (onClose)
            onClose();
        if (self)
            self->setupClosed(demoReplay);
    };
    return std::make_unique<AppSetupWindow>(
        *this, std::make_unique<onboarding::OnboardingWindowController>(demoReplay, startStep, std::move(onFinish),
                                                                        std::move(closed), setupOptions()));
}

std::unique_ptr<shell::StatusItem> AppSurfaces::makeStatusItem(appstate::AppModel& model,
                                                               shell::DashboardWindow* dashboard)
{
    tray::StatusItemController::Options options;
    options.contextMenu = m_menu ? m_menu->menu() : nullptr;
    options.quit = [&delegate = m_delegate] { delegate.requestQuit(); };
    auto item = std::make_unique<tray::StatusItemController>(model, dashboard, std::move(options));
    if (!item->hasTrayIcon())
        watchForTrayHost();
    return item;
}

void AppSurfaces::installMenu(shell::AppDelegate& d)
{
    shell::AppMenu::Actions actions;
    actions.showAbout = [this] {
        if (!m_about)
            m_about = std::make_unique<tray::AboutWindow>(QString::fromLatin1(build::version),
                                                          QString::fromLatin1(build::buildNumber));
        m_about->show();
    };
    actions.showPreferences = [&d] { d.showPreferences(); };
    actions.sendFeedback = [&d] { d.sendFeedback(); };
    actions.uninstall = [&d] { confirmAndUninstall(d); };
    actions.quit = [&d] { d.requestQuit(); };
    actions.showDashboard = [&d] { d.showDashboard(); };
    if (d.designFixtures.isActive)
        actions.nextDesignFixture = [&d] { d.cycleDesignFixtureScenario(); };
    m_menu = std::make_unique<shell::AppMenu>(std::move(actions));
}

void AppSurfaces::setShowsTaskbarEntry(bool wanted)
{
    m_wantsTaskbarEntry = wanted;
    applyTaskbarEntry();
}

void AppSurfaces::applyTaskbarEntry()
{
    // Without a tray host the dashboard is the way back to Mirvo: its entry stays.
    if (m_dashboardWindow)
        taskbar::setListed(m_dashboardWindow, m_wantsTaskbarEntry || !trayShown());
}

void AppSurfaces::adoptWindow(QWindow* window, bool isDashboard)
{
    if (!window)
        return;
    if (isDashboard) {
        m_dashboardWindow = window;
        applyTaskbarEntry();
    }
    if (window->property(adoptedProperty).toBool())
        return;
    window->setProperty(adoptedProperty, true);
    if (!m_menu)
        return;
    m_menu->installShortcuts(window);
    // The menu's commands without a tray: F10 and the menu key open it over the window.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* shortcut = new QShortcut(key, window);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, window, [this, target = QPointer<QWindow>(window)] {
            if (target && m_menu)
                m_menu->menu()->popup(target->mapToGlobal(QPoint(16, 16)));
        });
    }
}

void AppSurfaces::setupClosed(bool demoReplay)
{
    // Without a tray host nothing would be left to reach Mirvo by: the process ends.
    if (demoReplay || m_delegate.designFixtures.isActive || trayShown())
        return;
    if (m_delegate.dashboard && m_delegate.dashboard->isVisible())
        return;
    qCInfo(lcAppSurfaces, "setup closed with no tray host: quitting");
    QPointer<AppSurfaces> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_delegate.requestQuit();
    });
}

void AppSurfaces::didFinishLaunching()
{
    if (trayShown() || m_delegate.designFixtures.isActive || !m_delegate.model)
        return;
    // Capture mode has no tray and no windows of its own.
    if (!statusItem())
        return;
    if (m_delegate.model->isEnrolled() && !m_delegate.onboarding) {
        qCInfo(lcAppSurfaces, "no tray host: opening the dashboard");
        m_delegate.showDashboard();
    }
}

void AppSurfaces::watchForTrayHost()
{
    if (m_trayHostWatcher)
        return;
    m_trayHostWatcher = std::make_unique<QDBusServiceWatcher>(trayHostService, QDBusConnection::sessionBus(),
                                                              QDBusServiceWatcher::WatchForRegistration);
    connect(m_trayHostWatcher.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] {
        // The host answers its own registration a moment later.
        QTimer::singleShot(500, this, [this] { trayHostAppeared(); });
    });
}

void AppSurfaces::trayHostAppeared()
{
    tray::StatusItemController* current = statusItem();
    if (!current || current->hasTrayIcon() || !m_delegate.model || !trayHostExists())
        return;
    qCInfo(lcAppSurfaces, "a tray host appeared: adding the tray icon");
    m_delegate.statusController = makeStatusItem(*m_delegate.model, m_delegate.dashboard.get());
    applyTaskbarEntry();
}

dashboard::DashboardWindowController* AppSurfaces::dashboardWindow() const
{
    auto* window = dynamic_cast<AppDashboardWindow*>(m_delegate.dashboard.get());
    return window ? window->controller() : nullptr;
}

onboarding::OnboardingWindowController* AppSurfaces::setupWindow() const
{
    auto* window = dynamic_cast<AppSetupWindow*>(m_delegate.onboarding.get());
    return window ? window->controller() : nullptr;
}

tray::StatusItemController* AppSurfaces::statusItem() const
{
    return dynamic_cast<tray::StatusItemController*>(m_delegate.statusController.get());
}

bool AppSurfaces::trayShown() const
{
    // The icon exists and the owner wants it, read afresh: the item may not have applied a change yet.
    tray::StatusItemController* item = statusItem();
    return item && item->hasTrayIcon() && AppSettings::showInMenuBar(m_delegate.defaults());
}

bool AppSurfaces::dashboardHasTaskbarEntry() const
{
    return m_dashboardWindow && taskbar::isListed(m_dashboardWindow).value_or(true);
}

} // namespace mirvo::app
