#pragma once

#include <QByteArray>
#include <QString>

#include "export/ImageFormat.h"

class QDateTime;
class QImage;

namespace ivoreld
{

// The outcome of writing an image file: the path written, or a sentence saying why not.
struct SaveResult {
    QString path;
    QString error;

    bool ok() const { return !path.isEmpty(); }
};

// Writes the image to `filePath` in `format` (never guessed from the extension) through a temporary
// file that replaces the target only once complete: a failure leaves no partial file behind.
// `encoded`, when not empty, is the image already encoded in `format` at `quality`: it is written
// as it is.
SaveResult saveImage(const QImage &image, const QString &filePath, ImageFormat format, int quality,
    const QByteArray &encoded = QByteArray());

// Where and how captures are saved: the folder, the file-name template and the encoding.
struct CaptureFolder {
    QString directory;
    QString fileNameTemplate;
    ImageFormat format = ImageFormat::Png;
    int quality = 0;
};

// Saves a capture under the expanded file-name template into the capture folder, never over an
// existing file.
SaveResult saveToCaptureFolder(const QImage &image, const CaptureFolder &folder, const QDateTime &captured,
    const QByteArray &encoded = QByteArray());

} // namespace ivoreld
