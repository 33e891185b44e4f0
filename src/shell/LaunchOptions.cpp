/*
 * Turns the command line into a LaunchOptions value, or into a message saying what is wrong with
 * it. parse() walks the arguments once, with valueOf fetching an option's value and moving the
 * index past it, and the small parsers checking its form. Capture options collect in a separate
 * value that reaches the result only if --screenshot was among them. The first error ends the
 * parsing, and an argument that matches no option is passed over.
 */
#include "shell/LaunchOptions.h"

#include "domain/TransportSecurity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace mirvo::shell {

namespace {

// parse() recognises capture options by this list, and applyScreenshotOption handles each by name.
// A name added here without its own branch there would be read as a number and stored as the
// minimum height.
constexpr std::array captureOptionNames{"--screenshot"_L1, "--out"_L1, "--width"_L1, "--min-height"_L1,
                                        "--appearance"_L1};

// "--name VALUE" or "--name=VALUE": the value, none when `argument` is another option, or an error.
std::optional<std::expected<QString, QString>> valueOf(const QString& name, const QStringList& arguments,
                                                       qsizetype& i)
{
    const QString& argument = arguments[i];
    if (argument == name) {
        // A following "--" word counts as the next option, so "--out --width 800" is an error for
        // --out. A single dash passes: "--width -5" yields "-5". The "=" form has no such check
        // and may give an empty value.
        if (i + 1 >= arguments.size() || arguments[i + 1].startsWith("--"_L1))
            return std::unexpected(u"%1 needs a value"_s.arg(name));
        // Advances the caller's index too, so the loop in parse() does not read the value as an
        // argument of its own.
        return arguments[++i];
    }
    if (argument.startsWith(name + u'='))
        return argument.mid(name.size() + 1);
    return std::nullopt;
}

std::expected<QUrl, QString> parseCoordinatorURL(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // Strict mode rejects malformed text instead of repairing it. The host test is separate
    // because a URL can be valid without one, and an address carrying a user name or password is
    // refused.
    if (!url.isValid() || url.host().isEmpty() || !isHttpsOrLoopbackHttp(url) || !url.userInfo().isEmpty())
        return std::unexpected(
            u"--coordinator needs an https address, or http on this machine (got \"%1\")"_s.arg(text));
    return url;
}

std::expected<double, QString> parseDimension(const QString& name, const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::unexpected(u"%1 needs a number (got \"%2\")"_s.arg(name, text));
    return value;
}

// The capture options' values, checked; what they ask of the capture is checked where it is done.
std::optional<QString> applyScreenshotOption(const QString& name, const QString& value, ScreenshotLaunchArgs& args)
{
    if (name == "--screenshot"_L1) {
        if (value.isEmpty())
            return u"--screenshot needs a scenario"_s;
        args.scenario = value;
    } else if (name == "--out"_L1) {
        if (value.isEmpty())
            return u"--out needs a file"_s;
        args.captureTo = value;
    } else if (name == "--appearance"_L1) {
        if (value == "light"_L1)
            args.appearance = Qt::ColorScheme::Light;
        else if (value == "dark"_L1)
            args.appearance = Qt::ColorScheme::Dark;
        else
            return u"--appearance is light or dark (got \"%1\")"_s.arg(value);
    } else {
        const auto number = parseDimension(name, value);
        // Only --width and --min-height get this far, so the choice below needs to test for just
        // one of them.
        if (!number)
            return number.error();
        (name == "--width"_L1 ? args.captureWidth : args.captureMinimumHeight) = *number;
    }
    return std::nullopt;
}

} // namespace

std::expected<LaunchOptions, QString> LaunchOptions::parse(const QStringList& arguments, bool allowsDemoData)
{
    LaunchOptions options;
    ScreenshotLaunchArgs capture;
    bool captureAsked = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "--version"_L1 || argument == "-v"_L1) {
            options.showVersion = true;
        } else if (argument == "--help"_L1 || argument == "-h"_L1) {
            options.showHelp = true;
        } else if (argument == "--check-decoder"_L1) {
            // The outer optional says whether this option was matched at all, the inner expected
            // whether its value could be read. Without a match the chain moves on to the next
            // option.
            options.checkDecoder = true;
        } else if (auto value = valueOf(u"--coordinator"_s, arguments, i)) {
            if (!*value)
                return std::unexpected(value->error());
            auto url = parseCoordinatorURL(**value);
            if (!url)
                return std::unexpected(url.error());
            options.coordinatorURL = *url;
        } else if (auto file = valueOf(u"--model-catalog"_s, arguments, i)) {
            if (!*file)
                return std::unexpected(file->error());
            if (!allowsDemoData)
                return std::unexpected(u"--model-catalog is not available in this build"_s);
            if ((*file)->isEmpty())
                return std::unexpected(u"--model-catalog needs a file"_s);
            options.modelCatalogFile = **file;
        } else if (auto pid = valueOf(u"--wait-for-pid"_s, arguments, i)) {
            if (!*pid)
                return std::unexpected(pid->error());
            bool ok = false;
            const qint64 value = (*pid)->toLongLong(&ok);
            // Process ids 0 and 1 and negative numbers are refused, 1 being the system's init
            // process. The upper bound, 2147483647, keeps the number within an int.
            if (!ok || value <= 1 || value > std::numeric_limits<int>::max())
                return std::unexpected(u"--wait-for-pid needs a process id (got \"%1\")"_s.arg(**pid));
            options.waitForPID = value;
        } else if (argument == "--design-fixture"_L1 || argument.startsWith("--design-fixture="_L1)) {
            if (!allowsDemoData)
                return std::unexpected(u"--design-fixture is not available in this build"_s);
            // The value is optional here, so valueOf is not used: the bare option gives an empty
            // name, and a separate next word is not taken. Only the first "=" splits, so
            // "--design-fixture=a=b" gives "a=b".
            options.designFixture = argument.section(u'=', 1);
        } else if (argument == "--list-scenarios"_L1) {
            // Without demo data this option is ignored, whereas --design-fixture and
            // --model-catalog are errors.
            options.listScenarios = allowsDemoData;
        } else if (const auto option = std::ranges::find_if(captureOptionNames, [&](QLatin1StringView name) {
                       return argument == name || argument.startsWith(QString(name) + u'=');
                   });
                   option != captureOptionNames.end()) {
            // Called before the demo data test so that the index moves on in either case;
            // otherwise "--out -v" would go on to ask for the version. The search above matched
            // the same two forms valueOf accepts, so the optional is filled.
            auto value = valueOf(QString(*option), arguments, i);
            if (!allowsDemoData)
                continue; // read, and nothing comes of it
            if (!*value)
                return std::unexpected(value->error());
            if (auto error = applyScreenshotOption(QString(*option), **value, capture))
                return std::unexpected(*error);
            captureAsked = captureAsked || *option == "--screenshot"_L1;
        }
    }
    // Decided after the loop, so --width may come before --screenshot. Without demo data `capture`
    // keeps its defaults, and neither branch applies.
    if (captureAsked)
        options.screenshot = capture;
    else if (capture != ScreenshotLaunchArgs())
        return std::unexpected(u"--out, --width, --min-height and --appearance go with --screenshot"_s);
    return options;
}

} // namespace mirvo::shell
