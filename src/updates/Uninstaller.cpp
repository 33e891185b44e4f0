/*
 * Removes the app from a user's account in one pass: sign-out, credentials, login item, owned
 * folders, notifications, the installation itself, then the request to quit. uninstall() drives
 * the steps and goes on after a failure; the login item and the move to the trash record theirs
 * for one alert at the end. Log file and settings are let go before the folders are deleted, or
 * they could be written anew. Folders are deleted outright through descriptors, while the
 * installation goes to the trash on a separate thread that races a timer, so a hanging move cannot
 * block the quit.
 */
#include "updates/Uninstaller.h"

#include "config/KeychainStore.h"
#include "platform/Clock.h"
#include "platform/LoginItemManager.h"
#include "platform/Log.h"
#include "services/NotificationCenter.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

MIRVO_LOG_CATEGORY(lcUninstall, "UninstallController")

namespace mirvo::updates {

using namespace Qt::StringLiterals;

namespace {

// Guards every deletion below: appended to an empty base, ".mirvo" would become "/.mirvo",
// directly under the root. Cleaning the path first also catches "/tmp/..", which is "/" in another
// spelling.
bool isUsableBase(const QString& path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path) && QDir::cleanPath(path) != "/"_L1;
}

// An absolute value of the variable wins; an unset or relative one is ignored in favour of the
// folder under home. The result may be empty or "/", so callers still have to pass it through
// isUsableBase().
QString xdgBase(const char* variable, const QString& home, QLatin1StringView underHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return isUsableBase(home) ? home + underHome : QString();
}

// Removes `name` in the folder `parent` refers to; folders are opened without following a link, so
// nothing outside the tree is touched. Missing counts as removed.
bool removeEntryAt(int parent, const char* name)
{
    struct stat entry {};
    if (::fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // The stat did not follow links, so a link to a folder is no directory here: the link is
    // unlinked and its target stays as it is.
    if (!S_ISDIR(entry.st_mode))
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    // Should the folder be replaced by a link after the stat, O_NOFOLLOW makes this open fail
    // instead of leading elsewhere.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // On success the stream owns `fd` and closedir() closes it; only after a failure must it be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // Names first: a folder changed while it is read may skip or repeat entries.
    QList<QByteArray> names;
    while (const dirent* child = ::readdir(dir)) {
        // Descending into "." would never end, and ".." would leave the tree.
        if (std::strcmp(child->d_name, ".") != 0 && std::strcmp(child->d_name, "..") != 0)
            names.append(QByteArray(child->d_name));
    }
    bool removed = true;
    // The call stands left of the && so that it runs for each child; one that cannot be removed
    // does not spare its siblings.
    for (const QByteArray& child : names)
        removed = removeEntryAt(::dirfd(dir), child.constData()) && removed;
    ::closedir(dir);
    // A folder is removed only once it is empty, so a child left behind also keeps its parents.
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}

// Used when the caller supplies no move of its own; recycleInstallation() runs it on its separate
// thread.
std::expected<void, QString> moveToSystemTrash(const QString& path)
{
    QFile file(path);
    if (file.moveToTrash())
        return {};
    return std::unexpected(file.errorString());
}

// `error` is filled only for `failure`.
enum class RecycleOutcome { success, failure, timeout };
struct RecycleWait {
    RecycleOutcome outcome = RecycleOutcome::success;
    std::optional<QString> error;
};

// The two racing answers of the move to the trash: whichever comes first resumes the waiting uninstall,
// exactly once.
struct RecycleRace {
    std::atomic<bool> resumed{false};
    QPromise<RecycleWait> promise;
    bool resume(RecycleWait wait)
    {
        // exchange() sets the flag and returns its old value in one step, so of two threads
        // arriving together only one sees false. The later answer is dropped and its caller gets
        // false.
        if (resumed.exchange(true))
            return false;
        // The result must be in place before finish(), because that is what wakes the coroutine
        // awaiting the future.
        promise.addResult(std::move(wait));
        promise.finish();
        return true;
    }
};

// The launcher "~/.local/bin/mirvo" goes with the installation it points into.
void removeLauncherLink(const QString& home, const QString& installation)
{
    const QString launcher = home + "/.local/bin/mirvo"_L1;
    const QFileInfo info(launcher);
    // An ordinary file of this name is not a launcher link and stays.
    if (!info.isSymLink())
        return;
    const QString target = QDir::cleanPath(QDir(info.absolutePath()).absoluteFilePath(info.symLinkTarget()));
    // The first test compares the path as written and works even when the target is missing; the
    // second resolves links on the way. The added slash keeps "/a/mirvo-old/x" from counting as
    // inside "/a/mirvo".
    if (target.startsWith(installation + u'/') || QFileInfo(target).canonicalFilePath().startsWith(installation + u'/'))
        QFile::remove(launcher);
}

} // namespace

Uninstaller::Locations Uninstaller::Locations::current()
{
    Locations locations;
    const QString home = QDir::cleanPath(QDir::homePath());
    // An unusable home becomes empty, which in turn empties each XDG base whose variable is not
    // absolute; ownedLocations() then skips them.
    locations.home = isUsableBase(home) ? home : QString();
    locations.dataHome = xdgBase("XDG_DATA_HOME", locations.home, "/.local/share"_L1);
    locations.stateHome = xdgBase("XDG_STATE_HOME", locations.home, "/.local/state"_L1);
    locations.configHome = xdgBase("XDG_CONFIG_HOME", locations.home, "/.config"_L1);
    locations.cacheHome = xdgBase("XDG_CACHE_HOME", locations.home, "/.cache"_L1);
    return locations;
}

// Lists names below each base and never a base itself, whether they exist or not. If two variables
// name the same folder, "Mirvo" may appear twice; that does no harm, since removeTree() counts a
// missing entry as removed.
QStringList Uninstaller::ownedLocations(const Locations& locations)
{
    QStringList paths;
    const auto add = [&paths](const QString& base, std::initializer_list<QLatin1StringView> names) {
        if (!isUsableBase(base))
            return;
        for (QLatin1StringView name : names)
            paths.append(QDir::cleanPath(base) + u'/' + name);
    };
    // The configuration, logs, runtime state and identity of this and earlier releases.
    add(locations.home, {".mirvo"_L1, ".mirvo-compute"_L1, ".ovra-compute"_L1});
    // The model store, benchmark state, crash-upload records and runtime files.
    add(locations.dataHome, {"Mirvo"_L1, "MirvoCompute"_L1, "OvraCompute"_L1});
    // The application log, the notification log and crash reports.
    add(locations.stateHome, {"Mirvo"_L1, "Dovrane"_L1});
    add(locations.configHome, {"Mirvo"_L1});
    add(locations.cacheHome, {"Mirvo"_L1});
    // What the per-user install put beside the other desktop entries and icons.
    add(locations.dataHome, {"applications/mirvo.desktop"_L1, "icons/hicolor/scalable/apps/mirvo.svg"_L1});
    // The tray's symbolic icons, one a state.
    add(locations.dataHome, {"icons/hicolor/scalable/status/mirvo-tray-earning-symbolic.svg"_L1,
                             "icons/hicolor/scalable/status/mirvo-tray-idle-symbolic.svg"_L1,
                             "icons/hicolor/scalable/status/mirvo-tray-updating-symbolic.svg"_L1,
                             "icons/hicolor/scalable/status/mirvo-tray-unplugged-symbolic.svg"_L1,
                             "icons/hicolor/scalable/status/mirvo-tray-not-now-symbolic.svg"_L1,
                             "icons/hicolor/scalable/status/mirvo-tray-needs-you-symbolic.svg"_L1});
    return paths;
}

// Results are not passed on: a path that cannot be removed neither stops the others nor shows in
// the alert.
void Uninstaller::removeOwnedLocations(const Locations& locations)
{
    for (const QString& path : ownedLocations(locations))
        removeTree(path);
}

bool Uninstaller::removeTree(const QString& path)
{
    const QFileInfo info(path);
    // Links in the path up to the parent are followed, so a ~/.config that is itself a link still
    // works; only the last name is handled without following.
    const int parent = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A missing parent, such as a ~/.cache that was never created, means there is nothing left to
    // remove.
    if (parent < 0)
        return errno == ENOENT;
    const bool removed = removeEntryAt(parent, QFile::encodeName(info.fileName()).constData());
    ::close(parent);
    return removed;
}

// Returns the resolved root only if this process runs from inside it, so a copy started elsewhere
// leaves the installation alone. With root "/a/mirvo", an executable in "/a/mirvo-dev" does not
// match, because the slash is part of the comparison.
std::optional<QString> Uninstaller::installationToRecycle(const QString& installRoot, const QString& executablePath)
{
    if (!isUsableBase(installRoot) || executablePath.isEmpty())
        return std::nullopt;
    // The root itself, never what a link there points to.
    struct stat root {};
    if (::lstat(QFile::encodeName(installRoot).constData(), &root) != 0 || !S_ISDIR(root.st_mode))
        return std::nullopt;
    const QString canonicalRoot = QFileInfo(installRoot).canonicalFilePath();
    // Both sides are resolved so that links cannot make them differ. For a missing file the result
    // is empty, which fails the prefix test and yields none.
    const QString canonicalExecutable = QFileInfo(executablePath).canonicalFilePath();
    if (canonicalRoot.isEmpty() || canonicalRoot == "/"_L1 || !canonicalExecutable.startsWith(canonicalRoot + u'/'))
        return std::nullopt;
    return canonicalRoot;
}

// Returns none on success. `path` and `moveToTrash` are taken by value because the coroutine
// suspends; `clock` is a reference and has to outlive the wait. A timeout ends the waiting, not
// the move: the thread carries on and may still finish it.
QCoro::Task<std::optional<UninstallFailure>> Uninstaller::recycleInstallation(QString path, MoveToTrash moveToTrash,
                                                                               Clock& clock,
                                                                               std::chrono::milliseconds timeout)
{
    // Shared by the coroutine, the timer and the thread, since after a timeout the thread may need
    // it when the coroutine is long gone.
    auto race = std::make_shared<RecycleRace>();
    race->promise.start();
    QFuture<RecycleWait> answer = race->promise.future();

    QObject context;
    const Clock::Timer timer = clock.callAfter(timeout, &context, [race] {
        race->resume({RecycleOutcome::timeout, std::nullopt});
    });
    // A thread of its own, not the pool: a move that never returns must not hold up the quit.
    std::thread([race, path, move = std::move(moveToTrash)] {
        // Runs off the calling thread, so a supplied move must not touch objects that belong to
        // the main thread.
        const auto moved = move ? move(path) : moveToSystemTrash(path);
        if (moved)
            race->resume({RecycleOutcome::success, std::nullopt});
        else
            race->resume({RecycleOutcome::failure, moved.error()});
    }).detach();

    const RecycleWait wait = co_await answer;
    switch (wait.outcome) {
    case RecycleOutcome::success:
        co_return std::nullopt;
    case RecycleOutcome::timeout:
        qCCritical(lcUninstall, "Timed out waiting for the trash during uninstall");
        co_return UninstallFailure{UninstallFailure::Kind::installRecycleTimeout, {}};
    case RecycleOutcome::failure:
        // The reason names the owner's folders: kept out of the error line.
        qCCritical(lcUninstall, "Failed to move the installation to the trash before uninstall termination");
        qCDebug(lcUninstall, "trash refused: %s", qUtf8Printable(wait.error.value_or(QString())));
        break;
    }
    // Only a failed move gets here; the other two outcomes have returned above.
    co_return UninstallFailure{UninstallFailure::Kind::installRecycle, wait.error.value_or(QString())};
}

QString Uninstaller::alertMessage()
{
    return u"Uninstall partially failed"_s;
}

// Advice comes first, then a blank line and one reason for each failure. A lone login item failure
// gives only the settings advice, a lone trash failure only the folder advice, and one of each
// gives both.
QString Uninstaller::alertText(const QList<UninstallFailure>& failures)
{
    using Kind = UninstallFailure::Kind;
    const auto isLoginItem = [](const UninstallFailure& f) { return f.kind == Kind::loginItemUnregister; };
    QStringList lines{u"Credentials and runtime files were removed, but uninstall needs one manual cleanup step."_s};
    // all_of is true for an empty list, so without failures neither piece of advice is added.
    if (!std::ranges::all_of(failures, isLoginItem))
        lines.append(u"Move the folder ~/.local/lib/mirvo to the trash manually."_s);
    if (std::ranges::any_of(failures, isLoginItem))
        lines.append(u"Open system settings > startup applications and remove Mirvo manually."_s);
    if (!failures.isEmpty())
        lines.append(QString());
    for (const UninstallFailure& failure : failures) {
        switch (failure.kind) {
        case Kind::loginItemUnregister:
            lines.append(u"Launch-at-login could not be disabled: "_s + failure.message);
            break;
        case Kind::installRecycle:
            lines.append(failure.message.isEmpty() ? u"App bundle could not be moved to Trash."_s
                                                   : u"App bundle could not be moved to Trash: "_s + failure.message);
            break;
        case Kind::installRecycleTimeout:
            lines.append(u"Timed out waiting for file manager to move the app bundle to Trash."_s);
            break;
        }
    }
    return lines.join(u'\n');
}

QCoro::Task<void> Uninstaller::uninstall(Collaborators collaborators, Options options)
{
    QList<UninstallFailure> failures;
    const Locations locations = options.locations ? *options.locations : Locations::current();

    // Awaited before the credentials are deleted, so signing out still finds them in place.
    if (collaborators.signOut)
        co_await collaborators.signOut();

    if (collaborators.deleteCredentials)
        collaborators.deleteCredentials();
    else
        (void)KeychainStore::deleteAll();

    const auto disabled = collaborators.disableLaunchAtLogin ? collaborators.disableLaunchAtLogin()
                                                             : LoginItemManager::setEnabled(false);
    // Recorded and not returned: the remaining steps run whatever happened here.
    if (!disabled) {
        qCCritical(lcUninstall, "Failed to unregister login item during uninstall: %s", qUtf8Printable(disabled.error()));
        failures.append({UninstallFailure::Kind::loginItemUnregister, disabled.error()});
    }

    // Nothing may write into the removed folders again before the process ends.
    log::setLogFile(QString());
    if (collaborators.forgetSettings)
        collaborators.forgetSettings();
    removeOwnedLocations(locations);

    if (collaborators.notifications) {
        collaborators.notifications->removeAllPendingNotificationRequests();
        co_await collaborators.notifications->removeAllDeliveredNotifications();
    }

    // Without a given root or a usable home this stays empty, which installationToRecycle()
    // answers with none.
    const QString installRoot = !options.installRoot.isEmpty() ? options.installRoot
        : isUsableBase(locations.home)                         ? locations.home + "/.local/lib/mirvo"_L1
                                                               : QString();
    const QString executable =
        !options.executablePath.isEmpty() ? options.executablePath : QFile::symLinkTarget(u"/proc/self/exe"_s);
    if (const auto installation = installationToRecycle(installRoot, executable)) {
        // Done before the move, while a launcher that leads through links inside the installation
        // can still be resolved.
        if (isUsableBase(locations.home))
            removeLauncherLink(locations.home, *installation);
        Clock& clock = options.clock ? *options.clock : Clock::system();
        if (auto failure = co_await recycleInstallation(*installation, collaborators.moveToTrash, clock))
            failures.append(*failure);
    } else {
        qCInfo(lcUninstall, "not running from the per-user installation; no installation moved to the trash");
    }

    if (!failures.isEmpty() && collaborators.showAlert)
        collaborators.showAlert(alertMessage(), alertText(failures));
    // Asked for in every case, with or without failures, and only after showAlert() has returned.
    if (collaborators.quit)
        collaborators.quit();
}

} // namespace mirvo::updates
