#include "shell/LaunchOptions.h"

#include "domain/TransportSecurity.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace mirvo::shell {

namespace {

// "--name VALUE" or "--name=VALUE": the value, none when `argument` is another option, or an error.
std::optional<std::expected<QString, QString>> valueOf(const QString& name, const QStringList& arguments,
                                                       qsizetype& i)
{
    const QString& argument = arguments[i];
    if (argument == name) {
        if (i + 1 >= arguments.size() || arguments[i + 1].startsWith("--"_L1))
            return std::unexpected(u"%1 needs a value"_s.arg(name));
        return arguments[++i];
    }
    if (argument.startsWith(name + u'='))
        return argument.mid(name.size() + 1);
    return std::nullopt;
}

std::expected<QUrl, QString> parseCoordinatorURL(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !isHttpsOrLoopbackHttp(url) || !url.userInfo().isEmpty())
        return std::unexpected(
            u"--coordinator needs an https address, or http on this machine (got \"%1\")"_s.arg(text));
    return url;
}

} // namespace

std::expected<LaunchOptions, QString> LaunchOptions::parse(const QStringList& arguments, bool allowsDemoData)
{
    LaunchOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "--version"_L1 || argument == "-v"_L1) {
            options.showVersion = true;
        } else if (argument == "--help"_L1 || argument == "-h"_L1) {
            options.showHelp = true;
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
            if (!ok || value <= 1 || value > std::numeric_limits<int>::max())
                return std::unexpected(u"--wait-for-pid needs a process id (got \"%1\")"_s.arg(**pid));
            options.waitForPID = value;
        } else if (argument == "--design-fixture"_L1 || argument.startsWith("--design-fixture="_L1)) {
            if (!allowsDemoData)
                return std::unexpected(u"--design-fixture is not available in this build"_s);
            options.designFixture = argument.section(u'=', 1);
        }
    }
    return options;
}

} // namespace mirvo::shell
