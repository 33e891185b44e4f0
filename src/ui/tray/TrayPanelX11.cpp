// The X11 tray's icon colour: the tray manager (the owner of _NET_SYSTEM_TRAY_S<screen>) may publish
// the colours it wants icons drawn in, as panels that recolour their own symbolic icons do.

#include "ui/tray/TrayGlyph.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace mirvo::tray::TrayGlyph {

namespace {

struct TrayReplyFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using TrayReply = std::unique_ptr<T, TrayReplyFree>;

xcb_atom_t trayAtom(xcb_connection_t* c, const QByteArray& name)
{
    TrayReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

std::optional<QColor> x11TrayForeground()
{
    auto* app = qGuiApp;
    if (!app || QGuiApplication::platformName() != QLatin1StringView("xcb"))
        return std::nullopt;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return std::nullopt;
    int screen = 0;
    const QByteArray display = qgetenv("DISPLAY");
    char* host = nullptr;
    int number = 0;
    if (xcb_parse_display(display.constData(), &host, &number, &screen) == 0)
        screen = 0;
    std::free(host);

    // Atoms that do not exist yet mean no tray has ever set them.
    const xcb_atom_t selection = trayAtom(c, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen));
    const xcb_atom_t colors = trayAtom(c, "_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colors == XCB_ATOM_NONE)
        return std::nullopt;
    TrayReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return std::nullopt;
    TrayReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, owner->owner, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr));
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_CARDINAL)
        return std::nullopt;
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const auto count = std::size_t(xcb_get_property_value_length(reply.get()) / 4);
    return trayForegroundFromProperty(std::span(items, count));
}

} // namespace mirvo::tray::TrayGlyph
