#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace mirvo {
class Clock;
class NotificationCentering;
} // namespace mirvo

namespace mirvo::updates {

// A step of the uninstall that leaves the owner something to do by hand.
struct UninstallFailure {
    enum class Kind {
        installRecycle,         // the trash refused the per-user installation (message: the reason, maybe empty)
        loginItemUnregister,    // launch at login could not be switched off (message: the reason)
        installRecycleTimeout,  // the trash did not answer in time
    };
    Kind kind = Kind::installRecycle;
    QString message;
    bool operator==(const UninstallFailure&) const = default;
};

// Removes Mirvo from this computer from inside it, as one fixed sequence: sign out, delete the keyring
// items, switch launch at login off, delete every file and folder this application or its earlier
// names wrote, clear its notifications, move the per-user installation to the trash, tell the owner
// which steps failed, and quit. A failed step never stops the sequence; it quits every time.
class Uninstaller {
public:
    static constexpr std::chrono::milliseconds recycleTimeout{10000};

    // The folders the locations live in. A base that is empty, relative or "/" is left alone.
    struct Locations {
        QString home;
        QString dataHome;    // $XDG_DATA_HOME
        QString stateHome;   // $XDG_STATE_HOME
        QString configHome;  // $XDG_CONFIG_HOME
        QString cacheHome;   // $XDG_CACHE_HOME
        // From the environment: each XDG variable when it names an absolute folder, else its default
        // under the home folder.
        static Locations current();
    };

    // Runs off the main thread; may never return.
    using MoveToTrash = std::function<std::expected<void, QString>(const QString& path)>;

    struct Collaborators {
        // Stops the worker and clears the configuration and credentials; awaited to its end.
        std::function<QCoro::Task<void>()> signOut;
        // Every keyring item of this application and of its earlier versions; none: the keyring's.
        std::function<void()> deleteCredentials;
        // None: the autostart entry of this profile.
        std::function<std::expected<void, QString>()> disableLaunchAtLogin;
        // Forgets the settings in memory too, so nothing writes them back before the process ends.
        std::function<void()> forgetSettings;
        std::shared_ptr<NotificationCentering> notifications;
        MoveToTrash moveToTrash;  // none: QFile::moveToTrash
        // A modal warning with one "OK" button; returns when it is closed.
        std::function<void(const QString& message, const QString& informativeText)> showAlert;
        std::function<void()> quit;
    };

    struct Options {
        Clock* clock = nullptr;             // the system clock when none
        std::optional<Locations> locations; // none: Locations::current()
        QString installRoot;                // empty: "<home>/.local/lib/mirvo"
        QString executablePath;             // empty: this process's executable
    };

    // The whole sequence; ends after it has asked to quit.
    static QCoro::Task<void> uninstall(Collaborators collaborators, Options options);

    // What is removed, in order. Locations under a base that is left alone are not listed.
    static QStringList ownedLocations(const Locations& locations);
    // Removes each location, links as links (never what they point to); what is missing or fails is
    // skipped.
    static void removeOwnedLocations(const Locations& locations);
    // Removes a file, link or folder with everything in it without following any link inside.
    static bool removeTree(const QString& path);

    // The per-user installation to trash: the root when the running executable lies inside it (a
    // build tree or a system install is never touched), none otherwise.
    static std::optional<QString> installationToRecycle(const QString& installRoot, const QString& executablePath);
    // The move to the trash, raced against `timeout`: the first answer counts, a later one is ignored.
    static QCoro::Task<std::optional<UninstallFailure>> recycleInstallation(QString path, MoveToTrash moveToTrash,
                                                                            Clock& clock,
                                                                            std::chrono::milliseconds timeout = recycleTimeout);

    static QString alertMessage();
    static QString alertText(const QList<UninstallFailure>& failures);
};

} // namespace mirvo::updates
