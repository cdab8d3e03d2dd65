#pragma once

#include "annotate/Annotation.h"

namespace ivoreld::annotate
{

// A numbered disc marking one step of a procedure.
class StepAnnotation : public Annotation
{
public:
    StepAnnotation(const Style &style, const QPointF &center, int number);

    QPointF center;
    int number;

    // The square the disc fills.
    QRectF circle() const;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const Source &source) const override;
    void translate(const QPointF &offset) override;
    std::unique_ptr<Annotation> clone() const override;
    void setDrag(const QPointF &start, const QPointF &current, Qt::KeyboardModifiers modifiers) override;
    bool isEmpty() const override;
    QPainterPath hitShape() const override;
    bool hitShapeIsFilled() const override;
};

} // namespace ivoreld::annotate
