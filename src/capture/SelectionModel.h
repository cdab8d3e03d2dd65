#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <optional>

namespace ivoreld
{

// The rectangle the user draws, moves and resizes, and the press-drag-release gesture that
// changes it. A plain value: no signals, no painting. Rectangles have inclusive right and bottom
// edges (QRect's own convention); the null rectangle means nothing is selected.
//
// Coordinates are desktop logical units. Everything is kept within ±kCoordinateLimit, so that
// widths and offsets never overflow whatever points arrive.
class SelectionModel
{
public:
    // Clockwise from the top-left corner after Inside.
    enum class Handle { None, Inside, TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left };
    enum class Drag { None, Create, Move, Resize };

    static constexpr int kCoordinateLimit = (1 << 30) - 1;
    // A press becomes a drag once the pointer is this far away (|dx| + |dy|).
    static constexpr int kDragThreshold = 4;

    // A non-valid bounds rectangle means no limit.
    void setBounds(const QRect &bounds);
    // Normalised and clamped; an empty rectangle clears the selection.
    void setRect(const QRect &rect);
    // Ends any gesture; the bounds stay.
    void clear();
    QRect clamp(const QRect &rect) const;

    Handle handleAt(const QPoint &point, int tolerance) const;
    // Only the eight grips themselves: squares of `radius` around the corners and the edges'
    // middles. Elsewhere Inside or None, so that a press near an edge can go to a drawing tool.
    Handle gripAt(const QPoint &point, int radius) const;

    void press(const QPoint &point, int tolerance);
    // Starts the gesture that `handle` stands for: Create for None, Move for Inside, else Resize.
    void pressHandle(const QPoint &point, Handle handle);
    void move(const QPoint &point);
    // True when the gesture was a click: the pointer never left the drag threshold.
    bool release(const QPoint &point);

    // Moves the selection, or with `resize` moves its right and bottom edges, keeping it at
    // least one unit wide and high.
    void nudge(int dx, int dy, bool resize);

    const QRect &rect() const { return m_rect; }
    const QRect &bounds() const { return m_bounds; }
    Drag drag() const { return m_drag; }
    Handle handle() const { return m_handle; }
    bool hasSelection() const { return m_rect.isValid(); }

private:
    QRect moved(const QRect &rect, qint64 dx, qint64 dy) const;
    QRect resized(qint64 dx, qint64 dy) const;

    QRect m_bounds;
    QRect m_rect;
    Drag m_drag = Drag::None;
    Handle m_handle = Handle::None;
    QPoint m_pressPoint;
    QRect m_pressRect;
    bool m_moved = false;
};

// The integer desktop point under a pointer position (rounded down), or nothing for a position
// that is not a finite number. Far-away positions are pulled in to the model's coordinate limit.
std::optional<QPoint> selectionPoint(const QPointF &position);

} // namespace ivoreld
