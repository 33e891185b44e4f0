/*
 * Builds the tray's context menu and the windows' keyboard shortcuts from one list of entries, so
 * a row and its key stay in step. Both paths end in the static run(), which picks the callback for
 * a command: a tray row gets there through trigger(), a window's shortcut calls it directly. The
 * menu is made once and kept, while each call for a window creates a new set of shortcuts.
 */
#include "shell/AppMenu.h"

#include <QMenu>
#include <QShortcut>
#include <QWindow>

namespace mirvo::shell {

using namespace Qt::StringLiterals;

QList<AppMenu::Entry> AppMenu::menuEntries(bool designFixtures)
{
    // The system's Services, Hide, Hide Others and Show All have no counterpart in a tray menu.
    // The dashboard first, Quit last, as tray menus go.
    QList<Entry> entries{
        {Command::showDashboard, u"Open Dashboard"_s, QKeySequence(Qt::CTRL | Qt::Key_D)},
        {std::nullopt, {}, {}},
        {Command::about, u"About Mirvo"_s, {}},
        {std::nullopt, {}, {}},
        {Command::preferences, u"Preferences…"_s, QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {Command::sendFeedback, u"Send Feedback…"_s, {}},
        {Command::uninstall, u"Uninstall Mirvo…"_s, {}},
        {std::nullopt, {}, {}},
        {Command::quit, u"Quit Mirvo"_s, QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    if (designFixtures) {
        entries.append({std::nullopt, {}, {}});
        entries.append({Command::nextDesignFixture, u"Next Design Fixture"_s,
                        QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_BracketRight)});
    }
    return entries;
}

// Without fixtures the result is Ctrl+D, Ctrl+Comma, Ctrl+Q, Ctrl+M and Ctrl+W; with them,
// Ctrl+Alt+] follows Ctrl+Q.
QList<AppMenu::Entry> AppMenu::windowShortcuts(bool designFixtures)
{
    QList<Entry> shortcuts;
    for (const Entry& entry : menuEntries(designFixtures)) {
        // Separators have no command and rows such as About have no key. Dropping both is what
        // lets installShortcuts dereference the command unchecked.
        if (entry.command && !entry.shortcut.isEmpty())
            shortcuts.append(entry);
    }
    // Text fields keep their own editing keys (undo, cut, copy, paste, select all).
    shortcuts.append({Command::minimize, u"Minimize"_s, QKeySequence(Qt::CTRL | Qt::Key_M)});
    shortcuts.append({Command::close, u"Close"_s, QKeySequence(Qt::CTRL | Qt::Key_W)});
    return shortcuts;
}

AppMenu::AppMenu(Actions actions) : m_actions(std::make_shared<const Actions>(std::move(actions))) {}

// Defined here because the header only forward-declares QMenu, and unique_ptr needs the complete
// type to delete the menu.
AppMenu::~AppMenu() = default;

QMenu* AppMenu::menu()
{
    if (m_menu)
        return m_menu.get();
    m_menu = std::make_unique<QMenu>();
    for (const Entry& entry : menuEntries(designFixtures())) {
        if (!entry.command) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(entry.title);
        // Shown as a hint; the windows' own shortcuts do the work.
        action->setShortcut(entry.shortcut);
        // The narrow context keeps this action from competing with the windows' QShortcut for the
        // same keys.
        action->setShortcutContext(Qt::WidgetShortcut);
        // Capturing `this` holds because the menu is the connection's context and belongs to this
        // object. No window is passed, which suits these rows: Minimize and Close are not among
        // them.
        QObject::connect(action, &QAction::triggered, m_menu.get(),
                         [this, command = *entry.command] { trigger(command); });
    }
    return m_menu.get();
}

void AppMenu::installShortcuts(QWindow* window)
{
    for (const Entry& entry : windowShortcuts(designFixtures())) {
        // Call this once per window: a second set would carry the same keys, and Qt does not emit
        // activated for an ambiguous shortcut.
        auto* shortcut = new QShortcut(entry.shortcut, window);
        shortcut->setContext(Qt::WindowShortcut);
        // Captures the shared callbacks instead of `this`. The raw window pointer stays valid
        // because the window is also the context, so the connection ends with it.
        QObject::connect(shortcut, &QShortcut::activated, window,
                         [actions = m_actions, window, command = *entry.command] { run(*actions, command, window); });
    }
}

void AppMenu::trigger(Command command, QWindow* window) const
{
    run(*m_actions, command, window);
}

void AppMenu::run(const Actions& actions, Command command, QWindow* window)
{
    // Calling an empty std::function throws, so a command whose callback was not set does nothing.
    auto call = [](const std::function<void()>& action) {
        if (action)
            action();
    };
    switch (command) {
    case Command::about: call(actions.showAbout); break;
    case Command::preferences: call(actions.showPreferences); break;
    case Command::sendFeedback: call(actions.sendFeedback); break;
    case Command::uninstall: call(actions.uninstall); break;
    case Command::quit: call(actions.quit); break;
    case Command::showDashboard: call(actions.showDashboard); break;
    case Command::nextDesignFixture: call(actions.nextDesignFixture); break;
    case Command::minimize:
        if (window)
            window->showMinimized();
        break;
    case Command::close:
        if (window)
            window->close();
        break;
    }
}

} // namespace mirvo::shell
