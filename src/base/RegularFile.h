#pragma once

#include <QString>

class QFile;

namespace ivoreld
{

// Opens a file the user named for reading, provided it is a regular file. The kind is checked
// before opening and again on the open descriptor: opening a pipe would block until someone
// writes to it, and a device or a folder is no document. False with a user-facing reason (to
// follow "could not open PATH: ") otherwise.
bool openRegularFile(QFile &file, const QString &path, QString *error);

} // namespace ivoreld
