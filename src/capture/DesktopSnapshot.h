#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>

#include "capture/ScreenImage.h"

namespace ivoreld
{

// The frozen desktop: one image per screen, in the order the framework lists the screens.
// Copies share the pixels; nothing here ever copies a whole screen.
class DesktopSnapshot
{
public:
    DesktopSnapshot() = default;
    // Every image ends up 32-bit premultiplied ARGB or 32-bit RGB, with a device pixel ratio of 1.
    // `whole`, where the screens' images are parts of one image of the whole desktop (each screen
    // at its place at a density of 1, transparent where no screen is), is that image: crop() then
    // hands it out for the whole desktop instead of putting a copy together.
    explicit DesktopSnapshot(QList<ScreenImage> screens, QImage whole = QImage());

    const QList<ScreenImage> &screens() const { return m_screens; }
    bool isEmpty() const { return m_screens.isEmpty(); }

    // The bounding rectangle of all screens; null for an empty snapshot.
    QRect virtualGeometry() const;
    // The first screen whose area contains the point (edges included).
    const ScreenImage *screenAt(const QPoint &point) const;
    // The colour under a logical point; invalid where no screen is.
    QColor pixelAt(const QPointF &point) const;
    // The pixels of a logical rectangle across screens, at the highest density involved.
    // Opaque when the screens cover it fully, else transparent where no screen is. The whole
    // desktop, or exactly one screen at its own density, shares the snapshot's pixels.
    QImage crop(const QRect &rect) const;

    // Cuts one image of the whole desktop into the screens of a layout whose images are empty.
    // Where the layout's screens differ in scale, each keeps its own relative to the highest; the
    // image is kept, and the screens at its density share its pixels.
    static DesktopSnapshot fromCombinedImage(const QImage &image, const QList<ScreenImage> &layout);

private:
    QList<ScreenImage> m_screens;
    QImage m_whole;
    // The desktop's own picture that the screens were cut from, at one density throughout (see
    // fromCombinedImage); areas across screens at that density are cut from it.
    QImage m_combined;
    double m_combinedRatio = 0.0;
};

} // namespace ivoreld
