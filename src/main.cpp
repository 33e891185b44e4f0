#include "account/CoordinatorAPI.h"
#include "appstate/DashPage.h"
#include "appstate/ScreenshotScenario.h"
#include "config/AppSupportDirectories.h"
#include "config/UserDefaults.h"
#include "config/WorkerBuildIdentity.h"
#include "modelstore/ModelCatalog.h"
#include "platform/BuildConfig.h"
#include "platform/Log.h"
#include "platform/LoginItemManager.h"
#include "services/CrashHandler.h"
#include "services/PostHogCaptureClient.h"
#include "services/ProductAnalytics.h"
#include "services/TelemetryManager.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenu.h"
#include "shell/LaunchOptions.h"
#include "shell/QuitSignals.h"
#include "shell/SingleInstance.h"
#include "ui/capture/CaptureProfile.h"
#include "ui/capture/ScreenshotController.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/DashboardWindowController.h"
#include "ui/design/FontRegistration.h"
#include "ui/onboarding/OnboardingWindowController.h"
#include "ui/tooling/DemoDataTools.h"
#include "ui/tooling/ScreenshotCatalog.h"
#include "ui/tray/StatusItemController.h"
#include "updates/AppWiring.h"
#include "updates/FeedUpdateEngine.h"
#include "updates/UpdateController.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFuture>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace {

int fail(const QString& message, int code)
{
    std::fprintf(stderr, "mirvo: %s\n", qUtf8Printable(message));
    return code;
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

// The demo tools' replay of setup: a setup window in demonstration mode that closes when it finishes.
class SetupReplay final : public tooling::ReplayWindow {
public:
    SetupReplay(OnboardingStep start, PostHogAnalytics* analytics)
    {
        onboarding::OnboardingWindowController::Options options;
        options.analytics = analytics;
        options.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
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

// The settings page's services in this run. The notification bridge exists once the launch has run,
// before the dashboard is first made.
dashboard::DashboardServices::Settings settingsServices(shell::AppDelegate& delegate, PostHogAnalytics& analytics)
{
    static SystemLoginItemController loginItems;
    dashboard::DashboardServices::Settings services;
    services.loginItems = &loginItems;
    services.notifications = delegate.notificationBridge.get();
    services.analytics = &analytics;
    services.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    services.diagnosticsSaveLocation = askDiagnosticsDestination;
    services.uninstall = [&delegate] { uninstallOnce(delegate); };
    return services;
}

} // namespace

int main(int argc, char* argv[])
{
    // Capture mode moves onto a profile of its own before anything reads a folder.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    const auto captureProfile = capture::CaptureProfile::enterIfRequested(rawArguments, build::allowsDemoData);

    // First of all: a crash from here on leaves a report.
    CrashHandler::install(AppSupportDirectories::crashReportsDirectory());
    // Before any thread exists, so that every thread inherits the mask and the signals reach only the
    // signalfd.
    shell::QuitSignals::blockEarly();

    // Without a display, run offscreen rather than fail.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    log::installMessageHandler();
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Mirvo"_s);
    QApplication::setOrganizationDomain(u"mirvo.computer"_s);
    QApplication::setApplicationVersion(QString::fromLatin1(build::version));
    QApplication::setDesktopFileName(u"mirvo"_s);
    // The tray keeps running with every window closed.
    QApplication::setQuitOnLastWindowClosed(false);

    const auto options = shell::LaunchOptions::parse(app.arguments().mid(1), build::allowsDemoData);
    if (!options)
        return fail(options.error(), 2);
    if (options->showHelp) {
        std::printf("%s", shell::LaunchOptions::helpText.data());
        return 0;
    }
    if (options->showVersion) {
        std::printf("Mirvo %s (build %s)\n", build::version, build::buildNumber);
        return 0;
    }
    if (options->listScenarios) {
        for (const appstate::ScreenshotScenario& scenario : tooling::ScreenshotCatalog::all())
            std::printf("%s\n", qUtf8Printable(scenario.id));
        return 0;
    }
    if (options->coordinatorURL)
        account::CoordinatorAPI::setDefaultProductionURL(*options->coordinatorURL);
    if (options->modelCatalogFile) {
        if (auto replaced = ModelCatalog::replaceShipped(*options->modelCatalogFile); !replaced)
            return fail(replaced.error(), 2);
    }

    // After an update the new version starts while the old one still drains its worker: the lock waits.
    if (options->waitForPID && !shell::SingleInstance::waitForExit(*options->waitForPID, std::chrono::minutes(2)))
        std::fprintf(stderr, "mirvo: process %lld has not ended; starting anyway\n", *options->waitForPID);

    // One instance per profile; a second launch brings the first forward and ends.
    shell::SingleInstance instance;
    switch (instance.acquire()) {
    case shell::SingleInstance::Role::secondary:
        if (!instance.askPrimaryToShow())
            return fail(instance.errorText(), 1);
        return 0;
    case shell::SingleInstance::Role::failed:
        return fail(instance.errorText(), 1);
    case shell::SingleInstance::Role::primary:
        break;
    }

    log::setLogFile(AppSupportDirectories::logsDirectory() + u"/mirvo.log"_s);
    WorkerBuildIdentity::prepare();

    TelemetryManager telemetry(UserDefaults::standard());
    PostHogCaptureClient analyticsClient;
    PostHogAnalytics analytics(analyticsClient, telemetry);

    shell::AppDelegate::Options delegateOptions;
    delegateOptions.analytics = &analytics;
    if (options->designFixture)
        delegateOptions.designFixtures = shell::DesignFixtures{true, *options->designFixture};
    if (options->screenshot)
        delegateOptions.arguments = capture::CaptureProfile::demoArguments(app.arguments());
    shell::AppDelegate delegate(std::move(delegateOptions));

    shell::AppDelegate::LaunchSeams seams;
    seams.telemetry = &telemetry;
    seams.verifyFonts = [] { MirvoFontDiagnostics::verifyBundledFonts(); };
    seams.scenarioNamed = [](const QString& id) { return tooling::ScreenshotCatalog::named(id); };
    seams.makeSetupWindow = [&analytics](bool demoReplay, OnboardingStep startStep, std::function<void()> onFinish,
                                         std::function<void()> onClose) -> std::unique_ptr<shell::SetupWindow> {
        onboarding::OnboardingWindowController::Options setup;
        setup.analytics = &analytics;
        setup.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
        return std::make_unique<onboarding::OnboardingWindowController>(demoReplay, startStep, std::move(onFinish),
                                                                        std::move(onClose), std::move(setup));
    };
    // The dashboard window; its quit is the menu's, so the worker drains first.
    seams.makeDashboard = [&delegate, &analytics](appstate::AppModel& model) -> std::unique_ptr<shell::DashboardWindow> {
        dashboard::DashboardWindowController::Options dashboard;
        dashboard.services.quit = [&delegate] { delegate.requestQuit(); };
        dashboard.services.settings = settingsServices(delegate, analytics);
        dashboard.makeDemoTools = [&delegate, &model, &analytics](QObject* parent) -> QObject* {
            auto tools = tooling::DemoDataToolsController::applicationOptions(
                model, delegate.notificationBridge.get(), [&delegate] { delegate.requestQuit(); },
                [&analytics](OnboardingStep start) { return std::make_unique<SetupReplay>(start, &analytics); });
            return new tooling::DemoDataToolsController(std::move(tools), parent);
        };
        return std::make_unique<dashboard::DashboardWindowController>(model, std::move(dashboard));
    };
    // The commands' menu, for the tray and the windows as they come.
    std::unique_ptr<shell::AppMenu> appMenu;
    seams.installMenu = [&appMenu](shell::AppDelegate& d) {
        shell::AppMenu::Actions actions;
        actions.showAbout = [] {
            QMessageBox::about(nullptr, u"About Mirvo"_s,
                               u"Mirvo %1 (build %2)"_s.arg(QLatin1StringView(build::version),
                                                             QLatin1StringView(build::buildNumber)));
        };
        actions.showPreferences = [&d] { d.showPreferences(); };
        actions.sendFeedback = [&d] { d.sendFeedback(); };
        actions.uninstall = [&d] { confirmAndUninstall(d); };
        actions.quit = [&d] { d.requestQuit(); };
        actions.showDashboard = [&d] { d.showDashboard(); };
        if (d.designFixtures.isActive)
            actions.nextDesignFixture = [&d] { d.cycleDesignFixtureScenario(); };
        appMenu = std::make_unique<shell::AppMenu>(std::move(actions));
    };
    // Updates from the signed feed into the per-user install; the new version takes over once this quits.
    seams.makeUpdater = [&delegate](appstate::AppModel& model) -> std::unique_ptr<shell::AppUpdater> {
        auto engineOptions =
            updates::FeedUpdateEngine::optionsFromSettings(UserDefaults::standard(), build::allowsDemoData);
        engineOptions.currentVersion = QString::fromLatin1(build::version);
        engineOptions.quit = [&delegate] { delegate.requestQuit(); };
        updates::UpdateController::Options options;
        options.bootstrapMemoryProbes = delegate.makeBootstrapMemoryProbes();
        return std::make_unique<updates::UpdateController>(
            &model, std::make_unique<updates::FeedUpdateEngine>(std::move(engineOptions)), std::move(options));
    };
    // Capture mode: the launch hands over once the state model and the surfaces exist.
    std::unique_ptr<capture::ScreenshotController> screenshot;
    if (options->screenshot) {
        seams.screenshotCapture = [&screenshot, args = *options->screenshot](shell::AppDelegate& d) {
            capture::ScreenshotController::Options captureOptions;
            captureOptions.clock = &d.clock();
            captureOptions.renderDashboard = [&d, appearance = args.appearance](const appstate::ScreenshotScenario& scenario,
                                                                                int width, int minimumHeight) {
                const RenderResult result = capture::ScreenshotController::renderDashboard(
                    *d.model, scenario.surface.dashboardPage().value_or(appstate::DashPage::overview), width,
                    minimumHeight, appearance);
                for (const QString& warning : result.warnings)
                    qWarning("while drawing the dashboard: %s", qUtf8Printable(warning));
                return result.image.isNull() ? std::nullopt : std::optional(result.image);
            };
            screenshot = std::make_unique<capture::ScreenshotController>(args, *d.model, std::move(captureOptions));
            screenshot->run();
        };
    }
    // The tray icon, with the menu on its right click; none in capture mode.
    if (!options->screenshot) {
        seams.makeStatusItem = [&delegate, &appMenu](appstate::AppModel& model, shell::DashboardWindow* dashboard) {
            tray::StatusItemController::Options trayOptions;
            trayOptions.contextMenu = appMenu ? appMenu->menu() : nullptr;
            trayOptions.quit = [&delegate] { delegate.requestQuit(); };
            return std::make_unique<tray::StatusItemController>(model, dashboard, std::move(trayOptions));
        };
    }
    delegate.setLaunchSeams(std::move(seams));

    // SIGTERM and SIGINT quit the way the menu does: the worker drains first.
    shell::QuitSignals quitSignals([&delegate](int) { delegate.requestQuit(); });
    // The outside upgrade agent's SIGUSR1 (blocked since the start of main), answered for this run's updater.
    updates::HeadlessUpgradeHandshake headlessUpgrade(updates::headlessUpgradeCollaborators(delegate), {});
    QObject::connect(&instance, &shell::SingleInstance::showRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(false); });

    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return app.exec();
}
