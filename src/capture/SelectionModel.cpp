/*
 * Turns a press, its moves and a release into a selection rectangle held within the bounds. The
 * press records the selection and the pointer position; later moves rebuild the selection from
 * that record and the total offset, not from the previous move, so a rectangle pushed back or cut
 * at the bounds recovers when the pointer returns. Edges are computed in 64 bits and narrowed by
 * rectFromEdges, then clamp cuts the result to the bounds. Release runs one last move before it
 * ends the gesture.
 */
#include "capture/SelectionModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <utility>

namespace ivoreld
{

namespace
{

// With a limit of 2^30 - 1, a rectangle reaching from -kLimit to kLimit is 2^31 - 1 wide, which is
// the largest int, so QRect's own width() still fits.
constexpr qint64 kLimit = SelectionModel::kCoordinateLimit;

// All arithmetic runs in 64 bits and only the results are brought back into range, so that no
// sum or difference of two coordinates can overflow.
qint64 limited(qint64 value)
{
    return std::clamp(value, -kLimit, kLimit);
}

QPoint limited(const QPoint &point)
{
    return QPoint(int(limited(point.x())), int(limited(point.y())));
}

// Takes inclusive edges and does not sort them: x2 == x1 - 1 passes through as an empty rectangle.
QRect rectFromEdges(qint64 x1, qint64 y1, qint64 x2, qint64 y2)
{
    return QRect(QPoint(int(limited(x1)), int(limited(y1))), QPoint(int(limited(x2)), int(limited(y2))));
}

// The outer edges: one past the last column and row.
struct Edges {
    qint64 left = 0;
    qint64 top = 0;
    qint64 right = 0;
    qint64 bottom = 0;
};

Edges outerEdges(const QRect &rect)
{
    return { rect.left(), rect.top(), qint64(rect.right()) + 1, qint64(rect.bottom()) + 1 };
}

qint64 width(const QRect &rect)
{
    return qint64(rect.right()) - rect.left() + 1;
}

qint64 height(const QRect &rect)
{
    return qint64(rect.bottom()) - rect.top() + 1;
}

// A rectangle given with a negative width or height covers the same columns or rows as its
// mirror image; an empty one stays empty (not valid).
QRect normalised(const QRect &rect)
{
    qint64 x1 = rect.left(), x2 = rect.right(), y1 = rect.top(), y2 = rect.bottom();
    // x2 == x1 - 1 means zero width, so only smaller values are mirrored. QRect(10, 0, -4, 5) has
    // left 10 and right 5 and becomes columns 6 to 9, four of them.
    if (x2 < x1 - 1)
        std::tie(x1, x2) = std::pair(x2 + 1, x1 - 1);
    if (y2 < y1 - 1)
        std::tie(y1, y2) = std::pair(y2 + 1, y1 - 1);
    return rectFromEdges(x1, y1, x2, y2);
}

bool isNear(qint64 position, qint64 edge, qint64 tolerance)
{
    return std::abs(position - edge) <= tolerance;
}

// Where a `length`-long span starting at `start` may start so that it lies within
// `low`…`high`, as far as it fits.
qint64 pushedInside(qint64 start, qint64 length, qint64 low, qint64 high)
{
    // In 0…99, a span of 10 starting at 95 is moved to 90. One of 120 would have to start at -20;
    // the inner max makes that `low`, which also keeps std::clamp's limits in order, and the
    // excess sticks out past `high`.
    return std::clamp(start, low, std::max(low, high - (length - 1)));
}

} // namespace

void SelectionModel::setBounds(const QRect &bounds)
{
    m_bounds = rectFromEdges(bounds.left(), bounds.top(), bounds.right(), bounds.bottom());
    // A selection wholly outside the new bounds becomes null. m_pressRect is left alone, so a drag
    // in progress goes on from its old start and is cut to the new bounds at the next move.
    if (m_rect.isValid())
        m_rect = clamp(m_rect);
}

void SelectionModel::setRect(const QRect &rect)
{
    const QRect clamped = clamp(normalised(rect));
    // Without bounds, clamp hands an empty rectangle back unchanged, so it is replaced by the null
    // one here.
    m_rect = clamped.isValid() ? clamped : QRect();
}

void SelectionModel::clear()
{
    m_rect = QRect();
    m_drag = Drag::None;
    m_handle = Handle::None;
}

QRect SelectionModel::clamp(const QRect &rect) const
{
    if (!m_bounds.isValid())
        return rect;
    const int x1 = std::max(rect.left(), m_bounds.left());
    const int y1 = std::max(rect.top(), m_bounds.top());
    const int x2 = std::min(rect.right(), m_bounds.right());
    const int y2 = std::min(rect.bottom(), m_bounds.bottom());
    if (x2 < x1 || y2 < y1)
        return QRect();
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

SelectionModel::Handle SelectionModel::handleAt(const QPoint &point, int tolerance) const
{
    if (!m_rect.isValid())
        return Handle::None;
    // Distances are measured to the outer edges: for columns 10 to 19 and a tolerance of 3, x from
    // 7 to 13 is near the left edge and 17 to 23 near the right one.
    const Edges e = outerEdges(m_rect);
    const qint64 x = point.x(), y = point.y(), t = tolerance;
    const bool left = isNear(x, e.left, t), right = isNear(x, e.right, t);
    const bool top = isNear(y, e.top, t), bottom = isNear(y, e.bottom, t);

    // Corners are tested before edges, or an edge would claim their area. On a selection so small
    // that all the edges are near, the top-left corner wins.
    if (left && top)
        return Handle::TopLeft;
    if (right && top)
        return Handle::TopRight;
    if (right && bottom)
        return Handle::BottomRight;
    if (left && bottom)
        return Handle::BottomLeft;
    if (e.left - t <= x && x <= e.right + t) {
        if (top)
            return Handle::Top;
        if (bottom)
            return Handle::Bottom;
    }
    if (e.top - t <= y && y <= e.bottom + t) {
        if (left)
            return Handle::Left;
        if (right)
            return Handle::Right;
    }
    return m_rect.contains(point) ? Handle::Inside : Handle::None;
}

SelectionModel::Handle SelectionModel::gripAt(const QPoint &point, int radius) const
{
    if (!m_rect.isValid())
        return Handle::None;
    const Edges e = outerEdges(m_rect);
    const qint64 middleX = e.left + (e.right - e.left) / 2, middleY = e.top + (e.bottom - e.top) / 2;
    const struct {
        qint64 x, y;
        Handle handle;
    } grips[] = { { e.left, e.top, Handle::TopLeft }, { middleX, e.top, Handle::Top },
        { e.right, e.top, Handle::TopRight }, { e.right, middleY, Handle::Right },
        { e.right, e.bottom, Handle::BottomRight }, { middleX, e.bottom, Handle::Bottom },
        { e.left, e.bottom, Handle::BottomLeft }, { e.left, middleY, Handle::Left } };
    // Where grips overlap on a small selection, the earlier one in the list is taken.
    for (const auto &grip : grips) {
        if (isNear(point.x(), grip.x, radius) && isNear(point.y(), grip.y, radius))
            return grip.handle;
    }
    return m_rect.contains(point) ? Handle::Inside : Handle::None;
}

void SelectionModel::press(const QPoint &point, int tolerance)
{
    pressHandle(point, handleAt(limited(point), tolerance));
}

void SelectionModel::pressHandle(const QPoint &point, Handle handle)
{
    // moved and resized work from this copy during a drag, so it has to be taken before m_rect
    // changes.
    m_pressRect = m_rect;
    m_pressPoint = limited(point);
    m_moved = false;
    m_handle = handle;
    switch (m_handle) {
    // The old selection stays visible until the drag threshold is crossed; only then does move
    // replace it.
    case Handle::None:
        m_drag = Drag::Create;
        break;
    case Handle::Inside:
        m_drag = Drag::Move;
        break;
    default:
        m_drag = Drag::Resize;
        break;
    }
}

void SelectionModel::move(const QPoint &point)
{
    if (m_drag == Drag::None)
        return;
    const QPoint p = limited(point);
    const qint64 dx = qint64(p.x()) - m_pressPoint.x();
    const qint64 dy = qint64(p.y()) - m_pressPoint.y();
    if (!m_moved) {
        // An offset of (2, 1) adds up to 3 and is still a click; (2, 2) reaches 4 and starts the
        // drag. Once started, coming back near the press point does not turn it into a click
        // again.
        if (std::abs(dx) + std::abs(dy) < kDragThreshold)
            return;
        m_moved = true;
    }

    switch (m_drag) {
    case Drag::None:
        break;
    case Drag::Create:
        // Both end points belong to the selection: from x = 10 to x = 14 it is five columns, and a
        // purely horizontal drag is one row high.
        m_rect = clamp(rectFromEdges(std::min(p.x(), m_pressPoint.x()), std::min(p.y(), m_pressPoint.y()),
            std::max(p.x(), m_pressPoint.x()), std::max(p.y(), m_pressPoint.y())));
        break;
    case Drag::Move:
        m_rect = moved(m_pressRect, dx, dy);
        break;
    case Drag::Resize:
        m_rect = resized(dx, dy);
        break;
    }
}

bool SelectionModel::release(const QPoint &point)
{
    if (m_drag == Drag::None)
        return false;
    // The release point counts even if no move reported it, so m_moved may be read only after this
    // call.
    move(point);
    const bool click = !m_moved;
    // A click outside the selection does not clear it; the caller learns of the click from the
    // return value.
    if (click && m_drag == Drag::Create)
        m_rect = m_pressRect;
    m_drag = Drag::None;
    m_handle = Handle::None;
    return click;
}

void SelectionModel::nudge(int dx, int dy, bool resize)
{
    if (!m_rect.isValid())
        return;
    if (resize) {
        // The left and top edges stay put. Columns 10 to 12 with dx = -5 would end at 7; the max
        // stops them at 10, one column wide.
        m_rect = clamp(
            rectFromEdges(m_rect.left(), m_rect.top(), std::max(qint64(m_rect.right()) + dx, qint64(m_rect.left())),
                std::max(qint64(m_rect.bottom()) + dy, qint64(m_rect.top()))));
    } else {
        m_rect = moved(m_rect, dx, dy);
    }
}

// Keeps the size and pushes the rectangle back inside the bounds (or inside the coordinate
// range when there are none); only a rectangle larger than the bounds is cut.
QRect SelectionModel::moved(const QRect &rect, qint64 dx, qint64 dy) const
{
    const QRect area = m_bounds.isValid() ? m_bounds : rectFromEdges(-kLimit, -kLimit, kLimit, kLimit);
    const qint64 w = width(rect), h = height(rect);
    const qint64 left = pushedInside(rect.left() + dx, w, area.left(), area.right());
    const qint64 top = pushedInside(rect.top() + dy, h, area.top(), area.bottom());
    // pushedInside has already placed a rectangle that fits, so clamp cuts just the part of an
    // oversized one that sticks out.
    return clamp(rectFromEdges(left, top, left + w - 1, top + h - 1));
}

// The handle's edges follow the pointer; dragged past the opposite edge the selection flips
// over, and dragged exactly onto it the selection collapses to nothing.
QRect SelectionModel::resized(qint64 dx, qint64 dy) const
{
    // Outer edges make a flip land next to the old rectangle. For columns 10 to 19 (edges 10 and
    // 20), dragging the left edge by 15 gives 25 and 20, swapped to 20 and 25: columns 20 to 24.
    // Dragging it by 10 makes both 20, and the result is null.
    Edges e = outerEdges(m_pressRect);
    switch (m_handle) {
    case Handle::TopLeft:
        e.left += dx;
        e.top += dy;
        break;
    case Handle::Top:
        e.top += dy;
        break;
    case Handle::TopRight:
        e.right += dx;
        e.top += dy;
        break;
    case Handle::Right:
        e.right += dx;
        break;
    case Handle::BottomRight:
        e.right += dx;
        e.bottom += dy;
        break;
    case Handle::Bottom:
        e.bottom += dy;
        break;
    case Handle::BottomLeft:
        e.left += dx;
        e.bottom += dy;
        break;
    case Handle::Left:
        e.left += dx;
        break;
    case Handle::None:
    case Handle::Inside:
        break;
    }
    if (e.right < e.left)
        std::swap(e.left, e.right);
    if (e.bottom < e.top)
        std::swap(e.top, e.bottom);
    if (e.left == e.right || e.top == e.bottom)
        return QRect();
    return clamp(rectFromEdges(e.left, e.top, std::max(e.right - 1, e.left), std::max(e.bottom - 1, e.top)));
}

std::optional<QPoint> selectionPoint(const QPointF &position)
{
    // NaN would pass through std::clamp, and converting it to int is undefined.
    if (!std::isfinite(position.x()) || !std::isfinite(position.y()))
        return std::nullopt;
    // Floor, not truncation: -0.5 belongs to column -1, while a plain cast would give 0. The clamp
    // comes before the cast because a double outside int's range must not be converted.
    const auto coordinate
        = [](double value) { return int(std::clamp(std::floor(value), -double(kLimit), double(kLimit))); };
    return QPoint(coordinate(position.x()), coordinate(position.y()));
}

} // namespace ivoreld
