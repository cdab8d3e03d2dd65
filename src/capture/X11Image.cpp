#include "capture/X11Image.h"

#include <QList>
#include <QRegion>
#include <QSysInfo>
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "platform/X11.h"

namespace ivoreld::x11
{

namespace
{

constexpr quint32 kAllPlanes = 0xFFFFFFFF;
// The screen comes in bands of about this many bytes: small enough that the buffers a band
// passes through come from memory used before, large enough that requests are few.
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

// Pixels in memory of their own, mapped in one go: touched page by page, a screen-sized block
// costs thousands of page faults, which take longer than the pixels' whole way from the server.
// Several images may share a block; it is unmapped when the last of them goes.
struct Block {
    void *address = nullptr;
    size_t size = 0;
    std::atomic<int> users = 0;
};

void releaseBlock(void *info)
{
    auto *block = static_cast<Block *>(info);
    if (--block->users == 0) {
        munmap(block->address, block->size);
        delete block;
    }
}

// Held by one user, the caller, who lets go with releaseBlock.
Block *mappedBlock(size_t size)
{
    auto *block = new Block;
    block->size = size;
    block->address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block->address == MAP_FAILED) {
        delete block;
        return nullptr;
    }
    block->users = 1;
#if defined(MADV_HUGEPAGE)
    // In 2 MiB pages where the system gives them on request: a handful of pages to clear and map
    // instead of thousands.
    madvise(block->address, size, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    // Before Linux 5.14 the pages are mapped as the copy first writes them.
    madvise(block->address, size, MADV_POPULATE_WRITE);
#endif
    return block;
}

// A read-only image of pixels in the block: whoever wants to change it gets a copy of their own,
// so images that share the block never see each other's changes.
QImage imageIn(Block *block, const uchar *pixels, const QSize &size, qsizetype stride, QImage::Format format)
{
    ++block->users;
    QImage image(pixels, size.width(), size.height(), stride, format, releaseBlock, block);
    if (image.isNull())
        --block->users;
    return image;
}

// Where the rows of one rectangle go.
struct Target {
    uchar *pixels = nullptr;
    qsizetype stride = 0;
};

// The server leaves the top byte of a 24-bit pixel undefined; the image format wants it opaque.
// `from` holds the rows one after the other, `width` pixels each.
void copyOpaque(const Target &to, int y, int rows, int width, const quint32 *from)
{
    for (int row = 0; row < rows; ++row, from += width) {
        auto *out = reinterpret_cast<quint32 *>(to.pixels + (y + row) * to.stride);
        for (int x = 0; x < width; ++x)
            out[x] = from[x] | 0xFF000000u;
    }
}

// A band of rows of one rectangle.
struct Band {
    int image;
    int y;
    int rows;
};

// One block of memory shared with the server, attached on both sides until it goes.
class SharedBuffer
{
public:
    SharedBuffer(xcb_connection_t *c, size_t size)
        : m_connection(c)
    {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
            return;
        void *address = shmat(id, nullptr, 0);
        if (address != reinterpret_cast<void *>(-1)) {
            const xcb_shm_seg_t segment = xcb_generate_id(c);
            if (xcb_generic_error_t *error = xcb_request_check(c, xcb_shm_attach_checked(c, segment, quint32(id), 0)))
                std::free(error);
            else
                m_segment = segment;
            if (m_segment)
                m_address = address;
            else
                shmdt(address);
        }
        // Attached on both sides (or failed), the block goes once both have let go of it.
        shmctl(id, IPC_RMID, nullptr);
    }
    ~SharedBuffer()
    {
        if (m_segment)
            xcb_shm_detach(m_connection, m_segment);
        if (m_address)
            shmdt(m_address);
    }
    SharedBuffer(const SharedBuffer &) = delete;
    SharedBuffer &operator=(const SharedBuffer &) = delete;

    bool isValid() const { return m_address; }
    xcb_shm_seg_t segment() const { return m_segment; }
    const void *data() const { return m_address; }

private:
    xcb_connection_t *m_connection;
    xcb_shm_seg_t m_segment = 0;
    void *m_address = nullptr;
};

bool serverSharesMemory(xcb_connection_t *c)
{
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_shm_id);
    return extension && extension->present;
}

// The bands come through two small blocks of shared memory in turn: the server fills one while
// this side copies the other. Neither the connection nor new memory carries the whole screen.
// False when the server cannot share memory with this process (another machine, say).
bool viaSharedMemory(xcb_connection_t *c, quint32 root, const QList<QRect> &rects, const QList<Band> &bands,
    const QList<Target> &targets, QList<bool> &complete)
{
    if (!serverSharesMemory(c))
        return false;
    size_t size = kBandBytes;
    for (const QRect &rect : rects)
        size = std::max(size, size_t(rect.width()) * 4);
    const SharedBuffer buffers[2] = { SharedBuffer(c, size), SharedBuffer(c, size) };
    if (!buffers[0].isValid() || !buffers[1].isValid())
        return false;

    const auto request = [&](int index) {
        const Band &band = bands[index];
        const QRect &rect = rects[band.image];
        return xcb_shm_get_image(c, root, qint16(rect.x()), qint16(rect.y() + band.y), quint16(rect.width()),
            quint16(band.rows), kAllPlanes, XCB_IMAGE_FORMAT_Z_PIXMAP, buffers[index % 2].segment(), 0);
    };
    xcb_shm_get_image_cookie_t cookies[2] = {};
    for (int index = 0; index < std::min<qsizetype>(2, bands.size()); ++index)
        cookies[index] = request(index);
    for (int index = 0; index < bands.size(); ++index) {
        const Band &band = bands[index];
        const Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookies[index % 2], nullptr));
        const int width = rects[band.image].width();
        const qsizetype bytes = qsizetype(width) * 4 * band.rows;
        if (complete[band.image] && reply && reply->depth == 24 && qsizetype(reply->size) >= bytes) {
            copyOpaque(
                targets[band.image], band.y, band.rows, width, static_cast<const quint32 *>(buffers[index % 2].data()));
        } else {
            complete[band.image] = false;
        }
        // The buffer is free again: the band after next goes into it.
        if (index + 2 < bands.size())
            cookies[index % 2] = request(index + 2);
    }
    return true;
}

// Every band is asked for before any reply is read: the server works on the next band while
// this side copies one.
void viaConnection(xcb_connection_t *c, quint32 root, const QList<QRect> &rects, const QList<Band> &bands,
    const QList<Target> &targets, QList<bool> &complete)
{
    QList<xcb_get_image_cookie_t> cookies;
    cookies.reserve(bands.size());
    for (const Band &band : bands) {
        const QRect &rect = rects[band.image];
        cookies.append(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, qint16(rect.x()), qint16(rect.y() + band.y),
            quint16(rect.width()), quint16(band.rows), kAllPlanes));
    }
    // Every reply is collected, even after a failure, so that none is left on the connection.
    for (int index = 0; index < bands.size(); ++index) {
        const Band &band = bands[index];
        const Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookies[index], nullptr));
        const int width = rects[band.image].width();
        const qsizetype bytes = qsizetype(width) * 4 * band.rows;
        if (complete[band.image] && reply && reply->depth == 24
            && qsizetype(xcb_get_image_data_length(reply.get())) >= bytes) {
            copyOpaque(targets[band.image], band.y, band.rows, width,
                reinterpret_cast<const quint32 *>(xcb_get_image_data(reply.get())));
        } else {
            complete[band.image] = false;
        }
    }
}

// Whether the rectangles fill so much of their bounding rectangle that one block for all of it
// costs little more than one for each.
bool fillMostOf(const QRect &bounds, const QList<QRect> &rects)
{
    qint64 area = 0;
    for (const QRect &rect : rects)
        area += qint64(rect.width()) * rect.height();
    return qint64(bounds.width()) * bounds.height() * 4 <= area * 5;
}

} // namespace

QList<QImage> rootImages(const QList<QRect> &rects, Transfer transfer, QImage *whole)
{
    QList<QImage> images(rects.size());
    if (whole)
        *whole = QImage();
    xcb_connection_t *c = connection();
    const quint32 root = rootWindow();
    if (!c || !root || !rootIsRgb32(c))
        return images;

    QRect bounds;
    bool allOnRoot = true;
    for (const QRect &rect : rects) {
        allOnRoot &= onRoot(c, rect);
        bounds |= rect;
    }
    const bool together = whole && allOnRoot && !rects.isEmpty() && fillMostOf(bounds, rects);

    QList<Block *> blocks(rects.size(), nullptr);
    QList<Target> targets(rects.size());
    QList<Band> bands;
    QList<bool> complete(rects.size(), false);
    Block *shared = nullptr;
    if (together)
        shared = mappedBlock(size_t(bounds.width()) * 4 * size_t(bounds.height()));
    for (int i = 0; i < rects.size(); ++i) {
        const QRect &rect = rects[i];
        if (!onRoot(c, rect))
            continue;
        if (shared) {
            const qsizetype stride = qsizetype(bounds.width()) * 4;
            targets[i] = { static_cast<uchar *>(shared->address) + (rect.y() - bounds.y()) * stride
                    + (rect.x() - bounds.x()) * 4,
                stride };
        } else {
            const qsizetype stride = qsizetype(rect.width()) * 4;
            blocks[i] = mappedBlock(size_t(stride) * size_t(rect.height()));
            if (!blocks[i])
                continue;
            targets[i] = { static_cast<uchar *>(blocks[i]->address), stride };
        }
        complete[i] = true;
        const int bandRows = int(std::max<qsizetype>(1, kBandBytes / (qsizetype(rect.width()) * 4)));
        for (int y = 0; y < rect.height(); y += bandRows)
            bands.append({ i, y, std::min(bandRows, rect.height() - y) });
    }

    if (transfer == Transfer::Connection || !viaSharedMemory(c, root, rects, bands, targets, complete))
        viaConnection(c, root, rects, bands, targets, complete);
    bool allComplete = true;
    for (int i = 0; i < images.size(); ++i) {
        allComplete &= complete[i];
        if (complete[i])
            images[i] = imageIn(shared ? shared : blocks[i], targets[i].pixels, rects[i].size(), targets[i].stride,
                QImage::Format_RGB32);
        if (blocks[i])
            releaseBlock(blocks[i]);
    }
    if (shared) {
        // Where no rectangle is, the block is still all zero: transparent.
        if (allComplete) {
            QRegion screens;
            for (const QRect &rect : rects)
                screens += rect;
            const bool covered = QRegion(bounds).subtracted(screens).isEmpty();
            *whole = imageIn(shared, static_cast<const uchar *>(shared->address), bounds.size(),
                qsizetype(bounds.width()) * 4, covered ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        }
        releaseBlock(shared);
    }
    return images;
}

QImage rootImage(const QRect &rect, Transfer transfer)
{
    return rootImages({ rect }, transfer).constFirst();
}

} // namespace ivoreld::x11
