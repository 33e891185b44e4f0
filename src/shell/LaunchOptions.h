#pragma once

#include "shell/ScreenshotLaunchArgs.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <expected>
#include <optional>

namespace mirvo::shell {

// What the command line asks of this run. Arguments it does not know are left for the parts that read
// the process's arguments themselves (the data mode, the developer-machine switch, capture mode).
struct LaunchOptions {
    bool showVersion = false;
    bool showHelp = false;
    // Decode a short clip through the audio decoder installed beside this program, say whether it works, and exit.
    bool checkDecoder = false;
    // The default coordinator of this run (https, or http on a loopback host).
    std::optional<QUrl> coordinatorURL;
    // A model catalogue that replaces the shipped one; only where demo data is admitted.
    std::optional<QString> modelCatalogFile;
    // Design fixtures on, starting at this scenario (empty: the first of the cycle).
    std::optional<QString> designFixture;
    // The process this one replaces after an update: the single-instance lock is taken once it ended.
    std::optional<qint64> waitForPID;
    // Capture mode: one scenario rendered to a PNG, then the process ends; only where demo data is
    // admitted, and it runs in the demo data mode. Elsewhere the options are read and yield none.
    std::optional<ScreenshotLaunchArgs> screenshot;
    // Print the scenario catalogue's identifiers and exit (development builds).
    bool listScenarios = false;

    static constexpr QLatin1StringView helpText{
        "Usage: mirvo [options]\n"
        "Mirvo: a paid speech-transcription worker.\n\n"
        "  --coordinator URL        use this coordinator by default (https, or http on this machine)\n"
        "  --model-catalog FILE     replace the shipped model catalogue (development builds)\n"
        "  --design-fixture[=ID]    open on a design fixture (development builds)\n"
        "  --wait-for-pid PID       start once process PID has ended (after an update)\n"
        "  --screenshot ID          render a scenario to a PNG and exit (development builds), with\n"
        "    [--out FILE] [--width W] [--min-height H] [--appearance light|dark]\n"
        "  --list-scenarios         print the scenarios' identifiers and exit (development builds)\n"
        "  --check-decoder          decode a short clip through the audio decoder and exit (0: it works)\n"
        "  --version                print the version and exit\n"
        "  --help                   print this help and exit\n"};

    // The arguments after the program's name. `allowsDemoData` is what this build admits.
    static std::expected<LaunchOptions, QString> parse(const QStringList& arguments, bool allowsDemoData);
};

} // namespace mirvo::shell
