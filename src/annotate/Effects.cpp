#include "annotate/Effects.h"

#include <algorithm>
#include <cmath>

namespace ivoreld::annotate
{

namespace
{

QImage::Format workingFormat(const QImage &image)
{
    return image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

// The largest text that fits in an area is about as tall as the area's smaller side, and the box says nothing
// about the size of the text under it, so the strength follows that side. Tried by eye and with an OCR engine:
// text filling the box stays readable at four blocks (or blur steps) across it and is barely hidden at three; at
// two nothing is left to read, and smaller text in the same box gets even fewer per letter.
constexpr qreal kBlocksPerSmallerSide = 2;

} // namespace

qreal hidingStrength(const QSize &area, qreal chosen)
{
    const qreal hiding = std::min(area.width(), area.height()) / kBlocksPerSmallerSide;
    // Written so that a chosen strength that is not a number gives way to the hiding one.
    return chosen > hiding ? chosen : hiding;
}

QImage pixelated(const QImage &image, qreal blockSize)
{
    if (image.isNull())
        return image;
    const int width = image.width();
    const int height = image.height();
    // Blocks larger than the image all give one block of its average: capping keeps the enlarged mosaic small.
    const qreal capped = std::min<qreal>(blockSize >= 2 ? blockSize : 2, std::max({ 2, width, height }));
    const int block = int(std::round(capped));

    const QImage source = image.convertToFormat(workingFormat(image));
    const QImage small = source.scaled(
        (width + block - 1) / block, (height + block - 1) / block, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    // Enlarging without smoothing, cut back to the original size: every output pixel takes its block's colour.
    QImage result(width, height, source.format());
    for (int y = 0; y < height; ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(small.constScanLine(y / block));
        auto *out = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < width; x += block)
            std::fill(out + x, out + std::min(width, x + block), in[x / block]);
    }
    return result;
}

QImage blurred(const QImage &image, qreal radius)
{
    if (image.isNull())
        return image;
    if (!(radius >= 2))
        radius = 2;
    const int width = image.width();
    const int height = image.height();
    const QImage source = image.convertToFormat(workingFormat(image));
    const int smallWidth = std::max(1, int(std::lround(width / radius)));
    const int smallHeight = std::max(1, int(std::lround(height / radius)));
    // Down to one pixel per radius, then back up in two smooth steps so that the blocks melt into each other.
    const QImage small = source.scaled(smallWidth, smallHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage middle = small.scaled(std::min(width, 3 * smallWidth), std::min(height, 3 * smallHeight),
        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return middle.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace ivoreld::annotate
