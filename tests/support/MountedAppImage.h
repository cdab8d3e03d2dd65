#pragma once

#include <QString>

// What an AppImage's runtime gives the programs inside the mounted image: APPIMAGE (the image
// file) and APPDIR (the mount). The program believes them only when its own executable lies
// inside APPDIR, so a test that wants an AppImage puts the executable there.
namespace ivoreld::test
{

// Puts the executable `program` into `folder` under the same name: a hard link where the file
// system allows one, a copy otherwise. A process started from the new path runs from inside the
// folder. The new path; empty when it could not be made.
QString placeExecutable(const QString &program, const QString &folder);

// Sets APPIMAGE to `appImage` and APPDIR to the folder this test's own executable lies in, so
// that this very process counts as that AppImage.
void runThisProcessAsAppImage(const QString &appImage);

// A folder that holds no program of ours, for an APPDIR inherited from another AppImage. Not the
// temporary folder itself: a build may lie below it.
QString foreignAppDir();

// Removes both variables from this process.
void clearAppImageVariables();

} // namespace ivoreld::test
