/*
 * Draws a disc with its number centred inside. The centre and the style's diameter determine the
 * circle, which painting, bounds and hit testing all share, so they agree after a move or a change
 * of size.
 */
#include "annotate/StepAnnotation.h"

#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace ivoreld::annotate
{

// A centre that is not finite becomes the origin, and later moves ignore such values too, so the
// circle keeps a usable position.
StepAnnotation::StepAnnotation(const Style &style, const QPointF &center, int number)
    : Annotation(Kind::Step, style)
    , center(isFinite(center) ? center : QPointF())
    , number(number)
{
}

QRectF StepAnnotation::circle() const
{
    // With a diameter of 26, a centre at (100, 100) gives the square from (87, 87) to (113, 113).
    const qreal diameter = style.stepDiameter();
    return QRectF(center.x() - diameter / 2, center.y() - diameter / 2, diameter, diameter);
}

QRectF StepAnnotation::boundingRect() const
{
    // The outline's pen is centred on the circle's edge, so part of it falls outside the square.
    return circle().adjusted(-2, -2, 2, 2);
}

void StepAnnotation::paint(QPainter *painter, const Source &) const
{
    const qreal diameter = style.stepDiameter();
    const QColor contrast = contrastingColor(style.color);
    QColor outline = contrast;
    outline.setAlpha(200);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(outline, std::max(diameter / 16, 1.5), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(style.color);
    painter->drawEllipse(circle());

    // Two digits and more need a smaller font to stay inside the disc.
    QFont font = QGuiApplication::font();
    // A diameter of 26 gives 14 pixels for one digit and 11 for more. The lower bound is there
    // because a font's pixel size must be above zero.
    font.setPixelSize(std::max(1, int(std::lround((number < 10 ? 0.52 : 0.42) * diameter))));
    font.setWeight(QFont::Bold);
    painter->setFont(font);
    painter->setPen(contrast);
    painter->drawText(circle(), Qt::AlignCenter, QString::number(number));
    painter->restore();
}

void StepAnnotation::translate(const QPointF &offset)
{
    if (isFinite(offset))
        center += offset;
}

std::unique_ptr<Annotation> StepAnnotation::clone() const
{
    return std::unique_ptr<Annotation>(new StepAnnotation(*this));
}

void StepAnnotation::setDrag(const QPointF &, const QPointF &current, Qt::KeyboardModifiers)
{
    // The start of the drag does not matter: the disc is centred on the pointer.
    if (isFinite(current))
        center = current;
}

bool StepAnnotation::isEmpty() const
{
    // A click without a drag already makes a complete disc.
    return false;
}

QPainterPath StepAnnotation::hitShape() const
{
    QPainterPath path;
    path.addEllipse(circle());
    return path;
}

bool StepAnnotation::hitShapeIsFilled() const
{
    return true;
}

} // namespace ivoreld::annotate
