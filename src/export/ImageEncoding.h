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

// Encodes onto an open device. PNG ignores the quality; JPEG and WebP use it clamped to 1..100.
bool encodeImageTo(const QImage &image, QIODevice *device, ImageFormat format, int quality, QString *error = nullptr);

} // namespace ivoreld
