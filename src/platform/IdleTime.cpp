#include "platform/IdleTime.h"

#include <QDBusMessage>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <sys/uio.h>

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

std::optional<QVariant> callForValue(const QDBusConnection& bus, const QString& service, const QString& path,
                                     const QString& interface, const QString& method, int timeoutMs)
{
    if (!bus.isConnected())
        return std::nullopt;
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst();
}

std::optional<double> secondsFromMilliseconds(const std::optional<QVariant>& value)
{
    if (!value)
        return std::nullopt;
    switch (value->typeId()) {
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return double(value->toULongLong()) / 1000.0;
    default:
        return std::nullopt;
    }
}

} // namespace

// --- GNOME

GnomeIdleMonitorSource::GnomeIdleMonitorSource(QDBusConnection bus, int timeoutMs)
    : m_bus(std::move(bus)), m_timeoutMs(timeoutMs)
{
}

std::optional<double> GnomeIdleMonitorSource::idleSeconds()
{
    return secondsFromMilliseconds(callForValue(m_bus, u"org.gnome.Mutter.IdleMonitor"_s,
                                                u"/org/gnome/Mutter/IdleMonitor/Core"_s,
                                                u"org.gnome.Mutter.IdleMonitor"_s, u"GetIdletime"_s, m_timeoutMs));
}

// --- org.freedesktop.ScreenSaver

ScreenSaverIdleSource::ScreenSaverIdleSource(QDBusConnection bus, int timeoutMs)
    : m_bus(std::move(bus)), m_timeoutMs(timeoutMs)
{
}

std::optional<double> ScreenSaverIdleSource::idleSeconds()
{
    return secondsFromMilliseconds(callForValue(m_bus, u"org.freedesktop.ScreenSaver"_s,
                                                u"/org/freedesktop/ScreenSaver"_s, u"org.freedesktop.ScreenSaver"_s,
                                                u"GetSessionIdleTime"_s, m_timeoutMs));
}

// --- X11

// One display connection. Over xcb, a connection that breaks only reports it (Xlib would end the
// process), so it can be held between readings.
struct X11IdleTimeSource::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE;
    bool hasScreenSaver = false;

    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }
};

namespace {

// The MIT-SCREEN-SAVER extension's QueryInfo request and reply, as the X protocol lays them out.
xcb_extension_t screenSaverExtension = {"MIT-SCREEN-SAVER", 0};
constexpr std::uint8_t screenSaverQueryInfo = 1;

struct ScreenSaverQueryInfoRequest {
    std::uint8_t majorOpcode;
    std::uint8_t minorOpcode;
    std::uint16_t length;
    xcb_drawable_t drawable;
};

struct ScreenSaverQueryInfoReply {
    std::uint8_t responseType;
    std::uint8_t state;
    std::uint16_t sequence;
    std::uint32_t length;
    xcb_window_t saverWindow;
    std::uint32_t msUntilServer;
    std::uint32_t msSinceUserInput;
    std::uint32_t eventMask;
    std::uint8_t kind;
    std::uint8_t pad[7];
};

std::optional<std::uint32_t> queryIdleMilliseconds(xcb_connection_t* c, xcb_window_t root)
{
    ScreenSaverQueryInfoRequest request{};
    request.drawable = root;
    iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    xcb_protocol_request_t protocol{};
    protocol.count = 2;
    protocol.ext = &screenSaverExtension;
    protocol.opcode = screenSaverQueryInfo;
    protocol.isvoid = 0;
    const unsigned int sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &protocol);
    xcb_generic_error_t* error = nullptr;
    void* raw = xcb_wait_for_reply(c, sequence, &error);
    std::free(error);
    if (!raw)
        return std::nullopt;
    const auto* reply = static_cast<const ScreenSaverQueryInfoReply*>(raw);
    const std::uint32_t idle = reply->msSinceUserInput;
    std::free(raw);
    return idle;
}

} // namespace

X11IdleTimeSource::X11IdleTimeSource(QByteArray displayName) : m_displayName(std::move(displayName))
{
}

X11IdleTimeSource::~X11IdleTimeSource() = default;

std::optional<double> X11IdleTimeSource::idleSeconds()
{
    std::lock_guard lock(m_mutex);
    // A server that went away: the next reading connects afresh.
    if (m_connection && xcb_connection_has_error(m_connection->c))
        m_connection.reset();
    if (!m_connection) {
        auto connection = std::make_unique<Connection>();
        int screenNumber = 0;
        connection->c = xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), &screenNumber);
        if (!connection->c || xcb_connection_has_error(connection->c))
            return std::nullopt;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection->c));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem)
            return std::nullopt;
        connection->root = screens.data->root;
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection->c, &screenSaverExtension);
        connection->hasScreenSaver = extension && extension->present;
        m_connection = std::move(connection);
    }
    if (!m_connection->hasScreenSaver)
        return std::nullopt;
    const std::optional<std::uint32_t> idle = queryIdleMilliseconds(m_connection->c, m_connection->root);
    if (!idle) {
        if (xcb_connection_has_error(m_connection->c))
            m_connection.reset();
        return std::nullopt;
    }
    return double(*idle) / 1000.0;
}

// --- chain

FallbackIdleTimeSource::FallbackIdleTimeSource(std::vector<std::shared_ptr<IdleTimeSource>> sources)
    : m_sources(std::move(sources))
{
}

std::optional<double> FallbackIdleTimeSource::idleSeconds()
{
    for (const auto& source : m_sources) {
        if (const auto seconds = source->idleSeconds())
            return seconds;
    }
    return std::nullopt;
}

std::shared_ptr<IdleTimeSource> systemIdleTimeSource(QDBusConnection sessionBus)
{
    return std::make_shared<FallbackIdleTimeSource>(std::vector<std::shared_ptr<IdleTimeSource>>{
        std::make_shared<GnomeIdleMonitorSource>(sessionBus), std::make_shared<ScreenSaverIdleSource>(sessionBus),
        std::make_shared<X11IdleTimeSource>()});
}

} // namespace mirvo
