/*
 * Works out positions from font metrics, sizes and anchor rectangles, without keeping state. Text
 * boxes are the measured text plus fixed padding, so the metrics have to belong to the font that
 * draws the text. Boxes tied to the pointer, the selection or the toolbar take one side first and
 * switch to another where room runs out.
 */
#include "capture/OverlayLayout.h"

#include <QFontMetrics>
#include <algorithm>

#include <QLatin1String>

namespace ivoreld::overlay
{

namespace
{

// Text of the widest readout the magnifier can show.
const QLatin1String kWidestReadout("00000, 00000  #000000");

int clamped(int value, int low, int high)
{
    // std::clamp is undefined when high is below low, which happens once a box is larger than the
    // overlay. Then `low` wins: a box 300 wide on an overlay of 200 gets 0 for the range 0 to -100
    // and runs over the far edge.
    return std::clamp(value, low, std::max(low, high));
}

} // namespace

QRect hintRect(const QFontMetrics &metrics, const QString &text, int width)
{
    const int advance = metrics.horizontalAdvance(text);
    return QRect(((width - 1) - advance - 23) / 2, 24, advance + 24, metrics.height() + 12);
}

QRect sizeLabelRect(const QFontMetrics &metrics, const QRect &selection, const QString &text, int width)
{
    const int advance = metrics.horizontalAdvance(text);
    const int h = metrics.height();
    // The box is h + 6 high, so this leaves 4 units above the selection. With h = 16 and a
    // selection at y = 20 the result is -6, and the label moves inside, to 24.
    int top = selection.y() - h - 10;
    if (top < 0)
        top = selection.y() + 4;
    const int left = clamped(selection.x(), 0, width - advance - 12);
    return QRect(left, top, advance + 12, h + 6);
}

QString hoverLabelText(const QFontMetrics &metrics, const QString &text)
{
    return metrics.elidedText(text, Qt::ElideRight, kHoverLabelMaxWidth);
}

QRect hoverLabelRect(const QFontMetrics &metrics, const QRect &hover, const QString &text, const QSize &overlay)
{
    const int advance = metrics.horizontalAdvance(text);
    const int h = metrics.height();
    // A window may begin outside this overlay: with hover.x() at -300 the label still starts at 0.
    const int left = clamped(hover.x() + 8, 0, overlay.width() - advance - 12);
    const int top = clamped(hover.y() + 8, 0, overlay.height() - h - 6);
    return QRect(left, top, advance + 12, h + 6);
}

QRect magnifierRect(const QFontMetrics &metrics, const QPoint &pointer, const QSize &overlay, const QRect &avoid)
{
    const int h = metrics.height();
    const QSize size(std::max(metrics.horizontalAdvance(kWidestReadout) + 12, kZoomBoxSize), h + 130);
    const int right = pointer.x() + 24, left = pointer.x() - 24 - size.width();
    const int below = pointer.y() + 24, above = pointer.y() - 24 - size.height();
    const bool rightFits = overlay.width() >= pointer.x() + 23 + size.width();
    // 153 is the 130 of the box height plus the 23 used for the width, so both tests depend on the
    // size and the gap of 24.
    const bool belowFits = overlay.height() >= pointer.y() + h + 153;
    const QRect preferred(QPoint(rightFits ? right : left, belowFits ? below : above), size);
    if (!avoid.isValid() || !preferred.intersects(avoid))
        return preferred;
    const int otherX = rightFits ? left : right, otherY = belowFits ? above : below;
    const QRect screen(QPoint(0, 0), overlay);
    // Tried in this order: the other side vertically, then horizontally, then both. A corner
    // counts only if the whole box is on the overlay and clear of `avoid`; if none does, the
    // preferred place stays, overlap included.
    for (const QPoint &corner :
        { QPoint(preferred.x(), otherY), QPoint(otherX, preferred.y()), QPoint(otherX, otherY) }) {
        const QRect candidate(corner, size);
        if (screen.contains(candidate) && !candidate.intersects(avoid))
            return candidate;
    }
    return preferred;
}

QRect sizeFeedbackRect(const QFontMetrics &metrics, const QPoint &pointer, const QString &text, const QSize &overlay)
{
    const int w = metrics.horizontalAdvance(text) + 16, h = metrics.height() + 8;
    // With an overlay 800 wide, the pointer at 780 and w = 60, the right side would end at 860, so
    // x becomes 700.
    const int x = pointer.x() + 20 + w <= overlay.width() ? pointer.x() + 20 : pointer.x() - 20 - w;
    const int y = pointer.y() + 20 + h <= overlay.height() ? pointer.y() + 20 : pointer.y() - 20 - h;
    return QRect(clamped(x, 0, overlay.width() - w), clamped(y, 0, overlay.height() - h), w, h);
}

QRect keyHintRect(const QFontMetrics &metrics, const QString &text, const QSize &overlay)
{
    const int w = metrics.horizontalAdvance(text) + 32, h = metrics.height() + 16;
    return QRect(clamped((overlay.width() - w) / 2, 0, overlay.width() - w),
        clamped(overlay.height() - h - 40, 0, overlay.height() - h), w, h);
}

QRect helpRect(const QSize &card, const QSize &overlay)
{
    const int x = clamped((overlay.width() - card.width()) / 2, 0, overlay.width() - card.width());
    const int y = clamped((overlay.height() - card.height()) / 2, 0, overlay.height() - card.height());
    return QRect(QPoint(x, y), card);
}

QPoint toolbarPosition(const QSize &toolbar, const QRect &selection, const QSize &overlay)
{
    const int tw = toolbar.width(), th = toolbar.height();
    const int W = overlay.width(), H = overlay.height();
    const int x = clamped(selection.x() + selection.width() - tw, 4, W - tw - 4);
    const int lowest = std::max(4, H - th - 4);
    // bottom() is the last row inside the selection, so + 9 leaves a gap of 8, as above it. The
    // test keeps 4 units free at the overlay's lower edge.
    int y = selection.bottom() + th + 12 < H ? selection.bottom() + 9 : selection.y() - th - 8;
    y = std::min(y, lowest);
    if (y <= 3) {
        // No room below or above: inside the selection, along its bottom edge.
        y = std::clamp(selection.bottom() - th - 7, 4, lowest);
    }
    return QPoint(x, y);
}

QPoint moreMenuPosition(const QSize &menu, const QRect &button, const QRect &toolbar, const QSize &overlay)
{
    const int x = clamped(button.x() + button.width() - menu.width(), 4, overlay.width() - menu.width() - 4);
    int y = toolbar.bottom() + 5;
    // Below the toolbar the menu must leave 4 units free at the overlay's edge, otherwise it goes
    // above.
    if (y + menu.height() >= overlay.height() - 3)
        y = toolbar.top() - menu.height() - 4;
    return QPoint(x, std::max(y, 4));
}

} // namespace ivoreld::overlay
