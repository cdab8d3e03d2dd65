#pragma once

#include <QPointF>
#include <QRect>
#include <QSizeF>

namespace ivoreld
{

// Where a pinned image lies on the screen, how far it is zoomed and how opaque it is. The pin's
// window draws what this says and hands it the wheel, the keys and the drags.
class PinView
{
public:
    static constexpr qreal kMinZoom = 0.1;
    static constexpr qreal kMaxZoom = 8.0;
    static constexpr qreal kMinOpacity = 0.2;
    static constexpr qreal kMaxOpacity = 1.0;
    static constexpr qreal kOpacityStep = 0.1;
    // The longest side a zoomed pin may reach, in logical units: its window's pixels are held in
    // memory while it is shown, and a screen-sized capture at 800 % would take half a gigabyte.
    static constexpr qreal kMaxSide = 6144;

    // `trueSize`: the image's size on the screen at 100 %, in logical units; `topLeft`: where it starts.
    PinView(QSizeF trueSize, QPointF topLeft);

    qreal zoom() const { return m_zoom; }
    qreal opacity() const { return m_opacity; }
    // The image's rectangle on the screen, in logical units, at the current zoom.
    QRect imageRect() const;
    // Shown larger than its pixels: drawn with sharp pixels rather than smoothed ones.
    bool enlarged() const { return m_zoom > 1.0; }
    // The largest zoom this image may take: 800 %, or less where that would pass kMaxSide.
    qreal maxZoom() const;

    // Wheel notches (positive: larger), along a ladder of round percentages. The point of the
    // image under `anchor` (screen, logical) stays under it. False when nothing changed.
    bool zoomBy(int notches, QPointF anchor);
    // Bounded like the wheel; the point under `anchor` stays where it is.
    bool setZoom(qreal zoom, QPointF anchor);
    // Ten percentage points a notch (positive: more opaque). False when nothing changed.
    bool changeOpacity(int notches);
    bool setOpacity(qreal opacity);
    void moveBy(QPointF delta) { m_topLeft += delta; }
    void moveTo(QPointF topLeft) { m_topLeft = topLeft; }

    // The zoom `notches` steps up or down the ladder from `zoom`, bounded by `limit` and kMinZoom.
    static qreal nextZoom(qreal zoom, int notches, qreal limit = kMaxZoom);
    // Where an image of `size` opens when nothing says where: centred on the pointer, and moved
    // into the screen's available area as far as it fits there.
    static QRect centredOn(QPoint pointer, QSize size, const QRect &available);

private:
    QSizeF m_trueSize;
    QPointF m_topLeft;
    qreal m_zoom = 1.0;
    qreal m_opacity = 1.0;
};

} // namespace ivoreld
