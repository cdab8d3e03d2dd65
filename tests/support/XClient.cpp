/*
 * Sends window and property requests to the X server of the default display over a connection of
 * its own. Those requests are queued without checking for errors, so a caller needs sync() before
 * it looks at their effect from another connection. Property names and types go through atom(),
 * which waits for a reply each time. The requests use m_connection unchecked, so isConnected()
 * must hold first.
 */
#include "support/XClient.h"

#include <cstdlib>

#include <xcb/xcb.h>

namespace ivoreld::test
{

XClient::XClient()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, and that object must be released too;
    // m_connection then stays null.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    m_connection = c;
    m_root = screen->root;
    m_depth = screen->root_depth;
    m_visual = screen->root_visual;
}

XClient::~XClient()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

quint32 XClient::createWindow(const QRect &geometry, Kind kind)
{
    const quint32 window = xcb_generate_id(m_connection);
    const bool inputOnly = kind == Kind::InputOnly;
    const quint32 background = 0x808080;
    // The server refuses an input-only window that has a depth or a background, so both are left
    // out for that kind.
    xcb_create_window(m_connection, inputOnly ? 0 : m_depth, window, m_root, qint16(geometry.x()), qint16(geometry.y()),
        quint16(geometry.width()), quint16(geometry.height()), 0,
        inputOnly ? XCB_WINDOW_CLASS_INPUT_ONLY : XCB_WINDOW_CLASS_INPUT_OUTPUT, inputOnly ? 0 : m_visual,
        inputOnly ? 0 : XCB_CW_BACK_PIXEL, inputOnly ? nullptr : &background);
    return window;
}

void XClient::map(quint32 window)
{
    xcb_map_window(m_connection, window);
}

void XClient::destroy(quint32 window)
{
    xcb_destroy_window(m_connection, window);
}

void XClient::raise(quint32 window)
{
    const quint32 above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

void XClient::setProperty(quint32 window, const QByteArray &name, const QByteArray &type, const QByteArray &bytes)
{
    // In format 8 the length counts bytes.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom(name), atom(type), 8, quint32(bytes.size()),
        bytes.constData());
}

void XClient::setProperty(quint32 window, const QByteArray &name, const QByteArray &type, const QList<quint32> &values)
{
    // In format 32 the length counts values, not bytes: three numbers are passed as 3, though they
    // take 12 bytes.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom(name), atom(type), 32, quint32(values.size()),
        values.constData());
}

void XClient::deleteProperty(quint32 window, const QByteArray &name)
{
    xcb_delete_property(m_connection, window, atom(name));
}

quint32 XClient::atom(const QByteArray &name)
{
    // The false makes the server create a name it does not know yet, so 0 comes back only when the
    // request fails.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, false, quint16(name.size()), name.constData()), nullptr);
    const quint32 atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

void XClient::sync()
{
    // The server handles one client's requests in order, so the reply to this harmless query shows
    // that the earlier ones are done.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

} // namespace ivoreld::test
