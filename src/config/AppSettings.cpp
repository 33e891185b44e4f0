#include "config/AppSettings.h"

#include "config/UserDefaults.h"

#include <QGuiApplication>
#include <QStyleHints>

namespace mirvo {

using namespace Qt::StringLiterals;

AppearanceSurfacesNotifier& AppearanceSurfacesNotifier::instance()
{
    static AppearanceSurfacesNotifier notifier;
    return notifier;
}

namespace AppSettings {

namespace {

bool boolOrTrue(const UserDefaults& defaults, QLatin1StringView key)
{
    return defaults.contains(key) ? defaults.boolValue(key) : true;
}

} // namespace

bool showInMenuBar(const UserDefaults& defaults)
{
    return boolOrTrue(defaults, showInMenuBarKey);
}

bool automaticUpdatesEnabled(const UserDefaults& defaults)
{
    return boolOrTrue(defaults, autoUpdatesKey);
}

bool hasLegacyAppDefaults(const UserDefaults& defaults)
{
    for (QLatin1StringView key : legacyAppDefaultsKeys) {
        if (defaults.contains(key))
            return true;
    }
    return false;
}

void migrateAutomaticUpdatesDefaultIfNeeded(UserDefaults& defaults)
{
    if (!defaults.contains(autoUpdatesMigrationKey)) {
        if (!defaults.contains(autoUpdatesKey) && hasLegacyAppDefaults(defaults))
            defaults.setBool(autoUpdatesKey, false);
        defaults.setBool(autoUpdatesMigrationKey, true);
    }
    defaults.setBool(updaterAutomaticChecksKey, automaticUpdatesEnabled(defaults));
}

Qt::ColorScheme storedColorScheme(const UserDefaults& defaults)
{
    const auto mode = defaults.string(appearanceModeKey);
    if (mode == "system"_L1)
        return Qt::ColorScheme::Unknown;
    if (mode == "dark"_L1)
        return Qt::ColorScheme::Dark;
    return Qt::ColorScheme::Light;
}

void applyStoredAppearance(const UserDefaults& defaults)
{
    requestColorScheme(storedColorScheme(defaults));
}

namespace {
Qt::ColorScheme g_requestedColorScheme = Qt::ColorScheme::Unknown;
}

void requestColorScheme(Qt::ColorScheme scheme)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    const bool changed = g_requestedColorScheme != scheme;
    g_requestedColorScheme = scheme;
    app->styleHints()->setColorScheme(scheme);
    if (changed)
        Q_EMIT AppearanceSurfacesNotifier::instance().colorSchemeRequested(scheme);
}

Qt::ColorScheme requestedColorScheme()
{
    return g_requestedColorScheme;
}

void postAppearanceSurfacesDidChange()
{
    Q_EMIT AppearanceSurfacesNotifier::instance().appearanceSurfacesDidChange();
}

QColor windowBackground(Qt::ColorScheme scheme)
{
    return scheme == Qt::ColorScheme::Dark ? QColor(28, 26, 22) : QColor(251, 250, 247);
}

} // namespace AppSettings

namespace DeveloperMachineFlag {

namespace {

std::optional<bool> parse(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == "1"_L1 || t == "true"_L1 || t == "yes"_L1 || t == "on"_L1)
        return true;
    if (t == "0"_L1 || t == "false"_L1 || t == "no"_L1 || t == "off"_L1)
        return false;
    return std::nullopt;
}

} // namespace

bool isEnabled(const QStringList& arguments, const Environment& environment, const UserDefaults& defaults,
               bool debugDefault)
{
    const QString withValue = argument + QLatin1Char('=');
    for (const QString& arg : arguments) {
        if (arg == argument)
            return true;
        if (arg.startsWith(withValue)) {
            if (auto value = parse(arg.mid(withValue.size())))
                return *value;
        }
    }
    if (auto it = environment.constFind(environmentVariable); it != environment.cend()) {
        if (auto value = parse(*it))
            return *value;
    }
    if (defaults.contains(userDefaultsKey))
        return defaults.boolValue(userDefaultsKey);
    return debugDefault;
}

} // namespace DeveloperMachineFlag

namespace FeatureFlagRegistry {

QString environmentName(const QString& key, const QString& prefix)
{
    QString result;
    bool previousLowerOrNumber = false;
    for (const char32_t c : key.toUcs4()) {
        const bool alphanumeric = QChar::isLetterOrNumber(c) || QChar::isMark(c);
        if (!alphanumeric) {
            if (!result.isEmpty() && !result.endsWith(QLatin1Char('_')))
                result += QLatin1Char('_');
            previousLowerOrNumber = false;
            continue;
        }
        if (QChar::isUpper(c) && previousLowerOrNumber && !result.endsWith(QLatin1Char('_')))
            result += QLatin1Char('_');
        result += QString::fromUcs4(&c, 1).toUpper();
        previousLowerOrNumber = QChar::isLower(c) || QChar::isNumber(c);
    }
    qsizetype start = 0;
    qsizetype end = result.size();
    while (start < end && result[start] == QLatin1Char('_'))
        ++start;
    while (end > start && result[end - 1] == QLatin1Char('_'))
        --end;
    return prefix + result.mid(start, end - start);
}

std::optional<bool> parseBool(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString t = text->trimmed().toLower();
    for (const char* yes : {"true", "1", "yes", "y", "on", "enabled"}) {
        if (t == QLatin1StringView(yes))
            return true;
    }
    for (const char* no : {"false", "0", "no", "n", "off", "disabled"}) {
        if (t == QLatin1StringView(no))
            return false;
    }
    return std::nullopt;
}

std::optional<bool> value(const QString& key, const Environment& environment)
{
    const auto it = environment.constFind(environmentName(key, environmentPrefix));
    if (it == environment.cend())
        return std::nullopt;
    return parseBool(*it);
}

bool workerKillSwitchEngaged(const Environment& environment)
{
    return value(workerKillSwitchKey, environment).value_or(false);
}

} // namespace FeatureFlagRegistry

} // namespace mirvo
