#pragma once

#include <QByteArray>
#include <QString>

#include "settings/ImageFormat.h"

class QDateTime;
class QImage;

namespace ivoreld
{

struct AppSettings;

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

// Saves a capture under the expanded file-name template into the capture folder, never over an
// existing file.
SaveResult saveToCaptureFolder(
    const QImage &image, const AppSettings &settings, const QDateTime &captured, const QByteArray &encoded = QByteArray());

} // namespace ivoreld
