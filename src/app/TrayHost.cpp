/*
 * Looks for a tray host in two places: the StatusNotifierWatcher name on the session bus, and the
 * owner of the X11 system-tray selection for the screen named by $DISPLAY. Nothing is cached, so
 * each call reflects the desktop as it is at that moment.
 */
#include "app/TrayHost.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace mirvo::app::trayhost {

namespace {

struct TrayReplyDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The screen number of $DISPLAY (":0.1" → 1); the default screen when it names none.
int displayScreenNumber()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    // The search starts at the last colon, so that dots in a host name are skipped:
    // "host.example:0.1" gives 1 and "host.example:0" gives 0.
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    if (dot < 0)
        return 0;
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok && screen >= 0 ? screen : 0;
}

} // namespace

bool statusNotifierWatcherRegistered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(u"org.kde.StatusNotifierWatcher"_s).value();
}

bool x11TrayPresent()
{
    if (!qGuiApp || QGuiApplication::platformName() != "xcb"_L1)
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(displayScreenNumber());
    // The 1 means only if it exists: an atom that nobody has created yet shows that no tray has
    // claimed this screen.
    std::unique_ptr<xcb_intern_atom_reply_t, TrayReplyDeleter> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, TrayReplyDeleter> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

bool exists()
{
    // The X11 round trips are made only when the bus has no watcher.
    return statusNotifierWatcherRegistered() || x11TrayPresent();
}

} // namespace mirvo::app::trayhost
