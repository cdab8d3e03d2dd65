#include "capture/X11Image.h"

#include <QList>
#include <QSysInfo>
#include <algorithm>
#include <cstring>

#include <sys/mman.h>
#include <xcb/xcb.h>

#include "capture/X11.h"

namespace ivoreld::x11
{

namespace
{

constexpr quint32 kAllPlanes = 0xFFFFFFFF;
// The screen comes in bands of about this many bytes: small enough that the connection's reply
// buffers come from memory the allocator reuses, large enough that requests are few.
constexpr qsizetype kBandBytes = 1 << 20;

// Whether the root window's pixels are 24-bit RGB held in 32-bit units of this machine's byte
// order: exactly the layout of a 32-bit RGB image, apart from the unused top byte.
bool rootIsRgb32(xcb_connection_t *c)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem <= 0)
        return false;
    const xcb_screen_t *screen = screens.data;
    if (screen->root_depth != 24)
        return false;
    const bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if (setup->image_byte_order != (littleEndian ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST))
        return false;
    bool fourBytes = false;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        fourBytes |= f.data->depth == 24 && f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
    if (!fourBytes)
        return false;
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual)
                return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000
                    && v.data->green_mask == 0x00FF00 && v.data->blue_mask == 0x0000FF;
        }
    }
    return false;
}

bool onRoot(xcb_connection_t *c, const QRect &rect)
{
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    return screens.rem > 0 && !rect.isEmpty()
        && QRect(0, 0, screens.data->width_in_pixels, screens.data->height_in_pixels).contains(rect);
}

// An image's pixels in memory of their own, mapped in one go: touched page by page, a
// screen-sized block costs thousands of page faults, which take longer than the pixels'
// whole way from the server.
struct Pixels {
    void *address = nullptr;
    size_t size = 0;
};

void unmapPixels(void *info)
{
    const auto *pixels = static_cast<Pixels *>(info);
    munmap(pixels->address, pixels->size);
    delete pixels;
}

QImage mappedImage(const QSize &size)
{
    const qsizetype stride = qsizetype(size.width()) * 4;
    auto *pixels = new Pixels { nullptr, size_t(stride) * size_t(size.height()) };
    pixels->address
        = mmap(nullptr, pixels->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pixels->address == MAP_FAILED) {
        delete pixels;
        return {};
    }
    return QImage(static_cast<uchar *>(pixels->address), size.width(), size.height(), stride, QImage::Format_RGB32,
        unmapPixels, pixels);
}

// The server leaves the top byte of a 24-bit pixel undefined; the image format wants it opaque.
void copyOpaque(quint32 *to, const quint32 *from, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i)
        to[i] = from[i] | 0xFF000000u;
}

} // namespace

QList<QImage> rootImages(const QList<QRect> &rects)
{
    QList<QImage> images(rects.size());
    xcb_connection_t *c = connection();
    const quint32 root = rootWindow();
    if (!c || !root || !rootIsRgb32(c))
        return images;

    // A band of rows of one image, asked for before any reply is read: the server works on the
    // next band while this side copies one, and on the next screen's while this one arrives.
    struct Band {
        int image;
        int y;
        int rows;
        xcb_get_image_cookie_t cookie;
    };
    QList<Band> bands;
    for (int i = 0; i < rects.size(); ++i) {
        const QRect &rect = rects[i];
        if (!onRoot(c, rect))
            continue;
        images[i] = mappedImage(rect.size());
        if (images[i].isNull())
            continue;
        const int bandRows = int(std::max<qsizetype>(1, kBandBytes / images[i].bytesPerLine()));
        for (int y = 0; y < rect.height(); y += bandRows) {
            const int rows = std::min(bandRows, rect.height() - y);
            bands.append({ i, y, rows,
                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, qint16(rect.x()), qint16(rect.y() + y),
                    quint16(rect.width()), quint16(rows), kAllPlanes) });
        }
    }

    QList<bool> complete(rects.size(), true);
    // Every reply is collected, even after a failure, so that none is left on the connection.
    for (const Band &band : std::as_const(bands)) {
        const Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, band.cookie, nullptr));
        QImage &image = images[band.image];
        const qsizetype stride = image.bytesPerLine();
        if (!complete[band.image] || !reply || reply->depth != 24
            || qsizetype(xcb_get_image_data_length(reply.get())) < stride * band.rows) {
            complete[band.image] = false;
            continue;
        }
        copyOpaque(reinterpret_cast<quint32 *>(image.scanLine(band.y)),
            reinterpret_cast<const quint32 *>(xcb_get_image_data(reply.get())), stride / 4 * band.rows);
    }
    for (int i = 0; i < images.size(); ++i) {
        if (!complete[i])
            images[i] = QImage();
    }
    return images;
}

QImage rootImage(const QRect &rect)
{
    return rootImages({ rect }).constFirst();
}

} // namespace ivoreld::x11
