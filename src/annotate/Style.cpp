/*
 * Turns a style's size step into lengths and picks a readable colour to set against another. The
 * lengths grow with the units per screen pixel, except the effect strength, which is taken from
 * its table unscaled.
 */
#include "annotate/Style.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ivoreld::annotate
{

namespace
{

using Steps = std::array<qreal, 5>;

qreal at(const Steps &steps, int size)
{
    // The index is not checked by the array, so the clamp is what keeps it inside: 7 reads the
    // last entry, -1 the first.
    return steps[std::size_t(std::clamp(size, 0, 4))];
}

// A scale that is not a positive number counts as 1.
qreal onScreen(const Steps &steps, const Style &style)
{
    const qreal scale = style.unitsPerScreenPixel;
    // Step 1 of the strokes at 4 units per screen pixel gives 3 * 4 = 12.
    return at(steps, style.size) * (scale > 0 && std::isfinite(scale) ? scale : 1.0);
}

} // namespace

qreal Style::strokeWidth() const
{
    return onScreen({ 2, 3, 5, 8, 12 }, *this);
}

qreal Style::highlighterWidth() const
{
    return onScreen({ 12, 18, 24, 32, 44 }, *this);
}

qreal Style::fontPixelSize() const
{
    return onScreen({ 14, 18, 24, 32, 44 }, *this);
}

qreal Style::stepDiameter() const
{
    return onScreen({ 20, 26, 32, 42, 54 }, *this);
}

qreal Style::effectStrength() const
{
    return at({ 4, 7, 10, 15, 22 }, size);
}

QColor contrastingColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    // The weights add up to 1, so the result runs from 0 to 255. The colour (239, 68, 68) comes to
    // about 119 and gets white.
    const qreal luminance = 0.299 * rgb.red() + 0.587 * rgb.green() + 0.114 * rgb.blue();
    return luminance > 150 ? QColor(17, 24, 39) : QColor(Qt::white);
}

} // namespace ivoreld::annotate
