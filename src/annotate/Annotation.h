#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <functional>
#include <memory>

#include "annotate/Style.h"

class QPainter;

namespace ivoreld::annotate
{

// The pixels under an area, for the blur and pixelate effects: `rect` (document units) is where `image` lies.
struct SourcePixels {
    QImage image;
    QRectF rect;
};

// What lies under the items. `pixels` may be empty; `revision` changes whenever those pixels change, so that
// effect caches know when to read them again.
struct Source {
    std::function<SourcePixels(const QRectF &)> pixels;
    int revision = 0;
};

// One annotation item in document coordinates (logical units). Items are plain values behind a small
// polymorphic interface: the document owns them and paints them onto any painter.
class Annotation
{
public:
    enum class Kind { Rectangle, Ellipse, Line, Arrow, Pen, Highlighter, Text, Step, Blur, Pixelate };

    Annotation(Kind kind, const Style &style);
    virtual ~Annotation();
    Annotation &operator=(const Annotation &) = delete;

    Kind kind;
    Style style;

    // Everything the item paints, pen and outline included.
    virtual QRectF boundingRect() const = 0;
    virtual void paint(QPainter *painter, const Source &source) const = 0;
    // A hit on the shape (filled shapes also inside), widened by the tolerance and the item's own width.
    virtual bool hitTest(const QPointF &point, qreal tolerance) const;
    // Non-finite offsets are ignored: they would leave the item nowhere.
    virtual void translate(const QPointF &offset) = 0;
    virtual std::unique_ptr<Annotation> clone() const = 0;
    // The geometry made by dragging from start to current; non-finite points are ignored.
    virtual void setDrag(const QPointF &start, const QPointF &current, Qt::KeyboardModifiers modifiers) = 0;
    // Too small to keep.
    virtual bool isEmpty() const = 0;
    virtual QPainterPath hitShape() const = 0;
    virtual bool hitShapeIsFilled() const;
    virtual qreal hitWidth() const;

protected:
    Annotation(const Annotation &) = default;
    static bool isFinite(const QPointF &point);
};

} // namespace ivoreld::annotate
