#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

// Small measures for comparing what a program showed or saved with what it should have.
namespace ivoreld::test
{

// The largest difference of one colour channel between two pixels.
int channelDistance(QRgb a, QRgb b);

// How many pixels of the image's area are within a small distance of the colour (antialiased
// edges of an annotation count).
int pixelsNear(const QImage &image, const QRect &area, const QColor &colour);

} // namespace ivoreld::test
