#include "editor/ImageFile.h"

#include <QFile>
#include <QImageReader>
#include <utility>

#include "base/RegularFile.h"

namespace ivoreld
{

QImage readImageFile(const QString &path, QString *error)
{
    QFile file;
    if (!openRegularFile(file, path, error))
        return QImage();
    QImageReader::setAllocationLimit(kImageFileAllocationLimitMb);
    QImageReader reader(&file);
    // Photos are shown the way up their orientation tag says.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = reader.errorString();
        return QImage();
    }
    // Converted in place where the decoder's format allows, so that a large image is not held twice.
    const QImage::Format editable
        = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != editable)
        image = std::move(image).convertToFormat(editable);
    image.setDevicePixelRatio(1.0);
    return image;
}

} // namespace ivoreld
