/*
 * Adds or removes the skip-taskbar state of an X11 window and reads it back. setListed() first
 * stores the request as a dynamic property on the QWindow, then rewrites the window's state
 * property, and for a visible window also messages the window manager. isListed() reads the X11
 * state where there is a native window, and otherwise falls back on the stored request.
 */
#include "app/TaskbarEntry.h"

#include <QGuiApplication>
#include <QVariant>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace mirvo::app::taskbar {

namespace {

// What was last asked, on the window itself.
constexpr char listedProperty[] = "mirvoTaskbarListed";

// xcb allocates its replies with malloc and leaves them to the caller, so they are released with
// free rather than delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t* x11Connection()
{
    auto* app = qGuiApp;
    if (!app || QGuiApplication::platformName() != QLatin1StringView("xcb"))
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    // The 0 asks the server to create the atom if it does not exist yet. Waiting for the reply
    // costs a round trip.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<xcb_atom_t> stateAtoms(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr));
    // A window without the property answers with type None, which gives an empty list here.
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return {};
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an atom takes four: 12 bytes make 3 atoms.
    return std::vector<xcb_atom_t>(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window)
{
    Reply<xcb_get_geometry_reply_t> reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

bool canHide()
{
    return x11Connection() != nullptr;
}

void setListed(QWindow* window, bool listed)
{
    if (!window)
        return;
    // Stored before the early returns below, so that the request is kept without X11 or a native
    // window.
    window->setProperty(listedProperty, listed);
    xcb_connection_t* c = x11Connection();
    // winId() would create the native window if there were none, hence the check on handle()
    // first.
    if (!c || !window->handle())
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE)
        return;
    // The window's own property: what the window manager reads when it maps the window, and what a
    // session without one keeps.
    std::vector<xcb_atom_t> atoms = stateAtoms(c, id, state);
    // The atom is removed in both cases before it may be added, so repeated calls do not pile up
    // duplicates. Other states, such as one that keeps the window above the rest, survive the
    // replacement.
    std::erase(atoms, skip);
    if (!listed)
        atoms.push_back(skip);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()), atoms.data());
    // A mapped window's state belongs to the window manager: ask it.
    if (window->isVisible()) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = listed ? 0 : 1; // _NET_WM_STATE_REMOVE, _NET_WM_STATE_ADD
        event.data.data32[1] = skip;
        event.data.data32[3] = 1; // from an application
        if (const xcb_window_t root = rootOf(c, id); root != XCB_WINDOW_NONE) {
            // EWMH wants the request sent to the root window with these two masks, which is how it
            // reaches the window manager.
            xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&event));
        }
    }
    // xcb buffers requests; without the flush the change could wait until something else is sent.
    xcb_flush(c);
}

std::optional<bool> isListed(const QWindow* window)
{
    if (!window)
        return std::nullopt;
    xcb_connection_t* c = x11Connection();
    if (c && window->handle()) {
        const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
        const xcb_atom_t skip = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
        const auto atoms = stateAtoms(c, xcb_window_t(window->winId()), state);
        // A window counts as listed unless the skip atom is present, so one with no state at all
        // is listed.
        return std::ranges::find(atoms, skip) == atoms.end();
    }
    const QVariant asked = window->property(listedProperty);
    return asked.isValid() ? std::optional(asked.toBool()) : std::nullopt;
}

} // namespace mirvo::app::taskbar
