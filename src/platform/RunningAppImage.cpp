/*
 * Decides whether this process really runs from a mounted AppImage, by comparing its executable's
 * path with the folder that APPDIR names. The check takes all its inputs as arguments, while the
 * wrappers below it supply those of the current process. Of the two result fields at most one is
 * filled: the image, or the reason for ignoring the variables.
 */
#include "platform/RunningAppImage.h"

#include <QFileInfo>

namespace ivoreld::platform
{

AppImageCheck checkAppImage(const QString &executable, const QString &appImageVariable, const QString &appDirVariable)
{
    AppImageCheck check;
    if (appImageVariable.isEmpty() && appDirVariable.isEmpty())
        return check;
    if (appImageVariable.isEmpty()) {
        check.ignoredBecause
            = QStringLiteral("APPDIR=%1 was inherited and ignored: APPIMAGE is not set").arg(appDirVariable);
        return check;
    }
    if (appDirVariable.isEmpty()) {
        check.ignoredBecause
            = QStringLiteral("APPIMAGE=%1 was inherited and ignored: APPDIR is not set").arg(appImageVariable);
        return check;
    }

    // Both values go in with one arg() call, so a "%2" within the first path is not taken for a
    // placeholder.
    const QString ignored = QStringLiteral("APPIMAGE=%1 and APPDIR=%2 were inherited and ignored: ")
                                .arg(appImageVariable, appDirVariable);
    const QFileInfo mountInfo(appDirVariable);
    // canonicalFilePath() resolves symbolic links and is empty for a path that does not exist.
    // Both sides need it, or a linked mount folder would not match as a prefix. The slash added in
    // the comparison below keeps /tmp/app from matching /tmp/app2/bin/x.
    const QString mount = mountInfo.canonicalFilePath();
    const QString program = QFileInfo(executable).canonicalFilePath();
    if (mount.isEmpty() || !mountInfo.isDir())
        check.ignoredBecause = ignored + QStringLiteral("APPDIR is not a folder");
    else if (mount == QLatin1String("/"))
        // Every program lies inside the root folder; no AppImage is mounted there.
        check.ignoredBecause = ignored + QStringLiteral("APPDIR is the root folder");
    else if (program.isEmpty())
        check.ignoredBecause = ignored + QStringLiteral("this program's own executable could not be found");
    else if (!program.startsWith(mount + QLatin1Char('/')))
        check.ignoredBecause
            = ignored + QStringLiteral("this program (%1) does not run from inside APPDIR").arg(program);
    else
        check.appImage = AppImage { appImageVariable, mount };
    return check;
}

AppImageCheck checkThisProcess()
{
    // The kernel's own record of the executable: neither argv[0] nor the environment, which a
    // parent chooses.
    return checkAppImage(
        QStringLiteral("/proc/self/exe"), qEnvironmentVariable("APPIMAGE"), qEnvironmentVariable("APPDIR"));
}

std::optional<AppImage> runningAppImage()
{
    return checkThisProcess().appImage;
}

} // namespace ivoreld::platform
