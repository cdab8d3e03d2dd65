/*
 * Gathers pointer positions into a free-hand stroke and draws them as one smooth curve. Dragging
 * feeds addPoint(), which filters the points and widens the stored extent. The bounds come from
 * that extent without a look at the points, so code that changes the points must change the extent
 * with them.
 */
#include "annotate/PathAnnotation.h"

#include <QLineF>
#include <QPainter>
#include <algorithm>

namespace ivoreld::annotate
{

PathAnnotation::PathAnnotation(Kind kind, const Style &style, const QPointF &first)
    : Annotation(kind, style)
{
    // A first point that is not finite leaves the stroke empty, and addPoint() then starts the
    // extent at the first point it accepts.
    if (isFinite(first)) {
        m_points.append(first);
        m_extent = QRectF(first, QSizeF(0, 0));
    }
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
    if (m_points.isEmpty())
        return path;
    path.moveTo(m_points.first());
    // Points (0, 0), (10, 0), (10, 10) give curves ending at (5, 0) and (10, 5), then a line to
    // (10, 10). Neighbouring curves meet on a segment's midpoint and both run along that segment,
    // hence no corner.
    for (qsizetype i = 1; i < m_points.size(); ++i)
        path.quadTo(m_points[i - 1], (m_points[i - 1] + m_points[i]) / 2);
    path.lineTo(m_points.last());
    return path;
}

void PathAnnotation::addPoint(const QPointF &point)
{
    if (!isFinite(point))
        return;
    if (m_points.isEmpty()) {
        m_extent = QRectF(point, QSizeF(0, 0));
    } else {
        // The distance is taken from the last point kept, so a slow drag still adds a point once
        // it has gone half a unit.
        if (QLineF(m_points.last(), point).length() < 0.5)
            return;
        // Built by hand because united() ignores a null rectangle, which is what the extent of a
        // single point is.
        m_extent = QRectF(QPointF(std::min(m_extent.left(), point.x()), std::min(m_extent.top(), point.y())),
            QPointF(std::max(m_extent.right(), point.x()), std::max(m_extent.bottom(), point.y())));
    }
    m_points.append(point);
}

QRectF PathAnnotation::boundingRect() const
{
    if (m_points.isEmpty())
        return QRectF();
    // The curve cannot leave the extent of its control points, so half the pen's width and a
    // little spare are enough.
    const qreal margin = width() / 2 + 2;
    return m_extent.adjusted(-margin, -margin, margin, margin);
}

void PathAnnotation::paint(QPainter *painter, const Source &) const
{
    if (m_points.isEmpty())
        return;
    QColor color = style.color;
    // This replaces the colour's own alpha, so what lies under the highlighter shows through.
    if (kind == Kind::Highlighter)
        color.setAlpha(96);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, width(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    // A lone point gives a path without length; drawPoint() with the round cap leaves a dot.
    if (m_points.size() == 1)
        painter->drawPoint(m_points.first());
    else
        painter->drawPath(smoothPath());
    painter->restore();
}

void PathAnnotation::translate(const QPointF &offset)
{
    if (!isFinite(offset))
        return;
    for (QPointF &point : m_points)
        point += offset;
    m_extent.translate(offset);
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
    return m_points.isEmpty();
}

QPainterPath PathAnnotation::hitShape() const
{
    return smoothPath();
}

} // namespace ivoreld::annotate
