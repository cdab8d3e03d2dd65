/*
 * Reads atoms and window properties over the xcb connection Qt already holds. Each request is
 * followed at once by the wait for its reply. Both property readers go through propertyBytes(),
 * which turns a missing connection, a zero atom or an unexpected reply into empty bytes, so
 * callers need no error handling of their own.
 */
#include "platform/X11.h"

#include <QGuiApplication>
#include <QHash>
#include <cstring>

#include <xcb/xcb.h>

namespace ivoreld::x11
{

namespace
{

// Atoms never change for the life of the connection, so names are asked for once. Only the GUI
// thread uses it.
QHash<QByteArray, quint32> &atomCache()
{
    static QHash<QByteArray, quint32> cache;
    return cache;
}

// The raw bytes of a property of the given format and type, read up to `units` 32-bit units.
QByteArray propertyBytes(quint32 window, quint32 property, quint32 type, quint8 format, quint32 units)
{
    xcb_connection_t *c = connection();
    // atom() returns 0 for an unknown name, so its result can be passed on unchecked.
    if (!c || property == 0)
        return {};
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, false, window, property, type, 0, units), nullptr));
    if (!reply || reply->format != format || reply->type != type)
        return {};
    return QByteArray(
        static_cast<const char *>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
}

} // namespace

xcb_connection_t *connection()
{
    if (!qGuiApp)
        return nullptr;
    // Null when Qt runs on another platform such as Wayland.
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

quint32 rootWindow()
{
    xcb_connection_t *c = connection();
    if (!c)
        return 0;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    return screens.rem > 0 ? screens.data->root : 0;
}

quint32 atom(const QByteArray &name, bool onlyIfExists)
{
    const auto cached = atomCache().constFind(name);
    if (cached != atomCache().cend())
        return *cached;
    xcb_connection_t *c = connection();
    if (!c)
        return 0;
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists, quint16(qMin<qsizetype>(name.size(), 0xffff)), name.constData()), nullptr));
    if (!reply)
        return 0;
    // A missing atom is not cached: another client may create it later, and the next call then
    // finds it.
    if (reply->atom != XCB_ATOM_NONE)
        atomCache().insert(name, reply->atom);
    return reply->atom;
}

QList<quint32> cardinalProperty(quint32 window, quint32 property, quint32 type)
{
    // 65536 units are 256 KiB; anything beyond is cut off.
    const QByteArray bytes = propertyBytes(window, property, type, 32, 65536);
    // Four bytes make one value, so 12 bytes give 3.
    QList<quint32> values(bytes.size() / 4);
    if (!values.isEmpty())
        std::memcpy(values.data(), bytes.constData(), size_t(values.size()) * 4);
    return values;
}

QByteArray stringProperty(quint32 window, quint32 property, quint32 type)
{
    // The limit is counted in 32-bit units: 4096 bytes are 1024 units.
    return propertyBytes(window, property, type, 8, kMaxStringBytes / 4);
}

} // namespace ivoreld::x11
