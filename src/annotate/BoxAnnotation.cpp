/*
 * Keeps one rectangle in document coordinates and derives drawing, bounds and hit shape from it.
 * setDrag() and translate() change that rectangle and ignore values that are not finite. Plain
 * shapes are painted directly with a pen or a brush, while effect boxes ask the Source for the
 * pixels below them and draw a processed copy. That copy lives in mutable members, so painting a
 * const box can still refresh it.
 */
#include "annotate/BoxAnnotation.h"

#include <QPainter>
#include <cmath>

#include "annotate/Effects.h"

namespace ivoreld::annotate
{

namespace
{

// qFuzzyCompare() is relative and matches 0 only with exactly 0, so a box at the origin needs an
// absolute tolerance: 0 and 1e-13 count as the same here.
bool sameCoordinate(qreal a, qreal b)
{
    if (a == 0 || b == 0)
        return std::abs(a - b) <= 1e-12;
    return qFuzzyCompare(a, b);
}

bool sameRect(const QRectF &a, const QRectF &b)
{
    return sameCoordinate(a.x(), b.x()) && sameCoordinate(a.y(), b.y()) && sameCoordinate(a.width(), b.width())
        && sameCoordinate(a.height(), b.height());
}

} // namespace

BoxAnnotation::BoxAnnotation(Kind kind, const Style &style, const QRectF &rect)
    : Annotation(kind, style)
    , rect(rect)
{
}

bool BoxAnnotation::isEffect() const
{
    return kind == Kind::Blur || kind == Kind::Pixelate;
}

QRectF BoxAnnotation::boundingRect() const
{
    // The outline is centred on the edge, so half of it lies outside: a stroke of 6 gives a margin
    // of 4. Effects are clipped to the rectangle and need only the 1.
    const qreal margin = isEffect() ? 1 : 1 + style.strokeWidth() / 2;
    return rect.adjusted(-margin, -margin, margin, margin);
}

void BoxAnnotation::paint(QPainter *painter, const Source &source) const
{
    if (isEffect()) {
        paintEffect(painter, source);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (style.filled) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(style.color);
    } else {
        painter->setPen(QPen(style.color, style.strokeWidth(), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter->setBrush(Qt::NoBrush);
    }
    if (kind == Kind::Ellipse)
        painter->drawEllipse(rect);
    else
        painter->drawRect(rect);
    painter->restore();
}

bool BoxAnnotation::cacheIsStale(const Source &source) const
{
    return !sameRect(m_cachedRect, rect) || m_cachedSize != style.size || m_cachedRevision != source.revision;
}

void BoxAnnotation::paintEffect(QPainter *painter, const Source &source) const
{
    if (!source.pixels) {
        painter->fillRect(rect, QColor(128, 128, 128));
        return;
    }
    if (cacheIsStale(source)) {
        // The keys are stored before the source is asked, so an empty answer is remembered too and
        // not requested again on each paint.
        m_cachedRect = rect;
        m_cachedSize = style.size;
        m_cachedRevision = source.revision;
        m_cachedImage = QImage();
        const SourcePixels answer = source.pixels(rect);
        if (!answer.image.isNull() && answer.rect.width() > 0) {
            // Image pixels per document unit: 200 pixels for a width of 100 give 2, so a strength
            // of 8 units becomes 16 pixels.
            const qreal scale = answer.image.width() / answer.rect.width();
            // The size step sets a floor; what hides text of any size in this box is decided from its pixels.
            const qreal strength = hidingStrength(answer.image.size(), style.effectStrength() * scale);
            m_cachedImage = kind == Kind::Blur ? blurred(answer.image, strength) : pixelated(answer.image, strength);
            m_cachedTarget = answer.rect;
        }
    }
    if (m_cachedImage.isNull())
        return;
    painter->save();
    // The answer may be aligned outward to whole pixels and reach past the box, so the surplus is
    // cut off.
    painter->setClipRect(rect, Qt::IntersectClip);
    // Smoothing suits a blur, but would soften the hard block edges of a pixelated image.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, kind == Kind::Blur);
    painter->drawImage(m_cachedTarget, m_cachedImage);
    painter->restore();
}

void BoxAnnotation::translate(const QPointF &offset)
{
    if (isFinite(offset))
        rect.translate(offset);
}

std::unique_ptr<Annotation> BoxAnnotation::clone() const
{
    // The copy takes the cached effect image along, so a clone with the same rectangle need not
    // compute it again.
    return std::unique_ptr<Annotation>(new BoxAnnotation(*this));
}

void BoxAnnotation::setDrag(const QPointF &start, const QPointF &current, Qt::KeyboardModifiers modifiers)
{
    if (!isFinite(start) || !isFinite(current))
        return;
    QPointF end = current;
    // Shift makes a square from the longer side and keeps the drag's direction. From (10, 10) to
    // (40, -5) the side is 30, the end becomes (40, -20), and normalizing gives a 30 by 30 box at
    // (10, -20).
    if (modifiers & Qt::ShiftModifier) {
        const QPointF delta = current - start;
        const qreal side = std::max(std::abs(delta.x()), std::abs(delta.y()));
        end = start + QPointF(delta.x() < 0 ? -side : side, delta.y() < 0 ? -side : side);
    }
    rect = QRectF(start, end).normalized();
}

bool BoxAnnotation::isEmpty() const
{
    // Written as a negated comparison so that NaN sizes count as empty as well.
    return !(rect.width() >= 2 && rect.height() >= 2);
}

QPainterPath BoxAnnotation::hitShape() const
{
    QPainterPath path;
    if (kind == Kind::Ellipse)
        path.addEllipse(rect);
    else
        path.addRect(rect);
    return path;
}

bool BoxAnnotation::hitShapeIsFilled() const
{
    return isEffect() || style.filled;
}

} // namespace ivoreld::annotate
