#pragma once

#include <QByteArray>
#include <QString>

#include "export/ImageFormat.h"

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
// Our PNG writer hands the file over in the pieces it is made of, which go onto the device as they
// come (the whole file is never in memory); `streamsOnto` tells whether that is the way taken.
bool encodeImageTo(const QImage &image, QIODevice *device, ImageFormat format, int quality, QString *error = nullptr);
bool streamsOnto(const QImage &image, ImageFormat format);

// Writes all of the bytes: a write that takes only part of them is followed by one for the rest,
// which then fails with the device's reason.
bool writeFully(QIODevice *device, const char *data, qint64 size);

} // namespace ivoreld
