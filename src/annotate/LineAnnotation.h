#pragma once

#include "annotate/Annotation.h"

namespace ivoreld::annotate
{

// Straight lines and arrows from p1 to p2; an arrow's head sits on p2.
class LineAnnotation : public Annotation
{
public:
    LineAnnotation(Kind kind, const Style &style, const QPointF &p1, const QPointF &p2);

    QPointF p1;
    QPointF p2;

    // The arrow head's length along the line: never longer than the line itself.
    qreal headLength() const;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const Source &source) const override;
    void translate(const QPointF &offset) override;
    std::unique_ptr<Annotation> clone() const override;
    void setDrag(const QPointF &start, const QPointF &current, Qt::KeyboardModifiers modifiers) override;
    bool isEmpty() const override;
    QPainterPath hitShape() const override;

private:
    qreal length() const;
};

} // namespace ivoreld::annotate
