#include "base/FileStamp.h"

#include <QCryptographicHash>
#include <QFile>

#include "base/RegularFile.h"

namespace ivoreld
{

FileStamp fileStamp(QIODevice &file)
{
    if (!file.seek(0))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || !file.atEnd() || !file.seek(0))
        return {};
    FileStamp stamp;
    stamp.size = file.size();
    stamp.digest = hash.result();
    return stamp;
}

FileStamp fileStamp(const QString &path)
{
    // What replaced the file may be a pipe, whose opening would wait for a writer.
    QFile file;
    QString error;
    if (!openRegularFile(file, path, &error))
        return {};
    return fileStamp(file);
}

} // namespace ivoreld
