#include "app/AppSurfaces.h"

#include "app/LinkOpener.h"
#include "app/TaskbarEntry.h"
#include "app/TrayHost.h"
#include "appstate/AppModel.h"
#include "appstate/WorkerStatus.h"
#include "config/AppSettings.h"
#include "config/KeychainStore.h"
#include "domain/OnboardingStep.h"
#include "platform/BuildConfig.h"
#include "platform/Log.h"
#include "platform/LoginItemManager.h"
#include "platform/SaveFolder.h"
#include "services/NotificationBridge.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenu.h"
#include "shell/ShellSurfaces.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/design/Theme.h"
#include "ui/tooling/DemoDataTools.h"
#include "ui/tray/AboutWindow.h"
#include "ui/tray/AlertWindow.h"
#include "ui/tray/StatusItemController.h"
#include "updates/AppWiring.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileDialog>
#include <QFuture>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPromise>
#include <QQuickItem>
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
// How often an X11 desktop is asked for a tray that started after Mirvo (no event says so).
constexpr int x11TrayPollMs = 2000;
// Marks a window whose keys and activation are wired.
constexpr char adoptedProperty[] = "mirvoAdopted";
constexpr char styledProperty[] = "mirvoStyled";

// Whether windows reach a screen someone looks at (not the offscreen or minimal platforms).
bool hasRealDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != u"offscreen"_s && platform != u"minimal"_s && platform != u"minimalegl"_s;
}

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

// Where the diagnostics zip goes: a save dialog whose default suffix is "zip", so a name typed without
// one is checked against the final file before it is overwritten. Empty when cancelled.
QFuture<QString> askDiagnosticsDestination(const QString& proposedName)
{
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    auto* dialog = new QFileDialog(nullptr, u"Export diagnostics"_s, QDir(defaultSaveFolder()).filePath(proposedName),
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
    return trayhost::exists();
}

// Where the menu keys open the menu: below the focused control, as a context menu key does, else at the
// window's top left, below its title bar, where a window menu opens.
QPoint menuKeyAnchor(QWindow* window)
{
    if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
        QQuickItem* focused = quick->activeFocusItem();
        if (focused && focused != quick->contentItem() && focused->parentItem() != quick->contentItem()
            && focused->width() > 0 && focused->height() > 0) {
            const QPointF below = focused->mapToScene(QPointF(0, focused->height()));
            return window->mapToGlobal(below.toPoint());
        }
    }
    return window->mapToGlobal(QPoint(0, 0));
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
    // Public pages open in the desktop's browser, or are shown to copy where nothing can open them.
    settings.openURL = [self](const QUrl& url) { self->openURL(url); };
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
    auto finished = [self, onFinish = std::move(onFinish), demoReplay] {
        if (onFinish)
            onFinish();
        // After the delegate's own hand-off, which the finish queued.
        if (self && !demoReplay)
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->setupFinished();
            });
    };
    return std::make_unique<AppSetupWindow>(
        *this, std::make_unique<onboarding::OnboardingWindowController>(demoReplay, startStep, std::move(finished),
                                                                        std::move(closed), setupOptions()));
}

std::unique_ptr<shell::StatusItem> AppSurfaces::makeStatusItem(appstate::AppModel& model,
                                                               shell::DashboardWindow* dashboard)
{
    tray::StatusItemController::Options options;
    options.contextMenu = styledMenu();
    options.quit = [&delegate = m_delegate] { delegate.requestQuit(); };
    options.trayHostAvailable = trayHostExists;
    auto item = std::make_unique<tray::StatusItemController>(model, dashboard, std::move(options));
    if (!item->hasTrayIcon())
        watchForTrayHost();
    else
        stopWatchingForTrayHost();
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
    // Asks first, in the application's own alert.
    actions.uninstall = [this, &d] {
        tray::AlertWindow::Content content;
        content.windowTitle = u"Uninstall Mirvo"_s;
        content.title = u"Uninstall Mirvo?"_s;
        content.message = u"This removes Mirvo and stops earning. Your existing earnings will still be paid out."_s;
        content.acceptText = u"Uninstall"_s;
        content.rejectText = u"Cancel"_s;
        content.destructive = true;
        QPointer<AppSurfaces> self(this);
        m_uninstallAlert = std::make_unique<tray::AlertWindow>(std::move(content), [self, &d](bool confirmed) {
            if (confirmed)
                uninstallOnce(d);
            if (self)
                QTimer::singleShot(0, self, [self] {
                    if (self)
                        self->m_uninstallAlert.reset();
                });
        });
        m_uninstallAlert->show();
    };
    actions.quit = [&d] { d.requestQuit(); };
    actions.showDashboard = [&d] { d.showDashboard(); };
    if (d.designFixtures.isActive)
        actions.nextDesignFixture = [&d] { d.cycleDesignFixtureScenario(); };
    m_menu = std::make_unique<shell::AppMenu>(std::move(actions));
}

QMenu* AppSurfaces::styledMenu()
{
    if (!m_menu)
        return nullptr;
    QMenu* menu = m_menu->menu();
    if (!menu->property(styledProperty).toBool()) {
        menu->setProperty(styledProperty, true);
        // The widget style draws in the desktop's palette, light on most: the menu takes the views'.
        const auto follow = [menu] { menu->setPalette(Appearance::menuPalette(Appearance::current())); };
        follow();
        connect(&Appearance::Notifier::instance(), &Appearance::Notifier::schemeChanged, menu, follow);
    }
    return menu;
}

void AppSurfaces::openURL(const QUrl& url)
{
    if (!m_linkOpener) {
        LinkOpener::Options options;
        options.showLink = [this](const QUrl& link) {
            tray::AlertWindow::Content content;
            content.windowTitle = u"Open in your browser"_s;
            content.title = u"Open this page in your browser"_s;
            content.message = u"Mirvo couldn't open a browser on this desktop. Copy the link and open it yourself."_s;
            content.link = link.toString(QUrl::FullyEncoded);
            content.acceptText = u"Close"_s;
            QPointer<AppSurfaces> self(this);
            m_linkAlert = std::make_unique<tray::AlertWindow>(std::move(content), [self](bool) {
                if (self)
                    QTimer::singleShot(0, self, [self] {
                        if (self)
                            self->m_linkAlert.reset();
                    });
            }, copyToClipboard);
            m_linkAlert->show();
        };
        m_linkOpener = new LinkOpener(std::move(options), this);
    }
    m_linkOpener->open(url);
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
    if (isDashboard)
        window->installEventFilter(this);
    if (!m_menu)
        return;
    m_menu->installShortcuts(window);
    // The menu's commands without a tray: F10 and the menu key open it over the window.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* shortcut = new QShortcut(key, window);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, window, [this, target = QPointer<QWindow>(window)] {
            if (target && m_menu)
                styledMenu()->popup(menuKeyAnchor(target));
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

void AppSurfaces::setupFinished()
{
    // Without a tray icon nothing else shows where Mirvo went: the dashboard is the surface.
    if (trayShown() || m_delegate.designFixtures.isActive || !m_delegate.model || m_delegate.hasQuit())
        return;
    if (m_delegate.onboarding || !m_delegate.model->isEnrolled())
        return;
    if (m_delegate.dashboard && m_delegate.dashboard->isVisible())
        return;
    qCInfo(lcAppSurfaces, "setup finished with no tray icon: opening the dashboard");
    m_delegate.showDashboard();
}

bool AppSurfaces::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched == m_dashboardWindow.data())
        QTimer::singleShot(0, this, &AppSurfaces::dashboardClosed);
    return QObject::eventFilter(watched, event);
}

void AppSurfaces::dashboardClosed()
{
    // Mirvo keeps working with no window and no icon: the owner hears once how to bring it back.
    if (m_toldKeepsWorking || trayShown() || m_delegate.hasQuit() || m_delegate.designFixtures.isActive)
        return;
    if ((m_delegate.dashboard && m_delegate.dashboard->isVisible())
        || (m_delegate.onboarding && m_delegate.onboarding->isVisible()))
        return;
    m_toldKeepsWorking = true;
    qCInfo(lcAppSurfaces, "dashboard closed with no tray icon: Mirvo keeps working; telling the owner once");
    // What Mirvo is doing as the window closes, not a promise of earning.
    const QString body = appstate::keepsWorkingNoticeBody(m_delegate.model ? m_delegate.model->statusStage()
                                                                           : appstate::PopoverStage::startingUp);
    if (!m_delegate.notificationBridge) {
        showKeepsWorkingAlert(body);
        return;
    }
    m_delegate.notificationBridge->sendKeepsWorkingNotice(body, [self = QPointer(this), body](bool posted) {
        if (self && !posted)
            self->showKeepsWorkingAlert(body);
    });
}

void AppSurfaces::showKeepsWorkingAlert(const QString& body)
{
    if (m_delegate.hasQuit())
        return;
    qCInfo(lcAppSurfaces, "no notification service took the notice: showing it in Mirvo's own alert");
    tray::AlertWindow::Content content;
    content.windowTitle = QString(NotificationBridge::keepsWorkingTitle);
    content.title = QString(NotificationBridge::keepsWorkingTitle);
    content.message = body;
    QPointer<AppSurfaces> self(this);
    m_keepsWorkingAlert = std::make_unique<tray::AlertWindow>(std::move(content), [self](bool) {
        if (self)
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->m_keepsWorkingAlert.reset();
            });
    });
    m_keepsWorkingAlert->show();
}

void AppSurfaces::didFinishLaunching()
{
    if (trayShown() || m_delegate.designFixtures.isActive || !m_delegate.model)
        return;
    // Capture mode has no tray and no windows of its own.
    if (!statusItem())
        return;
    if (m_delegate.model->isEnrolled() && !m_delegate.onboarding) {
        // Offscreen no one would see the window: it is not made, nor its memory spent.
        if (!hasRealDisplay()) {
            qCInfo(lcAppSurfaces, "no tray host and no display: Mirvo works with no window");
            return;
        }
        qCInfo(lcAppSurfaces, "no tray host: opening the dashboard");
        m_delegate.showDashboard();
    }
}

void AppSurfaces::watchForTrayHost()
{
    if (!m_trayHostWatcher) {
        m_trayHostWatcher = std::make_unique<QDBusServiceWatcher>(trayHostService, QDBusConnection::sessionBus(),
                                                                  QDBusServiceWatcher::WatchForRegistration);
        connect(m_trayHostWatcher.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] {
            // The host answers its own registration a moment later.
            QTimer::singleShot(500, this, [this] { trayHostAppeared(); });
        });
    }
    // An X11 tray announces itself only to those who watch the root window: it is asked for instead.
    if (!m_x11TrayPoll && QGuiApplication::platformName() == u"xcb"_s) {
        m_x11TrayPoll = std::make_unique<QTimer>();
        m_x11TrayPoll->setInterval(x11TrayPollMs);
        connect(m_x11TrayPoll.get(), &QTimer::timeout, this, [this] {
            if (trayhost::x11TrayPresent())
                trayHostAppeared();
        });
        m_x11TrayPoll->start();
    }
}

void AppSurfaces::stopWatchingForTrayHost()
{
    // Possibly from inside one of their own signals.
    if (m_trayHostWatcher)
        m_trayHostWatcher.release()->deleteLater();
    if (m_x11TrayPoll)
        m_x11TrayPoll.release()->deleteLater();
}

void AppSurfaces::trayHostAppeared()
{
    tray::StatusItemController* current = statusItem();
    if (!current || current->hasTrayIcon() || !m_delegate.model || !trayHostExists())
        return;
    qCInfo(lcAppSurfaces, "a tray host appeared: adding the tray icon");
    m_delegate.statusController = makeStatusItem(*m_delegate.model, m_delegate.dashboard.get());
    applyTaskbarEntry();
    if (dashboard::DashboardWindowController* dashboard = dashboardWindow(); dashboard && dashboard->context())
        dashboard->context()->noteTrayAvailabilityChanged();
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
