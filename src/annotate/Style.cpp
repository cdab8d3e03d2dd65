#include "annotate/Style.h"

#include <algorithm>
#include <array>

namespace ivoreld::annotate
{

namespace
{

using Steps = std::array<qreal, 5>;

qreal at(const Steps &steps, int size)
{
    return steps[std::size_t(std::clamp(size, 0, 4))];
}

} // namespace

qreal Style::strokeWidth() const
{
    return at({ 2, 3, 5, 8, 12 }, size);
}

qreal Style::highlighterWidth() const
{
    return at({ 12, 18, 24, 32, 44 }, size);
}

qreal Style::fontPixelSize() const
{
    return at({ 14, 18, 24, 32, 44 }, size);
}

qreal Style::stepDiameter() const
{
    return at({ 20, 26, 32, 42, 54 }, size);
}

qreal Style::effectStrength() const
{
    return at({ 4, 7, 10, 15, 22 }, size);
}

QColor contrastingColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    const qreal luminance = 0.299 * rgb.red() + 0.587 * rgb.green() + 0.114 * rgb.blue();
    return luminance > 150 ? QColor(17, 24, 39) : QColor(Qt::white);
}

} // namespace ivoreld::annotate
