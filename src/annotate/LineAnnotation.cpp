/*
 * Measures, draws and drags a straight segment, adding a filled triangular head at p2 for arrows.
 * The two end points and the style are the whole state: length, head, bounds and hit path are
 * worked out from them on each call, so nothing needs refreshing after a move or a drag.
 */
#include "annotate/LineAnnotation.h"

#include <QLineF>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace ivoreld::annotate
{

LineAnnotation::LineAnnotation(Kind kind, const Style &style, const QPointF &p1, const QPointF &p2)
    : Annotation(kind, style)
    , p1(p1)
    , p2(p2)
{
}

qreal LineAnnotation::length() const
{
    return QLineF(p1, p2).length();
}

qreal LineAnnotation::headLength() const
{
    return std::min(std::max(style.strokeWidth() * 3.5 + 6, 10.0), length());
}

QRectF LineAnnotation::boundingRect() const
{
    // The head's corners stand 0.55 of its length off the line, more than the stroke does: for a
    // stroke of 3 the margin grows from 3.5 to 11.9.
    qreal margin = 2 + style.strokeWidth() / 2;
    if (kind == Kind::Arrow)
        margin = std::max(margin, headLength() * 0.6 + 2);
    return QRectF(p1, p2).normalized().adjusted(-margin, -margin, margin, margin);
}

void LineAnnotation::paint(QPainter *painter, const Source &) const
{
    const qreal width = style.strokeWidth();
    const qreal lineLength = length();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(style.color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Below one unit the direction means little and the division by the length could be by zero,
    // so even an arrow is drawn as a plain line.
    if (kind != Kind::Arrow || lineLength < 1) {
        painter->drawLine(p1, p2);
        painter->restore();
        return;
    }
    const qreal head = headLength();
    const QPointF unit = (p2 - p1) / lineLength;
    const QPointF normal(unit.y(), -unit.x());
    const QPointF base = p2 - head * unit;
    // The shaft reaches into the head so that no gap shows between them.
    painter->drawLine(p1, base + std::min(width, head / 2) * unit);
    painter->setPen(Qt::NoPen);
    painter->setBrush(style.color);
    painter->drawPolygon(QPolygonF({ p2, base + 0.55 * head * normal, base - 0.55 * head * normal }));
    painter->restore();
}

void LineAnnotation::translate(const QPointF &offset)
{
    if (!isFinite(offset))
        return;
    p1 += offset;
    p2 += offset;
}

std::unique_ptr<Annotation> LineAnnotation::clone() const
{
    return std::unique_ptr<Annotation>(new LineAnnotation(*this));
}

void LineAnnotation::setDrag(const QPointF &start, const QPointF &current, Qt::KeyboardModifiers modifiers)
{
    if (!isFinite(start) || !isFinite(current))
        return;
    p1 = start;
    p2 = current;
    const qreal lineLength = length();
    if ((modifiers & Qt::ShiftModifier) && lineLength > 0) {
        const QPointF delta = current - start;
        const qreal angle = std::atan2(delta.y(), delta.x()) * 180 / M_PI;
        // Shift turns the line to the nearest multiple of 45 degrees and keeps its length: 50
        // degrees becomes 45, 100 becomes 90. The end therefore leaves the pointer but stays as
        // far from the start.
        const qreal snapped = std::round(angle / 45) * 45 * M_PI / 180;
        p2 = p1 + lineLength * QPointF(std::cos(snapped), std::sin(snapped));
    }
}

bool LineAnnotation::isEmpty() const
{
    // Written as a negation so that a length that is not a number counts as empty too.
    return !(length() >= 3);
}

QPainterPath LineAnnotation::hitShape() const
{
    QPainterPath path(p1);
    path.lineTo(p2);
    return path;
}

} // namespace ivoreld::annotate
