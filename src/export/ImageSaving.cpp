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

} // namespace

SaveResult saveImage(const QImage &image, const QString &filePath, ImageFormat format, int quality)
{
    if (image.isNull())
        return failure(QCoreApplication::translate("ImageOutput", "There is no image to save."));

    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder))
        return failure(QCoreApplication::translate("ImageOutput", "Could not create the folder %1.")
                           .arg(QDir::toNativeSeparators(folder)));

    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return failure(writeError(filePath, file));

    QString error;
    if (!encodeImageTo(image, &file, format, quality, &error)) {
        file.cancelWriting();
        return failure(error);
    }
    // The file buffers the last few kilobytes; a write that fails only when they go out (a full disk,
    // a size limit) is not reported by the commit, which would then put a truncated image in place.
    if (!file.flush()) {
        const QString error = writeError(filePath, file);
        file.cancelWriting();
        return failure(error);
    }
    if (!file.commit())
        return failure(writeError(filePath, file));
    return SaveResult { filePath, QString() };
}

SaveResult saveToCaptureFolder(const QImage &image, const AppSettings &settings, const QDateTime &captured)
{
    const QString baseName = expandFileNameTemplate(settings.fileNameTemplate, captured, false);
    const QString path = uniqueFilePath(settings.saveDirectory, baseName, imageFormatName(settings.imageFormat));
    return saveImage(image, path, settings.imageFormat, settings.jpegQuality);
}

} // namespace ivoreld
