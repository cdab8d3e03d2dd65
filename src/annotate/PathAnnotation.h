#pragma once

#include <QList>

#include "annotate/Annotation.h"

namespace ivoreld::annotate
{

// Free-hand pen and highlighter strokes.
class PathAnnotation : public Annotation
{
public:
    PathAnnotation(Kind kind, const Style &style, const QPointF &first);

    const QList<QPointF> &points() const { return m_points; }

    // The stroke's width: the highlighter's is much wider than the pen's.
    qreal width() const;
    // Quadratic curves through the midpoints of the points, so that the stroke shows no corners.
    QPainterPath smoothPath() const;
    // Appends the point unless it lies within half a unit of the last one (or is not finite).
    void addPoint(const QPointF &point);

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const Source &source) const override;
    void translate(const QPointF &offset) override;
    std::unique_ptr<Annotation> clone() const override;
    void setDrag(const QPointF &start, const QPointF &current, Qt::KeyboardModifiers modifiers) override;
    bool isEmpty() const override;
    QPainterPath hitShape() const override;
    qreal hitWidth() const override;

private:
    QList<QPointF> m_points;
    // The points' extent, kept up to date as points come in: a stroke being drawn asks for it at every
    // pointer move, and it may hold a great many points.
    QRectF m_extent;
};

} // namespace ivoreld::annotate
