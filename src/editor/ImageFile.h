#pragma once

#include <QImage>
#include <QString>

namespace ivoreld
{

// The most memory, in megabytes, that decoding one opened image file may take: enough for an
// 8000 × 8000 picture, while a file that claims absurd dimensions is refused before anything is
// allocated.
constexpr int kImageFileAllocationLimitMb = 1024;

// Reads an image file for editing: upright as its orientation tag says, in the format the editor
// paints and renders in (RGB32, or premultiplied ARGB32 with transparency), at a device pixel ratio
// of 1. A null image with a user-facing reason (to follow "could not open PATH: ") otherwise.
QImage readImageFile(const QString &path, QString *error);

} // namespace ivoreld
