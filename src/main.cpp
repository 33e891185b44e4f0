#include "app/Application.h"
#include "appstate/ScreenshotScenario.h"
#include "config/AppSupportDirectories.h"
#include "engines/audio/AudioDecodeProcess.h"
#include "engines/audio/DecoderHealth.h"
#include "platform/BuildConfig.h"
#include "platform/GgmlRuntimeEnvironment.h"
#include "platform/Log.h"
#include "services/CrashHandler.h"
#include "shell/AppDelegate.h"
#include "shell/LaunchOptions.h"
#include "shell/QuitSignals.h"
#include "shell/SingleInstance.h"
#include "ui/capture/CaptureProfile.h"
#include "ui/tooling/ScreenshotCatalog.h"

#include <QApplication>
#include <QCoroTask>
#include <QLoggingCategory>

#include <cstdio>
#include <malloc.h>

using namespace mirvo;
using namespace Qt::StringLiterals;

namespace {

int fail(const QString& message, int code)
{
    std::fprintf(stderr, "mirvo: %s\n", qUtf8Printable(message));
    return code;
}

// The worker allocates large buffers for every shard (the decoded audio, the decoder's, the engine's
// per-call ones) on several threads, and glibc gives each allocating thread an arena of its own that
// keeps what was freed in it: some 25 MB more resident while working with two inference slots. (A
// fixed mmap threshold returns more, but the engine then maps and faults in its per-call buffers
// afresh: a shard took three times as long. Trimming the heap after each shard lowered no peak.)
void boundFreedMemory()
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    constexpr int arenas = 2;
    mallopt(M_ARENA_MAX, arenas);
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    // The inference runtime's wait policy is read as the process starts: set it, then start again.
    applyGgmlRuntimeWaitPolicy(argv);
    boundFreedMemory();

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
    // Detail lines (each shard's stages, the engines' pool and staging steps) are debug output, off by
    // default; QT_LOGGING_RULES still turns them on, as its rules come after these.
    QLoggingCategory::setFilterRules(QStringLiteral("computer.mirvo.*.debug=false"));
    QApplication qtApp(argc, argv);

    const auto options = shell::LaunchOptions::parse(qtApp.arguments().mid(1), build::allowsDemoData);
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
    if (options->checkDecoder) {
        if (const auto failed = QCoro::waitFor(engines::DecoderHealth::decodeProbeClip({})))
            return fail(u"the audio decoder does not work: "_s + failed->description(), 1);
        std::printf("The audio decoder works: %s\n", qUtf8Printable(engines::audioDecoderExecutable()));
        return 0;
    }
    if (options->listScenarios) {
        for (const appstate::ScreenshotScenario& scenario : tooling::ScreenshotCatalog::all())
            std::printf("%s\n", qUtf8Printable(scenario.id));
        return 0;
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

    const auto application = app::Application::compose({*options, qtApp.arguments(), {}});
    if (!application)
        return fail(application.error(), 2);
    shell::AppDelegate& delegate = (*application)->delegate();
    QObject::connect(&instance, &shell::SingleInstance::showRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(false); });
    (*application)->start();
    return qtApp.exec();
}
