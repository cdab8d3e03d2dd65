#include "pin/PinView.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ivoreld
{

namespace
{

// Round percentages, so that the zoom a user lands on is one they can name; 100 % and 200 % are
// on it, where pixels are shown one for one and two for one.
constexpr std::array kZoomLadder { 0.1, 0.15, 0.2, 0.25, 0.33, 0.5, 0.67, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0,
    8.0 };
constexpr qreal kEpsilon = 1e-6;

} // namespace

PinView::PinView(QSizeF trueSize, QPointF topLeft)
    : m_trueSize(trueSize.expandedTo(QSizeF(1, 1)))
    , m_topLeft(topLeft)
{
}

QRect PinView::imageRect() const
{
    const QSizeF size = m_trueSize * m_zoom;
    return QRect(QPoint(qRound(m_topLeft.x()), qRound(m_topLeft.y())),
        QSize(std::max(1, qRound(size.width())), std::max(1, qRound(size.height()))));
}

qreal PinView::maxZoom() const
{
    const qreal longest = std::max(m_trueSize.width(), m_trueSize.height());
    // An image already larger than the bound can still be shown at its true size.
    return std::clamp(kMaxSide / longest, 1.0, kMaxZoom);
}

bool PinView::zoomBy(int notches, QPointF anchor)
{
    return setZoom(nextZoom(m_zoom, notches, maxZoom()), anchor);
}

bool PinView::setZoom(qreal zoom, QPointF anchor)
{
    const qreal bounded = std::clamp(zoom, kMinZoom, maxZoom());
    if (std::abs(bounded - m_zoom) < kEpsilon)
        return false;
    const QPointF onImage = (anchor - m_topLeft) / m_zoom;
    m_zoom = bounded;
    m_topLeft = anchor - onImage * m_zoom;
    return true;
}

bool PinView::changeOpacity(int notches)
{
    return setOpacity(m_opacity + notches * kOpacityStep);
}

bool PinView::setOpacity(qreal opacity)
{
    // Whole steps, so that adding and taking away notches ends where it started.
    const qreal bounded = std::clamp(std::round(opacity / kOpacityStep) * kOpacityStep, kMinOpacity, kMaxOpacity);
    if (std::abs(bounded - m_opacity) < kEpsilon)
        return false;
    m_opacity = bounded;
    return true;
}

qreal PinView::nextZoom(qreal zoom, int notches, qreal limit)
{
    const qreal top = std::clamp(limit, kMinZoom, kMaxZoom);
    qreal next = zoom;
    for (int step = 0; step < std::abs(notches); ++step) {
        if (notches > 0) {
            const auto above = std::find_if(
                kZoomLadder.cbegin(), kZoomLadder.cend(), [next](qreal rung) { return rung > next + kEpsilon; });
            next = above == kZoomLadder.cend() ? top : std::min(*above, top);
        } else {
            const auto below = std::find_if(
                kZoomLadder.crbegin(), kZoomLadder.crend(), [next](qreal rung) { return rung < next - kEpsilon; });
            next = below == kZoomLadder.crend() ? kMinZoom : *below;
        }
    }
    return std::clamp(next, kMinZoom, top);
}

QRect PinView::centredOn(QPoint pointer, QSize size, const QRect &available)
{
    QRect placed(pointer - QPoint(size.width() / 2, size.height() / 2), size);
    if (available.isEmpty())
        return placed;
    // The far edges first, so that an image larger than the area keeps its top-left corner in view.
    if (placed.right() > available.right())
        placed.moveRight(available.right());
    if (placed.bottom() > available.bottom())
        placed.moveBottom(available.bottom());
    if (placed.left() < available.left())
        placed.moveLeft(available.left());
    if (placed.top() < available.top())
        placed.moveTop(available.top());
    return placed;
}

} // namespace ivoreld
