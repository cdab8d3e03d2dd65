#pragma once

#include <QString>

class QDateTime;

namespace ivoreld
{

// Fills the date and time tokens (%Y %m %d %H %M %S %f %%) of a file-name template and makes the
// result safe as a file name. With `allowSubfolders`, slashes separate folders, but the result is
// always relative and never climbs out of the folder it is used in. May be empty.
QString expandFileNameTemplate(const QString &pattern, const QDateTime &dateTime, bool allowSubfolders);

// A path in `directory` for `baseName`.`extension` that names no existing file or folder,
// numbered "Name (2).ext", "Name (3).ext", … when needed. An empty base name becomes "Ivoreld".
QString uniqueFilePath(const QString &directory, const QString &baseName, const QString &extension);

} // namespace ivoreld
