#pragma once

#include <QImage>
#include <QList>
#include <QRect>

#include "redact/Finding.h"

namespace ivoreld
{

// The areas to cover for the findings: each box grown a little, since a recognizer's box hugs the
// ink and a glyph's antialiased edge would still show, and kept inside `bounds`.
QList<QRect> coverAreas(const QList<Finding> &findings, const QRect &bounds);

// The image with solid boxes over the findings. The boxes are opaque, so nothing of the text under
// them can be recovered from the result.
QImage coveredImage(const QImage &image, const QList<Finding> &findings);

} // namespace ivoreld
