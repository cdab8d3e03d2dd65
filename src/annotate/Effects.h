#pragma once

#include <QImage>
#include <QSize>

namespace ivoreld::annotate
{

// The block size or blur radius, in pixels, for an effect over an area of `area` pixels: strong enough that no
// text fitting inside stays readable, whatever its size, and never weaker than `chosen` (the size step's strength
// in pixels).
qreal hidingStrength(const QSize &area, qreal chosen);

// A mosaic of blocks of about `blockSize` pixels (at least 2), each the average of the pixels it covers.
QImage pixelated(const QImage &image, qreal blockSize);
// The image with detail below about `radius` pixels (at least 2) smoothed away.
QImage blurred(const QImage &image, qreal radius);

} // namespace ivoreld::annotate
