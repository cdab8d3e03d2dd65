#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// An AppImage carries its own desktop entry, MIME type and icons inside the image. At every start
// they are copied into the user's data folder under the AppImage's own application id, with the
// desktop entry pointing at wherever the AppImage file is now, so that the menu, the file manager
// and login autostart keep starting it after it was moved.
namespace ivoreld::appimage
{

struct IntegrationResult {
    // The desktop database tools that were started (only when something they read changed).
    QStringList refreshed;
    // A text for the user when the AppImage sits where no desktop entry can start it.
    QString problem;
};

// The whole procedure; nothing happens outside an AppImage (platform::runningAppImage: a program
// that merely inherited APPIMAGE and APPDIR is none). Every other failure is silent: the
// start goes on and the next start tries again. Files are only written when their content
// differs, so a steady installation causes no writes and no database refreshes.
IntegrationResult integrate();

// Whether the launch line (Exec) of the desktop entry `entryText` starts an AppImage file.
bool startsAppImage(const QString &entryText);

// `entryTemplate` (the entry inside the image, whose launch lines start "ivoreld") pointed at
// `appImagePath`, with `iconName` as its icon. Nothing, with a text for the user in `errorText`,
// when the path cannot stand in a desktop entry.
std::optional<QString> desktopEntry(
    const QString &entryTemplate, const QString &appImagePath, const QString &iconName, QString *errorText = nullptr);

} // namespace ivoreld::appimage
