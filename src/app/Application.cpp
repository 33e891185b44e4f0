#include "app/Application.h"

#include "app/AppSurfaces.h"
#include "app/LostDisplayWatch.h"
#include "app/MonitorProbes.h"
#include "account/CoordinatorAPI.h"
#include "appstate/AppModel.h"
#include "appstate/DashPage.h"
#include "appstate/ScreenshotScenario.h"
#include "appstate/UnknownEligibilityReasonReporter.h"
#include "config/AppSupportDirectories.h"
#include "config/UserDefaults.h"
#include "config/WorkerConfigStore.h"
#include "config/WorkerBuildIdentity.h"
#include "modelstore/ModelCatalog.h"
#include "platform/BuildConfig.h"
#include "platform/DesktopClockFormat.h"
#include "platform/IdleTime.h"
#include "platform/Log.h"
#include "sensing/MachineHealth.h"
#include "sensing/ResourceSampler.h"
#include "sensing/SleepAssertionGate.h"
#include "sensing/WorkerConfigIdleSettings.h"
#include "services/NotificationBridge.h"
#include "services/PostHogCaptureClient.h"
#include "services/ProductAnalytics.h"
#include "services/SystemNotificationCenter.h"
#include "services/TelemetryManager.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenu.h"
#include "shell/QuitSignals.h"
#include "ui/capture/CaptureProfile.h"
#include "ui/capture/ScreenshotController.h"
#include "ui/design/FontRegistration.h"
#include "ui/tooling/DesignFixtures.h"
#include "ui/tooling/ScreenshotCatalog.h"
#include "ui/tooling/UIReviewMode.h"
#include "ui/tray/StatusItemController.h"
#include "updates/AppWiring.h"
#include "updates/FeedUpdateEngine.h"
#include "updates/UpdateController.h"
#include "workerapi/CoordinatorReachability.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace mirvo::app {

namespace {

// A local run's notifications go to the desktop's own session bus, which its environment names, as its
// links do: the run's private bus has no notification server. Only that interface is used there.
std::shared_ptr<NotificationCentering> applicationNotificationCenter()
{
    const QString desktopBus = qEnvironmentVariable("MIRVO_HOST_SESSION_BUS");
    if (desktopBus.isEmpty() || !isRunningAsApplication())
        return defaultNotificationCenter();
    return std::make_shared<SystemNotificationCenter>(
        QDBusConnection::connectToBus(desktopBus, QStringLiteral("mirvo-host-notifications")));
}

// The number of members of an aggregate, so that a seam added to one of the structures below is not
// left out of the list by mistake.
struct AnyMember {
    template <typename T>
    operator T() const;
};
template <typename T, typename... Members>
consteval std::size_t memberCount()
{
    if constexpr (requires { T{std::declval<Members>()..., AnyMember{}}; })
        return memberCount<T, Members..., AnyMember>();
    else
        return sizeof...(Members);
}

Seam::Fill fillOf(bool set)
{
    return set ? Seam::Fill::filled : Seam::Fill::empty;
}

} // namespace

Application::Application(Options options) : m_options(std::move(options)) {}

Application::~Application()
{
    // The surfaces' windows go with the delegate, before the surfaces they report to.
    m_headlessUpgrade.reset();
    m_quitSignals.reset();
    m_screenshot.reset();
    m_delegate.reset();
    // After the monitor that reads them.
    m_monitorProbes.reset();
}

std::expected<std::unique_ptr<Application>, QString> Application::compose(Options options)
{
    if (options.launch.coordinatorURL)
        account::CoordinatorAPI::setDefaultProductionURL(*options.launch.coordinatorURL);
    if (options.launch.modelCatalogFile) {
        if (auto replaced = ModelCatalog::replaceShipped(*options.launch.modelCatalogFile); !replaced)
            return std::unexpected(replaced.error());
    }

    QApplication::setApplicationName(u"Mirvo"_s);
    QApplication::setOrganizationDomain(u"mirvo.computer"_s);
    QApplication::setApplicationVersion(QString::fromLatin1(build::version));
    QApplication::setDesktopFileName(u"mirvo"_s);
    // The tray keeps running with every window closed.
    QApplication::setQuitOnLastWindowClosed(false);
    // Windows draw with the software scene graph unless the environment names another: no graphics driver
    // is loaded into a process that mostly waits in the tray, and the windows look as captures do.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Hour labels follow the desktop's 12/24-hour clock; captures set their own.
    if (!options.launch.screenshot)
        DesktopClockFormat::shared().watch();

    std::unique_ptr<Application> app(new Application(std::move(options)));
    // A review run that crashed left the owner's settings in its place: they come back first.
    tooling::UIReviewModeController::restoreAtLaunch(UserDefaults::standard());
    // The application's own log: the file the diagnostics bundle collects as "app.log".
    log::setLogFile(AppSupportDirectories::logsDirectory() + u'/' + appstate::UnknownEligibilityReasonReporter::logFileName);
    WorkerBuildIdentity::prepare();

    app->m_telemetry = std::make_unique<TelemetryManager>(UserDefaults::standard());
    app->m_analyticsClient = std::make_unique<PostHogCaptureClient>();
    app->m_analytics = std::make_unique<PostHogAnalytics>(*app->m_analyticsClient, *app->m_telemetry);

    const shell::LaunchOptions& launch = app->m_options.launch;
    shell::AppDelegate::Options delegateOptions;
    delegateOptions.analytics = app->m_analytics.get();
    // One record per service the worker depends on: the coordinator's worker side and account side, and
    // the audio host. The worker's client, the controller and the state model meet here.
    delegateOptions.reachability =
        std::make_shared<const workerapi::ServiceReachability>(workerapi::ServiceReachability::make());
    delegateOptions.arguments = app->m_options.arguments;
    // Design fixtures and capture mode run on demo data.
    if (launch.designFixture) {
        const QString first = launch.designFixture->isEmpty() ? tooling::DesignFixtures::scenarioIDs().front()
                                                              : *launch.designFixture;
        delegateOptions.designFixtures = shell::DesignFixtures{true, first};
    }
    if (launch.screenshot || launch.designFixture)
        delegateOptions.arguments = capture::CaptureProfile::demoArguments(app->m_options.arguments);
    app->m_delegate = std::make_unique<shell::AppDelegate>(std::move(delegateOptions));
    app->m_surfaces = std::make_unique<AppSurfaces>(*app->m_delegate, *app->m_analytics);
    app->composeSeams();

    shell::AppDelegate& delegate = *app->m_delegate;
    // SIGTERM and SIGINT quit the way the menu does: the worker drains first.
    app->m_quitSignals = std::make_unique<shell::QuitSignals>([&delegate](int) { delegate.requestQuit(); });
    // So does a lost display connection, before the X11 platform ends the process.
    if (QGuiApplication::platformName() == u"xcb"_s)
        app->m_lostDisplay = std::make_unique<LostDisplayWatch>([&delegate] { delegate.quitWithoutEventLoop(); });
    // The outside upgrade agent's SIGUSR1 (blocked since the start of main), answered for this run's updater.
    app->m_headlessUpgrade = std::make_unique<updates::HeadlessUpgradeHandshake>(
        updates::headlessUpgradeCollaborators(delegate), updates::HeadlessUpgradeHandshake::Options{});
    return app;
}

void Application::composeSeams()
{
    shell::AppDelegate& delegate = *m_delegate;
    AppSurfaces& surfaces = *m_surfaces;
    const shell::LaunchOptions& launch = m_options.launch;
    using Seams = shell::AppDelegate::LaunchSeams;
    Seams seams;

    seams.telemetry = m_telemetry.get();
    seams.verifyFonts = [] { MirvoFontDiagnostics::verifyBundledFonts(); };
    seams.installMenu = [&surfaces](shell::AppDelegate& d) { surfaces.installMenu(d); };
    seams.copyText = [](const QString& text) {
        if (auto* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    seams.notificationCenter =
        m_options.notificationCenter ? m_options.notificationCenter : applicationNotificationCenter();
    seams.makeSampler = [&delegate] { return ResourceSampler::forThisMachine({}, delegate.clock()); };
    seams.machineHealth = [sampler = MachineHealthSampler::system()] { return sampler->sample(); };
    seams.setShowsTaskbarEntry = [&surfaces](bool wanted) { surfaces.setShowsTaskbarEntry(wanted); };
    seams.openURL = [&surfaces](const QUrl& url) { surfaces.openURL(url); };
    // The idle monitor, whose D-Bus reads and keep-awake calls run on a thread of their own.
    seams.makeIdleMonitor = [this, &delegate]() -> std::unique_ptr<IdleEligibilityMonitor> {
        auto settings = std::make_shared<WorkerConfigIdleSettings>(delegate.configStore());
        auto probes = IdleEligibilityMonitor::Probes::system(settings, systemIdleTimeSource(), delegate.clock());
        m_monitorProbes = std::make_unique<MonitorProbes>(probes.idleSeconds, probes.isOnACPower,
                                                          SleepAssertionGate::shared(),
                                                          IdleEligibilityMonitor::defaultTickInterval);
        m_monitorProbes->apply(probes);
        auto monitor = std::make_unique<IdleEligibilityMonitor>(
            *delegate.eligibilityGate, settings, std::move(probes), delegate.defaults(), m_monitorProbes.get(),
            delegate.clock(), IdleEligibilityMonitor::defaultTickInterval);
        m_monitorProbes->evaluateOnFirstReading(*monitor);
        return monitor;
    };

    // Design tooling: the scenario catalogue and the fixtures' cycle on demo data.
    seams.scenarioNamed = [](const QString& id) { return tooling::ScreenshotCatalog::named(id); };
    seams.designFixtureScenarioIDs = tooling::DesignFixtures::scenarioIDs();
    seams.applyDesignFixtureInitialState = [&delegate](appstate::AppModel& model) {
        tooling::DesignFixtures(delegate.designFixtures.isActive, delegate.designFixtures.initialScenarioID)
            .applyInitialState(model);
    };

    seams.makeSetupWindow = [&surfaces](bool demoReplay, OnboardingStep startStep, std::function<void()> onFinish,
                                        std::function<void()> onClose) {
        return surfaces.makeSetupWindow(demoReplay, startStep, std::move(onFinish), std::move(onClose));
    };
    seams.makeDashboard = [&surfaces](appstate::AppModel& model) { return surfaces.makeDashboard(model); };

    // Updates from the signed feed into the per-user install; the new version takes over once this quits.
    seams.makeUpdater = [&delegate](appstate::AppModel& model) -> std::unique_ptr<shell::AppUpdater> {
        auto engineOptions =
            updates::FeedUpdateEngine::optionsFromSettings(UserDefaults::standard(), build::allowsDemoData);
        engineOptions.currentVersion = QString::fromLatin1(build::version);
        // What an update killed part-way left goes before this run looks for the next one.
        (void)engineOptions.layout.sweepLeftovers();
        engineOptions.quit = [&delegate] { delegate.requestQuit(); };
        updates::UpdateController::Options options;
        options.bootstrapMemoryProbes = delegate.makeBootstrapMemoryProbes();
        return std::make_unique<updates::UpdateController>(
            &model, std::make_unique<updates::FeedUpdateEngine>(std::move(engineOptions)), std::move(options));
    };

    // Capture mode: the launch hands over once the state model and the surfaces exist; no tray.
    if (launch.screenshot) {
        seams.screenshotCapture = [this, args = *launch.screenshot](shell::AppDelegate& d) {
            capture::ScreenshotController::Options captureOptions;
            captureOptions.clock = &d.clock();
            captureOptions.renderDashboard = [&d, appearance = args.appearance](
                                                 const appstate::ScreenshotScenario& scenario, int width,
                                                 int minimumHeight) {
                const RenderResult result = capture::ScreenshotController::renderDashboard(
                    *d.model, scenario.surface.dashboardPage().value_or(appstate::DashPage::overview), width,
                    minimumHeight, appearance);
                for (const QString& warning : result.warnings)
                    qWarning("while drawing the dashboard: %s", qUtf8Printable(warning));
                return result.image.isNull() ? std::nullopt : std::optional(result.image);
            };
            m_screenshot = std::make_unique<capture::ScreenshotController>(args, *d.model, std::move(captureOptions));
            m_screenshot->run();
        };
    } else {
        // The tray icon, with the menu on its right click.
        seams.makeStatusItem = [&surfaces](appstate::AppModel& model, shell::DashboardWindow* dashboard) {
            return surfaces.makeStatusItem(model, dashboard);
        };
    }

    // The list of the launch's seams, taken before the delegate owns them.
    static_assert(memberCount<Seams>() == 20, "a launch seam was added: fill it and list it here");
    const bool capture = bool(launch.screenshot);
    auto inMode = [](bool set, bool applies) { return applies ? fillOf(set) : Seam::Fill::notInMode; };
    const auto builtIn = Seam::Fill::builtIn; // the delegate's own, over the same real services
    m_launchSeams = {
        {u"launch"_s, u"makeDashboard"_s, fillOf(bool(seams.makeDashboard))},
        {u"launch"_s, u"makeStatusItem"_s, inMode(bool(seams.makeStatusItem), !capture)},
        {u"launch"_s, u"makeSetupWindow"_s, fillOf(bool(seams.makeSetupWindow))},
        {u"launch"_s, u"makeUpdater"_s, fillOf(bool(seams.makeUpdater))},
        {u"launch"_s, u"scenarioNamed"_s, fillOf(bool(seams.scenarioNamed))},
        {u"launch"_s, u"designFixtureScenarioIDs"_s, fillOf(!seams.designFixtureScenarioIDs.isEmpty())},
        {u"launch"_s, u"applyDesignFixtureInitialState"_s, fillOf(bool(seams.applyDesignFixtureInitialState))},
        {u"launch"_s, u"screenshotCapture"_s, inMode(bool(seams.screenshotCapture), capture)},
        {u"launch"_s, u"verifyFonts"_s, fillOf(bool(seams.verifyFonts))},
        {u"launch"_s, u"installMenu"_s, fillOf(bool(seams.installMenu))},
        {u"launch"_s, u"copyText"_s, fillOf(bool(seams.copyText))},
        {u"launch"_s, u"telemetry"_s, fillOf(seams.telemetry != nullptr)},
        {u"launch"_s, u"notificationCenter"_s, fillOf(seams.notificationCenter != nullptr)},
        {u"launch"_s, u"makeSampler"_s, fillOf(bool(seams.makeSampler))},
        // The delegate builds these over its own gate, store and clock.
        {u"launch"_s, u"makeIdleMonitor"_s, fillOf(bool(seams.makeIdleMonitor))},
        {u"launch"_s, u"makeMeetingDetector"_s, seams.makeMeetingDetector ? Seam::Fill::filled : builtIn},
        {u"launch"_s, u"makeModel"_s, seams.makeModel ? Seam::Fill::filled : builtIn},
        {u"launch"_s, u"setShowsTaskbarEntry"_s, fillOf(bool(seams.setShowsTaskbarEntry))},
        {u"launch"_s, u"machineHealth"_s, fillOf(bool(seams.machineHealth))},
        {u"launch"_s, u"openURL"_s, fillOf(bool(seams.openURL))},
    };
    delegate.setLaunchSeams(std::move(seams));
}

void Application::start()
{
    QPointer<Application> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->m_delegate->applicationDidFinishLaunching();
        self->m_surfaces->didFinishLaunching();
    });
}

shell::AppMenu* Application::menu() const
{
    return m_surfaces->menu();
}

dashboard::DashboardWindowController* Application::dashboardWindow() const
{
    return m_surfaces->dashboardWindow();
}

onboarding::OnboardingWindowController* Application::setupWindow() const
{
    return m_surfaces->setupWindow();
}

tray::StatusItemController* Application::statusItem() const
{
    return m_surfaces->statusItem();
}

bool Application::dashboardHasTaskbarEntry() const
{
    return m_surfaces->dashboardHasTaskbarEntry();
}

QList<Seam> Application::seams() const
{
    QList<Seam> list = m_launchSeams;

    // The dashboard's and its settings page's, as the next dashboard gets them. Those left empty get
    // the window's own real one: its save dialog, the log for the timed intervals, the coordinator's
    // weekly-summary request, statvfs of the home folder, the model store's folder measured.
    const auto dashboard = m_surfaces->dashboardOptions();
    const dashboard::DashboardServices& services = dashboard.services;
    static_assert(memberCount<dashboard::DashboardServices>() == 7, "a dashboard service was added: list it here");
    const auto own = Seam::Fill::builtIn;
    list += {
        {u"dashboard"_s, u"saveLocation"_s, services.saveLocation ? Seam::Fill::filled : own},
        {u"dashboard"_s, u"quit"_s, fillOf(bool(services.quit))},
        {u"dashboard"_s, u"perfRecorder"_s, services.perfRecorder ? Seam::Fill::filled : own},
        {u"dashboard"_s, u"weeklySummaryLoader"_s, services.weeklySummaryLoader ? Seam::Fill::filled : own},
        {u"dashboard"_s, u"modelsVolume"_s, services.modelsVolume ? Seam::Fill::filled : own},
        {u"dashboard"_s, u"modelsOnDisk"_s, services.modelsOnDisk ? Seam::Fill::filled : own},
        {u"dashboard"_s, u"makeDemoTools"_s, fillOf(bool(dashboard.makeDemoTools))},
    };
    const dashboard::DashboardServices::Settings& settings = services.settings;
    static_assert(memberCount<dashboard::DashboardServices::Settings>() == 11,
                  "a settings service was added: list it here");
    list += {
        {u"settings"_s, u"loginItems"_s, fillOf(settings.loginItems != nullptr)},
        {u"settings"_s, u"notifications"_s, fillOf(settings.notifications != nullptr)},
        {u"settings"_s, u"analytics"_s, fillOf(settings.analytics != nullptr)},
        {u"settings"_s, u"trayAvailable"_s, fillOf(bool(settings.trayAvailable))},
        {u"settings"_s, u"setShowsTaskbarEntry"_s, fillOf(bool(settings.setShowsTaskbarEntry))},
        {u"settings"_s, u"diagnosticsSaveLocation"_s, fillOf(bool(settings.diagnosticsSaveLocation))},
        {u"settings"_s, u"uninstall"_s, fillOf(bool(settings.uninstall))},
        {u"settings"_s, u"copyText"_s, fillOf(bool(settings.copyText))},
        {u"settings"_s, u"openURL"_s, fillOf(bool(settings.openURL))},
        {u"settings"_s, u"accountSessionToken"_s, fillOf(bool(settings.accountSessionToken))},
        {u"settings"_s, u"coordinatorURL"_s, fillOf(bool(settings.coordinatorURL))},
    };

    // Setup's: the model's services are its own real ones (the registration client, the keyring, the
    // autostart file, the estimate request, the configuration writer).
    const auto setup = m_surfaces->setupOptions();
    list += {
        {u"setup"_s, u"analytics"_s, fillOf(setup.analytics != nullptr)},
        {u"setup"_s, u"trayAvailable"_s, fillOf(bool(setup.trayAvailable))},
    };
    return list;
}

} // namespace mirvo::app
