#pragma once

// Launch at login through the XDG autostart folder: "$XDG_CONFIG_HOME/autostart/mirvo.desktop".

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <expected>

namespace mirvo {

// What setup and the settings page are given to read and switch launch at login.
class LoginItemControlling {
public:
    virtual ~LoginItemControlling() = default;
    virtual bool isEnabled() const = 0;
    // The failure's text passes unchanged; the caller shows the switch as isEnabled() reads after it.
    virtual std::expected<void, QString> setEnabled(bool enabled) = 0;
    // False where no login reads this profile's entry: the switch stays off and says why.
    virtual bool isAvailable() const { return true; }
};

namespace LoginItemManager {

inline constexpr QLatin1StringView fileName{"mirvo.desktop"};

// "$XDG_CONFIG_HOME/autostart/mirvo.desktop".
QString autostartPath();

// What the entry starts: the per-user install's "~/.local/bin/mirvo" when it is there (it survives
// updates), else this executable.
QStringList defaultCommand();

// The Exec value for a command: arguments quoted as desktop entries require, "%" doubled so no field
// code is read into it, then escaped as a string value.
QString execValue(const QStringList& command);
QByteArray desktopEntry(const QStringList& command);

// Whether a login reads this profile's autostart folder. A local run (scripts/run) sets MIRVO_LOCAL_RUN:
// its profile is a folder of the build, which no login reads, and its mirvo needs the build root.
bool profileIsReadAtLogin();

// Enabled: the file is there and its entry does not say Hidden=true.
bool isEnabled(const QString& path);
bool isEnabled();

// true writes the entry atomically (its folder made when missing); false removes it, and a missing
// file is already the wanted state. A failure's text is returned as the file operation gave it.
std::expected<void, QString> setEnabled(bool enabled, const QStringList& command, const QString& path);
std::expected<void, QString> setEnabled(bool enabled);

} // namespace LoginItemManager

// The production controller: the autostart file of this profile.
class SystemLoginItemController final : public LoginItemControlling {
public:
    bool isEnabled() const override { return LoginItemManager::isEnabled(); }
    std::expected<void, QString> setEnabled(bool enabled) override { return LoginItemManager::setEnabled(enabled); }
    bool isAvailable() const override { return LoginItemManager::profileIsReadAtLogin(); }
};

} // namespace mirvo
