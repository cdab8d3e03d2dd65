#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <memory>

#include "export/ImageEncoding.h"
#include "export/ImageFormat.h"

class QImage;

namespace ivoreld
{

// What becomes of an upload's image or file before a byte is sent: the bytes to send and their
// hash, the history's thumbnail and the pending copy a retry sends. Made off the event loop
// (encoding and hashing a large image take a while), so it touches nothing but the files it is
// given the paths of.
struct PreparedUpload {
    Q_DECLARE_TR_FUNCTIONS(PreparedUpload)

public:
    // Empty when the image could not be encoded or the file read; error says why.
    QByteArray data;
    // The SHA-256 of data in hex, so that the request need not hash it again.
    QByteArray payloadHash;
    QString error;
    // Where the copy for retrying was written; empty when it could not be, and pendingError says why.
    QString pendingPath;
    QString pendingError;

    // Encodes the image, leaving the bytes in `share` when a save of the same capture wants them
    // in the same format and quality.
    static PreparedUpload fromImage(const QString &id, const QImage &image, ImageFormat format, int quality,
        const QString &thumbnailPath, const QString &pendingDirectory, const std::shared_ptr<SharedEncoding> &share);
    // Reads a file made elsewhere as it is; with `removeFile` it is deleted once read.
    static PreparedUpload fromFile(const QString &id, const QString &path, const QString &extension,
        const QImage &thumbnail, const QString &thumbnailPath, const QString &pendingDirectory, bool removeFile);

private:
    // The thumbnail is a nicety: without it the upload goes on.
    static void writeThumbnail(const QString &id, const QImage &image, const QString &path);
    // Keeps the pending copy and hashes the bytes, once they are there.
    void keep(const QString &id, const QString &extension, const QString &pendingDirectory);
};

} // namespace ivoreld
