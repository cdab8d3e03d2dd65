#pragma once

#include <QColor>
#include <QIcon>
#include <functional>

#include "annotate/Tool.h"

class QPainter;

namespace ivoreld::annotate
{

// Icons that are not tools.
enum class Glyph {
    Undo,
    Redo,
    FilledSquare,
    Circle,
    Trash,
    ChevronDown,
    Close,
    Eyedropper,
};

// Icons are drawn in code on a 20 × 20 logical square, so they stay sharp at every screen density and
// take the colour of the bar they sit on; nothing is loaded from files.

// An icon that draws itself at every size and device pixel ratio it is shown at, in the normal and the
// disabled mode (the latter at 30 % opacity). `draw` paints in the 20 × 20 logical square with
// antialiasing on.
QIcon makeIcon(const std::function<void(QPainter &)> &draw);

QIcon toolIcon(Tool tool, const QColor &color);
QIcon glyphIcon(Glyph glyph, const QColor &color);
// A colour swatch: a disc of the fill colour inside a thin ring.
QIcon colorIcon(const QColor &fill, const QColor &ring);
// A dot whose radius grows with the size step (0 … 4).
QIcon sizeIcon(int step, const QColor &color);

} // namespace ivoreld::annotate
