/*
 * Collects what the program finds around it into one plain text, asking for each value at the time
 * of the call. A small lambda appends the lines in reading order, and two leading spaces mark a
 * detail of the line above. Missing services are mostly spelled out in words, while the AppImage,
 * XWayland and desktop lines appear only when they apply. It needs a running GUI application,
 * because it reads the screens and the tray.
 */
#include "app/DiagnosticsReport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <cmath>

#include "base/Log.h"
#include "platform/Appearance.h"
#include "platform/Platform.h"
#include "platform/RunningAppImage.h"
#include "settings/AppSettings.h"
#include "settings/SecretStore.h"

namespace ivoreld::platform
{
namespace
{

QString versionLine(quint32 version)
{
    // Zero stands for an interface that is not there: 0 gives "not available", 5 gives "version
    // 5".
    return version == 0 ? QStringLiteral("not available") : QStringLiteral("version %1").arg(version);
}

} // namespace

QString diagnosticsReport()
{
    QString report;
    auto line = [&report](const QString &text) { report += text + QLatin1Char('\n'); };

    const Session currentSession = session();
    // The first Qt version is that of the library loaded now, the second that of the headers at
    // build time; they can differ when Qt is a shared library.
    line(QStringLiteral("Ivoreld %1 (Qt %2, built with %3)")
             .arg(QCoreApplication::applicationVersion(), QString::fromLatin1(qVersion()),
                 QStringLiteral(QT_VERSION_STR)));
    line(QStringLiteral("OS: %1 (%2 %3, %4)")
             .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                 QSysInfo::currentCpuArchitecture()));
    line(QStringLiteral("Session: ") + sessionName(currentSession));
    const Packaging currentPackaging = packaging();
    line(QStringLiteral("Packaging: ") + packagingName(currentPackaging));
    // A program started from an AppImage has its variables; the report says why they were not taken.
    const AppImageCheck appImage = checkThisProcess();
    // The details are optional, so they are tested before they are read. With neither details to
    // show nor a reason for ignoring them, no line is added.
    if (currentPackaging == Packaging::AppImage && appImage.appImage)
        line(QStringLiteral("  AppImage: %1, mounted at %2").arg(appImage.appImage->file, appImage.appImage->mount));
    else if (!appImage.ignoredBecause.isEmpty())
        line(QStringLiteral("  ") + appImage.ignoredBecause);
    line(QStringLiteral("Log: ") + log::filePath());
    line(QStringLiteral("Qt platform plugin: ") + qtPlatformName());
    // The session and Qt's plugin are looked up separately, and only this combination means that
    // the windows go through the X11 compatibility layer.
    if (currentSession == Session::Wayland && qtPlatformName() == QStringLiteral("xcb"))
        line(QStringLiteral("  Warning: running under XWayland in a Wayland session. Capture still goes through the "
                            "portal."));
    if (!desktopEnvironment().isEmpty())
        line(QStringLiteral("Desktop: ") + desktopEnvironment());

    const QList<QScreen *> screens = QGuiApplication::screens();
    line(QStringLiteral("Screens: %1").arg(screens.size()));
    for (QScreen *screen : screens) {
        const QRect geometry = screen->geometry();
        // Each arg() fills the lowest placeholder still left, so the calls must keep the order of
        // the numbers. Sizes are in device-independent pixels: a 3840x2160 screen at scale 2 is
        // listed as 1920x1080. The rate is rounded, 59.94 to 60, and the last placeholder becomes
        // empty for a screen that is not the primary one.
        line(QStringLiteral("  %1: %2x%3 at %4,%5, scale %6, %7 Hz%8")
                 .arg(screen->name())
                 .arg(geometry.width())
                 .arg(geometry.height())
                 .arg(geometry.x())
                 .arg(geometry.y())
                 .arg(QString::number(screen->devicePixelRatio()))
                 .arg(qRound(screen->refreshRate()))
                 .arg(screen == QGuiApplication::primaryScreen() ? QStringLiteral(" (primary)") : QString()));
    }

    line(QStringLiteral("Appearance: ") + appearance::describe());
    const QString keychainProblem = SecretStore::unavailableReason();
    // An empty reason means that the keychain can be used; otherwise the reason itself is printed.
    line(QStringLiteral("Keychain: ") + (keychainProblem.isEmpty() ? QStringLiteral("available") : keychainProblem));
    line(QStringLiteral("System tray: ")
        + (QSystemTrayIcon::isSystemTrayAvailable() ? QStringLiteral("available") : QStringLiteral("not available")));

    // One query serves the four lines below, as asking the portal blocks. Reachability and
    // versions are printed separately, so a portal that answers but lacks an interface can be told
    // from one that does not answer.
    const PortalSupport portal = portalSupport();
    line(QStringLiteral("xdg-desktop-portal: ")
        + (portal.reachable ? QStringLiteral("reachable") : QStringLiteral("not reachable")));
    line(QStringLiteral("  Screenshot: ") + versionLine(portal.screenshot));
    line(QStringLiteral("  ScreenCast: ") + versionLine(portal.screenCast));
    line(QStringLiteral("  GlobalShortcuts: ") + versionLine(portal.globalShortcuts));
    line(QStringLiteral("Capture: ") + captureBackendDescription());
    line(QStringLiteral("Hotkeys: ") + hotkeyBackendDescription());
    // Only the path of the settings goes into the report, not their content.
    line(QStringLiteral("Settings: ") + AppSettings::filePath());
    return report;
}

} // namespace ivoreld::platform
