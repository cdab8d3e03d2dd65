/*
 * Draws the plate first and the centred text over it, between save() and restore(), so the
 * caller's pen, brush and render hints come back unchanged.
 */
#include "capture/OverlayLabel.h"

#include <QColor>
#include <QPainter>

namespace ivoreld::overlay
{

void paintLabel(QPainter &painter, const QRect &rect, const QString &text)
{
    static const QColor background(17, 24, 39, 220);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(rect), 4, 4);
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.restore();
}

} // namespace ivoreld::overlay
