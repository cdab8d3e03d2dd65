#include "annotate/Annotation.h"

#include <QPainterPathStroker>
#include <cmath>

namespace ivoreld::annotate
{

Annotation::Annotation(Kind kind, const Style &style)
    : kind(kind)
    , style(style)
{
}

Annotation::~Annotation() = default;

bool Annotation::hitTest(const QPointF &point, qreal tolerance) const
{
    if (!isFinite(point))
        return false;
    if (!(tolerance >= 0) || std::isinf(tolerance))
        tolerance = 0;
    // Every shape lies inside the bounding rectangle, so a point farther away than the widened stroke reaches
    // cannot hit: this keeps hit testing among many items cheap.
    const qreal reach = tolerance + hitWidth() / 2 + 1;
    if (!boundingRect().adjusted(-reach, -reach, reach, reach).contains(point))
        return false;

    const QPainterPath shape = hitShape();
    if (hitShapeIsFilled() && shape.contains(point))
        return true;
    QPainterPathStroker stroker;
    stroker.setWidth(2 * tolerance + hitWidth());
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(shape).contains(point);
}

bool Annotation::hitShapeIsFilled() const
{
    return false;
}

qreal Annotation::hitWidth() const
{
    return style.strokeWidth();
}

bool Annotation::isFinite(const QPointF &point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

} // namespace ivoreld::annotate
