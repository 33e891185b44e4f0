// The tray icon on a real X server (Xvfb) with a tray host on a private session bus: registration, the
// click that opens and closes the popover, the refreshes opening makes, visibility and redraws.

#include "AppStateTestSupport.h"
#include "DBusSession.h"
#include "FakeStatusNotifierWatcher.h"
#include "TestMain.h"
#include "config/AppSettings.h"
#include "ui/tray/PopoverWindow.h"
#include "ui/tray/StatusItemController.h"

#include <QDBusArgument>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace mirvo;
using mirvo::appstate::PopoverStage;
using mirvo::tray::GlyphState;
using mirvo::tray::StatusItemController;

namespace MIRVO_TEST_UNIT {

// The X server and the session bus, made before the application so that it connects to both.
struct Desktop {
    QProcess xserver;
    std::unique_ptr<test::DBusSession> bus;
    QString error;

    // Failures are kept in `error` because no test is running yet that could fail; initTestCase()
    // reports them. Each early return leaves the steps after it undone, so `bus` stays null when
    // the X server did not come up.
    void start()
    {
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        if (xvfb.isEmpty()) {
            error = u"Xvfb is not installed"_s;
            return;
        }
        // With -displayfd 1 the server picks a free display number itself and writes it to its
        // standard output, so runs side by side do not collide.
        xserver.start(xvfb, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s,
                             u"1280x800x24"_s});
        QByteArray number;
        if (xserver.waitForStarted(10000)) {
            // The number ends with a newline and may arrive in pieces, so output is gathered until
            // the newline is there. The loop also ends when the server exits or stays silent for
            // 20 seconds.
            while (!number.contains('\n') && xserver.waitForReadyRead(20000))
                number += xserver.readAllStandardOutput();
        }
        if (number.trimmed().isEmpty()) {
            error = u"Xvfb did not start: "_s + QString::fromLocal8Bit(xserver.readAllStandardError());
            return;
        }
        // An output of "7\n" becomes ":7". Both variables must be set before the application
        // object is made, since Qt chooses its platform and connects at that moment.
        qputenv("DISPLAY", QByteArray(':' + number.trimmed()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        bus = std::make_unique<test::DBusSession>();
        if (!bus->isRunning()) {
            error = bus->error();
            return;
        }
        bus->exportAsSessionBus();
    }
    // The body runs before the members are destroyed, so the server is stopped first and the bus
    // goes after it. The wait gives the process time to end by itself, as QProcess's destructor
    // would kill it.
    ~Desktop()
    {
        if (xserver.state() != QProcess::NotRunning) {
            xserver.terminate();
            xserver.waitForFinished(5000);
        }
    }
};

// Built on the first call and destroyed at program exit, after main() has returned, so the server
// outlives an application object that lives in main().
Desktop& desktop()
{
    static Desktop d;
    return d;
}

// The dashboard's owner, recording whether the popover was still open when it was asked to show.
struct RecordingDashboard final : shell::DashboardWindow {
    // Must be set before show() is called, since calling an empty std::function throws; init()
    // sets it for each test.
    std::function<bool()> popoverShown;
    QList<bool> popoverShownAtShow;
    void show() override { popoverShownAtShow.append(popoverShown()); }
    bool isVisible() const override { return false; }
};

class StatusItemTest : public QObject {
    Q_OBJECT

public:
    // Qt Test calls a static initMain() before it makes the application object, which is early
    // enough for the environment variables that start() sets.
    static void initMain() { desktop().start(); }

private:
    // The order matters at destruction, which runs from the last member up: the controller goes
    // before the model it shows, and the model before the surroundings it was built from.
    std::unique_ptr<test::FakeStatusNotifierWatcher> m_watcher;
    std::unique_ptr<test::TestEnvironment> m_home;
    std::unique_ptr<test::ModelSurroundings> m_surroundings;
    std::unique_ptr<appstate::AppModel> m_model;
    RecordingDashboard m_dashboard;
    int m_localRefreshes = 0;
    QList<double> m_staleRefreshes;
    std::unique_ptr<StatusItemController> m_tray;

    // The callbacks only count and record, so a test can tell how often opening the popover asked
    // for each refresh. They capture this, so the controller must not outlive the test object. The
    // fixed cursor position makes the popover's place predictable.
    std::unique_ptr<StatusItemController> makeTray()
    {
        StatusItemController::Options options;
        options.refreshLocalState = [this] { ++m_localRefreshes; };
        options.refreshFromAPIIfStale = [this](double maxAge) { m_staleRefreshes.append(maxAge); };
        options.cursorPosition = [] { return QPoint(400, 300); };
        return std::make_unique<StatusItemController>(*m_model, &m_dashboard, std::move(options));
    }

    // The item this test's controller registered.
    QString item() const
    {
        // Empty for no item and also for several, so waiting on this covers both a registration
        // still on its way and an older item not yet gone.
        const QStringList live = m_watcher->liveItems();
        return live.size() == 1 ? live.constFirst() : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase() makes Qt Test skip the other tests, so a machine without
        // Xvfb reports one clear reason.
        if (!desktop().error.isEmpty())
            QFAIL(qPrintable(desktop().error));
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
        // The host exists before anything asks for a tray: the platform decides once per process.
        m_watcher = std::make_unique<test::FakeStatusNotifierWatcher>(desktop().bus->connection(u"watcher"_s));
        QVERIFY(m_watcher->isRegistered());
        m_home = std::make_unique<test::TestEnvironment>();
        m_surroundings = std::make_unique<test::ModelSurroundings>();
        m_model = std::make_unique<appstate::AppModel>(m_surroundings->gate, m_surroundings->sampler,
                                                       m_surroundings->options());
    }

    void init()
    {
        // The popover's view is made with the controller; a QML warning is a fault.
        QTest::failOnWarning(QRegularExpression(u"\\.qml"_s));
        // The model, watcher and dashboard are shared by the tests, so what they recorded is
        // cleared here, and the controller is made anew.
        m_localRefreshes = 0;
        m_staleRefreshes.clear();
        m_dashboard.popoverShownAtShow.clear();
        // Removed before the controller is made, so that each test starts from the setting's
        // default whatever an earlier test stored.
        m_surroundings->defaults->remove(AppSettings::showInMenuBarKey);
        m_tray = makeTray();
        // Reads m_tray at the time of the call, so it follows the current controller.
        m_dashboard.popoverShown = [this] { return m_tray->isPopoverShown(); };
    }

    void cleanup()
    {
        // The controller goes first, so the stage's reset no longer reaches it. Its item leaves
        // the host over the bus, which takes time; without the wait the next test's item() could
        // still meet the old one.
        m_tray.reset();
        m_model->setStatusStage(PopoverStage::lookingForWork);
        QTRY_VERIFY(m_watcher->liveItems().isEmpty());
    }

    void registersWithTheHost()
    {
        // The icon exists as soon as the controller is made, while the registration travels over
        // D-Bus and has to be waited for.
        QVERIFY(m_tray->hasTrayIcon());
        QTRY_VERIFY(!item().isEmpty());
        QVERIFY(m_tray->isShown());
        QCOMPARE(m_tray->renderedGlyphState(), std::optional(tray::TrayGlyph::glyphState(m_model->statusStage())));
        QCOMPARE(m_tray->trayIcon()->toolTip(), m_model->statusTooltip());
        QCOMPARE(m_watcher->itemProperty(item(), u"Status"_s).toString(), u"Active"_s);
    }

    void activateTogglesThePopover()
    {
        QTRY_VERIFY(!item().isEmpty());
        // The fake host calls the item as a real one does on a click, so the whole way over D-Bus
        // is covered.
        m_watcher->activate(item());
        QTRY_VERIFY(m_tray->isPopoverShown());
        // Compared without waiting: the local refresh must already have been made by the time the
        // popover is seen open.
        QCOMPARE(m_localRefreshes, 1);
        // The coordinator refresh starts after the popover is up, which does not wait for it.
        QTRY_COMPARE(m_staleRefreshes, QList<double>{15});
        QQuickWindow* window = m_tray->popover()->window();
        // Whether a window is active comes from the X server's focus events, so it is waited for.
        QTRY_VERIFY(window->isActive());
        // The tray tells no geometry over D-Bus: the popover goes to the cursor.
        QCOMPARE(window->position(), tray::PopoverWindow::placement(QRect(QPoint(400, 300), QSize(0, 0)), window->size(),
                                                                    window->screen()->availableGeometry()));
        // The width enters the placement above: centred on the cursor at 400, a window 360 wide
        // has its left edge at 400 - 180 = 220.
        QCOMPARE(window->width(), 360);
        QVERIFY(window->flags().testFlag(Qt::FramelessWindowHint));

        // Opening again while it is shown does nothing.
        m_tray->presentPopover();
        QCOMPARE(m_localRefreshes, 1);

        // The second click closes the popover, and closing refreshes nothing: both counts stay at
        // 1 until the third click opens it again.
        m_watcher->activate(item());
        QTRY_VERIFY(!m_tray->isPopoverShown());
        QCOMPARE(m_localRefreshes, 1);
        QCOMPARE(m_staleRefreshes.size(), 1);

        m_watcher->activate(item());
        QTRY_VERIFY(m_tray->isPopoverShown());
        QCOMPARE(m_localRefreshes, 2);
        QTRY_COMPARE(m_staleRefreshes.size(), 2);
    }

    void losingTheFocusClosesIt()
    {
        m_tray->presentPopover();
        QQuickWindow* popover = m_tray->popover()->window();
        // The popover must hold the focus before the other window asks for it, otherwise there
        // would be no loss of focus to react to.
        QTRY_VERIFY(popover->isActive());
        QWindow other;
        other.setGeometry(10, 10, 50, 50);
        other.show();
        other.requestActivate();
        QTRY_VERIFY(!m_tray->isPopoverShown());
    }

    void openDashboardClosesThePopoverFirst()
    {
        m_tray->presentPopover();
        QVERIFY(m_tray->isPopoverShown());
        m_tray->popover()->presenter().openDashboard();
        // The state is taken inside show(), because the order cannot be told afterwards. A single
        // false means the dashboard was asked once, with the popover already closed; true would
        // mean the wrong order.
        QCOMPARE(m_dashboard.popoverShownAtShow, QList<bool>{false});
        QVERIFY(!m_tray->isPopoverShown());
    }

    void theSettingHidesTheItem()
    {
        QTRY_VERIFY(!item().isEmpty());
        // The value is written before the notice is posted, so whoever answers the notice reads
        // the new one.
        m_surroundings->defaults->setBool(AppSettings::showInMenuBarKey, false);
        AppSettings::postAppearanceSurfacesDidChange();
        QTRY_VERIFY(!m_tray->isShown());
        QTRY_VERIFY(m_watcher->liveItems().isEmpty());

        // The key is removed rather than set to true, which also shows that an absent setting
        // means a visible item.
        m_surroundings->defaults->remove(AppSettings::showInMenuBarKey);
        AppSettings::postAppearanceSurfacesDidChange();
        QTRY_VERIFY(m_tray->isShown());
        QTRY_VERIFY(!item().isEmpty());
    }

    void redrawsOnlyForANewGlyphOrScheme()
    {
        m_model->setStatusStage(PopoverStage::lookingForWork);
        // Lets pending updates run, so that none of them is counted after the starting number is
        // taken.
        QCoreApplication::processEvents();
        const int drawn = m_tray->glyphRenderCount();

        // The same glyph: only the tooltip changes.
        m_model->setStatusStage(PopoverStage::betweenJobs);
        m_model->setStatusTooltip(u"Between jobs"_s);
        QTRY_COMPARE(m_tray->trayIcon()->toolTip(), u"Between jobs"_s);
        // The wait for the tooltip proves that the controller has handled the changes; only then
        // does an unchanged count mean anything.
        QCOMPARE(m_tray->glyphRenderCount(), drawn);

        m_model->setStatusStage(PopoverStage::earning);
        QTRY_COMPARE(m_tray->renderedGlyphState(), std::optional(GlyphState::earning));
        QCOMPARE(m_tray->glyphRenderCount(), drawn + 1);
        m_model->setStatusStage(PopoverStage::pausedByUser);
        QTRY_COMPARE(m_tray->renderedGlyphState(), std::optional(GlyphState::notNow));
        QCOMPARE(m_tray->glyphRenderCount(), drawn + 2);

        // The desktop turns dark: drawn again for the same stage.
        Q_EMIT QGuiApplication::styleHints()->colorSchemeChanged(Qt::ColorScheme::Dark);
        // The signal is emitted directly and its handler has run when the emit returns, so no wait
        // is needed.
        QCOMPARE(m_tray->glyphRenderCount(), drawn + 3);
        QCOMPARE(m_tray->renderedScheme(), Qt::ColorScheme::Dark);
        // A light desktop tells nothing of its panel: the glyph reads on either.
        Q_EMIT QGuiApplication::styleHints()->colorSchemeChanged(Qt::ColorScheme::Light);
        QCOMPARE(m_tray->renderedScheme(), Qt::ColorScheme::Unknown);
        m_model->setStatusStage(PopoverStage::lookingForWork);
    }

    // An X11 tray that tells the colour it wants icons in: the glyph's mark is drawn in it; once that
    // tray has gone, for a panel of either brightness again.
    void followsTheTraysColour()
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11);
        xcb_connection_t* c = x11->connection();
        // The 0 asks the server to create the atom if it does not exist yet. The reply is
        // allocated with malloc(), hence std::free as the deleter; a failed request gives
        // XCB_ATOM_NONE.
        const auto atom = [c](const char* name) {
            std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr),
                &std::free);
            return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        };
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const xcb_window_t manager = xcb_generate_id(c);
        // An input-only window that is not mapped and so shows nothing: it is there to own the
        // tray selection and carry the colours.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, manager, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        // Four colours of three channels, 16 bits each. The first is the one for icons: 0xEEEE in
        // each channel is 0xEE in 8 bits, the colour expected below.
        const std::array<std::uint32_t, 12> colours{0xEEEE, 0xEEEE, 0xEEEE, 0xFFFF, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0xFFFF, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, manager, atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 32,
                            uint32_t(colours.size()), colours.data());
        // Taken only after the property is in place, so whoever notices the new owner finds its
        // colours already there.
        xcb_set_selection_owner(c, manager, atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
        xcb_flush(c);

        const QColor told(0xEE, 0xEE, 0xEE);
        m_model->setStatusStage(PopoverStage::earning);
        QTRY_COMPARE(m_tray->renderedGlyphState(), std::optional(GlyphState::earning));
        QCOMPARE(m_tray->renderedPanel().foreground, std::optional(told));
        const QImage icon = m_tray->trayIcon()->icon().pixmap(QSize(44, 44)).toImage();
        // The sample is pixel 14, 22. The second bar reaches from 8.75 to 12.25 units, which is
        // 12.0 to 16.8 pixels at 44, so the point lies well inside the fill.
        QCOMPARE(icon.pixelColor(int(10.5 * 44 / 32), int(16 * 44 / 32)), told);

        // The X server clears a selection when its owner's window is destroyed, so this is how the
        // tray goes away.
        xcb_destroy_window(c, manager);
        xcb_flush(c);
        m_model->setStatusStage(PopoverStage::lookingForWork);
        QTRY_COMPARE(m_tray->renderedGlyphState(), std::optional(GlyphState::idle));
        QCOMPARE(m_tray->renderedPanel(), tray::TrayGlyph::Panel{});
    }

    // The host is told the state's symbolic icon by name where the desktop's icon folders hold it, so it
    // can draw the mark in its panel's colours; the pixmaps stay for hosts that find no such icon.
    void namesTheThemedIconWhereInstalled()
    {
        QTRY_VERIFY(!item().isEmpty());
        const auto pixmaps = [this] {
            // Const on purpose: QDBusArgument reads with its const overloads, while the non-const
            // beginStructure() would start writing.
            const QDBusArgument images = m_watcher->itemProperty(item(), u"IconPixmap"_s).value<QDBusArgument>();
            QList<int> widths;
            images.beginArray();
            while (!images.atEnd()) {
                int width = 0, height = 0;
                QByteArray argb;
                images.beginStructure();
                images >> width >> height >> argb;
                images.endStructure();
                // Four bytes a pixel, so a 22 by 22 image must carry 1936 bytes; an entry of
                // another length is left out and the check for its width fails.
                if (argb.size() == qsizetype(width) * height * 4)
                    widths.append(width);
            }
            images.endArray();
            return widths;
        };
        const auto iconName = [this] { return m_watcher->itemProperty(item(), u"IconName"_s).toString(); };

        m_model->setStatusStage(PopoverStage::earning);
        QTRY_COMPARE(m_tray->renderedGlyphState(), std::optional(GlyphState::earning));
        QTRY_VERIFY(pixmaps().contains(22));
        QCOMPARE(iconName(), QString());

        // Inside the test's own data home, in the folder that TrayGlyph::symbolicIconPath() names.
        const QString folder = m_home->dataHome() + u"/icons/hicolor/scalable/status"_s;
        QVERIFY(QDir().mkpath(folder));
        for (const GlyphState state : {GlyphState::earning, GlyphState::idle}) {
            const QString name = tray::TrayGlyph::symbolicIconName(state) + u".svg"_s;
            // QFile::copy() does not overwrite, so this also requires that the icons are not there
            // yet.
            QVERIFY(QFile::copy(qEnvironmentVariable("MIRVO_SOURCE_DIR") + u"/resources/icons/"_s + name,
                                folder + u'/' + name));
        }
        // Going to idle and back to earning has each of the two copied icons named once, by an
        // icon made after the files were put there.
        m_model->setStatusStage(PopoverStage::lookingForWork);
        QTRY_COMPARE(iconName(), u"mirvo-tray-idle-symbolic"_s);
        m_model->setStatusStage(PopoverStage::earning);
        QTRY_COMPARE(iconName(), u"mirvo-tray-earning-symbolic"_s);
        QVERIFY(pixmaps().contains(22));

        // Once the folder has gone, the next icon must be without a name again, so an earlier
        // successful lookup must not linger.
        QVERIFY(QDir(m_home->dataHome() + u"/icons"_s).removeRecursively());
        m_model->setStatusStage(PopoverStage::lookingForWork);
        QTRY_COMPARE(m_tray->renderedGlyphState(), std::optional(GlyphState::idle));
        QTRY_COMPARE(iconName(), QString());
    }

    // Last: without the host, a new controller finds no tray.
    void inertWithoutAHost()
    {
        m_tray.reset();
        m_watcher.reset();
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        // A controller without a tray must still be usable: the calls below do nothing, and no
        // refresh is counted.
        m_tray = makeTray();
        QVERIFY(!m_tray->hasTrayIcon());
        QVERIFY(!m_tray->isShown());
        m_tray->presentPopover();
        m_tray->togglePopover();
        QVERIFY(!m_tray->isPopoverShown());
        QCOMPARE(m_localRefreshes, 0);
        m_tray.reset();
        // cleanup() dereferences m_watcher after this test too, so there has to be one again.
        m_watcher = std::make_unique<test::FakeStatusNotifierWatcher>(desktop().bus->connection(u"watcher2"_s));
    }
};

} // namespace

MIRVO_TEST_GUI_MAIN(StatusItemTest)
#include "tst_statusitem.moc"
