#pragma once

#include <QString>

#include "annotate/EditableImage.h"

namespace ivoreld
{

// The most memory, in megabytes, that decoding one opened image file may take: enough for an
// 8000 × 8000 picture at four bytes a pixel (244 MiB), while a file that claims absurd dimensions
// is refused before anything is allocated.
constexpr int kImageFileAllocationLimitMb = 256;

// An image file as read for editing.
struct ImageFileContent {
    // The image upright as its orientation tag says, in the format the editor paints and renders
    // in (RGB32, or premultiplied ARGB32 with transparency), at a device pixel ratio of 1, with
    // the file's absolute path, format, frame count and stamp. A null image when the file could
    // not be read, and `error` says why (to follow "could not open PATH: ").
    annotate::EditableImage editable;
    QString error;
};

// Reads and decodes the file. It may take seconds for a large file: call it off the GUI thread.
// With `fitWithin` valid, a larger picture is decoded scaled down to fit it (its proportions
// kept), so that one too large to edit can still be shown, where its decoder can scale as it reads.
ImageFileContent readImageFile(const QString &path, QSize fitWithin = QSize());

} // namespace ivoreld
