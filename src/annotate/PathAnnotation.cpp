#include "annotate/PathAnnotation.h"

#include <QLineF>
#include <QPainter>
#include <algorithm>

namespace ivoreld::annotate
{

PathAnnotation::PathAnnotation(Kind kind, const Style &style, const QPointF &first)
    : Annotation(kind, style)
{
    if (isFinite(first))
        points.append(first);
}

qreal PathAnnotation::width() const
{
    return kind == Kind::Highlighter ? style.highlighterWidth() : style.strokeWidth();
}

qreal PathAnnotation::hitWidth() const
{
    return width();
}

QPainterPath PathAnnotation::smoothPath() const
{
    QPainterPath path;
    if (points.isEmpty())
        return path;
    path.moveTo(points.first());
    for (qsizetype i = 1; i < points.size(); ++i)
        path.quadTo(points[i - 1], (points[i - 1] + points[i]) / 2);
    path.lineTo(points.last());
    return path;
}

void PathAnnotation::addPoint(const QPointF &point)
{
    if (!isFinite(point))
        return;
    if (!points.isEmpty() && QLineF(points.last(), point).length() < 0.5)
        return;
    points.append(point);
}

QRectF PathAnnotation::boundingRect() const
{
    if (points.isEmpty())
        return QRectF();
    qreal left = points.first().x(), right = left, top = points.first().y(), bottom = top;
    for (const QPointF &point : points) {
        left = std::min(left, point.x());
        right = std::max(right, point.x());
        top = std::min(top, point.y());
        bottom = std::max(bottom, point.y());
    }
    const qreal margin = width() / 2 + 2;
    return QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-margin, -margin, margin, margin);
}

void PathAnnotation::paint(QPainter *painter, const Source &) const
{
    if (points.isEmpty())
        return;
    QColor color = style.color;
    if (kind == Kind::Highlighter)
        color.setAlpha(96);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, width(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    if (points.size() == 1)
        painter->drawPoint(points.first());
    else
        painter->drawPath(smoothPath());
    painter->restore();
}

void PathAnnotation::translate(const QPointF &offset)
{
    if (!isFinite(offset))
        return;
    for (QPointF &point : points)
        point += offset;
}

std::unique_ptr<Annotation> PathAnnotation::clone() const
{
    return std::unique_ptr<Annotation>(new PathAnnotation(*this));
}

void PathAnnotation::setDrag(const QPointF &, const QPointF &current, Qt::KeyboardModifiers)
{
    addPoint(current);
}

bool PathAnnotation::isEmpty() const
{
    return points.isEmpty();
}

QPainterPath PathAnnotation::hitShape() const
{
    return smoothPath();
}

} // namespace ivoreld::annotate
