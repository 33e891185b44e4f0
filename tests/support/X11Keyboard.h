/*
 * Sends key presses to an X server over an xcb connection of its own. The constructor connects,
 * checks for XTEST and copies the server's keyboard mapping; tap then looks a keysym up in that
 * copy and sends press and release requests through fake. A failed step leaves its reason in
 * m_error and the mapping empty, so tap refuses from then on. The mapping is read once, so set the
 * keyboard layout before constructing this.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace mirvo::test {

// Keys pressed as the X server's own input (the XTEST extension), so they travel as typing does: to the
// focused window, or to a grab, through the platform's key handling.
class X11Keyboard {
public:
    explicit X11Keyboard(const QByteArray& display)
    {
        m_connection = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(m_connection)) {
            m_error = QStringLiteral("no connection to the X server");
            return;
        }
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(m_connection, &s_xtest);
        if (!extension || !extension->present) {
            m_error = QStringLiteral("the X server has no XTEST extension");
            return;
        }
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        m_root = xcb_setup_roots_iterator(setup).data->root;
        m_firstKeycode = setup->min_keycode;
        xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
            m_connection,
            xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(setup->max_keycode - setup->min_keycode + 1)),
            nullptr);
        if (!mapping) {
            m_error = QStringLiteral("no keyboard mapping");
            return;
        }
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
        m_perKeycode = mapping->keysyms_per_keycode;
        // The reply is allocated memory that the caller owns, so the keysyms are copied before it
        // is freed. The extension data and the setup above belong to the connection and must not
        // be freed.
        m_keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping));
        std::free(mapping);
    }
    ~X11Keyboard() { xcb_disconnect(m_connection); }

    QString error() const { return m_error; }

    // Presses and releases the key of this keysym, with Control held when asked.
    bool tap(xcb_keysym_t keysym, bool control = false)
    {
        const std::optional<uint8_t> key = keycode(keysym);
        const std::optional<uint8_t> ctrl = keycode(0xffe3); // Control_L
        if (!m_error.isEmpty() || !key || (control && !ctrl))
            return false;
        // Both keycodes are known by now, so a missing one leaves no key held down. Control goes
        // down first and comes up last, so that the key arrives with Control in its state.
        if (control)
            fake(keyPress, *ctrl);
        fake(keyPress, *key);
        fake(keyRelease, *key);
        if (control)
            fake(keyRelease, *ctrl);
        return xcb_flush(m_connection) > 0;
    }

    static constexpr xcb_keysym_t f10 = 0xffc7;
    static constexpr xcb_keysym_t menu = 0xff67;
    static constexpr xcb_keysym_t escape = 0xff1b;
    static constexpr xcb_keysym_t w = 0x0077;

private:
    static constexpr uint8_t keyPress = 2;
    static constexpr uint8_t keyRelease = 3;
    // XTEST's FakeInput request.
    struct FakeInput {
        uint8_t majorOpcode = 0;
        uint8_t minorOpcode = 0;
        uint16_t length = 0;
        uint8_t type = 0;
        uint8_t detail = 0;
        uint8_t pad0[2]{};
        uint32_t time = 0;
        xcb_window_t root = 0;
        uint8_t pad1[8]{};
        int16_t rootX = 0;
        int16_t rootY = 0;
        uint8_t pad2[7]{};
        uint8_t deviceID = 0;
    };
    static_assert(sizeof(FakeInput) == 36);

    std::optional<uint8_t> keycode(xcb_keysym_t keysym) const
    {
        for (std::size_t i = 0; m_perKeycode > 0 && i < m_keysyms.size(); ++i) {
            // Each keycode owns m_perKeycode entries in a row: with a first keycode of 8 and 7 per
            // keycode, index 15 gives 8 + 15 / 7 = 10. The first match wins.
            if (m_keysyms[i] == keysym)
                return uint8_t(m_firstKeycode + i / m_perKeycode);
        }
        return std::nullopt;
    }

    void fake(uint8_t type, uint8_t detail)
    {
        FakeInput request;
        request.type = type;
        request.detail = detail;
        request.root = m_root;
        static const xcb_protocol_request_t protocol{2, &s_xtest, 2, 1}; // two parts, FakeInput, no reply
        // xcb uses the two entries before the pointer it is given, so the request sits at index 2.
        // The empty last entry is the second part, for padding, and 36 bytes need none. xcb fills
        // in the opcodes and the length.
        iovec parts[4]{};
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        xcb_send_request(m_connection, 0, parts + 2, &protocol);
    }

    static inline xcb_extension_t s_xtest{"XTEST", 0};
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    uint8_t m_firstKeycode = 0;
    uint8_t m_perKeycode = 0;
    std::vector<xcb_keysym_t> m_keysyms;
    QString m_error;
};

} // namespace mirvo::test
