#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QFontMetrics;

// Where the capture overlay puts its labels, magnifier, toolbar and menu, in the overlay's own
// logical coordinates. Plain geometry, so that every placement rule is checked without a window.
namespace ivoreld::overlay
{

// Width of the hover label's text before it is elided.
inline constexpr int kHoverLabelMaxWidth = 360;
// The zoom box of the magnifier: 15 × 15 units, 8 box units each.
inline constexpr int kZoomBoxSize = 120;
inline constexpr int kZoomRadius = 7;
inline constexpr int kZoomFactor = 8;

// The hint line, centred near the top.
QRect hintRect(const QFontMetrics &metrics, const QString &text, int width);
// The selection's size, above the selection or, without room there, just inside its top edge.
QRect sizeLabelRect(const QFontMetrics &metrics, const QRect &selection, const QString &text, int width);
// The hovered window's or screen's name, already elided with hoverLabelText.
QRect hoverLabelRect(const QFontMetrics &metrics, const QRect &hover, const QString &text, const QSize &overlay);
QString hoverLabelText(const QFontMetrics &metrics, const QString &text);
// The magnifier beside the pointer, flipped to the left or above near the right or bottom edge, and
// to another side of the pointer where it would lie under `avoid` (the toolbar, which covers it).
QRect magnifierRect(
    const QFontMetrics &metrics, const QPoint &pointer, const QSize &overlay, const QRect &avoid = QRect());
// The size of the active tool while the wheel changes it, beside the pointer.
QRect sizeFeedbackRect(const QFontMetrics &metrics, const QPoint &pointer, const QString &text, const QSize &overlay);
// The first capture's hint, centred near the bottom.
QRect keyHintRect(const QFontMetrics &metrics, const QString &text, const QSize &overlay);
// The key help card of the given size, centred and kept on the overlay.
QRect helpRect(const QSize &card, const QSize &overlay);
// The toolbar's top-left corner: right-aligned under the selection, else above it, else inside.
QPoint toolbarPosition(const QSize &toolbar, const QRect &selection, const QSize &overlay);
// The More menu's top-left corner: right-aligned with its button, under the toolbar or above it.
QPoint moreMenuPosition(const QSize &menu, const QRect &button, const QRect &toolbar, const QSize &overlay);

} // namespace ivoreld::overlay
