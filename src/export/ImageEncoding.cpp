#include "export/ImageEncoding.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include "base/Sentence.h"
#include "export/PngWriter.h"

namespace ivoreld
{
namespace
{

// The PNG writer takes a compression value of 0..100 and hands zlib value * 9 / 91, so every value
// from 61 to 70 means zlib level 6: the level a plain libpng writer uses, and a good balance of size
// against time for screenshots. A literal 6 would mean level 0, i.e. no compression at all. 67 also
// stays at level 6 should the writer ever divide by 100 instead.
constexpr int kPngCompression = 67;

constexpr int kMinQuality = 1;
constexpr int kMaxQuality = 100;

QByteArray encoderFormat(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return QByteArrayLiteral("png");
    case ImageFormat::Jpg:
        return QByteArrayLiteral("jpeg");
    case ImageFormat::Webp:
        return QByteArrayLiteral("webp");
    }
    return QByteArrayLiteral("png");
}

// JPEG has no transparency; the encoder would turn it black, which looks like a broken image.
QImage onWhite(const QImage &image)
{
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.setDevicePixelRatio(image.devicePixelRatio());
    opaque.setDotsPerMeterX(image.dotsPerMeterX());
    opaque.setDotsPerMeterY(image.dotsPerMeterY());
    opaque.fill(Qt::white);
    QPainter painter(&opaque);
    painter.drawImage(QPoint(0, 0), image);
    painter.end();
    return opaque;
}

} // namespace

QString imageMimeType(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return QStringLiteral("image/png");
    case ImageFormat::Jpg:
        return QStringLiteral("image/jpeg");
    case ImageFormat::Webp:
        return QStringLiteral("image/webp");
    }
    return QStringLiteral("application/octet-stream");
}

QString imageFileFilter(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return QCoreApplication::translate("ImageOutput", "PNG image (*.png)");
    case ImageFormat::Jpg:
        return QCoreApplication::translate("ImageOutput", "JPEG image (*.jpg *.jpeg)");
    case ImageFormat::Webp:
        return QCoreApplication::translate("ImageOutput", "WebP image (*.webp)");
    }
    return QString();
}

bool streamsOnto(const QImage &image, ImageFormat format)
{
    // The general writer remains for the other formats and for images deeper than 8 bits a channel.
    return format == ImageFormat::Png && png::canWrite(image);
}

bool writeFully(QIODevice *device, const char *data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        const qint64 count = device->write(data + written, size - written);
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

bool encodeImageTo(const QImage &image, QIODevice *device, ImageFormat format, int quality, QString *error)
{
    if (streamsOnto(image, format)) {
        bool refused = false;
        const bool written = png::writePng(
            image,
            [&](const char *data, qsizetype size) {
                refused = !writeFully(device, data, size);
                return !refused;
            },
            error);
        if (refused && error)
            *error = QCoreApplication::translate("ImageOutput", "Could not encode the image: %1")
                         .arg(device->errorString());
        return written;
    }

    const bool flatten = format == ImageFormat::Jpg && image.hasAlphaChannel();
    const QImage source = flatten ? onWhite(image) : image;

    QImageWriter writer(device, encoderFormat(format));
    if (format == ImageFormat::Png)
        writer.setCompression(kPngCompression);
    else
        writer.setQuality(qBound(kMinQuality, quality, kMaxQuality));

    if (writer.write(source))
        return true;
    if (error)
        *error = QCoreApplication::translate("ImageOutput", "Could not encode the image: %1")
                     .arg(endSentence(writer.errorString()));
    return false;
}

QByteArray encodeImage(const QImage &image, ImageFormat format, int quality, QString *error)
{
    if (image.isNull()) {
        if (error)
            *error = QCoreApplication::translate("ImageOutput", "There is no image to encode.");
        return QByteArray();
    }
    // Our PNG writer hands over the finished file: going through a buffer device would copy it
    // twice more.
    if (streamsOnto(image, format))
        return png::writePng(image, error);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!encodeImageTo(image, &buffer, format, quality, error))
        return QByteArray();
    buffer.close();
    return bytes;
}

} // namespace ivoreld
