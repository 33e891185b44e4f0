#include "platform/ForegroundApp.h"

#include "platform/SysFs.h"

#include <QList>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace mirvo {

X11ForegroundAppSource::X11ForegroundAppSource(QByteArray displayName, QString procRoot)
    : m_displayName(std::move(displayName)), m_procRoot(std::move(procRoot))
{
}

namespace {

struct Connection {
    xcb_connection_t* c = nullptr;
    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }
};

struct Ewmh {
    xcb_ewmh_connection_t atoms{};
    bool ready = false;
    ~Ewmh()
    {
        if (ready)
            xcb_ewmh_connection_wipe(&atoms);
    }
};

// WM_CLASS holds "instance\0class\0"; the class names the application.
std::optional<QString> windowClass(xcb_connection_t* c, xcb_window_t window)
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                          &std::free);
    if (!reply || reply->format != 8)
        return std::nullopt;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    const QByteArray value(bytes, length);
    const QList<QByteArray> parts = value.split('\0');
    if (parts.size() < 2 || parts.at(1).isEmpty())
        return std::nullopt;
    return QString::fromUtf8(parts.at(1));
}

} // namespace

std::optional<ForegroundApp> X11ForegroundAppSource::foregroundApp()
{
    Connection connection;
    int screen = 0;
    connection.c = xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), &screen);
    if (!connection.c || xcb_connection_has_error(connection.c))
        return std::nullopt;

    Ewmh ewmh;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection.c, &ewmh.atoms);
    if (!cookies || !xcb_ewmh_init_atoms_replies(&ewmh.atoms, cookies, nullptr))
        return std::nullopt;
    ewmh.ready = true;

    xcb_window_t active = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(&ewmh.atoms, xcb_ewmh_get_active_window(&ewmh.atoms, screen), &active,
                                          nullptr)
        || active == XCB_NONE)
        return std::nullopt;
    std::uint32_t pid = 0;
    if (!xcb_ewmh_get_wm_pid_reply(&ewmh.atoms, xcb_ewmh_get_wm_pid(&ewmh.atoms, active), &pid, nullptr) || pid < 1
        || pid > std::uint32_t(std::numeric_limits<qint32>::max()))
        return std::nullopt;

    ForegroundApp app;
    app.processID = qint32(pid);
    app.applicationID = windowClass(connection.c, active);
    app.name = app.applicationID;
    if (!app.name) {
        const auto comm = sysfs::readProcessName(sysfs::rootPrefix(m_procRoot) + "/proc/" + std::to_string(pid) + "/comm");
        if (comm && !comm->empty())
            app.name = QString::fromUtf8(*comm);
    }
    return app;
}

std::shared_ptr<ForegroundAppSource> systemForegroundAppSource()
{
    const QByteArray session = qgetenv("XDG_SESSION_TYPE");
    if (session == "wayland" || !qgetenv("WAYLAND_DISPLAY").isEmpty() || qgetenv("DISPLAY").isEmpty())
        return std::make_shared<NoForegroundAppSource>();
    return std::make_shared<X11ForegroundAppSource>();
}

} // namespace mirvo
