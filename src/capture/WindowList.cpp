/*
 * Builds a list of the X server's top-level windows and finds the one under a point. listWindows
 * checks the session before handing over to listWindowsNative, which takes the window manager's
 * stacking list from the root window, or the root's children where that list is empty. Walking it
 * backwards, it drops windows that can't be picked, widens each remaining rectangle by its frame
 * and converts it to logical units. windowAt relies on the resulting topmost-first order.
 */
#include "capture/WindowList.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRectF>
#include <QScreen>
#include <algorithm>
#include <optional>

#include <xcb/xcb.h>

#include "base/Logging.h"
#include "platform/Platform.h"
#include "platform/X11.h"

namespace ivoreld
{

namespace
{

constexpr quint32 kAllDesktops = 0xFFFFFFFF;
constexpr quint8 kMapStateViewable = XCB_MAP_STATE_VIEWABLE;
constexpr quint16 kInputOutput = XCB_WINDOW_CLASS_INPUT_OUTPUT;

// Without a window manager's list: the root's children that are on the screen and can show
// anything, bottom to top like the window manager's list.
QList<quint32> viewableChildren(xcb_connection_t *c, quint32 root)
{
    const x11::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return {};
    // This points into the reply's own memory, so `tree` has to outlive the loops below.
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // All requests go out before the first reply is awaited, which costs about one round trip
    // instead of one for each window.
    QList<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(count);
    for (int i = 0; i < count; ++i)
        cookies.append(xcb_get_window_attributes(c, children[i]));
    QList<quint32> windows;
    for (int i = 0; i < count; ++i) {
        const x11::Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, cookies[i], nullptr));
        // A window destroyed since the tree was read has no reply and is left out.
        if (attributes && attributes->map_state == kMapStateViewable && attributes->_class == kInputOutput)
            windows.append(children[i]);
    }
    return windows;
}

// The window's own rectangle in root coordinates.
std::optional<QRect> rootGeometry(xcb_connection_t *c, quint32 window, quint32 root)
{
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, window);
    // The geometry reply's position is relative to the parent, often a window manager's frame, so
    // the window's origin is translated to the root instead.
    const xcb_translate_coordinates_cookie_t originCookie = xcb_translate_coordinates(c, window, root, 0, 0);
    const x11::Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    const x11::Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, originCookie, nullptr));
    if (!geometry || !origin)
        return std::nullopt;
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

QString windowTitle(quint32 window)
{
    const QString title
        = QString::fromUtf8(x11::stringProperty(window, x11::atom("_NET_WM_NAME"), x11::atom("UTF8_STRING")));
    if (!title.isEmpty())
        return title;
    return QString::fromLatin1(x11::stringProperty(window, x11::kAtomWmName, x11::kAtomString));
}

// WM_CLASS holds the instance and the class name, each ended by a zero byte.
QString windowClass(quint32 window)
{
    // "term\0Term\0" splits into "term", "Term" and an empty tail, so part 1 is the class; without
    // a zero byte there is only one part.
    const QList<QByteArray> parts = x11::stringProperty(window, x11::kAtomWmClass, x11::kAtomString).split('\0');
    return parts.size() >= 2 ? QString::fromUtf8(parts[1]) : QString();
}

// Minimised windows and windows on another desktop are not on the screen.
bool isShown(quint32 window, const QList<quint32> &currentDesktop)
{
    const QList<quint32> state = x11::cardinalProperty(window, x11::atom("_NET_WM_STATE"), x11::kAtomAtom);
    const quint32 hidden = x11::atom("_NET_WM_STATE_HIDDEN");
    // Atom 0 is X's None, so it isn't searched for.
    if (hidden != 0 && state.contains(hidden))
        return false;
    const QList<quint32> desktop = x11::cardinalProperty(window, x11::atom("_NET_WM_DESKTOP"), x11::kAtomCardinal);
    // A missing property on either side counts as shown; otherwise a window on desktop 2 is
    // dropped while desktop 0 is current.
    return desktop.isEmpty() || currentDesktop.isEmpty() || desktop.first() == kAllDesktops
        || desktop.first() == currentDesktop.first();
}

} // namespace

QList<WindowInfo> listWindows()
{
    // An X11 session isn't enough: Qt may be running on another platform plugin, such as
    // offscreen.
    if (platform::session() != platform::Session::X11 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    return listWindowsNative();
}

QList<WindowInfo> listWindowsNative()
{
    xcb_connection_t *c = x11::connection();
    const quint32 root = x11::rootWindow();
    if (!c || root == 0)
        return {};

    QList<quint32> stack = x11::cardinalProperty(root, x11::atom("_NET_CLIENT_LIST_STACKING"), x11::kAtomWindow);
    const bool fromWindowManager = !stack.isEmpty();
    if (!fromWindowManager)
        stack = viewableChildren(c, root);

    const QList<quint32> currentDesktop
        = x11::cardinalProperty(root, x11::atom("_NET_CURRENT_DESKTOP"), x11::kAtomCardinal);
    const quint32 ownPid = quint32(QCoreApplication::applicationPid());
    const QScreen *primary = QGuiApplication::primaryScreen();
    const qreal ratio = primary ? primary->devicePixelRatio() : 1.0;

    QList<WindowInfo> windows;
    // Both lists run bottom to top; the result is topmost first.
    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        const quint32 window = *it;
        // The program's own overlays and dialogs are never offered.
        const QList<quint32> pid = x11::cardinalProperty(window, x11::atom("_NET_WM_PID"), x11::kAtomCardinal);
        if (!pid.isEmpty() && pid.first() == ownPid)
            continue;
        // The fallback list needs no such test, as viewableChildren has kept only viewable
        // windows.
        if (fromWindowManager && !isShown(window, currentDesktop))
            continue;

        std::optional<QRect> outer = rootGeometry(c, window, root);
        if (!outer)
            continue;
        // For example, extents 2, 2, 30, 2 turn an 800 × 600 window at (100, 130) into 804 × 632
        // at (98, 100).
        const QList<quint32> frame = x11::cardinalProperty(window, x11::atom("_NET_FRAME_EXTENTS"), x11::kAtomCardinal);
        // A frame wider than the X coordinate range is not one.
        if (frame.size() == 4 && std::all_of(frame.cbegin(), frame.cend(), [](quint32 v) { return v <= 0xFFFF; })) {
            // left, right, top, bottom
            outer = QRect(outer->x() - int(frame[0]), outer->y() - int(frame[2]),
                int(frame[0] + frame[1]) + outer->width(), int(frame[2] + frame[3]) + outer->height());
        }
        if (outer->width() <= 1 || outer->height() <= 1)
            continue;

        // Rounded outwards: at ratio 1.5, x 100 and width 301 span 66.67 to 267.33, which becomes
        // x 66 and width 202.
        const QRectF logical(outer->x() / ratio, outer->y() / ratio, outer->width() / ratio, outer->height() / ratio);
        windows.append({ logical.toAlignedRect(), windowTitle(window), windowClass(window) });
    }
    qCDebug(lcCapture) << "Window list:" << windows.size() << "windows"
                       << (fromWindowManager ? "from the window manager" : "from the window tree");
    return windows;
}

// The first hit wins. The pointer refers into `windows`, so it holds only while that list lives
// unchanged; null means no window is there.
const WindowInfo *windowAt(const QList<WindowInfo> &windows, const QPoint &point)
{
    for (const WindowInfo &window : windows) {
        if (window.geometry.contains(point))
            return &window;
    }
    return nullptr;
}

} // namespace ivoreld
