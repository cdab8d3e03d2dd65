#pragma once

#include <QString>
#include <optional>

// Whether this process is an AppImage's program. An AppImage's runtime mounts the image, sets
// APPIMAGE (the image file) and APPDIR (where it is mounted) and starts the program inside. Every
// program started from there (a terminal, an editor, a file manager) inherits both variables
// without being that AppImage, so they are believed only for a process whose own executable lies
// inside APPDIR. Packaging, the application id, the login autostart entry, the desktop
// integration and the updater all follow this one decision: a wrong "yes" would have the updater
// replace somebody else's program.
namespace ivoreld::platform
{

struct AppImage {
    QString file; // APPIMAGE as given
    QString mount; // APPDIR, canonical
};

struct AppImageCheck {
    std::optional<AppImage> appImage;
    // Why APPIMAGE or APPDIR, though set, were not believed (for the diagnostics report); empty
    // when they were, or when neither is set.
    QString ignoredBecause;
};

// The decision for a process whose executable is `executable` (any path to it; it is made
// canonical here) and whose environment holds these values of APPIMAGE and APPDIR.
AppImageCheck checkAppImage(const QString &executable, const QString &appImageVariable, const QString &appDirVariable);

// The decision for this process: its own executable (/proc/self/exe) and its environment. Works
// before the application object exists.
AppImageCheck checkThisProcess();

// The AppImage this process runs from, if any.
std::optional<AppImage> runningAppImage();

} // namespace ivoreld::platform
