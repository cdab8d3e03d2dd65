#pragma once

#include <QIcon>
#include <QList>
#include <QSize>
#include <functional>

class QPainter;
class QRect;

namespace ivoreld
{

// Paints the icon into `rect` of the painter, for the given mode.
using IconPainter = std::function<void(QPainter &painter, const QRect &rect, QIcon::Mode mode)>;

// An icon that draws itself when it is shown, at the size and device pixel ratio asked for, instead
// of holding pixmaps drawn up front for sizes that may never be shown. Drawings of up to 128 × 128
// pixels are kept with the icon (and its copies), one for the normal look and one for the disabled
// mode; hovered and selected show the normal drawing. Larger ones are drawn each time they are asked
// for, as a resident program would otherwise hold megabytes of pixels for a rare large view. Unlike
// pixmaps added to a plain icon, nothing goes into the program-wide pixmap cache, so icons made afresh
// for every window leave nothing behind there. `sizes` are the sizes the icon reports as available.
QIcon drawnIcon(IconPainter draw, QList<QSize> sizes);

} // namespace ivoreld
