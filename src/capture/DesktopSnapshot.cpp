#include "capture/DesktopSnapshot.h"

#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace ivoreld
{

namespace
{

bool isSnapshotFormat(QImage::Format format)
{
    return format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32;
}

// Densities count as equal unless they differ beyond floating-point noise: equal ones are
// copied pixel for pixel, without filtering.
bool sameDensity(double a, double b)
{
    return qFuzzyCompare(a, b);
}

// The image of the one screen that is exactly `rect`, at the density of the output and opaque,
// where no other screen reaches into the rectangle: it is the crop as it is.
const QImage *screenImageOf(const QList<ScreenImage> &screens, const QRect &rect, double scale)
{
    const QImage *found = nullptr;
    for (const ScreenImage &screen : screens) {
        if (!screen.geometry.intersects(rect))
            continue;
        if (found || screen.geometry != rect)
            return nullptr;
        found = &screen.image;
        if (screen.image.format() != QImage::Format_RGB32 || !sameDensity(screen.devicePixelRatio, scale)
            || !sameDensity(scale, std::round(scale)) || screen.image.size() != rect.size() * scale)
            return nullptr;
    }
    return found;
}

// The pixels of `image` within `pixels`, sharing them for as long as the part lives (a write to
// the part copies it first). Images of other depths, and the whole image, are handed out as usual.
QImage sharedPart(const QImage &image, const QRect &pixels)
{
    if (pixels == image.rect())
        return image;
    if (image.depth() != 32 || !image.rect().contains(pixels))
        return image.copy(pixels);
    auto *owner = new QImage(image);
    const uchar *start = owner->constBits() + qsizetype(pixels.y()) * owner->bytesPerLine() + pixels.x() * 4;
    return QImage(
        start, pixels.width(), pixels.height(), owner->bytesPerLine(), owner->format(),
        [](void *info) { delete static_cast<QImage *>(info); }, owner);
}

} // namespace

DesktopSnapshot::DesktopSnapshot(QList<ScreenImage> screens, QImage whole)
    : m_screens(std::move(screens))
    , m_whole(std::move(whole))
{
    for (ScreenImage &screen : m_screens) {
        // Both steps leave an image alone when it already fits, so no pixels are copied then.
        if (!screen.image.isNull() && !isSnapshotFormat(screen.image.format()))
            screen.image = std::move(screen.image).convertToFormat(QImage::Format_RGB32);
        screen.image.setDevicePixelRatio(1.0);
    }
}

QRect DesktopSnapshot::virtualGeometry() const
{
    QRect bounds;
    for (const ScreenImage &screen : m_screens)
        bounds = bounds.united(screen.geometry);
    return bounds;
}

const ScreenImage *DesktopSnapshot::screenAt(const QPoint &point) const
{
    for (const ScreenImage &screen : m_screens) {
        if (screen.geometry.contains(point))
            return &screen;
    }
    return nullptr;
}

QColor DesktopSnapshot::pixelAt(const QPointF &point) const
{
    for (const ScreenImage &screen : m_screens) {
        const QRect &g = screen.geometry;
        // Both edges count, so the point just right of the last pixel column still answers.
        if (point.x() < g.x() || point.x() > g.x() + g.width() || point.y() < g.y() || point.y() > g.y() + g.height())
            continue;
        if (screen.image.isNull())
            return {};
        const double dpr = screen.devicePixelRatio;
        const int column = std::clamp(int(std::floor((point.x() - g.x()) * dpr)), 0, screen.image.width() - 1);
        const int row = std::clamp(int(std::floor((point.y() - g.y()) * dpr)), 0, screen.image.height() - 1);
        return screen.image.pixelColor(column, row);
    }
    return {};
}

QImage DesktopSnapshot::crop(const QRect &requested) const
{
    const QRect rect = requested.normalized();
    if (rect.isEmpty())
        return {};

    double scale = 0.0;
    QRegion covered;
    for (const ScreenImage &screen : m_screens) {
        covered += screen.geometry;
        if (screen.geometry.intersects(rect))
            scale = std::max(scale, screen.devicePixelRatio);
    }
    if (scale <= 0.0)
        return {};
    if (!m_whole.isNull() && rect == virtualGeometry())
        return m_whole;
    if (const QImage *alone = screenImageOf(m_screens, rect, scale))
        return *alone;
    const bool fullyCovered = QRegion(rect).subtracted(covered).isEmpty();

    // A screen of a lower density was enlarged into the desktop's picture by the desktop: across
    // screens, its pixels there are what the desktop showed, where bringing the screen's own
    // image up again would blur them once more. (The picture is opaque where no screen is.)
    if (!m_combined.isNull() && fullyCovered && sameDensity(scale, m_combinedRatio)
        && sameDensity(scale, std::round(scale))) {
        const QPoint origin = rect.topLeft() - virtualGeometry().topLeft();
        const QRect pixels(origin * int(std::round(scale)), rect.size() * int(std::round(scale)));
        if (m_combined.rect().contains(pixels)) {
            QImage part = m_combined.copy(pixels);
            if (part.format() != QImage::Format_RGB32)
                part = std::move(part).convertToFormat(QImage::Format_RGB32);
            return part;
        }
    }

    // When opaque screens of the output's own whole-number density cover the whole area, every
    // output pixel is copied from exactly one screen pixel: the result is built opaque at once,
    // with no transparent fill and no conversion pass over it afterwards.
    bool plainCopy = fullyCovered && sameDensity(scale, std::round(scale));
    for (const ScreenImage &screen : m_screens) {
        if (plainCopy && screen.geometry.intersects(rect))
            plainCopy = screen.image.format() == QImage::Format_RGB32 && sameDensity(screen.devicePixelRatio, scale)
                && screen.image.size() == screen.geometry.size() * scale;
    }

    const QSize size(int(std::lround(rect.width() * scale)), int(std::lround(rect.height() * scale)));
    QImage output(size, plainCopy ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (output.isNull())
        return {};
    if (!plainCopy)
        output.fill(Qt::transparent);

    {
        QPainter painter(&output);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const ScreenImage &screen : m_screens) {
            const QRect part = screen.geometry.intersected(rect);
            if (part.isEmpty())
                continue;
            const double dpr = screen.devicePixelRatio;
            const QRectF source((part.x() - screen.geometry.x()) * dpr, (part.y() - screen.geometry.y()) * dpr,
                part.width() * dpr, part.height() * dpr);
            const QRectF target((part.x() - rect.x()) * scale, (part.y() - rect.y()) * scale, part.width() * scale,
                part.height() * scale);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, !sameDensity(dpr, scale));
            painter.drawImage(target, screen.image, source);
        }
    }

    if (fullyCovered && !plainCopy)
        output = std::move(output).convertToFormat(QImage::Format_RGB32);
    output.setDevicePixelRatio(1.0);
    return output;
}

DesktopSnapshot DesktopSnapshot::fromCombinedImage(const QImage &image, const QList<ScreenImage> &layout)
{
    QRect bounds;
    for (const ScreenImage &screen : layout)
        bounds = bounds.united(screen.geometry);
    if (image.isNull() || bounds.right() < bounds.left() || bounds.bottom() < bounds.top())
        return {};

    const double sx = double(image.width()) / bounds.width();
    const double sy = double(image.height()) / bounds.height();
    double highestRatio = 0;
    for (const ScreenImage &entry : layout)
        highestRatio = std::max(highestRatio, entry.devicePixelRatio);
    QList<ScreenImage> screens(layout.size());
    // Taken once here: the threads below write to their own elements and never touch the list.
    ScreenImage *const cutScreens = screens.data();
    // Each screen is cut (and scaled) into its own image from the shared, unchanging combined one.
    const auto cut = [&](qsizetype index) {
        const ScreenImage &entry = layout[index];
        const QRectF source((entry.geometry.x() - bounds.x()) * sx, (entry.geometry.y() - bounds.y()) * sy,
            entry.geometry.width() * sx, entry.geometry.height() * sy);
        // The smallest whole-pixel rectangle that contains the screen's part of the image.
        const int left = int(std::floor(source.left()));
        const int top = int(std::floor(source.top()));
        const int right = int(std::ceil(source.right()));
        const int bottom = int(std::ceil(source.bottom()));
        const QRect pixels(left, top, right - left, bottom - top);
        // A screen at the image's own density shares its pixels instead of copying them.
        QImage part = sharedPart(image, pixels);
        double ratio = sx;
        // The combined image comes at the highest scale of all outputs: an output of a lower
        // scale was enlarged into it. Brought back to its own scale (averaging) it has its
        // native size, and a capture of that screen alone is as sharp as the screen.
        if (entry.devicePixelRatio > 0 && !qFuzzyCompare(entry.devicePixelRatio, highestRatio)) {
            ratio = sx * entry.devicePixelRatio / highestRatio;
            const QSize native(qRound(entry.geometry.width() * ratio), qRound(entry.geometry.height() * ratio));
            if (!native.isEmpty())
                part = part.scaled(native, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            else
                ratio = sx;
        }
        cutScreens[index] = { entry.name, entry.geometry, ratio, std::move(part) };
    };
    // A screen brought down to its own scale takes as long as the copying of all the others: the
    // screens are done side by side, the first on this thread.
    std::vector<std::thread> helpers;
    for (qsizetype i = 1; i < layout.size(); ++i)
        helpers.emplace_back(cut, i);
    if (!layout.isEmpty())
        cut(0);
    for (std::thread &helper : helpers)
        helper.join();
    DesktopSnapshot snapshot(std::move(screens));
    // Kept where it is one density throughout, as the desktop's pictures are: the screens at that
    // density share it anyway.
    if (qFuzzyCompare(sx, sy) && isSnapshotFormat(image.format())) {
        snapshot.m_combined = image;
        snapshot.m_combinedRatio = sx;
    }
    return snapshot;
}

} // namespace ivoreld
