/*
 * Takes frames from the X root window and, when asked, paints the pointer into them. grab()
 * fetches the area and drawPointer() lays the cached pointer picture on top. Where XFixes is
 * missing or gives no pointer picture, the frame still goes out, only without it.
 */
#include "record/ScreenFrames.h"

#include <QPainter>
#include <cstring>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "capture/X11Image.h"
#include "platform/X11.h"

namespace ivoreld
{
namespace
{

// XFixes hands out the pointer's picture only once the client has said which version it speaks.
bool pointerImagesAvailable(xcb_connection_t *c)
{
    // -1 means not asked yet; the answer is then kept for the life of the process, so the version
    // is negotiated once and not for every frame.
    static int known = -1;
    if (known < 0) {
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_xfixes_id);
        known = 0;
        if (extension && extension->present) {
            x11::Reply<xcb_xfixes_query_version_reply_t> reply(
                xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
            known = reply ? 1 : 0;
        }
    }
    return known == 1;
}

} // namespace

ScreenFrames::ScreenFrames(const QRect &area, bool withPointer)
    : m_area(area)
    , m_withPointer(withPointer)
{
}

bool ScreenFrames::available()
{
    return x11::connection() && x11::rootWindow();
}

QImage ScreenFrames::grab()
{
    QImage frame = x11::rootImage(m_area);
    if (frame.isNull() || !m_withPointer)
        return frame;
    drawPointer(frame);
    return frame;
}

void ScreenFrames::drawPointer(QImage &frame)
{
    xcb_connection_t *c = x11::connection();
    if (!c || !pointerImagesAvailable(c))
        return;
    x11::Reply<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!reply)
        return;
    // The picture changes far less often than the pointer moves: it is converted only when its
    // serial number changes.
    if (!m_pointerKnown || reply->cursor_serial != m_pointerSerial) {
        const int width = reply->width;
        const int height = reply->height;
        // XFixes gives premultiplied ARGB pixels, which this format takes as they are.
        QImage pointer(width, height, QImage::Format_ARGB32_Premultiplied);
        const quint32 *pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
        if (!pointer.isNull() && xcb_xfixes_get_cursor_image_cursor_image_length(reply.get()) >= width * height) {
            for (int y = 0; y < height; ++y)
                std::memcpy(pointer.scanLine(y), pixels + y * width, size_t(width) * 4);
        }
        m_pointer = pointer;
        m_pointerSerial = reply->cursor_serial;
        m_pointerKnown = true;
        m_hotspot = QPoint(reply->xhot, reply->yhot);
    }
    // The reply gives the hotspot's place on the root window. At 500,300 with a hotspot of 4,2 and
    // an area from 400,200, the picture goes to 96,98.
    const QPoint at = QPoint(reply->x, reply->y) - m_hotspot - m_area.topLeft();
    // A pointer partly outside is still drawn, and the painter cuts it off at the frame's edge.
    if (m_pointer.isNull() || !QRect(at, m_pointer.size()).intersects(frame.rect()))
        return;
    QPainter painter(&frame);
    painter.drawImage(at, m_pointer);
}

} // namespace ivoreld
