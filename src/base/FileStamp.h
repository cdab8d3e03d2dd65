#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace ivoreld
{

// What a file held when it was read: its size and a digest of its bytes. Saving over a file
// compares the stamp it was read with to the file's stamp now, so that a change another program
// made meanwhile is not overwritten unasked. The time of the last change is left out: a file
// written again with the same bytes lost nothing, and a time can be set back.
struct FileStamp {
    qint64 size = -1;
    QByteArray digest;

    bool isNull() const { return digest.isEmpty(); }
    bool operator==(const FileStamp &other) const = default;
};

// The stamp of an open file, read from its start; the position is back at the start afterwards.
// Null when it could not be read.
FileStamp fileStamp(QIODevice &file);
// The stamp of the file at `path`; null when there is none or it cannot be read.
FileStamp fileStamp(const QString &path);

} // namespace ivoreld
