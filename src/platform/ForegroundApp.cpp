#include "platform/ForegroundApp.h"

#include "platform/SysFs.h"

#include <QList>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace mirvo {

// One display connection with its EWMH atoms; an xcb connection that breaks only reports it.
struct X11ForegroundAppSource::Connection {
    xcb_connection_t* c = nullptr;
    int screen = 0;
    xcb_ewmh_connection_t atoms{};
    bool ready = false;

    ~Connection()
    {
        if (ready)
            xcb_ewmh_connection_wipe(&atoms);
        if (c)
            xcb_disconnect(c);
    }
};

X11ForegroundAppSource::X11ForegroundAppSource(QByteArray displayName, QString procRoot)
    : m_displayName(std::move(displayName)), m_procRoot(std::move(procRoot))
{
}

X11ForegroundAppSource::~X11ForegroundAppSource() = default;

namespace {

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
    std::lock_guard lock(m_mutex);
    // A server that went away: connect afresh.
    if (m_connection && xcb_connection_has_error(m_connection->c))
        m_connection.reset();
    if (!m_connection) {
        auto connection = std::make_unique<Connection>();
        connection->c = xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), &connection->screen);
        if (!connection->c || xcb_connection_has_error(connection->c))
            return std::nullopt;
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection->c, &connection->atoms);
        if (!cookies || !xcb_ewmh_init_atoms_replies(&connection->atoms, cookies, nullptr))
            return std::nullopt;
        connection->ready = true;
        m_connection = std::move(connection);
    }
    xcb_ewmh_connection_t* atoms = &m_connection->atoms;

    xcb_window_t active = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(atoms, xcb_ewmh_get_active_window(atoms, m_connection->screen), &active,
                                          nullptr)
        || active == XCB_NONE)
        return std::nullopt;
    std::uint32_t pid = 0;
    if (!xcb_ewmh_get_wm_pid_reply(atoms, xcb_ewmh_get_wm_pid(atoms, active), &pid, nullptr) || pid < 1
        || pid > std::uint32_t(std::numeric_limits<qint32>::max()))
        return std::nullopt;

    ForegroundApp app;
    app.processID = qint32(pid);
    app.applicationID = windowClass(m_connection->c, active);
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
