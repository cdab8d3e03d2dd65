#pragma once

#include <QString>
#include <optional>

// Starting the program when the user logs in, through an XDG autostart desktop entry that both
// desktop launchers read: GLib's (most desktops) and systemd's autostart generator (sessions
// managed by systemd). Inside a Flatpak the sandbox cannot write that entry; the desktop's
// Background portal is asked instead, and the choice is remembered in the settings file. A
// program started this way gets --background and lives in the tray.
namespace ivoreld::autostart
{

inline constexpr const char *kBackgroundArgument = "--background";
// The settings key that remembers the choice inside a Flatpak, where no entry can be looked at.
inline constexpr const char *kFlatpakChoiceKey = "autostart/flatpak";
// The desktop may show the user a question first.
inline constexpr int kBackgroundRequestTimeoutMs = 300000;

bool isSupported();

// Whether the autostart entry exists; inside a Flatpak, the remembered choice.
bool isEnabled();

// Writes or removes the entry. Returns false, with a text for the user in `errorText`, when it
// could not: the entry could not be written or removed, or the program sits at a path that the
// login session cannot start (see linuxEntry). Turning it off when no entry exists succeeds.
// Inside a Flatpak it remembers the choice and asks the desktop, returning true at once; when
// the desktop does not turn start at login on, the remembered choice falls back to off and the
// answer is logged on "ivoreld.autostart".
bool setEnabled(bool enabled, QString *errorText = nullptr);

// The AppImage file when running from one (not the executable inside the mounted image),
// otherwise the start users run: launcherFor() the running executable.
QString executablePath();
// The launcher that brings up the program at `program`: `ivoreld` beside it (a build) or in
// ../../bin from libexec/ivoreld (an install). The path itself for any other executable, or where
// no launcher is found.
QString launcherFor(const QString &program);

// `text` as the program of a desktop entry's Exec key, ready to follow "Exec=" (the shared
// desktop-entry writer's quoting, see DesktopEntryWriter.h). Nothing, with a text for the user in
// `errorText`, when no launcher could run it: a "%" (launchers reject or mangle it however it is
// quoted) or a control character (a line break would start a new key).
std::optional<QString> quoteDesktopExecArgument(const QString &text, QString *errorText = nullptr);

// $XDG_CONFIG_HOME/autostart/<application id>.desktop
QString linuxEntryPath();

// The autostart entry that starts `executable` with --background. Nothing, with a text for the
// user in `errorText`, when the path cannot be quoted (above) or holds a character that systemd's
// autostart generator refuses or mangles in a program path (quotes, backslash, "$", backquote).
std::optional<QString> linuxEntry(const QString &executable, QString *errorText = nullptr);

} // namespace ivoreld::autostart
