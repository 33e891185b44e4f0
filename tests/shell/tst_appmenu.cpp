/*
 * Checks the app menu from two sides: the row lists AppMenu returns for the menu and for window
 * shortcuts, and the QMenu and key handling it builds. Calls supplies actions that only record a
 * name, so the order of names shows which commands ran. The entries test compares both lists with
 * literal rows, holds the built menu to the same rows and triggers them. The windowShortcuts test
 * presses keys in a shown window instead, after the AppMenu that installed them is gone.
 */
#include "shell/AppMenu.h"

#include "TestMain.h"

#include <QMenu>
#include <QWindow>

using namespace mirvo::shell;
using namespace Qt::StringLiterals;

namespace MIRVO_TEST_UNIT {

using Command = AppMenu::Command;

// Each row as "title|shortcut", "-" for a separator.
QStringList rows(const QList<AppMenu::Entry>& entries)
{
    // PortableText spells keys the same on every platform. A command without a shortcut ends in a
    // bare bar, as in "About Mirvo|"; an entry without a command becomes "-" and its title is
    // ignored.
    QStringList out;
    for (const auto& entry : entries)
        out.append(entry.command ? entry.title + u'|' + entry.shortcut.toString(QKeySequence::PortableText) : u"-"_s);
    return out;
}

// The lambdas keep a pointer to this object, so it must stay in place and outlive whatever holds
// the actions.
struct Calls {
    QStringList names;
    AppMenu::Actions actions(bool designFixtures)
    {
        AppMenu::Actions a;
        a.showAbout = [this] { names.append(u"about"_s); };
        a.showPreferences = [this] { names.append(u"preferences"_s); };
        a.sendFeedback = [this] { names.append(u"feedback"_s); };
        a.uninstall = [this] { names.append(u"uninstall"_s); };
        a.quit = [this] { names.append(u"quit"_s); };
        a.showDashboard = [this] { names.append(u"dashboard"_s); };
        // AppMenu's constructor gets no fixtures flag, so whether this function is set is all that
        // tells it to show the fixture row.
        if (designFixtures)
            a.nextDesignFixture = [this] { names.append(u"fixture"_s); };
        return a;
    }
};

class AppMenuTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entries_data()
    {
        QTest::addColumn<bool>("designFixtures");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QStringList>("shortcuts");
        const QStringList common{u"Open Dashboard|Ctrl+D"_s, u"-"_s, u"About Mirvo|"_s, u"-"_s,
                                 u"Preferences…|Ctrl+,"_s, u"Send Feedback…|"_s, u"Uninstall Mirvo…|"_s, u"-"_s,
                                 u"Quit Mirvo|Ctrl+Q"_s};
        const QStringList keys{u"Open Dashboard|Ctrl+D"_s, u"Preferences…|Ctrl+,"_s, u"Quit Mirvo|Ctrl+Q"_s};
        // Minimize and Close are window keys only; the menu rows do not contain them.
        const QStringList windowKeys{u"Minimize|Ctrl+M"_s, u"Close|Ctrl+W"_s};
        QTest::newRow("fixtures off") << false << common << keys + windowKeys;
        // The fixture key sits between Quit and Minimize, so the expected list is put together
        // from three parts.
        QTest::newRow("fixtures on") << true << common + QStringList{u"-"_s, u"Next Design Fixture|Ctrl+Alt+]"_s}
                                     << keys + QStringList{u"Next Design Fixture|Ctrl+Alt+]"_s} + windowKeys;
    }

    // The rows and keys, and the built menu matching them, each row running its own action.
    void entries()
    {
        QFETCH(bool, designFixtures);
        QFETCH(QStringList, menu);
        QFETCH(QStringList, shortcuts);
        QCOMPARE(rows(AppMenu::menuEntries(designFixtures)), menu);
        QCOMPARE(rows(AppMenu::windowShortcuts(designFixtures)), shortcuts);

        Calls calls;
        AppMenu appMenu(calls.actions(designFixtures));
        QStringList built;
        for (QAction* action : appMenu.menu()->actions())
            built.append(action->isSeparator()
                             ? u"-"_s
                             : action->text() + u'|' + action->shortcut().toString(QKeySequence::PortableText));
        QCOMPARE(built, menu);
        // Asking twice must give the same menu object, not a second build.
        QCOMPARE(appMenu.menu(), appMenu.menu());
        for (QAction* action : appMenu.menu()->actions()) {
            if (!action->isSeparator())
                action->trigger();
        }
        QStringList expected{u"dashboard"_s, u"about"_s, u"preferences"_s, u"feedback"_s, u"uninstall"_s, u"quit"_s};
        if (designFixtures)
            expected.append(u"fixture"_s);
        QCOMPARE(calls.names, expected);
    }

    // Keys typed in a window reach the commands; Ctrl+W closes that window.
    void windowShortcuts()
    {
        // Declared before the window, so it is destroyed after it.
        Calls calls;
        QWindow window;
        {
            AppMenu appMenu(calls.actions(true));
            appMenu.installShortcuts(&window);
        }  // the shortcuts keep working without the menu object
        window.resize(200, 100);
        window.show();
        window.requestActivate();
        // Activation is asynchronous, and shortcuts are matched only in an active window.
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_BracketRight, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_H, Qt::ControlModifier);  // hiding has no key here
        // The comparison is exact, so a name recorded for Ctrl+H would fail it.
        QCOMPARE(calls.names, (QStringList{u"dashboard"_s, u"preferences"_s, u"fixture"_s, u"quit"_s}));

        // Closing records no name, so the window's visibility is checked instead.
        QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!window.isVisible());
    }
};

} // namespace

MIRVO_TEST_GUI_MAIN(AppMenuTest)
#include "tst_appmenu.moc"
