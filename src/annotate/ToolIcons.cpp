/*
 * Builds icons from vector shapes laid out in a square of 20 by 20 units. The public functions put
 * their arguments into a closure and hand it to makeIcon(), which maps the square onto the
 * requested rectangle, sets antialiasing and fades the disabled state before it runs the closure.
 * From there drawTool() or drawGlyph() sets a plain pen and no brush and picks the shape, so
 * helpers that need a fill or another width set it themselves.
 */
#include "annotate/ToolIcons.h"

#include <QFont>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <cmath>
#include <utility>

#include "platform/DrawnIcon.h"

namespace ivoreld::annotate
{

namespace
{

// Both the span of the coordinates below and the size passed to drawnIcon(). The shapes hold fixed
// numbers, so another value would leave them off centre.
constexpr int kIconSize = 20;
constexpr qreal kStrokeWidth = 1.6;
constexpr qreal kThinStrokeWidth = 1.2;
constexpr qreal kDisabledOpacity = 0.3;

QPen strokePen(const QColor &color, qreal width = kStrokeWidth)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// Draws the points as one open stroke, so the pen's join rounds the corners and the last point is
// not linked to the first.
void drawPolyline(QPainter &painter, std::initializer_list<QPointF> points)
{
    const QPolygonF polyline(points);
    painter.drawPolyline(polyline);
}

void drawPointer(QPainter &painter, const QColor &color)
{
    painter.setPen(strokePen(color, kThinStrokeWidth));
    painter.setBrush(color);
    const QPolygonF arrow(
        { { 6, 3 }, { 6, 16 }, { 9.3, 12.8 }, { 11.8, 18 }, { 13.8, 17 }, { 11.3, 11.9 }, { 15.5, 11.5 } });
    painter.drawPolygon(arrow);
}

void drawArrow(QPainter &painter, const QColor &color)
{
    painter.setPen(strokePen(color));
    painter.drawLine(QPointF(4, 16), QPointF(13, 7));

    const QPointF tip(16.5, 3.5);
    const QPointF toTail = QPointF(4, 16) - tip;
    // Dividing by the length gives a unit vector from the tip towards the tail; turning it by a
    // right angle gives the direction across the shaft. Here the vector (-12.5, 12.5) has a length
    // of about 17.7, so `along` is about (-0.71, 0.71) and the head's base lies 6 units back, near
    // (12.3, 7.7). The shaft stops at (13, 7), inside the head, which hides its round end.
    const qreal length = std::hypot(toTail.x(), toTail.y());
    const QPointF along = toTail / length;
    const QPointF across(-along.y(), along.x());
    const QPointF base = tip + along * 6;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPolygon(QPolygonF({ tip, base + across * 3.6, base - across * 3.6 }));
}

void drawPen(QPainter &painter, const QColor &color)
{
    painter.setPen(strokePen(color));
    // Two curves joined at (12, 9) form one wavy stroke. The path is open, and painting it relies
    // on the empty brush set by the caller: with a brush Qt would close and fill it.
    QPainterPath path(QPointF(3, 14));
    path.cubicTo(QPointF(6, 4), QPointF(9, 18), QPointF(12, 9));
    path.cubicTo(QPointF(13.5, 5), QPointF(16, 8), QPointF(17, 6));
    painter.drawPath(path);
}

void drawHighlighter(QPainter &painter, const QColor &color)
{
    // The translucent band, 6 units wide, goes down first, so that the marker's outline stays in
    // full colour. It is a single line because overlapping strokes would show darker where they
    // meet.
    painter.setPen(QPen(withAlpha(color, 0.45), 6, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    painter.drawLine(QPointF(5, 14), QPointF(15, 14));
    painter.setPen(strokePen(color));
    painter.drawLine(QPointF(7, 10), QPointF(13, 4));
    painter.drawLine(QPointF(13, 4), QPointF(15, 6));
    painter.drawLine(QPointF(15, 6), QPointF(9, 12));
    painter.drawLine(QPointF(9, 12), QPointF(7, 10));
}

void drawNumberedStep(QPainter &painter, const QColor &color)
{
    painter.setPen(strokePen(color));
    const QRectF square(3, 3, 14, 14);
    painter.drawEllipse(square);
    QFont font;
    // Given in pixels, so the digit is scaled with the drawing; a point size would also depend on
    // the device's resolution.
    font.setPixelSize(10);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.drawText(square, Qt::AlignCenter, QStringLiteral("1"));
}

void drawBlur(QPainter &painter, const QColor &color)
{
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        // From left to right the dots grow denser and smaller: opacity 0.3, 0.6 and 0.9, with
        // radii of 2.6, 2.3 and 2.
        painter.setBrush(withAlpha(color, 0.3 + 0.3 * i));
        const qreal radius = 2.6 - 0.3 * i;
        painter.drawEllipse(QPointF(5 + 5 * i, 10), radius, radius);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(strokePen(color, kThinStrokeWidth));
    painter.drawRoundedRect(QRectF(2.5, 4.5, 15, 11), 2, 2);
}

void drawPixelate(QPainter &painter, const QColor &color)
{
    painter.setPen(Qt::NoPen);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Cells with an even sum of row and column are solid, which gives a checkerboard with
            // solid corners and centre, from 4 to 16 on both axes.
            painter.setBrush(withAlpha(color, (row + column) % 2 ? 0.35 : 1.0));
            painter.drawRect(QRectF(4 + 4 * column, 4 + 4 * row, 4, 4));
        }
    }
}

void drawTool(QPainter &painter, Tool tool, const QColor &color)
{
    painter.setPen(strokePen(color));
    painter.setBrush(Qt::NoBrush);
    // There is no default branch: a value outside the enumeration draws nothing, and compilers can
    // warn about a tool without a case.
    switch (tool) {
    case Tool::AdjustSelection:
    case Tool::Select:
        drawPointer(painter, color);
        break;
    case Tool::Rectangle:
        painter.drawRoundedRect(QRectF(3.5, 5.5, 13, 9), 1, 1);
        break;
    case Tool::Ellipse:
        painter.drawEllipse(QRectF(3, 5, 14, 10));
        break;
    case Tool::Line:
        painter.drawLine(QPointF(4, 16), QPointF(16, 4));
        break;
    case Tool::Arrow:
        drawArrow(painter, color);
        break;
    case Tool::Pen:
        drawPen(painter, color);
        break;
    case Tool::Highlighter:
        drawHighlighter(painter, color);
        break;
    case Tool::Text:
        painter.setPen(strokePen(color, 2));
        painter.drawLine(QPointF(4.5, 4.5), QPointF(15.5, 4.5));
        painter.drawLine(QPointF(10, 4.5), QPointF(10, 16));
        break;
    case Tool::NumberedStep:
        drawNumberedStep(painter, color);
        break;
    case Tool::Blur:
        drawBlur(painter, color);
        break;
    case Tool::Pixelate:
        drawPixelate(painter, color);
        break;
    case Tool::Crop:
        // Two right angles that cross at (6, 6) and (14, 14) and run past both points, as crop
        // marks do.
        drawPolyline(painter, { { 6, 2.5 }, { 6, 14 }, { 17.5, 14 } });
        drawPolyline(painter, { { 2.5, 6 }, { 14, 6 }, { 14, 17.5 } });
        break;
    }
}

// Uses the pen and the empty brush of its caller, which lets both directions share it.
void drawUndo(QPainter &painter)
{
    QPainterPath path(QPointF(5, 8));
    path.lineTo(12, 8);
    path.cubicTo(QPointF(18, 8), QPointF(18, 16), QPointF(12, 16));
    path.lineTo(8, 16);
    painter.drawPath(path);
    drawPolyline(painter, { { 8.5, 4.5 }, { 5, 8 }, { 8.5, 11.5 } });
}

void drawGlyph(QPainter &painter, Glyph glyph, const QColor &color)
{
    painter.setPen(strokePen(color));
    painter.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::Undo:
        drawUndo(painter);
        break;
    case Glyph::Redo:
        // Mirrors the undo arrow: after the shift and the flip, x becomes 20 - x, so the arrow's
        // point moves from (5, 8) to (15, 8). The painter stays mirrored, so nothing that should
        // read normally may follow in this case.
        painter.translate(kIconSize, 0);
        painter.scale(-1, 1);
        drawUndo(painter);
        break;
    case Glyph::FilledSquare:
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(4.5, 4.5, 11, 11), 2, 2);
        break;
    case Glyph::Circle:
        painter.drawEllipse(QRectF(3, 3, 14, 14));
        break;
    case Glyph::Trash:
        painter.drawLine(QPointF(3.5, 5.5), QPointF(16.5, 5.5));
        drawPolyline(painter, { { 7.5, 5.5 }, { 7.5, 3.5 }, { 12.5, 3.5 }, { 12.5, 5.5 } });
        // The can is open at the top, where the lid's line at 5.5 closes it.
        drawPolyline(painter, { { 5, 5.5 }, { 6, 16.5 }, { 14, 16.5 }, { 15, 5.5 } });
        painter.drawLine(QPointF(8.5, 8.5), QPointF(8.5, 13.5));
        painter.drawLine(QPointF(11.5, 8.5), QPointF(11.5, 13.5));
        break;
    case Glyph::ChevronDown:
        drawPolyline(painter, { { 6, 8 }, { 10, 12 }, { 14, 8 } });
        break;
    case Glyph::Eyedropper:
        // A pipette lying from the bulb at the top right to the tip at the bottom left.
        painter.drawLine(QPointF(4, 16), QPointF(12, 8));
        painter.drawLine(QPointF(10, 6), QPointF(14, 10));
        // Set after the strokes, for the bulb alone.
        painter.setBrush(color);
        painter.drawEllipse(QPointF(14.5, 5.5), 2.6, 2.6);
        break;
    case Glyph::Close:
        painter.drawLine(QPointF(5.5, 5.5), QPointF(14.5, 14.5));
        painter.drawLine(QPointF(14.5, 5.5), QPointF(5.5, 14.5));
        break;
    }
}

} // namespace

// The closure keeps its own copy of `draw`, since an icon may be painted long after this call has
// returned.
QIcon makeIcon(const std::function<void(QPainter &)> &draw)
{
    return drawnIcon(
        [draw](QPainter &painter, const QRect &rect, QIcon::Mode mode) {
            painter.translate(rect.topLeft());
            // Follows the shift to the rectangle's corner, so that the corner itself is not
            // scaled. A rectangle of 40 by 40 gives a factor of 2, and a stroke of 1.6 units
            // becomes 3.2 wide.
            painter.scale(qreal(rect.width()) / kIconSize, qreal(rect.height()) / kIconSize);
            painter.setRenderHint(QPainter::Antialiasing);
            // Multiplies the opacity already in force rather than replacing it: 0.5 becomes 0.15.
            if (mode == QIcon::Disabled)
                painter.setOpacity(painter.opacity() * kDisabledOpacity);
            draw(painter);
        },
        { QSize(kIconSize, kIconSize) });
}

QIcon toolIcon(Tool tool, const QColor &color)
{
    return makeIcon([tool, color](QPainter &painter) { drawTool(painter, tool, color); });
}

QIcon glyphIcon(Glyph glyph, const QColor &color)
{
    return makeIcon([glyph, color](QPainter &painter) { drawGlyph(painter, glyph, color); });
}

QIcon colorIcon(const QColor &fill, const QColor &ring)
{
    return makeIcon([fill, ring](QPainter &painter) {
        painter.setPen(QPen(ring, kThinStrokeWidth));
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(3, 3, 14, 14));
    });
}

QIcon sizeIcon(int step, const QColor &color)
{
    return makeIcon([step, color](QPainter &painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The dot grows evenly with the step: radius 1.5 at step 0 and 7.1 at step 4, which still
        // fits the square.
        const qreal radius = 1.4 * step + 1.5;
        painter.drawEllipse(QPointF(10, 10), radius, radius);
    });
}

} // namespace ivoreld::annotate
