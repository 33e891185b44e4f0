/*
 * Takes one picture of one scenario and ends the process with a status. run() sets the look,
 * applies the scenario to the app model and starts a wait; when that ends, capture() renders the
 * surface the scenario names, encodes it as PNG and writes it or just reports success. Each path
 * finishes in succeed() or fail(), which share a flag so that only the first outcome is reported.
 * Scenario lookup, rendering, output and exit go through the options, so a caller can replace each
 * of them.
 */
#include "ui/capture/ScreenshotController.h"

#include "account/LegalModel.h"
#include "appstate/AppModel.h"
#include "appstate/DashPage.h"
#include "appstate/ScreenshotScenario.h"
#include "config/AppSettings.h"
#include "config/UserDefaults.h"
#include "platform/Clock.h"
#include "platform/DesktopClockFormat.h"
#include "platform/Log.h"
#include "presentation/ResourcePresentationModel.h"
#include "sensing/PauseControlModel.h"
#include "ui/OffscreenRenderer.h"
#include "ui/capture/OnboardingCapture.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/popover/PopoverPresenter.h"
#include "ui/tooling/ScreenshotCatalog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QSaveFile>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace mirvo::capture {

MIRVO_LOG_CATEGORY(lcScreenshot, "ScreenshotController")

namespace {

// The callback holds a bare controller pointer, so it runs only if the guarded pointer is still
// set after the wait. If the controller is destroyed during the delay, nothing is captured. The
// clock is held by reference and must outlive the wait.
QCoro::Task<> captureAfterSettling(QPointer<ScreenshotController> self, Clock& clock,
                                   std::function<void()> capture, std::stop_token stop)
{
    // A stopped wait means the controller went away; an interrupted one would still capture.
    co_await clock.sleep(ScreenshotController::settleDelay, stop);
    if (self && !stop.stop_requested())
        capture();
}

void writeLine(std::FILE* stream, const QString& line)
{
    std::fputs(qUtf8Printable(line + u'\n'), stream);
    // Flushed at once because output to a pipe is buffered, and a reader should have the line
    // before the process ends.
    std::fflush(stream);
}

// A dimension a render can take: a finite, positive number of pixels within the limit.
std::optional<int> pixels(double value)
{
    // Checked before the conversion, since turning NaN or a huge double into an int is undefined.
    // 400.2 gives 401, 0 gives none, and the maximum itself is still accepted.
    if (!std::isfinite(value) || value <= 0 || value > ScreenshotController::maximumDimension)
        return std::nullopt;
    return int(std::ceil(value));
}

} // namespace

ScreenshotController::ScreenshotController(shell::ScreenshotLaunchArgs args, appstate::AppModel& model,
                                           Options options, QObject* parent)
    : QObject(parent), m_args(std::move(args)), m_model(model), m_options(std::move(options))
{
    // Each option left unset gets the real implementation here, except renderDashboard: without
    // one from the caller, capture() fails for a dashboard scenario.
    if (!m_options.clock)
        m_options.clock = &Clock::system();
    if (!m_options.scenarioNamed)
        m_options.scenarioNamed = [](const QString& id) { return tooling::ScreenshotCatalog::named(id); };
    if (!m_options.renderOnboarding) {
        // The two sizes are ignored because the setup view chooses its own. Warnings are only
        // logged; an error or a null image gives no picture, which capture() reports as a failure.
        m_options.renderOnboarding = [this](const appstate::ScreenshotScenario& scenario,
                                            int, int) -> std::optional<QImage> {
            const RenderResult result = renderOnboarding(m_model, scenario, m_args.appearance);
            for (const QString& warning : result.warnings)
                qCWarning(lcScreenshot, "while drawing setup: %s", qUtf8Printable(warning));
            if (!result.error.isEmpty())
                qCWarning(lcScreenshot, "setup could not be made: %s", qUtf8Printable(result.error));
            return result.error.isEmpty() && !result.image.isNull() ? std::optional(result.image) : std::nullopt;
        };
    }
    if (!m_options.writeOut)
        m_options.writeOut = [](const QString& line) { writeLine(stdout, line); };
    if (!m_options.writeErr)
        m_options.writeErr = [](const QString& line) { writeLine(stderr, line); };
    if (!m_options.exit)
        m_options.exit = [](int status) { QCoreApplication::exit(status); };
}

ScreenshotController::~ScreenshotController()
{
    // Tells a wait still in progress to stop, so it ends without calling back into this object.
    m_stop.request_stop();
}

void ScreenshotController::run()
{
    // The appearance, clock format and stored setting are put in place before the scenario is
    // applied, so it starts from the look the picture will have.
    AppSettings::requestColorScheme(m_args.appearance);
    // A capture's desktop reads the 24-hour clock that the demo's other times show (the tray's clock,
    // the feed, the schedule's hours), so Settings' times do too, on every machine.
    DesktopClockFormat::shared().setHourCycle(DesktopClockFormat::HourCycle::twentyFourHour);
    // The capture's own profile stores the appearance it draws in, so Settings shows it chosen.
    m_model.userDefaults().setString(AppSettings::appearanceModeKey, m_args.appearance == Qt::ColorScheme::Dark
                                                                         ? u"dark"_s
                                                                         : u"light"_s);
    // An unknown id ends the run with status 1 before the scenario or any demo figures touch the
    // model.
    const std::optional<appstate::ScreenshotScenario> scenario = m_options.scenarioNamed(m_args.scenario);
    if (!scenario) {
        fail(u"unknown scenario id: "_s + m_args.scenario);
        return;
    }
    qCInfo(lcScreenshot, "applying scenario %s", qUtf8Printable(scenario->id));
    // The launch stopped before its first demo refresh: the demo figures come in now, under the scenario.
    // No tick runs in capture mode: the live figures are pinned here once, as the demo's first tick would.
    if (m_model.isDemo()) {
        // Must come before the scenario's apply, or the demo's figures could overwrite what the
        // scenario sets.
        m_model.refreshFromAPI();
        m_model.resourcePresentation().pinDummyLivePercentsFromHistory();
    }
    if (scenario->apply)
        scenario->apply(m_model);
    // A picture of the owner's pause on demo data is the owner's pause, so the popover offers "Resume
    // work". Capture mode shows one scenario a process: the pause reaches nothing else.
    if (m_model.isDemo() && m_model.phase() == appstate::AppPhase::enrolled
        && m_model.statusStage() == appstate::PopoverStage::pausedByUser
        && !m_model.pauseControl().isManuallyPaused() && !m_model.legalModel().requiresAcceptance())
        m_model.togglePause([] {});
    // When the surface names a dashboard page, that page is requested and screenshot mode switched
    // on, unless it is on already.
    if (const auto page = scenario->surface.dashboardPage()) {
        m_model.requestPage(*page);
        if (!m_model.screenshotMode())
            m_model.setScreenshotMode(true);
    }
    // run() returns before the picture is taken: the task starts at once and carries on by itself
    // after its handle is dropped. The scenario is copied into the callback because the local one
    // ends with this method.
    captureAfterSettling(this, *m_options.clock, [this, s = *scenario] { capture(s); }, m_stop.get_token());
}

RenderResult ScreenshotController::renderPopover(appstate::AppModel& model, int width, int minimumHeight,
                                                          Qt::ColorScheme appearance)
{
    OffscreenRenderer renderer;
    // The host's two actions do nothing here.
    popover::PopoverPresenter presenter(model, {});
    RenderRequest request;
    request.type = u"PopoverView"_s;
    request.properties = {{u"presenter"_s, QVariant::fromValue(static_cast<QObject*>(&presenter))}};
    request.width = width;
    request.minimumHeight = minimumHeight;
    request.appearance = appearance;
    // The view is destroyed before render() returns, so the presenter on this stack outlives the
    // view that points to it.
    return renderer.render(request);
}

dashboard::DashboardServices ScreenshotController::captureServices()
{
    // What the window's own services report, so the page draws the controls the window does; none of
    // them touches the machine: a save location comes back cancelled, and the uninstaller only says so.
    dashboard::DashboardServices services;
    // A future that is already finished with an empty path, so the page gets its answer at once
    // and no file dialog opens.
    const auto cancelledChoice = [] { return QtFuture::makeReadyValueFuture(QString()); };
    services.saveLocation = [cancelledChoice](const QString&, const QString&) { return cancelledChoice(); };
    services.settings.diagnosticsSaveLocation = [cancelledChoice](const QString&) { return cancelledChoice(); };
    services.settings.uninstall = [] { qCInfo(lcScreenshot, "capture mode: the uninstall does nothing"); };
    return services;
}

RenderResult ScreenshotController::renderDashboard(appstate::AppModel& model, appstate::DashPage page, int width,
                                                   int minimumHeight, Qt::ColorScheme appearance)
{
    OffscreenRenderer renderer;
    dashboard::DashboardContext context(model, captureServices());
    RenderRequest request;
    request.type = u"DashboardView"_s;
    request.properties = {{u"context"_s, QVariant::fromValue(static_cast<QObject*>(&context))},
                          {u"page"_s, QString(rawValue(page))}};
    // Zero or less means that no size was given and selects the default, which fits the 0 that
    // capture() passes on for a missing argument.
    request.width = width > 0 ? width : dashboardDefaultWidth;
    request.minimumHeight = minimumHeight > 0 ? minimumHeight : dashboardDefaultMinimumHeight;
    request.appearance = appearance;
    return renderer.render(request);
}

RenderResult ScreenshotController::renderOnboarding(appstate::AppModel& model,
                                                  const appstate::ScreenshotScenario& scenario,
                                                  Qt::ColorScheme appearance)
{
    const std::optional<OnboardingStep> step = scenario.surface.onboardingStep();
    // A scenario for another surface comes back as an error in the result, with no renderer made.
    if (!step) {
        RenderResult notSetup;
        notSetup.error = scenario.id + u" is not a setup scenario"_s;
        return notSetup;
    }
    // The variant travels through the user defaults, so it must be stored there before the picture
    // is taken. An unset one reads as empty, which OnboardingCapture treats as no variant.
    const QString variant =
        model.userDefaults().string(tooling::ScreenshotCatalog::onboardingVariantKey).value_or(QString());
    // The temporary lives until the end of this statement, long enough for the render, and the
    // result is returned by value.
    return OnboardingCapture(*step, variant).render(appearance);
}

std::optional<QByteArray> ScreenshotController::pngData(const QImage& image)
{
    // A null image has nothing to encode, so it is turned away before the buffer is set up.
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    // Writes straight into the byte array, which must therefore be declared first and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}

void ScreenshotController::capture(const appstate::ScreenshotScenario& scenario)
{
    using Kind = appstate::ScreenshotScenario::Surface::Kind;
    // Stays empty whenever a branch below can't draw, so the failures of all three kinds meet in
    // the single check after the switch.
    std::optional<QImage> image;
    switch (scenario.surface.kind()) {
    case Kind::popover: {
        // A default applies only when the argument is missing. A given width of 0 is refused by
        // pixels() and ends as a failed snapshot, whereas renderDashboard() takes 0 as a request
        // for its default.
        const std::optional<int> width = pixels(m_args.captureWidth.value_or(popoverDefaultWidth));
        const std::optional<int> height =
            pixels(m_args.captureMinimumHeight.value_or(popoverDefaultMinimumHeight));
        if (!width || !height)
            break;
        const RenderResult result = renderPopover(m_model, *width, *height, m_args.appearance);
        // Warnings are the render test's to fail on; here the picture still counts.
        for (const QString& warning : result.warnings)
            qCWarning(lcScreenshot, "while drawing the popover: %s", qUtf8Printable(warning));
        // An error leaves the image empty even if one came with it; warnings alone don't stop the
        // capture.
        if (!result.error.isEmpty())
            qCWarning(lcScreenshot, "the popover could not be made: %s", qUtf8Printable(result.error));
        else if (!result.image.isNull())
            image = result.image;
        break;
    }
    case Kind::dashboard:
        if (m_options.renderDashboard)
            image = m_options.renderDashboard(scenario, int(m_args.captureWidth.value_or(0)),
                                              int(m_args.captureMinimumHeight.value_or(0)));
        break;
    case Kind::onboarding:
        // The zeros mean that no size is asked for.
        if (m_options.renderOnboarding)
            image = m_options.renderOnboarding(scenario, 0, 0);
        break;
    }
    const std::optional<QByteArray> png = image ? pngData(*image) : std::nullopt;
    if (!png) {
        fail(u"snapshot failed for scenario "_s + scenario.id);
        return;
    }
    // Without a target path the run only proves that the scenario can be drawn: it prints "OK" and
    // the id, and writes no file.
    if (!m_args.captureTo) {
        succeed(u"OK "_s + scenario.id);
        return;
    }

    // Made absolute so the printed line means the same from any folder: "shot.png" asked for in
    // /tmp is reported as /tmp/shot.png.
    const QString path = QFileInfo(*m_args.captureTo).absoluteFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    // Creates missing parent folders too, and succeeds if the folder is already there.
    if (!QDir().mkpath(folder)) {
        fail(u"write failed for "_s + path + u": could not create the folder "_s + folder);
        return;
    }
    // Replaces a file that is there, all at once.
    QSaveFile file(path);
    // The order matters: commit() runs only after every byte was accepted. If a step fails, the
    // temporary file is dropped and a picture already at that path stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(*png) != png->size() || !file.commit()) {
        fail(u"write failed for "_s + path + u": "_s + file.errorString());
        return;
    }
    qCInfo(lcScreenshot, "captured %s \u2192 %s", qUtf8Printable(scenario.id), qUtf8Printable(path));
    succeed(path);
}

void ScreenshotController::succeed(const QString& line)
{
    // The flag is set before anything is called, so a second outcome, even one raised from inside
    // these callbacks, is ignored.
    if (std::exchange(m_finished, true))
        return;
    // Written before the exit is asked for, so the caller has the path or the OK line by the time
    // it sees status 0.
    m_options.writeOut(line);
    m_options.exit(0);
}

void ScreenshotController::fail(const QString& message)
{
    // The same flag as in succeed(), so an error after a reported success changes neither the
    // output nor the status.
    if (std::exchange(m_finished, true))
        return;
    m_options.writeErr(u"ERROR: "_s + message);
    qCCritical(lcScreenshot, "%s", qUtf8Printable(message));
    // Status 1 tells a calling script that there is no picture; the reason is on the error stream
    // and in the log.
    m_options.exit(1);
}

} // namespace mirvo::capture
