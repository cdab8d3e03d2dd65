#pragma once

#include "annotate/Annotation.h"

namespace ivoreld::annotate
{

// Rectangles, ellipses, and the blur and pixelate boxes that hide what lies under them.
class BoxAnnotation : public Annotation
{
public:
    BoxAnnotation(Kind kind, const Style &style, const QRectF &rect);

    QRectF rect;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const Source &source) const override;
    void translate(const QPointF &offset) override;
    std::unique_ptr<Annotation> clone() const override;
    void setDrag(const QPointF &start, const QPointF &current, Qt::KeyboardModifiers modifiers) override;
    bool isEmpty() const override;
    QPainterPath hitShape() const override;
    bool hitShapeIsFilled() const override;

    // Blur or pixelate what the source holds under `rect`; the result is kept until the rectangle, the size
    // step or the source's revision changes.
    void paintEffect(QPainter *painter, const Source &source) const;

private:
    bool isEffect() const;
    bool cacheIsStale(const Source &source) const;

    mutable QImage m_cachedImage;
    mutable QRectF m_cachedTarget;
    mutable QRectF m_cachedRect;
    mutable int m_cachedSize = -1;
    mutable int m_cachedRevision = 0;
};

} // namespace ivoreld::annotate
