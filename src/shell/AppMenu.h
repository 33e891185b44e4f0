#pragma once

// The application's commands: the tray icon's context menu, and the same commands as Ctrl shortcuts
// in the application's windows.

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWindow;

namespace mirvo::shell {

class AppMenu {
public:
    enum class Command {
        about,
        preferences,
        sendFeedback,
        uninstall,
        quit,
        showDashboard,
        nextDesignFixture,
        minimize,  // the window's own
        close,     // the window's own
    };

    // One menu row; no command is a separator.
    struct Entry {
        std::optional<Command> command;
        QString title;
        QKeySequence shortcut;
        bool operator==(const Entry&) const = default;
    };

    // What the commands do. nextDesignFixture is set only while design fixtures are active, and its
    // row exists only then.
    struct Actions {
        std::function<void()> showAbout;
        std::function<void()> showPreferences;  // the settings page (setup when not enrolled)
        std::function<void()> sendFeedback;
        std::function<void()> uninstall;        // asks first, then removes Mirvo and quits
        std::function<void()> quit;             // the one quit path, with its drain
        std::function<void()> showDashboard;    // the dashboard (setup when not enrolled)
        std::function<void()> nextDesignFixture;
    };

    // The tray menu's rows, in order.
    static QList<Entry> menuEntries(bool designFixtures);
    // The shortcuts every window gets: the menu's that have a key, then Minimize and Close.
    static QList<Entry> windowShortcuts(bool designFixtures);

    explicit AppMenu(Actions actions);
    ~AppMenu();
    AppMenu(const AppMenu&) = delete;
    AppMenu& operator=(const AppMenu&) = delete;

    // The tray's context menu, built on first use and owned here.
    QMenu* menu();
    // Adds the shortcuts to a window; they live as long as it does.
    void installShortcuts(QWindow* window);
    // Runs a command as its row or shortcut does; window commands act on `window`.
    void trigger(Command command, QWindow* window = nullptr) const;
    static void run(const Actions& actions, Command command, QWindow* window);

private:
    bool designFixtures() const { return bool(m_actions->nextDesignFixture); }

    // Shared with the shortcuts, which may outlive this object with their window.
    std::shared_ptr<const Actions> m_actions;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace mirvo::shell
