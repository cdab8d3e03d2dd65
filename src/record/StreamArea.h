#pragma once

#include <QRect>
#include <QSize>

// Which part of a shared screen's pictures a recorded region is.
namespace ivoreld::streamarea
{

// The part of the shared screen at `screen` (desktop coordinates) that `area` (desktop
// coordinates) covers, in the screen's own logical pixels; empty when the screen does not hold it.
QRect onScreen(const QRect &area, const QRect &screen);

// The pixels of a picture of `pictureSize` that `area` (in `logicalSize` units) covers: the
// pictures of a scaled screen have more pixels than it has logical ones. The whole picture when
// `area` is empty.
QRect inPicture(const QRect &area, const QSize &logicalSize, const QSize &pictureSize);

} // namespace ivoreld::streamarea
