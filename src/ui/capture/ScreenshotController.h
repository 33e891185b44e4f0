#pragma once

#include "shell/ScreenshotLaunchArgs.h"
#include "ui/OffscreenRenderer.h"

#include <QByteArray>
#include <QImage>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace mirvo {
class Clock;
}
namespace mirvo::appstate {
class AppModel;
enum class DashPage;
struct ScreenshotScenario;
} // namespace mirvo::appstate

namespace mirvo::dashboard {
struct DashboardServices;
}

namespace mirvo::capture {

// Capture mode: applies one named scenario to the state model, waits 1.4 s for the views to follow,
// renders the scenario's surface offscreen to a PNG and ends the process with a status: 0 with the
// file's path (or "OK <id>") on standard output, 1 with "ERROR: …" on standard error. Main thread.
class ScreenshotController : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds settleDelay{1400};
    static constexpr double popoverDefaultWidth = 360;
    static constexpr double popoverDefaultMinimumHeight = 560;
    static constexpr int dashboardDefaultWidth = 1180;
    static constexpr int dashboardDefaultMinimumHeight = 640;
    // Larger images are refused as a failed render rather than allocated.
    static constexpr double maximumDimension = 16384;

    using Renderer = std::function<std::optional<QImage>(const appstate::ScreenshotScenario&, int width,
                                                         int minimumHeight)>;
    struct Options {
        Clock* clock = nullptr; // none: the system clock
        // The catalogue's lookup; none: the design tooling's catalogue.
        std::function<std::optional<appstate::ScreenshotScenario>(const QString&)> scenarioNamed;
        // Surfaces whose views are not built yet have none, and their scenarios fail to render.
        Renderer renderDashboard;
        // None: the setup window at the scenario's step, dressed by its variant (OnboardingCapture).
        Renderer renderOnboarding;
        // Where the outcome goes; none: standard output and error, and QCoreApplication::exit.
        std::function<void(const QString&)> writeOut;
        std::function<void(const QString&)> writeErr;
        std::function<void(int status)> exit;
    };

    ScreenshotController(shell::ScreenshotLaunchArgs args, appstate::AppModel& model, Options options,
                         QObject* parent = nullptr);
    ~ScreenshotController() override;

    // Applies the scenario and schedules the capture; returns at once.
    void run();

    // The popover over this model drawn offscreen at this width and at least this height, with the
    // warnings drawing it gave.
    static RenderResult renderPopover(appstate::AppModel& model, int width, int minimumHeight,
                                      Qt::ColorScheme appearance);
    // The dashboard over this model on this page, at this width (0: the window's 1180) and at least this
    // height (0: 640), laid out at its full height as capture mode shows it.
    static RenderResult renderDashboard(appstate::AppModel& model, appstate::DashPage page, int width,
                                        int minimumHeight, Qt::ColorScheme appearance);
    // The services a captured dashboard is given: the window's, reporting what the real ones would (a save
    // location, an uninstaller) without touching the machine.
    static dashboard::DashboardServices captureServices();
    // The setup window at the scenario's step, as the scenario's variant (in the model's settings)
    // dresses it, with the warnings drawing it gave.
    static RenderResult renderOnboarding(appstate::AppModel& model, const appstate::ScreenshotScenario& scenario,
                                         Qt::ColorScheme appearance);
    // PNG bytes; none for an empty image.
    static std::optional<QByteArray> pngData(const QImage& image);

private:
    void capture(const appstate::ScreenshotScenario& scenario);
    void succeed(const QString& line);
    void fail(const QString& message);

    const shell::ScreenshotLaunchArgs m_args;
    appstate::AppModel& m_model;
    Options m_options;
    bool m_finished = false;
    // Stops the pending wait when the controller goes first.
    std::stop_source m_stop;
};

} // namespace mirvo::capture
