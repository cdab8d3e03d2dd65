#include "export/ImageSaving.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

#include "base/Sentence.h"
#include "export/FileNames.h"
#include "export/ImageEncoding.h"

namespace ivoreld
{
namespace
{

SaveResult failure(const QString &error)
{
    return SaveResult { QString(), error };
}

QString writeError(const QString &filePath, const QSaveFile &file)
{
    return QCoreApplication::translate("ImageOutput", "Could not write %1: %2")
        .arg(QDir::toNativeSeparators(filePath), endSentence(file.errorString()));
}

// Into the open file; false with the reason in `error`, or with `error` empty where the file refused
// a write (the file then has the reason).
bool writeEncoded(QSaveFile &file, const QImage &image, ImageFormat format, int quality, QString *error)
{
    if (streamsOnto(image, format)) {
        const bool written = encodeImageTo(image, &file, format, quality, error);
        if (!written && file.error() != QFileDevice::NoError)
            error->clear();
        return written;
    }
    const QByteArray bytes = encodeImage(image, format, quality, error);
    if (bytes.isEmpty())
        return false;
    return writeFully(&file, bytes.constData(), bytes.size());
}

} // namespace

SaveResult saveImage(
    const QImage &image, const QString &filePath, ImageFormat format, int quality, const QByteArray &encoded)
{
    if (image.isNull())
        return failure(QCoreApplication::translate("ImageOutput", "There is no image to save."));

    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder))
        return failure(QCoreApplication::translate("ImageOutput", "Could not create the folder %1.")
                           .arg(QDir::toNativeSeparators(folder)));

    // The file is written unbuffered, in blocks that are checked one by one, so that a refused write
    // (a full disk, a size limit) says why: a buffered file that took part of a block reports no
    // reason.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failure(writeError(filePath, file));

    QString error;
    const bool written = encoded.isEmpty() ? writeEncoded(file, image, format, quality, &error)
                                           : writeFully(&file, encoded.constData(), encoded.size());
    if (!written) {
        if (error.isEmpty())
            error = writeError(filePath, file);
        file.cancelWriting();
        return failure(error);
    }
    if (!file.commit())
        return failure(writeError(filePath, file));
    return SaveResult { filePath, QString() };
}

SaveResult saveToCaptureFolder(
    const QImage &image, const CaptureFolder &folder, const QDateTime &captured, const QByteArray &encoded)
{
    const QString baseName = expandFileNameTemplate(folder.fileNameTemplate, captured, false);
    const QString path = uniqueFilePath(folder.directory, baseName, imageFormatName(folder.format));
    return saveImage(image, path, folder.format, folder.quality, encoded);
}

} // namespace ivoreld
