#pragma once

#include <QImage>

namespace ivoreld::annotate
{

// A mosaic of blocks of about `blockSize` pixels (at least 2), each the average of the pixels it covers.
QImage pixelated(const QImage &image, qreal blockSize);
// The image with detail below about `radius` pixels (at least 2) smoothed away.
QImage blurred(const QImage &image, qreal radius);

} // namespace ivoreld::annotate
