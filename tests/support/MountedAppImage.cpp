/*
 * Arranges executables and environment variables so that a process looks as if it ran from a
 * mounted AppImage, without any image being mounted.
 */
#include "support/MountedAppImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

namespace ivoreld::test
{

QString placeExecutable(const QString &program, const QString &folder)
{
    if (!QDir().mkpath(folder))
        return QString();
    const QString target = QDir(folder).filePath(QFileInfo(program).fileName());
    // Both link() and QFile::copy() refuse an existing target, so an earlier one has to go first.
    QFile::remove(target);
    // A link costs nothing; a debug build's program is large to copy.
    if (::link(QFile::encodeName(program).constData(), QFile::encodeName(target).constData()) == 0)
        return target;
    if (!QFile::copy(program, target))
        return QString();
    QFile::setPermissions(target, QFile::permissions(program));
    return target;
}

void runThisProcessAsAppImage(const QString &appImage)
{
    // Child processes started later with the inherited environment see these values too.
    qputenv("APPIMAGE", QFile::encodeName(appImage));
    qputenv("APPDIR", QFile::encodeName(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath()));
}

QString foreignAppDir()
{
    // Created on the first call, shared by later ones and removed at exit.
    static const QTemporaryDir folder;
    return folder.path();
}

void clearAppImageVariables()
{
    qunsetenv("APPIMAGE");
    qunsetenv("APPDIR");
}

} // namespace ivoreld::test
