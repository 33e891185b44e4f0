#include "platform/BatterySettingsDestination.h"

#include <QProcess>
#include <QStandardPaths>

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

struct KnownCommand {
    const char* program;
    QStringList arguments;
};

// Most specific first: a desktop's own settings before the generic power managers.
const QList<KnownCommand>& knownCommands()
{
    static const QList<KnownCommand> commands{
        {"gnome-control-center", {u"power"_s}},
        {"systemsettings", {u"kcm_powerdevilprofilesconfig"_s}},
        {"xfce4-power-manager-settings", {}},
        {"mate-power-preferences", {}},
        {"cinnamon-settings", {u"power"_s}},
    };
    return commands;
}

} // namespace

std::optional<BatterySettingsDestination> BatterySettingsDestination::find(const QString& path)
{
    const QStringList folders = path.isEmpty() ? QStringList{} : path.split(u':', Qt::SkipEmptyParts);
    for (const auto& command : knownCommands()) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(command.program), folders);
        if (!found.isEmpty())
            return BatterySettingsDestination{found, command.arguments};
    }
    return std::nullopt;
}

std::function<bool(const BatterySettingsDestination&)>& BatterySettingsDestination::launcher()
{
    static std::function<bool(const BatterySettingsDestination&)> launch = [](const BatterySettingsDestination& d) {
        return QProcess::startDetached(d.program, d.arguments);
    };
    return launch;
}

bool BatterySettingsDestination::open() const
{
    return launcher()(*this);
}

} // namespace mirvo
