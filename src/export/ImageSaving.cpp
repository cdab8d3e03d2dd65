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
#include "export/PngWriter.h"
#include "settings/AppSettings.h"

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

// A write that takes only part of the block is followed by one for the rest, which then fails with
// the system's reason.
bool writeAll(QSaveFile &file, const char *data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        const qint64 count = file.write(data + written, size - written);
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

// Into the open file; false with the reason in `error` (a refused write leaves it to the file).
bool writeEncoded(QSaveFile &file, const QImage &image, ImageFormat format, int quality, QString *error)
{
    // Our PNG writer hands the file over in the pieces it is made of, which go straight to the
    // disk: the whole file is never put together in memory.
    if (format == ImageFormat::Png && png::canWrite(image)) {
        bool refused = false;
        const bool written = png::writePng(
            image,
            [&](const char *data, qsizetype size) {
                refused = !writeAll(file, data, size);
                return !refused;
            },
            error);
        if (refused)
            error->clear();
        return written;
    }
    const QByteArray bytes = encodeImage(image, format, quality, error);
    if (bytes.isEmpty())
        return false;
    return writeAll(file, bytes.constData(), bytes.size());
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
                                           : writeAll(file, encoded.constData(), encoded.size());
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
    const QImage &image, const AppSettings &settings, const QDateTime &captured, const QByteArray &encoded)
{
    const QString baseName = expandFileNameTemplate(settings.fileNameTemplate, captured, false);
    const QString path = uniqueFilePath(settings.saveDirectory, baseName, imageFormatName(settings.imageFormat));
    return saveImage(image, path, settings.imageFormat, settings.jpegQuality, encoded);
}

} // namespace ivoreld
