#pragma once

#include <QString>

#include <optional>

namespace mirvo {

// The application's own folder for model caches, benchmark state and the like: "Mirvo" in the data
// folder ($XDG_DATA_HOME, normally ~/.local/share). The first time it is missing, the data of an
// earlier folder ("MirvoCompute", else "OvraCompute") is moved into it; "MirvoCompute/runtime" stays.
namespace AppSupportDirectories {

inline constexpr QLatin1StringView rootName{"Mirvo"};
inline constexpr QLatin1StringView compatibilityName{"MirvoCompute"};
inline constexpr QLatin1StringView legacyName{"OvraCompute"};

// Replaces the data folder for every operation here (tests); none restores the default.
void setApplicationSupportDirectoryOverride(std::optional<QString> directory);
std::optional<QString> applicationSupportDirectoryOverride();

// The override, else $XDG_DATA_HOME, else ~/.local/share.
QString applicationSupportDirectory();

// The "Mirvo" folder after the one-time migration check; created (with parents) when asked. Never
// fails: a folder that cannot be created is still returned.
QString root(bool createIfNeeded = true);
// The model store's folder, "models" in the root (not created here): every reader of its size or of
// the free space it has measures this one folder.
QString modelsDirectory();

// Steps of the migration, exposed for tests.
void migrateSupportDirectoryIfNeeded(const QString& root, const QString& base);
bool migrateExistingDirectory(const QString& source, const QString& destination, const QString& label);
bool migrateCompatibilityChildren(const QString& source, const QString& destination);

// The profile's own state folder: $XDG_STATE_HOME/Mirvo, else ~/.local/state/Mirvo (not created here).
QString stateDirectory();
// The application's log folder: $XDG_STATE_HOME/Mirvo/Logs (not created here).
QString logsDirectory();
// Where the crash handler leaves its reports: $XDG_STATE_HOME/Mirvo/CrashReports (not created here).
QString crashReportsDirectory();

} // namespace AppSupportDirectories
} // namespace mirvo
