#pragma once

#include <QString>

#include "platform/Session.h"

// What the program needs to know about the desktop it runs on. Every call looks at the
// environment again; nothing is cached.
namespace ivoreld::platform
{

enum class Packaging { Native, Flatpak, AppImage };

struct PortalSupport {
    bool reachable = false;
    quint32 screenshot = 0;
    quint32 screenCast = 0;
    quint32 globalShortcuts = 0;
};

inline constexpr const char *kAppId = "com.tarvona.Ivoreld";
inline constexpr const char *kAppImageAppId = "com.tarvona.Ivoreld.AppImage";

// A Flatpak by its sandbox; an AppImage only when this process runs from inside the mounted
// image (see RunningAppImage.h); native otherwise.
Packaging packaging();
QString packagingName(Packaging packaging);
QString appId();
QString launchCommand();
QString qtPlatformName();
QString desktopEnvironment();

// Blocks for up to two seconds per interface when the portal does not answer.
PortalSupport portalSupport();
quint32 portalInterfaceVersion(const QString &interfaceName);

QString captureBackendDescription();
QString hotkeyBackendDescription();
// The same, for a portal already queried.
QString captureBackendDescription(Session session, const PortalSupport &portal);
QString hotkeyBackendDescription(Session session, const PortalSupport &portal);

} // namespace ivoreld::platform
