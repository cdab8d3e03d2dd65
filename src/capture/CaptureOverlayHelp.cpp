// The capture overlay's passing notes: the tool's size while the wheel changes it, the key help
// on F1 and the hint at the first capture.
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <utility>

#include "annotate/ToolController.h"
#include "capture/CaptureOverlay.h"
#include "capture/CaptureSession.h"
#include "capture/OverlayHelp.h"
#include "capture/OverlayLabel.h"
#include "capture/OverlayLayout.h"

namespace ivoreld
{

namespace
{

const QColor kCard(17, 24, 39, 235);
const QColor kKeyInk(147, 197, 253);
constexpr int kPadding = 16;
constexpr int kKeyGap = 14;
constexpr int kColumnGap = 36;

// One half of the help card. The widths are those of the widest key text and the widest action
// text, so that all actions of a column start at the same x.
struct Column {
    QList<overlay::HelpLine> lines;
    int keyWidth = 0;
    int actionWidth = 0;
};

// Keys and actions are drawn in different weights, so each is measured with its own metrics. An
// empty list leaves both widths at 0.
Column column(QList<overlay::HelpLine> lines, const QFontMetrics &keys, const QFontMetrics &actions)
{
    Column result { std::move(lines) };
    for (const overlay::HelpLine &line : std::as_const(result.lines)) {
        result.keyWidth = std::max(result.keyWidth, keys.horizontalAdvance(line.keys));
        result.actionWidth = std::max(result.actionWidth, actions.horizontalAdvance(line.action));
    }
    return result;
}

QFont actionFont(QFont font)
{
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace

// Picks the one overlay that shows the key hint and the help card, so that they do not appear on
// every screen at once.
bool CaptureOverlay::ownsHelp() const
{
    if (m_session->cursorKnown())
        return pointerHere();
    // Where the pointer is not known yet, on the first screen.
    const QList<ScreenImage> &screens = m_session->snapshot().screens();
    return !screens.isEmpty() && screens.first().geometry == m_screenGeometry;
}

QString CaptureOverlay::sizeFeedbackText() const
{
    // The style counts sizes from 0: a stored 2 reads "Size 3 of 5".
    return tr("Size %1 of 5").arg(m_session->tools()->style().size + 1);
}

QRect CaptureOverlay::sizeFeedbackRect() const
{
    if (!m_session->sizeShown() || !pointerHere())
        return QRect();
    return overlay::sizeFeedbackRect(QFontMetrics(labelFont()), localCursor(), sizeFeedbackText(), size());
}

// mousePressEvent() tests presses against this rectangle as well, so an invalid one means both
// that nothing is drawn and that no press dismisses the hint. The hint gives way while the help
// card is shown.
QRect CaptureOverlay::keyHintRect() const
{
    if (!m_session->keyHintShown() || m_session->helpShown() || !ownsHelp())
        return QRect();
    return overlay::keyHintRect(QFontMetrics(labelFont()), m_session->keyHintText(), size());
}

QRect CaptureOverlay::helpRect() const
{
    if (!m_session->helpShown() || !ownsHelp())
        return QRect();
    const QFontMetrics keys(labelFont()), actions(actionFont(labelFont()));
    const Column left = column(overlay::helpLines(), keys, actions);
    const Column right = column(overlay::toolHelpLines(CaptureSession::annotationTools()), keys, actions);
    const int rows = int(std::max(left.lines.size(), right.lines.size()));
    // The extra row holds the title. With a key font 15 high and 10 lines in the longer column,
    // the height is 32 + 11 × 21 = 263. paintHelp() steps through the card with the same gaps and
    // row height, so a change here must be made there too.
    const QSize card(2 * kPadding + left.keyWidth + kKeyGap + left.actionWidth + kColumnGap + right.keyWidth + kKeyGap
            + right.actionWidth,
        2 * kPadding + (rows + 1) * (keys.height() + 6));
    return overlay::helpRect(card, size());
}

// decorations() adds this to its marks, which sessionChanged() repaints at both the old and the
// new place: a note that moves or disappears is wiped. Anything paintHelp() draws must stay inside
// it.
QRegion CaptureOverlay::helpRegion() const
{
    QRegion region;
    for (const QRect &rect : { sizeFeedbackRect(), keyHintRect(), helpRect() }) {
        if (rect.isValid())
            region += rect.adjusted(-1, -1, 1, 1);
    }
    return region;
}

// Takes its places from the same functions as helpRegion(), so what is drawn and what is repainted
// agree. The labels come before the card, while the painter still has the label font set by
// paintEvent().
void CaptureOverlay::paintHelp(QPainter &painter) const
{
    if (const QRect rect = sizeFeedbackRect(); rect.isValid())
        overlay::paintLabel(painter, rect, sizeFeedbackText());
    if (const QRect rect = keyHintRect(); rect.isValid())
        overlay::paintLabel(painter, rect, m_session->keyHintText());
    const QRect card = helpRect();
    if (!card.isValid())
        return;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kCard);
    painter.drawRoundedRect(QRectF(card), 10, 10);
    const QFont keyFont = labelFont(), plain = actionFont(labelFont());
    const QFontMetrics keys(keyFont), actions(plain);
    // The row height comes from the bold key font for both columns, which keeps a key and its
    // action on one line.
    const int row = keys.height() + 6;
    painter.setFont(keyFont);
    painter.setPen(Qt::white);
    const QRect inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    painter.drawText(
        QRect(inner.topLeft(), QSize(inner.width(), row)), Qt::AlignLeft | Qt::AlignVCenter, tr("Keys of the capture"));

    const Column left = column(overlay::helpLines(), keys, actions);
    const Column right = column(overlay::toolHelpLines(CaptureSession::annotationTools()), keys, actions);
    int x = inner.left();
    for (const Column *part : { &left, &right }) {
        // The first row belongs to the title, so both columns start one row below it.
        int y = inner.top() + row;
        for (const overlay::HelpLine &line : part->lines) {
            painter.setFont(keyFont);
            painter.setPen(kKeyInk);
            painter.drawText(QRect(x, y, part->keyWidth, row), Qt::AlignLeft | Qt::AlignVCenter, line.keys);
            painter.setFont(plain);
            painter.setPen(Qt::white);
            painter.drawText(QRect(x + part->keyWidth + kKeyGap, y, part->actionWidth, row),
                Qt::AlignLeft | Qt::AlignVCenter, line.action);
            y += row;
        }
        // Moves to the start of the right column: with keys 60 wide and actions 200, x advances by
        // 60 + 14 + 200 + 36 = 310.
        x += part->keyWidth + kKeyGap + part->actionWidth + kColumnGap;
    }
    painter.restore();
}

} // namespace ivoreld
