#pragma once

#include <QRect>
#include <QString>

class QPainter;

namespace ivoreld::overlay
{

// A short text on a dark rounded plate, as the capture overlay shows sizes, names and hints; the
// editor's crop box uses the same so that a size reads alike in both.
void paintLabel(QPainter &painter, const QRect &rect, const QString &text);

} // namespace ivoreld::overlay
