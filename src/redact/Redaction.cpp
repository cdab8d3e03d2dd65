/*
 * Paints black rectangles over the boxes of findings in a copy of an image. coverAreas works out
 * the rectangles, and coveredImage fills them.
 */
#include "redact/Redaction.h"

#include <QPainter>
#include <algorithm>

namespace ivoreld
{

QList<QRect> coverAreas(const QList<Finding> &findings, const QRect &bounds)
{
    QList<QRect> areas;
    for (const Finding &finding : findings) {
        for (const QRect &box : finding.boxes) {
            // A box 30 high grows by 5 on each side; one 9 high would get 1, so it takes the
            // minimum of 2.
            const int margin = std::max(2, box.height() / 6);
            const QRect area = box.adjusted(-margin, -margin, margin, margin).intersected(bounds);
            if (!area.isEmpty())
                areas.append(area);
        }
    }
    return areas;
}

QImage coveredImage(const QImage &image, const QList<Finding> &findings)
{
    QImage covered = image;
    const QList<QRect> areas = coverAreas(findings, image.rect());
    // A null image also leaves here, as its empty bounds leave no areas.
    if (areas.isEmpty())
        return covered;
    // Painting needs a format QPainter draws on; the copy detaches from the caller's pixels first.
    if (covered.format() == QImage::Format_Indexed8 || covered.format() == QImage::Format_Mono
        || covered.format() == QImage::Format_MonoLSB)
        covered = covered.convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&covered);
    // Source mode replaces pixels, alpha included, instead of blending with what was there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &area : areas)
        painter.fillRect(area, Qt::black);
    return covered;
}

} // namespace ivoreld
