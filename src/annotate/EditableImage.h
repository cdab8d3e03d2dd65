#pragma once

#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>
#include <memory>

#include "annotate/Annotation.h"
#include "base/FileStamp.h"

namespace ivoreld::annotate
{

// An image with its items, handed from a capture (or an opened file) to the editor. Copies share the items.
struct EditableImage {
    QImage image;
    qreal scale = 1.0; // image pixels per logical unit of the items
    QList<std::shared_ptr<Annotation>> items; // relative to the image's top-left corner, bottom to top
    QString filePath; // the file the image came from; empty for a capture
    // What that file was: the format its decoder named ("png", "jpeg", "gif", …), how many frames
    // it holds (0 when the decoder cannot tell) and its stamp when read. Saving over the file
    // looks at them to keep what the file was.
    QByteArray fileFormat;
    int fileFrames = 1;
    FileStamp fileStamp;
};

} // namespace ivoreld::annotate

Q_DECLARE_METATYPE(ivoreld::annotate::EditableImage)
