#pragma once

#include <QImage>
#include <QList>
#include <QRect>

// Reading the X server's pixels straight into an image on the GUI's own connection.
namespace ivoreld::x11
{

enum class Transfer {
    SharedMemory, // through memory shared with the server where it can, else as Connection
    Connection, // in the replies on the connection
};

// The pixels of a rectangle of the root window in the server's own pixels, as 32-bit RGB
// (0xffRRGGBB). Null when there is no X connection, the rectangle does not lie on the root
// window, or the server's pixels are not 24-bit true colour in 32-bit units: the caller then
// falls back to the framework's own grabbing.
QImage rootImage(const QRect &rect, Transfer transfer = Transfer::SharedMemory);
// Several rectangles in one go, in their order; each image is null where its rectangle fails as
// above. The images are read-only: changing one makes a copy of it first.
// With `whole`, rectangles that fill most of their bounding rectangle are read into one block of
// memory, and when every one of them was read, `*whole` is the image of that bounding rectangle:
// each rectangle's pixels at its place, transparent elsewhere (premultiplied ARGB, or RGB where
// the rectangles cover it all). Otherwise `*whole` is null.
QList<QImage> rootImages(
    const QList<QRect> &rects, Transfer transfer = Transfer::SharedMemory, QImage *whole = nullptr);

} // namespace ivoreld::x11
