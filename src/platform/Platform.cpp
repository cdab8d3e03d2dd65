/*
 * Works out how the program was packaged, how to start it again and which portal interfaces the
 * desktop offers, then words the capture and hotkey backends for display. The app id and the
 * launch command both branch on the packaging decision. Portal support comes from one D-Bus
 * property read per interface, where version 0 stands for "not there". The description functions
 * without arguments find the session themselves, ask the portal only on Wayland and pass both on
 * to the two-argument forms, which make no D-Bus calls.
 */
#include "platform/Platform.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QGuiApplication>

#include "platform/RunningAppImage.h"

namespace ivoreld::platform
{
namespace
{

constexpr int kPortalTimeoutMs = 2000;

QString environment(const char *name)
{
    return qEnvironmentVariable(name);
}

} // namespace

Packaging packaging()
{
    // Either sign is enough, and the sandbox is tested first: a Flatpak process that also passes
    // the AppImage check still counts as a Flatpak.
    if (!environment("FLATPAK_ID").isEmpty() || QFileInfo::exists(QStringLiteral("/.flatpak-info")))
        return Packaging::Flatpak;
    if (runningAppImage())
        return Packaging::AppImage;
    return Packaging::Native;
}

QString packagingName(Packaging packaging)
{
    switch (packaging) {
    case Packaging::Flatpak:
        return QStringLiteral("Flatpak");
    case Packaging::AppImage:
        return QStringLiteral("AppImage");
    case Packaging::Native:
        break;
    }
    return QStringLiteral("native");
}

QString appId()
{
    return QString::fromLatin1(packaging() == Packaging::AppImage ? kAppImageAppId : kAppId);
}

QString launchCommand()
{
    switch (packaging()) {
    case Packaging::Flatpak: {
        // Empty when only /.flatpak-info gave the sandbox away; the built-in id then completes the
        // command.
        const QString id = environment("FLATPAK_ID");
        return QStringLiteral("flatpak run ") + (id.isEmpty() ? QString::fromLatin1(kAppId) : id);
    }
    case Packaging::AppImage: {
        const QString path = runningAppImage().value_or(AppImage {}).file;
        // Quotes keep a path with a space together as one word: /opt/my apps/x.AppImage becomes
        // "/opt/my apps/x.AppImage".
        return path.contains(QLatin1Char(' ')) ? QLatin1Char('"') + path + QLatin1Char('"') : path;
    }
    case Packaging::Native:
        break;
    }
    return QStringLiteral("ivoreld");
}

QString qtPlatformName()
{
    return QGuiApplication::platformName();
}

QString desktopEnvironment()
{
    return environment("XDG_CURRENT_DESKTOP");
}

// 0 covers every failure alike: no session bus, an error or timeout, a reply without arguments, or
// a value that is not a number.
quint32 portalInterfaceVersion(const QString &interfaceName)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return 0;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    call << interfaceName << QStringLiteral("version");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    // Properties.Get answers with a variant inside a variant. The outer layer has to come off
    // first, since toUInt() on the wrapper would give 0.
    QVariant value = reply.arguments().constFirst();
    if (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toUInt();
}

// The three queries run one after the other, so a portal that never answers can hold the calling
// thread for about six seconds (3 × 2000 ms).
PortalSupport portalSupport()
{
    PortalSupport support;
    support.screenshot = portalInterfaceVersion(QStringLiteral("org.freedesktop.portal.Screenshot"));
    support.screenCast = portalInterfaceVersion(QStringLiteral("org.freedesktop.portal.ScreenCast"));
    support.globalShortcuts = portalInterfaceVersion(QStringLiteral("org.freedesktop.portal.GlobalShortcuts"));
    support.reachable = support.screenshot != 0 || support.screenCast != 0 || support.globalShortcuts != 0;
    return support;
}

// `portal` is read only for Wayland, so an X11 caller may pass a default PortalSupport.
QString captureBackendDescription(Session session, const PortalSupport &portal)
{
    switch (session) {
    case Session::X11:
        return QStringLiteral("X11 (xcb_get_image)");
    case Session::Wayland:
        return portal.screenshot == 0
            ? QStringLiteral("unavailable: install xdg-desktop-portal and a backend for your desktop")
            : QStringLiteral("xdg-desktop-portal Screenshot");
    case Session::Unknown:
        break;
    }
    return QStringLiteral("unavailable: no graphical session found");
}

QString hotkeyBackendDescription(Session session, const PortalSupport &portal)
{
    switch (session) {
    case Session::X11:
        return QStringLiteral("XGrabKey");
    case Session::Wayland:
        return portal.globalShortcuts == 0
            ? QStringLiteral("not available from the desktop; bind \"%1 capture region\" in your desktop's keyboard "
                             "settings")
                  .arg(launchCommand())
            : QStringLiteral("xdg-desktop-portal GlobalShortcuts");
    case Session::Unknown:
        break;
    }
    return QStringLiteral("unavailable");
}

QString captureBackendDescription()
{
    const Session current = session();
    // Outside Wayland the all-zero default spares the caller the blocking D-Bus queries.
    return captureBackendDescription(current, current == Session::Wayland ? portalSupport() : PortalSupport {});
}

QString hotkeyBackendDescription()
{
    const Session current = session();
    return hotkeyBackendDescription(current, current == Session::Wayland ? portalSupport() : PortalSupport {});
}

} // namespace ivoreld::platform
