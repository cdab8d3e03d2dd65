#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

// Small command-line tools of the test desktop (xclip, dunstctl, …), run to completion.
namespace ivoreld::test
{

// The tool's standard output, or empty bytes when it could not run or failed.
QByteArray toolOutput(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray());
// Whether the tool ran and exited with 0.
bool runTool(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray());

// The X windows on the screen whose title matches the pattern (xdotool's regular expression).
QList<QByteArray> visibleWindows(const QString &titlePattern);
// The first of them; empty when there is none.
QByteArray visibleWindow(const QString &titlePattern);
// Presses a key (xdotool's name: "Return", "alt+F4") in the window, as the user would with it focused.
bool pressKey(const QByteArray &window, const QString &key);

// The whole X screen as the server has it (xwd), in RGB32.
QImage serverScreen();
// The same once it has stopped changing: when a window goes away the window manager passes the
// focus on and draws the next window's title bar anew a moment later.
QImage settledServerScreen();

// Takes every secret the program keeps out of the session's keychain, and says whether none is
// left. The keychain belongs to the test desktop, not to a test's temporary home: a key an earlier
// test stored would otherwise show up in the next program's settings.
bool clearProgramSecrets();

// The newest notification id the notification daemon has given out so far.
int lastNotificationId();
// What the notification daemon has shown after `afterId`, as "summary|body" lines.
QStringList notificationsSince(int afterId);

} // namespace ivoreld::test
