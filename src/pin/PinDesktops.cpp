#include "pin/PinDesktops.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include "platform/X11.h"

namespace ivoreld::pindesktops
{

namespace
{

// The desktop number that stands for all of them.
constexpr quint32 kAllDesktops = 0xFFFFFFFF;
// Says that the request comes from an ordinary application rather than a pager.
constexpr quint32 kFromApplication = 1;

} // namespace

bool supported()
{
    const quint32 root = x11::rootWindow();
    const quint32 wanted = x11::atom(QByteArrayLiteral("_NET_WM_DESKTOP"), true);
    if (root == 0 || wanted == 0)
        return false;
    return x11::cardinalProperty(root, x11::atom(QByteArrayLiteral("_NET_SUPPORTED")), x11::kAtomAtom).contains(wanted);
}

void setOnAllDesktops(quint32 window, bool all)
{
    xcb_connection_t *c = x11::connection();
    const quint32 root = x11::rootWindow();
    if (!c || root == 0 || window == 0)
        return;
    quint32 desktop = kAllDesktops;
    if (!all) {
        const QList<quint32> current
            = x11::cardinalProperty(root, x11::atom(QByteArrayLiteral("_NET_CURRENT_DESKTOP")), x11::kAtomCardinal);
        desktop = current.isEmpty() ? 0 : current.first();
    }
    // Before it is mapped the window says where it wants to be; once mapped it asks the window
    // manager, which owns the property then.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, x11::atom(QByteArrayLiteral("_NET_WM_DESKTOP")),
        x11::kAtomCardinal, 32, 1, &desktop);
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = x11::atom(QByteArrayLiteral("_NET_WM_DESKTOP"));
    event.data.data32[0] = desktop;
    event.data.data32[1] = kFromApplication;
    xcb_send_event(c, false, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char *>(&event));
    xcb_flush(c);
}

} // namespace ivoreld::pindesktops
