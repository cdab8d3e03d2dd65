#pragma once

#include <QByteArray>
#include <QString>

#include "settings/ImageFormat.h"

class QImage;
class QIODevice;

namespace ivoreld
{

QString imageMimeType(ImageFormat format);
// The file dialog's filter line for the format, translated.
QString imageFileFilter(ImageFormat format);

// Encodes into memory. Empty bytes on failure, with the reason in `error` when asked for.
QByteArray encodeImage(const QImage &image, ImageFormat format, int quality, QString *error = nullptr);

// One encoding of a capture that two jobs on the image thread share, when a capture is both uploaded
// and saved in the same format: the upload leaves its bytes here, and the save, which runs after it,
// writes them instead of encoding the image again. Touched on the image thread only, where jobs run
// one at a time in the order they were given.
struct SharedEncoding {
    ImageFormat format = ImageFormat::Png;
    int quality = 0;
    QByteArray bytes;
};

// Encodes onto an open device. PNG ignores the quality; JPEG and WebP use it clamped to 1..100.
bool encodeImageTo(const QImage &image, QIODevice *device, ImageFormat format, int quality, QString *error = nullptr);

} // namespace ivoreld
