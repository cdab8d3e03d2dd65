/*
 * Compares colours by their worst channel and counts matching pixels in a rectangle; alpha is
 * ignored.
 */
#include "support/PixelChecks.h"

#include <algorithm>
#include <cstdlib>

namespace ivoreld::test
{

int channelDistance(QRgb a, QRgb b)
{
    return std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
}

int pixelsNear(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    // Clipping keeps pixel() within the image; an area wholly outside counts 0.
    const QRect inside = area.intersected(image.rect());
    for (int row = inside.top(); row <= inside.bottom(); ++row) {
        // For pure red, (243, 12, 0) still counts and (243, 13, 0) does not.
        for (int column = inside.left(); column <= inside.right(); ++column)
            count += channelDistance(image.pixel(column, row), colour.rgb()) <= 12;
    }
    return count;
}

} // namespace ivoreld::test
