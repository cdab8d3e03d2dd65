#include "editor/ImageFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <mutex>
#include <utility>

#include "base/RegularFile.h"

namespace ivoreld
{

namespace
{

constexpr qint64 kBytesPerPixel = 4;

QString tooLarge(QSize size)
{
    return QCoreApplication::translate("ImageFile", "the image is too large to edit (%1 × %2 pixels)")
        .arg(size.width())
        .arg(size.height());
}

} // namespace

ImageFileContent readImageFile(const QString &path, QSize fitWithin)
{
    ImageFileContent content;
    QFile file;
    if (!openRegularFile(file, path, &content.error))
        return content;
    // The limit belongs to the whole process, and files are read on several threads: it is set once.
    static std::once_flag limitSet;
    std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kImageFileAllocationLimitMb); });
    annotate::EditableImage &editable = content.editable;
    editable.filePath = QFileInfo(path).absoluteFilePath();
    editable.fileStamp = fileStamp(file);
    QImageReader reader(&file);
    // Photos are shown the way up their orientation tag says.
    reader.setAutoTransform(true);
    editable.fileFormat = reader.format();
    // Checked before decoding, with the same bound the decoders' allocation limit holds them to,
    // so that the user hears why.
    const QSize declared = reader.size();
    QSize decoded = declared;
    // Only a decoder that scales while it reads saves the memory: the reader would otherwise
    // decode the whole picture first and scale it afterwards.
    if (!fitWithin.isEmpty() && declared.isValid()
        && (declared.width() > fitWithin.width() || declared.height() > fitWithin.height())
        && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        decoded = declared.scaled(fitWithin, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        reader.setScaledSize(decoded);
    }
    if (decoded.isValid()
        && qint64(decoded.width()) * decoded.height() * kBytesPerPixel
            > qint64(kImageFileAllocationLimitMb) * 1024 * 1024) {
        content.error = tooLarge(declared);
        return content;
    }
    const int count = reader.imageCount();
    editable.fileFrames = count > 0 ? count : (reader.supportsAnimation() ? 0 : 1);
    QImage image = reader.read();
    if (image.isNull()) {
        content.error = reader.errorString();
        return content;
    }
    // Converted in place where the decoder's format allows, so that a large image is not held twice.
    const QImage::Format painted = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != painted)
        image = std::move(image).convertToFormat(painted);
    // A decoder that cannot scale as it reads gave the whole picture.
    if (!fitWithin.isEmpty() && (image.width() > fitWithin.width() || image.height() > fitWithin.height()))
        image = image.scaled(fitWithin, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(1.0);
    editable.image = std::move(image);
    return content;
}

} // namespace ivoreld
