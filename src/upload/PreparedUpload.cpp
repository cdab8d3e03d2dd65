/*
 * Turns an image or a file into the bytes, hash, thumbnail and pending copy of one upload. Both
 * entry points write the thumbnail first, then obtain the bytes, and return early when there are
 * none; otherwise keep completes the value. Empty data is the sign of failure, while a thumbnail
 * or pending copy that could not be written stops nothing.
 */
#include "upload/PreparedUpload.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include "base/Logging.h"
#include "upload/S3Signer.h"
#include "upload/UploadHistory.h"

namespace ivoreld
{

PreparedUpload PreparedUpload::fromImage(const QString &id, const QImage &image, ImageFormat format, int quality,
    const QString &thumbnailPath, const QString &pendingDirectory, const std::shared_ptr<SharedEncoding> &share)
{
    if (!image.isNull())
        writeThumbnail(id, image, thumbnailPath);
    PreparedUpload prepared;
    prepared.data = encodeImage(image, format, quality, &prepared.error);
    if (prepared.data.isEmpty())
        return prepared;
    // Both format and quality must match: bytes encoded at quality 80 are not left for a save that
    // wants 90.
    if (share && share->format == format && share->quality == quality)
        share->bytes = prepared.data;
    prepared.keep(id, imageFormatName(format), pendingDirectory);
    return prepared;
}

PreparedUpload PreparedUpload::fromFile(const QString &id, const QString &path, const QString &extension,
    const QImage &thumbnail, const QString &thumbnailPath, const QString &pendingDirectory, bool removeFile)
{
    if (!thumbnail.isNull())
        writeThumbnail(id, thumbnail, thumbnailPath);
    PreparedUpload prepared;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        prepared.error = tr("Could not read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return prepared;
    }
    prepared.data = file.readAll();
    file.close();
    // A cut-off recording can leave an empty file: the upload fails saying so, not with no reason.
    if (prepared.data.isEmpty()) {
        prepared.error = file.error() == QFileDevice::NoError
            ? tr("Nothing to upload: %1 is empty").arg(QDir::toNativeSeparators(path))
            : tr("Could not read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return prepared;
    }
    // The returns above leave the file where it is; from here on its bytes are held in data.
    if (removeFile)
        QFile::remove(path);
    prepared.keep(id, extension, pendingDirectory);
    return prepared;
}

void PreparedUpload::writeThumbnail(const QString &id, const QImage &image, const QString &path)
{
    if (!UploadHistory::writeThumbnail(image, path))
        qCWarning(lcHistory) << "Could not save the thumbnail for" << id;
}

void PreparedUpload::keep(const QString &id, const QString &extension, const QString &pendingDirectory)
{
    // An empty pendingPath does not end the preparation: the hash is still made from the bytes in
    // memory, and pendingError carries the reason.
    pendingPath = UploadHistory::keepPendingCopyIn(pendingDirectory, id, extension, data, &pendingError);
    payloadHash = s3::sha256Hex(data);
}

} // namespace ivoreld
